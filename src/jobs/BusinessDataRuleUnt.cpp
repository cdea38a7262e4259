#include "jobs/BusinessDataRuleUnt.h"

#include "config/AnsiCodecUnt.h"
#include "config/AppPaths.h"
#include "config/IniFileUnt.h"
#include "data/DBConnectionUnt.h"
#include "data/DBPoolUnt.h"
#include "data/EngineContextUnt.h"
#include "platform/dataset/DeltaBundle.h"
#include "platform/db/SqlDialect.h"
#include "sync/AutoIDRuleUnt.h"
#include "sync/CheckoutDigestUnt.h"
#include "sync/RuleSqlUnt.h"
#include "sync/SynServerRuleBusinessUnt.h"
#include "util/DateFormatUnt.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace nuv {

using dataset::TCurrency;
using dataset::TDataPacket;
using dataset::TMemDataSet;
using dataset::TValue;

namespace {

enum class TKind { None, Member, NonMember, PreMember, PreNonMember };

TKind KindOf(const QString& aType) {
    if (aType == businesstype::kMemberCheckout) return TKind::Member;
    if (aType == businesstype::kNonMemberCheckout) return TKind::NonMember;
    if (aType == businesstype::kPreMemberCheckout) return TKind::PreMember;
    if (aType == businesstype::kPreNonMemberCheckout) return TKind::PreNonMember;
    return TKind::None;
}

bool IsFinal(TKind aKind) {
    return aKind == TKind::Member || aKind == TKind::NonMember;
}

const QString kStoredValueCard = QStringLiteral("储值卡");

int WordCount(const QString& aText) {
    return static_cast<int>(aText.split(QLatin1Char(' '), Qt::SkipEmptyParts).size());
}

// The packet plus headquarters' rows that hold one of the local keys but were not selected with it.
TDataPacket WithRowsOfLocalKeys(TSynServerRule& aRule, const QString& aTable, TDataPacket aServer,
                                const TDataPacket& aLocal) {
    const int serverKey = aServer.FieldIndex(u"F_ID");
    const int localKey = aLocal.FieldIndex(u"F_ID");
    if (serverKey < 0 || localKey < 0) return aServer;
    std::set<QString> present;
    for (int row = 0; row < aServer.RowCount(); ++row)
        present.insert(aServer.Value(row, serverKey).AsString());
    QStringList missing;
    for (int row = 0; row < aLocal.RowCount(); ++row) {
        const QString key = aLocal.Value(row, localKey).AsString();
        if (!present.count(key)) missing << QuotedId(key);
    }
    if (missing.isEmpty()) return aServer;
    const TDataPacket extra = NeedServerRows(
        aRule.GetMergeDataByServerByTable(aTable, QStringLiteral("F_ID"), missing.join(','), QString()),
        aTable);
    for (int row = 0; row < extra.RowCount(); ++row) {
        std::vector<TValue> values;
        values.reserve(static_cast<std::size_t>(aServer.FieldCount()));
        for (const auto& def : aServer.Fields()) {
            const int at = extra.FieldIndex(def.Name);
            values.push_back(at < 0 ? TValue() : extra.Value(row, at));
        }
        aServer.AddRow(std::move(values));
    }
    return aServer;
}

// The checkouts with a bill change still pending in the shop (T_SYN_BILL, whatever its age).
std::set<QString> PendingBillChanges(TSynServerRule& aRule) {
    const QString shop = TEngineContext::Require().CurrentShopID();
    const TDataPacket rows = NeedLocalRows(
        aRule.LoadLocalDataBySql(
            QStringLiteral("select F_CHECKOUTID from T_SYN_BILL where F_ISHANDLE = 0 and F_SHOPID = ") +
            db::SqlUnicodeQuoted(shop)),
        QStringLiteral("T_SYN_BILL"));
    std::set<QString> ids;
    for (int row = 0; row < rows.RowCount(); ++row) ids.insert(rows.Value(row, 0).AsString());
    return ids;
}

// Loads headquarters' rows whose aField is in aIds, together with those holding a key of aLocal, into
// aCopy, and merges aLocal into it.
void MergeTable(TSynServerRule& aRule, const QString& aTable, const QString& aField, const QString& aIds,
                TMemDataSet& aLocal, TMemDataSet& aCopy) {
    LoadRows(aCopy,
             NeedServerRows(aRule.GetMergeDataByServerByTable(aTable, aField, aIds, GetQuotedIdList(aLocal)),
                            aTable));
    MergeLocalIntoServerCopy(aTable, aLocal, aCopy, QStringLiteral("F_ID"));
}

TCurrency CurrencyOf(const dataset::TField& aField) {
    return aField.IsNull() ? TCurrency() : aField.AsCurrency();
}

}  // namespace

// --- Balance verification word ---------------------------------------------------------------------------

QString BalanceVerificationKey() {
    const TIniFile ini(ProgramFolder() + QStringLiteral("System.ini"));
    return ini.ReadString(QStringLiteral("Synchronization"), QStringLiteral("BalanceVerificationKey"),
                          QString::fromLatin1(kDefaultBalanceVerificationKey));
}

namespace {

QByteArray XorWithKey(QByteArray aBytes, const QByteArray& aKey, bool aForward) {
    for (int k = 0; k < aKey.size(); ++k) {
        const char code = aKey.at(aForward ? k : aKey.size() - 1 - k);
        for (char& b : aBytes) b = static_cast<char>(b ^ code);
    }
    return aBytes;
}

QString PlainWord(const QString& aClientId, const QString& aBalance) {
    return QStringLiteral("[NuvClientID:") + aClientId + QStringLiteral(",Money:") + aBalance +
           QStringLiteral("]");
}

}  // namespace

QString EncodeVerificationWord(const QString& aClientId, const QString& aBalance, const QString& aKey) {
    const QByteArray bytes = XorWithKey(ToAnsi(PlainWord(aClientId, aBalance)), ToAnsi(aKey), true);
    return QString::fromLatin1(bytes.toHex().toUpper());
}

QString DecodeVerificationWord(const QString& aWord, const QString& aKey) {
    if (aWord.size() % 2 != 0) return {};
    const QByteArray bytes = QByteArray::fromHex(aWord.toLatin1());
    return FromAnsi(XorWithKey(bytes, ToAnsi(aKey), false));
}

bool CheckVerificationWord(const QString& aWord, const QString& aClientId, const QString& aBalance,
                           const QString& aKey) {
    return DecodeVerificationWord(aWord, aKey) == PlainWord(aClientId, aBalance);
}

// --- Logging ---------------------------------------------------------------------------------------------

void TBusinessDataRule::Screen(const QString& aText) {
    SettleMark();
    if (OnDisplayBusinessDataLog) OnDisplayBusinessDataLog(aText);
}

void TBusinessDataRule::File(const QString& aText) {
    SettleMark();
    WriteLog(aText, 1);
}

void TBusinessDataRule::Log(const QString& aText) {
    Screen(aText);
    File(aText);
}

void TBusinessDataRule::Log(const QString& aScreen, const QString& aFile) {
    Screen(aScreen);
    File(aFile);
}

// --- Checkout upload -------------------------------------------------------------------------------------

// The shop's rows of one checkout, table by table, with the ID lists the upload works from and the digest
// of what was read (the upload's mark is given only while the checkout's rows still have it).
struct TCheckoutLocalRows {
    // False when the checkout vanished between the selection and the read: nothing to send.
    bool Found = false;
    std::map<QString, TMemDataSet> Tables;
    QString ReceiptIds, ConsumeIds, ConsumeWorkerIds;
    TCheckoutDigest Content;
    QString Digest;  // of Content, once everything is read
    // The database as the read saw it: while it is stamped so, nothing changed (db::TChangeStamp).
    db::TChangeStamp Stamp;

    TMemDataSet& operator[](const QString& aTable) { return Tables[aTable]; }
    void Read(const QString& aTable, TPacketVariant aRows) {
        TDataPacket rows = NeedLocalRows(std::move(aRows), aTable);
        Content.AddRows(aTable, rows, nullptr);
        LoadRows(Tables[aTable], std::move(rows));
    }
};

