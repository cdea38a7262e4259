// nuvctl lunar as an operator runs it: one MMDD line per date, and a refused date on stderr with exit 1.
#include <gtest/gtest.h>

#include <QProcess>

namespace {

// The result of one nuvctl run. ExitCode stays -1 when the process did not exit normally.
struct TRun {
    int ExitCode = -1;
    QString Out;
    QString Err;
};

// Runs the binary at its build-time path and waits up to 30 seconds. It then collects the exit
// code and both output streams, decoded as UTF-8.
TRun RunCtl(const QStringList& aArgs) {
    QProcess p;
    p.start(QStringLiteral(NUVCTL_PATH), aArgs);
    EXPECT_TRUE(p.waitForFinished(30000));
    TRun run;
    run.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.Out = QString::fromUtf8(p.readAllStandardOutput());
    run.Err = QString::fromUtf8(p.readAllStandardError());
    return run;
}

TEST(NuvCtlLunar, PrintsOneLinePerDate) {
    // 2023-03-22 lies in the leap 2nd month, so its line is 0201, the month it repeats.
    const TRun run = RunCtl({"lunar", "2026-02-17", "1901-01-01", "2023-03-22", "2025-12-31"});
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    EXPECT_EQ(run.Out, "0101\n1111\n0201\n1112\n");
    EXPECT_EQ(run.Err, "");
}

TEST(NuvCtlLunar, RefusesBadDatesWithoutPrintingAny) {
    const struct {
        const char* Arg;
        const char* Reason;
    } cases[] = {
        {"2026-02-30", "no such day"},
        {"2026-2-3", "YYYY-MM-DD"},
        {"today", "YYYY-MM-DD"},
        {"1899-12-31", "outside the lunar table"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arg);
        // A valid date comes before each bad one. The empty stdout shows that the whole call is
        // refused, not printed up to the bad date.
        const TRun run = RunCtl({"lunar", "2026-02-17", c.Arg});
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_EQ(run.Out, "");
        EXPECT_TRUE(run.Err.contains(c.Arg) && run.Err.contains(c.Reason)) << run.Err.toStdString();
    }
    // With no date at all, the exit code is 2, kept apart from the refusal code 1.
    EXPECT_EQ(RunCtl({"lunar"}).ExitCode, 2) << "usage";
}

}  // namespace
