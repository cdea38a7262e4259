// The shop's and headquarters' executables run by end-to-end tests as child processes: their environment,
// one run to its end, a private copy of a program, the shop folder's link settings and the wait for a line
// in a program's output file. Test thread.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace nuv::test {

struct TProgramRun {
    int ExitCode = -1;  // -1: crashed or did not finish
    QString Out;
    QString Err;
};

// The test's own environment with the computer's installation id, no NUVSYNC_HOME, no display needed.
QProcessEnvironment ProgramEnvironment(const QString& aInstallationId);

// Runs aProgram in aFolder to its end (at most aTimeoutMs, then killed and reported as a failure).
TProgramRun RunProgram(const QString& aProgram, const QStringList& aArgs, const QString& aFolder,
                       const QProcessEnvironment& aEnv, int aTimeoutMs = 90000);

// A self-signed certificate and its key for 127.0.0.1 (and localhost), made by the openssl command: aFolder/
// aName.pem and aFolder/aName-key.pem, with aName as the common name. False when openssl failed.
// The command is started with posix_spawn, not QProcess: after Qt starts a child, ThreadSanitizer no longer
// sees the locking of the thread that started it, and every later access under a lock of that thread is
// reported as a race.
bool MakeTestCertificate(const QString& aFolder, const QString& aName);

// Copies aProgram into aFolder and returns the copy's path: the shop program refuses to start beside another
// copy started from the same path, which other tests running at the same time may have.
QString InstallProgramCopy(const QString& aProgram, const QString& aFolder);

// The shop folder's link to headquarters: dsDataBase.Connection (host, port and aExtraLink lines such as
// timeouts), unDataBase.Connection (SQLite) and System.ini (the shop database, the user, the computer's key
// enciphered).
void WriteShopSettings(const QString& aShopFolder, const QString& aShopDb, int aPort, const QByteArray& aUser,
                       const QByteArray& aPassword, const QByteArray& aExtraLink = {},
                       const QString& aKey = {});

// The key that "nuvctl hq register" printed for the computer it registered; empty when there is none.
QString RegisteredKey(const TProgramRun& aRegister);

// A child process of a test, stopped when the test leaves: SIGTERM, up to 30 s for its clean exit, then
// SIGKILL.
struct TChild {
    QProcess Process;
    ~TChild() { Stop(); }
    void Stop();
};

// A TCP port of 127.0.0.1 that was free a moment ago.
int FreePort();

// Waits until a line of aFile matches aPattern and returns the match (invalid when the time ran out or
// aProcess, when given, ended first).
QRegularExpressionMatch WaitForLine(const QString& aFile, const QRegularExpression& aPattern, int aTimeoutMs,
                                    QProcess* aProcess = nullptr, qint64 aFromOffset = 0);

}  // namespace nuv::test
