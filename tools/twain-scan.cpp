// twain-scan: a TWAIN application for the command line, over our Data Source Manager.
//
//   twain-scan --list [--source-dir DIR]             print the identity of every source found
//   twain-scan [--source NAME] [settings] [--show-caps]
//                                                    open a source, negotiate, show capabilities
//   twain-scan [--source NAME] [settings] --output FILE [--xfer native|file|memory] [--ui]
//              [--callback]
//                                                    ... and scan one image into FILE
//   twain-scan [--source NAME] [settings] --batch PATTERN [--xfer ...]
//                                                    ... and every card fed, into numbered files
//
// Each step of a session is a function of its own (open the manager, open the source, negotiate,
// show the capabilities, close), driven from main() by the parsed Options.
#include <fcntl.h>
#include <getopt.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dsm/dsm.h"
#include "platform/global_memory.h"
#include "platform/window.h"
#include "tools/scan_session.h"

namespace {

// Where the manager looks for sources (it reads LUMO_TWAIN_DIR).
void SetManagerFolder(const char* folder) {
#ifdef _WIN32
    // The CRT's own setter is used so that getenv within the process sees the change. It replaces
    // a value that is already set.
    _putenv_s("LUMO_TWAIN_DIR", folder);
#else
    // The last argument, 1, lets --source-dir win over a value inherited from the environment.
    setenv("LUMO_TWAIN_DIR", folder, 1);
#endif
}

using tools::ConditionName;

// ---- Options ----

struct FrameInches {
    // Edges measured from the page's top left corner, not a width and height. NegotiateFrame turns
    // each edge into a TW_FIX32, which is why ParseFrame checks each one with ParseNumber.
    double left, top, right, bottom;
};

// What the command line asked for. The std::optional members keep "not given" apart from a given
// zero or false, so a setting is sent to the source only when its option was present.
struct Options {
    bool list = false;
    bool showCaps = false;
    std::string sourceName;  // product name; empty: the manager's default source
    std::optional<TW_UINT16> pixelType;
    std::optional<double> resolution;
    std::optional<double> brightness;
    std::optional<double> contrast;
    std::optional<double> threshold;
    std::optional<FrameInches> frame;
    std::optional<std::string> transferFile;
    std::optional<bool> indicators;
    // Scanning: an output file asks for one image.
    std::string output;
    std::string batch;  // a file name pattern with one number conversion: every card fed
    tools::Mechanism mechanism = tools::Mechanism::Memory;
    bool showUI = false;
    bool callback = false;
    std::string appName = "twain-scan";  // the product name the source sees

    // Tests whether a setting is present, not its value: --no-indicators stores false and
    // --brightness 0 stores zero, and both still count as something to negotiate.
    bool Negotiates() const {
        return pixelType || resolution || brightness || contrast || threshold || frame ||
               transferFile || indicators;
    }
    // Both names start empty and the parser refuses empty values for them, so a non-empty one
    // means its option was given.
    bool Scans() const { return !output.empty() || !batch.empty(); }
};

// The caller picks the stream: stdout when help was asked for, stderr when the command line was
// wrong. The text is itself a printf format, so a percent sign meant for the reader has to be
// doubled, as in the --batch example.
void Usage(FILE* out) {
    fprintf(
        out,
        "usage: twain-scan --list [--source-dir DIR]\n"
        "       twain-scan [--source NAME] [--source-dir DIR] [settings] [--show-caps]\n"
        "  --list                 print the identity of every TWAIN source found\n"
        "  --source-dir DIR       look for sources (*.ds) in DIR and its subfolders\n"
        "  --source NAME          open the source with this product name (default: the first)\n"
        "  --show-caps            print every capability: current, default and all values\n"
        "settings (each is sent to the source, and what it made of it is printed):\n"
        "  --pixel-type TYPE      bw, gray or rgb\n"
        "  --resolution DPI       horizontal and vertical resolution\n"
        "  --brightness N         -1000 to 1000\n"
        "  --contrast N           -1000 to 1000\n"
        "  --threshold N          black-and-white threshold, 0 to 255\n"
        "  --frame L,T,R,B        scan frame in inches from the page's top left corner\n"
        "  --transfer-file PATH   file for file transfers (a bitmap file)\n"
        "  --indicators, --no-indicators  show the progress window while scanning, or not\n"
        "scanning:\n"
        "  --output FILE          scan one image into FILE (PNG when it ends in .png, else BMP)\n"
        "  --batch PATTERN        scan every card fed until the feeder is empty, into files\n"
        "                         named by PATTERN with its number (e.g. card-%%03d.png)\n"
        "  --xfer MECHANISM       native, file or memory (default memory)\n"
        "  --ui                   enable the source with its settings window\n"
        "  --callback             wait for the manager's callback instead of running a message\n"
        "                         loop, as console TWAIN applications do\n"
        "  --app-name NAME        the application's product name the source sees\n");
}

// A number that fits a TW_FIX32 (whole part -32768..32767).
bool ParseNumber(const char* text, double* value) {
    // strtod sets errno only on a range error and never clears it, so an older error would
    // otherwise make a good number look bad.
    errno = 0;
    char* end = nullptr;
    const double v = strtod(text, &end);
    // Refuses text with no number in it, text after the number ("300dpi"), values out of double's
    // range, and the "inf" and "nan" that strtod accepts.
    if (end == text || *end != '\0' || errno != 0 || !std::isfinite(v)) return false;
    // The upper bound is exclusive: 32767.5 passes, as its half goes into the fraction, but 32768
    // has no 16-bit signed whole part. DoubleToFix32 relies on this range.
    if (v < -32768.0 || v >= 32768.0) return false;
    *value = v;
    return true;
}

// Cuts one field off the front of the text in each of four rounds. The caller's frame is written
// only after all four have parsed, so a failure leaves it as it was.
bool ParseFrame(const char* text, FrameInches* frame) {
    double v[4];
    std::string rest = text;
    for (int i = 0; i < 4; ++i) {
        const size_t comma = rest.find(',');
        // A comma must follow each of the first three fields and must not follow the fourth.
        // "1,2,3" fails at i = 2 because no comma is left, and "1,2,3,4,5" fails at i = 3 because
        // one is.
        if ((comma == std::string::npos) != (i == 3)) return false;
        // With no comma left, substr(0, npos) takes the whole remainder, which is the last field.
        // An empty field, as in "1,,3,4", is refused by ParseNumber.
        if (!ParseNumber(rest.substr(0, comma).c_str(), &v[i])) return false;
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    }
    *frame = FrameInches{v[0], v[1], v[2], v[3]};
    return true;
}

// Case does not matter, and "grey" and "color" are taken as second spellings. On an unknown word
// the output is left unset, so the caller must check the result before using it.
bool ParsePixelType(const char* text, TW_UINT16* type) {
    if (strcasecmp(text, "bw") == 0)
        *type = TWPT_BW;
    else if (strcasecmp(text, "gray") == 0 || strcasecmp(text, "grey") == 0)
        *type = TWPT_GRAY;
    else if (strcasecmp(text, "rgb") == 0 || strcasecmp(text, "color") == 0)
        *type = TWPT_RGB;
    else
        return false;
    return true;
}

// The file name pattern of a batch: its text, with exactly one integer conversion (%d with an
// optional 0 flag and width) and "%%" for a percent sign. Nothing else is passed to a format.
bool ValidBatchPattern(const std::string& pattern) {
    // BatchFileName passes the pattern to snprintf with a single int, so a second conversion, or
    // one of another type, would read an argument that was not given. No conversion at all would
    // give every card the same file name.
    int conversions = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        // Steps onto the character after the percent sign in either case. For "%%" the loop's own
        // increment then moves past the second sign, so it is not taken for the start of a
        // conversion.
        if (++i < pattern.size() && pattern[i] == '%') continue;
        while (i < pattern.size() && isdigit(static_cast<unsigned char>(pattern[i]))) ++i;
        // A pattern that ends inside a conversion is refused here too. In "card-%03d.png" the
        // digits 0 and 3 are skipped, d is found and the count becomes 1; "%s", "%-3d" and "%ld"
        // all fail at this test.
        if (i == pattern.size() || pattern[i] != 'd') return false;
        ++conversions;
    }
    return conversions == 1;
}

