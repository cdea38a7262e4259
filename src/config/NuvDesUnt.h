// The string cipher of stored settings and of identifiers sent to headquarters: DES (FIPS 46-3) block by
// block (ECB) with zero padding, hexadecimal cipher text. Any thread: the subkeys live on the caller's stack.
#pragma once

#include <QByteArray>
#include <QString>

#include "util/NuvException.h"

namespace nuv {

// "错误：最后一个字符为空！" and "错误：不是十六进制的字符串！".
class EVardDesError : public ENuvException {
  public:
    using ENuvException::ENuvException;
    const char* ClassName() const override { return "EVardDesError"; }
};

class TVardDes {
  public:
    // Key bytes: zero-padded to 8, only the first 8 used. Plain text whose last byte is 0x00 is refused.
    static QByteArray EncryStr(const QByteArray& AStr, const QByteArray& AKey);
    // A trailing part shorter than 8 bytes is dropped; all 0x00 bytes at the end are removed.
    static QByteArray DecryStr(const QByteArray& AStr, const QByteArray& AKey);
    // EncryStr as upper-case hexadecimal text.
    static QByteArray VardEncry(const QByteArray& AStr, const QByteArray& AKey);
    // Hexadecimal text (either case; a single last digit is ignored) deciphered to plain bytes.
    static QByteArray VardDecry(const QByteArray& AStrHex, const QByteArray& AKey);
};

// The same on Unicode texts: text and key in code page 936 (the shops' ANSI code page) around TVardDes.
QString VardEncryText(const QString& AStr, const QString& AKey);
QString VardDecryText(const QString& AStrHex, const QString& AKey);

// The key of every stored setting: environment variable NUVSYNC_SETTINGS_KEY when set, else the
// built-in key that existing installations used.
QString SettingsKey();

}  // namespace nuv
