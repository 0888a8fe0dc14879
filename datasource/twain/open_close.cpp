#include "datasource/twain/open_close.h"

#include <cstring>

#include "datasource/engine/catalogue.h"
#include "datasource/engine/driver.h"
#include "datasource/engine/settings_store.h"
#include "datasource/twain/handshake.h"
#include "datasource/twain/manager_link.h"
#include "datasource/twain/session.h"
#include "datasource/twain/transfers.h"
#include "platform/application.h"
#include "platform/text.h"

namespace lumo {
namespace {

// From here on every profile read and write goes to the family profile. A second open without a
// close keeps the platform values saved by the first.
void InstallFamilyFileNames() {
    BuildHelpFilePath(gSession.helpFilePath, sizeof gSession.helpFilePath);
    BuildProfileFilePath(gSession.profileFilePath, sizeof gSession.profileFilePath);
    platform::Application& app = platform::TheApp();
    if (!gSession.savedHelpFilePath) {
        gSession.savedHelpFilePath = app.helpFilePath;
        gSession.savedProfileFilePath = app.profileName;
    }
    app.helpFilePath = gSession.helpFilePath;
    app.profileName = gSession.profileFilePath;
}

bool AskedForThisProduct(const TW_IDENTITY& identity) {
    char wanted[sizeof(TW_STR32) + 1] = {};
    memcpy(wanted, identity.ProductName, sizeof(TW_STR32));
    char ours[64];
    GetProductName(ours, sizeof ours);
    return platform::EqualNoCase(ours, wanted);
}

}  // namespace

TW_UINT16 HandleOpenDS(TW_UINT16, TW_MEMREF data) {
    RememberSourceIdentity(*static_cast<TW_IDENTITY*>(data));
    ++gSession.openCount;
    gSession.twainState = 3;
    bool driverReady = false;

    if (!(gSession.openCount > 1 && gSession.driverModule)) {
        InstallFamilyFileNames();
        if (!gSession.driverModule) driverReady = SelectDriver();
    }
    ApplyOemSwitch();
    LoadScanSettings(nullptr);
    gSession.transferCount = -1;
    gSession.pendingCount = -1;
    gSession.transferMechanism = TWSX_MEMORY;

    if (driverReady && AskedForThisProduct(*static_cast<TW_IDENTITY*>(data))) {
        gSession.twainState = 4;
        return TWRC_SUCCESS;
    }
    return Fail(TWCC_NODS);
}

TW_UINT16 HandleCloseDS(TW_UINT16, TW_MEMREF) {
    EndAbandonedMemoryTransfer();
    // An application may close without disabling first: the window goes and the scanner is ended.
    EndEnabledSession();
    --gSession.openCount;
    if (gSession.driverModule && gSession.openCount < 1) UnloadDriver();
    RestorePlatformFileNames();
    gSession.twainState = 3;
    ForgetManagerEntryPoints();
    return TWRC_SUCCESS;
}

}  // namespace lumo
