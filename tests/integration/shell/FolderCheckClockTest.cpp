// The folder check's clock line against a headquarters whose clock is off by a given amount: within the
// tolerance it passes and says by how much, beyond it the line fails and says what to change.
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "HqFixture.h"
#include "platform/rpc/RpcDispatcher.h"
#include "shell/FolderCheckUnt.h"

namespace nuv::test {
namespace {

TEST(FolderCheckClock, HeadquartersClockWithinAndBeyondTheTolerance) {
    THqFixture fixture(db::TDriverKind::SQLite);
    fixture.HqExec("insert into T_SHOP (F_ID, F_NAME) values ('S01', '一号店')");
    fixture.HqExec("insert into T_COMPUTERLIST (F_INSTALLATIONID, F_SHOPID) values (:id, 'S01')",
                   {{"id", QString::fromLatin1(THqFixture::kInstallationId)}});
    struct TCase {
        int AheadSeconds;
        TCheckOutcome Outcome;
        const char* Text;  // a second either way: a second may begin during the call
    };
    for (const TCase& c : {TCase{20, TCheckOutcome::Ok, "相差 (19|20|21) 秒\\(允许 60 秒\\)"},
                           TCase{-300, TCheckOutcome::Failed, "相差 (299|300|301) 秒\\(允许 60 秒\\)"}}) {
        SCOPED_TRACE(c.Text);
        fixture.StopServer();
        fixture.StartServer([ahead = c.AheadSeconds](rpc::TRpcDispatcher& aDispatcher) {
            aDispatcher.Replace("TSystemRule.SynchDateTime", [ahead](rpc::TRpcCallContext& aCall) {
                aCall.Result().SetAsString(
                    QDateTime::currentDateTime().addSecs(ahead).toString("yyyy-MM-dd HH:mm:ss"));
            });
        });
        const std::vector<TCheckLine> lines = CheckShopFolder(TFolderCheckOptions(), {});
        const auto clock = std::find_if(lines.begin(), lines.end(),
                                        [](const TCheckLine& aLine) { return aLine.Name == "时钟"; });
        ASSERT_NE(clock, lines.end());
        EXPECT_EQ(clock->Outcome, c.Outcome) << CheckLineText(*clock).toStdString();
        EXPECT_TRUE(clock->Text.contains(QRegularExpression(QString::fromUtf8(c.Text))))
            << clock->Text.toStdString();
        if (c.Outcome == TCheckOutcome::Failed) {
            EXPECT_TRUE(CheckLineText(*clock).contains("。改正:让本机用网络时间校时"));
            // A clock that is off does not keep a shop from starting.
            EXPECT_EQ(CheckExitCode(lines, true), 0);
            EXPECT_EQ(CheckExitCode(lines, false), 1);
        }
        const auto accept = std::find_if(
            lines.begin(), lines.end(), [](const TCheckLine& aLine) { return aLine.Name == "总部接受本机"; });
        ASSERT_NE(accept, lines.end());
        EXPECT_EQ(accept->Outcome, TCheckOutcome::Ok) << CheckLineText(*accept).toStdString();
    }
}

}  // namespace
}  // namespace nuv::test
