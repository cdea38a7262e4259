// Text encodings of the settings files and of the cipher's plain bytes: the ANSI code page 936 (GBK)
// of the shops' computers, UTF-8 with or without BOM, UTF-16 LE with BOM. Any thread.
#pragma once

#include <QByteArray>
#include <QString>

namespace nuv {

// Text in code page 936. Characters it cannot hold become '?', as the desktop platform does.
QByteArray ToAnsi(const QString& aText);
// Bytes in code page 936 as text. Bytes that are not valid there become U+FFFD.
QString FromAnsi(const QByteArray& aBytes);

enum class TTextEncoding {
    Utf8,     // UTF-8 without BOM (also plain ASCII and an empty file)
    Utf8Bom,  // UTF-8 with BOM
    Utf16LE,  // UTF-16 little endian with BOM
    Ansi,     // code page 936
};

struct TDecodedText {
    QString Text;
    TTextEncoding Encoding = TTextEncoding::Utf8;
};

// Recognises the encoding and decodes: a BOM first; then UTF-8 when the bytes are valid UTF-8 and every
// non-ASCII character is Chinese text (CJK ideographs, CJK punctuation, full-width forms); else code page
// 936 (UTF-8 all the same when the bytes are not valid there either).
TDecodedText DecodeText(const QByteArray& aBytes);
// Encodes in aEncoding, with the BOM where the encoding has one.
QByteArray EncodeText(const QString& aText, TTextEncoding aEncoding);

}  // namespace nuv
