// What the driver should deliver of the simulator's 600-dpi card at 600, 300 or 150 dpi, the
// reference of the image-quality tests.
#pragma once

#include <algorithm>

#include "simulator/simulator.h"

namespace lumo::test {

// Each output pixel averages the 600-dpi picture elements it was made from. The sensor bins pairs
// at 300 dpi; at 150 the driver averages 300-dpi pixels 2x − 1 and 2x across and keeps the second
// of every two lines of the page, so its pixel is not the 4 × 4 square of the card under it: it
// lies half a pixel to the left and a quarter lower, and is half as tall.
inline double CardAsDelivered(const slimsim::Sheet& card, int resolution, int x, int y) {
    int x0, x1, y0, y1;
    if (resolution == 600) {
        x0 = x, x1 = x + 1, y0 = y, y1 = y + 1;
    } else if (resolution == 300) {
        x0 = 2 * x, x1 = 2 * x + 2, y0 = 2 * y, y1 = 2 * y + 2;
    } else {
        x0 = std::max(0, 4 * x - 2), x1 = 4 * x + 2, y0 = 4 * y + 2, y1 = 4 * y + 4;
    }
    double sum = 0;
    int n = 0;
    for (int yy = y0; yy < std::min(y1, card.height); ++yy)
        for (int xx = x0; xx < std::min(x1, card.width); ++xx, ++n)
            sum += card.pixels[size_t(yy) * card.width + xx];
    return n ? sum / n : 0;
}

}  // namespace lumo::test
