// The staged SLIMDRV module as the data source loads it: bound by export names, gated by its own
// file name, calibrating and scanning against the simulator daemon.
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "datasource/capability_support.h"
#include "datasource/engine/driver_calls.h"
#include "platform/module.h"
#include "simulator/simulator.h"
#include "support/test_support.h"

namespace lumo::test {
namespace {

fs::path StagedDriver(const std::string& name) {
    return StageDir() / "lib/twain/lumo" / name;
}

// A copy of the staged driver under a file name of our choosing, loaded on its own.
class DriverModule {
  public:
    // With copy set, the bytes come from SLIMDRV.dll whatever the name, so two modules made here
    // differ in file name alone. With copy false, folder is not used and the staged file of that
    // name is loaded. A failed load is reported without ending the test, and module_ stays null.
    DriverModule(const fs::path& folder, const std::string& name, bool copy = true) {
        fs::path path = StagedDriver(name);
        if (copy) {
            fs::create_directories(folder);
            path = folder / name;
            fs::copy_file(StagedDriver("SLIMDRV.dll"), path, fs::copy_options::overwrite_existing);
        }
        module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module_) ADD_FAILURE() << dlerror();
    }
    ~DriverModule() {
        if (module_) dlclose(module_);
    }
    // Gives null when the library did not load or lacks the export, so callers check before
    // calling. The pointer is good only while this object lives, since the destructor closes the
    // library.
    template <typename F>
    F Get(const char* name) {
        return module_ ? reinterpret_cast<F>(dlsym(module_, name)) : nullptr;
    }
    void* handle() const { return module_; }

  private:
    void* module_ = nullptr;
};

class StagedDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("XDG_RUNTIME_DIR", scratch_.path().c_str(), 1);
        unsetenv("SLIMDRV_DEVICE_DIR");
    }
    void TearDown() override {
        sim_.reset();
        unsetenv("XDG_RUNTIME_DIR");
    }
    // Puts a scanner of one product in place of the one served before. The old simulator goes
    // first, because make_unique would otherwise build the new one on the same folder while the
    // old one still existed. The fatal assertion leaves only this function, not the calling test.
    void Serve(uint16_t productId) {
        sim_.reset();
        slimsim::Options options;
        options.productId = productId;
        // The older products of the family carry another vendor id.
        if (productId >= 0x1000 && productId <= 0x1002) options.vendorId = 0x0400;
        sim_ = std::make_unique<slimsim::Simulator>((scratch_.path() / "slimdrv").string(), 0,
                                                    options);
        std::string error;
        ASSERT_TRUE(sim_->Start(false, &error)) << error;
    }
    ScratchDir scratch_;
    std::unique_ptr<slimsim::Simulator> sim_;
};

TEST_F(StagedDriverTest, ExportsByName) {
    DriverModule driver(scratch_.path() / "lib", "SLIMDRV.dll");
    // IO_IsSlideAttathed and its two neighbours are spelled as the driver exports them. The loop
    // below asserts that the spelling with Attached is absent, so correcting a name here would
    // fail the test.
    const char* exported[] = {"IO_StartScan",
                              "IO_EndScan",
                              "IO_ResetHardware",
                              "IO_ProcessPaperJam",
                              "IO_StartScanPage",
                              "IO_GetPageDimension",
                              "IO_EndScanPage",
                              "IO_ResolutionInfo",
                              "IO_CalibrateScanner",
                              "IO_FeedPage",
                              "IO_IsPaperOn",
                              "IO_IsButtonPressed",
                              "IO_GetImageBlock",
                              "IO_GetHalftonePattern",
                              "IO_GetPatternData",
                              "IO_AdjustChannelValue",
                              "IO_HardwareCheck",
                              "IO_HasScanner",
                              "IO_IsCalibrationNeeded",
                              "IO_IsCapableOf",
                              "IO_IsADFAttached",
                              "IO_IsSlideAttathed",
                              "IO_IsTransA4Attathed",
                              "IO_IsTransA5Attathed",
                              "IO_GetPaperNames",
                              "IO_GetFilterNames",
                              "IO_GetPreviewResolution",
                              "IO_GetDriverName",
                              "IO_GetPaperState",
                              "IO_ListScanners",
                              "IO_SelectScanner"};
    for (const char* name : exported) EXPECT_NE(driver.Get<void*>(name), nullptr) << name;
    // Names the data source looks up that this driver does not have.
    for (const char* name : {"IO_TrueColor", "IO_DoCalibration", "IO_IsTransA4Attached",
                             "IO_IsTransA5Attached", "IO_IsSlideAttached"})
        EXPECT_EQ(driver.Get<void*>(name), nullptr) << name;
    auto isCapable = driver.Get<IoIntArg>("IO_IsCapableOf");
    ASSERT_TRUE(isCapable);
    // Capability 1000 is colour and 1001 paper sensing, as the scripted driver in test_driver.cpp
    // answers them: this driver has no colour but senses paper.
    EXPECT_EQ(isCapable(1000), 0);
    EXPECT_EQ(isCapable(1001), 1);
    // Every catalogue name of this driver is staged.
    for (const char* name : {"SLIMDRV.dll", "Slimdrv.dll", "OemD06.dll", "OEMD08.dll", "OEMD09.dll",
                             "OEMD11.dll", "OEMD16.dll", "OEMD17.dll", "OEMD20.dll", "OEMD24.DLL",
                             "OEMD25.DLL", "OEMD26.DLL", "OEMD28.DLL"})
        EXPECT_TRUE(fs::exists(StagedDriver(name))) << name;
}

