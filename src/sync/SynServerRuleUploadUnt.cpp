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
#include "sync/CheckoutDigestUnt.h"
#include "sync/RuleSqlUnt.h"
#include "sync/SynServerRuleBusinessUnt.h"

#include <array>
#include <functional>
#include <map>
#include <set>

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

// --- Verification figures: counts and content digests of many checkouts, read table by table.

// IDs bound per statement: SQL Server takes at most 2100 parameters.
constexpr int kIdsPerStatement = 500;

// Calls aOnRows with the rows of aTable whose aColumn is one of aIds (aExtra, with its parameters, added
// to the condition), a part of the list at a time.
void ForRowsIn(const QString& aTable, const QString& aColumn, const QStringList& aIds, const QString& aExtra,
               const TDynamicVariantArray& aExtraNames, const TDynamicVariantArray& aExtraValues,
               const std::function<void(const TDataPacket&)>& aOnRows) {
    for (qsizetype from = 0; from < aIds.size(); from += kIdsPerStatement) {
        TDynamicVariantArray names = aExtraNames, values = aExtraValues;
        db::TSqlParams params;
        const QString inside =
            db::InListParams(aIds.mid(from, kIdsPerStatement), params, QStringLiteral("i"));
        for (const db::TSqlParam& param : params) {
            names << param.Name;
            values << param.Value;
        }
        aOnRows(SelectPacket(QStringLiteral("select * from ") + aTable + QStringLiteral(" where ") + aColumn +
                                 QStringLiteral(" in (") + inside + QStringLiteral(")") + aExtra,
                             names, values));
    }
}

// Per checkout: its digest so far and its receipt, commission and consumption counts.
struct TCheckoutFigures {
    TCheckoutDigest Digest;
    std::array<std::int64_t, 3> Counts{0, 0, 0};
};

// The checkouts a row belongs to, by the value of one of its columns (a receipt, a line, a checkout ID).
using TOwners = std::map<QString, std::vector<QString>>;

class TFiguresReader {
  public:
    TFiguresReader(const TDigestColumns* aColumns) : FColumns(aColumns) {}

    // Reads the rows of the checkouts aIds (with aShop, only those of that shop) and returns the figures
    // packet, one row per listed ID in the list's order.
    TDataPacket Read(const QStringList& aIds, const QString* aShop) {
        const TRuleReadScope reads;
        TDynamicVariantArray shopNames, shopValues;
        const QString shop =
            aShop ? QStringLiteral(" and ") + ShopFilter(*aShop, shopNames, shopValues) : QString();
        TOwners checkouts;
        ForRowsIn(QStringLiteral("T_CHECKOUT"), QStringLiteral("F_ID"), aIds, shop, shopNames, shopValues,
                  [&](const TDataPacket& aRows) {
                      const int key = aRows.FieldIndex(u"F_ID");
                      for (int row = 0; row < aRows.RowCount(); ++row) {
                          const QString id = aRows.Value(row, key).AsString();
                          if (checkouts.count(id)) continue;
                          checkouts[id] = {id};
                      }
                      Add(QStringLiteral("T_CHECKOUT"), aRows, checkouts, u"F_ID");
                  });
        QStringList found;
        for (const auto& entry : checkouts) found << entry.first;
        if (!found.isEmpty()) ReadRowsOf(found);

        TDataPacket result(dataset::TFieldDefs{
            dataset::TFieldDef(QStringLiteral("F_ID"), dataset::TFieldType::Memo),
            dataset::TFieldDef(QStringLiteral("F_RECEIVECOUNT"), dataset::TFieldType::Integer),
            dataset::TFieldDef(QStringLiteral("F_CONSUMEWORKERCOUNT"), dataset::TFieldType::Integer),
            dataset::TFieldDef(QStringLiteral("F_CONSUMECOUNT"), dataset::TFieldType::Integer),
            dataset::TFieldDef(QStringLiteral("F_DIGEST"), dataset::TFieldType::String, 64)});
        result.ReserveRows(static_cast<std::size_t>(aIds.size()));
        for (const QString& id : aIds) {
            const auto it = FFigures.find(id);
            if (it == FFigures.end()) {
                result.AddRow({id, 0, 0, 0, QString()});
            } else {
                const auto& c = it->second.Counts;
                result.AddRow({id, c[0], c[1], c[2], it->second.Digest.Result()});
            }
        }
        return result;
    }

