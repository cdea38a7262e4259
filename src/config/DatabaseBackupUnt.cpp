#include "config/DatabaseBackupUnt.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace nuv {
namespace {

// Guards GFault, the tests' fault seam of the backup copy.
std::mutex GFaultLock;
TBackupCopyFault GFault;

// A connection of its own for one file, removed again with the object.
class TFileConnection {
  public:
    TFileConnection(const QString& aFile, bool aReadOnly) {
        static std::atomic<int> serial{0};
        FName = QStringLiteral("nuv_backup_%1").arg(serial.fetch_add(1));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), FName);
        db.setDatabaseName(aFile);
        // The cashier programs may write meanwhile: wait for their locks rather than fail at once.
        db.setConnectOptions(aReadOnly ? QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000;QSQLITE_OPEN_READONLY")
                                       : QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
        if (!db.open()) FError = db.lastError().text();
    }
    ~TFileConnection() {
        {
            QSqlDatabase db = QSqlDatabase::database(FName, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(FName);
    }
    TFileConnection(const TFileConnection&) = delete;
    TFileConnection& operator=(const TFileConnection&) = delete;

    const QString& Error() const { return FError; }
    QSqlDatabase Db() const { return QSqlDatabase::database(FName, false); }

  private:
    QString FName;
    QString FError;
};

// Writes what the file system holds of aPath to the device; false with the cause.
bool SyncFile(const QString& aPath, bool aDirectory, QString& oError) {
    const int fd = ::open(QFile::encodeName(aPath).constData(), (aDirectory ? O_DIRECTORY : 0) | O_RDONLY);
    if (fd < 0) {
        oError = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    if (!ok) oError = QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    return ok;
}

// VACUUM INTO a fresh file: one consistent snapshot, whatever is still in the write-ahead log.
bool CopyInto(const QString& aSource, const QString& aTemporary, QString& oError) {
    TFileConnection source(aSource, false);
    if (!source.Error().isEmpty()) {
        oError = QStringLiteral("无法打开数据库:") + source.Error();
        return false;
    }
    QSqlQuery query(source.Db());
    if (!query.prepare(QStringLiteral("VACUUM INTO :file"))) {
        oError = query.lastError().text();
        return false;
    }
    query.bindValue(QStringLiteral(":file"), aTemporary);
    if (!query.exec()) {
        oError = query.lastError().text();
        return false;
    }
    return true;
}

// The copy opens as a database and its pages and indexes are sound.
bool CheckCopy(const QString& aTemporary, QString& oError) {
    if (!IsSqliteDatabaseFile(aTemporary)) {
        oError = QStringLiteral("备份副本不是完整的数据库文件");
        return false;
    }
    TFileConnection copy(aTemporary, true);
    if (!copy.Error().isEmpty()) {
        oError = QStringLiteral("无法打开备份副本:") + copy.Error();
        return false;
    }
    QSqlQuery query(copy.Db());
    if (!query.exec(QStringLiteral("PRAGMA quick_check"))) {
        oError = QStringLiteral("备份副本检查失败:") + query.lastError().text();
        return false;
    }
    QStringList problems;
    while (query.next()) problems << query.value(0).toString();
    if (problems != QStringList{QStringLiteral("ok")}) {
        oError = QStringLiteral("备份副本检查失败:") + problems.join(QStringLiteral("; "));
        return false;
    }
    return true;
}

}  // namespace

bool IsSqliteDatabaseFile(const QString& aPath) {
    QFile file(aPath);
    if (!file.open(QIODevice::ReadOnly)) return false;
    static const QByteArray header("SQLite format 3\0", 16);
    return file.read(header.size()) == header;
}

void SetBackupCopyFault(TBackupCopyFault aFault) {
    std::lock_guard<std::mutex> guard(GFaultLock);
    GFault = std::move(aFault);
}

bool BackupSqliteDatabase(const QString& aSource, const QString& aTarget, QString& oError) {
    oError.clear();
    const QString temporary = aTarget + QStringLiteral(".tmp");
    // A temporary file left by an earlier run that ended half-way is only in the way.
    QFile::remove(temporary);
    bool ok = CopyInto(aSource, temporary, oError);
    if (ok) {
        TBackupCopyFault fault;
        {
            std::lock_guard<std::mutex> guard(GFaultLock);
            fault = GFault;
        }
        if (fault) {
            oError = fault(temporary);
            ok = oError.isEmpty();
        }
    }
    ok = ok && CheckCopy(temporary, oError) && SyncFile(temporary, false, oError);
    if (ok &&
        std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(aTarget).constData()) != 0) {
        oError = QStringLiteral("无法替换原有备份:") + QString::fromLocal8Bit(std::strerror(errno));
        ok = false;
    }
    if (!ok) {
        QFile::remove(temporary);
        return false;
    }
    // The rename itself reaches the disk with the folder; failing that the copy is still whole.
    QString ignored;
    SyncFile(QFileInfo(aTarget).absolutePath(), true, ignored);
    return true;
}

}  // namespace nuv
