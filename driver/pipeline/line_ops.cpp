// The pipeline's work on lines in memory.
#include <algorithm>
#include <cstring>
#include <new>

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

int OutputStride(int width, int mode) {
    return mode == kModeBlackWhite ? ((width + 7) / 8 + 3) / 4 * 4 : (width + 3) / 4 * 4;
}

void PrepareLineConverter(LineConverter& c, int pixels, int width, int mode, int xStart,
                          const uint8_t* dark, const uint8_t* white, int references,
                          const uint8_t* divisionTable, const uint8_t* curve) {
    c.pixels = std::max(pixels, 1);
    c.width = std::max(width, 0);
    c.mode = mode;
    c.lut.resize(size_t(c.pixels) * 256);
    for (int i = 0; i < c.pixels; ++i) {
        const int col = std::min(xStart + i, references - 1);
        const int d = dark[col], w = white[col];
        uint8_t* out = &c.lut[size_t(i) * 256];
        for (int raw = 0; raw < 256; ++raw) {
            const int v = raw - std::min(raw, d);
            const uint8_t level = curve[divisionTable[v * 256 + w]];
            out[raw] = mode == kModeBlackWhite ? uint8_t(level > 155) : level;
        }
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

namespace {

// Eight bytes of 0 or 1 (pixel 0 first) into one byte, pixel 0 in the most significant bit.
inline uint8_t PackEight(const uint8_t* bits) {
    uint64_t x;
    std::memcpy(&x, bits, 8);
    return uint8_t((x * 0x8040201008040201ull) >> 56);
}

}  // namespace

void ConvertLine(LineConverter& c, const uint8_t* raw, uint8_t* row) {
    const int stride = OutputStride(c.width, c.mode);
    const uint8_t* lut = c.lut.data();
    uint8_t* v = c.line.data();
    for (int i = 0; i < c.pixels; ++i) v[i] = lut[size_t(i) * 256 + raw[i]];
    if (c.mode == kModeBlackWhite) {
        // v holds 1 for white and 0 for black; sample across, then pack eight to a byte.
        if (c.pixels != c.width) {
            uint8_t* sampled = c.sampled.data();
            for (int i = 0; i < c.width; ++i) sampled[i] = v[c.first[i]];
            v = sampled;
        }
        std::memset(row, 0, size_t(stride));
        int i = 0;
        for (; i + 8 <= c.width; i += 8) row[i >> 3] = PackEight(v + i);
        for (; i < c.width; ++i) row[i >> 3] |= uint8_t(v[i] << (7 - (i & 7)));
        return;
    }
    if (c.pixels == c.width) {
        std::memcpy(row, v, size_t(c.width));
    } else if (c.pixels > c.width) {
        for (int i = 0; i < c.width; ++i) row[i] = uint8_t((v[c.first[i]] + v[c.second[i]]) / 2);
    } else {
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
        if (IsPaperRow(rows + size_t(count - 1 - k) * stride, width, mode, curve, background))
            return k;
    return count;
}

int TrailingEdge(const uint8_t* rows, int count, int stride, int width, int mode,
                 const uint8_t* curve, int background) {
    for (int k = 0; k < count; ++k)
        if (IsPaperRow(rows + size_t(k) * stride, width, mode, curve, background)) return k;
    return count;
}

void ReduceRows(const uint8_t* source, int n, uint8_t* target, int out, int stride) {
    for (int i = 0; i < out; ++i) {
        const int from = int(int64_t(i) * n / out);
        std::memmove(target + size_t(i) * stride, source + size_t(from) * stride, size_t(stride));
    }
}

void EnlargeRows(uint8_t* rows, int n, int out, int stride) {
    if (n <= 0) return;
    const float f = float(out) / float(n);
    for (int i = out - 1; i >= 0; --i) {
        const int from = std::min(int(float(i) / f), n - 1);
        if (from != i)
            std::memcpy(rows + size_t(i) * stride, rows + size_t(from) * stride, size_t(stride));
    }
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