// The pattern must have passed ValidBatchPattern, since it is used as the format itself.
// "card-%03d.png" with number 7 gives "card-007.png".
std::string BatchFileName(const std::string& pattern, int number) {
    char name[4096];
    snprintf(name, sizeof name, pattern.c_str(), number);
    return name;
}

// Fills options from the command line; returns an exit status when the program should stop
// (help shown: 0, bad usage: 2).
std::optional<int> ParseOptions(int argc, char** argv, Options* options) {
    // Values for getopt_long to return. They run from 1 to 20, clear of the '?' it returns for an
    // unknown option or a missing argument and of the -1 that ends the loop.
    enum {
        kList = 1,
        kSourceDir,
        kSource,
        kShowCaps,
        kPixelType,
        kResolution,
        kBrightness,
        kContrast,
        kThreshold,
        kFrame,
        kTransferFile,
        kIndicators,
        kNoIndicators,
        kOutput,
        kXfer,
        kUi,
        kCallback,
        kAppName,
        kHelp,
        kBatch
    };
    static const option longOptions[] = {
        {"list", no_argument, nullptr, kList},
        {"source-dir", required_argument, nullptr, kSourceDir},
        {"source", required_argument, nullptr, kSource},
        {"show-caps", no_argument, nullptr, kShowCaps},
        {"pixel-type", required_argument, nullptr, kPixelType},
        {"resolution", required_argument, nullptr, kResolution},
        {"brightness", required_argument, nullptr, kBrightness},
        {"contrast", required_argument, nullptr, kContrast},
        {"threshold", required_argument, nullptr, kThreshold},
        {"frame", required_argument, nullptr, kFrame},
        {"transfer-file", required_argument, nullptr, kTransferFile},
        {"indicators", no_argument, nullptr, kIndicators},
        {"no-indicators", no_argument, nullptr, kNoIndicators},
        {"output", required_argument, nullptr, kOutput},
        {"batch", required_argument, nullptr, kBatch},
        {"xfer", required_argument, nullptr, kXfer},
        {"ui", no_argument, nullptr, kUi},
        {"callback", no_argument, nullptr, kCallback},
        {"app-name", required_argument, nullptr, kAppName},
        {"help", no_argument, nullptr, kHelp},
        {nullptr, 0, nullptr, 0},
    };
    // Reports the problem with the text that caused it and yields exit status 2, so that a case
    // can refuse its argument in a single return statement.
    auto bad = [](const char* what, const char* text) {
        fprintf(stderr, "twain-scan: %s: '%s'\n", what, text);
        return std::optional<int>(2);
    };
    // The empty short-option string means that only the long options exist. Options are handled in
    // the order given, so when one is repeated the later value replaces the earlier.
    for (int opt; (opt = getopt_long(argc, argv, "", longOptions, nullptr)) != -1;) {
        double number;
        switch (opt) {
            case kList:
                options->list = true;
                break;
            case kSourceDir:
                // Takes effect during parsing, which is early enough: main() opens the manager
                // only after ParseOptions has returned.
                SetManagerFolder(optarg);
                break;
            case kSource:
                options->sourceName = optarg;
                break;
            case kShowCaps:
                options->showCaps = true;
                break;
            case kPixelType: {
                TW_UINT16 type;
                if (!ParsePixelType(optarg, &type)) return bad("unknown pixel type", optarg);
                options->pixelType = type;
                break;
            }
            case kResolution:
                // Zero and negative resolutions are refused here. Whether a positive one is
                // possible is for the source to say during negotiation.
                if (!ParseNumber(optarg, &number) || number <= 0)
                    return bad("not a resolution", optarg);
                options->resolution = number;
                break;
            case kBrightness:
            case kContrast:
            case kThreshold:
                // Three options share one parse, and the conditional expression below selects the
                // member that receives the number. Only the TW_FIX32 range is checked at this
                // point; the source judges the value itself.
                if (!ParseNumber(optarg, &number)) return bad("not a number", optarg);
                (opt == kBrightness ? options->brightness
                 : opt == kContrast ? options->contrast
                                    : options->threshold) = number;
                break;
            case kFrame: {
                FrameInches frame;
                if (!ParseFrame(optarg, &frame))
                    return bad("a frame is four numbers LEFT,TOP,RIGHT,BOTTOM in inches", optarg);
                options->frame = frame;
                break;
            }
            case kTransferFile:
                // TW_STR255 has room for 255 characters and a terminator, so a name that passes
                // here is not cut short when NegotiateTransferFile copies it into the setup
                // structure.
                if (optarg[0] == '\0' || strlen(optarg) >= sizeof(TW_STR255))
                    return bad("the transfer file name must have 1 to 255 characters", optarg);
                options->transferFile = optarg;
                break;
            case kIndicators:
                options->indicators = true;
                break;
            case kNoIndicators:
                options->indicators = false;
                break;
            case kOutput:
                // An empty name has to be refused, because Options takes an empty output to mean
                // that no scan was asked for.
                if (optarg[0] == '\0') return bad("an output file name is needed", optarg);
                options->output = optarg;
                break;
            case kBatch:
                if (!ValidBatchPattern(optarg))
                    return bad("a batch pattern has one number conversion such as %03d", optarg);
                options->batch = optarg;
                break;
            case kXfer:
                if (strcasecmp(optarg, "native") == 0)
                    options->mechanism = tools::Mechanism::Native;
                else if (strcasecmp(optarg, "file") == 0)
                    options->mechanism = tools::Mechanism::File;
                else if (strcasecmp(optarg, "memory") == 0)
                    options->mechanism = tools::Mechanism::Memory;
                else
                    return bad("the transfer mechanism is native, file or memory", optarg);
                break;
            case kUi:
                options->showUI = true;
                break;
            case kCallback:
                options->callback = true;
                break;
            case kAppName:
                // The product name field has 34 bytes including the terminator. Checking here
                // keeps MakeAppIdentity from shortening the name silently.
                if (strlen(optarg) >= sizeof(TW_STR32))
                    return bad("the application name must have at most 33 characters", optarg);
                options->appName = optarg;
                break;
            case kHelp:
                Usage(stdout);
                // Help ends parsing at once with status 0; the options after it are not looked at.
                return 0;
            // getopt_long has already printed its own message about the unknown option or missing
            // argument, so only the usage text is added.
            default:
                Usage(stderr);
                return 2;
        }
    }
    // After the loop optind is the index of the first argument that is not an option. The program
    // takes none, so any leftover is an error.
    if (optind < argc) return bad("unexpected argument", argv[optind]);
    if (!options->output.empty() && !options->batch.empty())
        return bad("--output or --batch", "both given");
    // What counts as something to do in a session. Options such as --source, --ui or --xfer only
    // modify other work, so alone they lead to the usage text and status 2.
    const bool sessionWork = options->showCaps || options->Negotiates() || options->Scans();
    if (options->list && sessionWork) {
        fprintf(stderr,
                "twain-scan: --list only lists the sources; scan or negotiate without it\n");
        return 2;
    }
    if (!options->list && !sessionWork) {  // nothing to do
        Usage(stderr);
        return 2;
    }
    return std::nullopt;
}

