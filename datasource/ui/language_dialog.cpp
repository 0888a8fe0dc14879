#include "datasource/ui/language_dialog.h"

#include "datasource/ui/resources.h"
#include "platform/application.h"

namespace lumo {

using namespace platform;

const LanguagePicture kLanguagePictures[9] = {
    {kIdPictureEnglish, 185, kLanguageEnglish},
    {kIdPictureChineseTraditional, 692, kLanguageChineseTraditional},
    {kIdPictureChineseSimplified, 693, kLanguageChineseSimplified},
    {kIdPictureJapanese, 694, kLanguageJapanese},
    {kIdPictureGerman, 695, kLanguageGerman},
    {kIdPictureFrench, 697, kLanguageFrench},
    {kIdPictureItalian, 696, kLanguageItalian},
    {kIdPictureSpanish, 698, kLanguageSpanish},
    {kIdPictureSwedish, 196, kLanguageSwedish},
};

namespace {

constexpr COLORREF kRed = RGB(255, 0, 0);
// What an unframed picture shows: a white frame also wipes out a red one.
constexpr COLORREF kWhite = RGB(255, 255, 255);
// The frame stands clear of the picture by this much on every side.
constexpr int32_t kFrameMargin = 4;
constexpr int32_t kFramePen = 3;

}  // namespace

LanguageDialog::LanguageDialog(HWND owner)
    : Dialog(kLanguageDialogResource, owner),
      arrow_(LoadCursorU8(kSystemArrowCursor)),
      hand_(LoadCursorU8(kCursorHand)) {}

bool LanguageDialog::OnInitDialog() {
    Dialog::OnInitDialog();
    SetWindowTextU8(GetSafeHwnd(), CatalogueText(MessageId::LabelLanguage, ResolveLanguage()));
    // The mouse arrives in client coordinates; keep the pictures' places in the same terms.
    const Point client = ClientToScreen(GetSafeHwnd(), Point{0, 0});
    for (size_t i = 0; i < std::size(kLanguagePictures); ++i) {
        HWND control = GetDlgItem(kLanguagePictures[i].control);
        SetImage(control, kLanguagePictures[i].bitmap);
        const Rect place = GetWindowRect(control);
        pictures_[i] = Rect{place.left - client.x, place.top - client.y, place.right - client.x,
                            place.bottom - client.y};
    }
    return true;
}

int32_t LanguageDialog::HitTest(int32_t x, int32_t y) const {
    for (size_t i = 0; i < std::size(pictures_); ++i) {
        const Rect& r = pictures_[i];
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return int32_t(i);
    }
    return -1;
}

void LanguageDialog::DrawFrame(int32_t index, COLORREF colour) {
    const Rect& r = pictures_[index];
    DeviceContext dc = GetDC(GetSafeHwnd());
    dc.SelectPen(Pen{colour, kFramePen});
    dc.SelectHollowBrush();
    dc.Rectangle(Rect{r.left - kFrameMargin, r.top - kFrameMargin, r.right + kFrameMargin,
                      r.bottom + kFrameMargin});
}

void LanguageDialog::OnPaint() {
    Dialog::OnPaint();
    // Framed is left as it is: the red frame comes back only when the mouse reaches another
    // picture.
    for (int32_t i = 0; i < int32_t(std::size(pictures_)); ++i) DrawFrame(i, kWhite);
}

void LanguageDialog::OnMouse(uint32_t message, int32_t x, int32_t y, WPARAM keys) {
    if (message == WM_MOUSEMOVE) {
        const int32_t hit = HitTest(x, y);
        if (hit >= 0) {
            SetCursor(hand_);
            if (hit != framed_) {
                if (framed_ >= 0) DrawFrame(framed_, kWhite);
                DrawFrame(hit, kRed);
            }
        } else {
            SetCursor(arrow_);
            if (framed_ >= 0) DrawFrame(framed_, kWhite);
        }
        framed_ = hit;
    } else if (message == WM_LBUTTONDOWN) {
        const int32_t hit = HitTest(x, y);
        if (hit >= 0) WriteProfileIntU8("MAIN", "Language", kLanguagePictures[hit].language);
        // The picker has no buttons: any click in it is the user's OK.
        PostMessageU8(GetSafeHwnd(), WM_COMMAND, IDOK, 0);
    }
    Dialog::OnMouse(message, x, y, keys);
}

}  // namespace lumo
