// TBusinessDataRule's downloads and backups: headquarters' checkouts into an empty or incomplete shop
// database, bill changes made at headquarters, the backup of open receipts in both directions with the
// receipt deletions of each side's modify log, removal requests and the pruning of old checkouts.
// Engine thread, one job at a time.
#include "jobs/BusinessDataRuleUnt.h"

#include "data/EngineContextUnt.h"
#include "platform/dataset/DeltaBundle.h"
#include "platform/db/SqlDialect.h"
#include "sync/BatchSynServerRuleUnt.h"
#include "sync/RuleSqlUnt.h"
#include "sync/SynServerRuleBusinessUnt.h"
#include "util/DateFormatUnt.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"

#include <map>
#include <set>

namespace nuv {

using dataset::TDataPacket;
using dataset::TMemDataSet;
using dataset::TValue;

namespace {

// A list that selects no row where an empty "in ()" would not parse.
const QString kNoId = QStringLiteral("'Default'");

// Gives kNoId in place of an empty list, so a built "in (...)" clause still parses and matches
// nothing. For example, OrNoId("") yields 'Default', and a non-empty list such as 'A','B' comes
// back unchanged.
QString OrNoId(const QString& aIds) {
    return aIds.isEmpty() ? kNoId : aIds;
}

// A date-time value as comparable text whatever the driver returned (a date-time or its text).
QString StampOf(const TValue& aValue) {
    // A null value gives an empty string. Two null stamps therefore compare equal, and at the
    // check in DownLoadOneOpenReceipt a null stamp sorts before any non-empty one.
    if (aValue.IsNull()) return {};
    const QDateTime stamp = aValue.AsQDateTime();
    // Milliseconds are kept, so two versions saved within the same second still differ. The
    // fixed-width layout makes string order follow time order, which the ">" comparison in
    // DownLoadOneOpenReceipt relies on.
    if (stamp.isValid()) return stamp.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // A value that does not convert to a valid date-time falls back to its own text. Comparisons
    // then still work as long as both sides come back in the same form.
    return aValue.AsString();
}

QString TextOf(const TDataPacket& aPacket, int aRow, const char* aField) {
    // A column missing from the packet (index below zero) and a null value both give an empty
    // string. Callers therefore treat "no such field" and "no value" alike, for example when
    // testing F_CHECKOUTID.
    const int at = aPacket.FieldIndex(aField);
    return at < 0 || aPacket.Value(aRow, at).IsNull() ? QString() : aPacket.Value(aRow, at).AsString();
}

// The one row of aPacket whose F_ID is aId, as a packet of its own.
TDataPacket RowPacket(const TDataPacket& aPacket, int aRow) {
    // Copies the field definitions, then every value of row aRow in field order, into a new
    // single-row packet. That packet can then be sent or applied on its own, apart from the rest
    // of aPacket.
    TDataPacket one(aPacket.Fields());
    std::vector<TValue> values;
    for (int i = 0; i < aPacket.FieldCount(); ++i) values.push_back(aPacket.Value(aRow, i));
    one.AddRow(std::move(values));
    return one;
}

QString StripTrailingComma(QString aIds) {
    while (aIds.endsWith(QLatin1Char(','))) aIds.chop(1);
    return aIds;
}

// Open receipts whose current version headquarters is known to hold: receipt id -> (F_DATETIME,
// F_UPDATETIME). One per engine (each shop of a process has its own, used on its engine thread only), kept
// for the engine's life; after a restart every open receipt is compared again.
struct TBackedUpReceipts {
    // Keyed by the receipt's F_ID. The pair holds the StampOf text of F_DATETIME and of
    // F_UPDATETIME, as they were when headquarters was last known to hold that version.
    std::map<QString, std::pair<QString, QString>> Versions;
};

std::map<QString, std::pair<QString, QString>>& BackedUpReceipts(TEngineContext& aContext) {
    // Returns a reference, so entries erased or assigned by the callers change the map kept in the
    // engine context, not a copy of it.
    return aContext.ServerState().Get<TBackedUpReceipts>().Versions;
}

// Headquarters' copy of an open receipt that it holds as checked out: the record of a sale, which an open
// copy must not overwrite (its lines would go with it).
bool HeldAsCheckedOut(const TDataPacket& aHeld) {
    // An empty packet means headquarters does not hold the receipt, so this is false and the
    // upload goes ahead. Only the first row is examined, and either checkout field being non-empty
    // is enough.
    return aHeld.RowCount() > 0 &&
           (!TextOf(aHeld, 0, "F_CHECKOUTID").isEmpty() || !TextOf(aHeld, 0, "F_PRIORCHECKOUTID").isEmpty());
}

QString CheckedOutMessage(const QString& aReceipt) {
    // This text goes through BackupDone as the failure message, so it is written to the log file
    // on each run that finds the receipt checked out at headquarters.
    return QStringLiteral("接待单[%1]在总部已结账, 不能用未结接待单覆盖").arg(aReceipt);
}

// The shop's T_SYN_BUSINESS / headquarters' row for T_RECEIVE: F_UPDATEINDEX, -1 when there is none.
int IndexOf(TMemDataSet& aRow) {
    // With no mark row the result is -1, so callers can tell "no mark yet" apart from a stored
    // index.
    if (aRow.IsEmpty()) return -1;
    aRow.First();
    const auto& field = aRow.FieldByName("F_UPDATEINDEX");
    // A mark row whose index is null reads as 0. It still counts as existing, so
    // SyncReceiveDeletionsFromServer does not append a second mark, and deletions are then read
    // from the start of the log.
    return field.IsNull() ? 0 : static_cast<int>(field.AsInteger());
}

}  // namespace

// --- Checkouts down ----------------------------------------------------------------------------------------

void TBusinessDataRule::DownLoadBusinessData(const QString& aBusinessDataType) {
    // Requires an engine context. The shop id is read once and used for every query of this run.
    TEngineContext& context = TEngineContext::Require();
    const QString shop = context.CurrentShopID();
    TSynServerRule rule;
    TDataPacket checkouts;
    // The business type picks which headquarters query lists the checkouts. An unrecognised type
    // returns before anything is downloaded.
    if (aBusinessDataType == businesstype::kPreMemberCheckout) {
        checkouts = NeedServerRows(rule.GetPreMemberCheckoutDataByServerForUpLoad(shop), aBusinessDataType);
    } else if (aBusinessDataType == businesstype::kPreNonMemberCheckout) {
        checkouts =
            NeedServerRows(rule.GetPreNonMemberCheckoutDataByServerForUpLoad(shop), aBusinessDataType);
    } else if (aBusinessDataType == businesstype::kDailyCheckout) {
        const QDateTime now = Clock().Now();
        // The daily case limits the query to the current business day. The window is derived from
        // the clock's date and time together with the system parameters, so a time before the
        // day's start can fall into the previous business day's window.
        const TBusinessDayWindow window = BusinessDayWindow(now.date(), context.SystemParameters, now.time());
        checkouts = NeedServerRows(rule.GetTodayCheckoutDataByServerForUpLoad(shop, window.Start, window.End),
                                   aBusinessDataType);
    } else {
        return;
    }
    // Each checkout is downloaded and saved on its own. A failure is only logged, so it does not
    // stop the remaining ones.
    for (int row = 0; row < checkouts.RowCount(); ++row) {
        const QString C = TextOf(checkouts, row, "F_ID");
        // Rows without an id are skipped, as are checkouts for which CheckIsUploadByClient returns
        // true.
        if (C.isEmpty() || rule.CheckIsUploadByClient(C)) continue;
        DownLoadOneCheckout(rule, aBusinessDataType, C);
    }
}

void TBusinessDataRule::DownLoadOneCheckout(TSynServerRule& aRule, const QString& aType, const QString& C) {
    // The server dataset is shared scratch space: intoLocal reloads it on every call before
    // merging. Each of the other datasets collects one table's changes for the single save below.
    TMemDataSet checkout, payment, credit, receive, consume, consumeWorker, wqs, wqsh, server;
    // Headquarters' rows over the shop's rows of the same keys: a row the shop lacks is inserted, one it
    // already has (a receipt of a pre-checkout bill, a restored open receipt) is brought in line instead of
    // being inserted twice, which would fail the whole checkout on every run.
    const auto intoLocal = [&](const QString& aTable, TPacketVariant aRows, TMemDataSet& aCopy) {
        // Loads headquarters' rows for this table. It then loads the shop's rows with the same
        // F_ID values, and merges the former into the latter, so the delta carries inserts for
        // missing rows and edits for existing ones.
        LoadRows(server, NeedServerRows(std::move(aRows), C));
        LoadRows(aCopy, SelectByIdList(aTable, QStringLiteral("F_ID"), GetQuotedIdList(server)));
        MergeServerIntoLocalCopy(aTable, aCopy, server, QStringLiteral("F_ID"));
    };
    intoLocal(QStringLiteral("T_CHECKOUT"), aRule.GetCheckoutDataByServerForUpLoad(C), checkout);
    intoLocal(QStringLiteral("T_CHECKOUTPAYMENT"), aRule.GetCheckoutPaymentDataByServerForUpLoad(C), payment);
    intoLocal(QStringLiteral("T_CREDIT"), aRule.GetCreditDataForUpLoadByServer(C), credit);
    intoLocal(QStringLiteral("T_RECEIVE"), aRule.GetReceiveDataForUpLoadByServerByCheckoutID(C), receive);
    // The line tables are keyed by receipt id. A checkout with no receipts leaves consume,
    // consumeWorker, wqs and wqsh empty, and none of their queries is sent.
    const QString receiptIds = GetQuotedIdList(receive);
    if (!receiptIds.isEmpty()) {
        intoLocal(QStringLiteral("T_CONSUME"), aRule.GetConsumeDataByServerForUpLoad(receiptIds), consume);
        intoLocal(QStringLiteral("T_CONSUMEWORKER"), aRule.GetConsumeWorkerDataByServerForUpLoad(receiptIds),
                  consumeWorker);
        // The statistics tables hang off the worker rows. When headquarters returned no worker
        // rows, both statistics datasets stay empty.
        const QString consumeWorkerIds = GetQuotedIdList(consumeWorker);
        if (!consumeWorkerIds.isEmpty()) {
            intoLocal(QStringLiteral("T_WORKERQUEUESTATISTICS"),
                      aRule.GetWQSDataByServerForUpLoad(consumeWorkerIds), wqs);
            intoLocal(QStringLiteral("T_WORKERQUEUESTATISTICS_H"),
                      aRule.GetWQSHDataByServerForUpLoad(consumeWorkerIds), wqsh);
        }
    }
    TMemDataSet bundle;
    // All eight tables go into one bundle and one SaveByAllDeltaForLocal call, so a checkout's
    // rows are saved together in a single request.
    dataset::CreateDeltaBundle(bundle);
    const std::pair<const char*, TMemDataSet*> parts[] = {
        {"T_CHECKOUT", &checkout},         {"T_RECEIVE", &receive},
        {"T_CONSUME", &consume},           {"T_CONSUMEWORKER", &consumeWorker},
        {"T_WORKERQUEUESTATISTICS", &wqs}, {"T_WORKERQUEUESTATISTICS_H", &wqsh},
        {"T_CHECKOUTPAYMENT", &payment},   {"T_CREDIT", &credit},
    };
    for (const auto& [name, table] : parts) dataset::AddTableDelta(bundle, QString::fromLatin1(name), *table);
    // Starts at -1, so if the call leaves it untouched the outcome reads as a failure rather than
    // a success.
    std::int32_t errorCount = -1;
    QString message;
    aRule.SaveByAllDeltaForLocal(bundle.DataPacket(), errorCount, message);
    const QString head = aType + QStringLiteral("[") + C + QStringLiteral("]");
    // A zero error count is the only success case. The save's detail message is written to the
    // file only when the failure came with text.
    if (errorCount == 0) {
        Log(head + QStringLiteral("下载成功"));
    } else {
        Log(head + QStringLiteral("下载失败"));
        if (!message.isEmpty()) File(head + message);
    }
}

// --- Bill changes ------------------------------------------------------------------------------------------

void TBusinessDataRule::DownLoadChangedBillData() {
    // Each run reads the shop's unhandled bill-change log rows (F_ISHANDLE = 0). The DateDiff
    // condition keeps only rows written more than 60 seconds ago, and only rows for this shop.
    const QString shop = TEngineContext::Require().CurrentShopID();
    TSynServerRule rule;
    const TDataPacket log = NeedLocalRows(
        rule.LoadLocalDataBySql(
            QStringLiteral("select * from T_SYN_BILL where F_ISHANDLE = 0 and  DateDiff(\"S\" ,F_DATETIME, "
                           "CURRENT_TIMESTAMP) > 60 and F_SHOPID = ") +
            db::SqlUnicodeQuoted(shop)),
        QStringLiteral("T_SYN_BILL"));
    // Each log row is handled on its own. A row that is held back or fails keeps F_ISHANDLE = 0
    // and is read again on the next run.
    for (int row = 0; row < log.RowCount(); ++row) DownLoadOneChangedBill(rule, log, row);
}

void TBusinessDataRule::DownLoadOneChangedBill(TSynServerRule& aRule, const TDataPacket& aLog, int aRow) {
    // Only the one type text counts as a change. Any other type takes the else branch below, which
    // merges the bill's rows from headquarters.
    const bool isChange = TextOf(aLog, aRow, "F_TYPE") == QStringLiteral("改单");
    const QString C = TextOf(aLog, aRow, "F_CHECKOUTID");
    const QString logId = TextOf(aLog, aRow, "F_ID");
    QStringList words;
    // F_RECEIVEIDS holds space-separated receipt ids. Empty parts are skipped, so repeated spaces
    // add no entries, and each id goes through QuotedId before being joined with commas into R.
    for (const QString& word : TextOf(aLog, aRow, "F_RECEIVEIDS").split(QLatin1Char(' '), Qt::SkipEmptyParts))
        words << QuotedId(word);
    const QString R = words.join(QLatin1Char(','));
    // Builds SELECT * FROM table WHERE field in (list). An empty list is replaced by kNoId, so an
    // empty R selects no rows instead of producing invalid SQL.
    const auto select = [](const QString& aTable, const QString& aField, const QString& aList) {
        return QStringLiteral("SELECT * FROM ") + aTable + QStringLiteral(" WHERE ") + aField +
               QStringLiteral(" in (") + OrNoId(aList) + QStringLiteral(")");
    };

    // Headquarters' receipts: already checked out again there, the change is history.
    const TDataPacket serverReceipts = NeedServerRows(
        aRule.LoadServerDataBySql(select(QStringLiteral("T_RECEIVE"), QStringLiteral("F_ID"), R)), C);
    // Only the first returned receipt is checked. Once it has a checkout id again at headquarters,
    // the log row is marked through MarkSynLog and nothing is applied to the shop.
    if (serverReceipts.RowCount() > 0 && !TextOf(serverReceipts, 0, "F_CHECKOUTID").isEmpty()) {
        aRule.MarkSynLog(C);
        return;
    }
    // The shop's checkout waits for its upload (set back by a check that found headquarters' rows changed,
    // or edited in the shop): its upload is held while the change is pending (it would put the shop's
    // version back over headquarters'), and the change is applied only where headquarters holds every row
    // the shop has of the bill, so that nothing that exists only in the shop is deleted. Otherwise both
    // wait, shown on every run, for someone to settle the bill.
    TMemDataSet checkout;
    // The shop's own copy of the checkout. It is loaded here so that its upload state decides
    // whether the change must wait, and so that the checkout can be deleted in the same save
    // further down.
    LoadRows(checkout, NeedLocalRows(aRule.GetCheckoutDataForUpLoad(C), QStringLiteral("T_CHECKOUT")));
    bool waiting = false;
    if (!checkout.IsEmpty()) {
        checkout.First();
        const auto& state = checkout.FieldByName("F_ISDATAUPLOAD");
        // Upload states 0 and 5 count as waiting. A null state, any other value, or no checkout
        // row at all means not waiting.
        waiting = !state.IsNull() && (state.AsInteger() == 0 || state.AsInteger() == 5);
    }
    QStringList onlyInShop;
    // Adds to onlyInShop the F_ID of each shop row that has no row with the same F_ID in the
    // headquarters packet. The list accumulates across every table merged for this log row.
    const auto notAtServer = [&](const TMemDataSet& aLocal, const TDataPacket& aServer) {
        std::set<QString> held;
        for (int row = 0; row < aServer.RowCount(); ++row) held.insert(TextOf(aServer, row, "F_ID"));
        const TDataPacket rows = aLocal.DataPacket();
        for (int row = 0; row < rows.RowCount(); ++row) {
            const QString key = TextOf(rows, row, "F_ID");
            if (!held.count(key)) onlyInShop << key;
        }
    };
    // Only logs. The log row is not marked, so the same message appears on every run until the
    // bill's state changes.
    const auto heldBack = [&] {
        const QString head = QStringLiteral("改单信息[结账单:") + C + QStringLiteral(" 接待单:") + R +
                             QStringLiteral("]暂不下载: 结账单在门店等待上传, 总部没有门店的记录 ");
        Log(head + onlyInShop.join(QLatin1Char(',')));
    };

    TMemDataSet receive, consume, consumeWorker, wqs, wqsh, bill;
    const auto local = [&](const QString& aSql, const QString& aTable) {
        return NeedLocalRows(aRule.LoadLocalDataBySql(aSql), aTable);
    };
    const auto server = [&](const QString& aSql) {
        return NeedServerRows(aRule.LoadServerDataBySql(aSql), C);
    };
    // The change removed the receipts at headquarters and headquarters no longer holds them. The
    // shop's copies are kept and turned back into open receipts.
    if (serverReceipts.RowCount() == 0 && isChange) {
        // Headquarters took the receipts out of the checkout: they are open again in the shop.
        LoadRows(receive, local(select(QStringLiteral("T_RECEIVE"), QStringLiteral("F_ID"), R),
                                QStringLiteral("T_RECEIVE")));
        if (waiting) {
            // serverReceipts is empty here, so every shop receipt is listed. When the shop has
            // none of them, the checkout id is listed instead, so the message still names the
            // bill.
            notAtServer(receive, serverReceipts);
            if (onlyInShop.isEmpty()) onlyInShop << C;
            heldBack();
            return;
        }
        // Clears F_CHECKOUTID on each shop receipt of the list. Receipts already open are skipped,
        // so they add nothing to the delta.
        for (receive.First(); !receive.Eof(); receive.Next()) {
            auto& field = receive.FieldByName("F_CHECKOUTID");
            if (field.IsNull()) continue;
            receive.Edit();
            field.SetValue(TValue());
            receive.Post();
        }
    } else {
        // Any other case merges headquarters' version of every table of the bill into the shop's
        // rows.
        LoadRows(receive, local(select(QStringLiteral("T_RECEIVE"), QStringLiteral("F_ID"), R),
                                QStringLiteral("T_RECEIVE")));
        if (!receive.IsEmpty()) {
            receive.First();
            // Only the first shop receipt is checked. If it now belongs to a different checkout,
            // the change is treated as history: the log row is marked and nothing is applied.
            if (receive.FieldByName("F_CHECKOUTID").AsString() != C) {
                aRule.MarkSynLog(C);
                return;
            }
        }
        // Each table: the shop's rows merged into headquarters' version; the lists of the next table come
        // from the rows read before the merge, on each side.
        TMemDataSet serverRows;
        // The id lists for the next table are captured before MergeServerIntoLocalCopy runs, so
        // each side's list reflects the rows that side held. For example, if headquarters has
        // consume C1 and the shop has C1 and C2, the worker query uses 'C1' at headquarters and
        // 'C1','C2' in the shop.
        const auto merge = [&](const QString& aTable, const QString& aField, const QString& aServerList,
                               const QString& aLocalList, TMemDataSet& aCopy, QString* oServerIds,
                               QString* oLocalIds) {
            const TDataPacket fromServer = server(select(aTable, aField, aServerList));
            LoadRows(aCopy, local(select(aTable, aField, aLocalList), aTable));
            if (oServerIds) *oServerIds = GetQuotedFieldList(fromServer, QStringLiteral("F_ID"));
            if (oLocalIds) *oLocalIds = GetQuotedIdList(aCopy);
            notAtServer(aCopy, fromServer);
            LoadRows(serverRows, fromServer);
            MergeServerIntoLocalCopy(aTable, aCopy, serverRows, QStringLiteral("F_ID"));
        };
        // Receipts are merged first from the packet already fetched at the top. They also feed
        // onlyInShop before the line tables add their own keys.
        notAtServer(receive, serverReceipts);
        LoadRows(serverRows, serverReceipts);
        MergeServerIntoLocalCopy(QStringLiteral("T_RECEIVE"), receive, serverRows, QStringLiteral("F_ID"));
        QString serverConsumeIds, localConsumeIds, serverWorkerIds, localWorkerIds;
        // Consume rows are selected by receipt id on both sides. Each later table takes the ids
        // the previous step produced on its own side, so this order of the four calls must be
        // kept.
        merge(QStringLiteral("T_CONSUME"), QStringLiteral("F_RECEIVEID"), R, R, consume, &serverConsumeIds,
              &localConsumeIds);
        merge(QStringLiteral("T_CONSUMEWORKER"), QStringLiteral("F_CONSUMEID"), serverConsumeIds,
              localConsumeIds, consumeWorker, &serverWorkerIds, &localWorkerIds);
        merge(QStringLiteral("T_WORKERQUEUESTATISTICS"), QStringLiteral("F_CONSUMEWORKERID"), serverWorkerIds,
              localWorkerIds, wqs, nullptr, nullptr);
        merge(QStringLiteral("T_WORKERQUEUESTATISTICS_H"), QStringLiteral("F_CONSUMEWORKERID"),
              serverWorkerIds, localWorkerIds, wqsh, nullptr, nullptr);
        // Holds back only a waiting checkout that has rows headquarters lacks. When the checkout
        // is not waiting, the merge is saved even if onlyInShop is not empty.
        if (waiting && !onlyInShop.isEmpty()) {
            heldBack();
            return;
        }
    }

    // The checkout goes (the shop checks the receipts out again); the log row is applied in the same save.
    if (!checkout.IsEmpty()) {
        checkout.First();
        checkout.Delete();
    }
    // Marks this log row as handled inside the same save. It is located by F_ID, falling back to
    // the first row of the bill. If the save fails, F_ISHANDLE stays 0 in the database and the row
    // is handled again on the next run.
    LoadRows(bill, NeedLocalRows(aRule.GetDataForUpLoadByTable(QStringLiteral("T_SYN_BILL"),
                                                               QStringLiteral("F_CHECKOUTID"), C),
                                 QStringLiteral("T_SYN_BILL")));
    if (!bill.IsEmpty()) {
        if (logId.isEmpty() || !bill.Locate("F_ID", TValue(logId))) bill.First();
        bill.Edit();
        bill.FieldByName("F_ISHANDLE").SetAsInteger(1);
        bill.Post();
    }

    TMemDataSet bundle;
    dataset::CreateDeltaBundle(bundle);
    const std::pair<const char*, TMemDataSet*> parts[] = {
        {"T_RECEIVE", &receive},
        {"T_CONSUME", &consume},
        {"T_CONSUMEWORKER", &consumeWorker},
        {"T_WORKERQUEUESTATISTICS", &wqs},
        {"T_WORKERQUEUESTATISTICS_H", &wqsh},
        {"T_CHECKOUT", &checkout},
        {"T_SYN_BILL", &bill},
    };
    for (const auto& [name, table] : parts) dataset::AddTableDelta(bundle, QString::fromLatin1(name), *table);
    std::int32_t errorCount = -1;
    QString message;
    // All seven tables, including T_SYN_BILL, go to SaveChangedBusinessData in one bundle. The
    // error count starts at -1, so an untouched count reads as a failure.
    aRule.SaveChangedBusinessData(bundle.DataPacket(), errorCount, message);
    // On failure the detail message is written to the file only when it is non-empty.
    if (errorCount == 0) {
        Log(QStringLiteral("改单信息[结账单:") + C + QStringLiteral(" 接待单:") + R +
                QStringLiteral("]下载成功"),
            QStringLiteral("改单信息[") + C + QStringLiteral(" 接待单:") + R + QStringLiteral("]下载成功"));
    } else {
        Log(QStringLiteral("改单信息[结账单:") + C + QStringLiteral(" 接待单:") + R +
            QStringLiteral("]下载失败"));
        if (!message.isEmpty()) File(message);
    }
}

// --- Receipt deletions between the two databases
// -------------------------------------------------------------

void TBusinessDataRule::SyncReceiveDeletionsFromServer(TSynServerRule& aRule) {
    const QString shop = TEngineContext::Require().CurrentShopID();
    const QString table = QStringLiteral("T_RECEIVE");
    TMemDataSet mark;
    // The shop's T_SYN_BUSINESS mark for T_RECEIVE holds how far headquarters' modify log has
    // already been applied to the shop.
    LoadRows(mark,
             NeedLocalRows(aRule.GetSynBusinessByLocal(table, QString()), QStringLiteral("T_SYN_BUSINESS")));
    QString dateTime;
    // Headquarters' highest modify-log index for this shop's receipts. dateTime is filled by the
    // same call and stored in the mark next to the index.
    const int top = aRule.GetServerMaxUpdateIndex(table, shop, dateTime);
    const int index = IndexOf(mark);
    // Applies only new deletions. For example, with mark 40 and top 55, the ids logged after index
    // 40 are deleted and the mark moves to 55. When the mark is already at or above top, nothing
    // changes.
    if (index >= 0 && index < top) {
        // The id list may end in a comma, which would break the "in (...)" clause built from it.
        const QString ids = StripTrailingComma(aRule.GetDeleteIdsByServer(table, index));
        bool deleted = true;
        if (!ids.isEmpty()) {
            // Only receipts that are open in the shop: a receipt of a checkout is the shop's record of a
            // sale, whatever headquarters did with its own copy.
            TDynamicVariantArray names, values;
            // The ids become bound parameters named from aIDS, and list holds their placeholders,
            // so the ids are not pasted into the SQL text.
            const QString list = IdListParams(ids, QStringLiteral("aIDS"), names, values);
            deleted =
                TDBHelperRule::Update(nullptr,
                                      QStringLiteral("delete from T_RECEIVE where F_CHECKOUTID is null and "
                                                     "F_PRIORCHECKOUTID is null and F_ID in (") +
                                          list + QStringLiteral(")"),
                                      names, values) >= 0;
        }
        if (deleted) {
            mark.First();
            mark.Edit();
            mark.FieldByName("F_UPDATEINDEX").SetAsInteger(top);
            mark.FieldByName("F_LASTDATETIME").SetAsString(dateTime);
            mark.Post();
        }
    } else if (index < 0) {
        mark.Append();
        mark.FieldByName("F_TABLENAME").SetAsString(table);
        mark.FieldByName("F_UPDATEINDEX").SetAsInteger(top);
        mark.FieldByName("F_LASTDATETIME").SetAsString(dateTime);
        mark.Post();
    }
    // Saved only when a mark was edited or appended. A failed save is written to the file, and the
    // next run starts again from the old index.
    if (mark.ChangeCount() > 0) {
        std::int32_t errorCount = -1;
        QString message;
        aRule.SaveDataToLocal(mark.Delta(), QStringLiteral("T_SYN_BUSINESS"), errorCount, message);
        if (errorCount != 0) File(QStringLiteral("T_SYN_BUSINESS ") + message);
    }
}

void TBusinessDataRule::SyncReceiveDeletionsToServer(TSynServerRule& aRule) {
    const QString shop = TEngineContext::Require().CurrentShopID();
    const QString table = QStringLiteral("T_RECEIVE");
    TMemDataSet mark;
    // This direction keeps its mark in headquarters' T_SYN_BUSINESS, per shop, recording how far
    // the shop's modify log has been applied there.
    LoadRows(mark,
             NeedServerRows(aRule.GetSynBusinessByServer(table, shop), QStringLiteral("T_SYN_BUSINESS")));
    const int top = aRule.GetLocalMaxUpdateIndex(table, shop);
    // A missing mark (-1) or a reset mark (-1) is clamped to 0, so the whole of the shop's log is
    // read from its start.
    const int index = std::max(IndexOf(mark), 0);
    const QString today = TodayText();
    if (index < top) {
        const QString ids = StripTrailingComma(aRule.GetDeleteIdsByLocal(table, index));
        bool deleted = true;
        if (!ids.isEmpty()) {
            // Only receipts headquarters holds open: the shop deletes checked-out receipts when it prunes
            // old checkouts, and headquarters' history must not follow.
            const TDataPacket open = NeedServerRows(aRule.GetNotCheckoutReceiveFromRemote(shop), table);
            std::set<QString> openIds;
            for (int row = 0; row < open.RowCount(); ++row) openIds.insert(TextOf(open, row, "F_ID"));
            QStringList wanted;
            for (const QString& id : ids.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                QString bare = id.trimmed();
                // The shop's list holds quoted ids. Quotes are stripped and doubled quotes undone
                // to match the plain F_ID text, so 'A''1' becomes A'1; a matched id is then quoted
                // again through QuotedId.
                if (bare.size() >= 2 && bare.startsWith(QLatin1Char('\'')) &&
                    bare.endsWith(QLatin1Char('\'')))
                    bare = bare.mid(1, bare.size() - 2).replace(QStringLiteral("''"), QStringLiteral("'"));
                if (openIds.count(bare)) wanted << QuotedId(bare);
            }
            // When none of the ids is open at headquarters, deleted stays true and the mark still
            // advances past them.
            if (!wanted.isEmpty()) {
                deleted = aRule.DelDataByServerByTableByIDS(table, QStringLiteral("F_ID"), wanted.join(','));
            }
        }
        if (deleted) {
            // The first run creates the mark. F_SHOPID is set only for a non-empty shop id.
            if (mark.IsEmpty()) {
                mark.Append();
                mark.FieldByName("F_TABLENAME").SetAsString(table);
                if (!shop.isEmpty()) mark.FieldByName("F_SHOPID").SetAsString(shop);
            } else {
                mark.First();
                mark.Edit();
            }
            mark.FieldByName("F_UPDATEINDEX").SetAsInteger(top);
            mark.FieldByName("F_LASTDATETIME").SetAsString(today);
            mark.Post();
        }
    } else if (top < index && !mark.IsEmpty()) {
        // The shop's modify log was reset.
        mark.First();
        mark.Edit();
        mark.FieldByName("F_UPDATEINDEX").SetAsInteger(-1);
        mark.FieldByName("F_LASTDATETIME").SetAsString(today);
        mark.Post();
    }
    // The mark goes to headquarters only when it changed. Note that this call takes the message
    // before the error count, unlike SaveDataToLocal.
    if (mark.ChangeCount() > 0) {
        std::int32_t errorCount = -1;
        QString message;
        aRule.SaveDataToServer(mark.Delta(), QStringLiteral("T_SYN_BUSINESS"), message, errorCount);
        if (errorCount != 0) File(QStringLiteral("T_SYN_BUSINESS ") + message);
    }
}

// --- Open receipts backed up -------------------------------------------------------------------------------

void TBusinessDataRule::UploadDataForBackupByBusiness() {
    TSynServerRule rule;
    // Deletions are exchanged in both directions before the backup, so receipts deleted on either
    // side are not uploaded again.
    SyncReceiveDeletionsFromServer(rule);
    SyncReceiveDeletionsToServer(rule);
    BackUpOpenReceipts(rule, false);
}

void TBusinessDataRule::BatchBackupByBusiness() {
    // The batch path backs up open receipts without first exchanging deletions.
    TSynServerRule rule;
    BackUpOpenReceipts(rule, true);
}

void TBusinessDataRule::BackUpOpenReceipts(TSynServerRule& aRule, bool aBatch) {
    // Every open receipt of the shop, taken as one packet. The row indexes into it are handed to
    // the per-receipt methods.
    const TDataPacket open = NeedLocalRows(aRule.GetNotCheckoutDataByLocal(), QStringLiteral("T_RECEIVE"));
    auto& memory = BackedUpReceipts(TEngineContext::Require());
    std::map<QString, int> rows;
    // Maps receipt id to row. If two rows share an F_ID, the later row wins.
    for (int row = 0; row < open.RowCount(); ++row) rows[TextOf(open, row, "F_ID")] = row;
    std::set<int> skipped;
    // Entries for receipts that are no longer open are erased, so the map cannot grow past the
    // open receipts. erase returns the next iterator, which keeps the loop valid.
    for (auto it = memory.begin(); it != memory.end();) {
        const auto found = rows.find(it->first);
        if (found == rows.end()) {
            it = memory.erase(it);
            continue;
        }
        const int row = found->second;
        // A receipt is skipped only when both stamps still match what headquarters was recorded to
        // hold. For example, if R1 was recorded as (t1, u1) and is now (t1, u2), it is sent again.
        if (it->second.first == StampOf(open.Value(row, "F_DATETIME")) &&
            it->second.second == StampOf(open.Value(row, "F_UPDATETIME"))) {
            skipped.insert(row);
        }
        ++it;
    }
    for (int row = 0; row < open.RowCount(); ++row) {
        if (skipped.count(row)) continue;
        if (aBatch) {
            BatchBackupOneReceipt(aRule, open, row);
        } else {
            UploadOneOpenReceipt(aRule, open, row);
        }
    }
}

void TBusinessDataRule::BackupDone(const QString& aReceipt, const QString& aDateTime,
                                   const QString& aUpdateTime, std::int32_t aErrorCount,
                                   const QString& aMessage) {
    if (aErrorCount == 0) {
        // Recorded only once headquarters holds this version: a failed send is tried again next time.
        BackedUpReceipts(TEngineContext::Require())[aReceipt] = {aDateTime, aUpdateTime};
        Screen(QStringLiteral("接待单[") + aReceipt + QStringLiteral("]备份成功"));
    } else {
        Screen(QStringLiteral("接待单[") + aReceipt + QStringLiteral("]备份失败"));
        if (!aMessage.isEmpty()) {
            File(QStringLiteral("接待单[") + aReceipt + QStringLiteral("]备份失败 ") + aMessage);
        }
    }
}

void TBusinessDataRule::BatchBackupOneReceipt(TSynServerRule& aRule, const TDataPacket& aReceipts, int aRow) {
    const QString R = TextOf(aReceipts, aRow, "F_ID");
    const QString dateTime = StampOf(aReceipts.Value(aRow, "F_DATETIME"));
    const QString updateTime = StampOf(aReceipts.Value(aRow, "F_UPDATETIME"));
    TBatchSynServerRule batch;
    // If headquarters already holds the same F_DATETIME and F_UPDATETIME, the version is recorded
    // as held and nothing is sent.
    const TDataPacket held = NeedServerRows(batch.GetReceiveDataForUpLoadByServerByID(R), R);
    if (held.RowCount() > 0 && StampOf(held.Value(0, "F_DATETIME")) == dateTime &&
        StampOf(held.Value(0, "F_UPDATETIME")) == updateTime) {
        BackedUpReceipts(TEngineContext::Require())[R] = {dateTime, updateTime};
        return;
    }
    // Whole packets of the shop's rows: the receipt always, the others when they have rows.
    const TDataPacket consume = NeedLocalRows(
        aRule.GetDataForUpLoadByTable(QStringLiteral("T_CONSUME"), QStringLiteral("F_RECEIVEID"), R),
        QStringLiteral("T_CONSUME"));
    const TDataPacket consumeWorker = NeedLocalRows(
        aRule.GetDataForUpLoadByTable(QStringLiteral("T_CONSUMEWORKER"), QStringLiteral("F_RECEIVEID"), R),
        QStringLiteral("T_CONSUMEWORKER"));
    const QString workerIds = GetQuotedFieldList(consumeWorker, QStringLiteral("F_ID"));
    const TDataPacket statistics = NeedLocalRows(aRule.GetWorkerQueueStatisticsDataForUpLoad(workerIds),
                                                 QStringLiteral("T_WORKERQUEUESTATISTICS"));
    const TDataPacket statisticsHistory =
        NeedLocalRows(aRule.GetWorkerQueueStatisticsHistoryDataForUpLoad(workerIds),
                      QStringLiteral("T_WORKERQUEUESTATISTICS_H"));
    TMemDataSet bundle;
    dataset::CreateDeltaBundle(bundle);
    // The receipt row is always sent as a whole packet. The four line and statistics tables are
    // added only when they have rows.
    dataset::AddTablePacket(bundle, QStringLiteral("T_RECEIVE"), RowPacket(aReceipts, aRow));
    const std::pair<const char*, const TDataPacket*> parts[] = {
        {"T_CONSUME", &consume},
        {"T_CONSUMEWORKER", &consumeWorker},
        {"T_WORKERQUEUESTATISTICS", &statistics},
        {"T_WORKERQUEUESTATISTICS_H", &statisticsHistory},
    };
    for (const auto& [name, rows] : parts) {
        if (rows->RowCount() > 0) dataset::AddTablePacket(bundle, QString::fromLatin1(name), *rows);
    }
    std::int32_t errorCount = -1;
    QString message;
    // Sent through TBatchSynServerRule rather than the delta save. BackupDone records the stamps
    // only when the error count comes back as 0.
    batch.BatchBackupByBusiness(bundle.DataPacket(), errorCount, message);
    BackupDone(R, dateTime, updateTime, errorCount, message);
}

void TBusinessDataRule::UploadOneOpenReceipt(TSynServerRule& aRule, const TDataPacket& aReceipts, int aRow) {
    const QString R = TextOf(aReceipts, aRow, "F_ID");
    const QString dateTime = StampOf(aReceipts.Value(aRow, "F_DATETIME"));
    const QString updateTime = StampOf(aReceipts.Value(aRow, "F_UPDATETIME"));
    const TDataPacket localRow = RowPacket(aReceipts, aRow);
    TMemDataSet receive, consume, consumeWorker, wqs, wqsh, local, serverRows;
    const TDataPacket held = NeedServerRows(aRule.GetReceiveDataForUpLoadByServerByID(R), R);
    // A receipt held as checked out at headquarters is reported as a failure with error count 1.
    // It is not recorded, so it is tried and reported again on every run.
    if (HeldAsCheckedOut(held)) {
        BackupDone(R, dateTime, updateTime, 1, CheckedOutMessage(R));
        return;
    }
    LoadRows(receive, held);
    // Headquarters lacks the receipt, so the shop's row is appended and becomes an insert in the
    // delta.
    if (receive.IsEmpty()) {
        AppendPacketRows(receive, localRow);
    } else {
        receive.First();
        // Matching stamps mean headquarters already has this version: it is recorded and nothing
        // is sent. Otherwise headquarters' row is edited to the shop's values.
        if (StampOf(receive.FieldByName("F_DATETIME").Value()) == dateTime &&
            StampOf(receive.FieldByName("F_UPDATETIME").Value()) == updateTime) {
            BackedUpReceipts(TEngineContext::Require())[R] = {dateTime, updateTime};
            return;
        }
        EditWithPacket(receive, localRow);
    }
    // Lines: the shop's rows of the receipt merged into headquarters' rows of the receipt together with
    // those that hold one of the shop's keys (a line that moved to this receipt).
    QString serverWorkerIds, localWorkerIds;
    // The local dataset is reloaded on every call. Headquarters' rows are fetched by the shop's
    // line ids together with the receipt id, so a line that moved to this receipt is updated
    // rather than inserted twice.
    const auto mergeLines = [&](const QString& aTable, TMemDataSet& aCopy) {
        LoadRows(local, NeedLocalRows(aRule.GetDataForUpLoadByTable(aTable, QStringLiteral("F_RECEIVEID"), R),
                                      aTable));
        LoadRows(aCopy, NeedServerRows(aRule.GetDataByServerByTableByIDSByReceiveId(
                                           aTable, QStringLiteral("F_ID"), GetQuotedIdList(local), R),
                                       aTable));
        // The worker id lists are taken before the merge. The two statistics steps below need
        // them, so mergeLines for T_CONSUMEWORKER must run before mergeStatistics.
        if (&aCopy == &consumeWorker) {
            serverWorkerIds = GetQuotedIdList(aCopy);
            localWorkerIds = GetQuotedIdList(local);
        }
        MergeLocalIntoServerCopy(aTable, local, aCopy, QStringLiteral("F_ID"));
    };
    mergeLines(QStringLiteral("T_CONSUME"), consume);
    mergeLines(QStringLiteral("T_CONSUMEWORKER"), consumeWorker);
    // Headquarters' statistics rows are selected through both headquarters' worker ids and the
    // shop's statistics ids, and the shop's rows are then merged into that copy.
    const auto mergeStatistics = [&](const QString& aTable, TPacketVariant aLocal, TMemDataSet& aCopy) {
        LoadRows(local, NeedLocalRows(std::move(aLocal), aTable));
        LoadRows(aCopy,
                 NeedServerRows(aRule.GetMergeDataByServerByTable(aTable, QStringLiteral("F_CONSUMEWORKERID"),
                                                                  serverWorkerIds, GetQuotedIdList(local)),
                                aTable));
        MergeLocalIntoServerCopy(aTable, local, aCopy, QStringLiteral("F_ID"));
    };
    mergeStatistics(QStringLiteral("T_WORKERQUEUESTATISTICS"),
                    aRule.GetWorkerQueueStatisticsDataForUpLoad(localWorkerIds), wqs);
    mergeStatistics(QStringLiteral("T_WORKERQUEUESTATISTICS_H"),
                    aRule.GetWorkerQueueStatisticsHistoryDataForUpLoad(localWorkerIds), wqsh);

    TMemDataSet bundle;
    dataset::CreateDeltaBundle(bundle);
    const std::pair<const char*, TMemDataSet*> parts[] = {
        {"T_RECEIVE", &receive},
        {"T_CONSUME", &consume},
        {"T_CONSUMEWORKER", &consumeWorker},
        {"T_WORKERQUEUESTATISTICS", &wqs},
        {"T_WORKERQUEUESTATISTICS_H", &wqsh},
    };
    for (const auto& [name, table] : parts) dataset::AddTableDelta(bundle, QString::fromLatin1(name), *table);
    std::int32_t errorCount = -1;
    QString message;
    // When the bundle holds nothing there is nothing to send. This counts as success, so
    // BackupDone records the version.
    if (bundle.IsEmpty()) {
        errorCount = 0;
    } else {
        aRule.SaveByAllDeltaForServer(bundle.DataPacket(), errorCount, message);
    }
    BackupDone(R, dateTime, updateTime, errorCount, message);
}

void TBusinessDataRule::DownLoadDataForBackupByBusiness() {
    const QString shop = TEngineContext::Require().CurrentShopID();
    TSynServerRule rule;
    // Deletions are exchanged first, so a receipt deleted on either side is not downloaded back.
    SyncReceiveDeletionsFromServer(rule);
    SyncReceiveDeletionsToServer(rule);
    const TDataPacket open =
        NeedServerRows(rule.GetNotCheckoutDataByServer(shop), QStringLiteral("T_RECEIVE"));
    for (int row = 0; row < open.RowCount(); ++row) DownLoadOneOpenReceipt(rule, open, row);
}

void TBusinessDataRule::DownLoadOneOpenReceipt(TSynServerRule& aRule, const TDataPacket& aReceipts,
                                               int aRow) {
    const QString R = TextOf(aReceipts, aRow, "F_ID");
    const TDataPacket serverRow = RowPacket(aReceipts, aRow);
    TMemDataSet receive, consume, consumeWorker, wqs, wqsh, serverRows;
    const TDataPacket localRow =
        NeedLocalRows(aRule.GetDataForUpLoadByTable(QStringLiteral("T_RECEIVE"), QStringLiteral("F_ID"), R),
                      QStringLiteral("T_RECEIVE"));
    // The shop lacks the receipt, so headquarters' row becomes the shop's new row.
    if (localRow.RowCount() == 0) {
        ReplaceWithPacket(receive, serverRow);
    } else {
        // The shop's own receipt is newer than headquarters' backup (or already checked out): the
        // backup must not overwrite it, nor delete the lines headquarters has not seen yet.
        if (!TextOf(localRow, 0, "F_CHECKOUTID").isEmpty() ||
            StampOf(localRow.Value(0, "F_UPDATETIME")) > StampOf(serverRow.Value(0, "F_UPDATETIME"))) {
            return;
        }
        LoadRows(receive, localRow);
        receive.First();
        EditWithPacket(receive, serverRow);
    }
    QString serverWorkerIds, localWorkerIds;
    // Merges headquarters' rows into the shop's rows for one table, reusing serverRows as scratch.
    // For T_CONSUMEWORKER it first captures each side's id list.
    const auto merge = [&](const QString& aTable, TPacketVariant aServer, TPacketVariant aLocal,
                           TMemDataSet& aCopy) {
        const TDataPacket fromServer = NeedServerRows(std::move(aServer), aTable);
        LoadRows(aCopy, NeedLocalRows(std::move(aLocal), aTable));
        if (&aCopy == &consumeWorker) {
            serverWorkerIds = GetQuotedFieldList(fromServer, QStringLiteral("F_ID"));
            localWorkerIds = GetQuotedIdList(aCopy);
        }
        LoadRows(serverRows, fromServer);
        MergeServerIntoLocalCopy(aTable, aCopy, serverRows, QStringLiteral("F_ID"));
    };
    // The worker ids used by the two statistics calls are captured in the T_CONSUMEWORKER step, so
    // these four calls must stay in this order.
    merge(QStringLiteral("T_CONSUME"), aRule.GetConsumeDataByServerForUpLoad(QuotedId(R)),
          aRule.GetDataForUpLoadByTable(QStringLiteral("T_CONSUME"), QStringLiteral("F_RECEIVEID"), R),
          consume);
    merge(QStringLiteral("T_CONSUMEWORKER"), aRule.GetConsumeWorkerDataByServerForUpLoad(QuotedId(R)),
          aRule.GetDataForUpLoadByTable(QStringLiteral("T_CONSUMEWORKER"), QStringLiteral("F_RECEIVEID"), R),
          consumeWorker);
    merge(QStringLiteral("T_WORKERQUEUESTATISTICS"), aRule.GetWQSDataByServerForUpLoad(serverWorkerIds),
          aRule.GetWorkerQueueStatisticsDataForUpLoad(localWorkerIds), wqs);
    merge(QStringLiteral("T_WORKERQUEUESTATISTICS_H"), aRule.GetWQSHDataByServerForUpLoad(serverWorkerIds),
          aRule.GetWorkerQueueStatisticsHistoryDataForUpLoad(localWorkerIds), wqsh);

    TMemDataSet bundle;
    dataset::CreateDeltaBundle(bundle);
    const std::pair<const char*, TMemDataSet*> parts[] = {
        {"T_RECEIVE", &receive},
        {"T_CONSUME", &consume},
        {"T_CONSUMEWORKER", &consumeWorker},
        {"T_WORKERQUEUESTATISTICS", &wqs},
        {"T_WORKERQUEUESTATISTICS_H", &wqsh},
    };
    for (const auto& [name, table] : parts) dataset::AddTableDelta(bundle, QString::fromLatin1(name), *table);
    std::int32_t errorCount = -1;
    QString message;
    // When the bundle holds nothing, this counts as success without calling the save.
    if (bundle.IsEmpty()) {
        errorCount = 0;
    } else {
        aRule.SaveByAllDeltaForLocal(bundle.DataPacket(), errorCount, message);
    }
    if (errorCount == 0) {
        Screen(QStringLiteral("接待单[") + R + QStringLiteral("]下载成功"));
    } else {
        Screen(QStringLiteral("接待单[") + R + QStringLiteral("]下载失败"));
        if (!message.isEmpty()) File(QStringLiteral("接待单[") + R + QStringLiteral("]下载失败 ") + message);
    }
}

// --- Removal requests --------------------------------------------------------------------------------------

void TBusinessDataRule::RemoveRemoteReceive() {
    Screen(QStringLiteral("---开始移除远程接待单----"));
    // The destructor prints the closing line on every way out of the method, including the early
    // returns and an exception.
    struct TEnd {
        TBusinessDataRule* Rule;
        ~TEnd() { Rule->Screen(QStringLiteral("---移除远程接待单结束----")); }
    } end{this};
    const QString shop = TEngineContext::Require().CurrentShopID();
    TSynServerRule rule;
    TMemDataSet requests;
    // The shop's removal requests for this shop, as returned by GetReceiveActionFromLocal.
    LoadRows(requests,
             NeedLocalRows(rule.GetReceiveActionFromLocal(shop), QStringLiteral("T_SYN_RECEIVEACTION")));
    if (requests.IsEmpty()) {
        Screen(QStringLiteral("没有需要移除的接待单, 历史接待单不在其列"));
        return;
    }
    Screen(QStringLiteral("存在[%1]条接待信息需要从远程服务器移除").arg(requests.RecordCount()));
    const TDataPacket remote =
        NeedServerRows(rule.GetNotCheckoutReceiveFromRemote(shop), QStringLiteral("T_RECEIVE"));
    // With no open receipt at headquarters, the method returns before any request state is changed
    // or saved.
    if (remote.RowCount() == 0) {
        Screen(QStringLiteral("远程服务器不存在未结接待单"));
        return;
    }
    std::set<QString> remoteIds;
    for (int row = 0; row < remote.RowCount(); ++row) remoteIds.insert(TextOf(remote, row, "F_ID"));
    QStringList removal;
    // A request whose receipt is open at headquarters is set to state 1 and queued for removal.
    // Any other request is set to state 2. Both get a note appended to F_REMARK.
    for (requests.First(); !requests.Eof(); requests.Next()) {
        const QString id = requests.FieldByName("F_RECEIVEID").AsString();
        auto& remark = requests.FieldByName("F_REMARK");
        requests.Edit();
        if (remoteIds.count(id)) {
            requests.FieldByName("F_STATE").SetAsInteger(1);
            remark.SetAsString(remark.AsString() + QStringLiteral(" 移除远程"));
            removal << QuotedId(id);
        } else {
            requests.FieldByName("F_STATE").SetAsInteger(2);
            remark.SetAsString(remark.AsString() + QStringLiteral(" 未上传的单子直接删除"));
            Screen(QStringLiteral("接待单 ") + id + QStringLiteral(" 不存在于远程服务器, 未上传"));
        }
        requests.Post();
    }
    const QString list = removal.join(QLatin1Char(','));
    Screen(QStringLiteral("本次需移除的接待单有:") + list);
    // With no edited rows there is nothing to save: the result is false with a fixed message.
    // Otherwise the states are saved to the shop and the result is true only for a zero error
    // count.
    const auto saveStates = [&](QString& oMessage) {
        if (requests.ChangeCount() == 0) {
            oMessage = QStringLiteral("cdsReceiveActionLocal.ChangeCount = 0");
            return false;
        }
        std::int32_t errorCount = -1;
        rule.SaveDataToLocal(requests.Delta(), QStringLiteral("T_SYN_RECEIVEACTION"), errorCount, oMessage);
        return errorCount == 0;
    };
    QString message;
    if (!removal.isEmpty()) {
        // If the remote deletion fails, the method returns before saving, so the new request
        // states are not written.
        if (!rule.DelDataByServerByTableByIDS(QStringLiteral("T_RECEIVE"), QStringLiteral("F_ID"), list)) {
            Screen(QStringLiteral("移除接待单失败:") + list +
                   QStringLiteral(" -- 请到文件日志中查看详细原因"));
            return;
        }
        if (saveStates(message)) {
            Screen(QStringLiteral("移除接待单成功, 更新状态成功:") + list);
        } else {
            Screen(QStringLiteral("移除接待单成功,更新状态失败:") + list + QStringLiteral("\r") + message);
        }
    } else if (saveStates(message)) {
        Screen(QStringLiteral("无可移除接待单, 更新状态成功:") + list);
    } else {
        Screen(QStringLiteral("无可移除接待单,更新状态失败:") + list + QStringLiteral("\r") + message);
    }
}

// --- Pruning and the empty database
// ---------------------------------------------------------------------------

void TBusinessDataRule::DeleteCheckOutDataBySelf() {
    TEngineContext& context = TEngineContext::Require();
    // The number of days of checkouts to keep, taken from the shop parameters.
    const int days = context.ShopParameters.InputDeleteCheckOutDays;
    // No kept period set: nothing is old enough to go.
    if (days <= 0) return;
    const QDateTime now = Clock().Now();
    const TBusinessDayWindow window = BusinessDayWindow(now.date(), context.SystemParameters, now.time());
    // For a business day D and 30 days kept, the cut is D minus 30 days at the business start
    // time. Checkouts dated before that point are candidates for removal.
    const QString cut = DateText(window.Day.addDays(-days)) + QStringLiteral(" ") +
                        context.SystemParameters.BusinessStartTime;
    const QString shop = context.CurrentShopID();
    // Only checkouts headquarters holds and that were verified there; one transaction, values as literals.
    const QString old =
        QStringLiteral("select F_ID from T_CHECKOUT where ") +
        (shop.isEmpty() ? QStringLiteral("F_SHOPID is null")
                        : QStringLiteral("F_SHOPID = ") + db::SqlUnicodeQuoted(shop)) +
        QStringLiteral(" and F_DATETIME < ") + db::SqlQuoted(cut) +
        QStringLiteral(
            " and F_ISDATAUPLOAD = 1 and F_ISCHECKED = 1 and F_ID not in (select F_PRIORCHECKOUTID "
            "from T_RECEIVE where F_PRIORCHECKOUTID is not null)");
    // Each statement repeats the subselect on T_CHECKOUT, so the checkouts are deleted last:
    // deleting them first would leave the receipt and credit deletes with nothing to match.
    // Receipts with a prior checkout id are never deleted, so the "not in" set stays the same
    // throughout the script.
    const QStringList script = {
        QStringLiteral("delete from T_RECEIVE where F_PRIORCHECKOUTID is null and F_CHECKOUTID in (") + old +
            QStringLiteral(")"),
        QStringLiteral("delete from T_CREDIT where F_CHECKOUTID in (") + old + QStringLiteral(")"),
        QStringLiteral("delete from T_CHECKOUT where F_ID in (") + old + QStringLiteral(")"),
    };
    // A negative result means the script failed. Only the outcome is logged, with the cut in the
    // message.
    if (TDBHelperRule::Update(nullptr, script) >= 0) {
        Log(QStringLiteral("清空本地[") + cut + QStringLiteral("]前的结账单成功"));
    } else {
        Log(QStringLiteral("清空本地[") + cut + QStringLiteral("]前的结账单失败"));
    }
}

bool TBusinessDataRule::CheckIsEmptyDataBase() {
    // Delegates to TSynServerRule's own check and returns its result unchanged.
    TSynServerRule rule;
    return rule.CheckIsEmptyDataBase();
}

}  // namespace nuv
