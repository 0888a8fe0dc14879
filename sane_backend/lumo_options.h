// The options of a lumo device as SANE front ends see them, and the ScanSettings record they
// make for the driver.
#pragma once

#include <sane/sane.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "contract/scan_settings.h"

namespace lumo::sane {

enum Option {
    kOptCount,
    kOptModeGroup,
    kOptMode,
    kOptResolution,
    kOptSource,
    kOptPreview,
    kOptGeometryGroup,
    kOptPageSize,
    kOptPageWidth,
    kOptPageHeight,
    kOptTlX,
    kOptTlY,
    kOptBrX,
    kOptBrY,
    kOptEnhancementGroup,
    kOptBrightness,
    kOptContrast,
    kOptThreshold,
    kOptDeviceGroup,
    kOptCalibrate,
    kOptButton,
    kOptionCount
};

constexpr const char* kModeLineart = "Lineart";
constexpr const char* kModeGray = "Gray";
constexpr const char* kModeColor = "Color";
constexpr const char* kSourceAdf = "ADF";
constexpr const char* kPageCustom = "Custom";

// What the driver offers: its resolutions and whether it scans in colour.
struct DriverAbilities {
    std::vector<SANE_Word> resolutions;  // count first, as a SANE word list
    bool color = false;
};

class Options {
public:
    explicit Options(const DriverAbilities& abilities);

    const SANE_Option_Descriptor* Descriptor(SANE_Int option) const;
    // SANE_ACTION_GET_VALUE and SANE_ACTION_SET_VALUE of the value options; buttons and the
    // sensor are the device's and handled by the caller. Set reads the value, and writes to it
    // only the value it took instead (SANE_INFO_INEXACT): a front end may hand in any readable
    // memory, a descriptor's own range limit among them.
    SANE_Status Get(SANE_Int option, void* value) const;
    SANE_Status Set(SANE_Int option, void* value, SANE_Int* info);

    bool Lineart() const { return mode_ == kModeLineart; }
    int Threshold() const { return threshold_; }
    // The frame in hundredths of an inch: left, top, right, bottom.
    std::array<int16_t, 4> FrameHundredths() const;
    // The record for the driver; Lineart is scanned in gray and thresholded here. A preview
    // scans at the lowest resolution.
    ScanSettings Settings() const;
    // The page's size in pixels as the driver will compute it.
    SANE_Parameters Parameters() const;

private:
    // The page (the sheet's size) bounds the area: its ranges follow the page, and an area
    // edge beyond it moves onto it.
    void SetPage(SANE_Fixed width, SANE_Fixed height);
    void MatchPageSize();

    std::array<SANE_Option_Descriptor, kOptionCount> descriptors_{};
    // The ranges the descriptors point at; the area's change with the page.
    SANE_Range pageWidthRange_{}, pageHeightRange_{}, acrossRange_{}, alongRange_{};
    std::vector<SANE_String_Const> modes_;
    std::vector<SANE_String_Const> pageSizes_;
    DriverAbilities abilities_;
    std::string mode_ = kModeGray;
    std::string pageSize_;
    SANE_Word resolution_ = 300;
    bool preview_ = false;
    SANE_Fixed page_[2] = {};  // width, height in millimetres
    SANE_Fixed area_[4] = {};  // tl-x, tl-y, br-x, br-y in millimetres
    SANE_Word brightness_ = 0;
    SANE_Word contrast_ = 0;
    SANE_Word threshold_ = 128;
};

}  // namespace lumo::sane
