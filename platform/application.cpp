/*
 * Derives a module's names from its path and sends the profile calls to the file that the
 * application object names at that moment. InitApplication has to run before them, as profileName
 * is an empty string until then. Because the name is read at each call, swapping the pointer
 * redirects reads and writes alike.
 */
#include "platform/application.h"

#include "platform/profile.h"

namespace platform {
namespace {

// Storage of the values InitApplication computes; the pointers in the application object may be
// replaced by others for a while.
struct Defaults {
    std::string appName;
    std::string helpFilePath;
    std::string profileName;
};

Defaults& TheDefaults() {
    static Defaults defaults;
    return defaults;
}

}  // namespace

Application& TheApp() {
    static Application app;
    return app;
}

void InitApplication(std::string_view modulePath) {
    Defaults& d = TheDefaults();
    std::string path(modulePath);
    size_t dot = path.rfind('.');
    std::string stem = dot == std::string::npos ? path : path.substr(0, dot);
    size_t sep = stem.find_last_of("/\\:");
    d.appName = sep == std::string::npos ? stem : stem.substr(sep + 1);
    // C:\DS\SCAN.DS gives the stem C:\DS\SCAN, the help path C:\DS\SCAN.HLP, the name SCAN and the
    // profile SCAN.INI.
    d.helpFilePath = stem + ".HLP";
    d.profileName = d.appName + ".INI";

    // The object borrows the strings' buffers. A later call assigns the strings anew, so pointers
    // saved before it must not be put back after it.
    Application& app = TheApp();
    app.appName = d.appName.c_str();
    app.helpFilePath = d.helpFilePath.c_str();
    app.profileName = d.profileName.c_str();
}

int32_t GetProfileIntU8(const char* section, const char* key, int32_t defaultValue) {
    return GetPrivateProfileIntU8(section, key, defaultValue, TheApp().profileName);
}

std::string GetProfileStringU8(const char* section, const char* key, const char* defaultValue) {
    return GetPrivateProfileStringU8(section, key, defaultValue, TheApp().profileName);
}

bool WriteProfileIntU8(const char* section, const char* key, int32_t value) {
    return WriteProfileStringU8(section, key, std::to_string(value).c_str());
}

bool WriteProfileStringU8(const char* section, const char* key, const char* value) {
    return WritePrivateProfileStringU8(section, key, value, TheApp().profileName);
}

}  // namespace platform
