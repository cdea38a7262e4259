#include "sync/BatchSynServerRuleUnt.h"

#include "data/DBConnectionUnt.h"
#include "data/DBPoolUnt.h"
#include "data/RemoteCallUnt.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/db/DbError.h"
#include "platform/db/SelectPacket.h"
#include "platform/db/SqlConnection.h"
#include "platform/rpc/RpcCommand.h"
#include "sync/AutoIDRuleUnt.h"
#include "sync/RuleSqlUnt.h"
#include "util/NuvException.h"
#include "util/NuvLoggerUnt.h"

#include <QHash>

#include <algorithm>
#include <limits>
#include <utility>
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
    // The value of a row; none when it is empty or no whole number.
    std::optional<std::int64_t> ReadValue(const TDataPacket& aRows, int aRow) const {
        const TValue& v = aRows.Value(aRow, Value);
        if (v.IsNull()) return std::nullopt;
        try {
            return v.AsInteger();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
};

// Counter key -> value of a packet's rows (a row without a readable value is left out).
QHash<QString, std::int64_t> ValuesByKey(const TDataPacket& aRows, const TCounterFields& aFields) {
    QHash<QString, std::int64_t> values;
    for (int row = 0; row < aRows.RowCount(); ++row)
        if (const std::optional<std::int64_t> value = aFields.ReadValue(aRows, row))
            values.insert(aFields.Key(aRows, row), *value);
    return values;
}

// A row of the shop's packet as it would be written (fields it lacks are null).
TCounterRow CounterRowOf(const TDataPacket& aRows, int aRow) {
    const auto field = [&](const char* aName) {
        const int index = aRows.FieldIndex(QString::fromLatin1(aName));
        return index < 0 ? QVariant() : aRows.Value(aRow, index).ToVariant();
    };
    return TCounterRow{field("F_ID"),    field("F_SHOPID"), field("F_TYPE"),
                       field("F_VALUE"), field("F_FORMAT"), field("F_REMARK")};
}

QString CounterForLog(const TCounterRow& aRow) {
    return QStringLiteral("counter \"%1\" of %2 at %3")
        .arg(LogClientText(aRow.Id.toString(), 60),
             aRow.Shop.isNull() ? QStringLiteral("no shop (chain-wide)")
                                : QStringLiteral("shop \"%1\"").arg(LogClientText(aRow.Shop.toString(), 40)),
             aRow.Value.isNull() ? QStringLiteral("no value") : LogClientText(aRow.Value.toString(), 30));
}

// What a shop's exchange may do to headquarters' counters. A shop numbers its own rows: it may raise its
// own counters (and add new ones), by at most what one exchange can carry, and never so far that no room
// is left. A chain-wide counter is handed out by headquarters (GetNewAutoID) to every shop: no shop moves
// it, or one shop could use up the numbers of all of them.
struct TCounterRules {
    QString Shop;
    std::int64_t MaxRaise = 0;
    const db::TTableMeta& Table;

    // Why the row may not change headquarters' counter (held at aCurrent when aHeld, else missing); empty
    // when it may.
    QString Refusal(const TCounterRow& aRow, const std::optional<std::int64_t>& aValue, bool aHeld,
                    std::int64_t aCurrent) const {
        const QString shop = aRow.Shop.isNull() ? QString() : aRow.Shop.toString();
        if (shop.trimmed().isEmpty())
            return QStringLiteral(
                "a chain-wide counter is handed out by headquarters; a shop cannot move it");
        if (Shop.isEmpty() || shop != Shop)
            return QStringLiteral("the exchange of shop \"%1\" may only change that shop's counters")
                .arg(LogClientText(Shop, 40));
        if (aRow.Id.isNull() || aRow.Id.toString().trimmed().isEmpty())
            return QStringLiteral("the counter has no name (F_ID)");
        if (!aValue) return QStringLiteral("F_VALUE is not a whole number");
        const std::int64_t ceiling = std::numeric_limits<std::int32_t>::max() - MaxRaise;
        if (*aValue > ceiling)
            return QStringLiteral(
                       "a value above %1 would leave the counter fewer than %2 numbers "
                       "([Limits] MaxAutoIDRaise)")
                .arg(ceiling)
                .arg(MaxRaise);
        if (aHeld && *aValue - aCurrent > MaxRaise)
            return QStringLiteral(
                       "raising it from %1 by %2 is more than one exchange may ([Limits] "
                       "MaxAutoIDRaise = %3)")
                .arg(aCurrent)
                .arg(*aValue - aCurrent)
                .arg(MaxRaise);
        if (!aHeld) {
            // A new row is written whole: what the table cannot hold is refused here rather than failing
            // the exchange of every other row.
            if (*aValue < 0) return QStringLiteral("a new counter cannot start below 0");
            const std::pair<const char*, const QVariant*> texts[] = {
                {"F_ID", &aRow.Id}, {"F_FORMAT", &aRow.Format}, {"F_REMARK", &aRow.Remark}};
            for (const auto& [name, value] : texts) {
                const db::TColumnMeta* column = Table.Column(QString::fromLatin1(name));
                if (column && column->Size > 0 && value->toString().size() > column->Size)
                    return QStringLiteral("%1 is longer than %2 characters")
                        .arg(QString::fromLatin1(name))
                        .arg(column->Size);
            }
            if (!aRow.Type.isNull()) {
                bool ok = false;
                aRow.Type.toLongLong(&ok);
                if (!ok) return QStringLiteral("F_TYPE is not a whole number");
            }
        }
        return {};
    }
};

// The refused rows as the shop is told them: the first few and how many there were.
QString RefusalSummary(const QStringList& aRefused) {
    constexpr int kShown = 5;
    QString text = QStringLiteral("总部未接受 %1 个计数器：").arg(aRefused.size()) +
                   aRefused.mid(0, kShown).join(QStringLiteral("；"));
    if (aRefused.size() > kShown) text += QStringLiteral("；……");
    return text;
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
    const TDataPacket shopRows =
        pvLocalData ? *pvLocalData : SelectPacket(QStringLiteral("Select * From T_AUTOID WHERE 1 = 2"));
    if (shopRows.IsDelta()) throw db::EBadInput(QStringLiteral("pvLocalData 应为数据包而不是变更"));
    const TCounterFields shopFields = TCounterFields::Of(shopRows, QStringLiteral("pvLocalData"));
    const std::int64_t maxRaise = AutoIDExchangeLimits(Context()).MaxRaise.load();

    QStringList refused;
    TDataPacket serverRows;
    {
        TDBConnectionLoan loan(DBPool());
        if (!loan) throw ENuvException(QStringLiteral("无法取得数据库连接"));
        db::TSqlConnection& conn = loan->dbConn();
        try {
            db::TTransaction tx(conn);
            // The shop's exchanges run one after the other whichever server runs them: what the shop is
            // answered is what it was compared with.
            LockShopCounterExchange(conn, pvShopId);
            const auto readServerRows = [&] {
                return db::SelectPacket(
                    conn,
                    QStringLiteral("Select * From T_AUTOID WHERE F_SHOPID = :pvShopId or F_SHOPID IS null"),
                    {{QStringLiteral("pvShopId"), pvShopId}});
            };
            serverRows = readServerRows();
            for (const char* name : CounterFields) {
                if (serverRows.FieldIndex(QString::fromLatin1(name)) < 0)
                    throw ENuvException(QStringLiteral("T_AUTOID 缺少字段 ") + QString::fromLatin1(name));
            }
            const TCounterFields serverFields = TCounterFields::Of(serverRows, QStringLiteral("T_AUTOID"));
            QHash<QString, std::int64_t> held = ValuesByKey(serverRows, serverFields);
            const TCounterRules rules{pvShopId, maxRaise, conn.Table(QStringLiteral("T_AUTOID"))};
            bool changed = false;
            for (int row = 0; row < shopRows.RowCount(); ++row) {
                const QString key = shopFields.Key(shopRows, row);
                const std::optional<std::int64_t> value = shopFields.ReadValue(shopRows, row);
                const auto have = held.constFind(key);
                // Nothing to take: headquarters is as far already.
                if (value && have != held.cend() && *have >= *value) continue;
                const bool isHeld = have != held.cend();
                TCounterRow counter = CounterRowOf(shopRows, row);
                const QString refusal = rules.Refusal(counter, value, isHeld, isHeld ? *have : 0);
                if (!refusal.isEmpty()) {
                    const QString line = QStringLiteral("%1: %2").arg(CounterForLog(counter), refusal);
                    LogError(QStringLiteral("BatchSynAutoID for shop %1: refused %2")
                                 .arg(LogClientText(pvShopId, 40), line));
                    refused << line;
                    continue;
                }
                counter.Value = static_cast<qlonglong>(*value);
                if (!counter.Type.isNull()) counter.Type = counter.Type.toLongLong();
                if (!isHeld) InsertCounterIfMissing(conn, counter);
                // Never lowers a counter, also one that another writer moved on meanwhile.
                conn.Exec(QStringLiteral("update T_AUTOID set F_VALUE = :F_VALUE where F_ID = :F_ID and "
                                         "F_SHOPID = :F_SHOPID and F_VALUE < :F_VALUE"),
                          {{QStringLiteral("F_VALUE"), static_cast<qlonglong>(*value)},
                           {QStringLiteral("F_ID"), counter.Id},
                           {QStringLiteral("F_SHOPID"), counter.Shop}});
                held.insert(key, *value);
                changed = true;
            }
            if (changed) serverRows = readServerRows();
            tx.Commit();
        } catch (const std::exception& e) {
            // The dictionary is left as it was: the next exchange compares with the same set.
            oErrorCount = -1;
            oMessage = ExceptionMessage(e);
            return std::nullopt;
        }
    }
    if (!refused.isEmpty()) oMessage = RefusalSummary(refused);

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

TAutoIDExchangeLimits& AutoIDExchangeLimits(TEngineContext& aContext) {
    return aContext.ServerState().Get<TAutoIDExchangeLimits>();
}

}  // namespace nuv
