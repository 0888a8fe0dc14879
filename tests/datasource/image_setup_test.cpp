// Image layout, memory and file transfer set-up through DS_Entry on an open source; the image
// information, which needs an enabled source, in-process on the linked core.
#include "platform/global_memory.h"
#include "datasource/twain/image_setup.h"

#include "capability_support.h"
#include "datasource/twain/ds_entry.h"
#include "datasource/twain/session.h"
#include "support/test_support.h"

namespace lumo::test {
namespace {

TW_FIX32 Inches(int whole, unsigned frac = 0) {
    return TW_FIX32{TW_INT16(whole), TW_UINT16(frac)};
}

// An edge as whole hundredths of an inch, the way the source stores it.
int Hundredths(TW_FIX32 f) {
    return int((f.Whole + f.Frac / 65536.0) * 100 + 0.5);
}

class ImageSetupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InstallTestDriver(scratch.path() / "ds", "OEMD00.DLL", "Color=1\n");
        Open();
    }
    void TearDown() override { Close(); }
    void Open() {
        TW_IDENTITY id{};
        strcpy(id.ProductName, "Lumo A6 V1.1");
        ASSERT_EQ(source.Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id), TWRC_SUCCESS);
    }
    void Close() {
        TW_IDENTITY id{};
        source.Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &id);
    }

    TW_UINT16 Layout(TW_UINT16 msg, TW_IMAGELAYOUT* layout) {
        return source.Call(DG_IMAGE, DAT_IMAGELAYOUT, msg, layout);
    }
    // The frame as MSG_GET reports it, in hundredths: left, top, right, bottom.
    std::vector<int> Frame() {
        TW_IMAGELAYOUT layout{};
        EXPECT_EQ(Layout(MSG_GET, &layout), TWRC_SUCCESS);
        const TW_FRAME f = layout.Frame;
        return {Hundredths(f.Left), Hundredths(f.Top), Hundredths(f.Right), Hundredths(f.Bottom)};
    }
    // TWRC_CHECKSTATUS when the source stored another frame than the one asked.
    void SetFrame(TW_FIX32 left, TW_FIX32 top, TW_FIX32 right, TW_FIX32 bottom,
                  TW_UINT16 expected = TWRC_SUCCESS) {
        TW_IMAGELAYOUT layout{};
        layout.Frame = TW_FRAME{left, top, right, bottom};
        layout.DocumentNumber = 7;
        ASSERT_EQ(Layout(MSG_SET, &layout), expected);
    }
    void SetCap(TW_UINT16 id, const Container& c) {
        TW_CAPABILITY cap{id, c.conType, MakeContainer(c)};
        EXPECT_EQ(source.Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap), TWRC_SUCCESS) << id;
        platform::GlobalFree(cap.hContainer);
    }
    TW_UINT16 FileSetup(TW_UINT16 msg, TW_SETUPFILEXFER* setup) {
        return source.Call(DG_CONTROL, DAT_SETUPFILEXFER, msg, setup);
    }
    std::string FileName() {
        TW_SETUPFILEXFER setup{};
        EXPECT_EQ(FileSetup(MSG_GET, &setup), TWRC_SUCCESS);
        EXPECT_EQ(setup.Format, TWFF_BMP);
        EXPECT_EQ(setup.VRefNum, 0);
        return std::string(setup.FileName, strnlen(setup.FileName, sizeof setup.FileName));
    }

    ScratchDir scratch;
    LoadedSource source{scratch.path() / "ds", "LUMOA6.ds"};
};

TEST_F(ImageSetupTest, LayoutReportsTheFrameAndItsDefault) {
    TW_IMAGELAYOUT layout;
    memset(&layout, 0xAB, sizeof layout);
    ASSERT_EQ(Layout(MSG_GETDEFAULT, &layout), TWRC_SUCCESS);
    TW_FRAME f = layout.Frame;
    EXPECT_EQ(f.Left.Whole, 0);
    EXPECT_EQ(f.Top.Whole, 0);
    EXPECT_EQ(f.Right.Whole, 8);
    EXPECT_EQ(f.Right.Frac, 0x8000);
    EXPECT_EQ(f.Bottom.Whole, 11);
    EXPECT_EQ(f.Bottom.Frac, 0);
    EXPECT_EQ(TW_UINT32(layout.DocumentNumber), 1u);
    EXPECT_EQ(TW_UINT32(layout.PageNumber), 1u);
    EXPECT_EQ(TW_UINT32(layout.FrameNumber), 1u);

    SetFrame(Inches(1), Inches(0, 0x8000), Inches(3), Inches(2));
    EXPECT_EQ(Frame(), (std::vector<int>{100, 50, 300, 200}));
    // MSG_GETDEFAULT leaves the frame alone; MSG_RESET brings back 8.5 by 11 inches, wider than
    // the page (MSG_SET could never produce it) and answers with it.
    ASSERT_EQ(Layout(MSG_GETDEFAULT, &layout), TWRC_SUCCESS);
    EXPECT_EQ(Frame(), (std::vector<int>{100, 50, 300, 200}));
    memset(&layout, 0, sizeof layout);
    ASSERT_EQ(Layout(MSG_RESET, &layout), TWRC_SUCCESS);
    f = layout.Frame;
    EXPECT_EQ(f.Right.Whole, 8);
    EXPECT_EQ(f.Right.Frac, 0x8000);
    EXPECT_EQ(TW_UINT32(layout.FrameNumber), 1u);
    EXPECT_EQ(Frame(), (std::vector<int>{0, 0, 850, 1100}));
}

