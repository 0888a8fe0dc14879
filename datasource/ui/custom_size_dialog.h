// The custom paper size: a width and height the user steps with arrows through a grid of allowed
// values, kept in millimetres and in tenths of an inch at once, with a flag saying which pair is in
// force. The grid depends on the settings window's layout, that is on the scanner model. The five
// numbers live in the profile, section "MAIN"; the settings window loads them, lets this dialog
// work on them and saves them when the dialog ends with OK.
#pragma once

#include <cstdint>

#include "platform/dialog.h"

namespace lumo {

// The five profile numbers of the custom size.
struct CustomSize {
    int32_t unit = 0;  // 1: the millimetre pair is in force; 0: the inch pair
    int32_t mmWidth = 55;
    int32_t mmHeight = 90;
    int32_t inWidth = 20;  // tenths of an inch
    int32_t inHeight = 35;
};

// Reads "MMINCH", "MMWIDE", "MMHIGH", "INWIDE" and "INHIGH"; the unit defaults to inches only
// for English.
CustomSize LoadCustomSize();
// Writes the five keys in that order.
void SaveCustomSize(const CustomSize& size);

// Dialog resource 102. Works on the caller's five numbers: reads them when it opens and writes
// them only at OK.
class CustomSizeDialog : public platform::Dialog {
  public:
    // layout is the settings window's resource number (195, 198, 201, 602 to 606); any other
    // shows a coding error and the dialog then ends with Cancel at once.
    CustomSizeDialog(platform::HWND owner, int32_t layout, int32_t& unit, int32_t& mmWidth,
                     int32_t& mmHeight, int32_t& inWidth, int32_t& inHeight);

    // One arrow's grid: position p (1 to count) stands for minimum + (p - 1) x step.
    struct Grid {
        int32_t step, count, minimum;
    };
    // The grids of the four arrows (millimetre width and height, inch width and height) for a
    // layout; false for a layout that has none.
    static bool GridsFor(int32_t layout, Grid grids[4]);

  protected:
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int32_t id, uint16_t code, platform::HWND control) override;
    void OnVScroll(uint16_t code, int32_t position, platform::HWND control) override;

  private:
    void ShowValue(int arrow, int32_t value);

    bool known_;
    Grid grids_[4] = {};
    int32_t& unit_;
    int32_t* values_[4];  // millimetre width and height, inch width and height
};

}  // namespace lumo
