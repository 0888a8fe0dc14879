#include "datasource/ui/custom_size_dialog.h"

#include <cstdio>

#include "datasource/engine/catalogue.h"
#include "datasource/ui/message_catalogue.h"
#include "datasource/ui/resources.h"
#include "platform/application.h"

namespace lumo {
namespace {

using namespace platform;

const char* Text(MessageId id) {
    return CatalogueText(id, ResolveLanguage());
}

// Per arrow, in the order of CustomSizeDialog::values_: the arrow and the text it writes.
constexpr int32_t kArrows[4] = {kIdCustomMmWidthArrow, kIdCustomMmHeightArrow,
                                kIdCustomInchWidthArrow, kIdCustomInchHeightArrow};
constexpr int32_t kValueTexts[4] = {kIdCustomMmWidth, kIdCustomMmHeight, kIdCustomInchWidth,
                                    kIdCustomInchHeight};
constexpr bool kInches[4] = {false, false, true, true};

// The controls of each pair: enabled while its unit is chosen.
constexpr int32_t kMmControls[] = {kIdCustomMmWidthLabel, kIdCustomMmHeightLabel,
                                   kIdCustomMmWidth,      kIdCustomMmHeight,
                                   kIdCustomMmWidthArrow, kIdCustomMmHeightArrow};
constexpr int32_t kInchControls[] = {kIdCustomInchWidthLabel, kIdCustomInchHeightLabel,
                                     kIdCustomInchWidth,      kIdCustomInchHeight,
                                     kIdCustomInchWidthArrow, kIdCustomInchHeightArrow};

}  // namespace

CustomSize LoadCustomSize() {
    CustomSize size;
    size.unit = GetProfileIntU8("MAIN", "MMINCH", DefaultSizeUnit(ResolveLanguage()));
    size.mmWidth = GetProfileIntU8("MAIN", "MMWIDE", 55);
    size.mmHeight = GetProfileIntU8("MAIN", "MMHIGH", 90);
    size.inWidth = GetProfileIntU8("MAIN", "INWIDE", 20);
    size.inHeight = GetProfileIntU8("MAIN", "INHIGH", 35);
    return size;
}

void SaveCustomSize(const CustomSize& size) {
    WriteProfileIntU8("MAIN", "MMINCH", size.unit);
    WriteProfileIntU8("MAIN", "MMWIDE", size.mmWidth);
    WriteProfileIntU8("MAIN", "MMHIGH", size.mmHeight);
    WriteProfileIntU8("MAIN", "INWIDE", size.inWidth);
    WriteProfileIntU8("MAIN", "INHIGH", size.inHeight);
}

bool CustomSizeDialog::GridsFor(int32_t layout, Grid grids[4]) {
    // The card models (198, 201, 605) take narrow widths only; 602 and 603 step millimetres one
    // by one, 604 in twos.
    switch (layout) {
        case 195:
        case 606:
            grids[0] = {5, 11, 50}, grids[1] = {10, 26, 50};
            grids[2] = {5, 5, 20}, grids[3] = {5, 21, 20};
            return true;
        case 198:
        case 201:
        case 605:
            grids[0] = {5, 6, 30}, grids[1] = {10, 26, 50};
            grids[2] = {5, 2, 15}, grids[3] = {5, 21, 20};
            return true;
        case 602:
        case 603:
            grids[0] = {1, 51, 50}, grids[1] = {1, 251, 50};
            grids[2] = {5, 5, 20}, grids[3] = {5, 21, 20};
            return true;
        case 604:
            grids[0] = {2, 30, 50}, grids[1] = {2, 126, 50};
            grids[2] = {2, 12, 20}, grids[3] = {2, 51, 20};
            return true;
        default:
            return false;
    }
}

CustomSizeDialog::CustomSizeDialog(HWND owner, int32_t layout, int32_t& unit, int32_t& mmWidth,
                                   int32_t& mmHeight, int32_t& inWidth, int32_t& inHeight)
    : Dialog(kCustomSizeDialogResource, owner),
      unit_(unit),
      values_{&mmWidth, &mmHeight, &inWidth, &inHeight} {
    known_ = GridsFor(layout, grids_);
    if (!known_) {
        char caption[256];
        GetProductName(caption, sizeof caption);
        MessageBoxU8(owner, "Coding error #02081201", caption, MB_OK);
    }
}

void CustomSizeDialog::ShowValue(int arrow, int32_t value) {
    char text[32];
    if (kInches[arrow])
        std::snprintf(text, sizeof text, "%4.1f", double(float(value) * 0.1f));
    else
        std::snprintf(text, sizeof text, "%d", value);
    SetDlgItemTextU8(GetSafeHwnd(), kValueTexts[arrow], text);
}

bool CustomSizeDialog::OnInitDialog() {
    // Without a grid the arrows would stand for nothing: leave the caller's numbers alone.
    if (!known_) {
        EndDialog(IDCANCEL);
        return true;
    }
    HWND dialog = GetSafeHwnd();
    SetWindowTextU8(dialog, Text(MessageId::TitleCustomSize));
    SetDlgItemTextU8(dialog, IDOK, Text(MessageId::ButtonOk));
    SetDlgItemTextU8(dialog, IDCANCEL, Text(MessageId::ButtonCancel));
    SetDlgItemTextU8(dialog, kIdCustomMmWidthLabel, Text(MessageId::LabelWidth));
    SetDlgItemTextU8(dialog, kIdCustomInchWidthLabel, Text(MessageId::LabelWidth));
    SetDlgItemTextU8(dialog, kIdCustomMmHeightLabel, Text(MessageId::LabelHeight));
    SetDlgItemTextU8(dialog, kIdCustomInchHeightLabel, Text(MessageId::LabelHeight));
    for (int i = 0; i < 4; ++i) {
        // A hand-edited value off the grid: the arrow takes the step below it, or the nearer end
        // when it lies outside the range, while the text shows the value as stored until the
        // arrow moves.
        HWND arrow = GetDlgItem(kArrows[i]);
        SetRange(arrow, 1, grids_[i].count);
        SetPos(arrow, (*values_[i] - grids_[i].minimum) / grids_[i].step + 1);
        ShowValue(i, *values_[i]);
    }
    int32_t chosen = unit_ != 0 ? kIdCustomMm : kIdCustomInch;
    SetCheck(GetDlgItem(chosen), 1);
    // Through the queue, so the pairs are enabled as for a click once the dialog is up.
    PostMessageU8(dialog, WM_COMMAND, MakeWParam(uint16_t(chosen), BN_CLICKED),
                  LPARAM(GetDlgItem(chosen)));
    return true;
}

bool CustomSizeDialog::OnCommand(int32_t id, uint16_t /*code*/, HWND /*control*/) {
    if (id != kIdCustomMm && id != kIdCustomInch) return false;
    bool mm = id == kIdCustomMm;
    for (int32_t control : kMmControls) EnableWindow(GetDlgItem(control), mm);
    for (int32_t control : kInchControls) EnableWindow(GetDlgItem(control), !mm);
    return true;
}

void CustomSizeDialog::OnVScroll(uint16_t /*code*/, int32_t position, HWND control) {
    for (int i = 0; i < 4; ++i)
        if (control == GetDlgItem(kArrows[i]))
            ShowValue(i, (position - 1) * grids_[i].step + grids_[i].minimum);
}

void CustomSizeDialog::OnOK() {
    unit_ = GetCheck(GetDlgItem(kIdCustomMm)) == 1 ? 1 : 0;
    // Both pairs, also the one not in force: it comes back snapped to its grid.
    for (int i = 0; i < 4; ++i) {
        int32_t position = LowWord(uint32_t(GetPos(GetDlgItem(kArrows[i]))));
        *values_[i] = (position - 1) * grids_[i].step + grids_[i].minimum;
    }
    EndDialog(IDOK);
}

}  // namespace lumo
