// Native, file and memory transfers through DS_Entry with a test driver whose lines are known
// (TestDriver_PixelValue), read back from what the application receives.
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/global_memory.h"
#include "platform/clock.h"
#include "support/enabled_source.h"
#include "twain/lumo_scan_error.h"

namespace lumo::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

uint8_t Pixel(int32_t row, int32_t column, int channel = 0) {
    return uint8_t(row * 7 + column * 3 + channel * 85);
}

class TransferTest : public SourceWithDriver {
protected:
    // Opens the source, sets the scan mode and frame through the profile, and enables it without
    // the settings window (state 6).
  void Ready(const std::string& driverScript, int scanMode = 1, const std::string& key = "LUMOA8",
             const std::string& appName = "tester", const std::string& extraSettings = "",
             const std::string& variant = "testdrv") {
      std::string family = key == "LUMOA8" ? "LUMOA8" : "LUMOA6";
      WriteFile(scratch.tmp() / (family + ".INI"),
                "[Untitle_SET]\nscan mode=" + std::to_string(scanMode) +
                    "\nresolution=100\nTop=0\nLeft=0\nBottom=100\nRight=100\n" + extraSettings);
      Open(driverScript, key, appName, variant);
      ASSERT_EQ(Enable(false), TWRC_SUCCESS);
      AppMessages();
  }

    struct Strip {
        TW_UINT16 rc;
        TW_UINT32 rows, yOffset, bytesPerRow, columns;
        std::vector<uint8_t> bytes;
    };
    Strip MemoryStrip(uint32_t bufferBytes) {
        std::vector<uint8_t> buffer(bufferBytes, 0xEE);
        TW_IMAGEMEMXFER xfer{};
        xfer.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, bufferBytes, buffer.data()};
        Strip s;
        s.rc = source->Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
        s.rows = xfer.Rows;
        s.yOffset = xfer.YOffset;
        s.bytesPerRow = xfer.BytesPerRow;
        s.columns = xfer.Columns;
        s.bytes.assign(buffer.begin(), buffer.begin() + std::min<size_t>(bufferBytes, size_t(xfer.BytesWritten)));
        return s;
    }
};

TEST_F(TransferTest, MemoryStripsLeaveAShorterLastStrip) {
    Ready("PageWidth=8\nPageHeight=100\n");
    std::vector<TW_UINT32> rows, offsets;
    for (;;) {
        Strip s = MemoryStrip(10 * 8);
        ASSERT_TRUE(s.rc == TWRC_SUCCESS || s.rc == TWRC_XFERDONE) << s.rc;
        rows.push_back(s.rows);
        offsets.push_back(s.yOffset);
        // Top row first: strip row r is page row yOffset + r.
        for (TW_UINT32 r = 0; r < s.rows; ++r)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(s.bytes[r * 8 + x], Pixel(int32_t(s.yOffset + r), x)) << r;
        if (s.rc == TWRC_XFERDONE) break;
    }
    std::vector<TW_UINT32> expected(11, 9);  // 100 rows fill ten-row buffers exactly: 9 each,
    expected.push_back(1);                   // and a last strip of 1
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(offsets.back(), 99u);
}

