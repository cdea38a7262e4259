// Who runs the synchronization engine on a program folder: one process at a time holds an exclusive lock
// on "nuvsync.lock" in the folder (the running program for its whole life, a run of its own for its
// duration), whatever executable it was started from. The kernel lets go of it when the process ends, so
// a crash leaves nothing to clean up. Any thread.
#pragma once

#include <QString>

#include <sys/types.h>

namespace nuv {

class TInstanceLock {
  public:
    // aFolder: the program folder, with a trailing '/'. aRole is written into the file beside the process
    // id while the lock is held (kRoleService, kRoleOneShot).
    TInstanceLock(const QString& aFolder, const QString& aRole);
    static constexpr const char* kRoleService = "service";
    static constexpr const char* kRoleOneShot = "once";
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    // Takes the lock if it is free; false when another process holds it (its id in Holder()), or when
    // the lock file cannot be made (Error() says why; the folder is read-only, say).
    bool TryAcquire();
    // Waits until the lock is free and takes it; false only when the lock file cannot be made.
    bool Acquire();
    bool Held() const { return FHeld; }
    // The process that holds the lock as it wrote itself into the file (and its role into oRole); 0 when
    // unknown.
    pid_t Holder(QString* oRole = nullptr) const;
    const QString& Error() const { return FError; }
    QString Path() const { return FPath; }

  private:
    bool Open();
    void WriteOwnId();

    QString FPath;
    QString FRole;
    int FFd = -1;
    bool FHeld = false;
    QString FError;
};

// The path of the command channel of the program that runs on aFolder.
QString CommandChannelPath(const QString& aFolder);

}  // namespace nuv
