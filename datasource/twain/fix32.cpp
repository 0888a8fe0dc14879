#include "datasource/twain/fix32.h"

#include <cmath>

namespace lumo {

TW_FIX32 ToFix32(double value) {
    // Rounded to the nearest 1/65536 below as above zero, so that a whole number, negative or
    // not, travels exactly. Out-of-range values saturate instead of overflowing the conversion.
    double scaled = std::floor(value * 65536.0 + 0.5);
    if (!(scaled > -2147483648.0)) scaled = -2147483648.0;
    if (scaled > 2147483647.0) scaled = 2147483647.0;
    int32_t v = int32_t(scaled);
    return TW_FIX32{TW_INT16(v >> 16), TW_UINT16(v & 0xFFFF)};
}

double FromFix32(TW_FIX32 value) { return value.Whole + value.Frac / 65536.0; }

}  // namespace lumo
