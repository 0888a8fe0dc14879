// Opening and closing through DS_Entry, with test drivers installed beside a copy of the data
// source, and driver selection from the profile's "Drivers" section.
#include "support/test_support.h"

namespace lumo::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Each test works in its own ScratchDir: drivers go beside the source in Dir(), the profile goes
// into scratch.tmp(), and what a driver did is read back from the call log that DriverCalls
// returns. A test installs its drivers, writes the profile if it needs one, then calls Load and
// Open.
class OpenCloseTest : public ::testing::Test {
protected:
    fs::path Dir() const { return scratch.path() / "ds"; }
    fs::path Profile() const { return scratch.tmp() / "LUMOA6.INI"; }

    // Loads the source as key.ds; drivers must be installed in Dir() first.
    LoadedSource& Load(const std::string& key = "LUMOA6") {
        // The new LoadedSource is constructed before the assignment destroys the old one, so the
        // loops below reset source themselves to keep two from existing at once.
        source = std::make_unique<LoadedSource>(Dir(), key + ".ds");
        return *source;
    }
    TW_UINT16 Open(const char* productName = "Lumo A6 V1.1") {
        TW_IDENTITY id{};
        // Only the product name is filled in. The rest of the identity stays zero, so the name is
        // what decides whether an open is accepted.
        strcpy(id.ProductName, productName);
        return source->Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id);
    }
    // The identity stays zeroed here: a close succeeds without a product name, unlike an open.
    TW_UINT16 Close() {
        TW_IDENTITY id{};
        return source->Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &id);
    }
    void WriteDrivers(const std::string& entries) { WriteFile(Profile(), "[Drivers]\n" + entries); }

    ScratchDir scratch;
    // Declared after scratch, so it is destroyed first, while the folder with its files still
    // exists.
    std::unique_ptr<LoadedSource> source;
};

// HasScanner=0 would make a presence check reject this driver. The open succeeds and the exact log
// holds no IO_HasScanner call, which shows that the catalogue's driver is not asked.
TEST_F(OpenCloseTest, WithoutDriversSectionTheCatalogueDriverLoadsUnchecked) {
    // The catalogue names "Oemd00.dll"; the file is found whatever its letter case.
    fs::path driver = InstallTestDriver(Dir(), "OEMD00.DLL", "HasScanner=0\n");
    Load();
    EXPECT_EQ(Open(), TWRC_SUCCESS);
    EXPECT_EQ(DriverCalls(driver), "IO_IsCapableOf(1000)\nIO_ResolutionInfo\nIO_GetFilterNames\n");
    EXPECT_EQ(Close(), TWRC_SUCCESS);
    EXPECT_THAT(DriverCalls(driver), HasSubstr("unload"));
    EXPECT_FALSE(fs::exists(Profile()));  // nothing was written
}

TEST_F(OpenCloseTest, TheFirstDriverThatSeesAScannerWinsAndMovesToDriver00) {
    fs::path a = InstallTestDriver(Dir(), "a.dll", "HasScanner=0\n");
    fs::path b = InstallTestDriver(Dir(), "b.dll", "HasScanner=1\n");
    WriteDrivers("Driver00=a.dll\nDriver01=b.dll\n");
    Load();
    EXPECT_EQ(Open(), TWRC_SUCCESS);
    // The comparison is exact: a rejected driver is asked once, unloaded, and gets none of the
    // setup calls.
    EXPECT_EQ(DriverCalls(a), "IO_HasScanner\nunload\n");
    EXPECT_THAT(DriverCalls(b), HasSubstr("IO_HasScanner\nIO_IsCapableOf(1000)"));
    // Only Driver00 is rewritten. Driver01 keeps its value, so the list now names b.dll twice and
    // a.dll no longer appears.
    EXPECT_EQ(ReadFile(Profile()), "[Drivers]\nDriver00=b.dll\nDriver01=b.dll\n");
    Close();

    // The next open tries the winner first.
    fs::remove(a.generic_string() + ".calls");
    fs::remove(b.generic_string() + ".calls");
    EXPECT_EQ(Open(), TWRC_SUCCESS);
    // With the logs removed, a missing file means that a.dll was not asked, since any try would
    // have logged IO_HasScanner again.
    EXPECT_FALSE(fs::exists(a.generic_string() + ".calls"));
    EXPECT_THAT(DriverCalls(b), HasSubstr("IO_HasScanner"));
    Close();
}