// ---- Names and values, for people ----

struct CapabilityName {
    // The numeric id as it appears in capability containers; CapName compares against it.
    TW_UINT16 id;
    const char* name;
};
// Used only for display. A capability that is not in this table is still queried and printed,
// under its hexadecimal id, so a missing entry costs readability and nothing else.
constexpr CapabilityName kCapabilityNames[] = {
    {CAP_XFERCOUNT, "CAP_XFERCOUNT"},
    {ICAP_COMPRESSION, "ICAP_COMPRESSION"},
    {ICAP_PIXELTYPE, "ICAP_PIXELTYPE"},
    {ICAP_UNITS, "ICAP_UNITS"},
    {ICAP_XFERMECH, "ICAP_XFERMECH"},
    {CAP_FEEDERENABLED, "CAP_FEEDERENABLED"},
    {CAP_FEEDERLOADED, "CAP_FEEDERLOADED"},
    {CAP_SUPPORTEDCAPS, "CAP_SUPPORTEDCAPS"},
    {CAP_AUTOFEED, "CAP_AUTOFEED"},
    {CAP_INDICATORS, "CAP_INDICATORS"},
    {CAP_UICONTROLLABLE, "CAP_UICONTROLLABLE"},
    {CAP_DEVICEONLINE, "CAP_DEVICEONLINE"},
    {ICAP_BRIGHTNESS, "ICAP_BRIGHTNESS"},
    {ICAP_CONTRAST, "ICAP_CONTRAST"},
    {ICAP_IMAGEFILEFORMAT, "ICAP_IMAGEFILEFORMAT"},
    {ICAP_PHYSICALWIDTH, "ICAP_PHYSICALWIDTH"},
    {ICAP_PHYSICALHEIGHT, "ICAP_PHYSICALHEIGHT"},
    {ICAP_XRESOLUTION, "ICAP_XRESOLUTION"},
    {ICAP_YRESOLUTION, "ICAP_YRESOLUTION"},
    {ICAP_BITORDER, "ICAP_BITORDER"},
    {ICAP_PIXELFLAVOR, "ICAP_PIXELFLAVOR"},
    {ICAP_PLANARCHUNKY, "ICAP_PLANARCHUNKY"},
    {ICAP_THRESHOLD, "ICAP_THRESHOLD"},
    {ICAP_BITDEPTH, "ICAP_BITDEPTH"},
};

