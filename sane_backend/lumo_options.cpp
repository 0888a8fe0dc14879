/*
 * Holds the values a front end can set and turns them into the driver's scan settings and SANE's
 * frame parameters. Set brings a value into its range or list, stores it and reports what else
 * changed; Settings and Parameters compute their results afresh from the stored values on every
 * call. Lengths are kept in SANE's fixed-point millimetres and become hundredths of an inch only
 * for the driver. The page bounds the scan area, so a change of page also moves the ranges that
 * the area's descriptors point to.
 */
#include "sane_backend/lumo_options.h"

#include <sane/saneopts.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace lumo::sane {
namespace {

// The paper presets of the scanner's settings window, as much of each as fits the driver's
// frame (a card is fed short edge first; nothing wider than the sensor can be scanned).
struct PageSize {
    const char* name;
    int16_t across, along;  // hundredths of an inch
};
// The first row is the page a new Options starts with. Names are matched exactly by Set, and sizes
// by MatchPageSize, where the later of two equal rows would win.
constexpr PageSize kPageSizes[] = {
    {"Business card", kFrameMaxAcross, 360},
    {"Card landscape", kFrameMaxAcross, 220},
    {"Photo 3x5", kFrameMaxAcross, 500},
    {"Photo 4x6", kFrameMaxAcross, 600},
    {"Full length", kFrameMaxAcross, kFrameMaxAlong},
};

constexpr double kMmPerHundredth = 0.254;

SANE_Fixed MmFromHundredths(int h) { return SANE_FIX(h * kMmPerHundredth); }
// Rounding matters because SANE_FIX cuts off the fraction: 360 hundredths become slightly less
// than 91.44 mm, which divides back to 359.9999 and would end as 359 without lround.
int16_t HundredthsFromMm(SANE_Fixed mm) { return int16_t(std::lround(SANE_UNFIX(mm) / kMmPerHundredth)); }

// The same arithmetic as MmFromHundredths, so a width clamped to this limit equals a preset's
// width to the last bit and MatchPageSize still finds it.
const SANE_Fixed kMaxAcross = SANE_FIX(kFrameMaxAcross * kMmPerHundredth);
const SANE_Fixed kMaxAlong = SANE_FIX(kFrameMaxAlong * kMmPerHundredth);
const SANE_Fixed kShortestPage = SANE_FIX(25.4);  // an inch: less is no card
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

// The size set here suits one-word values and buttons; string options must replace it with their
// buffer size afterwards.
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
    // Rounds to the nearest step counted from min: with min 0 and steps of 5, 7 gives 5 and 8
    // gives 10. A quant of 0 means any value in the range will do.
    if (range.quant > 0) v = range.min + (v - range.min + range.quant / 2) / range.quant * range.quant;
    // Rounding can pass the top when max is not a whole number of steps from min: in 0 to 10 by 4,
    // 10 becomes 12 and is brought back to 10.
    v = std::min(v, range.max);
    const bool changed = v != *value;
    *value = v;
    return changed;
}

// The list entry nearest to value (distances in 64 bits: any SANE_Word may come in).
SANE_Word Nearest(const std::vector<SANE_Word>& list, SANE_Word value) {
    auto distance = [value](SANE_Word w) { return std::abs(int64_t(w) - int64_t(value)); };
    // Entry 0 of a SANE word list is its length, so the values start at 1 and at least one must
    // exist. On a tie the earlier entry stays: 325 between 300 and 350 gives 300.
    SANE_Word best = list[1];
    for (size_t i = 1; i < list.size(); ++i)
        if (distance(list[i]) < distance(best)) best = list[i];
    return best;
}

}  // namespace

