// The thread that serves the source's windows while it is enabled, for hosts that cannot serve
// them on the thread they call from. A TWAIN application on Linux that registered a callback
// with its manager either runs a GLib main loop of its own (a GTK application in gtk_main) or
// enables the source and then blocks until the callback arrives; neither pumps the source's
// message queue. A host that runs its own loop lends the source that loop's thread: the loop
// dispatches the source's windows, and no other thread ever waits in it. A host without one gets
// a thread of the source's own while the settings window is up. Either way, every call the host
// makes through DS_Entry from any other thread meanwhile runs on the window thread, one at a
// time, so that the source is never touched by two threads at once and its windows only by their
// own. Applications whose window is one of ours (they pump our queue on the calling thread) keep
// the single-thread design.
#pragma once

#include <cstdint>

#include "twain/twain.h"

namespace lumo {

// Runs enable (the rest of enabling: starting the scanner, then the settings window or the
// announcement) on the thread that serves the source's windows until it is disabled, and returns
// once it has run. parent is TW_USERINTERFACE.hParent.
//  - A window of ours: the calling thread.
//  - A host that runs its own GLib main loop: that loop's thread, the calling one or another.
//  - Otherwise, with the settings window: a thread of the source's own (the calling thread when
//    none can be started); without it, the calling thread.
void EnableOnWindowThread(TW_HANDLE parent, bool settingsWindow, void (*enable)());

// True while a window thread serves the source (from enabling until it is ended and, for a
// thread of the source's own, joined).
bool WindowThreadRunning();
bool OnWindowThread();

// Runs a DS_Entry call on the window thread and waits for its result; calls from several host
// threads are taken one at a time.
TW_UINT16 RunOnWindowThread(TW_UINT16 (*call)(void* context), void* context);

// From the window thread: runs fn(argument) once the thread is back in a message loop, outside
// the window code that asked for it (announcements, whose callback may disable the source and
// destroy the very window that announced).
void RunLaterOnWindowThread(void (*fn)(uintptr_t), uintptr_t argument);

// After disabling or closing, on the window thread: a host's loop stops serving the source at
// once; a thread of the source's own ends once it is back in its own loop.
void EndWindowThread();

// Joins a thread of the source's own that was asked to end, or waits until the thread of a
// host's loop that served the source is out of the source's code; then the source may be
// closed and unloaded. Never from that thread itself.
void JoinEndedWindowThread();

}  // namespace lumo