TEST_F(StagedDriverTest, ModelGatingByFileName) {
    struct Case {
        const char* file;
        uint16_t productId;
        int32_t expected;
    };
    // Each file is a copy of the same SLIMDRV.dll, so the answers can differ only through name and
    // product. 0x3020 is accepted under OemD06.dll and refused under SLIMDRV.dll, while 0x302A is
    // accepted under both OEMD16.DLL and Slimdrv.dll. The upper-case extension in OEMD16.DLL works
    // although the staged file is OEMD16.dll.
    const Case cases[] = {
        {"OemD06.dll", 0x3020, 1},  {"OemD06.dll", 0x3000, 0},  {"OemD06.dll", 0x3008, 0},
        {"OEMD16.DLL", 0x302A, 1},  {"SLIMDRV.dll", 0x3000, 1}, {"SLIMDRV.dll", 0x3008, 1},
        {"Slimdrv.dll", 0x302A, 1}, {"SLIMDRV.dll", 0x1002, 1}, {"SLIMDRV.dll", 0x3020, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " " << std::hex << c.productId);
        Serve(c.productId);
        DriverModule driver(scratch_.path() / "lib", c.file);
        auto hasScanner = driver.Get<IoNoArgs>("IO_HasScanner");
        ASSERT_TRUE(hasScanner);
        EXPECT_EQ(hasScanner(), c.expected);
    }
}

// The dynamic loader recognises a library it already holds by its file, not its path, so a plain
// dlopen of a second link to one file hands back the first load. Only copies are separate files to
// it, which is why the links need testing as well.
enum class Naming { SymbolicLinks, HardLinks, Copies };

// The driver as folder/SLIMDRV.dll, with the names of products LUMOA8 and OEMK06 for it.
void InstallUnderTwoNames(const fs::path& folder, Naming naming) {
    fs::create_directories(folder);
    fs::copy_file(StagedDriver("SLIMDRV.dll"), folder / "SLIMDRV.dll");
    for (const char* name : {"Slimdrv.dll", "OemD06.dll"}) {
        if (naming == Naming::SymbolicLinks) fs::create_symlink("SLIMDRV.dll", folder / name);
        if (naming == Naming::HardLinks) fs::create_hard_link(folder / "SLIMDRV.dll", folder / name);
        if (naming == Naming::Copies) fs::copy_file(folder / "SLIMDRV.dll", folder / name);
    }
}

