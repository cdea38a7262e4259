// The rule operations the scheduled jobs and the manual commands call: one entry per operation, so that
// each job reads as its sequence of calls and a rule is wired in (or faked in a test) by setting one
// entry. Default() binds every operation whose rule this program has. Engine thread.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/dataset/DataPacket.h"
#include "sync/ConstrastRuleUnt.h"

namespace nuv::dataset {
class TMemDataSet;
}

namespace nuv {

struct TRuleOps {
    // A TBusinessDataRule operation; aLog is the rule's OnDisplayBusinessDataLog (empty: none).
    using TBusinessOp = std::function<void(const TFuncViewLog& aLog)>;
    using TBusinessArgOp = std::function<void(const TFuncViewLog& aLog, const QString& aArg)>;

    // --- Base tables and counters (TBaseTableContrastRule) -----------------------------------------
    // ProcessSynTable over the base-table list from aFromIndex (-1: full comparison of every table).
    std::function<void(const dataset::TMemDataSet& aBaseTables, std::int32_t aFromIndex, bool aIsMySQL,
                       const TFuncViewLog& aLog)>
        ProcessSynTable;
    // ProcessTable: the full comparison of one table.
    std::function<void(const QString& aTable, std::int32_t aIsFilterShopId)> ProcessTable;
    // BatchSynAutoID for the current shop.
    std::function<void(const TFuncViewLog& aLog)> BatchSynAutoID;

    // --- Reminders and log uploads ------------------------------------------------------------------
    // The reminder run (TSynAworkData, its steps in order).
    std::function<void(const TFuncViewLog& aLog)> DownloadReminders;
    std::function<void(const QString& aShopID, const TFuncViewLog& aLog)>
        UploadUpdateLog;                                                                   // TUploadUpdateLog
    std::function<bool(const QString& aShopID, const TFuncViewLog& aLog)> UploadMoneyLog;  // TUploadMoneyLog
    std::function<void(const QString& aShopID)> UploadMicroPay;                            // TSynMicroPay
    std::function<void(const QString& aShopID)> UploadDeletedBusinessBackup;  // TSynBuckupDeleteBusinessData
    std::function<void(const TFuncViewLog& aLog)> UploadAttendance;  // TAttendanceDataRule.UploadData

    // --- Shift schedule, checkout requests, room state -----------------------------------------------
    std::function<bool(const QString& aShopID)>
        DisposeLocalToServer;  // TSynDisposeRule.LocalDataSaveToServer
    std::function<bool(const QString& aShopID)>
        DisposeServerToLocal;  // TSynDisposeRule.ServerDataSaveToLocal
    std::function<void(const QString& aShopID)> AworkCheckoutServerToLocal;  // TSynAworkCheckoutRule
    std::function<void(const QString& aShopID)> AworkCheckoutLocalToServer;
    // The room display upload; aPause checks the pause item when headquarters' room time cannot be read.
    std::function<void(const QString& aShopID, const TFuncViewLog& aAccountsLog,
                       const std::function<void()>& aPause)>
        UploadRoomState;

    // --- TBusinessDataRule ----------------------------------------------------------------------------
    TBusinessOp DownLoadChangedBillData;
    TBusinessArgOp UpLoadBusinessData;       // a business data type
    TBusinessArgOp CheckUpLoadBusinessData;  // a business data type
    TBusinessOp UpLoadSatisfyCardData;
    TBusinessOp CheckUpLoadSatisfyCardData;
    TBusinessOp UpLoadDestineData;
    TBusinessOp CheckUpLoadDestineData;
    TBusinessOp UpdateLastSynDateTime;
    TBusinessOp UpLoadStateData;
    TBusinessOp UpLoadWorkerQueueData;
    TBusinessOp DeleteCheckOutDataBySelf;
    TBusinessOp BatchBackupByBusiness;
    TBusinessOp RemoveRemoteReceive;
    TBusinessOp UpLoadSatisfyCardBaseData;
    TBusinessOp UploadDataForBackupByBusiness;
    TBusinessOp DownLoadDataForBackupByBusiness;
    TBusinessOp DownLoadDataForState;
    TBusinessOp DownLoadDataForWorkerQueue;
    TBusinessArgOp DownLoadBusinessData;           // a business data type
    TBusinessArgOp CheckUpLoadForLocalAndServer;   // a date text, empty for none
    TBusinessArgOp CheckAndUpLoadFreeTeaToServer;  // a month text
    std::function<bool()> CheckIsEmptyDataBase;

    // --- Rules of the synchronization core --------------------------------------------------------------
    std::function<bool()> GetChain;                // TSynServerRule.GetChain
    std::function<QString()> LocalSynchDateTime;   // TSystemRule.SynchDateTime
    std::function<QString()> ServerSynchDateTime;  // TSynServerRule.SynchDateTime
    std::function<bool(const QString& aShopID, std::int32_t aSysIndex)> DeleteModifyDataByServer;
    std::function<bool(const QString& aShopID)> UpdateEverySignelDay;    // with aIsLogined false
    std::function<std::optional<dataset::TDataPacket>()> GetExecSqlLog;  // TSynLocalBaseRule
    std::function<std::optional<dataset::TDataPacket>(const QString& aShopID)> GetLocalSynBaseTable;
    std::function<std::int32_t(const QString& aId)> GetLocalUpdateIndexById;
    // TShopStatusRule: the checkouts waiting for upload and the oldest one's age in seconds (-1: none);
    // the report of them, of the jobs' last runs (a JSON array) and of the program's version to
    // headquarters.
    std::function<void(std::int32_t& oWaiting, std::int32_t& oOldestSeconds)> GetLocalBacklog;
    std::function<void(const QString& aShopID, std::int32_t aWaiting, std::int32_t aOldestSeconds,
                       const QString& aJobs, const QString& aVersion)>
        ReportShopStatus;

    // Every entry bound: to its rule where this program has it, else to a stand-in that writes one
    // information entry naming the operation (once per process) and does nothing (false where a result
    // is expected).
    static TRuleOps Default();
};

}  // namespace nuv
