/*
 * Enciphers and deciphers byte strings with single DES, each 8-byte block on its own, using 16
 * round keys derived from the key's first 8 bytes. EncryStr pads with zero bytes and DecryStr
 * strips trailing zero bytes, so the pair round-trips any input that does not end in a zero byte.
 * VardEncry and VardDecry wrap this in upper-case hex. The Text functions pass QString through
 * ToAnsi and FromAnsi, and SettingsKey supplies the key used for settings.
 */
#include "config/NuvDesUnt.h"

#include <array>
#include <cstdint>

#include "config/AnsiCodecUnt.h"

namespace nuv {
namespace {

// The tables of the Data Encryption Standard; bit 1 is the most significant bit of the first byte.
constexpr std::array<std::uint8_t, 64> kIP = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                              62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                              57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                              61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// kFP is the inverse of kIP, so applying kIP and then kFP gives the original block back.
constexpr std::array<std::uint8_t, 64> kFP = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                                              38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                                              36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                                              34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
constexpr std::array<std::uint8_t, 48> kE = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                                             12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                                             22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
constexpr std::array<std::uint8_t, 32> kP = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                             2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
constexpr std::array<std::uint8_t, 56> kPC1 = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                               10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                               63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                               14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr std::array<std::uint8_t, 48> kPC2 = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The shifts sum to 28, so C and D return to their starting values after the sixteenth round.
constexpr std::array<std::uint8_t, 16> kShifts = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Each row of 64 holds the four 16-entry rows of one S-box, indexed as row * 16 + col in Feistel.
constexpr std::uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Picks the bits aTable names out of the aWidth-bit value aIn (bit 1 = most significant).
template <size_t N>
std::uint64_t Permute(std::uint64_t aIn, int aWidth, const std::array<std::uint8_t, N>& aTable) {
    std::uint64_t out = 0;
    // Table entries count from the top starting at 1: with aWidth 64, entry 58 shifts right by 6
    // to take that bit. Each entry adds one output bit, so the result is N bits wide, for example
    // 48 for kE.
    for (std::uint8_t bit : aTable) out = (out << 1) | ((aIn >> (aWidth - bit)) & 1u);
    return out;
}

using TSubKeys = std::array<std::uint64_t, 16>;

// The 16 round keys of the key bytes zero-padded (or cut) to 8. Computed per call on the caller's stack,
// so calls from several threads never share a table.
TSubKeys MakeSubKeys(const QByteArray& aKey) {
    std::uint64_t key = 0;
    // Key bytes fill from the most significant end. A three-byte key becomes those bytes followed
    // by five zero bytes, and any bytes after the eighth are ignored.
    for (int i = 0; i < 8; ++i)
        key = (key << 8) | (i < aKey.size() ? static_cast<std::uint8_t>(aKey[i]) : 0u);
    const std::uint64_t cd = Permute(key, 64, kPC1);
    // PC1 yields 56 bits; the upper 28 form C and the lower 28 form D.
    std::uint32_t c = static_cast<std::uint32_t>(cd >> 28) & 0x0FFFFFFFu;
    std::uint32_t d = static_cast<std::uint32_t>(cd) & 0x0FFFFFFFu;
    TSubKeys keys{};
    for (int round = 0; round < 16; ++round) {
        const int s = kShifts[static_cast<size_t>(round)];
        // A 28-bit left rotation: with s = 2 the two top bits wrap to the bottom, and the mask
        // drops the bits shifted past bit 27.
        c = ((c << s) | (c >> (28 - s))) & 0x0FFFFFFFu;
        d = ((d << s) | (d >> (28 - s))) & 0x0FFFFFFFu;
        // C and D rejoin as 56 bits, and PC2 picks 48 of them as this round's key.
        keys[static_cast<size_t>(round)] = Permute((static_cast<std::uint64_t>(c) << 28) | d, 56, kPC2);
    }
    return keys;
}

std::uint32_t Feistel(std::uint32_t aRight, std::uint64_t aSubKey) {
    // The 32-bit half is expanded to 48 bits so it lines up with the 48-bit round key.
    const std::uint64_t x = Permute(aRight, 32, kE) ^ aSubKey;
    std::uint32_t out = 0;
    for (int box = 0; box < 8; ++box) {
        // Box 0 takes the top six bits (47..42) and box 7 the bottom six. The outer two bits
        // choose the row and the middle four the column: six = 0b100101 gives row 3, col 2, entry
        // 50.
        const auto six = static_cast<unsigned>((x >> (42 - 6 * box)) & 0x3Fu);
        const unsigned row = ((six >> 4) & 0x2u) | (six & 0x1u);
        const unsigned col = (six >> 1) & 0xFu;
        out = (out << 4) | kS[box][row * 16 + col];
    }
    // The eight 4-bit outputs form 32 bits, which P then reorders.
    return static_cast<std::uint32_t>(Permute(out, 32, kP));
}

void CryptBlock(const char* aIn, char* aOut, const TSubKeys& aKeys, bool aDecrypt) {
    std::uint64_t block = 0;
    for (int i = 0; i < 8; ++i) block = (block << 8) | static_cast<std::uint8_t>(aIn[i]);
    block = Permute(block, 64, kIP);
    std::uint32_t left = static_cast<std::uint32_t>(block >> 32);
    std::uint32_t right = static_cast<std::uint32_t>(block);
    for (int round = 0; round < 16; ++round) {
        // Deciphering runs the same rounds with the round keys in reverse order, which undoes
        // enciphering.
        const std::uint64_t k = aKeys[static_cast<size_t>(aDecrypt ? 15 - round : round)];
        const std::uint32_t next = left ^ Feistel(right, k);
        left = right;
        right = next;
    }
    // The halves are swapped before the final permutation.
    block = Permute((static_cast<std::uint64_t>(right) << 32) | left, 64, kFP);
    // Writes the block back most significant byte first, mirroring how it was read.
    for (int i = 7; i >= 0; --i) {
        aOut[i] = static_cast<char>(block & 0xFFu);
        block >>= 8;
    }
}

int HexDigit(char aChar) {
    if (aChar >= '0' && aChar <= '9') return aChar - '0';
    if (aChar >= 'A' && aChar <= 'F') return aChar - 'A' + 10;
    if (aChar >= 'a' && aChar <= 'f') return aChar - 'a' + 10;
    return -1;
}

}  // namespace

QByteArray TVardDes::EncryStr(const QByteArray& AStr, const QByteArray& AKey) {
    // Refuses input ending in a zero byte, since DecryStr strips trailing zero bytes and could not
    // give it back.
    if (!AStr.isEmpty() && AStr.back() == '\0')
        throw EVardDesError(QStringLiteral("错误：最后一个字符为空！"));
    const TSubKeys keys = MakeSubKeys(AKey);
    QByteArray plain = AStr;
    // Pads to a whole block: 5 bytes get 3 zero bytes, 16 bytes stay as they are, and empty input
    // gives empty output.
    if (plain.size() % 8 != 0) plain.append(8 - plain.size() % 8, '\0');
    QByteArray out(plain.size(), '\0');
    for (qsizetype i = 0; i < plain.size(); i += 8)
        CryptBlock(plain.constData() + i, out.data() + i, keys, false);
    return out;
}

QByteArray TVardDes::DecryStr(const QByteArray& AStr, const QByteArray& AKey) {
    const TSubKeys keys = MakeSubKeys(AKey);
    // A trailing partial block is ignored, so 13 bytes decipher as 8.
    const qsizetype whole = AStr.size() - AStr.size() % 8;
    QByteArray out(whole, '\0');
    for (qsizetype i = 0; i < whole; i += 8) CryptBlock(AStr.constData() + i, out.data() + i, keys, true);
    qsizetype end = out.size();
    while (end > 0 && out[end - 1] == '\0') --end;
    out.truncate(end);
    return out;
}

QByteArray TVardDes::VardEncry(const QByteArray& AStr, const QByteArray& AKey) {
    // Each byte becomes two upper-case hex digits, so 8 cipher bytes give 16 characters.
    return EncryStr(AStr, AKey).toHex().toUpper();
}

QByteArray TVardDes::VardDecry(const QByteArray& AStrHex, const QByteArray& AKey) {
    QByteArray bytes;
    bytes.reserve(AStrHex.size() / 2);
    // Reads pairs of digits. An odd trailing character is ignored, and any non-hex character
    // throws before anything is deciphered.
    for (qsizetype i = 0; i + 1 < AStrHex.size(); i += 2) {
        const int high = HexDigit(AStrHex[i]);
        const int low = HexDigit(AStrHex[i + 1]);
        if (high < 0 || low < 0) throw EVardDesError(QStringLiteral("错误：不是十六进制的字符串！"));
        bytes.append(static_cast<char>(high * 16 + low));
    }
    return DecryStr(bytes, AKey);
}

QString VardEncryText(const QString& AStr, const QString& AKey) {
    // The cipher text is hex, so fromLatin1 reads it without loss.
    return QString::fromLatin1(TVardDes::VardEncry(ToAnsi(AStr), ToAnsi(AKey)));
}

QString VardDecryText(const QString& AStrHex, const QString& AKey) {
    return FromAnsi(TVardDes::VardDecry(ToAnsi(AStrHex), ToAnsi(AKey)));
}

QString SettingsKey() {
    const QString key = qEnvironmentVariable("NUVSYNC_SETTINGS_KEY");
    // An empty variable counts as unset, and the built-in key is used. Values ciphered under one
    // key cannot be read back under another.
    return key.isEmpty() ? QStringLiteral("tulip") : key;
}

}  // namespace nuv