namespace {

std::unique_ptr<TCheckoutLocalRows> ReadCheckoutLocalRows(TSynServerRule& aRule, const QString& C) {
    // Read as of one moment, through one connection.
    TRuleReadScope reads;
    auto local = std::make_unique<TCheckoutLocalRows>();
    local->Read(QStringLiteral("T_CHECKOUT"), aRule.GetCheckoutDataForUpLoad(C));
    local->Found = !(*local)[QStringLiteral("T_CHECKOUT")].IsEmpty();
    if (!local->Found) return local;
    local->Read(QStringLiteral("T_CHECKOUTPAYMENT"), aRule.GetCheckoutPaymentDataForUpLoad(C));
    local->Read(QStringLiteral("T_CREDIT"), aRule.GetCreditDataForUpLoad(C));
    local->Read(QStringLiteral("T_RECEIVE"), aRule.GetReceiveDataForUpLoad(C));
    const QString& receiptIds = local->ReceiptIds = GetQuotedIdList((*local)[QStringLiteral("T_RECEIVE")]);
    if (!receiptIds.isEmpty()) {
        local->Read(QStringLiteral("T_CONSUME"), aRule.GetConsumeDataForUpLoad(receiptIds));
        local->Read(QStringLiteral("T_GratistConsume"), aRule.GetGratistConsumeDataForUpLoad(receiptIds));
        local->Read(QStringLiteral("T_TeaBill"), aRule.GetTeaBillDataForUpLoad(receiptIds));
        local->Read(QStringLiteral("T_CONSUMEWORKER"), aRule.GetConsumeWorkerDataForUpLoad(receiptIds));
    }
    const QString& consumeIds = local->ConsumeIds = GetQuotedIdList((*local)[QStringLiteral("T_CONSUME")]);
    const QString& consumeWorkerIds = local->ConsumeWorkerIds =
        GetQuotedIdList((*local)[QStringLiteral("T_CONSUMEWORKER")]);
    if (!consumeWorkerIds.isEmpty()) {
        local->Read(QStringLiteral("T_WORKERQUEUESTATISTICS"),
                    aRule.GetWorkerQueueStatisticsDataForUpLoad(consumeWorkerIds));
        local->Read(QStringLiteral("T_WORKERQUEUESTATISTICS_H"),
                    aRule.GetWorkerQueueStatisticsHistoryDataForUpLoad(consumeWorkerIds));
    }
    if (!consumeIds.isEmpty()) {
        local->Read(QStringLiteral("T_CONSUMECASEHISTORY"), aRule.GetCCHDataByLocalForUpLoad(consumeIds));
        local->Read(QStringLiteral("T_BathAmount"), aRule.GetBathAmountDataByLocalForUpLoad(consumeIds));
        local->Read(QStringLiteral("T_OverNightAmount"),
                    aRule.GetOverNightAmountDataByLocalForUpLoad(consumeIds));
    }
    local->Read(QStringLiteral("T_TICKET"), aRule.GetTicketDataForUpLoadByLocal(C));
    local->Read(QStringLiteral("T_WeiXinPay"), aRule.GetWeiXinPayDataForUpLoadByLocal(C));
    if (!receiptIds.isEmpty()) {
        local->Read(QStringLiteral("T_RECEIVE_PREPAY"), aRule.GetReceivePrepayFromLocal(receiptIds));
    }
    local->Digest = local->Content.Result();
    local->Stamp = ScopeChangeStamp();
    return local;
}

// What the upload's mark needs: the checkout, the waiting state it was selected in and the digest of the
// rows that were sent.
struct TMarkRequest {
    QString CheckoutId;
    int WaitingState = 0;
    QString Digest;
    bool Conditional = true;
    // Stamps of the database as the rows were read, or since with nothing but marks in between.
    std::vector<db::TChangeStamp> Unchanged;
};

using TMarkResult = TBusinessDataRule::TMarkResult;

// Marks the checkout uploaded as the request says. A mark that could not be made counts as failed: the
// checkout waits and goes up again.
// With aStamps, the stamps of the mark's transaction are left there (TSynServerRule::TMarkStamps).
TMarkResult MarkUploaded(TSynServerRule& aRule, const TMarkRequest& aRequest,
                         TSynServerRule::TMarkStamps* aStamps = nullptr) {
    try {
        if (!aRequest.Conditional)
            return aRule.MarkUpload(aRequest.CheckoutId) ? TMarkResult::Marked : TMarkResult::Failed;
        TSynServerRule::TMarkStamps stamps;
        if (!aStamps) aStamps = &stamps;
        aStamps->Unchanged = aRequest.Unchanged;
        switch (aRule.MarkUploadIfUnchanged(aRequest.CheckoutId, aRequest.WaitingState, aRequest.Digest,
                                            aStamps)) {
            case TSynServerRule::TMarkOutcome::Marked:
                return TMarkResult::Marked;
            case TSynServerRule::TMarkOutcome::Changed:
                return TMarkResult::Changed;
            case TSynServerRule::TMarkOutcome::NotWaiting:
                return TMarkResult::Failed;
        }
    } catch (const std::exception&) {
        // Already logged where it failed; the checkout waits.
    }
    return TMarkResult::Failed;
}

}  // namespace

// A connection of the local pool's kind for a thread of the upload's own (a connection serves only the
// thread that opened it); nullptr when it cannot be opened.
std::unique_ptr<TDBConnection> OpenModule(TDBPool* aPool) {
    std::unique_ptr<TDBConnection> module = aPool ? aPool->NewObj() : nullptr;
    if (!module) return nullptr;
    // Its own lost connection concerns only itself: the pool's modules live on another thread.
    module->OnNotifyDBConnLose = nullptr;
    module->ConnectDB();
    if (!module->Connected()) return nullptr;
    return module;
}

// The shop's side of an upload run, on a thread of its own beside the upload: it reads the next checkout's
// rows while the current one is with headquarters, and marks the last one uploaded meanwhile. It works
// through a connection of its own (a connection serves only the thread that opened it). Tasks run in the
// order they were given.
// - A read is only a head start: when it fails for any reason, TakeRead gives nothing and the upload reads
//   the rows itself, meeting the same error where it would have. The rows are read in a snapshot of their
//   own, a moment earlier than the upload would read them.
// - A mark is given only after headquarters committed the checkout, as the upload would make it; its
//   outcome (a mark that could not be made counts as failed, and the checkout waits for the next run) is
//   logged before any later line of the upload.
class TCheckoutShopSide {
  public:
    explicit TCheckoutShopSide(TEngineContext* aContext) : FContext(aContext), FThread([this] { Run(); }) {}
    // Finishes what was given (a mark given is always made), then ends the thread.
    ~TCheckoutShopSide() {
        {
            std::lock_guard<std::mutex> guard(FLock);
            FQuit = true;
        }
        FChanged.notify_all();
        FThread.join();
    }
    TCheckoutShopSide(const TCheckoutShopSide&) = delete;
    TCheckoutShopSide& operator=(const TCheckoutShopSide&) = delete;

    // REQUIRES: the read or mark given before has been taken.
    void StartRead(const QString& aCheckoutId) { Give(FRead, aCheckoutId); }
    void StartMark(TMarkRequest aRequest) {
        {
            std::lock_guard<std::mutex> guard(FLock);
            FMarkRequest = aRequest;
        }
        Give(FMark, aRequest.CheckoutId);
    }
    // Waits for the read given last; nullptr when it failed or none was given.
    std::unique_ptr<TCheckoutLocalRows> TakeRead() {
        std::unique_lock<std::mutex> guard(FLock);
        FChanged.wait(guard, [this] { return !FRead.Waiting(); });
        return std::move(FRows);
    }
    // Waits for the mark given last: its outcome.
    TMarkResult TakeMark() {
        std::unique_lock<std::mutex> guard(FLock);
        FChanged.wait(guard, [this] { return !FMark.Waiting(); });
        return std::exchange(FMarked, TMarkResult::Failed);
    }

  private:
    struct TTask {
        std::optional<QString> Id;  // given, not yet started
        bool Busy = false;          // given, not yet done
        bool Waiting() const { return Id.has_value() || Busy; }
    };

    void Give(TTask& aTask, const QString& aCheckoutId) {
        {
            std::lock_guard<std::mutex> guard(FLock);
            aTask.Id = aCheckoutId;
            aTask.Busy = true;
            FOrder.push_back(&aTask);
        }
        FChanged.notify_all();
    }

