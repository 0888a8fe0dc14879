#include "datasource/ui/ui_host_dialog.h"

#include "datasource/twain/handshake.h"
#include "datasource/twain/session.h"
#include "datasource/ui/resources.h"
#include "datasource/ui/settings_dialog.h"

namespace lumo {

using namespace platform;

namespace {
constexpr size_t kTitleSize = 259;
}  // namespace

UiHostDialog::UiHostDialog(std::string title, HWND owner, int32_t layout)
    : Dialog(kUiHostDialogResource, owner), title_(title.substr(0, kTitleSize)), layout_(layout) {}

bool UiHostDialog::OnInitDialog() {
    // Through the queue, so that enabling returns to the application before the settings
    // window's modal loop starts inside the application's own loop.
    PostMessageU8(GetSafeHwnd(), WM_COMMAND, kShowSettings, 0);
    return true;
}

bool UiHostDialog::OnCommand(int32_t id, uint16_t /*code*/, HWND /*control*/) {
    if (id != kShowSettings) return false;
    showing_ = true;
    {
        SettingsDialog settings(GetSafeHwnd(), title_, layout_);
        settings.DoModal();
    }
    showing_ = false;
    // Disabled from inside the settings window's loop: the object outlived its window only for
    // this frame.
    if (destroyed_) delete this;
    return true;
}

void UiHostDialog::OnOK() {
    AnnounceTransferReady();
}

void UiHostDialog::OnCancel() {
    PostToApplication(MSG_CLOSEDSREQ);
    gSession.twainState = 5;
    DestroyWindow();
}

void UiHostDialog::PostNcDestroy() {
    // The application may disable the source without handing the close request back first.
    if (gSession.hostDialog == this) gSession.hostDialog = nullptr;
    if (showing_) {
        destroyed_ = true;
        return;
    }
    delete this;
}

}  // namespace lumo
