// The memory transfer as a TWAIN application runs it, for the test hosts: strips into one buffer
// of the size the source prefers until the image is done.
#pragma once

#include <cstdint>
#include <vector>

#include "twain/twain.h"

namespace lumo::test {

// call(&xfer) sends DG_IMAGE/DAT_IMAGEMEMXFER/MSG_GET; onStrip(xfer, buffer) sees each strip the
// source wrote, the last one included. Answers the last call's return code (TWRC_XFERDONE when
// the image came to its end).
template <typename Call, typename OnStrip>
TW_UINT16 TransferByMemory(TW_UINT32 preferred, Call call, OnStrip onStrip) {
    std::vector<uint8_t> buffer(preferred);
    TW_UINT16 rc;
    do {
        TW_IMAGEMEMXFER xfer{};
        xfer.Memory =
            TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, TW_UINT32(buffer.size()), buffer.data()};
        rc = call(&xfer);
        onStrip(xfer, buffer.data());
    } while (rc == TWRC_SUCCESS);
    return rc;
}

}  // namespace lumo::test