TEST_F(ImageSetupTest, LayoutSetReplacesEdgesOffThePage) {
    struct Case {
        const char* what;
        TW_FIX32 left, top, right, bottom;
        std::vector<int> stored;  // left, top, right, bottom in hundredths
    } cases[] = {
        {"4.01 in. is 400.99... hundredths",
         Inches(0),
         Inches(0),
         Inches(4, 655),
         Inches(14),
         {0, 0, 400, 1400}},
        {"left below 0", Inches(-1, 0x8000), Inches(1), Inches(2), Inches(3), {0, 100, 200, 300}},
        {"bottom past the page",
         Inches(1),
         Inches(1),
         Inches(2),
         Inches(20),
         {100, 100, 200, 1400}},
        {"top past the page", Inches(1), Inches(20), Inches(2), Inches(3), {100, 0, 200, 300}},
        {"right past the page", Inches(1), Inches(1), Inches(5), Inches(3), {100, 100, 401, 300}},
        {"crossed edges are kept",
         Inches(3),
         Inches(2),
         Inches(1),
         Inches(1),
         {300, 200, 100, 100}},
        // 655.37 in. would wrap to 1 hundredth in 16 bits; it is off the page.
        {"huge edges",
         Inches(655, 0x5EB8),
         Inches(700),
         Inches(-700),
         Inches(655, 0x5EB8),
         {0, 0, 401, 1400}},
    };
    for (const Case& c : cases) {
        const bool kept = std::string(c.what) == "crossed edges are kept";
        SetFrame(c.left, c.top, c.right, c.bottom, kept ? TWRC_SUCCESS : TWRC_CHECKSTATUS);
        EXPECT_EQ(Frame(), c.stored) << c.what;
    }
}

