/*
 * Checks the process clock, which a TFakeClock replaces through TScopedClock for one scope. Tick
 * differences from TicksSince stay right across the 32-bit wrap, the system clock returns once the
 * scope ends, and the headless prompt answers each set of dialog flags with its default button.
 */
#include <gtest/gtest.h>
#include "FakeClock.h"

#include "util/NuvClock.h"
#include "util/UserPrompt.h"

namespace nuv {

TEST(Clock, TickDifferencesSurviveTheWrap) {
    // Ticks start at 0xFFFFFF00. After 0x200 ms they are 0x100, and the unsigned difference 0x100
    // - 0xFFFFFF00 wraps to 0x200, which is 512 ms, matching Now.
    TFakeClock clock(QDateTime(QDate(2026, 3, 1), QTime(23, 59, 0)), 0xFFFFFF00u);
    TScopedClock use(clock);
    const std::uint32_t start = Clock().Ticks();
    clock.AdvanceMs(0x200);
    EXPECT_LT(Clock().Ticks(), start);  // wrapped
    EXPECT_EQ(TicksSince(start), 0x200u);
    EXPECT_EQ(Clock().Now(), QDateTime(QDate(2026, 3, 1), QTime(23, 59, 0, 512)));
}

TEST(Clock, SystemClockIsBackWhenTheScopeEnds) {
    {
        TFakeClock clock;
        TScopedClock use(clock);
        EXPECT_EQ(Clock().Ticks(), 1000u);
    }
    EXPECT_LE(qAbs(Clock().Now().secsTo(QDateTime::currentDateTime())), 1);
}

TEST(UserPrompt, HeadlessAnswersTheDefaultButton) {
    struct Case {
        int flags;
        int answer;
    };
    const Case cases[] = {{mb::OK, mb::IdOK},
                          {mb::OKCancel, mb::IdOK},
                          {mb::OKCancel | mb::DefButton2, mb::IdCancel},
                          {mb::YesNo | mb::IconQuestion, mb::IdYes},
                          {mb::YesNo | mb::DefButton2, mb::IdNo}};
    for (const auto& c : cases) EXPECT_EQ(THeadlessPrompt::DefaultAnswer(c.flags), c.answer) << c.flags;
}

}  // namespace nuv
