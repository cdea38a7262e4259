/*
 * Exercises TIniFile on real files in a fresh temporary folder for each test. The tests cover the
 * profile-string reading rules laid out in kSample, and show that every read sees the file as it
 * is at that moment. They check that writes create the file or edit it in place, keeping line
 * ends, key spelling, text encoding, owner and mode. They also check that writes which would
 * change the file's structure are refused, and that several TIniFile objects writing from separate
 * threads lose no keys. A last test covers TNameValueList loading and saving a connection file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "ConfigTestSupport.h"
#include "TestSupport.h"
#include "config/AnsiCodecUnt.h"
#include "config/IniFileUnt.h"
#include "config/NameValueFileUnt.h"

namespace nuv {
namespace {

// Each line sets up one rule checked in ReadsByProfileStringRules. These include a key before any
// section, padded names and values, quoting, hex and out-of-range numbers, a key repeated in a
// different case, a commented key, and a second header of the same section name.
const QByteArray kSample =
    "; a comment\r\n"
    "Orphan=before any section\r\n"
    "[DataBase]\r\n"
    "  Type = 2  \r\n"
    "File=127.0.0.1:KELDANUVDB\r\n"
    "Empty=\r\n"
    "Quoted=\" spaced \"\r\n"
    "Single='x'\r\n"
    "Half=\"x\r\n"
    "Hex=$1F\r\n"
    "Hex2=0x10\r\n"
    "Neg=-5\r\n"
    "Bad=12abc\r\n"
    "Big=4294967296\r\n"
    "Dup=first\r\n"
    "DUP=second\r\n"
    "Equals=a=b\r\n"
    ";Commented=1\r\n"
    "\r\n"
    "[ database ]\r\n"
    "Late=in a second section of the same name\r\n"
    "[Other]\r\n"
    "Key=v\r\n";

// FDir is declared before FFile and is therefore built first. FFile's initializer needs FDir's
// path.
class IniFileTest : public ::testing::Test {
  protected:
    test::TempDir FDir;
    QString FFile = FDir.File(QStringLiteral("System.ini"));
};

TEST_F(IniFileTest, ReadsByProfileStringRules) {
    test::WriteFileBytes(FFile, kSample);
    const TIniFile ini(FFile);
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"DataBase", "Type", "2"},  // names and values trimmed
        {"database", "TYPE", "2"},  // case-insensitive names
        {"DataBase", "File", "127.0.0.1:KELDANUVDB"},
        {"DataBase", "Empty", ""},           // present but empty: not the default
        {"DataBase", "Quoted", " spaced "},  // one pair of quotes removed
        {"DataBase", "Single", "x"},
        {"DataBase", "Half", "\"x"},
        {"DataBase", "Dup", "first"},  // the first key of a name counts
        {"DataBase", "Equals", "a=b"},
        {"DataBase", "Late", "<default>"},  // only the first section of a name counts
        {"DataBase", ";Commented", "<default>"},
        {"DataBase", "Orphan", "<default>"},
        {"Other", "Key", "v"},
        {"Missing", "Key", "<default>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(ini.ReadString(QString::fromUtf8(c.section), QString::fromUtf8(c.key),
                                 QStringLiteral("<default>")),
                  QString::fromUtf8(c.expected));
    }
    struct IntCase {
        const char* key;
        int expected;
    };
    // Both "$" and "0x" mark hex, as 31 and 16 show. A value with trailing letters, a value beyond
    // 32 bits, an empty value, a non-number and a missing key all fall back to the default 77.
    const IntCase ints[] = {{"Type", 2}, {"Hex", 31},   {"Hex2", 16}, {"Neg", -5},   {"Bad", 77},
                            {"Big", 77}, {"Empty", 77}, {"File", 77}, {"Absent", 77}};
    for (const IntCase& c : ints) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("DataBase"), QString::fromUtf8(c.key), 77), c.expected);
    }
    // Type is 2, and any non-zero number reads as true.
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("DataBase"), QStringLiteral("Type"), false));  // any non-zero
    EXPECT_FALSE(ini.ReadBool(QStringLiteral("DataBase"), QStringLiteral("Absent"), false));
    // "12abc" is not a number, so the default true is returned, not false.
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("DataBase"), QStringLiteral("Bad"), true));  // not a number

    // The section name appears twice but is listed once, in the spelling of its first header.
    EXPECT_EQ(ini.ReadSections(), QStringList({QStringLiteral("DataBase"), QStringLiteral("Other")}));
    EXPECT_EQ(ini.ReadSection(QStringLiteral("other")), QStringList{QStringLiteral("Key")});
    EXPECT_TRUE(ini.ValueExists(QStringLiteral("DATABASE"), QStringLiteral("empty")));
    // Late lives under the second header of that name, which reads ignore entirely.
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("DataBase"), QStringLiteral("Late")));
    EXPECT_TRUE(ini.SectionExists(QStringLiteral("other")));
}

TEST_F(IniFileTest, MissingFileGivesDefaultsAndEveryReadSeesTheFileAsItIsNow) {
    // The object is created before the file exists. The later edits are then seen without a new
    // object, so nothing is cached between reads.
    const TIniFile ini(FFile);
    EXPECT_EQ(ini.ReadString(QStringLiteral("DataBase"), QStringLiteral("File"), QStringLiteral("d")),
              QStringLiteral("d"));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("DataBase"), QStringLiteral("Type"), 3), 3);
    EXPECT_TRUE(ini.ReadSections().isEmpty());
    test::WriteFileBytes(FFile, "[DataBase]\nType=1\n");
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("DataBase"), QStringLiteral("Type"), 3), 1);
    test::WriteFileBytes(FFile, "[DataBase]\nType=4\n");  // edited while the program runs
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("DataBase"), QStringLiteral("Type"), 3), 4);
}

TEST_F(IniFileTest, WritesCreateTheFileAndKeepWhatIsThere) {
    TIniFile ini(FFile);
    ASSERT_TRUE(ini.WriteBool(QStringLiteral("DataBase"), QStringLiteral("IsSnapMiddleWareWatch"), false));
    // A new file gets CRLF line ends, and false is written as 0.
    EXPECT_EQ(test::ReadFileBytes(FFile), QByteArray("[DataBase]\r\nIsSnapMiddleWareWatch=0\r\n"));

    // The text after ";" on the TYPE line belongs to the value and is replaced along with it.
    test::WriteFileBytes(FFile, "; kept\n[DataBase]\nTYPE = 1 ; not a comment\nFile=x\n\n[Other]\nKey=v\n");
    ASSERT_TRUE(ini.WriteInteger(QStringLiteral("database"), QStringLiteral("type"), 3));
    ASSERT_TRUE(
        ini.WriteString(QStringLiteral("DataBase"), QStringLiteral("File1"), QStringLiteral("KELDANUVDB")));
    ASSERT_TRUE(ini.WriteString(QStringLiteral("SynchronizationOption"),
                                QStringLiteral("IsAutoUpateBaseTable"), QStringLiteral("0")));
    ASSERT_TRUE(ini.WriteBool(QStringLiteral("Other"), QStringLiteral("Flag"), true));
    // LF line ends stay LF; the key keeps its spelling; a new key goes to the end of its section, before
    // the blank line; a new section goes to the end after a blank line.
    EXPECT_EQ(test::ReadFileBytes(FFile),
              QByteArray("; kept\n[DataBase]\nTYPE=3\nFile=x\nFile1=KELDANUVDB\n\n[Other]\nKey=v\nFlag=1\n\n"
                         "[SynchronizationOption]\nIsAutoUpateBaseTable=0\n"));

    // Names match case-insensitively here too. Erasing the section removes its header, its keys
    // and the blank line that ended it, as the expected bytes show.
    ASSERT_TRUE(ini.DeleteKey(QStringLiteral("DATABASE"), QStringLiteral("file")));
    ASSERT_TRUE(ini.EraseSection(QStringLiteral("other")));
    EXPECT_EQ(test::ReadFileBytes(FFile),
              QByteArray("; kept\n[DataBase]\nTYPE=3\nFile1=KELDANUVDB\n\n[SynchronizationOption]\n"
                         "IsAutoUpateBaseTable=0\n"));
}

TEST_F(IniFileTest, ValuesReadBackAsWritten) {
    TIniFile ini(FFile);
    for (const QString& value :
         {QStringLiteral(" spaced "), QStringLiteral("\"quoted\""), QStringLiteral("'q'"),
          QStringLiteral("a;b#c"), QStringLiteral("中文"), QString()}) {
        SCOPED_TRACE(value.toStdString());
        // The same key is overwritten on each pass, so every read sees only the latest value.
        ASSERT_TRUE(ini.WriteString(QStringLiteral("S"), QStringLiteral("K"), value));
        EXPECT_EQ(ini.ReadString(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("<default>")),
                  value);
    }
}

TEST_F(IniFileTest, KeepsTheFileEncodingOnWrite) {
    struct Case {
        const char* name;
        TTextEncoding encoding;
    };
    const Case cases[] = {{"GBK", TTextEncoding::Ansi},
                          {"UTF-8", TTextEncoding::Utf8},
                          {"UTF-8 with BOM", TTextEncoding::Utf8Bom},
                          {"UTF-16 LE", TTextEncoding::Utf16LE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same content is written in each encoding. Reading decodes it, and writing must
        // re-encode in that same encoding, which DecodeText confirms by detection.
        test::WriteFileBytes(FFile, EncodeText(QStringLiteral("[店铺]\r\n名称=足浴店\r\n"), c.encoding));
        TIniFile ini(FFile);
        EXPECT_EQ(ini.ReadString(QStringLiteral("店铺"), QStringLiteral("名称"), QString()),
                  QStringLiteral("足浴店"));
        ASSERT_TRUE(
            ini.WriteString(QStringLiteral("店铺"), QStringLiteral("地址"), QStringLiteral("中山路")));
        const QByteArray bytes = test::ReadFileBytes(FFile);
        const TDecodedText decoded = DecodeText(bytes);
        EXPECT_EQ(decoded.Encoding, c.encoding);
        EXPECT_EQ(bytes, EncodeText(QStringLiteral("[店铺]\r\n名称=足浴店\r\n地址=中山路\r\n"), c.encoding));
    }
}

// A code page 936 file whose bytes also pass as UTF-8 reads as code page 936, and stays so when written.
TEST_F(IniFileTest, ReadsCodePage936ValuesThatAreAlsoValidUtf8) {
    test::WriteFileBytes(FFile, "[Path]\r\nBakPath=" + QByteArray::fromHex("443a5cc2bc") + "\r\n");
    TIniFile ini(FFile);
    EXPECT_EQ(ini.ReadString(QStringLiteral("Path"), QStringLiteral("BakPath"), QString()),
              QStringLiteral("D:\\录"));
    // The added value must also be stored in code page 936, not in the UTF-8 the bytes could pass
    // for.
    ASSERT_TRUE(
        ini.WriteString(QStringLiteral("Path"), QStringLiteral("BakPath1"), QStringLiteral("E:\\路")));
    EXPECT_EQ(
        test::ReadFileBytes(FFile),
        EncodeText(QStringLiteral("[Path]\r\nBakPath=D:\\录\r\nBakPath1=E:\\路\r\n"), TTextEncoding::Ansi));
}

TEST_F(IniFileTest, RefusedWritesLeaveTheFileAlone) {
    const QByteArray before = "[DataBase]\r\nType=1\r\n";
    test::WriteFileBytes(FFile, before);
    TIniFile ini(FFile);
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    // Each case would break the file's structure. A line break or "=" in a key would add or split
    // keys, and a blank, commented or bracketed name could not be read back.
    const Case cases[] = {
        {"DataBase", "Type", "1\r\n[Evil]\r\nX=1"},  // a line break would add keys
        {"DataBase", "Type", "1\nFile=x"},
        {"DataBase", "A=B", "1"},
        {"DataBase", "", "1"},
        {"DataBase", "  ", "1"},
        {"DataBase", ";Type", "1"},
        {"Data]Base", "Type", "1"},
        {"", "Type", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_FALSE(ini.WriteString(QString::fromUtf8(c.section), QString::fromUtf8(c.key),
                                     QString::fromUtf8(c.value)));
    }
    // A single comparison after all the cases shows that none of the refused writes touched the
    // file.
    EXPECT_EQ(test::ReadFileBytes(FFile), before);

    // Writing into a folder that does not exist fails instead of creating the folder. Reading from
    // it falls back to the default.
    TIniFile nowhere(FDir.File(QStringLiteral("no such folder/System.ini")));
    EXPECT_FALSE(
        nowhere.WriteString(QStringLiteral("DataBase"), QStringLiteral("Type"), QStringLiteral("1")));
    EXPECT_EQ(nowhere.ReadString(QStringLiteral("DataBase"), QStringLiteral("Type"), QStringLiteral("d")),
              QStringLiteral("d"));
}

TEST_F(IniFileTest, WritersOnSeveralThreadsLoseNothing) {
    constexpr int kThreads = 4;
    constexpr int kKeys = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread uses its own TIniFile on the same file, spreading its keys over the sections
        // S0 to S2. Individual write results are not checked here.
        threads.emplace_back([this, t] {
            TIniFile ini(FFile);
            for (int k = 0; k < kKeys; ++k)
                ini.WriteInteger(QStringLiteral("S%1").arg(k % 3), QStringLiteral("T%1K%2").arg(t).arg(k), k);
        });
    }
    for (auto& th : threads) th.join();
    const TIniFile ini(FFile);
    int found = 0;
    for (int t = 0; t < kThreads; ++t)
        for (int k = 0; k < kKeys; ++k)
            found += ini.ReadInteger(QStringLiteral("S%1").arg(k % 3), QStringLiteral("T%1K%2").arg(t).arg(k),
                                     -1) == k;
    // 4 threads with 25 keys each give 100 values. Any update lost to a concurrent rewrite shows
    // up as a missing or wrong key.
    EXPECT_EQ(found, kThreads * kKeys);
}

// Root editing a service user's settings (nuvctl hq adduser on the packaged /etc/nuv/nuvhq.ini): the
// rewritten file stays the service user's and owner-only, or the service could no longer read it.
TEST_F(IniFileTest, ARewriteKeepsTheOwnerAndTheMode) {
    // Only root can give the file to another user and then rewrite it.
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    test::WriteFileBytes(FFile, "[Users]\r\n");
    const QByteArray path = QFile::encodeName(FFile);
    // This is a user and group other than root, so a rewrite that left root as the owner would
    // fail the checks below.
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(::chown(path.constData(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(path.constData(), 0600), 0);
    TIniFile ini(FFile);
    ASSERT_TRUE(ini.WriteString(QStringLiteral("Users"), QStringLiteral("shop01"), QStringLiteral("hash")));
    struct stat st {};
    ASSERT_EQ(::stat(path.constData(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
    // The mask keeps all permission bits, including the special ones, so exactly owner read and
    // write must remain.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(test::ReadFileBytes(FFile), QByteArray("[Users]\r\nshop01=hash\r\n"));
}

TEST(NameValueFile, ReadsConnectionFiles) {
    test::TempDir dir;
    const QString file = dir.File(QStringLiteral("unDataBase.Connection"));
    TNameValueList list;
    // Loading a missing file fails and leaves the list empty.
    EXPECT_FALSE(list.LoadFromFile(file));
    EXPECT_EQ(list.Count(), 0);

    // The file is written as code page 936 bytes, and loading must decode them.
    test::WriteFileBytes(file, ToAnsi(QStringLiteral("DriverName=MSSQL\r\nVendorLib = sqlncli10.dll \r\n"
                                                     "not a pair\r\nDRIVERNAME=second\r\nRemark=店内\r\n")));
    ASSERT_TRUE(list.LoadFromFile(file));
    // Names match regardless of case, and the first matching entry wins over the later DRIVERNAME.
    EXPECT_EQ(list.Value(QStringLiteral("drivername")), QStringLiteral("MSSQL"));
    EXPECT_EQ(list.Value(QStringLiteral("VendorLib")), QStringLiteral("sqlncli10.dll"));
    EXPECT_EQ(list.Value(QStringLiteral("Remark")), QStringLiteral("店内"));  // code page 936 file
    EXPECT_EQ(list.Value(QStringLiteral("not a pair")), QString());
    EXPECT_FALSE(list.Contains(QStringLiteral("HostName")));
    // Names keeps duplicates and file order. The line without "=" has no name and is left out.
    EXPECT_EQ(list.Names(), QStringList({QStringLiteral("DriverName"), QStringLiteral("VendorLib"),
                                         QStringLiteral("DRIVERNAME"), QStringLiteral("Remark")}));

    // This replaces the existing VendorLib entry despite the different case. Port is new and is
    // added.
    list.SetValue(QStringLiteral("vendorlib"), QStringLiteral("libtdsodbc.so"));
    list.SetValue(QStringLiteral("Port"), QStringLiteral("211"));
    ASSERT_TRUE(list.SaveToFile(file));
    TNameValueList again;
    ASSERT_TRUE(again.LoadFromFile(file));
    // 6 is the five loaded lines, including the one without "=", plus the added Port.
    EXPECT_EQ(again.Count(), 6);
    EXPECT_EQ(again.Value(QStringLiteral("VendorLib")), QStringLiteral("libtdsodbc.so"));
    EXPECT_EQ(again.Value(QStringLiteral("Port")), QStringLiteral("211"));
    EXPECT_EQ(again.Value(QStringLiteral("Remark")), QStringLiteral("店内"));
}

}  // namespace
}  // namespace nuv
