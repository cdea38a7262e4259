/*
 * Checks the DES-ECB routines of TVardDes, and the text helpers built on them, against fixed
 * known-answer vectors and against the openssl command line. OpenSslDesEcb pads the text and the
 * key the same way TVardDes is expected to, so the two outputs can be compared byte for byte.
 * Tests skip rather than fail when openssl is missing or lacks DES. The remaining tests pin down
 * the length and padding rules, the truncation of the key, the two error messages, the code page
 * 936 form of texts, the settings key read from the environment, and results under concurrent
 * calls.
 */
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ConfigTestSupport.h"
#include "TestSupport.h"
#include "config/AnsiCodecUnt.h"
#include "config/NuvDesUnt.h"

namespace nuv {
namespace {

QByteArray Hex(const char* aHex) {
    return QByteArray::fromHex(aHex);
}

// DES-ECB of aPlain (zero-padded to whole blocks) under aKey (zero-padded or cut to 8 bytes) by OpenSSL.
// Empty with a skip reason when no openssl with the legacy provider is at hand.
QByteArray OpenSslDesEcb(const QByteArray& aPlain, QByteArray aKey, QString& aSkip) {
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty()) {
        aSkip = QStringLiteral("openssl not installed");
        return {};
    }
    // The key is made exactly 8 bytes: "tulip" gets three zero bytes added, and a 12-byte key
    // keeps only its first 8. The -K option then takes it as hexadecimal.
    aKey = aKey.left(8).leftJustified(8, '\0');
    QByteArray plain = aPlain;
    // The text is zero-padded to whole 8-byte blocks, so 9 bytes become 16 and 8 bytes stay 8. The
    // -nopad option stops openssl adding its own padding, so its output length equals this padded
    // length.
    if (plain.size() % 8) plain.append(8 - plain.size() % 8, '\0');
    QProcess p;
    // The legacy provider supplies DES. The default provider is named as well because listing any
    // provider replaces the default set.
    p.start(QStringLiteral("openssl"),
            {QStringLiteral("enc"), QStringLiteral("-des-ecb"), QStringLiteral("-nopad"),
             QStringLiteral("-K"), QString::fromLatin1(aKey.toHex()), QStringLiteral("-provider"),
             QStringLiteral("legacy"), QStringLiteral("-provider"), QStringLiteral("default")});
    p.write(plain);
    // This ends openssl's standard input. Without it openssl keeps waiting for more input until
    // the timeout expires.
    p.closeWriteChannel();
    // A timeout of 10 seconds or a non-zero exit means DES could not be used here. The caller
    // turns this into a skip, and openssl's error text is appended to the reason.
    if (!p.waitForFinished(10000) || p.exitCode() != 0) {
        aSkip = QStringLiteral("openssl has no DES (legacy provider): ") +
                QString::fromLocal8Bit(p.readAllStandardError());
        return {};
    }
    // No base64 option is passed, so standard output holds the raw cipher bytes.
    return p.readAllStandardOutput();
}

// Each case checks decryption, and also encryption where the plaintext allows it. VardEncry
// returns upper-case hexadecimal, so it is compared with the vector's hex text as written.
TEST(Cipher, PublishedKnownAnswerVectors) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
        {"0123456789ABCDEF",
         "4E6F77206973207468652074696D6520666F7220616C6C20",  // "Now is the time for all "
         "3FA40E8A984D48156A271787AB8883F9893D51EC4B563B53"},
        {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
        {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
        {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
        {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cipher);
        const QByteArray plain = Hex(c.plain);
        // Encryption refuses a text whose last byte is zero, so vectors ending in a zero byte are
        // checked only in the decrypting direction.
        if (!plain.endsWith('\0')) {
            EXPECT_EQ(TVardDes::VardEncry(plain, Hex(c.key)), QByteArray(c.cipher));
        }
        // Decryption strips all trailing zero bytes as padding. A block holding one non-zero byte
        // followed by seven zeros therefore comes back as that single byte.
        QByteArray stripped = plain;
        while (stripped.endsWith('\0')) stripped.chop(1);
        EXPECT_EQ(TVardDes::DecryStr(Hex(c.cipher), Hex(c.key)), stripped);
    }
}

TEST(Cipher, MatchesOpenSslDesEcbOnManyTextsAndKeys) {
    // The fixed seed makes the 24 random texts and keys the same on every run, so a failure can be
    // reproduced.
    QRandomGenerator random(20260105);
    for (int i = 0; i < 24; ++i) {
        // Text lengths run from 1 to 40 bytes, covering partial and several whole blocks.
        QByteArray plain(1 + static_cast<int>(random.bounded(40)), '\0');
        for (char& b : plain) b = static_cast<char>(random.bounded(256));
        // A zero last byte would be refused by EncryStr and stripped by decryption, so it is
        // replaced with a non-zero one.
        if (plain.endsWith('\0')) plain.back() = 'x';
        // Key bytes range over 1 to 255, so every zero byte in the effective key comes from
        // padding a short key.
        QByteArray key(static_cast<int>(random.bounded(13)), '\0');  // 0 to 12 bytes: padded and cut
        for (char& b : key) b = static_cast<char>(1 + random.bounded(255));
        QString skip;
        const QByteArray expected = OpenSslDesEcb(plain, key, skip);
        // The first unusable openssl run skips the whole test, since no later case could succeed
        // either.
        if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
        SCOPED_TRACE(plain.toHex().toStdString() + " / " + key.toHex().toStdString());
        // The same reference bytes check all three forms: EncryStr gives raw bytes, VardEncry
        // gives upper-case hex, and VardDecry accepts lower-case hex back.
        EXPECT_EQ(TVardDes::EncryStr(plain, key), expected);
        EXPECT_EQ(TVardDes::VardEncry(plain, key), expected.toHex().toUpper());
        EXPECT_EQ(TVardDes::VardDecry(expected.toHex(), key), plain);
    }
}

TEST(Cipher, TextsAreEncipheredAsCodePage936UnderTheSettingsKey) {
    // Unsetting the variable makes SettingsKey fall back to its built-in default, which the next
    // line pins.
    test::ScopedEnv noKey("NUVSYNC_SETTINGS_KEY", std::nullopt);
    EXPECT_EQ(SettingsKey(), QStringLiteral("tulip"));
    for (const QString& text : {QStringLiteral("sa"), QStringLiteral("中文密码"),
                                QStringLiteral("127.0.0.1:KELDANUVDB"), QStringLiteral("店长€")}) {
        SCOPED_TRACE(text.toStdString());
        QString skip;
        // ToAnsi gives the code page 936 bytes of the text. The reference encrypts those bytes, so
        // a match shows that VardEncryText converts to code page 936 before encrypting.
        const QByteArray expected = OpenSslDesEcb(ToAnsi(text), "tulip", skip);
        if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
        const QString cipher = VardEncryText(text, SettingsKey());
        EXPECT_EQ(cipher, QString::fromLatin1(expected.toHex().toUpper()));
        EXPECT_EQ(VardDecryText(cipher, SettingsKey()), text);
        // Decryption accepts hex digits in either case.
        EXPECT_EQ(VardDecryText(cipher.toLower(), SettingsKey()), text);
    }
    EXPECT_EQ(ToAnsi(QStringLiteral("中文")), Hex("D6D0CEC4"));
}

TEST(Cipher, LengthsPaddingAndKeyRules) {
    const QByteArray key = "tulip";
    EXPECT_EQ(TVardDes::VardEncry("", key), QByteArray());
    EXPECT_EQ(TVardDes::VardDecry("", key), QByteArray());
    // Length rule: 8 bytes make one block, or 16 hex digits. 9 bytes are padded to two blocks, or
    // 32 hex digits.
    EXPECT_EQ(TVardDes::VardEncry("12345678", key).size(), 16);
    EXPECT_EQ(TVardDes::VardEncry("123456789", key).size(), 32);
    // Zero padding of the key: "tulip" is "tulip\0\0\0".
    EXPECT_EQ(TVardDes::VardEncry("secret", key),
              TVardDes::VardEncry("secret", QByteArray("tulip\0\0\0", 8)));
    // Only the first 8 key bytes count.
    EXPECT_EQ(TVardDes::VardEncry("secret", "abcdefgh"), TVardDes::VardEncry("secret", "abcdefghXYZ"));
    // Changing only the eighth key byte changes the cipher, so that byte still counts.
    EXPECT_NE(TVardDes::VardEncry("secret", "abcdefgh"), TVardDes::VardEncry("secret", "abcdefgX"));

    const QByteArray cipher = TVardDes::VardEncry("123456789", key);
    // A single last hexadecimal digit is ignored, and so is a trailing part shorter than a block.
    EXPECT_EQ(TVardDes::VardDecry(cipher + "F", key), QByteArray("123456789"));
    // DecryStr takes raw bytes. Three bytes after the last whole block are ignored.
    EXPECT_EQ(TVardDes::DecryStr(QByteArray::fromHex(cipher) + "abc", key), QByteArray("123456789"));
    // The first block alone decrypts to the first 8 characters, because blocks are independent in
    // ECB.
    EXPECT_EQ(TVardDes::VardDecry(cipher.left(16), key), QByteArray("12345678"));
    // Several zero bytes of padding are all removed.
    EXPECT_EQ(TVardDes::VardDecry(TVardDes::VardEncry("a", key), key), QByteArray("a"));
}

TEST(Cipher, TheTwoErrors) {
    struct Case {
        QByteArray input;
        bool encrypt;
        const char* message;
    };
    const Case cases[] = {
        {QByteArray("abc\0", 4), true, "错误：最后一个字符为空！"},
        {QByteArray(1, '\0'), true, "错误：最后一个字符为空！"},
        {"0G12345678901234", false, "错误：不是十六进制的字符串！"},
        {"12 4567890ABCDEF", false, "错误：不是十六进制的字符串！"},
        {"XY", false, "错误：不是十六进制的字符串！"},
    };
    // Each input must throw EVardDesError with its exact message. Encryption inputs end in a zero
    // byte, and decryption inputs contain a non-hex character.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.toHex().toStdString());
        try {
            if (c.encrypt)
                TVardDes::EncryStr(c.input, "tulip");
            else
                TVardDes::VardDecry(c.input, "tulip");
            // Reaching this line means the call returned normally instead of throwing.
            ADD_FAILURE() << "no error";
        } catch (const EVardDesError& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(c.message));
        }
    }
    // A zero byte inside the text is fine; only the last one is refused.
    EXPECT_EQ(TVardDes::DecryStr(TVardDes::EncryStr(QByteArray("a\0b", 3), "k"), "k"), QByteArray("a\0b", 3));
}

