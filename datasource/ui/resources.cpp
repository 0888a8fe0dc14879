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
// the value texts for "300" and "12.0". The radios start the one group that OK ends.
constexpr ControlTemplate kCustomSizeControls[] = {
    {kStaticClass, -1, "", SS_ETCHEDFRAME, 7, 7, 110, 117},
    {kButtonClass, kIdCustomMm, "mm", BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 14, 12, 60, 10},
    {kStaticClass, kIdCustomMmWidthLabel, "Width", SS_LEFT, 22, 30, 44, 10},
    {kStaticClass, kIdCustomMmWidth, "", SS_RIGHT, 68, 30, 24, 10},
    {kUpDownClass, kIdCustomMmWidthArrow, "", 0, 96, 26, 12, 18},
    {kStaticClass, kIdCustomMmHeightLabel, "Height", SS_LEFT, 22, 49, 44, 10},
    {kStaticClass, kIdCustomMmHeight, "", SS_RIGHT, 68, 49, 24, 10},
    {kUpDownClass, kIdCustomMmHeightArrow, "", 0, 96, 45, 12, 18},
    {kStaticClass, -1, "", SS_ETCHEDHORZ, 7, 67, 110, 1},
    {kButtonClass, kIdCustomInch, "inch", BS_AUTORADIOBUTTON, 14, 71, 60, 10},
    {kStaticClass, kIdCustomInchWidthLabel, "Width", SS_LEFT, 22, 89, 44, 10},
    {kStaticClass, kIdCustomInchWidth, "", SS_RIGHT, 68, 89, 24, 10},
    {kUpDownClass, kIdCustomInchWidthArrow, "", 0, 96, 85, 12, 18},
    {kStaticClass, kIdCustomInchHeightLabel, "Height", SS_LEFT, 22, 108, 44, 10},
    {kStaticClass, kIdCustomInchHeight, "", SS_RIGHT, 68, 108, 24, 10},
    {kUpDownClass, kIdCustomInchHeightArrow, "", 0, 96, 104, 12, 18},
    {kButtonClass, IDOK, "OK", BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, 10, 128, 50, 14},
    {kButtonClass, IDCANCEL, "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 64, 128, 50, 14},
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

}  // namespace

const DialogTemplate kCustomSizeDialogResource = {
    102, "Specify Paper Size", WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0, 0, 124, 145,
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
