// The acquisition loop with the scripted test driver bound in process, through the headless
// window system. Files are read back with an independent reader (Python's imaging library) and
// compared pixel by pixel with what the driver delivered.
#include "datasource/engine/scanner.h"

#include <cstdio>
#include <cstring>

#include "datasource/engine/driver.h"
#include "datasource/twain/session.h"
#include "platform/application.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/module.h"
#include "platform/window.h"
#include "support/test_support.h"

namespace lumo::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The test driver's picture (see tests/drivers/test_driver.cpp).
uint8_t PixelValue(int32_t row, int32_t column, int channel) {
    return uint8_t(row * 7 + column * 3 + channel * 85);
}

// The page pixel as red, green, blue, for each depth the driver delivers.
[[maybe_unused]] void ExpectedRgb(int bits, int32_t row, int32_t x, uint8_t rgb[3]) {
    if (bits == 24) {
        for (int c = 0; c < 3; ++c) rgb[c] = PixelValue(row, x, c);
    } else if (bits == 8) {
        rgb[0] = rgb[1] = rgb[2] = PixelValue(row, x, 0);
    } else {
        rgb[0] = rgb[1] = rgb[2] = PixelValue(row, x, 0) >= 128 ? 255 : 0;
    }
}

#ifndef _WIN32  // read back with Python, which only the Linux lane has
struct PilImage {
    int32_t width = 0, height = 0, dpi = 0;
    std::string mode;
    std::string rgb;  // top row first
};

// Reads a bitmap file with Python's imaging library, as another program would.
bool ReadWithPil(const fs::path& file, PilImage* image) {
    fs::path out = file.generic_string() + ".rgb";
    std::string command =
        "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
        "im.load(); print(im.size[0], im.size[1], im.mode, round(im.info.get('dpi', (0, 0))[0])); "
        "open(sys.argv[2], 'wb').write(im.convert('RGB').tobytes())\" '" +
        file.generic_string() + "' '" + out.generic_string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    char mode[16] = {};
    int fields = fscanf(pipe, "%d %d %15s %d", &image->width, &image->height, mode, &image->dpi);
    bool ok = pclose(pipe) == 0 && fields == 4;
    image->mode = mode;
    image->rgb = ReadFile(out);
    fs::remove(out);
    return ok;
}

// Compares an image read back with the driver's page: rows [0, pageRows) hold the page, the rows
// after them up to checkRows (all by default) are expected white.
::testing::AssertionResult MatchesPage(const PilImage& image, int bits, int32_t pageRows,
                                       int32_t checkRows = -1) {
    if (image.rgb.size() != size_t(image.width) * size_t(image.height) * 3)
        return ::testing::AssertionFailure() << "short pixel data";
    for (int32_t y = 0; y < (checkRows < 0 ? image.height : checkRows); ++y)
        for (int32_t x = 0; x < image.width; ++x) {
            uint8_t want[3] = {255, 255, 255};
            if (y < pageRows) ExpectedRgb(bits, y, x, want);
            const char* got = image.rgb.data() + (size_t(y) * size_t(image.width) + size_t(x)) * 3;
            if (memcmp(got, want, 3) != 0)
                return ::testing::AssertionFailure()
                       << "pixel " << x << "," << y << " is " << int(uint8_t(got[0])) << " not "
                       << int(want[0]);
        }
    return ::testing::AssertionSuccess();
}
#endif

[[maybe_unused]] std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);) out.push_back(line);
    return out;
}

class ScannerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The module folder (where free space is measured) is the scratch folder.
        platform::InitApplication((scratch.path() / "LUMOA6.ds").generic_string());
        profile_ = (scratch.path() / "LUMOA6.INI").generic_string();
        platform::TheApp().profileName = profile_.c_str();
        platform::UseManualClock(true);
        app = platform::CreateWindowU8("AppClass", "app", platform::WS_POPUP | platform::WS_VISIBLE,
                                       platform::Rect{0, 0, 640, 480}, nullptr, 0, AppProc);
        appMessages.clear();
        image = (scratch.tmp() / kTemporaryImageName).generic_string();
    }
    void TearDown() override {
        if (gSession.driverModule) UnloadDriver();
        gSession.driverModule = nullptr;
        gSession.driverCalls = DriverCallTable{};
        platform::DestroyWindow(app);
        platform::SetDiskLimits(platform::DiskLimits{});
        platform::UseManualClock(false);
    }

    // Installs and binds the test driver with script lines.
    void Driver(const std::string& script) {
        if (gSession.driverModule) UnloadDriver();
        driver = InstallTestDriver(scratch.path() / "drv", "testdrv.so", script);
        gSession.driverModule = platform::LoadLibraryU8(driver.generic_string().c_str());
        ASSERT_TRUE(gSession.driverModule) << platform::LastLoadError();
        ASSERT_TRUE(BindDriverFunctions());
    }
    std::string Calls() { return DriverCalls(driver); }
    void ForgetCalls() { fs::remove(driver.generic_string() + ".calls"); }

    // A frame in hundredths of an inch at a resolution.
    static ScanSettings Page(int16_t mode, int16_t dpi, int16_t right, int16_t bottom) {
        ScanSettings s{};
        s.scanMode = mode;
        s.resolution = dpi;
        s.right = right;
        s.bottom = bottom;
        return s;
    }
    ScanErrorCode Scan(ScanSettings s, bool indicators = true, bool truncate = true) {
        return ScanPageToFile(app, image.c_str(), &s, indicators, truncate);
    }

    static platform::LRESULT AppProc(platform::HWND w, uint32_t message, platform::WPARAM wParam,
                                     platform::LPARAM) {
        if (message == platform::WM_USER || message == platform::WM_ENABLE)
            appMessages.push_back(message == platform::WM_ENABLE
                                      ? (wParam ? "enabled" : "disabled")
                                      : (platform::IsWindowEnabled(w) ? "user" : "user/disabled"));
        return 0;
    }

    ScratchDir scratch;
    std::string profile_;
    fs::path driver;
    std::string image;
    platform::HWND app = nullptr;
    static std::vector<std::string> appMessages;
};
std::vector<std::string> ScannerTest::appMessages;

#ifndef _WIN32  // read back with Python, which only the Linux lane has
TEST_F(ScannerTest, LetterGrayPageArrivesIn31BlocksAndReadsBackPixelForPixel) {
    Driver("");
    platform::PostMessageU8(app, platform::WM_USER, 0, 0);  // dispatched during the page
    ASSERT_EQ(Scan(Page(Gray, 300, 850, 1100)), ScanOK);

    std::vector<std::string> calls = Lines(Calls());
    ASSERT_EQ(calls.size(), 35u);
    EXPECT_EQ(calls[0], "IO_StartScanPage");
    EXPECT_EQ(calls[1], "IO_GetPaperState");
    for (int i = 0; i < 30; ++i) EXPECT_EQ(calls[size_t(2 + i)], "IO_GetImageBlock(109)");
    EXPECT_EQ(calls[32], "IO_GetImageBlock(30)");
    EXPECT_EQ(calls[33], "IO_FeedPage");
    EXPECT_EQ(calls[34], "IO_EndScanPage");
    EXPECT_EQ(appMessages, (std::vector<std::string>{"disabled", "user/disabled", "enabled"}));

    PilImage read;
    ASSERT_TRUE(ReadWithPil(image, &read));
    EXPECT_EQ(read.width, 2550);
    EXPECT_EQ(read.height, 3300);
    EXPECT_EQ(read.mode, "L");
    EXPECT_EQ(read.dpi, 300);
    EXPECT_TRUE(MatchesPage(read, 8, 3300));
    std::string bytes = ReadFile(image);
    int32_t ppm;
    memcpy(&ppm, bytes.data() + 38, 4);
    EXPECT_EQ(ppm, 11811);
    EXPECT_EQ(bytes.size(), 54u + 1024u + 2552u * 3300u);
}
#endif

TEST_F(ScannerTest, WithoutIndicatorsBlocksAreAtMostTwoMillionBytes) {
    // 2552 x 3300 bytes: 783 lines of 2552 bytes fit 2,000,000 bytes.
    Driver("");
    ASSERT_EQ(Scan(Page(Gray, 300, 850, 1100), false), ScanOK);
    EXPECT_THAT(Calls(), HasSubstr("GetPaperState\nIO_GetImageBlock(783)\nIO_GetImageBlock(783)\n"
                                   "IO_GetImageBlock(783)\nIO_GetImageBlock(783)\n"
                                   "IO_GetImageBlock(168)\nIO_FeedPage"));
    // A page that fits: the whole page less a line, then the last line.
    ForgetCalls();
    ASSERT_EQ(Scan(Page(Gray, 300, 850, 200), false), ScanOK);
    EXPECT_THAT(Calls(), HasSubstr("GetPaperState\nIO_GetImageBlock(599)\nIO_GetImageBlock(1)\n"
                                   "IO_FeedPage"));
}