// A card shorter than the frame still gives the image DAT_IMAGEINFO announced, to every
// application: applications size their files from ImageLength. The rows after the card are white.
TEST_F(TransferTest, ACardShorterThanTheFrameGivesTheAnnouncedLength) {
    struct Case {
        const char* app;
        const char* lines;  // where the driver's page ends: mid-strip, or on a strip's end (-5 next)
    } cases[] = {{"tester", "35"}, {"Photo Editor 3", "35"}, {"tester", "27"}};
    for (const Case& c : cases) {
        const std::string where = std::string(c.app) + " lines " + c.lines;
        Ready(std::string("PageWidth=8\nPageHeight=100\nLines=") + c.lines + "\n", 1, "LUMOA8",
              c.app);
        TW_IMAGEINFO info{};
        ASSERT_EQ(source->Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
        EXPECT_EQ(info.ImageLength, 100) << where;
        const uint32_t cardRows = uint32_t(atoi(c.lines));
        std::vector<TW_UINT32> rows;
        Strip s;
        do {
            s = MemoryStrip(10 * 8);
            rows.push_back(s.rows);
            for (TW_UINT32 r = 0; r < s.rows; ++r) {
                const uint32_t y = s.yOffset + r;
                for (int x = 0; x < 8; ++x)
                    ASSERT_EQ(s.bytes[r * 8 + x], y < cardRows ? Pixel(int32_t(y), x) : 0xFF)
                        << where << " row " << y;
            }
        } while (s.rc == TWRC_SUCCESS);
        EXPECT_EQ(s.rc, TWRC_XFERDONE) << where;
        std::vector<TW_UINT32> expected(11, 9);
        expected.push_back(1);
        EXPECT_EQ(rows, expected) << where;
        Pending(MSG_ENDXFER);
        Disable();
        Close();
    }
}

TEST_F(TransferTest, ColourStripsAreRedGreenBlueTopDown) {
    Ready("PageWidth=4\nPageHeight=6\nColor=1\n", 4);
    Strip s = MemoryStrip(3 * 12);
    ASSERT_EQ(s.rc, TWRC_SUCCESS);
    EXPECT_EQ(s.bytesPerRow, 12u);
    EXPECT_EQ(s.columns, 4u);
    for (TW_UINT32 r = 0; r < s.rows; ++r)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(s.bytes[r * 12 + x * 3 + c], Pixel(int32_t(r), x, c)) << r << "," << x;
}

// Every failure ends the image with TWCC_OPERATIONERROR, and the source keeps what happened for
// DAT_LUMO_SCANERROR, in the words the user would be shown.
TEST_F(TransferTest, MemoryTransferFailuresEndTheImage) {
    auto scanError = [this] {
        LUMO_SCANERROR e{};
        EXPECT_EQ(source->Call(DG_CONTROL, DAT_LUMO_SCANERROR, MSG_GET, &e), TWRC_SUCCESS);
        return std::make_pair(e.Code, std::string(e.Text));
    };
    Ready("PageWidth=8\nPageHeight=20\nPaperOn=0\n");
    EXPECT_EQ(scanError().first, TW_INT32(LUMO_SCAN_OK)) << "nothing has failed yet";
    platform::EnableWindow(appWindow, true);
    Strip s = MemoryStrip(80);
    EXPECT_EQ(s.rc, TWRC_FAILURE);
    EXPECT_EQ(source->Condition(), TWCC_OPERATIONERROR);
    EXPECT_EQ(scanError(), std::make_pair(TW_INT32(LUMO_SCAN_NOPAPER),
                                          std::string("Scanning is aborted due to no paper detected!")));
    EXPECT_THAT(Calls(), Not(HasSubstr("IO_FeedPage")));
    EXPECT_THAT(Calls(), HasSubstr("IO_EndScanPage"));
    EXPECT_TRUE(platform::IsWindowEnabled(appWindow));

    Script("PageWidth=8\nPageHeight=20\nFailAfterLines=9\nFailCode=-6\n");
    EXPECT_EQ(MemoryStrip(80).rc, TWRC_SUCCESS);
    EXPECT_FALSE(platform::IsWindowEnabled(appWindow));
    EXPECT_EQ(MemoryStrip(80).rc, TWRC_FAILURE);
    EXPECT_EQ(source->Condition(), TWCC_OPERATIONERROR);
    EXPECT_EQ(scanError().first, TW_INT32(LUMO_SCAN_PAPERJAM));
    EXPECT_TRUE(platform::IsWindowEnabled(appWindow));

    // A card that ends within its first rows did not feed: no image of white.
    Script("PageWidth=8\nPageHeight=20\nLines=12\n");
    EXPECT_EQ(MemoryStrip(80).rc, TWRC_SUCCESS);
    EXPECT_EQ(MemoryStrip(80).rc, TWRC_FAILURE);
    EXPECT_EQ(scanError(), std::make_pair(TW_INT32(LUMO_SCAN_MISFEED),
                                          std::string("Scanning is aborted due to paper not feed properly!")));

    // A page cut short whose sheet then cannot be ejected: the scanner went away mid-page, which
    // is no finished image.
    Script("PageWidth=8\nPageHeight=40\nLines=30\nFeedPage=0\n");
    for (int strip = 0; strip < 4; ++strip) EXPECT_EQ(MemoryStrip(80).rc, TWRC_SUCCESS) << strip;
    EXPECT_EQ(MemoryStrip(80).rc, TWRC_FAILURE);  // after the white rows that follow the card
    EXPECT_EQ(source->Condition(), TWCC_OPERATIONERROR);
    EXPECT_EQ(scanError().first, TW_INT32(LUMO_SCAN_PAPERJAM));
    EXPECT_TRUE(platform::IsWindowEnabled(appWindow));

    Script("PageWidth=8\nPageHeight=20\n");
    do s = MemoryStrip(80);
    while (s.rc == TWRC_SUCCESS);
    EXPECT_EQ(s.rc, TWRC_XFERDONE);
    EXPECT_EQ(scanError(), std::make_pair(TW_INT32(LUMO_SCAN_OK), std::string())) << "the last scan went well";
}

TEST_F(TransferTest, MemoryTransferRefusesBuffersShorterThanTwoRowsAndEmptyFrames) {
    Ready("PageWidth=8\nPageHeight=20\n");
    EXPECT_EQ(MemoryStrip(15).rc, TWRC_FAILURE);
    EXPECT_EQ(source->Condition(), TWCC_BADVALUE);
    Script("PageWidth=0\nPageHeight=0\n");
    WriteFile(scratch.tmp() / "LUMOA8.INI", "");
    EXPECT_EQ(MemoryStrip(1000).rc, TWRC_SUCCESS);  // the frame's 100 x 100 then
    Pending(MSG_RESET);
}

// Strips are as high as the image's first buffer allows: a smaller buffer later in the image is
// refused without writing to it, and the image goes on where it was with a buffer that fits.
TEST_F(TransferTest, ALaterBufferTooSmallForTheStripIsRefusedUntouched) {
    Ready("PageWidth=8\nPageHeight=20\n");
    Strip first = MemoryStrip(10 * 8);
    ASSERT_EQ(first.rc, TWRC_SUCCESS);
    ASSERT_EQ(first.rows, 9u);
    std::vector<uint8_t> small(3 * 8, 0xEE);
    TW_IMAGEMEMXFER xfer{};
    xfer.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, TW_UINT32(small.size()), small.data()};
    EXPECT_EQ(source->Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer), TWRC_FAILURE);
    EXPECT_EQ(source->Condition(), TWCC_BADVALUE);
    EXPECT_EQ(small, std::vector<uint8_t>(3 * 8, 0xEE));
    Strip next = MemoryStrip(10 * 8);
    EXPECT_EQ(next.rc, TWRC_SUCCESS);
    EXPECT_EQ(next.yOffset, 9u);
    EXPECT_EQ(next.bytes[0], Pixel(9, 0));
    Pending(MSG_RESET);
}

