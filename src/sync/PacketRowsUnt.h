// Packet rows into datasets, and merging one side's rows into a copy of the other side's so that the
// copy's change log is exactly what the other side must apply. Used by the shop's business jobs on both
// directions and by headquarters when it applies a whole-packet backup. Plain functions on the caller's
// datasets; the datasets' thread.
//
// How a merge stays safe: a copy holds the target side's rows as they were read (its change log empty).
// The merge deletes, edits and appends rows IN THE COPY only; nothing is written anywhere until the caller
// saves the copy's change log, in one transaction with the other tables of the same bundle. A failed save
// therefore leaves both sides as they were.
#pragma once

#include <QString>
#include <QStringList>

#include "platform/dataset/DataPacket.h"
#include "platform/dataset/MemDataSet.h"

namespace nuv {

// Reopens aDataSet on the packet's fields and rows.
void LoadRows(dataset::TMemDataSet& aDataSet, dataset::TDataPacket aPacket);

// Sets aField to aValue unless it already holds that value (compared as the field's type); true when set.
bool SetIfDifferent(dataset::TField& aField, const dataset::TValue& aValue);

// Appends every packet row to aTarget, copying the fields both have by name; a required field of aTarget
// that the packet lacks gets the text "0".
void AppendPacketRows(dataset::TMemDataSet& aTarget, const dataset::TDataPacket& aPacket);
// Overwrites aTarget's current row with each packet row in turn (used with one-row packets on a located
// row), fields by name. Only values that differ are set, and a row that already equals the packet row is
// not touched, so the change log holds real changes only. True when the row changed.
bool EditWithPacket(dataset::TMemDataSet& aTarget, const dataset::TDataPacket& aPacket);
// Rebuilds aTarget with the packet's fields and rows, every row an insertion in its change log.
void ReplaceWithPacket(dataset::TMemDataSet& aTarget, const dataset::TDataPacket& aPacket);

// How a merge treats the copy's own rows.
struct TMergeRules {
    // A copy row whose key no source row has is deleted (otherwise kept).
    bool DeleteMissing = true;
    // Fields a copy row that the source also has keeps as they are (new rows take the source's values).
    QStringList KeepFields;
};

// aCopy holds the target side's rows (its change log empty or holding earlier changes); after the call
// its rows match aSource's rows on the key field and its change log holds the deletions, modifications
// and insertions the target side must apply:
//   - a copy row whose key no source row has is deleted in the copy (unless aRules keeps such rows);
//   - a source row whose key the copy has is written onto that row (only differing fields, never the
//     fields aRules keeps);
//   - any other source row is appended (AppendPacketRows rules for required fields).
// aSource's cursor does not move. aTable only names the table in errors.
void MergeIntoCopy(const QString& aTable, dataset::TMemDataSet& aSource, dataset::TMemDataSet& aCopy,
                   const QString& aKeyField, const TMergeRules& aRules = {});

}  // namespace nuv
