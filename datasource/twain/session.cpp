#include "datasource/twain/session.h"

#include "datasource/engine/catalogue.h"
#include "datasource/ui/artwork.h"
#include "platform/application.h"
#include "platform/module.h"

namespace lumo {

DataSourceSession::DataSourceSession() {
    // The product key is not known yet, so this clears the default family's profile.
    ClearProfileAttributes();
    // The dialogs' pictures are this module's: the window system finds them while it is loaded.
    platform::RegisterResources(kArtwork, kArtworkCount);
}

DataSourceSession::~DataSourceSession() {
    platform::UnregisterResources(kArtwork);
    RestorePlatformFileNames();
}

void SetCondition(TW_UINT16 code) {
    gSession.status.ConditionCode = code;
    gSession.status.Reserved = 0;
}

TW_UINT16 Fail(TW_UINT16 code) {
    SetCondition(code);
    return TWRC_FAILURE;
}

void KeepScanError(ScanErrorCode code, const char* text) {
    gSession.lastScanError = code;
    gSession.lastScanErrorText[0] = '\0';
    if (text)
        CopyText(gSession.lastScanErrorText, sizeof gSession.lastScanErrorText, text);
    else
        GetScanErrorCode(code, gSession.lastScanErrorText);
}

void RestorePlatformFileNames() {
    platform::Application& app = platform::TheApp();
    if (gSession.savedHelpFilePath) app.helpFilePath = gSession.savedHelpFilePath;
    if (gSession.savedProfileFilePath) app.profileName = gSession.savedProfileFilePath;
    gSession.savedHelpFilePath = nullptr;
    gSession.savedProfileFilePath = nullptr;
}

// Library load: the session first, then the application object learns the module's own name
// (the product key). Both are in this one translation unit so that the order is certain; the
// session is destroyed last, after it has put the platform's values back.
DataSourceSession gSession;

namespace {
struct ApplicationInit {
    ApplicationInit() { platform::InitApplication(platform::GetOwnModulePath()); }
} applicationInit;
}  // namespace

}  // namespace lumo