TEST_F(TransferTest, AnAbandonedMemoryTransferIsWoundUp) {
    Ready("PageWidth=8\nPageHeight=100\n");
    EXPECT_EQ(MemoryStrip(80).rc, TWRC_SUCCESS);
    EXPECT_FALSE(platform::IsWindowEnabled(appWindow));
    EXPECT_EQ(Pending(MSG_ENDXFER), TWRC_SUCCESS);
    EXPECT_TRUE(platform::IsWindowEnabled(appWindow));
    EXPECT_THAT(Calls(), HasSubstr("IO_FeedPage\nIO_EndScanPage\n"));
    // The next call starts a new image.
    EXPECT_EQ(MemoryStrip(80).yOffset, 0u);
}

TEST_F(TransferTest, MemoryTransferInState5) {
    Open("PageWidth=8\nPageHeight=4\n");
    Enable(true);
    DrainMessages();  // the settings window stays away: the application transfers at once
    EXPECT_EQ(MemoryStrip(5 * 8).rc, TWRC_XFERDONE);
    EXPECT_EQ(Disable(), TWRC_SUCCESS);  // still state 5
}

struct NativeImage {
    TW_UINT16 rc;
    std::vector<uint8_t> bytes;
};

class NativeTransferTest : public TransferTest {
protected:
    NativeImage Native() {
        TW_HANDLE handle = nullptr;
        NativeImage image;
        image.rc = source->Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle);
        if (image.rc == TWRC_XFERDONE) {
            auto* p = static_cast<uint8_t*>(platform::GlobalLock(handle));
            uint32_t header = *reinterpret_cast<uint32_t*>(p);
            int32_t height = *reinterpret_cast<int32_t*>(p + 8);
            uint32_t imageSize = *reinterpret_cast<uint32_t*>(p + 20);
            uint32_t colours = *reinterpret_cast<uint32_t*>(p + 32);
            image.bytes.assign(p, p + header + colours * 4 + imageSize);
            EXPECT_GT(height, 0);
            platform::GlobalFree(handle);
        }
        return image;
    }
    int32_t Height(const NativeImage& image) { return *reinterpret_cast<const int32_t*>(&image.bytes[8]); }
};

