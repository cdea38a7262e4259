// The backlog counted in a real shop database: the checkouts waiting for upload (a member's and a
// non-member's) and the oldest one's age, as the status bar shows them; uploaded ones do not count.
#include <gtest/gtest.h>

#include "FakeClock.h"
#include "HqFixture.h"
#include "shell/BacklogTextUnt.h"
#include "sync/ShopStatusRuleUnt.h"

namespace nuv::test {
namespace {

TEST(ShopBacklog, CountedFromTheShopDatabase) {
    THqFixture fixture(db::TDriverKind::SQLite);
    TFakeClock clock(QDateTime(QDate(2026, 3, 2), QTime(12, 0, 0)));
    TScopedClock clockScope(clock);
    const auto backlog = [] {
        std::int32_t waiting = -2;
        std::int32_t oldest = -2;
        TShopStatusRule().GetLocalBacklog(waiting, oldest);
        return BacklogText(waiting, oldest);
    };
    EXPECT_EQ(backlog(), "结账单已全部上传");

    const auto add = [&](const QString& aId, const QString& aAt, int aState) {
        fixture.Shop().Exec(
            "insert into T_CHECKOUT (F_ID, F_SHOPID, F_DATETIME, F_ISDATAUPLOAD) values (:id, 'S01', :at, "
            ":state)",
            {{"id", aId}, {"at", aAt}, {"state", aState}});
    };
    // Uploaded (1) and checked long ago: not waiting, however old.
    add("C-OLD", "2026-02-01 08:00:00", 1);
    fixture.Shop().StartTransaction();
    for (int i = 0; i < 1232; ++i)
        add(QStringLiteral("C%1").arg(i, 5, 10, QLatin1Char('0')), "2026-03-02 11:30:00", 0);
    fixture.Shop().Commit();
    add("M-1", "2026-03-02 08:59:30", 5);
    add("M-2", "2026-03-02 11:59:00", 5);
    EXPECT_EQ(backlog(), "1,234 笔结账单待上传,最早的已等 3 小时");

    fixture.Shop().Exec("update T_CHECKOUT set F_ISDATAUPLOAD = 1 where F_ID <> 'M-2'");
    EXPECT_EQ(backlog(), "1 笔结账单待上传,最早的已等 1 分钟");
}

}  // namespace
}  // namespace nuv::test
