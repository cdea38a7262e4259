// TValue: one typed, null-able field value (the variant that rules copy between datasets and that
// travels in packets). Plain value; any thread.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QTime>
#include <QVariant>

#include <concepts>
#include <cstdint>
#include <variant>

#include "platform/dataset/ExactNumber.h"
#include "platform/dataset/FieldDef.h"
#include "platform/dataset/WallDateTime.h"

namespace nuv::dataset {

enum class TValueKind {
    Null,
    String,
    Integer,
    Boolean,
    Float,
    Currency,
    Decimal,
    Date,
    Time,
    DateTime,
    Blob
};

class TValue {
  public:
    TValue() = default;  // null
    TValue(const QString& aText) : FData(aText) {}
    TValue(QString&& aText) : FData(std::move(aText)) {}
    TValue(const char* aUtf8) : FData(QString::fromUtf8(aUtf8)) {}
    // Any other pointer would silently become a Boolean.
    template <class T>
    TValue(const T*) = delete;
    template <std::integral T>
    requires(!std::same_as<T, bool>) TValue(T aValue) : FData(static_cast<std::int64_t>(aValue)) {}
    TValue(bool aValue) : FData(aValue) {}
    TValue(double aValue) : FData(aValue) {}
    TValue(TCurrency aValue) : FData(aValue) {}
    TValue(const TDecimal& aValue) : FData(aValue) {}
    TValue(const QDate& aValue);  // an invalid date gives null
    TValue(const QTime& aValue);  // an invalid time gives null
    TValue(TDateTime aValue) : FData(aValue) {}
    TValue(const QByteArray& aBytes) : FData(aBytes) {}
    TValue(QByteArray&& aBytes) : FData(std::move(aBytes)) {}

    static TValue Null() { return {}; }
    // The date and time as the QDateTime shows them (no zone conversion); invalid gives null.
    static TValue FromQDateTime(const QDateTime& aValue);
    // QVariant from QtSql or elsewhere: null/invalid, strings, integers, bool, double, QDate, QTime,
    // QDateTime, QByteArray; anything else becomes its string form.
    static TValue FromVariant(const QVariant& aValue);

    TValueKind Kind() const { return static_cast<TValueKind>(FData.index()); }
    bool IsNull() const { return FData.index() == 0; }

    // Readers convert between kinds where that makes sense and throw EDataSetError where it does not
    // ("abc" as an integer). A null reads as 0, false, an empty text or an invalid date.
    QString AsString() const;  // the text form: numbers plain, dates yyyy-MM-dd, date-times as TDateTime
    std::int64_t AsInteger() const;
    bool AsBoolean() const;
    double AsFloat() const;
    TCurrency AsCurrency() const;
    TDecimal AsDecimal() const;
    QDate AsDate() const;
    QTime AsTime() const;
    TDateTime AsDateTime() const;   // a null reads as 2000-01-01 00:00:00; test IsNull first
    QDateTime AsQDateTime() const;  // local time; invalid for null
    QByteArray AsBytes() const;     // texts as UTF-8
    QVariant ToVariant() const;     // currency and decimal as exact text; null as an invalid QVariant

    // This value converted to what a field of type aType holds: texts parse, numbers widen or round,
    // an empty text gives null for every non-text type. Throws EDataSetError when it cannot.
    TValue ConvertTo(TFieldType aType) const;

    // Same value. Numbers compare by value whatever their kinds (integer, float, currency, decimal): an
    // integer 5, a currency 5.0000 and a decimal 5 are equal. Exact kinds compare exactly; a float counts
    // as the decimal of its shortest round-trip text (FloatText), so the float 0.1 equals the decimal 0.1
    // and the integer 2^53 + 1 differs from every float. NaN equals NaN. Other kinds: same kind and value
    // (1 and "1" differ, true and 1 differ).
    friend bool operator==(const TValue& a, const TValue& b);
    // Ordering for indexes, consistent with ==: null first, then by value; numbers of all kinds order by
    // value among themselves (NaN first, then -INF); values of other different kinds order by kind.
    static int Compare(const TValue& a, const TValue& b, bool aCaseInsensitive = false);
    // Equal values (also numbers of different kinds) hash alike.
    std::size_t Hash(bool aCaseInsensitive = false) const;

    // Direct access for the codec and fast paths. REQUIRES: Kind() is the matching kind.
    const QString& StringRef() const { return std::get<QString>(FData); }
    std::int64_t IntegerRef() const { return std::get<std::int64_t>(FData); }
    const QByteArray& BytesRef() const { return std::get<QByteArray>(FData); }

  private:
    std::variant<std::monostate, QString, std::int64_t, bool, double, TCurrency, TDecimal, QDate, QTime,
                 TDateTime, QByteArray>
        FData;
};

// Integer, Float, Currency or Decimal: the kinds that compare with each other by value.
bool IsNumberKind(TValueKind aKind);

// The value kind that a field of the type holds (String and Memo: String; the integer sizes: Integer).
TValueKind KindOfField(TFieldType aType);

// The shortest text that reads back as exactly the same double ("NaN", "INF", "-INF" for the specials).
QString FloatText(double aValue);

}  // namespace nuv::dataset