    void Run() {
        std::optional<TEngineScope> scope;
        if (FContext) scope.emplace(*FContext);
        TDBPool* const pool = DBPool();
        std::unique_ptr<TDBConnection> module;
        for (;;) {
            TTask* task = nullptr;
            QString checkoutId;
            TMarkRequest mark;
            {
                std::unique_lock<std::mutex> guard(FLock);
                FChanged.wait(guard, [this] { return FQuit || !FOrder.empty(); });
                if (FOrder.empty()) break;
                task = FOrder.front();
                FOrder.pop_front();
                checkoutId = *std::exchange(task->Id, std::nullopt);
                if (task == &FMark) mark = FMarkRequest;
            }
            std::unique_ptr<TCheckoutLocalRows> rows;
            TMarkResult marked = TMarkResult::Failed;
            try {
                if (!module) module = OpenModule(pool);
                if (module) {
                    // The rules' reads and writes on this thread go through this thread's connection.
                    const TDBPool::TThreadModule own(*pool, *module);
                    TSynServerRule rule;
                    if (task == &FRead) {
                        rows = ReadCheckoutLocalRows(rule, checkoutId);
                        if (rows) KeepReadStamp(checkoutId, rows->Stamp);
                    } else {
                        marked = Mark(rule, std::move(mark));
                    }
                }
            } catch (...) {
                rows.reset();
                marked = TMarkResult::Failed;
                // A lost connection is opened anew for the next task.
                if (module && !module->Connected()) module.reset();
            }
            {
                std::lock_guard<std::mutex> guard(FLock);
                if (task == &FRead)
                    FRows = std::move(rows);
                else
                    FMarked = marked;
                task->Busy = false;
            }
            FChanged.notify_all();
        }
        // Closed on the thread that opened it.
        module.reset();
    }

    // The stamps under which a checkout read here is known unchanged: that of its read, and after each mark
    // made here since, the stamp with that mark made when the mark found the database as the read left it
    // (a mark changes only the upload state, which no digest covers). A few checkouts at most: the oldest
    // go first.
    void KeepReadStamp(const QString& aCheckoutId, const db::TChangeStamp& aStamp) {
        constexpr std::size_t kMaxKept = 4;
        if (aStamp.IsEmpty()) return;
        std::erase_if(FReadStamps, [&](const auto& aKept) { return aKept.first == aCheckoutId; });
        if (FReadStamps.size() >= kMaxKept) FReadStamps.pop_front();
        FReadStamps.emplace_back(aCheckoutId, std::vector<db::TChangeStamp>{aStamp});
    }
    TMarkResult Mark(TSynServerRule& aRule, TMarkRequest aRequest) {
        for (auto it = FReadStamps.begin(); it != FReadStamps.end(); ++it) {
            if (it->first != aRequest.CheckoutId) continue;
            aRequest.Unchanged.insert(aRequest.Unchanged.end(), it->second.begin(), it->second.end());
            FReadStamps.erase(it);
            break;
        }
        TSynServerRule::TMarkStamps stamps;
        const TMarkResult marked = MarkUploaded(aRule, aRequest, &stamps);
        if (marked == TMarkResult::Marked && !stamps.After.IsEmpty()) {
            for (auto& [id, unchanged] : FReadStamps) {
                const bool asRead = std::any_of(unchanged.begin(), unchanged.end(), [&](const auto& aStamp) {
                    return aStamp.Equals(stamps.Before);
                });
                if (asRead) unchanged.push_back(stamps.After);
            }
        }
        return marked;
    }

    TEngineContext* const FContext;
    // Guards FOrder, the tasks, FRows, FMarkRequest, FMarked and FQuit; FChanged tells of each change.
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<TTask*> FOrder;
    TTask FRead, FMark;
    std::unique_ptr<TCheckoutLocalRows> FRows;
    TMarkRequest FMarkRequest;
    TMarkResult FMarked = TMarkResult::Failed;
    // The thread's own: the stamps of its reads not yet marked (KeepReadStamp).
    std::deque<std::pair<QString, std::vector<db::TChangeStamp>>> FReadStamps;
    bool FQuit = false;
    std::thread FThread;  // last: it starts when everything above exists
};

void TBusinessDataRule::SettleMark() {
    if (FMarkHead.isEmpty() || !FShopSide) return;
    const QString head = std::exchange(FMarkHead, QString());
    LogMark(head, FShopSide->TakeMark());
}

void TBusinessDataRule::LogMark(const QString& aHead, TMarkResult aResult) {
    switch (aResult) {
        case TMarkResult::Marked:
            Log(aHead + QStringLiteral("标记上传成功"));
            return;
        case TMarkResult::Changed:
            Log(aHead + QStringLiteral("上传期间本地已修改,未标记上传,将再次上传"));
            return;
        case TMarkResult::Failed:
            Log(aHead + QStringLiteral("标记上传失败"));
            return;
    }
}

void TBusinessDataRule::UpLoadBusinessData(const QString& aBusinessDataType) {
    const TKind kind = KindOf(aBusinessDataType);
    if (kind == TKind::None) return;
    TSynServerRule rule;
    TPacketVariant selected;
    switch (kind) {
        case TKind::Member:
            selected = rule.GetMemberCheckoutDataForUpLoad();
            break;
        case TKind::NonMember:
            selected = rule.GetNonMemberCheckoutDataForUpLoad();
            break;
        case TKind::PreMember:
            selected = rule.GetPreMemberCheckoutDataForUpLoad();
            break;
        case TKind::PreNonMember:
            selected = rule.GetPreNonMemberCheckoutDataForUpLoad();
            break;
        case TKind::None:
            return;
    }
    if (!selected) return;
    const int id = selected->FieldIndex(u"F_ID");
    // A checkout with a bill change pending waits: its upload would put the shop's version back over the
    // change headquarters made, which DownLoadChangedBillData applies first.
    const std::set<QString> changed = IsFinal(kind) ? PendingBillChanges(rule) : std::set<QString>();
    std::vector<int> order;
    for (int row = 0; row < selected->RowCount(); ++row) {
        const QString checkoutId = selected->Value(row, id).AsString();
        if (!changed.count(checkoutId)) {
            order.push_back(row);
            continue;
        }
        Log(aBusinessDataType + QStringLiteral("[") + checkoutId +
            QStringLiteral("]有未处理的改单, 暂不上传"));
    }
    // While one checkout is with headquarters, the shop's rows of the next one are read and the last one is
    // marked on a thread of their own: reading is a third of the shop's work per checkout, and a mark waits
    // for the shop's database to commit. Only for checkouts: a bill first asks headquarters whether it has
    // it, and is not read at all when it does.
    std::optional<TCheckoutShopSide> shopSide;
    if (IsFinal(kind) && order.size() > 1) shopSide.emplace(TEngineContext::Current());
    // The last mark's outcome is logged even when the run stops early; then the thread ends.
    struct TSettleAtEnd {
        TBusinessDataRule& Rule;
        std::optional<TCheckoutShopSide>& Side;
        ~TSettleAtEnd() {
            try {
                Rule.SettleMark();
            } catch (...) {
                // Only the log line can fail here; the mark itself is made or not either way.
            }
            Rule.FShopSide = nullptr;
            Side.reset();
        }
    } settleAtEnd{*this, shopSide};
    FShopSide = shopSide ? &*shopSide : nullptr;
    if (shopSide) shopSide->StartRead(selected->Value(order.front(), id).AsString());
    for (std::size_t at = 0; at < order.size(); ++at) {
        const int row = order[at];
        const QString checkoutId = selected->Value(row, id).AsString();
        std::unique_ptr<TCheckoutLocalRows> localRows;
        if (shopSide) {
            localRows = shopSide->TakeRead();
            if (at + 1 < order.size()) shopSide->StartRead(selected->Value(order[at + 1], id).AsString());
        }
        // A checkout's file lines go out together when it is done (one opening of the file, not one per
        // line); the screen gets each line at once.
        TJobLogBatch lines(*this);
        UpLoadOneCheckout(rule, aBusinessDataType, checkoutId, std::move(localRows));
        lines.Close();
    }
}

namespace {

// Headquarters' rows of the checkout, by upper-case table name; a table it did not send has no rows.
class TServerRows {
  public:
    explicit TServerRows(const TDataPacket& aBundle) {
        for (auto& entry : dataset::ReadDeltaBundle(aBundle)) {
            if (entry.Packet) FTables.emplace(entry.TableName.toUpper(), std::move(*entry.Packet));
        }
    }
    bool Has(const QString& aTable) const { return FTables.count(aTable.toUpper()) > 0; }
    const TDataPacket& operator[](const QString& aTable) const {
        const auto it = FTables.find(aTable.toUpper());
        if (it == FTables.end()) throw ENuvException(QStringLiteral("总部没有返回数据: ") + aTable);
        return it->second;
    }

