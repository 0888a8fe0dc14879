// The scanning half of twain-scan: enable an open source, run the application's message loop
// with DAT_EVENT until the source announces an image (or, as a console TWAIN application does,
// wait for the manager's callback instead), transfer it by the chosen mechanism, save it, end the
// transfer and disable the source again when it asks to be closed.
#pragma once

#include <string>

#include "platform/handles.h"
#include "twain/twain.h"

namespace tools {

enum class Mechanism { Native, File, Memory };

struct ScanRequest {
    Mechanism mechanism = Mechanism::Memory;
    bool showUI = false;
    // No message loop: announcements come by the callback registered with the manager, and the
    // application's window is not given to the source (it serves its own windows).
    bool callback = false;
    std::string output;  // PNG when it ends in ".png", else a bitmap file
};

// A condition code by name, with a few words for the less obvious ones.
const char* ConditionName(TW_UINT16 code);

// Scans one image from the open source; prints what happens on stderr. Answers the exit status
// of the program (0 when the image was saved). *nothingScanned tells a transfer that failed
// before the source delivered anything (no paper, no scanner) from other failures.
int RunScan(TW_IDENTITY* app, TW_IDENTITY* source, platform::HWND window,
            const ScanRequest& request, bool* nothingScanned = nullptr);

}  // namespace tools
