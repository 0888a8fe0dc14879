// The scanning progress window: a progress bar with a percentage, an Abort button and a live
// preview that grows as image blocks arrive. It lives modelessly for one page, keeps the
// application responsive by dispatching every pending message of the thread at each update, and
// stays hidden without a preview when the application has switched indicators off. It owns
// itself: its owner calls Destroy() at the end of the page and the window deletes the object.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/canvas.h"
#include "platform/dialog.h"
#include "platform/dib.h"
#include "platform/global_memory.h"

namespace lumo {

class ScanProgressDialog : public platform::Dialog {
  public:
    // Creates the window at once from resource 600. showProgress 1 shows the window and the
    // preview, 0 keeps it hidden. The lines per block are not used.
    ScanProgressDialog(platform::HWND parent, int16_t scanMode, int16_t showProgress,
                       int32_t imageWidth, int32_t imageHeight, int32_t linesPerBlock);

    // Dispatches the thread's pending messages, then shows percent and adds the block of lines
    // (driver block format: bottom line first, rows padded to 4 bytes) to the preview. False
    // when the user has asked to abort.
    bool UpdateProgress(int32_t percent, int32_t lines, const uint8_t* block);

    // Ends the window and the object (the object is gone after the call).
    void Destroy();

    int32_t previewWidth() const { return previewWidth_; }
    int32_t previewHeight() const { return previewHeight_; }
    int32_t previewRows() const { return previewRows_; }
    const uint8_t* previewBits() const { return previewBits_; }
    int32_t previewRowBytes() const { return previewRowBytes_; }

  protected:
    bool OnInitDialog() override;
    void OnOK() override { abortRequested_ = true; }
    void OnCancel() override { abortRequested_ = true; }
    void OnPaint() override;
    void PostNcDestroy() override;

  private:
    ~ScanProgressDialog() override;

    int16_t scanMode_;
    int16_t showProgress_;
    int32_t imageWidth_;
    int32_t imageHeight_;
    int32_t linesReceived_ = 0;
    int32_t previewWidth_ = 0;
    int32_t previewHeight_ = 0;
    int32_t previewRows_ = 0;
    bool abortRequested_ = false;
    std::unique_ptr<platform::Palette> palette_;
    platform::HGLOBAL previewMemory_ = nullptr;
    uint8_t* previewBits_ = nullptr;
    uint8_t* spareRow_ = nullptr;
    platform::BITMAPINFO previewInfo_{};  // the header of the top-down 24-bit preview
    int32_t previewRowBytes_ = 0;
    platform::HWND progressBar_ = nullptr;
};

// The preview palettes: gray levels for gray and black-and-white pages; for colour pages 36 grays,
// a 6 x 6 x 6 colour cube and white.
std::unique_ptr<platform::Palette> MakePreviewPalette(int16_t scanMode);

// Reduces a picture of srcWidth x srcHeight pixels (1, 8 or 24 bits per pixel, rows srcRowBytes
// apart) to dstWidth x dstHeight 24-bit pixels (rows dstRowBytes apart): every destination pixel
// is the plain average of its own rectangle of source pixels, and the rectangles tile the source.
void ReducePixels(const uint8_t* src, int srcBits, int32_t srcWidth, int32_t srcHeight,
                  int32_t srcRowBytes, uint8_t* dst, int32_t dstWidth, int32_t dstHeight,
                  int32_t dstRowBytes);

}  // namespace lumo
