// Small helpers shared by the tests: temporary folders, scoped environment variables, file access.
// Test-thread only.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <optional>

namespace nuv::test {

// A fresh folder removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    QString Path() const { return FDir.path(); }
    // Path of a file or folder inside this folder.
    QString File(const QString& aName) const { return FDir.filePath(aName); }

  private:
    QTemporaryDir FDir;
};

// Sets (or unsets, with std::nullopt) an environment variable for the lifetime of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* aName, std::optional<QByteArray> aValue);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    QByteArray FName;
    std::optional<QByteArray> FOld;
};

// Changes the current folder for the lifetime of the object.
class ScopedCwd {
  public:
    explicit ScopedCwd(const QString& aPath);
    ~ScopedCwd();

  private:
    QString FOld;
};

QByteArray ReadFileBytes(const QString& aPath);
void WriteFileBytes(const QString& aPath, const QByteArray& aData);

}  // namespace nuv::test

namespace nuv::test {
// The libpq connection string of the throw-away PostgreSQL that scripts/test starts (NUV_TEST_PG).
// Empty when none runs: a test that needs it calls NUV_REQUIRE_PG(), which skips on a developer's
// machine but fails in CI (CI=true), where the server must be there.
QString PgConnInfo();
bool InCI();
}  // namespace nuv::test

#define NUV_REQUIRE_PG()                                                                     \
    do {                                                                                     \
        if (::nuv::test::PgConnInfo().isEmpty()) {                                           \
            if (::nuv::test::InCI()) FAIL() << "NUV_TEST_PG is not set: PostgreSQL missing"; \
            GTEST_SKIP() << "no PostgreSQL (NUV_TEST_PG unset); run through scripts/test";   \
        }                                                                                    \
    } while (0)
