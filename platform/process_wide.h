// State the window system keeps once per process: the manual clock and the policies a test sets
// for message boxes and idle modal dialogs. On POSIX the platform is one shared library, so a
// static is already process-wide. On Windows every module (program, data source, driver) links
// its own copy, so the first module to ask makes the object and the others find it through a
// slot in named memory of this process; it is never destroyed, as a module may be unloaded.
#pragma once

namespace platform {

#ifdef _WIN32
// Returns the object published under name, publishing make() when there is none yet; a made
// object that lost the race is handed to destroy.
void* ProcessWideSlot(const char* name, void* (*make)(), void (*destroy)(void*));

template <class T>
T& ProcessWide(const char* name) {
    static T& object = *static_cast<T*>(ProcessWideSlot(
        name, [] { return static_cast<void*>(new T()); },
        [](void* made) { delete static_cast<T*>(made); }));
    return object;
}
#else
template <class T>
T& ProcessWide(const char*) {
    static T object;
    return object;
}
#endif

}  // namespace platform
