#include "sync/BaseTableCompareUnt.h"

#include "platform/dataset/DataSetError.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/db/SqlDialect.h"
#include "util/NuvException.h"

#include <QStringList>

#include <utility>
#include <vector>

namespace nuv {
namespace {

using dataset::TDataPacket;
using dataset::TFieldType;
using dataset::TPacketRow;
using dataset::TValue;

bool SameTable(const QString& aTable, const char* aName) {
    return aTable.compare(QLatin1String(aName), Qt::CaseInsensitive) == 0;
}

// Key value -> the first row that holds it, compared by value (numbers of any kind alike). Open
// addressing over the rows' own key values: no allocation per row, and the hash of a probe is compared
// before the value is. The keys must stay where they are while the index lives.
class TKeyIndex {
  public:
    // Starts empty, for about aCount keys.
    void Reset(std::size_t aCount) {
        std::size_t size = 16;
        while (size < aCount * 2) size *= 2;
        FSlots.assign(size, TSlot{});
        FMask = size - 1;
    }

    // Row aRow holds aKey: kept when it is the first of its key. The first row of the key, or -1 when
    // this is the first.
    int Add(const TValue& aKey, int aRow) {
        const std::size_t hash = aKey.Hash();
        for (std::size_t at = hash & FMask;; at = (at + 1) & FMask) {
            TSlot& slot = FSlots[at];
            if (slot.Row < 0) {
                slot = TSlot{&aKey, std::uint32_t(hash), aRow};
                return -1;
            }
            if (slot.Hash == std::uint32_t(hash) && *slot.Key == aKey) return slot.Row;
        }
    }

    // The row that holds aKey, or -1.
    int Find(const TValue& aKey) const {
        if (FSlots.empty()) return -1;
        const std::size_t hash = aKey.Hash();
        for (std::size_t at = hash & FMask;; at = (at + 1) & FMask) {
            const TSlot& slot = FSlots[at];
            if (slot.Row < 0) return -1;
            if (slot.Hash == std::uint32_t(hash) && *slot.Key == aKey) return slot.Row;
        }
    }

  private:
    // The key itself is at hand (one memory access less per probe than through its row).
    struct TSlot {
        const TValue* Key = nullptr;
        std::uint32_t Hash = 0;
        int Row = -1;
    };

