// Shared steps of the log uploads: ID lists for queries, headquarters' copies of a batch's rows, and the
// copy of a shop row into a change set by column name (the row of the same key edited, else appended), so
// that a row headquarters already holds is overwritten instead of inserted twice. Engine thread.
#pragma once

#include <QString>
#include <QStringList>

#include "platform/dataset/DataValue.h"

namespace nuv::dataset {
class TMemDataSet;
}

namespace nuv {

class TSynServerRule;

namespace upload {

// "'A1','A2'": each ID as a quoted SQL text, for "in (...)".
QString QuotedIds(const QStringList& aIds);

// The values of column aKey of every row of aRows, in row order (the cursor ends on the first row).
QStringList KeysOf(dataset::TMemDataSet& aRows, const QString& aKey);

// Loads into oRows headquarters' rows of aTable whose aKey is one of aIds (with the table's columns when
// there is none). REQUIRES: aIds not empty. A failed call raises.
void LoadServerRows(TSynServerRule& aRule, const QString& aTable, const QString& aKey,
                    const QStringList& aIds, dataset::TMemDataSet& oRows);

// Copies the current row of aSource into aTarget column by column by name: into the row with the same
// aKey when aTarget has one, else into a new row; then sets aFlag to aFlagValue when aFlag is given.
void CopyRowByKey(const dataset::TMemDataSet& aSource, dataset::TMemDataSet& aTarget, const QString& aKey,
                  const QString& aFlag = {}, const dataset::TValue& aFlagValue = {});

// Sets aFlag of every row of aRows to aValue (posted; the cursor ends on the first row).
void SetEveryRow(dataset::TMemDataSet& aRows, const QString& aFlag, const dataset::TValue& aValue);

}  // namespace upload
}  // namespace nuv
