// Internal to the dataset layer: how a value is made to fit a field (type conversion, size check).
// Any thread.
#pragma once

#include <QString>
#include <QStringView>

#include "platform/dataset/DataValue.h"
#include "platform/dataset/FieldDef.h"

namespace nuv::dataset::detail {

// Number of Unicode code points (a surrogate pair counts once).
int CodePointCount(QStringView aText);

// aValue converted to the field's type and checked against its size; EDataSetError naming the field.
TValue FitToField(const TValue& aValue, const TFieldDef& aDef);
TValue FitToField(TValue&& aValue, const TFieldDef& aDef);
// The same in place: aValue is left as it is when it fits already (the common case of a read).
void FitInPlace(TValue& aValue, const TFieldDef& aDef);

// The value that a default expression gives a field of a new row: a number, 'quoted text', true/false,
// or bare text; converted like any assigned value. EDataSetError when it does not fit the field.
TValue DefaultValue(const TFieldDef& aDef);

}  // namespace nuv::dataset::detail
