// The calibration and card prompts, in-process on the linked data source core with a test driver
// and the manual clock.
#include "datasource/ui/prompts.h"

#include "datasource/engine/driver.h"
#include "datasource/twain/session.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "support/test_support.h"

namespace lumo::test {
namespace {

using ::testing::HasSubstr;

class PromptTest : public ::testing::Test {
protected:
    // Time moves on the manual clock, which is what lets the card tests compare elapsed ticks
    // exactly instead of within a margin.
    void SetUp() override { platform::UseManualClock(true); }
    void TearDown() override {
        platform::UseManualClock(false);
        // The policies installed below capture locals of a test or of RunCalibration by reference,
        // so they are dropped before another test runs a dialog.
        platform::SetModalIdlePolicy(nullptr);
        if (gSession.driverModule) UnloadDriver();
    }
    void UseDriver(const std::string& script, const std::string& variant = "testdrv") {
        driver = InstallTestDriver(scratch.path() / "drv", "d.dll", script, variant);
        gSession.driverModule = platform::LoadLibraryU8(driver.generic_string().c_str());
        ASSERT_TRUE(gSession.driverModule);
        ASSERT_TRUE(BindDriverFunctions());
    }
    // Replaces the whole script beside the loaded driver, so a key that is not repeated is gone.
    // The driver picks up the new answers without a reload, which lets a test change the sensor in
    // the middle of a wait.
    void Script(const std::string& script) {
        std::ofstream(driver.generic_string() + ".script") << "[Driver]\n" << script;
    }
    std::string Calls() { return DriverCalls(driver); }