  private:
    std::map<QString, TDataPacket> FTables;
};

}  // namespace

void TBusinessDataRule::UpLoadOneCheckout(TSynServerRule& aRule, const QString& aType, const QString& C,
                                          std::unique_ptr<TCheckoutLocalRows> aLocal) {
    const TKind kind = KindOf(aType);
    const bool final = IsFinal(kind);
    const bool member = kind == TKind::Member || kind == TKind::PreMember;
    const QString head = aType + QStringLiteral("[") + C + QStringLiteral("]");

    // A bill stays in state 2 in the shop for good: once headquarters has it, one cheap question settles it.
    if (!final && aRule.CheckIsUploadByServerByClient(C)) return;

    // The shop's rows first (read ahead, or now): their keys go with the one read of headquarters' rows.
    if (!aLocal) aLocal = ReadCheckoutLocalRows(aRule, C);
    if (!aLocal->Found) return;
    TCheckoutLocalRows& local = *aLocal;
    const QString& receiptIds = local.ReceiptIds;
    const QString& localConsumeIds = local.ConsumeIds;
    const QString& localConsumeWorkerIds = local.ConsumeWorkerIds;

    // The keys headquarters' answer must cover.
    TDataPacket keys(
        dataset::TFieldDefs{dataset::TFieldDef(QStringLiteral("F_Table"), dataset::TFieldType::String, 30),
                            dataset::TFieldDef(QStringLiteral("F_IDS"), dataset::TFieldType::Memo)});
    for (auto& [table, rows] : local.Tables) {
        const QString ids = GetQuotedIdList(rows);
        if (!ids.isEmpty()) keys.AddRow({table, ids});
    }
    TMemDataSet& localCheckout = local[QStringLiteral("T_CHECKOUT")];
    localCheckout.First();
    const QString clientId = localCheckout.FieldByName("F_CLIENTID").AsString();
    // The receipts the cashier recorded, as read with the rest of the checkout.
    const int receiptCount = WordCount(localCheckout.FieldByName("F_RECEIVEID").AsString());
    QStringList timeMembers;
    if (member && !clientId.isEmpty()) {
        keys.AddRow({QStringLiteral("T_CLIENT"), QuotedId(clientId)});
        const TDataPacket lines = local[QStringLiteral("T_CONSUME")].Active()
                                      ? local[QStringLiteral("T_CONSUME")].DataPacket()
                                      : TDataPacket();
        const int isTime = lines.FieldIndex(u"F_ISTIME");
        const int timeMember = lines.FieldIndex(u"F_TIMEMEMBERID");
        for (int row = 0; isTime >= 0 && timeMember >= 0 && row < lines.RowCount(); ++row) {
            if (!lines.Value(row, isTime).IsNull() && lines.Value(row, isTime).AsInteger() == 1) {
                timeMembers << QuotedId(lines.Value(row, timeMember).AsString());
            }
        }
        if (!timeMembers.isEmpty()) keys.AddRow({QStringLiteral("T_MEMBERBYTIME"), timeMembers.join(',')});
    }
    const TServerRows server(NeedServerRows(aRule.GetCheckoutRowsForUpLoadByServer(C, keys), C));

    const bool onServer = server[QStringLiteral("T_CHECKOUT")].RowCount() > 0;
    if (onServer && !final) return;
    // The member's account changes only with the checkout's first arrival: a member headquarters does not
    // have (yet) would leave the balance unchanged for good. The checkout waits for the member, on screen.
    if (member && !onServer && !clientId.isEmpty() && server[QStringLiteral("T_CLIENT")].IsEmpty()) {
        Log(head + QStringLiteral("会员[") + clientId + QStringLiteral("]在总部不存在,结账单暂不上传"));
        return;
    }

    TMemDataSet checkout, payment, credit, receive, consume, gratist, teaBill, consumeWorker, wqs, wqsh, cch,
        bath, overNight, client, memberByTime, ticket, weixin, prepay;
    // The checkout row, its payments and its credit as the shop has them now, also when headquarters has
    // the checkout already (a bill settled since, a checkout sent again after a change or a lost mark):
    // headquarters' copy must equal the shop's value for value.
    LoadRows(checkout, server[QStringLiteral("T_CHECKOUT")]);
    MergeLocalIntoServerCopy(QStringLiteral("T_CHECKOUT"), localCheckout, checkout, QStringLiteral("F_ID"));
    LoadRows(payment, server[QStringLiteral("T_CHECKOUTPAYMENT")]);
    MergeLocalIntoServerCopy(QStringLiteral("T_CHECKOUTPAYMENT"), local[QStringLiteral("T_CHECKOUTPAYMENT")],
                             payment, QStringLiteral("F_ID"));
    LoadRows(credit, server[QStringLiteral("T_CREDIT")]);
    MergeLocalIntoServerCopy(QStringLiteral("T_CREDIT"), local[QStringLiteral("T_CREDIT")], credit,
                             QStringLiteral("F_ID"));
    if (final) {
        checkout.First();
        auto& state = checkout.FieldByName("F_ISDATAUPLOAD");
        if (state.IsNull() || state.AsInteger() != 1) {
            checkout.Edit();
            state.SetAsInteger(1);
            checkout.Post();
        }
    }

    LoadRows(receive, server[QStringLiteral("T_RECEIVE")]);
    MergeLocalIntoServerCopy(QStringLiteral("T_RECEIVE"), local[QStringLiteral("T_RECEIVE")], receive,
                             QStringLiteral("F_ID"));
    if (final) {
        if (receiptCount != receive.RecordCount()) {
            Log(head + QStringLiteral("上传接待单数量不对"));
            return;
        }
        receive.SetFilter(QStringLiteral("F_PRIORCHECKOUTID is not null"));
        receive.SetFiltered(true);
        const int prior = receive.RecordCount();
        receive.SetFiltered(false);
        receive.SetFilter(QString());
        if (receive.RecordCount() > 1 && prior > 0) {
            Log(head + QStringLiteral("预结账单未全部转为结账"));
            return;
        }
    }

    // A table the shop had no key list to read holds no local row: all of headquarters' rows go.
    const auto localRows = [&](const QString& aTable) -> TMemDataSet& {
        TMemDataSet& rows = local[aTable];
        if (!rows.Active()) {
            LoadRows(rows, server[aTable]);
            rows.EmptyDataSet();
        }
        return rows;
    };
    QString serverConsumeIds, serverConsumeWorkerIds;
    // Headquarters' receipts of the checkout count too: the rows of one the shop no longer has go with it.
    if (!receiptIds.isEmpty() || !server[QStringLiteral("T_RECEIVE")].IsEmpty()) {
        const std::pair<const char*, const char*> byReceipt[] = {
            {"T_CONSUME", "]上传消费明细数量不对"},
            {"T_GratistConsume", "]上传免费茶水明细数量不对"},
            {"T_TeaBill", "]上传茶水记录明细数量不对"},
            {"T_CONSUMEWORKER", "]上传技师提成明细数量不对"},
        };
        TMemDataSet* copies[] = {&consume, &gratist, &teaBill, &consumeWorker};
        for (int t = 0; t < 4; ++t) {
            const QString table = QString::fromLatin1(byReceipt[t].first);
            const TDataPacket& rows = server[table];
            if (copies[t] == &consume) serverConsumeIds = GetQuotedFieldList(rows, QStringLiteral("F_ID"));
            if (copies[t] == &consumeWorker)
                serverConsumeWorkerIds = GetQuotedFieldList(rows, QStringLiteral("F_ID"));
            LoadRows(*copies[t], rows);
            MergeLocalIntoServerCopy(table, localRows(table), *copies[t], QStringLiteral("F_ID"));
            // The merge makes the copy hold exactly the shop's rows, so this holds by construction; what
            // headquarters really holds afterwards is checked by the verification.
            if (copies[t]->RecordCount() != local[table].RecordCount()) {
                Log(aType + QStringLiteral("[") + C + QString::fromUtf8(byReceipt[t].second));
                return;
            }
        }
    }
    const auto merge = [&](const QString& aTable, TMemDataSet& aCopy) {
        LoadRows(aCopy, server[aTable]);
        MergeLocalIntoServerCopy(aTable, localRows(aTable), aCopy, QStringLiteral("F_ID"));
    };
    if (!serverConsumeWorkerIds.isEmpty() || !localConsumeWorkerIds.isEmpty()) {
        merge(QStringLiteral("T_WORKERQUEUESTATISTICS"), wqs);
        merge(QStringLiteral("T_WORKERQUEUESTATISTICS_H"), wqsh);
    }
    if (!serverConsumeIds.isEmpty() || !localConsumeIds.isEmpty()) {
        merge(QStringLiteral("T_CONSUMECASEHISTORY"), cch);
        Screen(QStringLiteral("ConsumeIds:") + localConsumeIds);
        merge(QStringLiteral("T_BathAmount"), bath);
        merge(QStringLiteral("T_OverNightAmount"), overNight);
    }

    // Member account: once, with the checkout's first arrival at headquarters.
    if (member && !onServer && !clientId.isEmpty()) {
        UpdateClientAccount(checkout, payment, credit, server[QStringLiteral("T_CLIENT")], client);
        if (!timeMembers.isEmpty()) {
            UpdateMemberByTime(consume, server[QStringLiteral("T_MEMBERBYTIME")], memberByTime);
        }
    }

    // Tickets, WeiXin payments (all of them) and prepayments like every other table: headquarters' rows of
    // the checkout that the shop no longer has go too.
    merge(QStringLiteral("T_TICKET"), ticket);
    merge(QStringLiteral("T_WeiXinPay"), weixin);
    merge(QStringLiteral("T_RECEIVE_PREPAY"), prepay);

    TMemDataSet bundle;
    dataset::CreateDeltaBundle(bundle);
    const std::pair<const char*, TMemDataSet*> parts[] = {
        {"T_CHECKOUT", &checkout},
        {"T_RECEIVE", &receive},
        {"T_CONSUME", &consume},
        {"T_GRATISTCONSUME", &gratist},
        {"T_TeaBill", &teaBill},
        {"T_CONSUMEWORKER", &consumeWorker},
        {"T_WORKERQUEUESTATISTICS", &wqs},
        {"T_WORKERQUEUESTATISTICS_H", &wqsh},
        {"T_CHECKOUTPAYMENT", &payment},
        {"T_CREDIT", &credit},
        {"T_CLIENT", &client},
        {"T_MEMBERBYTIME", &memberByTime},
        {"T_TICKET", &ticket},
        {"T_WeiXinPay", &weixin},
        {"T_BathAmount", &bath},
        {"T_OverNightAmount", &overNight},
        {"T_CONSUMECASEHISTORY", &cch},
        {"T_RECEIVE_PREPAY", &prepay},
    };
    for (const auto& [name, table] : parts) dataset::AddTableDelta(bundle, QString::fromLatin1(name), *table);

    std::int32_t errorCount = -1;
    QString message;
    if (bundle.IsEmpty()) {
        // Headquarters already holds every row as the shop has it.
        errorCount = 0;
    } else {
        aRule.SaveByAllDeltaForServer(bundle.DataPacket(), errorCount, message);
    }

    if (errorCount == 0) {
        Log(head + QStringLiteral("上传成功"));
        if (AfterSaveForTests) AfterSaveForTests(C);
        if (final) {
            // Only what was sent is marked: a checkout the cashier changed meanwhile stays waiting.
            TMarkRequest mark{C,
                              kind == TKind::Member ? 5 : 0,
                              local.Digest,
                              SafeguardsForTests.ConditionalMark,
                              {local.Stamp}};
            if (FShopSide) {
                // Made beside the next checkout's upload; its outcome is logged before any later line.
                FShopSide->StartMark(std::move(mark));
                FMarkHead = head;
            } else {
                LogMark(head, MarkUploaded(aRule, mark));
            }
        }
        return;
    }
    // Nothing of the bundle was applied: headquarters is as it was, and the checkout waits for the next run.
    Log(head + QStringLiteral("上传失败 ") + message);
    MarkUnUpLoad(aType, C);
}

