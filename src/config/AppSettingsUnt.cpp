#include "config/AppSettingsUnt.h"

#include "config/AppPaths.h"

namespace nuv {
TAppSettings::TAppSettings(const QString& aAppPath)
    : FIni((aAppPath.isEmpty() ? ProgramFolder() : aAppPath) + QStringLiteral("System.ini")) {}
bool TAppSettings::IsCheckDBServices() const {
    return false;
}
QString TAppSettings::DBServicesName() const {
    return QStringLiteral("MSSQLSERVER");
}
bool TAppSettings::IsDSKeepConnection() const {
    return true;
}
int TAppSettings::DataBaseType() const {
    return 0;
}
bool TAppSettings::IsSnapMiddleWareWatch() {
    return false;
}
QString TAppSettings::DisposeUploadDate() const {
    return QStringLiteral("1999-01-01");
}
void TAppSettings::SetDisposeUploadDate(const QString&) {}
QString TAppSettings::ClearModifyLogDate(const QString& aToday) {
    return aToday;
}
void TAppSettings::SetClearModifyLogDate(const QString&) {}
QString TAppSettings::IsAutoUpateBaseTable() {
    return QStringLiteral("0");
}
QString TAppSettings::LastUpateBaseTableDate(const QString& aToday) {
    return aToday;
}
void TAppSettings::SetLastUpateBaseTableDate(const QString&) {}
}  // namespace nuv
