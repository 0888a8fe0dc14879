// The identity the data source reports for itself, and DAT_STATUS.
#pragma once

#include "twain/twain.h"

namespace lumo {

// Fills identity with the source's own identity under the current product key.
void FillSourceIdentity(TW_IDENTITY* identity);

TW_UINT16 HandleIdentityGet(TW_UINT16 msg, TW_MEMREF data);
TW_UINT16 HandleStatus(TW_UINT16 msg, TW_MEMREF data);
// DG_CONTROL / DAT_LUMO_SCANERROR / MSG_GET: how the last scan ended.
TW_UINT16 HandleScanError(TW_UINT16 msg, TW_MEMREF data);

}  // namespace lumo
