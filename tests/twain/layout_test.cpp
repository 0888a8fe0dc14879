/*
 * Starts the application under one product file name after another and checks the number LayoutId
 * gives, with and without a driver bound in gSession; LUMOA6 shows that both inputs matter, with
 * 195 when a driver is loaded and 201 when none is.
 */
#include "datasource/engine/driver.h"
#include "datasource/twain/handshake.h"
#include "datasource/twain/session.h"
#include "platform/application.h"
#include "support/test_support.h"

namespace lumo::test {
namespace {

TEST(LayoutId, FollowsTheProductKeyThenColour) {
    ScratchDir scratch;
    fs::path driver = InstallTestDriver(scratch.path(), "d.dll", "Color=1\n");
    struct Case {
        const char* key;
        bool driverLoaded;
        int32_t layout;
    } cases[] = {
        {"OEMK29", true, 602}, {"OEMK03", true, 604}, {"oemk31", true, 603},
        {"OEMK24", true, 605}, {"OEMK04", true, 606}, {"OEMK04", false, 606},
        {"OEMK32", true, 201}, {"LUMOA6", true, 195}, {"LUMOA6", false, 201},
    };
    for (const Case& c : cases) {
        platform::InitApplication(std::string("/x/") + c.key + ".ds");
        if (c.driverLoaded) {
            gSession.driverModule = platform::LoadLibraryU8(driver.generic_string().c_str());
            ASSERT_TRUE(BindDriverFunctions());
        }
        EXPECT_EQ(LayoutId(), c.layout) << c.key << " " << c.driverLoaded;
        // The module handle stays in gSession between passes, so without this unload a row with
        // driverLoaded false would still run with the previous row's driver.
        if (gSession.driverModule) UnloadDriver();
    }
}

}  // namespace
}  // namespace lumo::test