#ifndef _WIN32  // read back with Python, which only the Linux lane has
TEST_F(ScannerTest, BusinessCardsInBlackAndWhiteAndColourComeInOneBlock) {
    struct Case {
        int16_t mode;
        int16_t dpi;
        int bits;
        const char* pilMode;
        int32_t width, height;
    } cases[] = {
        {BlackWhite, 200, 1, "1", 720, 440},  // r = 92: 60,000 bytes hold the whole card
        {Color, 600, 24, "RGB", 2160, 1320},
    };
    for (const Case& c : cases) {
        Driver("");
        ASSERT_EQ(Scan(Page(c.mode, c.dpi, 360, 220)), ScanOK);
        if (c.mode == BlackWhite) {
            EXPECT_THAT(Calls(), HasSubstr("GetPaperState\nIO_GetImageBlock(440)\nIO_FeedPage"));
        }
        PilImage read;
        ASSERT_TRUE(ReadWithPil(image, &read));
        EXPECT_EQ(read.mode, c.pilMode);
        EXPECT_EQ(read.width, c.width);
        EXPECT_EQ(read.height, c.height);
        EXPECT_EQ(read.dpi, c.dpi);
        EXPECT_TRUE(MatchesPage(read, c.bits, c.height)) << c.bits;
    }
    std::string bytes = ReadFile(image);
    int32_t ppm;
    memcpy(&ppm, bytes.data() + 42, 4);
    EXPECT_EQ(ppm, 23622);  // 600 dpi
}
#endif

#ifndef _WIN32  // read back with Python, which only the Linux lane has
TEST_F(ScannerTest, APageThatEndsEarly) {
    struct Case {
        int32_t lines;
        bool truncate;
        ScanErrorCode result;
        int32_t fileHeight;  // 0: no file
    } cases[] = {
        {15, true, ScanMisfeed, 0}, {19, false, ScanMisfeed, 0}, {20, true, ScanOK, 20},
        {100, true, ScanOK, 100},   {100, false, ScanOK, 440},  // kept at full height, the rest
                                                                // white
    };
    for (const Case& c : cases) {
        Driver("Lines=" + std::to_string(c.lines) + "\n");
        ASSERT_EQ(Scan(Page(Gray, 200, 360, 220), true, c.truncate), c.result) << c.lines;
        EXPECT_THAT(Calls(), HasSubstr("IO_FeedPage\nIO_EndScanPage\n"));
        ASSERT_EQ(fs::exists(image), c.fileHeight != 0) << c.lines;
        if (!c.fileHeight) continue;
        PilImage read;
        ASSERT_TRUE(ReadWithPil(image, &read));
        EXPECT_EQ(read.height, c.fileHeight);
        EXPECT_TRUE(MatchesPage(read, 8, c.lines)) << c.lines;
        EXPECT_EQ(fs::file_size(image), 1078u + 720u * uint64_t(c.fileHeight));
    }
}
#endif

