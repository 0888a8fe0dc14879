/*
 * Drives the data source manager through its one entry point, DSM_Entry, as an application would,
 * with real source files in a scratch folder. The fixture points LUMO_TWAIN_DIR at that folder,
 * and the manager's state outlasts each call, so a test runs in TWAIN order: open the manager,
 * open a source, use it, close the source, close the manager. Refused calls are checked in pairs,
 * first the return code and then the condition the manager kept. One test runs the twain-scan tool
 * instead and reads what it prints.
 */
#include "dsm/dsm.h"

#include "support/test_support.h"

namespace lumo::test {
namespace {

class DsmTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One and the same file is copied under three names, so the different products the tests
        // see come from the file name alone.
        for (const char* name : {"LUMOA6.ds", "LUMOA8.ds", "SERIALA6.ds"})
            fs::copy_file(StagedSource(), scratch.path() / "sources" / "lumo" / name);
        // A file with the right extension but no module inside; the enumeration has to pass over
        // it without an error or an entry.
        WriteFile(scratch.path() / "sources" / "not-a-source.ds", "just text");
        SetEnv("LUMO_TWAIN_DIR", (scratch.path() / "sources").generic_string());
        strcpy(app.ProductName, "dsm test");
    }
    void TearDown() override {
        // The result is ignored, since a test may never have opened the manager. The manager
        // refuses to close while a source is open, so a test that opens one closes it first;
        // otherwise the next test would start with the manager still open.
        DSM_Entry(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent);
        UnsetEnv("LUMO_TWAIN_DIR");
    }
    // With no destination the status request goes to the manager itself. Reading the condition
    // also resets it, so call this once per failure and directly after it.
    TW_UINT16 ManagerCondition() {
        TW_STATUS status{};
        DSM_Entry(&app, nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
        return status.ConditionCode;
    }

    ScratchDir scratch{};
    // Declared after scratch because members are initialised in order: the path must exist first,
    // and the folder must be there before SetUp copies into it.
    bool created = fs::create_directories(scratch.path() / "sources" / "lumo");
    TW_IDENTITY app{};
    void* parent = nullptr;
};

TEST_F(DsmTest, EnumeratesTheSourcesOfItsFolderWithIds) {
    TW_IDENTITY id{};
    // Nothing has opened the manager yet, so the enumeration is out of sequence, though the
    // condition can already be read.
    EXPECT_EQ(DSM_Entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id), TWRC_FAILURE);
    EXPECT_EQ(ManagerCondition(), TWCC_SEQERROR);

    ASSERT_EQ(DSM_Entry(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent), TWRC_SUCCESS);
    EXPECT_EQ(TW_UINT32(app.Id), 1u);
    std::vector<std::string> names;
    std::vector<TW_UINT32> ids;
    // The first pass asks for the first source and later passes for the next. Only TWRC_ENDOFLIST
    // ends the loop normally; another failure stops the test instead of looping forever.
    for (TW_UINT16 msg = MSG_GETFIRST;; msg = MSG_GETNEXT) {
        TW_UINT16 rc = DSM_Entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, msg, &id);
        if (rc == TWRC_ENDOFLIST) break;
        ASSERT_EQ(rc, TWRC_SUCCESS);
        names.push_back(id.ProductName);
        ids.push_back(TW_UINT32(id.Id));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Lumo A6 V1.1", "Lumo A8 V1.1", "Serial A6 V1.1"}));
    // The application took id 1 when it opened the manager, so the sources are numbered from 2.
    EXPECT_EQ(ids, (std::vector<TW_UINT32>{2, 3, 4}));
    EXPECT_EQ(DSM_Entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id), TWRC_ENDOFLIST);
    EXPECT_EQ(DSM_Entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &id), TWRC_SUCCESS);
    EXPECT_STREQ(id.ProductName, "Lumo A6 V1.1");
}

