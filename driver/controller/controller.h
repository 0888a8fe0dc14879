// Scanner controller programming: the controller is driven entirely through its registers
// 0x00..0x7F. Before every operation that moves paper or reads sensor lines the driver builds a
// complete RegisterImage from a ScanSetup (with the line timing, buffer threshold and motor
// speed it implies) and sends it; operations then start the controller through the command
// register, read lines through the data port and stop it again. This header owns the image, its
// computations and the paper, button and sensor-variant sequences built on them.
#pragma once

#include <array>
#include <cstdint>

#include "driver/usb/usb_transport.h"

namespace slimdrv {

// The two hardware variants of the sensor, told apart by status register bits 3 and 4.
enum SensorVariant : int { kVariant0 = 0, kVariant1 = 1 };

using RegisterImage = std::array<uint8_t, 128>;

// The parameters of one controller operation, in their fixed order.
struct ScanSetup {
    uint16_t setupWord0;   // always 0x3FFF; registers 0x40/0x41
    uint16_t setupWord1;   // always 0; registers 0x3E/0x3F
    uint16_t gain;         // analogue gain code
    uint16_t offset;       // offset code: 0..31 positive, 32..62 negative
    uint16_t setupWord4;   // always 1; unused by the computation
    uint16_t exposure;     // end of the illumination pulse, in pixel clocks; also the line length
    uint16_t xStart;       // first pixel of the window at hardwareDpi
    uint16_t motorOn;      // nonzero while the paper moves during the operation
    uint16_t setupWord8;   // unused by the computation
    uint16_t pixels;       // window width at hardwareDpi
    uint16_t hardwareDpi;  // 600 or 300
    uint16_t feedSteps;    // motor steps before the first line
    uint16_t setupWord12;  // always 0; register 0x42
};
static_assert(sizeof(ScanSetup) == 26);

// Registers with a fixed role.
enum : uint8_t {
    kRegDataPort = 0x00,
    kRegStatus = 0x02,
    kRegMemorySelect = 0x03,
    kRegMemoryData = 0x06,
    kRegCommand = 0x07,
    kRegLampTiming = 0x2C,
    kRegFeedHigh = 0x4A,
    kRegFeedLow = 0x4B,
    kRegIoConfig = 0x58,
};

// Command register values.
enum : uint8_t {
    kCmdStop = 0x00,
    kCmdRunMotor = 0x01,
    kCmdStart = 0x03,
    kCmdPark = 0x10,
    kCmdProgramming = 0x20,
};

// Status register bits.
enum : uint8_t { kStatusPaper = 0x01 };

RegisterImage DefaultRegisterImage(SensorVariant variant);

// The complete register image for setup on a sensor of the given variant.
RegisterImage BuildRegisterImage(const ScanSetup& setup, SensorVariant variant);

// The computations BuildRegisterImage chains; exposed for their own tests.
int LineTiming(RegisterImage& r, bool divided);
void BufferThreshold(RegisterImage& r);
void MotorSpeed(int lineTime, RegisterImage& r);

// Device operations. Each stops at its first failed transfer and reports failure (1 or 0),
// except where noted.
bool SendRegisterImage(DeviceHandle device, const RegisterImage& image);
bool ProgramScan(DeviceHandle device, const ScanSetup& setup, SensorVariant variant);
// ProgramScan followed by UploadLinearGamma; true only when both succeed.
bool ProgramScanWithGamma(DeviceHandle device, const ScanSetup& setup, SensorVariant variant);
// Writes n bytes to the controller memory (select 0..3, bank 0..2) at address; n = 0 fails.
bool WriteScannerMemory(DeviceHandle device, int select, int bank, uint16_t address,
                        const uint8_t* data, uint32_t n);
// A linear 12-to-8-bit table into the three gamma banks; always reports success.
bool UploadLinearGamma(DeviceHandle device);
// Programs the controller for the probe and reads the variant bits of the status register.
SensorVariant DetectSensorVariant(DeviceHandle device);
// Status register bit 0: paper at the sensor (1) or not (0); -1 when a step fails.
int SensePaper(DeviceHandle device);
// SensePaper with a failed step read as no paper.
bool ReadPaperSensor(DeviceHandle device);
// Front-panel input n: 1, 2, 3 read status bits 5, 6, 7; any other n bit 2.
bool ReadButton(DeviceHandle device, int n);
// Switches the lamp off (twelve zero bytes over the illumination timing).
bool LampOff(DeviceHandle device);

// Moves the sheet by distance hundredths of an inch; opens and closes the first scanner itself.
// 0 returns success without touching the device.
bool FeedPaper(int distance);
// Drives a sheet out: runs the motor until the paper sensor clears (a sheet that has not cleared
// it within the eject time-out is jammed, and the eject fails), then feeds 0.79 inch more unless
// scanPage is nonzero.
bool EjectPage(int scanPage);
constexpr uint32_t kDefaultEjectTimeoutMs = 20000;
void SetEjectTimeout(uint32_t milliseconds);

// The operation set-ups of paper moves for a variant: gain, offset and exposure.
struct MoveSettings {
    uint16_t gain, offset, exposure;
};
MoveSettings PaperMoveSettings(SensorVariant variant);

// Bytes the controller delivers per line of a window of the given width.
inline int LineBytes(int pixels) {
    return (pixels & ~1) + 2;
}

}  // namespace slimdrv
