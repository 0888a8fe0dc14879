#include "datasource/engine/progress_dialog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "datasource/engine/catalogue.h"
#include "datasource/engine/scan_settings.h"
#include "datasource/ui/message_catalogue.h"
#include "datasource/ui/resources.h"

namespace lumo {

using namespace platform;

std::unique_ptr<Palette> MakePreviewPalette(int16_t scanMode) {
    std::vector<uint8_t> storage(sizeof(LOGPALETTE) + 255 * sizeof(PALETTEENTRY));
    auto* log = reinterpret_cast<LOGPALETTE*>(storage.data());
    log->palVersion = kLogPaletteVersion;
    log->palNumEntries = 256;
    PALETTEENTRY* e = log->palPalEntry;
    if (scanMode != Color) {
        for (int i = 0; i < 256; ++i) e[i] = PALETTEENTRY{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    } else {
        for (int i = 0; i < 36; ++i) {
            auto level = uint8_t(3 + 7 * i);
            e[i] = PALETTEENTRY{level, level, level, 0};
        }
        int i = 36;
        for (int blue = 0; blue < 6; ++blue)
            for (int green = 0; green < 6; ++green)
                for (int red = 0; red < 6; ++red)
                    e[i++] =
                        PALETTEENTRY{uint8_t(51 * red), uint8_t(51 * green), uint8_t(51 * blue), 0};
        for (; i < 256; ++i) e[i] = PALETTEENTRY{255, 255, 255, 0};
    }
    return std::make_unique<Palette>(*log);
}

namespace {

// Where destination cell j of count cells starts among total source cells. The cells tile the
// source: cell j covers [Start(j), Start(j + 1)).
int32_t Start(int32_t j, int32_t total, int32_t count) {
    return j * (total / count) + int32_t(int64_t(j) * (total % count) / count);
}

// The straight passes of ReducePixels, in pieces of a fixed length, which the compiler turns
// into vector adds: one row into 16-bit sums, two or four rows at once, and 16-bit sums into
// 32-bit ones. Four rows at a time load and store the sums half as often as two; that pass,
// which carries nearly all the work, also has a 32-byte form for processors that have one,
// chosen when it runs.
[[gnu::always_inline]] inline void AddFourRowsOf(uint16_t* __restrict sums,
                                                 const uint8_t* __restrict a, size_t stride,
                                                 size_t n) {
    const uint8_t* __restrict b = a + stride;
    const uint8_t* __restrict c = b + stride;
    const uint8_t* __restrict d = c + stride;
    size_t k = 0;
    for (; k + 32 <= n; k += 32)
        for (size_t u = 0; u < 32; ++u)
            sums[k + u] = uint16_t(sums[k + u] + a[k + u] + b[k + u] + c[k + u] + d[k + u]);
    for (; k < n; ++k) sums[k] = uint16_t(sums[k] + a[k] + b[k] + c[k] + d[k]);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void AddFourRowsAvx2(uint16_t* __restrict sums,
                                                     const uint8_t* __restrict a, size_t stride,
                                                     size_t n) {
    AddFourRowsOf(sums, a, stride, n);
}
#endif

void AddFourRows(uint16_t* __restrict sums, const uint8_t* __restrict a, size_t stride, size_t n) {
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return AddFourRowsAvx2(sums, a, stride, n);
#endif
    AddFourRowsOf(sums, a, stride, n);
}

void AddRow(uint16_t* __restrict sums, const uint8_t* __restrict row, size_t n) {
    size_t k = 0;
    for (; k + 16 <= n; k += 16)
        for (size_t u = 0; u < 16; ++u) sums[k + u] = uint16_t(sums[k + u] + row[k + u]);
    for (; k < n; ++k) sums[k] = uint16_t(sums[k] + row[k]);
}

void AddRowPair(uint16_t* __restrict sums, const uint8_t* __restrict a, const uint8_t* __restrict b,
                size_t n) {
    size_t k = 0;
    for (; k + 16 <= n; k += 16)
        for (size_t u = 0; u < 16; ++u) sums[k + u] = uint16_t(sums[k + u] + a[k + u] + b[k + u]);
    for (; k < n; ++k) sums[k] = uint16_t(sums[k] + a[k] + b[k]);
}

// The sum of n column sums. A pixel spans a few dozen columns, so four running totals, which
// the processor adds side by side, beat vector lanes that must be set up and added together
// for every pixel.
template <typename Sum>
uint64_t AddColumns(const Sum* __restrict sums, size_t n) {
    uint64_t a = 0, b = 0, c = 0, d = 0;
    size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        a += sums[k];
        b += sums[k + 1];
        c += sums[k + 2];
        d += sums[k + 3];
    }
    for (; k < n; ++k) a += sums[k];
    return a + b + c + d;
}

void CarrySums(uint32_t* __restrict sums, const uint16_t* __restrict run, size_t n) {
    size_t k = 0;
    for (; k + 16 <= n; k += 16)
        for (size_t u = 0; u < 16; ++u) sums[k + u] += run[k + u];
    for (; k < n; ++k) sums[k] += run[k];
}

}  // namespace

void ReducePixels(const uint8_t* src, int srcBits, int32_t srcWidth, int32_t srcHeight,
                  int32_t srcRowBytes, uint8_t* dst, int32_t dstWidth, int32_t dstHeight,
                  int32_t dstRowBytes) {
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0) return;
    const int channels = srcBits == 24 ? 3 : 1;
    // Column spans are the same for every row: work them out once.
    std::vector<int32_t> columns(size_t(dstWidth) + 1);
    for (int32_t i = 0; i <= dstWidth; ++i) columns[size_t(i)] = Start(i, srcWidth, dstWidth);
    // Every source pixel is read once, row by row: the rows of one destination row are first
    // added up per source column (straight passes), then the column sums are added up per
    // destination pixel. The preview runs after every block of a page, so this pass is a good
    // part of what a page costs: rows are added four at a time into 16-bit sums, which hold up to
    // 257 rows of 255. A destination row of no more rows is read from those sums directly; a
    // taller one carries them into 32-bit sums at the end of each run of rows.
    constexpr int32_t kRowsPerRun = 257;
    const size_t values = size_t(srcWidth) * size_t(channels);
    std::vector<uint32_t> columnSums;
    std::vector<uint16_t> runSums(values);
    for (int32_t j = 0; j < dstHeight; ++j) {
        int32_t top = Start(j, srcHeight, dstHeight);
        // A destination larger than its source repeats the nearest source cell.
        int32_t bottom = std::max(Start(j + 1, srcHeight, dstHeight), top + 1);
        top = std::min(top, srcHeight - 1);
        bottom = std::min(bottom, srcHeight);
        const bool oneRun = bottom - top <= kRowsPerRun;
        if (!oneRun) columnSums.assign(values, 0u);
        uint16_t* __restrict run = runSums.data();
        for (int32_t y = top; y < bottom;) {
            const int32_t runEnd = std::min(bottom, y + kRowsPerRun);
            std::fill(runSums.begin(), runSums.end(), uint16_t(0));
            if (srcBits == 1) {
                for (; y < runEnd; ++y) {
                    const uint8_t* row = src + int64_t(y) * srcRowBytes;
                    for (int32_t x = 0; x < srcWidth; ++x)
                        run[x] = uint16_t(run[x] + ((row[x / 8] >> (7 - x % 8)) & 1));
                }
            } else {
                for (; y + 3 < runEnd; y += 4)
                    AddFourRows(run, src + int64_t(y) * srcRowBytes, size_t(srcRowBytes), values);
                for (; y + 1 < runEnd; y += 2) {
                    const uint8_t* row = src + int64_t(y) * srcRowBytes;
                    AddRowPair(run, row, row + srcRowBytes, values);
                }
                if (y < runEnd) AddRow(run, src + int64_t(y++) * srcRowBytes, values);
            }
            if (!oneRun) CarrySums(columnSums.data(), run, values);
        }
        uint8_t* out = dst + int64_t(j) * dstRowBytes;
        auto writeRow = [&](const auto* __restrict sums) {
            for (int32_t i = 0; i < dstWidth; ++i) {
                int32_t left = std::min(columns[size_t(i)], srcWidth - 1);
                int32_t right = std::min(std::max(columns[size_t(i) + 1], left + 1), srcWidth);
                uint64_t count = uint64_t(right - left) * uint64_t(bottom - top);
                uint64_t sum[3] = {0, 0, 0};
                if (channels == 1) {
                    sum[0] = AddColumns(sums + left, size_t(right - left));
                } else {
                    for (int32_t x = left; x < right; ++x)
                        for (int c = 0; c < 3; ++c) sum[c] += sums[size_t(x) * 3 + c];
                }
                uint8_t* p = out + 3 * i;
                if (srcBits == 24) {
                    for (int c = 0; c < 3; ++c) p[c] = uint8_t(sum[c] / count);
                } else {
                    auto gray = uint8_t(srcBits == 8 ? sum[0] / count : sum[0] * 255 / count);
                    p[0] = p[1] = p[2] = gray;
                }
            }
        };
        if (oneRun)
            writeRow(run);
        else
            writeRow(columnSums.data());
    }
}

ScanProgressDialog::ScanProgressDialog(HWND parent, int16_t scanMode, int16_t showProgress,
                                       int32_t imageWidth, int32_t imageHeight,
                                       int32_t /*linesPerBlock*/)
    : Dialog(kProgressDialogResource, parent),
      scanMode_(scanMode),
      showProgress_(showProgress),
      imageWidth_(imageWidth),
      imageHeight_(imageHeight) {
    Create();
}

ScanProgressDialog::~ScanProgressDialog() {
    if (previewMemory_) GlobalFree(previewMemory_);
}

void ScanProgressDialog::Destroy() {
    // The window deletes the object when it goes; without a window there is only the object.
    if (!GetSafeHwnd() || !DestroyWindow()) delete this;
}

void ScanProgressDialog::PostNcDestroy() {
    delete this;
}

bool ScanProgressDialog::OnInitDialog() {
    HWND window = GetSafeHwnd();
    char caption[64];
    GetProductName(caption, sizeof caption);
    SetWindowTextU8(window, caption);
    SetWindowTextU8(GetDlgItem(IDCANCEL),
                    CatalogueText(MessageId::ButtonCancel, ResolveLanguage()));
    palette_ = MakePreviewPalette(scanMode_);
    progressBar_ = GetDlgItem(kIdProgressBar);

    if (showProgress_ == 1 && imageWidth_ > 0 && imageHeight_ > 0) {
        Rect box = GetClientRect(GetDlgItem(kIdPreviewBox));
        int64_t w = box.Width() - 8, h = box.Height() - 8;
        if (h > imageHeight_ && w > imageWidth_) {
            w = imageWidth_;
            h = imageHeight_;
        }
        if (h * imageWidth_ > w * imageHeight_)
            h = w * imageHeight_ / imageWidth_;
        else
            w = h * imageWidth_ / imageHeight_;
        w &= ~int64_t(3);
        if (w > 0 && h > 0) {
            previewRowBytes_ = BytesPerRow(24, int32_t(w));
            previewMemory_ = GlobalAlloc(GHND, size_t(h + 2) * size_t(previewRowBytes_));
        }
        if (previewMemory_) {
            previewWidth_ = int32_t(w);
            previewHeight_ = int32_t(h);
            previewBits_ = static_cast<uint8_t*>(GlobalLock(previewMemory_));
            spareRow_ = previewBits_ + size_t(previewHeight_ + 1) * size_t(previewRowBytes_);
            BITMAPINFOHEADER& header = previewInfo_.bmiHeader;
            header.biSize = sizeof(BITMAPINFOHEADER);
            header.biWidth = previewWidth_;
            header.biHeight = -previewHeight_;  // top row first
            header.biPlanes = 1;
            header.biBitCount = 24;
            header.biCompression = BI_RGB;
            header.biXPelsPerMeter = 100;
            header.biYPelsPerMeter = 100;
        }
    }
    SetRange(progressBar_, 0, 100);

    if (showProgress_ <= 0) {
        ShowWindow(window, SW_HIDE);
        return true;
    }
    ShowWindow(GetDlgItem(kIdPreviewBox), SW_SHOW);
    CenterWindow(window);
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    return true;
}

bool ScanProgressDialog::UpdateProgress(int32_t percent, int32_t lines, const uint8_t* block) {
    // Keep the application alive: everything waiting for this thread is handled first.
    MSG msg;
    bool quit = false;
    int quitCode = 0;
    while (PeekMessageU8(&msg, nullptr, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            quit = true;  // not ours: handed back to the application's own loop below
            quitCode = int(msg.wParam);
            continue;
        }
        if (!TranslateMessage(&msg)) DispatchMessageU8(&msg);
    }
    if (quit) PostQuitMessage(quitCode);
    if (abortRequested_) return false;

    SetPos(progressBar_, percent);
    char text[16];
    snprintf(text, sizeof text, "%3d %%", percent);
    SetDlgItemTextU8(GetSafeHwnd(), kIdPercentText, text);

    if (showProgress_ != 1 || lines <= 0 || !block || !previewBits_) return true;
    linesReceived_ += lines;
    // A driver that delivers more lines than the page has cannot push the preview past its end.
    int32_t target = int32_t(
        std::min<int64_t>(int64_t(previewHeight_) * linesReceived_ / imageHeight_, previewHeight_));
    int32_t n = target - previewRows_;
    if (n <= 0) return true;

    int bits = scanMode_ == Color ? 24 : scanMode_ == Gray ? 8 : 1;
    uint8_t* first = previewBits_ + size_t(previewRows_) * size_t(previewRowBytes_);
    ReducePixels(block, bits, imageWidth_, lines, BytesPerRow(bits, imageWidth_), first,
                 previewWidth_, n, previewRowBytes_);
    // The block came bottom line first; the preview is kept top row first.
    for (int32_t i = 0; i < n / 2; ++i) {
        uint8_t* a = first + size_t(i) * size_t(previewRowBytes_);
        uint8_t* b = first + size_t(n - 1 - i) * size_t(previewRowBytes_);
        memcpy(spareRow_, a, size_t(previewRowBytes_));
        memcpy(a, b, size_t(previewRowBytes_));
        memcpy(b, spareRow_, size_t(previewRowBytes_));
    }
    previewRows_ += n;
    InvalidateRect(GetSafeHwnd());
    UpdateWindow(GetSafeHwnd());
    return true;
}

void ScanProgressDialog::OnPaint() {
    if (showProgress_ != 1) return;
    HWND box = GetDlgItem(kIdPreviewBox);
    Rect client = GetClientRect(box);
    int32_t bw = client.Width(), bh = client.Height();
    DeviceContext dc = GetDC(box);
    Pen old = dc.SelectPen(Pen{RGB(255, 255, 255), 1});
    dc.MoveTo(1, bh - 2);
    dc.LineTo(1, 1);
    dc.LineTo(bw - 1, 1);
    dc.SelectPen(Pen{RGB(128, 128, 128), 1});
    dc.MoveTo(bw, 1);
    dc.LineTo(bw, bh);
    dc.LineTo(1, bh);
    dc.SelectPen(old);
    if (previewRows_ > 0) {
        const Palette* previous = dc.SelectPalette(palette_.get(), false);
        dc.RealizePalette();
        size_t bytes = size_t(previewHeight_) * size_t(previewRowBytes_);
        dc.DrawDib(Point{(bw - previewWidth_) / 2, bh - previewRows_ - 4}, &previewInfo_,
                   previewBits_, bytes, 0, previewRows_);
        dc.SelectPalette(previous, false);
    }
}

}  // namespace lumo
