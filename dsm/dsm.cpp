#include "dsm/dsm.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <cstring>
#include <string>
#include <vector>

#include "platform/export.h"
#include "platform/folders.h"
#include "platform/global_memory.h"
#include "platform/module.h"
#include "platform/text.h"

namespace {

struct SourceEntry {
    std::string path;
    TW_IDENTITY identity;
};

struct OpenSource {
    void* module = nullptr;
    DSENTRYPROC entry = nullptr;
    TW_UINT32 id = 0;
    // What the source announced (MSG_XFERREADY, MSG_CLOSEDSREQ) for an application that has not
    // registered a callback: handed out by its next DAT_EVENT.
    std::deque<TW_UINT16> pendingEvents;
    DSMENTRYPROC callback = nullptr;
};

struct Manager {
    bool open = false;
    TW_UINT32 appId = 0;
    std::vector<SourceEntry> sources;
    size_t cursor = 0;  // next source for MSG_GETNEXT
    OpenSource source;
    TW_UINT16 condition = TWCC_SUCCESS;
};

Manager manager;

constexpr TW_UINT32 kAppId = 1;
constexpr TW_UINT32 kFirstSourceId = 2;

TW_UINT16 Fail(TW_UINT16 code) {
    manager.condition = code;
    return TWRC_FAILURE;
}

// The manager lives in the private library folder; the sources' tree is lib/twain of the same
// installation, LUMO_DSM_TWAIN_DIR from there.
std::string SourceFolder() {
    const char* dir = getenv("LUMO_TWAIN_DIR");
    if (dir && *dir) return dir;
    std::string own = platform::GetOwnModulePath();
    return own.substr(0, own.rfind('/') + 1) + LUMO_DSM_TWAIN_DIR;
}

bool IsSourceFile(const std::string& name) {
    return name.size() > 3 && platform::EqualNoCase(name.c_str() + name.size() - 3, ".ds");
}

void CollectSources(const std::string& folder, int depth, std::vector<std::string>* paths) {
    for (const platform::FolderEntry& entry : platform::ListFolder(folder)) {
        std::string path = folder + "/" + entry.name;
        if (entry.isFolder && depth == 0)
            CollectSources(path, 1, paths);
        else if (entry.isFile && IsSourceFile(entry.name))
            paths->push_back(path);
    }
}

// Loads a source module and finds its entry point; null when it is no TWAIN source. Through the
// platform's loader, so that a source file linked under several product keys is a source of its
// own under each.
void* LoadSource(const std::string& path, DSENTRYPROC* entry) {
    void* module = platform::LoadLibraryU8(path.c_str());
    if (!module) return nullptr;
    *entry = reinterpret_cast<DSENTRYPROC>(platform::GetProcAddress(module, "DS_Entry"));
    if (!*entry) {
        platform::FreeLibrary(module);
        return nullptr;
    }
    return module;
}

void FindSources(TW_IDENTITY* app) {
    std::vector<std::string> paths;
    CollectSources(SourceFolder(), 0, &paths);
    std::sort(paths.begin(), paths.end());
    manager.sources.clear();
    for (const std::string& path : paths) {
        DSENTRYPROC entry = nullptr;
        void* module = LoadSource(path, &entry);
        if (!module) continue;
        SourceEntry source{path, {}};
        if (entry(app, DG_CONTROL, DAT_IDENTITY, MSG_GET, &source.identity) == TWRC_SUCCESS) {
            source.identity.Id = kFirstSourceId + TW_UINT32(manager.sources.size());
            manager.sources.push_back(source);
        }
        platform::FreeLibrary(module);
    }
}

// The source an application asks for: by id when it gives one, else by product name, else the
// first one found.
const SourceEntry* ChooseSource(const TW_IDENTITY& wanted) {
    if (manager.sources.empty()) return nullptr;
    if (wanted.Id != 0) {
        for (const SourceEntry& s : manager.sources)
            if (s.identity.Id == wanted.Id) return &s;
    }
    if (wanted.ProductName[0] != '\0') {
        for (const SourceEntry& s : manager.sources)
            if (strncmp(s.identity.ProductName, wanted.ProductName, sizeof(TW_STR32)) == 0)
                return &s;
        for (const SourceEntry& s : manager.sources)
            if (platform::CompareNoCase(s.identity.ProductName, wanted.ProductName,
                                        sizeof(TW_STR32)) == 0)
                return &s;
        return nullptr;
    }
    return &manager.sources.front();
}

void CloseSource() {
    if (manager.source.module) platform::FreeLibrary(manager.source.module);
    manager.source = OpenSource{};
}

// The memory functions a TWAIN 2 manager hands to sources and applications: handles are the
// platform's global memory, as everywhere in this system.
TW_HANDLE LUMO_CALL MemAllocate(TW_UINT32 size) {
    return platform::GlobalAlloc(platform::GHND, size);
}
void LUMO_CALL MemFree(TW_HANDLE handle) {
    platform::GlobalFree(handle);
}
TW_MEMREF LUMO_CALL MemLock(TW_HANDLE handle) {
    return platform::GlobalLock(handle);
}
void LUMO_CALL MemUnlock(TW_HANDLE handle) {
    platform::GlobalUnlock(handle);
}

TW_ENTRYPOINT OwnEntryPoints() {
    return TW_ENTRYPOINT{sizeof(TW_ENTRYPOINT), reinterpret_cast<TW_MEMREF>(&DSM_Entry),
                         MemAllocate, MemFree, MemLock, MemUnlock};
}

TW_UINT16 OpenDataSource(TW_IDENTITY* app, TW_IDENTITY* wanted) {
    if (manager.source.module) return Fail(TWCC_MAXCONNECTIONS);
    const SourceEntry* chosen = ChooseSource(*wanted);
    if (!chosen) return Fail(TWCC_NODS);
    DSENTRYPROC entry = nullptr;
    void* module = LoadSource(chosen->path, &entry);
    if (!module) return Fail(TWCC_NODS);
    *wanted = chosen->identity;
    // A TWAIN 2 source learns the manager's entry point and memory functions before it opens;
    // one that refuses them still works as a 1.x source.
    if (chosen->identity.SupportedGroups & DF_DS2) {
        TW_ENTRYPOINT entryPoints = OwnEntryPoints();
        entry(app, DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &entryPoints);
    }
    TW_UINT16 rc = entry(app, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, wanted);
    if (rc != TWRC_SUCCESS) {
        // Keep the source's reason, then let it undo whatever the failed open set up before it
        // is unloaded.
        TW_STATUS status{TWCC_NODS, 0};
        entry(app, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
        entry(app, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, wanted);
        platform::FreeLibrary(module);
        return Fail(status.ConditionCode ? status.ConditionCode : TWCC_NODS);
    }
    manager.source = OpenSource{};
    manager.source.module = module;
    manager.source.entry = entry;
    manager.source.id = wanted->Id;
    return TWRC_SUCCESS;
}

TW_UINT16 ManagerTriplet(TW_IDENTITY* app, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                         TW_MEMREF data) {
    if (dg != DG_CONTROL) return Fail(TWCC_BADPROTOCOL);
    if (dat == DAT_STATUS && msg == MSG_GET) {
        if (!data) return Fail(TWCC_BADVALUE);
        *static_cast<TW_STATUS*>(data) = TW_STATUS{manager.condition, 0};
        manager.condition = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    }
    if (dat == DAT_PARENT && msg == MSG_OPENDSM) {
        if (manager.open) return Fail(TWCC_SEQERROR);
        if (!app) return Fail(TWCC_BADVALUE);
        manager.open = true;
        manager.appId = app->Id = kAppId;
        app->SupportedGroups |= DF_DSM2;
        FindSources(app);
        manager.cursor = 0;
        return TWRC_SUCCESS;
    }
    if (!manager.open) return Fail(TWCC_SEQERROR);
    if (dat == DAT_PARENT && msg == MSG_CLOSEDSM) {
        if (manager.source.module) return Fail(TWCC_SEQERROR);
        manager = Manager{};
        return TWRC_SUCCESS;
    }
    if (dat == DAT_ENTRYPOINT && msg == MSG_GET) {
        if (!data) return Fail(TWCC_BADVALUE);
        TW_ENTRYPOINT entryPoints = OwnEntryPoints();
        memcpy(data, &entryPoints, sizeof entryPoints);
        return TWRC_SUCCESS;
    }
    if (dat != DAT_IDENTITY) return Fail(TWCC_BADPROTOCOL);
    auto* identity = static_cast<TW_IDENTITY*>(data);
    if (!identity) return Fail(TWCC_BADVALUE);
    switch (msg) {
        case MSG_GETFIRST:
            manager.cursor = 0;
            [[fallthrough]];
        case MSG_GETNEXT:
            if (manager.cursor >= manager.sources.size()) return TWRC_ENDOFLIST;
            *identity = manager.sources[manager.cursor++].identity;
            return TWRC_SUCCESS;
        case MSG_GETDEFAULT:
        case MSG_USERSELECT:  // there is no selection dialog: the default source is chosen
            if (manager.sources.empty()) return Fail(TWCC_NODS);
            *identity = manager.sources.front().identity;
            return TWRC_SUCCESS;
        case MSG_OPENDS: return OpenDataSource(app, identity);
        case MSG_CLOSEDS: {
            if (!manager.source.module || identity->Id != manager.source.id)
                return Fail(TWCC_NODS);
            TW_UINT16 rc = manager.source.entry(app, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, identity);
            CloseSource();
            return rc;
        }
        default: return Fail(TWCC_BADPROTOCOL);
    }
}

// A source announces an event: through the application's callback when it registered one,
// else queued for its next DAT_EVENT.
TW_UINT16 SourceEvent(TW_IDENTITY* source, TW_IDENTITY* app, TW_UINT16 msg) {
    if (msg != MSG_XFERREADY && msg != MSG_CLOSEDSREQ) return Fail(TWCC_BADPROTOCOL);
    if (manager.source.callback)
        manager.source.callback(source, app, DG_CONTROL, DAT_NULL, msg, nullptr);
    else
        manager.source.pendingEvents.push_back(msg);
    return TWRC_SUCCESS;
}

// DAT_CALLBACK or DAT_CALLBACK2: both start with the function.
TW_UINT16 RegisterCallback(TW_MEMREF data) {
    if (!data) return Fail(TWCC_BADVALUE);
    TW_MEMREF proc;
    memcpy(&proc, data, sizeof proc);
    manager.source.callback = reinterpret_cast<DSMENTRYPROC>(proc);
    return TWRC_SUCCESS;
}

// DAT_EVENT for the open source: a queued announcement is answered by the manager, anything
// else is the source's to judge.
TW_UINT16 ProcessEvent(TW_IDENTITY* app, TW_MEMREF data) {
    if (!data) return Fail(TWCC_BADVALUE);
    if (!manager.source.pendingEvents.empty()) {
        TW_UINT16 msg = manager.source.pendingEvents.front();
        manager.source.pendingEvents.pop_front();
        TW_EVENT event;
        memcpy(&event, data, sizeof event);
        event.TWMessage = msg;
        memcpy(data, &event, sizeof event);
        return TWRC_DSEVENT;
    }
    return manager.source.entry(app, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, data);
}

}  // namespace

extern "C" LUMO_EXPORT TW_UINT16 LUMO_CALL DSM_Entry(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest,
                                                     TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                                                     TW_MEMREF pData) {
    if (!pDest) return ManagerTriplet(pOrigin, DG, DAT, MSG, pData);
    if (!manager.source.module) return Fail(TWCC_BADDEST);
    if (DG == DG_CONTROL && DAT == DAT_NULL && pOrigin && pOrigin->Id == manager.source.id &&
        pDest->Id == manager.appId)
        return SourceEvent(pOrigin, pDest, MSG);
    if (pDest->Id != manager.source.id) return Fail(TWCC_BADDEST);
    if (DG == DG_CONTROL && (DAT == DAT_CALLBACK || DAT == DAT_CALLBACK2) &&
        MSG == MSG_REGISTER_CALLBACK)
        return RegisterCallback(pData);
    if (DG == DG_CONTROL && DAT == DAT_EVENT && MSG == MSG_PROCESSEVENT)
        return ProcessEvent(pOrigin, pData);
    return manager.source.entry(pOrigin, DG, DAT, MSG, pData);
}
