// The settings window in-process: which controls each layout shows, how the controls are loaded
// from the scan settings and written back at Scan, the custom size caption, the pictures that
// follow the radios and the scanner-button poll. A test user acts on the window whenever it is
// idle; its owner is a plain window that collects what the dialog posts to its host.
#include "datasource/ui/settings_dialog.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "datasource/engine/driver.h"
#include "datasource/twain/session.h"
#include "datasource/ui/resources.h"
#include "platform/application.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "support/test_support.h"

namespace lumo::test {
namespace {

using platform::HWND;

// The layout test looks for every id here in every layout, so a control has to exist even where it
// is hidden. A new control has to be added to this list, or neither its visibility nor its
// translation is checked.
constexpr int32_t kAllControls[] = {1,    2,    3,    4,    1149, 1143, 1151, 1264, 1265, 1266,
                                    1267, 1268, 1269, 1144, 1152, 1154, 1155, 1156, 1157, 1158,
                                    1146, 1056, 1175, 1176, 1177, 1147, 1113, 1114, 1115, 1023,
                                    1024, 1025, 1019, 1020, 1021, 1150, 1191};

// The scan settings live in the global gSession and are not reset by SetUp or TearDown, so a test
// that depends on their values assigns a fresh ScanSettings before it opens the window.
class SettingsDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::UseManualClock(true);
        Product("LUMOA6");
        owner =
            platform::CreateWindowU8("TestHost", "", platform::WS_POPUP, {0, 0, 10, 10}, nullptr);
        // Message boxes are recorded and answered at once with the default for their type, so a
        // box cannot hold up a test that has no user to close it.
        platform::SetMessageBoxPolicy([this](const platform::MessageBoxRequest& request) {
            boxes.push_back(request.text);
            return platform::DefaultMessageBoxAnswer(request.type);
        });
    }
    void TearDown() override {
        // The message box policy captures this fixture and idle policies capture locals of the
        // tests, so both are removed before those objects go away.
        platform::SetModalIdlePolicy(nullptr);
        platform::SetMessageBoxPolicy(nullptr);
        platform::UseManualClock(false);
        if (gSession.driverModule) UnloadDriver();
        platform::DestroyWindow(owner);
    }
    // The key changes the product name alone: the profile is the same LUMOA6.INI in the scratch
    // directory for every product, so values written under one key are still there for the next.
    // The path is kept in a member because profileName is set from its c_str(). Language 1210 is
    // English.
    void Product(const std::string& key) {
        platform::InitApplication((scratch.path() / (key + ".ds")).generic_string());
        profile = (scratch.path() / "LUMOA6.INI").generic_string();
        platform::TheApp().profileName = profile.c_str();
        platform::WriteProfileIntU8("MAIN", "Language", 1210);
    }
    void UseDriver(const std::string& script) {
        driver = InstallTestDriver(scratch.path() / "drv", "d.dll", script, "testdrv");
        gSession.driverModule = platform::LoadLibraryU8(driver.generic_string().c_str());
        ASSERT_TRUE(gSession.driverModule);
        ASSERT_TRUE(BindDriverFunctions());
    }
    // Runs the window; act is called once, on the first idle moment of the settings window itself
    // (not of its sub-dialogs), and later idle moments are left to the timers.
    intptr_t Run(int32_t layout, const std::function<void(HWND)>& act) {
        bool acted = false;
        platform::SetModalIdlePolicy([&](HWND dialog) {
            // Control 1269 tells the settings window from the calibration prompt, the language
            // picker and the card wait, which can be open in front of it. Returning false leaves
            // the idle moment to the timers.
            if (acted || !platform::GetDlgItem(dialog, 1269)) return false;
            // Set before act runs, so that an idle moment reached from within act cannot start it
            // a second time.
            acted = true;
            act(dialog);
            return true;
        });
        SettingsDialog dialog(owner, "Lumo A6 V1.1", layout);
        return dialog.DoModal();
    }
    // The commands the window posted to its host.
    std::vector<uintptr_t> HostCommands() {
        std::vector<uintptr_t> commands;
        platform::MSG msg;
        // This empties the owner's queue, dropping messages other than WM_COMMAND, so a second
        // call returns just what was posted since the first.
        while (platform::PeekMessageU8(&msg, owner, platform::PM_REMOVE))
            if (msg.message == platform::WM_COMMAND) commands.push_back(msg.wParam);
        return commands;
    }
    // The command waits in the queue until the running policy has returned, so a test can press a
    // button as its last act and still use the dialog's controls before that. ClickControl is used
    // instead where the effect has to be visible on the next line.
    static void Press(HWND dialog, int32_t id) {
        platform::PostMessageU8(dialog, platform::WM_COMMAND, platform::WPARAM(id), 0);
    }
    // Gives the first checked id in the order of the list, or 0 if none is checked, as in layout
    // 201 where the paper radios are hidden.
    static int32_t CheckedOf(HWND dialog, std::initializer_list<int32_t> ids) {
        for (int32_t id : ids)
            if (platform::GetCheck(platform::GetDlgItem(dialog, id)) == 1) return id;
        return 0;
    }

