/*
 * Builds and reads data packets. Fields are defined first; rows then enter through AddChecked,
 * which checks that the row kind suits the packet kind and that the value counts match the fields,
 * and fits each value to its field before storing. The vector and TRowValues overloads differ only
 * in how the values arrive. Value reads a row's current values, which for a deleted row are its
 * originals.
 */
#include "platform/dataset/DataPacket.h"

#include "platform/dataset/DataSetError.h"
#include "platform/dataset/FieldValueRules.h"

namespace nuv::dataset {

bool TPacketRow::IsChanged(int aIndex) const {
    switch (Kind) {
        case TRowKind::Modified:
            // A modified field counts as changed when the new value differs from the original
            // under TValue equality, so equal numbers of different kinds do not count.
            return !(Values.at(aIndex) == Original.at(aIndex));
        case TRowKind::Inserted:
            // An insert has no original to compare with, so every non-null value counts as a
            // change and a null one does not.
            return !Values.at(aIndex).IsNull();
        default:
            return false;
    }
}

TDataPacket::TDataPacket(TFieldDefs aFields, TPacketKind aKind) : FKind(aKind) {
    for (const TFieldDef& def : aFields) AddField(def);
}

int TDataPacket::FieldIndex(QStringView aName) const {
    return IndexOfField(FFields, aName);
}

void TDataPacket::AddField(const TFieldDef& aDef) {
    // Each row holds exactly one value per field, so a field added after rows exist would leave
    // those rows short.
    if (!FRows.empty())
        throw EDataSetError(QStringLiteral("a field cannot be added to a packet that has rows"));
    if (aDef.Name.isEmpty()) throw EDataSetError(QStringLiteral("a field needs a name"));
    // FieldIndex ignores case, so "ID" and "id" count as the same name and the second is refused.
    if (FieldIndex(aDef.Name) >= 0)
        throw EDataSetError(QStringLiteral("Field '%1' is defined twice").arg(aDef.Name));
    FFields.push_back(aDef);
}

void TDataPacket::AddRow(std::vector<TValue> aValues) {
    AddChecked(TRowKind::Data, TRowValues(std::move(aValues)), {});
}

void TDataPacket::AddInserted(std::vector<TValue> aValues) {
    AddChecked(TRowKind::Inserted, TRowValues(std::move(aValues)), {});
}

void TDataPacket::AddModified(std::vector<TValue> aOriginal, std::vector<TValue> aValues) {
    AddChecked(TRowKind::Modified, TRowValues(std::move(aValues)), TRowValues(std::move(aOriginal)));
}

void TDataPacket::AddDeleted(std::vector<TValue> aOriginal) {
    AddChecked(TRowKind::Deleted, {}, TRowValues(std::move(aOriginal)));
}

void TDataPacket::AddRow(TRowValues aValues) {
    AddChecked(TRowKind::Data, std::move(aValues), {});
}

void TDataPacket::AddInserted(TRowValues aValues) {
    AddChecked(TRowKind::Inserted, std::move(aValues), {});
}

void TDataPacket::AddModified(TRowValues aOriginal, TRowValues aValues) {
    AddChecked(TRowKind::Modified, std::move(aValues), std::move(aOriginal));
}

void TDataPacket::AddDeleted(TRowValues aOriginal) {
    AddChecked(TRowKind::Deleted, {}, std::move(aOriginal));
}

void TDataPacket::AddChecked(TRowKind aKind, TRowValues aValues, TRowValues aOriginal) {
    // Data packets take only plain rows, and delta packets only Inserted, Modified or Deleted
    // rows. A mismatch is refused before anything is stored.
    const bool deltaRow = aKind != TRowKind::Data;
    if (deltaRow != IsDelta())
        throw EDataSetError(IsDelta() ? QStringLiteral("a delta packet holds only changed rows")
                                      : QStringLiteral("a data packet holds only plain rows"));
    const bool hasValues = aKind != TRowKind::Deleted;
    const bool hasOriginal = aKind == TRowKind::Modified || aKind == TRowKind::Deleted;
    const std::size_t count = FFields.size();
    // With 3 fields, AddModified needs 3 originals and 3 values, AddDeleted needs 3 originals and
    // no values, and AddInserted needs 3 values and no originals.
    if ((hasValues && aValues.size() != count) || (!hasValues && !aValues.empty()) ||
        (hasOriginal && aOriginal.size() != count) || (!hasOriginal && !aOriginal.empty()))
        throw EDataSetError(QStringLiteral("a row of %1 values does not match the %2 fields of the packet")
                                .arg(hasValues ? aValues.size() : aOriginal.size())
                                .arg(count));
    // Nulls fit every field. A value that becomes a null (an empty text for a number field) gives up its
    // place in the row's block.
    const auto fitRow = [&](TRowValues& aRow) {
        bool nulled = false;
        // Every check and conversion that can throw runs before the push_back at the end, so a
        // refused row leaves the packet as it was.
        aRow.ForEachPresent([&](std::size_t aIndex, TValue& aValue) {
            detail::FitInPlace(aValue, FFields[aIndex]);
            nulled = nulled || aValue.IsNull();
        });
        // The row is rebuilt only when some value became null; a row with no new nulls keeps the
        // block it was built with.
        if (nulled) aRow = TRowValues(aRow.TakeVector());
    };
    fitRow(aValues);
    fitRow(aOriginal);
    FRows.push_back(TPacketRow{aKind, std::move(aValues), std::move(aOriginal)});
}

const TValue& TDataPacket::Value(int aRow, int aField) const {
    // Both indexes are range-checked, so a bad row or field raises EDataSetError instead of
    // reading outside the vectors.
    if (aRow < 0 || aRow >= RowCount() || aField < 0 || aField >= FieldCount())
        throw EDataSetError(
            QStringLiteral("no value at row %1, field %2 of the packet").arg(aRow).arg(aField));
    return FRows[static_cast<std::size_t>(aRow)].Current()[static_cast<std::size_t>(aField)];
}

const TValue& TDataPacket::Value(int aRow, QStringView aFieldName) const {
    // The name is resolved through the same case-insensitive lookup as FieldIndex; a missing name
    // raises before any row is touched.
    const int field = FieldIndex(aFieldName);
    if (field < 0) throw EDataSetError(QStringLiteral("Field '%1' not found in the packet").arg(aFieldName));
    return Value(aRow, field);
}

}  // namespace nuv::dataset
