/*
 * Decides which log files are old, gzips each one into a free ".gz" name through a QSaveFile, and
 * deletes the original only after its archive is committed. ArchiveOldLogFiles drives the others
 * in file-name order: IsOldLogFile filters, ArchiveNameFor picks the target, GzipFile writes it,
 * then QFile::remove deletes the source. Every failure is collected as text, not thrown, so one
 * bad file does not stop the rest.
 */
#include "util/NuvLoggerArchive.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <zlib.h>

#include <vector>

namespace nuv {
namespace {

constexpr qint64 kChunkSize = 64 * 1024;
// Caps the numbered suffixes: the names tried are ".gz", then ".1.gz" up to ".999.gz", after which
// ArchiveNameFor gives up with an empty name.
constexpr int kMaxArchiveSuffix = 999;

// The day a dated log file belongs to; invalid for other names.
QDate DateInName(const QString& aFileName) {
    // The greedy ".+" lets the base name hold underscores itself; only the final "_yyyy-MM-dd.log"
    // is captured, and QDate::fromString turns an impossible day such as month 13 into an invalid
    // date.
    static const QRegularExpression pattern(QStringLiteral("^.+_(\\d{4}-\\d{2}-\\d{2})\\.log$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = pattern.match(aFileName);
    if (!m.hasMatch()) return {};
    return QDate::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd"));
}

}  // namespace

bool IsOldLogFile(const QFileInfo& aFile, const QDateTime& aNow) {
    if (!aFile.fileName().endsWith(QStringLiteral(".log"), Qt::CaseInsensitive)) return false;
    const QDate day = DateInName(aFile.fileName());
    // A file dated day D holds entries until D+1 00:00: at any time on D+1 it is kept, and from
    // D+2 on it is archived.
    if (day.isValid()) return day.addDays(2) <= aNow.date();
    const QDateTime modified = aFile.lastModified();
    // Files without a date, or with an impossible one, fall back to the modification time; an
    // unreadable time keeps the file.
    return modified.isValid() && modified < aNow.addDays(-1);
}

bool GzipFile(const QString& aSource, const QString& aTarget, QString* aError) {
    auto fail = [aError](const QString& aReason) {
        if (aError) *aError = aReason;
        return false;
    };
    QFile in(aSource);
    if (!in.open(QIODevice::ReadOnly)) return fail(in.errorString());
    QSaveFile out(aTarget);
    if (!out.open(QIODevice::WriteOnly)) return fail(out.errorString());

    // Zero-initialized, so zalloc, zfree and opaque are null and zlib uses its default allocator.
    z_stream zs{};
    // 15 + 16: the largest window with a gzip header and trailer instead of the zlib wrapper.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return fail(QStringLiteral("deflateInit2 failed"));

    std::vector<unsigned char> outBuf(kChunkSize);
    QByteArray chunk;
    bool ok = true;
    QString reason;
    int flush = Z_NO_FLUSH;
    do {
        chunk = in.read(kChunkSize);
        // An empty read with no error is the end of the file, not a failure.
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError) {
            reason = in.errorString();
            ok = false;
            break;
        }
        // Z_FINISH is chosen for the last chunk, including the empty read of an empty file, and it
        // also ends the outer loop.
        flush = in.atEnd() || chunk.isEmpty() ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = reinterpret_cast<Bytef*>(chunk.data());
        zs.avail_in = static_cast<uInt>(chunk.size());
        int rc = Z_OK;
        // Deflate is called again while it fills the whole output buffer; a buffer left with room
        // means all input of this chunk was taken (and, with Z_FINISH, the trailer written).
        do {
            zs.next_out = outBuf.data();
            zs.avail_out = static_cast<uInt>(outBuf.size());
            rc = deflate(&zs, flush);
            if (rc == Z_STREAM_ERROR) break;
            const qint64 produced = static_cast<qint64>(outBuf.size() - zs.avail_out);
            // A short write joins the zlib error path; the output file's own error text is then
            // preferred as the reason.
            if (produced > 0 &&
                out.write(reinterpret_cast<const char*>(outBuf.data()), produced) != produced) {
                rc = Z_STREAM_ERROR;
                break;
            }
        } while (zs.avail_out == 0);
        if (rc == Z_STREAM_ERROR) {
            reason =
                out.error() != QFileDevice::NoError ? out.errorString() : QStringLiteral("deflate failed");
            ok = false;
            break;
        }
    } while (flush != Z_FINISH);
    // Runs on every path after a successful init, failures included, releasing zlib's state.
    deflateEnd(&zs);

    if (!ok) {
        // Discards the temporary file, so no partial archive appears and an existing aTarget is
        // untouched.
        out.cancelWriting();
        return fail(reason);
    }
    // commit() flushes to disk and renames: the archive appears complete or not at all.
    if (!out.commit()) return fail(out.errorString());
    return true;
}

QString ArchiveNameFor(const QString& aSource) {
    QString name = aSource + QStringLiteral(".gz");
    for (int n = 1; QFileInfo::exists(name); ++n) {
        if (n > kMaxArchiveSuffix) return {};
        name = aSource + QStringLiteral(".%1.gz").arg(n);
    }
    return name;
}

QStringList ArchiveOldLogFiles(const QString& aFolder, const QDateTime& aNow, const QString& aActiveFile) {
    QStringList failures;
    // Compared as absolute paths, so a relative aActiveFile still protects the open file; an empty
    // one excludes nothing.
    const QString active = aActiveFile.isEmpty() ? QString() : QFileInfo(aActiveFile).absoluteFilePath();
    const QFileInfoList files =
        QDir(aFolder).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Name);
    for (const QFileInfo& file : files) {
        if (file.absoluteFilePath() == active || !IsOldLogFile(file, aNow)) continue;
        const QString source = file.absoluteFilePath();
        const QString target = ArchiveNameFor(source);
        QString error;
        if (target.isEmpty()) {
            failures << QStringLiteral("%1: no free archive name").arg(source);
        } else if (!GzipFile(source, target, &error)) {
            failures << QStringLiteral("%1: %2").arg(source, error);
        } else if (!QFile::remove(source)) {
            failures << QStringLiteral("%1: archived to %2 but not removed").arg(source, target);
        }
    }
    return failures;
}

}  // namespace nuv