    ScratchDir scratch;
    std::string profile;
    fs::path driver;
    HWND owner = nullptr;
    std::vector<std::string> boxes;
};

TEST_F(SettingsDialogTest, EachLayoutShowsItsControlsAndHidesTheRest) {
    struct Case {
        int32_t layout;
        std::set<int32_t> shown;
    };
    // The controls every layout shows: Scan, Cancel, Calibrate, the resolution and image labels
    // and icons, 200 to 600 dpi, black and white and gray.
    const std::set<int32_t> common = {1,    2,    3,    1144, 1152, 1155, 1156,
                                      1157, 1158, 1146, 1056, 1175, 1176};
    // The custom size radio 1269, its Set button 4 and the paper picture 1143 appear together. The
    // preset paper radios differ by layout, so they are listed in the rows.
    const std::set<int32_t> paper = {1143, 1151, 4, 1269};
    // The brightness and contrast group with the Reset button 1150. The threshold controls 1115,
    // 1021 and 1025 are left out because 603 shows them and 602 does not.
    const std::set<int32_t> sliders = {1147, 1113, 1019, 1023, 1114, 1020, 1024, 1150};
    // Builds the expected set as a union, so an id named twice does no harm. Layout 198, for
    // example, is the 13 common controls, the 4 paper ones, and 1149 and 1265, which makes 19.
    auto with = [&](std::initializer_list<std::set<int32_t>> parts, std::set<int32_t> more) {
        std::set<int32_t> all = common;
        for (const auto& part : parts) all.insert(part.begin(), part.end());
        all.insert(more.begin(), more.end());
        return all;
    };
    const Case cases[] = {
        {195, with({paper}, {1149, 1264, 1265, 1266, 1267, 1177})},
        {604, with({paper}, {1149, 1264, 1265, 1266, 1267, 1177})},
        {198, with({paper}, {1149, 1265})},
        {201, with({}, {})},
        {602, with({paper, sliders}, {1268, 1177})},
        {603, with({paper, sliders}, {1264, 1265, 1266, 1267, 1177, 1115, 1021, 1025})},
        {605, with({paper}, {1149, 1265, 1154})},
        {606, with({paper}, {1149, 1264, 1265, 1266, 1267, 1154, 1177, 1191})},
    };
    for (const Case& c : cases) {
        std::set<int32_t> shown, missing;
        int32_t height = 0;
        Run(c.layout, [&](HWND dialog) {
            for (int32_t id : kAllControls) {
                HWND control = platform::GetDlgItem(dialog, id);
                // Absent controls are collected apart from hidden ones, since a control that was
                // not created at all would otherwise pass as correctly hidden.
                if (!control) missing.insert(id);
                if (platform::IsWindowVisible(control)) shown.insert(id);
            }
            height = platform::GetClientRect(dialog).bottom;
            Press(dialog, platform::IDCANCEL);
        });
        EXPECT_THAT(missing, ::testing::IsEmpty()) << c.layout;
        EXPECT_EQ(shown, c.shown) << c.layout;
        // Dialog units depend on the font, so the probe carries a font name and size for
        // converting the expected height to pixels. Layout 603 is 229 units high and the others
        // 186, which leaves room for its third slider.
        const platform::DialogTemplate probe{0, "",      0, 0, 0, 286, 186, "MS Sans Serif",
                                             8, nullptr, 0};
        EXPECT_EQ(height, platform::DialogUnitsToPixelsY(probe, c.layout == 603 ? 229 : 186))
            << c.layout;
    }
}

