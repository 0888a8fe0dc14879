// The dialog resources of the data source: each dialog's template with its controls, addressed
// by the resource number the dialogs are known by.
#pragma once

#include "platform/dialog.h"

namespace lumo {

// Control ids of the scanning progress window.
constexpr int32_t kIdPreviewBox = 1056;
constexpr int32_t kIdPercentText = 731;
constexpr int32_t kIdProgressBar = 1006;

// 600: the scanning progress window with its live preview.
extern const platform::DialogTemplate kProgressDialogResource;

}  // namespace lumo
