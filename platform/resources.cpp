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
std::vector<Table>& Tables() {
    static auto* tables = new std::vector<Table>;  // used until exit
    return *tables;
}

}  // namespace

void RegisterResources(const ImageResource* table, size_t count) {
    std::lock_guard lock(gMutex);
    Tables().push_back(Table{table, count});
}

void UnregisterResources(const ImageResource* table) {
    std::lock_guard lock(gMutex);
    auto& tables = Tables();
    tables.erase(std::remove_if(tables.begin(), tables.end(),
                                [table](const Table& t) { return t.first == table; }),
                 tables.end());
}

const ImageResource* FindResource(ResourceKind kind, int32_t id) {
    std::lock_guard lock(gMutex);
    const auto& tables = Tables();
    for (auto t = tables.rbegin(); t != tables.rend(); ++t)
        for (size_t i = 0; i < t->count; ++i)
            if (t->first[i].kind == kind && t->first[i].id == id) return &t->first[i];
    return nullptr;
}

}  // namespace platform
