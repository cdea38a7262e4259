// System helpers used by the shell and the data-access layers: date formats, the database file backup
// at exit, the string cipher on texts, the message box. Holds no state; any thread (the message box goes
// through UserPrompt, which crosses to the window's thread itself).
#pragma once

#include <QString>
#include <QStringList>

namespace nuv {

// What the exit backup did, for the screen and the log.
struct TBackupReport {
    // The copies written (full paths).
    QStringList Copies;
    // One line per failure: what, where and why. The older copies stay whenever something failed.
    QStringList Problems;
};

class TNuvSystem {
  public:
    // aAppPath: the program folder (ProgramFolder() when empty).
    explicit TNuvSystem(const QString& aAppPath = {});

    // The process always formats dates "yyyy-MM-dd" and times "HH:mm:ss" (DateFormatUnt.h); the machine's
    // locale is left as it is.
    void CheckDateFormat();
    // Nothing to set up on this platform.
    void SetupWin98();
    // Copies the SQLite database DataBaseFile() to "BakPath" (and "BakPath1") under today's date and
    // deletes the copy of aDays days ago. Each copy is a consistent snapshot written beside its target,
    // checked and then renamed over it, so a failure (a full disk, say) leaves the copy that was there; the
    // old copy is deleted only when today's was written. A database on a server ("server:database") has
    // no file to copy; a file that is not a database is not copied. Never raises.
    TBackupReport AutoBackupDatabase(int aDays);

    // The string cipher on texts (code page 936 bytes). EVardDesError reaches the caller.
    QString VardEncry(const QString& AStr, const QString& AKey);
    QString VardDecry(const QString& AStr, const QString& AKey);

    // Shows a message box (mb:: flags) through UserPrompt(); returns the mb::Id... of the button pressed.
    int AppMessageBox(const QString& aText, const QString& aCaption, int aFlags);

  private:
    QString FAppPath;
};

}  // namespace nuv
