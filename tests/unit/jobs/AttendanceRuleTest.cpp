// The attendance job's own progress callback: kept apart from the echo of its job log lines, and not
// cleared by an empty assignment.
#include <gtest/gtest.h>

#include <QDir>

#include "TestSupport.h"
#include "jobs/AttendanceDataUnt.h"

namespace nuv {
namespace {

TEST(AttendanceRule, ItsProgressCallbackIsApartFromTheJobLogEcho) {
    test::TempDir dir;
    test::ScopedEnv home("NUVSYNC_HOME", (dir.Path() + "/").toUtf8());
    TAttendanceDataRule rule;
    QStringList progress;
    rule.SetFuncViewLog([&progress](const QString& aLine) { progress << aLine; });
    rule.SetFuncViewLog({});
    ASSERT_TRUE(rule.FuncViewLog()) << "an empty callback leaves the previous one";
    rule.FuncViewLog()("同步考勤");
    rule.WriteLog("本地表T_ATTENDANCE保存到服务器出错:x", 0);
    EXPECT_EQ(progress, QStringList{"同步考勤"}) << "job log lines reach the file only";
    const QStringList files = QDir(dir.File("LocalData")).entryList({"BaseUpdate *.Log"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(QString::fromUtf8(test::ReadFileBytes(dir.File("LocalData/" + files.front())))
                    .contains("本地表T_ATTENDANCE保存到服务器出错:x"));
}

}  // namespace
}  // namespace nuv
