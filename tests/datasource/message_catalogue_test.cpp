// The message catalogue, the language rule and the scan error texts.
#include "datasource/ui/message_catalogue.h"

#include <cstring>
#include <set>

#include "datasource/engine/scan_errors.h"
#include "platform/application.h"
#include "platform/window.h"
#include "support/test_support.h"

namespace lumo::test {
namespace {

using enum MessageId;

// A profile of our own and a chosen system locale for each test.
class LanguageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::InitApplication((scratch.path() / "LUMOA6.ds").generic_string());
        profile_ = (scratch.path() / "LUMOA6.INI").generic_string();
        // The application keeps a bare pointer into profile_, so the string must not be changed or
        // destroyed while the profile is in use.
        platform::TheApp().profileName = profile_.c_str();
        // LC_ALL and LC_MESSAGES take precedence over LANG. With either of them set, System()
        // would have no effect.
        UnsetEnv("LC_ALL");
        UnsetEnv("LC_MESSAGES");
    }
    // The environment belongs to the whole process; without this the last locale would leak into
    // later tests.
    void TearDown() override { UnsetEnv("LANG"); }
    void System(const char* locale) { SetEnv("LANG", locale); }
    // Takes no file name: the key goes to the profile that SetUp made current.
    void Stored(const char* value) { platform::WriteProfileStringU8("MAIN", "Language", value); }

    ScratchDir scratch;
    std::string profile_;
};

#ifndef _WIN32  // POSIX files, processes and users
// A stored number wins over the locale, but not each number is taken: 1299 gives way to the
// system's German, while 1211 is kept although it has no texts of its own. Only the low 16 bits
// count, so 66746 - 65536 = 1210 reads as English. The size unit is 0 for English and for 1211,
// and 1 for the other languages listed.
TEST_F(LanguageTest, ResolveLanguageTakesTheStoredChoiceElseTheSystemLanguage) {
    struct Case {
        const char* stored;  // null: no key
        const char* locale;
        LanguageCode language;
        int32_t sizeUnit;
    } cases[] = {
        {nullptr, "es_ES.UTF-8", kLanguageSpanish, 1},  // 0x0C0A, modern sort
        {nullptr, "sv_SE.UTF-8", kLanguageEnglish, 0},  // Swedish is never chosen by itself
        {nullptr, "en_GB.UTF-8", kLanguageEnglish, 0},
        {nullptr, "C", kLanguageEnglish, 0},
        {nullptr, "de_CH", kLanguageGerman, 1},
        {nullptr, "fr_CA", kLanguageFrench, 1},
        {nullptr, "it_CH", kLanguageItalian, 1},
        {nullptr, "zh_TW.Big5", kLanguageChineseTraditional, 1},
        {nullptr, "zh_CN", kLanguageChineseSimplified, 1},
        {nullptr, "zh_HK", kLanguageEnglish, 0},  // the whole identifier counts
        {nullptr, "ja_JP", kLanguageJapanese, 1},
        {"1220", "en_US", kLanguageSwedish, 1},
        {"1210", "de_DE", kLanguageEnglish, 0},
        {"1299", "de_DE", kLanguageGerman, 1},
        {"1211", "de_DE", 1211, 0},   // kept as stored, shown as English
        {"66746", "de_DE", 1210, 0},  // low 16 bits: 66746 = 0x104BA
    };
    for (const Case& c : cases) {
        // Removes the key the previous row stored; a row with a null choice needs a profile
        // without one.
        std::filesystem::remove(profile_);
        if (c.stored) Stored(c.stored);
        System(c.locale);
        LanguageCode got = ResolveLanguage();
        EXPECT_EQ(got, c.language) << c.locale << " " << (c.stored ? c.stored : "-");
        // Asked with the resolved language, so a wrong language can show up here as a second
        // failure.
        EXPECT_EQ(DefaultSizeUnit(got), c.sizeUnit) << c.locale;
    }
}
#endif

// The low ten bits of an identifier name the primary language, but the lookup goes by the whole
// value. 0x0407, 0x1407 and 0x1807 are all German by those bits; the first two give 1215, the
// third falls back to English, 1210. Swedish, 0x041D, falls back as well and is reached only
// through a stored choice.
TEST_F(LanguageTest, SystemIdentifiersMapAsTheTableSays) {
    struct Case {
        uint16_t langId;
        LanguageCode language;
    } cases[] = {
        {0x0404, 1221}, {0x0804, 1222}, {0x0C04, 1210}, {0x1004, 1210}, {0x1404, 1210},
        {0x0411, 1223}, {0x0407, 1215}, {0x1407, 1215}, {0x1807, 1210}, {0x040C, 1214},
        {0x180C, 1214}, {0x1C0C, 1210}, {0x0410, 1216}, {0x0810, 1216}, {0x0C10, 1210},
        {0x040A, 1219}, {0x4C0A, 1219}, {0x500A, 1210}, {0x000A, 1210}, {0x041D, 1210},
        {0x0409, 1210}, {0x0809, 1210},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LanguageForSystemLangId(c.langId), c.language) << std::hex << c.langId;
}