TEST_F(NativeTransferTest, TheBlockIsTheBitmapWithoutItsFileHeader) {
    Ready("PageWidth=8\nPageHeight=30\n");
    NativeImage image = Native();
    ASSERT_EQ(image.rc, TWRC_XFERDONE);
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(&image.bytes[0]), 40u);
    EXPECT_EQ(*reinterpret_cast<uint16_t*>(&image.bytes[14]), 8);  // bits per pixel
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(&image.bytes[32]), 256u);
    const uint8_t* rows = &image.bytes[40 + 256 * 4];
    // Bottom-up: the file's first row is the page's last.
    for (int x = 0; x < 8; ++x) EXPECT_EQ(rows[x], Pixel(29, x));
    EXPECT_THAT(TemporaryImages(scratch.tmp()), ::testing::IsEmpty());
    // Two native transfers without ending the first: out of sequence.
    EXPECT_EQ(Native().rc, TWRC_FAILURE);
    EXPECT_EQ(source->Condition(), TWCC_SEQERROR);
}

// One card, three mechanisms: the same rows, top row first, as long as DAT_IMAGEINFO announced.
TEST_F(NativeTransferTest, TheThreeMechanismsDeliverTheSameRows) {
    const std::string card = "PageWidth=8\nPageHeight=100\nLines=40\n";
    auto topDown = [](const uint8_t* bottomUp, int32_t height) {
        std::vector<uint8_t> rows;
        for (int32_t y = height - 1; y >= 0; --y)
            rows.insert(rows.end(), bottomUp + size_t(y) * 8, bottomUp + size_t(y + 1) * 8);
        return rows;
    };

    Ready(card);
    std::vector<uint8_t> memory;
    Strip s;
    do {
        s = MemoryStrip(10 * 8);
        memory.insert(memory.end(), s.bytes.begin(), s.bytes.end());
    } while (s.rc == TWRC_SUCCESS);
    ASSERT_EQ(s.rc, TWRC_XFERDONE);
    Pending(MSG_ENDXFER);
    Disable();
    Close();

    Ready(card, 1, "LUMOA8", "photoimpact");
    NativeImage image = Native();
    ASSERT_EQ(image.rc, TWRC_XFERDONE);
    ASSERT_EQ(Height(image), 100);
    const std::vector<uint8_t> native = topDown(&image.bytes[40 + 256 * 4], 100);
    Pending(MSG_ENDXFER);
    Disable();
    Close();

    Ready(card, 1, "LUMOA8", "PhotoImpact 8");
    const fs::path target = scratch.path() / "card.bmp";
    TW_SETUPFILEXFER setup{};
    strcpy(setup.FileName, target.generic_string().c_str());
    setup.Format = TWFF_BMP;
    ASSERT_EQ(source->Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_SUCCESS);
    ASSERT_EQ(source->Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_XFERDONE);
    const std::string file = ReadFile(target);
    ASSERT_EQ(file.size(), 14u + 40 + 256 * 4 + 100 * 8);
    const std::vector<uint8_t> fromFile =
        topDown(reinterpret_cast<const uint8_t*>(file.data()) + 14 + 40 + 256 * 4, 100);

    ASSERT_EQ(memory.size(), 100u * 8);
    EXPECT_EQ(native, memory);
    EXPECT_EQ(fromFile, memory);
    EXPECT_EQ(memory[39 * 8], Pixel(39, 0));
    EXPECT_EQ(memory[40 * 8], 0xFF);  // white after the card
}

