#include "datasource/twain/capabilities.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "datasource/engine/driver.h"
#include "datasource/engine/scan_settings.h"
#include "datasource/twain/fix32.h"
#include "datasource/twain/manager_link.h"
#include "datasource/twain/session.h"
#include "platform/debug_trace.h"

namespace lumo {
namespace {

static_assert(std::size(kSupportedCaps) == 24);

using CapabilityProc = TW_UINT16 (*)(TW_UINT16 msg, TW_CAPABILITY* cap);

// The resolutions offered for both directions: 50 dpi up to the driver's maximum, in steps of 50.
constexpr int32_t kMinResolution = 50;
constexpr int32_t kResolutionStep = 50;
constexpr int32_t kDefaultResolution = 300;

// More entries than TWAIN has pixel types: no list an application made of them.
constexpr TW_UINT32 kMaxPixelTypeItems = 16;

bool IsGet(TW_UINT16 msg) {
    return msg == MSG_GET || msg == MSG_GETCURRENT || msg == MSG_GETDEFAULT;
}

// Where a 16-bit value stands in a list of count items; 0 when it is not among them (the list
// then starts with what the application offered itself).
TW_UINT32 IndexOf(const TW_UINT16* items, TW_UINT32 count, TW_UINT32 value) {
    for (TW_UINT32 i = 0; i < count; ++i)
        if (items[i] == value) return i;
    return 0;
}

TW_UINT32 Fix32Item(double value) {
    const TW_FIX32 fix = ToFix32(value);
    TW_UINT32 item;
    memcpy(&item, &fix, sizeof item);
    return item;
}

// ---- Reading the application's container (MSG_SET) ----

// What a capability's items must be: a 16-bit integer in the low half of a 32-bit item, or a
// TW_FIX32.
enum class ItemKind { Integer16, Fix32 };

bool ItemTypeFits(TW_UINT16 itemType, ItemKind kind) {
    if (kind == ItemKind::Fix32) return itemType == TWTY_FIX32;
    return itemType == TWTY_INT16 || itemType == TWTY_UINT16 || itemType == TWTY_BOOL;
}

// A 16-bit value sits in the low half of the item.
uint16_t Low16(TW_UINT32 item) {
    return uint16_t(item & 0xFFFF);
}

// A TW_FIX32 item as a number, exactly and truncated toward zero.
double FixedItem(TW_UINT32 item) {
    TW_FIX32 fix;
    memcpy(&fix, &item, sizeof fix);
    return FromFix32(fix);
}

int32_t FixedItemToInt(TW_UINT32 item) {
    return int32_t(FixedItem(item));
}

// An item as the number its type makes of it.
double ItemValue(TW_UINT16 itemType, TW_UINT32 item) {
    if (itemType == TWTY_FIX32) return FixedItem(item);
    return itemType == TWTY_INT16 ? int16_t(Low16(item)) : Low16(item);
}

// Whether a container is whole by its own account. The size of an application's block cannot be
// asked, so its header is all there is to go by: an enumeration must have items and both its
// indexes must point among them, a range must run upward in steps and hold its default and
// current values. Only the header is read here.
bool HeaderFits(TW_UINT16 conType, const uint8_t* block) {
    TW_UINT16 itemType;
    memcpy(&itemType, block, sizeof itemType);
    if (conType == TWON_ENUMERATION) {
        TW_ENUMERATION e;
        memcpy(&e, block, sizeof e);
        return e.NumItems > 0 && e.CurrentIndex < e.NumItems && e.DefaultIndex < e.NumItems;
    }
    if (conType == TWON_RANGE) {
        TW_RANGE r;
        memcpy(&r, block, sizeof r);
        const double low = ItemValue(itemType, r.MinValue), high = ItemValue(itemType, r.MaxValue);
        auto inside = [&](TW_UINT32 item) {
            const double v = ItemValue(itemType, item);
            return v >= low && v <= high;
        };
        return ItemValue(itemType, r.StepSize) > 0 && low <= high && inside(r.DefaultValue) &&
               inside(r.CurrentValue);
    }
    return true;
}

// Locks the application's container when there is one, its items are of the kind the capability
// takes (every container starts with its ItemType) and its header fits; null otherwise.
const uint8_t* OpenContainer(const TW_CAPABILITY* cap, ItemKind kind) {
    const TW_HANDLE handle = cap->hContainer;
    if (!handle) return nullptr;
    const auto* block = static_cast<const uint8_t*>(LockHandle(handle));
    if (!block) return nullptr;
    TW_UINT16 itemType;
    memcpy(&itemType, block, sizeof itemType);
    if (!ItemTypeFits(itemType, kind) || !HeaderFits(cap->ConType, block)) {
        UnlockHandle(handle);
        return nullptr;
    }
    return block;
}

void CloseContainer(const TW_CAPABILITY* cap) {
    UnlockHandle(cap->hContainer);
}

// The item of the application's TW_ONEVALUE; false when there is none of the right kind.
bool ReadOneValue(const TW_CAPABILITY* cap, ItemKind kind, TW_UINT32* item) {
    if (cap->ConType != TWON_ONEVALUE) return false;
    const uint8_t* block = OpenContainer(cap, kind);
    if (!block) return false;
    memcpy(item, block + offsetof(TW_ONEVALUE, Item), sizeof *item);
    CloseContainer(cap);
    return true;
}

// For a container the capability accepts but does not use: it must still be there and fit.
bool ContainerFits(const TW_CAPABILITY* cap, ItemKind kind) {
    if (!OpenContainer(cap, kind)) return false;
    CloseContainer(cap);
    return true;
}

// MSG_SET's answer once the value is stored: TWRC_CHECKSTATUS tells the application that the
// source took another value than the one it asked for, so that it reads the value back.
TW_UINT16 StoredAs(bool asAsked) { return asAsked ? TWRC_SUCCESS : TWRC_CHECKSTATUS; }

// ---- The capabilities ----
//
// A capability either takes MSG_SET, and then takes every value its MSG_GET offers as it is, and
// MSG_RESET brings back the value MSG_GETDEFAULT reports; or it is read-only, and both are refused
// with TWCC_BADCAP.

// The scan-mode rule: BW and GRAY select themselves, anything else colour, which a device without
// colour turns into gray.
void ApplyPixelType(TW_UINT16 pixelType) {
    int16_t mode = pixelType == TWPT_BW ? BlackWhite : pixelType == TWPT_GRAY ? Gray : Color;
    if (mode == Color && !IsColorCapable()) mode = Gray;
    gSession.settings.scanMode = mode;
}

bool IsOfferedPixelType(TW_UINT16 pixelType) {
    return pixelType == TWPT_BW || pixelType == TWPT_GRAY ||
           (pixelType == TWPT_RGB && IsColorCapable());
}

// A value the application can read but not change.
TW_UINT16 ReadOnly(TW_UINT16 msg, TW_CAPABILITY* cap, TW_UINT16 itemType, TW_UINT32 value) {
    if (!IsGet(msg)) return Fail(TWCC_BADCAP);
    return BuildOneValue(cap, itemType, value);
}

// A capability with a single 16-bit value: the application may set it to that value, and a
// reset leaves it.
TW_UINT16 SingleValue(TW_UINT16 msg, TW_CAPABILITY* cap, TW_UINT16 itemType, TW_UINT32 value) {
    if (IsGet(msg)) return BuildOneValue(cap, itemType, value);
    if (msg == MSG_RESET) return TWRC_SUCCESS;
    TW_UINT32 item;
    if (!ReadOneValue(cap, ItemKind::Integer16, &item) || Low16(item) != Low16(value))
        return Fail(TWCC_BADVALUE);
    return TWRC_SUCCESS;
}

// A transfer count is a TW_INT16: -1 for as many as the application wants.
TW_UINT16 XferCount(TW_UINT16 msg, TW_CAPABILITY* cap) {
    switch (msg) {
        case MSG_GET:
        case MSG_GETCURRENT:
            return BuildOneValue(cap, TWTY_INT16, TW_UINT32(gSession.transferCount));
        case MSG_GETDEFAULT:
            return BuildOneValue(cap, TWTY_INT16, TW_UINT32(-1));
        case MSG_RESET:
            gSession.transferCount = -1;
            return TWRC_SUCCESS;
        default:
            break;
    }
    TW_UINT32 item;
    if (!ReadOneValue(cap, ItemKind::Integer16, &item)) return Fail(TWCC_BADVALUE);
    const int16_t count = int16_t(Low16(item));
    gSession.transferCount = count;
    gSession.pendingCount = count;
    return TWRC_SUCCESS;
}

TW_UINT16 Compression(TW_UINT16 msg, TW_CAPABILITY* cap) {
    return SingleValue(msg, cap, TWTY_UINT16, TWCP_NONE);
}

// MSG_SET with an enumeration: its current item selects the scan mode, and its first items
// become the pixel types offered from now on, so they must be types the device scans.
TW_UINT16 SetPixelTypes(TW_CAPABILITY* cap) {
    const uint8_t* block = OpenContainer(cap, ItemKind::Integer16);
    if (!block) return Fail(TWCC_BADVALUE);
    TW_ENUMERATION header;
    memcpy(&header, block, sizeof header);
    if (header.NumItems > kMaxPixelTypeItems) {
        CloseContainer(cap);
        return Fail(TWCC_BADVALUE);
    }
    const uint8_t* items = block + sizeof(TW_ENUMERATION);
    TW_UINT16 current;
    memcpy(&current, items + size_t(header.CurrentIndex) * sizeof current, sizeof current);
    const TW_UINT32 offered = IsColorCapable() ? 3 : 2;
    const size_t count = std::min(TW_UINT32(header.NumItems), offered);  // a copy of a packed field
    TW_UINT16 list[3];
    memcpy(list, items, count * sizeof list[0]);
    CloseContainer(cap);

    for (size_t i = 0; i < count; ++i)
        if (!IsOfferedPixelType(list[i])) return Fail(TWCC_BADVALUE);
    ApplyPixelType(current);
    memcpy(gSession.pixelTypeList, list, count * sizeof list[0]);
    return StoredAs(PixelTypeOfScanMode(gSession.settings.scanMode) == current);
}

TW_UINT16 PixelType(TW_UINT16 msg, TW_CAPABILITY* cap) {
    switch (msg) {
        case MSG_GET: {
            const TW_UINT32 count = IsColorCapable() ? 3 : 2;
            const TW_UINT16* list = gSession.pixelTypeList;
            return BuildEnumeration(
                cap, TWTY_UINT16, count, list, count * sizeof list[0],
                IndexOf(list, count, PixelTypeOfScanMode(gSession.settings.scanMode)),
                IndexOf(list, count, TWPT_BW));
        }
        case MSG_GETCURRENT:
            return BuildOneValue(cap, TWTY_UINT16, PixelTypeOfScanMode(gSession.settings.scanMode));
        case MSG_GETDEFAULT:
            return BuildOneValue(cap, TWTY_UINT16, TWPT_BW);
        case MSG_RESET: {
            // The value and the list the application may have narrowed.
            static const uint16_t kAllTypes[] = {TWPT_BW, TWPT_GRAY, TWPT_RGB};
            memcpy(gSession.pixelTypeList, kAllTypes, sizeof kAllTypes);
            gSession.settings.scanMode = BlackWhite;
            return TWRC_SUCCESS;
        }
        default:
            break;
    }
    if (cap->ConType == TWON_ENUMERATION) return SetPixelTypes(cap);
    TW_UINT32 item;
    if (!ReadOneValue(cap, ItemKind::Integer16, &item)) return Fail(TWCC_BADVALUE);
    ApplyPixelType(Low16(item));
    return StoredAs(PixelTypeOfScanMode(gSession.settings.scanMode) == Low16(item));
}

TW_UINT16 Units(TW_UINT16 msg, TW_CAPABILITY* cap) {
    return SingleValue(msg, cap, TWTY_UINT16, TWUN_INCHES);
}

TW_UINT16 XferMech(TW_UINT16 msg, TW_CAPABILITY* cap) {
    switch (msg) {
        case MSG_GET: {
            static const TW_UINT16 kMechanisms[] = {TWSX_MEMORY, TWSX_NATIVE, TWSX_FILE};
            return BuildEnumeration(cap, TWTY_UINT16, 3, kMechanisms, sizeof kMechanisms,
                                    IndexOf(kMechanisms, 3, TW_UINT32(gSession.transferMechanism)),
                                    IndexOf(kMechanisms, 3, TWSX_MEMORY));
        }
        case MSG_GETCURRENT:
            return BuildOneValue(cap, TWTY_UINT16, TW_UINT32(gSession.transferMechanism));
        case MSG_GETDEFAULT:
            return BuildOneValue(cap, TWTY_UINT16, TWSX_MEMORY);
        case MSG_RESET:
            gSession.transferMechanism = TWSX_MEMORY;
            return TWRC_SUCCESS;
        default:
            break;
    }
    // Only reported: the transfer triplet the application calls decides the mechanism.
    // A value that is no mechanism is refused: MSG_GET could not point at it in its list.
    TW_UINT32 item;
    if (ReadOneValue(cap, ItemKind::Integer16, &item)) {
        if (Low16(item) > TWSX_MEMORY) return Fail(TWCC_BADVALUE);
        gSession.transferMechanism = Low16(item);
        return TWRC_SUCCESS;
    }
    if (cap->ConType == TWON_ENUMERATION && ContainerFits(cap, ItemKind::Integer16))
        return TWRC_SUCCESS;
    return Fail(TWCC_BADVALUE);
}

// The feeder cannot be switched: the application may only confirm what the device has.
TW_UINT16 FeederEnabled(TW_UINT16 msg, TW_CAPABILITY* cap) {
    return SingleValue(msg, cap, TWTY_BOOL, TW_UINT32(FeederValue()));
}

TW_UINT16 FeederLoaded(TW_UINT16 msg, TW_CAPABILITY* cap) {
    if (!IsGet(msg) || FeederValue() == 0) return Fail(TWCC_BADCAP);
    return BuildOneValue(cap, TWTY_BOOL, 0);
}

TW_UINT16 SupportedCaps(TW_UINT16 msg, TW_CAPABILITY* cap) {
    if (!IsGet(msg)) return Fail(TWCC_BADCAP);
    return BuildArray(cap, TWTY_UINT16, std::size(kSupportedCaps), kSupportedCaps,
                      sizeof kSupportedCaps);
}

// Only a device with a feeder has the capability; it feeds by itself and cannot be made not to.
TW_UINT16 AutoFeed(TW_UINT16 msg, TW_CAPABILITY* cap) {
    const int32_t feeder = FeederValue();
    if (feeder == 0) return Fail(TWCC_BADCAP);
    return SingleValue(msg, cap, TWTY_BOOL, TW_UINT32(feeder));
}

TW_UINT16 Indicators(TW_UINT16 msg, TW_CAPABILITY* cap) {
    switch (msg) {
        case MSG_GET:
        case MSG_GETCURRENT:
            return BuildOneValue(cap, TWTY_BOOL, TW_UINT32(gSession.indicators));
        case MSG_GETDEFAULT:
            return BuildOneValue(cap, TWTY_BOOL, 1);
        case MSG_RESET:
            gSession.indicators = 1;
            return TWRC_SUCCESS;
        default:
            break;
    }
    TW_UINT32 item;
    if (!ReadOneValue(cap, ItemKind::Integer16, &item)) return Fail(TWCC_BADVALUE);
    gSession.indicators = Low16(item);
    return TWRC_SUCCESS;
}

TW_UINT16 UiControllable(TW_UINT16 msg, TW_CAPABILITY* cap) {
    return ReadOnly(msg, cap, TWTY_BOOL, 1);
}

TW_UINT16 DeviceOnlineCap(TW_UINT16 msg, TW_CAPABILITY* cap) {
    if (!IsGet(msg)) return Fail(TWCC_BADCAP);
    return BuildOneValue(cap, TWTY_BOOL, DeviceOnline() != 0 ? 1 : 0);
}

// Brightness and contrast: -1000..1000 in steps of 10 for the application, a tenth of that in
// the tone record.
TW_UINT16 Tone(TW_UINT16 msg, TW_CAPABILITY* cap, int16_t* member, bool ignoresEnumeration) {
    switch (msg) {
        case MSG_GET:
            return BuildRange(cap, TWTY_FIX32, Fix32Item(-1000), Fix32Item(1000), Fix32Item(10),
                              Fix32Item(0), Fix32Item(*member * 10));
        case MSG_GETCURRENT:
            return BuildOneValue(cap, TWTY_FIX32, Fix32Item(*member * 10));
        case MSG_GETDEFAULT:
            return BuildOneValue(cap, TWTY_FIX32, Fix32Item(0));
        case MSG_RESET:
            *member = 0;
            return TWRC_SUCCESS;
        default:
            break;
    }
    TW_UINT32 item;
    if (ReadOneValue(cap, ItemKind::Fix32, &item)) {
        // Kept inside the range MSG_GET advertises: the driver scans any other value as 0.
        *member = int16_t(std::clamp(FixedItemToInt(item) / 10, -100, 100));
        return StoredAs(FixedItem(item) == *member * 10);
    }
    if (ignoresEnumeration && cap->ConType == TWON_ENUMERATION &&
        ContainerFits(cap, ItemKind::Fix32))
        return TWRC_SUCCESS;
    return Fail(TWCC_BADVALUE);
}

TW_UINT16 Brightness(TW_UINT16 msg, TW_CAPABILITY* cap) {
    return Tone(msg, cap, &gSession.settings.tone[kToneAll].bright, true);
}

TW_UINT16 Contrast(TW_UINT16 msg, TW_CAPABILITY* cap) {
    return Tone(msg, cap, &gSession.settings.tone[kToneAll].contrast, false);
}

TW_UINT16 ImageFileFormat(TW_UINT16 msg, TW_CAPABILITY* cap) {
    return SingleValue(msg, cap, TWTY_UINT16, TWFF_BMP);
}

TW_UINT16 PhysicalWidth(TW_UINT16 msg, TW_CAPABILITY* cap) {
    return ReadOnly(msg, cap, TWTY_FIX32, Fix32Item(4.01));
}

TW_UINT16 PhysicalHeight(TW_UINT16 msg, TW_CAPABILITY* cap) {
    return ReadOnly(msg, cap, TWTY_FIX32, Fix32Item(14.0));
}

// The highest resolution offered: the driver's maximum, on the step. The driver makes every
// resolution up to it (above the sensor's 600 dpi by enlarging), as the SANE backend offers them.
int32_t TopResolution() {
    return MaxResolution() / kResolutionStep * kResolutionStep;
}

int32_t DefaultResolution() {
    return std::min(kDefaultResolution, TopResolution());
}

// The offered resolution nearest to dpi; halfway between two, the lower one.
int16_t NearestResolution(double dpi) {
    dpi = std::clamp(dpi, double(kMinResolution), double(TopResolution()));
    return int16_t(std::ceil(dpi / kResolutionStep - 0.5) * kResolutionStep);
}

// ICAP_XRESOLUTION and ICAP_YRESOLUTION: one resolution for both directions.
TW_UINT16 Resolution(TW_UINT16 msg, TW_CAPABILITY* cap) {
    int16_t& resolution = gSession.settings.resolution;
    switch (msg) {
        case MSG_GET:
            return BuildRange(cap, TWTY_FIX32, Fix32Item(kMinResolution),
                              Fix32Item(TopResolution()), Fix32Item(kResolutionStep),
                              Fix32Item(DefaultResolution()), Fix32Item(resolution));
        case MSG_GETCURRENT:
            return BuildOneValue(cap, TWTY_FIX32, Fix32Item(resolution));
        case MSG_GETDEFAULT:
            return BuildOneValue(cap, TWTY_FIX32, Fix32Item(DefaultResolution()));
        case MSG_RESET:
            resolution = int16_t(DefaultResolution());
            return TWRC_SUCCESS;
        default:
            break;
    }
    TW_UINT32 item;
    if (ReadOneValue(cap, ItemKind::Fix32, &item)) {
        resolution = NearestResolution(FixedItem(item));
        return StoredAs(FixedItem(item) == resolution);
    }
    if ((cap->ConType == TWON_ENUMERATION || cap->ConType == TWON_RANGE) &&
        ContainerFits(cap, ItemKind::Fix32))
        return TWRC_SUCCESS;
    return Fail(TWCC_BADVALUE);
}

TW_UINT16 BitOrder(TW_UINT16 msg, TW_CAPABILITY* cap) {
    return SingleValue(msg, cap, TWTY_UINT16, TWBO_MSBFIRST);
}

TW_UINT16 PixelFlavor(TW_UINT16 msg, TW_CAPABILITY* cap) {
    return SingleValue(msg, cap, TWTY_UINT16, TWPF_CHOCOLATE);
}

TW_UINT16 PlanarChunky(TW_UINT16 msg, TW_CAPABILITY* cap) {
    return SingleValue(msg, cap, TWTY_UINT16, TWPC_CHUNKY);
}

TW_UINT16 Threshold(TW_UINT16 msg, TW_CAPABILITY* cap) {
    int16_t& threshold = gSession.settings.threshold;
    switch (msg) {
        case MSG_GET:
            return BuildRange(cap, TWTY_FIX32, Fix32Item(0), Fix32Item(255), Fix32Item(1),
                              Fix32Item(128), Fix32Item(threshold));
        case MSG_GETCURRENT:
            return BuildOneValue(cap, TWTY_FIX32, Fix32Item(threshold));
        case MSG_GETDEFAULT:
            return BuildOneValue(cap, TWTY_FIX32, Fix32Item(128));
        case MSG_RESET:
            threshold = 128;
            return TWRC_SUCCESS;
        default:
            break;
    }
    TW_UINT32 item;
    if (ReadOneValue(cap, ItemKind::Fix32, &item)) {
        threshold = int16_t(std::clamp(FixedItemToInt(item), 0, 255));  // the advertised range
        return StoredAs(FixedItem(item) == threshold);
    }
    if (cap->ConType == TWON_ENUMERATION && ContainerFits(cap, ItemKind::Fix32))
        return TWRC_SUCCESS;
    return Fail(TWCC_BADVALUE);
}

// The bit depth follows the pixel type; the application may only confirm it, and its default is
// the depth of the current pixel type.
TW_UINT16 BitDepth(TW_UINT16 msg, TW_CAPABILITY* cap) {
    const int depth = BitDepthOfScanMode(gSession.settings.scanMode);
    if (IsGet(msg)) return BuildOneValue(cap, TWTY_UINT16, TW_UINT32(depth));
    if (msg == MSG_RESET) return TWRC_SUCCESS;
    TW_UINT32 item;
    switch (cap->ConType) {
        case TWON_ONEVALUE:
            if (!ReadOneValue(cap, ItemKind::Integer16, &item) || Low16(item) != depth)
                return Fail(TWCC_BADVALUE);
            return TWRC_SUCCESS;
        case TWON_ENUMERATION:
            return ContainerFits(cap, ItemKind::Integer16) ? TWRC_SUCCESS : Fail(TWCC_BADVALUE);
        default:
            return Fail(TWCC_BADCAP);
    }
}

CapabilityProc FindCapability(TW_UINT16 id) {
    switch (id) {
        case CAP_XFERCOUNT:
            return XferCount;
        case ICAP_COMPRESSION:
            return Compression;
        case ICAP_PIXELTYPE:
            return PixelType;
        case ICAP_UNITS:
            return Units;
        case ICAP_XFERMECH:
            return XferMech;
        case CAP_FEEDERENABLED:
            return FeederEnabled;
        case CAP_FEEDERLOADED:
            return FeederLoaded;
        case CAP_SUPPORTEDCAPS:
            return SupportedCaps;
        case CAP_AUTOFEED:
            return AutoFeed;
        case CAP_INDICATORS:
            return Indicators;
        case CAP_UICONTROLLABLE:
            return UiControllable;
        case CAP_DEVICEONLINE:
            return DeviceOnlineCap;
        case ICAP_BRIGHTNESS:
            return Brightness;
        case ICAP_CONTRAST:
            return Contrast;
        case ICAP_IMAGEFILEFORMAT:
            return ImageFileFormat;
        case ICAP_PHYSICALWIDTH:
            return PhysicalWidth;
        case ICAP_PHYSICALHEIGHT:
            return PhysicalHeight;
        case ICAP_XRESOLUTION:
        case ICAP_YRESOLUTION:
            return Resolution;
        case ICAP_BITORDER:
            return BitOrder;
        case ICAP_PIXELFLAVOR:
            return PixelFlavor;
        case ICAP_PLANARCHUNKY:
            return PlanarChunky;
        case ICAP_THRESHOLD:
            return Threshold;
        case ICAP_BITDEPTH:
            return BitDepth;
        default:
            return nullptr;
    }
}

// Refusals that have never left a trace line.
bool FailsQuietly(TW_UINT16 msg, TW_UINT16 id, TW_UINT16 conType) {
    if (msg != MSG_SET) return false;
    return id == CAP_XFERCOUNT && conType != TWON_ONEVALUE;
}

void TraceFailure(TW_UINT16 msg, TW_UINT16 id) {
    switch (msg) {
        case MSG_GET:
            platform::DebugTrace("Get Bad cap code is %d", id);
            break;
        case MSG_GETCURRENT:
            platform::DebugTrace("GetCurrent Cap fail 0x%04X", id);
            break;
        case MSG_GETDEFAULT:
            platform::DebugTrace("GetDefault Cap fail %d", id);
            break;
        case MSG_RESET:
            platform::DebugTrace("ResetSet Cap fail %d", id);
            break;
        case MSG_SET:
            platform::DebugTrace("Set Cap fail 0x%04X", id);
            break;
        default:
            break;
    }
}

// Stores the container type, then allocates the block and fills it with the header and items;
// TWCC_LOWMEMORY when the memory cannot be had.
TW_UINT16 Deliver(TW_CAPABILITY* cap, TW_UINT16 conType, size_t bytes, const void* header,
                  size_t headerBytes, const void* items = nullptr, size_t itemBytes = 0) {
    cap->ConType = conType;
    TW_HANDLE handle = AllocateHandle(bytes, true);
    if (!handle) return Fail(TWCC_LOWMEMORY);
    auto* block = static_cast<uint8_t*>(LockHandle(handle));
    if (!block) {
        FreeHandle(handle);
        return Fail(TWCC_LOWMEMORY);
    }
    memcpy(block, header, headerBytes);
    if (itemBytes) memcpy(block + headerBytes, items, itemBytes);
    UnlockHandle(handle);
    cap->hContainer = handle;
    return TWRC_SUCCESS;
}

}  // namespace

TW_UINT16 BuildOneValue(TW_CAPABILITY* cap, TW_UINT16 itemType, TW_UINT32 value) {
    const TW_ONEVALUE one{itemType, value};
    return Deliver(cap, TWON_ONEVALUE, sizeof one, &one, sizeof one);
}

TW_UINT16 BuildEnumeration(TW_CAPABILITY* cap, TW_UINT16 itemType, TW_UINT32 count,
                           const void* items, size_t byteLength, TW_UINT32 currentIndex,
                           TW_UINT32 defaultIndex) {
    TW_ENUMERATION header;
    header.ItemType = itemType;
    header.NumItems = count;
    header.CurrentIndex = currentIndex;
    header.DefaultIndex = defaultIndex;
    // The block has room to spare beyond the items, as applications have always received it.
    return Deliver(cap, TWON_ENUMERATION, 2 * byteLength + 16, &header, sizeof header, items,
                   byteLength);
}

TW_UINT16 BuildArray(TW_CAPABILITY* cap, TW_UINT16 itemType, TW_UINT32 count, const void* items,
                     size_t byteLength) {
    TW_ARRAY header;
    header.ItemType = itemType;
    header.NumItems = count;
    return Deliver(cap, TWON_ARRAY, byteLength + 8, &header, sizeof header, items, byteLength);
}

TW_UINT16 BuildRange(TW_CAPABILITY* cap, TW_UINT16 itemType, TW_UINT32 minValue, TW_UINT32 maxValue,
                     TW_UINT32 step, TW_UINT32 defaultValue, TW_UINT32 currentValue) {
    const TW_RANGE range{itemType, minValue, maxValue, step, defaultValue, currentValue};
    return Deliver(cap, TWON_RANGE, sizeof range, &range, sizeof range);
}

TW_UINT16 PixelTypeOfScanMode(int scanMode) {
    return scanMode == Color ? TWPT_RGB : scanMode == Gray ? TWPT_GRAY : TWPT_BW;
}

int BitDepthOfScanMode(int scanMode) {
    return scanMode == Color ? 24 : scanMode == Gray ? 8 : 1;
}

TW_UINT16 HandleCapability(TW_UINT16 msg, TW_MEMREF data) {
    auto* cap = static_cast<TW_CAPABILITY*>(data);
    const TW_UINT16 id = cap->Cap;
    const TW_UINT16 conType = cap->ConType;
    const CapabilityProc proc = FindCapability(id);
    const TW_UINT16 rc = proc ? proc(msg, cap) : Fail(TWCC_BADCAP);
    if (rc == TWRC_FAILURE && !FailsQuietly(msg, id, conType)) TraceFailure(msg, id);
    return rc;
}

}  // namespace lumo