// Searches the table from the front and falls back to four hexadecimal digits. The 16-byte buffer
// is ample for "0x", four digits and the terminator.
std::string CapName(TW_UINT16 id) {
    for (const CapabilityName& c : kCapabilityNames)
        if (c.id == id) return c.name;
    char text[16];
    snprintf(text, sizeof text, "0x%04X", id);
    return text;
}

// Names of the values of the enumerated capabilities, indexed by value.
std::vector<const char*> ValueNames(TW_UINT16 cap) {
    // The position of each name must equal the TWAIN constant it stands for: "RGB" is at index 2
    // because TWPT_RGB is 2. Append new names in the order of their values; inserting one in the
    // middle would rename all those after it.
    switch (cap) {
        case ICAP_PIXELTYPE:
            return {"BW", "GRAY", "RGB", "PALETTE", "CMY", "CMYK", "YUV", "YUVK"};
        case ICAP_XFERMECH:
            return {"NATIVE", "FILE", "MEMORY"};
        case ICAP_UNITS:
            return {"INCHES", "CENTIMETERS", "PICAS", "POINTS", "TWIPS", "PIXELS"};
        case ICAP_COMPRESSION:
            return {"NONE"};
        case ICAP_IMAGEFILEFORMAT:
            return {"TIFF", "PICT", "BMP"};
        case ICAP_BITORDER:
            return {"LSBFIRST", "MSBFIRST"};
        case ICAP_PIXELFLAVOR:
            return {"CHOCOLATE", "VANILLA"};
        case ICAP_PLANARCHUNKY:
            return {"CHUNKY", "PLANAR"};
        default:
            // An empty list makes FormatItem fall through to the plain number.
            return {};
    }
}

// The three capabilities are tested by id as well, so they read as yes or no even when a source
// reports them with an integer item type.
bool IsYesNo(TW_UINT16 cap, TW_UINT16 itemType) {
    return itemType == TWTY_BOOL || cap == CAP_INDICATORS || cap == CAP_UICONTROLLABLE ||
           cap == CAP_DEVICEONLINE;
}

// The item holds the bytes of a TW_FIX32, not an integer value, so they are copied rather than
// converted. The fraction always adds to the whole part: -0.5 is stored as Whole -1 and Frac
// 32768, which gives -1 + 0.5.
double Fix32ToDouble(TW_UINT32 item) {
    TW_FIX32 fix;
    memcpy(&fix, &item, sizeof fix);
    return fix.Whole + fix.Frac / 65536.0;
}

// Scales to 1/65536 units, rounds to the nearest with halves away from zero, and splits the
// result. For -0.5 the scaled value is -32768, or 0xFFFF8000, so Whole is -1 and Frac is 0x8000.
// The value must lie in the range ParseNumber accepts, or the 32-bit integer would overflow.
TW_UINT32 DoubleToFix32(double value) {
    const int32_t v = int32_t(value * 65536.0 + (value < 0 ? -0.5 : 0.5));
    const TW_FIX32 fix{TW_INT16(v >> 16), TW_UINT16(v & 0xFFFF)};
    TW_UINT32 item;
    memcpy(&item, &fix, sizeof item);
    return item;
}

// Two decimals at most, without trailing zeros: 300 becomes "300.00", then "300.", then "300",
// while 8.5 stays "8.5". The decimal point stops the stripping, so the zeros of a whole number
// survive.
std::string FormatNumber(double value) {
    char text[32];
    snprintf(text, sizeof text, "%.2f", value);
    std::string s = text;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    // A small negative value such as -0.001 rounds to "-0.00" and is stripped to "-0"; it is shown
    // as plain zero.
    return s == "-0" ? "0" : s;
}

// One item of a capability, as a person reads it.
std::string FormatItem(TW_UINT16 cap, TW_UINT16 itemType, TW_UINT32 item) {
    // Must come before the lines below, which keep only the low 16 bits: a TW_FIX32 uses all 32.
    if (itemType == TWTY_FIX32) return FormatNumber(Fix32ToDouble(item));
    const uint16_t value = uint16_t(item & 0xFFFF);
    if (cap == CAP_SUPPORTEDCAPS) return CapName(value);
    // The count is signed, so the stored 0xFFFF has to be read as -1, the TWAIN value for no
    // limit, and not as 65535.
    if (cap == CAP_XFERCOUNT)
        return int16_t(value) == -1 ? "-1 (as many as wanted)" : std::to_string(int16_t(value));
    if (IsYesNo(cap, itemType)) return value ? "yes" : "no";
    const std::vector<const char*> names = ValueNames(cap);
    // A value beyond the named ones, or any value of a capability without names, is printed as a
    // number.
    if (value < names.size()) return names[value];
    return std::to_string(value);
}

// ---- The TWAIN session ----

struct Twain {
    // One object serves the whole session, because TWAIN has the manager write the application's
    // id into it on MSG_OPENDSM, and later calls are recognized by that id.
    TW_IDENTITY app{};
    // Holds only a product name when the source is asked for. The manager completes it on
    // MSG_OPENDS, and every later triplet to the source passes this same identity.
    TW_IDENTITY source{};
    // The application window the source posts its announcements to.
    platform::HWND window = nullptr;
    // A copy of the window handle. The DAT_PARENT triplets take the address of a handle, and the
    // same one is given for opening and closing.
    void* parent = nullptr;
    // Set only after a successful open and cleared on close, so that the close functions send
    // their triplet only when there is something to close. The flag below works the same way for
    // the source.
    bool managerOpen = false;
    bool sourceOpen = false;
};

