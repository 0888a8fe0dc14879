// Enabling, disabling, events and the end of transfers, through DS_Entry with a test driver.
#include "platform/global_memory.h"
#include "support/enabled_source.h"

namespace lumo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using HandshakeTest = SourceWithDriver;

// Without the settings window the source goes straight to state 6: it starts the scanner, asks for
// the page size and posts MSG_XFERREADY, all before Enable returns.
TEST_F(HandshakeTest, EnablingWithoutUserInterfaceAnnouncesTheImage) {
    Open("PageWidth=640\nPageHeight=400\n");
    EXPECT_EQ(Enable(false), TWRC_SUCCESS);
    EXPECT_EQ(TW_BOOL(ui.ModalUI), 0);
    EXPECT_THAT(AppMessages(), ElementsAre(MSG_XFERREADY));
    // The three names form one substring, so they must be logged next to each other in this order;
    // a calibration in between would break the match.
    EXPECT_THAT(Calls(), HasSubstr("IO_StartScan\nIO_IsCalibrationNeeded\nIO_GetPageDimension\n"));
    // State 6: a native transfer would be allowed, enabling again is not.
    EXPECT_EQ(Enable(false), TWRC_FAILURE);
    EXPECT_EQ(source->Condition(), TWCC_SEQERROR);
    EXPECT_THAT(boxes, IsEmpty());
}

// The scanner is started although no image is announced; the wait for the user happens with it
// running, and Disable ends it.
TEST_F(HandshakeTest, EnablingWithTheSettingsWindowWaitsInState5) {
    Open();
    EXPECT_EQ(Enable(true), TWRC_SUCCESS);
    EXPECT_THAT(AppMessages(), IsEmpty());
    EXPECT_EQ(Disable(), TWRC_SUCCESS);
    EXPECT_THAT(Calls(), HasSubstr("IO_StartScan\n"));
    EXPECT_THAT(Calls(), HasSubstr("IO_EndScan\n"));
}

// Enabling succeeds even when the scanner does not start: the failure reaches the user as a box
// and the application as MSG_CLOSEDSREQ. The driver's own words replace the general text for -2,
// but not for -1, which stays "I/O port busy" even with words at hand.
TEST_F(HandshakeTest, AScannerThatCannotStartIsReportedAndAClosingRequested) {
    struct Case {
        int startResult;
        const char* text;
        const char* problem = "";  // the driver's words for the failed open
    } cases[] = {{0, "Unable to communicate"},
                 {-1, "I/O port busy"},
                 {-2, "Unable to communicate"},
                 // A scanner the user may not open: the driver's words, not "no scanner".
                 {-2, "permission denied. Give your user access", "Cannot open the scanner "
                      "(USB device 0a53:3000): permission denied. Give your user access to it "
                      "with a udev rule"},
                 {-1, "I/O port busy", "words for a busy scanner are not asked for"}};
    for (const Case& c : cases) {
        // Each round expects exactly one box, so those of the round before have to go first.
        boxes.clear();
        Open("StartScan=" + std::to_string(c.startResult) + "\nOpenProblem=" + c.problem + "\n");
        EXPECT_EQ(Enable(false), TWRC_SUCCESS);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_THAT(boxes[0].text, HasSubstr(c.text));
        EXPECT_EQ(boxes[0].caption, "Lumo A8 V1.1");
        EXPECT_EQ(boxes[0].owner, appWindow);
        EXPECT_THAT(AppMessages(), ElementsAre(MSG_CLOSEDSREQ));
        EXPECT_EQ(Disable(), TWRC_SUCCESS);  // still state 5
        Close();
    }
}

// Calibration falls between the driver's answer and the page size query, and the image is
// announced afterwards as usual.
TEST_F(HandshakeTest, CalibrationIsOfferedWhenTheDriverAsks) {
    Open("CalibrationNeeded=1\n");
    EXPECT_EQ(Enable(false), TWRC_SUCCESS);
    // The headless user presses OK: calibrate, then OK on the success page.
    EXPECT_THAT(Calls(), HasSubstr("IO_IsCalibrationNeeded\nIO_CalibrateScanner(0)\nIO_GetPageDimension"));
    EXPECT_THAT(AppMessages(), ElementsAre(MSG_XFERREADY));
}

// A missing driver function costs one box but does not stop the enabling: the page is started and
// ended once, and the image is still announced.
TEST_F(HandshakeTest, OlderDriversUseTheFallbacks) {
    Open("PageWidth=10\nPageHeight=20\n", "LUMOA8", "tester", "testdrv_older");
    EXPECT_EQ(Enable(false), TWRC_SUCCESS);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "function not found");
    EXPECT_THAT(Calls(), HasSubstr("IO_StartScan\nIO_StartScanPage\nIO_EndScanPage\n"));
    EXPECT_THAT(AppMessages(), ElementsAre(MSG_XFERREADY));
}