    std::vector<TSlot> FSlots;
    std::size_t FMask = 0;
};

// The row of aIndex whose key equals aKey taken as a key of a field of aType: numbers are looked for by
// value (2.5 never finds the 3), other kinds converted the way a locate converts them; -1 when none, or
// when the value cannot be converted.
int FindRow(const TKeyIndex& aIndex, const TValue& aKey, TFieldType aType) {
    const dataset::TValueKind kind = dataset::KindOfField(aType);
    if (aKey.IsNull() || aKey.Kind() == kind ||
        (dataset::IsNumberKind(aKey.Kind()) && dataset::IsNumberKind(kind)))
        return aIndex.Find(aKey);
    try {
        return aIndex.Find(aKey.ConvertTo(aType));
    } catch (const dataset::EDataSetError&) {
        return -1;
    }
}

// A headquarters value as the shop's field holds it; ENuvException naming the field when it cannot be.
TValue AsLocal(const TValue& aValue, const dataset::TFieldDef& aField) {
    if (aValue.IsNull()) return aValue;
    const dataset::TValueKind kind = dataset::KindOfField(aField.DataType);
    if (aValue.Kind() == kind) return aValue;
    try {
        return aValue.ConvertTo(aField.DataType);
    } catch (const dataset::EDataSetError& e) {
        throw ENuvException(QStringLiteral("字段 %1: %2").arg(aField.Name, e.Message()));
    }
}

// Null against a value differs; otherwise by value once headquarters' value is the shop field's kind.
bool Differs(const TValue& aServer, const TValue& aLocal, const dataset::TFieldDef& aField,
             TValue& oConverted) {
    if (aServer.IsNull() || aLocal.IsNull()) {
        oConverted = aServer;
        return aServer.IsNull() != aLocal.IsNull();
    }
    if (aServer == aLocal) return false;
    oConverted = AsLocal(aServer, aField);
    return !(oConverted == aLocal);
}

// Progress is shown every tenth of headquarters' rows, and at least every 5000.
std::int64_t ProgressStep(std::int64_t aTotal) {
    return std::max<std::int64_t>(5000, aTotal / 10);
}

QString KeyText(const TValue& aValue) {
    return aValue.AsString();
}

}  // namespace

int InsertBatchSize(const QString& aTable) {
    if (SameTable(aTable, "T_WORKER")) return 500;
    if (SameTable(aTable, "T_SYSTEM") || SameTable(aTable, "T_MONTHFINANCIAL")) return 1;
    return 1000;
}

std::vector<TValue> InsertRowFor(const QString& aTable, const TDataPacket& aServer, int aRow,
                                 const dataset::TFieldDefs& aLocalFields) {
    static const char* const ClientColumns[] = {"F_AUTOID",      "F_ID",           "F_NAME",
                                                "F_SHOPID",      "F_ANAPHYLAXIS",  "F_HAIRMASS",
                                                "F_MASTERPOINT", "F_HEALTHSOUPS",  "F_COSTARPOINT",
                                                "F_MERIDIAN",    "F_BODYPARTS",    "F_ACUPUNCTUREPOINT",
                                                "F_MOVETEL",     "F_CANCOSTMONEY", "F_ADJUSTPOINT"};
    const bool client = SameTable(aTable, "T_CLIENT");
    const bool timeModel = SameTable(aTable, "T_GOODSTIMEMODELDETAIL");
    std::vector<TValue> values;
    values.reserve(aLocalFields.size());
    for (const dataset::TFieldDef& field : aLocalFields) {
        if (client) {
            bool listed = false;
            for (const char* name : ClientColumns)
                listed = listed || dataset::SameFieldName(field.Name, QString::fromLatin1(name));
            if (!listed) {
                values.emplace_back();
                continue;
            }
        }
        const int index = aServer.FieldIndex(field.Name);
        TValue value = index < 0 ? TValue() : aServer.Value(aRow, index);
        if (client && dataset::SameFieldName(field.Name, u"F_NAME") && value.AsString().isEmpty()) {
            value = aServer.Value(aRow, u"F_ID");
        } else if (client && dataset::SameFieldName(field.Name, u"F_SHOPID") && value.AsString().isEmpty()) {
            value = TValue();
        } else if (timeModel && dataset::SameFieldName(field.Name, u"F_STARPERIODTTIME") && value.IsNull()) {
            value = TValue(QTime(0, 0, 0));
        }
        values.push_back(AsLocal(value, field));
    }
    return values;
}

// What the comparer keeps between the shop's rows and Finish.
struct TTableComparer::TState {
    QString Table;
    const TDataPacket& Server;
    QString Key;
    QString FieldsPrefix;             // of the job-log line of a field-by-field amendment
    dataset::TFieldDefs LocalFields;  // as given to Start: the kinds the shop's values have
    int LocalKey = -1;
    int ServerKey = -1;
    TFieldType LocalKeyType = TFieldType::String;
    TFieldType ServerKeyType = TFieldType::String;
    bool Client = false;
    int ClientFields[3] = {-1, -1, -1};
    int ServerClientFields[3] = {-1, -1, -1};
    // Keys find each other the same way from both sides (same kind, or numbers), and every headquarters
    // row can be compared with a shop row without an error about the layout: a shop row is compared as it
    // comes and dropped when it stays as it is. Otherwise every shop row is kept and Finish compares them
    // as the row-by-row comparison does.
    bool Direct = false;

    TKeyIndex ServerIndex;  // headquarters' rows by key
    // Per headquarters row that is the first of its key: kNone, kSame (a shop row of the key stays as it
    // is), or the kept shop row of the key. kLater for the later rows of a key.
    static constexpr int kNone = -1;
    static constexpr int kSame = -2;
    static constexpr int kLater = -3;
    std::vector<int> Match;
    std::vector<bool> ServerTwice;  // per first row of a key: headquarters sends the key again
    // The headquarters row after the one that the last shop row found. Both sides often list their rows
    // in the same order: that row is then the next one's, found without a look into the index.
    std::size_t NextServer = 0;

    // The shop's rows that the delta may need, in the shop's order, and whether each is deleted.
    std::vector<dataset::TRowValues> Kept;
    std::vector<bool> KeptDeleted;

    TState(const QString& aTable, const TDataPacket& aServer) : Table(aTable), Server(aServer) {}

