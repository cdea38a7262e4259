// TBatchSynServerRule's backup of a shop's open receipts as whole packets: the receipt's stamps read at
// headquarters, and headquarters applying one receipt's bundle (remote forms and headquarters' local
// forms). Thread of the rule.
#include "sync/BatchSynServerRuleUnt.h"

#include "data/RemoteCallUnt.h"
#include "platform/dataset/DeltaBundle.h"
#include "platform/db/DbError.h"
#include "platform/db/SqlDialect.h"
#include "sync/PacketRowsUnt.h"
#include "sync/RuleSqlUnt.h"
#include "util/NuvException.h"

#include <QSet>

#include <optional>

namespace nuv {
namespace {

using dataset::TDataPacket;
using dataset::TMemDataSet;

const QString kReceive = QStringLiteral("T_RECEIVE");
const QString kConsume = QStringLiteral("T_CONSUME");
const QString kConsumeWorker = QStringLiteral("T_CONSUMEWORKER");
const QString kStatistics = QStringLiteral("T_WORKERQUEUESTATISTICS");
const QString kStatisticsHistory = QStringLiteral("T_WORKERQUEUESTATISTICS_H");

// The one text value of a row's field; "" for null or a missing field.
QString TextAt(const TDataPacket& aRows, int aRow, const char* aField) {
    const int index = aRows.FieldIndex(QString::fromLatin1(aField));
    if (index < 0 || aRows.Value(aRow, index).IsNull()) return {};
    return aRows.Value(aRow, index).AsString();
}

// The values of one field of every row, each once, as a quoted ID list.
QString QuotedValues(const TDataPacket& aRows, const char* aField, QSet<QString>& aSeen) {
    QStringList ids;
    for (int row = 0; row < aRows.RowCount(); ++row) {
        const QString id = TextAt(aRows, row, aField);
        if (id.isEmpty() || aSeen.contains(id)) continue;
        aSeen.insert(id);
        ids << db::SqlQuoted(id);
    }
    return ids.join(QLatin1Char(','));
}

// The bundle's packets by table; only the five tables of a receipt, each at most once.
struct TReceiptBundle {
    TDataPacket Receive;
    std::optional<TDataPacket> Consume, ConsumeWorker, Statistics, StatisticsHistory;
};

TReceiptBundle ReadReceiptBundle(const TPacketVariant& aBundle) {
    if (!aBundle) throw db::EBadInput(QStringLiteral("接待单备份数据为空"));
    TReceiptBundle result;
    bool hasReceive = false;
    for (dataset::TBundleEntry& entry : dataset::ReadDeltaBundle(*aBundle)) {
        const QString table = entry.TableName.trimmed().toUpper();
        std::optional<TDataPacket>* slot = nullptr;
        if (table == kReceive) {
            if (hasReceive || !entry.Packet) {
                throw db::EBadInput(QStringLiteral("接待单备份数据中 T_RECEIVE 不止一个或为空"));
            }
            result.Receive = std::move(*entry.Packet);
            hasReceive = true;
            continue;
        }
        if (table == kConsume) slot = &result.Consume;
        if (table == kConsumeWorker) slot = &result.ConsumeWorker;
        if (table == kStatistics) slot = &result.Statistics;
        if (table == kStatisticsHistory) slot = &result.StatisticsHistory;
        if (!slot) throw db::EBadInput(QStringLiteral("接待单备份数据中不能有表 %1").arg(entry.TableName));
        if (*slot) throw db::EBadInput(QStringLiteral("接待单备份数据中 %1 出现了两次").arg(table));
        *slot = std::move(entry.Packet);
    }
    if (!hasReceive || result.Receive.RowCount() != 1 || TextAt(result.Receive, 0, "F_ID").isEmpty()) {
        throw db::EBadInput(QStringLiteral("接待单备份数据必须恰好有一条带 F_ID 的 T_RECEIVE 记录"));
    }
    return result;
}

// Headquarters' rows of a receipt's table: those of the receipt and those holding one of the incoming
// rows' keys (a line that moved to this receipt).
TDataPacket RowsOfReceipt(const QString& aTable, const QString& aReceipt,
                          const std::optional<TDataPacket>& aIncoming) {
    TDynamicVariantArray names{QStringLiteral("aReceiveId")};
    TDynamicVariantArray values{aReceipt};
    QSet<QString> seen;
    const QString ids = IdListParams(aIncoming ? QuotedValues(*aIncoming, "F_ID", seen) : QString(),
                                     QStringLiteral("aIDS"), names, values);
    return SelectPacket(QStringLiteral("select * from ") + aTable +
                            QStringLiteral(" where F_RECEIVEID = :aReceiveId or F_ID in (") + ids +
                            QStringLiteral(")"),
                        names, values);
}

// The first row of the packets that belongs to a shop other than aShop (F_SHOPID set and different);
// "" when there is none.
QString OtherShopRow(const std::vector<const TDataPacket*>& aPackets, const QString& aShop) {
    for (const TDataPacket* rows : aPackets) {
        for (int row = 0; row < rows->RowCount(); ++row) {
            const QString held = TextAt(*rows, row, "F_SHOPID");
            if (!held.isEmpty() && held.compare(aShop, Qt::CaseInsensitive) != 0)
                return TextAt(*rows, row, "F_ID") + QStringLiteral(" (") + held + QStringLiteral(")");
        }
    }
    return {};
}

// The incoming rows merged into headquarters' copy (nothing to merge when the packet is missing).
void MergeIncoming(const QString& aTable, const std::optional<TDataPacket>& aIncoming, TMemDataSet& aCopy,
                   const TMergeRules& aRules) {
    if (!aIncoming) return;
    TMemDataSet source;
    LoadRows(source, *aIncoming);
    MergeIntoCopy(aTable, source, aCopy, QStringLiteral("F_ID"), aRules);
}

}  // namespace

TPacketVariant TBatchSynServerRule::GetReceiveDataForUpLoadByServerByID(const QString& pvReceiveId) {
    return Call(*this, kBatchGetReceiveDataForUpLoadByServerByID, pvReceiveId);
}

void TBatchSynServerRule::BatchBackupByBusiness(const TPacketVariant& pvBusinessData,
                                                std::int32_t& oErrorCount, QString& oMessage) {
    oErrorCount = -1;
    oMessage.clear();
    Call(*this, kBatchBackupByBusiness, pvBusinessData, oErrorCount, oMessage);
}

TPacketVariant TBatchSynServerRule::DoGetReceiveDataForUpLoadByServerByID(const QString& pvReceiveId) {
    return SelectPacket(
        QStringLiteral("select F_ID, F_DATETIME, F_UPDATETIME from T_RECEIVE where F_ID = :pvReceiveId"),
        {QStringLiteral("pvReceiveId")}, {pvReceiveId});
}

void TBatchSynServerRule::DoBatchBackupByBusiness(const TPacketVariant& pvBusinessData,
                                                  std::int32_t& oErrorCount, QString& oMessage) {
    oErrorCount = -1;
    oMessage.clear();
    TReceiptBundle in;
    try {
        in = ReadReceiptBundle(pvBusinessData);
    } catch (const std::exception& e) {
        oMessage = ExceptionMessage(e);
        return;
    }
    const QString receipt = TextAt(in.Receive, 0, "F_ID");
    const QString shop = TextAt(in.Receive, 0, "F_SHOPID");

    // Headquarters' rows: the receipt, its lines and commissions (with the rows holding an incoming key),
    // and the queue statistics of its and the incoming commission lines.
    const TDataPacket heldReceive = SelectByKey(kReceive, QStringLiteral("F_ID"), receipt);
    const TDataPacket heldConsume = RowsOfReceipt(kConsume, receipt, in.Consume);
    const TDataPacket heldConsumeWorker = RowsOfReceipt(kConsumeWorker, receipt, in.ConsumeWorker);
    QSet<QString> workerLines;
    QString lineIds = QuotedValues(heldConsumeWorker, "F_ID", workerLines);
    if (in.ConsumeWorker) {
        const QString incoming = QuotedValues(*in.ConsumeWorker, "F_ID", workerLines);
        if (!incoming.isEmpty()) lineIds += (lineIds.isEmpty() ? QString() : QStringLiteral(",")) + incoming;
    }
    const TDataPacket heldStatistics =
        SelectByIdList(kStatistics, QStringLiteral("F_CONSUMEWORKERID"), lineIds);
    const TDataPacket heldStatisticsHistory =
        SelectByIdList(kStatisticsHistory, QStringLiteral("F_CONSUMEWORKERID"), lineIds);

    if (heldReceive.RowCount() > 0 && (!TextAt(heldReceive, 0, "F_CHECKOUTID").isEmpty() ||
                                       !TextAt(heldReceive, 0, "F_PRIORCHECKOUTID").isEmpty())) {
        // A receipt headquarters holds as checked out is the record of a sale: an open copy from a shop
        // (an old database put back, a late backup) must not take its lines away.
        oErrorCount = 1;
        oMessage = QStringLiteral("接待单[%1]在总部已结账, 不能用未结接待单覆盖").arg(receipt);
        return;
    }
    const QString foreign = OtherShopRow(
        {&heldReceive, &heldConsume, &heldConsumeWorker, &heldStatistics, &heldStatisticsHistory}, shop);
    if (!foreign.isEmpty()) {
        oErrorCount = 1;
        oMessage = QStringLiteral("接待单[%1]的备份涉及总部其它门店的记录 %2").arg(receipt, foreign);
        return;
    }

    TMemDataSet receive, consume, consumeWorker, statistics, statisticsHistory;
    LoadRows(receive, heldReceive);
    LoadRows(consume, heldConsume);
    LoadRows(consumeWorker, heldConsumeWorker);
    LoadRows(statistics, heldStatistics);
    LoadRows(statisticsHistory, heldStatisticsHistory);
    try {
        // The receipt and its lines follow the shop; commissions and statistics the shop no longer sends
        // stay, and their links to a line are headquarters' own.
        MergeIncoming(kReceive, in.Receive, receive, {});
        // The shop sends the lines only when the receipt has some: no packet means no lines, and
        // headquarters' lines of the receipt go, as with an empty packet.
        MergeIncoming(kConsume, in.Consume ? in.Consume : std::optional(TDataPacket(heldConsume.Fields())),
                      consume, {});
        MergeIncoming(kConsumeWorker, in.ConsumeWorker, consumeWorker,
                      {false, {QStringLiteral("F_CONSUMEID")}});
        MergeIncoming(kStatistics, in.Statistics, statistics, {false, {QStringLiteral("F_CONSUMEWORKERID")}});
        MergeIncoming(kStatisticsHistory, in.StatisticsHistory, statisticsHistory,
                      {false, {QStringLiteral("F_CONSUMEWORKERID")}});
    } catch (const std::exception& e) {
        oMessage = ExceptionMessage(e);
        return;
    }

    TMemDataSet bundle;
    dataset::CreateDeltaBundle(bundle);
    const std::pair<const QString*, TMemDataSet*> parts[] = {{&kReceive, &receive},
                                                             {&kConsume, &consume},
                                                             {&kConsumeWorker, &consumeWorker},
                                                             {&kStatistics, &statistics},
                                                             {&kStatisticsHistory, &statisticsHistory}};
    for (const auto& [table, rows] : parts) dataset::AddTableDelta(bundle, *table, *rows);
    if (bundle.IsEmpty()) {
        oErrorCount = 0;  // headquarters already holds exactly these rows
        return;
    }
    int errors = -1;
    TDBHelperRule::Save(this, {kReceive, kConsume, kConsumeWorker, kStatistics, kStatisticsHistory},
                        {bundle.DataPacket()}, errors, oMessage);
    oErrorCount = errors;
}

}  // namespace nuv
