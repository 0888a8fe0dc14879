// The pipeline's work on lines in memory.
#include <algorithm>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "driver/pipeline/pipeline.h"

namespace slimdrv {

std::unique_ptr<uint8_t[]> BuildShadingDivisionTable() {
    std::unique_ptr<uint8_t[]> table(new (std::nothrow) uint8_t[65536]);
    if (!table) return table;
    for (int h = 0; h < 256; ++h) {
        table[h * 256] = 0;
        for (int w = 1; w < 256; ++w) table[h * 256 + w] = uint8_t(std::min(255, h * 255 / w));
    }
    return table;
}

uint32_t ShadingFactor(int white) {
    // Rounding up errs by less than h / 65536 ≤ 255 / 65536, below the 1 / white that
    // separates h × 255 / white from the next whole number: the floor never changes.
    return white <= 0 ? 0 : (255u * 65536u + uint32_t(white) - 1) / uint32_t(white);
}

int OutputStride(int width, int mode) {
    return mode == kModeBlackWhite ? ((width + 7) / 8 + 3) / 4 * 4 : (width + 3) / 4 * 4;
}

namespace {

constexpr int kBlackWhiteThreshold = 155;  // 1-bit rows are white above this level

// The raw level above which a column is white in 1-bit rows, for whiteFrom 1..255: its shaded
// level h × 255 / white (h the raw level less dark) reaches whiteFrom exactly when h reaches
// ceil(whiteFrom × white / 255), which is at most white, so the saturation at 255 never comes
// into it. 255 (never white) for white 0, which shades every level to 0, and when that raw level
// lies beyond 255.
int WhiteAbove(int dark, int white, int whiteFrom) {
    if (white == 0) return 255;
    return std::min(255, dark + (whiteFrom * white + 254) / 255 - 1);
}

// Eight bytes of 0 or 1 (pixel 0 first) into one byte, pixel 0 in the most significant bit.
inline uint8_t PackEight(const uint8_t* bits) {
    uint64_t x;
    std::memcpy(&x, bits, 8);
    return uint8_t((x * 0x8040201008040201ull) >> 56);
}

// The converter's tables as plain pointers, which the loops keep in registers: through the
// converter, every store into a row would force them to be loaded again.
struct Columns {
    const ColumnBlock* blocks;
    const uint8_t* divisionTable;
};

Columns ColumnsOf(const LineConverter& c) {
    return {c.columns.data(), c.divisionTable};
}

// Column i's level after shading correction, before the curve.
inline int Shaded(const Columns& k, const uint8_t* raw, int i) {
    const ColumnBlock& b = k.blocks[i / kColumnsPerBlock];
    const int j = i % kColumnsPerBlock;
    const int v = raw[i] - std::min<int>(raw[i], b.dark[j]);
    return k.divisionTable[v * 256 + b.white[j]];
}

#if defined(__x86_64__)
// The vector kernel works on the 64 columns of a block at once: the bytes of a raw line as they
// come, their even and odd columns split into the 16-bit lanes of two vectors for the arithmetic
// and the curve, and joined again into the bytes of the row.
#define LUMO_VECTOR_KERNEL __attribute__((target("avx512f,avx512bw,avx512vl")))

// The curve as four vectors of 32 entry pairs, for the two-table word permutes.
struct CurveVectors {
    __m512i pairs[4];
};

LUMO_VECTOR_KERNEL inline CurveVectors LoadCurve(const LineConverter& c) {
    CurveVectors v;
    for (int k = 0; k < 4; ++k) v.pairs[k] = _mm512_loadu_si512(&c.curvePairs[size_t(k) * 32]);
    return v;
}

// The first n (1..63) of the next 64 columns: the line's last ones. A masked load or store
// costs more, so only they take one.
inline __mmask64 TailMask(int n) {
    return (__mmask64(1) << n) - 1;
}

struct EvenOdd {
    __m512i even, odd;
};

// Shaded levels of the block's columns. Raising the dark reference to the white one first
// gives 255 (saturation) and keeps every product within 16 bits.
LUMO_VECTOR_KERNEL inline EvenOdd Shade64(const ColumnBlock& b, __m512i raw) {
    const __m512i v = _mm512_min_epu8(_mm512_subs_epu8(raw, _mm512_load_si512(b.dark)),
                                      _mm512_load_si512(b.white));
    const __m512i even = _mm512_and_si512(v, _mm512_set1_epi16(0x00FF));
    const __m512i odd = _mm512_srli_epi16(v, 8);
    const __m512i* whole = reinterpret_cast<const __m512i*>(b.factorWhole);
    const __m512i* fraction = reinterpret_cast<const __m512i*>(b.factorFraction);
    return {
        _mm512_add_epi16(_mm512_mullo_epi16(even, whole[0]), _mm512_mulhi_epu16(even, fraction[0])),
        _mm512_add_epi16(_mm512_mullo_epi16(odd, whole[1]), _mm512_mulhi_epu16(odd, fraction[1]))};
}

// The curve pair holding curve[q] in each lane: pair q / 2 out of 128 words, two permutes over
// 64 words each with bit 7 of q choosing. curve[q] is its low byte for even q, its high byte
// for odd q.
LUMO_VECTOR_KERNEL inline __m512i CurvePair(const CurveVectors& curve, __m512i q) {
    const __m512i pair = _mm512_srli_epi16(q, 1);
    return _mm512_mask_blend_epi16(_mm512_test_epi16_mask(q, _mm512_set1_epi16(128)),
                                   _mm512_permutex2var_epi16(curve.pairs[0], pair, curve.pairs[1]),
                                   _mm512_permutex2var_epi16(curve.pairs[2], pair, curve.pairs[3]));
}

// The even columns' values from the low bytes of even, the odd ones' from the high bytes of
// odd: the bytes of 64 columns in order.
LUMO_VECTOR_KERNEL inline __m512i JoinBytes(__m512i even, __m512i odd) {
    return _mm512_ternarylogic_epi64(_mm512_set1_epi16(0x00FF), even, odd, 0xCA);
}

LUMO_VECTOR_KERNEL inline __m512i Gray64(const ColumnBlock& b, const CurveVectors& curve,
                                         __m512i raw) {
    const EvenOdd q = Shade64(b, raw);
    const __m512i one = _mm512_set1_epi16(1);
    const __m512i even = CurvePair(curve, q.even);
    const __m512i odd = CurvePair(curve, q.odd);
    // Bring curve[q] to the low byte of the even columns' lanes, to the high byte of the odd.
    return JoinBytes(_mm512_mask_srli_epi16(even, _mm512_test_epi16_mask(q.even, one), even, 8),
                     _mm512_mask_slli_epi16(odd, _mm512_testn_epi16_mask(q.odd, one), odd, 8));
}

LUMO_VECTOR_KERNEL void CorrectLineVector(const LineConverter& c, const uint8_t* raw,
                                          uint8_t* out) {
    const CurveVectors curve = LoadCurve(c);
    const ColumnBlock* b = c.columns.data();
    const int pixels = c.pixels;
    int i = 0;
    for (; i + kColumnsPerBlock <= pixels; i += kColumnsPerBlock, ++b)
        _mm512_storeu_si512(out + i, Gray64(*b, curve, _mm512_loadu_si512(raw + i)));
    if (i < pixels) {
        const __mmask64 mask = TailMask(pixels - i);
        _mm512_mask_storeu_epi8(out + i, mask,
                                Gray64(*b, curve, _mm512_maskz_loadu_epi8(mask, raw + i)));
    }
}

// 1-bit rows without scaling: each column's raw level against the level it is white above.
// Reversing each 8 columns first makes the comparison mask come out as the row's bytes, column
// 0 of each in its top bit. Columns past the line compare their zeros with 255 and stay black.
LUMO_VECTOR_KERNEL void ThresholdLineVector(const LineConverter& c, const uint8_t* raw,
                                            uint8_t* row) {
    const __m512i reverse = _mm512_set4_epi32(0x08090A0B, 0x0C0D0E0F, 0x00010203, 0x04050607);
    const uint8_t* above = c.whiteAbove.data();
    const int pixels = c.pixels;
    int i = 0;
    for (; i + kColumnsPerBlock <= pixels; i += kColumnsPerBlock) {
        const uint64_t bits =
            _mm512_cmpgt_epu8_mask(_mm512_shuffle_epi8(_mm512_loadu_si512(raw + i), reverse),
                                   _mm512_shuffle_epi8(_mm512_loadu_si512(above + i), reverse));
        std::memcpy(row + i / 8, &bits, 8);
    }
    if (i < pixels) {
        const int n = pixels - i;
        const uint64_t bits = _mm512_cmpgt_epu8_mask(
            _mm512_shuffle_epi8(_mm512_maskz_loadu_epi8(TailMask(n), raw + i), reverse),
            _mm512_shuffle_epi8(_mm512_loadu_si512(above + i), reverse));
        std::memcpy(row + i / 8, &bits, size_t(n + 7) / 8);
    }
}
#endif

// Gray levels of every column of the line into out.
void CorrectLine(const LineConverter& c, const uint8_t* raw, uint8_t* out) {
#if defined(__x86_64__)
    if (c.vectorKernel) return CorrectLineVector(c, raw, out);
#endif
    const Columns k = ColumnsOf(c);
    for (int i = 0; i < c.pixels; ++i) out[i] = c.curve[Shaded(k, raw, i)];
}

}  // namespace

bool VectorKernelAvailable() {
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
#else
    return false;
#endif
}

void PrepareLineConverter(LineConverter& c, int pixels, int width, int mode, int xStart,
                          const uint8_t* dark, const uint8_t* white, int references,
                          const uint8_t* divisionTable, const uint8_t* curve) {
    c.pixels = std::max(pixels, 1);
    c.width = std::max(width, 0);
    c.mode = mode;
    c.vectorKernel = VectorKernelAvailable();
    c.divisionTable = divisionTable;
    c.curve = curve;
    c.whiteFrom = 256;
    while (c.whiteFrom > 0 && curve[c.whiteFrom - 1] > kBlackWhiteThreshold) --c.whiteFrom;
    const size_t blocks = size_t(c.pixels + kColumnsPerBlock - 1) / kColumnsPerBlock;
    c.columns.clear();
    c.whiteAbove.clear();
    if (mode == kModeBlackWhite) {
        // Whole blocks for the vector kernel; the columns past the window are never white.
        c.whiteAbove.assign(blocks * kColumnsPerBlock, 255);
        if (c.whiteFrom >= 1 && c.whiteFrom <= 255)
            for (int i = 0; i < c.pixels; ++i) {
                const int col = std::min(xStart + i, references - 1);
                c.whiteAbove[size_t(i)] = uint8_t(WhiteAbove(dark[col], white[col], c.whiteFrom));
            }
    } else {
        c.columns.assign(blocks, ColumnBlock{});
        for (int i = 0; i < c.pixels; ++i) {
            const int col = std::min(xStart + i, references - 1);
            const uint32_t factor = ShadingFactor(white[col]);
            ColumnBlock& b = c.columns[size_t(i / kColumnsPerBlock)];
            const int j = i % kColumnsPerBlock;
            const int lane = j % 2 * 32 + j / 2;
            b.dark[j] = dark[col];
            b.white[j] = white[col];
            b.factorWhole[lane] = uint16_t(factor >> 16);
            b.factorFraction[lane] = uint16_t(factor & 0xFFFF);
        }
        for (int k = 0; k < 128; ++k)
            c.curvePairs[k] = uint16_t(curve[2 * k] | curve[2 * k + 1] << 8);
    }
    c.first.resize(size_t(c.width));
    c.second.resize(size_t(c.width));
    for (int i = 0; i < c.width; ++i) {
        c.first[i] = uint16_t(int64_t(i) * c.pixels / c.width);
        c.second[i] = i == 0 ? 0 : uint16_t(int64_t(i - 1) * c.pixels / c.width + 1);
    }
    c.line.resize(size_t(c.pixels));
    c.sampled.resize(size_t(c.width));
}

void ConvertLine(LineConverter& c, const uint8_t* raw, uint8_t* row) {
    const int stride = OutputStride(c.width, c.mode);
    if (c.mode == kModeBlackWhite) {
        std::memset(row, 0, size_t(stride));
        if (c.whiteFrom > 255) return;  // the curve never rises above the threshold: all black
        if (c.whiteFrom == 0) {         // the curve starts above it: all white
            std::memset(row, 0xFF, size_t(c.width / 8));
            if (c.width % 8 != 0) row[c.width / 8] = uint8_t(0xFF00 >> (c.width % 8));
            return;
        }
#if defined(__x86_64__)
        if (c.vectorKernel && c.pixels == c.width) return ThresholdLineVector(c, raw, row);
#endif
        // Sample across (column i itself when not scaled), compare, pack eight to a byte.
        const uint16_t* first = c.first.data();
        const uint8_t* above = c.whiteAbove.data();
        uint8_t* bits = c.sampled.data();
        for (int i = 0; i < c.width; ++i) bits[i] = raw[first[i]] > above[first[i]];
        int i = 0;
        for (; i + 8 <= c.width; i += 8) row[i >> 3] = PackEight(bits + i);
        for (; i < c.width; ++i) row[i >> 3] |= uint8_t(bits[i] << (7 - (i & 7)));
        return;
    }
    const uint8_t* v = c.line.data();
    if (c.pixels == c.width) {
        CorrectLine(c, raw, row);
    } else if (c.pixels > c.width) {
        CorrectLine(c, raw, c.line.data());
        for (int i = 0; i < c.width; ++i) row[i] = uint8_t((v[c.first[i]] + v[c.second[i]]) / 2);
    } else {
        CorrectLine(c, raw, c.line.data());
        for (int i = 0; i < c.width; ++i) row[i] = v[c.first[i]];
    }
    std::memset(row + c.width, 0, size_t(stride - c.width));
}

bool IsPaperRow(const uint8_t* row, int width, int mode, const uint8_t* curve, int background) {
    const int x0 = width / 20 / 8 * 8;
    const int x1 = 19 * width / 20 / 8 * 8;
    const int threshold = std::max(5, (x1 - x0) * 75 / 10000);
    if (mode == kModeGray) {
        int histogram[256] = {};
        for (int x = x0; x < x1; ++x) ++histogram[row[x]];
        for (int level = curve[background & 0xFF]; level <= 254; ++level)
            if (histogram[level] > threshold) return true;
        return false;
    }
    if (mode == kModeBlackWhite) {
        int set = 0;
        for (int x = x0; x < x1; x += 8) set += __builtin_popcount(row[x / 8]);
        return set > threshold;
    }
    return false;
}

int LeadingEdge(const uint8_t* rows, int count, int stride, int width, int mode,
                const uint8_t* curve, int background) {
    for (int k = 0; k < count; ++k)
        if (IsPaperRow(rows + size_t(k) * stride, width, mode, curve, background)) return k;
    return count;
}

int TrailingEdge(const uint8_t* rows, int count, int stride, int width, int mode,
                 const uint8_t* curve, int background) {
    for (int k = 0; k < count; ++k)
        if (IsPaperRow(rows + size_t(count - 1 - k) * stride, width, mode, curve, background))
            return k;
    return count;
}

void ApplyTable(uint8_t* bytes, size_t size, const uint8_t* table) {
    for (size_t i = 0; i < size; ++i) bytes[i] = table[bytes[i]];
}

void InvertBytes(uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(~bytes[i]);
}

void ApplyFilter(uint8_t* rows, int count, int stride, int type) {
    if (type < 1 || type > 3 || count <= 0 || stride < 3) return;
    // A copy with the first and last row repeated once beyond the edge.
    std::vector<uint8_t> copy(size_t(count + 2) * stride);
    std::memcpy(&copy[stride], rows, size_t(count) * stride);
    std::memcpy(&copy[0], rows, size_t(stride));
    std::memcpy(&copy[size_t(count + 1) * stride], rows + size_t(count - 1) * stride,
                size_t(stride));
    for (int y = 0; y < count; ++y) {
        const uint8_t* above = &copy[size_t(y) * stride];
        const uint8_t* mid = above + stride;
        const uint8_t* below = mid + stride;
        uint8_t* out = rows + size_t(y) * stride;
        for (int x = 1; x < stride - 1; ++x) {
            const int c = mid[x];
            const int s = above[x - 1] + above[x] + above[x + 1] + mid[x - 1] + mid[x + 1] +
                          below[x - 1] + below[x] + below[x + 1];
            int v = type == 1 ? (s + 3 * c) / 11 : type == 2 ? (23 * c - s) / 15 : (s + 5 * c) / 13;
            out[x] = uint8_t(std::clamp(v, 0, 255));
        }
    }
}

}  // namespace slimdrv
