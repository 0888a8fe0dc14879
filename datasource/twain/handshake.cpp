#include "datasource/twain/handshake.h"

#include <cstring>
#include <string>

#include "datasource/engine/catalogue.h"
#include "datasource/engine/driver.h"
#include "datasource/engine/scan_errors.h"
#include "datasource/twain/manager_link.h"
#include "datasource/twain/session.h"
#include "datasource/twain/transfers.h"
#include "datasource/twain/ui_thread.h"
#include "datasource/ui/prompts.h"
#include "datasource/ui/ui_host_dialog.h"
#include "platform/text.h"
#include "platform/window.h"

namespace lumo {
namespace {

TW_IDENTITY sourceIdentity{};

// Between a successful IO_StartScan and the IO_EndScan that follows it.
bool scannerStarted = false;

void EndScan() {
    if (gSession.driverModule) gSession.driverCalls.EndScan();
    scannerStarted = false;
}

// An announcement through the manager (DG_CONTROL / DAT_NULL), which hands it on to the
// application's callback or its next DAT_EVENT.
void TellManager(TW_UINT16 message) {
    if (DSMENTRYPROC manager = ManagerEntry())
        manager(&sourceIdentity, &gSession.appIdentity, DG_CONTROL, DAT_NULL, message, nullptr);
}

// Application windows whose every scan is black and white.
bool IsCompanionHost(platform::HWND window) {
    std::string className = platform::GetClassNameU8(window).substr(0, 63);
    return platform::EqualNoCase(className.c_str(), "ZentaPro") ||
           platform::EqualNoCase(className.c_str(), "ZentaHostClass");
}

// Creates the invisible host, which then shows the settings window from the loop of the thread
// it is created on: the application's, or the source's window thread.
void ShowSettingsWindow() {
    char caption[kPathSize];
    GetProductName(caption, sizeof caption);
    // A host's window that is none of ours cannot own ours.
    platform::HWND owner =
        platform::IsWindow(gSession.parentWindow) ? gSession.parentWindow : nullptr;
    auto* host = new UiHostDialog(caption, owner, LayoutId());
    gSession.hostDialog = host;
    if (!host->Create()) {
        // A window that came and went has deleted the host already, and forgotten it.
        if (gSession.hostDialog == host) delete host;
        gSession.hostDialog = nullptr;
    }
}

void CloseHostWindow() {
    UiHostDialog* host = gSession.hostDialog;
    gSession.hostDialog = nullptr;
    host->DestroyWindow();
}

// Enabling once the thread that serves the source's windows is known.
bool showSettings = false;
void StartEnabled() {
    int32_t started = gSession.driverModule ? gSession.driverCalls.StartScan() : 0;
    scannerStarted = !(started == 0 || started == -1 || started == -2);
    if (!scannerStarted) {
        // A scanner the user may not open is not missing: the driver's own words say which
        // device it is and what grants access.
        char problem[512] = "";
        if (started == kIoNoFreeScanner && gSession.driverCalls.GetOpenProblem &&
            gSession.driverCalls.GetOpenProblem(problem, sizeof problem) > 0) {
            char caption[64];
            GetProductName(caption, sizeof caption);
            KeepScanError(ScanNoScanner, problem);
            platform::MessageBoxU8(gSession.parentWindow, problem, caption,
                                   platform::MB_OK | platform::MB_ICONEXCLAMATION);
        } else {
            const ScanErrorCode code = started == 0    ? ScanNotResponding
                                       : started == -1 ? ScanPortBusy
                                                       : ScanNoScanner;
            KeepScanError(code);
            ShowScanError(code, gSession.parentWindow);
        }
        PostToApplication(MSG_CLOSEDSREQ);
        return;
    }

    if (showSettings) {
        ShowSettingsWindow();
        return;
    }

    if (gSession.driverModule) {
        if (!gSession.driverCalls.IsCalibrationNeeded) {
            platform::MessageBoxU8(nullptr, "function not found", "", platform::MB_OK);
        } else if (gSession.driverCalls.IsCalibrationNeeded()) {
            CalibrationDialog dialog(gSession.parentWindow);
            dialog.DoModal();
        }
    }
    AnnounceTransferReady();
}

TW_UINT16 EnableDS(TW_USERINTERFACE* ui) {
    gSession.twainState = 5;
    ui->ModalUI = 0;  // the source never runs modally
    gSession.parentWindow = static_cast<platform::HWND>(ui->hParent);
    showSettings = ui->ShowUI != 0;
    EnableOnWindowThread(ui->hParent, showSettings, StartEnabled);
    return TWRC_SUCCESS;
}

TW_UINT16 DisableDS(TW_USERINTERFACE* ui) {
    EndAbandonedMemoryTransfer();
    if (gSession.hostDialog) CloseHostWindow();
    EndWindowThread();
    EndScan();
    if (gSession.twainState != 5) return Fail(TWCC_SEQERROR);
    gSession.twainState = 4;
    if (ui) platform::SetForegroundWindow(static_cast<platform::HWND>(ui->hParent));
    return TWRC_SUCCESS;
}

}  // namespace

int32_t LayoutId() {
    struct Row {
        const char* key;
        int32_t layout;
    };
    static constexpr Row kLayouts[] = {
        {"OEMK29", 602}, {"OEMK03", 604}, {"OEMK31", 603},
        {"OEMK24", 605}, {"OEMK04", 606}, {"OEMK32", 201},
    };
    for (const Row& row : kLayouts)
        if (ProductKeyIs(row.key)) return row.layout;
    return IsColorCapable() ? 195 : 201;
}

void RememberSourceIdentity(const TW_IDENTITY& identity) { sourceIdentity = identity; }

void EndEnabledSession() {
    if (gSession.hostDialog) CloseHostWindow();
    EndWindowThread();
    if (scannerStarted) EndScan();
}

void PostToApplication(TW_UINT16 message) {
    if (platform::IsWindow(gSession.parentWindow)) {
        platform::PostMessageU8(gSession.parentWindow, message, 0, 0);
        return;
    }
    // The manager calls the application back at once; on the window thread that happens from
    // its loop, not from inside the window that announces.
    if (OnWindowThread())
        RunLaterOnWindowThread([](uintptr_t m) { TellManager(TW_UINT16(m)); }, message);
    else
        TellManager(message);
}

void AnnounceTransferReady() {
    int32_t width = 0, length = 0;
    if (gSession.driverModule) {
        const DriverCallTable& calls = gSession.driverCalls;
        if (calls.GetPageDimension) {
            calls.GetPageDimension(&gSession.settings, &width, &length);
        } else {
            calls.StartScanPage(&gSession.settings, &width, &length);
            calls.EndScanPage();
        }
    }
    gSession.pageWidth = width;
    gSession.pageLength = length;
    if (IsCompanionHost(gSession.parentWindow)) gSession.settings.scanMode = BlackWhite;
    // State 6 first: a manager's callback may come back with the transfer before this returns.
    gSession.twainState = 6;
    PostToApplication(MSG_XFERREADY);
}

TW_UINT16 HandleUserInterface(TW_UINT16 msg, TW_MEMREF data) {
    auto* ui = static_cast<TW_USERINTERFACE*>(data);
    if (msg == MSG_ENABLEDS) {
        if (gSession.twainState != 4) return Fail(TWCC_SEQERROR);
        return EnableDS(ui);
    }
    return DisableDS(ui);
}

TW_UINT16 HandleEvent(TW_UINT16, TW_MEMREF data) {
    if (gSession.twainState < 5) return Fail(TWCC_SEQERROR);
    TW_EVENT event;
    memcpy(&event, data, sizeof event);
    // Only the message number counts, whichever window the record names.
    uint32_t message = event.pEvent ? static_cast<const platform::MSG*>(event.pEvent)->message : 0;
    TW_UINT16 rc = TWRC_DSEVENT;
    if (message == MSG_XFERREADY) {
        event.TWMessage = MSG_XFERREADY;
    } else if (message == MSG_CLOSEDSREQ) {
        event.TWMessage = MSG_CLOSEDSREQ;
        // The host window destroyed itself when it posted this. A request from elsewhere must not
        // leave a window behind that nothing can reach any more.
        if (gSession.hostDialog) CloseHostWindow();
    } else {
        event.TWMessage = MSG_NULL;
        rc = TWRC_NOTDSEVENT;
    }
    memcpy(data, &event, sizeof event);
    return rc;
}

TW_UINT16 HandlePendingXfers(TW_UINT16 msg, TW_MEMREF data) {
    TW_PENDINGXFERS pending;
    memcpy(&pending, data, sizeof pending);
    if (msg == MSG_GET) {
        pending.Count = TW_UINT16(gSession.pendingCount);
        memcpy(data, &pending, sizeof pending);
        return TWRC_SUCCESS;
    }
    EndAbandonedMemoryTransfer();
    gSession.pendingCount = 0;
    pending.Count = 0;
    memcpy(data, &pending, sizeof pending);
    gSession.twainState = 5;
    if (msg == MSG_RESET) return TWRC_SUCCESS;

    char product[sizeof(TW_STR32) + 1] = {};
    memcpy(product, gSession.appIdentity.ProductName, sizeof(TW_STR32));
    if (gSession.hostDialog) {
        platform::PostMessageU8(gSession.hostDialog->GetSafeHwnd(), platform::WM_COMMAND,
                                UiHostDialog::kShowSettings, 0);
    } else if (!platform::EqualNoCase(product, "TwainTest")) {
        PostToApplication(MSG_CLOSEDSREQ);
    }
    return TWRC_SUCCESS;
}

TW_UINT16 HandleXferGroup(TW_UINT16, TW_MEMREF data) {
    const TW_UINT32 group = DG_IMAGE;
    memcpy(data, &group, sizeof group);
    return TWRC_SUCCESS;
}

}  // namespace lumo
