// The application object of a module, as a class library keeps it: the application name, which
// is the module's base file name (the data source's product key), the help file path and the
// profile name. The help path and profile name are plain pointers so that the data source can put
// its own buffers in and the saved values back, exactly as it swaps them around an open. Its
// profile functions carry the suffix U8 of the platform's UTF-8 forms of Win32 functions
// (platform/window.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

struct Application {
    const char* appName = "";
    const char* helpFilePath = "";
    const char* profileName = "";
};

Application& TheApp();

// Initialises the application object for the module at modulePath: the name is the path without
// everything from its last '.' and without everything up to its last '/', '\' or ':'; the help
// path is the module path with its extension replaced by ".HLP"; the profile name is the
// application name followed by ".INI".
void InitApplication(std::string_view modulePath);

// The profile functions of the application object: they address the file that profileName names.
int32_t GetProfileIntU8(const char* section, const char* key, int32_t defaultValue);
std::string GetProfileStringU8(const char* section, const char* key, const char* defaultValue);
bool WriteProfileIntU8(const char* section, const char* key, int32_t value);
bool WriteProfileStringU8(const char* section, const char* key, const char* value);

}  // namespace platform
