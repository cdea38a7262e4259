#include "config/NuvAppInfoUnt.h"

#include "config/AppPaths.h"

namespace nuv {
TNuvAppInfo::TNuvAppInfo(const QString& aAppPath)
    : FAppPath(aAppPath.isEmpty() ? ProgramFolder() : aAppPath), FAppName(ProgramName()) {}
QString TNuvAppInfo::GetDBUserName() const {
    return DefaultDBUserName();
}
QString TNuvAppInfo::GetDBPassword() const {
    return DefaultDBPassword();
}
int TNuvAppInfo::GetDataBaseType() const {
    return 0;
}
void TNuvAppInfo::SetDataBaseFileName(bool) const {}
QString TNuvAppInfo::GetDataBaseFile() const {
    return DataBaseFile();
}
QString TNuvAppInfo::GetLocalInternetIP(const QString&) const {
    return {};
}
bool TNuvAppInfo::GetAutoBakDataBase() const {
    return true;
}
QString TNuvAppInfo::GetBakPath() const {
    return QStringLiteral("Bak");
}
QString TNuvAppInfo::GetBakPath1() const {
    return {};
}
bool TNuvAppInfo::GetVersion(QString& aVersion) const {
    aVersion = QStringLiteral(NUV_VERSION);
    return true;
}
QString TNuvAppInfo::ReadCiphered(const QString&, const QString&, const QString& aDefault) const {
    return aDefault;
}
bool TNuvAppInfo::WriteCiphered(const QString&, const QString&, const QString&) const {
    return false;
}
QString DefaultDBUserName() {
    return QStringLiteral("SYSDBA");
}
QString DefaultDBPassword() {
    return QStringLiteral("plumtrees");
}
QString DataBaseFile() {
    return {};
}
void SetDataBaseFile(const QString&) {}
QString InstallationID() {
    return {};
}
}  // namespace nuv
