// Capability negotiation driven through DS_Entry as an application drives it, against a test
// driver with colour, feeder, scanner and 1200 dpi, and one without any of them; the state rules
// and the pending count in-process on the linked core.
#include "platform/global_memory.h"
#include "datasource/twain/capabilities.h"

#include <map>
#include <optional>
#include <set>

#include "capability_support.h"
#include "datasource/twain/ds_entry.h"
#include "datasource/twain/session.h"
#include "support/test_support.h"

namespace lumo::test {
namespace {

// Sends capability messages in two ways and compares the answers with tables of expected results.
// CapabilityTest loads a copy of the source with a scripted driver beside it and calls it from
// outside; CapabilitySessionTest calls Route in the linked core, where gSession can be set and
// read. A call is judged by its return code together with the condition code asked for right after
// it. MakeContainer turns a test-side Container into the memory block for MSG_SET, and
// TakeContainer turns an answer back into a Container for comparison.
constexpr const char* kColourDriver = "Color=1\nMaxResolution=1200\n";
// No colour, no feeder, no scanner, and a maximum below the 200 dpi floor.
constexpr const char* kPlainDriver = "Color=0\nPaperSensing=0\nHasScanner=0\nMaxResolution=100\n";

// 4660 in decimal; the debug log test expects this number in both notations.
constexpr TW_UINT16 kUnknownCap = 0x1234;

// The outcome of one call: the return code and the condition code DAT_STATUS reports next.
struct Outcome {
    // The two codes are kept together because the return code alone cannot tell a refused value
    // (TWCC_BADVALUE) from a capability the device lacks (TWCC_BADCAP).
    TW_UINT16 rc;
    TW_UINT16 condition;
    bool operator==(const Outcome&) const = default;
};
// Lets a failed EXPECT_EQ print both codes instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "rc " << o.rc << " condition " << o.condition;
}
constexpr Outcome kOk{TWRC_SUCCESS, TWCC_SUCCESS};
// The expected outcome of a call that fails with the given condition code.
constexpr Outcome Refused(TW_UINT16 condition) {
    return {TWRC_FAILURE, condition};
}
constexpr Outcome kQuietFailure{TWRC_FAILURE, TWCC_SUCCESS};  // fails, sets no condition
constexpr Outcome kAdjusted{TWRC_CHECKSTATUS, TWCC_SUCCESS};   // took another value than asked

// Runs one source at a time. A test calls Open, then Get, Set, Reset or Current, and TearDown
// closes whatever is still open. State lives in the loaded source, so values set by one call are
// seen by the next until the following Open starts from a fresh load.
class CapabilityTest : public ::testing::Test {
  protected:
    // Loads a fresh copy of the source with the driver installed beside it, and opens it.
    void Open(const std::string& script, const std::string& variant = "testdrv") {
        // A test may call Open again to change devices. The folder is the same each time, so the
        // earlier source has to be closed and unloaded before its files are replaced.
        Close();
        const fs::path dir = scratch.path() / "ds";
        InstallTestDriver(dir, "OEMD00.DLL", script, variant);
        source = std::make_unique<LoadedSource>(dir, "LUMOA6.ds");
        TW_IDENTITY id{};
        strcpy(id.ProductName, "Lumo A6 V1.1");
        ASSERT_EQ(source->Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id), TWRC_SUCCESS);
    }
    // Does nothing when no source is loaded, so Open can call it first and TearDown can call it
    // after a test that never got one. The source is told to close before the library goes away.
    void Close() {
        TW_IDENTITY id{};
        if (source) source->Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &id);
        source.reset();
    }
    void TearDown() override { Close(); }

    Outcome Call(TW_UINT16 msg, TW_CAPABILITY& cap) {
        source->Condition();  // start from a cleared condition
        // Kept in a local because asking for the condition is itself a call into the source, and
        // it must come directly after the one under test.
        const TW_UINT16 rc = source->Call(DG_CONTROL, DAT_CAPABILITY, msg, &cap);
        return {rc, source->Condition()};
    }
    // MSG_GET, MSG_GETCURRENT or MSG_GETDEFAULT: the container, when one was built.
    std::optional<Container> Get(TW_UINT16 id, TW_UINT16 msg, Outcome* outcome = nullptr) {
        TW_CAPABILITY cap{id, 0, nullptr};
        const Outcome o = Call(msg, cap);
        if (outcome) *outcome = o;
        if (o.rc != TWRC_SUCCESS) {
            EXPECT_EQ(TW_HANDLE(cap.hContainer), nullptr);
            return std::nullopt;
        }
        return TakeContainer(cap);
    }
    // MSG_SET with the given container, which the source must leave for the application to free.
    Outcome Set(TW_UINT16 id, const Container& c) {
        TW_CAPABILITY cap{id, c.conType, MakeContainer(c)};
        // The source can write to cap, so the block is remembered separately: the copy shows
        // whether the handle was swapped, and makes sure the block freed is the one made here.
        TW_HANDLE handle = cap.hContainer;
        const Outcome o = Call(MSG_SET, cap);
        EXPECT_EQ(TW_HANDLE(cap.hContainer), handle);
        platform::GlobalFree(handle);
        return o;
    }
    // Starts with a null handle, so a block built by mistake would be noticed.
    Outcome Reset(TW_UINT16 id) {
        TW_CAPABILITY cap{id, TWON_ONEVALUE, nullptr};
        const Outcome o = Call(MSG_RESET, cap);
        EXPECT_EQ(TW_HANDLE(cap.hContainer), nullptr);  // MSG_RESET builds nothing
        return o;
    }
    // A refused get becomes an empty Container, so a comparison with a real value fails with a
    // readable message instead of dereferencing an empty optional.
    Container Current(TW_UINT16 id) { return Get(id, MSG_GETCURRENT).value_or(Container{}); }

    // Declared before source and therefore destroyed after it: the library is unloaded before the
    // folder it was loaded from goes away.
    ScratchDir scratch;
    std::unique_ptr<LoadedSource> source;
};

// Expected on both devices, even where one of them refuses an entry: the plain device lists
// CAP_FEEDERLOADED and CAP_AUTOFEED and still answers them with TWCC_BADCAP. The ids are held as
// 32-bit values because container items are, and are narrowed to TW_UINT16 where they are used as
// capability ids.
const std::vector<TW_UINT32> kSupportedIds = {
    CAP_XFERCOUNT,     ICAP_IMAGEFILEFORMAT, ICAP_XFERMECH,       ICAP_PLANARCHUNKY,
    ICAP_PIXELFLAVOR,  ICAP_CONTRAST,        ICAP_BRIGHTNESS,     ICAP_THRESHOLD,
    ICAP_PIXELTYPE,    ICAP_BITDEPTH,        CAP_DEVICEONLINE,    ICAP_COMPRESSION,
    ICAP_UNITS,        ICAP_XRESOLUTION,     ICAP_YRESOLUTION,    CAP_UICONTROLLABLE,
    CAP_INDICATORS,    ICAP_BITORDER,        ICAP_PHYSICALHEIGHT, ICAP_PHYSICALWIDTH,
    CAP_FEEDERENABLED, CAP_AUTOFEED,         CAP_FEEDERLOADED,    CAP_SUPPORTEDCAPS,
};

// What MSG_GET, MSG_GETCURRENT and MSG_GETDEFAULT answer right after the open; nullopt where
// the capability is refused with TWCC_BADCAP.
struct GetRow {
    // A capability may have several rows when its answer depends on the message: ICAP_PIXELTYPE
    // answers MSG_GET with a list but MSG_GETCURRENT and MSG_GETDEFAULT with single values, so it
    // takes three.
    TW_UINT16 cap;
    std::vector<TW_UINT16> msgs;
    std::optional<Container> colour;  // with kColourDriver
    std::optional<Container> plain;   // with kPlainDriver
};

