#include "sane_backend/lumo_options.h"

#include <sane/saneopts.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumo::sane {
namespace {

// The paper presets of the scanner's settings window, as much of each as fits the driver's
// frame (a card is fed short edge first; nothing wider than the sensor can be scanned).
struct PageSize {
    const char* name;
    int16_t across, along;  // hundredths of an inch
};
constexpr PageSize kPageSizes[] = {
    {"Business card", kFrameMaxAcross, 360},
    {"Card landscape", kFrameMaxAcross, 220},
    {"Photo 3x5", kFrameMaxAcross, 500},
    {"Photo 4x6", kFrameMaxAcross, 600},
    {"Full length", kFrameMaxAcross, kFrameMaxAlong},
};

constexpr double kMmPerHundredth = 0.254;

SANE_Fixed MmFromHundredths(int h) { return SANE_FIX(h * kMmPerHundredth); }
int16_t HundredthsFromMm(SANE_Fixed mm) { return int16_t(std::lround(SANE_UNFIX(mm) / kMmPerHundredth)); }

const SANE_Range kAcrossRange{0, SANE_FIX(kFrameMaxAcross * kMmPerHundredth), 0};
const SANE_Range kAlongRange{0, SANE_FIX(kFrameMaxAlong * kMmPerHundredth), 0};
const SANE_Range kToneRange{-100, 100, 1};
const SANE_Range kThresholdRange{0, 255, 1};

constexpr SANE_String_Const kSources[] = {kSourceAdf, nullptr};

SANE_Option_Descriptor Group(const char* title) {
    SANE_Option_Descriptor d{};
    d.name = "";
    d.title = title;
    d.desc = "";
    d.type = SANE_TYPE_GROUP;
    return d;
}

SANE_Option_Descriptor Value(const char* name, const char* title, const char* desc, SANE_Value_Type type,
                             SANE_Unit unit) {
    SANE_Option_Descriptor d{};
    d.name = name;
    d.title = title;
    d.desc = desc;
    d.type = type;
    d.unit = unit;
    d.size = type == SANE_TYPE_BUTTON ? 0 : sizeof(SANE_Word);
    d.cap = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
    return d;
}

void RangeOf(SANE_Option_Descriptor* d, const SANE_Range* range) {
    d->constraint_type = SANE_CONSTRAINT_RANGE;
    d->constraint.range = range;
}

// value clamped into range (and onto its quantisation); true when it had to change.
bool Clamp(const SANE_Range& range, SANE_Word* value) {
    SANE_Word v = std::clamp(*value, range.min, range.max);
    if (range.quant > 0) v = range.min + (v - range.min + range.quant / 2) / range.quant * range.quant;
    v = std::min(v, range.max);
    const bool changed = v != *value;
    *value = v;
    return changed;
}

// The list entry nearest to value.
SANE_Word Nearest(const std::vector<SANE_Word>& list, SANE_Word value) {
    SANE_Word best = list[1];
    for (size_t i = 1; i < list.size(); ++i)
        if (std::abs(list[i] - value) < std::abs(best - value)) best = list[i];
    return best;
}

}  // namespace

