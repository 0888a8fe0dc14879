/*
 * Runs the settings window from opening to outcome: the session's ScanSettings are spread over the
 * controls when the window opens, and Scan gathers them back and stores them. In between, clicks
 * on the radios only change pictures, so the checked radios and slider positions are the working
 * copy that OnOK reads. The custom paper size is kept in its own store and is written as soon as
 * its dialog is accepted. A timer asks the driver for the scanner's button and turns a press into
 * the Scan command; it is stopped while a child dialog runs and restarted afterwards. Both ways
 * out post a command to the owner window before the modal loop ends.
 */
#include "datasource/ui/settings_dialog.h"

#include <cstdio>
#include <string>

#include "datasource/engine/catalogue.h"
#include "datasource/engine/driver.h"
#include "datasource/engine/settings_store.h"
#include "datasource/twain/session.h"
#include "datasource/ui/custom_size_dialog.h"
#include "datasource/ui/language_dialog.h"
#include "datasource/ui/message_catalogue.h"
#include "datasource/ui/prompts.h"
#include "datasource/ui/resources.h"

namespace lumo {
namespace {

using namespace platform;

// The language is resolved anew at each call, which is why running ApplyTexts again is enough to
// switch the whole window to another language.
const char* Text(MessageId id) {
    return CatalogueText(id, ResolveLanguage());
}

// The paper presets in the order a frame is matched against them at opening; the photo 3 by 5
// inch width depends on the product and is filled in by the dialog.
struct Preset {
    int32_t radio;
    // Hundredths of an inch, the unit of the settings' frame: 220 by 360 is 2.2 by 3.6 inches.
    int16_t bottom, right;
};
// The 0 in the photo 3 by 5 row is only a placeholder; both OnInitDialog and OnOK must put
// photoWidth_ in its place before using the row.
constexpr Preset kPresets[] = {{kIdCardLandscape, 220, 360},
                               {kIdCardPortrait, 360, 220},
                               {kIdPhoto4x6, 600, 400},
                               {kIdPhoto3x5, 500, 0},
                               {kIdDefaultSize, 583, 394}};

// Unlike kPresets this includes the custom radio, which has no fixed frame, so OnOK can find the
// chosen radio whichever kind it is.
constexpr int32_t kPaperRadios[] = {kIdCardLandscape, kIdCardPortrait, kIdPhoto3x5,
                                    kIdPhoto4x6,      kIdDefaultSize,  kIdCustomPaper};

struct Resolution {
    int32_t radio;
    int16_t dpi;
};
// Read in both directions: from dpi to radio at opening and from radio to dpi at Scan. A new
// resolution also needs a place in OnCommand and ShowResolutionIcon.
constexpr Resolution kResolutions[] = {
    {kIdDpi100, 100}, {kIdDpi200, 200}, {kIdDpi300, 300}, {kIdDpi400, 400}, {kIdDpi600, 600}};

constexpr double kInchesPerMm = 0.03937007874015748;

}  // namespace

// The product decides the photo preset's width once, 3.4 or 3.3 inches, so matching at opening and
// writing at Scan agree on it.
SettingsDialog::SettingsDialog(HWND owner, std::string title, int32_t layout)
    : Dialog(SettingsDialogResource(layout), owner),
      title_(std::move(title)),
      layout_(layout),
      photoWidth_(ProductKeyIs("OEMK07") ? 340 : 330) {}

bool SettingsDialog::Checked(int32_t id) const {
    return GetCheck(GetDlgItem(id)) == 1;
}

bool SettingsDialog::OnInitDialog() {
    HWND dialog = GetSafeHwnd();
    for (int32_t id : kSettingsControlIds)
        if (!SettingsLayoutShows(layout_, id)) ShowWindow(GetDlgItem(id), SW_HIDE);
    ApplyTexts();
    SetWindowTextU8(dialog, title_.c_str());
    const ScanSettings& s = gSession.settings;

    // A stored resolution without a radio, such as 150, leaves 300 selected, and Scan then stores
    // 300.
    int32_t resolution = kIdDpi300;
    for (const Resolution& r : kResolutions)
        if (s.resolution == r.dpi) resolution = r.radio;
    SetCheck(GetDlgItem(resolution), 1);
    ShowResolutionIcon(resolution);

    // A layout without paper radios keeps the frame it was given, so none is chosen there.
    if (SettingsLayoutShows(layout_, kIdCustomPaper)) {
        // Custom is the fallback for a frame that does not start at the origin or equals no
        // preset. Scan then writes the stored custom size, not the frame that was loaded.
        int32_t paper = kIdCustomPaper;
        if (s.top == 0 && s.left == 0) {
            for (const Preset& p : kPresets) {
                int16_t right = p.radio == kIdPhoto3x5 ? photoWidth_ : p.right;
                // Both sides must match exactly. A custom size of 4.0 by 6.0 inches is stored as
                // 400 by 600 and therefore comes back as the photo 4 by 6 preset at the next
                // opening.
                if (s.bottom == p.bottom && s.right == right) {
                    paper = p.radio;
                    break;
                }
            }
            // The profile's letter-size default, which these two models have no preset for.
            if (s.bottom == 1100 && s.right == 850) {
                // Scan then replaces the letter frame with the chosen preset's: 583 by 394 for
                // layout 602, 220 by 360 for layout 603.
                if (layout_ == 602) paper = kIdDefaultSize;
                if (layout_ == 603) paper = kIdCardLandscape;
            }
        }
        SetCheck(GetDlgItem(paper), 1);
        // The picture otherwise changes only on a click command, so the initial choice has to set
        // it directly.
        ShowPaperIcon(paper);
    }
    SetImage(GetDlgItem(kIdSetCustomSize), kIconCustom);
    // ShowPaperIcon has already done this where there are paper radios; in the other layouts this
    // line alone sets the button's state.
    EnableWindow(GetDlgItem(kIdSetCustomSize), Checked(kIdCustomPaper));

    int32_t image = s.scanMode == Color ? kIdColor : s.scanMode == Gray ? kIdGray : kIdBlackWhite;
    SetCheck(GetDlgItem(image), 1);
    ShowImageIcon(image);

    SetImage(GetDlgItem(kIdSliderIcon), kIconSliders);
    struct Slider {
        int32_t id, minimum, maximum, position;
    } sliders[] = {{kIdBrightness, -100, 100, s.tone[0].bright},
                   {kIdContrast, -100, 100, s.tone[0].contrast},
                   {kIdThreshold, 1, 254, s.threshold}};
    // The range has to be set before the position, or the position would be held to the bar's
    // previous range. A loaded threshold of 0 becomes 1 here, and Scan saves that 1. The scroll
    // message carries the bar's handle, so OnHScroll writes the value text as it does for a user's
    // move.
    for (const Slider& slider : sliders) {
        HWND bar = GetDlgItem(slider.id);
        SetRange(bar, slider.minimum, slider.maximum);
        SetPos(bar, slider.position);  // the trackbar holds it inside its range
        SendMessageU8(dialog, WM_HSCROLL, MakeWParam(SB_ENDSCROLL, 0), LPARAM(bar));
    }

    SetCheck(GetDlgItem(kIdTwoSides), s.doubleSide ? 1 : 0);
    StartPoll();

    // The posted command has a zero notification code, which equals BN_CLICKED, so OnCommand
    // treats it as a click on Calibrate.
    if (gSession.driverModule) {
        if (!gSession.driverCalls.IsCalibrationNeeded)
            MessageBoxU8(nullptr, "function not found", "", MB_OK);
        else if (gSession.driverCalls.IsCalibrationNeeded())
            // Through the queue, so the reminder opens over the dialog once it is shown.
            PostMessageU8(dialog, WM_COMMAND, kIdCalibrate, 0);
    }
    return true;
}

// Runs at opening and again after a language change. It touches captions only, so the radios and
// sliders keep what the user has chosen.
void SettingsDialog::ApplyTexts() {
    HWND dialog = GetSafeHwnd();
    struct Label {
        int32_t id;
        MessageId text;
    };
    const Label labels[] = {
        {IDOK, MessageId::ButtonScan},
        {IDCANCEL, MessageId::ButtonCancel},
        {kIdCalibrate, MessageId::ButtonCalibrate},
        {kIdPaperLabel, MessageId::LabelPaperSize},
        {kIdCardLandscape, MessageId::LabelCardLandscape},
        {kIdCardPortrait,
         layout_ == 605 ? MessageId::LabelBusinessCard : MessageId::LabelCardPortrait},
        {kIdPhoto3x5, MessageId::LabelPhoto3x5},
        {kIdPhoto4x6, MessageId::LabelPhoto4x6},
        {kIdDefaultSize, MessageId::LabelDefaultSize},
        {kIdResolutionLabel, MessageId::LabelResolution},
        {kIdImageLabel, MessageId::LabelImageType},
        {kIdBlackWhite, MessageId::LabelBlackWhite},
        {kIdGray, MessageId::LabelGray},
        {kIdColor, MessageId::LabelColor},
        {kIdBrightnessLabel, MessageId::LabelBrightness},
        {kIdContrastLabel, MessageId::LabelContrast},
        {kIdThresholdLabel, MessageId::LabelThreshold},
        {kIdResetSliders, MessageId::ButtonDefault},
        {kIdTwoSides, MessageId::LabelTwoSides},
    };
    for (const Label& label : labels) SetDlgItemTextU8(dialog, label.id, Text(label.text));
    SetDlgItemTextU8(dialog, kIdLanguage,
                     (std::string(Text(MessageId::LabelLanguage)) + "...").c_str());
    ShowCustomCaption();
}

// Inch sizes are held in whole tenths and split without floating point: a width of 85 and a height
// of 110 give 8.5" x 11.0". A nonzero unit means whole millimetres.
void SettingsDialog::ShowCustomCaption() {
    CustomSize size = LoadCustomSize();
    char caption[256];
    if (size.unit != 0)
        std::snprintf(caption, sizeof caption, "%s (%d x %d mm)", Text(MessageId::LabelCustom),
                      size.mmWidth, size.mmHeight);
    else
        std::snprintf(caption, sizeof caption, "%s (%d.%d\" x %d.%d\")",
                      Text(MessageId::LabelCustom), size.inWidth / 10, size.inWidth % 10,
                      size.inHeight / 10, size.inHeight % 10);
    SetDlgItemTextU8(GetSafeHwnd(), kIdCustomPaper, caption);
}

void SettingsDialog::StartPoll() {
    // A press made while the poll was stopped is read and dropped here.
    if (gSession.driverModule && gSession.driverCalls.IsButtonPressed)
        gSession.driverCalls.IsButtonPressed(0);
    SetTimer(GetSafeHwnd(), kPollTimer, kPollMs);
}

// Called before each child dialog, whose modal loop would go on delivering this window's timer
// messages; a button press would then start a scan behind the open dialog.
void SettingsDialog::StopPoll() {
    KillTimer(GetSafeHwnd(), kPollTimer);
}

// A press is noticed at the next tick, up to half a second later. It is posted as a command, so
// OnOK runs after this handler has returned, by the same path as a click on Scan.
void SettingsDialog::OnTimer(uintptr_t id) {
    if (id != kPollTimer || !gSession.driverModule || !gSession.driverCalls.IsButtonPressed) return;
    if (gSession.driverCalls.IsButtonPressed(0)) PostMessageU8(GetSafeHwnd(), WM_COMMAND, IDOK, 0);
}

// Card portrait and the default size share the last picture. The Set button follows the radio here
// too, enabled only while custom paper is chosen.
void SettingsDialog::ShowPaperIcon(int32_t radio) {
    intptr_t icon = radio == kIdCardLandscape ? kIconCardLandscape
                    : radio == kIdPhoto3x5    ? kIconPhoto3x5
                    : radio == kIdPhoto4x6    ? kIconPhoto4x6
                    : radio == kIdCustomPaper ? kIconCustom
                                              : kIconCardPortrait;
    SetImage(GetDlgItem(kIdPaperIcon), icon);
    EnableWindow(GetDlgItem(kIdSetCustomSize), radio == kIdCustomPaper);
}

void SettingsDialog::ShowResolutionIcon(int32_t radio) {
    intptr_t icon = radio == kIdDpi100 || radio == kIdDpi200 ? kIconDpiLow
                    : radio == kIdDpi400                     ? kIconDpi400
                    : radio == kIdDpi600                     ? kIconDpi600
                                                             : kIconDpi300;
    SetImage(GetDlgItem(kIdResolutionIcon), icon);
}

void SettingsDialog::ShowImageIcon(int32_t radio) {
    SetImage(GetDlgItem(kIdImageIcon), radio == kIdColor  ? kIconColor
                                       : radio == kIdGray ? kIconGray
                                                          : kIconBlackWhite);
}

// Any bar that is neither threshold nor brightness is taken for contrast, so callers must pass one
// of the three; OnHScroll checks this first.
void SettingsDialog::ShowSliderValue(HWND slider) {
    char text[16];
    int32_t position = GetPos(slider);
    if (slider == GetDlgItem(kIdThreshold)) {
        std::snprintf(text, sizeof text, "%d", position);
        SetDlgItemTextU8(GetSafeHwnd(), kIdThresholdValue, text);
        return;
    }
    std::snprintf(text, sizeof text, "%d%%", position);
    SetDlgItemTextU8(GetSafeHwnd(),
                     slider == GetDlgItem(kIdBrightness) ? kIdBrightnessValue : kIdContrastValue,
                     text);
}

// The position is read from the bar itself, because the one in a scroll message is meaningful only
// for thumb movements.
void SettingsDialog::OnHScroll(uint16_t /*code*/, int32_t /*position*/, HWND control) {
    if (control != GetDlgItem(kIdBrightness) && control != GetDlgItem(kIdContrast) &&
        control != GetDlgItem(kIdThreshold)) {
        MessageBoxU8(GetSafeHwnd(), "coding error $9606191614", title_.c_str(), MB_OK);
        return;
    }
    ShowSliderValue(control);
}

// Setting a position from code brings no scroll message, so the value texts are refreshed by hand.
// The session's settings stay as they were until Scan.
void SettingsDialog::ResetSliders() {
    SetPos(GetDlgItem(kIdBrightness), 0);
    SetPos(GetDlgItem(kIdContrast), 0);
    SetPos(GetDlgItem(kIdThreshold), 128);
    for (int32_t id : {kIdBrightness, kIdContrast, kIdThreshold}) ShowSliderValue(GetDlgItem(id));
}

// Returning false leaves the command to the base class; that includes Scan and Cancel, which have
// no case here.
bool SettingsDialog::OnCommand(int32_t id, uint16_t code, HWND /*control*/) {
    if (code != BN_CLICKED) return false;
    switch (id) {
        case kIdCardLandscape:
        case kIdCardPortrait:
        case kIdPhoto3x5:
        case kIdPhoto4x6:
        case kIdDefaultSize:
        case kIdCustomPaper:
            ShowPaperIcon(id);
            return true;
        case kIdDpi100:
        case kIdDpi200:
        case kIdDpi300:
        case kIdDpi400:
        case kIdDpi600:
            ShowResolutionIcon(id);
            return true;
        case kIdBlackWhite:
        case kIdGray:
        case kIdColor:
            ShowImageIcon(id);
            return true;
        case kIdResetSliders:
            ResetSliders();
            return true;
        case kIdSetCustomSize:
            ChooseCustomSize();
            return true;
        case kIdLanguage:
            ChooseLanguage();
            return true;
        case kIdCalibrate:
            Calibrate();
            return true;
        default:
            return false;
    }
}

// An accepted size is stored at once, so cancelling the settings window later does not undo it.
// The scan frame itself changes only at Scan.
void SettingsDialog::ChooseCustomSize() {
    StopPoll();
    CustomSize size = LoadCustomSize();
    CustomSizeDialog dialog(GetSafeHwnd(), layout_, size.unit, size.mmWidth, size.mmHeight,
                            size.inWidth, size.inHeight);
    if (dialog.DoModal() == IDOK) {
        SaveCustomSize(size);
        ShowCustomCaption();
    }
    StartPoll();
}

void SettingsDialog::ChooseLanguage() {
    StopPoll();
    LanguageDialog dialog(GetSafeHwnd());
    if (dialog.DoModal() == IDOK) ApplyTexts();
    StartPoll();
}

void SettingsDialog::Calibrate() {
    StopPoll();
    CalibrationDialog dialog(GetSafeHwnd());
    dialog.DoModal();
    StartPoll();
}

// Polling stops first, so a further button press cannot post a second Scan while the card prompt
// is open.
void SettingsDialog::OnOK() {
    StopPoll();
    ScanSettings& s = gSession.settings;
    s.resolution = 300;
    for (const Resolution& r : kResolutions)
        if (Checked(r.radio)) s.resolution = r.dpi;

    // Zero means that no paper radio is checked, as in layouts without them; neither branch below
    // then runs and the frame stays as loaded.
    int32_t paper = 0;
    for (int32_t radio : kPaperRadios)
        if (Checked(radio)) paper = radio;
    if (paper == kIdCustomPaper) {
        CustomSize size = LoadCustomSize();
        s.top = 0, s.left = 0;
        if (size.unit != 0) {
            // The cast drops the fraction: 148 mm gives 582.67 and is stored as 582, so a custom
            // 100 by 148 mm sheet is not taken for the default size's 583 by 394.
            s.bottom = int16_t(double(size.mmHeight) * 100 * kInchesPerMm);
            s.right = int16_t(double(size.mmWidth) * 100 * kInchesPerMm);
        } else {
            // Tenths to hundredths of an inch: 85 becomes 850.
            s.bottom = int16_t(size.inHeight * 10);
            s.right = int16_t(size.inWidth * 10);
        }
    } else if (paper != 0) {
        for (const Preset& p : kPresets) {
            if (p.radio != paper) continue;
            s.top = 0, s.left = 0;
            s.bottom = p.bottom;
            s.right = p.radio == kIdPhoto3x5 ? photoWidth_ : p.right;
        }
    }

    s.scanMode = Checked(kIdColor) ? Color : Checked(kIdGray) ? Gray : BlackWhite;
    // Hidden sliders still carry what was loaded, held inside their ranges.
    s.tone[0].bright = int16_t(GetPos(GetDlgItem(kIdBrightness)));
    s.tone[0].contrast = int16_t(GetPos(GetDlgItem(kIdContrast)));
    s.threshold = int16_t(GetPos(GetDlgItem(kIdThreshold)));
    s.doubleSide = Checked(kIdTwoSides) ? 1 : 0;
    // Stored before the card prompt, so the choices are kept even if the user gives up waiting for
    // a card.
    SaveScanSettings(nullptr);

    if (layout_ == 602 || layout_ == 603) {
        // Only an empty slot asks for a card: a sensor the driver cannot read is the scan's to
        // report.
        if (PaperState() == kIoPaperAbsent) {
            PaperWaitDialog wait(GetSafeHwnd(), title_);
            if (wait.DoModal() != IDOK) {
                // Giving up goes through OnCancel by way of the queue, which tells the owner and
                // ends the dialog; this return must therefore leave the modal loop running.
                PostMessageU8(GetSafeHwnd(), WM_COMMAND, IDCANCEL, 0);
                return;
            }
        }
    }
    // Posted rather than sent, so the owner announces the scan after this handler has returned,
    // not from inside it.
    PostMessageU8(GetParentWindow(), WM_COMMAND, IDOK, 0);
    EndDialog(IDOK);
}

// Leaves the session's settings alone; they differ from those at opening only when OnOK had
// already written them before a refused card prompt.
void SettingsDialog::OnCancel() {
    StopPoll();
    PostMessageU8(GetParentWindow(), WM_COMMAND, IDCANCEL, 0);
    EndDialog(IDCANCEL);
}

void SettingsDialog::OnMouse(uint32_t message, int32_t x, int32_t y, WPARAM /*keys*/) {
    // An unmarked spot right of the group frame.
    if (message == WM_LBUTTONDOWN && x > 420 && x < 430 && y > 130 && y < 140)
        ShowDriverInformation();
}

// Without a driver or its HardwareCheck the initial values are shown, giving an empty version, Pid
// 0X0000 and CIS 0. Model, bus and port are fetched because the call fills them, but are not
// displayed.
void SettingsDialog::ShowDriverInformation() {
    HCURSOR previous = SetCursor(LoadCursorU8(kSystemWaitCursor));
    char model[50] = "Unknown", bus[32] = "Unknown", port[100] = "None";
    char major[10] = "", minor[10] = "";
    int16_t productId = 0, further = 0, cisType = 0;
    if (gSession.driverModule && gSession.driverCalls.HardwareCheck)
        gSession.driverCalls.HardwareCheck(model, bus, port, major, minor, &productId, &further,
                                           &cisType);
    SetCursor(previous);
    char text[128];
    // The product id goes through uint16_t so that a negative value is not sign-extended: -1
    // prints as 0XFFFF, not 0XFFFFFFFF.
    std::snprintf(text, sizeof text, "Driver Version:%s.%s\nPid:0X%04X CIS:%d", major, minor,
                  unsigned(uint16_t(productId)), cisType);
    MessageBoxU8(GetSafeHwnd(), text, title_.c_str(), MB_OK);
}

}  // namespace lumo