const std::vector<TW_UINT16> kAllGets = {MSG_GET, MSG_GETCURRENT, MSG_GETDEFAULT};
// An empty expectation stands for a refusal: the test then wants Refused(TWCC_BADCAP) and no
// container.
const std::optional<Container> kBadCap = std::nullopt;

std::vector<GetRow> GetTable() {
    // The arguments after the type are minimum, maximum, step, default and current, in that order.
    const Container toneRange = Range(TWTY_FIX32, Fix(-1000), Fix(1000), Fix(10), Fix(0), Fix(0));
    // Some values need decoding. 0xFFFFFFFF as TWTY_INT16 is -1 widened to 32 bits. Fix(4, 655) is
    // 4 + 655/65536, about 4.01 inches. The plain driver's 100 dpi is raised to the floor, so its
    // resolution range ends at 200 and the default is 200, while the current value right after the
    // open is 300. The current pixel type starts at the richest one the device has, RGB or GRAY,
    // although the default is BW, and ICAP_BITDEPTH follows it with 24 or 8.
    return {
        {CAP_XFERCOUNT, kAllGets, One(TWTY_INT16, 0xFFFFFFFF), One(TWTY_INT16, 0xFFFFFFFF)},
        {ICAP_COMPRESSION, kAllGets, One(TWTY_UINT16, TWCP_NONE), One(TWTY_UINT16, TWCP_NONE)},
        // CurrentIndex points at the current pixel type, DefaultIndex at BW.
        {ICAP_PIXELTYPE,
         {MSG_GET},
         Enum(TWTY_UINT16, {TWPT_BW, TWPT_GRAY, TWPT_RGB}, 2),
         Enum(TWTY_UINT16, {TWPT_BW, TWPT_GRAY}, 1)},
        {ICAP_PIXELTYPE, {MSG_GETCURRENT}, One(TWTY_UINT16, TWPT_RGB), One(TWTY_UINT16, TWPT_GRAY)},
        {ICAP_PIXELTYPE, {MSG_GETDEFAULT}, One(TWTY_UINT16, TWPT_BW), One(TWTY_UINT16, TWPT_BW)},
        {ICAP_UNITS, kAllGets, One(TWTY_UINT16, TWUN_INCHES), One(TWTY_UINT16, TWUN_INCHES)},
        {ICAP_XFERMECH,
         {MSG_GET},
         Enum(TWTY_UINT16, {TWSX_MEMORY, TWSX_NATIVE, TWSX_FILE}),
         Enum(TWTY_UINT16, {TWSX_MEMORY, TWSX_NATIVE, TWSX_FILE})},
        {ICAP_XFERMECH,
         {MSG_GETCURRENT, MSG_GETDEFAULT},
         One(TWTY_UINT16, TWSX_MEMORY),
         One(TWTY_UINT16, TWSX_MEMORY)},
        {CAP_FEEDERENABLED, kAllGets, One(TWTY_BOOL, 1), One(TWTY_BOOL, 0)},
        {CAP_FEEDERLOADED, kAllGets, One(TWTY_BOOL, 0), kBadCap},
        {CAP_SUPPORTEDCAPS, kAllGets, Arr(TWTY_UINT16, kSupportedIds),
         Arr(TWTY_UINT16, kSupportedIds)},
        {CAP_AUTOFEED, kAllGets, One(TWTY_BOOL, 1), kBadCap},
        {CAP_INDICATORS, kAllGets, One(TWTY_BOOL, 1), One(TWTY_BOOL, 1)},
        {CAP_UICONTROLLABLE, kAllGets, One(TWTY_BOOL, 1), One(TWTY_BOOL, 1)},
        {CAP_DEVICEONLINE, kAllGets, One(TWTY_BOOL, 1), One(TWTY_BOOL, 0)},
        {ICAP_BRIGHTNESS, {MSG_GET}, toneRange, toneRange},
        {ICAP_BRIGHTNESS, {MSG_GETCURRENT, MSG_GETDEFAULT}, One(TWTY_FIX32, 0), One(TWTY_FIX32, 0)},
        {ICAP_CONTRAST, {MSG_GET}, toneRange, toneRange},
        {ICAP_CONTRAST, {MSG_GETCURRENT, MSG_GETDEFAULT}, One(TWTY_FIX32, 0), One(TWTY_FIX32, 0)},
        {ICAP_IMAGEFILEFORMAT, kAllGets, One(TWTY_UINT16, TWFF_BMP), One(TWTY_UINT16, TWFF_BMP)},
        {ICAP_PHYSICALWIDTH, kAllGets, One(TWTY_FIX32, Fix(4, 655)), One(TWTY_FIX32, Fix(4, 655))},
        {ICAP_PHYSICALHEIGHT, kAllGets, One(TWTY_FIX32, Fix(14)), One(TWTY_FIX32, Fix(14))},
        {ICAP_XRESOLUTION,
         {MSG_GET},
         Range(TWTY_FIX32, Fix(50), Fix(1200), Fix(50), Fix(300), Fix(300)),
         Range(TWTY_FIX32, Fix(50), Fix(200), Fix(50), Fix(200), Fix(300))},
        {ICAP_YRESOLUTION,
         {MSG_GET},
         Range(TWTY_FIX32, Fix(50), Fix(1200), Fix(50), Fix(300), Fix(300)),
         Range(TWTY_FIX32, Fix(50), Fix(200), Fix(50), Fix(200), Fix(300))},
        {ICAP_XRESOLUTION, {MSG_GETCURRENT}, One(TWTY_FIX32, Fix(300)), One(TWTY_FIX32, Fix(300))},
        {ICAP_YRESOLUTION, {MSG_GETCURRENT}, One(TWTY_FIX32, Fix(300)), One(TWTY_FIX32, Fix(300))},
        {ICAP_XRESOLUTION, {MSG_GETDEFAULT}, One(TWTY_FIX32, Fix(300)), One(TWTY_FIX32, Fix(200))},
        {ICAP_YRESOLUTION, {MSG_GETDEFAULT}, One(TWTY_FIX32, Fix(300)), One(TWTY_FIX32, Fix(200))},
        {ICAP_BITORDER, kAllGets, One(TWTY_UINT16, TWBO_MSBFIRST), One(TWTY_UINT16, TWBO_MSBFIRST)},
        {ICAP_PIXELFLAVOR, kAllGets, One(TWTY_UINT16, TWPF_CHOCOLATE),
         One(TWTY_UINT16, TWPF_CHOCOLATE)},
        {ICAP_PLANARCHUNKY, kAllGets, One(TWTY_UINT16, TWPC_CHUNKY), One(TWTY_UINT16, TWPC_CHUNKY)},
        {ICAP_THRESHOLD,
         {MSG_GET},
         Range(TWTY_FIX32, Fix(0), Fix(255), Fix(1), Fix(128), Fix(128)),
         Range(TWTY_FIX32, Fix(0), Fix(255), Fix(1), Fix(128), Fix(128))},
        {ICAP_THRESHOLD,
         {MSG_GETCURRENT, MSG_GETDEFAULT},
         One(TWTY_FIX32, Fix(128)),
         One(TWTY_FIX32, Fix(128))},
        {ICAP_BITDEPTH, kAllGets, One(TWTY_UINT16, 24), One(TWTY_UINT16, 8)},
        {kUnknownCap, kAllGets, kBadCap, kBadCap},
        {0x0000, kAllGets, kBadCap, kBadCap},
    };
}

