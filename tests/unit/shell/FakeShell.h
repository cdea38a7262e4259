// Fakes for the shell's tests: a screen that records its lines and status texts, and a rule-operation
// table whose every entry records its call ("Name" or "Name(arg)") and can be made to raise. Test thread.
#pragma once

#include <QSet>
#include <QStringList>

#include <stdexcept>

#include "FakeClock.h"
#include "shell/BacklogTextUnt.h"
#include "shell/RuleOpsUnt.h"
#include "shell/ShellStateUnt.h"

namespace nuv::test {

// Keeps everything the shell sends to the screen, so tests can read the lines, statuses and pause
// flag back. aPanel must be below kStatusPanels.
class TRecordingScreen : public TScreenLog {
  public:
    // The current time text and a colon go before each line, so a line the shell already stamps
    // shows the time twice, as in "10:15:02:10:15:02...".
    void ViewLog(const QString& aStr) override { Info << TimeNowText() + QLatin1Char(':') + aStr; }
    void ViewAccountsLog(const QString& aStr) override { Accounts << aStr; }
    void SetStatusText(int aPanel, const QString& aText) override { Status[aPanel] = aText; }
    void ShowPaused(bool aPaused) override { Paused = aPaused; }
    // Counts the calls and processes nothing.
    void ProcessMessages() override { ++Processed; }
    QStringList Info;
    QStringList Accounts;
    QString Status[kStatusPanels];
    bool Paused = false;
    int Processed = 0;
};

// Fills a TRuleOps with lambdas that record into Calls. The lambdas capture this, so a copy of
// this object would still record into the original.
struct TRecordingOps {
    QStringList Calls;
    // Holds bare names, without arguments. A call whose name is here is recorded first and then
    // raises.
    QSet<QString> Raising;
    // Returned by the shopBool entries, UploadMoneyLog and CheckIsEmptyDataBase.
    // DeleteModifyDataByServer and UpdateEverySignelDay return true whatever it holds.
    bool Result = true;
    TRuleOps Ops;

    void Note(const QString& aCall, const QString& aName) {
        Calls << aCall;
        // The message is "失败:" plus the name, which the shell's error lines then show, e.g.
        // "失败:DownLoadChangedBillData".
        if (Raising.contains(aName)) throw std::runtime_error(("失败:" + aName).toStdString());
    }