TEST_F(NativeTransferTest, FailedScansFailTheTransfer) {
    Ready("PageWidth=8\nPageHeight=100\nPaperOn=0\n");
    EXPECT_EQ(Native().rc, TWRC_FAILURE);
    EXPECT_EQ(source->Condition(), TWCC_OPERATIONERROR);
    EXPECT_THAT(TemporaryImages(scratch.tmp()), ::testing::IsEmpty());
    EXPECT_EQ(Pending(MSG_ENDXFER), TWRC_SUCCESS);  // state 7
}

#ifndef _WIN32  // POSIX files, processes and users
// Whatever another user, or an earlier scan that was killed, left at the temporary image's old
// fixed name is neither used nor touched: a link to a file of the user's, a link to nowhere, an
// empty file anybody may write.
TEST_F(NativeTransferTest, NothingFoundInTheTemporaryFolderIsUsed) {
    const fs::path planted = scratch.tmp() / "twain$74.bmp";
    const fs::path precious = scratch.path() / "precious";
    const fs::path nowhere = scratch.path() / "nowhere";
    enum Plant { LinkToFile, LinkToNowhere, OpenFile };
    for (Plant plant : {LinkToFile, LinkToNowhere, OpenFile}) {
        WriteFile(precious, "keep me");
        fs::remove(planted);
        if (plant == LinkToFile) fs::create_symlink(precious, planted);
        if (plant == LinkToNowhere) fs::create_symlink(nowhere, planted);
        if (plant == OpenFile) {
            WriteFile(planted, "");
            fs::permissions(planted,
                            fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                               fs::perms::others_exec));
        }
        Ready("PageWidth=8\nPageHeight=30\n");
        NativeImage image = Native();
        ASSERT_EQ(image.rc, TWRC_XFERDONE) << plant;
        EXPECT_EQ(image.bytes[40 + 256 * 4], Pixel(29, 0)) << plant;
        EXPECT_EQ(ReadFile(precious), "keep me") << plant;
        EXPECT_FALSE(fs::exists(nowhere)) << plant;
        if (plant == OpenFile) {
            EXPECT_EQ(fs::file_size(planted), 0u);
        }
        EXPECT_THAT(TemporaryImages(scratch.tmp()), ::testing::ElementsAre("twain$74.bmp"))
            << plant;
        Pending(MSG_ENDXFER);
        Disable();
        Close();
    }
}
#endif

#ifndef _WIN32  // POSIX files, processes and users
// Two scanners, two applications, one temporary folder: each native transfer has a file of its
// own, and both images come out whole. The two processes start their pages together; a page this
// large keeps both transfers running at once.
TEST_F(NativeTransferTest, TwoNativeTransfersAtOnceInOneFolderAreBothWhole) {
    constexpr int32_t kWidth = 1000, kHeight = 2000;
    Ready("PageWidth=1000\nPageHeight=2000\n");
    auto whole = [&](const NativeImage& image) {
        if (image.rc != TWRC_XFERDONE || Height(image) != kHeight) return false;
        const uint8_t* rows = &image.bytes[40 + 256 * 4];
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x)
                if (rows[size_t(kHeight - 1 - y) * kWidth + x] != Pixel(y, x)) return false;
        return true;
    };
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    fflush(nullptr);
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        // The other application: its own copy of the source and of the driver from here on.
        close(go[1]);
        char word;
        if (read(go[0], &word, 1) != 1) _exit(2);
        _exit(whole(Native()) ? 0 : 1);
    }
    close(go[0]);
    ASSERT_EQ(write(go[1], "!", 1), 1);
    close(go[1]);
    const bool mine = whole(Native());
    int status = 0;
    waitpid(other, &status, 0);
    EXPECT_TRUE(mine);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_THAT(TemporaryImages(scratch.tmp()), ::testing::IsEmpty());
}
#endif

