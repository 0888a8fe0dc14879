#include "platform/language.h"

#include "platform/win32/windows_api.h"

namespace platform {

// The user's locale ("de-CH") read as the POSIX name it corresponds to.
uint16_t GetSystemDefaultLangID() {
    wchar_t name[LOCALE_NAME_MAX_LENGTH];
    if (GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) == 0)
        return LangIdFromLocale(nullptr);
    std::string locale = win32::Narrow(name);
    for (char& c : locale)
        if (c == '-') c = '_';
    return LangIdFromLocale(locale.c_str());
}

}  // namespace platform
