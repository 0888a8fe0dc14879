// The driver's IO_* exports over its single DriverState. No exception leaves an export: every
// export that talks to the device or allocates runs its body through Guard, which turns an
// exception (in practice only a failed allocation) into the export's failure value.
#include "contract/io_functions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "driver/interface/driver_state.h"
#include "platform/clock.h"
#include "platform/module.h"
#include "platform/text.h"

namespace slimdrv {
namespace {

template <typename Body>
int32_t Guard(int32_t failure, Body body) noexcept {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

struct LoadedDriver {
    LoadedDriver() {
        state.divisionTable = BuildShadingDivisionTable();
        state.modulePath.clear();
        state.modulePath = platform::GetOwnModulePath();
    }
    ~LoadedDriver() {
        // A page still running or a lock still held when the library goes away.
        EndPage(state.blockReader);
        platform::CloseNamedLock(state.scannerLock);
    }
    DriverState state;
};

LoadedDriver loaded;

constexpr uint16_t kGenericProductId = 0x3000;

// Product ids the generic library accepts besides its own.
bool GenericAlsoAccepts(uint16_t productId) {
    return productId == 0x3008 || productId == 0x302A ||
           (productId >= 0x1000 && productId <= 0x1002);
}

bool OutOf(int16_t v, int low, int high) {
    return v < low || v > high;
}

void CopySettings(const lumo::ScanSettings* settings, int32_t* width, int32_t* height) {
    DriverState& s = State();
    s.settings = RepairSettings(*settings);
    const lumo::ChannelTone& all = s.settings.tone[lumo::kToneAll];
    BuildToneCurve(s.toneTable.data(), all.bright, all.contrast, all.gamma, all.highlight,
                   all.shadow);
    const lumo::ScanSettings& c = s.settings;
    // A frame whose right or bottom lies before its left or top is empty, not negative.
    if (width) *width = std::max(0, (c.right - c.left) * c.resolution / 100);
    if (height) *height = std::max(0, (c.bottom - c.top) * c.resolution / 100);
}

// The scanner this process works on (see CallLock).
DeviceHandle OpenFirstScanner(uint16_t* productId = nullptr) {
    return OpenScanner(false, productId, nullptr, nullptr);
}

int32_t NothingAttached() {
    return 0;
}
int32_t NoNames() {
    return 0;
}

// The page's calibration: the file's, or the defaults when it has none.
CalibrationRecord PageCalibration() {
    CalibrationRecord calibration;
    const int32_t loaded = Guard(0, [&calibration] {
        calibration = LoadCalibration(CalibrationFilePath(State().modulePath));
        return 1;
    });
    if (!loaded) {
        calibration = DefaultCalibration();
        CorrectWhiteReferences(calibration);
    }
    return calibration;
}

// A sheet that a scan left in the scanner (its process killed mid-page) is driven out when the
// next scan starts: with its tail past the paper sensor it would keep the next card out of the
// slot, and every scan would find no paper until someone pulled it out by hand.
void EjectLeftoverSheet() {
    DriverState& s = State();
    if (!s.divisionTable) return;
    Guard(0, [&s] {
        lumo::ScanSettings look = RepairSettings(lumo::ScanSettings{});
        look.scanMode = kModeGray;
        look.right = lumo::kFrameMaxAcross;  // the whole width of the scan line
        const CalibrationRecord calibration = PageCalibration();
        bool left = false;
        if (SheetLeftInScanner({look, calibration, s.divisionTable.get()}, &left) && left)
            EjectPage(0);
        return 1;
    });
}

// Takes the lock of the first scanner no process holds (the selected one, when one is) and pins
// the transport to it. When the lock turns out to exist after all (taken in the meantime),
// IO_StartScan tries once more 250 ms later; an export that wants the scanner only for itself
// answers at once. whyNot, when given, gets why no scanner could be opened.
int32_t TakeScannerLock(bool retry, UsbStatus* whyNot = nullptr) {
    return Guard(lumo::kIoScannerBusy, [&]() -> int32_t {
        std::string lockName;
        UsbStatus why = UsbStatus::Ok;
        DeviceHandle device = OpenScanner(true, nullptr, nullptr, &lockName, &why);
        if (whyNot) *whyNot = why;
        // A scanner that another process holds is busy, not missing: the user is told to wait
        // for the other application, not to check the cable.
        if (device == kInvalidDevice)
            return why == UsbStatus::Busy ? lumo::kIoScannerBusy : lumo::kIoNoFreeScanner;
        CloseDevice(device);
        for (int attempt = 0; attempt < (retry ? 2 : 1); ++attempt) {
            bool existed = false;
            platform::NamedLockHandle lock = platform::CreateNamedLock(lockName, &existed);
            if (!lock) return lumo::kIoScannerBusy;
            if (!existed) {
                DriverState& s = State();
                platform::CloseNamedLock(s.scannerLock);
                s.scannerLock = lock;
                s.pageLock = false;
                SetLockedScanner(lockName);
                return lumo::kIoLockHeld;
            }
            platform::CloseNamedLock(lock);
            if (retry && attempt == 0) platform::Sleep(250);
        }
        return lumo::kIoScannerBusy;
    });
}

void ReleaseScannerLock() {
    DriverState& s = State();
    platform::CloseNamedLock(s.scannerLock);
    s.scannerLock = nullptr;
    s.pageLock = false;
    SetLockedScanner("");
}

// The scanner one export works on. A process that holds a scanner (IO_StartScan) works on that
// one. Any other takes the first free scanner's lock for as long as the export runs: so an export
// never opens, programs or parks a scanner that another process holds (it answers "busy"
// instead), and no other process starts a scan on the scanner under it.
class CallLock {
  public:
    CallLock() {
        if (State().scannerLock) return;
        result_ = TakeScannerLock(false, &why_);
        taken_ = result_ == lumo::kIoLockHeld;
    }
    ~CallLock() {
        if (taken_) ReleaseScannerLock();
    }
    CallLock(const CallLock&) = delete;
    CallLock& operator=(const CallLock&) = delete;
    bool held() const { return result_ == lumo::kIoLockHeld; }
    bool busy() const { return result_ == lumo::kIoScannerBusy; }
    // A scanner was found, but none could be opened and asked its descriptor.
    bool unanswered() const {
        return why_ != UsbStatus::Ok && why_ != UsbStatus::NoDevice &&
               why_ != UsbStatus::AccessDenied && why_ != UsbStatus::Busy;
    }

  private:
    int32_t result_ = lumo::kIoLockHeld;
    UsbStatus why_ = UsbStatus::Ok;
    bool taken_ = false;
};

int32_t EjectIfPresent() {
    return Guard(0, [&]() -> int32_t {
        CallLock call;
        if (!call.held() || !ProbeScanner()) return 0;
        return EjectPage(0) ? 1 : 0;
    });
}

// What IO_HardwareCheck reports of a scanner that another process holds: what its descriptor
// says, and the sensor variant only when this process probed that scanner before (else 0):
// finding it out means programming the controller in the middle of the holder's work.
bool DescribeHeldScanner(DeviceInfo* info) {
    ScannerEntry scanner;
    if (!DescribeFirstScanner(&scanner)) return false;
    const auto& probed = State().sensorVariants;
    const auto known = probed.find(scanner.lockName);
    *info = DescribeDevice(scanner.productId, known == probed.end() ? uint16_t(0) : known->second);
    return true;
}

// Releases, when an IO_GetImageBlock call returns, a lock that a page without IO_StartScan took
// for itself, once that page is over.
struct PageLockRelease {
    ~PageLockRelease() {
        if (State().pageLock && !State().blockReader.pageOpen) ReleaseScannerLock();
    }
};

}  // namespace

DriverState& State() {
    return loaded.state;
}

lumo::ScanSettings RepairSettings(const lumo::ScanSettings& in) {
    lumo::ScanSettings s;
    std::memcpy(&s, &in, sizeof s);
    if (s.scanMode < 1 || s.scanMode >= 3) s.scanMode = 2;
    if (s.resolution > 1200) s.resolution = 600;
    if (s.resolution < 50) s.resolution = 300;
    for (lumo::ChannelTone& t : s.tone) {
        if (OutOf(t.bright, -100, 100)) t.bright = 0;
        if (OutOf(t.contrast, -100, 100)) t.contrast = 0;
        if (OutOf(t.gamma, 1, 99)) t.gamma = 10;
    }
    if (OutOf(s.halftone, 0, 3)) s.halftone = 1;
    if (OutOf(s.top, 0, lumo::kFrameMaxAlong)) s.top = 0;
    if (OutOf(s.left, 0, lumo::kFrameMaxAcross)) s.left = 0;
    if (OutOf(s.bottom, 0, lumo::kFrameMaxAlong)) s.bottom = 354;
    if (OutOf(s.right, 0, lumo::kFrameMaxAcross)) s.right = lumo::kFrameMaxAcross;
    return s;
}

uint16_t ExpectedProductId(const std::string& modulePath) {
    static const struct {
        const char* name;
        uint16_t productId;
    } kCustomers[] = {
        {"OEMD24.DLL", 0x3015}, {"OEMD06.DLL", 0x3020}, {"OEMD26.DLL", 0x3021},
        {"OEMD09.DLL", 0x3010}, {"OEMD08.DLL", 0x3025}, {"OEMD11.DLL", 0x301A},
        {"OEMD16.DLL", 0x302A}, {"OEMD17.DLL", 0x302D}, {"OEMD20.DLL", 0x302F},
        {"OEMD25.DLL", 0x300A}, {"OEMD28.DLL", 0x300D},
    };
    const std::string name = modulePath.substr(modulePath.find_last_of("/\\") + 1);
    for (const auto& c : kCustomers)
        if (platform::EqualNoCase(name.c_str(), c.name)) return c.productId;
    return kGenericProductId;
}

bool ProductAccepted(uint16_t productId, uint16_t expected) {
    if (productId == expected) return true;
    return expected == kGenericProductId && GenericAlsoAccepts(productId);
}

}  // namespace slimdrv

using namespace slimdrv;

extern "C" {

int32_t LUMO_CALL IO_StartScan() {
    const int32_t result = TakeScannerLock(true);
    if (result == lumo::kIoLockHeld) EjectLeftoverSheet();
    return result;
}

int32_t LUMO_CALL IO_EndScan() {
    // A lock that a page run without IO_StartScan took is that page's until it ends.
    if (!State().scannerLock || State().pageLock) return 0;
    ReleaseScannerLock();
    return 1;
}

int32_t LUMO_CALL IO_HasScanner() {
    return Guard(0, [&]() -> int32_t {
        const uint16_t expected = ExpectedProductId(State().modulePath);
        // Asked while this process holds a scanner (an application asking whether the device is
        // online in the middle of a session): that scanner is the answer, and the lock stays.
        CallLock call;
        if (!call.held()) return 0;
        uint16_t productId = 0;
        DeviceHandle device = OpenFirstScanner(&productId);
        if (device == kInvalidDevice) return 0;
        CloseDevice(device);
        return ProductAccepted(productId, expected) ? 1 : 0;
    });
}

int32_t LUMO_CALL IO_HardwareCheck(char* model, char* bus, char* port, char* versionMajor,
                                   char* versionMinor, int16_t* productId, int16_t* vendorId,
                                   int16_t* sensorVariant) {
    return Guard(0, [&]() -> int32_t {
        DeviceInfo info{};
        CallLock call;
        if (call.held()) {
            if (!GetDeviceInfo(&info, [](DeviceHandle d) { return int(DetectSensorVariant(d)); }))
                return 0;
            State().sensorVariants[LockedScanner()] = info.sensorVariant;
        } else if (!call.busy() || !DescribeHeldScanner(&info)) {
            return 0;
        }
        if (model) std::strcpy(model, "Lumo A8");
        if (bus) std::strcpy(bus, "USB");
        if (port) std::strcpy(port, "---");
        if (versionMajor) std::sprintf(versionMajor, "%02d", int(info.versionMajor));
        if (versionMinor) std::sprintf(versionMinor, "%02d", int(info.versionMinor));
        if (productId) *productId = int16_t(info.productId);
        if (vendorId) *vendorId = 0x0A53;
        if (sensorVariant) *sensorVariant = int16_t(info.sensorVariant);
        return 1;
    });
}

int32_t LUMO_CALL IO_ListScanners(char* ids, int32_t size) {
    return Guard(0, [&]() -> int32_t {
        const uint16_t expected = ExpectedProductId(State().modulePath);
        int32_t count = 0;
        size_t used = 0;
        bool fits = ids && size > 0;
        for (const ScannerEntry& scanner : ListScanners()) {
            if (!ProductAccepted(scanner.productId, expected)) continue;
            ++count;
            // Room for the id, its '\0' and the list's closing empty id.
            fits = fits && used + scanner.id.size() + 2 <= size_t(size);
            if (!fits) continue;
            std::memcpy(ids + used, scanner.id.c_str(), scanner.id.size() + 1);
            used += scanner.id.size() + 1;
        }
        if (ids && size > 0) ids[used] = '\0';
        return count;
    });
}

int32_t LUMO_CALL IO_SelectScanner(const char* id) {
    return Guard(0, [&]() -> int32_t {
        const std::string chosen = id ? id : "";
        SelectScanner(chosen);
        const uint16_t expected = ExpectedProductId(State().modulePath);
        for (const ScannerEntry& scanner : ListScanners())
            if ((chosen.empty() || scanner.id == chosen) &&
                ProductAccepted(scanner.productId, expected))
                return 1;
        return 0;
    });
}

int32_t LUMO_CALL IO_GetOpenProblem(char* text, int32_t size) {
    const std::string problem = LastOpenProblem();
    if (!text || size <= 0) return 0;
    const size_t n = std::min(problem.size(), size_t(size - 1));
    std::memcpy(text, problem.data(), n);
    text[n] = '\0';
    return int32_t(n);
}

char* LUMO_CALL IO_GetDriverName(char* name) {
    if (name) std::strcpy(name, "Norvik Lumo A8");
    return name;
}

int32_t LUMO_CALL IO_IsCapableOf(int32_t capability) {
    const int16_t c = int16_t(capability);
    return c == lumo::kIoCapPaperSensor || c == lumo::kIoCapAnswered1101 ? 1 : 0;
}

int32_t LUMO_CALL IO_ResolutionInfo(int16_t* maxResolution, int16_t* minResolution,
                                    int16_t* resolutionStep) {
    if (maxResolution) *maxResolution = 1200;
    if (minResolution) *minResolution = 50;
    if (resolutionStep) *resolutionStep = 50;
    return 1;
}

int32_t LUMO_CALL IO_GetPreviewResolution() {
    return 50;
}

int32_t LUMO_CALL IO_IsADFAttached() {
    return NothingAttached();
}
int32_t LUMO_CALL IO_IsSlideAttathed() {
    return NothingAttached();
}
int32_t LUMO_CALL IO_IsTransA4Attathed() {
    return NothingAttached();
}
int32_t LUMO_CALL IO_IsTransA5Attathed() {
    return NothingAttached();
}

int32_t LUMO_CALL IO_GetPaperNames(char*) {
    return NoNames();
}
int32_t LUMO_CALL IO_GetFilterNames(char*) {
    return NoNames();
}

int32_t LUMO_CALL IO_IsPaperOn() {
    return IO_GetPaperState() == lumo::kIoPaperPresent ? 1 : 0;
}

int32_t LUMO_CALL IO_GetPaperState() {
    return Guard(lumo::kIoPaperNotResponding, [&]() -> int32_t {
        CallLock call;
        if (call.busy()) return lumo::kIoPaperBusy;
        if (!call.held())
            return call.unanswered() ? lumo::kIoPaperNotResponding : lumo::kIoPaperNoScanner;
        DeviceHandle device = OpenFirstScanner();
        if (device == kInvalidDevice) return lumo::kIoPaperNoScanner;
        const int paper = SensePaper(device);
        CloseScanner(device);
        return paper < 0 ? lumo::kIoPaperNotResponding
               : paper   ? lumo::kIoPaperPresent
                         : lumo::kIoPaperAbsent;
    });
}

int32_t LUMO_CALL IO_IsButtonPressed(int32_t button) {
    return Guard(0, [&]() -> int32_t {
        // Reading the button stops the scanner's motor and lamp: never in the middle of this
        // process's own page (a front end that reads every option while it scans).
        if (State().blockReader.pageOpen) return 0;
        CallLock call;
        if (!call.held()) return 0;
        DeviceHandle device = OpenFirstScanner();
        if (device == kInvalidDevice) return 0;
        const bool pressed = ReadButton(device, int16_t(button));
        CloseScanner(device);
        return pressed ? 1 : 0;
    });
}

int32_t LUMO_CALL IO_FeedPage() {
    return Guard(0, [] {
        CallLock call;
        return call.held() && EjectPage(State().settings.scanPage) ? 1 : 0;
    });
}

int32_t LUMO_CALL IO_ResetHardware() {
    return EjectIfPresent();
}
int32_t LUMO_CALL IO_ProcessPaperJam() {
    return EjectIfPresent();
}

int32_t LUMO_CALL IO_IsCalibrationNeeded() {
    return Guard(1, [] { return IsCalibrationNeeded(CalibrationFilePath(State().modulePath)); });
}

int32_t LUMO_CALL IO_CalibrateScanner(int32_t paperSource) {
    return Guard(0, [&]() -> int32_t {
        CallLock call;
        if (!call.held()) return 0;
        return CalibrateScanner(CalibrationFilePath(State().modulePath), int16_t(paperSource));
    });
}

int32_t LUMO_CALL IO_GetPageDimension(lumo::ScanSettings* settings, int32_t* width,
                                      int32_t* height) {
    if (!settings) return 0;
    CopySettings(settings, width, height);
    return 1;
}

int32_t LUMO_CALL IO_StartScanPage(lumo::ScanSettings* settings, int32_t* width, int32_t* height) {
    if (!settings) return 0;
    DriverState& s = State();
    CopySettings(settings, width, height);
    s.calibration = PageCalibration();
    s.firstBlockPending = true;
    return 1;
}

int32_t LUMO_CALL IO_GetImageBlock(uint8_t* buffer, int32_t lines, lumo::ScanSettings*,
                                   int32_t width, int32_t pageLines) {
    DriverState& s = State();
    if (!s.divisionTable) return lumo::kIoBlockNoDivisionTable;
    // A page run without IO_StartScan takes its scanner's lock with its first block and keeps it
    // until the page ends; with every scanner held by others it is as without a scanner.
    if (buffer && s.firstBlockPending && !s.scannerLock) {
        if (TakeScannerLock(false) != lumo::kIoLockHeld) {
            s.firstBlockPending = false;
            return lumo::kIoBlockEndOfPage;
        }
        s.pageLock = true;
    }
    const PageLockRelease release;
    BlockReader& reader = s.blockReader;
    if (!buffer) {
        EndPage(reader);
        return lumo::kIoBlockEndOfPage;
    }
    const bool first = s.firstBlockPending;
    s.firstBlockPending = false;
    const int n = Guard(-1, [&] {
        const PageContext page{s.settings, s.calibration, s.divisionTable.get()};
        return ReadBlock(reader, page, buffer, int16_t(lines), width, pageLines, first);
    });
    if (n < 0) EndPage(reader);
    // A sheet that an earlier scan left inside is not this page: it is driven out, and the page
    // fails as a misfeed, or as a jam when the sheet does not come out.
    if (n <= 0 && reader.leftoverSheet) {
        reader.leftoverSheet = false;
        reader.failure = UsbStatus::Ok;
        return Guard(0, [] { return EjectPage(0); }) ? lumo::kIoBlockMisfeed
                                                      : lumo::kIoBlockPaperJam;
    }
    // A page the device ended is over; a page the device failed is an error, not its end: a
    // scanner that stopped answering or went away is "not responding" (-1), any other failure
    // a device error (-2). The lines of a block the device broke off are dropped with it: a
    // short block would be taken for the card's end.
    if (n <= 0 || reader.failure != UsbStatus::Ok) {
        EndPage(reader);
        const UsbStatus failure = reader.failure;
        reader.failure = UsbStatus::Ok;
        // No scanner at all delivers no line; but the scanner this process locked has gone
        // away, which is not the end of a page (nor a card that did not feed).
        if (failure == UsbStatus::Ok || (failure == UsbStatus::NoDevice && !s.scannerLock))
            return lumo::kIoBlockEndOfPage;
        return failure == UsbStatus::TimedOut || failure == UsbStatus::Gone
                   ? lumo::kIoBlockNotResponding
                   : lumo::kIoBlockDeviceError;
    }
    const size_t bytes = size_t(n) * size_t(reader.stride);
    const lumo::ScanSettings& c = s.settings;
    const lumo::ChannelTone& all = c.tone[lumo::kToneAll];
    if (c.scanMode == kModeGray &&
        !IsNeutralTone(all.bright, all.contrast, all.gamma, all.highlight, all.shadow))
        ApplyTable(buffer, bytes, s.toneTable.data());
    // Without memory for the filter's copy the rows go out unfiltered.
    if (c.filterType != 0 && c.scanMode != kModeBlackWhite)
        Guard(0, [&] {
            ApplyFilter(buffer, n, reader.stride, c.filterType);
            return 1;
        });
    if (c.inversion != 0) InvertBytes(buffer, bytes);
    return n;
}

int32_t LUMO_CALL IO_EndScanPage() {
    return 1;
}

int32_t LUMO_CALL IO_AdjustChannelValue(uint8_t* table, int32_t bright, int32_t contrast,
                                        int32_t gamma, int32_t highlight, int32_t shadow) {
    if (!table) return 0;
    return BuildToneCurve(table, int16_t(bright), int16_t(contrast), int16_t(gamma),
                          int16_t(highlight), int16_t(shadow));
}

char* LUMO_CALL IO_GetHalftonePattern(char* names, int16_t* count) {
    if (!names) return nullptr;
    std::memset(names, 0, 100);
    char* at = names;
    char* third = names;
    for (int i = 1; i <= kHalftonePatternCount; ++i) {
        const char* name = GetHalftonePattern(i)->name;
        third = at;
        std::strcpy(at, name);
        at += std::strlen(name) + 1;
    }
    if (count) *count = kHalftonePatternCount;
    return third;
}

int32_t LUMO_CALL IO_GetPatternData(int32_t pattern, uint8_t* data, int16_t* columns,
                                    int16_t* rows) {
    const HalftonePattern* p = GetHalftonePattern(int16_t(pattern));
    if (!p || !data) return 0;
    std::memcpy(data, p->data, size_t(p->columns) * size_t(p->rows));
    if (columns) *columns = int16_t(p->columns);
    if (rows) *rows = int16_t(p->rows);
    return 1;
}

}  // extern "C"
