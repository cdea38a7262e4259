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

// Key value -> the first row of one side that holds it, compared by value (numbers of any kind alike).
// Open addressing over the rows' own key values: no allocation per row, and the hash of a probe is
// compared before the value is.
class TKeyIndex {
  public:
    // Starts empty over the key field of aRows, for about aCount keys.
    void Reset(const std::vector<TPacketRow>& aRows, int aKeyField, std::size_t aCount) {
        FRows = &aRows;
        FKey = std::size_t(aKeyField);
        std::size_t size = 16;
        while (size < aCount * 2) size *= 2;
        FSlots.assign(size, TSlot{});
        FMask = size - 1;
    }

    // Keeps the first row of a key.
    void Add(int aRow) {
        const TValue& key = (*FRows)[std::size_t(aRow)].Values[FKey];
        const std::size_t hash = key.Hash();
        for (std::size_t at = hash & FMask;; at = (at + 1) & FMask) {
            TSlot& slot = FSlots[at];
            if (slot.Row < 0) {
                slot = TSlot{&key, std::uint32_t(hash), aRow};
                return;
            }
            if (slot.Hash == std::uint32_t(hash) && *slot.Key == key) return;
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
    // The key itself is at hand (one memory access less per probe than through its row); the row's
    // values never move while the index lives.
    struct TSlot {
        const TValue* Key = nullptr;
        std::uint32_t Hash = 0;
        int Row = -1;
    };

    const std::vector<TPacketRow>* FRows = nullptr;
    std::size_t FKey = 0;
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

TTableDiff CompareTable(const QString& aTable, const QString& aKey, const TDataPacket& aServer,
                        TDataPacket aLocal, const TCompareLogLine& aLog, const TCompareProgress& aProgress) {
    const int localKey = aLocal.FieldIndex(aKey);
    const int serverKey = aServer.FieldIndex(aKey);
    if (localKey < 0 || serverKey < 0) {
        throw ENuvException(QStringLiteral("表 %1 缺少主键字段 %2").arg(aTable, aKey));
    }
    const dataset::TFieldDefs localFields = aLocal.Fields();
    const TFieldType localKeyType = localFields[static_cast<std::size_t>(localKey)].DataType;
    const TFieldType serverKeyType = aServer.Fields()[static_cast<std::size_t>(serverKey)].DataType;
    const bool client = SameTable(aTable, "T_CLIENT");

    TTableDiff diff;
    diff.Delta = TDataPacket(localFields, dataset::TPacketKind::Delta);
    std::vector<TPacketRow> local = aLocal.TakeRows();
    const std::vector<TPacketRow>& server = aServer.Rows();

    // The job-log lines are a fixed text and the key: the fixed part is made once.
    const QString deletePrefix =
        QStringLiteral("本地存在服务器不存在, 删除本地数据-主键值(") + aKey + QStringLiteral("):");
    const QString amendPrefix =
        QStringLiteral("服务器和本地都存在, 修改本地数据-主键值(") + aKey + QStringLiteral("):");
    const QString fieldsPrefix =
        QStringLiteral("服务器和本地都存在, 正在逐字段更新-主键值(") + aKey + QStringLiteral("):");
    const QString insertPrefix =
        QStringLiteral("服务器有 本地没有, 正在新增记录-主键值(") + aKey + QStringLiteral("):");

    // Deletion pass: the shop's rows whose key headquarters lacks, in the shop's order.
    // One index, the server's and then the shop's: its memory serves both.
    TKeyIndex index;
    index.Reset(server, serverKey, server.size());
    for (std::size_t row = 0; row < server.size(); ++row) index.Add(int(row));
    std::vector<bool> deleted(local.size(), false);
    for (std::size_t row = 0; row < local.size(); ++row) {
        const TValue& key = local[row].Values[static_cast<std::size_t>(localKey)];
        if (FindRow(index, key, serverKeyType) >= 0) continue;
        aLog(deletePrefix + KeyText(key));
        deleted[row] = true;
        ++diff.Deleted;
    }

    // The rows that stay, by key: the first one of a key is the one that is found.
    index.Reset(local, localKey, local.size() - std::size_t(diff.Deleted));
    for (std::size_t row = 0; row < local.size(); ++row) {
        if (!deleted[row]) index.Add(int(row));
    }

    // Update and insert pass, in headquarters' order. Amended values are kept per shop row, so a key that
    // headquarters sends twice amends the one row twice, as editing it in place would.
    std::vector<int> amendedAt(local.size(), -1);  // index in amendedValues, per shop row
    std::vector<std::vector<TValue>> amendedValues;
    std::vector<int> amendedOrder;
    std::vector<std::vector<TValue>> inserted;
    const std::int64_t total = static_cast<std::int64_t>(server.size());
    const std::int64_t step = std::max<std::int64_t>(5000, total / 10);
    const int clientFields[] = {aLocal.FieldIndex(u"F_AUTOID"), aLocal.FieldIndex(u"F_SHOPID"),
                                aLocal.FieldIndex(u"F_NAME")};
    const int serverClientFields[] = {aServer.FieldIndex(u"F_AUTOID"), aServer.FieldIndex(u"F_SHOPID"),
                                      aServer.FieldIndex(u"F_NAME")};
    for (std::size_t row = 0; row < server.size(); ++row) {
        const dataset::TRowValues& serverValues = server[row].Values;
        const TValue& key = serverValues[static_cast<std::size_t>(serverKey)];
        const int localRow = FindRow(index, key, localKeyType);
        if (localRow >= 0) {
            const QString keyText = KeyText(key);
            aLog(amendPrefix + keyText);
            const int current = amendedAt[std::size_t(localRow)];
            const std::vector<TValue>* amended =
                current >= 0 ? &amendedValues[std::size_t(current)] : nullptr;
            const dataset::TRowValues& stored = local[static_cast<std::size_t>(localRow)].Values;
            // The row as amended so far.
            const auto now = [&](std::size_t aField) -> const TValue& {
                return amended ? (*amended)[aField] : stored[aField];
            };
            const std::size_t nowSize = amended ? amended->size() : stored.size();
            std::vector<TValue> values;
            bool changed = false;
            const auto change = [&](int aField, TValue aValue) {
                if (!changed) values = amended ? *amended : stored.ToVector();
                changed = true;
                values[static_cast<std::size_t>(aField)] = std::move(aValue);
            };
            if (!client) {
                aLog(fieldsPrefix + keyText);
                if (serverValues.size() > nowSize) {
                    throw ENuvException(QStringLiteral("本地表 %1 的字段少于服务器表(%2 < %3)")
                                            .arg(aTable)
                                            .arg(nowSize)
                                            .arg(serverValues.size()));
                }
                for (std::size_t field = 0; field < serverValues.size(); ++field) {
                    TValue converted;
                    if (Differs(serverValues[field], now(field), localFields[field], converted))
                        change(int(field), std::move(converted));
                }
            } else {
                for (int i = 0; i < 3; ++i) {
                    if (clientFields[i] < 0 || serverClientFields[i] < 0) {
                        throw ENuvException(
                            QStringLiteral("表 T_CLIENT 缺少字段 F_AUTOID、F_SHOPID 或 F_NAME"));
                    }
                }
                const TValue& sAuto = serverValues[std::size_t(serverClientFields[0])];
                const TValue& sShop = serverValues[std::size_t(serverClientFields[1])];
                const TValue& sName = serverValues[std::size_t(serverClientFields[2])];
                const bool same = sAuto.AsInteger() == now(std::size_t(clientFields[0])).AsInteger() &&
                                  sShop.AsString() == now(std::size_t(clientFields[1])).AsString() &&
                                  sName.AsString() == now(std::size_t(clientFields[2])).AsString();
                if (!same) {
                    aLog(QStringLiteral("会员信息的AUTOID SHOPID NAME 不一致 正在更新..."));
                    for (int i = 0; i < 3; ++i) {
                        const TValue& value = serverValues[std::size_t(serverClientFields[i])];
                        const dataset::TFieldDef& field = localFields[std::size_t(clientFields[i])];
                        if (!(value.IsNull() && now(std::size_t(clientFields[i])).IsNull()))
                            change(clientFields[i], AsLocal(value, field));
                    }
                }
            }
            if (changed) {
                if (current < 0) {
                    amendedAt[std::size_t(localRow)] = int(amendedValues.size());
                    amendedValues.push_back(std::move(values));
                    amendedOrder.push_back(localRow);
                } else {
                    amendedValues[std::size_t(current)] = std::move(values);
                }
            }
        } else {
            aLog(insertPrefix + KeyText(key));
            inserted.push_back(InsertRowFor(aTable, aServer, int(row), localFields));
        }
        const std::int64_t compared = static_cast<std::int64_t>(row) + 1;
        if (aProgress && total > 5000 && (compared % step == 0 || compared == total))
            aProgress(compared, total);
    }

    for (std::size_t row = 0; row < local.size(); ++row) {
        if (deleted[row]) diff.Delta.AddDeleted(std::move(local[row].Values));
    }
    for (int row : amendedOrder) {
        std::vector<TValue>& values = amendedValues[std::size_t(amendedAt[std::size_t(row)])];
        dataset::TRowValues& original = local[static_cast<std::size_t>(row)].Values;
        // A row amended back to what it held is no change at all.
        if (original == values) continue;
        diff.Delta.AddModified(std::move(original), dataset::TRowValues(std::move(values)));
        ++diff.Amended;
    }
    for (std::vector<TValue>& values : inserted) {
        diff.Delta.AddInserted(std::move(values));
        ++diff.Inserted;
    }
    return diff;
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