TEST_F(SettingsDialogTest, ControlsLoadFromTheSettingsAndScanWritesThemBack) {
    // The edges are in hundredths of an inch, so {0, 0, 350, 200} is 3.5 inches high and 2.0 wide.
    // The comparison operator lets a single EXPECT_EQ check all four.
    struct Frame {
        int16_t top, left, bottom, right;
        bool operator==(const Frame&) const = default;
    };
    struct Case {
        const char* product;
        int32_t layout;
        // the settings at opening
        int16_t resolution, scanMode;
        // A frame matching no preset falls back to a radio that depends on the layout: {0, 0,
        // 1100, 850} opens with 1269 in 195, with 1268 in 602 and with 1264 in 603. In 201 nothing
        // is checked.
        Frame frame;
        // Out-of-range values are pulled in on the way through the controls. Threshold 0 comes
        // back as 1 and 255 as 254, and brightness -150 comes back as -100.
        int16_t threshold, bright, contrast;
        // the radios checked at opening (0: none)
        int32_t paper, dpi, image;
        // the settings after Scan
        int16_t resolutionAfter, scanModeAfter;
        // Scan writes the size of the checked radio, not the frame it was given. In 602 that is
        // 583 by 394, which is 148 by 100 mm rounded to hundredths of an inch.
        Frame frameAfter;
        int16_t thresholdAfter, brightAfter;
    };
    // One case a line.
    // clang-format off
    const Case cases[] = {
        // The load default: no preset matches; the custom size in inches is 2.0 x 3.5.
        {"LUMOA6", 195, 150, 3, {0, 0, 1100, 850}, 0, -150, 50, 1269, 1156, 1175, 300, 2, {0, 0, 350, 200}, 1, -100},
        {"LUMOA6", 602, 200, 1, {0, 0, 1100, 850}, 255, 20, -20, 1268, 1155, 1176, 200, 1, {0, 0, 583, 394}, 254, 20},
        {"LUMOA6", 603, 400, 4, {0, 0, 1100, 850}, 128, 0, 0, 1264, 1157, 1177, 400, 4, {0, 0, 220, 360}, 128, 0},
        // Hidden radios carry the frame through.
        {"LUMOA6", 198, 300, 2, {0, 0, 220, 360}, 0, 0, 0, 1264, 1156, 1175, 300, 2, {0, 0, 220, 360}, 1, 0},
        {"LUMOA6", 604, 300, 2, {0, 0, 360, 220}, 90, 0, 0, 1265, 1156, 1175, 300, 2, {0, 0, 360, 220}, 90, 0},
        {"LUMOA6", 606, 600, 4, {0, 0, 600, 400}, 128, 0, 0, 1267, 1158, 1177, 600, 4, {0, 0, 600, 400}, 128, 0},
        {"LUMOA6", 605, 100, 1, {0, 0, 500, 330}, 128, 0, 0, 1266, 1154, 1176, 100, 1, {0, 0, 500, 330}, 128, 0},
        // No paper radios: the frame stays as it was.
        {"LUMOA6", 201, 300, 2, {0, 0, 1100, 850}, 255, 0, 0, 0, 1156, 1175, 300, 2, {0, 0, 1100, 850}, 254, 0},
        {"LUMOA6", 201, 300, 2, {5, 7, 220, 360}, 0, 0, 0, 0, 1156, 1175, 300, 2, {5, 7, 220, 360}, 1, 0},
        // A frame off the origin is a custom one.
        {"LUMOA6", 195, 300, 2, {10, 0, 220, 360}, 128, 0, 0, 1269, 1156, 1175, 300, 2, {0, 0, 350, 200}, 128, 0},
        // The 3 by 5 inch photo is 3.40 inches wide for one product only.
        {"OEMK07", 195, 300, 2, {0, 0, 500, 330}, 128, 0, 0, 1269, 1156, 1175, 300, 2, {0, 0, 350, 200}, 128, 0},
        {"OEMK07", 195, 300, 2, {0, 0, 500, 340}, 128, 0, 0, 1266, 1156, 1175, 300, 2, {0, 0, 500, 340}, 128, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.layout) + " " + c.product);
        Product(c.product);
        ScanSettings& s = gSession.settings;
        // s refers to the global record that the previous row's Scan has just rewritten, so every
        // row starts from defaults before its own values go in.
        s = ScanSettings{};
        s.resolution = c.resolution, s.scanMode = c.scanMode;
        s.top = c.frame.top, s.left = c.frame.left, s.bottom = c.frame.bottom,
        s.right = c.frame.right;
        s.threshold = c.threshold, s.tone[0].bright = c.bright, s.tone[0].contrast = c.contrast;
        // -1 shows that the window was never acted on, which 0 could not, because 0 is the
        // expected answer when no radio is checked.
        int32_t paper = -1, dpi = -1, image = -1;
        Run(c.layout, [&](HWND dialog) {
            paper = CheckedOf(dialog, {1264, 1265, 1266, 1267, 1268, 1269});
            dpi = CheckedOf(dialog, {1154, 1155, 1156, 1157, 1158});
            image = CheckedOf(dialog, {1175, 1176, 1177});
            Press(dialog, platform::IDOK);
        });
        EXPECT_EQ(paper, c.paper);
        EXPECT_EQ(dpi, c.dpi);
        EXPECT_EQ(image, c.image);
        EXPECT_EQ(s.resolution, c.resolutionAfter);
        EXPECT_EQ(s.scanMode, c.scanModeAfter);
        EXPECT_EQ((Frame{s.top, s.left, s.bottom, s.right}), c.frameAfter);
        EXPECT_EQ(s.threshold, c.thresholdAfter);
        EXPECT_EQ(s.tone[0].bright, c.brightAfter);
        // Saved as the current set.
        EXPECT_EQ(platform::GetProfileIntU8("Untitle_SET", "resolution", -1), c.resolutionAfter);
    }
}