TEST_F(ScannerTest, EveryRowOfTheFailureTable) {
    struct Case {
        const char* name;
        std::string script;
        ScanErrorCode result;
        bool fed;  // the loop ran and ejected the sheet
    } cases[] = {
        // A 1050 x 600 colour page comes in blocks of 19 lines.
        {"start 0", "StartScanPage=0\n", ScanNotResponding, false},
        {"start -1", "StartScanPage=-1\n", ScanNotResponding, false},
        {"start -9", "StartScanPage=-9\n", ScanOutOfMemory, false},
        {"no paper", "PaperOn=0\n", ScanNoPaper, false},
        {"empty page", "PageWidth=-5\n", ScanDeviceError, false},
        {"block 0", "FailAfterLines=0\nFailCode=0\n", ScanNoScanner, true},
        {"block -1", "FailAfterLines=38\nFailCode=-1\n", ScanNotResponding, true},
        {"block -2", "FailAfterLines=38\nFailCode=-2\n", ScanDeviceError, true},
        {"block -3", "FailAfterLines=38\nFailCode=-3\n", ScanMisfeed, true},
        {"block -4", "FailAfterLines=38\nFailCode=-4\n", ScanAborted, true},
        {"block -6", "FailAfterLines=38\nFailCode=-6\n", ScanPaperJam, true},
        {"block -7", "FailAfterLines=190\nFailCode=-7\n", ScanDiskError, true},
        {"block -8", "FailAfterLines=38\nFailCode=-8\n", ScanPortBusy, true},
        {"block -9", "FailAfterLines=38\nFailCode=-9\n", ScanOutOfMemory, true},
        {"block -10", "FailAfterLines=38\nFailCode=-10\n", ScanDeviceError, true},
        {"block -300", "FailAfterLines=38\nFailCode=-300\n", ScanDeviceError, true},
        {"block 65536", "FailAfterLines=38\nFailCode=65536\n", ScanNoScanner, true},
        {"jam", "FeedPage=0\n", ScanPaperJam, true},
        {"-5 at once", "Lines=0\n", ScanMisfeed, true},
    };
    for (const Case& c : cases) {
        Driver(c.script);
        WriteFile(image, "an older file");
        EXPECT_EQ(Scan(Page(Color, 300, 350, 200)), c.result) << c.name;
        EXPECT_FALSE(fs::exists(image)) << c.name;
        std::string calls = Calls();
        EXPECT_EQ(calls.find("IO_FeedPage") != std::string::npos, c.fed) << c.name;
        EXPECT_THAT(calls, HasSubstr("IO_EndScanPage\n")) << c.name;
        EXPECT_TRUE(platform::IsWindowEnabled(app));
    }

    // No driver at all.
    UnloadDriver();
    gSession.driverModule = nullptr;
    WriteFile(image, "an older file");
    EXPECT_EQ(Scan(Page(Gray, 300, 350, 200)), ScanNotResponding);
    EXPECT_FALSE(fs::exists(image));
}

TEST_F(ScannerTest, TheImageFileCannotBeMade) {
    Driver("");
    platform::SetDiskLimits(platform::DiskLimits{-1, 0});  // no room
    EXPECT_EQ(Scan(Page(Gray, 300, 350, 200)), ScanDiskError);
    EXPECT_THAT(Calls(), Not(HasSubstr("IO_FeedPage")));
    platform::SetDiskLimits(platform::DiskLimits{});

    ForgetCalls();
    image = (scratch.path() / "missing-folder" / "x.bmp").generic_string();
    EXPECT_EQ(Scan(Page(Gray, 300, 350, 200)), ScanDiskError);
    EXPECT_EQ(Calls(), "IO_StartScanPage\nIO_GetPaperState\nIO_EndScanPage\n");
}

TEST_F(ScannerTest, ADiskThatFillsUpAtAnyPointOfThePageLeavesNoFile) {
    // 2000-pixel gray lines, 11 blocks of 29 lines and one of 1; with Lines=100 the page ends
    // early and is truncated, which writes again, or kept whole, with the rest made white.
    const uint64_t header = 1078, row = 2000;
    struct Case {
        const char* script;
        bool truncate;
        uint64_t needed;  // bytes written by a good page
    } cases[] = {
        {"", true, header + 300 * row},
        {"", false, header + 300 * row},
        {"Lines=100\n", true, header + 100 * row + 54 + 100 * row},
        {"Lines=100\n", false, header + 100 * row + 200 * row},
    };
    for (const Case& c : cases) {
        for (uint64_t limit = 0; limit < c.needed; limit += c.needed / 17 + 1) {
            Driver(c.script);
            platform::SetDiskLimits(platform::DiskLimits{int64_t(limit), -1});
            EXPECT_EQ(Scan(Page(Gray, 100, 2000, 300), true, c.truncate), ScanDiskError)
                << c.script << " " << limit;
            EXPECT_FALSE(fs::exists(image)) << limit;
            EXPECT_TRUE(platform::IsWindowEnabled(app));
        }
        platform::SetDiskLimits(platform::DiskLimits{int64_t(c.needed), -1});
        EXPECT_EQ(Scan(Page(Gray, 100, 2000, 300), true, c.truncate), ScanOK) << c.script;
        platform::SetDiskLimits(platform::DiskLimits{});
    }
}

