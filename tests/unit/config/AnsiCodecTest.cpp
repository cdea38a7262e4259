#include <gtest/gtest.h>

#include "config/AnsiCodecUnt.h"

namespace nuv {
namespace {

TEST(AnsiCodec, CodePage936BothWays) {
    struct Case {
        QString text;
        QByteArray bytes;
    };
    const Case cases[] = {
        {QStringLiteral("abc"), "abc"},
        {QStringLiteral("中文"), QByteArray::fromHex("D6D0CEC4")},
        {QStringLiteral("€"), QByteArray::fromHex("80")},    // the code page's euro sign
        {QStringLiteral("·"), QByteArray::fromHex("A1A4")},  // middle dot as the desktop code page maps it
        {QString(), QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(ToAnsi(c.text), c.bytes);
        EXPECT_EQ(FromAnsi(c.bytes), c.text);
    }
    // Characters outside the code page become '?'; bytes that are not valid in it become U+FFFD and the
    // text around them survives.
    EXPECT_EQ(ToAnsi(QStringLiteral("a😀b")), QByteArray("a?b"));
    EXPECT_EQ(FromAnsi(QByteArray("a\xFF"
                                  "b")),
              QStringLiteral("a\uFFFDb"));
    EXPECT_EQ(FromAnsi(QByteArray("ab\xD6")), QStringLiteral("ab\uFFFD"));
}

TEST(AnsiCodec, RecognisesTheEncodingOfAFile) {
    struct Case {
        QByteArray bytes;
        TTextEncoding encoding;
        QString text;
    };
    const Case cases[] = {
        {"[DataBase]\r\nType=1", TTextEncoding::Utf8, QStringLiteral("[DataBase]\r\nType=1")},
        {"\xEF\xBB\xBF"
         "名=值",
         TTextEncoding::Utf8Bom, QStringLiteral("名=值")},
        {"名=值", TTextEncoding::Utf8, QStringLiteral("名=值")},
        {QByteArray::fromHex("C3FB3DD6B5"), TTextEncoding::Ansi, QStringLiteral("名=值")},
        {QByteArray::fromHex("FFFE0D544100"), TTextEncoding::Utf16LE, QStringLiteral("名A")},
        {QByteArray(), TTextEncoding::Utf8, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        const TDecodedText decoded = DecodeText(c.bytes);
        EXPECT_EQ(decoded.Encoding, c.encoding);
        EXPECT_EQ(decoded.Text, c.text);
        EXPECT_EQ(EncodeText(decoded.Text, decoded.Encoding), c.bytes);
    }
}

}  // namespace
}  // namespace nuv