    ScratchDir scratch;
    fs::path driver;
};

// Runs the calibration prompt pressing the given buttons in turn, and records what it showed
// before each press.
struct Press {
    explicit Press(int32_t b) : button(b) {}
    int32_t button;
    intptr_t iconBefore = 0;
    std::string okBefore, whyBefore;
    bool cancelEnabledBefore = true;
};

// Each idle moment of the dialog uses up one Press: the state on screen is recorded first, then
// the button is posted. So presses[n] describes the page that button n was pressed on, and
// presses[n + 1] shows what it led to.
intptr_t RunCalibration(std::vector<Press>* presses) {
    size_t next = 0;
    platform::SetModalIdlePolicy([&](platform::HWND dialog) {
        // When the list is used up, the policy does nothing more, so the last press given has to
        // be one that closes the dialog.
        if (next >= presses->size()) return false;
        Press& p = (*presses)[next++];
        p.iconBefore = platform::GetImage(platform::GetDlgItem(dialog, 720));
        p.okBefore = platform::GetDlgItemTextU8(dialog, platform::IDOK);
        p.whyBefore = platform::GetDlgItemTextU8(dialog, 721);
        p.cancelEnabledBefore = platform::IsWindowEnabled(platform::GetDlgItem(dialog, platform::IDCANCEL));
        // The command is posted, not sent, so the dialog handles it after this policy has returned
        // and the next idle moment sees the result.
        platform::PostMessageU8(dialog, platform::WM_COMMAND, platform::WPARAM(p.button), 0);
        return true;
    });
    CalibrationDialog dialog(nullptr);
    return dialog.DoModal();
}

TEST_F(PromptTest, CalibrationSucceeds) {
    UseDriver("Calibrate=1\n");
    std::vector<Press> presses = {Press(platform::IDOK), Press(platform::IDOK)};
    EXPECT_EQ(RunCalibration(&presses), platform::IDOK);
    EXPECT_EQ(presses[0].iconBefore, kIconSheet);
    EXPECT_THAT(presses[0].whyBefore, HasSubstr("You have to calibrate"));
    EXPECT_EQ(presses[1].iconBefore, kIconDone);
    EXPECT_EQ(presses[1].whyBefore, "Scanner calibration successfully completed.\n\n");
    // After a success Cancel is disabled, so the second OK, which merely closes the prompt, is the
    // way out and the result is IDOK.
    EXPECT_FALSE(presses[1].cancelEnabledBefore);
    EXPECT_EQ(Calls(), "IO_CalibrateScanner(0)\n");
}

// Presses 0 and 2 reach the driver and fail, press 1 goes from the failure page back to the
// question, and press 3 leaves from the second failure page. Four presses therefore give two lines
// in the call log.
TEST_F(PromptTest, CalibrationFailsAndRetries) {
    UseDriver("Calibrate=0\n");
    std::vector<Press> presses = {Press(platform::IDOK), Press(platform::IDOK), Press(platform::IDOK),
                                  Press(platform::IDCANCEL)};
    EXPECT_EQ(RunCalibration(&presses), platform::IDCANCEL);
    EXPECT_EQ(presses[1].iconBefore, kIconFailed);
    EXPECT_EQ(presses[1].okBefore, "Retry");
    EXPECT_THAT(presses[1].whyBefore, HasSubstr("The calibration process failed."));
    EXPECT_TRUE(presses[1].cancelEnabledBefore);
    // Retry shows the question again without calling the driver; the next OK calls it.
    EXPECT_EQ(presses[2].iconBefore, kIconSheet);
    EXPECT_EQ(presses[2].okBefore, "OK");
    EXPECT_EQ(Calls(), "IO_CalibrateScanner(0)\nIO_CalibrateScanner(0)\n");
}

TEST_F(PromptTest, CancelAtTheQuestionNeverCalibrates) {
    UseDriver("");
    std::vector<Press> presses = {Press(platform::IDCANCEL)};
    EXPECT_EQ(RunCalibration(&presses), platform::IDCANCEL);
    EXPECT_EQ(Calls(), "");
}

TEST_F(PromptTest, OlderDriversCalibrateWithoutArguments) {
    // This variant of the test driver is calibrated through a different entry point, and the log
    // line without parentheses shows that no argument went with the call.
    UseDriver("", "testdrv_older");
    std::vector<Press> presses = {Press(platform::IDOK), Press(platform::IDOK)};
    RunCalibration(&presses);
    EXPECT_EQ(Calls(), "IO_DoCalibration\n");
}

TEST_F(PromptTest, TheCardWaitCountsDownAndGivesUpAfter30Seconds) {
    UseDriver("PaperOn=0\n");
    std::vector<int32_t> positions;
    platform::SetModalIdlePolicy([&](platform::HWND dialog) {
        positions.push_back(platform::GetPos(platform::GetDlgItem(dialog, 1188)));
        return false;
    });
    uint32_t start = platform::GetTickCount();
    PaperWaitDialog dialog(nullptr, "Lumo A8 V1.1");
    EXPECT_EQ(dialog.DoModal(), platform::IDCANCEL);
    // The sensor is polled every 500 ms. Sixty ticks bring the bar to 0 at 30.0 s, and the tick
    // after that, at 30.5 s, gives up.
    EXPECT_EQ(platform::GetTickCount() - start, 30500u);
    // One idle moment at opening and one after each of the 60 ticks that leave the dialog open
    // make at least 61 readings. A tick takes 1/60 of the bar: 100/60 is 1.67, giving 99, and
    // 200/60 is 3.33, giving 97.
    ASSERT_GE(positions.size(), 61u);
    EXPECT_EQ(positions[0], 100);
    EXPECT_EQ(positions[1], 99);
    EXPECT_EQ(positions[2], 97);
    EXPECT_EQ(positions[60], 0);
}

TEST_F(PromptTest, ACardAfterTenSecondsEndsTheWaitASecondLater) {
    UseDriver("PaperOn=0\n");
    uint32_t start = platform::GetTickCount();
    std::string text;
    platform::SetModalIdlePolicy([&](platform::HWND dialog) {
        text = platform::GetDlgItemTextU8(dialog, 1189);
        // The idle moment that first sees 10000 comes after the poll of that same tick, so the new
        // script is read one tick later. Later idle moments write the same text again, which
        // changes nothing.
        if (platform::GetTickCount() - start >= 10000) Script("PaperOn=1\n");
        return false;
    });
    PaperWaitDialog dialog(nullptr, "Lumo A8 V1.1");
    EXPECT_EQ(dialog.DoModal(), platform::IDOK);
    EXPECT_EQ(platform::GetTickCount() - start, 11500u);  // the tick at 10.5 s, then the pause
    EXPECT_EQ(text, "Please insert card properly.");
}

// A dead scanner is no reason to wait for a card: the wait ends at the first poll, and the scan
// that follows reports the scanner.
TEST_F(PromptTest, ASensorThatCannotBeReadEndsTheWait) {
    UseDriver("PaperOn=0\nPaperState=-1\n");
    uint32_t start = platform::GetTickCount();
    PaperWaitDialog dialog(nullptr, "Lumo A8 V1.1");
    // The result is IDOK although PaperOn is 0: an unreadable sensor takes the same way out as an
    // inserted card, including the one second pause.
    EXPECT_EQ(dialog.DoModal(), platform::IDOK);
    EXPECT_EQ(platform::GetTickCount() - start, 1500u);  // the first tick, then the pause
}

}  // namespace
}  // namespace lumo::test
