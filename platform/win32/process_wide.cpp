#include "platform/process_wide.h"

#include <string>

#include "platform/win32/windows_api.h"

namespace platform {

void* ProcessWideSlot(const char* name, void* (*make)(), void (*destroy)(void*)) {
    std::wstring mapping = L"Local\\lumo-process:" + std::to_wstring(GetCurrentProcessId()) +
                           L":" + win32::Wide(name);
    // The handle and the view stay open for the life of the process: they keep the slot.
    HANDLE handle = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                       sizeof(void*), mapping.c_str());
    void** slot = handle ? static_cast<void**>(
                               MapViewOfFile(handle, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(void*)))
                         : nullptr;
    void* made = make();
    if (!slot) return made;  // out of resources: this module keeps its own
    void* published = InterlockedCompareExchangePointer(slot, made, nullptr);
    if (!published) return made;
    destroy(made);
    return published;
}

}  // namespace platform
