#include "sane_backend/lumo_driver.h"

namespace lumo::sane {
namespace {

template <typename Slot>
bool Bind(platform::ModuleHandle module, Slot* slot, const char* name, std::string* missing) {
    *slot = reinterpret_cast<Slot>(platform::GetProcAddress(module, name));
    if (!*slot && missing->empty()) *missing = name;
    return *slot != nullptr;
}

}  // namespace

bool LoadDriver(const std::string& path, Driver* driver, std::string* why) {
    platform::ModuleHandle module = platform::LoadLibrary(path.c_str());
    if (!module) {
        *why = platform::LastLoadError();
        return false;
    }
    DriverCalls& io = driver->io;
    std::string missing;
    Bind(module, &io.StartScan, "IO_StartScan", &missing);
    Bind(module, &io.EndScan, "IO_EndScan", &missing);
    Bind(module, &io.HasScanner, "IO_HasScanner", &missing);
    Bind(module, &io.HardwareCheck, "IO_HardwareCheck", &missing);
    Bind(module, &io.IsCapableOf, "IO_IsCapableOf", &missing);
    Bind(module, &io.ResolutionInfo, "IO_ResolutionInfo", &missing);
    Bind(module, &io.IsPaperOn, "IO_IsPaperOn", &missing);
    Bind(module, &io.IsButtonPressed, "IO_IsButtonPressed", &missing);
    Bind(module, &io.FeedPage, "IO_FeedPage", &missing);
    Bind(module, &io.IsCalibrationNeeded, "IO_IsCalibrationNeeded", &missing);
    Bind(module, &io.CalibrateScanner, "IO_CalibrateScanner", &missing);
    Bind(module, &io.StartScanPage, "IO_StartScanPage", &missing);
    Bind(module, &io.GetImageBlock, "IO_GetImageBlock", &missing);
    Bind(module, &io.EndScanPage, "IO_EndScanPage", &missing);
    if (!missing.empty()) {
        *why = path + " lacks " + missing;
        platform::FreeLibrary(module);
        io = DriverCalls{};
        return false;
    }
    driver->module = module;
    driver->path = path;
    return true;
}

void UnloadDriver(Driver* driver) {
    if (driver->module) platform::FreeLibrary(driver->module);
    driver->module = nullptr;
    driver->io = DriverCalls{};
}

bool ScannerAttached(const Driver& driver) {
    char text[5][32] = {};
    int16_t productId = 0, vendorId = 0, variant = 0;
    return driver.io.HardwareCheck(text[0], text[1], text[2], text[3], text[4], &productId,
                                   &vendorId, &variant) != 0;
}

}  // namespace lumo::sane
