// The Windows still-image back end's Win32 calls, which a test replaces by a scripted device: the
// class driver and its \\.\usbscan<n> devices exist only on Windows with a scanner attached.
// Windows builds only.
#pragma once

#include <windows.h>

namespace slimdrv {

// Each call behaves as its Win32 namesake, failing with the error in GetLastError. The device is
// opened for overlapped I/O: ioctl, read and write start a request on the OVERLAPPED given, whose
// event the back end waits for, and which result then finishes.
struct UsbscanCalls {
    // CreateFileW for reading and writing, shared, overlapped.
    HANDLE (*open)(const wchar_t* path);
    BOOL (*close)(HANDLE device);  // CloseHandle
    // DeviceIoControl, ReadFile, WriteFile.
    BOOL (*ioctl)(HANDLE, DWORD, void* in, DWORD inSize, void* out, DWORD outSize, OVERLAPPED*);
    BOOL (*read)(HANDLE device, void* out, DWORD size, OVERLAPPED* request);
    BOOL (*write)(HANDLE device, const void* data, DWORD size, OVERLAPPED* request);
    BOOL (*cancel)(HANDLE device);  // CancelIo
    // GetOverlappedResult.
    BOOL (*result)(HANDLE device, OVERLAPPED* request, DWORD* transferred, BOOL wait);
};

// Puts calls in place of Win32's own (null: Win32's again). calls must outlive their use.
void SetUsbscanCalls(const UsbscanCalls* calls);

}  // namespace slimdrv