Options::Options(const DriverAbilities& abilities) : abilities_(abilities) {
    modes_ = {kModeLineart, kModeGray};
    if (abilities_.color) modes_.push_back(kModeColor);
    modes_.push_back(nullptr);
    for (const PageSize& p : kPageSizes) pageSizes_.push_back(p.name);
    pageSizes_.push_back(kPageCustom);
    pageSizes_.push_back(nullptr);

    auto& d = descriptors_;
    d[kOptCount] = Value(SANE_NAME_NUM_OPTIONS, SANE_TITLE_NUM_OPTIONS, SANE_DESC_NUM_OPTIONS,
                         SANE_TYPE_INT, SANE_UNIT_NONE);
    d[kOptCount].cap = SANE_CAP_SOFT_DETECT;

    d[kOptModeGroup] = Group("Scan Mode");
    d[kOptMode] = Value(SANE_NAME_SCAN_MODE, SANE_TITLE_SCAN_MODE, SANE_DESC_SCAN_MODE,
                        SANE_TYPE_STRING, SANE_UNIT_NONE);
    d[kOptMode].size = 16;
    d[kOptMode].constraint_type = SANE_CONSTRAINT_STRING_LIST;
    d[kOptMode].constraint.string_list = modes_.data();
    d[kOptResolution] = Value(SANE_NAME_SCAN_RESOLUTION, SANE_TITLE_SCAN_RESOLUTION,
                              SANE_DESC_SCAN_RESOLUTION, SANE_TYPE_INT, SANE_UNIT_DPI);
    d[kOptResolution].constraint_type = SANE_CONSTRAINT_WORD_LIST;
    d[kOptResolution].constraint.word_list = abilities_.resolutions.data();
    d[kOptSource] = Value(SANE_NAME_SCAN_SOURCE, SANE_TITLE_SCAN_SOURCE,
                          "The sheet feeder: scanning repeats until it is empty", SANE_TYPE_STRING,
                          SANE_UNIT_NONE);
    d[kOptSource].size = 8;
    d[kOptSource].constraint_type = SANE_CONSTRAINT_STRING_LIST;
    d[kOptSource].constraint.string_list = kSources;

    d[kOptGeometryGroup] = Group("Geometry");
    d[kOptPageSize] = Value("page-size", "Page size",
                            "A preset scan area; setting the area by hand makes it Custom",
                            SANE_TYPE_STRING, SANE_UNIT_NONE);
    d[kOptPageSize].size = 32;
    d[kOptPageSize].constraint_type = SANE_CONSTRAINT_STRING_LIST;
    d[kOptPageSize].constraint.string_list = pageSizes_.data();
    d[kOptTlX] = Value(SANE_NAME_SCAN_TL_X, SANE_TITLE_SCAN_TL_X, SANE_DESC_SCAN_TL_X, SANE_TYPE_FIXED, SANE_UNIT_MM);
    d[kOptTlY] = Value(SANE_NAME_SCAN_TL_Y, SANE_TITLE_SCAN_TL_Y, SANE_DESC_SCAN_TL_Y, SANE_TYPE_FIXED, SANE_UNIT_MM);
    d[kOptBrX] = Value(SANE_NAME_SCAN_BR_X, SANE_TITLE_SCAN_BR_X, SANE_DESC_SCAN_BR_X, SANE_TYPE_FIXED, SANE_UNIT_MM);
    d[kOptBrY] = Value(SANE_NAME_SCAN_BR_Y, SANE_TITLE_SCAN_BR_Y, SANE_DESC_SCAN_BR_Y, SANE_TYPE_FIXED, SANE_UNIT_MM);
    RangeOf(&d[kOptTlX], &kAcrossRange);
    RangeOf(&d[kOptBrX], &kAcrossRange);
    RangeOf(&d[kOptTlY], &kAlongRange);
    RangeOf(&d[kOptBrY], &kAlongRange);

    d[kOptEnhancementGroup] = Group("Enhancement");
    d[kOptBrightness] = Value(SANE_NAME_BRIGHTNESS, SANE_TITLE_BRIGHTNESS, SANE_DESC_BRIGHTNESS,
                              SANE_TYPE_INT, SANE_UNIT_NONE);
    d[kOptContrast] = Value(SANE_NAME_CONTRAST, SANE_TITLE_CONTRAST, SANE_DESC_CONTRAST, SANE_TYPE_INT,
                            SANE_UNIT_NONE);
    RangeOf(&d[kOptBrightness], &kToneRange);
    RangeOf(&d[kOptContrast], &kToneRange);
    d[kOptThreshold] = Value(SANE_NAME_THRESHOLD, SANE_TITLE_THRESHOLD, SANE_DESC_THRESHOLD,
                             SANE_TYPE_INT, SANE_UNIT_NONE);
    RangeOf(&d[kOptThreshold], &kThresholdRange);

    d[kOptDeviceGroup] = Group("Device");
    d[kOptCalibrate] = Value("calibrate", "Calibrate",
                             "Calibrate with the white calibration sheet in the slot",
                             SANE_TYPE_BUTTON, SANE_UNIT_NONE);
    d[kOptButton] = Value(SANE_NAME_SCAN, SANE_TITLE_SCAN, SANE_DESC_SCAN, SANE_TYPE_BOOL, SANE_UNIT_NONE);
    d[kOptButton].cap = SANE_CAP_HARD_SELECT | SANE_CAP_SOFT_DETECT;

    resolution_ = Nearest(abilities_.resolutions, 300);
    pageSize_ = kPageSizes[0].name;
    const SANE_Fixed card[4] = {0, 0, MmFromHundredths(kPageSizes[0].across),
                                MmFromHundredths(kPageSizes[0].along)};
    SetArea(card);
    d[kOptThreshold].cap |= SANE_CAP_INACTIVE;
}

const SANE_Option_Descriptor* Options::Descriptor(SANE_Int option) const {
    if (option < 0 || option >= kOptionCount) return nullptr;
    return &descriptors_[size_t(option)];
}

SANE_Status Options::Get(SANE_Int option, void* value) const {
    auto word = static_cast<SANE_Word*>(value);
    switch (option) {
        case kOptCount: *word = kOptionCount; break;
        case kOptMode: strcpy(static_cast<char*>(value), mode_.c_str()); break;
        case kOptSource: strcpy(static_cast<char*>(value), kSourceAdf); break;
        case kOptPageSize: strcpy(static_cast<char*>(value), pageSize_.c_str()); break;
        case kOptResolution: *word = resolution_; break;
        case kOptTlX: case kOptTlY: case kOptBrX: case kOptBrY: *word = area_[option - kOptTlX]; break;
        case kOptBrightness: *word = brightness_; break;
        case kOptContrast: *word = contrast_; break;
        case kOptThreshold: *word = threshold_; break;
        default: return SANE_STATUS_INVAL;
    }
    return SANE_STATUS_GOOD;
}