void TBusinessDataRule::UpdateClientAccount(TMemDataSet& aCheckout, TMemDataSet& aPayment,
                                            TMemDataSet& aCredit, const TDataPacket& aServerClient,
                                            TMemDataSet& aClient) {
    aCheckout.First();
    const QString clientId = aCheckout.FieldByName("F_CLIENTID").AsString();
    LoadRows(aClient, aServerClient);
    // REQUIRES: the member is at headquarters (the upload waits for it otherwise).
    if (aClient.IsEmpty())
        throw ENuvException(QStringLiteral("会员[") + clientId + QStringLiteral("]在总部不存在"));
    const bool verify = TEngineContext::Require().ShopParameters.IsCompelVerificationClinetCanMoney;
    const QString key = verify ? BalanceVerificationKey() : QString();
    aClient.First();
    auto& id = aClient.FieldByName("F_ID");
    auto& canCost = aClient.FieldByName("F_CANCOSTMONEY");
    auto& word = aClient.FieldByName("F_VerificationWord");
    if (verify &&
        !CheckVerificationWord(word.AsString(), id.AsString(), CurrencyOf(canCost).ToString(), key)) {
        File(QStringLiteral("会员[") + id.AsString() + QStringLiteral("]余额校验出错,请通知管理员!"));
    }
    aClient.Edit();
    auto& integral = aClient.FieldByName("F_INTEGRAL");
    integral.SetAsCurrency(CurrencyOf(integral) + CurrencyOf(aCheckout.FieldByName("F_INTEGRAL")));
    if (aCredit.Active() && !aCredit.IsEmpty()) {
        auto& creditMoney = aClient.FieldByName("F_CREDITMONEY");
        creditMoney.SetAsCurrency(CurrencyOf(creditMoney) + CurrencyOf(aCheckout.FieldByName("F_GATHERING")));
    } else {
        TCurrency paid;
        if (aPayment.Active()) {
            for (aPayment.First(); !aPayment.Eof(); aPayment.Next()) {
                if (aPayment.FieldByName("F_TYPE").AsString() == kStoredValueCard) {
                    paid = CurrencyOf(aPayment.FieldByName("F_GATHERING"));
                    break;
                }
            }
        }
        canCost.SetAsCurrency(CurrencyOf(canCost) - paid);
        if (verify)
            word.SetAsString(EncodeVerificationWord(id.AsString(), CurrencyOf(canCost).ToString(), key));
    }
    auto& totalMoney = aClient.FieldByName("F_CONSUMETOTALMONEY");
    totalMoney.SetAsCurrency(CurrencyOf(totalMoney) + CurrencyOf(aCheckout.FieldByName("F_GATHERINGSUM")));
    auto& totalTime = aClient.FieldByName("F_CONSUMETOTALTIME");
    totalTime.SetAsInteger(totalTime.AsLargeInt() + 1);
    const TValue when = aCheckout.FieldByName("F_DATETIME").Value();
    if (aClient.FieldByName("F_FIRSTDATE").IsNull()) aClient.FieldByName("F_FIRSTDATE").SetValue(when);
    aClient.FieldByName("F_LASTDATE").SetValue(when);
    aClient.Post();
}

void TBusinessDataRule::UpdateMemberByTime(TMemDataSet& aConsume, const TDataPacket& aServerRows,
                                           TMemDataSet& aMemberByTime) {
    if (!aConsume.Active()) return;
    const TDataPacket lines = aConsume.DataPacket();
    const int isTime = lines.FieldIndex(u"F_ISTIME");
    const int member = lines.FieldIndex(u"F_TIMEMEMBERID");
    const int goods = lines.FieldIndex(u"F_GOODSID");
    const int amount = lines.FieldIndex(u"F_AMOUNT");
    const int price = lines.FieldIndex(u"F_PRICE");
    if (isTime < 0 || member < 0 || goods < 0 || amount < 0) return;
    LoadRows(aMemberByTime, aServerRows);
    for (int row = 0; row < lines.RowCount(); ++row) {
        if (lines.Value(row, isTime).IsNull() || lines.Value(row, isTime).AsInteger() != 1) continue;
        const TCurrency used =
            lines.Value(row, amount).IsNull() ? TCurrency() : lines.Value(row, amount).AsCurrency();
        const bool found = aMemberByTime.Locate(u"F_MEMBERID;F_GOODSID",
                                                {lines.Value(row, member), lines.Value(row, goods)});
        if (found) {
            aMemberByTime.Edit();
            auto& left = aMemberByTime.FieldByName("F_AMOUNT");
            left.SetAsCurrency(CurrencyOf(left) - used);
        } else {
            TAutoIDRule autoId;
            const std::int32_t number = autoId.GetNewAutoID(ttablename::T_MEMBERBYTIME, 1);
            aMemberByTime.Append();
            aMemberByTime.FieldByName("F_AUTOID").SetAsInteger(number);
            aMemberByTime.FieldByName("F_MEMBERID").SetValue(lines.Value(row, member));
            aMemberByTime.FieldByName("F_GOODSID").SetValue(lines.Value(row, goods));
            if (price >= 0) aMemberByTime.FieldByName("F_PRICE").SetValue(lines.Value(row, price));
            aMemberByTime.FieldByName("F_AMOUNT").SetAsCurrency(-used);
        }
        if (CurrencyOf(aMemberByTime.FieldByName("F_AMOUNT")) != TCurrency()) {
            aMemberByTime.Post();
        } else if (found) {
            aMemberByTime.Cancel();
            aMemberByTime.Delete();
        } else {
            aMemberByTime.Cancel();
        }
    }
}