TEST_F(SettingsDialogTest, TheCustomCaptionFollowsTheLanguageAndTheSizeKeys) {
    // Without the size keys the language decides both unit and size: inches for English,
    // millimetres for German. Once MMINCH is present it wins over the language, so the last row
    // shows German text with inches.
    struct Case {
        int32_t language;
        int32_t unit;  // -1: keys absent
        const char* caption;
        // Millimetres are cut down, not rounded, to hundredths of an inch: 100 mm is 393.7 and
        // gives 393, and 55 mm is 216.5 and gives 216. The inch keys hold tenths, so 25 becomes
        // 2.5 inches and 250 here.
        int16_t bottom, right;
    } cases[] = {
        {1210, -1, "Custom (2.0\" x 3.5\")", 350, 200},
        {1215, -1, "Benutzerdefiniert (55 x 90 mm)", 354, 216},
        {1210, 1, "Custom (60 x 100 mm)", 393, 236},
        {1215, 0, "Benutzerdefiniert (2.5\" x 4.0\")", 400, 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        Product("LUMOA6");
        platform::WriteProfileIntU8("MAIN", "Language", c.language);
        // Both pairs of sizes are written whatever the unit, so a row also proves that the pair of
        // the other unit is ignored.
        if (c.unit >= 0) {
            platform::WriteProfileIntU8("MAIN", "MMINCH", c.unit);
            platform::WriteProfileIntU8("MAIN", "MMWIDE", 60);
            platform::WriteProfileIntU8("MAIN", "MMHIGH", 100);
            platform::WriteProfileIntU8("MAIN", "INWIDE", 25);
            platform::WriteProfileIntU8("MAIN", "INHIGH", 40);
        }
        gSession.settings = ScanSettings{};
        // This frame matches no preset, so layout 195 opens with the custom radio checked and Scan
        // writes the custom size, which is what the row measures.
        gSession.settings.bottom = 1100, gSession.settings.right = 850;
        std::string caption, language;
        Run(195, [&](HWND dialog) {
            caption = platform::GetDlgItemTextU8(dialog, 1269);
            language = platform::GetDlgItemTextU8(dialog, 1149);
            Press(dialog, platform::IDOK);
        });
        EXPECT_EQ(caption, c.caption);
        EXPECT_EQ(language, c.language == 1210 ? "Language..." : "Sprache...");
        EXPECT_EQ(gSession.settings.bottom, c.bottom);
        EXPECT_EQ(gSession.settings.right, c.right);
        // Product names the same profile file on every pass, so it is deleted here to keep the
        // size keys of one row out of the next.
        fs::remove(profile);
    }
}

TEST_F(SettingsDialogTest, RadiosChangeOnlyThePicturesAndTheSetButton) {
    gSession.settings = ScanSettings{};
    gSession.settings.bottom = 220, gSession.settings.right = 360;
    gSession.settings.resolution = 300, gSession.settings.scanMode = 2;
    // The steps run in one window and build on each other. A click of 0 reads the state at
    // opening. Paper radios change picture 1143, resolution radios 1144 and image radios 1146, and
    // the Set button is enabled just while 1269 is checked.
    struct Step {
        int32_t click;
        int32_t picture;
        intptr_t icon;
        bool setEnabled;
    } steps[] = {{0, 1143, 220, false},    {1269, 1143, 226, true},  {1266, 1143, 223, false},
                 {1267, 1143, 222, false}, {1265, 1143, 221, false}, {1158, 1144, 197, false},
                 {1157, 1144, 225, false}, {1155, 1144, 196, false}, {1156, 1144, 224, false},
                 {1177, 1146, 201, false}, {1176, 1146, 200, false}, {1175, 1146, 199, false}};
    std::vector<intptr_t> icons;
    std::vector<bool> setEnabled;
    intptr_t setFace = 0;
    Run(195, [&](HWND dialog) {
        for (const Step& step : steps) {
            // The click takes effect before the call returns, so the picture and the Set button
            // can be read in the same idle moment.
            if (step.click) platform::ClickControl(platform::GetDlgItem(dialog, step.click));
            icons.push_back(platform::GetImage(platform::GetDlgItem(dialog, step.picture)));
            setEnabled.push_back(platform::IsWindowEnabled(platform::GetDlgItem(dialog, 4)));
        }
        setFace = platform::GetImage(platform::GetDlgItem(dialog, 4));
        // Paper radio 1265 is checked by now, which Scan would store as bottom 360, so finding 220
        // afterwards shows that Cancel wrote nothing.
        Press(dialog, platform::IDCANCEL);
    });
    // The loop below indexes the recorded values by step, so it must not start if the window never
    // ran the steps.
    ASSERT_EQ(icons.size(), std::size(steps));
    for (size_t i = 0; i < std::size(steps); ++i) {
        EXPECT_EQ(icons[i], steps[i].icon) << steps[i].click;
        EXPECT_EQ(setEnabled[i], steps[i].setEnabled) << steps[i].click;
    }
    EXPECT_EQ(setFace, 226);
    // Cancel leaves the record as it was.
    EXPECT_EQ(gSession.settings.bottom, 220);
    EXPECT_EQ(gSession.settings.scanMode, 2);
    EXPECT_EQ(HostCommands(), std::vector<uintptr_t>{platform::IDCANCEL});
}

TEST_F(SettingsDialogTest, SliderValuesAndTheResetButton) {
    gSession.settings = ScanSettings{};
    gSession.settings.tone[0].bright = -20, gSession.settings.tone[0].contrast = 150;
    gSession.settings.threshold = 0;
    std::vector<std::string> before, after;
    // Layout 603 shows all three sliders. The contrast of 150 is loaded as 100% and the threshold
    // of 0 as 1, while Reset gives 0%, 0% and 128 whatever was loaded.
    Run(603, [&](HWND dialog) {
        for (int32_t id : {1019, 1020, 1021})
            before.push_back(platform::GetDlgItemTextU8(dialog, id));
        platform::ClickControl(platform::GetDlgItem(dialog, 1150));
        for (int32_t id : {1019, 1020, 1021})
            after.push_back(platform::GetDlgItemTextU8(dialog, id));
        Press(dialog, platform::IDCANCEL);
    });
    EXPECT_EQ(before, (std::vector<std::string>{"-20%", "100%", "1"}));
    EXPECT_EQ(after, (std::vector<std::string>{"0%", "0%", "128"}));
}

// Choosing German in the picker re-texts the open window at once: every control and the custom
// caption read as in a window opened in German, and the choice is in the profile.
TEST_F(SettingsDialogTest, TheLanguagePickerReTextsTheOpenWindow) {
    // The window title comes first and the controls follow in the order of kAllControls, so two
    // results can be compared position by position.
    auto texts = [](HWND dialog) {
        std::vector<std::string> all{platform::GetWindowTextU8(dialog)};
        for (int32_t id : kAllControls)
            all.push_back(platform::GetWindowTextU8(platform::GetDlgItem(dialog, id)));
        return all;
    };
    for (int32_t layout : {195, 603, 605}) {
        // The first window is opened in German as the reference. The profile then goes back to
        // English, so the second window can become German only through the picker.
        platform::WriteProfileIntU8("MAIN", "Language", 1215);
        std::vector<std::string> german;
        Run(layout, [&](HWND dialog) {
            german = texts(dialog);
            Press(dialog, platform::IDCANCEL);
        });
        platform::WriteProfileIntU8("MAIN", "Language", 1210);

        std::vector<std::string> english, switched;
        int step = 0;
        // A small state machine over two windows: step 0 opens the picker from the settings
        // window, step 1 clicks in the picker, step 2 reads the re-texted settings window. An idle
        // moment that fits no step returns false and leaves the count alone.
        platform::SetModalIdlePolicy([&](HWND dialog) {
            const bool settings = platform::GetDlgItem(dialog, 1269) != nullptr;
            if (settings && step == 0) {
                english = texts(dialog);
                Press(dialog, kIdLanguage);
            } else if (!settings && step == 1) {
                // The German picture, in the middle of the picker's second row.
                platform::Rect d = platform::GetWindowRect(dialog);
                platform::Rect c = platform::GetWindowRect(platform::GetDlgItem(dialog, 1135));
                // The click has to be relative to the dialog, so the dialog's corner is taken from
                // the centre of the picture. With the dialog at 100 and the picture from 140 to
                // 180, x is 160 - 100 = 60.
                platform::PostMessageU8(dialog, platform::WM_LBUTTONDOWN, 0,
                                        platform::MakePoint((c.left + c.right) / 2 - d.left,
                                                            (c.top + c.bottom) / 2 - d.top));
            } else if (settings && step == 2) {
                switched = texts(dialog);
                Press(dialog, platform::IDCANCEL);
            } else {
                return false;
            }
            ++step;
            return true;
        });
        SettingsDialog dialog(owner, "Lumo A6 V1.1", layout);
        dialog.DoModal();
        // Checked before the texts, because two lists that were never filled would tell nothing
        // about the switch.
        ASSERT_EQ(step, 3) << layout;
        EXPECT_EQ(switched, german) << layout;
        // Guards the comparison above, which would also hold if the language made no difference to
        // the texts.
        EXPECT_NE(switched, english) << layout;
        EXPECT_EQ(platform::GetProfileIntU8("MAIN", "Language", 0), 1215) << layout;
    }
}

TEST_F(SettingsDialogTest, TheScannerButtonScansAtTheNextPoll) {
    // CalibrationNeeded=0 keeps the calibration prompt from opening over the window, so the
    // elapsed time is that of the poll alone.
    UseDriver("ButtonPressed=1\nCalibrationNeeded=0\n");
    gSession.settings = ScanSettings{};
    gSession.settings.resolution = 300;
    uint32_t start = platform::GetTickCount();
    // Nobody touches the window: only the poll can end it.
    intptr_t result = Run(195, [](HWND) {});
    EXPECT_EQ(result, platform::IDOK);
    // Exactly one poll interval: the driver reports a press from the start, yet the read at
    // opening does not end the window.
    EXPECT_EQ(platform::GetTickCount() - start, SettingsDialog::kPollMs);
    EXPECT_EQ(HostCommands(), std::vector<uintptr_t>{platform::IDOK});
    // One read at opening that drops an earlier press, one at the tick.
    EXPECT_THAT(DriverCalls(driver),
                ::testing::HasSubstr("IO_IsButtonPressed\nIO_IsCalibrationNeeded\n"
                                     "IO_IsButtonPressed\n"));
}

TEST_F(SettingsDialogTest, CalibrationIsOfferedOverTheFreshWindow) {
    UseDriver("CalibrationNeeded=1\nCalibrate=1\n");
    std::vector<std::string> seen;
    // Run is not used here because its act skips windows without control 1269, and this test has
    // to see the calibration prompt as well. The title noted at each idle moment gives the order
    // in which the windows were in front.
    platform::SetModalIdlePolicy([&](HWND dialog) {
        seen.push_back(platform::GetWindowTextU8(dialog));
        if (platform::GetDlgItem(dialog, 1269)) {
            Press(dialog, platform::IDCANCEL);
            return true;
        }
        // The calibration prompt is left to the default policy, which carries it through so that
        // the settings window gets its turn and can be cancelled.
        return platform::DefaultModalIdlePolicy(dialog);
    });
    SettingsDialog dialog(owner, "Lumo A6 V1.1", 195);
    EXPECT_EQ(dialog.DoModal(), platform::IDCANCEL);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0], "Scanner Calibration");
    EXPECT_EQ(seen.back(), "Lumo A6 V1.1");
    EXPECT_THAT(DriverCalls(driver), ::testing::HasSubstr("IO_CalibrateScanner"));
}