// Walks the same table once for each device, taking the matching column. Nothing is set on the
// way, so the order of the rows does not matter here.
TEST_F(CapabilityTest, TheGetFamilyAnswersEveryCapabilityAsTheDeviceAllows) {
    for (bool colour : {true, false}) {
        Open(colour ? kColourDriver : kPlainDriver);
        std::set<TW_UINT16> seen;
        for (const GetRow& row : GetTable()) {
            seen.insert(row.cap);
            const std::optional<Container>& want = colour ? row.colour : row.plain;
            for (TW_UINT16 msg : row.msgs) {
                Outcome outcome{};
                std::optional<Container> got = Get(row.cap, msg, &outcome);
                const std::string where = (colour ? "colour " : "plain ") +
                                          std::to_string(row.cap) + " msg " + std::to_string(msg);
                // The outcome and the container are checked separately: a call could succeed with
                // the wrong content, or fail with the wrong condition.
                EXPECT_EQ(outcome, want ? kOk : Refused(TWCC_BADCAP)) << where;
                EXPECT_EQ(got, want) << where;
            }
        }
        // Keeps the table complete: an id added to kSupportedIds without a row in GetTable fails
        // here.
        for (TW_UINT32 id : kSupportedIds) EXPECT_TRUE(seen.count(TW_UINT16(id))) << id;
    }
}

// MSG_SET and MSG_RESET, one after the other on a colour device, each followed by what
// MSG_GETCURRENT of `check` (the same capability when 0) reports.
struct SetRow {
    // Names the capability that the message goes to; the value is read back from check instead
    // when that is nonzero.
    TW_UINT16 cap;
    TW_UINT16 msg;
    Container given;  // the application's container for MSG_SET
    Outcome want;
    // Left empty where there is no single current value to compare, as for the refused kUnknownCap
    // and for CAP_SUPPORTEDCAPS; the read-back is then skipped.
    std::optional<Container> after;
    // Used for the resolutions, where a set through one direction has to show up in the other.
    // Zero can serve as the marker because 0x0000 is not a supported capability.
    TW_UINT16 check = 0;
};

