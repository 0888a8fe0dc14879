// TWAIN fixed-point numbers: to TW_FIX32 by value * 65536 rounded to the nearest integer (halves
// upward), split into the upper (arithmetic) and lower 16 bits; back by Whole + Frac / 65536.
#pragma once

#include "twain/twain.h"

namespace lumo {

TW_FIX32 ToFix32(double value);
double FromFix32(TW_FIX32 value);

}  // namespace lumo
