// Tone shaping of the driver's output: the user's tone curve (brightness, contrast, gamma,
// highlight and shadow), the two fixed output curves that follow shading correction for each
// sensor variant, and the three halftone threshold matrices the driver hands out.
#pragma once

#include <array>
#include <cstdint>

namespace slimdrv {

using ToneTable = std::array<uint8_t, 256>;

// Fills table with the tone curve for the given settings and returns entry 255. The arguments
// are clamped as the curve requires; gamma is in tenths (10 is neutral).
int BuildToneCurve(uint8_t* table, int bright, int contrast, int gamma, int highlight, int shadow);

// True for bright 0, contrast 0, gamma 10, highlight 255, shadow 0: the identity curve.
bool IsNeutralTone(int bright, int contrast, int gamma, int highlight, int shadow);

// Output curve of sensor variant 0 (clips the darkest and brightest levels, lifts mid-tones).
extern const ToneTable kOutputCurveA;
// Output curve of sensor variant 1: a gamma of 2.
const ToneTable& OutputCurveB();

struct HalftonePattern {
    const char* name;
    int columns;
    int rows;
    const uint8_t* data;  // rows × columns thresholds, row by row
};

constexpr int kHalftonePatternCount = 3;
// Patterns 1..3 ("8x8 Diagonal", "8x8 Speckle", "4x4 Diagonal"); null for any other number.
const HalftonePattern* GetHalftonePattern(int number);

}  // namespace slimdrv
