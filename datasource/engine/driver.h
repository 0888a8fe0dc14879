// Choosing, loading and binding the driver library. The data source never talks to hardware: a
// driver library exporting IO_* functions does, and the data source calls it only through the
// DriverCallTable of the session. gSession.driverModule doubles as the "a driver is loaded" flag;
// every use of a slot is guarded by it.
#pragma once

#include <cstdint>

#include "platform/module.h"

namespace lumo {

// Chooses a driver from the profile section "Drivers" (Driver00, Driver01, ... up to "NODRIVER"),
// keeping the first that reports an attached scanner and moving it to Driver00; when none does,
// loads Driver00 or the catalogue's driver without the check. Binds the table on success. The
// entries count only in a profile no other user can change, and only as library names of the
// data source's own folder: a profile must not be a way to run someone else's code.
bool SelectDriver();

// Loads a candidate from the data source's folder and keeps it only if IO_HasScanner (or else
// IO_HardwareCheck) reports a scanner; null otherwise.
platform::ModuleHandle LoadAndCheckDriver(const char* fileName);

// Fills all 30 slots from the loaded library. A library that lacks a function the data source
// calls without a fallback is refused (false): it would crash a scan later.
bool BindDriverFunctions();

// What the device says, asked of the driver each time (no driver loaded: no colour, no feeder,
// offline, 200 dpi).
bool IsColorCapable();
// IO_IsCapableOf(1001), or 1 when the driver cannot be asked: non-zero when a feeder senses paper.
int32_t FeederValue();
// IO_HasScanner, else IO_HardwareCheck: non-zero when a scanner is attached.
int32_t DeviceOnline();
// The paper sensor as an IoPaperState (any positive answer is kIoPaperPresent): IO_GetPaperState
// where the driver has it, which tells a sensor it could not read from an empty slot; else
// IO_IsPaperOn, which answers both as no paper. No driver loaded: no paper.
int32_t PaperState();
// IO_ResolutionInfo's maximum, raised to 200 when lower.
int16_t MaxResolution();

// Frees the driver library; the slots are left as they are, guarded by the null handle.
void UnloadDriver();

}  // namespace lumo
