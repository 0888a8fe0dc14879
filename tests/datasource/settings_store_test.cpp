// The settings store, driven in-process on the session of the linked data source core.
#include "datasource/engine/settings_store.h"

#include "datasource/engine/driver.h"
#include "datasource/twain/session.h"
#include "platform/application.h"
#include "support/test_support.h"

namespace lumo::test {
namespace {

// Fixture around the global session: SetUp points the application at an INI path in a scratch
// folder and resets gSession.settings, so nothing leaks in from an earlier test. The reference s
// shows what LoadScanSettings stored, and changes made through it are what SaveScanSettings
// writes.
class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        profile = (scratch.tmp() / "LUMOA6.INI").generic_string();
        platform::TheApp().profileName = profile.c_str();
        gSession.settings = ScanSettings{};
    }
    void TearDown() override {
        if (gSession.driverModule) UnloadDriver();
    }
    // Loads a test driver with the given script into the session, as an open would.
    void UseDriver(const std::string& script) {
        // ASSERT_TRUE returns from this helper alone, so after a failed load the calling test body
        // still runs on.
        fs::path d = InstallTestDriver(scratch.path() / "drv", "d.dll", script);
        gSession.driverModule = platform::LoadLibraryU8(d.generic_string().c_str());
        ASSERT_TRUE(gSession.driverModule);
        ASSERT_TRUE(BindDriverFunctions());
    }
    void Profile(const std::string& text) { WriteFile(profile, text); }

    ScratchDir scratch;
    std::string profile;
    ScanSettings& s = gSession.settings;
};

// No profile is written here, so the values come from the defaults. The default scan mode follows
// the driver: Color when it reports colour, otherwise Gray.
TEST_F(SettingsStoreTest, AnEmptyProfileLoadsTheDefaults) {
    for (bool color : {false, true}) {
        UseDriver(color ? "Color=1\n" : "Color=0\n");
        // A non-zero start value proves that the load writes scanSize; without it, the 0 expected
        // below could be left over from before.
        s.scanSize = 7;
        LoadScanSettings(nullptr);
        EXPECT_EQ(s.scanMode, color ? Color : Gray);
        EXPECT_EQ(s.resolution, 300);
        EXPECT_EQ(s.threshold, 128);
        EXPECT_EQ(s.halftone, 1);
        EXPECT_EQ(s.scanSize, 0);
        for (const ChannelTone& t : s.tone) {
            EXPECT_EQ(t.bright, 0);
            EXPECT_EQ(t.contrast, 0);
            EXPECT_EQ(t.gamma, 10);
            EXPECT_EQ(t.highlight, 255);
            EXPECT_EQ(t.shadow, 0);
        }
        EXPECT_EQ(s.top, 0);
        EXPECT_EQ(s.left, 0);
        EXPECT_EQ(s.bottom, 1100);
        EXPECT_EQ(s.right, 850);
        // UseDriver overwrites the stored handle, so this driver has to go before the next pass
        // loads another.
        UnloadDriver();
    }
}

// A rejected value falls back to its own default, not to the nearest limit: resolution 1200
// against a limit of 600 gives 300, and contrast 101 gives 0. Values in range stand, such as
// brightness -100, gamma 99 and shadow 254.
TEST_F(SettingsStoreTest, OutOfRangeValuesAreReplacedOneByOne) {
    UseDriver("Color=0\nMaxResolution=600\n");
    Profile(
        "[Untitle_SET]\n"
        "scan mode=4\nresolution=1200\nThreshold=256\nChannel=4\nFilter Type=1\n"
        "R_gamma=0\nG_gamma=-5\nB_gamma=99\nA_bright=-100\nA_contrast=101\nA_highlight=0\n"
        "A_shadow=254\nExposure Time=-1\nhalftone=9\nTop=10\nBottom=1400\nRight=600\nLeft=20\n");
    LoadScanSettings(nullptr);
    EXPECT_EQ(s.scanMode, Gray);  // colour is refused by a grey driver
    EXPECT_EQ(s.resolution, 300);
    EXPECT_EQ(s.threshold, 128);
    EXPECT_EQ(s.channel, 0);
    EXPECT_EQ(s.filterType, 0);  // the driver has no filters
    EXPECT_EQ(s.tone[kToneRed].gamma, 10);
    EXPECT_EQ(s.tone[kToneGreen].gamma, 10);
    EXPECT_EQ(s.tone[kToneBlue].gamma, 99);
    EXPECT_EQ(s.tone[kToneAll].bright, -100);
    EXPECT_EQ(s.tone[kToneAll].contrast, 0);
    EXPECT_EQ(s.tone[kToneAll].highlight, 255);
    EXPECT_EQ(s.tone[kToneAll].shadow, 254);
    EXPECT_EQ(s.exposureTime, 0);
    EXPECT_EQ(s.halftone, 9);
    // "Right" 600 is outside 0..401 and loads as 850; the rest of the frame stands.
    EXPECT_EQ(s.top, 10);
    EXPECT_EQ(s.bottom, 1400);
    EXPECT_EQ(s.left, 20);
    EXPECT_EQ(s.right, 850);
}

// Left 380 and Right 400 are in range one by one but leave a frame 20 wide. That resets all four
// edges, even though Top and Bottom are 200 apart.
TEST_F(SettingsStoreTest, ANarrowFrameIsResetWhole) {
    Profile("[Untitle_SET]\nLeft=380\nRight=400\nTop=100\nBottom=300\n");
    LoadScanSettings(nullptr);
    EXPECT_EQ(s.left, 0);
    EXPECT_EQ(s.right, 850);
    EXPECT_EQ(s.top, 0);
    EXPECT_EQ(s.bottom, 1100);
}