  private:
    // Every row that hangs from the checkouts aFound, as the upload reads a checkout's rows.
    void ReadRowsOf(const QStringList& aFound) {
        TOwners byCheckout;
        for (const QString& id : aFound) byCheckout[id] = {id};
        // Receipts: those of the checkout and those it settled as a bill (F_PRIORCHECKOUTID). Read for
        // both columns, so a receipt may come twice: it is taken once.
        TOwners receipts;
        std::map<QString, QString> receiptCheckout;  // receipt -> its F_CHECKOUTID, when one of aFound
        std::set<QString> seen;
        for (const char* column : {"F_CHECKOUTID", "F_PRIORCHECKOUTID"}) {
            ForRowsIn(QStringLiteral("T_RECEIVE"), QString::fromLatin1(column), aFound, {}, {}, {},
                      [&](const TDataPacket& aRows) {
                          const int key = aRows.FieldIndex(u"F_ID");
                          const int checkout = aRows.FieldIndex(u"F_CHECKOUTID");
                          const int prior = aRows.FieldIndex(u"F_PRIORCHECKOUTID");
                          const TDigestFields fields =
                              TCheckoutDigest::Fields(QStringLiteral("T_RECEIVE"), aRows, FColumns);
                          for (int row = 0; row < aRows.RowCount(); ++row) {
                              const QString id = aRows.Value(row, key).AsString();
                              if (!seen.insert(id).second) continue;
                              std::vector<QString> owners;
                              for (const int at : {checkout, prior}) {
                                  if (at < 0 || aRows.Value(row, at).IsNull()) continue;
                                  const QString owner = aRows.Value(row, at).AsString();
                                  if (!byCheckout.count(owner) ||
                                      std::find(owners.begin(), owners.end(), owner) != owners.end())
                                      continue;
                                  owners.push_back(owner);
                              }
                              for (const QString& owner : owners)
                                  FFigures[owner].Digest.AddRow(aRows, row, fields);
                              if (checkout >= 0 && !aRows.Value(row, checkout).IsNull()) {
                                  const QString owner = aRows.Value(row, checkout).AsString();
                                  if (byCheckout.count(owner)) {
                                      ++FFigures[owner].Counts[0];
                                      receiptCheckout[id] = owner;
                                  }
                              }
                              receipts[id] = std::move(owners);
                          }
                      });
        }
        const QStringList receiptIds = Keys(receipts);
        // Lines of the receipts; consumption and commission lines count for the receipt's checkout.
        TOwners consumes, consumeWorkers;
        const auto byReceipt = [&](const char* aTable, int aCount, TOwners* aLines) {
            ForRowsIn(QString::fromLatin1(aTable), QStringLiteral("F_RECEIVEID"), receiptIds, {}, {}, {},
                      [&](const TDataPacket& aRows) {
                          Add(QString::fromLatin1(aTable), aRows, receipts, u"F_RECEIVEID");
                          if (aCount < 0) return;
                          const int key = aRows.FieldIndex(u"F_ID");
                          const int parent = aRows.FieldIndex(u"F_RECEIVEID");
                          for (int row = 0; row < aRows.RowCount(); ++row) {
                              const QString receipt = aRows.Value(row, parent).AsString();
                              const auto counted = receiptCheckout.find(receipt);
                              if (counted != receiptCheckout.end())
                                  ++FFigures[counted->second].Counts[static_cast<std::size_t>(aCount)];
                              (*aLines)[aRows.Value(row, key).AsString()] = receipts[receipt];
                          }
                      });
        };
        byReceipt("T_CONSUME", 2, &consumes);
        byReceipt("T_CONSUMEWORKER", 1, &consumeWorkers);
        byReceipt("T_GRATISTCONSUME", -1, nullptr);
        byReceipt("T_TEABILL", -1, nullptr);
        byReceipt("T_RECEIVE_PREPAY", -1, nullptr);
        const auto byOwner = [&](const char* aTable, const char* aColumn, const TOwners& aOwners) {
            const QStringList ids = Keys(aOwners);
            ForRowsIn(QString::fromLatin1(aTable), QString::fromLatin1(aColumn), ids, {}, {}, {},
                      [&](const TDataPacket& aRows) {
                          Add(QString::fromLatin1(aTable), aRows, aOwners, QString::fromLatin1(aColumn));
                      });
        };
        byOwner("T_WORKERQUEUESTATISTICS", "F_CONSUMEWORKERID", consumeWorkers);
        byOwner("T_WORKERQUEUESTATISTICS_H", "F_CONSUMEWORKERID", consumeWorkers);
        byOwner("T_CONSUMECASEHISTORY", "F_CONSUMEID", consumes);
        byOwner("T_BATHAMOUNT", "F_CONSUMEID", consumes);
        byOwner("T_OVERNIGHTAMOUNT", "F_CONSUMEID", consumes);
        byOwner("T_CHECKOUTPAYMENT", "F_CHECKOUTID", byCheckout);
        byOwner("T_CREDIT", "F_CHECKOUTID", byCheckout);
        byOwner("T_TICKET", "F_CHECKOUTID", byCheckout);
        byOwner("T_WEIXINPAY", "F_CHECKOUTID", byCheckout);
    }

