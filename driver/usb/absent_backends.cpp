// The back ends a Windows build does not have yet (the simulator's sockets are POSIX ones, and
// libusb is not linked there): they find no device, so the driver answers "no scanner".
#include "driver/usb/backend.h"

namespace slimdrv {
namespace {

class AbsentBackend : public Backend {
  public:
    std::vector<Candidate> Discover() override { return {}; }
    UsbStatus Open(const Candidate&, std::unique_ptr<Connection>*) override {
        return UsbStatus::NoDevice;
    }
    UsbStatus Describe(const Candidate&, DeviceDescriptor*, uint32_t) override {
        return UsbStatus::NoDevice;
    }
};

}  // namespace

std::unique_ptr<Backend> MakeSocketBackend() {
    return std::make_unique<AbsentBackend>();
}
std::unique_ptr<Backend> MakeLibusbBackend() {
    return std::make_unique<AbsentBackend>();
}

}  // namespace slimdrv
