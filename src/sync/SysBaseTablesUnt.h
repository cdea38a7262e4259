// The syncable-table list of a headquarters server (SysBaseTables): loaded from T_SYN_BASETABLE by
// UpdateSysBaseTables and read by every modify-log selection. Any thread: calls are served on several
// worker threads while a reload may replace the list.
#pragma once

#include <QString>

#include <cstdint>
#include <mutex>
#include <vector>

namespace nuv {

struct TSysBaseTable {
    QString TableName;
    // F_ISFILTERSHOPID: 2 limits the modify-log selection to the calling shop's rows.
    std::int32_t IsFilterShop = 0;
};

class TSysBaseTableList {
  public:
    // Replaces the list: it mirrors T_SYN_BASETABLE as last read, so a table taken out of the
    // configuration is no longer selected after a reload.
    void Assign(std::vector<TSysBaseTable> aTables);
    void Clear();
    // A copy, so a reader never sees a reload half done.
    std::vector<TSysBaseTable> Items() const;
    bool IsEmpty() const;

  private:
    // Guards FTables: a reload replaces the list while workers read it.
    mutable std::mutex FLock;
    std::vector<TSysBaseTable> FTables;
};

class TEngineContext;
// The list of the context's server; empty until its first UpdateSysBaseTables.
TSysBaseTableList& SysBaseTables(TEngineContext& aContext);

}  // namespace nuv
