// The whole stack as an application meets it: a copy of the data source installed as LUMOA8.ds
// beside the real driver, driven through DS_Entry, scanning from the scanner simulator served on a
// thread of this process. Calibration through the source's own prompt, the sample card by each
// transfer mechanism, a scanner that vanishes at every block of a page, and a second application
// that finds the scanner in use.
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "endtoend/card_psnr.h"
#include "platform/window.h"
#include "simulator/simulator.h"
#include "support/test_support.h"

namespace lumo::test {
namespace {

enum class Mechanism { Native, File, Memory };

const char* Name(Mechanism m) {
    return m == Mechanism::Native ? "native" : m == Mechanism::File ? "file" : "memory";
}

// An 8-bit picture, top row first, as the application ends up with it.
struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;  // width * height
};

// Rows of a bottom-up 8-bit device-independent bitmap that starts with its information header.
Picture FromBottomUpDib(const uint8_t* dib, size_t size) {
    Picture p;
    uint32_t header, colours;
    memcpy(&header, dib, 4);
    memcpy(&p.width, dib + 4, 4);
    memcpy(&p.height, dib + 8, 4);
    memcpy(&colours, dib + 32, 4);
    const size_t stride = (size_t(p.width) + 3) / 4 * 4;
    const size_t offset = header + 4 * size_t(colours);
    if (p.width <= 0 || p.height <= 0 || offset + stride * size_t(p.height) > size) {
        ADD_FAILURE() << "not a whole bitmap";
        return {};
    }
    for (int32_t y = p.height - 1; y >= 0; --y) {
        const uint8_t* row = dib + offset + size_t(y) * stride;
        p.pixels.insert(p.pixels.end(), row, row + p.width);
    }
    return p;
}

double PsnrAgainstCard(const Picture& scan, const slimsim::Sheet& card) {
    return CardPsnr(scan.width, scan.height, scan.pixels, card);
}

// The rows of a picture before the white ones at its bottom.
int32_t RowsAboveWhite(const Picture& p) {
    int32_t rows = p.height;
    while (rows > 0 &&
           std::all_of(p.pixels.begin() + (rows - 1) * p.width, p.pixels.begin() + rows * p.width,
                       [](uint8_t v) { return v == 0xFF; }))
        --rows;
    return rows;
}

class EndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("XDG_RUNTIME_DIR", scratch.path().c_str(), 1);
        unsetenv("SLIMDRV_DEVICE_DIR");
        ASSERT_TRUE(getcwd(previousFolder, sizeof previousFolder));
        // The file transfer writes its default file name in the current folder.
        ASSERT_EQ(chdir(scratch.path().c_str()), 0);
        appWindow = platform::CreateWindowU8("TestApp", "Test application", platform::WS_POPUP,
                                             {0, 0, 200, 100}, nullptr);
        platform::SetMessageBoxPolicy([this](const platform::MessageBoxRequest& request) {
            boxes.push_back(request.text);
            return platform::DefaultMessageBoxAnswer(request.type);
        });
    }
    void TearDown() override {
        if (source) Close();
        sim.reset();
        platform::SetMessageBoxPolicy(nullptr);
        platform::DestroyWindow(appWindow);
        platform::MSG msg;
        while (platform::PeekMessageU8(&msg, nullptr, platform::PM_REMOVE)) {
        }
        EXPECT_EQ(chdir(previousFolder), 0);
        unsetenv("XDG_RUNTIME_DIR");
    }

    fs::path Dir() const { return scratch.path() / "twain"; }

    // The scanner, with the given sheets fed in order.
    void Serve(std::vector<slimsim::Sheet> sheets) {
        slimsim::Options options;
        options.sheets = std::move(sheets);
        sim =
            std::make_unique<slimsim::Simulator>((scratch.path() / "slimdrv").string(), 0, options);
        std::string error;
        ASSERT_TRUE(sim->Start(false, &error)) << error;
    }
    slimsim::ScannerModel& model() { return sim->model(); }

    // The scan settings, read from the profile when the source opens: 8-bit gray over the card
    // frame (2.11 x 3.54 inch).
    void Settings(int resolution) {
        WriteFile(scratch.tmp() / "LUMOA8.INI",
                  "[Untitle_SET]\nscan mode=1\nresolution=" + std::to_string(resolution) +
                      "\nTop=0\nLeft=0\nBottom=354\nRight=211\n");
    }

    // Installs the data source as LUMOA8.ds with the staged driver beside it under its catalogue
    // name, and opens it.
    void Open(const fs::path& folder) {
        fs::create_directories(folder);
        fs::copy_file(StageDir() / "lib/twain/lumo/Slimdrv.dll", folder / "Slimdrv.dll",
                      fs::copy_options::overwrite_existing);
        source = std::make_unique<LoadedSource>(folder, "LUMOA8.ds");
        ASSERT_TRUE(source->loaded());
        strcpy(source->app.ProductName, "tester");
        TW_IDENTITY id{};
        strcpy(id.ProductName, "Lumo A8 V1.1");
        ASSERT_EQ(source->Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id), TWRC_SUCCESS);
    }
    void Close() {
        TW_IDENTITY id{};
        source->Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &id);
        source.reset();
    }
    // Enables without the settings window: state 6 with MSG_XFERREADY queued.
    void Enable() {
        TW_USERINTERFACE ui{0, 1, appWindow};
        ASSERT_EQ(source->Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
        ASSERT_THAT(AppMessages(), ::testing::Contains(uint32_t(MSG_XFERREADY)));
    }
    // Ends the transfer and disables, as an application does after any outcome.
    void Finish() {
        TW_PENDINGXFERS pending{};
        EXPECT_EQ(source->Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
        TW_USERINTERFACE off{0, 0, appWindow};
        EXPECT_EQ(source->Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &off), TWRC_SUCCESS);
        AppMessages();
    }
    std::vector<uint32_t> AppMessages() {
        std::vector<uint32_t> messages;
        platform::MSG msg;
        while (platform::PeekMessageU8(&msg, appWindow, platform::PM_REMOVE))
            messages.push_back(msg.message);
        return messages;
    }
    // A scanner with the calibration sheet waiting and the card after it (again and again),
    // and the source opened with settings for the given resolution, and enabled: the first
    // enable finds the scanner uncalibrated and its prompt, answered by the headless policy,
    // calibrates.
    void CalibratedAndEnabled(int resolution) {
        Serve({slimsim::WhiteSheet(), slimsim::SampleCard()});
        model().SetRepeat(true);
        Settings(resolution);
        Open(Dir());
        ASSERT_FALSE(fs::exists(scratch.tmp() / "Slimdrv.clb"));
        Enable();
        ASSERT_TRUE(fs::exists(scratch.tmp() / "Slimdrv.clb")) << "calibrated at the first enable";
    }

    // One image by the given mechanism (memory: in buffers of memoryBuffer bytes); the picture
    // when it arrived whole.
    TW_UINT16 Transfer(Mechanism mechanism, Picture* picture, size_t memoryBuffer = 64 * 1024) {
        TW_UINT16 rc;
        if (mechanism == Mechanism::Native) {
            TW_HANDLE handle = nullptr;
            rc = source->Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle);
            if (rc == TWRC_XFERDONE) {
                const auto* dib = static_cast<const uint8_t*>(handle);
                uint32_t imageSize;
                memcpy(&imageSize, dib + 20, 4);
                *picture = FromBottomUpDib(dib, 40 + 1024 + size_t(imageSize));
                free(handle);
            }
        } else if (mechanism == Mechanism::File) {
            rc = source->Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr);
            if (rc == TWRC_XFERDONE) {
                const std::string file = ReadFile(scratch.path() / "TWAIN.BMP");
                EXPECT_GT(file.size(), 14u + 40u);
                if (file.size() > 54)
                    *picture = FromBottomUpDib(reinterpret_cast<const uint8_t*>(file.data()) + 14,
                                               file.size() - 14);
            }
        } else {
            std::vector<uint8_t> buffer(memoryBuffer);
            Picture p;
            do {
                TW_IMAGEMEMXFER xfer{};
                xfer.Memory =
                    TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, TW_UINT32(buffer.size()), buffer.data()};
                rc = source->Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
                if (rc != TWRC_SUCCESS && rc != TWRC_XFERDONE) break;
                p.width = TW_INT32(xfer.Columns);
                const TW_UINT32 stride = xfer.BytesPerRow, rows = xfer.Rows;
                EXPECT_EQ(TW_UINT32(xfer.YOffset), TW_UINT32(p.height));
                for (TW_UINT32 r = 0; r < rows; ++r)
                    p.pixels.insert(p.pixels.end(), buffer.begin() + r * stride,
                                    buffer.begin() + r * stride + p.width);
                p.height += TW_INT32(rows);
            } while (rc == TWRC_SUCCESS);
            if (rc == TWRC_XFERDONE) *picture = std::move(p);
        }
        return rc;
    }

    ScratchDir scratch;
    char previousFolder[4096] = {};
    std::unique_ptr<slimsim::Simulator> sim;
    std::unique_ptr<LoadedSource> source;
    platform::HWND appWindow = nullptr;
    std::vector<std::string> boxes;
};

