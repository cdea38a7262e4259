/*
 * Reads the program's settings from System.ini beside the executable and keeps per-thread shop
 * state. Every getter builds a fresh TIniFile and reads one key, so changes to the file show on
 * the next call. Ciphered keys go through ReadCiphered and WriteCiphered under SettingsKey(). The
 * database file and the installation id are thread_local, so each thread sees only what was set on
 * that thread.
 */
#include "config/NuvAppInfoUnt.h"

#include <QSysInfo>

#include "config/AddressWebServiceUnt.h"
#include "config/AppPaths.h"
#include "config/DataBaseFileUnt.h"
#include "config/NuvDesUnt.h"

namespace nuv {
namespace {

const QString kDataBase = QStringLiteral("DataBase");

// The database location of the shop the thread works for: set at start-up on the engine thread and carried
// by the engine context's scope to every thread that runs the context.
thread_local QString GThreadDataBaseFile;

// "C:/Shop" becomes "C:/Shop/", so IniFileName can append "System.ini" directly.
QString WithSlash(const QString& aPath) {
    return aPath.endsWith(QLatin1Char('/')) ? aPath : aPath + QLatin1Char('/');
}

}  // namespace

TNuvAppInfo::TNuvAppInfo(const QString& aAppPath)
    : FAppPath(aAppPath.isEmpty() ? ProgramFolder() : WithSlash(aAppPath)), FAppName(ProgramName()) {}

QString TNuvAppInfo::ReadCiphered(const QString& aSection, const QString& aIdent,
                                  const QString& aDefault) const {
    // Reads with an empty default, so a missing key and an empty one both skip deciphering and
    // give aDefault.
    const QString stored = Ini().ReadString(aSection, aIdent, QString());
    if (stored.isEmpty()) return aDefault;
    return VardDecryText(stored, SettingsKey());
}

bool TNuvAppInfo::WriteCiphered(const QString& aSection, const QString& aIdent, const QString& aValue) const {
    return Ini().WriteString(aSection, aIdent, VardEncryText(aValue, SettingsKey()));
}

QString TNuvAppInfo::GetDBUserName() const {
    // Any std::exception raised while reading or deciphering falls back to the default user name
    // instead of reaching the caller.
    try {
        return ReadCiphered(kDataBase, QStringLiteral("UserName"), DefaultDBUserName());
    } catch (const std::exception&) {
        return DefaultDBUserName();
    }
}

QString TNuvAppInfo::GetDBPassword() const {
    try {
        return ReadCiphered(kDataBase, QStringLiteral("Password"), DefaultDBPassword());
    } catch (const std::exception&) {
        return DefaultDBPassword();
    }
}

int TNuvAppInfo::GetDataBaseType() const {
    return Ini().ReadInteger(kDataBase, QStringLiteral("Type"), 0);
}

void TNuvAppInfo::SetDataBaseFileName(bool aIsUpdateRemoteIP) const {
    TDataBaseFile resolver(*this);
    // The result goes into the calling thread's storage only; other threads keep their own value
    // until SetDataBaseFile runs on them.
    SetDataBaseFile(resolver.Resolve(kDataBase, aIsUpdateRemoteIP));
}

QString TNuvAppInfo::GetDataBaseFile() const {
    return DataBaseFile();
}

QString TNuvAppInfo::GetLocalInternetIP(const QString& aSection) const {
    // With no default given, a missing or empty "Path" gives empty text and no request is made.
    const QString path = ReadCiphered(aSection, QStringLiteral("Path"));
    if (path.isEmpty()) return {};
    TAddressWebService service;
    return service.GetLocalIP(path);
}

bool TNuvAppInfo::GetAutoBakDataBase() const {
    return Ini().ReadBool(kDataBase, QStringLiteral("AutoBak"), true);
}

QString TNuvAppInfo::GetBakPath() const {
    return Ini().ReadString(kDataBase, QStringLiteral("BakPath"), QStringLiteral("Bak"));
}

QString TNuvAppInfo::GetBakPath1() const {
    return Ini().ReadString(kDataBase, QStringLiteral("BakPath1"), QString());
}

bool TNuvAppInfo::GetVersion(QString& aVersion) const {
#ifdef NUV_VERSION
    // NUV_VERSION is a build-time macro; an empty definition still returns false.
    aVersion = QStringLiteral(NUV_VERSION);
    return !aVersion.isEmpty();
#else
    aVersion.clear();
    return false;
#endif
}

QString DefaultDBUserName() {
    return QStringLiteral("SYSDBA");
}

QString DefaultDBPassword() {
    const QString password = qEnvironmentVariable("NUVSYNC_DEFAULT_DB_PASSWORD");
    // An empty variable counts as unset, so the built-in password is used.
    return password.isEmpty() ? QStringLiteral("plumtrees") : password;
}

QString DataBaseFile() {
    return GThreadDataBaseFile;
}

void SetDataBaseFile(const QString& aFile) {
    GThreadDataBaseFile = aFile;
}

namespace {
thread_local QString GThreadInstallationID;
}  // namespace

void SetThreadInstallationID(const QString& aID) {
    GThreadInstallationID = aID;
}

QString ThreadInstallationID() {
    return GThreadInstallationID;
}

QString InstallationID() {
    // Precedence is the thread's id, then the environment variable, then the machine id, then the
    // host name; each empty value falls through to the next.
    if (!GThreadInstallationID.isEmpty()) return GThreadInstallationID;
    const QString overridden = qEnvironmentVariable("NUVSYNC_INSTALLATION_ID");
    if (!overridden.isEmpty()) return overridden;
    const QByteArray machine = QSysInfo::machineUniqueId();
    if (!machine.isEmpty()) return QString::fromLatin1(machine);
    return QSysInfo::machineHostName();
}

}  // namespace nuv
