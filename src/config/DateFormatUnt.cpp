#include "config/DateFormatUnt.h"

namespace nuv {
QString DateText(const QDate& aDate) {
    return aDate.toString(QLatin1String(kShortDateFormat));
}
QString TimeText(const QTime& aTime) {
    return aTime.toString(QLatin1String(kLongTimeFormat));
}
QString DateTimeText(const QDateTime& aDateTime) {
    return DateText(aDateTime.date()) + QLatin1Char(' ') + TimeText(aDateTime.time());
}
QString TodayText() {
    return {};
}
QDate ParseDateText(const QString&) {
    return {};
}
QTime ParseTimeText(const QString&) {
    return {};
}
QDateTime ParseDateTimeText(const QString&) {
    return {};
}
}  // namespace nuv
