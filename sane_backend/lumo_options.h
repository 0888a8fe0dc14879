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
    kOptGeometryGroup,
    kOptPageSize,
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
    // sensor are the device's and handled by the caller.
    SANE_Status Get(SANE_Int option, void* value) const;
    SANE_Status Set(SANE_Int option, void* value, SANE_Int* info);

    bool Lineart() const { return mode_ == kModeLineart; }
    int Threshold() const { return threshold_; }
    // The frame in hundredths of an inch: left, top, right, bottom.
    std::array<int16_t, 4> FrameHundredths() const;
    // The record for the driver; Lineart is scanned in gray and thresholded here.
    ScanSettings Settings() const;
    // The page's size in pixels as the driver will compute it.
    SANE_Parameters Parameters() const;

private:
    void SetArea(const SANE_Fixed area[4]);
    void MatchPageSize();

    std::array<SANE_Option_Descriptor, kOptionCount> descriptors_{};
    std::vector<SANE_String_Const> modes_;
    std::vector<SANE_String_Const> pageSizes_;
    DriverAbilities abilities_;
    std::string mode_ = kModeGray;
    std::string pageSize_;
    SANE_Word resolution_ = 300;
    SANE_Fixed area_[4] = {};  // tl-x, tl-y, br-x, br-y in millimetres
    SANE_Word brightness_ = 0;
    SANE_Word contrast_ = 0;
    SANE_Word threshold_ = 128;
};

}  // namespace lumo::sane
