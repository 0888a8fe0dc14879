#include "datasource/twain/fix32.h"

namespace lumo {

TW_FIX32 ToFix32(double value) {
    // Out-of-range values saturate instead of overflowing the conversion.
    double scaled = value * 65536.0 + 0.5;
    if (!(scaled > -2147483648.0)) scaled = -2147483648.0;
    if (scaled > 2147483647.0) scaled = 2147483647.0;
    int32_t v = int32_t(scaled);
    return TW_FIX32{TW_INT16(v >> 16), TW_UINT16(v & 0xFFFF)};
}

double FromFix32(TW_FIX32 value) { return value.Whole + value.Frac / 65536.0; }

}  // namespace lumo
