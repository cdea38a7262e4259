// Internal to the dataset layer: the compiled form of a dataset's filter expression. Any thread.
#pragma once

#include <QString>

#include <memory>
#include <vector>

#include "platform/dataset/DataValue.h"
#include "platform/dataset/FieldDef.h"

namespace nuv::dataset::detail {

// "F_A is null", "F_A is not null", "F_A = 'x'", "F_B >= 10", joined with and/or/not and parentheses.
// Literals are converted to the compared field's type when the filter is compiled. A comparison with a
// null field is false (as in SQL); texts compare case-sensitively.
class TFilterExpr {
  public:
    virtual ~TFilterExpr() = default;
    virtual bool Matches(const std::vector<TValue>& aRow) const = 0;

    // EDataSetError naming the problem for a bad expression or an unknown field.
    static std::unique_ptr<TFilterExpr> Compile(const QString& aText, const TFieldDefs& aFields);
};

}  // namespace nuv::dataset::detail