// ResolveLanguage has to read the profile at each call; a remembered result would still give
// "Sprache" the second time. The English locale makes sure that neither answer comes from the
// system.
TEST_F(LanguageTest, AChangedChoiceTakesEffectAtTheNextCall) {
    System("en_US");
    Stored("1215");
    EXPECT_STREQ(CatalogueText(LabelLanguage, ResolveLanguage()), "Sprache");
    Stored("1214");
    EXPECT_STREQ(CatalogueText(LabelLanguage, ResolveLanguage()), "Langue");
}

TEST(MessageCatalogue, SamplesAndEnglishTextsStandAsGiven) {
    EXPECT_STREQ(CatalogueText(MsgNoCommunication, kLanguageEnglish),
                 "Unable to communicate with the scanner.\n\nPlease check that the scanner cable "
                 "is properly connected to the scanner and the computer.");
    EXPECT_STREQ(CatalogueText(MsgPaperNotFed, kLanguageEnglish),
                 "Scanning is aborted due to paper not feed properly!");
    EXPECT_STREQ(CatalogueText(LabelPhoto4x6, kLanguageEnglish), "Large Photo Size (4\" x 6\")");
    const char* why = CatalogueText(TextCalibrationWhy, kLanguageEnglish);
    // The closing space is part of the text and must survive edits to the table.
    EXPECT_EQ(why[strlen(why) - 1], ' ');

    // The three arrays run in parallel, so a language added to one needs an entry in the others. A
    // null label leaves that language out of the label check.
    const LanguageCode european[] = {kLanguageFrench, kLanguageGerman, kLanguageItalian,
                                     kLanguageSpanish, kLanguageSwedish};
    const char* language[] = {"Langue", "Sprache", "Lingua", "Idioma", nullptr};
    const char* cancel[] = {"Annuler", "Abbrechen", "Cancella", "Cancelar", "Avbryt"};
    for (int i = 0; i < 5; ++i) {
        if (language[i]) {
            EXPECT_STREQ(CatalogueText(LabelLanguage, european[i]), language[i]);
        }
        EXPECT_STREQ(CatalogueText(ButtonCancel, european[i]), cancel[i]);
    }

    // Entries that stay English, and the languages that translate them anyway.
    struct Kept {
        MessageId id;
        std::set<LanguageCode> translated;
    } kept[] = {
        {LabelTwoSides, {kLanguageChineseTraditional}},
        {MsgPlaceSecondSide, {kLanguageChineseTraditional}},
        {LabelThreshold, {kLanguageChineseTraditional, kLanguageJapanese}},
    };
    for (const Kept& k : kept)
        for (LanguageCode l : kCatalogueLanguages) {
            // Compares the contents, not the pointers, so a translation spelled just like the
            // English counts as English. For LabelTwoSides, Traditional Chinese is in the set and
            // has to differ, while French is not and has to be equal.
            bool english = strcmp(CatalogueText(k.id, l), CatalogueText(k.id, 1210)) == 0;
            EXPECT_EQ(english, l == kLanguageEnglish || !k.translated.count(l)) << l;
        }

    // A code outside the nine reads as English, whether between them or far off.
    for (LanguageCode other : {1211, 1217, 1226, 1299, 0, -1, 32767})
        EXPECT_STREQ(CatalogueText(ButtonScan, LanguageCode(other)), "Scan") << other;
}

TEST(MessageCatalogue, EveryTextIsPresentAndFitsItsCodePage) {
    for (int i = 0; i < kMessageCount; ++i) {
        const MessageRow& row = kMessageCatalogue[i];
        // The row index has to equal the enum value, so a new message goes to the same place in
        // both lists.
        EXPECT_EQ(int(row.id), i) << "rows follow the enum";
        for (int column = 0; column < 9; ++column) {
            // Column n of a row holds the text for kCatalogueLanguages[n]; the two orders have to
            // change together.
            LanguageCode language = kCatalogueLanguages[column];
            // Stops the test at a null text, which strlen below could not take.
            ASSERT_TRUE(row.text[column]) << i << " " << language;
            EXPECT_GT(strlen(row.text[column]), 0u);
            // Scan error texts go through a 260-byte buffer.
            if (row.id >= MsgNoCommunication && row.id <= MsgOutOfMemory) {
                // Strictly less, to leave room for the terminator. The range relies on the enum
                // order: a new scan error text has to stand between these two messages to be
                // measured.
                EXPECT_LT(strlen(row.text[column]), kErrorTextSize) << i << " " << language;
            }
            std::string converted;
            // The conversion fails when the language's code page lacks a character of the text.
            EXPECT_TRUE(CatalogueTextInCodePage(row.id, language, &converted))
                << i << " " << language << " " << row.text[column];
        }
    }
    std::string bytes;
    ASSERT_TRUE(CatalogueTextInCodePage(LabelHeight, kLanguageGerman, &bytes));
    // One byte for the umlaut. The hex escape ends at the 'h', which is not a hex digit; a letter
    // from a to f there would be read as part of it.
    EXPECT_EQ(bytes, "H\xF6he");
    ASSERT_TRUE(CatalogueTextInCodePage(ButtonCancel, kLanguageChineseTraditional, &bytes));
    EXPECT_EQ(bytes, "\xA8\xFA\xAE\xF8");  // Big5
    ASSERT_TRUE(CatalogueTextInCodePage(ButtonCancel, kLanguageChineseSimplified, &bytes));
    EXPECT_EQ(bytes, "\xC8\xA1\xCF\xFB");  // GB2312
    ASSERT_TRUE(CatalogueTextInCodePage(LabelWidth, kLanguageJapanese, &bytes));
    EXPECT_EQ(bytes, "\x95\x9D");  // Shift-JIS
}

