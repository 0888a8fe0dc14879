// The dialog resources of the data source: each dialog's template with its controls, addressed
// by the resource number the dialogs are known by.
#pragma once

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

// 102: the custom paper size.
extern const platform::DialogTemplate kCustomSizeDialogResource;
// 199: the wait for a card in the feeder.
extern const platform::DialogTemplate kPaperWaitDialogResource;
// 200: the calibration prompt.
extern const platform::DialogTemplate kCalibrationDialogResource;
// 550: the language picker.
extern const platform::DialogTemplate kLanguageDialogResource;
// 600: the scanning progress window with its live preview.
extern const platform::DialogTemplate kProgressDialogResource;

}  // namespace lumo
