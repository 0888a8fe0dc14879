/*
 * Sets a module path with InitApplication and checks the driver file, product name, family and
 * file paths the catalogue functions derive from it. The getters take just a buffer and its size,
 * so the path reaches them through application-wide state: InitApplication has to run before them,
 * and a later call replaces the earlier path. One test reads kProductCatalogue directly to hold
 * its rows to the string sizes the getters' callers use.
 */
#include "datasource/engine/catalogue.h"

#include "support/test_support.h"
#include "platform/application.h"

namespace lumo::test {
namespace {

struct Row {
    const char* modulePath;
    const char* driver;
    const char* product;
    const char* family;
};

// The name without folder and extension is matched whole and without regard to case. OEMK061
// therefore does not match OEMK06; like the empty name in "/x/.ds", it gets the values of LUMOA6.
TEST(Catalogue, TheProductKeySelectsItsRow) {
    const Row rows[] = {
        {"/x/LUMOA6.ds", "Oemd00.dll", "Lumo A6 V1.1", "LUMOA6"},
        {"/x/lumoa8.ds", "Slimdrv.dll", "Lumo A8 V1.1", "LUMOA8"},
        {"/x/LuMoA8.DS", "Slimdrv.dll", "Lumo A8 V1.1", "LUMOA8"},
        {"/x/OEMK06.ds", "OemD06.dll", "OEM Scanner 06 V1.1", "LUMOA8"},
        {"/x/OEMK04.ds", "OemD04.dll", "OEM Scanner 04 V1.1", "LUMOA6"},
        {"/x/OEMK13.ds", "SLIMDRV.dll", "OEM Scanner 13 V1.1", "LUMOA8"},
        {"/x/OEMK14.ds", "OEMD00.dll", "OEM Scanner 14 V1.1", "LUMOA6"},
        {"/x/OEMK21.ds", "OEMD21.DLL", "OEM Scanner 21 V1.1", "LUMOA6"},
        {"/x/SERIALA6.ds", "OEMD34.dll", "Serial A6 V1.1", "SERIALA6"},
        {"/x/OEMK061.ds", "Oemd00.dll", "Lumo A6 V1.1", "LUMOA6"},
        {"/x/.ds", "Oemd00.dll", "Lumo A6 V1.1", "LUMOA6"},
    };
    for (const Row& r : rows) {
        platform::InitApplication(r.modulePath);
        // Driver and family have room for 13 and 8 characters plus the terminator, the same limits
        // the row test below puts on the table.
        char driver[14], product[64], family[9];
        GetDriverFileName(driver, sizeof driver);
        GetProductName(product, sizeof product);
        GetProductFamily(family, sizeof family);
        EXPECT_STREQ(driver, r.driver) << r.modulePath;
        EXPECT_STREQ(product, r.product) << r.modulePath;
        EXPECT_STREQ(family, r.family) << r.modulePath;
    }
}

TEST(Catalogue, EveryRowFitsTheTwainStringsAndKeysAreUnique) {
    for (const CatalogueRow& row : kProductCatalogue) {
        EXPECT_LE(strlen(row.productName), 33u);
        EXPECT_LE(strlen(row.productFamily), 8u);
        EXPECT_LE(strlen(row.driverFile), 13u);
        for (const CatalogueRow& other : kProductCatalogue)
            if (&row != &other && row.productKey && other.productKey) {
                EXPECT_STRCASENE(row.productKey, other.productKey);
            }
    }
}

TEST(Catalogue, FamilyFileNames) {
    ScratchDir scratch;
    platform::InitApplication("/opt/twain/lumo/LUMOA8.ds");
    char folder[260], help[260], profile[260];
    GetModuleFolder(folder, sizeof folder);
    BuildHelpFilePath(help, sizeof help);
    BuildProfileFilePath(profile, sizeof profile);
    EXPECT_STREQ(folder, "/opt/twain/lumo/");
    EXPECT_STREQ(help, "/opt/twain/lumo/LUMOA8.HLP");
    EXPECT_EQ(std::string(profile), scratch.tmp().generic_string() + "/LUMOA8.INI");

    // Without a slash there is no folder, so the help path is the bare file name.
    platform::InitApplication("SERIALA6.ds");
    GetModuleFolder(folder, sizeof folder);
    BuildHelpFilePath(help, sizeof help);
    EXPECT_STREQ(folder, "");
    EXPECT_STREQ(help, "SERIALA6.HLP");
}

TEST(Catalogue, LongPathsAreCutNeverOverflowed) {
    // The folder part is 602 characters long: two slashes and 600 letters. It is cut to 259, which
    // leaves the last of the 260 bytes for the terminator; the 'z' fill makes a missing terminator
    // show up as a wrong length.
    std::string longPath = "/" + std::string(600, 'd') + "/LUMOA6.ds";
    platform::InitApplication(longPath);
    char folder[260];
    memset(folder, 'z', sizeof folder);
    GetModuleFolder(folder, sizeof folder);
    EXPECT_EQ(strlen(folder), 259u);
    char tiny[4];
    GetProductName(tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "Lum");
}

}  // namespace
}  // namespace lumo::test