#ifndef _WIN32  // read back with Python, which only the Linux lane has
TEST_F(ScannerTest, ADriverThatClaimsMoreLinesThanAskedWritesNothingOutside) {
    // Blocks of 200 lines. Only the lines asked for are taken; a short block that claims more
    // than it holds brings its claim, up to what was asked, from the zero-filled buffer.
    // (The sanitizer build checks that nothing is read or written outside.)
    struct Case {
        const char* script;
        int32_t lines, height;
    } cases[] = {
        {"ExtraLines=5\n", 500, 500},
        {"ExtraLines=30000\n", 500, 500},
        {"Lines=100\nExtraLines=7\n", 100, 107},
        {"Lines=100\nExtraLines=300\n", 100, 200},
    };
    for (const Case& c : cases) {
        Driver(c.script);
        ASSERT_EQ(Scan(Page(Gray, 100, 300, 500)), ScanOK) << c.script;
        PilImage read;
        ASSERT_TRUE(ReadWithPil(image, &read));
        EXPECT_EQ(read.width, 300);
        EXPECT_EQ(read.height, c.height);
        // A false claim's zero rows go above the real ones (blocks come bottom line first).
        int32_t invented = c.height - c.lines;
        PilImage real = read;
        real.height = c.lines;
        real.rgb = read.rgb.substr(size_t(invented) * 300 * 3);
        EXPECT_TRUE(MatchesPage(real, 8, c.lines)) << c.script;
        EXPECT_EQ(read.rgb.substr(0, size_t(invented) * 300 * 3).find_first_not_of('\0'),
                  std::string::npos);
    }
}
#endif

TEST_F(ScannerTest, AbortDuringTheFifthBlockKeepsThatBlockThenEndsThePage) {
    // The user acts on the progress window while the driver works on the fifth block.
    enum How { kClick, kEnter, kEscape };
    static How how;
    static int blocks;
    static IoGetImageBlock realBlock;
    for (How h : {kClick, kEnter, kEscape}) {
        Driver("");
        how = h;
        blocks = 0;
        realBlock = gSession.driverCalls.GetImageBlock;
        gSession.driverCalls.GetImageBlock = [](uint8_t* buffer, int32_t lines, ScanSettings* s,
                                                int32_t width, int32_t total) -> int32_t {
            if (++blocks == 5) {
                platform::HWND progress =
                    platform::FindWindowU8(platform::kDialogClass, "Lumo A6 V1.1");
                EXPECT_TRUE(platform::IsWindowVisible(progress));
                if (how == kClick)
                    platform::ClickControl(platform::GetDlgItem(progress, platform::IDCANCEL));
                else
                    platform::PostMessageU8(
                        progress, platform::WM_KEYDOWN,
                        how == kEnter ? platform::VK_RETURN : platform::VK_ESCAPE, 0);
            }
            return realBlock(buffer, lines, s, width, total);
        };
        EXPECT_EQ(Scan(Page(Gray, 300, 850, 1100)), ScanAborted);
        EXPECT_EQ(blocks, 5);
        EXPECT_FALSE(fs::exists(image));
        EXPECT_THAT(Calls(), HasSubstr("IO_GetImageBlock(109)\nIO_FeedPage\nIO_EndScanPage\n"));
        EXPECT_FALSE(platform::FindWindowU8(platform::kDialogClass, "Lumo A6 V1.1"));
    }
}

TEST_F(ScannerTest, GermanBlackAndWhitePagesPauseAfterEveryBlock) {
    struct Case {
        const char* language;
        int16_t mode;
        int16_t dpi;
        uint32_t pause;
    } cases[] = {
        {"1215", BlackWhite, 300, 2 * 2000},  // 1080 x 660: blocks of 441 and 219 lines
        {"1215", BlackWhite, 200, 1 * 2000}, {"1215", BlackWhite, 150, 0}, {"1215", Gray, 300, 0},
        {"1210", BlackWhite, 300, 0},
    };
    for (const Case& c : cases) {
        platform::WriteProfileStringU8("MAIN", "Language", c.language);
        Driver("");
        uint32_t before = platform::GetTickCount();
        ASSERT_EQ(Scan(Page(c.mode, c.dpi, 360, 220)), ScanOK);
        EXPECT_EQ(platform::GetTickCount() - before, c.pause) << c.language << " " << c.dpi;
    }
}

