/*
 * Reads and writes one field through its dataset. Each reader fetches the current value from
 * TMemDataSet::CurrentValue and converts it with a TValue accessor, wrapped so that conversion
 * errors name the field. Writes go to TMemDataSet::SetCurrentValue, which fits the value to the
 * field's definition.
 */
#include "platform/dataset/Field.h"

#include <limits>

#include "platform/dataset/DataSetError.h"
#include "platform/dataset/MemDataSet.h"

namespace nuv::dataset {

TField::TField(TMemDataSet& aDataSet, int aIndex, TFieldDef aDef)
    : FDataSet(aDataSet), FIndex(aIndex), FDef(std::move(aDef)) {}

namespace {
// Runs a conversion and names the field in its error.
template <class TFn>
auto Read(const TField& aField, TFn&& aFn) {
    // Only EDataSetError is caught and rethrown with the field name prefixed. Any other exception
    // passes through unchanged.
    try {
        return aFn(aField.Value());
    } catch (const EDataSetError& e) {
        throw EDataSetError(QStringLiteral("Field '%1': %2").arg(aField.FieldName(), e.Message()));
    }
}
}  // namespace

const TValue& TField::Value() const {
    // An index of -1 marks a field object whose name is not among the open dataset's fields. On a
    // closed dataset the call falls through to CurrentValue, which reports the dataset as closed.
    if (FIndex < 0 && FDataSet.Active())
        throw EDataSetError(
            QStringLiteral("Field '%1' is not in the dataset %2").arg(FDef.Name, FDataSet.Name()));
    return FDataSet.CurrentValue(FIndex);
}

bool TField::IsNull() const {
    return Value().IsNull();
}

QString TField::AsString() const {
    return Read(*this, [](const TValue& v) { return v.AsString(); });
}

std::int32_t TField::AsInteger() const {
    const std::int64_t v = AsLargeInt();
    // The value is read as 64 bits and then range-checked, so for example 3000000000 fails here
    // instead of being truncated.
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        throw EDataSetError(QStringLiteral("Field '%1': %2 does not fit 32 bits").arg(FDef.Name).arg(v));
    return static_cast<std::int32_t>(v);
}

std::int64_t TField::AsLargeInt() const {
    return Read(*this, [](const TValue& v) { return v.AsInteger(); });
}
double TField::AsFloat() const {
    return Read(*this, [](const TValue& v) { return v.AsFloat(); });
}
TCurrency TField::AsCurrency() const {
    return Read(*this, [](const TValue& v) { return v.AsCurrency(); });
}
TDecimal TField::AsDecimal() const {
    return Read(*this, [](const TValue& v) { return v.AsDecimal(); });
}
bool TField::AsBoolean() const {
    return Read(*this, [](const TValue& v) { return v.AsBoolean(); });
}
QDate TField::AsDate() const {
    return Read(*this, [](const TValue& v) { return v.AsDate(); });
}
QTime TField::AsTime() const {
    return Read(*this, [](const TValue& v) { return v.AsTime(); });
}
TDateTime TField::AsDateTime() const {
    return Read(*this, [](const TValue& v) { return v.AsDateTime(); });
}
QDateTime TField::AsQDateTime() const {
    return Read(*this, [](const TValue& v) { return v.AsQDateTime(); });
}
QByteArray TField::AsBytes() const {
    return Read(*this, [](const TValue& v) { return v.AsBytes(); });
}

void TField::SetValue(const TValue& aValue) {
    // The same membership check as Value. State and conversion checks are left to SetCurrentValue.
    if (FIndex < 0 && FDataSet.Active())
        throw EDataSetError(
            QStringLiteral("Field '%1' is not in the dataset %2").arg(FDef.Name, FDataSet.Name()));
    FDataSet.SetCurrentValue(FIndex, aValue);
}

}  // namespace nuv::dataset
