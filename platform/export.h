// Marks the few symbols a module exports (DS_Entry, the driver's IO_* functions, TBitmapFile);
// everything else is built with hidden visibility. LUMO_CALL is the calling convention of every
// function that is called across a module edge by address (the TWAIN entry points, the callbacks
// and memory functions a manager hands over, the driver's IO_* functions): __stdcall on 32-bit
// Windows, where TWAIN managers, applications and drivers call each other so, and the platform's
// only convention everywhere else.
#pragma once

#ifdef _WIN32
#define LUMO_EXPORT __declspec(dllexport)
#else
#define LUMO_EXPORT __attribute__((visibility("default")))
#endif

#if defined(_WIN32) && defined(__i386__)
#define LUMO_CALL __stdcall
#else
#define LUMO_CALL
#endif
