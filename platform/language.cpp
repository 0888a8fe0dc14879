/*
 * Turns a locale name into a 16-bit language identifier through two constant tables. The name
 * loses its encoding and modifier, is looked up whole as language and country, and then by
 * language alone, where the default sublanguage is filled in. Whatever matches neither table, like
 * an empty or null name, ends as English (United States).
 */
#include "platform/language.h"

#include <cstring>
#include <string>

namespace platform {
namespace {

constexpr uint16_t kEnglishUS = 0x0409;

struct LanguageRow {
    const char* language;
    uint16_t primary;
};

// Primary language identifiers.
constexpr LanguageRow kLanguages[] = {
    {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06},
    {"de", 0x07}, {"el", 0x08}, {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C},
    {"he", 0x0D}, {"hu", 0x0E}, {"is", 0x0F}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12},
    {"nl", 0x13}, {"nb", 0x14}, {"no", 0x14}, {"pl", 0x15}, {"pt", 0x16}, {"ro", 0x18},
    {"ru", 0x19}, {"hr", 0x1A}, {"sk", 0x1B}, {"sq", 0x1C}, {"sv", 0x1D}, {"th", 0x1E},
    {"tr", 0x1F}, {"id", 0x21}, {"uk", 0x22}, {"sl", 0x24}, {"et", 0x25}, {"lv", 0x26},
    {"lt", 0x27}, {"vi", 0x2A},
};

struct CountryRow {
    const char* locale;  // language_COUNTRY
    uint16_t langId;
};

// Full identifiers where the country picks a sublanguage other than the default one.
constexpr CountryRow kCountries[] = {
    {"zh_TW", 0x0404}, {"zh_CN", 0x0804}, {"zh_HK", 0x0C04}, {"zh_SG", 0x1004}, {"zh_MO", 0x1404},
    {"de_DE", 0x0407}, {"de_CH", 0x0807}, {"de_AT", 0x0C07}, {"de_LU", 0x1007}, {"de_LI", 0x1407},
    {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009}, {"en_NZ", 0x1409},
    {"en_IE", 0x1809}, {"fr_FR", 0x040C}, {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C},
    {"fr_LU", 0x140C}, {"fr_MC", 0x180C}, {"it_IT", 0x0410}, {"it_CH", 0x0810}, {"es_ES", 0x0C0A},
    {"es_MX", 0x080A}, {"es_GT", 0x100A}, {"es_CR", 0x140A}, {"es_PA", 0x180A}, {"es_DO", 0x1C0A},
    {"es_VE", 0x200A}, {"es_CO", 0x240A}, {"es_PE", 0x280A}, {"es_AR", 0x2C0A}, {"es_EC", 0x300A},
    {"es_CL", 0x340A}, {"es_UY", 0x380A}, {"es_PY", 0x3C0A}, {"es_BO", 0x400A}, {"es_SV", 0x440A},
    {"es_HN", 0x480A}, {"es_NI", 0x4C0A}, {"es_PR", 0x500A}, {"es_US", 0x540A}, {"sv_SE", 0x041D},
    {"sv_FI", 0x081D}, {"pt_BR", 0x0416}, {"pt_PT", 0x0816}, {"nl_NL", 0x0413}, {"nl_BE", 0x0813},
    {"ja_JP", 0x0411}, {"ko_KR", 0x0412},
};

}  // namespace

uint16_t LangIdFromLocale(const char* locale) {
    if (!locale || !*locale) return kEnglishUS;
    std::string name = locale;
    // "de_CH.UTF-8" and "de_CH@euro" both become "de_CH"; without either mark find_first_of gives
    // npos and substr keeps the whole name.
    name = name.substr(0, name.find_first_of(".@"));
    if (name == "C" || name == "POSIX") return kEnglishUS;
    // This has to come before the language table, which would give "de_CH" 0x0407 in place of
    // 0x0807. The comparison is case-sensitive.
    for (const CountryRow& row : kCountries)
        if (name == row.locale) return row.langId;
    std::string language = name.substr(0, name.find('_'));
    // 0x0400 is sublanguage 1 above the 10 primary bits: "fi_FI" has no country row, so "fi"
    // (0x0B) gives 0x040B. A bare "es" gives 0x040A, while "es_ES" gives 0x0C0A above.
    for (const LanguageRow& row : kLanguages)
        if (language == row.language) return uint16_t(0x0400 | row.primary);
    return kEnglishUS;
}

}  // namespace platform
