#include "datasource/ui/resources.h"

#include <map>
#include <vector>

namespace lumo {

using namespace platform;

namespace {

const ControlTemplate kProgressControls[] = {
    {kStaticClass, kIdPreviewBox, "", SS_ETCHEDFRAME, 7, 8, 182, 147},
    {kStaticClass, -1, "", SS_ETCHEDHORZ, 6, 157, 183, 1},
    {kStaticClass, kIdPercentText, "0 %", SS_RIGHT, 3, 165, 24, 10},
    {kProgressClass, kIdProgressBar, "", 0, 35, 161, 103, 18},
    {kButtonClass, IDCANCEL, "&Abort", BS_PUSHBUTTON | WS_TABSTOP, 144, 161, 42, 18},
};

constexpr ControlTemplate kCalibrationControls[] = {
    {kStaticClass, -1, "", SS_ETCHEDFRAME, 7, 7, 272, 150},
    {kStaticClass, kIdCalibrationIcon, "", SS_ICON, 17, 17, 21, 20},
    {kStaticClass, kIdCalibrationWhy, "Why", SS_LEFT, 56, 17, 206, 80},
    // 48 units high rather than 40: the Japanese text takes five lines in a desktop font.
    {kStaticClass, kIdCalibrationHow, "How", SS_LEFT, 17, 104, 228, 48},
    {kButtonClass, IDOK, "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 172, 163, 50, 16},
    {kButtonClass, IDCANCEL, "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 229, 163, 50, 16},
};

// The millimetre pair above the etched line, the inch pair below it, each row a label, its value
// and the arrows that step it. The labels leave room for the longest translation ("Larghezza");
// the value texts for "300" and "12.0"; the window is 146 units wide so that its caption shows
// whole in every language. The radios start the one group that OK ends.
constexpr ControlTemplate kCustomSizeControls[] = {
    {kStaticClass, -1, "", SS_ETCHEDFRAME, 7, 7, 132, 117},
    {kButtonClass, kIdCustomMm, "mm", BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 14, 12, 60, 10},
    {kStaticClass, kIdCustomMmWidthLabel, "Width", SS_LEFT, 22, 30, 54, 10},
    {kStaticClass, kIdCustomMmWidth, "", SS_RIGHT, 80, 30, 24, 10},
    {kUpDownClass, kIdCustomMmWidthArrow, "", 0, 110, 26, 12, 18},
    {kStaticClass, kIdCustomMmHeightLabel, "Height", SS_LEFT, 22, 49, 54, 10},
    {kStaticClass, kIdCustomMmHeight, "", SS_RIGHT, 80, 49, 24, 10},
    {kUpDownClass, kIdCustomMmHeightArrow, "", 0, 110, 45, 12, 18},
    {kStaticClass, -1, "", SS_ETCHEDHORZ, 7, 67, 132, 1},
    {kButtonClass, kIdCustomInch, "inch", BS_AUTORADIOBUTTON, 14, 71, 60, 10},
    {kStaticClass, kIdCustomInchWidthLabel, "Width", SS_LEFT, 22, 89, 54, 10},
    {kStaticClass, kIdCustomInchWidth, "", SS_RIGHT, 80, 89, 24, 10},
    {kUpDownClass, kIdCustomInchWidthArrow, "", 0, 110, 85, 12, 18},
    {kStaticClass, kIdCustomInchHeightLabel, "Height", SS_LEFT, 22, 108, 54, 10},
    {kStaticClass, kIdCustomInchHeight, "", SS_RIGHT, 80, 108, 24, 10},
    {kUpDownClass, kIdCustomInchHeightArrow, "", 0, 110, 104, 12, 18},
    {kButtonClass, IDOK, "OK", BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, 20, 128, 50, 14},
    {kButtonClass, IDCANCEL, "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 76, 128, 50, 14},
};

constexpr ControlTemplate kPaperWaitControls[] = {
    {kStaticClass, kIdPaperWaitText, "Insert card", SS_LEFT, 7, 7, 188, 20},
    {kProgressClass, kIdPaperWaitProgress, "", 0, 7, 31, 188, 15},
    {kButtonClass, IDCANCEL, "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 145, 54, 50, 16},
};

// Three rows of three pictures in cells parted by etched lines; no buttons, a click anywhere
// closes the picker.
constexpr ControlTemplate kLanguageControls[] = {
    {kStaticClass, -1, "", SS_ETCHEDFRAME, 7, 10, 272, 166},
    {kStaticClass, -1, "", SS_ETCHEDHORZ, 7, 66, 272, 1},
    {kStaticClass, -1, "", SS_ETCHEDHORZ, 7, 123, 272, 1},
    {kStaticClass, -1, "", SS_ETCHEDVERT, 95, 10, 1, 166},
    {kStaticClass, -1, "", SS_ETCHEDVERT, 185, 10, 1, 166},
    {kStaticClass, kIdPictureEnglish, "", SS_BITMAP, 13, 22, 77, 31},
    {kStaticClass, kIdPictureSwedish, "", SS_BITMAP, 102, 22, 77, 31},
    {kStaticClass, kIdPictureFrench, "", SS_BITMAP, 192, 22, 77, 31},
    {kStaticClass, kIdPictureChineseSimplified, "", SS_BITMAP, 13, 77, 77, 31},
    {kStaticClass, kIdPictureGerman, "", SS_BITMAP, 102, 77, 77, 31},
    {kStaticClass, kIdPictureJapanese, "", SS_BITMAP, 192, 77, 77, 31},
    {kStaticClass, kIdPictureSpanish, "", SS_BITMAP, 13, 135, 77, 31},
    {kStaticClass, kIdPictureChineseTraditional, "", SS_BITMAP, 102, 135, 77, 31},
    {kStaticClass, kIdPictureItalian, "", SS_BITMAP, 192, 135, 77, 31},
};

// The settings window: one etched frame holding the paper, resolution and image groups (and in
// 602 and 603 the sliders), parted by etched lines; each group has its icon at the left, its label
// beside it and its radios to the right; the push buttons run along the bottom. Only the controls
// a layout shows take rows, so the groups close up; hidden ones sit on the group's first row. The
// radios get 170 units, enough for the longest shown caption in the desktop font (the default
// size radio, only in 602, takes two lines).
class SettingsLayoutBuilder {
  public:
    explicit SettingsLayoutBuilder(int32_t layout) : layout_(layout) {}

    std::vector<ControlTemplate> Build() {
        const bool tall = layout_ == 603;
        const int frameBottom = tall ? 201 : 158;
        Add(kStaticClass, -1, "", SS_ETCHEDFRAME, 7, 7, 266, int16_t(frameBottom - 7));
        y_ = 12;
        bool paper = Shows(kIdCustomPaper);
        Group(kIdPaperIcon, kIdPaperLabel, "Paper Size:");
        const int32_t paperRadios[] = {kIdCardLandscape, kIdCardPortrait, kIdPhoto3x5, kIdPhoto4x6,
                                       kIdDefaultSize};
        const char* paperTexts[] = {"Business Card (Landscape)", "Business Card (Portrait)",
                                    "Photo Size (3\" x 5\")", "Large Photo Size (4\" x 6\")",
                                    "Set to default size (100 x 148 mm)"};
        int first = y_;
        for (size_t i = 0; i < std::size(paperRadios); ++i) {
            bool twoLines = paperRadios[i] == kIdDefaultSize;
            Radio(paperRadios[i], paperTexts[i], i == 0, twoLines ? 18 : 10, 146);
        }
        // The custom radio leaves room at its right for the square Set button.
        Radio(kIdCustomPaper, "Custom", false, 10, 146);
        // Big enough for its 32 x 32 icon in a desktop font's dialog units, clear of the radios
        // and of the line under the group.
        Add(kButtonClass, kIdSetCustomSize, "", BS_PUSHBUTTON | BS_ICON | WS_TABSTOP, 250,
            int16_t(rowOfCustom_ - 8), 20, 18);
        EndGroup(paper, first);

        first = y_;
        Group(kIdResolutionIcon, kIdResolutionLabel, "Resolution:");
        const int32_t dpi[] = {kIdDpi100, kIdDpi200, kIdDpi300, kIdDpi400, kIdDpi600};
        const char* dpiTexts[] = {"100 dpi", "200 dpi", "300 dpi", "400 dpi", "600 dpi"};
        if (layout_ == 198) {
            for (size_t i = 0; i < 5; ++i) Radio(dpi[i], dpiTexts[i], i == 0, 10, 60);
        } else if (layout_ == 605) {
            // Two columns: 100 and 200, 300 and 400, 600.
            for (size_t i = 0; i < 5; ++i) {
                int16_t x = int16_t(i % 2 ? 168 : 100);
                Add(kButtonClass, dpi[i], dpiTexts[i],
                    BS_AUTORADIOBUTTON | (i == 0 ? WS_GROUP | WS_TABSTOP : 0), x,
                    int16_t(y_ + 11 * (i / 2)), 60, 10);
            }
            y_ += 33;
        } else {
            // A row of the shown resolutions; all five take two rows, as they do not fit in one.
            int shownCount = 0;
            for (int32_t id : dpi) shownCount += Shows(id) ? 1 : 0;
            const int perRow = shownCount > 4 ? 3 : 5;
            int k = 0;
            for (size_t i = 0; i < 5; ++i) {
                bool shown = Shows(dpi[i]);
                Add(kButtonClass, dpi[i], dpiTexts[i],
                    BS_AUTORADIOBUTTON | (i == 0 ? WS_GROUP | WS_TABSTOP : 0),
                    int16_t(shown ? 100 + 42 * (k % perRow) : 100),
                    int16_t(shown ? y_ + 11 * (k / perRow) : y_), 40, 10);
                if (shown) ++k;
            }
            y_ += 11 * ((k + perRow - 1) / perRow);
        }
        EndGroup(true, first);

        first = y_;
        Group(kIdImageIcon, kIdImageLabel, "Image Type:");
        Radio(kIdBlackWhite, "Black/White (1 bit)", true);
        Radio(kIdGray, "Gray Scale (8 bits)", false);
        Radio(kIdColor, "True Color (24 bits)", false);
        Add(kButtonClass, kIdTwoSides, "Scan two sides (front and back)",
            BS_AUTOCHECKBOX | WS_GROUP | WS_TABSTOP, 100,
            int16_t(Shows(kIdTwoSides) ? y_ + 3 : first), 170, 10);
        if (Shows(kIdTwoSides)) y_ += 14;
        EndGroup(layout_ == 602 || layout_ == 603, first);

        // The sliders: label, trackbar and value per row; 603 puts the threshold first.
        first = y_;
        Add(kStaticClass, kIdSliderIcon, "", SS_ICON, 14, int16_t(y_ + 2), 21, 20);
        struct Slider {
            int32_t label, bar, value;
            const char* text;
        };
        const Slider sliders[] = {
            {kIdThresholdLabel, kIdThreshold, kIdThresholdValue, "Threshold"},
            {kIdBrightnessLabel, kIdBrightness, kIdBrightnessValue, "Brightness"},
            {kIdContrastLabel, kIdContrast, kIdContrastValue, "Contrast"}};
        for (const Slider& slider : sliders) {
            bool shown = Shows(slider.bar);
            int16_t row = int16_t(shown ? y_ : first);
            Add(kStaticClass, slider.label, slider.text, SS_LEFT, 40, int16_t(row + 3), 58, 10);
            Add(kTrackbarClass, slider.bar, "", WS_TABSTOP, 100, row, 78, 16);
            Add(kStaticClass, slider.value, "", SS_CENTER | SS_SUNKEN, 180, int16_t(row + 3), 26,
                10);
            if (shown) y_ += 17;
        }
        // Wide enough for the longest translation of "Default".
        Add(kButtonClass, kIdResetSliders, "Default", BS_PUSHBUTTON | WS_TABSTOP, 209,
            int16_t(first + 1), 61, 16);

        const int16_t buttons = int16_t(frameBottom + 6);
        Add(kButtonClass, kIdLanguage, "Language...", BS_PUSHBUTTON | WS_GROUP | WS_TABSTOP, 7,
            buttons, 64, 16);
        Add(kButtonClass, kIdCalibrate, "Calibrate...", BS_PUSHBUTTON | WS_TABSTOP, 75, buttons, 76,
            16);
        Add(kButtonClass, IDOK, "Scan", BS_DEFPUSHBUTTON | WS_TABSTOP, 155, buttons, 56, 16);
        Add(kButtonClass, IDCANCEL, "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 217, buttons, 56, 16);
        return std::move(controls_);
    }

  private:
    bool Shows(int32_t id) const { return SettingsLayoutShows(layout_, id); }

    void Add(const char* className, int32_t id, const char* text, uint32_t style, int16_t x,
             int16_t y, int16_t cx, int16_t cy) {
        controls_.push_back({className, id, text, style, x, y, cx, cy});
    }

    void Group(int32_t icon, int32_t label, const char* text) {
        Add(kStaticClass, icon, "", SS_ICON, 14, int16_t(y_ + 2), 21, 20);
        // Two lines for the longer translations ("Tama\u00f1o del papel:").
        Add(kStaticClass, label, text, SS_CENTER, 38, int16_t(y_ + 2), 58, 20);
        groupTop_ = y_;
    }

    // A radio on the next row of the group (in a column) when the layout shows it, otherwise on
    // the group's first row.
    void Radio(int32_t id, const char* text, bool first, int16_t cy = 10, int16_t cx = 170) {
        bool shown = Shows(id);
        int16_t row = int16_t(shown ? y_ : groupTop_);
        if (id == kIdCustomPaper) rowOfCustom_ = row;
        Add(kButtonClass, id, text, BS_AUTORADIOBUTTON | (first ? WS_GROUP | WS_TABSTOP : 0), 100,
            row, cx, cy);
        if (shown) y_ += cy + 1;
    }

    // Closes a group: at least as high as its icon and label, then an etched line when another
    // group follows.
    void EndGroup(bool shown, int first) {
        if (!shown) {
            y_ = first;
            return;
        }
        if (y_ < first + 23) y_ = first + 23;
        Add(kStaticClass, -1, "", SS_ETCHEDHORZ | WS_GROUP, 7, int16_t(y_ + 1), 266, 1);
        y_ += 5;
    }

    int32_t layout_;
    int y_ = 12;
    int groupTop_ = 12;
    int rowOfCustom_ = 12;
    std::vector<ControlTemplate> controls_;
};

}  // namespace

const int32_t kSettingsControlIds[37] = {kIdPaperIcon,
                                         kIdPaperLabel,
                                         kIdCardLandscape,
                                         kIdCardPortrait,
                                         kIdPhoto3x5,
                                         kIdPhoto4x6,
                                         kIdDefaultSize,
                                         kIdCustomPaper,
                                         kIdSetCustomSize,
                                         kIdResolutionIcon,
                                         kIdResolutionLabel,
                                         kIdDpi100,
                                         kIdDpi200,
                                         kIdDpi300,
                                         kIdDpi400,
                                         kIdDpi600,
                                         kIdImageIcon,
                                         kIdImageLabel,
                                         kIdBlackWhite,
                                         kIdGray,
                                         kIdColor,
                                         kIdTwoSides,
                                         kIdSliderIcon,
                                         kIdThresholdLabel,
                                         kIdThreshold,
                                         kIdThresholdValue,
                                         kIdBrightnessLabel,
                                         kIdBrightness,
                                         kIdBrightnessValue,
                                         kIdContrastLabel,
                                         kIdContrast,
                                         kIdContrastValue,
                                         kIdResetSliders,
                                         kIdLanguage,
                                         kIdCalibrate,
                                         IDOK,
                                         IDCANCEL};

bool SettingsLayoutShows(int32_t layout, int32_t id) {
    const bool paperColumn = layout == 195 || layout == 604 || layout == 606;
    const bool sliders = layout == 602 || layout == 603;
    switch (id) {
        case IDOK:
        case IDCANCEL:
        case kIdCalibrate:
        case kIdResolutionIcon:
        case kIdResolutionLabel:
        case kIdDpi200:
        case kIdDpi300:
        case kIdDpi400:
        case kIdDpi600:
        case kIdImageIcon:
        case kIdImageLabel:
        case kIdBlackWhite:
        case kIdGray:
            return true;
        case kIdLanguage:
            return paperColumn || layout == 198 || layout == 605;
        case kIdPaperIcon:
        case kIdPaperLabel:
        case kIdSetCustomSize:
        case kIdCustomPaper:
            return layout != 201;
        case kIdCardLandscape:
        case kIdPhoto3x5:
        case kIdPhoto4x6:
            return paperColumn || layout == 603;
        case kIdCardPortrait:
            return paperColumn || layout == 198 || layout == 603 || layout == 605;
        case kIdDefaultSize:
            return layout == 602;
        case kIdDpi100:
            return layout == 605 || layout == 606;
        case kIdColor:
            return paperColumn || sliders;
        case kIdSliderIcon:
        case kIdBrightnessLabel:
        case kIdBrightness:
        case kIdBrightnessValue:
        case kIdContrastLabel:
        case kIdContrast:
        case kIdContrastValue:
        case kIdResetSliders:
            return sliders;
        case kIdThresholdLabel:
        case kIdThreshold:
        case kIdThresholdValue:
            return layout == 603;
        case kIdTwoSides:
            return layout == 606;
        default:
            return false;
    }
}

const DialogTemplate& SettingsDialogResource(int32_t layout) {
    // Built once per load of the module and gone with it: a source is loaded and unloaded for
    // every open by some managers, so nothing may outlive the module.
    static const std::map<int32_t, std::vector<ControlTemplate>> controls = [] {
        std::map<int32_t, std::vector<ControlTemplate>> built;
        for (int32_t id : {195, 198, 201, 602, 603, 604, 605, 606})
            built[id] = SettingsLayoutBuilder(id).Build();
        return built;
    }();
    static const std::map<int32_t, DialogTemplate> templates = [] {
        std::map<int32_t, DialogTemplate> made;
        for (const auto& [id, list] : controls)
            made.emplace(
                id, DialogTemplate{id, "", WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0, 0,
                                   286, int16_t(id == 603 ? 229 : 186), "MS Sans Serif", 8,
                                   list.data(), list.size()});
        return made;
    }();
    auto found = templates.find(layout);
    return found != templates.end() ? found->second : templates.at(195);
}

const DialogTemplate kUiHostDialogResource = {197,
                                              "Dialog",
                                              WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                                              0,
                                              0,
                                              98,
                                              38,
                                              "MS Sans Serif",
                                              8,
                                              nullptr,
                                              0};

const DialogTemplate kCustomSizeDialogResource = {
    102, "Specify Paper Size", WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0, 0, 146, 145,
    "MS Sans Serif", 8, kCustomSizeControls, std::size(kCustomSizeControls)};

const DialogTemplate kPaperWaitDialogResource = {
    199, "", WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0, 0, 202, 77, "MS Sans Serif", 8,
    kPaperWaitControls, std::size(kPaperWaitControls)};

const DialogTemplate kCalibrationDialogResource = {
    200, "Scanner Calibration", WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0, 0, 286, 186,
    "MS Sans Serif", 8, kCalibrationControls, std::size(kCalibrationControls)};

const DialogTemplate kLanguageDialogResource = {
    550, "Language", WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0, 0, 286, 186,
    "MS Sans Serif", 8, kLanguageControls, std::size(kLanguageControls)};

// Created invisible: the window decides itself whether it is seen.
const DialogTemplate kProgressDialogResource = {600,
                                                "Scanning",
                                                WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                                                0,
                                                0,
                                                194,
                                                186,
                                                "MS Sans Serif",
                                                8,
                                                kProgressControls,
                                                std::size(kProgressControls)};

}  // namespace lumo
