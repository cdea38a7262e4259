#include "config/AnsiCodecUnt.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <iconv.h>
#include <algorithm>
#include <cerrno>

namespace nuv {
namespace {

// Code page 936 as glibc's iconv knows it (it maps 0x80 to the euro sign like the desktop code page);
// Qt's own converters may lack it when Qt is built without ICU.
constexpr const char* kAnsiCodePage = "CP936";

class TIconv {
  public:
    TIconv(const char* aTo, const char* aFrom) : FHandle(iconv_open(aTo, aFrom)) {}
    ~TIconv() {
        if (Valid()) iconv_close(FHandle);
    }
    TIconv(const TIconv&) = delete;
    TIconv& operator=(const TIconv&) = delete;
    bool Valid() const { return FHandle != reinterpret_cast<iconv_t>(-1); }

    // Converts aInput; on a sequence that cannot be converted, appends aReplacement and skips aSkip(rest)
    // input bytes.
    template <typename TSkip>
    QByteArray Convert(const QByteArray& aInput, const QByteArray& aReplacement, TSkip aSkip) {
        QByteArray out;
        out.reserve(aInput.size() * 2 + 8);
        char* in = const_cast<char*>(aInput.constData());
        size_t inLeft = static_cast<size_t>(aInput.size());
        char buffer[1024];
        while (inLeft > 0) {
            char* outPtr = buffer;
            size_t outLeft = sizeof(buffer);
            const size_t rc = iconv(FHandle, &in, &inLeft, &outPtr, &outLeft);
            out.append(buffer, static_cast<qsizetype>(sizeof(buffer) - outLeft));
            if (rc != static_cast<size_t>(-1)) break;
            if (errno == E2BIG) continue;
            // EILSEQ or EINVAL (a truncated sequence at the end): replace and go on.
            out.append(aReplacement);
            const size_t skip = std::min(inLeft, aSkip(in, inLeft));
            in += skip;
            inLeft -= skip;
            iconv(FHandle, nullptr, nullptr, nullptr, nullptr);
        }
        return out;
    }

  private:
    iconv_t FHandle;
};

// Length of the UTF-8 sequence that starts at aData (at least 1).
size_t Utf8SequenceLength(const char* aData, size_t aLeft) {
    const auto lead = static_cast<unsigned char>(aData[0]);
    size_t n = lead < 0x80           ? 1
               : (lead >> 5) == 0x6  ? 2
               : (lead >> 4) == 0xE  ? 3
               : (lead >> 3) == 0x1E ? 4
                                     : 1;
    return std::min(n, aLeft);
}

// An invalid lead byte is skipped alone; a lead byte with an invalid trail byte is skipped alone too,
// so the trail byte gets its own chance (ASCII after a broken lead byte survives).
size_t AnsiSkip(const char*, size_t) {
    return 1;
}

}  // namespace

QByteArray ToAnsi(const QString& aText) {
    if (aText.isEmpty()) return {};
    TIconv conv(kAnsiCodePage, "UTF-8");
    if (!conv.Valid()) return aText.toLatin1();
    return conv.Convert(aText.toUtf8(), QByteArrayLiteral("?"), Utf8SequenceLength);
}

QString FromAnsi(const QByteArray& aBytes) {
    if (aBytes.isEmpty()) return {};
    TIconv conv("UTF-8", kAnsiCodePage);
    if (!conv.Valid()) return QString::fromLatin1(aBytes);
    return QString::fromUtf8(conv.Convert(aBytes, QByteArrayLiteral("\xEF\xBF\xBD"), AnsiSkip));
}

namespace {

// Characters that Chinese settings text written in UTF-8 holds beyond ASCII: CJK unified ideographs with
// extension A and the compatibility ideographs, CJK punctuation, full-width forms.
bool IsChineseTextChar(char16_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFFEF);
}

// Many short code page 936 texts are also valid UTF-8 ("D:\录" is 44 3A 5C C2 BC, which UTF-8 reads as
// "D:\¼"), so decoding without an error does not make a file UTF-8. A settings file of these shops holds
// ASCII and Chinese: UTF-8 whose non-ASCII characters are all Chinese text is taken as UTF-8; anything
// else is code page 936, unless those bytes are not valid code page 936 either.
bool LooksLikeChineseUtf8(const QString& aText) {
    for (const QChar ch : aText) {
        const char16_t c = ch.unicode();
        if (c >= 0x80 && !IsChineseTextChar(c)) return false;
    }
    return true;
}

}  // namespace

TDecodedText DecodeText(const QByteArray& aBytes) {
    if (aBytes.startsWith("\xEF\xBB\xBF")) {
        return {QString::fromUtf8(aBytes.mid(3)), TTextEncoding::Utf8Bom};
    }
    if (aBytes.startsWith("\xFF\xFE")) {
        QStringDecoder decoder(QStringConverter::Utf16LE);
        return {decoder.decode(aBytes.mid(2)), TTextEncoding::Utf16LE};
    }
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8.decode(aBytes);
    if (utf8.hasError()) return {FromAnsi(aBytes), TTextEncoding::Ansi};
    if (LooksLikeChineseUtf8(text)) return {text, TTextEncoding::Utf8};
    QString ansi = FromAnsi(aBytes);
    if (ansi.contains(QChar(0xFFFD))) return {text, TTextEncoding::Utf8};
    return {ansi, TTextEncoding::Ansi};
}

QByteArray EncodeText(const QString& aText, TTextEncoding aEncoding) {
    switch (aEncoding) {
        case TTextEncoding::Utf8Bom:
            return QByteArrayLiteral("\xEF\xBB\xBF") + aText.toUtf8();
        case TTextEncoding::Utf16LE: {
            QStringEncoder encoder(QStringConverter::Utf16LE);
            return QByteArrayLiteral("\xFF\xFE") + QByteArray(encoder.encode(aText));
        }
        case TTextEncoding::Ansi:
            return ToAnsi(aText);
        case TTextEncoding::Utf8:
            break;
    }
    return aText.toUtf8();
}

}  // namespace nuv
