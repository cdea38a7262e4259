/*
 * Reads and writes the shell's System.ini keys through one TIniFile whose path is fixed at
 * construction. Each getter returns the stored value or its default. The non-const getters first
 * write the default when the key is missing, so the file holds it from then on.
 */
#include "config/AppSettingsUnt.h"

#include "config/AppPaths.h"

namespace nuv {
namespace {

const QString kDataBase = QStringLiteral("DataBase");
const QString kSynchronization = QStringLiteral("Synchronization");
const QString kOption = QStringLiteral("SynchronizationOption");

// A folder given without a trailing '/' gets one, so "/opt/shop" and "/opt/shop/" both yield
// "/opt/shop/System.ini".
QString IniIn(const QString& aAppPath) {
    QString folder = aAppPath.isEmpty() ? ProgramFolder() : aAppPath;
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder + QStringLiteral("System.ini");
}

}  // namespace

// Only the path is fixed here; the file itself is opened anew by each call.
TAppSettings::TAppSettings(const QString& aAppPath) : FIni(IniIn(aAppPath)) {}

bool TAppSettings::IsCheckDBServices() const {
    return FIni.ReadBool(kDataBase, QStringLiteral("IsCheckDBServices"), false);
}

QString TAppSettings::DBServicesName() const {
    return FIni.ReadString(kDataBase, QStringLiteral("DBServicesName"), QStringLiteral("MSSQLSERVER"));
}

bool TAppSettings::IsDSKeepConnection() const {
    return FIni.ReadBool(kDataBase, QStringLiteral("IsDSKeepConnection"), true);
}

// Read through ReadInteger: a non-integer value such as "abc" gives 0 like a missing one, and
// "$10" or "0x10" reads as 16.
int TAppSettings::DataBaseType() const {
    return FIni.ReadInteger(kDataBase, QStringLiteral("Type"), 0);
}

bool TAppSettings::IsSnapMiddleWareWatch() {
    const QString key = QStringLiteral("IsSnapMiddleWareWatch");
    // The write's result is not checked; if it fails, the read still returns the default false.
    if (!FIni.ValueExists(kDataBase, key)) FIni.WriteBool(kDataBase, key, false);
    return FIni.ReadBool(kDataBase, key, false);
}

bool TAppSettings::IsSetMachineClock() const {
    return FIni.ReadBool(kSynchronization, QStringLiteral("SetMachineClock"), true);
}

// Stamps compare as strings, so the default sorts before any real yyyy-MM-dd stamp.
QString TAppSettings::DisposeUploadDate() const {
    return FIni.ReadString(kSynchronization, QStringLiteral("DisposeUploadDate"),
                           QStringLiteral("1999-01-01"));
}

void TAppSettings::SetDisposeUploadDate(const QString& aDate) {
    FIni.WriteString(kSynchronization, QStringLiteral("DisposeUploadDate"), aDate);
}

QString TAppSettings::ClearModifyLogDate(const QString& aToday) {
    const QString key = QStringLiteral("ClearModifyLogDate");
    // Seeded with aToday, so the first call on a fresh file returns the caller's date; later calls
    // return whatever is stored, whatever aToday is.
    if (!FIni.ValueExists(kOption, key)) FIni.WriteString(kOption, key, aToday);
    return FIni.ReadString(kOption, key, aToday);
}

void TAppSettings::SetClearModifyLogDate(const QString& aDate) {
    FIni.WriteString(kOption, QStringLiteral("ClearModifyLogDate"), aDate);
}

// Returned as the stored text rather than through ReadBool, so a non-numeric value such as "yes"
// stays distinct from "0" instead of collapsing to a default.
QString TAppSettings::IsAutoUpateBaseTable() {
    const QString key = QStringLiteral("IsAutoUpateBaseTable");
    if (!FIni.ValueExists(kOption, key)) FIni.WriteString(kOption, key, QStringLiteral("0"));
    return FIni.ReadString(kOption, key, QStringLiteral("0"));
}

QString TAppSettings::LastUpateBaseTableDate(const QString& aToday) {
    const QString key = QStringLiteral("LastUpateBaseTableDate");
    if (!FIni.ValueExists(kOption, key)) FIni.WriteString(kOption, key, aToday);
    return FIni.ReadString(kOption, key, aToday);
}

void TAppSettings::SetLastUpateBaseTableDate(const QString& aDate) {
    FIni.WriteString(kOption, QStringLiteral("LastUpateBaseTableDate"), aDate);
}

}  // namespace nuv
