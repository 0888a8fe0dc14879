/*
 * Turns driver answers into failure codes, and codes into text for the user. A block result or a
 * paper state gives the code; ShowScanError has GetScanErrorCode word it and then displays it. No
 * state is kept between calls.
 */
#include "datasource/engine/scan_errors.h"

#include "datasource/engine/catalogue.h"
#include "datasource/ui/message_catalogue.h"
#include "platform/window.h"

namespace lumo {

ScanErrorCode SetErroecode(int16_t blockResult) {
    // Block result -6 becomes 6 (ScanPaperJam), while -12 or 3 becomes ScanDeviceError.
    if (blockResult < -ScanOutOfMemory || blockResult > 0) return ScanDeviceError;
    return ScanErrorCode(-blockResult);
}

ScanErrorCode PaperStateError(int32_t paperState) {
    switch (paperState) {
        case kIoPaperAbsent:
            return ScanNoPaper;
        case kIoPaperNoScanner:
            return ScanNoScanner;
        case kIoPaperBusy:
            return ScanPortBusy;
        // Paper present would land here too, so callers rule it out first.
        default:
            return ScanNotResponding;
    }
}

bool GetScanErrorCode(ScanErrorCode code, char* text) {
    static constexpr MessageId kMessages[10] = {
        MessageId::MsgNoCommunication, MessageId::MsgNoCommunication, MessageId::MsgNoCommunication,
        MessageId::MsgPaperNotFed,     MessageId::MsgAbortedByUser,   MessageId::MsgNoPaper,
        MessageId::MsgPaperJam,        MessageId::MsgDiskFull,        MessageId::MsgPortBusy,
        MessageId::MsgOutOfMemory,
    };
    if (code >= ScanOK) return false;
    // With successes gone above, this leaves 0..9, the valid indexes of kMessages.
    if (code < 0) {
        CopyText(text, kErrorTextSize, "coding error GetScanErrorCode()");
        return true;
    }
    CopyText(text, kErrorTextSize, CatalogueText(kMessages[code], ResolveLanguage()));
    return true;
}

void ShowScanError(ScanErrorCode code, platform::HWND owner) {
    char text[kErrorTextSize];
    // On a success code text is still uninitialised, so no box is shown.
    if (!GetScanErrorCode(code, text)) return;
    char caption[kErrorTextSize];
    GetProductName(caption, sizeof caption);
    platform::MessageBoxU8(owner, text, caption, platform::MB_OK | platform::MB_ICONEXCLAMATION);
}

}  // namespace lumo
