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

// Without a BOM, bytes that are valid in both encodings: code page 936 unless the UTF-8 reading is Chinese
// text. The first rows are code page 936 texts whose bytes UTF-8 also decodes (to "D:\¼", "¬", "·", "ģ").
TEST(AnsiCodec, TellsCodePage936FromUtf8ByWhatTheTextIs) {
    struct Case {
        const char* name;
        QByteArray bytes;
        TTextEncoding encoding;
        QString text;
    };
    const Case cases[] = {
        {"GBK path", QByteArray::fromHex("443a5cc2bc"), TTextEncoding::Ansi, QStringLiteral("D:\\录")},
        {"GBK 卢", QByteArray::fromHex("c2ac"), TTextEncoding::Ansi, QStringLiteral("卢")},
        {"GBK 路", QByteArray::fromHex("c2b7"), TTextEncoding::Ansi, QStringLiteral("路")},
        {"GBK 模", QByteArray::fromHex("c4a3"), TTextEncoding::Ansi, QStringLiteral("模")},
        {"GBK key and value", "[Path]\r\nDir=" + QByteArray::fromHex("443a5cc2bc") + "\r\n",
         TTextEncoding::Ansi, QStringLiteral("[Path]\r\nDir=D:\\录\r\n")},
        {"UTF-8 Chinese", QStringLiteral("店名=足浴店").toUtf8(), TTextEncoding::Utf8,
         QStringLiteral("店名=足浴店")},
        {"UTF-8 ideographs of extension A and compatibility", QStringLiteral("名=\u3400\uF900").toUtf8(),
         TTextEncoding::Utf8, QStringLiteral("名=\u3400\uF900")},
        {"UTF-8 full-width and CJK punctuation", QStringLiteral("地址=中山路１号，二楼、「东」").toUtf8(),
         TTextEncoding::Utf8, QStringLiteral("地址=中山路１号，二楼、「东」")},
        {"GBK with full-width punctuation", QByteArray::fromHex("d7e3d4a1a3acb5eaa1a2"), TTextEncoding::Ansi,
         QStringLiteral("足浴，店、")},
        // Not Chinese, but not valid code page 936 either (a lead byte without its trail byte at the end).
        {"UTF-8 that GBK cannot read", QStringLiteral("等等…").toUtf8(), TTextEncoding::Utf8,
         QStringLiteral("等等…")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TDecodedText decoded = DecodeText(c.bytes);
        EXPECT_EQ(decoded.Encoding, c.encoding);
        EXPECT_EQ(decoded.Text, c.text);
        EXPECT_EQ(EncodeText(decoded.Text, decoded.Encoding), c.bytes);
    }
}

}  // namespace
}  // namespace nuv
