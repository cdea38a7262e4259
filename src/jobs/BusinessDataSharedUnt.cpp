#include "jobs/BusinessDataSharedUnt.h"

#include "platform/db/SqlDialect.h"
#include "util/DateFormatUnt.h"
#include "util/NuvException.h"

#include <unordered_set>
#include <vector>

namespace nuv {

using dataset::TDataPacket;
using dataset::TField;
using dataset::TMemDataSet;
using dataset::TValue;

namespace {

// For each packet field, the target field of the same name (nullptr when the target has none).
std::vector<TField*> FieldsByName(const TMemDataSet& aTarget, const TDataPacket& aPacket) {
    std::vector<TField*> fields;
    fields.reserve(aPacket.Fields().size());
    for (const auto& def : aPacket.Fields()) fields.push_back(aTarget.FindField(def.Name));
    return fields;
}

// Sets aField to aValue unless it already holds that value (compared as the field's type).
bool SetIfDifferent(TField& aField, const TValue& aValue) {
    const TValue converted = aValue.IsNull() ? TValue() : aValue.ConvertTo(aField.DataType());
    if (aField.Value() == converted && aField.IsNull() == converted.IsNull()) return false;
    aField.SetValue(converted);
    return true;
}

struct TKeyHash {
    std::size_t operator()(const TValue& aValue) const { return aValue.Hash(); }
};
using TKeySet = std::unordered_set<TValue, TKeyHash>;

}  // namespace

QString QuotedId(const QString& aValue) {
    return db::SqlQuoted(aValue);
}

QString GetQuotedFieldList(const TDataPacket& aPacket, const QString& aFieldName) {
    const int index = aPacket.FieldIndex(aFieldName);
    if (index < 0) return {};
    QStringList ids;
    for (int row = 0; row < aPacket.RowCount(); ++row) {
        const TValue& value = aPacket.Value(row, index);
        if (!value.IsNull()) ids << QuotedId(value.AsString());
    }
    return ids.join(QLatin1Char(','));
}

QString GetQuotedFieldList(const TMemDataSet& aDataSet, const QString& aFieldName) {
    if (!aDataSet.Active()) return {};
    return GetQuotedFieldList(aDataSet.DataPacket(), aFieldName);
}

QString GetQuotedIdList(const TMemDataSet& aDataSet) {
    return GetQuotedFieldList(aDataSet, QStringLiteral("F_ID"));
}

QString GetQuotedReceiveIdList(const TMemDataSet& aDataSet) {
    return GetQuotedFieldList(aDataSet, QStringLiteral("F_ReceiveID"));
}

bool BusinessDayCrossesMidnight(const TSystemParameter& aParameters) {
    const QTime start = ParseTimeText(aParameters.BusinessStartTime.trimmed());
    const QTime end = ParseTimeText(aParameters.BusinessEndTime.trimmed());
    if (!start.isValid() || !end.isValid()) {
        throw ENuvException(QStringLiteral("营业时间设置不正确: %1 - %2")
                                .arg(aParameters.BusinessStartTime, aParameters.BusinessEndTime));
    }
    return start >= end;
}

TBusinessDayWindow BusinessDayWindow(const QDate& aBaseDate, const TSystemParameter& aParameters,
                                     const QTime& aNow) {
    if (!aBaseDate.isValid()) throw ENuvException(QStringLiteral("日期不正确"));
    const bool crosses = BusinessDayCrossesMidnight(aParameters);
    const QTime end = ParseTimeText(aParameters.BusinessEndTime.trimmed());
    TBusinessDayWindow window;
    window.Day = aBaseDate;
    // Before the end of last night's business day, the day in progress is yesterday's.
    if (crosses && !(aNow > end)) window.Day = aBaseDate.addDays(-1);
    window.Start = DateText(window.Day) + QLatin1Char(' ') + aParameters.BusinessStartTime;
    window.End = DateText(crosses ? window.Day.addDays(1) : window.Day) + QLatin1Char(' ') +
                 aParameters.BusinessEndTime;
    return window;
}

void AppendPacketRows(TMemDataSet& aTarget, const TDataPacket& aPacket) {
    const std::vector<TField*> fields = FieldsByName(aTarget, aPacket);
    // The target's not-null columns the packet does not carry: "0" keeps headquarters' insert valid.
    std::vector<TField*> defaulted;
    for (int i = 0; i < aTarget.FieldCount(); ++i) {
        TField& field = aTarget.Fields(i);
        if (field.Required() && aPacket.FieldIndex(field.FieldName()) < 0) defaulted.push_back(&field);
    }
    for (int row = 0; row < aPacket.RowCount(); ++row) {
        aTarget.Append();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i]) fields[i]->SetValue(aPacket.Value(row, static_cast<int>(i)));
        }
        for (TField* field : defaulted) field->SetAsString(QStringLiteral("0"));
        aTarget.Post();
    }
}

