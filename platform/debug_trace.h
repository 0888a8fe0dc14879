// Diagnostic lines for developers, never shown to the user. They go to standard error when the
// environment variable LUMO_DEBUG is set to anything but "" or "0", and are dropped otherwise.
#pragma once

namespace platform {

void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace platform
