/*
 * Registers the headquarters' synchronization methods with the RPC dispatcher and prepares the
 * database they need at start-up. StartSyncHandlers binds the calling thread to the headquarters
 * database, upgrades the computer registry, and checks PostgreSQL for row-level security. It then
 * loads the syncable base tables. Each failure is rethrown with what was being done, and the
 * thread's previous engine context is restored on every exit.
 */
#include "hq/HqSyncHandlersUnt.h"

#include "data/DBConnectionUnt.h"
#include "data/DBPoolUnt.h"
#include "data/EngineContextUnt.h"
#include "data/RemoteServeUnt.h"
#include "hq/HqDatabaseUnt.h"
#include "hq/HqRegistryUnt.h"
#include "platform/db/SqlConnection.h"
#include "platform/rpc/RpcDispatcher.h"
#include "schema/SchemaAccess.h"
#include "sync/SynServerRuleUnt.h"
#include "sync/SyncMethodsUnt.h"
#include "util/NuvException.h"
#include "util/NuvLoggerUnt.h"

namespace nuv::hq {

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
    Serve(aDispatcher, kUpdateEverySignelDay);
    Serve(aDispatcher, kShopGetAll);
    Serve(aDispatcher, kReportShopStatus);
    // Automatic IDs.
    Serve(aDispatcher, kGetNewAutoID);
    Serve(aDispatcher, kBatchSynAutoID);
    // The room display.
    Serve(aDispatcher, kGetRoomForShowUpdateTimeByServer);
    Serve(aDispatcher, kUpLoadJsonRoomData);
    // Open receipts backed up as whole packets.
    Serve(aDispatcher, kBatchGetReceiveDataForUpLoadByServerByID);
    Serve(aDispatcher, kBatchBackupByBusiness);
}

void StartSyncHandlers(THqDatabase& aDatabase) {
    // The calling thread may run an engine of its own (a test, a tool): it gets it back afterwards.
    TEngineContext* const previous = TEngineContext::Current();
    aDatabase.EnterThread();
    // TLeave's destructor runs on normal return and on throw alike, so the thread always leaves
    // the database and gets back its earlier context.
    struct TLeave {
        THqDatabase& Database;
        TEngineContext* Previous;
        ~TLeave() {
            Database.LeaveThread();
            TEngineContext::SetCurrent(Previous);
        }
    } leave{aDatabase, previous};
    try {
        TDBConnectionLoan loan(DBPool());
        // With no connection available from the pool, the registry and row-security steps are
        // skipped without an error.
        if (loan) {
            UpgradeRegistry(loan->dbConn());
            if (loan->dbConn().Kind() == db::TDriverKind::PostgreSQL) {
                // Row security is enabled only when the schema has it; otherwise the gap is logged
                // and start-up continues.
                if (schema::HasRowSecurity(loan->dbConn())) {
                    aDatabase.EnableRowSecurity();
                } else {
                    LogError(QStringLiteral(
                        "nuvhq: the PostgreSQL database has no row-level security for shops (only nuvhq's "
                        "own "
                        "checks confine them): run \"nuvctl schema policies --database ...\" once"));
                }
            }
        }
    } catch (const std::exception& e) {
        // Wraps any failure of the steps above, keeping the original message after the context.
        throw ENuvException(QStringLiteral("cannot prepare the computer registry or read the database's row "
                                           "security: %1")
                                .arg(ExceptionMessage(e)));
    }
    try {
        TSynServerRule rule;
        // Runs after the registry step; its failure stops start-up with its own message.
        rule.DoUpdateSysBaseTables();
    } catch (const std::exception& e) {
        throw ENuvException(QStringLiteral("cannot load the syncable base tables (T_SYN_BASETABLE): %1")
                                .arg(ExceptionMessage(e)));
    }
}

}  // namespace nuv::hq
