#include "hq/HqSyncHandlersUnt.h"

#include "data/MemoryDataPoolUnt.h"
#include "data/RemoteCallUnt.h"
#include "hq/HqDatabaseUnt.h"
#include "platform/rpc/RpcDispatcher.h"
#include "sync/AutoIDRuleUnt.h"
#include "sync/BatchSynServerRuleUnt.h"
#include "sync/ShopRuleUnt.h"
#include "sync/SynServerRuleUnt.h"
#include "sync/SystemRuleUnt.h"
#include "util/NuvException.h"

#include <memory>
#include <mutex>

namespace nuv::hq {

using rpc::TRpcCallContext;

namespace {

QString Text(TRpcCallContext& aCall, const char* aName) {
    return aCall.Input(QString::fromLatin1(aName)).GetAsString();
}
std::int32_t Int32(TRpcCallContext& aCall, const char* aName) {
    return aCall.Input(QString::fromLatin1(aName)).GetAsInt32();
}
rpc::TRpcParam& Out(TRpcCallContext& aCall, const char* aName) {
    return aCall.Output(QString::fromLatin1(aName));
}

// The memory pool that nuvhq creates when the process has none.
std::mutex GMemoryPoolLock;
std::unique_ptr<TMemoryDataPool> GMemoryPool;

}  // namespace

void RegisterSyncHandlers(rpc::TRpcDispatcher& aDispatcher) {
    const auto add = [&](const char* aCommand, rpc::TRpcHandler aHandler) {
        const QString command = QString::fromLatin1(aCommand);
        if (!aDispatcher.Find(command)) aDispatcher.Register(command, std::move(aHandler));
    };

    // Base tables and the modify log.
    add("TSynServerRule.GetServerDataByTableName", [](TRpcCallContext& aCall) {
        TSynServerRule rule;
        SetAsData(aCall.Result(), rule.DoGetServerDataByTableName(Text(aCall, "aTableName")));
    });
    add("TSynServerRule.GetServerDataByTableNameAndShopID", [](TRpcCallContext& aCall) {
        TSynServerRule rule;
        SetAsData(aCall.Result(), rule.DoGetServerDataByTableNameAndShopID(Text(aCall, "aTableName"),
                                                                           Text(aCall, "aShopID")));
    });
    add("TSynServerRule.GetServerMaxModifyLogIndex", [](TRpcCallContext& aCall) {
        TSynServerRule rule;
        aCall.Result().SetAsInt32(rule.DoGetServerMaxModifyLogIndex());
    });
    add("TSynServerRule.GetServerModifyLogByTables", [](TRpcCallContext& aCall) {
        TSynServerRule rule;
        std::int32_t maxLogIndex = -1;
        const TPacketVariant log = rule.DoGetServerModifyLogByTables(
            Text(aCall, "aShopID"), Int32(aCall, "aCurLogIndex"), maxLogIndex);
        SetAsData(aCall.Result(), log);
        Out(aCall, "oMaxLogIndex").SetAsInt32(maxLogIndex);
    });
    add("TSynServerRule.GetServerMaxUpdateIndex", [](TRpcCallContext& aCall) {
        TSynServerRule rule;
        QString dateTime;
        aCall.Result().SetAsInt32(
            rule.DoGetServerMaxUpdateIndex(Text(aCall, "aTable"), Text(aCall, "aShopID"), dateTime));
        Out(aCall, "oDateTime").SetAsString(dateTime);
    });
    add("TSynServerRule.GetDeleteIdsByServer", [](TRpcCallContext& aCall) {
        TSynServerRule rule;
        aCall.Result().SetAsString(
            rule.DoGetDeleteIdsByServer(Text(aCall, "aTableName"), Int32(aCall, "aMinUpdateIndex")));
    });
    add("TSynServerRule.GetSynServerDataByTableAndKey", [](TRpcCallContext& aCall) {
        TSynServerRule rule;
        SetAsData(aCall.Result(), rule.DoGetSynServerDataByTableAndKey(
                                      Text(aCall, "aTable"), Text(aCall, "aPkey"), Text(aCall, "aValue")));
    });
    add("TSynServerRule.GetCheckShopSynServerDataByTableAndKey", [](TRpcCallContext& aCall) {
        TSynServerRule rule;
        SetAsData(aCall.Result(),
                  rule.DoGetCheckShopSynServerDataByTableAndKey(Text(aCall, "aTable"), Text(aCall, "aPkey"),
                                                                Text(aCall, "aValue"), Text(aCall, "aShop")));
    });
    add("TSynServerRule.DeleteModifyDataByServer", [](TRpcCallContext& aCall) {
        TSynServerRule rule;
        aCall.Result().SetAsBoolean(
            rule.DoDeleteModifyDataByServer(Text(aCall, "aShopID"), Int32(aCall, "aSysIndex")));
    });
    add("TSynServerRule.GetSynBusinessByServer", [](TRpcCallContext& aCall) {
        TSynServerRule rule;
        SetAsData(aCall.Result(),
                  rule.DoGetSynBusinessByServer(Text(aCall, "aTableName"), Text(aCall, "aShopId")));
    });
    add("TSynServerRule.UpdateSysBaseTables", [](TRpcCallContext&) {
        TSynServerRule rule;
        rule.DoUpdateSysBaseTables();
    });

    // Members.
    add("TSynServerRule.GetClientByServerByID", [](TRpcCallContext& aCall) {
        TSynServerRule rule;
        SetAsData(aCall.Result(), rule.DoGetClientByServerByID(Text(aCall, "aID")));
    });
    add("TSynServerRule.GetMemberByTimeByForUpload", [](TRpcCallContext& aCall) {
        TSynServerRule rule;
        SetAsData(aCall.Result(), rule.DoGetMemberByTimeByForUpload(Text(aCall, "aIDs")));
    });

    // System and shops.
    add("TSynServerRule.UpdateLastSynDateTime", [](TRpcCallContext& aCall) {
        TSynServerRule rule;
        rule.DoUpdateLastSynDateTime(Text(aCall, "aShopID"));
    });
    add("TSystemRule.SynchDateTime", [](TRpcCallContext& aCall) {
        TSystemRule rule;
        aCall.Result().SetAsString(rule.DoSynchDateTime());
    });
    add("TSystemRule.GetShopIDFromComputerList", [](TRpcCallContext& aCall) {
        TSystemRule rule;
        aCall.Result().SetAsString(rule.DoGetShopIDFromComputerList(Text(aCall, "aSerialNumber")));
    });
    add("TShopRule.GetAll", [](TRpcCallContext& aCall) {
        TShopRule rule;
        SetAsData(aCall.Result(), rule.DoGetAll(aCall.Input(QStringLiteral("aIsReGet")).GetAsBoolean()));
    });

    // Automatic IDs.
    add("TAutoIDRule.GetNewAutoID", [](TRpcCallContext& aCall) {
        TAutoIDRule rule;
        aCall.Result().SetAsInt32(rule.DoGetNewAutoID(Int32(aCall, "aTable"), Int32(aCall, "aCount")));
    });
    add("TBatchSynServerRule.BatchSynAutoID", [](TRpcCallContext& aCall) {
        TBatchSynServerRule rule;
        std::int32_t errorCount = -1;
        QString message;
        const TPacketVariant answer =
            rule.DoBatchSynAutoID(Text(aCall, "pvShopId"),
                                  GetAsData(aCall.Input(QStringLiteral("pvLocalData"))), errorCount, message);
        SetAsData(aCall.Result(), answer);
        Out(aCall, "oErrorCount").SetAsInt32(errorCount);
        Out(aCall, "oMessage").SetAsString(message);
    });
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
