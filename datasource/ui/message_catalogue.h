// The message catalogue: every text the data source shows, in its nine user-interface languages,
// and the rule that picks the language (the user's choice in the profile, else the system
// language, else English). Texts are UTF-8 here, which is what our window system takes; the
// 8-bit form in the language's code page is made by the platform for whoever needs that form.
#pragma once

#include <cstdint>
#include <string>

namespace lumo {

// Language codes as they are stored in the profile (section "MAIN", key "Language").
using LanguageCode = int16_t;
constexpr LanguageCode kLanguageEnglish = 1210;
constexpr LanguageCode kLanguageFrench = 1214;
constexpr LanguageCode kLanguageGerman = 1215;
constexpr LanguageCode kLanguageItalian = 1216;
constexpr LanguageCode kLanguageSpanish = 1219;
constexpr LanguageCode kLanguageSwedish = 1220;
constexpr LanguageCode kLanguageChineseTraditional = 1221;
constexpr LanguageCode kLanguageChineseSimplified = 1222;
constexpr LanguageCode kLanguageJapanese = 1223;
// No language chosen yet: the default when the profile key is read, never a catalogue key.
constexpr LanguageCode kLanguageNone = 1299;

enum class MessageId {
    MsgCalibrationDone,
    MsgCalibrationFailed,
    MsgNoCommunication,
    MsgPaperNotFed,
    MsgNoPaper,
    MsgAbortedByUser,
    MsgPaperJam,
    MsgDiskFull,
    MsgPortBusy,
    MsgOutOfMemory,
    TitleCustomSize,
    LabelWidth,
    LabelHeight,
    LabelLanguage,
    ButtonCancel,
    ButtonOk,
    TitleCalibration,
    TextCalibrationWhy,
    TextCalibrationHow,
    LabelBlackWhite,
    LabelGray,
    LabelColor,
    LabelResolution,
    LabelPaperSize,
    LabelBrightness,
    LabelContrast,
    LabelThreshold,
    ButtonDefault,
    ButtonCalibrate,
    ButtonScan,
    ButtonRetry,
    LabelPhoto4x6,
    LabelPhoto3x5,
    LabelCardLandscape,
    LabelCardPortrait,
    LabelImageType,
    LabelCustom,
    LabelDefaultSize,
    MsgInsertCard,
    MsgPlaceSecondSide,
    LabelTwoSides,
    LabelBusinessCard,
};
constexpr int kMessageCount = int(MessageId::LabelBusinessCard) + 1;

// The nine languages in the catalogue's column order.
constexpr LanguageCode kCatalogueLanguages[9] = {kLanguageEnglish,
                                                 kLanguageFrench,
                                                 kLanguageGerman,
                                                 kLanguageItalian,
                                                 kLanguageSpanish,
                                                 kLanguageSwedish,
                                                 kLanguageChineseTraditional,
                                                 kLanguageChineseSimplified,
                                                 kLanguageJapanese};

// The catalogue: one row per MessageId (in enum order), one UTF-8 text per language column.
// Where a language has no translation its column holds the English text.
struct MessageRow {
    MessageId id;
    const char* text[9];
};
extern const MessageRow kMessageCatalogue[kMessageCount];

// The effective language: the profile's "MAIN" / "Language" value when one is stored (taken as
// it is, even when it is none of the nine), else the language the system's default language
// identifier maps to, else English. Read afresh on every call.
LanguageCode ResolveLanguage();

// The catalogue language for a system language identifier (0x0C0A gives Spanish).
LanguageCode LanguageForSystemLangId(uint16_t langId);

// True for the nine codes of the catalogue.
bool IsCatalogueLanguage(LanguageCode language);

// The text of id in language (UTF-8). A code that is none of the nine reads as English.
const char* CatalogueText(MessageId id, LanguageCode language);

// The language's Windows code page: 1252, or 950, 936 and 932 for the Chinese and Japanese texts.
uint32_t CodePageOf(LanguageCode language);

// The text in the language's 8-bit code page; false when it cannot be converted.
bool CatalogueTextInCodePage(MessageId id, LanguageCode language, std::string* out);

// Default unit of the custom paper size: 0 (inches) for English, 1 (millimetres) otherwise.
int32_t DefaultSizeUnit(LanguageCode language);

}  // namespace lumo
