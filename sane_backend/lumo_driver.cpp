/*
 * Fills a table of function pointers from a driver library, then answers through it the questions
 * that can take more than one call. LoadDriver has to succeed before ListScanners or PaperState is
 * used, and UnloadDriver ends the life of the pointers. The Driver passed in carries all the state
 * between these calls.
 */
#include "sane_backend/lumo_driver.h"

#include <cstring>

namespace lumo::sane {
namespace {

// Keeps only the first name that fails, so the error names one function even when several are
// absent. A failed slot stays null, which is what later tests of optional functions look at.
template <typename Slot>
bool Bind(platform::ModuleHandle module, Slot* slot, const char* name, std::string* missing) {
    *slot = reinterpret_cast<Slot>(platform::GetProcAddress(module, name));
    if (!*slot && missing->empty()) *missing = name;
    return *slot != nullptr;
}

}  // namespace

bool LoadDriver(const std::string& path, Driver* driver, std::string* why) {
    platform::ModuleHandle module = platform::LoadLibraryU8(path.c_str());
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
    // Absent optional names go to a string of their own that is not looked at, so they cannot fail
    // the load.
    std::string optional;
    Bind(module, &io.ListScanners, "IO_ListScanners", &optional);
    Bind(module, &io.SelectScanner, "IO_SelectScanner", &optional);
    Bind(module, &io.GetPaperState, "IO_GetPaperState", &optional);
    if (!missing.empty()) {
        *why = path + " lacks " + missing;
        // The pointers bound so far lead into the library, so the table is emptied with it.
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

std::vector<std::string> ListScanners(const Driver& driver) {
    std::vector<std::string> ids;
    // Ids that do not fit are left out, and the count says so: a larger buffer then.
    for (int32_t size = 1024; size <= (1 << 20); size *= 4) {
        std::vector<char> buffer(size_t(size), '\0');
        const int32_t count = driver.io.ListScanners(buffer.data(), size);
        // Guarantees that strlen stops inside the buffer. The ids stand one after another, each
        // zero-terminated, and an empty one ends the list.
        buffer.back() = '\0';
        ids.clear();
        for (const char* at = buffer.data(); at < &buffer.back() && *at; at += strlen(at) + 1)
            ids.emplace_back(at);
        // With 25 scanners and room for 20 ids, 25 > 20 asks again with four times the space;
        // after 1 MiB the ids that fitted are returned.
        if (count <= int32_t(ids.size())) break;
    }
    return ids;
}

int32_t PaperState(const Driver& driver) {
    if (driver.io.GetPaperState) return driver.io.GetPaperState();
    if (driver.io.IsPaperOn()) return kIoPaperPresent;
    char text[5][32] = {};
    int16_t productId = 0, vendorId = 0, variant = 0;
    return driver.io.HardwareCheck(text[0], text[1], text[2], text[3], text[4], &productId,
                                   &vendorId, &variant)
               ? kIoPaperAbsent
               : kIoPaperNoScanner;
}

}  // namespace lumo::sane
