// Named locks: the stand-in for the named event that marks a scanner as in use by one process.
// A lock exists exactly as long as the process that created it holds its handle (or lives), so
// a crashed holder never leaves a scanner locked. Creating a lock that already exists gives a
// handle too, flagged "already existed", as creating a named event does; that handle owns
// nothing and is simply closed.
//
// Lock names are private to the user and to the user's runtime session ($XDG_RUNTIME_DIR): two
// users, or two test runs with their own runtime folders, never see each other's locks. A name
// that starts with "Global\\" is machine wide instead, as in the Windows global namespace: every
// user's processes see it (what a device shared by all users, such as a USB scanner, needs).
#pragma once

#include <string>

namespace platform {

struct NamedLock;
using NamedLockHandle = NamedLock*;

// Creates the lock called name. Null when it cannot be created at all; otherwise a handle, with
// alreadyExisted telling whether another holder (in this or another process) had it first.
NamedLockHandle CreateNamedLock(const std::string& name, bool* alreadyExisted);

// True when some process holds the lock called name (the "open an existing event" test).
bool NamedLockExists(const std::string& name);

// Releases the lock when this handle holds it. A null handle is ignored.
void CloseNamedLock(NamedLockHandle lock);

}  // namespace platform
