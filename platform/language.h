// The system default language as a Windows language identifier (primary language in the low
// 10 bits, sublanguage above), read from the locale: LC_ALL, then LC_MESSAGES, then LANG
// ("de_CH.UTF-8" gives 0x0807). "C", "POSIX" or nothing set give English (United States).
#pragma once

#include <cstdint>

namespace platform {

uint16_t GetSystemDefaultLangID();

// The identifier for a locale name such as "es_ES.UTF-8" or "fr"; a language without a known
// country gets its default sublanguage, an unknown language English (United States).
uint16_t LangIdFromLocale(const char* locale);

}  // namespace platform
