// The binary form of TDataPacket (proto/packet.proto). The decoder trusts nothing: every count, range
// and text is checked against the field list before it becomes a value.
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>

#include "packet.pb.h"
#include "platform/dataset/DataPacket.h"
#include "platform/dataset/DataSetError.h"

namespace nuv::dataset {
namespace {

namespace pb = nuv::packet;

// Written as a fixed32 in field 1 and compared exactly on decode; any other value gives "not a
// data packet".
constexpr std::uint32_t kMagic = 0x5056554E;  // "NUVP"
// The most field definitions a decoded packet may have. It is checked before any field message is
// parsed.
constexpr int kMaxFields = 4096;
// Dates travel as the Julian day minus this constant, so a date equal to it is written as 0.
constexpr std::int64_t kJulian2000 = 2451545;
// Together with kJulianLast, this bounds the wire date. IntValue accepts only kJulianFirst -
// kJulian2000 through kJulianLast - kJulian2000.
constexpr std::int64_t kJulianFirst = 1721426;  // 0001-01-01
constexpr std::int64_t kJulianLast = 5373484;   // 9999-12-31

// Lanes of the Cells message.
enum class TLane { Int, Float, Text, Blob };

// Chooses which repeated list of a Cells message holds a non-null value. EncodeCells appends in
// field order and TCellsReader reads each lane back in field order, so both must use this same
// mapping. Every type not listed falls to the Int lane.
TLane LaneOf(TFieldType aType) {
    switch (aType) {
        case TFieldType::String:
        case TFieldType::Memo:
        case TFieldType::Decimal:
            return TLane::Text;
        case TFieldType::Float:
            return TLane::Float;
        case TFieldType::Blob:
            return TLane::Blob;
        default:
            return TLane::Int;
    }
}

pb::FieldType ToWire(TFieldType aType) {
    // The wire enum is the local value plus one; for example, local 0 is written as 1. Wire value
    // 0 is left for an unset type.
    return static_cast<pb::FieldType>(static_cast<int>(aType) + 1);
}

std::optional<TFieldType> FromWire(int aType) {
    // Wire value 0 and anything above the wire value of Memo give nullopt, which ReadFieldDef
    // reports as an unknown type.
    if (aType < 1 || aType > static_cast<int>(TFieldType::Memo) + 1) return std::nullopt;
    return static_cast<TFieldType>(aType - 1);
}

std::string ToUtf8(const QString& aText) {
    const QByteArray bytes = aText.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

[[noreturn]] void Malformed(const QString& aWhat) {
    throw EPacketError(QStringLiteral("malformed data packet: ") + aWhat);
}

// Checks UTF-8 (no overlong forms, no surrogates, at most U+10FFFF) and counts code points.
bool CheckUtf8(const std::string& aBytes, int& aCodePoints) {
    // Lead bytes 80 to C1 and F5 to FF reach the final else and fail. Every continuation byte must
    // have the top bits 10.
    const auto* p = reinterpret_cast<const unsigned char*>(aBytes.data());
    const auto* end = p + aBytes.size();
    int count = 0;
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
        } else if (c >= 0xC2 && c <= 0xDF) {
            if (end - p < 2 || (p[1] & 0xC0) != 0x80) return false;
            p += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            if (end - p < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return false;
            // E0 followed by a byte below A0 would put a code point under U+0800 into three bytes.
            if (c == 0xE0 && p[1] < 0xA0) return false;   // overlong
            if (c == 0xED && p[1] >= 0xA0) return false;  // surrogate
            p += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            if (end - p < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80)
                return false;
            // F0 followed by a byte below 90 would put a code point under U+10000 into four bytes.
            if (c == 0xF0 && p[1] < 0x90) return false;   // overlong
            if (c == 0xF4 && p[1] >= 0x90) return false;  // above U+10FFFF
            p += 4;
        } else {
            return false;
        }
        ++count;
    }
    // The count is written only on success; on failure aCodePoints keeps its old value.
    aCodePoints = count;
    return true;
}

// Validates first, so bad bytes raise EPacketError and are never converted. The code point count
// is not used here.
QString TextOf(const std::string& aBytes, const QString& aWhat) {
    int codePoints = 0;
    if (!CheckUtf8(aBytes, codePoints)) Malformed(aWhat + QStringLiteral(" is not valid UTF-8"));
    return QString::fromUtf8(aBytes.data(), static_cast<qsizetype>(aBytes.size()));
}

// --- encoding --------------------------------------------------------------------------------------

// Appends the UTF-8 form of a text, without a temporary for the common all-ASCII case.
void AppendUtf8(const QString& aText, std::string* aOut) {
    // Each UTF-16 unit below 0x80 is copied as one byte. The scan stops at the first other unit,
    // and then the whole text goes through toUtf8.
    const qsizetype n = aText.size();
    const char16_t* p = reinterpret_cast<const char16_t*>(aText.constData());
    bool ascii = true;
    for (qsizetype i = 0; i < n && ascii; ++i) ascii = p[i] < 0x80;
    if (ascii) {
        // Both branches replace the whole of *aOut rather than appending to it.
        aOut->resize(static_cast<std::size_t>(n));
        for (qsizetype i = 0; i < n; ++i) (*aOut)[static_cast<std::size_t>(i)] = static_cast<char>(p[i]);
        return;
    }
    const QByteArray bytes = aText.toUtf8();
    aOut->assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void EncodeCells(const TRowValues& aValues, const TFieldDefs& aFields, pb::Cells* aCells) {
    // Clearing first lets Encode reuse one Cells message for every row.
    aCells->Clear();
    const std::size_t n = aFields.size();
    // The map is made only when the first null is met, so a row without nulls sends no map. Field
    // i is bit i%8 of byte i/8; for example, with 10 fields the map has (10+7)/8 = 2 bytes, and
    // field 9 sets bit 1 of byte 1.
    std::string nulls;
    for (std::size_t i = 0; i < n; ++i) {
        const TValue& v = aValues[i];
        if (v.IsNull()) {
            if (nulls.empty()) nulls.assign((n + 7) / 8, '\0');
            nulls[i / 8] = static_cast<char>(nulls[i / 8] | (1 << (i % 8)));
            continue;
        }
        const TFieldDef& def = aFields[i];
        switch (def.DataType) {
            case TFieldType::String:
            case TFieldType::Memo:
                AppendUtf8(v.StringRef(), aCells->add_texts());
                break;
            case TFieldType::Decimal: {
                // A decimal goes into the Text lane in canonical form, the only form TextValue
                // accepts.
                const QByteArray text = v.AsDecimal().Canonical();
                aCells->add_texts(text.constData(), static_cast<std::size_t>(text.size()));
                break;
            }
            case TFieldType::SmallInt:
            case TFieldType::Integer:
            case TFieldType::LargeInt:
                // All three integer widths are written as 64-bit values; the width limits are
                // checked only when decoding.
                aCells->add_ints(v.IntegerRef());
                break;
            case TFieldType::Boolean:
                aCells->add_ints(v.AsBoolean() ? 1 : 0);
                break;
            case TFieldType::Currency:
                aCells->add_ints(v.AsCurrency().Units());
                break;
            case TFieldType::Date:
                aCells->add_ints(v.AsDate().toJulianDay() - kJulian2000);
                break;
            case TFieldType::Time:
                // A time is written as milliseconds since midnight, and a date-time as
                // milliseconds since the TDateTime 2000 epoch.
                aCells->add_ints(v.AsTime().msecsSinceStartOfDay());
                break;
            case TFieldType::DateTime:
                aCells->add_ints(v.AsDateTime().MsSince2000());
                break;
            case TFieldType::Float:
                aCells->add_floats(v.AsFloat());
                break;
            case TFieldType::Blob: {
                const QByteArray& bytes = v.BytesRef();
                aCells->add_blobs(bytes.constData(), static_cast<std::size_t>(bytes.size()));
                break;
            }
        }
    }
    if (!nulls.empty()) aCells->set_nulls(std::move(nulls));
}

pb::RowKind ToWire(TRowKind aKind) {
    switch (aKind) {
        case TRowKind::Data:
            return pb::ROW_DATA;
        case TRowKind::Inserted:
            return pb::ROW_INSERTED;
        case TRowKind::Modified:
            return pb::ROW_MODIFIED;
        case TRowKind::Deleted:
            return pb::ROW_DELETED;
    }
    // Reached only by a value that matches none of the cases. Decode refuses ROW_UNSPECIFIED
    // through its default case.
    return pb::ROW_UNSPECIFIED;
}

// --- decoding --------------------------------------------------------------------------------------

class TCellsReader {
  public:
    // One reader decodes every row of a packet. FRow serves only to label error messages, so
    // Decode calls SetRow before each Read.
    TCellsReader(const TFieldDefs& aFields, int aRow) : FFields(aFields), FRow(aRow) {}
    void SetRow(int aRow) { FRow = aRow; }

    TRowValues Read(const pb::Cells& aCells) {
        const std::size_t n = FFields.size();
        const std::string& nulls = aCells.nulls();
        // A map longer than (n+7)/8 bytes is refused. A shorter one is allowed, and isNull treats
        // each missing byte as all not null.
        if (nulls.size() > (n + 7) / 8) Fail(QStringLiteral("null map longer than the field list"));
        auto isNull = [&](std::size_t i) {
            const std::size_t byte = i / 8;
            return byte < nulls.size() && (static_cast<unsigned char>(nulls[byte]) >> (i % 8)) & 1;
        };
        // The padding bits after the last field must be clear. For example, with 10 fields and a
        // 2-byte map, bits 10 to 15 must be zero.
        for (std::size_t i = n; i < nulls.size() * 8; ++i)
            if (isNull(i)) Fail(QStringLiteral("null map marks a field beyond the field list"));

        // Each lane must hold exactly as many entries as it has non-null fields. This check keeps
        // every index k below in range, and it refuses extra or missing values.
        int expected[4] = {0, 0, 0, 0};
        for (std::size_t i = 0; i < n; ++i)
            if (!isNull(i)) ++expected[static_cast<int>(LaneOf(FFields[i].DataType))];
        // This order matches the TLane enum: Int, Float, Text, Blob.
        const int found[4] = {aCells.ints_size(), aCells.floats_size(), aCells.texts_size(),
                              aCells.blobs_size()};
        static const char* const kLaneNames[4] = {"integer", "float", "text", "blob"};
        for (int lane = 0; lane < 4; ++lane)
            if (expected[lane] != found[lane])
                Fail(QStringLiteral("field count mismatch: %1 %2 values for %3 such fields")
                         .arg(found[lane])
                         .arg(QLatin1String(kLaneNames[lane]))
                         .arg(expected[lane]));

        // The builder is reused across rows; Start begins a new row of n fields.
        FBuilder.Start(n);
        int next[4] = {0, 0, 0, 0};
        for (std::size_t i = 0; i < n; ++i) {
            if (isNull(i)) continue;
            const TFieldDef& def = FFields[i];
            const int lane = static_cast<int>(LaneOf(def.DataType));
            // next[lane] walks each lane in field order, the same order in which EncodeCells
            // appended its values.
            const int k = next[lane]++;
            switch (LaneOf(def.DataType)) {
                case TLane::Int:
                    FBuilder.Add(i, IntValue(def, aCells.ints(k)));
                    break;
                case TLane::Float:
                    FBuilder.Add(i, TValue(aCells.floats(k)));
                    break;
                case TLane::Text:
                    FBuilder.Add(i, TextValue(def, aCells.texts(k)));
                    break;
                case TLane::Blob: {
                    const std::string& b = aCells.blobs(k);
                    FBuilder.Add(i, TValue(QByteArray(b.data(), static_cast<qsizetype>(b.size()))));
                    break;
                }
            }
        }
        // A null takes one bit of the row, as it does on the wire.
        return FBuilder.Finish();
    }

  private:
    [[noreturn]] void Fail(const QString& aWhat) const {
        Malformed(QStringLiteral("row %1: ").arg(FRow) + aWhat);
    }
    [[noreturn]] void FailField(const TFieldDef& aDef, const QString& aWhat) const {
        Malformed(QStringLiteral("row %1, field '%2': ").arg(FRow).arg(aDef.Name) + aWhat);
    }

    // Checks the range each type allows before making the value. SmallInt and Integer are kept as
    // 64-bit values after their range check, Boolean accepts only 0 and 1, and a type routed to
    // the Int lane that has no case here is refused.
    TValue IntValue(const TFieldDef& aDef, std::int64_t aWire) const {
        switch (aDef.DataType) {
            case TFieldType::SmallInt:
                if (aWire < INT16_MIN || aWire > INT16_MAX)
                    FailField(aDef, QStringLiteral("out of 16-bit range"));
                return TValue(aWire);
            case TFieldType::Integer:
                if (aWire < INT32_MIN || aWire > INT32_MAX)
                    FailField(aDef, QStringLiteral("out of 32-bit range"));
                return TValue(aWire);
            case TFieldType::LargeInt:
                return TValue(aWire);
            case TFieldType::Boolean:
                if (aWire != 0 && aWire != 1) FailField(aDef, QStringLiteral("not a Boolean"));
                return TValue(aWire == 1);
            case TFieldType::Currency:
                return TValue(TCurrency::FromUnits(aWire));
            case TFieldType::Date: {
                // For example, wire 0 becomes Julian day kJulian2000, and wire -1 becomes the day
                // before it.
                if (aWire < kJulianFirst - kJulian2000 || aWire > kJulianLast - kJulian2000)
                    FailField(aDef, QStringLiteral("date out of range"));
                return TValue(QDate::fromJulianDay(aWire + kJulian2000));
            }
            case TFieldType::Time:
                // The valid range is 0 through kMsPerDay - 1, which also keeps the narrowing to
                // int exact.
                if (aWire < 0 || aWire >= TDateTime::kMsPerDay)
                    FailField(aDef, QStringLiteral("time out of range"));
                return TValue(QTime::fromMSecsSinceStartOfDay(static_cast<int>(aWire)));
            case TFieldType::DateTime:
                if (!TDateTime::IsInRange(aWire)) FailField(aDef, QStringLiteral("date-time out of range"));
                return TValue(TDateTime::FromMsSince2000(aWire));
            default:
                FailField(aDef, QStringLiteral("internal lane error"));
        }
    }

    TValue TextValue(const TFieldDef& aDef, const std::string& aWire) const {
        // Decimal text must already be canonical; any other spelling is refused rather than
        // rewritten.
        if (aDef.DataType == TFieldType::Decimal) {
            QByteArray text(aWire.data(), static_cast<qsizetype>(aWire.size()));
            if (!TDecimal::IsCanonical(text)) FailField(aDef, QStringLiteral("not a decimal number"));
            return TValue(TDecimal::FromCanonical(std::move(text)));
        }
        int codePoints = 0;
        if (!CheckUtf8(aWire, codePoints)) FailField(aDef, QStringLiteral("text is not valid UTF-8"));
        // Size limits String fields only, counts code points rather than bytes, and applies only
        // when it is positive. For example, with Size 5, "héllo!" has 6 code points and is
        // refused, even though it is 7 bytes.
        if (aDef.DataType == TFieldType::String && aDef.Size > 0 && codePoints > aDef.Size)
            FailField(
                aDef,
                QStringLiteral("text of %1 characters exceeds the size %2").arg(codePoints).arg(aDef.Size));
        return TValue(QString::fromUtf8(aWire.data(), static_cast<qsizetype>(aWire.size())));
    }

    const TFieldDefs& FFields;
    int FRow;
    TRowBuilder FBuilder;  // kept from row to row; the blocks of the packet's rows
};

// The name must be valid UTF-8, non-empty and at most 256 UTF-16 units long. Size must fit in int,
// and precision and scale may be at most 1000, so the casts below are exact. An empty label or
// default expression becomes an empty string.
TFieldDef ReadFieldDef(const pb::FieldDef& aWire, int aIndex) {
    const QString where = QStringLiteral("field %1").arg(aIndex);
    TFieldDef def;
    def.Name = TextOf(aWire.name(), where + QStringLiteral(" name"));
    if (def.Name.isEmpty()) Malformed(where + QStringLiteral(" has no name"));
    if (def.Name.size() > 256) Malformed(where + QStringLiteral(" has a name longer than 256 characters"));
    const auto type = FromWire(aWire.type());
    if (!type)
        Malformed(QStringLiteral("field '%1' has the unknown type %2").arg(def.Name).arg(aWire.type()));
    def.DataType = *type;
    if (aWire.size() > static_cast<std::uint32_t>(INT_MAX) || aWire.precision() > 1000 ||
        aWire.scale() > 1000)
        Malformed(QStringLiteral("field '%1' has an impossible size").arg(def.Name));
    def.Size = static_cast<int>(aWire.size());
    def.Precision = static_cast<int>(aWire.precision());
    def.Scale = static_cast<int>(aWire.scale());
    def.Required = aWire.required();
    def.Key = aWire.key();
    def.Label = TextOf(aWire.label(), where + QStringLiteral(" label"));
    def.DefaultExpression = TextOf(aWire.default_expression(), where + QStringLiteral(" default expression"));
    return def;
}

}  // namespace

namespace {

// Tags of the Packet message, written and read field by field so that each row goes through one reused
// Row message instead of a hundred thousand of them.
constexpr std::uint32_t kWireVarint = 0, kWireFixed64 = 1, kWireLength = 2, kWireStartGroup = 3,
                        kWireFixed32 = 5;
// Puts the field number above three bits that hold the wire type; for example, Tag(5, kWireLength)
// is 42.
constexpr std::uint32_t Tag(int aField, std::uint32_t aWire) {
    return (static_cast<std::uint32_t>(aField) << 3) | aWire;
}

// Writes the tag and length by hand and then the body. SerializeWithCachedSizes reuses the sizes
// that ByteSizeLong has just cached, so the size call must come first.
void WriteMessage(google::protobuf::io::CodedOutputStream& aOut, int aField,
                  const google::protobuf::MessageLite& aMsg) {
    const std::size_t size = aMsg.ByteSizeLong();
    if (size > static_cast<std::size_t>(INT_MAX))
        throw EDataSetError(QStringLiteral("data packet row too large"));
    aOut.WriteTag(Tag(aField, kWireLength));
    aOut.WriteVarint32(static_cast<std::uint32_t>(size));
    aMsg.SerializeWithCachedSizes(&aOut);
}

}  // namespace

QByteArray TDataPacket::Encode() const {
    // Writes the header as fields 1 to 3, then one field-4 message per field definition, then one
    // field-5 message per row. Decode also accepts these fields in any order.
    std::string out;
    {
        // The scope ends the coded stream before out is read below, so every buffered byte has
        // reached out.
        google::protobuf::io::StringOutputStream stream(&out);
        google::protobuf::io::CodedOutputStream coded(&stream);
        coded.WriteTag(Tag(1, kWireFixed32));
        coded.WriteLittleEndian32(kMagic);
        coded.WriteTag(Tag(2, kWireVarint));
        coded.WriteVarint32(kFormatVersion);
        coded.WriteTag(Tag(3, kWireVarint));
        coded.WriteVarint32(IsDelta() ? pb::PACKET_DELTA : pb::PACKET_DATA);
        // One FieldDef is cleared and reused for each field. A negative size, precision or scale
        // is written as 0.
        pb::FieldDef f;
        for (const TFieldDef& def : FFields) {
            f.Clear();
            f.set_name(ToUtf8(def.Name));
            f.set_type(ToWire(def.DataType));
            f.set_size(static_cast<std::uint32_t>(std::max(def.Size, 0)));
            f.set_precision(static_cast<std::uint32_t>(std::max(def.Precision, 0)));
            f.set_scale(static_cast<std::uint32_t>(std::max(def.Scale, 0)));
            f.set_required(def.Required);
            f.set_key(def.Key);
            // An empty label or default expression is left out of the message; on decode it reads
            // back as an empty string.
            if (!def.Label.isEmpty()) f.set_label(ToUtf8(def.Label));
            if (!def.DefaultExpression.isEmpty()) f.set_default_expression(ToUtf8(def.DefaultExpression));
            WriteMessage(coded, 4, f);
        }
        // One Row is reused for all rows, so each branch either sets or clears values and
        // original. Nothing carries over from the previous row.
        pb::Row r;
        for (const TPacketRow& row : FRows) {
            r.set_kind(ToWire(row.Kind));
            // Deleted rows carry only their original values, Modified rows carry both, and Data
            // and Inserted rows carry only current values. These are the needValues and
            // needOriginal rules that Decode enforces.
            if (row.Kind != TRowKind::Deleted)
                EncodeCells(row.Values, FFields, r.mutable_values());
            else
                r.clear_values();
            if (row.Kind == TRowKind::Modified || row.Kind == TRowKind::Deleted)
                EncodeCells(row.Original, FFields, r.mutable_original());
            else
                r.clear_original();
            WriteMessage(coded, 5, r);
        }
        if (coded.HadError()) throw EDataSetError(QStringLiteral("data packet could not be written"));
    }
    // Decode refuses input above INT_MAX, so a larger packet is refused here as well.
    if (out.size() > static_cast<std::size_t>(INT_MAX))
        throw EDataSetError(QStringLiteral("data packet too large"));
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

namespace {
// A process-wide ceiling for decoding, 1 << 30 bytes at the start. It is atomic, so it can be
// changed while another thread decodes.
std::atomic<std::size_t> GDecodeCeiling{std::size_t(1) << 30};

// Skips the value of a field of wire type aWire; false when the input ends or the type never occurs in
// a packet.
bool SkipValue(google::protobuf::io::CodedInputStream& aIn, std::uint32_t aWire) {
    std::uint64_t scratch64 = 0;
    std::uint32_t scratch32 = 0;
    switch (aWire) {
        case kWireVarint:
            return aIn.ReadVarint64(&scratch64);
        case kWireFixed64:
            return aIn.ReadLittleEndian64(&scratch64);
        case kWireLength:
            return aIn.ReadVarint32(&scratch32) &&
                   aIn.Skip(static_cast<int>(std::min<std::uint32_t>(scratch32, INT_MAX)));
        case kWireFixed32:
            return aIn.ReadLittleEndian32(&scratch32);
        default:
            return false;
    }
}

// The nulls that the null map of a Cells message marks among its first aFields cells (the last map, when
// the message has several).
std::size_t NullsIn(const std::uint8_t* aData, int aLength, std::size_t aFields) {
    // Counts the set bits among the first aFields bits of the map and ignores the rest. For
    // example, with aFields 10 and map bytes FF 07, byte 0 gives 8 and byte 1 is masked to 03,
    // which gives 2, so the total is 10.
    google::protobuf::io::CodedInputStream in(aData, aLength);
    std::size_t nulls = 0;
    for (;;) {
        const std::uint32_t tag = in.ReadTag();
        if (tag == 0) return nulls;
        if (tag != Tag(1, kWireLength)) {
            // On input it cannot read, it returns what it has counted so far. The real parse later
            // reports such input.
            if (!SkipValue(in, tag & 7)) return nulls;
            continue;
        }
        std::uint32_t length = 0;
        // The length is checked against the bytes that remain before the map pointer is taken.
        if (!in.ReadVarint32(&length) || length > static_cast<std::uint32_t>(aLength - in.CurrentPosition()))
            return nulls;
        const std::uint8_t* map = aData + in.CurrentPosition();
        // A later map replaces the earlier count, as a later copy of a singular field replaces the
        // earlier one when the message is parsed.
        nulls = 0;
        for (std::size_t byte = 0; byte < length && byte * 8 < aFields; ++byte) {
            unsigned bits = map[byte];
            if ((byte + 1) * 8 > aFields) bits &= (1u << (aFields - byte * 8)) - 1;
            nulls += static_cast<std::size_t>(__builtin_popcount(bits));
        }
        if (!in.Skip(static_cast<int>(length))) return nulls;
    }
}

// What one Row message will hold once decoded: its sets of cells (current and original values) and, at
// most, how many of those cells are not null. Reads only tags, lengths and null maps; what the decoding
// itself refuses may be counted any way here.
void CountRowCells(const std::uint8_t* aData, int aLength, std::size_t aFields, std::size_t& ioSets,
                   std::size_t& ioPresent) {
    // Each values (tag 2) or original (tag 3) submessage counts as one set of cells. Its present
    // cells are the fields minus its nulls. For example, a Modified row of 10 fields with no nulls
    // adds 2 sets and 20 cells.
    google::protobuf::io::CodedInputStream in(aData, aLength);
    for (;;) {
        const std::uint32_t tag = in.ReadTag();
        if (tag == 0) return;
        if (tag != Tag(2, kWireLength) && tag != Tag(3, kWireLength)) {
            if (!SkipValue(in, tag & 7)) return;
            continue;
        }
        std::uint32_t length = 0;
        if (!in.ReadVarint32(&length) || length > static_cast<std::uint32_t>(aLength - in.CurrentPosition()))
            return;
        const int offset = in.CurrentPosition();
        ++ioSets;
        // NullsIn never returns more than aFields, so this subtraction cannot wrap.
        ioPresent += aFields - NullsIn(aData + offset, static_cast<int>(length), aFields);
        if (!in.Skip(static_cast<int>(length))) return;
    }
}

// Refuses, before anything is made, a packet whose rows would take more than its budget.
void CheckDecodeBudget(std::size_t aEstimate, std::size_t aWireBytes) {
    // The budget is min(ceiling, max(kDecodeFloor, wire bytes × kDecodeFactor)). A small packet
    // gets at least the floor and a large one at most the ceiling, and the message says which
    // limit applied.
    const std::size_t ceiling = TDataPacket::DecodeCeiling();
    const std::size_t budget =
        std::min(ceiling, std::max(TDataPacket::kDecodeFloor, aWireBytes * TDataPacket::kDecodeFactor));
    if (aEstimate <= budget) return;
    // Rounds up to whole mebibytes; for example, 1 byte shows as 1.
    const auto mb = [](std::size_t aBytes) { return QString::number((aBytes + (1u << 20) - 1) >> 20); };
    throw EPacketError(
        QStringLiteral(
            "data packet refused: its %1 bytes would take about %2 MB in memory, more than the %3 MB "
            "allowed for it%4")
            .arg(aWireBytes)
            .arg(mb(aEstimate), mb(budget),
                 budget == ceiling ? QStringLiteral(" (the limit of this program)")
                                   : QStringLiteral(" (%1 times its size)").arg(TDataPacket::kDecodeFactor)));
}
}  // namespace

void TDataPacket::SetDecodeCeiling(std::size_t aBytes) {
    // A request of 0 is stored as 1.
    GDecodeCeiling.store(std::max<std::size_t>(aBytes, 1));
}

std::size_t TDataPacket::DecodeCeiling() {
    return GDecodeCeiling.load();
}

std::size_t TDataPacket::DecodedSizeEstimate(std::size_t aFields, std::size_t aRows, std::size_t aCellSets,
                                             std::size_t aPresentCells, std::size_t aPayloadBytes) {
    // Saturating: the counts come from outside.
    const auto mul = [](std::size_t a, std::size_t b) {
        // Every step saturates at SIZE_MAX, so an overflowing estimate ends above any budget and
        // the packet is refused.
        return b != 0 && a > SIZE_MAX / b ? SIZE_MAX : a * b;
    };
    const auto add = [](std::size_t a, std::size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; };
    // Each field definition is charged its struct size plus 64 bytes for its texts.
    std::size_t total = mul(aFields, sizeof(TFieldDef) + 64);
    total = add(total, mul(aRows, sizeof(TPacketRow)));
    // Each set of cells is one block: a bit per null, a value per other cell.
    total = add(total, mul(aCellSets, TRowValues::BlockBytesFor(aFields, 0) + 16));
    total = add(total, mul(aPresentCells, sizeof(TValue)));
    // UTF-8 text becomes UTF-16: at most two bytes per byte, plus a header per text.
    return add(total, mul(aPayloadBytes, 2));
}

TDataPacket TDataPacket::Decode(QByteArrayView aBytes) {
    if (aBytes.isEmpty()) throw EPacketError(QStringLiteral("malformed data packet: empty"));
    if (aBytes.size() > INT_MAX)
        throw EPacketError(QStringLiteral("malformed data packet: larger than 2 GB"));
    const auto* data = reinterpret_cast<const std::uint8_t*>(aBytes.data());
    // The size is narrowed to int because CodedInputStream and the spans below take int lengths;
    // the check above keeps this exact.
    const int size = static_cast<int>(aBytes.size());

    // First pass: the header values and where each field and row message lies in the input.
    struct TSpan {
        int Offset;
        int Length;
    };
    std::vector<TSpan> fieldSpans, rowSpans;  // each span covers at least its two bytes of tag and length
    std::uint32_t magic = 0, version = 0, kind = 0;
    google::protobuf::io::CodedInputStream in(data, size);
    const auto corrupt = [] { Malformed(QStringLiteral("truncated or corrupted")); };
    // The first pass only records spans and parses no submessage, so the budget check can refuse a
    // packet before any row is built.
    for (;;) {
        const std::uint32_t tag = in.ReadTag();
        // ReadTag also returns 0 on a bad tag. A 0 before the end of the input therefore means
        // corruption, not the end of the packet.
        if (tag == 0) {
            if (in.CurrentPosition() != size) corrupt();
            break;
        }
        const int field = static_cast<int>(tag >> 3);
        const std::uint32_t wire = tag & 7;
        std::uint64_t scratch = 0;
        if (field == 1 && wire == kWireFixed32) {
            if (!in.ReadLittleEndian32(&magic)) corrupt();
        } else if ((field == 2 || field == 3) && wire == kWireVarint) {
            // A value above 32 bits is clamped to 0xFFFFFFFF, so it cannot wrap to a valid version
            // or kind. If a field repeats, the last value wins.
            if (!in.ReadVarint64(&scratch)) corrupt();
            (field == 2 ? version : kind) =
                scratch > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(scratch);
        } else if (wire == kWireLength) {
            std::uint32_t length = 0;
            if (!in.ReadVarint32(&length)) corrupt();
            const int offset = in.CurrentPosition();
            // Every recorded span lies inside the input. CountRowCells and ParseFromArray rely on
            // this.
            if (length > static_cast<std::uint32_t>(size - offset)) corrupt();
            // Length-delimited fields other than 4 and 5 are skipped.
            if (field == 4) fieldSpans.push_back({offset, static_cast<int>(length)});
            if (field == 5) rowSpans.push_back({offset, static_cast<int>(length)});
            if (!in.Skip(static_cast<int>(length))) corrupt();
        } else if (!SkipValue(in, wire)) {
            // Groups and reserved wire types never occur in a packet.
            (void)kWireStartGroup;
            corrupt();
        }
    }
    // The checks come after the whole scan, so header order does not matter, and a missing magic
    // stays 0 and is refused.
    if (magic != kMagic) Malformed(QStringLiteral("not a data packet"));
    if (version != kFormatVersion)
        throw EPacketError(
            QStringLiteral("unsupported data packet format version %1 (this program reads version %2)")
                .arg(version)
                .arg(kFormatVersion));
    TDataPacket packet;
    switch (kind) {
        case pb::PACKET_DATA:
            packet.FKind = TPacketKind::Data;
            break;
        case pb::PACKET_DELTA:
            packet.FKind = TPacketKind::Delta;
            break;
        default:
            Malformed(QStringLiteral("unknown packet kind %1").arg(kind));
    }
    if (fieldSpans.size() > static_cast<std::size_t>(kMaxFields))
        Malformed(QStringLiteral("more than %1 fields").arg(kMaxFields));
    // Rows without fields are refused, but fields without rows are allowed.
    if (fieldSpans.empty() && !rowSpans.empty()) Malformed(QStringLiteral("rows without fields"));

    // The cells each row will hold, from its null maps: a null costs a bit, so a packet of wide empty
    // rows is no bigger decoded than it is here.
    std::size_t cellSets = 0, presentCells = 0;
    // Estimates the decoded size from tags and null maps alone, and refuses the packet before
    // anything is allocated.
    for (const TSpan& span : rowSpans)
        CountRowCells(data + span.Offset, span.Length, fieldSpans.size(), cellSets, presentCells);
    CheckDecodeBudget(DecodedSizeEstimate(fieldSpans.size(), rowSpans.size(), cellSets, presentCells,
                                          static_cast<std::size_t>(aBytes.size())),
                      static_cast<std::size_t>(aBytes.size()));

    pb::FieldDef wireField;
    packet.FFields.reserve(fieldSpans.size());
    for (std::size_t i = 0; i < fieldSpans.size(); ++i) {
        // One FieldDef is reused; ParseFromArray clears it before parsing each span.
        if (!wireField.ParseFromArray(data + fieldSpans[i].Offset, fieldSpans[i].Length))
            Malformed(QStringLiteral("field %1 is corrupted").arg(i));
        TFieldDef def = ReadFieldDef(wireField, static_cast<int>(i));
        // The list searched holds only the fields already read, so a name that appears a second
        // time is refused here.
        if (packet.FieldIndex(def.Name) >= 0)
            Malformed(QStringLiteral("field '%1' is defined twice").arg(def.Name));
        packet.FFields.push_back(std::move(def));
    }

    pb::Row wire;
    packet.FRows.reserve(rowSpans.size());
    // The reader is made only after all fields are read, because it checks every row against
    // packet.FFields.
    TCellsReader reader(packet.FFields, 0);
    for (std::size_t i = 0; i < rowSpans.size(); ++i) {
        if (!wire.ParseFromArray(data + rowSpans[i].Offset, rowSpans[i].Length))
            Malformed(QStringLiteral("row %1 is corrupted").arg(i));
        TPacketRow row;
        bool needValues = true;
        bool needOriginal = false;
        switch (wire.kind()) {
            case pb::ROW_DATA:
                row.Kind = TRowKind::Data;
                break;
            case pb::ROW_INSERTED:
                row.Kind = TRowKind::Inserted;
                break;
            case pb::ROW_MODIFIED:
                row.Kind = TRowKind::Modified;
                needOriginal = true;
                break;
            case pb::ROW_DELETED:
                row.Kind = TRowKind::Deleted;
                needValues = false;
                needOriginal = true;
                break;
            default:
                Malformed(QStringLiteral("row %1 has the unknown kind %2").arg(i).arg(wire.kind()));
        }
        // A data packet may hold only Data rows, and a delta packet only Inserted, Modified or
        // Deleted rows.
        if ((row.Kind != TRowKind::Data) != packet.IsDelta())
            Malformed(QStringLiteral("row %1 does not belong in a %2 packet")
                          .arg(i)
                          .arg(packet.IsDelta() ? QStringLiteral("delta") : QStringLiteral("data")));
        // The parts a row carries must match its kind exactly; for example, an Inserted row that
        // has original values is refused.
        if (wire.has_values() != needValues || wire.has_original() != needOriginal)
            Malformed(QStringLiteral("row %1 does not carry the values its kind needs").arg(i));
        reader.SetRow(static_cast<int>(i));
        // Read checks the null map, the lane counts, the ranges and the UTF-8 of each set of cells
        // before the row is kept.
        if (needValues) row.Values = reader.Read(wire.values());
        if (needOriginal) row.Original = reader.Read(wire.original());
        packet.FRows.push_back(std::move(row));
    }
    return packet;
}

}  // namespace nuv::dataset