#ifndef _WIN32  // POSIX files, processes and users
// Without a temporary folder a native transfer fails before the card moves, and nothing is
// written into the current folder instead.
TEST_F(NativeTransferTest, WithoutATemporaryFolderTheTransferFailsInPlace) {
    Ready("PageWidth=8\nPageHeight=30\n");
    const fs::path here = scratch.path() / "here";
    fs::create_directories(here);
    WriteFile(scratch.path() / "not-a-folder", "");
    const fs::path before = fs::current_path();
    fs::current_path(here);
    SetEnv("TMPDIR", (scratch.path() / "not-a-folder").generic_string());
    EXPECT_EQ(Native().rc, TWRC_FAILURE);
    EXPECT_EQ(source->Condition(), TWCC_OPERATIONERROR);
    SetEnv("TMPDIR", scratch.tmp().generic_string());
    fs::current_path(before);
    LUMO_SCANERROR error{};
    EXPECT_EQ(source->Call(DG_CONTROL, DAT_LUMO_SCANERROR, MSG_GET, &error), TWRC_SUCCESS);
    EXPECT_EQ(error.Code, TW_INT32(LUMO_SCAN_DISKERROR));
    EXPECT_THAT(Calls(), Not(HasSubstr("IO_StartScanPage")));
    EXPECT_TRUE(fs::is_empty(here));
}
#endif

// The paper sensor before a page: an empty slot is "no paper", but a sensor the driver could not
// read is told as what it is, in native and memory transfers alike, and the card is not driven.
// A driver without IO_GetPaperState answers through IO_IsPaperOn, as before.
TEST_F(NativeTransferTest, APaperSensorThatCannotBeReadIsNotTakenForNoPaper) {
    struct Case {
        const char* script;
        const char* variant;
        TW_INT32 code;
        const char* text;
    } cases[] = {
        {"PaperState=1\n", "testdrv", LUMO_SCAN_OK, ""},
        {"PaperState=0\n", "testdrv", LUMO_SCAN_NOPAPER, "no paper detected"},
        {"PaperState=-1\n", "testdrv", LUMO_SCAN_NOTRESPONDING, "Unable to communicate"},
        {"PaperState=-2\n", "testdrv", LUMO_SCAN_NOSCANNER, "Unable to communicate"},
        {"PaperState=-3\n", "testdrv", LUMO_SCAN_PORTBUSY, "I/O port busy"},
        {"PaperOn=0\nPaperState=-1\n", "testdrv_older", LUMO_SCAN_NOPAPER, "no paper detected"},
    };
    auto scanError = [this] {
        LUMO_SCANERROR e{};
        EXPECT_EQ(source->Call(DG_CONTROL, DAT_LUMO_SCANERROR, MSG_GET, &e), TWRC_SUCCESS);
        return std::make_pair(e.Code, std::string(e.Text));
    };
    for (const Case& c : cases) {
        const std::string where = std::string(c.variant) + " " + c.script;
        const std::string page = std::string("PageWidth=8\nPageHeight=30\n") + c.script;
        const bool ok = c.code == LUMO_SCAN_OK;
        // What the driver was asked during the transfer (its log goes on over the cases).
        size_t before = 0;
        auto callsSince = [&] { return Calls().substr(before); };
        Ready(page, 1, "LUMOA8", "tester", "", c.variant);
        before = Calls().size();
        EXPECT_EQ(Native().rc, ok ? TWRC_XFERDONE : TWRC_FAILURE) << where;
        EXPECT_EQ(scanError().first, c.code) << where;
        EXPECT_THAT(scanError().second, HasSubstr(c.text)) << where;
        if (!ok) {
            EXPECT_EQ(source->Condition(), TWCC_OPERATIONERROR) << where;
            EXPECT_THAT(callsSince(), Not(HasSubstr("IO_GetImageBlock"))) << where;
            EXPECT_THAT(callsSince(), Not(HasSubstr("IO_FeedPage"))) << where;
        }
        Pending(MSG_ENDXFER);
        Disable();
        Close();

        Ready(page, 1, "LUMOA8", "tester", "", c.variant);
        before = Calls().size();
        EXPECT_EQ(MemoryStrip(80).rc, ok ? TWRC_SUCCESS : TWRC_FAILURE) << where;
        EXPECT_EQ(scanError().first, ok ? LUMO_SCAN_OK : c.code) << where;
        if (!ok) {
            EXPECT_THAT(callsSince(), Not(HasSubstr("IO_FeedPage"))) << where;
            EXPECT_TRUE(platform::IsWindowEnabled(appWindow)) << where;
        }
        Pending(MSG_RESET);
        Disable();
        Close();
    }
}