// The descriptors point into this object's own vectors and ranges. Those vectors must not grow
// once their data() is taken, and a memberwise copy of the object would still point into the
// original.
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
    // Get copies the name with strcpy into a front end's buffer of this size, so it must hold the
    // longest mode name and its terminator.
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
    d[kOptPreview] = Value(SANE_NAME_PREVIEW, SANE_TITLE_PREVIEW,
                           "Request a preview-quality scan: the lowest resolution", SANE_TYPE_BOOL,
                           SANE_UNIT_NONE);

    d[kOptGeometryGroup] = Group("Geometry");
    d[kOptPageSize] = Value("page-size", "Page size",
                            "A preset page: sets the page width and height and the scan area to the "
                            "whole page",
                            SANE_TYPE_STRING, SANE_UNIT_NONE);
    // Bounds both the buffer Get fills and the text Set reads; a new preset name must fit with its
    // terminator.
    d[kOptPageSize].size = 32;
    d[kOptPageSize].constraint_type = SANE_CONSTRAINT_STRING_LIST;
    d[kOptPageSize].constraint.string_list = pageSizes_.data();
    d[kOptPageWidth] = Value(SANE_NAME_PAGE_WIDTH, SANE_TITLE_PAGE_WIDTH,
                             "The width of the sheet as fed: the scan area lies within it",
                             SANE_TYPE_FIXED, SANE_UNIT_MM);
    d[kOptPageHeight] = Value(SANE_NAME_PAGE_HEIGHT, SANE_TITLE_PAGE_HEIGHT,
                              "The length of the sheet as fed: the scan area lies within it",
                              SANE_TYPE_FIXED, SANE_UNIT_MM);
    pageWidthRange_ = {kShortestPage, kMaxAcross, 0};
    pageHeightRange_ = {kShortestPage, kMaxAlong, 0};
    RangeOf(&d[kOptPageWidth], &pageWidthRange_);
    RangeOf(&d[kOptPageHeight], &pageHeightRange_);
    d[kOptTlX] = Value(SANE_NAME_SCAN_TL_X, SANE_TITLE_SCAN_TL_X, SANE_DESC_SCAN_TL_X, SANE_TYPE_FIXED, SANE_UNIT_MM);
    d[kOptTlY] = Value(SANE_NAME_SCAN_TL_Y, SANE_TITLE_SCAN_TL_Y, SANE_DESC_SCAN_TL_Y, SANE_TYPE_FIXED, SANE_UNIT_MM);
    d[kOptBrX] = Value(SANE_NAME_SCAN_BR_X, SANE_TITLE_SCAN_BR_X, SANE_DESC_SCAN_BR_X, SANE_TYPE_FIXED, SANE_UNIT_MM);
    d[kOptBrY] = Value(SANE_NAME_SCAN_BR_Y, SANE_TITLE_SCAN_BR_Y, SANE_DESC_SCAN_BR_Y, SANE_TYPE_FIXED, SANE_UNIT_MM);
    // Both corners share one range per direction, so updating acrossRange_ or alongRange_ moves
    // the limits of two options at once. SetPage below gives the ranges their first values.
    RangeOf(&d[kOptTlX], &acrossRange_);
    RangeOf(&d[kOptBrX], &acrossRange_);
    RangeOf(&d[kOptTlY], &alongRange_);
    RangeOf(&d[kOptBrY], &alongRange_);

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
    // Without SANE_CAP_SOFT_SELECT the option is not settable and Set refuses it. Its value comes
    // from the scanner through Handle::ButtonPressed, not from Get.
    d[kOptButton].cap = SANE_CAP_HARD_SELECT | SANE_CAP_SOFT_DETECT;

    resolution_ = Nearest(abilities_.resolutions, 300);
    SetPage(MmFromHundredths(kPageSizes[0].across), MmFromHundredths(kPageSizes[0].along));
    // While this bit is set the threshold can be neither read nor set. Set clears it when the mode
    // becomes line art and puts it back for other modes.
    d[kOptThreshold].cap |= SANE_CAP_INACTIVE;
}

