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
    HANDLE (*open)(const wchar_t* path);  // CreateFileW: read and write, shared, overlapped
    BOOL (*close)(HANDLE device);         // CloseHandle
    BOOL (*ioctl)(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                  OVERLAPPED* request);                                         // DeviceIoControl
    BOOL (*read)(HANDLE device, void* out, DWORD size, OVERLAPPED* request);    // ReadFile
    BOOL (*write)(HANDLE device, const void* data, DWORD size, OVERLAPPED* request);  // WriteFile
    BOOL (*cancel)(HANDLE device);                                              // CancelIo
    BOOL (*result)(HANDLE device, OVERLAPPED* request, DWORD* transferred,
                   BOOL wait);  // GetOverlappedResult
};

// Puts calls in place of Win32's own (null: Win32's again). calls must outlive their use.
void SetUsbscanCalls(const UsbscanCalls* calls);

}  // namespace slimdrv
