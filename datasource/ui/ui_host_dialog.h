// The invisible window between the settings window and the application: it runs the settings
// window modally and turns its outcome into the TWAIN notifications, MSG_XFERREADY for Scan and
// MSG_CLOSEDSREQ for Cancel. The data source keeps it while its user interface is enabled and asks
// it, with command 1187, to show the settings window again after a transfer.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dialog.h"

namespace lumo {

// Dialog resource 197, never shown. Made with new; it deletes itself once its window is gone.
class UiHostDialog : public platform::Dialog {
  public:
    static constexpr int32_t kShowSettings = 1187;

    // title: the product's display name; owner: the application's window; layout: the settings
    // window's resource.
    UiHostDialog(std::string title, platform::HWND owner, int32_t layout);

  protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    bool OnCommand(int32_t id, uint16_t code, platform::HWND control) override;
    void PostNcDestroy() override;

  private:
    std::string title_;
    int32_t layout_;
    bool showing_ = false;    // the settings window's modal loop runs inside a command
    bool destroyed_ = false;  // the window went while it did
};

}  // namespace lumo
