/*
 * Scoped helpers for tests: a temporary folder, an environment variable and a working directory
 * that are restored on destruction, file reads and writes that report failures through gtest, and
 * the test settings read from the environment.
 */
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace nuv::test {

TempDir::TempDir() {
    // EXPECT records the failure but lets the test go on.
    EXPECT_TRUE(FDir.isValid()) << "cannot create a temporary folder";
}

ScopedEnv::ScopedEnv(const char* aName, std::optional<QByteArray> aValue) : FName(aName) {
    // Remembers whether the variable was set, so one unset before is unset again instead of being
    // left empty.
    if (qEnvironmentVariableIsSet(aName)) FOld = qgetenv(aName);
    if (aValue)
        qputenv(aName, *aValue);
    else
        qunsetenv(aName);
}

ScopedEnv::~ScopedEnv() {
    if (FOld)
        qputenv(FName.constData(), *FOld);
    else
        qunsetenv(FName.constData());
}

ScopedCwd::ScopedCwd(const QString& aPath) : FOld(QDir::currentPath()) {
    EXPECT_TRUE(QDir::setCurrent(aPath)) << aPath.toStdString();
}

ScopedCwd::~ScopedCwd() {
    QDir::setCurrent(FOld);
}

QByteArray ReadFileBytes(const QString& aPath) {
    QFile f(aPath);
    if (!f.open(QIODevice::ReadOnly)) {
        // The test is marked failed and an empty array returned.
        ADD_FAILURE() << "cannot read " << aPath.toStdString();
        return {};
    }
    return f.readAll();
}

void WriteFileBytes(const QString& aPath, const QByteArray& aData) {
    // Missing parent folders are created first.
    QDir().mkpath(QFileInfo(aPath).absolutePath());
    QFile f(aPath);
    // In a void function ASSERT returns from this function only; the calling test continues,
    // marked failed.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << aPath.toStdString();
    f.write(aData);
}

}  // namespace nuv::test

namespace nuv::test {
QString PgConnInfo() {
    return qEnvironmentVariable("NUV_TEST_PG");
}
bool InCI() {
    // CI counts as on when set to anything but empty or "false".
    return !qEnvironmentVariable("CI").isEmpty() && qEnvironmentVariable("CI") != QStringLiteral("false");
}
}  // namespace nuv::test
