// The libusb transport against the scanner emulated on a umockdev USB bus.
#include <chrono>

#include "driver/usb/usb_transport.h"
#include "support/test_support.h"
#include "usb/emulated_usb_scanner.h"

namespace lumo::test {
namespace {

using namespace slimdrv;

class LibusbTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!UmockdevPreloaded()) GTEST_SKIP() << "needs umockdev-wrapper";
        unsetenv("SLIMDRV_DEVICE_DIR");
        SetTransferTimeout(kDefaultTransferTimeoutMs);
    }
    ScratchDir scratch_;
};

TEST_F(LibusbTest, OpenFindsTheDeviceAndItsIds) {
    slimsim::Options options;
    options.productId = 0x3021;
    slimsim::ScannerModel model(options);
    EmulatedUsbScanner usb(model, UsbLayout{});
    uint16_t product = 0, vendor = 0;
    DeviceHandle device = OpenScanner(false, &product, &vendor, nullptr);
    ASSERT_NE(device, kInvalidDevice);
    EXPECT_EQ(product, 0x3021);
    EXPECT_EQ(vendor, 0x0A53);
    EXPECT_TRUE(WriteRegister(device, 0x10, 0x5A));
    EXPECT_EQ(model.Register(0x10), 0x5A);
    uint8_t value = 0;
    EXPECT_TRUE(ReadRegister(device, 0x10, &value));
    EXPECT_EQ(value, 0x5A);
    CloseDevice(device);
}

}  // namespace
}  // namespace lumo::test