void TBusinessDataRule::MarkUnUpLoad(const QString& aBusinessDataType, const QString& CheckoutId) {
    TSynServerRule rule;
    if (aBusinessDataType == businesstype::kMemberCheckout) {
        rule.MarkMemberUnUpload(CheckoutId);
    } else if (aBusinessDataType == businesstype::kNonMemberCheckout) {
        rule.MarkNonMemberUnUpload(CheckoutId);
    }
}

namespace {

// Checkouts whose counts one call fetches: few round trips, and an ID list the database takes as it is.
constexpr int kCountGroupSize = 200;

// One checkout's verification figures: receipt, commission and consumption counts, and the content digest
// (when asked for).
struct TCheckFigures {
    std::array<std::int64_t, 3> Counts{0, 0, 0};
    QString Digest;
};

// The shop's digests of a check's groups, read on a thread and connection of their own while headquarters
// reads its side: a check waits for the longer of the two reads, not for both. The thread sets the engine
// context and its connection as the shop-side thread of an upload does, and keeps the connection for the
// whole check (a new one would read the catalogue again).
class TLocalDigestReader {
  public:
    TLocalDigestReader() : FContext(TEngineContext::Current()), FThread([this] { Run(); }) {}
    ~TLocalDigestReader() {
        {
            std::lock_guard<std::mutex> guard(FLock);
            FQuit = true;
        }
        FChanged.notify_all();
        FThread.join();
    }
    TLocalDigestReader(const TLocalDigestReader&) = delete;
    TLocalDigestReader& operator=(const TLocalDigestReader&) = delete;

    // REQUIRES: the read started before was taken.
    void Start(const QString& aIds, const TPacketVariant& aColumns) {
        {
            std::lock_guard<std::mutex> guard(FLock);
            FTask = std::make_pair(aIds, aColumns);
            FBusy = true;
        }
        FChanged.notify_all();
    }
    // Waits for the read started last: its digests; its error is raised here.
    TPacketVariant Take() {
        std::unique_lock<std::mutex> guard(FLock);
        FChanged.wait(guard, [this] { return !FBusy; });
        if (FError) std::rethrow_exception(std::exchange(FError, nullptr));
        return std::exchange(FResult, TPacketVariant());
    }

  private:
    void Run() {
        std::optional<TEngineScope> scope;
        if (FContext) scope.emplace(*FContext);
        TDBPool* const pool = DBPool();
        std::unique_ptr<TDBConnection> module;
        for (;;) {
            std::pair<QString, TPacketVariant> task;
            {
                std::unique_lock<std::mutex> guard(FLock);
                FChanged.wait(guard, [this] { return FQuit || FTask.has_value(); });
                if (!FTask) break;
                task = std::move(*FTask);
                FTask.reset();
            }
            TPacketVariant result;
            std::exception_ptr error;
            try {
                if (!module) module = OpenModule(pool);
                if (!module) throw ENuvException(QStringLiteral("无法取得数据库连接"));
                const TDBPool::TThreadModule own(*pool, *module);
                TSynServerRule rule;
                result = rule.GetCheckoutDigestsByLocal(task.first, task.second);
            } catch (...) {
                error = std::current_exception();
                // A lost connection is opened anew for the next group.
                if (module && !module->Connected()) module.reset();
            }
            {
                std::lock_guard<std::mutex> guard(FLock);
                FResult = std::move(result);
                FError = error;
                FBusy = false;
            }
            FChanged.notify_all();
        }
        // Closed on the thread that opened it.
        module.reset();
    }

    TEngineContext* const FContext;
    // Guards FTask, FBusy, FResult, FError and FQuit; FChanged tells of each change.
    std::mutex FLock;
    std::condition_variable FChanged;
    std::optional<std::pair<QString, TPacketVariant>> FTask;
    bool FBusy = false;
    TPacketVariant FResult;
    std::exception_ptr FError;
    bool FQuit = false;
    std::thread FThread;  // last: it starts when everything above exists
};

bool SamePacket(const TPacketVariant& a, const TPacketVariant& b) {
    return a.has_value() == b.has_value() && (!a || a->Encode() == b->Encode());
}

// The figures of a packet from GetCheckoutCounts* or GetCheckoutDigests*, by checkout ID.
std::map<QString, TCheckFigures> FiguresById(const TDataPacket& aFigures, bool aDigests) {
    const int id = aFigures.FieldIndex(u"F_ID");
    const int fields[] = {aFigures.FieldIndex(u"F_RECEIVECOUNT"),
                          aFigures.FieldIndex(u"F_CONSUMEWORKERCOUNT"),
                          aFigures.FieldIndex(u"F_CONSUMECOUNT")};
    const int digest = aFigures.FieldIndex(u"F_DIGEST");
    if (id < 0 || fields[0] < 0 || fields[1] < 0 || fields[2] < 0 || (aDigests && digest < 0))
        throw ENuvException(QStringLiteral("结账单数量数据不完整"));
    std::map<QString, TCheckFigures> out;
    for (int row = 0; row < aFigures.RowCount(); ++row) {
        auto& figures = out[aFigures.Value(row, id).AsString()];
        for (int k = 0; k < 3; ++k)
            figures.Counts[static_cast<std::size_t>(k)] = aFigures.Value(row, fields[k]).AsInteger();
        if (aDigests) figures.Digest = aFigures.Value(row, digest).AsString();
    }
    return out;
}

}  // namespace