// Both names loaded at once through the platform's loader, in either order: each accepts its own
// model's scanner and no other, whether the names are links to one file or copies.
TEST_F(StagedDriverTest, EachNameOfOneFileAcceptsItsOwnModel) {
    for (Naming naming : {Naming::SymbolicLinks, Naming::HardLinks, Naming::Copies}) {
        const fs::path folder = scratch_.path() / ("drivers" + std::to_string(int(naming)));
        InstallUnderTwoNames(folder, naming);
        // Whichever name loads second is the one that could inherit the first one's identity, so
        // both take that place.
        for (bool oemFirst : {true, false}) {
            SCOPED_TRACE(testing::Message() << "naming " << int(naming) << ", OemD06.dll first "
                                            << oemFirst);
            std::vector<std::string> names = {"OemD06.dll", "Slimdrv.dll"};
            if (!oemFirst) std::swap(names[0], names[1]);
            std::map<std::string, platform::ModuleHandle> modules;
            for (const std::string& name : names) {
                modules[name] = platform::LoadLibraryU8((folder / name).c_str());
                ASSERT_TRUE(modules[name]) << platform::LastLoadError();
            }
            auto hasScanner = [&](const char* name) {
                auto check = reinterpret_cast<IoNoArgs>(
                    platform::GetProcAddress(modules[name], "IO_HasScanner"));
                return check ? check() : -1;
            };
            Serve(0x3000);  // the generic model, LUMOA8
            EXPECT_EQ(hasScanner("Slimdrv.dll"), 1);
            EXPECT_EQ(hasScanner("OemD06.dll"), 0);
            // The libraries stay loaded while the scanner changes, so each must look at the device
            // again rather than keep its earlier answer.
            Serve(0x3020);  // OEMK06's model
            EXPECT_EQ(hasScanner("Slimdrv.dll"), 0);
            EXPECT_EQ(hasScanner("OemD06.dll"), 1);
            for (const std::string& name : names) platform::FreeLibrary(modules[name]);
        }
    }
}

// The same through the data source: products LUMOA8 and OEMK06 open at once, their drivers links
// to one file; each product's scanner is online only under its own product.
TEST_F(StagedDriverTest, EachProductOpenAtOnceSeesOnlyItsOwnScanner) {
    const fs::path folder = scratch_.path() / "twain";
    InstallUnderTwoNames(folder, Naming::SymbolicLinks);
    for (bool oemFirst : {true, false}) {
        SCOPED_TRACE(testing::Message() << "OEMK06 opened first " << oemFirst);
        std::vector<std::string> keys = {"OEMK06", "LUMOA8"};
        if (!oemFirst) std::swap(keys[0], keys[1]);
        const std::map<std::string, std::string> productNames = {
            {"OEMK06", "OEM Scanner 06 V1.1"}, {"LUMOA8", "Lumo A8 V1.1"}};
        std::map<std::string, std::unique_ptr<LoadedSource>> sources;
        for (const std::string& key : keys) {
            auto& source = sources[key];
            source = std::make_unique<LoadedSource>(folder, key + ".ds");
            ASSERT_TRUE(source->loaded());
            TW_IDENTITY id{};
            strcpy(id.ProductName, productNames.at(key).c_str());
            ASSERT_EQ(source->Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id), TWRC_SUCCESS);
        }
        // ~0u marks a failed call or an empty container; it equals neither 0 nor 1, so both show
        // up as a mismatch.
        auto online = [&](const std::string& key) {
            TW_CAPABILITY cap{CAP_DEVICEONLINE, 0, nullptr};
            if (sources[key]->Call(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap) != TWRC_SUCCESS)
                return ~0u;
            const Container c = TakeContainer(cap);
            return c.values.empty() ? ~0u : c.values[0];
        };
        Serve(0x3000);
        EXPECT_EQ(online("LUMOA8"), 1u);
        EXPECT_EQ(online("OEMK06"), 0u);
        Serve(0x3020);
        EXPECT_EQ(online("LUMOA8"), 0u);
        EXPECT_EQ(online("OEMK06"), 1u);
        for (const std::string& key : keys) {
            TW_IDENTITY id{};
            // The close message travels through the loaded source, so it must precede reset(); the
            // .ds file goes last, before the next pass sets up the same folder.
            sources[key]->Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &id);
            sources[key].reset();
            fs::remove(folder / (key + ".ds"));
        }
    }
}