TEST_F(DsmTest, TripletsForAnUnopenedSourceAreRefused) {
    ASSERT_EQ(DSM_Entry(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent), TWRC_SUCCESS);
    TW_IDENTITY dest{};
    // Id 3 is the Lumo A8 source in the enumeration above: a source that exists but has not been
    // opened.
    dest.Id = 3;
    TW_STATUS status{};
    EXPECT_EQ(DSM_Entry(&app, &dest, DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_FAILURE);
    EXPECT_EQ(ManagerCondition(), TWCC_BADDEST);
    // The second read finds success because the first one cleared the condition.
    EXPECT_EQ(ManagerCondition(), TWCC_SUCCESS);
    EXPECT_EQ(DSM_Entry(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent), TWRC_FAILURE);
    EXPECT_EQ(ManagerCondition(), TWCC_SEQERROR);
}

TEST_F(DsmTest, TwainScanListsTheStagedSource) {
    std::string out;
    ASSERT_EQ(RunTool("twain-scan --list --source-dir " + (StageDir() / "lib/twain/lumo").generic_string(),
                      &out),
              0)
        << out;
    EXPECT_NE(out.find("Lumo A6 V1.1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("family:   Lumo A6 Scanner"), std::string::npos) << out;
    EXPECT_NE(out.find("maker:    Corvane Co."), std::string::npos) << out;
    EXPECT_NE(out.find("protocol: 1.5"), std::string::npos) << out;

    // Here the option names the parent folder, so the sources are found one level down, in lumo.
    ASSERT_EQ(RunTool("twain-scan --list --source-dir " + (scratch.path() / "sources").generic_string(), &out),
              0);
    EXPECT_NE(out.find("Serial A6 V1.1"), std::string::npos) << out;
    EXPECT_EQ(RunTool("twain-scan --bogus", &out), 2);

    // Told nothing, the manager looks in lib/twain of its own tree.
    UnsetEnv("LUMO_TWAIN_DIR");
    ASSERT_EQ(RunTool("twain-scan --list", &out), 0) << out;
    EXPECT_NE(out.find("Lumo A8 V1.1\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace lumo::test

namespace lumo::test {
namespace {

TEST_F(DsmTest, OpensAndClosesASourceByProductName) {
    // The driver has to be in place before the source is opened; without it the open fails, as the
    // next test shows.
    fs::path driver = InstallTestDriver(scratch.path() / "sources" / "lumo", "Slimdrv.dll");
    ASSERT_EQ(DSM_Entry(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent), TWRC_SUCCESS);
    TW_IDENTITY wanted{};
    strcpy(wanted.ProductName, "Lumo A8 V1.1");
    // The id is still 0, so the name picks the source, and the manager fills in the rest of the
    // identity.
    ASSERT_EQ(DSM_Entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &wanted), TWRC_SUCCESS);
    EXPECT_EQ(TW_UINT32(wanted.Id), 3u);
    EXPECT_STREQ(wanted.Manufacturer, "Corvane Co.");
    EXPECT_THAT(DriverCalls(driver), ::testing::HasSubstr("IO_ResolutionInfo"));

    // One source at a time; the open one answers its own triplets.
    TW_IDENTITY other{};
    EXPECT_EQ(DSM_Entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &other), TWRC_FAILURE);
    EXPECT_EQ(ManagerCondition(), TWCC_MAXCONNECTIONS);
    TW_STATUS status{};
    EXPECT_EQ(DSM_Entry(&app, &wanted, DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
    EXPECT_EQ(DSM_Entry(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent), TWRC_FAILURE);
    EXPECT_EQ(ManagerCondition(), TWCC_SEQERROR);

    EXPECT_EQ(DSM_Entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &wanted), TWRC_SUCCESS);
    EXPECT_THAT(DriverCalls(driver), ::testing::HasSubstr("unload"));
}

TEST_F(DsmTest, AFailedOpenReportsTheSourcesReason) {
    // The LUMOA6 source finds no driver at all: the open fails with TWCC_NODS.
    ASSERT_EQ(DSM_Entry(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent), TWRC_SUCCESS);
    TW_IDENTITY wanted{};
    strcpy(wanted.ProductName, "Lumo A6 V1.1");
    EXPECT_EQ(DSM_Entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &wanted), TWRC_FAILURE);
    EXPECT_EQ(ManagerCondition(), TWCC_NODS);
    strcpy(wanted.ProductName, "No Such Scanner");
    // With the id at 0 again, only the unknown name is left to choose by. It ends in the same
    // condition as the missing driver.
    wanted.Id = 0;
    EXPECT_EQ(DSM_Entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &wanted), TWRC_FAILURE);
    EXPECT_EQ(ManagerCondition(), TWCC_NODS);

}

// The callback is a plain function with no object behind it, so it leaves what it saw in these
// globals for the test to read.
TW_UINT16 CallbackMessage = 0;
TW_UINT32 CallbackOrigin = 0;
TW_UINT16 LUMO_CALL RecordCallback(pTW_IDENTITY origin, pTW_IDENTITY, TW_UINT32 dg, TW_UINT16 dat,
                                   TW_UINT16 msg, TW_MEMREF) {
    if (dg == DG_CONTROL && dat == DAT_NULL) {
        CallbackMessage = msg;
        CallbackOrigin = origin->Id;
    }
    return TWRC_SUCCESS;
}

TEST_F(DsmTest, SourceEventsReachTheApplicationByQueueOrCallback) {
    InstallTestDriver(scratch.path() / "sources" / "lumo", "Slimdrv.dll");
    ASSERT_EQ(DSM_Entry(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent), TWRC_SUCCESS);
    TW_IDENTITY source{};
    strcpy(source.ProductName, "Lumo A8 V1.1");
    ASSERT_EQ(DSM_Entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_SUCCESS);

    // Without a callback the announcement waits for the next DAT_EVENT, answered by the manager.
    EXPECT_EQ(DSM_Entry(&source, &app, DG_CONTROL, DAT_NULL, MSG_XFERREADY, nullptr), TWRC_SUCCESS);
    EXPECT_EQ(DSM_Entry(&source, &app, DG_CONTROL, DAT_NULL, MSG_CLOSEDSREQ, nullptr), TWRC_SUCCESS);
    // MSG_GET is no announcement: it is refused and not queued, or the third DAT_EVENT below would
    // return it.
    EXPECT_EQ(DSM_Entry(&source, &app, DG_CONTROL, DAT_NULL, MSG_GET, nullptr), TWRC_FAILURE);
    // The event carries no window message, so a TWRC_DSEVENT answer can come only from the queue.
    // Each call takes one announcement, oldest first.
    TW_EVENT event{nullptr, 0};
    EXPECT_EQ(DSM_Entry(&app, &source, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_DSEVENT);
    EXPECT_EQ(TW_UINT16(event.TWMessage), MSG_XFERREADY);
    EXPECT_EQ(DSM_Entry(&app, &source, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_DSEVENT);
    EXPECT_EQ(TW_UINT16(event.TWMessage), MSG_CLOSEDSREQ);
    // Nothing queued: the source itself judges the event (and the source is not enabled).
    EXPECT_EQ(DSM_Entry(&app, &source, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_FAILURE);

    TW_CALLBACK callback{reinterpret_cast<TW_MEMREF>(&RecordCallback), 0, 0};
    ASSERT_EQ(DSM_Entry(&app, &source, DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &callback),
              TWRC_SUCCESS);
    // With a callback registered the message is delivered within this very call, so the globals
    // are checked without another DAT_EVENT.
    EXPECT_EQ(DSM_Entry(&source, &app, DG_CONTROL, DAT_NULL, MSG_CLOSEDSREQ, nullptr), TWRC_SUCCESS);
    EXPECT_EQ(CallbackMessage, MSG_CLOSEDSREQ);
    EXPECT_EQ(CallbackOrigin, TW_UINT32(source.Id));
    EXPECT_EQ(DSM_Entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source), TWRC_SUCCESS);
}

TEST_F(DsmTest, ASourceWithAForeignParentAnnouncesThroughTheManager) {
    InstallTestDriver(scratch.path() / "sources" / "lumo", "Slimdrv.dll");
    ASSERT_EQ(DSM_Entry(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent), TWRC_SUCCESS);
    TW_IDENTITY source{};
    strcpy(source.ProductName, "Lumo A8 V1.1");
    ASSERT_EQ(DSM_Entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_SUCCESS);
    // An application of the wider TWAIN world: its window is none of ours.
    int foreignWindow = 0;
    // The address of a local integer serves as the parent: not null, yet no window of the platform
    // library. The source therefore cannot post to it, and its messages must come out through
    // DAT_EVENT.
    TW_USERINTERFACE ui{0, 0, &foreignWindow};
    ASSERT_EQ(DSM_Entry(&app, &source, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
    TW_EVENT event{nullptr, 0};
    EXPECT_EQ(DSM_Entry(&app, &source, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_DSEVENT);
    EXPECT_EQ(TW_UINT16(event.TWMessage), MSG_XFERREADY);
    TW_PENDINGXFERS pending{};
    // The image is never fetched; ending the transfer is enough to make the source ask to be
    // closed.
    EXPECT_EQ(DSM_Entry(&app, &source, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    EXPECT_EQ(DSM_Entry(&app, &source, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_DSEVENT);
    EXPECT_EQ(TW_UINT16(event.TWMessage), MSG_CLOSEDSREQ);
    EXPECT_EQ(DSM_Entry(&app, &source, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
    EXPECT_EQ(DSM_Entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source), TWRC_SUCCESS);
}

}  // namespace
}  // namespace lumo::test
