/*
 * Read-back helpers for the log tests: ReadCrLfLines splits a CR LF file into lines and flags any
 * stray line end as a test failure, EntryLines keeps only the lines that start with a time stamp,
 * Gunzip unpacks an archive through zlib, and SetModified changes a file's modification time.
 * Problems are reported through gtest assertions rather than return codes.
 */
#include "LogTestHelpers.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <zlib.h>

#include "TestSupport.h"

namespace nuv::test {

QStringList ReadCrLfLines(const QString& aPath) {
    const QByteArray data = ReadFileBytes(aPath);
    // An empty read yields no lines, and the final CR LF check is skipped.
    if (data.isEmpty()) return {};
    EXPECT_TRUE(data.endsWith("\r\n")) << aPath.toStdString();
    QByteArray body = data;
    // Dropping the final CR LF first stops split from adding an empty last line. For example,
    // "a\r\nb\r\n" becomes "a\r\nb", which splits into "a\r" and "b".
    body.chop(2);
    const QList<QByteArray> parts = body.split('\n');
    QStringList lines;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        QByteArray line = parts[i];
        // Every LF but the one we chopped must follow a CR; no CR may stand alone.
        if (i + 1 < parts.size()) {
            EXPECT_TRUE(line.endsWith('\r')) << "bare LF after: " << line.toStdString();
            line.chop(1);
        }
        EXPECT_FALSE(line.contains('\r')) << "bare CR in: " << line.toStdString();
        lines << QString::fromUtf8(line);
    }
    return lines;
}

QStringList EntryLines(const QStringList& aLines) {
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} "));
    QStringList entries;
    for (const QString& line : aLines)
        if (stamp.match(line).hasMatch()) entries << line;
    return entries;
}

QByteArray Gunzip(const QString& aPath) {
    gzFile f = gzopen(QFile::encodeName(aPath).constData(), "rb");
    if (!f) {
        ADD_FAILURE() << "cannot open " << aPath.toStdString();
        return {};
    }
    QByteArray out;
    char buf[16384];
    int n = 0;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, n);
    EXPECT_EQ(n, 0) << "gzip read error in " << aPath.toStdString();
    gzclose(f);
    return out;
}

void SetModified(const QString& aPath, const QDateTime& aTime) {
    QFile f(aPath);
    // setFileTime needs an open file. ReadWrite leaves the contents as they are.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite)) << aPath.toStdString();
    ASSERT_TRUE(f.setFileTime(aTime, QFileDevice::FileModificationTime)) << aPath.toStdString();
}

}  // namespace nuv::test