    TRecordingOps() {
        // Entries not replaced below keep what TRuleOps::Default() gives them.
        Ops = TRuleOps::Default();
        // Each factory keeps the literal's pointer, which stays valid because string literals have
        // static storage. The recorded text is the bare name.
        const auto op = [this](const char* aName) {
            return [this, aName](const TFuncViewLog&) { Note(aName, aName); };
        };
        const auto argOp = [this](const char* aName) {
            // Recorded as "Name(arg)", while raising still goes by the bare name.
            return [this, aName](const TFuncViewLog&, const QString& aArg) {
                Note(QString::fromLatin1(aName) + "(" + aArg + ")", aName);
            };
        };
        const auto shopOp = [this](const char* aName) {
            return [this, aName](const QString& aShop) {
                Note(QString::fromLatin1(aName) + "(" + aShop + ")", aName);
            };
        };
        // Like shopOp, but returns Result so tests can pick the outcome.
        const auto shopBool = [this](const char* aName) {
            return [this, aName](const QString& aShop) {
                Note(QString::fromLatin1(aName) + "(" + aShop + ")", aName);
                return Result;
            };
        };
        Ops.ProcessSynTable = [this](const dataset::TMemDataSet&, std::int32_t aFrom, bool,
                                     const TFuncViewLog&) {
            // Only the start index is recorded; the base-table jobs show up as
            // "ProcessSynTable(-1)".
            Note(QStringLiteral("ProcessSynTable(%1)").arg(aFrom), "ProcessSynTable");
        };
        Ops.ProcessTable = [this](const QString& aTable, std::int32_t aFilter) {
            Note(QStringLiteral("ProcessTable(%1,%2)").arg(aTable).arg(aFilter), "ProcessTable");
        };
        Ops.BatchSynAutoID = op("BatchSynAutoID");
        Ops.DownloadReminders = op("DownloadReminders");
        Ops.UploadUpdateLog = [this](const QString& aShop, const TFuncViewLog&) {
            Note("UploadUpdateLog(" + aShop + ")", "UploadUpdateLog");
        };
        Ops.UploadMoneyLog = [this](const QString& aShop, const TFuncViewLog&) {
            Note("UploadMoneyLog(" + aShop + ")", "UploadMoneyLog");
            return Result;
        };
        Ops.UploadMicroPay = shopOp("UploadMicroPay");
        Ops.UploadDeletedBusinessBackup = shopOp("UploadDeletedBusinessBackup");
        Ops.UploadAttendance = op("UploadAttendance");
        Ops.DisposeLocalToServer = shopBool("DisposeLocalToServer");
        Ops.DisposeServerToLocal = shopBool("DisposeServerToLocal");
        Ops.AworkCheckoutServerToLocal = shopOp("AworkCheckoutServerToLocal");
        Ops.AworkCheckoutLocalToServer = shopOp("AworkCheckoutLocalToServer");
        Ops.UploadRoomState = [this](const QString& aShop, const TFuncViewLog&,
                                     const std::function<void()>& aPause) {
            Note("UploadRoomState(" + aShop + ")", "UploadRoomState");
            // Calls the shell's pause callback only when PauseInRoomState is set, so a test can
            // make the room-state upload pause the jobs.
            if (PauseInRoomState) aPause();
        };
        Ops.DownLoadChangedBillData = op("DownLoadChangedBillData");
        Ops.UpLoadBusinessData = argOp("UpLoadBusinessData");
        Ops.CheckUpLoadBusinessData = argOp("CheckUpLoadBusinessData");
        Ops.UpLoadSatisfyCardData = op("UpLoadSatisfyCardData");
        Ops.CheckUpLoadSatisfyCardData = op("CheckUpLoadSatisfyCardData");
        Ops.UpLoadDestineData = op("UpLoadDestineData");
        Ops.CheckUpLoadDestineData = op("CheckUpLoadDestineData");
        Ops.UpdateLastSynDateTime = op("UpdateLastSynDateTime");
        Ops.UpLoadStateData = op("UpLoadStateData");
        Ops.UpLoadWorkerQueueData = op("UpLoadWorkerQueueData");
        Ops.DeleteCheckOutDataBySelf = op("DeleteCheckOutDataBySelf");
        Ops.BatchBackupByBusiness = op("BatchBackupByBusiness");
        Ops.RemoveRemoteReceive = op("RemoveRemoteReceive");
        Ops.UpLoadSatisfyCardBaseData = op("UpLoadSatisfyCardBaseData");
        Ops.UploadDataForBackupByBusiness = op("UploadDataForBackupByBusiness");
        Ops.DownLoadDataForBackupByBusiness = op("DownLoadDataForBackupByBusiness");
        Ops.DownLoadDataForState = op("DownLoadDataForState");
        Ops.DownLoadDataForWorkerQueue = op("DownLoadDataForWorkerQueue");
        Ops.DownLoadBusinessData = argOp("DownLoadBusinessData");
        Ops.CheckUpLoadForLocalAndServer = argOp("CheckUpLoadForLocalAndServer");
        Ops.CheckAndUpLoadFreeTeaToServer = argOp("CheckAndUpLoadFreeTeaToServer");
        Ops.CheckIsEmptyDataBase = [this] {
            Note("CheckIsEmptyDataBase", "CheckIsEmptyDataBase");
            return Result;
        };
        Ops.DeleteModifyDataByServer = [this](const QString& aShop, std::int32_t aIndex) {
            Note(QStringLiteral("DeleteModifyDataByServer(%1,%2)").arg(aShop).arg(aIndex),
                 "DeleteModifyDataByServer");
            return true;
        };
        Ops.UpdateEverySignelDay = [this](const QString& aShop) {
            Note("UpdateEverySignelDay(" + aShop + ")", "UpdateEverySignelDay");
            return true;
        };
        Ops.LocalSynchDateTime = [this] {
            Note("LocalSynchDateTime", "LocalSynchDateTime");
            // Returns LocalTime unparsed; text that is not a time reaches the shell as it stands.
            return LocalTime;
        };
        Ops.ServerSynchDateTime = [this] {
            Note("ServerSynchDateTime", "ServerSynchDateTime");
            // Moves AnswerClock forward by ServerAnswerMs before answering, so the call appears to
            // take that long; this needs both a non-zero delay and a clock.
            if (ServerAnswerMs > 0 && AnswerClock) AnswerClock->AdvanceMs(ServerAnswerMs);
            return ServerTime;
        };
    }
    // When true, the UploadRoomState entry invokes its pause callback.
    bool PauseInRoomState = false;
    QString LocalTime;
    QString ServerTime;
    // How long the server-clock call takes, on AnswerClock.
    std::uint32_t ServerAnswerMs = 0;
    // Left null, the server-clock call takes no time.
    TFakeClock* AnswerClock = nullptr;
};

}  // namespace nuv::test
