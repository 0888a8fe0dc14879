/*
 * Moves the session's scan settings between gSession.settings and the profile, and can first point
 * the profile at a file of the calling application's own. Loading and saving work out their
 * section the same way and share one table of tone keys, so a saved value is found again under the
 * same name. Checks happen on loading only. The profile switch has to come before a load that
 * should read the application's own file, and a driver has to be loaded before a stored filter can
 * be kept.
 */
#include "datasource/engine/settings_store.h"

#include <cstring>
#include <string>

#include "datasource/engine/catalogue.h"
#include "datasource/engine/driver.h"
#include "datasource/twain/session.h"
#include "platform/application.h"

namespace lumo {
namespace {

constexpr const char* kScanSettingsSection = "Scan Settings";
// Indexed like the record's tone array, so the order here decides which channel a stored key
// belongs to.
constexpr const char* kToneChannels[4] = {"A", "R", "G", "B"};

// The member pointer lets one loop read or write each tone value: 4 channels by 5 rows make 20
// keys, such as "R_gamma" for channel 1.
struct ToneKey {
    const char* suffix;
    int16_t ChannelTone::*field;
    int16_t defaultValue, minimum, maximum;
};

constexpr ToneKey kToneKeys[5] = {
    {"bright", &ChannelTone::bright, 0, -100, 100},
    {"contrast", &ChannelTone::contrast, 0, -100, 100},
    {"gamma", &ChannelTone::gamma, 10, 1, 99},
    {"highlight", &ChannelTone::highlight, 255, 1, 255},
    {"shadow", &ChannelTone::shadow, 0, 0, 254},
};

std::string SectionName(const char* setName) {
    // The stored name wins over setName; with neither, the section is "Untitle_SET".
    std::string set = platform::GetProfileStringU8(kScanSettingsSection, "Current Setting",
                                                   setName ? setName : "Untitle");
    set += "_SET";
    return set;
}

// Profile integers are narrowed to the record's 16 bits before they are checked.
int16_t Read(const std::string& section, const char* key, int16_t defaultValue) {
    return int16_t(platform::GetProfileIntU8(section.c_str(), key, defaultValue));
}

// Both limits are inclusive. The default is returned as it is, without being checked against them.
int16_t ReadInRange(const std::string& section, const char* key, int16_t defaultValue,
                    int minimum, int maximum) {
    int16_t value = Read(section, key, defaultValue);
    return value < minimum || value > maximum ? defaultValue : value;
}

std::string ToneKeyName(int channel, const ToneKey& key) {
    std::string name = kToneChannels[channel];
    name += '_';
    name += key.suffix;
    return name;
}

}  // namespace

void LoadScanSettings(const char* setName) {
    ScanSettings& s = gSession.settings;
    const std::string section = SectionName(setName);

    const bool color = IsColorCapable();
    s.scanMode = Read(section, "scan mode", color ? Color : Gray);
    // An unknown mode becomes gray even where the default is colour, and so does a stored colour
    // mode on a device without colour. The test relies on Gray and Color being the lowest and
    // highest mode values.
    if (s.scanMode < Gray || s.scanMode > Color || (s.scanMode == Color && !color)) s.scanMode = Gray;

    s.resolution = ReadInRange(section, "resolution", 300, 50, MaxResolution());

    // Plain reads: these fields take whatever 16-bit value the profile holds. The key "compress"
    // belongs to doubleSide, and SaveScanSettings uses the same pairing.
    s.doubleSide = Read(section, "compress", 0);
    s.trimEdge = Read(section, "trimedge", 0);
    s.deskew = Read(section, "Deskew", 0);
    s.scanPage = Read(section, "Scan Page", 0);
    s.autoScan = Read(section, "Auto Scan", 0);
    s.halftone = Read(section, "halftone", 1);
    s.paperSource = Read(section, "Paper Source", 0);
    s.paperType = Read(section, "Paper Type", 0);
    s.qualityScan = Read(section, "Quality Scan", 0);

    s.threshold = ReadInRange(section, "Threshold", 128, 0, 255);
    s.exposureTime = ReadInRange(section, "Exposure Time", 0, 0, 255);

    // The driver's return value is the upper limit for the filter, and the names themselves are
    // dropped. Without a driver the limit stays 0, so any stored filter falls back to 0.
    int16_t filters = 0;
    if (gSession.driverModule && gSession.driverCalls.GetFilterNames) {
        char names[260] = {};
        filters = int16_t(gSession.driverCalls.GetFilterNames(names));
    }
    s.filterType = ReadInRange(section, "Filter Type", 0, 0, filters);

    s.inversion = Read(section, "Inversion", 0);
    s.colorMatch = Read(section, "Color Match", 0);
    s.channel = ReadInRange(section, "Channel", 0, 0, 3);

    for (int channel = 0; channel < 4; ++channel)
        for (const ToneKey& key : kToneKeys)
            s.tone[channel].*key.field = ReadInRange(section, ToneKeyName(channel, key).c_str(),
                                                     key.defaultValue, key.minimum, key.maximum);

    s.top = ReadInRange(section, "Top", 0, 0, 1400);
    s.bottom = ReadInRange(section, "Bottom", 1100, 0, 1400);
    s.left = ReadInRange(section, "Left", 0, 0, 401);
    s.right = ReadInRange(section, "Right", 850, 0, 401);
    // Edges that pass their own ranges can still be reversed or too close together. Under half an
    // inch either way, all four are replaced together: left 380 and right 401 span only 21, so top
    // and bottom are reset as well.
    if (s.right - s.left < 50 || s.bottom - s.top < 50) {
        s.top = 0, s.left = 0, s.bottom = 1100, s.right = 850;
    }

    // Not read from the profile: a load starts it at 0 whatever was saved.
    s.scanSize = 0;
}

void SaveScanSettings(const char* setName) {
    const ScanSettings& s = gSession.settings;
    const std::string section = SectionName(setName);
    auto write = [&](const char* key, int16_t value) {
        platform::WriteProfileIntU8(section.c_str(), key, value);
    };
    write("scan mode", s.scanMode);
    write("resolution", s.resolution);
    write("compress", s.doubleSide);
    write("trimedge", s.trimEdge);
    write("Deskew", s.deskew);
    write("Scan Page", s.scanPage);
    write("Auto Scan", s.autoScan);
    write("halftone", s.halftone);
    write("Paper Source", s.paperSource);
    write("Quality Scan", s.qualityScan);
    write("Threshold", s.threshold);
    write("Exposure Time", s.exposureTime);
    write("Paper Type", s.paperType);
    write("Filter Type", s.filterType);
    write("Inversion", s.inversion);
    write("Color Match", s.colorMatch);
    write("Channel", s.channel);
    for (int channel = 0; channel < 4; ++channel)
        for (const ToneKey& key : kToneKeys)
            write(ToneKeyName(channel, key).c_str(), s.tone[channel].*key.field);
    write("Top", s.top);
    write("Left", s.left);
    write("Bottom", s.bottom);
    write("Right", s.right);
    write("scan size", s.scanSize);
}

void BuildOemProfileName(const char* productName, char* buffer, unsigned size) {
    std::string name;
    for (size_t i = 0; i < 8 && productName[i]; ++i) {
        // Unsigned, so that bytes above 0x7F do not turn negative and count as control characters.
        unsigned char c = static_cast<unsigned char>(productName[i]);
        // Blanks become '_' as always; so does anything that could name another folder.
        bool unsafe = c == ' ' || c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F;
        name += unsafe ? '_' : char(c);
    }
    // Only the leading run of dots is replaced, so "..a" becomes "__a" while "a.b" keeps its dot.
    // This and the empty-name case come before the extension, whose own dot would otherwise lead
    // the name.
    for (size_t i = 0; i < name.size() && name[i] == '.'; ++i) name[i] = '_';
    if (name.empty()) name.push_back('_');
    name += ".INI";
    CopyText(buffer, size, name.c_str());
}

void ApplyOemSwitch() {
    // A missing key counts as 0 and leaves the current profile in use.
    if (platform::GetProfileIntU8(kScanSettingsSection, "OEM", 0) != 1) return;
    // One zeroed byte more than the identity's field, so the name ends even when it fills the
    // field completely.
    char productName[sizeof(TW_STR32) + 1] = {};
    memcpy(productName, gSession.appIdentity.ProductName, sizeof(TW_STR32));
    BuildOemProfileName(productName, gSession.profileFilePath, sizeof gSession.profileFilePath);
    platform::TheApp().profileName = gSession.profileFilePath;
}

}  // namespace lumo
