// twain-scan as a user runs it: through our Data Source Manager, against staged copies of the
// source with test drivers beside them.
#include "support/test_support.h"

namespace lumo::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Each test stages the sources it needs in its own scratch folder and then runs the tool as a
// child process pointed at that folder. The tests judge only the exit status and the printed text.
class TwainScanTest : public ::testing::Test {
  protected:
    fs::path Sources() const { return scratch.path() / "sources"; }
    // A copy of the source under key.ds with the driver its catalogue entry names.
    void Stage(const std::string& key, const std::string& driver, const std::string& script) {
        // copy_file does not create folders, and InstallTestDriver, which would, runs only after
        // the copy.
        fs::create_directories(Sources() / "lumo");
        fs::copy_file(StagedSource(), Sources() / "lumo" / (key + ".ds"),
                      fs::copy_options::overwrite_existing);
        InstallTestDriver(Sources() / "lumo", driver, script);
    }
    int Run(std::vector<std::string> arguments, std::string* out) {
        // The folder option goes in front of whatever the test passes, so even an empty list
        // reaches the tool with --source-dir.
        arguments.insert(arguments.begin(), {"--source-dir", Sources().generic_string()});
        return RunTool("twain-scan", arguments, out);
    }

    ScratchDir scratch;
};

TEST_F(TwainScanTest, ShowCapsPrintsEveryCapability) {
    Stage("LUMOA6", "OEMD00.DLL", "Color=1\nMaxResolution=1200\n");
    std::string out;
    ASSERT_EQ(Run({"--source", "Lumo A6 V1.1", "--show-caps"}, &out), 0) << out;
    EXPECT_THAT(out, HasSubstr("source: Lumo A6 V1.1 (Lumo A6 Scanner, Corvane Co.)\n"));
    // The count must agree with the table below, six rows of four names.
    EXPECT_THAT(out, HasSubstr("capabilities (24):\n"));
    const char* names[] = {
        "CAP_XFERCOUNT",     "ICAP_IMAGEFILEFORMAT", "ICAP_XFERMECH",       "ICAP_PLANARCHUNKY",
        "ICAP_PIXELFLAVOR",  "ICAP_CONTRAST",        "ICAP_BRIGHTNESS",     "ICAP_THRESHOLD",
        "ICAP_PIXELTYPE",    "ICAP_BITDEPTH",        "CAP_DEVICEONLINE",    "ICAP_COMPRESSION",
        "ICAP_UNITS",        "ICAP_XRESOLUTION",     "ICAP_YRESOLUTION",    "CAP_UICONTROLLABLE",
        "CAP_INDICATORS",    "ICAP_BITORDER",        "ICAP_PHYSICALHEIGHT", "ICAP_PHYSICALWIDTH",
        "CAP_FEEDERENABLED", "CAP_AUTOFEED",         "CAP_FEEDERLOADED",    "CAP_SUPPORTEDCAPS",
    };
    // The line break before the name and the " (0x" after it tie the match to a capability's own
    // heading, so a name merely mentioned elsewhere in the output does not pass.
    for (const char* name : names)
        EXPECT_THAT(out, HasSubstr("\n" + std::string(name) + " (0x")) << name;
    EXPECT_THAT(out, HasSubstr("ICAP_PIXELTYPE (0x0101)\n  current  RGB\n  default  BW\n"
                               "  values   BW, GRAY, RGB (enumeration; current RGB, default BW)\n"));
    // The top of 1200 follows MaxResolution in the driver's script; the negotiation test leaves
    // that key out and gets 600 at most.
    EXPECT_THAT(
        out, HasSubstr("ICAP_XRESOLUTION (0x1118)\n  current  300\n  default  300\n"
                       "  values   50 to 1200 in steps of 50 (range; default 300, current 300)\n"));
    EXPECT_THAT(out, HasSubstr("ICAP_PHYSICALWIDTH (0x1111)\n  current  4.01\n"));
    EXPECT_THAT(out, HasSubstr("CAP_XFERCOUNT (0x0001)\n  current  -1 (as many as wanted)\n"));
}