// Runs the rows against a single open source, so the table reads as one long session rather than
// as separate cases.
TEST_F(CapabilityTest, SetAndResetChangeOnlyWhatEachCapabilityAllows) {
    Open(kColourDriver);
    const Container none{};
    // Offered to several capabilities with different results: ICAP_XFERMECH accepts the list but
    // keeps its current value, while CAP_XFERCOUNT, CAP_FEEDERENABLED and CAP_INDICATORS refuse
    // it.
    const Container uint16Enum = Enum(TWTY_UINT16, {1, 2});
    // ICAP_BRIGHTNESS, ICAP_XRESOLUTION and ICAP_THRESHOLD accept this list without changing their
    // value; ICAP_CONTRAST refuses it.
    const Container fixEnum = Enum(TWTY_FIX32, {Fix(1), Fix(2)});
    // Accepted by ICAP_YRESOLUTION, again without a change to the current value, and refused by
    // ICAP_BRIGHTNESS.
    const Container fixRange = Range(TWTY_FIX32, Fix(50), Fix(600), Fix(50), Fix(300), Fix(300));
    // Each row starts from what the rows above it left, so rows cannot be reordered or removed on
    // their own. The refused enumeration for CAP_XFERCOUNT must still read back the 5 set just
    // before it, and the ICAP_BITDEPTH rows near the end need the BW that the ICAP_PIXELTYPE reset
    // left far above. A refused row repeats the earlier value in its last column, which shows that
    // nothing changed. Setting 0xFFFF for the transfer count reads back as 0xFFFFFFFF because the
    // 16-bit -1 is sign-extended.
    const SetRow rows[] = {
        {CAP_XFERCOUNT, MSG_SET, One(TWTY_INT16, 1), kOk, One(TWTY_INT16, 1)},
        {CAP_XFERCOUNT, MSG_SET, One(TWTY_INT16, 0xFFFF), kOk, One(TWTY_INT16, 0xFFFFFFFF)},
        {CAP_XFERCOUNT, MSG_SET, One(TWTY_UINT16, 5), kOk, One(TWTY_INT16, 5)},
        {CAP_XFERCOUNT, MSG_SET, uint16Enum, Refused(TWCC_BADVALUE), One(TWTY_INT16, 5)},
        {CAP_XFERCOUNT, MSG_RESET, none, kOk, One(TWTY_INT16, 0xFFFFFFFF)},
        {ICAP_COMPRESSION, MSG_SET, One(TWTY_UINT16, TWCP_NONE), kOk, One(TWTY_UINT16, 0)},
        {ICAP_COMPRESSION, MSG_SET, One(TWTY_UINT16, 1), Refused(TWCC_BADVALUE),
         One(TWTY_UINT16, 0)},
        {ICAP_COMPRESSION, MSG_RESET, none, kOk, One(TWTY_UINT16, 0)},
        {ICAP_PIXELTYPE, MSG_SET, One(TWTY_UINT16, TWPT_GRAY), kOk, One(TWTY_UINT16, TWPT_GRAY)},
        {ICAP_PIXELTYPE, MSG_SET, One(TWTY_UINT16, TWPT_BW), kOk, One(TWTY_UINT16, TWPT_BW)},
        {ICAP_PIXELTYPE, MSG_SET, One(TWTY_UINT16, 5), kAdjusted, One(TWTY_UINT16, TWPT_RGB)},
        {ICAP_BITDEPTH, MSG_SET, One(TWTY_UINT16, 24), kOk, One(TWTY_UINT16, 24)},
        {ICAP_PIXELTYPE, MSG_RESET, none, kOk, One(TWTY_UINT16, TWPT_BW)},
        {ICAP_PIXELTYPE, MSG_SET, Range(TWTY_UINT16, 0, 2, 1, 0, 1), Refused(TWCC_BADVALUE),
         One(TWTY_UINT16, TWPT_BW)},
        {ICAP_UNITS, MSG_SET, One(TWTY_UINT16, TWUN_INCHES), kOk, One(TWTY_UINT16, TWUN_INCHES)},
        {ICAP_UNITS, MSG_SET, One(TWTY_UINT16, TWUN_CENTIMETERS), Refused(TWCC_BADVALUE),
         One(TWTY_UINT16, TWUN_INCHES)},
        {ICAP_UNITS, MSG_SET, Enum(TWTY_UINT16, {0}), Refused(TWCC_BADVALUE),
         One(TWTY_UINT16, TWUN_INCHES)},
        {ICAP_UNITS, MSG_RESET, none, kOk, One(TWTY_UINT16, TWUN_INCHES)},
        {ICAP_XFERMECH, MSG_SET, One(TWTY_UINT16, TWSX_FILE), kOk, One(TWTY_UINT16, TWSX_FILE)},
        {ICAP_XFERMECH, MSG_SET, uint16Enum, kOk, One(TWTY_UINT16, TWSX_FILE)},
        {ICAP_XFERMECH, MSG_SET, One(TWTY_UINT16, 3), Refused(TWCC_BADVALUE),
         One(TWTY_UINT16, TWSX_FILE)},
        {ICAP_XFERMECH, MSG_SET, Range(TWTY_UINT16, 0, 2, 1, 0, 1), Refused(TWCC_BADVALUE),
         One(TWTY_UINT16, TWSX_FILE)},
        {ICAP_XFERMECH, MSG_RESET, none, kOk, One(TWTY_UINT16, TWSX_MEMORY)},
        {CAP_FEEDERENABLED, MSG_SET, One(TWTY_BOOL, 1), kOk, One(TWTY_BOOL, 1)},
        {CAP_FEEDERENABLED, MSG_SET, One(TWTY_BOOL, 0), Refused(TWCC_BADVALUE), One(TWTY_BOOL, 1)},
        {CAP_FEEDERENABLED, MSG_SET, uint16Enum, Refused(TWCC_BADVALUE), One(TWTY_BOOL, 1)},
        {CAP_FEEDERENABLED, MSG_RESET, none, kOk, One(TWTY_BOOL, 1)},
        {CAP_FEEDERLOADED, MSG_SET, One(TWTY_BOOL, 0), Refused(TWCC_BADCAP), One(TWTY_BOOL, 0)},
        {CAP_FEEDERLOADED, MSG_RESET, none, Refused(TWCC_BADCAP), One(TWTY_BOOL, 0)},
        {CAP_SUPPORTEDCAPS, MSG_SET, One(TWTY_UINT16, 1), Refused(TWCC_BADCAP), std::nullopt},
        {CAP_SUPPORTEDCAPS, MSG_RESET, none, Refused(TWCC_BADCAP), std::nullopt},
        {CAP_AUTOFEED, MSG_SET, One(TWTY_BOOL, 1), kOk, One(TWTY_BOOL, 1)},
        {CAP_AUTOFEED, MSG_SET, One(TWTY_BOOL, 0), Refused(TWCC_BADVALUE), One(TWTY_BOOL, 1)},
        {CAP_AUTOFEED, MSG_RESET, none, kOk, One(TWTY_BOOL, 1)},
        {CAP_INDICATORS, MSG_SET, One(TWTY_BOOL, 0), kOk, One(TWTY_BOOL, 0)},
        {CAP_INDICATORS, MSG_SET, uint16Enum, Refused(TWCC_BADVALUE), One(TWTY_BOOL, 0)},
        {CAP_INDICATORS, MSG_RESET, none, kOk, One(TWTY_BOOL, 1)},
        {CAP_UICONTROLLABLE, MSG_SET, One(TWTY_BOOL, 1), Refused(TWCC_BADCAP), One(TWTY_BOOL, 1)},
        {CAP_UICONTROLLABLE, MSG_RESET, none, Refused(TWCC_BADCAP), One(TWTY_BOOL, 1)},
        {CAP_DEVICEONLINE, MSG_SET, One(TWTY_BOOL, 1), Refused(TWCC_BADCAP), One(TWTY_BOOL, 1)},
        {CAP_DEVICEONLINE, MSG_RESET, none, Refused(TWCC_BADCAP), One(TWTY_BOOL, 1)},
        // 255.9 is truncated to 255 and kept in tenths: 25, reported as 250; -19 keeps -1,
        // reported as -10.
        {ICAP_BRIGHTNESS, MSG_SET, One(TWTY_FIX32, Fix(255, 0xE666)), kAdjusted,
         One(TWTY_FIX32, Fix(250))},
        {ICAP_BRIGHTNESS, MSG_SET, One(TWTY_FIX32, Fix(-19)), kAdjusted, One(TWTY_FIX32, Fix(-10))},
        // Beyond the advertised range: kept at its end.
        {ICAP_BRIGHTNESS, MSG_SET, One(TWTY_FIX32, Fix(5000)), kAdjusted,
         One(TWTY_FIX32, Fix(1000))},
        {ICAP_BRIGHTNESS, MSG_SET, One(TWTY_FIX32, Fix(-1000)), kOk, One(TWTY_FIX32, Fix(-1000))},
        {ICAP_BRIGHTNESS, MSG_SET, One(TWTY_FIX32, Fix(-32000)), kAdjusted,
         One(TWTY_FIX32, Fix(-1000))},
        {ICAP_BRIGHTNESS, MSG_SET, One(TWTY_FIX32, Fix(-10)), kOk, One(TWTY_FIX32, Fix(-10))},
        {ICAP_BRIGHTNESS, MSG_SET, fixEnum, kOk, One(TWTY_FIX32, Fix(-10))},
        {ICAP_BRIGHTNESS, MSG_SET, fixRange, Refused(TWCC_BADVALUE), One(TWTY_FIX32, Fix(-10))},
        {ICAP_BRIGHTNESS, MSG_RESET, none, kOk, One(TWTY_FIX32, 0)},
        {ICAP_CONTRAST, MSG_SET, One(TWTY_FIX32, Fix(-555)), kAdjusted, One(TWTY_FIX32, Fix(-550))},
        {ICAP_CONTRAST, MSG_SET, fixEnum, Refused(TWCC_BADVALUE), One(TWTY_FIX32, Fix(-550))},
        {ICAP_CONTRAST, MSG_RESET, none, kOk, One(TWTY_FIX32, 0)},
        {ICAP_IMAGEFILEFORMAT, MSG_SET, One(TWTY_UINT16, TWFF_BMP), kOk,
         One(TWTY_UINT16, TWFF_BMP)},
        {ICAP_IMAGEFILEFORMAT, MSG_SET, One(TWTY_UINT16, TWFF_TIFF), Refused(TWCC_BADVALUE),
         One(TWTY_UINT16, TWFF_BMP)},
        {ICAP_IMAGEFILEFORMAT, MSG_RESET, none, kOk, One(TWTY_UINT16, TWFF_BMP)},
        {ICAP_PHYSICALWIDTH, MSG_SET, One(TWTY_FIX32, Fix(8)), Refused(TWCC_BADCAP),
         One(TWTY_FIX32, Fix(4, 655))},
        {ICAP_PHYSICALWIDTH, MSG_RESET, none, Refused(TWCC_BADCAP), One(TWTY_FIX32, Fix(4, 655))},
        {ICAP_PHYSICALHEIGHT, MSG_SET, One(TWTY_FIX32, Fix(8)), Refused(TWCC_BADCAP),
         One(TWTY_FIX32, Fix(14))},
        {ICAP_PHYSICALHEIGHT, MSG_RESET, none, Refused(TWCC_BADCAP), One(TWTY_FIX32, Fix(14))},
        // One resolution for both directions, on the steps of 50 up to the driver's 1200 dpi:
        // halfway between two steps, the lower one.
        {ICAP_XRESOLUTION, MSG_SET, One(TWTY_FIX32, Fix(1200)), kOk, One(TWTY_FIX32, Fix(1200)),
         ICAP_YRESOLUTION},
        {ICAP_YRESOLUTION, MSG_SET, One(TWTY_FIX32, Fix(75)), kAdjusted, One(TWTY_FIX32, Fix(50)),
         ICAP_XRESOLUTION},
        {ICAP_XRESOLUTION, MSG_SET, One(TWTY_FIX32, Fix(75, 0xE666)), kAdjusted,
         One(TWTY_FIX32, Fix(100))},
        {ICAP_XRESOLUTION, MSG_SET, One(TWTY_FIX32, Fix(176)), kAdjusted,
         One(TWTY_FIX32, Fix(200))},
        {ICAP_XRESOLUTION, MSG_SET, One(TWTY_FIX32, Fix(2400)), kAdjusted,
         One(TWTY_FIX32, Fix(1200))},
        {ICAP_XRESOLUTION, MSG_SET, One(TWTY_FIX32, Fix(450, 0x8000)), kAdjusted,
         One(TWTY_FIX32, Fix(450))},
        {ICAP_XRESOLUTION, MSG_SET, One(TWTY_FIX32, Fix(10)), kAdjusted, One(TWTY_FIX32, Fix(50))},
        {ICAP_XRESOLUTION, MSG_SET, fixEnum, kOk, One(TWTY_FIX32, Fix(50))},
        {ICAP_YRESOLUTION, MSG_SET, fixRange, kOk, One(TWTY_FIX32, Fix(50))},
        {ICAP_XRESOLUTION, MSG_SET, Arr(TWTY_FIX32, {Fix(300)}), Refused(TWCC_BADVALUE),
         One(TWTY_FIX32, Fix(50))},
        {ICAP_XRESOLUTION, MSG_RESET, none, kOk, One(TWTY_FIX32, Fix(300)), ICAP_YRESOLUTION},
        {ICAP_BITORDER, MSG_SET, One(TWTY_UINT16, TWBO_MSBFIRST), kOk, One(TWTY_UINT16, 1)},
        {ICAP_BITORDER, MSG_SET, One(TWTY_UINT16, TWBO_LSBFIRST), Refused(TWCC_BADVALUE),
         One(TWTY_UINT16, 1)},
        {ICAP_BITORDER, MSG_RESET, none, kOk, One(TWTY_UINT16, 1)},
        {ICAP_PIXELFLAVOR, MSG_SET, One(TWTY_UINT16, TWPF_CHOCOLATE), kOk,
         One(TWTY_UINT16, TWPF_CHOCOLATE)},
        {ICAP_PIXELFLAVOR, MSG_SET, One(TWTY_UINT16, TWPF_VANILLA), Refused(TWCC_BADVALUE),
         One(TWTY_UINT16, TWPF_CHOCOLATE)},
        {ICAP_PIXELFLAVOR, MSG_RESET, none, kOk, One(TWTY_UINT16, TWPF_CHOCOLATE)},
        {ICAP_PLANARCHUNKY, MSG_SET, One(TWTY_UINT16, TWPC_CHUNKY), kOk,
         One(TWTY_UINT16, TWPC_CHUNKY)},
        {ICAP_PLANARCHUNKY, MSG_SET, One(TWTY_UINT16, TWPC_PLANAR), Refused(TWCC_BADVALUE),
         One(TWTY_UINT16, TWPC_CHUNKY)},
        {ICAP_PLANARCHUNKY, MSG_RESET, none, kOk, One(TWTY_UINT16, TWPC_CHUNKY)},
        {ICAP_THRESHOLD, MSG_SET, One(TWTY_FIX32, Fix(200, 0x8000)), kAdjusted,
         One(TWTY_FIX32, Fix(200))},
        {ICAP_THRESHOLD, MSG_SET, One(TWTY_FIX32, Fix(300)), kAdjusted, One(TWTY_FIX32, Fix(255))},
        {ICAP_THRESHOLD, MSG_SET, One(TWTY_FIX32, Fix(-3)), kAdjusted, One(TWTY_FIX32, Fix(0))},
        {ICAP_THRESHOLD, MSG_SET, One(TWTY_FIX32, Fix(200)), kOk, One(TWTY_FIX32, Fix(200))},
        {ICAP_THRESHOLD, MSG_SET, fixEnum, kOk, One(TWTY_FIX32, Fix(200))},
        {ICAP_THRESHOLD, MSG_SET, Arr(TWTY_FIX32, {Fix(1)}), Refused(TWCC_BADVALUE),
         One(TWTY_FIX32, Fix(200))},
        {ICAP_THRESHOLD, MSG_RESET, none, kOk, One(TWTY_FIX32, Fix(128))},
        // The pixel type is BW here: the bit depth can only be confirmed as 1.
        {ICAP_BITDEPTH, MSG_SET, One(TWTY_UINT16, 8), Refused(TWCC_BADVALUE), One(TWTY_UINT16, 1)},
        {ICAP_BITDEPTH, MSG_SET, One(TWTY_UINT16, 1), kOk, One(TWTY_UINT16, 1)},
        {ICAP_BITDEPTH, MSG_SET, Enum(TWTY_UINT16, {8}), kOk, One(TWTY_UINT16, 1)},
        {ICAP_BITDEPTH, MSG_SET, Range(TWTY_UINT16, 1, 8, 7, 1, 1), Refused(TWCC_BADCAP),
         One(TWTY_UINT16, 1)},
        {ICAP_BITDEPTH, MSG_RESET, none, kOk, One(TWTY_UINT16, 1)},
        {kUnknownCap, MSG_SET, One(TWTY_UINT16, 1), Refused(TWCC_BADCAP), std::nullopt},
        {kUnknownCap, MSG_RESET, none, Refused(TWCC_BADCAP), std::nullopt},
    };
    for (const SetRow& row : rows) {
        const std::string where = std::to_string(row.cap) + " msg " + std::to_string(row.msg) +
                                  " " + testing::PrintToString(row.given);
        // MSG_RESET takes no container, so the row's given is used only for MSG_SET.
        EXPECT_EQ(row.msg == MSG_SET ? Set(row.cap, row.given) : Reset(row.cap), row.want) << where;
        if (row.after) {
            // For example, 1200 set through ICAP_XRESOLUTION is read back through
            // ICAP_YRESOLUTION, which proves that the two share one value.
            EXPECT_EQ(Current(row.check ? row.check : row.cap), *row.after) << where;
        }
    }
}

