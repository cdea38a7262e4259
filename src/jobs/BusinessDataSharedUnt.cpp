/*
 * Implements the shared business-job helpers. They build comma-joined SQL-quoted value lists from
 * one column, compute a business day's start and end texts from the system parameters, and align
 * two same-table datasets row by row on F_ID. Failed reads are turned into exceptions.
 * BusinessDayWindow first calls BusinessDayCrossesMidnight, which rejects unparsable parameter
 * times before any window is built.
 */
#include "jobs/BusinessDataSharedUnt.h"

#include "platform/db/SqlDialect.h"
#include "util/DateFormatUnt.h"
#include "util/NuvException.h"

#include <unordered_set>
#include <vector>

namespace nuv {

using dataset::TDataPacket;
using dataset::TField;
using dataset::TMemDataSet;
using dataset::TValue;

QString QuotedId(const QString& aValue) {
    return db::SqlQuoted(aValue);
}

QString GetQuotedFieldList(const TDataPacket& aPacket, const QString& aFieldName) {
    const int index = aPacket.FieldIndex(aFieldName);
    // A packet without the field yields "", the same text as a packet with no rows, so callers
    // cannot tell the two apart.
    if (index < 0) return {};
    QStringList ids;
    for (int row = 0; row < aPacket.RowCount(); ++row) {
        const TValue& value = aPacket.Value(row, index);
        if (!value.IsNull()) ids << QuotedId(value.AsString());
    }
    return ids.join(QLatin1Char(','));
}

QString GetQuotedFieldList(const TMemDataSet& aDataSet, const QString& aFieldName) {
    // An inactive dataset also yields "".
    if (!aDataSet.Active()) return {};
    return GetQuotedFieldList(aDataSet.DataPacket(), aFieldName);
}

QString GetQuotedIdList(const TMemDataSet& aDataSet) {
    return GetQuotedFieldList(aDataSet, QStringLiteral("F_ID"));
}

QString GetQuotedReceiveIdList(const TMemDataSet& aDataSet) {
    return GetQuotedFieldList(aDataSet, QStringLiteral("F_ReceiveID"));
}

bool BusinessDayCrossesMidnight(const TSystemParameter& aParameters) {
    const QTime start = ParseTimeText(aParameters.BusinessStartTime.trimmed());
    const QTime end = ParseTimeText(aParameters.BusinessEndTime.trimmed());
    if (!start.isValid() || !end.isValid()) {
        throw ENuvException(QStringLiteral("营业时间设置不正确: %1 - %2")
                                .arg(aParameters.BusinessStartTime, aParameters.BusinessEndTime));
    }
    // Equal times count as crossing midnight, as do times such as 10:00 to 02:00.
    return start >= end;
}

TBusinessDayWindow BusinessDayWindow(const QDate& aBaseDate, const TSystemParameter& aParameters,
                                     const QTime& aNow) {
    if (!aBaseDate.isValid()) throw ENuvException(QStringLiteral("日期不正确"));
    const bool crosses = BusinessDayCrossesMidnight(aParameters);
    // The end time was already validated inside BusinessDayCrossesMidnight, so it is valid here.
    const QTime end = ParseTimeText(aParameters.BusinessEndTime.trimmed());
    TBusinessDayWindow window;
    window.Day = aBaseDate;
    // Before the end of last night's business day, the day in progress is yesterday's.
    if (crosses && !(aNow > end)) window.Day = aBaseDate.addDays(-1);
    window.Start = DateText(window.Day) + QLatin1Char(' ') + aParameters.BusinessStartTime;
    window.End = DateText(crosses ? window.Day.addDays(1) : window.Day) + QLatin1Char(' ') +
                 aParameters.BusinessEndTime;
    return window;
}

void MergeRowsByFieldIndex(TMemDataSet& aLocal, TMemDataSet& aServerCopy, bool aFirstRowOnly) {
    if (!aLocal.Active() || !aServerCopy.Active()) return;
    const TDataPacket local = aLocal.DataPacket();
    const int key = local.FieldIndex(u"F_ID");
    // Values are copied only for the field positions both sides share, so this assumes the two
    // results list their fields in the same order.
    const int count = std::min(local.FieldCount(), aServerCopy.FieldCount());
    const int rows = aFirstRowOnly ? std::min(1, local.RowCount()) : local.RowCount();
    for (int row = 0; row < rows; ++row) {
        // When the source has no F_ID field, every source row is appended.
        const bool found = key >= 0 && aServerCopy.Locate(u"F_ID", local.Value(row, key));
        if (found) {
            aServerCopy.Edit();
            bool changed = false;
            for (int i = 0; i < count; ++i) {
                if (SetIfDifferent(aServerCopy.Fields(i), local.Value(row, i))) changed = true;
            }
            // The copy is posted only when a value differs, so unchanged rows add nothing to the
            // copy's change log.
            if (changed) {
                aServerCopy.Post();
            } else {
                aServerCopy.Cancel();
            }
        } else {
            aServerCopy.Append();
            for (int i = 0; i < count; ++i) aServerCopy.Fields(i).SetValue(local.Value(row, i));
            aServerCopy.Post();
        }
    }
}

dataset::TDataPacket NeedLocalRows(TPacketVariant aPacket, const QString& aWhat) {
    // An empty variant means the read failed, and the operation stops here.
    if (!aPacket) throw ENuvException(QStringLiteral("读取本地数据失败: ") + aWhat);
    return std::move(*aPacket);
}

dataset::TDataPacket NeedServerRows(TPacketVariant aPacket, const QString& aWhat) {
    if (!aPacket) throw ENuvException(QStringLiteral("总部没有返回数据: ") + aWhat);
    return std::move(*aPacket);
}

}  // namespace nuv