    // Each row of aRows into the digests of the checkouts its aParent column names.
    void Add(const QString& aTable, const TDataPacket& aRows, const TOwners& aOwners, QStringView aParent) {
        const int parent = aRows.FieldIndex(aParent);
        if (parent < 0) return;
        const TDigestFields fields = TCheckoutDigest::Fields(aTable, aRows, FColumns);
        for (int row = 0; row < aRows.RowCount(); ++row) {
            const auto it = aOwners.find(aRows.Value(row, parent).AsString());
            if (it == aOwners.end()) continue;
            for (const QString& owner : it->second) FFigures[owner].Digest.AddRow(aRows, row, fields);
        }
    }

    static QStringList Keys(const TOwners& aOwners) {
        QStringList keys;
        keys.reserve(static_cast<qsizetype>(aOwners.size()));
        for (const auto& entry : aOwners) keys << entry.first;
        return keys;
    }

    const TDigestColumns* FColumns;
    std::map<QString, TCheckoutFigures> FFigures;
};

// The digest columns a packet (F_Table, F_Columns) lists.
TDigestColumns DigestColumnsOf(const TPacketVariant& aColumns) {
    TDigestColumns columns;
    if (!aColumns) return columns;
    const int table = aColumns->FieldIndex(u"F_Table");
    const int names = aColumns->FieldIndex(u"F_Columns");
    if (table < 0 || names < 0)
        throw db::EBadInput(QStringLiteral("aColumns: F_Table and F_Columns expected"));
    for (int row = 0; row < aColumns->RowCount(); ++row) {
        QStringList list;
        for (const QString& name :
             aColumns->Value(row, names).AsString().split(QLatin1Char(','), Qt::SkipEmptyParts))
            list << name.trimmed().toUpper();
        columns[aColumns->Value(row, table).AsString().toUpper()] = list;
    }
    return columns;
}

// This database's columns of each digest table (the marks left out), restricted to aListed where it
// names the table.
TDigestColumns DigestColumnsHere(const TDigestColumns& aListed) {
    TDigestColumns columns;
    for (const QString& table : CheckoutDigestTables()) {
        const auto listed = aListed.find(table);
        QStringList names;
        const TDataPacket none = SelectNoRows(table);
        for (const auto& def : none.Fields()) {
            const QString name = def.Name.toUpper();
            if (IsDigestMark(table, name)) continue;
            if (listed != aListed.end() && !listed->second.contains(name)) continue;
            names << name;
        }
        columns[table] = names;
    }
    return columns;
}

TDataPacket DigestColumnsPacket(const TDigestColumns& aColumns) {
    TDataPacket packet(
        dataset::TFieldDefs{dataset::TFieldDef(QStringLiteral("F_Table"), dataset::TFieldType::String, 30),
                            dataset::TFieldDef(QStringLiteral("F_Columns"), dataset::TFieldType::Memo)});
    for (const auto& [table, names] : aColumns) packet.AddRow({table, names.join(QLatin1Char(','))});
    return packet;
}

QStringList DigestCheckoutIds(const QString& aCheckoutIds) {
    const QStringList ids = db::ParseIdList(aCheckoutIds);
    if (ids.size() > TSynServerRule::kMaxDigestCheckouts)
        throw db::EBadInput(QStringLiteral("aCheckoutIds: at most %1 checkouts in one call")
                                .arg(TSynServerRule::kMaxDigestCheckouts));
    return ids;
}

}  // namespace

TPacketVariant TSynServerRule::GetCheckoutDigestsByServer(const QString& aShopID, const QString& aCheckoutIds,
                                                          const TPacketVariant& aColumns,
                                                          TPacketVariant& oColumns) {
    oColumns.reset();
    return Call(*this, kGetCheckoutDigestsByServer, aShopID, aCheckoutIds, aColumns, oColumns);
}

