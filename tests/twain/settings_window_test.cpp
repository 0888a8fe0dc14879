// The settings window through DS_Entry: enabling with the user interface shows it from the
// application's loop, Scan announces the image, the window comes back after the transfer, Cancel
// asks to be closed, and disabling releases the scanner whatever happened before.
#include "platform/global_memory.h"
#include "support/enabled_source.h"

namespace lumo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class SettingsWindowTest : public SourceWithDriver {
  protected:
    // Runs the application's loop until the queue is empty; returns what reached its window.
    std::vector<uint32_t> RunApplication() {
        std::vector<uint32_t> messages;
        platform::MSG msg;
        while (platform::PeekMessageU8(&msg, nullptr, platform::PM_REMOVE)) {
            if (msg.hwnd == appWindow)
                messages.push_back(msg.message);
            else
                platform::DispatchMessageU8(&msg);
        }
        return messages;
    }
    // The user presses the given button of each settings window that opens, in turn.
    void User(std::vector<int32_t> buttons) {
        presses = std::move(buttons);
        platform::SetModalIdlePolicy([this](platform::HWND dialog) {
            if (!platform::GetDlgItem(dialog, 1269) || presses.empty()) return false;
            captions.push_back(platform::GetWindowTextU8(dialog));
            platform::PostMessageU8(dialog, platform::WM_COMMAND, platform::WPARAM(presses.front()),
                                    0);
            presses.erase(presses.begin());
            return true;
        });
    }
    size_t Count(const std::string& call) {
        std::string calls = Calls();
        size_t n = 0;
        for (size_t at = calls.find(call); at != std::string::npos; at = calls.find(call, at + 1))
            ++n;
        return n;
    }
    TW_UINT16 Event(uint32_t message, TW_UINT16* twMessage) {
        platform::MSG msg{appWindow, message, 0, 0, 0, 0, 0};
        TW_EVENT event{&msg, 0};
        TW_UINT16 rc = source->Call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
        *twMessage = event.TWMessage;
        return rc;
    }

    std::vector<int32_t> presses;
    std::vector<std::string> captions;
};