void TBusinessDataRule::CheckUpLoadBusinessData(const QString& aBusinessDataType) {
    const TKind kind = KindOf(aBusinessDataType);
    if (!IsFinal(kind)) return;
    TSynServerRule rule;
    const TPacketVariant selected = kind == TKind::Member ? rule.GetMemberCheckoutDataForUnChecked()
                                                          : rule.GetNonMemberCheckoutDataForUnChecked();
    if (!selected) return;
    const int id = selected->FieldIndex(u"F_ID");
    const bool content = SafeguardsForTests.ContentCheck;
    // The shop's columns of the checkout's tables: headquarters digests those it has too.
    const TPacketVariant shopColumns =
        content ? TPacketVariant(
                      NeedLocalRows(rule.GetCheckoutDigestColumnsByLocal(), QStringLiteral("T_CHECKOUT")))
                : TPacketVariant();
    const QString shop = content ? TEngineContext::Require().CurrentShopID() : QString();
    // The columns headquarters digests (its first answer says which): known, the shop reads its side of the
    // next groups beside headquarters.
    TPacketVariant knownColumns;
    std::optional<TLocalDigestReader> localReader;
    QStringList group;
    const auto checkGroup = [&] {
        if (group.isEmpty()) return;
        QStringList quoted;
        for (const QString& C : group) quoted << QuotedId(C);
        const QString ids = quoted.join(QLatin1Char(','));
        std::map<QString, TCheckFigures> server, local;
        if (content) {
            const bool beside = knownColumns.has_value();
            if (beside) {
                if (!localReader) localReader.emplace();
                localReader->Start(ids, knownColumns);
            }
            TPacketVariant columns;
            try {
                server = FiguresById(
                    NeedServerRows(rule.GetCheckoutDigestsByServer(shop, ids, shopColumns, columns), ids),
                    true);
            } catch (...) {
                // Headquarters' failure is the one reported; the shop's read is waited for and dropped.
                if (beside) {
                    try {
                        localReader->Take();
                    } catch (...) {
                    }
                }
                throw;
            }
            columns = NeedServerRows(std::move(columns), ids);
            TPacketVariant localDigests;
            if (beside) localDigests = localReader->Take();
            // Read over other columns than headquarters named now (its schema changed meanwhile): again.
            if (!beside || !SamePacket(knownColumns, columns))
                localDigests = rule.GetCheckoutDigestsByLocal(ids, columns);
            knownColumns = std::move(columns);
            local = FiguresById(NeedLocalRows(std::move(localDigests), ids), true);
        } else {
            server = FiguresById(NeedServerRows(rule.GetCheckoutCountsByServer(ids), ids), false);
            local = FiguresById(NeedLocalRows(rule.GetCheckoutCountsByLocal(ids), ids), false);
        }
        // Receipts first, then commission lines, then consumption lines, then any other value: the first
        // difference is the one reported.
        const QString failures[] = {
            QStringLiteral("上传检测:接待单上传失败！"), QStringLiteral("上传检测:提成明细上传失败！"),
            QStringLiteral("上传检测:消费明细上传失败！"), QStringLiteral("上传检测:内容与总部不一致！")};
        // The verdicts first; the checkouts that passed are marked in one statement (one write of the
        // shop's database instead of one per checkout), then each is handled and logged in the shop's order.
        std::vector<int> verdicts;
        QStringList passed;
        for (const QString& C : group) {
            const auto atServer = server.find(C);
            const auto atShop = local.find(C);
            if (atServer == server.end() || atShop == local.end())
                throw ENuvException(QStringLiteral("结账单数量数据不完整: ") + C);
            int differs = -1;
            for (int k = 0; k < 3 && differs < 0; ++k) {
                const auto at = static_cast<std::size_t>(k);
                if (atServer->second.Counts[at] != atShop->second.Counts[at]) differs = k;
            }
            if (differs < 0 && atServer->second.Digest != atShop->second.Digest) differs = 3;
            verdicts.push_back(differs);
            if (differs < 0) passed << QuotedId(C);
        }
        if (!passed.isEmpty()) rule.MarkCheckedList(passed.join(QLatin1Char(',')));
        for (int i = 0; i < group.size(); ++i) {
            const QString& C = group[i];
            const QString head = aBusinessDataType + QStringLiteral("[") + C + QStringLiteral("]");
            const int differs = verdicts[static_cast<std::size_t>(i)];
            if (differs >= 0) {
                MarkUnUpLoad(aBusinessDataType, C);
                Log(head + failures[differs]);
                continue;
            }
            Log(head + QStringLiteral("上传检测:成功通过！"));
        }
        group.clear();
    };
    for (int row = 0; row < selected->RowCount(); ++row) {
        const QString C = selected->Value(row, id).AsString();
        if (C.isEmpty()) continue;
        group << C;
        if (group.size() >= kCountGroupSize) checkGroup();
    }
    checkGroup();
}

// --- Reconciliation, free tea, satisfaction cards, bookings ----------------------------------------------

void TBusinessDataRule::ReMarkCheckout(TSynServerRule& aRule, const QString& aCheckoutId) {
    if (aRule.MarkUnUploadByCheckoutId(aCheckoutId)) {
        Log(QStringLiteral(" *** 本地结账单[") + aCheckoutId + QStringLiteral("]重新标记状态-成功 *** "),
            QStringLiteral(" *** 本地结账单[") + aCheckoutId +
                QStringLiteral("]未上传,重新标记状态-成功 *** "));
    } else {
        Log(QStringLiteral(" *** 本地结账单[") + aCheckoutId +
            QStringLiteral("]未上传,重新标记状态-失败 *** "));
    }
}

void TBusinessDataRule::CheckUpLoadForLocalAndServer(const QString& aDate) {
    const QDate base = ParseDateText(aDate.trimmed());
    if (!base.isValid()) throw ENuvException(QStringLiteral("'%1' 不是正确的日期").arg(aDate));
    TEngineContext& context = TEngineContext::Require();
    const TBusinessDayWindow window = BusinessDayWindow(base, context.SystemParameters, Clock().Now().time());
    const QString shop = context.CurrentShopID();
    TSynServerRule rule;

    const std::int32_t local = rule.GetTodayCheckoutCountByLocal(shop, window.Start, window.End);
    const std::int32_t server = rule.GetTodayCheckoutCountByServer(shop, window.Start, window.End);
    if (server < local) {
        const QString counts = QStringLiteral("(服务器结账单数: ") + QString::number(server) +
                               QStringLiteral(";本地结账单数:") + QString::number(local) +
                               QStringLiteral(") *** ");
        Log(QStringLiteral(" *** 服务器和本地当日结账单数不一致: ") + counts,
            QStringLiteral(" ** 服务器和本地当日结账单数不一致: ") + counts);
        const TDataPacket localIds = NeedLocalRows(rule.GetCheckoutIdsByLocal(shop, window.Start, window.End),
                                                   QStringLiteral("T_CHECKOUT"));
        const TDataPacket serverIds = NeedServerRows(
            rule.GetCheckoutIdsByServer(shop, window.Start, window.End), QStringLiteral("T_CHECKOUT"));
        std::set<QString> atServer;
        for (int row = 0; row < serverIds.RowCount(); ++row)
            atServer.insert(serverIds.Value(row, 0).AsString());
        for (int row = 0; row < localIds.RowCount(); ++row) {
            const QString id = localIds.Value(row, 0).AsString();
            if (!atServer.count(id)) ReMarkCheckout(rule, id);
        }
    }

    const std::int32_t localReceipts = rule.GetReceiveCountByCheckoutLocal(shop, window.Start, window.End);
    const std::int32_t serverReceipts =
        rule.GetReceiveCountByByCheckoutServer(shop, window.Start, window.End);
    if (serverReceipts < localReceipts) {
        const QString counts = QStringLiteral("(服务器接待单数: ") + QString::number(serverReceipts) +
                               QStringLiteral(";本地接待单数:") + QString::number(localReceipts) +
                               QStringLiteral(") *** ");
        Log(QStringLiteral(" *** 服务器和本地当日接待单数不一致: ") + counts,
            QStringLiteral(" ** 服务器和本地当日接待单数不一致: ") + counts);
        const TDataPacket localRows = NeedLocalRows(rule.GetReceiveIdsByLocal(shop, window.Start, window.End),
                                                    QStringLiteral("T_RECEIVE"));
        const TDataPacket serverRows = NeedServerRows(
            rule.GetReceiveIdsByServer(shop, window.Start, window.End), QStringLiteral("T_RECEIVE"));
        const int serverCheckout = serverRows.FieldIndex(u"F_CHECKOUTID");
        const int localCheckout = localRows.FieldIndex(u"F_CHECKOUTID");
        std::set<QString> atServer;
        for (int row = 0; row < serverRows.RowCount(); ++row) {
            atServer.insert(serverRows.Value(row, serverCheckout).AsString());
        }
        for (int row = 0; row < localRows.RowCount(); ++row) {
            const QString id = localRows.Value(row, localCheckout).AsString();
            if (!atServer.count(id)) ReMarkCheckout(rule, id);
        }
    }
}

