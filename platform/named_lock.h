// Named locks: the stand-in for the named event that marks a scanner as in use by one process.
// A lock exists exactly as long as the process that created it holds its handle (or lives), so
// a crashed holder never leaves a scanner locked. Creating a lock that already exists gives a
// handle too, flagged "already existed", as creating a named event does; that handle owns
// nothing and is simply closed.
//
// A lock's name is the path of the device it guards, and only those who may use the device can
// hold its lock: on POSIX it is an open-file-description lock (fcntl F_OFD_SETLK, which the
// kernel drops with the holder's last descriptor) on a file tied to the device:
//  - a socket (a simulated device): the file "<name>.lock" beside it, made private to the user
//    when missing; the device's folder, which only its user may enter, decides who can hold it;
//  - anything else (a USB device node): the file itself, opened for writing, which only users
//    who may open the device can do; never created.
// Anyone who may read the file can see the lock held. (A Windows build names an event after
// the device instead.)
#pragma once

#include <string>

namespace platform {

struct NamedLock;
using NamedLockHandle = NamedLock*;

// Creates the lock called name. Null when it cannot be created at all (no such device, or one
// this user may not open); otherwise a handle, with alreadyExisted telling whether another
// holder (in this or another process) had it first.
NamedLockHandle CreateNamedLock(const std::string& name, bool* alreadyExisted);

// True when some holder (in this or another process) has the lock called name; nothing is
// taken to find out.
bool NamedLockExists(const std::string& name);

// Releases the lock when this handle holds it. A null handle is ignored.
void CloseNamedLock(NamedLockHandle lock);

}  // namespace platform
