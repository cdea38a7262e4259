/*
 * Turns the backlog figures into the status text: GroupedNumber inserts commas by counting digits
 * from the right, WaitedText picks the largest whole unit that fits, and BacklogText joins the
 * count with the oldest checkout's age.
 */
#include "shell/BacklogTextUnt.h"

namespace nuv {

QString GroupedNumber(qint64 aValue) {
    const QString digits = QString::number(aValue < 0 ? -aValue : aValue);
    QString out;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit whose count of digits to its right is a multiple of
        // three: for 1234567 (7 digits) that is before index 1 and index 4, giving 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += QLatin1Char(',');
        out += digits[i];
    }
    return aValue < 0 ? QLatin1Char('-') + out : out;
}

QString WaitedText(std::int32_t aSeconds) {
    constexpr std::int32_t kMinute = 60;
    constexpr std::int32_t kHour = 60 * kMinute;
    constexpr std::int32_t kDay = 24 * kHour;
    if (aSeconds < kMinute) return QStringLiteral("不到 1 分钟");
    if (aSeconds < kHour) return QStringLiteral("%1 分钟").arg(aSeconds / kMinute);
    // Up to two days in hours: "30 小时" says more to a shop than "1 天".
    if (aSeconds < 2 * kDay) return QStringLiteral("%1 小时").arg(aSeconds / kHour);
    return QStringLiteral("%1 天").arg(GroupedNumber(aSeconds / kDay));
}

QString BacklogText(std::int32_t aWaiting, std::int32_t aOldestSeconds) {
    if (aWaiting < 0) return QStringLiteral("待上传结账单:无法统计");
    if (aWaiting == 0) return QStringLiteral("结账单已全部上传");
    const QString count = QStringLiteral("%1 笔结账单待上传").arg(GroupedNumber(aWaiting));
    if (aOldestSeconds < 0) return count;
    return count + QStringLiteral(",最早的已等 ") + WaitedText(aOldestSeconds);
}

}  // namespace nuv
