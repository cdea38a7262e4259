#include "config/IniFileUnt.h"

namespace nuv {
TIniFile::TIniFile(QString aFileName) : FFileName(std::move(aFileName)) {}
QString TIniFile::ReadString(const QString&, const QString&, const QString& aDefault) const {
    return aDefault;
}
int TIniFile::ReadInteger(const QString&, const QString&, int aDefault) const {
    return aDefault;
}
bool TIniFile::ReadBool(const QString&, const QString&, bool aDefault) const {
    return aDefault;
}
bool TIniFile::SectionExists(const QString&) const {
    return false;
}
bool TIniFile::ValueExists(const QString&, const QString&) const {
    return false;
}
QStringList TIniFile::ReadSection(const QString&) const {
    return {};
}
QStringList TIniFile::ReadSections() const {
    return {};
}
bool TIniFile::WriteString(const QString&, const QString&, const QString&) {
    return false;
}
bool TIniFile::WriteInteger(const QString&, const QString&, int) {
    return false;
}
bool TIniFile::WriteBool(const QString&, const QString&, bool) {
    return false;
}
bool TIniFile::DeleteKey(const QString&, const QString&) {
    return false;
}
bool TIniFile::EraseSection(const QString&) {
    return false;
}
}  // namespace nuv
