// The lunar calendar against dates published independently of its table: the lunar new year of every
// year of several decades, the leap months of the whole range, festivals, and the table's edges.
#include <gtest/gtest.h>

#include "jobs/LunarCalendarUnt.h"
#include "util/NuvException.h"

#include <QFile>
#include <QTextStream>

#include <map>
#include <vector>

namespace nuv {
namespace {

QDate D(const char* aText) {
    return QDate::fromString(QString::fromLatin1(aText), QStringLiteral("yyyy-MM-dd"));
}

// Lunar new year (Spring Festival) as published in the usual almanac lists.
const char* const kNewYears[] = {
    "1901-02-19", "1902-02-08", "1903-01-29", "1904-02-16", "1905-02-04", "1906-01-25", "1907-02-13",
    "1908-02-02", "1909-01-22", "1910-02-10", "1911-01-30", "1912-02-18", "1913-02-06", "1914-01-26",
    "1915-02-14", "1916-02-03", "1917-01-23", "1918-02-11", "1919-02-01", "1920-02-20", "1950-02-17",
    "1951-02-06", "1952-01-27", "1953-02-14", "1954-02-03", "1955-01-24", "1956-02-12", "1957-01-31",
    "1958-02-18", "1959-02-08", "1960-01-28", "1961-02-15", "1962-02-05", "1963-01-25", "1964-02-13",
    "1965-02-02", "1966-01-21", "1967-02-09", "1968-01-30", "1969-02-17", "1970-02-06", "1971-01-27",
    "1972-02-15", "1973-02-03", "1974-01-23", "1975-02-11", "1976-01-31", "1977-02-18", "1978-02-07",
    "1979-01-28", "1980-02-16", "1981-02-05", "1982-01-25", "1983-02-13", "1984-02-02", "1985-02-20",
    "1986-02-09", "1987-01-29", "1988-02-17", "1989-02-06", "1990-01-27", "1991-02-15", "1992-02-04",
    "1993-01-23", "1994-02-10", "1995-01-31", "1996-02-19", "1997-02-07", "1998-01-28", "1999-02-16",
    "2000-02-05", "2001-01-24", "2002-02-12", "2003-02-01", "2004-01-22", "2005-02-09", "2006-01-29",
    "2007-02-18", "2008-02-07", "2009-01-26", "2010-02-14", "2011-02-03", "2012-01-23", "2013-02-10",
    "2014-01-31", "2015-02-19", "2016-02-08", "2017-01-28", "2018-02-16", "2019-02-05", "2020-01-25",
    "2021-02-12", "2022-02-01", "2023-01-22", "2024-02-10", "2025-01-29", "2026-02-17", "2027-02-06",
    "2028-01-26", "2029-02-13", "2030-02-03", "2031-01-23", "2032-02-11", "2033-01-31", "2034-02-19",
    "2035-02-08", "2036-01-28", "2037-02-15", "2038-02-04", "2039-01-24", "2040-02-12",
};

// Every year from 1900 to 2100 with a leap month, and the month it repeats.
const std::map<int, int> kLeapMonths = {
    {1900, 8}, {1903, 5}, {1906, 4}, {1909, 2}, {1911, 6},  {1914, 5}, {1917, 2}, {1919, 7}, {1922, 5},
    {1925, 4}, {1928, 2}, {1930, 6}, {1933, 5}, {1936, 3},  {1938, 7}, {1941, 6}, {1944, 4}, {1947, 2},
    {1949, 7}, {1952, 5}, {1955, 3}, {1957, 8}, {1960, 6},  {1963, 4}, {1966, 3}, {1968, 7}, {1971, 5},
    {1974, 4}, {1976, 8}, {1979, 6}, {1982, 4}, {1984, 10}, {1987, 6}, {1990, 5}, {1993, 3}, {1995, 8},
    {1998, 5}, {2001, 4}, {2004, 2}, {2006, 7}, {2009, 5},  {2012, 4}, {2014, 9}, {2017, 6}, {2020, 4},
    {2023, 2}, {2025, 6}, {2028, 5}, {2031, 3}, {2033, 11}, {2036, 6}, {2039, 5}, {2042, 2}, {2044, 7},
    {2047, 5}, {2050, 3}, {2052, 8}, {2055, 6}, {2058, 4},  {2061, 3}, {2063, 7}, {2066, 5}, {2069, 4},
    {2071, 8}, {2074, 6}, {2077, 4}, {2080, 3}, {2082, 7},  {2085, 5}, {2088, 4}, {2090, 8}, {2093, 6},
    {2096, 4}, {2099, 2},
};

TEST(LunarCalendar, NewYearsOfSeveralDecadesAsPublished) {
    for (const char* text : kNewYears) {
        SCOPED_TRACE(text);
        const QDate newYear = D(text);
        EXPECT_EQ(LunarNewYear(newYear.year()), newYear);
        EXPECT_EQ(LunarMmDd(newYear), "0101");
        const auto eve = LunarDateOf(newYear.addDays(-1));
        ASSERT_TRUE(eve);
        EXPECT_EQ(eve->Year, newYear.year() - 1);
        EXPECT_EQ(eve->Month, 12);
        EXPECT_FALSE(eve->IsLeapMonth);
        EXPECT_TRUE(eve->Day == 29 || eve->Day == 30) << eve->Day;
    }
}

TEST(LunarCalendar, LeapMonthsOfTheWholeTableAsPublished) {
    for (int year = 1900; year <= 2100; ++year) {
        SCOPED_TRACE(year);
        const auto it = kLeapMonths.find(year);
        EXPECT_EQ(LunarLeapMonth(year), it == kLeapMonths.end() ? 0 : it->second);
    }
}

TEST(LunarCalendar, DatesAcrossTheRange) {
    struct TCase {
        const char* Date;
        int Year, Month, Day;
        bool Leap;
    };
    const TCase cases[] = {
        // The table's first day and the 1900/1901 edge: January 1901 lies in the 11th and 12th months of
        // lunar 1900, whose 8th month was repeated.
        {"1900-01-31", 1900, 1, 1, false},
        {"1900-09-24", 1900, 8, 1, true},
        {"1901-01-01", 1900, 11, 11, false},
        {"1901-01-20", 1900, 12, 1, false},
        {"1901-02-18", 1900, 12, 30, false},
        {"1901-02-19", 1901, 1, 1, false},
        // Festivals: Dragon Boat (5/5) and Mid-Autumn (8/15) as the public holidays fell.
        {"2012-06-23", 2012, 5, 5, false},
        {"2012-09-30", 2012, 8, 15, false},
        {"2018-06-18", 2018, 5, 5, false},
        {"2018-09-24", 2018, 8, 15, false},
        {"2023-06-22", 2023, 5, 5, false},
        {"2023-09-29", 2023, 8, 15, false},
        // Leap months: the 2nd of 2023 (from 2023-03-22), the 6th of 2025 (from 2025-07-25), the 6th of
        // 1987, the 11th of 2033.
        {"2023-03-21", 2023, 2, 30, false},
        {"2023-03-22", 2023, 2, 1, true},
        {"2023-04-20", 2023, 3, 1, false},
        {"2025-07-24", 2025, 6, 30, false},
        {"2025-07-25", 2025, 6, 1, true},
        {"2025-08-23", 2025, 7, 1, false},
        {"1987-07-26", 1987, 6, 1, true},
        {"2033-12-22", 2033, 11, 1, true},
        // The table's last lunar year.
        {"2099-12-31", 2099, 11, 20, false},
        {"2100-02-09", 2100, 1, 1, false},
        {"2101-01-28", 2100, 12, 29, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Date);
        const auto lunar = LunarDateOf(D(c.Date));
        ASSERT_TRUE(lunar);
        EXPECT_EQ(lunar->Year, c.Year);
        EXPECT_EQ(lunar->Month, c.Month);
        EXPECT_EQ(lunar->Day, c.Day);
        EXPECT_EQ(lunar->IsLeapMonth, c.Leap);
    }
    EXPECT_EQ(LunarMmDd(D("1901-01-01")), "1111");
    EXPECT_EQ(LunarMmDd(D("2023-03-22")), "0201") << "a leap month gives the month it repeats";
}

TEST(LunarCalendar, EveryDayFollowsTheDayBefore) {
    // Walks the whole table: days count up within a month, a month has 29 or 30 days, months follow in
    // order with the leap month right after the month it repeats, and each year has 12 or 13 months.
    auto previous = LunarDateOf(FirstLunarTableDate());
    ASSERT_TRUE(previous);
    int monthsThisYear = 1;
    for (QDate day = FirstLunarTableDate().addDays(1); day <= LastLunarTableDate(); day = day.addDays(1)) {
        const auto lunar = LunarDateOf(day);
        ASSERT_TRUE(lunar) << day.toString(Qt::ISODate).toStdString();
        if (lunar->Day != 1) {
            ASSERT_EQ(lunar->Day, previous->Day + 1) << day.toString(Qt::ISODate).toStdString();
        } else {
            ASSERT_TRUE(previous->Day == 29 || previous->Day == 30)
                << day.toString(Qt::ISODate).toStdString();
            if (lunar->IsLeapMonth) {
                ASSERT_EQ(lunar->Month, previous->Month);
                ASSERT_EQ(LunarLeapMonth(lunar->Year), lunar->Month);
                ++monthsThisYear;
            } else if (lunar->Month == 1) {
                ASSERT_EQ(lunar->Year, previous->Year + 1);
                ASSERT_EQ(monthsThisYear, LunarLeapMonth(previous->Year) ? 13 : 12) << previous->Year;
                monthsThisYear = 1;
            } else {
                ASSERT_EQ(lunar->Month, previous->Month + 1) << day.toString(Qt::ISODate).toStdString();
                ++monthsThisYear;
            }
        }
        previous = lunar;
    }
}

TEST(LunarCalendar, EveryMonthBeginsOnTheDayOfItsNewMoon) {
    // tests/fixtures/lunar/new-moons.txt: the new moons computed by scripts/lunar-table, each dated in
    // China's time; '*' marks one within a minute of midnight, whose day the computation cannot settle.
    QFile file(QStringLiteral(NUV_SOURCE_DIR "/tests/fixtures/lunar/new-moons.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QTextStream in(&file);
    const QDate first = D("1901-01-01"), last = D("2099-12-31");
    struct TMoon {
        QDate Day;
        bool NearMidnight;
    };
    std::vector<TMoon> moons;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const QDate day = D(line.left(10).toLatin1().constData());
        ASSERT_TRUE(day.isValid()) << line.toStdString();
        if (day >= first && day <= last) moons.push_back({day, line.endsWith(QLatin1Char('*'))});
    }
    // The calendar as issued in 1906 (the Qing bureau's own computation) began the 4th month a day after
    // the new moon, which fell at 23:52 at Beijing's meridian.
    const std::map<QDate, QDate> asIssued = {{D("1906-04-23"), D("1906-04-24")}};

    std::vector<QDate> starts;
    for (QDate day = first; day <= last; day = day.addDays(1)) {
        const auto lunar = LunarDateOf(day);
        ASSERT_TRUE(lunar);
        if (lunar->Day == 1) starts.push_back(day);
    }
    ASSERT_EQ(starts.size(), moons.size());
    int nearMidnight = 0;
    for (std::size_t i = 0; i < moons.size(); ++i) {
        const TMoon& moon = moons[i];
        const QDate start = starts[i];
        SCOPED_TRACE(moon.Day.toString(Qt::ISODate).toStdString());
        if (moon.NearMidnight) {
            ++nearMidnight;
            EXPECT_TRUE(start == moon.Day || start == moon.Day.addDays(1));
        } else if (const auto issued = asIssued.find(moon.Day); issued != asIssued.end()) {
            EXPECT_EQ(start, issued->second);
        } else {
            EXPECT_EQ(start, moon.Day)
                << "the table begins the month on " << start.toString(Qt::ISODate).toStdString();
        }
    }
    EXPECT_EQ(nearMidnight, 2);
    // The month that the corrected entry of 2060 begins.
    EXPECT_EQ(LunarMmDd(D("2060-04-30")), "0401");
    EXPECT_EQ(LunarMmDd(D("2060-04-29")), "0329");
}

TEST(LunarCalendar, OutsideTheTable) {
    EXPECT_FALSE(LunarDateOf(D("1900-01-30")));
    EXPECT_FALSE(LunarDateOf(D("2101-01-29")));
    EXPECT_FALSE(LunarDateOf(QDate()));
    EXPECT_THROW(LunarMmDd(D("1899-12-31")), ENuvException);
    EXPECT_FALSE(LunarNewYear(1899).isValid());
    EXPECT_EQ(LunarLeapMonth(2101), 0);
}

}  // namespace
}  // namespace nuv
