// TDataPacket: the unit in which data moves between the databases, the rules and headquarters: the field
// definitions and rows of a result set, or the change log (delta) of one table. A plain value: copy it,
// move it, use it from one thread at a time.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/dataset/DataValue.h"
#include "platform/dataset/FieldDef.h"
#include "platform/dataset/RowValues.h"

namespace nuv::dataset {

enum class TPacketKind { Data, Delta };

enum class TRowKind {
    Data,      // a plain row of a data packet: Values
    Inserted,  // delta: Values is the new row
    Modified,  // delta: Original is the row before, Values the row after
    Deleted,   // delta: Original is the row that was deleted
};

struct TPacketRow {
    TRowKind Kind = TRowKind::Data;
    TRowValues Values;    // Data, Inserted, Modified; empty for Deleted
    TRowValues Original;  // Modified, Deleted; empty otherwise

    // The row as it is now (Data, Inserted, Modified) or was (Deleted).
    const TRowValues& Current() const { return Kind == TRowKind::Deleted ? Original : Values; }
    // Modified rows: whether field aIndex changed; Inserted: whether it is not null.
    bool IsChanged(int aIndex) const;
};

class TDataPacket {
  public:
    // The version written by Encode and the only one Decode accepts.
    static constexpr std::uint32_t kFormatVersion = 1;

    TDataPacket() = default;
    explicit TDataPacket(TFieldDefs aFields, TPacketKind aKind = TPacketKind::Data);

    TPacketKind Kind() const { return FKind; }
    bool IsDelta() const { return FKind == TPacketKind::Delta; }

    const TFieldDefs& Fields() const { return FFields; }
    int FieldCount() const { return static_cast<int>(FFields.size()); }
    // Case-insensitive; -1 when missing.
    int FieldIndex(QStringView aName) const;
    int FieldIndex(const char* aName) const { return FieldIndex(QString::fromUtf8(aName)); }
    // Appends a field. Throws EDataSetError when the name is empty or taken, or when rows exist already.
    void AddField(const TFieldDef& aDef);

    const std::vector<TPacketRow>& Rows() const { return FRows; }
    int RowCount() const { return static_cast<int>(FRows.size()); }
    bool IsEmpty() const { return FRows.empty(); }
    void ReserveRows(std::size_t aCount) { FRows.reserve(aCount); }
    // Moves the rows out (for a consumer that keeps them); the packet keeps its fields and has no rows.
    std::vector<TPacketRow> TakeRows() { return std::exchange(FRows, {}); }

    // Appends a row (one value per field, in field order). Each value is converted to its field's type
    // (TValue::ConvertTo) and checked against the field's size. Throws EDataSetError on a wrong count
    // or a value that does not fit; the packet is unchanged then.
    void AddRow(std::vector<TValue> aValues);       // Data packets
    void AddInserted(std::vector<TValue> aValues);  // Delta packets
    void AddModified(std::vector<TValue> aOriginal, std::vector<TValue> aValues);
    void AddDeleted(std::vector<TValue> aOriginal);
    // The same for rows already held compactly (another packet's rows of the same layout, for one).
    void AddRow(TRowValues aValues);
    void AddInserted(TRowValues aValues);
    void AddModified(TRowValues aOriginal, TRowValues aValues);
    void AddDeleted(TRowValues aOriginal);

    // Value of a row's current values (TPacketRow::Current) by field index or name.
    const TValue& Value(int aRow, int aField) const;
    const TValue& Value(int aRow, QStringView aFieldName) const;
    const TValue& Value(int aRow, const char* aFieldName) const {
        return Value(aRow, QString::fromUtf8(aFieldName));
    }

    // The binary form (protobuf, with a magic number and kFormatVersion). Never empty, so an empty
    // byte array can stand for "no packet" where a caller needs that.
    QByteArray Encode() const;
    // Throws EPacketError with a clear message for anything that is not a well-formed packet of this
    // version: never crashes, hangs or allocates more than a small multiple of the input's size. Before
    // the rows are made, the memory they will take is reckoned from the counts and null maps; a packet
    // whose rows would take more than kDecodeFactor times its size (or kDecodeFloor, whichever is more),
    // or more than the process's DecodeCeiling, is refused. Nulls cost a bit each, as on the wire.
    static TDataPacket Decode(QByteArrayView aBytes);

    static constexpr std::size_t kDecodeFactor = 128;
    static constexpr std::size_t kDecodeFloor = std::size_t(64) << 20;
    // The most memory one decoded packet may take, for the whole process (default 1 GB; the
    // headquarters server sets its configured limit at start). Any thread.
    static void SetDecodeCeiling(std::size_t aBytes);
    static std::size_t DecodeCeiling();
    // The memory the rows of a packet of that shape take at most (row records, cell blocks, the values
    // that are not null and text): aCellSets sets of aFields cells, aPresentCells of them not null.
    static std::size_t DecodedSizeEstimate(std::size_t aFields, std::size_t aRows, std::size_t aCellSets,
                                           std::size_t aPresentCells, std::size_t aPayloadBytes);

  private:
    void AddChecked(TRowKind aKind, TRowValues aValues, TRowValues aOriginal);

    TPacketKind FKind = TPacketKind::Data;
    TFieldDefs FFields;
    std::vector<TPacketRow> FRows;
};

}  // namespace nuv::dataset
