// TBusinessDataRule: carries the shop's checkouts with everything that hangs from them up to headquarters
// (one delta bundle per checkout, applied there in one transaction), verifies them by count afterwards,
// reconciles a business day's counts, re-uploads a month's free tea, uploads bookings and satisfaction
// scores and stamps the last synchronization time. Created for one job call on the engine thread.
#pragma once

#include <QString>

#include <functional>
#include <memory>

#include "jobs/BusinessDataSharedUnt.h"
#include "sync/ConstrastRuleUnt.h"

namespace nuv {

class TSynServerRule;
struct TCheckoutLocalRows;
class TCheckoutShopSide;

// The checkout pane's callback: one line of text.
using TDisplayBusinessDataLog = std::function<void(const QString& aText)>;

// The business data type texts.
namespace businesstype {
inline const QString kMemberCheckout = QStringLiteral("会员结账单");
inline const QString kNonMemberCheckout = QStringLiteral("非会员结账单");
inline const QString kPreMemberCheckout = QStringLiteral("会员预结账单");
inline const QString kPreNonMemberCheckout = QStringLiteral("非会员预结账单");
inline const QString kDailyCheckout = QStringLiteral("每日结账单");
}  // namespace businesstype

// --- Member balance verification word: "[NuvClientID:<id>,Money:<balance>]" with every byte XOR-ed by
// each character of the key in turn, written as upper-case hexadecimal. The key is the [Synchronization]
// "BalanceVerificationKey" of System.ini; its default is the one built into the cashier programs.
inline constexpr char kDefaultBalanceVerificationKey[] = "Nuv5K";
QString BalanceVerificationKey();
QString EncodeVerificationWord(const QString& aClientId, const QString& aBalance, const QString& aKey);
// The plain text a word decodes to; empty for a word of odd length.
QString DecodeVerificationWord(const QString& aWord, const QString& aKey);
bool CheckVerificationWord(const QString& aWord, const QString& aClientId, const QString& aBalance,
                           const QString& aKey);

class TBusinessDataRule : public TConstrastRule {
  public:
    TBusinessDataRule() = default;

    // Uploads every waiting checkout of the type with its rows. Other type texts: nothing.
    void UpLoadBusinessData(const QString& aBusinessDataType);
    // Compares each uploaded, unverified checkout with headquarters: its receipt, commission and consumption
    // counts, then the digest of all its rows' values. Equal marks it verified, different sets it back to
    // waiting. Final types only.
    void CheckUpLoadBusinessData(const QString& aBusinessDataType);
    // Sets the checkout back to waiting: 5 for members, 0 for non-members, nothing for other types.
    void MarkUnUpLoad(const QString& aBusinessDataType, const QString& CheckoutId);

    // The business day of aDate: checkouts and receipts headquarters lacks are set back to waiting.
    // Raises ENuvException for a date text that is not a date, before anything is read.
    void CheckUpLoadForLocalAndServer(const QString& aDate);
    // Re-uploads the free tea and tea bills of the month from aMonth ("YYYY-MM": its first day, or a date)
    // when headquarters has fewer.
    void CheckAndUpLoadFreeTeaToServer(const QString& aMonth);
    void UpLoadSatisfyCardData();
    void CheckUpLoadSatisfyCardData();
    void UpLoadDestineData();
    void CheckUpLoadDestineData();
    void MarkDestineUnUpLoad(const QString& DestineId);
    // Stamps "LastSynDateTime" at headquarters (its clock) and in the shop (this clock).
    void UpdateLastSynDateTime();

    // The checkout pane; lines are dropped while unset.
    TDisplayBusinessDataLog OnDisplayBusinessDataLog;

    // Tests only: called after headquarters accepted a checkout's bundle and before the shop marks it, with
    // the checkout's ID; an exception thrown there stops the upload as a stopped process would.
    using TAfterSaveHook = std::function<void(const QString& aCheckoutId)>;
    TAfterSaveHook AfterSaveForTests;
    // Tests and benchmarks only: the guards against a lost edit, to be switched off one by one to show
    // what each catches and what it costs. ConditionalMark: the upload's mark only while the checkout is
    // as it was read (off: the mark of old, by key alone). ContentCheck: the check compares a digest of
    // every value besides the counts (off: the counts alone).
    struct TSafeguards {
        bool ConditionalMark = true;
        bool ContentCheck = true;
    };
    TSafeguards SafeguardsForTests;

    // How the upload's mark of a checkout ended.
    enum class TMarkResult { Marked, Changed, Failed };

