/*
 * Keeps a mutex-guarded list of borrowed picture tables and looks pictures up in it; a result
 * points into the module's own table, so it is good only as long as that table is.
 */
#include "platform/resources.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace platform {
namespace {

struct Table {
    const ImageResource* first;
    size_t count;
};

std::mutex gMutex;
std::vector<Table> gTables;  // as long as this library; modules unregister before it unloads

}  // namespace

void RegisterResources(const ImageResource* table, size_t count) {
    std::lock_guard lock(gMutex);
    gTables.push_back(Table{table, count});
}

void UnregisterResources(const ImageResource* table) {
    std::lock_guard lock(gMutex);
    // Drops every entry that starts at this address, so a table registered twice is gone after one
    // call.
    gTables.erase(std::remove_if(gTables.begin(), gTables.end(),
                                 [table](const Table& t) { return t.first == table; }),
                  gTables.end());
}

const ImageResource* FindResourceU8(ResourceKind kind, int32_t id) {
    std::lock_guard lock(gMutex);
    for (auto t = gTables.rbegin(); t != gTables.rend(); ++t)
        for (size_t i = 0; i < t->count; ++i)
            if (t->first[i].kind == kind && t->first[i].id == id) return &t->first[i];
    return nullptr;
}

}  // namespace platform
