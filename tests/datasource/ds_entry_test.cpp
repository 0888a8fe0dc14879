// The entry point driven as an application drives it: through DS_Entry of a data source module
// loaded from a file of its own.
#include <sys/stat.h>

#include "support/test_support.h"
#include "datasource/twain/ds_entry.h"
#include "platform/files.h"

namespace lumo::test {
namespace {

// The member order matters: source is built from scratch.path(), so scratch has to be declared
// first. Destruction runs the other way round, so source goes before the folder it was loaded
// from.
class DsEntryTest : public ::testing::Test {
protected:
    ScratchDir scratch;
    LoadedSource source{scratch.path() / "ds", "LUMOA6.ds"};
};

TEST_F(DsEntryTest, IdentityIsAnsweredBeforeAnyOpen) {
    ASSERT_TRUE(source.loaded());
    TW_IDENTITY id;
    // The fill makes a field that the source does not write stand out, where zeroed memory would
    // let the zero Id pass by chance.
    memset(&id, 0xAB, sizeof id);
    ASSERT_EQ(source.Call(DG_CONTROL, DAT_IDENTITY, MSG_GET, &id), TWRC_SUCCESS);
    EXPECT_EQ(TW_UINT32(id.Id), 0u);
    EXPECT_EQ(id.Version.MajorNum, 1);
    EXPECT_EQ(id.Version.MinorNum, 2);
    EXPECT_EQ(id.Version.Language, TWLG_USA);
    EXPECT_EQ(id.Version.Country, TWCY_USA);
    EXPECT_STREQ(id.Version.Info, "1.00");
    EXPECT_EQ(id.ProtocolMajor, 1);
    EXPECT_EQ(id.ProtocolMinor, 5);
    // DF_DS2 is a flag that shares this word with the data group bits, so the whole word is
    // compared.
    EXPECT_EQ(TW_UINT32(id.SupportedGroups), DG_CONTROL | DG_IMAGE | DF_DS2);
    EXPECT_STREQ(id.Manufacturer, "Corvane Co.");
    // This family string is not the catalogue's family key, which is "LUMOA6" for this product;
    // the ProductKey test below expects the same string for the other products too.
    EXPECT_STREQ(id.ProductFamily, "Lumo A6 Scanner");
    EXPECT_STREQ(id.ProductName, "Lumo A6 V1.1");
}

// Asking for a capability before the open leaves a sequence error behind. The first status read
// returns it and resets it, so the second read finds success. Reserved starts as 0xBEEF to prove
// that the source clears it.
TEST_F(DsEntryTest, StatusReportsTheLastFailureOnceThenSuccess) {
    TW_CAPABILITY cap{CAP_XFERCOUNT, TWON_ONEVALUE, nullptr};
    EXPECT_EQ(source.Call(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap), TWRC_FAILURE);
    TW_STATUS status{0, 0xBEEF};
    EXPECT_EQ(source.Call(DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
    EXPECT_EQ(status.ConditionCode, TWCC_SEQERROR);
    EXPECT_EQ(status.Reserved, 0);
    EXPECT_EQ(source.Call(DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
    EXPECT_EQ(status.ConditionCode, TWCC_SUCCESS);
}

// These triplets fail without recording a condition of their own, so the sequence error from the
// first call has to be there after the whole list.
TEST_F(DsEntryTest, UnknownAndRefusedTripletsLeaveTheConditionAlone) {
    TW_CAPABILITY cap{};
    source.Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap);  // sequence error before any open
    // Group 3 is DG_CONTROL and DG_IMAGE together (1 | 2); two groups in one call are refused,
    // even with a data type and message that are valid for DG_CONTROL.
    struct Triplet {
        TW_UINT32 dg;
        TW_UINT16 dat, msg;
    } triplets[] = {
        {3, DAT_IDENTITY, MSG_GET},
        {DG_AUDIO, DAT_IDENTITY, MSG_GET},
        {DG_CONTROL, DAT_NULL, MSG_XFERREADY},
        {DG_CONTROL, DAT_NULL, MSG_GET},
        {DG_CONTROL, DAT_PARENT, MSG_OPENDSM},
        {DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST},
        {DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDSUIONLY},
        {DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK},
        {DG_IMAGE, DAT_CIECOLOR, MSG_SET},
        {DG_IMAGE, 0x0199, MSG_GET},
    };
    TW_IDENTITY scratchData{};
    for (const Triplet& t : triplets)
        EXPECT_EQ(source.Call(t.dg, t.dat, t.msg, &scratchData), TWRC_FAILURE)
            << t.dg << "/" << t.dat << "/" << t.msg;
    // Read once, after the loop: a status read resets the condition to success, so reading it
    // between the calls would lose the value under test.
    EXPECT_EQ(source.Condition(), TWCC_SEQERROR);
}

TEST_F(DsEntryTest, OperationsCheckTheirStateBeforeAnyOpen) {
    struct Triplet {
        TW_UINT32 dg;
        TW_UINT16 dat, msg;
    } needOpen[] = {
        {DG_CONTROL, DAT_CAPABILITY, MSG_GET},      {DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT},
        {DG_CONTROL, DAT_CAPABILITY, MSG_GETDEFAULT}, {DG_CONTROL, DAT_CAPABILITY, MSG_SET},
        {DG_CONTROL, DAT_CAPABILITY, MSG_RESET},    {DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT},
        {DG_CONTROL, DAT_PENDINGXFERS, MSG_GET},    {DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER},
        {DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET},  {DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET},
        {DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET},   {DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET},
        {DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS}, {DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS},
        {DG_CONTROL, DAT_XFERGROUP, MSG_GET},       {DG_IMAGE, DAT_IMAGEINFO, MSG_GET},
        {DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET},       {DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET},
        {DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET},      {DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET},
        {DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET},
    };
    // One zeroed buffer serves for all the record types. As it is not null, the failure expected
    // below comes from the state and not from missing data.
    unsigned char data[512] = {};
    for (const Triplet& t : needOpen) {
        EXPECT_EQ(source.Call(t.dg, t.dat, t.msg, data), TWRC_FAILURE) << t.dat << "/" << t.msg;
        // Read after each call, so each triplet has to record the sequence error anew and cannot
        // pass on the one before it.
        EXPECT_EQ(source.Condition(), TWCC_SEQERROR) << t.dat << "/" << t.msg;
    }
}

// The source is not open and the data is null, yet the answer is BADPROTOCOL. SEQERROR or BADVALUE
// here would mean that the state or the data was checked before the refusal.
TEST_F(DsEntryTest, RefusedImageOperationsAnswerBadProtocolInAnyState) {
    struct Triplet {
        TW_UINT16 dat, msg;
    } refused[] = {
        {DAT_CIECOLOR, MSG_GET},          {DAT_GRAYRESPONSE, MSG_SET},
        {DAT_GRAYRESPONSE, MSG_RESET},    {DAT_RGBRESPONSE, MSG_SET},
        {DAT_RGBRESPONSE, MSG_RESET},     {DAT_JPEGCOMPRESSION, MSG_GET},
        {DAT_JPEGCOMPRESSION, MSG_GETDEFAULT}, {DAT_JPEGCOMPRESSION, MSG_SET},
        {DAT_JPEGCOMPRESSION, MSG_RESET}, {DAT_PALETTE8, MSG_GET},
        {DAT_PALETTE8, MSG_GETDEFAULT},   {DAT_PALETTE8, MSG_SET},
        {DAT_PALETTE8, MSG_RESET},
    };
    for (const Triplet& t : refused) {
        EXPECT_EQ(source.Call(DG_IMAGE, t.dat, t.msg, nullptr), TWRC_FAILURE);
        EXPECT_EQ(source.Condition(), TWCC_BADPROTOCOL) << t.dat << "/" << t.msg;
    }
}

TEST_F(DsEntryTest, NullDataIsRefusedInsteadOfCrashing) {
    EXPECT_EQ(source.Call(DG_CONTROL, DAT_IDENTITY, MSG_GET, nullptr), TWRC_FAILURE);
    EXPECT_EQ(source.Condition(), TWCC_BADVALUE);
    // A status request without a record fails and becomes the last failure itself, so the next
    // read reports BADVALUE for it.
    EXPECT_EQ(source.Call(DG_CONTROL, DAT_STATUS, MSG_GET, nullptr), TWRC_FAILURE);
    EXPECT_EQ(source.Condition(), TWCC_BADVALUE);
    // The open copies the caller's identity; a null origin must not crash it.
    EXPECT_EQ(source.Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, nullptr), TWRC_FAILURE);
}

// The pending count matters to EndOfTransfer: states 6 and 7 pass with a count of 1, -1 or 0, but
// state 5 passes just when the count is 0. The other rules are tried with -1 alone.
TEST(StateRules, EachRuleAcceptsExactlyItsStates) {
    using enum StateRule;
    struct Case {
        StateRule rule;
        int16_t pending;
        const char* allowed;  // states 0..7, '1' where allowed
    } cases[] = {
        {Any, -1, "11111111"},      {AtLeast4, -1, "00001111"}, {Exactly4, -1, "00001000"},
        {Exactly5, -1, "00000100"}, {AtLeast5, -1, "00000111"}, {Exactly6, -1, "00000010"},
        {EndOfTransfer, 1, "00000011"}, {EndOfTransfer, -1, "00000011"},
        {EndOfTransfer, 0, "00000111"},
    };
    // The state is the index into the string. For AtLeast4, "00001111" has '0' at index 3 and '1'
    // at index 4, so state 3 has to be refused and state 4 accepted.
    for (const Case& c : cases)
        for (int16_t state = 0; state < 8; ++state)
            EXPECT_EQ(StateAllows(c.rule, state, c.pending), c.allowed[state] == '1')
                << int(c.rule) << " state " << state << " pending " << c.pending;
}

#ifndef _WIN32  // POSIX files, processes and users
// Identity of a source file name, loaded in a child process of its own (links to one file
// would otherwise share a single loaded module).
TEST(ProductKey, EachInstalledNameReportsItsProduct) {
    struct Case {
        const char* fileName;
        // Passed on to LoadedSource. Whether linked or not, the module has to take its product
        // from fileName, in either case of letters, and OEMK061 again gets the Lumo A6 values.
        bool link;
        const char* product;
    } cases[] = {
        {"LUMOA6.ds", false, "Lumo A6 V1.1"},         {"lumoa8.ds", true, "Lumo A8 V1.1"},
        {"OEMK06.ds", true, "OEM Scanner 06 V1.1"},    {"SERIALA6.ds", false, "Serial A6 V1.1"},
        {"OEMK061.ds", true, "Lumo A6 V1.1"},          {"oemk04.DS", false, "OEM Scanner 04 V1.1"},
    };
    for (const Case& c : cases) {
        ScratchDir scratch;
        // The checks are folded into one bool because an expectation that failed inside the child
        // would not be recorded in this process. The call comes first in the && chain, so the
        // strings are compared only once the source has filled them.
        bool ok = RunInChild([&] {
            LoadedSource source(scratch.path(), c.fileName, c.link);
            TW_IDENTITY id{};
            return source.Call(DG_CONTROL, DAT_IDENTITY, MSG_GET, &id) == TWRC_SUCCESS &&
                   strcmp(id.ProductName, c.product) == 0 &&
                   strcmp(id.ProductFamily, "Lumo A6 Scanner") == 0;
        });
        EXPECT_TRUE(ok) << c.fileName;
    }
}
#endif

#ifndef _WIN32  // POSIX files, processes and users
// The module loaded is LUMOA8, but the profile that becomes writable is LUMOA6.INI; the product's
// own LUMOA8.INI stays read-only. Loading alone does this, with no call to the source.
TEST(ProductKey, LoadingMakesOnlyTheDefaultFamilyProfileWritable) {
    ScratchDir scratch;
    fs::path lumoa6 = scratch.tmp() / "LUMOA6.INI", lumoa8 = scratch.tmp() / "LUMOA8.INI";
    WriteFile(lumoa6, "[Scan Settings]\n");
    WriteFile(lumoa8, "[Scan Settings]\n");
    // Both files start read-only, so the difference found afterwards can come only from the load.
    platform::SetFileReadOnly(lumoa6, true);
    platform::SetFileReadOnly(lumoa8, true);
    // Loaded in a child so that the module does not stay behind in the test process. The file
    // flags outlive the child and are checked here.
    EXPECT_TRUE(RunInChild([&] {
        LoadedSource source(scratch.path() / "ds", "LUMOA8.ds");
        return source.loaded();
    }));
    EXPECT_FALSE(platform::IsFileReadOnly(lumoa6));
    EXPECT_TRUE(platform::IsFileReadOnly(lumoa8));
}
#endif

}  // namespace
}  // namespace lumo::test
