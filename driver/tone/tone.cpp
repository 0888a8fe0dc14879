/*
 * Builds and supplies 256-entry level tables and threshold matrices; it never touches image rows
 * itself. The user's curve is computed afresh into the caller's table on every call, while the two
 * sensor curves and the matrices are shared, read-only data that callers reach by reference or
 * pointer. No call depends on an earlier one.
 */
#include "driver/tone/tone.h"

#include <algorithm>
#include <cmath>

namespace slimdrv {

// Each level passes through gamma, brightness, contrast and then the shadow-highlight stretch, in
// that order. The returned entry 255 can be below 255: contrast -100 with all else neutral gives
// 199.
int BuildToneCurve(uint8_t* table, int bright, int contrast, int gamma, int highlight, int shadow) {
    const int b = std::clamp(bright, -100, 100);
    const int c = std::clamp(contrast, -100, 100);
    int h = std::clamp(highlight, 1, 255);
    const int s = std::clamp(shadow, 0, 254);
    // Gamma below 10 darkens the mid-tones down to g = -100; above 10 it brightens up to 100.
    int g = gamma <= 10 ? 10 * gamma - 100 : (gamma - 10) * 100 / 90;
    g = std::clamp(g, -100, 100);
    // The smaller factor for negative g keeps the denominator positive: at g = -100 it is 0.01, an
    // exponent of 100. At g = 100 it is 7.99, an exponent of about 0.125.
    const double k = g >= 0 ? 0.0699 : 0.0099;
    const double e = 1.0 / (1.0 + k * g);
    // Keeps the divisor h - s at least 1; s is at most 254, so h still fits in a byte.
    if (s >= h) h = s + 1;
    for (int i = 0; i < 256; ++i) {
        int v = int(std::trunc(255.0 * std::pow(i * 0.00392156862745098, e) + 0.5)) + b;
        int w;
        if (v < 0) {
            w = 0;
        } else if (v > 255) {
            w = 255;
        } else {
            // Maps c to 0 and 255 - c to 255, rounded. With c = 100 the range 100..155 fills the
            // whole scale; with c = -100 the levels 0..255 shrink to 56..199. The divisor stays
            // within 55..455.
            w = ((v - c) * 255 + (255 - 2 * c) / 2) / (255 - 2 * c);
            if (w > 255) w = 255;
            if (w <= 0) w = 0;
        }
        w = std::clamp(w, s, h);
        table[i] = uint8_t((w - s) * 255 / (h - s));
    }
    return table[255];
}

// Compares the arguments unclamped, so highlight 300 is not neutral although it builds the same
// curve as 255.
bool IsNeutralTone(int bright, int contrast, int gamma, int highlight, int shadow) {
    return bright == 0 && contrast == 0 && gamma == 10 && highlight == 255 && shadow == 0;
}

// Levels up to 11 give 0 and levels from 240 give 255. Entries must not fall, because 1-bit
// conversion relies on a single crossing above 155, here at level 115.
const ToneTable kOutputCurveA = {
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   8,   13,  16,  19,   //
    22,  25,  27,  30,  32,  34,  36,  38,  42,  46,  47,  49,  51,  52,  54,  56,   //
    57,  59,  60,  62,  63,  65,  66,  69,  70,  72,  73,  74,  76,  77,  78,  81,   //
    82,  83,  84,  86,  88,  89,  90,  92,  93,  94,  95,  96,  97,  98,  99,  101,  //
    102, 103, 104, 106, 107, 108, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119,  //
    121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 135, 136, 137,  //
    138, 139, 140, 141, 142, 143, 143, 144, 145, 146, 147, 149, 150, 150, 151, 152,  //
    153, 154, 155, 156, 157, 158, 159, 160, 160, 162, 163, 164, 165, 165, 166, 167,  //
    168, 169, 169, 170, 171, 172, 173, 174, 175, 176, 176, 177, 179, 180, 180, 181,  //
    182, 183, 183, 184, 186, 186, 187, 188, 189, 189, 190, 191, 192, 192, 193, 194,  //
    195, 195, 196, 198, 199, 200, 200, 201, 202, 203, 203, 204, 205, 205, 206, 207,  //
    208, 209, 210, 210, 211, 212, 212, 213, 214, 214, 216, 217, 217, 219, 219, 220,  //
    221, 221, 222, 223, 223, 224, 225, 225, 226, 227, 227, 229, 229, 230, 231, 231,  //
    232, 233, 234, 235, 235, 236, 237, 237, 238, 239, 240, 240, 241, 242, 242, 243,  //
    244, 244, 245, 246, 246, 247, 247, 249, 250, 251, 251, 252, 253, 253, 254, 254,  //
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,  //
};

const ToneTable& OutputCurveB() {
    // Built on the first call and kept, so the returned reference stays valid. Level 64 becomes
    // 128.
    static const ToneTable curve = [] {
        ToneTable t{};
        for (int i = 0; i < 256; ++i)
            t[i] = uint8_t(std::floor(255.0 * std::sqrt(i / 255.0) + 0.5));
        return t;
    }();
    return curve;
}

namespace {

const uint8_t kDiagonal8[64] = {
    114, 94,  140, 128, 185, 158, 55,  254,  //
    121, 105, 147, 133, 214, 170, 77,  28,   //
    138, 126, 182, 155, 49,  206, 112, 90,   //
    145, 131, 230, 167, 73,  21,  120, 103,  //
    178, 152, 41,  200, 109, 86,  136, 125,  //
    220, 164, 67,  15,  118, 100, 144, 130,  //
    35,  195, 108, 82,  134, 123, 174, 149,  //
    61,  0,   116, 97,  142, 129, 191, 161,  //
};

const uint8_t kSpeckle8[64] = {
    25, 138, 41,  202, 29, 148, 46,  255,  //
    64, 5,   96,  13,  70, 7,   106, 15,   //
    33, 165, 18,  115, 37, 180, 21,  126,  //
    78, 9,   52,  1,   86, 10,  57,  3,    //
    29, 148, 46,  255, 25, 138, 41,  202,  //
    70, 7,   106, 15,  64, 5,   96,  13,   //
    37, 180, 21,  126, 33, 165, 18,  115,  //
    86, 10,  57,  3,   78, 9,   52,  1,    //
};

const uint8_t kDiagonal4[16] = {
    136, 213, 0,   64,   //
    81,  155, 227, 10,   //
    27,  99,  173, 243,  //
    255, 46,  117, 195,  //
};

// The order fixes the public pattern numbers, which start at 1.
const HalftonePattern kPatterns[kHalftonePatternCount] = {
    {"8x8 Diagonal", 8, 8, kDiagonal8},
    {"8x8 Speckle", 8, 8, kSpeckle8},
    {"4x4 Diagonal", 4, 4, kDiagonal4},
};

}  // namespace

const HalftonePattern* GetHalftonePattern(int number) {
    if (number < 1 || number > kHalftonePatternCount) return nullptr;
    return &kPatterns[number - 1];
}

}  // namespace slimdrv