    // Headquarters' row aServer applied to the shop row as it stands (aStored, or aAmended once amended):
    // true when a value changes, the whole row then in oValues. aLog, when set, gets the lines that the
    // row-by-row comparison writes on the way (aKeyText: the key as they show it). Raises ENuvException
    // as Finish does.
    bool Amend(const dataset::TRowValues& aServer, const dataset::TRowValues& aStored,
               const std::vector<TValue>* aAmended, std::vector<TValue>& oValues, const TCompareLogLine* aLog,
               const QString& aKeyText) const;
    // The keep index of the shop row that headquarters' row aRow amends, kSame or kNone. aLocalIndex:
    // the kept rows that stay, by key (used when not Direct).
    int MatchOf(std::size_t aRow, const TKeyIndex& aLocalIndex) const;
};

bool TTableComparer::TState::Amend(const dataset::TRowValues& aServer, const dataset::TRowValues& aStored,
                                   const std::vector<TValue>* aAmended, std::vector<TValue>& oValues,
                                   const TCompareLogLine* aLog, const QString& aKeyText) const {
    const auto now = [&](std::size_t aField) -> const TValue& {
        return aAmended ? (*aAmended)[aField] : aStored[aField];
    };
    const std::size_t nowSize = aAmended ? aAmended->size() : aStored.size();
    bool changed = false;
    const auto change = [&](int aField, TValue aValue) {
        if (!changed) oValues = aAmended ? *aAmended : aStored.ToVector();
        changed = true;
        oValues[static_cast<std::size_t>(aField)] = std::move(aValue);
    };
    if (!Client) {
        if (aLog) (*aLog)(FieldsPrefix + aKeyText);
        if (aServer.size() > nowSize) {
            throw ENuvException(QStringLiteral("本地表 %1 的字段少于服务器表(%2 < %3)")
                                    .arg(Table)
                                    .arg(nowSize)
                                    .arg(aServer.size()));
        }
        for (std::size_t field = 0; field < aServer.size(); ++field) {
            TValue converted;
            if (Differs(aServer[field], now(field), LocalFields[field], converted))
                change(int(field), std::move(converted));
        }
        return changed;
    }
    for (int i = 0; i < 3; ++i) {
        if (ClientFields[i] < 0 || ServerClientFields[i] < 0)
            throw ENuvException(QStringLiteral("表 T_CLIENT 缺少字段 F_AUTOID、F_SHOPID 或 F_NAME"));
    }
    const TValue& sAuto = aServer[std::size_t(ServerClientFields[0])];
    const TValue& sShop = aServer[std::size_t(ServerClientFields[1])];
    const TValue& sName = aServer[std::size_t(ServerClientFields[2])];
    const bool same = sAuto.AsInteger() == now(std::size_t(ClientFields[0])).AsInteger() &&
                      sShop.AsString() == now(std::size_t(ClientFields[1])).AsString() &&
                      sName.AsString() == now(std::size_t(ClientFields[2])).AsString();
    if (same) return false;
    if (aLog) (*aLog)(QStringLiteral("会员信息的AUTOID SHOPID NAME 不一致 正在更新..."));
    for (int i = 0; i < 3; ++i) {
        const TValue& value = aServer[std::size_t(ServerClientFields[i])];
        const dataset::TFieldDef& field = LocalFields[std::size_t(ClientFields[i])];
        if (!(value.IsNull() && now(std::size_t(ClientFields[i])).IsNull()))
            change(ClientFields[i], AsLocal(value, field));
    }
    // Never unchanged here: the three differ, so one of them is not null.
    return changed;
}

int TTableComparer::TState::MatchOf(std::size_t aRow, const TKeyIndex& aLocalIndex) const {
    const TValue& key = Server.Rows()[aRow].Values[static_cast<std::size_t>(ServerKey)];
    if (!Direct) return FindRow(aLocalIndex, key, LocalKeyType);
    const int match = Match[aRow];
    if (match != kLater) return match;
    return Match[std::size_t(ServerIndex.Find(key))];
}

TTableComparer::TTableComparer(const QString& aTable, const TDataPacket& aServer, TCompareProgress aProgress)
    : F(std::make_unique<TState>(aTable, aServer)), FProgress(std::move(aProgress)) {
    if (aServer.RowCount() <= 5000) FProgress = nullptr;
}

TTableComparer::~TTableComparer() = default;

TTableComparer::TState& TTableComparer::State() {
    if (!F) throw ENuvException(QStringLiteral("the comparison of this table has ended"));
    return *F;
}

void TTableComparer::Start(const QString& aKey, const dataset::TFieldDefs& aLocalFields) {
    TState& s = State();
    s.Key = aKey;
    s.FieldsPrefix =
        QStringLiteral("服务器和本地都存在, 正在逐字段更新-主键值(") + aKey + QStringLiteral("):");
    s.LocalFields = aLocalFields;
    s.LocalKey = dataset::IndexOfField(aLocalFields, aKey);
    s.ServerKey = s.Server.FieldIndex(aKey);
    if (s.LocalKey < 0 || s.ServerKey < 0) return;  // Finish raises
    s.LocalKeyType = aLocalFields[static_cast<std::size_t>(s.LocalKey)].DataType;
    s.ServerKeyType = s.Server.Fields()[static_cast<std::size_t>(s.ServerKey)].DataType;
    s.Client = SameTable(s.Table, "T_CLIENT");
    const char* const clientNames[] = {"F_AUTOID", "F_SHOPID", "F_NAME"};
    for (int i = 0; i < 3; ++i) {
        s.ClientFields[i] = dataset::IndexOfField(aLocalFields, QString::fromLatin1(clientNames[i]));
        s.ServerClientFields[i] = s.Server.FieldIndex(QString::fromLatin1(clientNames[i]));
    }

    const dataset::TValueKind localKind = dataset::KindOfField(s.LocalKeyType);
    const dataset::TValueKind serverKind = dataset::KindOfField(s.ServerKeyType);
    const bool keysAlike =
        localKind == serverKind || (dataset::IsNumberKind(localKind) && dataset::IsNumberKind(serverKind));
    bool layoutFits = true;
    if (s.Client) {
        for (int i = 0; i < 3; ++i)
            layoutFits = layoutFits && s.ClientFields[i] >= 0 && s.ServerClientFields[i] >= 0;
    } else {
        layoutFits = s.Server.Fields().size() <= aLocalFields.size();
    }
    s.Direct = keysAlike && layoutFits;

    const std::vector<TPacketRow>& server = s.Server.Rows();
    s.ServerIndex.Reset(server.size());
    s.Match.assign(server.size(), TState::kNone);
    s.ServerTwice.assign(server.size(), false);
    for (std::size_t row = 0; row < server.size(); ++row) {
        const int first =
            s.ServerIndex.Add(server[row].Values[static_cast<std::size_t>(s.ServerKey)], int(row));
        if (first < 0) continue;
        s.Match[row] = TState::kLater;
        s.ServerTwice[std::size_t(first)] = true;
    }
}

void TTableComparer::Add(dataset::TRowValues&& aRow) {
    TState& s = State();
    ++FLocalRows;
    if (s.LocalKey < 0 || s.ServerKey < 0) return;
    if (FProgress) {
        const std::int64_t total = s.Server.RowCount();
        const std::int64_t step = ProgressStep(total);
        if (FLocalRows <= total && (FLocalRows % step == 0 || FLocalRows == total)) {
            FReported = FLocalRows;
            FProgress(FLocalRows, total);
        }
    }
    const TValue& key = aRow[static_cast<std::size_t>(s.LocalKey)];
    if (!s.Direct) {
        const int serverRow = FindRow(s.ServerIndex, key, s.ServerKeyType);
        s.KeptDeleted.push_back(serverRow < 0);
        s.Kept.push_back(std::move(aRow));
        return;
    }
    // Keys compare alike from both sides: the next headquarters row is the one when it is the first of
    // this key (as the index would find it).
    const std::vector<TPacketRow>& server = s.Server.Rows();
    int serverRow = -1;
    if (s.NextServer < server.size() && s.Match[s.NextServer] != TState::kLater &&
        server[s.NextServer].Values[static_cast<std::size_t>(s.ServerKey)] == key)
        serverRow = int(s.NextServer);
    else
        serverRow = s.ServerIndex.Find(key);
    if (serverRow >= 0) s.NextServer = std::size_t(serverRow) + 1;
    // The rows kept are copied into blocks of their own: the reader's blocks, shared by many rows, are
    // then freed as the rows that stay as they are go.
    if (serverRow < 0) {
        s.KeptDeleted.push_back(true);
        s.Kept.emplace_back(aRow);
        return;
    }
    int& match = s.Match[std::size_t(serverRow)];
    // A later shop row of a key that an earlier one has taken stays as it is.
    if (match != TState::kNone) return;
    if (!s.ServerTwice[std::size_t(serverRow)]) {
        std::vector<TValue> unused;
        try {
            if (!s.Amend(server[std::size_t(serverRow)].Values, aRow, nullptr, unused, nullptr, {})) {
                match = TState::kSame;
                return;
            }
        } catch (const ENuvException&) {
            // Kept: Finish raises it where the row-by-row comparison would.
        }
    }
    match = int(s.Kept.size());
    s.KeptDeleted.push_back(false);
    s.Kept.emplace_back(aRow);
}

TTableDiff TTableComparer::Finish(const dataset::TFieldDefs& aLocalFields, const TCompareLogLine& aLog) {
    TState& s = State();
    if (s.LocalKey < 0 || s.ServerKey < 0) {
        throw ENuvException(QStringLiteral("表 %1 缺少主键字段 %2").arg(s.Table, s.Key));
    }
    TTableDiff diff;
    diff.Delta = TDataPacket(aLocalFields, dataset::TPacketKind::Delta);
    std::vector<dataset::TRowValues>& kept = s.Kept;
    const std::vector<TPacketRow>& server = s.Server.Rows();

    // The job-log lines are a fixed text and the key: the fixed part is made once.
    const QString deletePrefix =
        QStringLiteral("本地存在服务器不存在, 删除本地数据-主键值(") + s.Key + QStringLiteral("):");
    const QString amendPrefix =
        QStringLiteral("服务器和本地都存在, 修改本地数据-主键值(") + s.Key + QStringLiteral("):");
    const QString insertPrefix =
        QStringLiteral("服务器有 本地没有, 正在新增记录-主键值(") + s.Key + QStringLiteral("):");

    // The shop's rows whose key headquarters lacks, in the shop's order.
    for (std::size_t row = 0; row < kept.size(); ++row) {
        if (!s.KeptDeleted[row]) continue;
        aLog(deletePrefix + KeyText(kept[row][static_cast<std::size_t>(s.LocalKey)]));
        ++diff.Deleted;
    }

    // Compared row by row: the rows that stay, by key; the first one of a key is the one that is found.
    TKeyIndex localIndex;
    if (!s.Direct) {
        localIndex.Reset(kept.size() - std::size_t(diff.Deleted));
        for (std::size_t row = 0; row < kept.size(); ++row) {
            if (!s.KeptDeleted[row])
                localIndex.Add(kept[row][static_cast<std::size_t>(s.LocalKey)], int(row));
        }
    }

    // Update and insert pass, in headquarters' order. Amended values are kept per shop row, so a key that
    // headquarters sends twice amends the one row twice, as editing it in place would.
    std::vector<int> amendedAt(kept.size(), -1);  // index in amendedValues, per kept row
    std::vector<std::vector<TValue>> amendedValues;
    std::vector<int> amendedOrder;
    std::vector<std::vector<TValue>> inserted;
    const std::int64_t total = static_cast<std::int64_t>(server.size());
    const std::int64_t step = ProgressStep(total);
    for (std::size_t row = 0; row < server.size(); ++row) {
        const dataset::TRowValues& serverValues = server[row].Values;
        const TValue& key = serverValues[static_cast<std::size_t>(s.ServerKey)];
        const int localRow = s.MatchOf(row, localIndex);
        if (localRow == TState::kNone) {
            aLog(insertPrefix + KeyText(key));
            inserted.push_back(InsertRowFor(s.Table, s.Server, int(row), aLocalFields));
        } else {
            const QString keyText = KeyText(key);
            aLog(amendPrefix + keyText);
            if (localRow == TState::kSame) {
                // Compared as it was read, and nothing to change: only the lines remain.
                if (!s.Client) aLog(s.FieldsPrefix + keyText);
            } else {
                const int current = amendedAt[std::size_t(localRow)];
                const std::vector<TValue>* amended =
                    current >= 0 ? &amendedValues[std::size_t(current)] : nullptr;
                std::vector<TValue> values;
                if (s.Amend(serverValues, kept[std::size_t(localRow)], amended, values, &aLog, keyText)) {
                    if (current < 0) {
                        amendedAt[std::size_t(localRow)] = int(amendedValues.size());
                        amendedValues.push_back(std::move(values));
                        amendedOrder.push_back(localRow);
                    } else {
                        amendedValues[std::size_t(current)] = std::move(values);
                    }
                }
            }
        }
        // Headquarters' rows the shop lacks are the work now: the count goes on from where the shop's
        // rows left it.
        if (FProgress) {
            const std::int64_t compared = static_cast<std::int64_t>(row) + 1;
            if (compared > FReported && (compared % step == 0 || compared == total)) {
                FReported = compared;
                FProgress(compared, total);
            }
        }
    }

    for (std::size_t row = 0; row < kept.size(); ++row) {
        if (s.KeptDeleted[row]) diff.Delta.AddDeleted(std::move(kept[row]));
    }
    for (int row : amendedOrder) {
        std::vector<TValue>& values = amendedValues[std::size_t(amendedAt[std::size_t(row)])];
        dataset::TRowValues& original = kept[static_cast<std::size_t>(row)];
        // A row amended back to what it held is no change at all.
        if (original == values) continue;
        diff.Delta.AddModified(std::move(original), dataset::TRowValues(std::move(values)));
        ++diff.Amended;
    }
    for (std::vector<TValue>& values : inserted) {
        diff.Delta.AddInserted(std::move(values));
        ++diff.Inserted;
    }
    F.reset();
    return diff;
}

TTableDiff CompareTable(const QString& aTable, const QString& aKey, const TDataPacket& aServer,
                        TDataPacket aLocal, const TCompareLogLine& aLog, const TCompareProgress& aProgress) {
    TTableComparer comparer(aTable, aServer, aProgress);
    comparer.Start(aKey, aLocal.Fields());
    std::vector<TPacketRow> rows = aLocal.TakeRows();
    for (TPacketRow& row : rows) comparer.Add(std::move(row.Values));
    rows.clear();
    return comparer.Finish(aLocal.Fields(), aLog);
}

QString BuildInsertSql(const QString& aTableName, const dataset::TMemDataSet& aRow, bool isMySQL) {
    const auto quoted = [](const QString& aText) { return db::SqlQuoted(aText); };
    QStringList columns;
    QStringList values;
    if (SameTable(aTableName, "T_CLIENT")) {
        const auto text = [&](const char* aName) { return aRow.FieldByName(aName).AsString(); };
        const auto bare = [&](const char* aName) {
            const dataset::TField& field = aRow.FieldByName(aName);
            return field.IsNull() ? QStringLiteral("null") : field.AsString();
        };
        columns << QStringLiteral(
            "F_AUTOID,F_ID,F_NAME,F_SHOPID,F_ANAPHYLAXIS,F_HAIRMASS,F_MASTERPOINT,F_HEALTHSOUPS,F_"
            "COSTARPOINT,"
            "F_MERIDIAN,F_BODYPARTS,F_ACUPUNCTUREPOINT,F_MOVETEL,F_CANCOSTMONEY,F_ADJUSTPOINT");
        const QString name = text("F_NAME").isEmpty() ? text("F_ID") : text("F_NAME");
        values << bare("F_AUTOID") << quoted(text("F_ID")) << quoted(name)
               << (text("F_SHOPID").isEmpty() ? QStringLiteral("NULL") : quoted(text("F_SHOPID")));
        for (const char* field :
             {"F_ANAPHYLAXIS", "F_HAIRMASS", "F_MASTERPOINT", "F_HEALTHSOUPS", "F_COSTARPOINT", "F_MERIDIAN",
              "F_BODYPARTS", "F_ACUPUNCTUREPOINT", "F_MOVETEL"}) {
            values << quoted(text(field));
        }
        values << bare("F_CANCOSTMONEY") << quoted(text("F_ADJUSTPOINT"));
        return QStringLiteral("INSERT INTO %1(%2) VALUES(%3);")
            .arg(aTableName, columns.join(u','), values.join(u','));
    }
    const bool timeModel = SameTable(aTableName, "T_GOODSTIMEMODELDETAIL");
    const bool doubleBackslash = isMySQL && SameTable(aTableName, "T_SYSTEM");
    for (int i = 0; i < aRow.FieldCount(); ++i) {
        const dataset::TField& field = aRow.Fields(i);
        columns << field.FieldName();
        if (field.IsNull()) {
            values << (timeModel && dataset::SameFieldName(field.FieldName(), u"F_STARPERIODTTIME")
                           ? QStringLiteral("'00:00:00'")
                           : QStringLiteral("null"));
            continue;
        }
        switch (field.DataType()) {
            case TFieldType::SmallInt:
            case TFieldType::Integer:
            case TFieldType::LargeInt:
            case TFieldType::Float:
            case TFieldType::Currency:
            case TFieldType::Decimal:
                values << field.AsString();
                break;
            case TFieldType::Boolean:
                values << (field.AsBoolean() ? QStringLiteral("1") : QStringLiteral("0"));
                break;
            default: {
                QString text = field.AsString();
                if (doubleBackslash) text.replace(u'\\', QStringLiteral("\\\\"));
                values << quoted(text);
            }
        }
    }
    return QStringLiteral("INSERT INTO %1(%2) VALUES(%3);")
        .arg(aTableName, columns.join(u','), values.join(u','));
}

}  // namespace nuv