TEST_F(HandshakeTest, EventsAreJudgedByTheirMessageNumberOnly) {
    Open();
    // 0xFFFF is none of the expected messages, so a TWMessage the source leaves unwritten shows.
    TW_EVENT event{nullptr, 0xFFFF};
    platform::MSG msg{appWindow, 0x0101, 0, 0, 0, 0, 0};
    event.pEvent = &msg;
    EXPECT_EQ(source->Call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_FAILURE);
    EXPECT_EQ(source->Condition(), TWCC_SEQERROR);  // state 4

    Enable(true);
    struct Case {
        uint32_t message;
        TW_UINT16 rc, twMessage;
    } cases[] = {{platform::WM_KEYUP, TWRC_DSEVENT, MSG_XFERREADY},
                 {platform::WM_CHAR, TWRC_DSEVENT, MSG_CLOSEDSREQ},
                 {platform::WM_PAINT, TWRC_NOTDSEVENT, MSG_NULL},
                 {platform::WM_LBUTTONDOWN, TWRC_NOTDSEVENT, MSG_NULL}};
    // All cases share one enabled source and one msg whose other fields stay as they were, so only
    // the number can change the answer. MSG_NULL has to be written too, since the case before
    // WM_PAINT leaves MSG_CLOSEDSREQ behind.
    for (const Case& c : cases) {
        msg.message = c.message;
        EXPECT_EQ(source->Call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), c.rc);
        EXPECT_EQ(TW_UINT16(event.TWMessage), c.twMessage);
    }
}

TEST_F(HandshakeTest, EndingTransfersReturnsToState5AndAsksToClose) {
    Open();
    Enable(false);
    AppMessages();
    // Neither -1 nor 0 is there beforehand, so both counts must come from the source. In TWAIN, -1
    // means that the number of images is not known.
    int count = 7;
    EXPECT_EQ(Pending(MSG_GET, &count), TWRC_SUCCESS);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(Pending(MSG_ENDXFER, &count), TWRC_SUCCESS);
    EXPECT_EQ(count, 0);
    EXPECT_THAT(AppMessages(), ElementsAre(MSG_CLOSEDSREQ));
    // With no transfers pending a second end is accepted in state 5.
    EXPECT_EQ(Pending(MSG_ENDXFER, &count), TWRC_SUCCESS);
    EXPECT_EQ(Pending(MSG_RESET, &count), TWRC_SUCCESS);
    // The earlier AppMessages took the first request, so this one belongs to the second
    // MSG_ENDXFER, sent in state 5.
    EXPECT_THAT(AppMessages(), ElementsAre(MSG_CLOSEDSREQ));  // the reset posts nothing
    EXPECT_EQ(Disable(), TWRC_SUCCESS);
    EXPECT_EQ(Pending(MSG_ENDXFER, &count), TWRC_FAILURE);
    EXPECT_EQ(source->Condition(), TWCC_SEQERROR);
}

// The application name "twaintest" is what suppresses the request. MSG_XFERREADY is taken out
// first, so the empty list speaks for MSG_ENDXFER alone.
TEST_F(HandshakeTest, TwainTestGetsNoCloseRequest) {
    Open("", "LUMOA8", "twaintest");
    Enable(false);
    AppMessages();
    EXPECT_EQ(Pending(MSG_ENDXFER), TWRC_SUCCESS);
    EXPECT_THAT(AppMessages(), IsEmpty());
}

// The failed call still has an effect on the driver, while the source's state stays: in state 4
// the MSG_ENDXFER below would be refused.
TEST_F(HandshakeTest, DisablingInState6EndsTheScannerButFails) {
    Open();
    Enable(false);
    EXPECT_EQ(Disable(), TWRC_FAILURE);
    EXPECT_EQ(source->Condition(), TWCC_SEQERROR);
    EXPECT_THAT(Calls(), HasSubstr("IO_EndScan"));
    int count = 0;
    EXPECT_EQ(Pending(MSG_ENDXFER, &count), TWRC_SUCCESS);  // still in state 6
}

TEST_F(HandshakeTest, TransferGroupIsImage) {
    Open();
    TW_UINT32 group = 0;
    EXPECT_EQ(source->Call(DG_CONTROL, DAT_XFERGROUP, MSG_GET, &group), TWRC_SUCCESS);
    EXPECT_EQ(group, DG_IMAGE);
}

// The window passed to Enable decides by its class name: "ZentaPro" and "zentahostclass" turn the
// current pixel type to TWPT_BW, "OtherApp" leaves TWPT_GRAY.
TEST_F(HandshakeTest, CompanionHostWindowsScanInBlackAndWhite) {
    for (const char* className : {"ZentaPro", "zentahostclass", "OtherApp"}) {
        Open("PageWidth=8\nPageHeight=8\n");
        platform::HWND host =
            platform::CreateWindowU8(className, "", platform::WS_POPUP, {0, 0, 10, 10}, nullptr);
        Enable(false, host);
        TW_CAPABILITY cap{ICAP_PIXELTYPE, TWON_ONEVALUE, nullptr};
        ASSERT_EQ(source->Call(DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &cap), TWRC_SUCCESS);
        TW_ONEVALUE value;
        memcpy(&value, platform::GlobalLock(cap.hContainer), sizeof value);
        // The container from MSG_GETCURRENT is the application's to free.
        platform::GlobalFree(cap.hContainer);
        EXPECT_EQ(TW_UINT32(value.Item), std::string(className) == "OtherApp" ? TWPT_GRAY : TWPT_BW)
            << className;
        platform::DestroyWindow(host);
        // Enabling left the source in state 6, where Disable fails; ending the transfer first
        // brings it back to state 5.
        Pending(MSG_ENDXFER);
        Disable();
        Close();
    }
}

}  // namespace
}  // namespace lumo::test
