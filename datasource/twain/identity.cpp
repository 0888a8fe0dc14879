/*
 * Fills the caller's record with the source's identity, the pending condition code or the outcome
 * of the last scan. The identity is built afresh for each request, while the other two come from
 * gSession, where Fail and KeepScanError leave them. Reading the condition code clears it; reading
 * the scan outcome does not.
 */
#include "datasource/twain/identity.h"

#include <cstring>

#include "datasource/engine/catalogue.h"
#include "datasource/twain/session.h"
#include "twain/lumo_scan_error.h"

namespace lumo {

void FillSourceIdentity(TW_IDENTITY* identity) {
    memset(identity, 0, sizeof *identity);
    identity->Id = 0;
    identity->Version.MajorNum = 1;
    identity->Version.MinorNum = 2;
    identity->Version.Language = TWLG_USA;
    identity->Version.Country = TWCY_USA;
    CopyText(identity->Version.Info, sizeof identity->Version.Info, "1.00");
    identity->ProtocolMajor = 1;
    identity->ProtocolMinor = 5;
    // DF_DS2: a TWAIN 2 manager hands over its entry point and memory functions.
    identity->SupportedGroups = DG_CONTROL | DG_IMAGE | DF_DS2;
    CopyText(identity->Manufacturer, sizeof identity->Manufacturer, "Corvane Co.");
    CopyText(identity->ProductFamily, sizeof identity->ProductFamily, "Lumo A6 Scanner");
    // HandleOpenDS compares the name it is asked for with this same GetProductName text, ignoring
    // case, so the two must stay in step.
    char name[64];
    GetProductName(name, sizeof name);
    CopyText(identity->ProductName, sizeof identity->ProductName, name);
}

TW_UINT16 HandleIdentityGet(TW_UINT16, TW_MEMREF data) {
    FillSourceIdentity(static_cast<TW_IDENTITY*>(data));
    return TWRC_SUCCESS;
}

TW_UINT16 HandleStatus(TW_UINT16, TW_MEMREF data) {
    *static_cast<TW_STATUS*>(data) = gSession.status;
    // A code is reported once: a second query with no failure in between reads TWCC_SUCCESS.
    gSession.status.ConditionCode = TWCC_SUCCESS;
    return TWRC_SUCCESS;
}

// HandleScanError passes the internal code on without converting it, so both sets of numbers must
// agree or the build stops.
static_assert(LUMO_SCAN_NOSCANNER == ScanNoScanner && LUMO_SCAN_NOTRESPONDING == ScanNotResponding &&
              LUMO_SCAN_DEVICEERROR == ScanDeviceError && LUMO_SCAN_MISFEED == ScanMisfeed &&
              LUMO_SCAN_ABORTED == ScanAborted && LUMO_SCAN_NOPAPER == ScanNoPaper &&
              LUMO_SCAN_PAPERJAM == ScanPaperJam && LUMO_SCAN_DISKERROR == ScanDiskError &&
              LUMO_SCAN_PORTBUSY == ScanPortBusy && LUMO_SCAN_OUTOFMEMORY == ScanOutOfMemory &&
              LUMO_SCAN_OK == ScanOK);

TW_UINT16 HandleScanError(TW_UINT16, TW_MEMREF data) {
    LUMO_SCANERROR record{};
    record.Code = gSession.lastScanError;
    CopyText(record.Text, sizeof record.Text, gSession.lastScanErrorText);
    memcpy(data, &record, sizeof record);
    return TWRC_SUCCESS;
}

}  // namespace lumo