TEST_F(SettingsWindowTest, ScanAnnouncesTheImageAndTheWindowComesBackAfterTheTransfer) {
    Open("PageWidth=64\nPageHeight=32\n");
    User({platform::IDOK, platform::IDOK, platform::IDCANCEL});
    EXPECT_EQ(Enable(true), TWRC_SUCCESS);
    // Nothing is shown before the application's loop runs.
    EXPECT_THAT(captions, IsEmpty());
    EXPECT_THAT(RunApplication(), ElementsAre(MSG_XFERREADY));
    EXPECT_THAT(captions, ElementsAre("Lumo A8 V1.1"));
    EXPECT_EQ(Count("IO_GetPageDimension"), 1u);
    TW_IMAGEINFO info{};
    ASSERT_EQ(source->Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
    EXPECT_EQ(info.ImageWidth, 64);
    EXPECT_EQ(info.ImageLength, 32);
    EXPECT_EQ(Enable(true), TWRC_FAILURE);  // state 6

    // The second scan of the session.
    EXPECT_EQ(Pending(MSG_ENDXFER), TWRC_SUCCESS);
    EXPECT_THAT(RunApplication(), ElementsAre(MSG_XFERREADY));
    EXPECT_EQ(Count("IO_GetPageDimension"), 2u);

    // Then the user closes the window.
    EXPECT_EQ(Pending(MSG_ENDXFER), TWRC_SUCCESS);
    EXPECT_THAT(RunApplication(), ElementsAre(MSG_CLOSEDSREQ));
    EXPECT_EQ(captions.size(), 3u);
    TW_UINT16 twMessage = 0;
    EXPECT_EQ(Event(MSG_CLOSEDSREQ, &twMessage), TWRC_DSEVENT);
    EXPECT_EQ(twMessage, MSG_CLOSEDSREQ);
    EXPECT_EQ(Disable(), TWRC_SUCCESS);
    EXPECT_EQ(Count("IO_StartScan\n"), 1u);
    EXPECT_EQ(Count("IO_EndScan\n"), 1u);
}

TEST_F(SettingsWindowTest, CancelAsksToBeClosedInState5) {
    Open();
    User({platform::IDCANCEL});
    Enable(true);
    EXPECT_THAT(RunApplication(), ElementsAre(MSG_CLOSEDSREQ));
    EXPECT_THAT(Calls(), Not(HasSubstr("IO_GetPageDimension")));
    // State 5: the application may disable at once, even without handing the request back.
    EXPECT_EQ(Disable(), TWRC_SUCCESS);
}

// The calibration reminder comes up over the settings window; the user cancels it, then the
// settings window: a clean close request, nothing calibrated, the scanner released.
TEST_F(SettingsWindowTest, CancellingTheCalibrationReminderAndThenTheWindowClosesCleanly) {
    Open("CalibrationNeeded=1\n");
    std::vector<std::string> cancelled;
    platform::SetModalIdlePolicy([&](platform::HWND dialog) {
        bool reminder = platform::GetDlgItem(dialog, 720) != nullptr;
        if (!reminder && !platform::GetDlgItem(dialog, 1269)) return false;
        cancelled.push_back(reminder ? "reminder" : "settings");
        platform::PostMessageU8(dialog, platform::WM_COMMAND, platform::IDCANCEL, 0);
        return true;
    });
    Enable(true);
    EXPECT_THAT(RunApplication(), ElementsAre(MSG_CLOSEDSREQ));
    EXPECT_THAT(cancelled, ElementsAre("reminder", "settings"));
    EXPECT_THAT(Calls(), Not(HasSubstr("IO_CalibrateScanner")));
    EXPECT_THAT(Calls(), Not(HasSubstr("IO_DoCalibration")));
    EXPECT_EQ(Disable(), TWRC_SUCCESS);
    EXPECT_THAT(Calls(), HasSubstr("IO_EndScan"));
}

TEST_F(SettingsWindowTest, CompanionHostsGetBlackAndWhiteButTheSavedSetKeepsColour) {
    Open("Color=1\n");
    platform::HWND host =
        platform::CreateWindowU8("ZentaPro", "", platform::WS_POPUP, {0, 0, 10, 10}, nullptr);
    platform::SetModalIdlePolicy([](platform::HWND dialog) {
        if (!platform::GetDlgItem(dialog, 1269)) return false;
        platform::ClickControl(platform::GetDlgItem(dialog, 1177));
        platform::PostMessageU8(dialog, platform::WM_COMMAND, platform::IDOK, 0);
        return true;
    });
    Enable(true, host);
    platform::MSG msg;
    std::vector<uint32_t> toHost;
    while (platform::PeekMessageU8(&msg, nullptr, platform::PM_REMOVE)) {
        if (msg.hwnd == host)
            toHost.push_back(msg.message);
        else
            platform::DispatchMessageU8(&msg);
    }
    EXPECT_THAT(toHost, ElementsAre(MSG_XFERREADY));
    TW_CAPABILITY cap{ICAP_PIXELTYPE, TWON_ONEVALUE, nullptr};
    ASSERT_EQ(source->Call(DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &cap), TWRC_SUCCESS);
    TW_ONEVALUE value;
    memcpy(&value, platform::GlobalLock(cap.hContainer), sizeof value);
    platform::GlobalFree(cap.hContainer);
    EXPECT_EQ(TW_UINT32(value.Item), TWPT_BW);
    Pending(MSG_ENDXFER);
    platform::DestroyWindow(host);
    Disable();
}

TEST_F(SettingsWindowTest, DisablingInAnyStateReleasesTheScanner) {
    enum Moment { BeforeTheWindowOpens, AfterScan, AfterCancel };
    struct Case {
        Moment moment;
        TW_UINT16 rc;
    } cases[] = {{BeforeTheWindowOpens, TWRC_SUCCESS},
                 {AfterScan, TWRC_FAILURE},
                 {AfterCancel, TWRC_SUCCESS}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.moment));
        Open();
        User({c.moment == AfterCancel ? platform::IDCANCEL : platform::IDOK});
        Enable(true);
        if (c.moment != BeforeTheWindowOpens) RunApplication();
        size_t ended = Count("IO_EndScan\n");  // the driver's log runs on across the cases
        EXPECT_EQ(Disable(), c.rc);
        EXPECT_EQ(Count("IO_EndScan\n"), ended + 1);
        // Whatever the host was asked before is gone with it.
        RunApplication();
        EXPECT_THAT(presses, c.moment == BeforeTheWindowOpens ? std::vector<int32_t>{platform::IDOK}
                                                              : std::vector<int32_t>{});
        if (c.rc == TWRC_FAILURE) Pending(MSG_ENDXFER), Disable();
        Close();
    }
}

}  // namespace
}  // namespace lumo::test
