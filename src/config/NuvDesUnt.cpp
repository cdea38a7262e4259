#include "config/NuvDesUnt.h"

namespace nuv {
QByteArray TVardDes::EncryStr(const QByteArray& AStr, const QByteArray&) {
    return AStr;
}
QByteArray TVardDes::DecryStr(const QByteArray& AStr, const QByteArray&) {
    return AStr;
}
QByteArray TVardDes::VardEncry(const QByteArray& AStr, const QByteArray&) {
    return AStr.toHex().toUpper();
}
QByteArray TVardDes::VardDecry(const QByteArray& AStrHex, const QByteArray&) {
    return QByteArray::fromHex(AStrHex);
}
QString VardEncryText(const QString& AStr, const QString&) {
    return AStr;
}
QString VardDecryText(const QString& AStrHex, const QString&) {
    return AStrHex;
}
QString SettingsKey() {
    return QStringLiteral("tulip");
}
}  // namespace nuv