// What MSG_GET offers is what MSG_SET takes: every value of its list or range, set alone, is taken
// as it is (no TWRC_CHECKSTATUS), and MSG_RESET brings back what MSG_GETDEFAULT reports. The
// read-only capabilities refuse both with TWCC_BADCAP.
TEST_F(CapabilityTest, EveryOfferedValueIsTakenAndResetRestoresTheDefault) {
    // Not the same as what a device lacks: these answer MSG_GET, but a set is refused even when it
    // repeats the value they report.
    const std::set<TW_UINT16> readOnly = {CAP_SUPPORTEDCAPS,  CAP_UICONTROLLABLE,
                                          CAP_DEVICEONLINE,   CAP_FEEDERLOADED,
                                          ICAP_PHYSICALWIDTH, ICAP_PHYSICALHEIGHT};
    for (bool colour : {true, false}) {
        Open(colour ? kColourDriver : kPlainDriver);
        for (TW_UINT32 id32 : kSupportedIds) {
            const auto id = TW_UINT16(id32);
            const std::string where = (colour ? "colour " : "plain ") + std::to_string(id);
            // Asked for when its turn comes, because an offer can depend on other settings.
            // ICAP_PIXELTYPE comes earlier in the list and has been reset to BW by the time
            // ICAP_BITDEPTH is reached, so the depth offered then has to be one that fits BW.
            const std::optional<Container> offer = Get(id, MSG_GET);
            if (!offer) continue;  // the device does not have it
            if (readOnly.count(id)) {
                EXPECT_EQ(Set(id, One(offer->itemType, offer->values[0])), Refused(TWCC_BADCAP))
                    << where;
                EXPECT_EQ(Reset(id), Refused(TWCC_BADCAP)) << where;
                continue;
            }
            // A single value or a list can be used as it stands. A range holds its limits and step
            // instead of its values and is expanded below.
            std::vector<TW_UINT32> values = offer->values;
            if (offer->conType == TWON_RANGE) {
                // Every range here runs over whole numbers.
                const auto whole = [](TW_UINT32 item) { return int16_t(item & 0xFFFF); };
                // The low 16 bits of a fix32 item are its signed whole part, so -1000 is stored as
                // 0xFC18 and comes back through the int16_t cast. The loop then steps from minimum
                // to maximum inclusive: brightness gives 201 values from -1000 to 1000 by 10, the
                // plain device's resolution gives 50, 100, 150 and 200.
                values.clear();
                for (int v = whole(offer->values[0]); v <= whole(offer->values[1]);
                     v += whole(offer->values[2]))
                    values.push_back(Fix(v));
                // Checks the assumption that the maximum has no fraction. If it had one, whole
                // would drop it and the loop would never try the true end of the range.
                EXPECT_EQ(Fix(whole(offer->values[1])), offer->values[1]) << where;
            }
            for (TW_UINT32 v : values) {
                // kOk rather than kAdjusted is the point: a step that the source rounds to another
                // value would not be one it may offer.
                EXPECT_EQ(Set(id, One(offer->itemType, v)), kOk)
                    << where << " value 0x" << std::hex << v;
                EXPECT_EQ(Current(id), One(offer->itemType, v)) << where;
            }
            // The offered list is sent back as a whole, with its own indexes, and must be accepted
            // too.
            if (offer->conType == TWON_ENUMERATION) {
                EXPECT_EQ(Set(id, *offer), kOk) << where;
            }
            // Read before the reset, while the last value tried is still current, so the default
            // is shown not to depend on the current value. On the plain device the resolution goes
            // back to 200 here, not to the 300 it had right after the open.
            const std::optional<Container> byDefault = Get(id, MSG_GETDEFAULT);
            EXPECT_EQ(Reset(id), kOk) << where;
            EXPECT_EQ(Current(id), byDefault.value_or(Container{})) << where;
        }
    }
}

