// TSynServerRule's read of everything headquarters holds of one checkout for its upload: one call instead of
// one per table, so that a shop catching up on thousands of checkouts is not held back by round trips.
// The selections are those of the per-table reads, widened by the rows that already hold one of the shop's
// keys (a receipt backed up before its checkout, a line that moved), which the shop's merge must edit rather
// than insert again; all of it is read in one read transaction. The verification counts of many checkouts
// likewise come in one answer. Thread of the rule.
#include "data/RemoteCallUnt.h"
#include "platform/dataset/DeltaBundle.h"
#include "platform/db/DbError.h"
#include "platform/db/IdList.h"
#include "sync/RuleSqlUnt.h"
#include "sync/SynServerRuleBusinessUnt.h"

#include <array>
#include <map>

namespace nuv {
namespace {

using dataset::TDataPacket;

// 'A','B' of a packet's F_ID values.
QString IdsOf(const TDataPacket& aPacket) {
    const int key = aPacket.FieldIndex(u"F_ID");
    if (key < 0) return {};
    QStringList ids;
    for (int row = 0; row < aPacket.RowCount(); ++row) {
        const dataset::TValue& value = aPacket.Value(row, key);
        if (!value.IsNull())
            ids << QStringLiteral("'") + value.AsString().replace('\'', "''") + QStringLiteral("'");
    }
    return ids.join(QLatin1Char(','));
}

// Rows of aTable whose aField is in aIds or whose F_ID is in aKeys (empty lists select nothing).
TDataPacket ByListOrKeys(const QString& aTable, const QString& aField, const QString& aIds,
                         const QString& aKeys) {
    TDynamicVariantArray names, values;
    const QString ids = IdListParams(aIds, QStringLiteral("i"), names, values);
    const QString keys = IdListParams(aKeys, QStringLiteral("k"), names, values);
    // Neither list names anything (most tables of most checkouts): no row can match.
    if (names.isEmpty()) return SelectNoRows(aTable);
    return SelectPacket(QStringLiteral("select * from ") + aTable + QStringLiteral(" where ") + aField +
                            QStringLiteral(" in (") + ids + QStringLiteral(") or F_ID in (") + keys +
                            QStringLiteral(")"),
                        names, values);
}

}  // namespace

TPacketVariant TSynServerRule::GetCheckoutCountsByServer(const QString& aCheckoutIds) {
    return Call(*this, kGetCheckoutCountsByServer, aCheckoutIds);
}

TPacketVariant TSynServerRule::DoGetCheckoutCountsByServer(const QString& aCheckoutIds) {
    const QStringList ids = db::ParseIdList(aCheckoutIds);
    // Checkout ID -> its counts, in the order of the fields below.
    std::map<QString, std::array<std::int64_t, 3>> counts;
    for (const QString& id : ids) counts[id] = {0, 0, 0};
    if (!ids.isEmpty()) {
        const TRuleReadScope reads;
        const char* const views[] = {"V_ReceiveCheckOut", "V_ConsumeWorkerCheckOut", "V_ConsumeCheckOut"};
        for (std::size_t v = 0; v < 3; ++v) {
            TDynamicVariantArray names, values;
            const QString list = IdListParams(aCheckoutIds, QStringLiteral("c"), names, values);
            const TDataPacket rows =
                SelectPacket(QStringLiteral("select F_CheckOutID, count(*) from ") +
                                 QString::fromLatin1(views[v]) + QStringLiteral(" where F_CheckOutID in (") +
                                 list + QStringLiteral(") group by F_CheckOutID"),
                             names, values);
            for (int row = 0; row < rows.RowCount(); ++row) {
                const auto at = counts.find(rows.Value(row, 0).AsString());
                if (at != counts.end()) at->second[v] = rows.Value(row, 1).AsInteger();
            }
        }
    }
    TDataPacket result(dataset::TFieldDefs{
        dataset::TFieldDef(QStringLiteral("F_ID"), dataset::TFieldType::Memo),
        dataset::TFieldDef(QStringLiteral("F_RECEIVECOUNT"), dataset::TFieldType::Integer),
        dataset::TFieldDef(QStringLiteral("F_CONSUMEWORKERCOUNT"), dataset::TFieldType::Integer),
        dataset::TFieldDef(QStringLiteral("F_CONSUMECOUNT"), dataset::TFieldType::Integer)});
    result.ReserveRows(static_cast<std::size_t>(ids.size()));
    for (const QString& id : ids) {
        const auto& c = counts[id];
        result.AddRow({id, c[0], c[1], c[2]});
    }
    return result;
}

TPacketVariant TSynServerRule::GetCheckoutRowsForUpLoadByServer(const QString& aCheckoutId,
                                                                const TPacketVariant& aLocalKeys) {
    return Call(*this, kGetCheckoutRowsForUpLoadByServer, aCheckoutId, aLocalKeys);
}

TPacketVariant TSynServerRule::DoGetCheckoutRowsForUpLoadByServer(const QString& aCheckoutId,
                                                                  const TPacketVariant& aLocalKeys) {
    std::map<QString, QString> keys;  // upper-case table name -> the shop's ID list
    if (aLocalKeys) {
        const int table = aLocalKeys->FieldIndex(u"F_Table");
        const int ids = aLocalKeys->FieldIndex(u"F_IDS");
        if (table < 0 || ids < 0)
            throw db::EBadInput(QStringLiteral("aLocalKeys: F_Table and F_IDS expected"));
        for (int row = 0; row < aLocalKeys->RowCount(); ++row) {
            keys[aLocalKeys->Value(row, table).AsString().toUpper()] = aLocalKeys->Value(row, ids).AsString();
        }
    }
    const auto key = [&keys](const char* aTable) { return keys[QString::fromLatin1(aTable)]; };
    // Every table as of one moment, read through one connection.
    const TRuleReadScope reads;

    TDataPacket bundle(dataset::DeltaBundleFields());
    const auto add = [&bundle](const char* aTable, const TDataPacket& aRows) {
        bundle.AddRow({QString::fromLatin1(aTable), aRows.Encode()});
    };
    add("T_CHECKOUT", SelectByKey(QStringLiteral("T_CHECKOUT"), QStringLiteral("F_ID"), aCheckoutId));
    add("T_CHECKOUTPAYMENT", ByListOrKeys("T_CHECKOUTPAYMENT", "F_ID", key("T_CHECKOUTPAYMENT"), {}));
    add("T_CREDIT", ByListOrKeys("T_CREDIT", "F_ID", key("T_CREDIT"), {}));
    TDataPacket receive;
    {
        TDynamicVariantArray names{QStringLiteral("c1"), QStringLiteral("c2")};
        TDynamicVariantArray values{aCheckoutId, aCheckoutId};
        const QString ids = IdListParams(key("T_RECEIVE"), QStringLiteral("k"), names, values);
        receive = SelectPacket(QStringLiteral("select * from T_RECEIVE where F_CHECKOUTID = :c1 or "
                                              "F_PRIORCHECKOUTID = :c2 or F_ID in (") +
                                   ids + QStringLiteral(")"),
                               names, values);
        add("T_RECEIVE", receive);
    }
    // The rows hanging from the shop's receipts and from headquarters' receipts of the checkout: a receipt
    // the shop no longer has is deleted by the merge, and its rows must go with it rather than stay behind
    // attached to nothing.
    QString receipts = key("T_RECEIVE");
    if (const QString held = IdsOf(receive); !held.isEmpty())
        receipts += (receipts.isEmpty() ? QString() : QStringLiteral(",")) + held;
    const TDataPacket consume = ByListOrKeys("T_CONSUME", "F_RECEIVEID", receipts, key("T_CONSUME"));
    const TDataPacket consumeWorker =
        ByListOrKeys("T_CONSUMEWORKER", "F_RECEIVEID", receipts, key("T_CONSUMEWORKER"));
    add("T_CONSUME", consume);
    add("T_GRATISTCONSUME",
        ByListOrKeys("T_GRATISTCONSUME", "F_RECEIVEID", receipts, key("T_GRATISTCONSUME")));
    add("T_TEABILL", ByListOrKeys("T_TEABILL", "F_RECEIVEID", receipts, key("T_TEABILL")));
    add("T_CONSUMEWORKER", consumeWorker);
    const QString consumeIds = IdsOf(consume);
    const QString consumeWorkerIds = IdsOf(consumeWorker);
    for (const char* table : {"T_WORKERQUEUESTATISTICS", "T_WORKERQUEUESTATISTICS_H"}) {
        add(table,
            ByListOrKeys(QString::fromLatin1(table), "F_CONSUMEWORKERID", consumeWorkerIds, key(table)));
    }
    for (const char* table : {"T_CONSUMECASEHISTORY", "T_BATHAMOUNT", "T_OVERNIGHTAMOUNT"}) {
        add(table, ByListOrKeys(QString::fromLatin1(table), "F_CONSUMEID", consumeIds, key(table)));
    }
    add("T_TICKET", ByListOrKeys("T_TICKET", "F_ID", key("T_TICKET"), {}));
    add("T_WEIXINPAY", ByListOrKeys("T_WeiXinPay", "F_ID", key("T_WEIXINPAY"), {}));
    add("T_RECEIVE_PREPAY", ByListOrKeys("T_RECEIVE_PREPAY", "F_RECEIVEID", receipts, {}));
    add("T_CLIENT", ByListOrKeys("T_CLIENT", "F_ID", key("T_CLIENT"), {}));
    if (!key("T_MEMBERBYTIME").isEmpty())
        add("T_MEMBERBYTIME", *DoGetMemberByTimeByForUpload(key("T_MEMBERBYTIME")));
    return bundle;
}

}  // namespace nuv