TEST_F(OpenCloseTest, AnEntryRepeatingDriver00IsSkipped) {
    fs::path a = InstallTestDriver(Dir(), "a.dll", "HasScanner=0\n");
    fs::path c = InstallTestDriver(Dir(), "c.dll", "HasScanner=1\n");
    // The second entry differs from Driver00 in letter case and trailing blanks, yet counts as the
    // same library. If it were tried, the log of a.dll would hold the check and the unload twice.
    WriteDrivers("Driver00=a.dll\nDriver01=A.DLL  \nDriver02=c.dll\n");
    Load();
    EXPECT_EQ(Open(), TWRC_SUCCESS);
    EXPECT_EQ(DriverCalls(a), "IO_HasScanner\nunload\n");  // tried once only
    EXPECT_THAT(ReadFile(Profile()), HasSubstr("Driver00=c.dll\n"));
    Close();
}

TEST_F(OpenCloseTest, WhenEveryCandidateFailsDriver00LoadsWithoutTheCheck) {
    fs::path a = InstallTestDriver(Dir(), "a.dll", "HasScanner=0\n");
    fs::path b = InstallTestDriver(Dir(), "b.dll", "HasScanner=0\n");
    WriteDrivers("Driver00=a.dll\nDriver01=b.dll\n");
    Load();
    EXPECT_EQ(Open(), TWRC_SUCCESS);
    // The log covers two loads of the same file: the check and unload of the rejected try, then
    // the fallback load, which goes straight to the setup calls.
    EXPECT_EQ(DriverCalls(a), "IO_HasScanner\nunload\nIO_IsCapableOf(1000)\nIO_ResolutionInfo\n"
                              "IO_GetFilterNames\n");
    // Nobody won, so the order in the profile stays as it was.
    EXPECT_EQ(ReadFile(Profile()), "[Drivers]\nDriver00=a.dll\nDriver01=b.dll\n");
    Close();
}

TEST_F(OpenCloseTest, NoDriverInAnyLetterCaseEndsTheList) {
    fs::path a = InstallTestDriver(Dir(), "a.dll", "HasScanner=0\n");
    fs::path c = InstallTestDriver(Dir(), "c.dll", "HasScanner=1\n");
    // c.dll reports a scanner and would win if the search reached it, so the absence of its log
    // shows that the search stopped at "nodriver".
    WriteDrivers("Driver00=a.dll\nDriver01=nodriver\nDriver02=c.dll\n");
    Load();
    EXPECT_EQ(Open(), TWRC_SUCCESS);
    EXPECT_FALSE(fs::exists(c.generic_string() + ".calls"));
    EXPECT_THAT(DriverCalls(a), HasSubstr("IO_ResolutionInfo"));  // loaded by the fallback
    Close();
}

// This driver variant logs IO_HardwareCheck where the default one logs IO_HasScanner. The
// selection is otherwise the same: 0 unloads the candidate, 1 keeps it.
TEST_F(OpenCloseTest, TheHardwareCheckStandsInForHasScanner) {
    fs::path a = InstallTestDriver(Dir(), "a.dll", "HardwareCheck=0\n", "testdrv_hwcheck");
    fs::path b = InstallTestDriver(Dir(), "b.dll", "HardwareCheck=1\n", "testdrv_hwcheck");
    WriteDrivers("Driver00=a.dll\nDriver01=b.dll\n");
    Load();
    EXPECT_EQ(Open(), TWRC_SUCCESS);
    EXPECT_EQ(DriverCalls(a), "IO_HardwareCheck\nunload\n");
    EXPECT_THAT(DriverCalls(b), HasSubstr("IO_HardwareCheck\nIO_IsCapableOf(1000)"));
    Close();
}