// Two sources lie in the same folder, so the product name has to pick the right one. The A8 driver
// is scripted without color and paper sensing, which shows in what its capabilities report.
TEST_F(TwainScanTest, OpensTheSourceByProductNameAndShowsRefusals) {
    Stage("LUMOA6", "OEMD00.DLL", "Color=1\n");
    Stage("LUMOA8", "Slimdrv.dll", "Color=0\nPaperSensing=0\n");
    std::string out;
    ASSERT_EQ(Run({"--source", "Lumo A8 V1.1", "--show-caps"}, &out), 0) << out;
    EXPECT_THAT(out, HasSubstr("source: Lumo A8 V1.1 "));
    EXPECT_THAT(out, HasSubstr("  values   BW, GRAY (enumeration;"));
    // A capability the source refuses is printed with its condition code, and the run still ends
    // with status 0.
    EXPECT_THAT(out, HasSubstr("CAP_AUTOFEED (0x1007)\n  current  not available: TWCC_BADCAP"));

    // No source of this name is staged. Failing to open one gives status 1, apart from the 2 for
    // bad options; out holds only this run's text, since RunProgram clears it first.
    EXPECT_EQ(Run({"--source", "Lumo A9", "--show-caps"}, &out), 1);
    EXPECT_THAT(out, HasSubstr("cannot open the source \"Lumo A9\": TWCC_NODS"));
}

// Asks for several values the source cannot take as given. The run still succeeds, and each line
// shows the value in force, with the request in brackets where the two differ.
TEST_F(TwainScanTest, NegotiatesAndReportsWhatTheSourceMadeOfIt) {
    Stage("LUMOA6", "OEMD00.DLL", "Color=0\n");
    const fs::path file = scratch.path() / "card.bmp";
    std::string out;
    ASSERT_EQ(Run({"--pixel-type", "rgb", "--resolution", "1200", "--brightness", "255.9",
                   "--contrast", "-30", "--threshold", "90", "--frame", "0.5,0,5,20",
                   "--transfer-file", file.generic_string()},
                  &out),
              0)
        << out;
    // Color=0 in the script leaves gray as the answer to a request for RGB.
    EXPECT_THAT(out, HasSubstr("pixel type: GRAY (asked for RGB)\n"));
    EXPECT_THAT(out, HasSubstr("x resolution: 600 dpi (asked for 1200 dpi)\n"));
    EXPECT_THAT(out, HasSubstr("y resolution: 600 dpi (asked for 1200 dpi)\n"));
    EXPECT_THAT(out, HasSubstr("brightness: 250 (asked for 255.9)\n"));
    // A value taken as asked is printed without the bracketed request.
    EXPECT_THAT(out, HasSubstr("contrast: -30\n"));
    EXPECT_THAT(out, HasSubstr("threshold: 90\n"));
    // Only the far edges are cut: right from 5 to 4.01, the physical width, and bottom from 20 to
    // 14. Left and top stay at 0.5 and 0.
    EXPECT_THAT(out, HasSubstr("frame: 0.5, 0, 4.01, 14 in. (asked for 0.5, 0, 5, 20)\n"));
    EXPECT_THAT(out, HasSubstr("transfer file: " + file.generic_string() + "\n"));
    EXPECT_THAT(out, Not(HasSubstr("capabilities (")));
}

// Nothing is staged here, so status 2 has to come from the options alone; an attempt to open a
// missing source would end in 1, as above.
TEST_F(TwainScanTest, RefusesBadOptionsBeforeTouchingAnySource) {
    const std::vector<std::string> bad[] = {
        {"--pixel-type", "purple"},  {"--resolution", "0"},       {"--brightness", "ten"},
        {"--frame", "1,2,3"},        {"--frame", "1,2,3,4,5"},    {"--threshold", "40000"},
        {"--transfer-file", ""},     {"--list", "--show-caps"},   {},
        {"--source", "Lumo A6 V1.1"},  // nothing to do
    };
    for (const std::vector<std::string>& arguments : bad) {
        std::string out;
        EXPECT_EQ(Run(arguments, &out), 2) << ::testing::PrintToString(arguments) << "\n" << out;
    }
    std::string out;
    // 300 characters exceed the limit of 255; the empty name in the table tests the lower end.
    EXPECT_EQ(Run({"--transfer-file", std::string(300, 'x')}, &out), 2);
    EXPECT_THAT(out, HasSubstr("1 to 255 characters"));
    EXPECT_EQ(Run({"--list", "--output", "card.png"}, &out), 2);
    EXPECT_THAT(out, HasSubstr("--list only lists the sources"));
}

}  // namespace
}  // namespace lumo::test
