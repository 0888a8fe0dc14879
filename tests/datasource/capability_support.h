// The application's side of capability containers for tests: building them as an application
// does (in blocks of exactly their size, so that the sanitizer sees any read past the end) and
// reading back what the source built.
#pragma once

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <vector>

#include "platform/global_memory.h"
#include "twain/twain.h"

namespace lumo::test {

// A TW_FIX32 as the 32-bit item it travels in: Whole in the low half, Frac in the high half.
constexpr TW_UINT32 Fix(int whole, unsigned frac = 0) {
    return TW_UINT32(uint16_t(whole)) | TW_UINT32(frac) << 16;
}

inline size_t ItemSize(TW_UINT16 itemType) {
    return itemType == TWTY_FIX32 || itemType == TWTY_UINT32 || itemType == TWTY_INT32 ? 4 : 2;
}

// A container: ONE holds its item, ENUM and ARR their items, RANGE min, max, step, default and
// current. Enumerations also carry their two indexes.
struct Container {
    TW_UINT16 conType = 0;
    TW_UINT16 itemType = 0;
    std::vector<TW_UINT32> values;
    TW_UINT32 currentIndex = 0;
    TW_UINT32 defaultIndex = 0;
    TW_UINT32 numItems = ~0u;  // ENUM and ARR: the count written, when it differs from values

    bool operator==(const Container& other) const {
        return conType == other.conType && itemType == other.itemType && values == other.values &&
               currentIndex == other.currentIndex && defaultIndex == other.defaultIndex;
    }
};

inline std::ostream& operator<<(std::ostream& os, const Container& c) {
    os << "con " << c.conType << " type " << c.itemType << " {";
    for (TW_UINT32 v : c.values) os << " 0x" << std::hex << v << std::dec;
    return os << " } cur " << c.currentIndex << " def " << c.defaultIndex;
}

inline Container One(TW_UINT16 type, TW_UINT32 item) {
    return {TWON_ONEVALUE, type, {item}};
}
inline Container Enum(TW_UINT16 type, std::vector<TW_UINT32> items, TW_UINT32 current = 0,
                      TW_UINT32 defaultIndex = 0) {
    return {TWON_ENUMERATION, type, std::move(items), current, defaultIndex};
}
inline Container Arr(TW_UINT16 type, std::vector<TW_UINT32> items) {
    return {TWON_ARRAY, type, std::move(items)};
}
inline Container Range(TW_UINT16 type, TW_UINT32 min, TW_UINT32 max, TW_UINT32 step, TW_UINT32 def,
                       TW_UINT32 cur) {
    return {TWON_RANGE, type, {min, max, step, def, cur}};
}

// Builds c as an application would, in a block of global memory of exactly its size (freed with
// GlobalFree).
inline TW_HANDLE MakeContainer(const Container& c) {
    const size_t itemSize = ItemSize(c.itemType);
    std::vector<uint8_t> bytes(2);
    memcpy(bytes.data(), &c.itemType, 2);
    auto put32 = [&](TW_UINT32 v) {
        size_t at = bytes.size();
        bytes.resize(at + 4);
        memcpy(bytes.data() + at, &v, 4);
    };
    const TW_UINT32 count = c.numItems != ~0u ? c.numItems : TW_UINT32(c.values.size());
    if (c.conType == TWON_ENUMERATION || c.conType == TWON_ARRAY) put32(count);
    if (c.conType == TWON_ENUMERATION) {
        put32(c.currentIndex);
        put32(c.defaultIndex);
    }
    for (TW_UINT32 v : c.values) {
        if (c.conType == TWON_ONEVALUE || c.conType == TWON_RANGE) {
            put32(v);
        } else {
            size_t at = bytes.size();
            bytes.resize(at + itemSize);
            memcpy(bytes.data() + at, &v, itemSize);
        }
    }
    platform::HGLOBAL handle = platform::GlobalAlloc(platform::GMEM_MOVEABLE, bytes.size());
    memcpy(platform::GlobalLock(handle), bytes.data(), bytes.size());
    platform::GlobalUnlock(handle);
    return handle;
}

// Reads the container the source handed over in cap and frees it, as the application must.
inline Container TakeContainer(TW_CAPABILITY& cap) {
    Container c;
    c.conType = cap.ConType;
    if (!cap.hContainer) return c;
    const auto* block = static_cast<const uint8_t*>(platform::GlobalLock(cap.hContainer));
    memcpy(&c.itemType, block, 2);
    auto get32 = [&](size_t at) {
        TW_UINT32 v;
        memcpy(&v, block + at, 4);
        return v;
    };
    const size_t itemSize = ItemSize(c.itemType);
    auto items = [&](size_t at, TW_UINT32 n) {
        for (TW_UINT32 i = 0; i < n; ++i) {
            TW_UINT32 v = 0;
            memcpy(&v, block + at + i * itemSize, itemSize);
            c.values.push_back(v);
        }
    };
    switch (c.conType) {
        case TWON_ONEVALUE:
            c.values = {get32(2)};
            break;
        case TWON_RANGE:
            for (size_t at = 2; at < 22; at += 4) c.values.push_back(get32(at));
            break;
        case TWON_ARRAY:
            items(6, get32(2));
            break;
        case TWON_ENUMERATION:
            c.currentIndex = get32(6);
            c.defaultIndex = get32(10);
            items(14, get32(2));
            break;
        default:
            break;
    }
    platform::GlobalUnlock(cap.hContainer);
    platform::GlobalFree(cap.hContainer);
    cap.hContainer = nullptr;
    return c;
}

}  // namespace lumo::test
