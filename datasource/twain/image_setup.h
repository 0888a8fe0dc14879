// What the application asks before a transfer: the coming image (DAT_IMAGEINFO), the scan frame
// in inches (DAT_IMAGELAYOUT), buffer sizes for memory transfers (DAT_SETUPMEMXFER) and the file
// for file transfers (DAT_SETUPFILEXFER). The routing table has checked the state and that data
// is not null.
#pragma once

#include "twain/twain.h"

namespace lumo {

TW_UINT16 HandleImageInfo(TW_UINT16 msg, TW_MEMREF data);
TW_UINT16 HandleImageLayout(TW_UINT16 msg, TW_MEMREF data);
TW_UINT16 HandleSetupMemXfer(TW_UINT16 msg, TW_MEMREF data);
TW_UINT16 HandleSetupFileXfer(TW_UINT16 msg, TW_MEMREF data);

}  // namespace lumo