// Follows the current type, the offered list and both indexes through single values, reordered
// lists, a refused list and a reset, first with two types on the gray device and then with three
// on the colour one.
TEST_F(CapabilityTest, PixelTypesFollowTheDevice) {
    Open(kPlainDriver);
    // RGB on a gray device selects gray, and says that it took another value.
    EXPECT_EQ(Set(ICAP_PIXELTYPE, One(TWTY_UINT16, TWPT_BW)), kOk);
    EXPECT_EQ(Set(ICAP_PIXELTYPE, One(TWTY_UINT16, TWPT_RGB)), kAdjusted);
    EXPECT_EQ(Current(ICAP_PIXELTYPE), One(TWTY_UINT16, TWPT_GRAY));
    // The bit depth has no setting of its own to keep in step: it comes from the pixel type, 8 for
    // GRAY.
    EXPECT_EQ(Current(ICAP_BITDEPTH), One(TWTY_UINT16, 8));
    // An enumeration selects its current item and reorders the offered list; the indexes follow
    // the values (current GRAY, default BW).
    EXPECT_EQ(Set(ICAP_PIXELTYPE, One(TWTY_UINT16, TWPT_BW)), kOk);
    // BW was set just before, so reading GRAY back can only come from the list's current index 0.
    // The device has two pixel types and only the first two items count: RGB in third place is
    // dropped here, whereas RGB in first place gets the next list refused.
    EXPECT_EQ(Set(ICAP_PIXELTYPE, Enum(TWTY_UINT16, {TWPT_GRAY, TWPT_BW, TWPT_RGB}, 0)), kOk);
    EXPECT_EQ(Current(ICAP_PIXELTYPE), One(TWTY_UINT16, TWPT_GRAY));
    EXPECT_EQ(Get(ICAP_PIXELTYPE, MSG_GET), Enum(TWTY_UINT16, {TWPT_GRAY, TWPT_BW}, 0, 1));
    // A list must hold only types the device scans: MSG_GET offers it from now on.
    EXPECT_EQ(Set(ICAP_PIXELTYPE, Enum(TWTY_UINT16, {TWPT_RGB, TWPT_BW}, 1)),
              Refused(TWCC_BADVALUE));
    // The refused list must leave the earlier order and indexes in place, not a half-copied list.
    EXPECT_EQ(Get(ICAP_PIXELTYPE, MSG_GET), Enum(TWTY_UINT16, {TWPT_GRAY, TWPT_BW}, 0, 1));
    // A reset brings back the value and the whole list.
    EXPECT_EQ(Reset(ICAP_PIXELTYPE), kOk);
    // Back in the original order BW is both current and default, so both indexes are 0.
    EXPECT_EQ(Get(ICAP_PIXELTYPE, MSG_GET), Enum(TWTY_UINT16, {TWPT_BW, TWPT_GRAY}, 0, 0));

    // On a colour device a two-item list replaces the first two of the three offered.
    Open(kColourDriver);
    EXPECT_EQ(Set(ICAP_PIXELTYPE, Enum(TWTY_UINT16, {TWPT_GRAY, TWPT_BW}, 1)), kOk);
    EXPECT_EQ(Current(ICAP_PIXELTYPE), One(TWTY_UINT16, TWPT_BW));
    // GRAY and BW have changed places and RGB keeps the third. Index 1 is BW, which is the current
    // value and also the default, so both indexes are 1.
    EXPECT_EQ(Get(ICAP_PIXELTYPE, MSG_GET), Enum(TWTY_UINT16, {TWPT_GRAY, TWPT_BW, TWPT_RGB}, 1, 1));
    // Four items on a device with three types: the fourth, 3, is cut off rather than refused.
    EXPECT_EQ(Set(ICAP_PIXELTYPE, Enum(TWTY_UINT16, {TWPT_RGB, TWPT_BW, TWPT_GRAY, 3}, 0)), kOk);
    EXPECT_EQ(Current(ICAP_PIXELTYPE), One(TWTY_UINT16, TWPT_RGB));
    // The current index is 0 for RGB; the default index moves to 1 because BW now stands there.
    EXPECT_EQ(Get(ICAP_PIXELTYPE, MSG_GET), Enum(TWTY_UINT16, {TWPT_RGB, TWPT_BW, TWPT_GRAY}, 0, 1));
}

// Applications read the current value of an enumeration from CurrentIndex: after setting each
// value, MSG_GET points at it, and DefaultIndex at the default.
TEST_F(CapabilityTest, EnumerationsPointAtTheCurrentValue) {
    Open(kColourDriver);
    const std::vector<TW_UINT32> mechanisms = {TWSX_MEMORY, TWSX_NATIVE, TWSX_FILE};
    for (TW_UINT32 i = 0; i < mechanisms.size(); ++i) {
        EXPECT_EQ(Set(ICAP_XFERMECH, One(TWTY_UINT16, mechanisms[i])), kOk);
        // The loop counter is both the position of the value just set and the expected
        // CurrentIndex; DefaultIndex stays 0.
        EXPECT_EQ(Get(ICAP_XFERMECH, MSG_GET), Enum(TWTY_UINT16, mechanisms, i, 0)) << i;
    }
    const std::vector<TW_UINT32> pixelTypes = {TWPT_BW, TWPT_GRAY, TWPT_RGB};
    for (TW_UINT32 i = 0; i < pixelTypes.size(); ++i) {
        EXPECT_EQ(Set(ICAP_PIXELTYPE, One(TWTY_UINT16, pixelTypes[i])), kOk);
        EXPECT_EQ(Get(ICAP_PIXELTYPE, MSG_GET), Enum(TWTY_UINT16, pixelTypes, i, 0)) << i;
    }
    // The loop ended on TWSX_FILE at index 2, so an index of 0 afterwards shows that the reset
    // moved it.
    EXPECT_EQ(Reset(ICAP_XFERMECH), kOk);
    EXPECT_EQ(Get(ICAP_XFERMECH, MSG_GET), Enum(TWTY_UINT16, mechanisms, 0, 0));
}