#ifndef _WIN32  // read back with Python, which only the Linux lane has
TEST_F(ScannerTest, BitmapFilesHaveTheirPalettesAndCanBeStacked) {
    struct Case {
        int bits;
        uint32_t entries;
        uint8_t entry1, entry15;
    } cases[] = {{1, 2, 255, 0}, {4, 16, 16, 255}, {8, 256, 1, 15}, {24, 0, 0, 0}};
    for (const Case& c : cases) {
        ASSERT_EQ(CreateBitmapFile(image.c_str(), c.bits, 600, 33, 7, true), 1);
        std::string bytes = ReadFile(image);
        uint32_t offset, used, size;
        memcpy(&offset, bytes.data() + 10, 4);
        memcpy(&used, bytes.data() + 46, 4);
        memcpy(&size, bytes.data() + 2, 4);
        EXPECT_EQ(offset, 54 + 4 * c.entries);
        EXPECT_EQ(used, c.entries);
        EXPECT_EQ(size, bytes.size());
        EXPECT_EQ(bytes.size(), offset + 7u * BytesPerRow(c.bits, 33));
        if (c.entries >= 16) {
            EXPECT_EQ(uint8_t(bytes[54 + 4 * 1]), c.entry1);
            EXPECT_EQ(uint8_t(bytes[54 + 4 * 15 + 2]), c.entry15);
        }
        EXPECT_EQ(bytes.find_first_not_of('\xFF', offset), std::string::npos);  // white
        PilImage read;
        ASSERT_TRUE(ReadWithPil(image, &read));
        EXPECT_EQ(read.dpi, 600);
    }

    // Two sides of a card: the first goes on top of the second, in the second file.
    std::string front = (scratch.tmp() / "front.bmp").generic_string(), back = image;
    ASSERT_EQ(CreateBitmapFile(front.c_str(), 8, 200, 720, 440, false), 1);
    ASSERT_EQ(CreateBitmapFile(back.c_str(), 8, 200, 720, 440, false), 1);
    {
        platform::File f, b;
        ASSERT_TRUE(f.OpenExclusive(front));
        ASSERT_TRUE(b.OpenExclusive(back));
        std::string rows(720 * 440, '\x20'), backRows(720 * 440, '\xC0');
        ASSERT_TRUE(f.WriteAt(1078, rows.data(), rows.size()));
        ASSERT_TRUE(b.WriteAt(1078, backRows.data(), backRows.size()));
    }
    std::string narrow = (scratch.tmp() / "narrow.bmp").generic_string();
    ASSERT_EQ(CreateBitmapFile(narrow.c_str(), 8, 200, 700, 440, true), 1);
    std::string narrowBefore = ReadFile(narrow), backBefore = ReadFile(back);
    EXPECT_FALSE(AppendBitmapFile(narrow.c_str(), back.c_str()));
    EXPECT_EQ(ReadFile(narrow), narrowBefore);
    EXPECT_EQ(ReadFile(back), backBefore);

    EXPECT_TRUE(AppendBitmapFile(front.c_str(), back.c_str()));
    PilImage read;
    ASSERT_TRUE(ReadWithPil(back, &read));
    EXPECT_EQ(read.width, 720);
    EXPECT_EQ(read.height, 880);
    EXPECT_EQ(uint8_t(read.rgb[0]), 0x20);                      // top: the front
    EXPECT_EQ(uint8_t(read.rgb[size_t(720) * 879 * 3]), 0xC0);  // bottom: the back
    EXPECT_EQ(uint8_t(read.rgb[size_t(720) * 440 * 3]), 0xC0);
    EXPECT_EQ(uint8_t(read.rgb[size_t(720) * 439 * 3]), 0x20);
    EXPECT_EQ(fs::file_size(back), 1078u + 720u * 880u);
}
#endif

TEST(RowHelpers, FlipRowsAndSwapRedBlue) {
    uint8_t rows[3][8] = {
        {1, 2, 3, 4, 5, 6, 7, 8}, {9, 9, 9, 9, 9, 9, 9, 9}, {3, 2, 1, 6, 5, 4, 0, 0}};
    FlipRows(&rows[0][0], 3, 8);
    EXPECT_EQ(rows[0][0], 3);
    EXPECT_EQ(rows[2][0], 1);
    SwapRedBlue(&rows[0][0], 3, 8);
    const uint8_t want0[8] = {1, 2, 3, 4, 5, 6, 0, 0};  // the two padding bytes stay
    EXPECT_EQ(memcmp(rows[0], want0, 8), 0);
    uint8_t two[2] = {1, 2};
    SwapRedBlue(two, 1, 2);
    EXPECT_EQ(two[0], 1);
}

}  // namespace
}  // namespace lumo::test
