/*
 * Runs the nuvctl command-line tool as a child process and checks its cipher subcommand against
 * cipher texts computed in the test with VardEncryText. Nuvctl starts the tool with a controlled
 * NUVSYNC_SETTINGS_KEY, feeds it standard input and collects the exit code and both output
 * streams. The single table-driven test sends each case through Nuvctl. Because the expected texts
 * come from the library, the tool and VardEncryText must give the same text for the same value and
 * key.
 */
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include "config/NuvDesUnt.h"

namespace nuv {
namespace {

struct TRun {
    int Status = -1;
    QString Out;
    QString Err;
};

// The inherited NUVSYNC_SETTINGS_KEY is always removed first, so a key set in the developer's
// shell cannot change a case; it is put back only when the case gives one.
TRun Nuvctl(const QStringList& aArgs, const QByteArray& aInput = {}, const QString& aSettingsKey = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("NUVSYNC_SETTINGS_KEY"));
    if (!aSettingsKey.isEmpty()) env.insert(QStringLiteral("NUVSYNC_SETTINGS_KEY"), aSettingsKey);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(NUVCTL_PATH), aArgs);
    // Closing the write channel gives the tool end of input, which a case reading stdin through
    // "-" waits for.
    p.write(aInput);
    p.closeWriteChannel();
    TRun run;
    // On a 30 second timeout the run keeps Status -1 and empty streams, so every expectation of
    // that case fails rather than hangs.
    if (!p.waitForFinished(30000)) return run;
    run.Status = p.exitCode();
    run.Out = QString::fromUtf8(p.readAllStandardOutput());
    run.Err = QString::fromUtf8(p.readAllStandardError());
    return run;
}

TEST(NuvctlCipher, EnciphersAndDeciphersSettingsValues) {
    // With neither --key nor the environment variable, the tool is expected to encipher exactly as
    // VardEncryText does with the key "tulip".
    const QString sa = VardEncryText(QStringLiteral("sa"), QStringLiteral("tulip"));
    const QString chinese = VardEncryText(QStringLiteral("店内密码"), QStringLiteral("tulip"));
    const QString orchid = VardEncryText(QStringLiteral("sa"), QStringLiteral("orchid"));
    struct Case {
        const char* name;
        QStringList args;
        QByteArray input;
        QString settingsKey;
        int status;
        QString out;
        QString err;
    };
    const Case cases[] = {
        {"encrypt", {QStringLiteral("encrypt"), QStringLiteral("sa")}, {}, {}, 0, sa + QLatin1Char('\n'), {}},
        {"decrypt", {QStringLiteral("decrypt"), sa}, {}, {}, 0, QStringLiteral("sa\n"), {}},
        {"decrypt lower case",
         {QStringLiteral("decrypt"), sa.toLower()},
         {},
         {},
         0,
         QStringLiteral("sa\n"),
         {}},
        {"Chinese from stdin",
         {QStringLiteral("encrypt"), QStringLiteral("-")},
         "店内密码\n",
         {},
         0,
         chinese + QLatin1Char('\n'),
         {}},
        {"Chinese back", {QStringLiteral("decrypt"), chinese}, {}, {}, 0, QStringLiteral("店内密码\n"), {}},
        {"--key",
         {QStringLiteral("encrypt"), QStringLiteral("sa"), QStringLiteral("--key"), QStringLiteral("orchid")},
         {},
         {},
         0,
         orchid + QLatin1Char('\n'),
         {}},
        {"settings key from the environment",
         {QStringLiteral("decrypt"), orchid},
         {},
         QStringLiteral("orchid"),
         0,
         QStringLiteral("sa\n"),
         {}},
        {"not hex",
         {QStringLiteral("decrypt"), QStringLiteral("XYZ1")},
         {},
         {},
         1,
         {},
         QStringLiteral("错误：不是十六进制的字符串！\n")},
        {"no value", {QStringLiteral("encrypt")}, {}, {}, 2, {}, {}},
        {"unknown action", {QStringLiteral("hash"), QStringLiteral("sa")}, {}, {}, 2, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TRun run = Nuvctl(QStringList{QStringLiteral("cipher")} + c.args, c.input, c.settingsKey);
        EXPECT_EQ(run.Status, c.status);
        EXPECT_EQ(run.Out.toStdString(), c.out.toStdString());
        // Status 2 is a usage error, whose text is only checked for its "usage:" start; the other
        // statuses must match stderr exactly.
        if (c.status != 2) {
            EXPECT_EQ(run.Err.toStdString(), c.err.toStdString());
        } else {
            EXPECT_TRUE(run.Err.startsWith(QLatin1String("usage:")));
        }
    }
}

}  // namespace
}  // namespace nuv