TEST_F(TransferTest, FileTransferWritesWhereTheApplicationSays) {
    Ready("PageWidth=8\nPageHeight=30\n");
    fs::path target = scratch.path() / "elsewhere" / "card.bmp";
    fs::create_directories(target.parent_path());
    TW_SETUPFILEXFER setup{};
    strcpy(setup.FileName, target.generic_string().c_str());
    setup.Format = TWFF_BMP;
    ASSERT_EQ(source->Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_SUCCESS);
    EXPECT_EQ(source->Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_XFERDONE);
    std::string file = ReadFile(target);
    ASSERT_GT(file.size(), 54u);
    EXPECT_EQ(file.substr(0, 2), "BM");
}

// The application's file is replaced only by a whole image: a transfer that fails half way
// leaves the earlier file as it was and nothing beside it, and a file that cannot be made fails
// the transfer before the card is fed.
TEST_F(TransferTest, FileTransferReplacesTheFileOnlyWithAWholeImage) {
    const fs::path folder = scratch.path() / "out";
    const fs::path target = folder / "card.bmp";
    fs::create_directories(folder);
    WriteFile(target, "the earlier scan");
    auto setUp = [&](const fs::path& file) {
        TW_SETUPFILEXFER setup{};
        strcpy(setup.FileName, file.generic_string().c_str());
        setup.Format = TWFF_BMP;
        ASSERT_EQ(source->Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_SUCCESS);
    };
    Ready("PageWidth=8\nPageHeight=100\nMaxLinesPerBlock=10\nFailAfterLines=40\nFailCode=-2\n");
    setUp(target);
    EXPECT_EQ(source->Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_FAILURE);
    EXPECT_EQ(source->Condition(), TWCC_OPERATIONERROR);
    EXPECT_EQ(ReadFile(target), "the earlier scan");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    Pending(MSG_ENDXFER);
    Disable();
    Close();

    Ready("PageWidth=8\nPageHeight=100\n");
    setUp(folder / "missing" / "card.bmp");
    auto blocksAsked = [this] {
        const std::string calls = Calls();
        size_t n = 0;
        for (size_t at = calls.find("IO_GetImageBlock"); at != std::string::npos;
             at = calls.find("IO_GetImageBlock", at + 1))
            ++n;
        return n;
    };
    const size_t blocks = blocksAsked();
    EXPECT_EQ(source->Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_FAILURE);
    EXPECT_EQ(blocksAsked(), blocks) << "the card never moved";
}

TEST_F(TransferTest, TwoSidedCardCancelledAtTheSecondSide) {
    Ready("PageWidth=8\nPageHeight=30\n", 1, "OEMK04", "tester", "compress=1\n");
    fs::path target = scratch.path() / "two-sided.bmp";
    TW_SETUPFILEXFER setup{};
    strcpy(setup.FileName, target.generic_string().c_str());
    setup.Format = TWFF_BMP;
    ASSERT_EQ(source->Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_SUCCESS);
    // The first side scans; then nobody inserts the second side and the prompt times out.
    platform::UseManualClock(true);
    platform::SetModalIdlePolicy([this](platform::HWND) {
        Script("PageWidth=8\nPageHeight=30\nPaperOn=0\n");
        return false;
    });
    EXPECT_EQ(source->Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_CANCEL);
    platform::UseManualClock(false);
    EXPECT_THAT(TemporaryImages(scratch.tmp()), ::testing::IsEmpty());
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(TransferTest, TwoSidedCardStacksBothSides) {
    Ready("PageWidth=8\nPageHeight=30\n", 1, "OEMK04", "tester", "compress=1\n");
    fs::path target = scratch.path() / "two-sided.bmp";
    TW_SETUPFILEXFER setup{};
    strcpy(setup.FileName, target.generic_string().c_str());
    setup.Format = TWFF_BMP;
    ASSERT_EQ(source->Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_SUCCESS);
    platform::UseManualClock(true);
    EXPECT_EQ(source->Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_XFERDONE);
    platform::UseManualClock(false);
    std::string file = ReadFile(target);
    ASSERT_GE(file.size(), 26u);
    int32_t height;
    memcpy(&height, &file[22], sizeof height);
    EXPECT_EQ(height, 60);  // both sides, one above the other
    EXPECT_THAT(TemporaryImages(scratch.tmp()), ::testing::IsEmpty());
}

}  // namespace
}  // namespace lumo::test
