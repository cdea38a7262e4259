// The routines the business jobs share (checkout upload, business-data download, queue and log exchange):
// quoted ID lists, the business-day window, copying packet rows into datasets and merging one side's rows
// into a copy of the other side's so that the copy's change log is exactly what the other side must apply.
// Plain functions on the caller's datasets; engine thread (the datasets' thread).
//
// The merges (sync/PacketRowsUnt.h) write only into a copy of the other side's rows. When a row may
// already exist on the other side under another parent (a receipt backed up before its checkout, a line
// that moved), load that row into the copy too before the merge (select "... or F_ID in (<the source's
// keys>)"): the merge then edits it instead of inserting a duplicate key.
#pragma once

#include <QDate>
#include <QString>
#include <QTime>

#include "data/DBHelperUnt.h"
#include "data/ParameterRecordsUnt.h"
#include "platform/dataset/DataPacket.h"
#include "platform/dataset/MemDataSet.h"
#include "sync/PacketRowsUnt.h"

namespace nuv {

// --- ID lists: 'A','B' (each value SQL-quoted, apostrophes doubled) in row order; "" for no row. Null
// values are left out. The dataset's cursor is not moved.
QString GetQuotedFieldList(const dataset::TMemDataSet& aDataSet, const QString& aFieldName);
QString GetQuotedIdList(const dataset::TMemDataSet& aDataSet);         // F_ID
QString GetQuotedReceiveIdList(const dataset::TMemDataSet& aDataSet);  // F_ReceiveID
QString GetQuotedFieldList(const dataset::TDataPacket& aPacket, const QString& aFieldName);
// One value quoted the same way.
QString QuotedId(const QString& aValue);

// --- Reads that must have happened: a failed one (already logged by the helper) stops the operation with
// ENuvException naming aWhat, since nothing may be decided on a read that did not happen.
dataset::TDataPacket NeedLocalRows(TPacketVariant aPacket, const QString& aWhat);
dataset::TDataPacket NeedServerRows(TPacketVariant aPacket, const QString& aWhat);

// --- Business-day window of a base date: a day whose BusinessEndTime is at or before its start time ends
// on the next calendar day, and before that end time of the morning the day is still yesterday's.
// Start and End are "yyyy-MM-dd " + the stored time texts.
struct TBusinessDayWindow {
    QDate Day;
    QString Start;
    QString End;
};
// aNow: the current time of day. Raises ENuvException when a parameter time is not a time.
TBusinessDayWindow BusinessDayWindow(const QDate& aBaseDate, const TSystemParameter& aParameters,
                                     const QTime& aNow);
// Whether the business day runs past midnight (start at or after end).
bool BusinessDayCrossesMidnight(const TSystemParameter& aParameters);

// --- Packet rows into datasets and merges: sync/PacketRowsUnt.h (LoadRows, AppendPacketRows,
// EditWithPacket, ReplaceWithPacket, MergeIntoCopy).
// The upload direction: the shop's rows into headquarters' copy.
inline void MergeLocalIntoServerCopy(const QString& aTable, dataset::TMemDataSet& aLocal,
                                     dataset::TMemDataSet& aServerCopy, const QString& aKeyField) {
    MergeIntoCopy(aTable, aLocal, aServerCopy, aKeyField);
}
// The download direction: headquarters' rows into the shop's copy.
inline void MergeServerIntoLocalCopy(const QString& aTable, dataset::TMemDataSet& aLocalCopy,
                                     dataset::TMemDataSet& aServer, const QString& aKeyField) {
    MergeIntoCopy(aTable, aServer, aLocalCopy, aKeyField);
}
// Satisfaction-card scores: all rows of one consume-worker line on both sides; several rows share that
// line, so rows are matched by their own key F_ID.
inline void MergeSatisfyIntoServerCopy(const QString& aTable, dataset::TMemDataSet& aLocal,
                                       dataset::TMemDataSet& aServerCopy) {
    MergeIntoCopy(aTable, aLocal, aServerCopy, QStringLiteral("F_ID"));
}
// Field-by-position alignment of two "select *" results of the same table (tickets, WeiXin payments,
// prepayments): each source row (only the first with aFirstRowOnly) is located by F_ID in the copy and
// its differing values set by position, or appended by position. Nothing is deleted.
void MergeRowsByFieldIndex(dataset::TMemDataSet& aLocal, dataset::TMemDataSet& aServerCopy,
                           bool aFirstRowOnly = false);

// --- Delta bundles: see platform/dataset/DeltaBundle.h (CreateDeltaBundle, AddTableDelta).

}  // namespace nuv
