/*
 * Maps the running module's product key to a catalogue row and builds the names that depend on it.
 * The key is the application name, so nothing is cached and each lookup searches the table again
 * through CurrentRow. The three row getters copy one field of that row, and the two path builders
 * join the family name to a folder. Results go to the caller's buffer through CopyText, which cuts
 * what does not fit without reporting it.
 */
#include "datasource/engine/catalogue.h"

#include <cstring>
#include <string>

#include "platform/application.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/text.h"

namespace lumo {

// Row 0 must stay the default row with a null key, because CurrentRow starts from it. Keep family
// names to 8 characters and driver file names to 13: callers read them into buffers of 9 and 14
// bytes, and longer ones would be cut silently.
const CatalogueRow kProductCatalogue[35] = {
    {nullptr, "Oemd00.dll", "Lumo A6 V1.1", "LUMOA6"},
    {"OEMK01", "oemd01.dll", "OEM Scanner 01 V1.1", "LUMOA6"},
    {"OEMK02", "oemd02.dll", "OEM Scanner 02 V1.1", "LUMOA6"},
    {"OEMK03", "oemd03.dll", "OEM Scanner 03 V1.1", "LUMOA6"},
    {"OEMK04", "OemD04.dll", "OEM Scanner 04 V1.1", "LUMOA6"},
    {"OEMK05", "OEMD05.dll", "OEM Scanner 05 V1.1", "LUMOA6"},
    {"OEMK06", "OemD06.dll", "OEM Scanner 06 V1.1", "LUMOA8"},
    {"OEMK07", "OEMD07.dll", "OEM Scanner 07 V1.1", "LUMOA6"},
    {"OEMK08", "OEMD08.dll", "OEM Scanner 08 V1.1", "LUMOA8"},
    {"OEMK09", "OEMD09.dll", "OEM Scanner 09 V1.1", "LUMOA8"},
    {"OEMK10", "OEMD10.dll", "OEM Scanner 10 V1.1", "LUMOA6"},
    {"OEMK11", "OEMD11.dll", "OEM Scanner 11 V1.1", "LUMOA8"},
    {"OEMK12", "OEMD12.dll", "OEM Scanner 12 V1.1", "LUMOA6"},
    {"OEMK13", "SLIMDRV.dll", "OEM Scanner 13 V1.1", "LUMOA8"},
    {"OEMK14", "OEMD00.dll", "OEM Scanner 14 V1.1", "LUMOA6"},
    {"OEMK15", "OEMD15.dll", "OEM Scanner 15 V1.1", "LUMOA6"},
    {"OEMK16", "OEMD16.dll", "OEM Scanner 16 V1.1", "LUMOA8"},
    {"OEMK17", "OEMD17.dll", "OEM Scanner 17 V1.1", "LUMOA8"},
    {"OEMK18", "OEMD18.dll", "OEM Scanner 18 V1.1", "LUMOA6"},
    {"OEMK19", "OEMD19.dll", "OEM Scanner 19 V1.1", "LUMOA6"},
    {"OEMK20", "OEMD20.dll", "OEM Scanner 20 V1.1", "LUMOA8"},
    {"OEMK21", "OEMD21.DLL", "OEM Scanner 21 V1.1", "LUMOA6"},
    {"OEMK22", "OEMD22.DLL", "OEM Scanner 22 V1.1", "LUMOA6"},
    {"OEMK23", "OEMD23.DLL", "OEM Scanner 23 V1.1", "LUMOA6"},
    {"OEMK24", "OEMD24.DLL", "OEM Scanner 24 V1.1", "LUMOA8"},
    {"OEMK25", "OEMD25.DLL", "OEM Scanner 25 V1.1", "LUMOA8"},
    {"OEMK26", "OEMD26.DLL", "OEM Scanner 26 V1.1", "LUMOA8"},
    {"OEMK27", "OEMD27.DLL", "OEM Scanner 27 V1.1", "LUMOA6"},
    {"OEMK28", "OEMD28.DLL", "OEM Scanner 28 V1.1", "LUMOA8"},
    {"OEMK29", "OEMD29.DLL", "OEM Scanner 29 V1.1", "LUMOA6"},
    {"OEMK30", "OEMD30.DLL", "OEM Scanner 30 V1.1", "LUMOA6"},
    {"OEMK31", "OEMD00.dll", "OEM Scanner 31 V1.1", "LUMOA6"},
    {"OEMK32", "SLIMDRV.dll", "OEM Scanner 32 V1.1", "LUMOA8"},
    {"LUMOA8", "Slimdrv.dll", "Lumo A8 V1.1", "LUMOA8"},
    {"SERIALA6", "OEMD34.dll", "Serial A6 V1.1", "SERIALA6"},
};

namespace {

// The row of the current key; the default row when no keyed row matches. Like every lookup it
// keeps the last match.
const CatalogueRow& CurrentRow() {
    // The key oemk13 matches OEMK13 and yields SLIMDRV.dll with family LUMOA8, while LUMOA6 has no
    // keyed row and keeps the default. The null key of row 0 is skipped before the comparison.
    const CatalogueRow* match = &kProductCatalogue[0];
    for (const CatalogueRow& row : kProductCatalogue)
        if (row.productKey && ProductKeyIs(row.productKey)) match = &row;
    return *match;
}

std::string Folder(const std::string& path) {
    // The slash is kept so that a file name can be appended directly: /a/b.hlp gives /a/ and b.hlp
    // gives an empty string.
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

void CopyText(char* buffer, size_t size, const char* text) {
    if (!buffer || size == 0) return;
    // One byte is reserved for the terminator: with size 5, SLIMDRV becomes SLIM. A null text is
    // copied as an empty one, since memcpy must not get a null pointer even for zero bytes.
    size_t n = text ? strnlen(text, size - 1) : 0;
    memcpy(buffer, text ? text : "", n);
    buffer[n] = '\0';
}

const char* GetProductKey() { return platform::TheApp().appName; }

bool ProductKeyIs(const char* key) {
    return platform::EqualNoCase(GetProductKey(), key);
}

void GetDriverFileName(char* buffer, size_t size) { CopyText(buffer, size, CurrentRow().driverFile); }

void GetProductName(char* buffer, size_t size) { CopyText(buffer, size, CurrentRow().productName); }

void GetProductFamily(char* buffer, size_t size) {
    CopyText(buffer, size, CurrentRow().productFamily);
}

void GetModuleFolder(char* buffer, size_t size) {
    CopyText(buffer, size, Folder(platform::TheApp().helpFilePath).c_str());
}

void BuildHelpFilePath(char* buffer, size_t size) {
    // 9 bytes hold the longest family name, SERIALA6, and its terminator.
    char folder[260], family[9];
    GetModuleFolder(folder, sizeof folder);
    GetProductFamily(family, sizeof family);
    CopyText(buffer, size, (std::string(folder) + family + ".HLP").c_str());
}

void BuildProfileFilePath(char* buffer, size_t size) {
    char family[9];
    GetProductFamily(family, sizeof family);
    // No separator is added after the temporary folder. Models of one family share the file:
    // OEMK06 and OEMK08 both use LUMOA8.INI.
    CopyText(buffer, size, (platform::GetTempFolder() + family + ".INI").c_str());
}

void ClearProfileAttributes() {
    char profile[260];
    BuildProfileFilePath(profile, sizeof profile);
    platform::SetFileReadOnly(profile, false);
}

}  // namespace lumo
