/*
 * Makes a value fit a field definition: converts it to the field's type when its kind differs or
 * the field needs a narrower integer range, then checks the text length of String fields in code
 * points. FitToField returns a new or moved value, FitInPlace replaces the value only when
 * conversion was needed, and DefaultValue runs a field's default expression through the same
 * steps.
 */
#include "platform/dataset/FieldValueRules.h"

#include "platform/dataset/DataSetError.h"

namespace nuv::dataset::detail {

// Counts every UTF-16 unit except low surrogates, so a surrogate pair counts once. For example,
// "a" followed by one emoji gives 2.
int CodePointCount(QStringView aText) {
    int count = 0;
    for (const QChar c : aText)
        if (!c.isLowSurrogate()) ++count;
    return count;
}

namespace {
bool NeedsConversion(const TValue& aValue, const TFieldDef& aDef) {
    // Null fits any field as it is. Whether a required field may be null is decided elsewhere.
    if (aValue.IsNull()) return false;
    // A kind different from the one the field type stores always needs ConvertTo.
    if (aValue.Kind() != KindOfField(aDef.DataType)) return true;
    // Integers are held as 64 bits; the narrower field types still need their range check.
    return aDef.DataType == TFieldType::SmallInt || aDef.DataType == TFieldType::Integer;
}

void CheckSize(const TValue& aValue, const TFieldDef& aDef) {
    // Only String fields with a positive Size are limited. Memo and a Size of 0 are unbounded.
    if (aDef.DataType != TFieldType::String || aDef.Size <= 0 || aValue.IsNull()) return;
    const QString& text = aValue.StringRef();
    if (text.size() <= aDef.Size) return;  // fast path: UTF-16 units bound code points from above
    // Code points are counted only when the UTF-16 length exceeds Size. A text of Size+1 units
    // that holds one surrogate pair still fits.
    const int length = CodePointCount(text);
    if (length > aDef.Size)
        throw EDataSetError(QStringLiteral("Field '%1': a text of %2 characters does not fit its size %3")
                                .arg(aDef.Name)
                                .arg(length)
                                .arg(aDef.Size));
}

TValue Convert(const TValue& aValue, const TFieldDef& aDef) {
    try {
        return aValue.ConvertTo(aDef.DataType);
    } catch (const EDataSetError& e) {
        // Conversion errors are rethrown with the field name prefixed.
        throw EDataSetError(QStringLiteral("Field '%1': %2").arg(aDef.Name, e.Message()));
    }
}
}  // namespace

TValue FitToField(const TValue& aValue, const TFieldDef& aDef) {
    // Values that already fit are only size-checked and returned without conversion.
    if (!NeedsConversion(aValue, aDef)) {
        CheckSize(aValue, aDef);
        return aValue;
    }
    TValue converted = Convert(aValue, aDef);
    CheckSize(converted, aDef);
    return converted;
}

TValue FitToField(TValue&& aValue, const TFieldDef& aDef) {
    if (!NeedsConversion(aValue, aDef)) {
        CheckSize(aValue, aDef);
        // The rvalue overload moves the caller's value out, so a value that already fits is not
        // copied.
        return std::move(aValue);
    }
    TValue converted = Convert(aValue, aDef);
    CheckSize(converted, aDef);
    return converted;
}

void FitInPlace(TValue& aValue, const TFieldDef& aDef) {
    if (!NeedsConversion(aValue, aDef)) {
        CheckSize(aValue, aDef);
        return;
    }
    TValue converted = Convert(aValue, aDef);
    CheckSize(converted, aDef);
    // aValue is replaced only after both conversion and size check succeed, so a throw leaves it
    // untouched.
    aValue = std::move(converted);
}

TValue DefaultValue(const TFieldDef& aDef) {
    QString text = aDef.DefaultExpression.trimmed();
    // A blank expression yields a null value.
    if (text.isEmpty()) return {};
    // A quoted literal loses its outer quotes and has doubled quotes undone. For example, 'it''s'
    // gives the text it's.
    if (text.size() >= 2 && text.startsWith(u'\'') && text.endsWith(u'\'')) {
        text = text.mid(1, text.size() - 2).replace(QStringLiteral("''"), QStringLiteral("'"));
    }
    // For Boolean fields, true and false in any case are taken before the text conversion. Other
    // texts fall through to ConvertTo.
    if (aDef.DataType == TFieldType::Boolean) {
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return TValue(true);
        if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return TValue(false);
    }
    try {
        // Everything else is assigned as text, so "1.5" reaches a Float field through the usual
        // conversion and size check.
        return FitToField(TValue(text), aDef);
    } catch (const EDataSetError& e) {
        // The error quotes the expression as written, before trimming or unquoting.
        throw EDataSetError(
            QStringLiteral("default expression \"%1\": %2").arg(aDef.DefaultExpression, e.Message()));
    }
}

}  // namespace nuv::dataset::detail