TEST_F(OpenCloseTest, LibrariesMissingRequiredFunctionsAreRefusedAtBinding) {
    struct Case {
        const char* variant;
    } cases[] = {{"testdrv_nocheck"}, {"testdrv_incomplete"}};
    for (const Case& c : cases) {
        fs::path d = InstallTestDriver(Dir(), "d.dll", "", c.variant);
        // Both cases use the path d.dll, so an "unload" line left by the first could satisfy the
        // check in the second.
        fs::remove(d.generic_string() + ".calls");
        WriteDrivers("Driver00=d.dll\n");
        Load();
        EXPECT_EQ(Open(), TWRC_FAILURE) << c.variant;
        EXPECT_EQ(source->Condition(), TWCC_NODS) << c.variant;
        // Checked before Close, so the unload must come from the failed open itself.
        EXPECT_THAT(DriverCalls(d), HasSubstr("unload")) << c.variant;
        Close();
        // Releases the source before the next case installs another variant under the same name.
        source.reset();
    }
}

TEST_F(OpenCloseTest, NoLoadableDriverFailsTheOpen) {
    // No library is installed at all, so neither the listed name nor a fallback can load. The
    // close after the failed open is still accepted.
    WriteDrivers("Driver00=missing.dll\n");
    Load();
    EXPECT_EQ(Open(), TWRC_FAILURE);
    EXPECT_EQ(source->Condition(), TWCC_NODS);
    EXPECT_EQ(Close(), TWRC_SUCCESS);
}

TEST_F(OpenCloseTest, TheProductNameMustMatchIgnoringCase) {
    fs::path d = InstallTestDriver(Dir(), "Oemd00.dll");
    // Counts the "unload" lines in the log, which keeps growing over the opens and closes of this
    // test.
    auto unloads = [&] {
        std::string calls = DriverCalls(d);
        int n = 0;
        for (size_t at = calls.find("unload"); at != std::string::npos; at = calls.find("unload", at + 1)) ++n;
        return n;
    };
    Load();
    EXPECT_EQ(Open("LUMO a6 v1.1"), TWRC_SUCCESS);
    Close();
    EXPECT_EQ(unloads(), 1);
    EXPECT_EQ(Open("Lumo A8 V1.1"), TWRC_FAILURE);
    EXPECT_EQ(source->Condition(), TWCC_NODS);
    EXPECT_EQ(unloads(), 1);  // the failed open leaves the driver loaded
    Close();
    // The mismatched open failed with the driver loaded, and this close is what releases it: the
    // count goes 1, 1, 2.
    EXPECT_EQ(unloads(), 2);
}

TEST_F(OpenCloseTest, ASecondOpenFailsAndTwoClosesUnload) {
    fs::path d = InstallTestDriver(Dir(), "Slimdrv.dll");
    // There is no profile, so the driver comes from the catalogue. The key, the driver's file name
    // and the product name belong together and must be changed together.
    Load("LUMOA8");
    EXPECT_EQ(Open("Lumo A8 V1.1"), TWRC_SUCCESS);
    EXPECT_EQ(Open("Lumo A8 V1.1"), TWRC_FAILURE);
    EXPECT_EQ(source->Condition(), TWCC_NODS);
    EXPECT_EQ(Close(), TWRC_SUCCESS);
    // The refused second open still has to be balanced: the first close leaves the driver loaded
    // and the second one unloads it.
    EXPECT_THAT(DriverCalls(d), Not(HasSubstr("unload")));
    EXPECT_EQ(Close(), TWRC_SUCCESS);
    EXPECT_THAT(DriverCalls(d), HasSubstr("unload"));
    // Closed: capability requests are out of sequence again.
    TW_CAPABILITY cap{CAP_XFERCOUNT, 0, nullptr};
    EXPECT_EQ(source->Call(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap), TWRC_FAILURE);
    EXPECT_EQ(source->Condition(), TWCC_SEQERROR);
}

