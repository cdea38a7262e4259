/*
 * Builds and reads delta bundles: a TMemDataSet with a text table-name field and a blob field, one
 * row per table, each blob holding an encoded TDataPacket. Writers call CreateDeltaBundle first,
 * then AddTableDelta or AddTablePacket once per table; each appends, fills and posts one row.
 * Readers check the packet's shape with IsDeltaBundle, then either decode every row under one
 * shared size budget (ReadDeltaBundle) or decode only the first row whose name matches
 * (FindBundleDelta). Decode failures are rethrown as EPacketError naming the row index and table.
 */
#include "platform/dataset/DeltaBundle.h"

#include <algorithm>
#include <cstdint>

#include "platform/dataset/DataSetError.h"

namespace nuv::dataset {

TFieldDefs DeltaBundleFields() {
    return {TFieldDef(QString::fromLatin1(kBundleTableField), TFieldType::String, kBundleTableSize),
            TFieldDef(QString::fromLatin1(kBundleDeltaField), TFieldType::Blob)};
}

void CreateDeltaBundle(TMemDataSet& aBundle) {
    aBundle.Close();
    aBundle.SetFieldDefs(DeltaBundleFields());
    aBundle.CreateDataSet();
}

// The change log is encoded into the bundle before the table is emptied and closed, so if
// AddTablePacket throws, aTable is left open with its changes.
bool AddTableDelta(TMemDataSet& aBundle, const QString& aTableName, TMemDataSet& aTable) {
    if (!aTable.Active() || aTable.ChangeCount() <= 0) return false;
    AddTablePacket(aBundle, aTableName, aTable.Delta());
    aTable.EmptyDataSet();
    aTable.Close();
    return true;
}

// If filling or posting throws, Cancel drops the half-built appended row so the bundle holds only
// complete rows, and the exception then propagates.
void AddTablePacket(TMemDataSet& aBundle, const QString& aTableName, const TDataPacket& aPacket) {
    aBundle.Append();
    try {
        aBundle.FieldByName(QString::fromLatin1(kBundleTableField)).SetAsString(aTableName);
        aBundle.FieldByName(QString::fromLatin1(kBundleDeltaField)).SetAsBytes(aPacket.Encode());
        aBundle.Post();
    } catch (...) {
        aBundle.Cancel();
        throw;
    }
}

bool IsDeltaBundle(const TDataPacket& aPacket) {
    // A delta packet or any field count other than two is refused before names are looked up; the
    // table field may be any text type, while the delta field must be Blob.
    if (aPacket.IsDelta() || aPacket.FieldCount() != 2) return false;
    const int table = aPacket.FieldIndex(QString::fromLatin1(kBundleTableField));
    const int delta = aPacket.FieldIndex(QString::fromLatin1(kBundleDeltaField));
    return table >= 0 && delta >= 0 &&
           IsTextType(aPacket.Fields()[static_cast<std::size_t>(table)].DataType) &&
           aPacket.Fields()[static_cast<std::size_t>(delta)].DataType == TFieldType::Blob;
}

std::vector<TBundleEntry> ReadDeltaBundle(const TDataPacket& aBundle) {
    if (!IsDeltaBundle(aBundle))
        throw EPacketError(QStringLiteral("not a delta bundle (expected the fields F_Table and F_Delta)"));
    const int table = aBundle.FieldIndex(QString::fromLatin1(kBundleTableField));
    const int delta = aBundle.FieldIndex(QString::fromLatin1(kBundleDeltaField));
    // Each packet is bounded by its own size; together they are bounded by the size of them all, so that
    // many small packets cannot add up to what one of their size could not take.
    std::size_t wire = 0;
    // First pass: sums the encoded sizes of the non-null blobs only, which sets the budget for all
    // rows together.
    for (int r = 0; r < aBundle.RowCount(); ++r) {
        const TValue& bytes = aBundle.Value(r, delta);
        if (!bytes.IsNull()) wire += static_cast<std::size_t>(bytes.BytesRef().size());
    }
    // The budget is wire times kDecodeFactor, clamped between kDecodeFloor and DecodeCeiling; an
    // overflowing product saturates to SIZE_MAX, so the ceiling applies. If every F_Delta is null,
    // wire is 0 and the floor applies.
    const std::size_t budget =
        std::min(TDataPacket::DecodeCeiling(),
                 std::max(TDataPacket::kDecodeFloor, wire > SIZE_MAX / TDataPacket::kDecodeFactor
                                                         ? SIZE_MAX
                                                         : wire * TDataPacket::kDecodeFactor));
    std::size_t used = 0;
    std::vector<TBundleEntry> entries;
    entries.reserve(aBundle.Rows().size());
    for (int r = 0; r < aBundle.RowCount(); ++r) {
        TBundleEntry entry;
        entry.TableName = aBundle.Value(r, table).AsString();
        const TValue& bytes = aBundle.Value(r, delta);
        if (!bytes.IsNull()) {
            try {
                entry.Packet = TDataPacket::Decode(bytes.BytesRef());
            } catch (const EPacketError& e) {
                throw EPacketError(
                    QStringLiteral("delta bundle row %1 (%2): %3").arg(r).arg(entry.TableName, e.Message()));
            }
            // Modified rows count two cell sets (values and original), other rows one; present
            // counts the present cells of both sets, and both feed the running estimate.
            std::size_t cellSets = 0, present = 0;
            for (const TPacketRow& row : entry.Packet->Rows()) {
                cellSets += row.Kind == TRowKind::Modified ? 2 : 1;
                present += row.Values.PresentCount() + row.Original.PresentCount();
            }
            used +=
                TDataPacket::DecodedSizeEstimate(static_cast<std::size_t>(entry.Packet->FieldCount()),
                                                 static_cast<std::size_t>(entry.Packet->RowCount()), cellSets,
                                                 present, static_cast<std::size_t>(bytes.BytesRef().size()));
            // Checked after each row, so decoding stops at the first row that pushes the total
            // over. The message rounds the budget up to whole mebibytes, so a 1-byte budget
            // reports 1.
            if (used > budget)
                throw EPacketError(
                    QStringLiteral("delta bundle refused: its %1 packets of %2 bytes would take more "
                                   "than the %3 MB allowed for them")
                        .arg(aBundle.RowCount())
                        .arg(wire)
                        .arg((budget + (1u << 20) - 1) >> 20));
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<TDataPacket> FindBundleDelta(const TDataPacket& aBundle, QStringView aTableName) {
    if (!IsDeltaBundle(aBundle))
        throw EPacketError(QStringLiteral("not a delta bundle (expected the fields F_Table and F_Delta)"));
    const int table = aBundle.FieldIndex(QString::fromLatin1(kBundleTableField));
    const int delta = aBundle.FieldIndex(QString::fromLatin1(kBundleDeltaField));
    for (int r = 0; r < aBundle.RowCount(); ++r) {
        const TValue& name = aBundle.Value(r, table);
        // Rows with a null name are skipped. The first match wins even when its F_Delta is null,
        // which returns nullopt without searching later rows.
        if (name.IsNull() || name.AsString().compare(aTableName, Qt::CaseInsensitive) != 0) continue;
        const TValue& bytes = aBundle.Value(r, delta);
        if (bytes.IsNull()) return std::nullopt;
        try {
            // No shared budget is applied here, because only the matching row is decoded.
            return TDataPacket::Decode(bytes.BytesRef());
        } catch (const EPacketError& e) {
            throw EPacketError(
                QStringLiteral("delta bundle row %1 (%2): %3").arg(r).arg(name.AsString(), e.Message()));
        }
    }
    return std::nullopt;
}

}  // namespace nuv::dataset
