/*
 * Each member holds FLock for its whole body, so a reload's Assign and a worker's Items or IsEmpty
 * never interleave. SysBaseTables hands back the list kept in the context's server state.
 */
#include "sync/SysBaseTablesUnt.h"

#include "data/EngineContextUnt.h"

namespace nuv {

void TSysBaseTableList::Assign(std::vector<TSysBaseTable> aTables) {
    std::lock_guard<std::mutex> guard(FLock);
    // Moving the argument in means the lock covers a buffer swap and the release of the old
    // elements, not a copy of each row.
    FTables = std::move(aTables);
}

void TSysBaseTableList::Clear() {
    std::lock_guard<std::mutex> guard(FLock);
    FTables.clear();
}

std::vector<TSysBaseTable> TSysBaseTableList::Items() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FTables;
}

bool TSysBaseTableList::IsEmpty() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FTables.empty();
}

TSysBaseTableList& SysBaseTables(TEngineContext& aContext) {
    return aContext.ServerState().Get<TSysBaseTableList>();
}

}  // namespace nuv
