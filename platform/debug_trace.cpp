#include "platform/debug_trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

void DebugTrace(const char* format, ...) {
    const char* wanted = getenv("LUMO_DEBUG");
    if (!wanted || !*wanted || strcmp(wanted, "0") == 0) return;
    // One write per line, so that lines of several modules do not interleave.
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    fprintf(stderr, "%s\n", line);
}

}  // namespace platform