void TBusinessDataRule::CheckAndUpLoadFreeTeaToServer(const QString& aMonth) {
    // The window's month field gives "YYYY-MM" (the month's first day); a full date is taken as it is.
    QDate base = ParseDateText(aMonth.trimmed());
    if (!base.isValid()) base = ParseDateText(aMonth.trimmed() + QStringLiteral("-01"));
    if (!base.isValid()) throw ENuvException(QStringLiteral("'%1' 不是正确的日期").arg(aMonth));
    TEngineContext& context = TEngineContext::Require();
    const TSystemParameter& parameters = context.SystemParameters;
    const TBusinessDayWindow first = BusinessDayWindow(base, parameters, Clock().Now().time());
    const bool crosses = BusinessDayCrossesMidnight(parameters);
    const QDate last = first.Day.addMonths(1).addDays(-1);
    const QString start = first.Start;
    const QString end =
        DateText(crosses ? last.addDays(1) : last) + QLatin1Char(' ') + parameters.BusinessEndTime;
    const QString shop = context.CurrentShopID();
    TSynServerRule rule;

    const std::int32_t local = rule.GetMonthGratistconsumeCountByLocal(shop, start, end);
    const std::int32_t server = rule.GetMonthGratistconsumeCountByServer(shop, start, end);
    if (server >= local) return;
    Log(QStringLiteral(" *** 服务器和本地免费茶水数不一致: (服务器免费茶水数: ") + QString::number(server) +
            QStringLiteral(";本地免费茶水数:") + QString::number(local) + QStringLiteral(") *** "),
        QStringLiteral(" ** 服务器和本地当日免费茶水数不一致: (服务器免费茶水: ") + QString::number(server) +
            QStringLiteral(";本地免费茶水数:") + QString::number(local) + QStringLiteral(") *** "));

    TMemDataSet localTea, serverTea, localBill, serverBill;
    LoadRows(localTea, NeedLocalRows(rule.GetGratistconsumeByLocal(shop, start, end),
                                     QStringLiteral("T_GratistConsume")));
    LoadRows(serverTea, WithRowsOfLocalKeys(rule, QStringLiteral("T_GRATISTCONSUME"),
                                            NeedServerRows(rule.GetGratistconsumeByServer(shop, start, end),
                                                           QStringLiteral("T_GratistConsume")),
                                            localTea.DataPacket()));
    MergeLocalIntoServerCopy(QStringLiteral("T_GratistConsume"), localTea, serverTea, QStringLiteral("F_ID"));
    const QString receiptIds = GetQuotedReceiveIdList(serverTea);
    LoadRows(localBill, NeedLocalRows(rule.GetTeaBillDataForUpLoad(receiptIds), QStringLiteral("T_TeaBill")));
    MergeTable(rule, QStringLiteral("T_TeaBill"), QStringLiteral("F_RECEIVEID"), receiptIds, localBill,
               serverBill);

    TMemDataSet bundle;
    dataset::CreateDeltaBundle(bundle);
    dataset::AddTableDelta(bundle, QStringLiteral("T_GRATISTCONSUME"), serverTea);
    dataset::AddTableDelta(bundle, QStringLiteral("T_TeaBill"), serverBill);
    std::int32_t errorCount = -1;
    QString message;
    rule.SaveByAllDeltaForServer(bundle.DataPacket(), errorCount, message);
    if (errorCount == 0) {
        Log(QStringLiteral("强制上传免费茶水上传上传成功"), QStringLiteral("强制上传免费茶水上传成功"));
    } else {
        Log(QStringLiteral("强制上传免费茶水上传失败 ") + message,
            QStringLiteral("强制上传免费茶水上传失败") + message);
    }
}

void TBusinessDataRule::UpLoadSatisfyCardData() {
    TSynServerRule rule;
    const TDataPacket rows =
        NeedLocalRows(rule.GetSatisfyCardDataForUnChecked(), QStringLiteral("T_WORKERSATISFIED"));
    const int field = rows.FieldIndex(u"F_ConsumeWorkerID");
    std::set<QString> done;
    for (int row = 0; row < rows.RowCount(); ++row) {
        const QString W = rows.Value(row, field).AsString();
        // Several scores of one line: the first merge sends them all.
        if (!done.insert(W).second) continue;
        if (!rule.CheckOutIsUpLoad(W)) continue;
        TMemDataSet local, copy;
        LoadRows(local,
                 NeedLocalRows(rule.GetWorkerSatisfiedDataForUpLoad(W), QStringLiteral("T_WORKERSATISFIED")));
        LoadRows(copy, WithRowsOfLocalKeys(rule, QStringLiteral("T_WORKERSATISFIED"),
                                           NeedServerRows(rule.GetWorkerSatisfiedDataByServerForUpLoad(W),
                                                          QStringLiteral("T_WORKERSATISFIED")),
                                           local.DataPacket()));
        MergeSatisfyIntoServerCopy(QStringLiteral("T_WORKERSATISFIED"), local, copy);
        if (copy.ChangeCount() == 0) continue;
        std::int32_t errorCount = -1;
        QString message;
        rule.SaveSatisfyDeltaForServer(copy.Delta(), errorCount, message);
        const QString head = QStringLiteral("员工消费提成[") + W + QStringLiteral("]");
        if (errorCount != 0) {
            Log(head + QStringLiteral("满意卡上传失败 ") + message);
        } else {
            Log(head + QStringLiteral("满意卡上传成功"));
        }
    }
}

void TBusinessDataRule::CheckUpLoadSatisfyCardData() {
    TSynServerRule rule;
    const TDataPacket rows =
        NeedLocalRows(rule.GetSatisfyCardDataForUnChecked(), QStringLiteral("T_WORKERSATISFIED"));
    const int field = rows.FieldIndex(u"F_ConsumeWorkerID");
    std::set<QString> done;
    for (int row = 0; row < rows.RowCount(); ++row) {
        const QString W = rows.Value(row, field).AsString();
        if (W.isEmpty() || !done.insert(W).second) continue;
        const QString head = QStringLiteral("员工消费提成[") + W + QStringLiteral("]");
        if (rule.GetSatisfyCountByServer(W) == rule.GetSatisfyCountByLocal(W)) {
            rule.MarkWorkerSatisfiedChecked(W);
            Log(head + QStringLiteral("上传检测:成功通过！"));
        } else {
            rule.MarkWorkerSatisfiedUnUpload(W);
            Log(head + QStringLiteral("上传检测:满意卡上传失败！"));
        }
    }
}

void TBusinessDataRule::UpLoadDestineData() {
    TSynServerRule rule;
    const TDataPacket rows = NeedLocalRows(rule.GetDestineDataForUnChecked(), QStringLiteral("T_DESTINE"));
    const int idField = rows.FieldIndex(u"F_ID");
    const int receiveField = rows.FieldIndex(u"F_ReceiveID");
    for (int row = 0; row < rows.RowCount(); ++row) {
        const QString B = rows.Value(row, idField).AsString();
        const QString R = receiveField < 0 ? QString() : rows.Value(row, receiveField).AsString();
        // A booking waits until the receipt it became is at headquarters.
        if (!R.isEmpty() && !rule.ReceiveIsUpLoad(R)) continue;
        TMemDataSet local, copy;
        LoadRows(copy, NeedServerRows(rule.GetDestineDataByServerForUpLoad(B), QStringLiteral("T_DESTINE")));
        LoadRows(local, NeedLocalRows(rule.GetDestineDataForUpLoad(B), QStringLiteral("T_DESTINE")));
        MergeLocalIntoServerCopy(QStringLiteral("T_DESTINE"), local, copy, QStringLiteral("F_ID"));
        if (copy.ChangeCount() == 0) continue;
        std::int32_t errorCount = -1;
        QString message;
        rule.SaveDetineDeltaForServer(copy.Delta(), errorCount, message);
        const QString head = QStringLiteral("预约记录[") + B + QStringLiteral("]");
        if (errorCount != 0) {
            Log(head + QStringLiteral(" 上传失败 ") + message);
        } else {
            Log(head + QStringLiteral(" 上传成功"));
        }
    }
}

void TBusinessDataRule::CheckUpLoadDestineData() {
    TSynServerRule rule;
    const TDataPacket rows = NeedLocalRows(rule.GetDestineDataForUnChecked(), QStringLiteral("T_DESTINE"));
    const int idField = rows.FieldIndex(u"F_ID");
    for (int row = 0; row < rows.RowCount(); ++row) {
        const QString B = rows.Value(row, idField).AsString();
        if (B.isEmpty()) continue;
        const QString head = QStringLiteral("预约记录[") + B + QStringLiteral("]");
        if (rule.GetDestineCountByServer(B) != rule.GetDestineCountByLocal(B)) {
            MarkDestineUnUpLoad(B);
            Log(head + QStringLiteral("上传检测:预约记录上传失败！"));
        } else {
            rule.MarkDestineChecked(B);
            Log(head + QStringLiteral("上传检测:成功通过！"));
        }
    }
}

void TBusinessDataRule::MarkDestineUnUpLoad(const QString& DestineId) {
    TSynServerRule rule;
    rule.MarkDestineUnUpload(DestineId);
}

void TBusinessDataRule::UpdateLastSynDateTime() {
    const QString shop = TEngineContext::Require().CurrentShopID();
    TSynServerRule rule;
    rule.UpdateLastSynDateTime(shop);
    rule.UpdateLastSynDateTimeLocal(shop);
}

}  // namespace nuv
