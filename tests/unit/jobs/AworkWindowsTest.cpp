// The reminder run's date windows for a day and the shop parameters: month-day windows that pass the
// year's end or a lunar leap month are passed as they fall, whole-day ends carry " 23:59:59".
#include <gtest/gtest.h>

#include "jobs/SynAworkDataUnt.h"

namespace nuv {
namespace {

// Builds shop parameters with the two birthday spans chosen per test and fixed spans for every
// other kind. DateWindowsOfTheOtherKinds depends on these fixed numbers: commemorate 5 and 3 days,
// mature 30, dimission 10, not-come 60, visitors analysis 90.
TShopWorkerQueueParameter Params(int aClientBirthdayDays, int aWorkerBirthdayDays) {
    TShopWorkerQueueParameter p;
    p.AworkClientBirthdayDay = aClientBirthdayDays;
    p.AworkWorkerBirthdayDay = aWorkerBirthdayDays;
    p.AworkClientCommemorateDay = 5;
    p.AworkWorkerCommemorateDay = 3;
    p.AworkClientMature = 30;
    p.AworkWorkerDimission = 10;
    p.AworkClientNotComeDays = 60;
    p.AworkClientVisitorsAnalysisDayCount = 90;
    return p;
}

// Checks the solar and lunar client birthday windows. The staff span is 1 day, so its ends must
// equal today's own solar and lunar MMDD.
TEST(AworkWindows, BirthdayWindows) {
    struct TCase {
        const char* What;
        QDate Today;
        int Days;
        const char *Start, *End, *LunarStart, *LunarEnd;
    };
    // A window's end may sort below its start. 1229 to 0104 crosses the year. 0626 to 0602 runs
    // into a leap 6th month, whose days are given under the month they repeat.
    const TCase cases[] = {
        {"one day: today alone", QDate(2026, 3, 15), 1, "0315", "0315", "0127", "0127"},
        {"across the year's end", QDate(2026, 12, 29), 7, "1229", "0104", "1121", "1127"},
        {"into a leap month (the 6th of 2025)", QDate(2025, 7, 20), 7, "0720", "0726", "0626", "0602"},
        {"across lunar new year", QDate(2026, 2, 14), 7, "0214", "0220", "1227", "0104"},
        {"into the leap 2nd month of 2023", QDate(2023, 3, 18), 7, "0318", "0324", "0227", "0203"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // The client span comes from the case and the staff span is fixed at 1. A 7-day window
        // from 2026-12-29 ends at 0104, which is today plus 6 days.
        const TAworkWindows w = AworkWindowsOf(c.Today, Params(c.Days, 1));
        EXPECT_EQ(w.TodayMmDd, c.Start);
        EXPECT_EQ(w.ClientBirthdayEndMmDd, c.End);
        EXPECT_EQ(w.TodayLunarMmDd, c.LunarStart);
        EXPECT_EQ(w.ClientBirthdayEndLunarMmDd, c.LunarEnd);
        EXPECT_EQ(w.WorkerBirthdayEndMmDd, c.Start) << "the staff window of one day";
        EXPECT_EQ(w.WorkerBirthdayEndLunarMmDd, c.LunarStart);
    }
}

// From 2026-12-29, the commemorate ends fall today plus the span (5 days gives 0103, 3 days gives
// 0101). The not-come window ends 60 days back, on 2026-10-30, and starts a year before that. The
// consume count starts 90 days back, on 2026-09-30.
TEST(AworkWindows, DateWindowsOfTheOtherKinds) {
    const TAworkWindows w = AworkWindowsOf(QDate(2026, 12, 29), Params(7, 1));
    EXPECT_EQ(w.ClientCommemorateEndMmDd, "0103");
    EXPECT_EQ(w.WorkerCommemorateEndMmDd, "0101");
    EXPECT_EQ(w.Today, "2026-12-29");
    EXPECT_EQ(w.ClientMatureEnd, "2027-01-28");
    EXPECT_EQ(w.DimissionStart, "2026-12-19");
    EXPECT_EQ(w.DimissionEnd, "2026-12-30 23:59:59");
    EXPECT_EQ(w.DyeBurnStart, "2026-11-29");
    EXPECT_EQ(w.DyeBurnEnd, "2026-12-30");
    EXPECT_EQ(w.NotComeStart, "2025-10-30");
    EXPECT_EQ(w.NotComeEnd, "2026-10-30 23:59:59");
    EXPECT_EQ(w.MemberIdeaStart, "2026-11-29");
    EXPECT_EQ(w.MemberIdeaEnd, "2026-12-29 23:59:59");
    EXPECT_EQ(w.ArrearageStart, "2026-11-29");
    EXPECT_EQ(w.ArrearageEnd, "2026-12-30");
    EXPECT_EQ(w.ConsumeCountStart, "2026-09-30");
    EXPECT_EQ(w.ConsumeCountEnd, "2026-12-30");
    // One calendar month back from the 31st lands on the month's last day.
    EXPECT_EQ(AworkWindowsOf(QDate(2026, 3, 31), Params(7, 1)).ArrearageStart, "2026-02-28");
}

// Each of the three notice constants maps to a data kind name. Any other text throws.
TEST(AworkWindows, NoticeKinds) {
    EXPECT_EQ(awork::NoticeKind(awork::kNoticeInShop), "AwokeNoticeMainData");
    EXPECT_EQ(awork::NoticeKind(awork::kNoticeFrontDesk), "AwokeNoticeCashData");
    EXPECT_EQ(awork::NoticeKind(awork::kNoticeAdvert), "AwokeNoticeDeputyData");
    EXPECT_ANY_THROW(awork::NoticeKind("公告"));
}

}  // namespace
}  // namespace nuv