SANE_Status Options::Set(SANE_Int option, void* value, SANE_Int* info) {
    const SANE_Option_Descriptor* d = Descriptor(option);
    if (!d || !SANE_OPTION_IS_SETTABLE(d->cap) || !SANE_OPTION_IS_ACTIVE(d->cap)) return SANE_STATUS_INVAL;
    SANE_Int changes = 0;
    auto word = static_cast<SANE_Word*>(value);
    auto text = static_cast<const char*>(value);
    auto inList = [](const SANE_String_Const* list, const char* s) {
        for (; *list; ++list)
            if (strcmp(*list, s) == 0) return true;
        return false;
    };
    switch (option) {
        case kOptMode: {
            if (!inList(modes_.data(), text)) return SANE_STATUS_INVAL;
            mode_ = text;
            if (Lineart()) descriptors_[kOptThreshold].cap &= ~SANE_CAP_INACTIVE;
            else descriptors_[kOptThreshold].cap |= SANE_CAP_INACTIVE;
            changes |= SANE_INFO_RELOAD_PARAMS | SANE_INFO_RELOAD_OPTIONS;
            break;
        }
        case kOptSource:
            if (!inList(kSources, text)) return SANE_STATUS_INVAL;
            break;
        case kOptPageSize: {
            if (!inList(pageSizes_.data(), text)) return SANE_STATUS_INVAL;
            pageSize_ = text;
            for (const PageSize& p : kPageSizes)
                if (pageSize_ == p.name) {
                    const SANE_Fixed area[4] = {0, 0, MmFromHundredths(p.across), MmFromHundredths(p.along)};
                    SetArea(area);
                }
            changes |= SANE_INFO_RELOAD_PARAMS | SANE_INFO_RELOAD_OPTIONS;
            break;
        }
        case kOptResolution: {
            const SANE_Word v = Nearest(abilities_.resolutions, *word);
            if (v != *word) changes |= SANE_INFO_INEXACT;
            resolution_ = *word = v;
            changes |= SANE_INFO_RELOAD_PARAMS;
            break;
        }
        case kOptTlX: case kOptTlY: case kOptBrX: case kOptBrY: {
            if (Clamp(*d->constraint.range, word)) changes |= SANE_INFO_INEXACT;
            area_[option - kOptTlX] = *word;
            MatchPageSize();
            changes |= SANE_INFO_RELOAD_PARAMS | SANE_INFO_RELOAD_OPTIONS;
            break;
        }
        case kOptBrightness: case kOptContrast: case kOptThreshold: {
            if (Clamp(*d->constraint.range, word)) changes |= SANE_INFO_INEXACT;
            (option == kOptBrightness ? brightness_ : option == kOptContrast ? contrast_ : threshold_) = *word;
            break;
        }
        default: return SANE_STATUS_INVAL;
    }
    if (info) *info = changes;
    return SANE_STATUS_GOOD;
}

void Options::SetArea(const SANE_Fixed area[4]) {
    std::copy(area, area + 4, area_);
}

void Options::MatchPageSize() {
    pageSize_ = kPageCustom;
    for (const PageSize& p : kPageSizes)
        if (area_[0] == 0 && area_[1] == 0 && area_[2] == MmFromHundredths(p.across) &&
            area_[3] == MmFromHundredths(p.along))
            pageSize_ = p.name;
}

std::array<int16_t, 4> Options::FrameHundredths() const {
    return {HundredthsFromMm(area_[0]), HundredthsFromMm(area_[1]), HundredthsFromMm(area_[2]),
            HundredthsFromMm(area_[3])};
}

ScanSettings Options::Settings() const {
    ScanSettings s{};
    s.scanMode = mode_ == kModeColor ? Color : Gray;
    s.resolution = int16_t(resolution_);
    for (ChannelTone& t : s.tone) t = {int16_t(brightness_), int16_t(contrast_), 10, 255, 0};
    s.halftone = 1;
    const auto [left, top, right, bottom] = FrameHundredths();
    s.left = left;
    s.top = top;
    s.right = right;
    s.bottom = bottom;
    return s;
}

SANE_Parameters Options::Parameters() const {
    const ScanSettings s = Settings();
    SANE_Parameters p{};
    p.last_frame = SANE_TRUE;
    p.pixels_per_line = std::max(0, (s.right - s.left) * s.resolution / 100);
    p.lines = std::max(0, (s.bottom - s.top) * s.resolution / 100);
    if (Lineart()) {
        p.format = SANE_FRAME_GRAY;
        p.depth = 1;
        p.bytes_per_line = (p.pixels_per_line + 7) / 8;
    } else if (mode_ == kModeColor) {
        p.format = SANE_FRAME_RGB;
        p.depth = 8;
        p.bytes_per_line = 3 * p.pixels_per_line;
    } else {
        p.format = SANE_FRAME_GRAY;
        p.depth = 8;
        p.bytes_per_line = p.pixels_per_line;
    }
    return p;
}

}  // namespace lumo::sane