  private:
    void LogMark(const QString& aHead, TMarkResult aResult);
    // Logs the outcome of the mark given to the shop side, once; nothing when none is waiting. Every line of
    // the rule goes through here first, so the outcome comes before any later line.
    void SettleMark();
    // The shop side of the running upload (reads ahead, marks behind), or nullptr.
    TCheckoutShopSide* FShopSide = nullptr;
    // The checkout whose mark was given to the shop side and not yet logged: its log head; empty: none.
    QString FMarkHead;

    // aLocal: the shop's rows of the checkout when they were read ahead; nullptr reads them here.
    void UpLoadOneCheckout(TSynServerRule& aRule, const QString& aType, const QString& aId,
                           std::unique_ptr<TCheckoutLocalRows> aLocal);
    // The member row headquarters sent, brought up to date with the checkout into aClient.
    void UpdateClientAccount(dataset::TMemDataSet& aCheckout, dataset::TMemDataSet& aPayment,
                             dataset::TMemDataSet& aCredit, const dataset::TDataPacket& aServerClient,
                             dataset::TMemDataSet& aClient);
    // The time-card rows headquarters sent, less the checkout's time-card lines, into aMemberByTime.
    void UpdateMemberByTime(dataset::TMemDataSet& aConsume, const dataset::TDataPacket& aServerRows,
                            dataset::TMemDataSet& aMemberByTime);
    void ReMarkCheckout(TSynServerRule& aRule, const QString& aCheckoutId);

    // Both channels; screen and file texts apart; one channel only.
    void Log(const QString& aText);
    void Log(const QString& aScreen, const QString& aFile);
    void Screen(const QString& aText);
    void File(const QString& aText);

    // ===== Business data down and backed up; room state, worker queue and commission settings
    // (BusinessDataDownloadUnt.cpp, BusinessStateUnt.cpp). =====
  public:
    // Copies headquarters' checkouts of the type that the shop lacks ("会员预结账单", "非会员预结账单",
    // "每日结账单": today's business day); other texts: nothing.
    void DownLoadBusinessData(const QString& aBusinessDataType);
    // Applies the bill changes of T_SYN_BILL at least a minute old.
    void DownLoadChangedBillData();
    // Backs up the shop's open receipts one by one (after carrying receipt deletions both ways).
    void UploadDataForBackupByBusiness();
    // The timer's form: the changed open receipts, each sent as whole packets that headquarters applies
    // in one transaction (no receipt deletions carried).
    void BatchBackupByBusiness();
    // Copies headquarters' open receipts of the shop into the shop (after carrying receipt deletions).
    void DownLoadDataForBackupByBusiness();
    // Removes the receipts of the shop's pending removal requests from headquarters.
    void RemoveRemoteReceive();
    // Deletes checkouts older than the kept period that headquarters holds and that were verified.
    void DeleteCheckOutDataBySelf();
    // True when the shop's T_RECEIVE and T_WORKERQUEUE are both empty.
    bool CheckIsEmptyDataBase();
    // Room and hand-brand states: the shop's to headquarters, and back.
    void UpLoadStateData();
    void DownLoadDataForState();
    // The shop's worker queue replaces headquarters' (one save), and back (one local transaction).
    void UpLoadWorkerQueueData();
    void DownLoadDataForWorkerQueue();
    // The shop's commission settings replace headquarters' (one save); success resets IsUpLoadSatisfyCard.
    void UpLoadSatisfyCardBaseData();

  private:
    // Carries receipt deletions recorded in the other side's modify log (open receipts only).
    void SyncReceiveDeletionsFromServer(TSynServerRule& aRule);
    void SyncReceiveDeletionsToServer(TSynServerRule& aRule);
    void DownLoadOneCheckout(TSynServerRule& aRule, const QString& aType, const QString& aCheckoutId);
    void DownLoadOneChangedBill(TSynServerRule& aRule, const dataset::TDataPacket& aLog, int aRow);
    // The open receipts not backed up in their current version, each sent with its lines: merged into
    // headquarters' copy (UploadOneOpenReceipt), or as whole packets (BatchBackupOneReceipt).
    void BackUpOpenReceipts(TSynServerRule& aRule, bool aBatch);
    void UploadOneOpenReceipt(TSynServerRule& aRule, const dataset::TDataPacket& aReceipts, int aRow);
    void BatchBackupOneReceipt(TSynServerRule& aRule, const dataset::TDataPacket& aReceipts, int aRow);
    // Records the receipt's version as held by headquarters and shows the result of its backup.
    void BackupDone(const QString& aReceipt, const QString& aDateTime, const QString& aUpdateTime,
                    std::int32_t aErrorCount, const QString& aMessage);
    void DownLoadOneOpenReceipt(TSynServerRule& aRule, const dataset::TDataPacket& aReceipts, int aRow);
};

}  // namespace nuv