TEST_F(SettingsDialogTest, NoCardInTheFeederWaitsAndGivesUpTheWholeWindow) {
    UseDriver("PaperOn=0\n");
    gSession.settings = ScanSettings{};
    uint32_t start = platform::GetTickCount();
    // OK is pressed once, in the settings window. The card wait that Scan then opens has no
    // control 1269, so its idle moments go to the timers until it gives up.
    intptr_t result = Run(603, [](HWND dialog) { Press(dialog, platform::IDOK); });
    // Giving up the wait closes the settings window too, and both the result and the command
    // posted to the host are Cancel although OK was pressed.
    EXPECT_EQ(result, platform::IDCANCEL);
    EXPECT_GE(platform::GetTickCount() - start, 30000u);
    EXPECT_EQ(HostCommands(), std::vector<uintptr_t>{platform::IDCANCEL});
    // The settings were saved before the wait.
    EXPECT_EQ(gSession.settings.threshold, 1);
}

TEST_F(SettingsDialogTest, TheDriverInformationSpot) {
    // The spot takes clicks at (425, 135) and (429, 131) but not 5 units to the left of or below
    // the first. Without a driver the box still appears, with an empty version and a zero Pid.
    struct Case {
        bool driver;
        int32_t x, y;
        const char* box;  // null: none
    } cases[] = {{false, 425, 135, "Driver Version:.\nPid:0X0000 CIS:0"},
                 {false, 420, 135, nullptr},
                 {false, 425, 140, nullptr},
                 {true, 429, 131, "Driver Version:01.00\nPid:0X3000 CIS:0"}};
    for (const Case& c : cases) {
        // A driver once loaded stays until TearDown, so rows that expect none have to come before
        // the one that loads it.
        if (c.driver && !gSession.driverModule) UseDriver("");
        boxes.clear();
        Run(195, [&](HWND dialog) {
            // Sent rather than posted, so the click is handled, and its box recorded, before
            // Cancel is queued.
            platform::SendMessageU8(dialog, platform::WM_LBUTTONDOWN, 0,
                                    platform::MakePoint(c.x, c.y));
            Press(dialog, platform::IDCANCEL);
        });
        if (c.box)
            EXPECT_EQ(boxes, std::vector<std::string>{c.box});
        else
            EXPECT_THAT(boxes, ::testing::IsEmpty());
    }
}

}  // namespace
}  // namespace lumo::test