// Goes from the driver's block result to a code, then from the code to a text in each catalogue
// language.
TEST_F(LanguageTest, ScanErrorCodesAndTheirTexts) {
    struct Case {
        int16_t block;
        ScanErrorCode code;
    } blocks[] = {{0, 0},  {-1, 1}, {-2, 2}, {-3, 3},  {-4, 4},    {-6, 6},
                  {-7, 7}, {-8, 8}, {-9, 9}, {-10, 2}, {-32768, 2}};
    // Listed negative results from -1 to -9 turn into their positive value, so -3 gives 3. Results
    // below that give 2, and so does -32768, whose positive value does not fit in 16 bits.
    for (const Case& c : blocks) EXPECT_EQ(SetErroecode(c.block), c.code) << c.block;

    System("en_US");
    // Indexed by the error code; codes 0 to 2 share one text.
    const MessageId expected[10] = {MsgNoCommunication, MsgNoCommunication, MsgNoCommunication,
                                    MsgPaperNotFed,     MsgAbortedByUser,   MsgNoPaper,
                                    MsgPaperJam,        MsgDiskFull,        MsgPortBusy,
                                    MsgOutOfMemory};
    for (LanguageCode language : kCatalogueLanguages) {
        Stored(std::to_string(language).c_str());
        char text[kErrorTextSize];
        for (int code = 0; code < 10; ++code) {
            // Asserted, because text has no defined contents if the call fails.
            ASSERT_TRUE(GetScanErrorCode(code, text));
            EXPECT_STREQ(text, CatalogueText(expected[code], language));
        }
        // Codes 10 and 11 are refused and must leave the buffer as it was. A code of -1 is
        // answered with true and a fixed English text, whatever the stored language.
        strcpy(text, "untouched");
        EXPECT_FALSE(GetScanErrorCode(10, text));
        EXPECT_FALSE(GetScanErrorCode(11, text));
        EXPECT_STREQ(text, "untouched");
        EXPECT_TRUE(GetScanErrorCode(-1, text));
        EXPECT_STREQ(text, "coding error GetScanErrorCode()");
    }
    Stored("1210");
    char text[kErrorTextSize];
    GetScanErrorCode(ScanPortBusy, text);
    EXPECT_STREQ(text, "Scanning is aborted due to I/O port busy!");
}

TEST_F(LanguageTest, AScanErrorIsShownWithTheProductNameAsCaption) {
    platform::InitApplication("/opt/twain/LUMOA8.ds");
    // Set again after the second InitApplication, so that the language is stored in and read from
    // this test's profile.
    platform::TheApp().profileName = profile_.c_str();
    Stored("1215");
    platform::HWND app = platform::CreateWindowU8("App", "app", platform::WS_POPUP, {}, nullptr);
    std::vector<platform::MessageBoxRequest> shown;
    // Takes the place of the real message box: it records the request and answers OK, so the test
    // does not wait for a user.
    platform::SetMessageBoxPolicy([&](const platform::MessageBoxRequest& r) {
        shown.push_back(r);
        return platform::IDOK;
    });
    ShowScanError(ScanNoScanner, app);
    ShowScanError(ScanOK, app);  // nothing to show
    // The policy holds a reference to shown, so it has to be removed before that vector goes out
    // of scope.
    platform::SetMessageBoxPolicy(nullptr);
    platform::DestroyWindow(app);
    // One box for two calls proves that ScanOK shows nothing, and makes shown[0] valid for the
    // checks below.
    ASSERT_EQ(shown.size(), 1u);
    // The caption follows the module name, LUMOA8, and stays the same while the text below is in
    // German.
    EXPECT_EQ(shown[0].caption, "Lumo A8 V1.1");
    EXPECT_EQ(shown[0].text, CatalogueText(MsgNoCommunication, kLanguageGerman));
    EXPECT_EQ(shown[0].type, platform::MB_OK | platform::MB_ICONEXCLAMATION);
    EXPECT_EQ(shown[0].owner, app);
}

}  // namespace
}  // namespace lumo::test