const SANE_Option_Descriptor* Options::Descriptor(SANE_Int option) const {
    if (option < 0 || option >= kOptionCount) return nullptr;
    return &descriptors_[size_t(option)];
}

// The value must not be null and must have room for the option's size; sane_lumo_control_option
// has ruled out null, groups, buttons and inactive options before it calls this.
SANE_Status Options::Get(SANE_Int option, void* value) const {
    auto word = static_cast<SANE_Word*>(value);
    switch (option) {
        case kOptCount: *word = kOptionCount; break;
        case kOptMode: strcpy(static_cast<char*>(value), mode_.c_str()); break;
        case kOptSource: strcpy(static_cast<char*>(value), kSourceAdf); break;
        case kOptPageSize: strcpy(static_cast<char*>(value), pageSize_.c_str()); break;
        case kOptResolution: *word = resolution_; break;
        case kOptPreview: *word = preview_ ? SANE_TRUE : SANE_FALSE; break;
        // Indexing by difference relies on the option numbers being consecutive: width then height
        // here, and left, top, right, bottom for the area below.
        case kOptPageWidth: case kOptPageHeight: *word = page_[option - kOptPageWidth]; break;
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
    // The value as the front end gave it: strings up to the option's size, words copied out.
    SANE_Word word = 0;
    std::string text;
    if (d->type == SANE_TYPE_STRING)
        text.assign(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), size_t(d->size)));
    else
        memcpy(&word, value, sizeof word);
    // Kept to detect an adjustment at the end. For strings both words stay 0, so the text is never
    // overwritten there.
    const SANE_Word asked = word;
    auto inList = [&text](const SANE_String_Const* list) {
        for (; *list; ++list)
            if (text == *list) return true;
        return false;
    };
    switch (option) {
        case kOptMode: {
            if (!inList(modes_.data())) return SANE_STATUS_INVAL;
            mode_ = text;
            if (Lineart()) descriptors_[kOptThreshold].cap &= ~SANE_CAP_INACTIVE;
            else descriptors_[kOptThreshold].cap |= SANE_CAP_INACTIVE;
            changes |= SANE_INFO_RELOAD_PARAMS | SANE_INFO_RELOAD_OPTIONS;
            break;
        }
        // The source is a single choice, so a valid name is accepted and nothing needs storing.
        case kOptSource:
            if (!inList(kSources)) return SANE_STATUS_INVAL;
            break;
        case kOptPreview:
            if (word != SANE_TRUE && word != SANE_FALSE) return SANE_STATUS_INVAL;
            preview_ = word == SANE_TRUE;
            changes |= SANE_INFO_RELOAD_PARAMS;
            break;
        case kOptPageSize: {
            if (!inList(pageSizes_.data())) return SANE_STATUS_INVAL;
            // A preset also resets the scan area to the whole page. The custom entry matches no
            // preset, so the page and area stay as they are and only the reported name changes.
            for (const PageSize& p : kPageSizes)
                if (text == p.name) SetPage(MmFromHundredths(p.across), MmFromHundredths(p.along));
            pageSize_ = text;
            changes |= SANE_INFO_RELOAD_PARAMS | SANE_INFO_RELOAD_OPTIONS;
            break;
        }
        case kOptResolution:
            word = Nearest(abilities_.resolutions, word);
            resolution_ = word;
            changes |= SANE_INFO_RELOAD_PARAMS;
            break;
        case kOptPageWidth: case kOptPageHeight: {
            Clamp(*d->constraint.range, &word);
            page_[option - kOptPageWidth] = word;
            acrossRange_.max = page_[0];
            alongRange_.max = page_[1];
            // Even entries are the across positions, odd ones the along positions. Shortening a
            // page from 91.44 mm to 50 mm pulls a bottom edge at 91.44 up to 50; lengthening it
            // again leaves the edge at 50.
            for (int i = 0; i < 4; ++i) Clamp(i % 2 ? alongRange_ : acrossRange_, &area_[i]);
            MatchPageSize();
            changes |= SANE_INFO_RELOAD_PARAMS | SANE_INFO_RELOAD_OPTIONS;
            break;
        }
        // The corners are not compared with each other, so a front end may set them in any order.
        // If left ends up beyond right, Parameters gives 0 pixels and Handle::Start answers
        // SANE_STATUS_INVAL.
        case kOptTlX: case kOptTlY: case kOptBrX: case kOptBrY: {
            Clamp(*d->constraint.range, &word);
            area_[option - kOptTlX] = word;
            changes |= SANE_INFO_RELOAD_PARAMS;
            break;
        }
        case kOptBrightness: case kOptContrast: case kOptThreshold: {
            Clamp(*d->constraint.range, &word);
            (option == kOptBrightness ? brightness_ : option == kOptContrast ? contrast_ : threshold_) = word;
            break;
        }
        default: return SANE_STATUS_INVAL;
    }
    // The front end learns the value really taken: 310 dpi with 300 and 350 on offer is written
    // back as 300 and flagged inexact.
    if (word != asked) {
        memcpy(value, &word, sizeof word);
        changes |= SANE_INFO_INEXACT;
    }
    if (info) *info = changes;
    return SANE_STATUS_GOOD;
}