// The daemon on its own process, the driver by its catalogue name: calibrate with the white
// sheet, then scan the sample card that follows it, and compare.
TEST_F(StagedDriverTest, CalibrateAndScanAgainstTheDaemon) {
    const fs::path folder = scratch_.path() / "slimdrv";
    fflush(nullptr);
    const pid_t daemon = fork();
    if (daemon == 0) {
        const std::string tool = (StageDir() / "bin/slimscan-sim").string();
        execl(tool.c_str(), tool.c_str(), "--dir", folder.c_str(), "--sheet", "white", "--sheet",
              "card", static_cast<char*>(nullptr));
        // Reached only if execl fails. Falling through would run the rest of the test a second
        // time in the child, and _exit also skips the exit handlers inherited from the parent.
        _exit(127);
    }
    // Waits at most about 200 × 20 ms = 4 s for the daemon's device to appear, then goes on either
    // way.
    for (int i = 0; i < 200 && !fs::exists(folder / "usbscan0"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        DriverModule driver(scratch_.path(), "Slimdrv.dll", false);
        auto needed = driver.Get<IoNoArgs>("IO_IsCalibrationNeeded");
        auto calibrate = driver.Get<IoIntArg>("IO_CalibrateScanner");
        auto startScan = driver.Get<IoNoArgs>("IO_StartScan");
        auto endScan = driver.Get<IoNoArgs>("IO_EndScan");
        auto startPage = driver.Get<IoPageSize>("IO_StartScanPage");
        auto paperOn = driver.Get<IoNoArgs>("IO_IsPaperOn");
        auto block = driver.Get<IoGetImageBlock>("IO_GetImageBlock");
        auto feed = driver.Get<IoNoArgs>("IO_FeedPage");
        ASSERT_TRUE(needed && calibrate && startScan && endScan && startPage && paperOn && block &&
                    feed);
        EXPECT_EQ(needed(), 1);
        ASSERT_EQ(calibrate(0), 1);
        EXPECT_EQ(needed(), 0);
        EXPECT_TRUE(fs::exists(scratch_.tmp() / "Slimdrv.clb"));

        ASSERT_EQ(startScan(), 1);
        ScanSettings s{};
        s.scanMode = 1;
        s.resolution = 300;
        // These are the values for which tone_test.cpp expects the identity curve, so scanned
        // grays can be compared with the card's directly.
        for (auto& t : s.tone) t = {0, 0, 10, 255, 0};
        s.bottom = 354;
        s.right = 211;
        int32_t width = 0, height = 0;
        ASSERT_EQ(startPage(&s, &width, &height), 1);
        ASSERT_EQ(paperOn(), 1) << "the card followed the calibration sheet";
        // Rows are padded to a multiple of 4 bytes: a width of 1275 gives 1278 / 4 * 4 = 1276.
        const int stride = (width + 3) / 4 * 4;
        std::vector<uint8_t> image;  // top-down
        std::vector<uint8_t> buffer(100 * stride);
        for (int done = 0; done < height;) {
            // At most 100 lines are asked for, the buffer's capacity; a height of 250 can take
            // 100, 100 and 50. The cast keeps the low 16 bits as a signed number, so a result of
            // 0xFFFB counts as -5 and ends the loop as 0 does.
            const int n =
                int16_t(block(buffer.data(), std::min(100, height - done), &s, width, height));
            if (n <= 0) break;
            // A block holds its bottom line first, so it is copied backwards: of 100 lines, buffer
            // row 99 is the topmost and goes in first.
            for (int i = n - 1; i >= 0; --i)
                image.insert(image.end(), buffer.begin() + i * stride,
                             buffer.begin() + (i + 1) * stride);
            done += n;
        }
        EXPECT_EQ(feed(), 1);
        EXPECT_EQ(endScan(), 1);

        const slimsim::Sheet card = slimsim::SampleCard();
        const int rows = int(image.size()) / stride;
        // The scan has half the card's rows, and 3% of them may be missing: 2000 card rows need at
        // least 1000 * 97 / 100 = 970.
        ASSERT_GE(rows, card.height / 2 * 97 / 100);
        double squared = 0;
        long n = 0;
        for (int y = 0; y < rows && y < card.height / 2; ++y)
            for (int x = 0; x < card.width / 2; ++x, ++n) {
                // One scanned pixel stands for the mean of a 2 × 2 square of the card: y = 3, x =
                // 5 takes rows 6 and 7, columns 10 and 11. Card values 10, 20, 30 and 40 give 25,
                // and a scanned 27 then adds 4 to squared.
                double expected = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        expected += card.pixels[size_t(2 * y + dy) * card.width + 2 * x + dx];
                const double e = image[size_t(y) * stride + x] - expected / 4;
                squared += e * e;
            }
        // This is the peak signal-to-noise ratio in decibels. 35 dB allows a mean squared error of
        // 65025 / 10^3.5, about 20.6, or some 4.5 gray levels. An exact match divides by zero in
        // floating point, giving infinity, which passes.
        EXPECT_GE(10 * std::log10(255.0 * 255.0 * double(n) / squared), 35.0);
    }
    kill(daemon, SIGTERM);
    // Waits for the daemon to end, so that it is gone before the fixture gives up the folder it
    // serves.
    waitpid(daemon, nullptr, 0);
}

}  // namespace
}  // namespace lumo::test
