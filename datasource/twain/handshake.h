// The conversation with the application's window once the source is open: enabling with or
// without the settings window, disabling, announcing a ready image or a wish to be closed, ending
// transfers and naming the transfer group.
#pragma once

#include <cstdint>

#include "twain/twain.h"

namespace lumo {

// The settings window's layout (its dialog resource number) for the product key and device.
int32_t LayoutId();

// Learns the page size from the driver, forces black and white for companion host windows,
// posts MSG_XFERREADY and moves to state 6.
void AnnounceTransferReady();

// Posts MSG_XFERREADY or MSG_CLOSEDSREQ to the application: to its window when it is one of ours,
// otherwise through the TWAIN manager loaded in the process (DG_CONTROL / DAT_NULL).
void PostToApplication(TW_UINT16 message);

// Remembers the identity the manager holds for this source (with the id it assigned), which
// announcements through the manager carry.
void RememberSourceIdentity(const TW_IDENTITY& identity);

// For a source closed while enabled: closes the settings window and ends the scanner, as
// disabling would have.
void EndEnabledSession();

TW_UINT16 HandleUserInterface(TW_UINT16 msg, TW_MEMREF data);
TW_UINT16 HandleEvent(TW_UINT16 msg, TW_MEMREF data);
TW_UINT16 HandlePendingXfers(TW_UINT16 msg, TW_MEMREF data);
TW_UINT16 HandleXferGroup(TW_UINT16 msg, TW_MEMREF data);

}  // namespace lumo
