/*
 * Chooses a scanner driver library, loads it and answers questions about the device through its
 * exported functions. SelectDriver walks the profile's driver entries until one library reports a
 * scanner, falls back to a preferred library when none does, and then has BindDriverFunctions fill
 * the call table. The module handle and the table live in gSession, which the query functions
 * share. Those functions test the handle first and return a fixed answer when no driver is loaded,
 * so they may be called before SelectDriver or after UnloadDriver.
 */
#include "datasource/engine/driver.h"

#include <cstdio>
#include <string>

#include "datasource/engine/catalogue.h"
#include "datasource/twain/session.h"
#include "platform/application.h"
#include "platform/files.h"
#include "platform/module.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace lumo {
namespace {

constexpr const char* kDriversSection = "Drivers";
constexpr const char* kNoDriver = "NODRIVER";

// Both kinds of separator are refused, so sub/x.dll fails and x.dll passes. An empty string passes
// as well, which is why SelectDriver tests for it separately.
bool IsLibraryName(const std::string& value) {
    return value.find_first_of("/\\") == std::string::npos;
}

// Driver entries name code to load: they are taken only from a profile that no other user can
// have written (the family profile sits in the temporary folder, which may be shared).
bool DriverEntriesTrusted() {
    const std::string profile = platform::ResolveProfilePath(platform::TheApp().profileName);
    if (!platform::OthersCanChange(profile)) return true;
    fprintf(stderr,
            "LUMOA6: the driver entries of %s are ignored: other users can change that file\n",
            profile.c_str());
    return false;
}

// A value of the "Drivers" section, without trailing white space; "NODRIVER" for every entry of
// a profile that is not trusted.
std::string ReadDriverEntry(int index, bool trusted) {
    // NODRIVER ends the search at once, so SelectDriver goes straight to the catalogue's driver.
    if (!trusted) return kNoDriver;
    char key[24];
    // Two digits are the minimum width: index 3 gives Driver03 and index 100 gives Driver100.
    snprintf(key, sizeof key, "Driver%02d", index);
    std::string value = platform::GetProfileStringU8(kDriversSection, key, kNoDriver);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    // The value is reported but still returned, because NODRIVER in its place would end the search
    // before the later entries are read.
    if (!IsLibraryName(value)) {
        fprintf(stderr,
                "LUMOA6: driver entry %s=%s is ignored: only library names of the data source's "
                "folder are loaded\n",
                key, value.c_str());
    }
    return value;
}

bool SameName(const std::string& a, const std::string& b) {
    return platform::EqualNoCase(a.c_str(), b.c_str());
}

// IO_HardwareCheck with scratch outputs: five text buffers, then three 16-bit values.
int32_t CallHardwareCheck(IoHardwareCheck check) {
    // Five text areas of 32 bytes fill offsets 0 to 159, and the 16-bit values follow at 160, 162
    // and 164. The alignment makes those even offsets valid for int16_t.
    alignas(int16_t) char scratch[200] = {};
    return check(scratch, scratch + 32, scratch + 64, scratch + 96, scratch + 128,
                 reinterpret_cast<int16_t*>(scratch + 160), reinterpret_cast<int16_t*>(scratch + 162),
                 reinterpret_cast<int16_t*>(scratch + 164));
}

// The slot's own type supplies the cast, so a signature is checked against nothing at run time and
// must match the driver's export. A missing export should leave a null slot, which
// BindDriverFunctions and the callers test.
template <typename Slot>
void Bind(Slot* slot, const char* name) {
    *slot = reinterpret_cast<Slot>(platform::GetProcAddress(gSession.driverModule, name));
}

}  // namespace