TEST_F(OpenCloseTest, FamiliesKeepTheirOwnProfiles) {
    fs::path d = InstallTestDriver(Dir(), "OemD06.dll", "HasScanner=0\n");
    WriteFile(scratch.tmp() / "LUMOA8.INI", "[Drivers]\nDriver00=OemD06.dll\n");
    Load("OEMK06");
    EXPECT_EQ(Open("OEM Scanner 06 V1.1"), TWRC_SUCCESS);
    // A catalogue driver loads unchecked, so a logged IO_HasScanner proves that a driver list was
    // read. The check fails with HasScanner=0, and the open then succeeds through the fallback.
    EXPECT_THAT(DriverCalls(d), HasSubstr("IO_HasScanner"));  // read from LUMOA8.INI
    Close();
}

#ifndef _WIN32  // POSIX files, processes and users
// Driver entries name code. A profile another user could have planted or changed, and entries
// that point outside the data source's folder, load nothing: the catalogue's driver is used, with
// a note on stderr.
TEST_F(OpenCloseTest, AProfileCannotLoadCodeFromElsewhere) {
    fs::path catalogueDriver = InstallTestDriver(Dir(), "Oemd00.dll", "HasScanner=0\n");
    // This driver and the planted one report a scanner, so either would win if it were tried. The
    // missing logs below therefore show that neither entry was followed.
    fs::path beside = InstallTestDriver(Dir(), "b.dll", "HasScanner=1\n");
    fs::path planted = InstallTestDriver(scratch.path() / "elsewhere", "p.dll", "HasScanner=1\n");
    // The first two cases keep strict permissions and vary the entry. The last two keep an
    // acceptable entry, b.dll, and loosen either the file (0666) or its folder (0777), so each
    // case has one reason for refusal.
    struct Case {
        const char* what;
        std::string entries;
        fs::perms profile, folder;
        const char* note;
    } cases[] = {
        {"an absolute path", "Driver00=" + planted.generic_string() + "\n", fs::perms(0644),
         fs::perms(0700), "only library names of the data source's folder"},
        {"a relative path", "Driver00=../elsewhere/p.dll\n", fs::perms(0644), fs::perms(0700),
         "only library names of the data source's folder"},
        {"a profile others can write", "Driver00=b.dll\n", fs::perms(0666), fs::perms(0700),
         "other users can change that file"},
        {"a folder others can write", "Driver00=b.dll\n", fs::perms(0644), fs::perms(0777),
         "other users can change that file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const fs::path& d : {catalogueDriver, beside, planted}) fs::remove(d.generic_string() + ".calls");
        WriteDrivers(c.entries);
        fs::permissions(Profile(), c.profile);
        fs::permissions(scratch.tmp(), c.folder);
        Load();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Open(), TWRC_SUCCESS);
        std::string notes = ::testing::internal::GetCapturedStderr();
        EXPECT_THAT(notes, HasSubstr(c.note));
        EXPECT_FALSE(fs::exists(planted.generic_string() + ".calls"));
        EXPECT_FALSE(fs::exists(beside.generic_string() + ".calls"));
        EXPECT_THAT(DriverCalls(catalogueDriver), HasSubstr("IO_IsCapableOf(1000)"));
        Close();
        source.reset();
        // Puts the folder back to owner-only, or the last case's 0777 would also spoil the final
        // open below.
        fs::permissions(scratch.tmp(), fs::perms(0700));
    }
    // The same entry from a profile only its owner can write is taken.
    WriteDrivers("Driver00=b.dll\n");
    fs::permissions(Profile(), fs::perms(0600));
    Load();
    EXPECT_EQ(Open(), TWRC_SUCCESS);
    // The counterpart to the refusals: the entry that was ignored twice above is now checked and
    // kept, so the permissions alone made the difference.
    EXPECT_THAT(DriverCalls(beside), HasSubstr("IO_HasScanner\nIO_IsCapableOf(1000)"));
    Close();
}
#endif

}  // namespace
}  // namespace lumo::test
