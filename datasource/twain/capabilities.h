// Capability negotiation (DAT_CAPABILITY): the 24 capabilities the source knows, the containers
// handed to the application, and how values the application sets change the current scan
// settings and the session's transfer members. Containers are movable global memory that the
// application owns and frees; the source keeps no reference to one.
#pragma once

#include <cstddef>

#include "twain/twain.h"

namespace lumo {

// Every capability the source answers, in the order CAP_SUPPORTEDCAPS reports them.
constexpr TW_UINT16 kSupportedCaps[] = {
    CAP_XFERCOUNT,     ICAP_IMAGEFILEFORMAT, ICAP_XFERMECH,       ICAP_PLANARCHUNKY,
    ICAP_PIXELFLAVOR,  ICAP_CONTRAST,        ICAP_BRIGHTNESS,     ICAP_THRESHOLD,
    ICAP_PIXELTYPE,    ICAP_BITDEPTH,        CAP_DEVICEONLINE,    ICAP_COMPRESSION,
    ICAP_UNITS,        ICAP_XRESOLUTION,     ICAP_YRESOLUTION,    CAP_UICONTROLLABLE,
    CAP_INDICATORS,    ICAP_BITORDER,        ICAP_PHYSICALHEIGHT, ICAP_PHYSICALWIDTH,
    CAP_FEEDERENABLED, CAP_AUTOFEED,         CAP_FEEDERLOADED,    CAP_SUPPORTEDCAPS,
};

// MSG_GET, MSG_GETCURRENT, MSG_GETDEFAULT, MSG_SET and MSG_RESET; data is the TW_CAPABILITY.
// The routing table has checked the state and that data is not null.
TW_UINT16 HandleCapability(TW_UINT16 msg, TW_MEMREF data);

// The container builders: each allocates a zero-filled block, fills it and hands it to the
// application in cap->hContainer with its type in cap->ConType. When memory cannot be had they
// set TWCC_LOWMEMORY and fail, leaving hContainer as it was.
TW_UINT16 BuildOneValue(TW_CAPABILITY* cap, TW_UINT16 itemType, TW_UINT32 value);
// CurrentIndex and DefaultIndex point at the current and default values in the items.
TW_UINT16 BuildEnumeration(TW_CAPABILITY* cap, TW_UINT16 itemType, TW_UINT32 count,
                           const void* items, size_t byteLength, TW_UINT32 currentIndex,
                           TW_UINT32 defaultIndex);
TW_UINT16 BuildArray(TW_CAPABILITY* cap, TW_UINT16 itemType, TW_UINT32 count, const void* items,
                     size_t byteLength);
TW_UINT16 BuildRange(TW_CAPABILITY* cap, TW_UINT16 itemType, TW_UINT32 minValue, TW_UINT32 maxValue,
                     TW_UINT32 step, TW_UINT32 defaultValue, TW_UINT32 currentValue);

// The pixel type and bit depth a scan mode produces: Color is RGB at 24 bits, Gray is GRAY at 8,
// anything else BW at 1.
TW_UINT16 PixelTypeOfScanMode(int scanMode);
int BitDepthOfScanMode(int scanMode);

}  // namespace lumo