// The first enable finds the scanner uncalibrated: the prompt (answered by the headless policy)
// calibrates with the white sheet; then the sample card comes back by every mechanism.
TEST_F(EndToEndTest, CalibrateThenScanTheCardByEveryMechanism) {
    const slimsim::Sheet card = slimsim::SampleCard();
    CalibratedAndEnabled(300);
    bool first = true;
    for (Mechanism mechanism : {Mechanism::Native, Mechanism::File, Mechanism::Memory}) {
        SCOPED_TRACE(Name(mechanism));
        if (!first) Enable();
        first = false;
        TW_IMAGEINFO info{};
        ASSERT_EQ(source->Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
        const int32_t announcedLength = info.ImageLength;
        Picture picture;
        ASSERT_EQ(Transfer(mechanism, &picture), TWRC_XFERDONE);
        EXPECT_EQ(picture.width, 633);  // 2.11 inch at 300 dpi
        // The frame's length (3.54 inch), as DAT_IMAGEINFO announced it, white below the card
        // (3.5 inch).
        EXPECT_EQ(picture.height, 1062);
        EXPECT_EQ(picture.height, announcedLength);
        EXPECT_GE(PsnrAgainstCard(picture, card), 35.0);
        EXPECT_EQ(picture.pixels.back(), 0xFF);
        // The card to its trailing edge (give or take the line the scan line half saw), then
        // white to the end of the frame.
        EXPECT_NEAR(RowsAboveWhite(picture), card.height / 2, 1);
        EXPECT_THAT(TemporaryImages(scratch.tmp()), ::testing::IsEmpty());
        EXPECT_TRUE(platform::IsWindowEnabled(appWindow));
        Finish();
    }
    EXPECT_THAT(boxes, ::testing::IsEmpty());
}

class SamePictureTest : public EndToEndTest, public ::testing::WithParamInterface<int> {};

// The same card, the same picture, by every mechanism and whatever buffer the application offers
// for memory transfers (from two rows to more than the page): the card to its last row, then
// white to the length DAT_IMAGEINFO announced. On the hardware's grid (300 dpi) and off it (175
// dpi). Every scan starts from the same scanner (the same noise on every line).
TEST_P(SamePictureTest, EveryMechanismAndBufferGivesTheSameRows) {
    const int resolution = GetParam();
    const slimsim::Sheet card = slimsim::SampleCard();
    CalibratedAndEnabled(resolution);
    const size_t rowBytes = size_t(211 * resolution / 100 + 3) / 4 * 4;
    struct Case {
        Mechanism mechanism;
        size_t buffer;
    };
    const Case cases[] = {{Mechanism::Native, 0},
                          {Mechanism::File, 0},
                          {Mechanism::Memory, 2 * rowBytes},
                          {Mechanism::Memory, 64 * 1024},
                          {Mechanism::Memory, 100003},
                          {Mechanism::Memory, 700 * 1024}};
    Picture native;
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << Name(c.mechanism) << ", buffer " << c.buffer);
        if (!first) Enable();
        first = false;
        slimsim::Options options;
        options.sheets = {card};
        model().Reset(options);
        TW_IMAGEINFO info{};
        ASSERT_EQ(source->Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
        Picture picture;
        ASSERT_EQ(Transfer(c.mechanism, &picture, c.buffer), TWRC_XFERDONE);
        Finish();
        EXPECT_EQ(picture.height, info.ImageLength);
        if (c.mechanism == Mechanism::Native) {
            // The card's 3.5 inches, give or take the last line the scan line half saw.
            EXPECT_NEAR(RowsAboveWhite(picture), card.height * resolution / 600, 1);
            native = picture;
        } else {
            EXPECT_EQ(RowsAboveWhite(picture), RowsAboveWhite(native));
            EXPECT_TRUE(picture.pixels == native.pixels) << "the pictures differ";
        }
    }
    EXPECT_THAT(boxes, ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Resolutions, SamePictureTest, ::testing::Values(300, 175));

// The scanner vanishes in the middle of a page, at image reads spread from the first to the last
// (so in every block): the transfer fails cleanly, whatever the mechanism.
TEST_F(EndToEndTest, AScannerThatVanishesAtAnyBlockFailsTheTransfer) {
    const slimsim::Sheet card = slimsim::SampleCard();
    // 150 dpi: a page of 531 rows comes in three blocks (indicators on) or three memory strips.
    CalibratedAndEnabled(150);
    bool first = true;
    for (Mechanism mechanism : {Mechanism::Native, Mechanism::File, Mechanism::Memory}) {
        // A clean page first, to learn where the image reads lie among the device's packets.
        if (!first) Enable();
        first = false;
        model().StartTranscript();
        Picture picture;
        ASSERT_EQ(Transfer(mechanism, &picture), TWRC_XFERDONE) << Name(mechanism);
        std::vector<size_t> imageReads;
        const std::vector<slimsim::Transfer> transcript = model().Transcript();
        for (size_t i = 0; i < transcript.size(); ++i)
            if (transcript[i].kind == 'R' && transcript[i].in.size() > 1000)
                imageReads.push_back(i);
        ASSERT_GE(imageReads.size(), 12u) << Name(mechanism);
        Finish();

        // Twelve of them from the first to the last: every block more than once.
        for (size_t k = 0; k < 12; ++k) {
            const size_t read = imageReads[k * (imageReads.size() - 1) / 11];
            SCOPED_TRACE(testing::Message()
                         << Name(mechanism) << ", packet " << read << " of " << transcript.size());
            model().InsertSheet(card);
            Enable();
            fs::remove(scratch.path() / "TWAIN.BMP");
            model().SetFault(slimsim::Fault::Disconnect, uint32_t(read));
            EXPECT_EQ(Transfer(mechanism, &picture), TWRC_FAILURE);
            EXPECT_EQ(source->Condition(), TWCC_OPERATIONERROR);
            EXPECT_THAT(TemporaryImages(scratch.tmp()), ::testing::IsEmpty());
            EXPECT_FALSE(fs::exists(scratch.path() / "TWAIN.BMP"));
            EXPECT_TRUE(platform::IsWindowEnabled(appWindow));
            model().SetFault(slimsim::Fault::None);
            Finish();
        }
    }
    EXPECT_THAT(boxes, ::testing::IsEmpty()) << "transfers report through TWAIN only";
}

// While one application holds the scanner (enabled), a second one that enables is told the port
// is busy and asked to close the source; once the first lets go, the scanner is free again.
TEST_F(EndToEndTest, ASecondApplicationFindsTheScannerBusy) {
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    // The second application is forked before the simulator's thread exists.
    fflush(nullptr);
    const pid_t second = fork();
    if (second == 0) {
        close(go[1]);
        char byte;
        if (read(go[0], &byte, 1) != 1) _exit(2);
        boxes.clear();
        AppMessages();
        platform::DestroyWindow(appWindow);
        appWindow = platform::CreateWindowU8("SecondApp", "Second application", platform::WS_POPUP,
                                             {0, 0, 200, 100}, nullptr);
        Open(Dir() / "second");
        if (!source) _exit(3);
        TW_USERINTERFACE ui{0, 1, appWindow};
        const bool enabled =
            source->Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) == TWRC_SUCCESS;
        const std::vector<uint32_t> messages = AppMessages();
        const bool busy =
            boxes == std::vector<std::string>{"Scanning is aborted due to I/O port busy!"};
        const bool closeRequest = messages == std::vector<uint32_t>{MSG_CLOSEDSREQ};
        if (!busy) fprintf(stderr, "second application's boxes: %zu\n", boxes.size());
        for (const std::string& box : boxes) fprintf(stderr, "  box: %s\n", box.c_str());
        for (uint32_t m : messages) fprintf(stderr, "  message: 0x%04x\n", m);
        TW_USERINTERFACE off{0, 0, appWindow};
        const bool disabled =
            source->Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &off) == TWRC_SUCCESS;
        Close();
        _exit(enabled && busy && closeRequest && disabled ? 0 : 1);
    }
    close(go[0]);
    ASSERT_GT(second, 0);
    CalibratedAndEnabled(150);  // and holds the scanner
    ASSERT_EQ(write(go[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(second, &status, 0), second);
    close(go[1]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "see the second application's report";
    EXPECT_THAT(boxes, ::testing::IsEmpty());
    // The first application still scans, and after it let go the scanner is anyone's.
    Picture picture;
    EXPECT_EQ(Transfer(Mechanism::Memory, &picture), TWRC_XFERDONE);
    Finish();
    Enable();
    EXPECT_THAT(boxes, ::testing::IsEmpty());
}

}  // namespace
}  // namespace lumo::test