TPacketVariant TSynServerRule::DoGetCheckoutDigestsByServer(const QString& aShopID,
                                                            const QString& aCheckoutIds,
                                                            const TPacketVariant& aColumns,
                                                            TPacketVariant& oColumns) {
    const QStringList ids = DigestCheckoutIds(aCheckoutIds);
    const TDigestColumns columns = DigestColumnsHere(DigestColumnsOf(aColumns));
    // Only the shop's own checkouts, and only what hangs from them.
    TDataPacket figures = TFiguresReader(&columns).Read(ids, &aShopID);
    oColumns = DigestColumnsPacket(columns);
    return figures;
}

TPacketVariant TSynServerRule::GetCheckoutDigestColumnsByLocal() {
    return DigestColumnsPacket(DigestColumnsHere({}));
}

TPacketVariant TSynServerRule::GetCheckoutDigestsByLocal(const QString& aCheckoutIds,
                                                         const TPacketVariant& aColumns) {
    const QStringList ids = DigestCheckoutIds(aCheckoutIds);
    const TDigestColumns columns = DigestColumnsOf(aColumns);
    return TFiguresReader(&columns).Read(ids, nullptr);
}

TSynServerRule::TMarkOutcome TSynServerRule::MarkUploadIfUnchanged(const QString& aCheckoutId,
                                                                   int aWaitingState, const QString& aDigest,
                                                                   TMarkStamps* aStamps) {
    // Long enough for a cashier's transaction to end, short enough not to hold up the upload.
    constexpr int kLockWaitMs = 500;
    TRuleWriteScope scope(CheckoutDigestTables(), kLockWaitMs);
    bool unchanged = false;
    if (aStamps) {
        aStamps->Before = ScopeChangeStamp();
        aStamps->After = {};
        for (const db::TChangeStamp& stamp : aStamps->Unchanged)
            unchanged = unchanged || aStamps->Before.Equals(stamp);
    }
    if (!unchanged) {
        const TDataPacket now = TFiguresReader(nullptr).Read({aCheckoutId}, nullptr);
        if (now.Value(0, u"F_DIGEST").AsString() != aDigest) return TMarkOutcome::Changed;
    }
    const int marked = scope.Exec(
        QStringLiteral("update T_CHECKOUT set F_ISDATAUPLOAD = 1 where F_ID = :aCheckoutId and "
                       "F_ISDATAUPLOAD = :aWaitingState"),
        {QStringLiteral("aCheckoutId"), QStringLiteral("aWaitingState")}, {aCheckoutId, aWaitingState});
    if (marked <= 0) return TMarkOutcome::NotWaiting;
    const db::TChangeStamp after = aStamps ? ScopeChangeStamp() : db::TChangeStamp();
    scope.Commit();
    if (aStamps) aStamps->After = after;
    return TMarkOutcome::Marked;
}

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
    // The checkout's own rows, and those holding one of the shop's keys: the merge deletes what the shop
    // no longer has and edits the rest.
    const QString checkout =
        QStringLiteral("'") + QString(aCheckoutId).replace('\'', "''") + QStringLiteral("'");
    add("T_CHECKOUTPAYMENT",
        ByListOrKeys("T_CHECKOUTPAYMENT", "F_CHECKOUTID", checkout, key("T_CHECKOUTPAYMENT")));
    add("T_CREDIT", ByListOrKeys("T_CREDIT", "F_CHECKOUTID", checkout, key("T_CREDIT")));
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
    add("T_TICKET", ByListOrKeys("T_TICKET", "F_CHECKOUTID", checkout, key("T_TICKET")));
    add("T_WEIXINPAY", ByListOrKeys("T_WeiXinPay", "F_CheckOutID", checkout, key("T_WEIXINPAY")));
    add("T_RECEIVE_PREPAY",
        ByListOrKeys("T_RECEIVE_PREPAY", "F_RECEIVEID", receipts, key("T_RECEIVE_PREPAY")));
    add("T_CLIENT", ByListOrKeys("T_CLIENT", "F_ID", key("T_CLIENT"), {}));
    if (!key("T_MEMBERBYTIME").isEmpty())
        add("T_MEMBERBYTIME", *DoGetMemberByTimeByForUpload(key("T_MEMBERBYTIME")));
    return bundle;
}

}  // namespace nuv
