// The data source's single entry point and its routing: every triplet the source answers, the
// TWAIN state each one requires, and whether it needs a data pointer, in one table.
#pragma once

#include "twain/twain.h"

namespace lumo {

using TripletHandler = TW_UINT16 (*)(TW_UINT16 msg, TW_MEMREF data);

// Which TWAIN state an operation requires; anything else is a sequence error.
enum class StateRule : uint8_t {
    Any,
    AtLeast4,
    Exactly4,
    Exactly5,
    AtLeast5,
    Exactly6,
    EndOfTransfer,  // 6 or above while transfers are pending, 5 or above when none are
};

bool StateAllows(StateRule rule, int16_t state, int16_t pendingCount);

TW_UINT16 Route(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);

}  // namespace lumo

extern "C" TW_UINT16 LUMO_CALL DS_Entry(pTW_IDENTITY pOrigin, TW_UINT32 DG, TW_UINT16 DAT,
                                        TW_UINT16 MSG, TW_MEMREF pData);