bool EditWithPacket(TMemDataSet& aTarget, const TDataPacket& aPacket) {
    const std::vector<TField*> fields = FieldsByName(aTarget, aPacket);
    bool changed = false;
    for (int row = 0; row < aPacket.RowCount(); ++row) {
        aTarget.Edit();
        bool rowChanged = false;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i] && SetIfDifferent(*fields[i], aPacket.Value(row, static_cast<int>(i)))) {
                rowChanged = true;
            }
        }
        if (rowChanged) {
            aTarget.Post();
            changed = true;
        } else {
            aTarget.Cancel();
        }
    }
    return changed;
}

void ReplaceWithPacket(TMemDataSet& aTarget, const TDataPacket& aPacket) {
    aTarget.Close();
    aTarget.ClearFieldDefs();
    aTarget.SetFieldDefs(aPacket.Fields());
    aTarget.CreateDataSet();
    AppendPacketRows(aTarget, aPacket);
}

void MergeIntoCopy(const QString& aTable, TMemDataSet& aSource, TMemDataSet& aCopy,
                   const QString& aKeyField) {
    TField* sourceKey = aSource.FindField(aKeyField);
    TField* copyKey = aCopy.FindField(aKeyField);
    if (!sourceKey || !copyKey) {
        throw ENuvException(QStringLiteral("%1 没有字段 %2").arg(aTable, aKeyField));
    }
    const TDataPacket source = aSource.DataPacket();
    const int keyIndex = source.FieldIndex(aKeyField);
    TKeySet sourceKeys;
    for (int row = 0; row < source.RowCount(); ++row) sourceKeys.insert(source.Value(row, keyIndex));

    // Rows the source no longer has: deleted in the copy, so the deletion travels with the save.
    aCopy.First();
    while (!aCopy.Eof()) {
        if (sourceKeys.count(copyKey->Value().ConvertTo(sourceKey->DataType())) == 0) {
            aCopy.Delete();  // the cursor moves to the next row
        } else {
            aCopy.Next();
        }
    }

    const std::vector<TField*> fields = FieldsByName(aCopy, source);
    std::vector<TField*> defaulted;
    for (int i = 0; i < aCopy.FieldCount(); ++i) {
        TField& field = aCopy.Fields(i);
        if (field.Required() && source.FieldIndex(field.FieldName()) < 0) defaulted.push_back(&field);
    }
    for (int row = 0; row < source.RowCount(); ++row) {
        const TValue& key = source.Value(row, keyIndex);
        if (aCopy.Locate(aKeyField, key)) {
            aCopy.Edit();
            bool changed = false;
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i] && SetIfDifferent(*fields[i], source.Value(row, static_cast<int>(i)))) {
                    changed = true;
                }
            }
            if (changed) {
                aCopy.Post();
            } else {
                aCopy.Cancel();
            }
        } else {
            aCopy.Append();
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i]) fields[i]->SetValue(source.Value(row, static_cast<int>(i)));
            }
            for (TField* field : defaulted) field->SetAsString(QStringLiteral("0"));
            aCopy.Post();
        }
    }
}

void MergeRowsByFieldIndex(TMemDataSet& aLocal, TMemDataSet& aServerCopy, bool aFirstRowOnly) {
    if (!aLocal.Active() || !aServerCopy.Active()) return;
    const TDataPacket local = aLocal.DataPacket();
    const int key = local.FieldIndex(u"F_ID");
    const int count = std::min(local.FieldCount(), aServerCopy.FieldCount());
    const int rows = aFirstRowOnly ? std::min(1, local.RowCount()) : local.RowCount();
    for (int row = 0; row < rows; ++row) {
        const bool found = key >= 0 && aServerCopy.Locate(u"F_ID", local.Value(row, key));
        if (found) {
            aServerCopy.Edit();
            bool changed = false;
            for (int i = 0; i < count; ++i) {
                if (SetIfDifferent(aServerCopy.Fields(i), local.Value(row, i))) changed = true;
            }
            if (changed) {
                aServerCopy.Post();
            } else {
                aServerCopy.Cancel();
            }
        } else {
            aServerCopy.Append();
            for (int i = 0; i < count; ++i) aServerCopy.Fields(i).SetValue(local.Value(row, i));
            aServerCopy.Post();
        }
    }
}

dataset::TDataPacket NeedLocalRows(TPacketVariant aPacket, const QString& aWhat) {
    if (!aPacket) throw ENuvException(QStringLiteral("读取本地数据失败: ") + aWhat);
    return std::move(*aPacket);
}

dataset::TDataPacket NeedServerRows(TPacketVariant aPacket, const QString& aWhat) {
    if (!aPacket) throw ENuvException(QStringLiteral("总部没有返回数据: ") + aWhat);
    return std::move(*aPacket);
}

void LoadRows(dataset::TMemDataSet& aDataSet, dataset::TDataPacket aPacket) {
    aDataSet.Close();
    aDataSet.ClearFieldDefs();
    aDataSet.SetData(std::move(aPacket));
}

}  // namespace nuv
