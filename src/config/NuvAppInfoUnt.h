// The settings component: System.ini in the program folder, read afresh by every getter (open, read,
// close), plus the shop's DataBaseFile and InstallationID. Getters: any thread. SetDataBaseFileName
// may ask the user and talk to the network: the engine (main) thread, with a QCoreApplication.
#pragma once

#include <QString>

#include "config/IniFileUnt.h"

namespace nuv {

class TNuvAppInfo {
  public:
    // aAppPath: the program folder (ProgramFolder() when empty); System.ini lives there.
    explicit TNuvAppInfo(const QString& aAppPath = {});

    const QString& AppPath() const { return FAppPath; }  // with a trailing '/'
    const QString& AppName() const { return FAppName; }  // the executable's file name
    QString IniFileName() const { return FAppPath + QStringLiteral("System.ini"); }
    TIniFile Ini() const { return TIniFile(IniFileName()); }

    // [DataBase] "UserName" deciphered; "SYSDBA" when empty or on any error.
    QString GetDBUserName() const;
    // [DataBase] "Password" deciphered; DefaultDBPassword() when empty or on any error.
    QString GetDBPassword() const;
    // [DataBase] "Type", default 0.
    int GetDataBaseType() const;
    // Resolves the location of section "DataBase" (TDataBaseFile) and stores it in DataBaseFile().
    // Deciphering errors of "ID", "PWD", "Path", "Path1" reach the caller.
    void SetDataBaseFileName(bool aIsUpdateRemoteIP) const;
    QString GetDataBaseFile() const;
    // This computer's public address from the web service at aSection's "Path"; empty when "Path" is empty
    // or the look-up fails (no message boxes). A deciphering error of "Path" reaches the caller.
    QString GetLocalInternetIP(const QString& aSection) const;
    // [DataBase] "AutoBak" (default 1, any non-zero is true), "BakPath" (default "Bak"), "BakPath1".
    bool GetAutoBakDataBase() const;
    QString GetBakPath() const;
    QString GetBakPath1() const;
    // The version the build stamped into the program ("major.minor.release.build"); false and empty when
    // there is none.
    bool GetVersion(QString& aVersion) const;

    // A ciphered key deciphered under SettingsKey(); aDefault when the key is missing or empty.
    // EVardDesError reaches the caller.
    QString ReadCiphered(const QString& aSection, const QString& aIdent, const QString& aDefault = {}) const;
    // Enciphers aValue under SettingsKey() and stores it; false when the file cannot be written.
    bool WriteCiphered(const QString& aSection, const QString& aIdent, const QString& aValue) const;

  private:
    QString FAppPath;
    QString FAppName;
};

// The database user name when none is set.
QString DefaultDBUserName();
// The database password when none is set: environment variable NUVSYNC_DEFAULT_DB_PASSWORD when set,
// else the built-in password that existing installations used.
QString DefaultDBPassword();

// The database location resolved at start-up for the shop the calling thread works for; empty until then.
// The engine context keeps it (TEngineContext::DataBaseFile) and its scope sets it on each thread that runs
// the context.
QString DataBaseFile();
void SetDataBaseFile(const QString& aFile);

// Identifies this computer to headquarters: the calling thread's own (SetThreadInstallationID) when set,
// else environment variable NUVSYNC_INSTALLATION_ID when set (tests, several shops on one machine), else
// the machine's unique id, else its host name. Stable per computer.
QString InstallationID();
// The installation id of the shop the calling thread works for, when one process plays several shops;
// empty: the process's. Set through the engine context's scope.
void SetThreadInstallationID(const QString& aID);
QString ThreadInstallationID();

}  // namespace nuv
