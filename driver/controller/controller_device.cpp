// The controller sequences that talk to the device.
#include <vector>

#include "driver/controller/controller.h"
#include "platform/clock.h"

namespace slimdrv {

namespace {
// Shared by all ejects in the process: SetEjectTimeout replaces it, and EjectPage compares it with
// the time its motor has run.
uint32_t ejectTimeoutMs = kDefaultEjectTimeoutMs;
}  // namespace

// With 0, EjectPage gives up at the first poll that still sees paper once the tick count has moved
// on.
void SetEjectTimeout(uint32_t milliseconds) {
    ejectTimeoutMs = milliseconds;
}

// Sends the image in three runs: registers 0x08 to 0x5E, 0x03 to 0x05, then 0x5C to 0x7F, so 0x5C
// to 0x5E are written twice. The first write that fails ends the chain and makes the result false.
bool SendRegisterImage(DeviceHandle d, const RegisterImage& r) {
    if (!WriteRegister(d, 0x18, 0x18)) return false;
    platform::Sleep(2);
    return WriteRegister(d, kRegCommand, kCmdProgramming) && WriteRegister(d, 0x19, 0x06) &&
           WriteRegisters(d, 0x08, &r[0x08], 87, true) &&
           WriteRegisters(d, 0x03, &r[0x03], 3, true) &&
           WriteRegisters(d, 0x5C, &r[0x5C], 36, true) && WriteRegister(d, kRegCommand, kCmdStop);
}

bool ProgramScan(DeviceHandle d, const ScanSetup& setup, SensorVariant variant) {
    return SendRegisterImage(d, BuildRegisterImage(setup, variant));
}

bool ProgramScanWithGamma(DeviceHandle d, const ScanSetup& setup, SensorVariant variant) {
    return ProgramScan(d, setup, variant) && UploadLinearGamma(d);
}

// Select and bank share one register: select 2 in bank 1 gives 2 + 4 * 1 = 6. The address goes out
// high byte first, so 0x1234 becomes 0x12 and 0x34. An empty write counts as a failure.
bool WriteScannerMemory(DeviceHandle d, int select, int bank, uint16_t address, const uint8_t* data,
                        uint32_t n) {
    if (n == 0) return false;
    return WriteRegister(d, kRegMemorySelect, uint8_t(select + 4 * bank)) &&
           WriteRegister(d, 0x04, uint8_t(address / 256)) &&
           WriteRegister(d, 0x05, uint8_t(address % 256)) &&
           WriteRegisters(d, kRegMemoryData, data, n, false);
}

bool UploadLinearGamma(DeviceHandle d) {
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> t(4096);
        // Sixteen neighbouring entries share one output value: 0 to 15 give 0, 16 gives 1 and 4095
        // gives 255.
        for (int i = 0; i < 4096; ++i) t[i] = uint8_t(i / 16);
        return t;
    }();
    for (int bank = 0; bank < 3; ++bank) WriteScannerMemory(d, 2, bank, 0, table.data(), 4096);
    return true;
}

// Probing overwrites the controller's registers and gamma tables, so callers must program their
// own set-up after it, not before.
SensorVariant DetectSensorVariant(DeviceHandle d) {
    const ScanSetup probe = {0x3FFF, 0, 12, 1, 1, 2500, 0, 0, 0, 1300, 600, 0, 0};
    ProgramScanWithGamma(d, probe, kVariant0);
    uint8_t status = 0;
    if (!ReadRegister(d, kRegStatus, &status)) return kVariant0;
    // Variant 1 needs bit 3 set and bit 4 clear: status 0x08 gives variant 1, 0x18 gives variant
    // 0.
    return (status & 0x08) && !(status & 0x10) ? kVariant1 : kVariant0;
}

bool LampOff(DeviceHandle d) {
    const uint8_t zeros[12] = {};
    return WriteRegisters(d, kRegLampTiming, zeros, sizeof zeros, true);
}

// Returns 1 for paper, 0 for none and -1 when any register access fails. It stops the controller
// and puts the lamp out first, so it must not run during a scan.
int SensePaper(DeviceHandle d) {
    uint8_t status = 0;
    if (!(WriteRegister(d, kRegCommand, kCmdStop) && LampOff(d) &&
          WriteRegister(d, kRegIoConfig, 0x00) && WriteRegister(d, 0x5B, 0x90) &&
          ReadRegister(d, kRegStatus, &status)))
        return -1;
    return status & kStatusPaper ? 1 : 0;
}

// Folds the -1 of SensePaper into "no paper"; call SensePaper itself where a silent device
// matters.
bool ReadPaperSensor(DeviceHandle d) {
    return SensePaper(d) == 1;
}

