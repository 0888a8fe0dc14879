/*
 * Runs two modal prompts, one that calibrates the scanner on OK and one that polls the feeder
 * until paper shows up or time runs out. Both fill in their texts when the dialog opens, in the
 * language in force at that moment. The first is a small state machine driven by its OK button.
 * The second is driven by a timer, whose ticks post the OK or Cancel command that ends the wait.
 */
#include "datasource/ui/prompts.h"

#include "datasource/engine/catalogue.h"
#include "datasource/engine/driver.h"
#include "datasource/twain/session.h"
#include "datasource/ui/message_catalogue.h"
#include "datasource/ui/resources.h"
#include "platform/clock.h"

namespace lumo {
namespace {

using namespace platform;

constexpr uintptr_t kPollTimer = 1;

const char* Text(MessageId id) { return CatalogueText(id, ResolveLanguage()); }

}  // namespace

CalibrationDialog::CalibrationDialog(HWND owner) : Dialog(kCalibrationDialogResource, owner) {}

// Also runs on a retry, so it puts back everything a failed calibration changed: the icon, the OK
// caption and both texts.
void CalibrationDialog::ShowQuestion() {
    SetImage(GetDlgItem(kIdCalibrationIcon), kIconSheet);
    SetDlgItemTextU8(GetSafeHwnd(), IDOK, Text(MessageId::ButtonOk));
    SetDlgItemTextU8(GetSafeHwnd(), kIdCalibrationWhy, Text(MessageId::TextCalibrationWhy));
    SetDlgItemTextU8(GetSafeHwnd(), kIdCalibrationHow, Text(MessageId::TextCalibrationHow));
}

bool CalibrationDialog::OnInitDialog() {
    SetWindowTextU8(GetSafeHwnd(), Text(MessageId::TitleCalibration));
    SetDlgItemTextU8(GetSafeHwnd(), IDCANCEL, Text(MessageId::ButtonCancel));
    ShowQuestion();
    return true;
}

// What OK does depends on step_: it calibrates while Asking, returns to the question after Failed,
// and closes the dialog after Succeeded.
void CalibrationDialog::OnOK() {
    if (step_ == Succeeded) {
        EndDialog(IDOK);
        return;
    }
    if (step_ == Failed) {
        // Retry goes back to the question; the next OK calibrates.
        ShowQuestion();
        step_ = Asking;
        return;
    }
    HCURSOR previous = SetCursor(LoadCursorU8(kSystemWaitCursor));
    int32_t result = 0;
    // With no driver module loaded, result stays 0 and the failure branch below runs.
    if (gSession.driverModule) {
        const DriverCallTable& calls = gSession.driverCalls;
        result = calls.CalibrateScanner ? calls.CalibrateScanner(gSession.settings.paperSource)
                                        : calls.DoCalibration();
    }
    if (result != 0) {
        SetImage(GetDlgItem(kIdCalibrationIcon), kIconDone);
        SetDlgItemTextU8(GetSafeHwnd(), kIdCalibrationWhy, Text(MessageId::MsgCalibrationDone));
        SetDlgItemTextU8(GetSafeHwnd(), kIdCalibrationHow, "");
        // The calibration is already done, so only OK is left to end the dialog.
        EnableWindow(GetDlgItem(IDCANCEL), false);
        step_ = Succeeded;
    } else {
        SetImage(GetDlgItem(kIdCalibrationIcon), kIconFailed);
        SetDlgItemTextU8(GetSafeHwnd(), IDOK, Text(MessageId::ButtonRetry));
        SetDlgItemTextU8(GetSafeHwnd(), kIdCalibrationWhy, Text(MessageId::MsgCalibrationFailed));
        SetDlgItemTextU8(GetSafeHwnd(), kIdCalibrationHow, "");
        step_ = Failed;
    }
    SetCursor(previous);
}

PaperWaitDialog::PaperWaitDialog(HWND owner, std::string title)
    : Dialog(kPaperWaitDialogResource, owner), title_(std::move(title)) {}

bool PaperWaitDialog::OnInitDialog() {
    SetWindowTextU8(GetSafeHwnd(), title_.c_str());
    SetDlgItemTextU8(GetSafeHwnd(), IDCANCEL, Text(MessageId::ButtonCancel));
    SetDlgItemTextU8(
        GetSafeHwnd(), kIdPaperWaitText,
        Text(ProductKeyIs("OEMK04") ? MessageId::MsgPlaceSecondSide : MessageId::MsgInsertCard));
    HWND bar = GetDlgItem(kIdPaperWaitProgress);
    SetRange(bar, 0, 100);
    // The bar starts full and runs down as the time is used up.
    SetPos(bar, 100);
    SetTimer(GetSafeHwnd(), kPollTimer, kTickMs);
    return true;
}

void PaperWaitDialog::OnTimer(uintptr_t id) {
    if (id != kPollTimer) return;
    // A sensor the driver cannot read ends the wait too: no card will change that, and the scan
    // that follows says what is wrong.
    if (PaperState() != kIoPaperAbsent) {
        PostMessageU8(GetSafeHwnd(), WM_COMMAND, IDOK, 0);
        return;
    }
    elapsedMs_ += kTickMs;
    // The first tick gives 100 - 500 * 100 / 30000 = 99. The tick at 30000 ms shows 0, and the one
    // after it cancels. The test also keeps the unsigned subtraction from wrapping below zero.
    if (elapsedMs_ <= kTimeoutMs)
        SetPos(GetDlgItem(kIdPaperWaitProgress), int32_t(100 - elapsedMs_ * 100 / kTimeoutMs));
    else
        PostMessageU8(GetSafeHwnd(), WM_COMMAND, IDCANCEL, 0);
}

void PaperWaitDialog::OnOK() {
    // Stopped before the pause, so no further tick is generated during it.
    KillTimer(GetSafeHwnd(), kPollTimer);
    Sleep(1000);  // let the card settle in the feeder
    EndDialog(IDOK);
}

void PaperWaitDialog::OnCancel() {
    KillTimer(GetSafeHwnd(), kPollTimer);
    EndDialog(IDCANCEL);
}

}  // namespace lumo
