#include "hq/HqSyncHandlersUnt.h"

#include "data/MemoryDataPoolUnt.h"
#include "data/RemoteServeUnt.h"
#include "hq/HqDatabaseUnt.h"
#include "platform/rpc/RpcDispatcher.h"
#include "sync/SynServerRuleUnt.h"
#include "sync/SyncMethodsUnt.h"
#include "util/NuvException.h"

#include <memory>
#include <mutex>

namespace nuv::hq {

namespace {

// The memory pool that nuvhq creates when the process has none.
std::mutex GMemoryPoolLock;
std::unique_ptr<TMemoryDataPool> GMemoryPool;

}  // namespace

void RegisterSyncHandlers(rpc::TRpcDispatcher& aDispatcher) {
    // Base tables and the modify log.
    Serve(aDispatcher, kGetServerDataByTableName);
    Serve(aDispatcher, kGetServerDataByTableNameAndShopID);
    Serve(aDispatcher, kGetServerMaxModifyLogIndex);
    Serve(aDispatcher, kGetServerModifyLogByTables);
    Serve(aDispatcher, kGetServerMaxUpdateIndex);
    Serve(aDispatcher, kGetDeleteIdsByServer);
    Serve(aDispatcher, kGetSynServerDataByTableAndKey);
    Serve(aDispatcher, kGetCheckShopSynServerDataByTableAndKey);
    Serve(aDispatcher, kDeleteModifyDataByServer);
    Serve(aDispatcher, kGetSynBusinessByServer);
    Serve(aDispatcher, kUpdateSysBaseTables);
    // Members.
    Serve(aDispatcher, kGetClientByServerByID);
    Serve(aDispatcher, kGetMemberByTimeByForUpload);
    // System and shops.
    Serve(aDispatcher, kUpdateLastSynDateTime);
    Serve(aDispatcher, kSynchDateTime);
    Serve(aDispatcher, kGetShopIDFromComputerList);
    Serve(aDispatcher, kShopGetAll);
    // Automatic IDs.
    Serve(aDispatcher, kGetNewAutoID);
    Serve(aDispatcher, kBatchSynAutoID);
}

void StartSyncHandlers(THqDatabase& aDatabase) {
    {
        // A test or a program may have put its own pool in place (and taken it away again).
        std::lock_guard<std::mutex> guard(GMemoryPoolLock);
        if (!MemoryDataPool()) {
            if (!GMemoryPool) {
                GMemoryPool = std::make_unique<TMemoryDataPool>();
                GMemoryPool->Init();
            }
            SetMemoryDataPool(GMemoryPool.get());
        }
    }
    aDatabase.EnterThread();
    struct TLeave {
        THqDatabase& Database;
        ~TLeave() { Database.LeaveThread(); }
    } leave{aDatabase};
    try {
        TSynServerRule rule;
        rule.DoUpdateSysBaseTables();
    } catch (const std::exception& e) {
        throw ENuvException(QStringLiteral("cannot load the syncable base tables (T_SYN_BASETABLE): %1")
                                .arg(ExceptionMessage(e)));
    }
}

}  // namespace nuv::hq