// Returns the library still loaded, and the caller then owns the handle; on failure nothing stays
// loaded. IO_HasScanner is preferred and IO_HardwareCheck is the substitute. A library that
// exports neither counts as having no scanner, and any nonzero answer counts as found.
platform::ModuleHandle LoadAndCheckDriver(const char* fileName) {
    platform::ModuleHandle module = platform::LoadLibraryFromOwnFolder(fileName);
    if (!module) return nullptr;
    int32_t found;
    if (auto hasScanner = reinterpret_cast<IoNoArgs>(platform::GetProcAddress(module, "IO_HasScanner"))) {
        found = hasScanner();
    } else if (auto check = reinterpret_cast<IoHardwareCheck>(
                   platform::GetProcAddress(module, "IO_HardwareCheck"))) {
        found = CallHardwareCheck(check);
    } else {
        found = 0;
    }
    if (found == 0) {
        platform::FreeLibrary(module);
        return nullptr;
    }
    return module;
}

// Returns true only with a library loaded and its required functions bound. The entries are read
// in order and the first NODRIVER, which also stands for a missing entry, ends the list, so
// entries after a gap are not reached.
bool SelectDriver() {
    // Decided once for the whole search, so the warning appears once and all entries are treated
    // alike.
    const bool trusted = DriverEntriesTrusted();
    std::string value = ReadDriverEntry(0, trusted);
    const std::string first = SameName(value, kNoDriver) ? std::string() : value;
    int n = 0;
    while (!SameName(value, kNoDriver)) {
        if (platform::ModuleHandle module = LoadAndCheckDriver(value.c_str())) {
            gSession.driverModule = module;
            break;
        }
        // With Driver00=A, Driver01=a and Driver02=B, a failed A leads to index 1, which repeats
        // A, and so B is read at index 2 and tried next.
        value = ReadDriverEntry(++n, trusted);
        // An entry that merely repeats Driver00 is not tried twice; the one after it is taken
        // without a further comparison.
        if (SameName(value, first)) value = ReadDriverEntry(++n, trusted);
    }

    // Moves the library that worked to the front, so that the next search tries it first. In the
    // example above Driver00 becomes B; at n = 0 it is already there.
    if (gSession.driverModule && n != 0)
        platform::WriteProfileStringU8(kDriversSection, "Driver00", value.c_str());

    if (!gSession.driverModule) {
        // No candidate saw a scanner: open with the preferred library anyway, so that the missing
        // scanner is reported when scanning starts.
        std::string preferred = first;
        // Driver00 is preferred even though its scanner check failed. The catalogue's driver steps
        // in when there was no such entry or it contains a path.
        if (preferred.empty() || !IsLibraryName(preferred)) {
            char catalogueDriver[14];
            GetDriverFileName(catalogueDriver, sizeof catalogueDriver);
            preferred = catalogueDriver;
        }
        // Loaded without the scanner check, which would turn this library away again.
        gSession.driverModule = platform::LoadLibraryFromOwnFolder(preferred.c_str());
    }

    if (!gSession.driverModule) return false;
    // A library that lacks a required function is unloaded again, so a set handle means that the
    // required slots are filled.
    if (!BindDriverFunctions()) {
        UnloadDriver();
        return false;
    }
    return true;
}

