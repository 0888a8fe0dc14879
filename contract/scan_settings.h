// The scan parameters a caller hands the driver. ScanSettings is a binary format shared by the
// data source, the SANE backend and the driver library, which copies its first 86 bytes through
// a pointer: 43 little-endian signed 16-bit fields with no gaps. Every offset is pinned below;
// moving a field corrupts scans.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumo {

// One tone record: bright and contrast are neutral at 0, gamma at 10 (tenths), highlight at 255,
// shadow at 0.
struct ChannelTone {
    int16_t bright;
    int16_t contrast;
    int16_t gamma;
    int16_t highlight;
    int16_t shadow;
};

enum ScanMode : int16_t {
    Gray = 1,        // 8 bits per pixel
    BlackWhite = 2,  // 1 bit per pixel
    BlackWhiteAlt = 3,  // 1 bit per pixel; nothing in the data source selects it
    Color = 4,       // 24 bits per pixel
};

enum ToneChannel { kToneAll = 0, kToneRed = 1, kToneGreen = 2, kToneBlue = 3 };

struct ScanSettings {
    int16_t scanMode;     // a ScanMode value
    int16_t scanSize;     // paper size index: stored, read by nothing
    int16_t resolution;   // dots per inch, both directions
    ChannelTone tone[4];  // All, red, green, blue
    int16_t halftone;
    int16_t reserved;
    int16_t doubleSide;   // scan both sides of a card
    int16_t trimEdge;
    int16_t deskew;
    int16_t scanPage;
    int16_t autoScan;
    int16_t paperSource;
    int16_t qualityScan;
    int16_t threshold;    // 0..255
    int16_t filterType;
    int16_t inversion;
    int16_t colorMatch;
    int16_t channel;      // 0: the All record for every channel, 1..3 per channel
    // The frame in hundredths of an inch, in this order (not TWAIN's left, top, right, bottom).
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
    int16_t paperType;
    int16_t exposureTime;  // 0..255
};

// The largest frame the driver scans, in hundredths of an inch: across the feed (left, right)
// and along it (top, bottom). Frame edges beyond them are replaced in the driver's copy.
constexpr int16_t kFrameMaxAcross = 211;
constexpr int16_t kFrameMaxAlong = 830;

static_assert(sizeof(ChannelTone) == 10);
static_assert(sizeof(ScanSettings) == 86);
static_assert(offsetof(ScanSettings, scanMode) == 0);
static_assert(offsetof(ScanSettings, scanSize) == 2);
static_assert(offsetof(ScanSettings, resolution) == 4);
static_assert(offsetof(ScanSettings, tone) == 6);
static_assert(offsetof(ScanSettings, tone) + sizeof(ChannelTone) == 16);
static_assert(offsetof(ScanSettings, halftone) == 46);
static_assert(offsetof(ScanSettings, reserved) == 48);
static_assert(offsetof(ScanSettings, doubleSide) == 50);
static_assert(offsetof(ScanSettings, trimEdge) == 52);
static_assert(offsetof(ScanSettings, deskew) == 54);
static_assert(offsetof(ScanSettings, scanPage) == 56);
static_assert(offsetof(ScanSettings, autoScan) == 58);
static_assert(offsetof(ScanSettings, paperSource) == 60);
static_assert(offsetof(ScanSettings, qualityScan) == 62);
static_assert(offsetof(ScanSettings, threshold) == 64);
static_assert(offsetof(ScanSettings, filterType) == 66);
static_assert(offsetof(ScanSettings, inversion) == 68);
static_assert(offsetof(ScanSettings, colorMatch) == 70);
static_assert(offsetof(ScanSettings, channel) == 72);
static_assert(offsetof(ScanSettings, top) == 74);
static_assert(offsetof(ScanSettings, left) == 76);
static_assert(offsetof(ScanSettings, bottom) == 78);
static_assert(offsetof(ScanSettings, right) == 80);
static_assert(offsetof(ScanSettings, paperType) == 82);
static_assert(offsetof(ScanSettings, exposureTime) == 84);

}  // namespace lumo