// Rewrites the driver's script under an open source and expects new answers at once, which rules
// out values remembered from the open.
TEST_F(CapabilityTest, DeviceAnswersAreAskedAtTheMomentOfUse) {
    Open(kColourDriver);
    // Establishes that the scanner was reported before the script changes, so the 0 below is a
    // real change.
    EXPECT_EQ(Current(CAP_DEVICEONLINE), One(TWTY_BOOL, 1));
    // The scanner goes away and the feeder stops sensing paper while the source is open.
    std::ofstream(scratch.path() / "ds" / "OEMD00.DLL.script")
        << "[Driver]\nColor=1\nHasScanner=0\nPaperSensing=0\nMaxResolution=300\n";
    EXPECT_EQ(Current(CAP_DEVICEONLINE), One(TWTY_BOOL, 0));
    EXPECT_EQ(Current(CAP_FEEDERENABLED), One(TWTY_BOOL, 0));
    // With paper sensing, 0 is refused for this capability, as the table of sets shows; without it
    // 0 is the value in force and is accepted.
    EXPECT_EQ(Set(CAP_FEEDERENABLED, One(TWTY_BOOL, 0)), kOk);
    Outcome outcome{};
    // CAP_AUTOFEED disappears together with the paper sensing: it was answered on this device
    // before and is now refused as unknown.
    EXPECT_EQ(Get(CAP_AUTOFEED, MSG_GET, &outcome), std::nullopt);
    EXPECT_EQ(outcome, Refused(TWCC_BADCAP));
    // The maximum follows the new script from 1200 down to 300, while the current and default
    // resolution remain 300.
    EXPECT_EQ(Get(ICAP_XRESOLUTION, MSG_GET),
              Range(TWTY_FIX32, Fix(50), Fix(300), Fix(50), Fix(300), Fix(300)));

    // Without IO_HasScanner the hardware check answers for the device.
    Open("HardwareCheck=0\n", "testdrv_hwcheck");
    // The other driver variant is needed because its answer has to come from HardwareCheck, which
    // the script sets to 0.
    EXPECT_EQ(Current(CAP_DEVICEONLINE), One(TWTY_BOOL, 0));
}

// Checks from outside, through DAT_PENDINGXFERS, what XferCountSetsThePendingTransfers checks
// inside gSession.
TEST_F(CapabilityTest, XferCountOfOneMakesOnePendingTransfer) {
    Open(kColourDriver);
    ASSERT_EQ(Set(CAP_XFERCOUNT, One(TWTY_INT16, 1)), kOk);
    TW_PENDINGXFERS pending{};
    ASSERT_EQ(source->Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_SUCCESS);
    EXPECT_EQ(pending.Count, 1);
}

// Sends malformed containers to the settable capabilities and compares their full MSG_GET answers
// before and after. The refusals run in one session, so damage done by an early one is still
// visible at the end.
TEST_F(CapabilityTest, BadContainersAreRefusedAndChangeNothing) {
    Open(kColourDriver);
    // GRAY and 400 dpi differ from the defaults BW and 300. A refusal that wrongly reset a value
    // would go unnoticed if the defaults were in force.
    ASSERT_EQ(Set(ICAP_PIXELTYPE, One(TWTY_UINT16, TWPT_GRAY)), kOk);
    ASSERT_EQ(Set(ICAP_XRESOLUTION, One(TWTY_FIX32, Fix(400))), kOk);
    // Every capability the source can set, as it stands before the refusals.
    const TW_UINT16 settable[] = {
        CAP_XFERCOUNT,        ICAP_COMPRESSION, ICAP_PIXELTYPE,   ICAP_UNITS,      ICAP_XFERMECH,
        CAP_FEEDERENABLED,    CAP_AUTOFEED,     CAP_INDICATORS,   ICAP_BRIGHTNESS, ICAP_CONTRAST,
        ICAP_IMAGEFILEFORMAT, ICAP_XRESOLUTION, ICAP_YRESOLUTION, ICAP_BITORDER,   ICAP_PIXELFLAVOR,
        ICAP_PLANARCHUNKY,    ICAP_THRESHOLD,   ICAP_BITDEPTH};
    std::map<TW_UINT16, Container> before;
    // MSG_GET is stored rather than the current value, so changes to an offered list, an index or
    // a range are caught as well. The snapshot also supplies each capability's item type further
    // down.
    for (TW_UINT16 id : settable) before[id] = Get(id, MSG_GET).value_or(Container{});
    auto unchanged = [&](const std::string& where) {
        for (TW_UINT16 id : settable)
            EXPECT_EQ(Get(id, MSG_GET).value_or(Container{}), before[id]) << where << " " << id;
    };

    // Enumerations whose counts or indexes do not fit, for every capability that takes one. The
    // blocks hold only the items given: a count beyond them must be refused before any is read
    // (the sanitizer sees a read past the block).
    auto enumeration = [](TW_UINT16 type, TW_UINT32 current, TW_UINT32 defaultIndex,
                          TW_UINT32 numItems) {
        Container c = Enum(type, {TWPT_GRAY, TWPT_BW}, current, defaultIndex);
        // Plain resolutions that would be acceptable as values, so that a refusal comes from the
        // count or the indexes and not from the items.
        if (type == TWTY_FIX32) c.values = {Fix(300), Fix(400)};
        // Overrides the count alone; the list of values still has two items.
        c.numItems = numItems;
        return c;
    };
    // Indexes count from zero, so with two items 2 is the first that does not fit. In the last
    // case the current index equals the count, which is also one too far.
    struct EnumCase {
        const char* what;
        TW_UINT32 current, defaultIndex, numItems;
    } enumCases[] = {
        {"current index past the items", 2, 0, 2},
        {"default index past the items", 0, 2, 2},
        {"no items", 0, 0, 0},
        {"indexes past the count", 0xFFFFFF, 0xFFFFFFFF, 0xFFFFFF},
    };
    // The item type is paired with each id so that the type is right and only the count or an
    // index can be at fault. ICAP_CONTRAST is absent because it refuses even a well-formed
    // enumeration.
    const std::pair<TW_UINT16, TW_UINT16> takesEnumerations[] = {
        {ICAP_PIXELTYPE, TWTY_UINT16},  {ICAP_XFERMECH, TWTY_UINT16},
        {ICAP_BRIGHTNESS, TWTY_FIX32},  {ICAP_XRESOLUTION, TWTY_FIX32},
        {ICAP_YRESOLUTION, TWTY_FIX32}, {ICAP_THRESHOLD, TWTY_FIX32},
        {ICAP_BITDEPTH, TWTY_UINT16},
    };
    for (const auto& [id, type] : takesEnumerations) {
        for (const EnumCase& c : enumCases) {
            EXPECT_EQ(Set(id, enumeration(type, c.current, c.defaultIndex, c.numItems)),
                      Refused(TWCC_BADVALUE))
                << id << " " << c.what;
        }
    }
    // The pixel types are the one list whose items the source reads: a count longer than any
    // list of pixel types is refused, whatever the indexes (the last as the fuzzer found it).
    EXPECT_EQ(Set(ICAP_PIXELTYPE, enumeration(TWTY_UINT16, 0, 0, 17)), Refused(TWCC_BADVALUE));
    // The current index 0xFFFFFF lies below this count, so a comparison of index and count would
    // let it through; the limit on the count itself has to stop it.
    EXPECT_EQ(Set(ICAP_PIXELTYPE, enumeration(TWTY_UINT16, 0xFFFFFF, 0, 0xFFFFFFFF)),
              Refused(TWCC_BADVALUE));

    // Ranges that do not hold together, where the resolution takes one.
    struct RangeCase {
        // In each case only one thing is wrong. The arguments are minimum, maximum, step, default
        // and current, so the 650 in last place is the current value beyond a maximum of 600, and
        // the 0 in fourth place is the default below a minimum of 50.
        const char* what;
        Container given;
    } rangeCases[] = {
        {"no step", Range(TWTY_FIX32, Fix(50), Fix(600), 0, Fix(300), Fix(300))},
        {"upside down", Range(TWTY_FIX32, Fix(600), Fix(50), Fix(50), Fix(300), Fix(300))},
        {"current past the end", Range(TWTY_FIX32, Fix(50), Fix(600), Fix(50), Fix(300), Fix(650))},
        {"default before the start",
         Range(TWTY_FIX32, Fix(50), Fix(600), Fix(50), Fix(0), Fix(300))},
    };
    for (TW_UINT16 id : {ICAP_XRESOLUTION, ICAP_YRESOLUTION})
        for (const RangeCase& c : rangeCases)
            EXPECT_EQ(Set(id, c.given), Refused(TWCC_BADVALUE)) << id << " " << c.what;

    // Containers of a kind or with items the capability does not take.
    Container oddType = One(TWTY_UINT16, TWPT_RGB);
    // Set copies conType into TW_CAPABILITY, so the source is told of this unknown type directly.
    oddType.conType = 99;
    // The values are pixel types this colour device has, so the refusals come from the item type
    // or the container type.
    struct Case {
        const char* what;
        Container given;
    } cases[] = {
        {"32-bit items", Enum(TWTY_UINT32, {TWPT_RGB, TWPT_BW}, 0)},
        {"fix32 item", One(TWTY_FIX32, Fix(2))},
        {"array", Arr(TWTY_UINT16, {TWPT_RGB})},
        {"unknown container type", oddType},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Set(ICAP_PIXELTYPE, c.given), Refused(TWCC_BADVALUE)) << c.what;

    // A null container, or items of the wrong kind, for every capability that can be set.
    for (TW_UINT16 id : settable) {
        // Goes through Call because Set would build a block; the container type is valid and only
        // the handle is missing.
        TW_CAPABILITY cap{id, TWON_ONEVALUE, nullptr};
        EXPECT_EQ(Call(MSG_SET, cap), Refused(TWCC_BADVALUE)) << id;
        // Picks the opposite of the type the capability reports: a fix32 capability gets the
        // 16-bit integer 100, the others get the fix32 value 1.
        const bool fixed = before[id].itemType == TWTY_FIX32;
        EXPECT_EQ(Set(id, One(fixed ? TWTY_UINT16 : TWTY_FIX32, fixed ? 100 : Fix(1))),
                  Refused(TWCC_BADVALUE))
            << id;
    }
    // Compared once after the whole series, so a failure names the capability that changed but not
    // the refusal that changed it.
    unchanged("after the refusals");
}

