#include "config/AnsiCodecUnt.h"

namespace nuv {
QByteArray ToAnsi(const QString& aText) {
    return aText.toUtf8();
}
QString FromAnsi(const QByteArray& aBytes) {
    return QString::fromUtf8(aBytes);
}
TDecodedText DecodeText(const QByteArray& aBytes) {
    return {QString::fromUtf8(aBytes), TTextEncoding::Utf8};
}
QByteArray EncodeText(const QString& aText, TTextEncoding) {
    return aText.toUtf8();
}
}  // namespace nuv