// Needs gSession.driverModule to be set. Every slot is assigned anew, so no pointer from an
// earlier driver survives. Slots left out of the final test, such as GetPaperState, may be null
// after success and must be tested before use.
bool BindDriverFunctions() {
    DriverCallTable& t = gSession.driverCalls;
    Bind(&t.StartScan, "IO_StartScan");
    Bind(&t.EndScan, "IO_EndScan");
    Bind(&t.ResetHardware, "IO_ResetHardware");
    Bind(&t.ProcessPaperJam, "IO_ProcessPaperJam");
    Bind(&t.TrueColor, "IO_TrueColor");
    Bind(&t.StartScanPage, "IO_StartScanPage");
    Bind(&t.GetPageDimension, "IO_GetPageDimension");
    Bind(&t.EndScanPage, "IO_EndScanPage");
    Bind(&t.ResolutionInfo, "IO_ResolutionInfo");
    Bind(&t.DoCalibration, "IO_DoCalibration");
    Bind(&t.CalibrateScanner, "IO_CalibrateScanner");
    Bind(&t.FeedPage, "IO_FeedPage");
    Bind(&t.IsPaperOn, "IO_IsPaperOn");
    Bind(&t.IsButtonPressed, "IO_IsButtonPressed");
    Bind(&t.GetImageBlock, "IO_GetImageBlock");
    Bind(&t.GetHalftonePattern, "IO_GetHalftonePattern");
    Bind(&t.GetPatternData, "IO_GetPatternData");
    Bind(&t.AdjustChannelValue, "IO_AdjustChannelValue");
    Bind(&t.HardwareCheck, "IO_HardwareCheck");
    Bind(&t.HasScanner, "IO_HasScanner");
    Bind(&t.IsCalibrationNeeded, "IO_IsCalibrationNeeded");
    Bind(&t.IsCapableOf, "IO_IsCapableOf");
    Bind(&t.IsADFAttached, "IO_IsADFAttached");
    Bind(&t.IsTransA4Attached, "IO_IsTransA4Attached");
    Bind(&t.IsTransA5Attached, "IO_IsTransA5Attached");
    Bind(&t.IsSlideAttached, "IO_IsSlideAttached");
    Bind(&t.GetPaperNames, "IO_GetPaperNames");
    Bind(&t.GetFilterNames, "IO_GetFilterNames");
    Bind(&t.GetPreviewResolution, "IO_GetPreviewResolution");
    Bind(&t.GetDriverName, "IO_GetDriverName");
    Bind(&t.GetOpenProblem, "IO_GetOpenProblem");
    Bind(&t.GetPaperState, "IO_GetPaperState");

    // The functions every caller uses without looking, and the colour test's fallback.
    return t.StartScan && t.EndScan && t.StartScanPage && t.EndScanPage && t.ResolutionInfo &&
           t.FeedPage && t.IsPaperOn && t.IsButtonPressed && t.GetImageBlock && t.HardwareCheck &&
           (t.IsCapableOf || t.TrueColor) && (t.CalibrateScanner || t.DoCalibration);
}

bool IsColorCapable() {
    if (!gSession.driverModule) return false;
    const DriverCallTable& t = gSession.driverCalls;
    // The fallback needs no null test, because binding demands at least one of these two
    // functions.
    return (t.IsCapableOf ? t.IsCapableOf(1000) : t.TrueColor()) != 0;
}

int32_t FeederValue() {
    if (!gSession.driverModule) return 0;
    const DriverCallTable& t = gSession.driverCalls;
    // A driver without IsCapableOf cannot be asked, and the answer is then 1, unlike the 0 given
    // when no driver is loaded.
    return t.IsCapableOf ? t.IsCapableOf(1001) : 1;
}

int32_t DeviceOnline() {
    if (!gSession.driverModule) return 0;
    const DriverCallTable& t = gSession.driverCalls;
    // HardwareCheck is a required function, so the fallback is there whenever a driver is bound.
    return t.HasScanner ? t.HasScanner() : CallHardwareCheck(t.HardwareCheck);
}

int32_t PaperState() {
    if (!gSession.driverModule) return kIoPaperAbsent;
    const DriverCallTable& t = gSession.driverCalls;
    if (!t.GetPaperState) return t.IsPaperOn() != 0 ? kIoPaperPresent : kIoPaperAbsent;
    const int32_t state = t.GetPaperState();
    // Positive states are folded into kIoPaperPresent, while zero and negative ones reach the
    // caller unchanged.
    return state > 0 ? kIoPaperPresent : state;
}

int16_t MaxResolution() {
    int16_t maximum = 200;
    if (gSession.driverModule) {
        int16_t minimum = 0, step = 0;
        gSession.driverCalls.ResolutionInfo(&maximum, &minimum, &step);
        // 200 is both the answer without a driver and the lower limit with one: a reported 150
        // becomes 200, and 600 stays 600.
        if (maximum < 200) maximum = 200;
    }
    return maximum;
}

// The call table keeps its old pointers into the freed library, so the null handle is what tells
// callers not to use them.
void UnloadDriver() {
    platform::FreeLibrary(gSession.driverModule);
    gSession.driverModule = nullptr;
}

}  // namespace lumo
