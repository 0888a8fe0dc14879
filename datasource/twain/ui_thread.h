// The source's own thread for its windows, for hosts that cannot serve them. A TWAIN application
// on Linux that registered a callback with its manager typically enables the source and then
// blocks until the callback arrives: nothing ever pumps the source's message queue on that
// thread, so a settings window living there could never be served. For such a host the settings
// window lives on a thread of the source's own for as long as the source is enabled with it, and
// every call the host makes through DS_Entry meanwhile runs on that thread, one at a time, so
// the source is never touched by two threads at once and its windows only by their own.
// Applications that pump our queue (their window is one of ours, on the calling thread) keep the
// single-thread design.
#pragma once

#include <cstdint>

#include "twain/twain.h"

namespace lumo {

// Whether a host with this parent window (TW_USERINTERFACE.hParent) needs the window thread: its
// window is none of ours, or not one served by the calling thread.
bool HostNeedsWindowThread(TW_HANDLE parent);

// Starts the window thread and runs setUp there (it creates the windows), returning once setUp
// has run. False when the thread cannot be started; setUp has then not run.
bool StartWindowThread(void (*setUp)());

// True from the start of the window thread until it has been joined.
bool WindowThreadRunning();
bool OnWindowThread();

// Runs a DS_Entry call on the window thread and waits for its result; calls from several host
// threads are taken one at a time.
TW_UINT16 RunOnWindowThread(TW_UINT16 (*call)(void* context), void* context);

// From the window thread: runs fn(argument) once the thread is back in a message loop, outside
// the window code that asked for it (announcements, whose callback may disable the source and
// destroy the very window that announced).
void RunLaterOnWindowThread(void (*fn)(uintptr_t), uintptr_t argument);

// Asks the window thread to end once it is back in its own loop (after disabling or closing).
void EndWindowThread();

// Joins a window thread that was asked to end. Never from the window thread itself.
void JoinEndedWindowThread();

}  // namespace lumo
