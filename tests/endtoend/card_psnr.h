// How close a 300-dpi scan of the simulator's sample card comes to the card itself.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "simulator/simulator.h"

namespace lumo::test {

// Peak signal-to-noise ratio of a 300-dpi 8-bit scan (top row first, width * height pixels)
// against the card, each scanned pixel the mean of the 2 x 2 picture elements it was made from,
// over the part of the card the scan covers.
inline double CardPsnr(int32_t width, int32_t height, const std::vector<uint8_t>& pixels,
                              const slimsim::Sheet& card) {
    const int32_t rows = std::min(height, card.height / 2);
    const int32_t columns = std::min(width, card.width / 2);
    double squared = 0;
    long n = 0;
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < columns; ++x, ++n) {
            double expected = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    expected += card.pixels[size_t(2 * y + dy) * card.width + 2 * x + dx];
            const double e = pixels[size_t(y) * width + x] - expected / 4;
            squared += e * e;
        }
    if (n == 0) return 0;
    return squared == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(n) / squared);
}

}  // namespace lumo::test
