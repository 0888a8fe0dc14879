#include "datasource/ui/resources.h"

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

}  // namespace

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
