// The dialog resources of the data source: each dialog's template with its controls, addressed
// by the resource number the dialogs are known by.
#pragma once

#include <cstdint>

#include "platform/dialog.h"

namespace lumo {

// Control ids of the scanning progress window.
constexpr int32_t kIdPreviewBox = 1056;
constexpr int32_t kIdPercentText = 731;
constexpr int32_t kIdProgressBar = 1006;

// Control ids of the calibration prompt and of the card prompt.
constexpr int32_t kIdCalibrationIcon = 720;
constexpr int32_t kIdCalibrationWhy = 721;
constexpr int32_t kIdCalibrationHow = 722;
constexpr int32_t kIdPaperWaitText = 1189;
constexpr int32_t kIdPaperWaitProgress = 1188;

// Control ids of the custom paper size dialog: the two unit radios, and per pair its labels,
// value texts and arrows.
constexpr int32_t kIdCustomMm = 1180;
constexpr int32_t kIdCustomInch = 1181;
constexpr int32_t kIdCustomMmWidthLabel = 1171;
constexpr int32_t kIdCustomMmHeightLabel = 1173;
constexpr int32_t kIdCustomInchWidthLabel = 1176;
constexpr int32_t kIdCustomInchHeightLabel = 1178;
constexpr int32_t kIdCustomMmWidth = 1182;
constexpr int32_t kIdCustomMmHeight = 1183;
constexpr int32_t kIdCustomInchWidth = 1184;
constexpr int32_t kIdCustomInchHeight = 1185;
constexpr int32_t kIdCustomMmWidthArrow = 1186;
constexpr int32_t kIdCustomMmHeightArrow = 1187;
constexpr int32_t kIdCustomInchWidthArrow = 1188;
constexpr int32_t kIdCustomInchHeightArrow = 1189;

// Control ids of the language picker's pictures.
constexpr int32_t kIdPictureEnglish = 1131;
constexpr int32_t kIdPictureChineseTraditional = 1132;
constexpr int32_t kIdPictureJapanese = 1133;
constexpr int32_t kIdPictureChineseSimplified = 1134;
constexpr int32_t kIdPictureGerman = 1135;
constexpr int32_t kIdPictureItalian = 1136;
constexpr int32_t kIdPictureSpanish = 1137;
constexpr int32_t kIdPictureFrench = 1138;
constexpr int32_t kIdPictureSwedish = 1139;

// Control ids of the settings window, the same in all its layouts.
constexpr int32_t kIdCalibrate = 3;
constexpr int32_t kIdSetCustomSize = 4;
constexpr int32_t kIdLanguage = 1149;
constexpr int32_t kIdPaperIcon = 1143;
constexpr int32_t kIdPaperLabel = 1151;
constexpr int32_t kIdCardLandscape = 1264;
constexpr int32_t kIdCardPortrait = 1265;
constexpr int32_t kIdPhoto3x5 = 1266;
constexpr int32_t kIdPhoto4x6 = 1267;
constexpr int32_t kIdDefaultSize = 1268;
constexpr int32_t kIdCustomPaper = 1269;
constexpr int32_t kIdResolutionIcon = 1144;
constexpr int32_t kIdResolutionLabel = 1152;
constexpr int32_t kIdDpi100 = 1154;
constexpr int32_t kIdDpi200 = 1155;
constexpr int32_t kIdDpi300 = 1156;
constexpr int32_t kIdDpi400 = 1157;
constexpr int32_t kIdDpi600 = 1158;
constexpr int32_t kIdImageIcon = 1146;
constexpr int32_t kIdImageLabel = 1056;
constexpr int32_t kIdBlackWhite = 1175;
constexpr int32_t kIdGray = 1176;
constexpr int32_t kIdColor = 1177;
constexpr int32_t kIdSliderIcon = 1147;
constexpr int32_t kIdBrightnessLabel = 1113;
constexpr int32_t kIdContrastLabel = 1114;
constexpr int32_t kIdThresholdLabel = 1115;
constexpr int32_t kIdBrightness = 1023;
constexpr int32_t kIdContrast = 1024;
constexpr int32_t kIdThreshold = 1025;
constexpr int32_t kIdBrightnessValue = 1019;
constexpr int32_t kIdContrastValue = 1020;
constexpr int32_t kIdThresholdValue = 1021;
constexpr int32_t kIdResetSliders = 1150;
constexpr int32_t kIdTwoSides = 1191;

// Every control of the settings window, in template order.
extern const int32_t kSettingsControlIds[37];

// The settings window's layouts: 195, 198, 201, 602, 603, 604, 605 and 606. Every layout holds
// all the controls; those it does not show are hidden when the window opens and still carry their
// values. Any other number gets layout 195.
const platform::DialogTemplate& SettingsDialogResource(int32_t layout);
bool SettingsLayoutShows(int32_t layout, int32_t id);

// 102: the custom paper size.
extern const platform::DialogTemplate kCustomSizeDialogResource;
// 197: the settings window's host, an empty window never shown.
extern const platform::DialogTemplate kUiHostDialogResource;
// 199: the wait for a card in the feeder.
extern const platform::DialogTemplate kPaperWaitDialogResource;
// 200: the calibration prompt.
extern const platform::DialogTemplate kCalibrationDialogResource;
// 550: the language picker.
extern const platform::DialogTemplate kLanguageDialogResource;
// 600: the scanning progress window with its live preview.
extern const platform::DialogTemplate kProgressDialogResource;

}  // namespace lumo
