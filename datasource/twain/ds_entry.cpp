/*
 * Takes each call from the host, moves it to the window thread when there is one, and finds its
 * handler in a constant table. DS_Entry packs its arguments into an EntryCall and runs Entry,
 * directly or through EntryOnWindowThread. Entry records the application's identity on an open and
 * turns exceptions into condition codes, while Route matches the triplet, checks state and data
 * pointer and calls the handler. The state and pending count it checks live in gSession, which
 * Entry also writes.
 */
#include "datasource/twain/ds_entry.h"

#include <cstring>
#include <new>

#include "datasource/twain/capabilities.h"
#include "datasource/twain/handshake.h"
#include "datasource/twain/identity.h"
#include "datasource/twain/image_setup.h"
#include "datasource/twain/manager_link.h"
#include "datasource/twain/open_close.h"
#include "datasource/twain/transfers.h"
#include "datasource/twain/session.h"
#include "datasource/twain/ui_thread.h"
#include "platform/export.h"
#include "twain/lumo_scan_error.h"

namespace lumo {
namespace {

// Colour management, response curves, JPEG and palette operations are refused outright.
TW_UINT16 RefuseImageOperation(TW_UINT16, TW_MEMREF) { return Fail(TWCC_BADPROTOCOL); }

// One answered triplet: the first three fields are the key, the next two are conditions Route
// checks before it calls the handler. A handler whose row has needsData false can be called with
// null data.
struct RouteRow {
    TW_UINT32 dg;
    TW_UINT16 dat;
    TW_UINT16 msg;
    StateRule state;
    bool needsData;
    TripletHandler handler;
};

using enum StateRule;

// Every triplet the data source answers. A triplet missing here fails without touching the
// condition code.
constexpr RouteRow kRoutes[] = {
    {DG_CONTROL, DAT_CAPABILITY, MSG_GET, AtLeast4, true, HandleCapability},
    {DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, AtLeast4, true, HandleCapability},
    {DG_CONTROL, DAT_CAPABILITY, MSG_GETDEFAULT, AtLeast4, true, HandleCapability},
    {DG_CONTROL, DAT_CAPABILITY, MSG_SET, Exactly4, true, HandleCapability},
    {DG_CONTROL, DAT_CAPABILITY, MSG_RESET, AtLeast4, true, HandleCapability},
    {DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, AtLeast5, true, HandleEvent},
    {DG_CONTROL, DAT_IDENTITY, MSG_GET, Any, true, HandleIdentityGet},
    {DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, Any, true, HandleOpenDS},
    {DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, Any, false, HandleCloseDS},
    {DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, Any, true, HandleEntryPoint},
    {DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, AtLeast4, true, HandlePendingXfers},
    {DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, EndOfTransfer, true, HandlePendingXfers},
    {DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, EndOfTransfer, true, HandlePendingXfers},
    {DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, AtLeast4, true, HandleSetupMemXfer},
    {DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, AtLeast4, true, HandleSetupFileXfer},
    {DG_CONTROL, DAT_SETUPFILEXFER, MSG_GETDEFAULT, AtLeast4, true, HandleSetupFileXfer},
    {DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, AtLeast4, true, HandleSetupFileXfer},
    {DG_CONTROL, DAT_SETUPFILEXFER, MSG_RESET, AtLeast4, true, HandleSetupFileXfer},
    {DG_CONTROL, DAT_STATUS, MSG_GET, Any, true, HandleStatus},
    {DG_CONTROL, DAT_LUMO_SCANERROR, MSG_GET, AtLeast4, true, HandleScanError},
    // Disabling ends the settings window and the scanner before it checks the state.
    {DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, Any, false, HandleUserInterface},
    {DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, Exactly4, true, HandleUserInterface},
    {DG_CONTROL, DAT_XFERGROUP, MSG_GET, AtLeast4, true, HandleXferGroup},
    {DG_IMAGE, DAT_IMAGEINFO, MSG_GET, AtLeast5, true, HandleImageInfo},
    {DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, AtLeast4, true, HandleImageLayout},
    {DG_IMAGE, DAT_IMAGELAYOUT, MSG_GETDEFAULT, AtLeast4, true, HandleImageLayout},
    {DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, AtLeast4, true, HandleImageLayout},
    {DG_IMAGE, DAT_IMAGELAYOUT, MSG_RESET, AtLeast4, true, HandleImageLayout},
    {DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, AtLeast5, true, HandleMemoryTransfer},
    {DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, Exactly6, true, HandleNativeTransfer},
    {DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, Exactly6, false, HandleFileTransfer},
    {DG_IMAGE, DAT_CIECOLOR, MSG_GET, Any, false, RefuseImageOperation},
    {DG_IMAGE, DAT_GRAYRESPONSE, MSG_SET, Any, false, RefuseImageOperation},
    {DG_IMAGE, DAT_GRAYRESPONSE, MSG_RESET, Any, false, RefuseImageOperation},
    {DG_IMAGE, DAT_RGBRESPONSE, MSG_SET, Any, false, RefuseImageOperation},
    {DG_IMAGE, DAT_RGBRESPONSE, MSG_RESET, Any, false, RefuseImageOperation},
    {DG_IMAGE, DAT_JPEGCOMPRESSION, MSG_GET, Any, false, RefuseImageOperation},
    {DG_IMAGE, DAT_JPEGCOMPRESSION, MSG_GETDEFAULT, Any, false, RefuseImageOperation},
    {DG_IMAGE, DAT_JPEGCOMPRESSION, MSG_SET, Any, false, RefuseImageOperation},
    {DG_IMAGE, DAT_JPEGCOMPRESSION, MSG_RESET, Any, false, RefuseImageOperation},
    {DG_IMAGE, DAT_PALETTE8, MSG_GET, Any, false, RefuseImageOperation},
    {DG_IMAGE, DAT_PALETTE8, MSG_GETDEFAULT, Any, false, RefuseImageOperation},
    {DG_IMAGE, DAT_PALETTE8, MSG_SET, Any, false, RefuseImageOperation},
    {DG_IMAGE, DAT_PALETTE8, MSG_RESET, Any, false, RefuseImageOperation},
};

}  // namespace

// Depends on its arguments alone; Route supplies the session's values.
bool StateAllows(StateRule rule, int16_t state, int16_t pendingCount) {
    switch (rule) {
        case Any: return true;
        case AtLeast4: return state >= 4;
        case Exactly4: return state == 4;
        case Exactly5: return state == 5;
        case AtLeast5: return state >= 5;
        case Exactly6: return state == 6;
        // Any nonzero count, even a negative one, counts as pending. With 2 pending, state 5 is
        // refused and state 6 passes; with 0 pending, state 5 passes too.
        case EndOfTransfer: return pendingCount != 0 ? state >= 6 : state >= 5;
    }
    // Reached only by a value outside the enumerators, which is refused.
    return false;
}

// Scans the table from the top, and the first row that matches all three keys decides the result.
TW_UINT16 Route(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    for (const RouteRow& row : kRoutes) {
        if (row.dg != dg || row.dat != dat || row.msg != msg) continue;
        // State comes before data: setting a capability in state 5 is a sequence error even when
        // data is null, because that row asks for exactly 4.
        if (!StateAllows(row.state, gSession.twainState, gSession.pendingCount))
            return Fail(TWCC_SEQERROR);
        if (row.needsData && !data) return Fail(TWCC_BADVALUE);
        // The message goes along because several rows share one handler, which tells the
        // operations apart by it.
        return row.handler(msg, data);
    }
    return TWRC_FAILURE;
}

}  // namespace lumo