TEST_F(ImageSetupTest, MemorySetupPrefersAShareOfTheImageWithinBounds) {
    struct Case {
        TW_UINT16 pixelType;
        int dpi;
        TW_FIX32 right, bottom;
        TW_UINT32 preferred;
    } cases[] = {
        // 660 x 1080 gray: 712,800 bytes, 5 % is too small, a tenth too: the floor.
        {TWPT_GRAY, 300, Inches(2, 0x3334), Inches(3, 0x999A), 74000},
        // 1200 x 4200 gray: 5,040,000 bytes, 5 % is 252,000.
        {TWPT_GRAY, 300, Inches(4), Inches(14), 252000},
        // 2400 x 8400 colour: 5 % is above the ceiling.
        {TWPT_RGB, 600, Inches(4), Inches(14), 2000000},
        // 1 bit at 600 dpi over 4 x 14 in.: 300 x 8400 = 2,520,000 bytes, 5 % is 126,000.
        {TWPT_BW, 600, Inches(4), Inches(14), 126000},
    };
    for (const Case& c : cases) {
        SetCap(ICAP_PIXELTYPE, One(TWTY_UINT16, c.pixelType));
        SetCap(ICAP_XRESOLUTION, One(TWTY_FIX32, Fix(c.dpi)));
        SetFrame(Inches(0), Inches(0), c.right, c.bottom);
        TW_SETUPMEMXFER setup{};
        ASSERT_EQ(source.Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
        EXPECT_EQ(TW_UINT32(setup.MinBufSize), 64000u);
        EXPECT_EQ(TW_UINT32(setup.MaxBufSize), 2000000u);
        EXPECT_EQ(TW_UINT32(setup.Preferred), c.preferred) << c.pixelType << " " << c.dpi;
    }
    // A frame whose edges cross holds no image: the floor again.
    SetFrame(Inches(3), Inches(3), Inches(1), Inches(1));
    TW_SETUPMEMXFER setup{};
    ASSERT_EQ(source.Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
    EXPECT_EQ(TW_UINT32(setup.Preferred), 74000u);
}

TEST_F(ImageSetupTest, FileSetupKeepsTheNameUntilReset) {
    EXPECT_EQ(FileName(), "TWAIN.BMP");

    TW_SETUPFILEXFER setup{};
    strcpy(setup.FileName, "/home/user/card.bmp");
    setup.Format = TWFF_BMP;
    setup.VRefNum = 9;
    ASSERT_EQ(FileSetup(MSG_SET, &setup), TWRC_SUCCESS);
    EXPECT_EQ(FileName(), "/home/user/card.bmp");

    // Only bitmap files are written.
    strcpy(setup.FileName, "other.tif");
    setup.Format = TWFF_TIFF;
    ASSERT_EQ(FileSetup(MSG_SET, &setup), TWRC_FAILURE);
    EXPECT_EQ(source.Condition(), TWCC_BADVALUE);
    EXPECT_EQ(FileName(), "/home/user/card.bmp");

    // The name outlives a close and the next open.
    Close();
    Open();
    EXPECT_EQ(FileName(), "/home/user/card.bmp");

    memset(&setup, 0xAB, sizeof setup);
    ASSERT_EQ(FileSetup(MSG_GETDEFAULT, &setup), TWRC_SUCCESS);
    EXPECT_STREQ(setup.FileName, "TWAIN.BMP");
    EXPECT_EQ(setup.Format, TWFF_BMP);
    EXPECT_EQ(setup.VRefNum, 0);
    EXPECT_EQ(FileName(), "/home/user/card.bmp");

    memset(&setup, 0xAB, sizeof setup);
    ASSERT_EQ(FileSetup(MSG_RESET, &setup), TWRC_SUCCESS);
    EXPECT_STREQ(setup.FileName, "TWAIN.BMP");
    EXPECT_EQ(setup.Format, TWFF_BMP);
    EXPECT_EQ(FileName(), "TWAIN.BMP");
}

TEST_F(ImageSetupTest, AnUnterminatedFileNameIsCutToWhatTheRecordHolds) {
    TW_SETUPFILEXFER setup;
    memset(setup.FileName, 'n', sizeof setup.FileName);  // no terminator anywhere
    setup.Format = TWFF_BMP;
    setup.VRefNum = 0;
    ASSERT_EQ(FileSetup(MSG_SET, &setup), TWRC_SUCCESS);
    EXPECT_EQ(FileName(), std::string(255, 'n'));
}

// In-process: DAT_IMAGEINFO needs an enabled source (state 5 or above).
class ImageInfoTest : public ::testing::Test {
  protected:
    void TearDown() override {
        gSession.twainState = 0;
        gSession.settings = ScanSettings{};
        gSession.pageWidth = gSession.pageLength = 0;
    }
};

TEST_F(ImageInfoTest, DescribesTheArmedScanInItsScanMode) {
    TW_IMAGEINFO info{};
    gSession.twainState = 4;
    EXPECT_EQ(Route(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_FAILURE);
    TW_STATUS status{};
    Route(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    EXPECT_EQ(status.ConditionCode, TWCC_SEQERROR);

    gSession.twainState = 5;
    gSession.settings.resolution = 300;
    struct Case {
        int16_t scanMode;
        TW_INT16 samples, bitsPerSample, bitsPerPixel, pixelType;
    } cases[] = {
        {Color, 3, 8, 24, TWPT_RGB},
        {Gray, 1, 8, 8, TWPT_GRAY},
        {BlackWhite, 1, 1, 1, TWPT_BW},
        {BlackWhiteAlt, 1, 1, 1, TWPT_BW},
        {0, 77, 77, 77, 77},  // no such mode: those four fields are left as they were
    };
    for (const Case& c : cases) {
        gSession.settings.scanMode = c.scanMode;
        memset(&info, 0, sizeof info);
        info.SamplesPerPixel = info.BitsPerPixel = info.PixelType = 77;
        for (TW_INT16& bits : info.BitsPerSample) bits = 77;
        info.Planar = 1;
        info.Compression = 5;
        ASSERT_EQ(Route(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
        EXPECT_EQ(info.XResolution.Whole, 300);
        EXPECT_EQ(info.YResolution.Whole, 300);
        EXPECT_EQ(info.XResolution.Frac, 0);
        EXPECT_EQ(TW_INT32(info.ImageWidth), 0);  // no scan armed since load
        EXPECT_EQ(TW_INT32(info.ImageLength), 0);
        EXPECT_EQ(info.Planar, 0);
        EXPECT_EQ(info.Compression, TWCP_NONE);
        EXPECT_EQ(info.SamplesPerPixel, c.samples) << c.scanMode;
        for (TW_INT16 bits : info.BitsPerSample) EXPECT_EQ(bits, c.bitsPerSample) << c.scanMode;
        EXPECT_EQ(info.BitsPerPixel, c.bitsPerPixel) << c.scanMode;
        EXPECT_EQ(info.PixelType, c.pixelType) << c.scanMode;
    }

    // The size is the one the driver reported when the scan was armed, not the frame's.
    gSession.twainState = 6;
    gSession.pageWidth = 1234;
    gSession.pageLength = 5678;
    ASSERT_EQ(Route(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
    EXPECT_EQ(TW_INT32(info.ImageWidth), 1234);
    EXPECT_EQ(TW_INT32(info.ImageLength), 5678);
}

}  // namespace
}  // namespace lumo::test
