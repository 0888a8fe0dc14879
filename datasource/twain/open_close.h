// Opening and closing the data source: installing the family's profile and help file names,
// choosing and binding the driver, loading the settings and checking that the application asked
// for this product; closing puts the platform's names back and unloads the driver with the last
// close.
#pragma once

#include "twain/twain.h"

namespace lumo {

TW_UINT16 HandleOpenDS(TW_UINT16 msg, TW_MEMREF data);
TW_UINT16 HandleCloseDS(TW_UINT16 msg, TW_MEMREF data);

}  // namespace lumo
