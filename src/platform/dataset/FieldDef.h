// Field types and field definitions of data packets and in-memory datasets. Plain values; any thread.
#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace nuv::dataset {

enum class TFieldType {
    String,    // text with a maximum length in characters (Size; 0 = unbounded)
    SmallInt,  // 16-bit signed
    Integer,   // 32-bit signed
    LargeInt,  // 64-bit signed
    Boolean,
    Float,     // binary double
    Currency,  // fixed point, four decimals (TCurrency)
    Decimal,   // exact decimal of any precision (TDecimal)
    Date,
    Time,
    DateTime,  // local wall-clock, no zone (TDateTime)
    Blob,      // bytes
    Memo,      // text without length limit
};

// "string", "smallint", "integer", "largeint", "boolean", "float", "currency", "decimal", "date", "time",
// "datetime", "blob", "memo": the names used by the dump and the XML packet.
QString FieldTypeName(TFieldType aType);
std::optional<TFieldType> FieldTypeFromName(QStringView aName);  // case-insensitive
bool IsTextType(TFieldType aType);                               // String, Memo
bool IsIntegerType(TFieldType aType);                            // SmallInt, Integer, LargeInt

struct TFieldDef {
    QString Name;
    TFieldType DataType = TFieldType::String;
    int Size = 0;               // String: maximum characters, 0 = unbounded; ignored for other types
    int Precision = 0;          // Decimal: total digits (0 = not known); informational
    int Scale = 0;              // Decimal: digits after the point; informational
    bool Required = false;      // a row cannot be posted while this field is null
    bool Key = false;           // part of the table's primary key
    QString Label;              // display label
    QString DefaultExpression;  // literal given to the field of a new row ("0", "'text'", "1.5")

    TFieldDef() = default;
    TFieldDef(QString aName, TFieldType aType, int aSize = 0, bool aRequired = false)
        : Name(std::move(aName)), DataType(aType), Size(aSize), Required(aRequired) {}

    friend bool operator==(const TFieldDef&, const TFieldDef&) = default;
};

using TFieldDefs = std::vector<TFieldDef>;

// Field names compare as database identifiers do: without regard to case.
bool SameFieldName(QStringView a, QStringView b);
// The folded form used as a hash key for names.
QString FieldNameKey(QStringView aName);
// Index of the field named aName, or -1.
int IndexOfField(const TFieldDefs& aDefs, QStringView aName);

}  // namespace nuv::dataset
