// Handing the scanned image to the application: native transfer (one global memory block holding
// a device-independent bitmap), file transfer (a bitmap file, for product OEMK04 optionally both
// sides of a card stacked) and memory transfer (strips of top-down rows in the application's
// buffers, scanned strip by strip while the progress window shows the scan).
#pragma once

#include "twain/twain.h"

namespace lumo {

TW_UINT16 HandleNativeTransfer(TW_UINT16 msg, TW_MEMREF data);
TW_UINT16 HandleFileTransfer(TW_UINT16 msg, TW_MEMREF data);
TW_UINT16 HandleMemoryTransfer(TW_UINT16 msg, TW_MEMREF data);

// Winds up a memory transfer the application abandons before its last strip (ending the
// transfer, resetting, disabling or closing): the page is ended, the application window enabled
// and the progress window closed, as at the end of an image. Nothing happens between images.
void EndAbandonedMemoryTransfer();

}  // namespace lumo
