/*
 * Derives the language from the first non-empty variable among LC_ALL, LC_MESSAGES and LANG, or
 * from a null locale.
 */
#include "platform/language.h"

#include <cstdlib>
#include <initializer_list>

namespace platform {

uint16_t GetSystemDefaultLangID() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = getenv(var);
        if (value && *value) return LangIdFromLocale(value);
    }
    return LangIdFromLocale(nullptr);
}

}  // namespace platform
