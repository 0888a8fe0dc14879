/*
 * Holds one set of manager functions and sends handle work through it, or to the platform's global
 * memory while the set is empty. The choice is made at each call and not recorded with the handle,
 * so a handle must be locked, unlocked and freed under the same set that allocated it.
 */
#include "datasource/twain/manager_link.h"

#include <cstring>

#include "datasource/twain/session.h"
#include "platform/global_memory.h"
#include "platform/module.h"

namespace lumo {
namespace {

// Null members: no TWAIN 2 manager has handed anything over.
TW_ENTRYPOINT handedOver{};

// A 1.x manager loaded in this process, under the names TWAIN managers are installed as, or
// linked into the application.
DSMENTRYPROC FindLoadedManager() {
    for (const char* name : {"libtwaindsm.so.2", "libtwaindsm.so"})
        if (void* entry = platform::FindLoadedExport(name, "DSM_Entry"))
            return reinterpret_cast<DSMENTRYPROC>(entry);
    return reinterpret_cast<DSMENTRYPROC>(platform::FindLoadedExport(nullptr, "DSM_Entry"));
}

}  // namespace

TW_UINT16 HandleEntryPoint(TW_UINT16, TW_MEMREF data) {
    TW_ENTRYPOINT given{};
    TW_UINT32 size;
    // The size is read alone first, since copying the whole record could run past the end of a
    // shorter one.
    memcpy(&size, data, sizeof size);
    if (size < sizeof given) return Fail(TWCC_BADVALUE);
    memcpy(&given, data, sizeof given);
    // Checking all five before storing lets AllocateHandle test DSM_MemAllocate alone and then
    // call the lock, unlock and free functions.
    if (!given.DSM_Entry || !given.DSM_MemAllocate || !given.DSM_MemFree || !given.DSM_MemLock ||
        !given.DSM_MemUnlock)
        return Fail(TWCC_BADVALUE);
    handedOver = given;
    return TWRC_SUCCESS;
}

void ForgetManagerEntryPoints() {
    handedOver = TW_ENTRYPOINT{};
}

DSMENTRYPROC ManagerEntry() {
    if (handedOver.DSM_Entry) return reinterpret_cast<DSMENTRYPROC>(handedOver.DSM_Entry);
    return FindLoadedManager();
}

TW_HANDLE AllocateHandle(size_t bytes, bool zeroFill) {
    if (!handedOver.DSM_MemAllocate)
        return platform::GlobalAlloc(zeroFill ? platform::GHND : platform::GMEM_MOVEABLE, bytes);
    // The manager takes a 32-bit size: 4294967297 bytes would be narrowed to 1 and yield a block
    // far too small.
    if (bytes > UINT32_MAX) return nullptr;
    TW_HANDLE handle = handedOver.DSM_MemAllocate(TW_UINT32(bytes));
    if (!handle || !zeroFill) return handle;
    // A manager's allocation need not be cleared.
    if (void* block = handedOver.DSM_MemLock(handle)) {
        memset(block, 0, bytes);
        handedOver.DSM_MemUnlock(handle);
        return handle;
    }
    // A block that cannot be locked cannot be cleared, so it is freed and the caller sees a failed
    // allocation.
    handedOver.DSM_MemFree(handle);
    return nullptr;
}

void FreeHandle(TW_HANDLE handle) {
    if (handedOver.DSM_MemFree)
        handedOver.DSM_MemFree(handle);
    else
        platform::GlobalFree(handle);
}

void* LockHandle(TW_HANDLE handle) {
    return handedOver.DSM_MemLock ? handedOver.DSM_MemLock(handle) : platform::GlobalLock(handle);
}

void UnlockHandle(TW_HANDLE handle) {
    if (handedOver.DSM_MemUnlock)
        handedOver.DSM_MemUnlock(handle);
    else
        platform::GlobalUnlock(handle);
}

}  // namespace lumo