namespace lumo {
namespace {

// The five entry arguments in one block, so that they fit through the single void pointer
// EntryOnWindowThread takes. The pointers are borrowed from the host's call.
struct EntryCall {
    pTW_IDENTITY origin;
    TW_UINT32 dg;
    TW_UINT16 dat;
    TW_UINT16 msg;
    TW_MEMREF data;
};

// Catches everything here, on the thread that runs the handler, so that no exception crosses the C
// entry point or leaves the window thread's callback.
TW_UINT16 Entry(const EntryCall& c) {
    try {
        // The application's identity comes with the open, whatever the group and type say.
        if (c.msg == MSG_OPENDS) {
            // Copied before routing, so the open handler already finds it in the session; it stays
            // there even if the open then fails. A null origin clears the identity of an earlier
            // open.
            if (c.origin)
                memcpy(&gSession.appIdentity, c.origin, sizeof(TW_IDENTITY));
            else
                memset(&gSession.appIdentity, 0, sizeof(TW_IDENTITY));
        }
        return Route(c.dg, c.dat, c.msg, c.data);
    } catch (const std::bad_alloc&) {
        return Fail(TWCC_LOWMEMORY);
    } catch (...) {
        // Catches whatever is not an allocation failure, so its place after the bad_alloc handler
        // matters.
        return Fail(TWCC_BUMMER);
    }
}

// Adapts Entry to the callback form; the pointer must be to an EntryCall.
TW_UINT16 EntryOnWindowThread(void* call) { return Entry(*static_cast<const EntryCall*>(call)); }

}  // namespace
}  // namespace lumo

extern "C" LUMO_EXPORT TW_UINT16 LUMO_CALL DS_Entry(pTW_IDENTITY pOrigin, TW_UINT32 DG,
                                                    TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData) {
    using namespace lumo;
    // Lives on this stack frame, so it must not be used after DS_Entry returns.
    EntryCall call{pOrigin, DG, DAT, MSG, pData};
    // While the source's windows live on a thread of its own, the host's calls run there.
    if (WindowThreadRunning() && !OnWindowThread()) {
        const TW_UINT16 rc = RunOnWindowThread(EntryOnWindowThread, &call);
        // Done on the host's thread once the call is back, since a thread cannot join itself. The
        // result is already held in rc.
        JoinEndedWindowThread();  // after disabling or closing
        return rc;
    }
    // Also the path for calls made on the window thread itself, which need no handing over.
    return Entry(call);
}
