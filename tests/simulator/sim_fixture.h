// A simulator served on a thread in a private runtime folder, and a host that talks to it
// through the real transport and programs it with the driver's own register images. On Windows
// the simulator is served over TCP always (its socket devices are Linux's).
#pragma once

#include <vector>

#include "contract/scan_settings.h"
#include "driver/controller/controller.h"
#include "driver/usb/usb_transport.h"
#include "simulator/simulator.h"
#include "support/test_support.h"

namespace lumo::test {

using Bytes = std::vector<uint8_t>;

// The settings of a page of the sample card (2.11 x 3.54 in.) as the driver's exports take them:
// mode (0 black and white, 1 gray, 2 colour) and resolution, neutral tone, no edge trim.
inline ScanSettings PageSettings(int mode, int resolution) {
    ScanSettings s{};
    s.scanMode = int16_t(mode);
    s.resolution = int16_t(resolution);
    for (auto& t : s.tone) t = {0, 0, 10, 255, 0};
    s.halftone = 1;
    s.bottom = 354;
    s.right = 211;
    return s;
}

class SimulatorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetEnv("XDG_RUNTIME_DIR", scratch_.path().generic_string());
        UnsetEnv("SLIMDRV_DEVICE_DIR");
        slimdrv::SetTransferTimeout(slimdrv::kDefaultTransferTimeoutMs);
    }
    void TearDown() override {
        Close();
        sim_.reset();
        UnsetEnv("XDG_RUNTIME_DIR");
    }

    // The device folder as the driver spells it (with forward slashes on Windows too), so that
    // device ids compare equal.
    std::string folder() const { return scratch_.path().generic_string() + "/slimdrv"; }

    // Starts a simulator as device index 0 with the given options: a socket device, or over
    // TCP when tcp_ is set.
    void Serve(slimsim::Options options) {
        sim_ = tcp_ ? std::make_unique<slimsim::Simulator>(folder(), 0, std::move(options),
                                                           slimsim::TcpAddress{})
                    : std::make_unique<slimsim::Simulator>(folder(), 0, std::move(options));
        std::string error;
        ASSERT_TRUE(sim_->Start(false, &error)) << error;
    }
    slimsim::ScannerModel& model() { return sim_->model(); }

    // The host side: one open device at a time.
    bool Open() {
        Close();
        device_ = slimdrv::OpenScanner(false, nullptr, nullptr, nullptr);
        return device_ != slimdrv::kInvalidDevice;
    }
    void Close() {
        slimdrv::CloseDevice(device_);
        device_ = slimdrv::kInvalidDevice;
    }
    slimdrv::DeviceHandle device() const { return device_; }

    bool Write(uint8_t reg, uint8_t value) { return slimdrv::WriteRegister(device_, reg, value); }
    uint8_t Status() {
        uint8_t status = 0xEE;
        EXPECT_TRUE(slimdrv::ReadRegister(device_, 0x02, &status));
        return status;
    }

    // Sends the driver's register image for setup in the controller's programming order.
    bool Program(const slimdrv::ScanSetup& setup, int variant) {
        slimdrv::RegisterImage r =
            slimdrv::BuildRegisterImage(setup, slimdrv::SensorVariant(variant));
        return Write(0x18, 0x18) && Write(0x07, 0x20) && Write(0x19, 0x06) &&
               slimdrv::WriteRegisters(device_, 0x08, &r[0x08], 87, true) &&
               slimdrv::WriteRegisters(device_, 0x03, &r[0x03], 3, true) &&
               slimdrv::WriteRegisters(device_, 0x5C, &r[0x5C], 36, true) && Write(0x07, 0x00);
    }

    // Raw lines of the running operation, one read request per line.
    std::vector<Bytes> ReadLines(int count, int pixels) {
        std::vector<Bytes> lines;
        for (int i = 0; i < count; ++i) {
            Bytes line(slimdrv::LineBytes(pixels), 0xEE);
            EXPECT_TRUE(slimdrv::ReadImageData(device_, line.data(), uint32_t(line.size())));
            lines.push_back(std::move(line));
        }
        return lines;
    }

    // Programs setup, starts the operation and reads count lines.
    std::vector<Bytes> Scan(const slimdrv::ScanSetup& setup, int variant, int count) {
        EXPECT_TRUE(Program(setup, variant));
        EXPECT_TRUE(Write(0x07, 0x03));
        return ReadLines(count, setup.pixels);
    }

    static slimdrv::ScanSetup Setup(int gain, int offset, int exposure, int xStart, bool motor,
                                    int pixels, int dpi, int feedSteps = 0) {
        return {0x3FFF,
                0,
                uint16_t(gain),
                uint16_t(offset),
                1,
                uint16_t(exposure),
                uint16_t(xStart),
                uint16_t(motor),
                2,
                uint16_t(pixels),
                uint16_t(dpi),
                uint16_t(feedSteps),
                0};
    }

    ScratchDir scratch_;
#ifdef _WIN32
    bool tcp_ = true;  // Serve serves over TCP
#else
    bool tcp_ = false;  // Serve serves over TCP
#endif
    std::unique_ptr<slimsim::Simulator> sim_;
    slimdrv::DeviceHandle device_ = slimdrv::kInvalidDevice;
};

}  // namespace lumo::test
