// The one formatter of date and time texts: fixed "yyyy-MM-dd" / "HH:mm:ss" whatever the locale, with the
// milliseconds only where asked and only when not 0.
#include <gtest/gtest.h>

#include "util/DateFormatUnt.h"

namespace nuv {
namespace {

TEST(DateFormat, WritesFixedTextsAndMillisecondsOnlyWhenThere) {
    struct TCase {
        const char* Name;
        QDateTime Value;
        const char* Plain;   // DateTimeText
        const char* WithMs;  // DateTimeTextMs
    };
    const TCase cases[] = {
        {"whole second", QDateTime(QDate(2026, 3, 7), QTime(9, 5, 3)), "2026-03-07 09:05:03",
         "2026-03-07 09:05:03"},
        {"milliseconds", QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59, 7)), "2026-12-31 23:59:59",
         "2026-12-31 23:59:59.007"},
        {"midnight", QDateTime(QDate(2000, 1, 1), QTime(0, 0)), "2000-01-01 00:00:00", "2000-01-01 00:00:00"},
        {"small year", QDateTime(QDate(999, 2, 3), QTime(4, 5, 6, 780)), "0999-02-03 04:05:06",
         "0999-02-03 04:05:06.780"},
        {"invalid", QDateTime(), "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(DateTimeText(c.Value), QString::fromLatin1(c.Plain));
        EXPECT_EQ(DateTimeTextMs(c.Value), QString::fromLatin1(c.WithMs));
        // The parts and the reader agree with the whole.
        EXPECT_EQ(DateText(c.Value.date()), QString::fromLatin1(c.Plain).left(10));
        EXPECT_EQ(TimeTextMs(c.Value.time()), QString::fromLatin1(c.WithMs).mid(11));
        if (c.Value.isValid()) {
            EXPECT_EQ(ParseDateTimeText(DateTimeTextMs(c.Value)), c.Value);
        }
    }
    EXPECT_EQ(TimeText(QTime(7, 8, 9, 999)), QStringLiteral("07:08:09"));
    EXPECT_EQ(TimeText(QTime()), QString());
    EXPECT_EQ(DateText(QDate()), QString());
}

}  // namespace
}  // namespace nuv