// Starts from zeroes, so the id and the fields not named here are 0. The string fields are filled
// by snprintf, which terminates them and cuts what does not fit.
TW_IDENTITY MakeAppIdentity(const std::string& productName) {
    TW_IDENTITY app{};
    app.Version.MajorNum = 1;
    app.Version.Language = TWLG_USA;
    app.Version.Country = TWCY_USA;
    snprintf(app.Version.Info, sizeof app.Version.Info, "1.0");
    app.ProtocolMajor = 1;
    app.ProtocolMinor = 5;
    app.SupportedGroups = DG_CONTROL | DG_IMAGE;
    snprintf(app.Manufacturer, sizeof app.Manufacturer, "Lumo");
    snprintf(app.ProductFamily, sizeof app.ProductFamily, "Command line");
    snprintf(app.ProductName, sizeof app.ProductName, "%s", productName.c_str());
    return app;
}

// The null destination addresses the question to the manager itself. Call it right after the
// failing triplet, since a condition code describes only the most recent call.
TW_UINT16 ManagerCondition(Twain& t) {
    TW_STATUS status{};
    DSM_Entry(&t.app, nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    return status.ConditionCode;
}

// The same question addressed to the open source. A failure of the manager's own operations, such
// as opening a source, has to be asked through ManagerCondition instead.
TW_UINT16 SourceCondition(Twain& t) {
    TW_STATUS status{};
    DSM_Entry(&t.app, &t.source, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    return status.ConditionCode;
}

// A triplet for the open source; on failure the source's condition code goes to *condition.
TW_UINT16 ToSource(Twain& t, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data,
                   TW_UINT16* condition = nullptr) {
    const TW_UINT16 rc = DSM_Entry(&t.app, &t.source, dg, dat, msg, data);
    // Only TWRC_FAILURE has a condition code behind it. For other results *condition is left
    // alone, which is why callers set theirs to 0 beforehand.
    if (rc == TWRC_FAILURE && condition) *condition = SourceCondition(t);
    return rc;
}

// The window has to exist first, because its handle is part of the open request. The default name
// serves ListSources; RunSession passes the one from the options.
bool OpenManager(Twain& t, const std::string& appName = "twain-scan") {
    t.app = MakeAppIdentity(appName);
    t.window = platform::CreateWindowU8("TwainScan", "twain-scan", platform::WS_POPUP,
                                        {0, 0, 320, 200}, nullptr);
    t.parent = t.window;
    if (DSM_Entry(&t.app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &t.parent) !=
        TWRC_SUCCESS) {
        fprintf(stderr, "twain-scan: cannot open the Data Source Manager: %s\n",
                ConditionName(ManagerCondition(t)));
        return false;
    }
    t.managerOpen = true;
    return true;
}

// Any source must be closed before this. The manager is closed while its parent window still
// exists, and the window is destroyed last.
void CloseManager(Twain& t) {
    if (t.managerOpen) DSM_Entry(&t.app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &t.parent);
    t.managerOpen = false;
    platform::DestroyWindow(t.window);
    t.window = nullptr;
}

bool OpenSource(Twain& t, const std::string& productName) {
    // Clears what an earlier source may have left, so that the product name is all the manager has
    // to choose by. An empty name asks for its default source.
    t.source = TW_IDENTITY{};
    snprintf(t.source.ProductName, sizeof t.source.ProductName, "%s", productName.c_str());
    if (DSM_Entry(&t.app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &t.source) !=
        TWRC_SUCCESS) {
        // The condition comes from the manager, as no source is open to be asked. The quotes are
        // printed only when a name was given.
        fprintf(stderr, "twain-scan: cannot open the source%s%s%s: %s\n",
                productName.empty() ? "" : " \"", productName.c_str(),
                productName.empty() ? "" : "\"", ConditionName(ManagerCondition(t)));
        return false;
    }
    t.sourceOpen = true;
    printf("source: %s (%s, %s)\n", t.source.ProductName, t.source.ProductFamily,
           t.source.Manufacturer);
    return true;
}

// Must run while the manager is still open, since the request goes through it. A second call does
// nothing.
void CloseSource(Twain& t) {
    if (t.sourceOpen) DSM_Entry(&t.app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &t.source);
    t.sourceOpen = false;
}

// Reads the identities the manager offers without opening any source. Finding none is reported on
// stdout but is not an error: only a manager that cannot be opened gives status 1.
int ListSources() {
    Twain t;
    if (!OpenManager(t)) return 1;
    int count = 0;
    TW_IDENTITY source{};
    // The first round asks for the first source and later rounds for the next one, until the
    // manager answers with something other than TWRC_SUCCESS.
    for (TW_UINT16 msg = MSG_GETFIRST;
         DSM_Entry(&t.app, nullptr, DG_CONTROL, DAT_IDENTITY, msg, &source) == TWRC_SUCCESS;
         msg = MSG_GETNEXT) {
        printf("%s\n", source.ProductName);
        printf("  family:   %s\n", source.ProductFamily);
        printf("  maker:    %s\n", source.Manufacturer);
        printf("  version:  %u.%u (%s), language %u, country %u\n", source.Version.MajorNum,
               source.Version.MinorNum, source.Version.Info, source.Version.Language,
               source.Version.Country);
        printf("  protocol: %u.%u, groups 0x%x, id %u\n", source.ProtocolMajor,
               source.ProtocolMinor, unsigned(source.SupportedGroups), unsigned(source.Id));
        ++count;
    }
    if (count == 0) printf("no TWAIN sources found\n");
    CloseManager(t);
    return 0;
}

// ---- Capabilities ----

// A container the source handed over, read into plain values; the block is freed here, as the
// application owns it.
struct Container {
    TW_UINT16 conType = 0;
    TW_UINT16 itemType = 0;
    std::vector<TW_UINT32> items;  // ONE: the item; ENUM, ARR: the items; RANGE: min..current
    // Positions in items, set for enumerations only. As TakeContainer keeps a limited number of
    // items, an index can lie past the end of the list and must be checked before use.
    TW_UINT32 currentIndex = 0;
    TW_UINT32 defaultIndex = 0;
};

// TakeContainer keeps no more than this many items of an array or enumeration; the rest are
// dropped.
constexpr TW_UINT32 kMostItemsShown = 256;

// Bytes that one item takes in an array or enumeration list. The result never exceeds 4, so an
// item always fits the TW_UINT32 that TakeContainer copies it into.
size_t ItemSize(TW_UINT16 itemType) {
    switch (itemType) {
        case TWTY_INT8:
        case TWTY_UINT8:
            return 1;
        case TWTY_INT16:
        case TWTY_UINT16:
        case TWTY_BOOL:
            return 2;
        default:
            return 4;
    }
}

// TWAIN containers are packed: a 2-byte item type comes first and the 32-bit fields follow from
// offset 2. The offsets below depend on that layout, and fields are copied with memcpy because
// they are not aligned.
Container TakeContainer(TW_CAPABILITY& cap) {
    Container c;
    c.conType = cap.ConType;
    TW_HANDLE handle = cap.hContainer;
    if (!handle) return c;
    const auto* block = static_cast<const uint8_t*>(platform::GlobalLock(handle));
    auto u32 = [&](size_t at) {
        TW_UINT32 v;
        memcpy(&v, block + at, sizeof v);
        return v;
    };
    memcpy(&c.itemType, block, sizeof c.itemType);
    const size_t size = ItemSize(c.itemType);
    // The value starts at zero for each item, so a 1- or 2-byte item leaves the remaining bytes
    // clear. The items follow one another with no padding, hence the step of size.
    auto list = [&](size_t at, TW_UINT32 count) {
        count = std::min(count, kMostItemsShown);
        for (TW_UINT32 i = 0; i < count; ++i) {
            TW_UINT32 v = 0;
            memcpy(&v, block + at + i * size, size);
            c.items.push_back(v);
        }
    };
    switch (c.conType) {
        case TWON_ONEVALUE:
            c.items.push_back(u32(2));
            break;
        case TWON_ARRAY:
            // An array has its item count at offset 2 and its items from offset 6.
            list(6, u32(2));
            break;
        case TWON_ENUMERATION:
            // An enumeration has the count at offset 2, the current index at 6, the default index
            // at 10 and its items from 14.
            c.currentIndex = u32(6);
            c.defaultIndex = u32(10);
            list(14, u32(2));
            break;
        case TWON_RANGE:
            // Five 32-bit fields at offsets 2, 6, 10, 14 and 18: minimum, maximum, step, default
            // and current. FormatContainer picks them out by this order.
            for (size_t at = 2; at < 22; at += 4) c.items.push_back(u32(at));
            break;
        default:
            break;
    }
    // Everything needed has been copied by now. The handle in the caller's structure is cleared as
    // well, so that the freed block cannot be used or freed again through it.
    platform::GlobalUnlock(handle);
    platform::GlobalFree(handle);
    cap.hContainer = nullptr;
    return c;
}

// MSG_GET, MSG_GETCURRENT or MSG_GETDEFAULT of one capability.
std::optional<Container> GetCapability(Twain& t, TW_UINT16 id, TW_UINT16 msg,
                                       TW_UINT16* condition) {
    // The null handle is there for the source to fill: for these messages it allocates the
    // container and sets the type it chose, which TakeContainer then reads.
    TW_CAPABILITY cap{id, TWON_ONEVALUE, nullptr};
    if (ToSource(t, DG_CONTROL, DAT_CAPABILITY, msg, &cap, condition) != TWRC_SUCCESS)
        return std::nullopt;
    return TakeContainer(cap);
}

// For a pixel type enumeration of 0, 1, 2 with current index 1 and default index 0 this gives "BW,
// GRAY, RGB (enumeration; current GRAY, default BW)". A single value is returned bare, which
// Negotiate relies on when it compares texts.
std::string FormatContainer(TW_UINT16 cap, const Container& c) {
    auto item = [&](TW_UINT32 v) { return FormatItem(cap, c.itemType, v); };
    auto join = [&]() {
        std::string s;
        for (TW_UINT32 v : c.items) s += (s.empty() ? "" : ", ") + item(v);
        return s;
    };
    switch (c.conType) {
        case TWON_ONEVALUE:
            return item(c.items[0]);
        case TWON_ARRAY:
            return join() + " (array of " + std::to_string(c.items.size()) + ")";
        case TWON_ENUMERATION: {
            // An index past the kept items shows as a question mark instead of reading beyond the
            // list.
            auto at = [&](TW_UINT32 i) { return i < c.items.size() ? item(c.items[i]) : "?"; };
            return join() + " (enumeration; current " + at(c.currentIndex) + ", default " +
                   at(c.defaultIndex) + ")";
        }
        case TWON_RANGE:
            return item(c.items[0]) + " to " + item(c.items[1]) + " in steps of " +
                   item(c.items[2]) + " (range; default " + item(c.items[3]) + ", current " +
                   item(c.items[4]) + ")";
        default:
            return "container of unknown type " + std::to_string(c.conType);
    }
}

// Prints every capability the source lists: its current, default and full value.
bool ShowCapabilities(Twain& t) {
    TW_UINT16 condition = 0;
    std::optional<Container> supported = GetCapability(t, CAP_SUPPORTEDCAPS, MSG_GET, &condition);
    // Only an array is accepted as the list. If the source answers with another container the
    // condition is still 0, as no triplet failed.
    if (!supported || supported->conType != TWON_ARRAY) {
        fprintf(stderr, "twain-scan: the source does not list its capabilities: %s\n",
                ConditionName(condition));
        return false;
    }
    printf("capabilities (%zu):\n", supported->items.size());
    for (TW_UINT32 item : supported->items) {
        // Capability ids are 16 bits wide, while Container holds each item in 32.
        const TW_UINT16 id = TW_UINT16(item);
        printf("%s (0x%04X)\n", CapName(id).c_str(), id);
        // Three separate questions are asked, because a source may answer some and refuse others.
        // The space after "values" keeps the columns aligned.
        const struct {
            const char* label;
            TW_UINT16 msg;
        } views[] = {
            {"current", MSG_GETCURRENT}, {"default", MSG_GETDEFAULT}, {"values ", MSG_GET}};
        for (const auto& view : views) {
            // A refused view is printed with its reason and does not affect the result: the
            // function fails only when the list itself cannot be had.
            std::optional<Container> c = GetCapability(t, id, view.msg, &condition);
            printf("  %s  %s\n", view.label,
                   c ? FormatContainer(id, *c).c_str()
                     : (std::string("not available: ") + ConditionName(condition)).c_str());
        }
    }
    return true;
}

// ---- Negotiation ----

// MSG_SET with a one-value container; the container stays the application's to free.
bool SetOneValue(Twain& t, TW_UINT16 id, TW_UINT16 itemType, TW_UINT32 item, const char* what) {
    // The block is movable and zeroed, so it has to be locked to get a pointer and unlocked before
    // the source is given the handle.
    TW_CAPABILITY cap{id, TWON_ONEVALUE,
                      platform::GlobalAlloc(platform::GHND, sizeof(TW_ONEVALUE))};
    if (!cap.hContainer) {
        fprintf(stderr, "twain-scan: out of memory\n");
        return false;
    }
    const TW_ONEVALUE one{itemType, item};
    memcpy(platform::GlobalLock(cap.hContainer), &one, sizeof one);
    platform::GlobalUnlock(cap.hContainer);
    TW_UINT16 condition = 0;
    const TW_UINT16 rc = ToSource(t, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap, &condition);
    // Freed whether or not the source accepted the value. ToSource has already fetched the
    // condition code, so the message below can still give it.
    platform::GlobalFree(cap.hContainer);
    // TWRC_CHECKSTATUS: the source took another value than the one asked; Negotiate shows it.
    if (rc != TWRC_SUCCESS && rc != TWRC_CHECKSTATUS) {
        fprintf(stderr, "twain-scan: the source refused the %s: %s\n", what,
                ConditionName(condition));
        return false;
    }
    return true;
}

// Sets a capability and prints what the source made of it.
bool Negotiate(Twain& t, TW_UINT16 id, TW_UINT16 itemType, TW_UINT32 item, const char* what,
               const char* unit = "") {
    // A refusal has been reported by SetOneValue already, so nothing more is printed for it.
    if (!SetOneValue(t, id, itemType, item, what)) return false;
    TW_UINT16 condition = 0;
    const std::string asked = FormatItem(id, itemType, item);
    // The current value is read back because a source may accept a request and settle on another
    // value. If it cannot be read, a question mark is shown and the setting still counts as
    // accepted.
    std::optional<Container> now = GetCapability(t, id, MSG_GETCURRENT, &condition);
    const std::string got = now ? FormatContainer(id, *now) : std::string("?");
    printf("%s: %s%s", what, got.c_str(), unit);
    // The comparison is between the printed forms, so a difference too small for two decimals is
    // not mentioned. When 250 was asked and the source took 200, the line reads "x resolution: 200
    // dpi (asked for 250 dpi)".
    if (got != asked) printf(" (asked for %s%s)", asked.c_str(), unit);
    printf("\n");
    return true;
}

// Reads the layout, replaces only its frame, sends it back and reads it again. The first read
// keeps the other layout fields at the source's own values.
bool NegotiateFrame(Twain& t, const FrameInches& frame) {
    TW_IMAGELAYOUT layout{};
    TW_UINT16 condition = 0;
    if (ToSource(t, DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout, &condition) != TWRC_SUCCESS) {
        fprintf(stderr, "twain-scan: the source gives no image layout: %s\n",
                ConditionName(condition));
        return false;
    }
    auto fix = [](double inches) {
        const TW_UINT32 item = DoubleToFix32(inches);
        TW_FIX32 f;
        memcpy(&f, &item, sizeof f);
        return f;
    };
    layout.Frame = TW_FRAME{fix(frame.left), fix(frame.top), fix(frame.right), fix(frame.bottom)};
    const TW_UINT16 set = ToSource(t, DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout, &condition);
    // The second read happens only if the set was accepted. It replaces the requested frame in
    // layout with the one the source adopted, which may differ after TWRC_CHECKSTATUS.
    if ((set != TWRC_SUCCESS && set != TWRC_CHECKSTATUS) ||
        ToSource(t, DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout, &condition) != TWRC_SUCCESS) {
        fprintf(stderr, "twain-scan: the source refused the frame: %s\n", ConditionName(condition));
        return false;
    }
    auto inches = [](TW_FIX32 f) { return FormatNumber(f.Whole + f.Frac / 65536.0); };
    const TW_FRAME got = layout.Frame;
    printf("frame: %s, %s, %s, %s in. (asked for %s, %s, %s, %s)\n", inches(got.Left).c_str(),
           inches(got.Top).c_str(), inches(got.Right).c_str(), inches(got.Bottom).c_str(),
           FormatNumber(frame.left).c_str(), FormatNumber(frame.top).c_str(),
           FormatNumber(frame.right).c_str(), FormatNumber(frame.bottom).c_str());
    return true;
}

// Sends the name and reads the setup back into the same structure, so the name printed is the one
// the source holds. Only TWRC_SUCCESS counts as acceptance here.
bool NegotiateTransferFile(Twain& t, const std::string& fileName) {
    TW_SETUPFILEXFER setup{};
    snprintf(setup.FileName, sizeof setup.FileName, "%s", fileName.c_str());
    setup.Format = TWFF_BMP;
    TW_UINT16 condition = 0;
    if (ToSource(t, DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup, &condition) != TWRC_SUCCESS ||
        ToSource(t, DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, &setup, &condition) != TWRC_SUCCESS) {
        fprintf(stderr, "twain-scan: the source refused the transfer file: %s\n",
                ConditionName(condition));
        return false;
    }
    // The precision stops the output at the end of the field even if the name in it has no
    // terminator.
    printf("transfer file: %.*s\n", int(sizeof setup.FileName), setup.FileName);
    return true;
}

// Sends every setting the options ask for; all are tried, and false when any was refused.
bool NegotiateSettings(Twain& t, const Options& o) {
    // Results are gathered with &=, which always evaluates its right side. With && the first
    // refusal would keep the later settings from being sent.
    bool ok = true;
    if (o.pixelType) ok &= Negotiate(t, ICAP_PIXELTYPE, TWTY_UINT16, *o.pixelType, "pixel type");
    // One option covers both axes, but TWAIN has a capability for each, so each is sent and
    // reported separately and the source may settle on different values.
    if (o.resolution) {
        ok &= Negotiate(t, ICAP_XRESOLUTION, TWTY_FIX32, DoubleToFix32(*o.resolution),
                        "x resolution", " dpi");
        ok &= Negotiate(t, ICAP_YRESOLUTION, TWTY_FIX32, DoubleToFix32(*o.resolution),
                        "y resolution", " dpi");
    }
    if (o.brightness)
        ok &= Negotiate(t, ICAP_BRIGHTNESS, TWTY_FIX32, DoubleToFix32(*o.brightness), "brightness");
    if (o.contrast)
        ok &= Negotiate(t, ICAP_CONTRAST, TWTY_FIX32, DoubleToFix32(*o.contrast), "contrast");
    if (o.threshold)
        ok &= Negotiate(t, ICAP_THRESHOLD, TWTY_FIX32, DoubleToFix32(*o.threshold), "threshold");
    if (o.frame) ok &= NegotiateFrame(t, *o.frame);
    if (o.transferFile) ok &= NegotiateTransferFile(t, *o.transferFile);
    // Tests for presence first and only then for the value, so --no-indicators sends 0 and giving
    // neither option sends nothing.
    if (o.indicators)
        ok &= Negotiate(t, CAP_INDICATORS, TWTY_BOOL, *o.indicators ? 1 : 0, "indicators");
    return ok;
}

// A file that can be made where the scan's files go: checked before any card is fed.
bool CanWrite(const std::string& path) {
    // O_EXCL makes the open succeed only for a file created here, so the unlink below cannot
    // remove one that was there before.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
        close(fd);
        unlink(path.c_str());
        return true;
    }
    // An existing file is neither opened nor changed, only checked for write permission. On
    // failure errno still holds the reason from open or access, and callers print it, so no other
    // call may come in between.
    return errno == EEXIST && access(path.c_str(), W_OK) == 0;
}

// Every card fed, each through its own enable and transfer, until the feeder is empty. The
// source says nothing of an empty feeder but a transfer that fails before its first row: after
// the first card that is the end of the batch.
int RunBatch(Twain& t, const Options& options) {
    // Only the first name is tried in advance, which catches a missing or read-only folder before
    // a card moves.
    const std::string first = BatchFileName(options.batch, 1);
    if (!CanWrite(first)) {
        fprintf(stderr, "twain-scan: cannot write %s: %s\n", first.c_str(), strerror(errno));
        return 1;
    }
    int cards = 0;
    for (;;) {
        // The number is one more than the cards finished so far, so files count from 1 without
        // gaps.
        const std::string output = BatchFileName(options.batch, cards + 1);
        tools::ScanRequest request{options.mechanism, options.showUI, options.callback, output};
        bool nothingScanned = false;
        if (tools::RunScan(&t.app, &t.source, t.window, request, &nothingScanned) != 0) {
            // An empty result on the very first card is an error, not the end of a batch. With
            // three cards in the feeder, rounds 1 to 3 succeed, round 4 scans nothing and the loop
            // ends with cards at 3.
            if (cards > 0 && nothingScanned) break;
            fprintf(stderr, "twain-scan: the batch stopped at card %d\n", cards + 1);
            return 1;
        }
        ++cards;
        fprintf(stderr, "twain-scan: card %d scanned to %s\n", cards, output.c_str());
    }
    fprintf(stderr, "twain-scan: the feeder is empty; %d card%s scanned\n", cards,
            cards == 1 ? "" : "s");
    return cards > 0 ? 0 : 1;
}

// Opens the manager and then the source, and closes them in reverse order. Scanning needs every
// setting to have been accepted, so a refusal ends the session without feeding a card.
int RunSession(const Options& options) {
    Twain t;
    if (!OpenManager(t, options.appName)) return 1;
    int status = 1;
    if (OpenSource(t, options.sourceName)) {
        bool ok = NegotiateSettings(t, options);
        // Runs after negotiation, so the current values shown include the new settings. It runs
        // even when a setting was refused, which helps to see what the source would take.
        if (options.showCaps) ok &= ShowCapabilities(t);
        status = ok ? 0 : 1;
        if (ok && !options.batch.empty()) {
            status = RunBatch(t, options);
        } else if (ok && options.Scans() && !CanWrite(options.output)) {
            fprintf(stderr, "twain-scan: cannot write %s: %s\n", options.output.c_str(),
                    strerror(errno));
        } else if (ok && options.Scans()) {
            tools::ScanRequest request{options.mechanism, options.showUI, options.callback,
                                       options.output};
            // The result of the scan becomes the exit status of the program.
            status = tools::RunScan(&t.app, &t.source, t.window, request);
        }
        CloseSource(t);
    }
    CloseManager(t);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    // A status is present when parsing has already settled the outcome, 0 for help and 2 for bad
    // usage. Otherwise the options are consistent, and --list excludes any session work.
    if (std::optional<int> status = ParseOptions(argc, argv, &options)) return *status;
    return options.list ? ListSources() : RunSession(options);
}
