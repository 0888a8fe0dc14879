// The product catalogue: one data source file serves many resold scanner models, and the file
// name it is installed under (the product key) picks the driver library, the product name shown
// to users and reported to TWAIN, and the product family that names the settings and help files.
// Every lookup first writes the default row's value, then the value of the matching row.
#pragma once

#include <cstddef>

namespace lumo {

struct CatalogueRow {
    const char* productKey;  // null for the default row
    const char* driverFile;  // handed to the loader as it stands, letter case included
    const char* productName;
    const char* productFamily;
};

// The default row followed by the 34 keyed rows.
extern const CatalogueRow kProductCatalogue[35];

// The product key: the data source module's base name, fixed when the library is initialised.
const char* GetProductKey();

// Keys compare equal without regard to letter case.
bool ProductKeyIs(const char* key);

void GetDriverFileName(char* buffer, size_t size);
void GetProductName(char* buffer, size_t size);
void GetProductFamily(char* buffer, size_t size);

// The folder of the data source module with its trailing '/', or "" when the help path has no
// folder.
void GetModuleFolder(char* buffer, size_t size);

// The family file names: module folder + family + ".HLP", temporary folder + family + ".INI".
void BuildHelpFilePath(char* buffer, size_t size);
void BuildProfileFilePath(char* buffer, size_t size);

// Makes the family profile writable again (a read-only flag is cleared); a missing file is fine.
void ClearProfileAttributes();

// Copies text into buffer, cut to fit and always terminated.
void CopyText(char* buffer, size_t size, const char* text);

}  // namespace lumo
