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

// 199: the wait for a card in the feeder.
extern const platform::DialogTemplate kPaperWaitDialogResource;
// 200: the calibration prompt.
extern const platform::DialogTemplate kCalibrationDialogResource;
// 600: the scanning progress window with its live preview.
extern const platform::DialogTemplate kProgressDialogResource;

}  // namespace lumo