TEST(Cipher, CallsFromSeveralThreadsDoNotDisturbEachOther) {
    struct Job {
        QByteArray key, plain, expected;
    };
    std::vector<Job> jobs;
    for (int i = 0; i < 4; ++i) {
        Job j{QByteArray("key") + QByteArray::number(i),
              QByteArray("plain text number ") + QByteArray::number(i),
              {}};
        // Expected ciphers are computed once on this thread before any worker starts, so the
        // workers only compare against them.
        j.expected = TVardDes::VardEncry(j.plain, j.key);
        jobs.push_back(j);
    }
    // Each thread increments only its own slot, so there are no shared writes. The slots are read
    // only after every join.
    std::vector<int> wrong(jobs.size(), 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < jobs.size(); ++t) {
        // The thread index is captured by value, because the loop variable changes. The jobs and
        // counters are captured by reference and outlive the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int n = 0; n < 2000; ++n) {
                if (TVardDes::VardEncry(jobs[t].plain, jobs[t].key) != jobs[t].expected) ++wrong[t];
                if (TVardDes::VardDecry(jobs[t].expected, jobs[t].key) != jobs[t].plain) ++wrong[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (size_t t = 0; t < jobs.size(); ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

TEST(Cipher, SettingsKeyIsASetting) {
    // A key set in the environment replaces the default, and ciphers made under it differ from
    // those made under "tulip".
    test::ScopedEnv key("NUVSYNC_SETTINGS_KEY", QByteArray("orchid"));
    EXPECT_EQ(SettingsKey(), QStringLiteral("orchid"));
    EXPECT_NE(VardEncryText(QStringLiteral("sa"), SettingsKey()),
              VardEncryText(QStringLiteral("sa"), QStringLiteral("tulip")));
}

}  // namespace
}  // namespace nuv