TEST_F(SettingsStoreTest, TheResolutionLimitComesFromTheDriver) {
    Profile("[Untitle_SET]\nresolution=1200\n");
    UseDriver("MaxResolution=1200\n");
    LoadScanSettings(nullptr);
    EXPECT_EQ(s.resolution, 1200);
    UnloadDriver();
    LoadScanSettings(nullptr);  // without a driver the limit is 200
    // The fallback of 300 is not itself held to the limit of 200.
    EXPECT_EQ(s.resolution, 300);
    UseDriver("MaxResolution=100\nFilters=3\n");  // raised to 200
    Profile("[Untitle_SET]\nresolution=200\nFilter Type=3\n");
    LoadScanSettings(nullptr);
    EXPECT_EQ(s.resolution, 200);
    EXPECT_EQ(s.filterType, 3);
}

// With a null name the load takes "Current Setting" and adds "_SET", so Office selects
// [Office_SET] over [Untitle_SET]. A name passed by the caller is used directly.
TEST_F(SettingsStoreTest, TheCurrentSetNamesTheSection) {
    Profile("[Scan Settings]\nCurrent Setting=Office\n[Office_SET]\nresolution=150\n"
            "[Untitle_SET]\nresolution=100\n");
    LoadScanSettings(nullptr);
    EXPECT_EQ(s.resolution, 150);
    Profile("[Mine_SET]\nresolution=75\n");
    LoadScanSettings("Mine");
    EXPECT_EQ(s.resolution, 75);
}

TEST_F(SettingsStoreTest, SavingWritesAll42KeysAndKeepsTheRestOfTheFile) {
    Profile("; hand-edited\n[Untitle_SET]\nmy own key=1\nresolution=75\n\n[MAIN]\nLanguage=1215\n");
    LoadScanSettings(nullptr);
    s.scanSize = 3;
    s.tone[kToneBlue].shadow = 12;
    SaveScanSettings(nullptr);
    std::string text = ReadFile(profile);
    // rfind at position 0 tests for a prefix. The resolution line stays where it stood, and
    // missing keys are appended after the section's last line, starting with scan mode.
    EXPECT_EQ(text.rfind("; hand-edited\n[Untitle_SET]\nmy own key=1\nresolution=75\nscan mode=1\n", 0), 0u)
        << text;
    EXPECT_NE(text.find("\nB_shadow=12\n"), std::string::npos);
    EXPECT_NE(text.find("Right=850\nscan size=3\n\n[MAIN]\nLanguage=1215\n"), std::string::npos) << text;
    int keys = 0;
    size_t section = text.find("[Untitle_SET]"), end = text.find("[MAIN]");
    // Stopping at [MAIN] leaves Language out of the count, and a second resolution line would make
    // it 44. When no '=' is left, find returns npos, which ends the loop.
    for (size_t at = text.find('=', section); at < end; at = text.find('=', at + 1)) ++keys;
    EXPECT_EQ(keys, 43);  // 42 of ours and the hand-written one

    // A following load leaves scan size at 0 whatever was written.
    LoadScanSettings(nullptr);
    EXPECT_EQ(s.scanSize, 0);
    EXPECT_EQ(s.tone[kToneBlue].shadow, 12);
}

// The name is cut to eight characters, and spaces, slashes, backslashes, colons and leading dots
// become underscores. "../../x" gives "___.._x": the first two dots are replaced, the later two
// kept. An empty product name gives "_".
TEST_F(SettingsStoreTest, OemSwitchUsesAPlainPerApplicationFile) {
    struct Case {
        const char* productName;
        const char* fileName;
    } cases[] = {
        {"My Scan App", "My_Scan_.INI"}, {"Viewer", "Viewer.INI"},   {"../../x", "___.._x.INI"},
        {"..", "__.INI"},                {"a/b\\c:d", "a_b_c_d.INI"}, {"", "_.INI"},
    };
    for (const Case& c : cases) {
        char name[260];
        BuildOemProfileName(c.productName, name, sizeof name);
        EXPECT_STREQ(name, c.fileName) << c.productName;
    }

    Profile("[Scan Settings]\nOEM=1\n");
    strcpy(gSession.appIdentity.ProductName, "My Scan App");
    ApplyOemSwitch();
    EXPECT_STREQ(platform::TheApp().profileName, "My_Scan_.INI");
    s.resolution = 150;
    SaveScanSettings(nullptr);
    EXPECT_TRUE(fs::exists(scratch.config() / "My_Scan_.INI"));

    strcpy(gSession.appIdentity.ProductName, "../../x");
    // The first switch changed profileName, so the file holding OEM=1 has to be made current
    // again.
    platform::TheApp().profileName = profile.c_str();
    ApplyOemSwitch();
    SaveScanSettings(nullptr);
    EXPECT_TRUE(fs::exists(scratch.config() / "___.._x.INI"));
    EXPECT_FALSE(fs::exists(scratch.path() / "x.INI"));
    platform::TheApp().profileName = profile.c_str();
}

TEST_F(SettingsStoreTest, GarbageInTheProfileLoadsDefaults) {
    std::string junk = "[Untitle_SET]\nresolution=\x01\x02zz\nThreshold=" + std::string(5000, '9') +
                       "\n" + std::string(70000, '#') + "\nTop=abc\n";
    // The explicit length is needed because the literal begins with a zero byte, where the plain
    // constructor would stop.
    junk += std::string("\0\xff\xfe", 3);
    Profile(junk);
    LoadScanSettings(nullptr);
    EXPECT_EQ(s.resolution, 300);
    EXPECT_EQ(s.top, 0);
    // A 5000-digit number fits no integer type, so the test asserts the range and not a particular
    // value.
    EXPECT_GE(s.threshold, 0);
    EXPECT_LE(s.threshold, 255);
}

}  // namespace
}  // namespace lumo::test
