#include "sync/BatchSynServerRuleUnt.h"

#include "data/RemoteCallUnt.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/db/DbError.h"
#include "platform/rpc/RpcCommand.h"
#include "sync/RuleSqlUnt.h"
#include "util/NuvException.h"

#include <QHash>

#include <algorithm>

#include <vector>

namespace nuv {
namespace {

using dataset::TDataPacket;
using dataset::TValue;

// The fields copied with a counter that one side lacks.
const char* const CounterFields[] = {"F_ID", "F_TYPE", "F_VALUE", "F_FORMAT", "F_REMARK", "F_SHOPID"};

// A counter is identified by F_ID and F_SHOPID together; a null shop (a shared counter) is its own value.
QString CounterKey(const TValue& aId, const TValue& aShop) {
    return aId.AsString() + QChar(0x1f) + (aShop.IsNull() ? QStringLiteral("\x1e") : aShop.AsString());
}

// Where a packet keeps the fields the exchange works on.
struct TCounterFields {
    int Id = -1;
    int Shop = -1;
    int Value = -1;

    static TCounterFields Of(const TDataPacket& aRows, const QString& aWhat) {
        TCounterFields f{aRows.FieldIndex(u"F_ID"), aRows.FieldIndex(u"F_SHOPID"),
                         aRows.FieldIndex(u"F_VALUE")};
        if (f.Id < 0 || f.Shop < 0 || f.Value < 0) {
            throw db::EBadInput(aWhat +
                                QStringLiteral(" 不是 T_AUTOID 计数器数据(缺少 F_ID、F_SHOPID 或 F_VALUE)"));
        }
        return f;
    }
    QString Key(const TDataPacket& aRows, int aRow) const {
        return CounterKey(aRows.Value(aRow, Id), aRows.Value(aRow, Shop));
    }
    std::int64_t ValueOf(const TDataPacket& aRows, int aRow) const {
        return aRows.Value(aRow, Value).AsInteger();
    }
};

// Counter key -> value of a packet's rows.
QHash<QString, std::int64_t> ValuesByKey(const TDataPacket& aRows, const TCounterFields& aFields) {
    QHash<QString, std::int64_t> values;
    for (int row = 0; row < aRows.RowCount(); ++row)
        values.insert(aFields.Key(aRows, row), aFields.ValueOf(aRows, row));
    return values;
}

// Row aRow of aFrom laid out as the fields of aTo (by name; a field aFrom lacks is null).
std::vector<TValue> RowAs(const TDataPacket& aFrom, int aRow, const TDataPacket& aTo) {
    std::vector<TValue> values;
    values.reserve(static_cast<std::size_t>(aTo.FieldCount()));
    for (const dataset::TFieldDef& field : aTo.Fields()) {
        const int index = aFrom.FieldIndex(field.Name);
        values.push_back(index < 0 ? TValue() : aFrom.Value(aRow, index));
    }
    return values;
}

// What to send back, given the set last exchanged with the shop (C), the shop's rows (A) and
// headquarters' rows after the merge (B): the counters the shop reported below headquarters' value, those
// it did not report that moved on at headquarters since the last exchange, and those new to the shop.
TPacketVariant ChangesForShop(const TDataPacket& aLast, const TDataPacket& aShop,
                              const TDataPacket& aServer) {
    const TCounterFields lastFields = TCounterFields::Of(aLast, QStringLiteral("上次交换的计数器"));
    const TCounterFields shopFields = TCounterFields::Of(aShop, QStringLiteral("pvLocalData"));
    const TCounterFields serverFields = TCounterFields::Of(aServer, QStringLiteral("T_AUTOID"));
    const QHash<QString, std::int64_t> shopValues = ValuesByKey(aShop, shopFields);

    QHash<QString, int> lastRows;
    for (int row = 0; row < aLast.RowCount(); ++row) lastRows.insert(lastFields.Key(aLast, row), row);

    TDataPacket answer(aLast.Fields());
    for (int row = 0; row < aServer.RowCount(); ++row) {
        const QString key = serverFields.Key(aServer, row);
        const std::int64_t serverValue = serverFields.ValueOf(aServer, row);
        const auto last = lastRows.constFind(key);
        const auto shop = shopValues.constFind(key);
        if (last != lastRows.cend()) {
            const std::int64_t lastValue = lastFields.ValueOf(aLast, *last);
            // A counter the shop reported is sent back whenever the shop is behind: also when both sides
            // moved on since the last exchange, and when the shop never stored what it was sent last time
            // (its save failed, or it was restored); comparing with the last exchange alone would leave
            // the shop handing out numbers that headquarters has handed out.
            if (shop != shopValues.cend() ? *shop >= serverValue : serverValue <= lastValue) continue;
            std::vector<TValue> values = aLast.Rows()[static_cast<std::size_t>(*last)].Values.ToVector();
            values[static_cast<std::size_t>(lastFields.Value)] = TValue(serverValue);
            answer.AddRow(std::move(values));
        } else {
            // New since the last exchange: sent unless the shop already has it at headquarters' value
            // (a counter both sides made in the meantime still follows the larger value).
            if (shop != shopValues.cend() && *shop >= serverValue) continue;
            answer.AddRow(RowAs(aServer, row, aLast));
        }
    }
    if (answer.IsEmpty()) return std::nullopt;
    return answer;
}

}  // namespace

// --- TBatchSynServerRule --------------------------------------------------------------------------------

TPacketVariant TBatchSynServerRule::BatchSynAutoID(const QString& pvShopId, const TPacketVariant& pvLocalData,
                                                   std::int32_t& oErrorCount, QString& oMessage) {
    oErrorCount = -1;
    oMessage.clear();
    return Call(*this, kBatchSynAutoID, pvShopId, pvLocalData, oErrorCount, oMessage);
}

TPacketVariant TBatchSynServerRule::DoBatchSynAutoID(const QString& pvShopId,
                                                     const TPacketVariant& pvLocalData,
                                                     std::int32_t& oErrorCount, QString& oMessage) {
    oErrorCount = 0;
    oMessage.clear();
    // One exchange at a time: the shared counters belong to every shop's set, and an entry of the
    // dictionary is read and replaced as one step.
    std::lock_guard<std::mutex> exchange(AutoIDShopSets(Context()).ExchangeLock());

    const TDataPacket shopRows =
        pvLocalData ? *pvLocalData : SelectPacket(QStringLiteral("Select * From T_AUTOID WHERE 1 = 2"));
    if (shopRows.IsDelta()) throw db::EBadInput(QStringLiteral("pvLocalData 应为数据包而不是变更"));
    const TCounterFields shopFields = TCounterFields::Of(shopRows, QStringLiteral("pvLocalData"));

    dataset::TMemDataSet server;
    TDBHelperRule::Select(
        QStringLiteral("Select * From T_AUTOID WHERE F_SHOPID = :pvShopId or f_SHOPID IS null"),
        {QStringLiteral("pvShopId")}, {pvShopId}, server);
    for (const char* name : CounterFields) {
        if (!server.FindField(QString::fromLatin1(name))) {
            throw ENuvException(QStringLiteral("T_AUTOID 缺少字段 ") + QString::fromLatin1(name));
        }
    }
    const QString keyFields = QStringLiteral("F_ID;F_SHOPID");
    for (int row = 0; row < shopRows.RowCount(); ++row) {
        const TValue& id = shopRows.Value(row, shopFields.Id);
        const TValue& shop = shopRows.Value(row, shopFields.Shop);
        const std::int64_t value = shopFields.ValueOf(shopRows, row);
        if (server.Locate(keyFields, {id, shop})) {
            if (server.FieldByName(u"F_VALUE").AsLargeInt() < value) {
                server.Edit();
                server.FieldByName(u"F_VALUE").SetAsInteger(value);
                server.Post();
            }
        } else {
            server.Append();
            for (const char* name : CounterFields) {
                const int index = shopRows.FieldIndex(QString::fromLatin1(name));
                if (index >= 0)
                    server.FieldByName(QString::fromLatin1(name)).SetValue(shopRows.Value(row, index));
            }
            server.Post();
        }
    }
    if (server.ChangeCount() > 0) {
        int errorCount = -1;
        QString message;
        TDBHelperRule::Save(this, {QStringLiteral("T_AUTOID")}, {server.Delta()}, errorCount, message);
        if (errorCount != 0) {
            oErrorCount = errorCount;
            oMessage = message;
            return std::nullopt;
        }
        server.MergeChangeLog();
    }

    TDataPacket serverRows = server.DataPacket();
    TPacketVariant answer;
    if (const std::optional<TDataPacket> last = AutoIDShopSets(Context()).Find(pvShopId)) {
        answer = ChangesForShop(*last, shopRows, serverRows);
    } else {
        answer = serverRows;
    }
    AutoIDShopSets(Context()).Store(pvShopId, std::move(serverRows));
    return answer;
}

TPacketVariant TBatchSynServerRule::GetLocalAutoID(const QString& pvShopId) {
    return TDBHelperRule::Select(
        this, QStringLiteral("Select * From T_AUTOID WHERE F_SHOPID = :pvShopId or F_SHOPID IS null"),
        {QStringLiteral("pvShopId")}, {pvShopId});
}

void TBatchSynServerRule::SaveDataToLocal(const TPacketVariant& aDelta, const QString& aTableName,
                                          std::int32_t& oErrorCount, QString& oMessage) {
    oErrorCount = -1;
    oMessage.clear();
    int errorCount = -1;
    TDBHelperRule::Save(this, {aTableName}, {aDelta}, errorCount, oMessage);
    oErrorCount = errorCount;
}

// --- TAutoIDShopSets ------------------------------------------------------------------------------------

std::optional<dataset::TDataPacket> TAutoIDShopSets::Find(const QString& aShopId) const {
    std::lock_guard<std::mutex> guard(FLock);
    const auto it = FSets.find(aShopId);
    if (it == FSets.end()) return std::nullopt;
    it->second.Used = ++FTick;
    return it->second.Rows;
}

void TAutoIDShopSets::Store(const QString& aShopId, dataset::TDataPacket aRows) {
    std::lock_guard<std::mutex> guard(FLock);
    if (!FSets.count(aShopId) && FSets.size() >= kMaxShops) {
        const auto oldest = std::min_element(FSets.begin(), FSets.end(), [](const auto& a, const auto& b) {
            return a.second.Used < b.second.Used;
        });
        FSets.erase(oldest);
    }
    FSets.insert_or_assign(aShopId, TEntry{std::move(aRows), ++FTick});
}

std::size_t TAutoIDShopSets::Count() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FSets.size();
}

void TAutoIDShopSets::Clear() {
    std::lock_guard<std::mutex> guard(FLock);
    FSets.clear();
}

TAutoIDShopSets& AutoIDShopSets(TEngineContext& aContext) {
    return aContext.ServerState().Get<TAutoIDShopSets>();
}

}  // namespace nuv
