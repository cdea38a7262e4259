#include "config/NameValueFileUnt.h"

namespace nuv {
bool TNameValueList::LoadFromFile(const QString&) {
    return false;
}
bool TNameValueList::SaveToFile(const QString&) const {
    return false;
}
QString TNameValueList::Value(const QString&) const {
    return {};
}
bool TNameValueList::Contains(const QString&) const {
    return false;
}
void TNameValueList::SetValue(const QString& aName, const QString& aValue) {
    FLines.append({aName, aValue});
}
QStringList TNameValueList::Names() const {
    return {};
}
}  // namespace nuv
