/*
 * Rows of a data packet are written into a memory dataset by field name. Rows can be appended,
 * laid over the current row, replace the whole dataset, or be merged into a copy keyed on one
 * field. FieldsByName matches packet columns to target fields once per call, and unmatched columns
 * are skipped. SetIfDifferent makes an edit post only when some value actually changed, and the
 * edit is cancelled otherwise.
 */
#include "sync/PacketRowsUnt.h"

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
    // One entry per packet column, in packet order, so entry i lines up with packet column i.
    std::vector<TField*> fields;
    fields.reserve(aPacket.Fields().size());
    for (const auto& def : aPacket.Fields()) fields.push_back(aTarget.FindField(def.Name));
    return fields;
}

// Hashes by TValue::Hash; the set compares keys with TValue's equality.
struct TKeyHash {
    std::size_t operator()(const TValue& aValue) const { return aValue.Hash(); }
};
using TKeySet = std::unordered_set<TValue, TKeyHash>;

}  // namespace

// A non-null value is converted to the field's type before the comparison. The nullness must also
// match, so a null and a value that compare equal still count as a change.
bool SetIfDifferent(TField& aField, const TValue& aValue) {
    const TValue converted = aValue.IsNull() ? TValue() : aValue.ConvertTo(aField.DataType());
    if (aField.Value() == converted && aField.IsNull() == converted.IsNull()) return false;
    aField.SetValue(converted);
    return true;
}

// One new target row per packet row. Required target fields the packet lacks are set to "0" after
// the packet's values. Packet columns the target lacks are ignored.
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

// Works on the target's current row and returns true when at least one edit was posted.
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

// The target's old fields and rows are dropped; it takes the packet's field definitions and then
// its rows.
void ReplaceWithPacket(TMemDataSet& aTarget, const TDataPacket& aPacket) {
    aTarget.Close();
    aTarget.ClearFieldDefs();
    aTarget.SetFieldDefs(aPacket.Fields());
    aTarget.CreateDataSet();
    AppendPacketRows(aTarget, aPacket);
}

// Throws ENuvException when either dataset lacks aKeyField. The merge then deletes copy rows whose
// key the source lacks, when DeleteMissing is set. Next it edits matching rows and appends rows
// for new keys.
void MergeIntoCopy(const QString& aTable, TMemDataSet& aSource, TMemDataSet& aCopy, const QString& aKeyField,
                   const TMergeRules& aRules) {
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
    while (aRules.DeleteMissing && !aCopy.Eof()) {
        // The copy's key is converted to the source key's type, so the lookup finds it even when
        // the two key fields differ in type.
        if (sourceKeys.count(copyKey->Value().ConvertTo(sourceKey->DataType())) == 0) {
            aCopy.Delete();  // the cursor moves to the next row
        } else {
            aCopy.Next();
        }
    }

    const std::vector<TField*> fields = FieldsByName(aCopy, source);
    // The fields an existing copy row keeps as they are.
    std::vector<TField*> edited = fields;
    for (TField*& field : edited) {
        // KeepFields match case-insensitively and apply only to rows that already exist. Appended
        // rows below set every matched field.
        if (field && aRules.KeepFields.contains(field->FieldName(), Qt::CaseInsensitive)) field = nullptr;
    }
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
                if (edited[i] && SetIfDifferent(*edited[i], source.Value(row, static_cast<int>(i)))) {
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

// The dataset is closed and its field definitions cleared before SetData takes the packet. A
// caller that passes a temporary or uses std::move avoids copying the rows.
void LoadRows(dataset::TMemDataSet& aDataSet, dataset::TDataPacket aPacket) {
    aDataSet.Close();
    aDataSet.ClearFieldDefs();
    aDataSet.SetData(std::move(aPacket));
}

}  // namespace nuv
