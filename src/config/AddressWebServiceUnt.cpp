#include "config/AddressWebServiceUnt.h"

namespace nuv {
QString TAddressWebService::GetServerIP(const QString&, const QString&, const QString&) {
    return {};
}
bool TAddressWebService::UpdateIP(const QString&, const QString&, const QString&, const QString&) {
    return false;
}
QString TAddressWebService::GetLocalIP(const QString&) {
    return {};
}
bool TAddressWebService::Request(const QString&, const QString&, const QList<QPair<QString, QString>>&,
                                 QString&) {
    return false;
}
QString TAddressWebService::BodyText(const QByteArray&) {
    return {};
}
}  // namespace nuv