void Options::SetPage(SANE_Fixed width, SANE_Fixed height) {
    page_[0] = width;
    page_[1] = height;
    acrossRange_ = {0, width, 0};
    alongRange_ = {0, height, 0};
    const SANE_Fixed whole[4] = {0, 0, width, height};
    std::copy(whole, whole + 4, area_);
    // Has to follow the assignment of page_, which it compares with the presets.
    MatchPageSize();
}

// The comparison is exact, so a page one fixed-point step away from a preset is reported as
// custom.
void Options::MatchPageSize() {
    pageSize_ = kPageCustom;
    for (const PageSize& p : kPageSizes)
        if (page_[0] == MmFromHundredths(p.across) && page_[1] == MmFromHundredths(p.along))
            pageSize_ = p.name;
}

std::array<int16_t, 4> Options::FrameHundredths() const {
    return {HundredthsFromMm(area_[0]), HundredthsFromMm(area_[1]), HundredthsFromMm(area_[2]),
            HundredthsFromMm(area_[3])};
}

ScanSettings Options::Settings() const {
    ScanSettings s{};
    // Line art is scanned in gray too; Handle::NextRow reduces it to single bits with the
    // threshold.
    s.scanMode = mode_ == kModeColor ? Color : Gray;
    // Entry 1 is the lowest resolution, since Handle::Abilities lists them in ascending order. The
    // chosen resolution_ is left alone and applies again once preview is off.
    s.resolution = int16_t(preview_ ? abilities_.resolutions[1] : resolution_);
    for (ChannelTone& t : s.tone) t = {int16_t(brightness_), int16_t(contrast_), 10, 255, 0};
    s.halftone = 1;
    const auto [left, top, right, bottom] = FrameHundredths();
    s.left = left;
    s.top = top;
    s.right = right;
    s.bottom = bottom;
    return s;
}

// This is the size expected before a scan; Handle::Start puts the driver's own width and height in
// its place for the page in progress.
SANE_Parameters Options::Parameters() const {
    const ScanSettings s = Settings();
    SANE_Parameters p{};
    p.last_frame = SANE_TRUE;
    p.pixels_per_line = std::max(0, (s.right - s.left) * s.resolution / 100);
    // A 360 hundredths long area at 300 dpi gives 360 * 300 / 100 = 1080 lines. A fraction is
    // dropped, and a reversed area gives 0 instead of a negative count.
    p.lines = std::max(0, (s.bottom - s.top) * s.resolution / 100);
    if (Lineart()) {
        p.format = SANE_FRAME_GRAY;
        p.depth = 1;
        // Rows are padded to whole bytes: 1083 pixels need 136.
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
