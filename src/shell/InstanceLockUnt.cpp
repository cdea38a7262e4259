/*
 * Keeps one process per program folder by holding an exclusive flock on a file in that folder.
 * Open creates or reopens the file once and keeps the descriptor in FFd. TryAcquire and Acquire
 * lock it, set FHeld, and write the own pid and role as one line. Holder reads that line back
 * through a separate handle, without taking the lock.
 */
#include "shell/InstanceLockUnt.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace nuv {

TInstanceLock::TInstanceLock(const QString& aFolder, const QString& aRole)
    : FPath(aFolder + QStringLiteral("nuvsync.lock")), FRole(aRole) {}

TInstanceLock::~TInstanceLock() {
    // Closing the descriptor lets go of the lock; the file stays for the next holder.
    if (FFd >= 0) ::close(FFd);
}

bool TInstanceLock::Open() {
    if (FFd >= 0) return true;
    // O_CLOEXEC closes the descriptor in programs this process execs, so they do not keep the
    // lock.
    FFd = ::open(QFile::encodeName(FPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (FFd < 0) FError = QString::fromLocal8Bit(std::strerror(errno));
    return FFd >= 0;
}

void TInstanceLock::WriteOwnId() {
    const QByteArray id =
        QByteArray::number(static_cast<qlonglong>(::getpid())) + ' ' + FRole.toUtf8() + '\n';
    // Truncating first stops a shorter id from leaving the tail of a longer earlier one; a failed
    // truncate skips the write but keeps the lock.
    if (::ftruncate(FFd, 0) != 0) return;
    [[maybe_unused]] const ssize_t n = ::pwrite(FFd, id.constData(), static_cast<size_t>(id.size()), 0);
}

bool TInstanceLock::TryAcquire() {
    if (FHeld) return true;
    if (!Open()) return false;
    // LOCK_NB makes a lock held elsewhere fail at once instead of waiting.
    if (::flock(FFd, LOCK_EX | LOCK_NB) != 0) return false;
    FHeld = true;
    WriteOwnId();
    return true;
}

bool TInstanceLock::Acquire() {
    if (FHeld) return true;
    if (!Open()) return false;
    // A signal that interrupts the wait gives EINTR, and only then is the wait retried.
    while (::flock(FFd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            FError = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
    }
    FHeld = true;
    WriteOwnId();
    return true;
}

pid_t TInstanceLock::Holder(QString* oRole) const {
    QFile file(FPath);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    // Only a bounded first line counts: "1234 service" splits into pid 1234 and role "service".
    const QList<QByteArray> parts = file.readLine(64).trimmed().split(' ');
    bool ok = false;
    const qlonglong pid = parts.value(0).toLongLong(&ok);
    if (oRole) *oRole = QString::fromUtf8(parts.value(1));
    // A missing, empty or non-numeric file, or a pid of 0 or below, gives 0.
    return ok && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

QString CommandChannelPath(const QString& aFolder) {
    return aFolder + QStringLiteral("nuvsync.sock");
}

}  // namespace nuv
