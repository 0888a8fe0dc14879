// The language picker: nine pictures, one per user-interface language. The picture under the
// mouse is framed in red and the cursor becomes a pointing hand; a click on a picture stores its
// language in the profile, and any click closes the picker with OK so that the settings dialog
// applies its texts again.
#pragma once

#include <cstdint>

#include "datasource/ui/message_catalogue.h"
#include "platform/dialog.h"

namespace lumo {

// Resource number of the pointing-hand cursor shown over a picture.
constexpr intptr_t kCursorHand = 184;

// A picture of the picker: its control, the bitmap it shows and the language it stands for.
struct LanguagePicture {
    int32_t control;
    intptr_t bitmap;
    LanguageCode language;
};
// In hit-test order: where pictures could overlap, the earlier one wins.
extern const LanguagePicture kLanguagePictures[9];

// Dialog resource 550.
class LanguageDialog : public platform::Dialog {
  public:
    explicit LanguageDialog(platform::HWND owner);

    // The index of the picture framed in red, or -1.
    int32_t framed() const { return framed_; }

  protected:
    bool OnInitDialog() override;
    void OnPaint() override;
    void OnMouse(uint32_t message, int32_t x, int32_t y, platform::WPARAM keys) override;

  private:
    int32_t HitTest(int32_t x, int32_t y) const;
    void DrawFrame(int32_t index, platform::COLORREF colour);

    int32_t framed_ = -1;
    platform::HCURSOR arrow_;
    platform::HCURSOR hand_;
    platform::Rect pictures_[9] = {};  // client coordinates, in kLanguagePictures order
};

}  // namespace lumo
