// What the source knows of the TWAIN manager that loaded it. A TWAIN 2 manager hands over its
// entry point and memory functions with DAT_ENTRYPOINT; every handle the source gives the
// application (capability containers, the native image) is then allocated with those functions,
// and every handle the application gives the source is locked with them. A 1.x manager hands
// over nothing: handles are the platform's global memory, and the manager is found by looking up
// its entry point in the process.
#pragma once

#include <cstddef>

#include "twain/twain.h"

namespace lumo {

// DG_CONTROL / DAT_ENTRYPOINT / MSG_SET. Refused with TWCC_BADVALUE (keeping what was there)
// when the record is short or any of its functions is missing.
TW_UINT16 HandleEntryPoint(TW_UINT16 msg, TW_MEMREF data);

// Forgets what a manager handed over (at MSG_CLOSEDS: the next open brings its own).
void ForgetManagerEntryPoints();

// The manager's DSM_Entry: the one handed over, else the one loaded in this process; null when
// there is none.
DSMENTRYPROC ManagerEntry();

// Handles for the application. AllocateHandle gives a block, zero-filled when asked (a block the
// caller fills whole need not be cleared first), or null.
TW_HANDLE AllocateHandle(size_t bytes, bool zeroFill);
void FreeHandle(TW_HANDLE handle);
void* LockHandle(TW_HANDLE handle);
void UnlockHandle(TW_HANDLE handle);

}  // namespace lumo