// Runs the same calls with the debug variable set and unset and compares the complete error
// output.
TEST_F(CapabilityTest, FailuresLeaveADiagnosticLineOnlyInTheDebugLog) {
    Open(kColourDriver);
    auto failures = [&] {
        // gtest redirects the stderr file descriptor of the process, so lines written by the
        // loaded library are captured as well.
        testing::internal::CaptureStderr();
        Get(kUnknownCap, MSG_GET);
        Get(kUnknownCap, MSG_GETCURRENT);
        Get(kUnknownCap, MSG_GETDEFAULT);
        Reset(CAP_SUPPORTEDCAPS);
        Set(ICAP_UNITS, One(TWTY_UINT16, TWUN_CENTIMETERS));
        // Refusals that leave no line, and successes.
        Set(CAP_XFERCOUNT, Enum(TWTY_UINT16, {1}));
        Set(ICAP_PIXELFLAVOR, One(TWTY_UINT16, 0));
        // Successful calls belong to the series so that a line logged for them would break the
        // exact comparison.
        Get(ICAP_UNITS, MSG_GET);
        Set(ICAP_UNITS, One(TWTY_UINT16, TWUN_INCHES));
        return testing::internal::GetCapturedStderr();
    };
    // Changed while the source stays loaded, so the source cannot read the variable once and keep
    // the answer: the second run has to fall silent.
    SetEnv("LUMO_DEBUG", "1");
    // The whole text is compared, so order and notation matter. 4660 and 0x1234 are both
    // kUnknownCap, 4101 is CAP_SUPPORTEDCAPS (0x1005) and 0x0102 is ICAP_UNITS.
    EXPECT_EQ(failures(),
              "Get Bad cap code is 4660\nGetCurrent Cap fail 0x1234\nGetDefault Cap fail 4660\n"
              "ResetSet Cap fail 4101\nSet Cap fail 0x0102\n");
    UnsetEnv("LUMO_DEBUG");
    EXPECT_EQ(failures(), "");
}

// In-process on the linked core: the TWAIN state and the pending count live in gSession.
class CapabilitySessionTest : public ::testing::Test {
  protected:
    // gSession is global and outlives the fixture, so a state or count left behind would leak into
    // the next test in this process.
    void TearDown() override {
        gSession.twainState = 0;
        gSession.transferCount = -1;
        gSession.pendingCount = -1;
    }
    // Asks for the condition code through Route, since no LoadedSource exists here to do it.
    TW_UINT16 Condition() {
        TW_STATUS status{};
        Route(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
        return status.ConditionCode;
    }
};

TEST_F(CapabilitySessionTest, SetNeedsState4WhileTheGetFamilyWorksAfterEnabling) {
    // The states after enabling: 5 is enabled, 6 has a transfer ready and 7 is transferring.
    for (int16_t state : {5, 6, 7}) {
        gSession.twainState = state;
        // Inches is a value that ICAP_UNITS accepts, so the refusal below can come only from the
        // state.
        TW_CAPABILITY cap{ICAP_UNITS, TWON_ONEVALUE, MakeContainer(One(TWTY_UINT16, 0))};
        EXPECT_EQ(Route(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap), TWRC_FAILURE);
        // The condition is asked for directly after the failed set, before the gets that follow
        // can replace it.
        EXPECT_EQ(Condition(), TWCC_SEQERROR) << state;
        // The refused set leaves the block with the caller, as a successful one does.
        platform::GlobalFree(cap.hContainer);
        for (TW_UINT16 msg : {MSG_GET, MSG_GETCURRENT, MSG_GETDEFAULT}) {
            // The handle still names a block already dealt with, either the one freed above or the
            // answer to the previous message, so it is cleared before the next call.
            cap.hContainer = nullptr;
            EXPECT_EQ(Route(DG_CONTROL, DAT_CAPABILITY, msg, &cap), TWRC_SUCCESS) << state;
            EXPECT_EQ(TakeContainer(cap), One(TWTY_UINT16, TWUN_INCHES));
        }
        // Unlike MSG_SET, a reset is accepted in these states.
        EXPECT_EQ(Route(DG_CONTROL, DAT_CAPABILITY, MSG_RESET, &cap), TWRC_SUCCESS);
        EXPECT_EQ(gSession.twainState, state);
    }
}

TEST_F(CapabilitySessionTest, XferCountSetsThePendingTransfers) {
    // MSG_SET is refused in the later states, so the session has to be put into state 4 before the
    // count can be set.
    gSession.twainState = 4;
    TW_CAPABILITY cap{CAP_XFERCOUNT, TWON_ONEVALUE, MakeContainer(One(TWTY_INT16, 1))};
    ASSERT_EQ(Route(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap), TWRC_SUCCESS);
    platform::GlobalFree(cap.hContainer);
    EXPECT_EQ(gSession.transferCount, 1);
    // Both counts follow the set: the one reported to the application and the one that tracks the
    // transfers still to come.
    EXPECT_EQ(gSession.pendingCount, 1);
    // MSG_RESET restores the reported count only.
    ASSERT_EQ(Route(DG_CONTROL, DAT_CAPABILITY, MSG_RESET, &cap), TWRC_SUCCESS);
    EXPECT_EQ(gSession.transferCount, -1);
    // The number of pending transfers keeps the 1 from the set, although the reported count is
    // back at -1.
    EXPECT_EQ(gSession.pendingCount, 1);
}

}  // namespace
}  // namespace lumo::test
