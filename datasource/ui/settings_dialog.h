// The settings window the user scans from: paper size, resolution, image type and, in some
// layouts, brightness, contrast, threshold and two-sided scanning, with Calibrate, Language, Scan
// and Cancel. One class serves every scanner model through eight layouts that show different
// subsets of the same controls. It loads its controls from the session's ScanSettings when it
// opens and writes them back only at Scan; the scanner's own button, polled twice a second, scans
// as Scan does. It never talks to the application: it posts IDOK (Scan) or IDCANCEL to its owner,
// the invisible UiHostDialog, which announces the outcome.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dialog.h"

namespace lumo {

class SettingsDialog : public platform::Dialog {
  public:
    // layout: the dialog resource of the product (195, 198, 201 or 602 to 606).
    SettingsDialog(platform::HWND owner, std::string title, int32_t layout);

    static constexpr uintptr_t kPollTimer = 1;
    static constexpr uint32_t kPollMs = 500;

    // Icons of the paper, resolution and image pictures and of the Set button.
    static constexpr intptr_t kIconCardLandscape = 220;
    static constexpr intptr_t kIconCardPortrait = 221;
    static constexpr intptr_t kIconPhoto4x6 = 222;
    static constexpr intptr_t kIconPhoto3x5 = 223;
    static constexpr intptr_t kIconCustom = 226;
    static constexpr intptr_t kIconDpiLow = 196;
    static constexpr intptr_t kIconDpi300 = 224;
    static constexpr intptr_t kIconDpi400 = 225;
    static constexpr intptr_t kIconDpi600 = 197;
    static constexpr intptr_t kIconBlackWhite = 199;
    static constexpr intptr_t kIconGray = 200;
    static constexpr intptr_t kIconColor = 201;
    static constexpr intptr_t kIconSliders = 198;

  protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    bool OnCommand(int32_t id, uint16_t code, platform::HWND control) override;
    void OnHScroll(uint16_t code, int32_t position, platform::HWND control) override;
    void OnTimer(uintptr_t id) override;
    void OnMouse(uint32_t message, int32_t x, int32_t y, platform::WPARAM keys) override;

  private:
    void ApplyTexts();
    void ShowCustomCaption();
    void StartPoll();
    void StopPoll();
    void ShowPaperIcon(int32_t radio);
    void ShowResolutionIcon(int32_t radio);
    void ShowImageIcon(int32_t radio);
    void ShowSliderValue(platform::HWND slider);
    bool Checked(int32_t id) const;
    void ResetSliders();
    void ChooseCustomSize();
    void ChooseLanguage();
    void Calibrate();
    void ShowDriverInformation();

    std::string title_;
    int32_t layout_;
    int16_t photoWidth_;  // the 3 by 5 inch photo preset's width, hundredths of an inch
};

}  // namespace lumo