bool ReadButton(DeviceHandle d, int n) {
    uint8_t status = 0;
    if (!(WriteRegister(d, kRegCommand, kCmdStop) && LampOff(d) && WriteRegister(d, 0x59, 0x26) &&
          WriteRegister(d, 0x5A, 0x62) && WriteRegister(d, 0x5B, 0xF6) &&
          WriteRegister(d, 0x5B, 0x90) && ReadRegister(d, kRegStatus, &status)))
        return false;
    // Buttons 1, 2 and 3 are status bits 5, 6 and 7, and any other number reads bit 2. Status 0x40
    // therefore means button 2 is pressed.
    const int bit = n == 1 ? 5 : n == 2 ? 6 : n == 3 ? 7 : 2;
    return (status >> bit) & 1;
}

MoveSettings PaperMoveSettings(SensorVariant variant) {
    return variant == kVariant1 ? MoveSettings{4, 0, 3000} : MoveSettings{12, 1, 2500};
}

namespace {

// Only the low 16 bits of steps reach the device: 474 (0x01DA) is sent as 0x01 and 0xDA.
bool WriteFeedDistance(DeviceHandle d, int steps) {
    return WriteRegister(d, kRegFeedHigh, uint8_t(steps >> 8)) &&
           WriteRegister(d, kRegFeedLow, uint8_t(steps & 0xFF));
}

// Starts the programmed move and waits for it through one line of the data port.
bool RunMove(DeviceHandle d, uint32_t lineBytes) {
    std::vector<uint8_t> line(lineBytes);
    return WriteRegister(d, kRegCommand, kCmdStart) && ReadImageData(d, line.data(), lineBytes) &&
           WriteRegister(d, kRegCommand, kCmdStop);
}

}  // namespace

// A distance of 0 succeeds without opening a scanner. Otherwise the distance travels in the set-up
// as six steps per unit, cut to 16 bits, so 10922 is the largest that fits.
bool FeedPaper(int distance) {
    if (distance == 0) return true;
    DeviceHandle d = OpenScanner(false, nullptr, nullptr, nullptr);
    if (d == kInvalidDevice) return false;
    const SensorVariant v = DetectSensorVariant(d);
    const MoveSettings m = PaperMoveSettings(v);
    const ScanSetup setup = {0x3FFF, 0,
                             m.gain, m.offset,
                             1,      m.exposure,
                             0,      1,
                             2,      uint16_t(v == kVariant1 ? 652 : 650),
                             300,    uint16_t(distance * 6),
                             0};
    bool result = false;
    if (ProgramScan(d, setup, v)) {
        result = LampOff(d);
        if (RunMove(d, 164)) result = true;
    }
    CloseScanner(d);
    return result;
}

bool EjectPage(int scanPage) {
    // Page 0 gets a further 79 * 6 = 474 steps; any other page gets none.
    const int steps = (scanPage == 0 ? 79 : 0) * 6;
    DeviceHandle d = OpenScanner(false, nullptr, nullptr, nullptr);
    if (d == kInvalidDevice) return false;
    const SensorVariant v = DetectSensorVariant(d);
    const int n = v == kVariant1 ? 1305 : 1300;
    const MoveSettings m = PaperMoveSettings(v);
    // The eject set-up is that of variant 0 whatever the sensor is.
    const ScanSetup setup = {0x3FFF, 0, m.gain,      m.offset, 1, m.exposure, 18,
                             1,      2, uint16_t(n), 300,      0, 0};
    if (!ProgramScan(d, setup, kVariant0)) {
        CloseScanner(d);
        return false;
    }
    const uint32_t lineBytes = uint32_t(LineBytes(n));
    LampOff(d);
    // A paper sensor that does not answer tells nothing: the eject fails rather than report a
    // sheet gone that may still be inside.
    uint8_t status = 0;
    if (!ReadRegister(d, kRegStatus, &status)) {
        CloseScanner(d);
        return false;
    }
    const bool paper = status & kStatusPaper;
    bool jammed = false;
    if (paper) {
        if (WriteRegister(d, kRegCommand, kCmdRunMotor)) {
            // Run the motor until the sheet has left the sensor. A sheet that never clears it
            // is jammed: stop rather than wait forever.
            const uint32_t started = platform::GetTickCount();
            for (;;) {
                if (!ReadRegister(d, kRegStatus, &status)) {
                    // Without an answer the sheet's position is unknown, so this counts as a jam
                    // and the motor is stopped below.
                    jammed = true;
                    break;
                }
                if (!(status & kStatusPaper)) break;
                // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0
                // to 0x10 is 32 ms.
                if (platform::GetTickCount() - started > ejectTimeoutMs) {
                    jammed = true;
                    break;
                }
            }
            WriteRegister(d, kRegCommand, kCmdStop);
            if (!jammed) {
                // The set-up was programmed with distance 0, so the extra steps are written here,
                // after the sheet has cleared the sensor.
                WriteFeedDistance(d, steps);
                RunMove(d, lineBytes);
            }
        }
    } else if (steps > 0) {
        // A sheet whose tail is already past the sensor reads as no paper, so page 0 still makes
        // its move.
        if (WriteFeedDistance(d, steps)) RunMove(d, lineBytes);
    }
    // LampOff stands first so that the lamp is put out after a jam too.
    bool result = LampOff(d) && !jammed;
    CloseScanner(d);
    return result;
}

}  // namespace slimdrv
