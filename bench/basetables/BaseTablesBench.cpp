// The full comparison of one base table against sqldiff --primarykey on the same two SQLite files, measured
// in the same run: headquarters' T_GOODS of N rows against a shop copy with 10% of the rows changed, 1%
// missing and 1% extra. Our side reads both tables into packets, compares them by key and writes the
// per-row job-log lines, as the full comparison does; sqldiff reads both files and prints the SQL that
// would turn the shop's table into headquarters'. Applying the difference (one transaction) is timed apart,
// since sqldiff does not apply anything. Each size runs in a child process of its own, and its comparison
// in a further one that does nothing else, so that its peak memory and its time are its own. The comparison
// runs with the allocator setting that the shop service runs with (kServiceTunables, from
// packaging/nuvsync@.service), sqldiff without it; one run without the setting is shown beside. Figures and
// ratios only; nothing here fails on a time.
//   bench_basetables [ROWS, default 100000] [GROWTH SIZES, default 200000,500000]
//   bench_basetables --profile DIR ROWS [TIMES]: the comparison alone, on files kept in DIR (for a profiler)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

#include "platform/dataset/DataPacket.h"
#include "platform/db/DeltaApplier.h"
#include "platform/db/SelectPacket.h"
#include "platform/db/SqlConnection.h"
#include "schema/SchemaDdl.h"
#include "sync/BaseTableCompareUnt.h"
#include "sync/ConstrastRuleUnt.h"
#include "util/ProcessStatusUnt.h"

using namespace nuv;

namespace {

// The environment setting of the shop service (packaging/nuvsync@.service): the allocator asks for
// transparent huge pages, so that the new memory of a large read costs a fault per 2 MB, not per 4 KB.
constexpr const char* kServiceTunables = "glibc.malloc.hugetlb=1";
// Runs of sqldiff and of the comparison per size; the better time counts.
constexpr int kRuns = 3;

// CPU time of this process (all threads), in milliseconds: the machine may be shared, wall time is not
// all ours.
double CpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Starts the peak-memory figure afresh from the current resident size.
void ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

db::TConnectParams SqliteFile(const QString& aPath) {
    db::TConnectParams params;
    params.Kind = db::TDriverKind::SQLite;
    params.Database = aPath;
    params.CreateIfMissing = true;
    return params;
}

// Headquarters' table of aRows goods, and the shop's copy with the damage described above.
void MakeFiles(const QString& aHq, const QString& aShop, int aRows) {
    {
        db::TSqlConnection hq;
        hq.Open(SqliteFile(aHq));
        schema::CreateSchema(hq, schema::TRole::Shop);
        db::TTransaction tx(hq);
        QSqlQuery insert(hq.Database());
        insert.prepare(
            "insert into T_GOODS (F_ID, F_NAME, F_SHOPID, F_TYPE, F_UNIT, F_PRICE, F_ISTIME, F_ISSTOP, "
            "F_REMARK) "
            "values (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (int i = 0; i < aRows; ++i) {
            insert.bindValue(0, QStringLiteral("G%1").arg(i, 8, 10, QChar(u'0')));
            insert.bindValue(1, QStringLiteral("货品名称%1").arg(i));
            insert.bindValue(2, i % 7 ? QVariant() : QVariant(QStringLiteral("S%1").arg(i % 50)));
            insert.bindValue(3, i % 2 ? QStringLiteral("服务") : QStringLiteral("商品"));
            insert.bindValue(4, QStringLiteral("次"));
            insert.bindValue(5, (i % 1000) + 0.5);
            insert.bindValue(6, i % 2);
            insert.bindValue(7, 0);
            insert.bindValue(8, i % 3 ? QVariant() : QVariant(QStringLiteral("备注%1").arg(i)));
            if (!insert.exec()) throw std::runtime_error("insert failed");
        }
        tx.Commit();
    }
    QFile::remove(aShop);
    QFile::copy(aHq, aShop);
    db::TSqlConnection shop;
    shop.Open(SqliteFile(aShop));
    db::TTransaction tx(shop);
    // 10% changed (names and prices), 1% missing, 1% extra.
    shop.ExecNative(
        "update T_GOODS set F_NAME = F_NAME || '改', F_PRICE = F_PRICE + 1 where cast(substr(F_ID, 2) as "
        "integer) % 10 = 3");
    shop.ExecNative("delete from T_GOODS where cast(substr(F_ID, 2) as integer) % 100 = 7");
    shop.ExecNative(
        QStringLiteral("insert into T_GOODS (F_ID, F_NAME, F_PRICE, F_ISTIME, F_ISSTOP) select 'X' || "
                       "substr(F_ID, 2), '多余', 1, 0, 0 from T_GOODS where cast(substr(F_ID, 2) as "
                       "integer) % 100 = 11"));
    tx.Commit();
}

struct TFigures {
    double SqldiffMs = 0;
    double SqldiffCpuMs = 0;
    double ReadCpuMs = 0;
    double CompareCpuMs = 0;
    long SqldiffPeakKB = 0;
    long SqldiffLines = 0;
    double CompareMs = 0;
    long ComparePeakKB = 0;
    double ApplyMs = 0;
    int Deleted = 0, Amended = 0, Inserted = 0;
};

// The measured part: reads both tables, compares them and writes the job log.
TTableDiff Compare(const QString& aHqFile, const QString& aShopFile, TFigures& oFigures) {
    QElapsedTimer t;
    t.start();
    const double cpu0 = CpuMs();
    db::TSqlConnection hq, shop;
    hq.Open(SqliteFile(aHqFile));
    shop.Open(SqliteFile(aShopFile));
    // As the full comparison runs it: headquarters' rows whole (they arrive as one packet), the shop's
    // compared as they are read.
    dataset::TDataPacket server = db::SelectPacket(hq, "select * from T_GOODS");
    TTableComparer comparer("T_GOODS", server);
    const dataset::TFieldDefs fields = db::SelectRows(
        shop, "select * from T_GOODS", {},
        [&](const dataset::TFieldDefs& aFields) {
            comparer.Start(TConstrastRule::GetKeyName(aFields), aFields);
        },
        [&](dataset::TRowValues&& aRow) { comparer.Add(std::move(aRow)); });
    const double cpuRead = CpuMs();
    TConstrastRule log;
    TJobLogBatch batch(log);
    TTableDiff diff = comparer.Finish(fields, [&](const QString& aLine) { log.WriteLog(aLine, 0); });
    batch.Close();
    oFigures.CompareMs = t.nsecsElapsed() / 1e6;
    oFigures.ReadCpuMs = cpuRead - cpu0;
    oFigures.CompareCpuMs = CpuMs() - cpuRead;
    return diff;
}

// For profiling the comparison alone: makes the two files in aDir once, then compares them aTimes.
int RunProfile(const QString& aDir, int aRows, int aTimes) {
    const QString hqFile = aDir + QStringLiteral("/hq.db");
    const QString shopFile = aDir + QStringLiteral("/shop.db");
    if (!QFile::exists(shopFile)) {
        QDir().mkpath(aDir);
        MakeFiles(hqFile, shopFile, aRows);
    }
    qputenv("NUVSYNC_HOME", aDir.toUtf8());
    for (int i = 0; i < aTimes; ++i) {
        TFigures f;
        const TTableDiff diff = Compare(hqFile, shopFile, f);
        std::printf("read cpu %.0f ms, compare cpu %.0f ms; %d deleted, %d amended, %d inserted\n",
                    f.ReadCpuMs, f.CompareCpuMs, diff.Deleted, diff.Amended, diff.Inserted);
    }
    return 0;
}

// The comparison of the shop file aShopFile with hq.db in aDir, and the application of its difference to
// aShopFile, in this process, which does nothing else (a process that has just made the files would have
// their memory to reuse): prints "COMPARED ..." for RunOne.
int RunCompare(const QString& aDir, const QString& aShopFile) {
    const QString hqFile = aDir + QStringLiteral("/hq.db");
    const QString& shopFile = aShopFile;
    TFigures f;
    // The job log goes where the program's would: LocalData under the program folder.
    qputenv("NUVSYNC_HOME", aDir.toUtf8());
    const long baseKB = ProcessStatusValue("VmRSS");
    ResetPeak();
    TTableDiff diff = Compare(hqFile, shopFile, f);
    f.ComparePeakKB = ProcessStatusValue("VmHWM") - baseKB;
    {
        QElapsedTimer t;
        t.start();
        db::TSqlConnection shop;
        shop.Open(SqliteFile(shopFile));
        db::TDeltaApplier applier(shop);
        db::TTransaction tx(shop);
        db::TApplyOptions options;
        options.RaiseOnError = true;
        applier.Apply("T_GOODS", diff.Delta, options);
        tx.Commit();
        f.ApplyMs = t.nsecsElapsed() / 1e6;
    }
    std::printf("COMPARED %.1f %ld %.1f %d %d %d %.1f %.1f\n", f.CompareMs, f.ComparePeakKB, f.ApplyMs,
                diff.Deleted, diff.Amended, diff.Inserted, f.ReadCpuMs, f.CompareCpuMs);
    return 0;
}

// One size, in this (child) process: makes the files, times sqldiff on them, has RunCompare compare them in
// a process of its own (with this process's environment), aTimes each, and prints "FIGURES ..." for the
// parent: the better time of the runs (this machine's times vary from run to run).
int RunOne(const QString& aSelf, int aRows, int aTimes) {
    QTemporaryDir dir;
    const QString hqFile = dir.filePath("hq.db");
    const QString shopFile = dir.filePath("shop.db");
    MakeFiles(hqFile, shopFile, aRows);
    TFigures f;

    for (int run = 0; run < aTimes; ++run) {
        QProcess sqldiff;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("GLIBC_TUNABLES");
        sqldiff.setProcessEnvironment(env);
        QElapsedTimer t;
        t.start();
        sqldiff.start("/usr/bin/time", {"-f", "PEAKKB %M CPU %U %S", "sqldiff", "--primarykey", "--table",
                                        "T_GOODS", shopFile, hqFile});
        sqldiff.waitForFinished(-1);
        const double wall = t.nsecsElapsed() / 1e6;
        if (run == 0 || wall < f.SqldiffMs) f.SqldiffMs = wall;
        f.SqldiffLines = sqldiff.readAllStandardOutput().count('\n');
        const QString err = QString::fromUtf8(sqldiff.readAllStandardError());
        const qsizetype at = err.lastIndexOf("PEAKKB ");
        const QStringList time = at < 0 ? QStringList() : err.mid(at).trimmed().split(' ');
        if (time.size() >= 5) {
            f.SqldiffPeakKB = time[1].toLong();
            const double cpu = (time[3].toDouble() + time[4].toDouble()) * 1000;
            if (run == 0 || cpu < f.SqldiffCpuMs) f.SqldiffCpuMs = cpu;
        }
        if (sqldiff.exitCode() != 0) std::fprintf(stderr, "sqldiff: %s\n", qPrintable(err));
    }

    // Each run on a fresh copy of the shop's file: the run applies its difference.
    const QString runFile = dir.filePath("shop-run.db");
    for (int run = 0; run < aTimes; ++run) {
        QFile::remove(runFile);
        QFile::copy(shopFile, runFile);
        QProcess compare;
        compare.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        compare.start(aSelf, {"--compare", dir.path(), runFile});
        compare.waitForFinished(-1);
        for (const QString& line : QString::fromUtf8(compare.readAllStandardOutput()).split('\n')) {
            if (!line.startsWith("COMPARED ")) continue;
            const QStringList v = line.mid(9).split(' ');
            if (v.size() < 8) break;
            // The figures of the run with the least CPU time.
            if (run > 0 && v[6].toDouble() + v[7].toDouble() >= f.ReadCpuMs + f.CompareCpuMs) break;
            f.CompareMs = v[0].toDouble();
            f.ComparePeakKB = v[1].toLong();
            f.ApplyMs = v[2].toDouble();
            f.Deleted = v[3].toInt();
            f.Amended = v[4].toInt();
            f.Inserted = v[5].toInt();
            f.ReadCpuMs = v[6].toDouble();
            f.CompareCpuMs = v[7].toDouble();
        }
    }
    std::printf("FIGURES %.1f %ld %ld %.1f %ld %.1f %d %d %d %.1f %.1f %.1f\n", f.SqldiffMs, f.SqldiffPeakKB,
                f.SqldiffLines, f.CompareMs, f.ComparePeakKB, f.ApplyMs, f.Deleted, f.Amended, f.Inserted,
                f.SqldiffCpuMs, f.ReadCpuMs, f.CompareCpuMs);
    return 0;
}

TFigures RunChild(const QString& aSelf, int aRows, bool aServiceSetting = true) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (aServiceSetting)
        env.insert("GLIBC_TUNABLES", kServiceTunables);
    else
        env.remove("GLIBC_TUNABLES");
    child.setProcessEnvironment(env);
    child.start(aSelf, {"--one", QString::number(aRows), QString::number(kRuns)});
    child.waitForFinished(-1);
    TFigures f;
    for (const QString& line : QString::fromUtf8(child.readAllStandardOutput()).split('\n')) {
        if (!line.startsWith("FIGURES ")) continue;
        const QStringList v = line.mid(8).split(' ');
        if (v.size() < 12) break;
        f.SqldiffMs = v[0].toDouble();
        f.SqldiffPeakKB = v[1].toLong();
        f.SqldiffLines = v[2].toLong();
        f.CompareMs = v[3].toDouble();
        f.ComparePeakKB = v[4].toLong();
        f.ApplyMs = v[5].toDouble();
        f.Deleted = v[6].toInt();
        f.Amended = v[7].toInt();
        f.Inserted = v[8].toInt();
        f.SqldiffCpuMs = v[9].toDouble();
        f.ReadCpuMs = v[10].toDouble();
        f.CompareCpuMs = v[11].toDouble();
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args[1] == "--one")
        return RunOne(app.applicationFilePath(), args[2].toInt(), args[3].toInt());
    if (args.size() >= 4 && args[1] == "--compare") return RunCompare(args[2], args[3]);
    if (args.size() >= 4 && args[1] == "--profile")
        return RunProfile(args[2], args[3].toInt(), args.size() > 4 ? args[4].toInt() : 1);

    const int rows = args.size() > 1 ? args[1].toInt() : 100000;
    QList<int> growth{200000, 500000};
    if (args.size() > 2) {
        growth.clear();
        for (const QString& n : args[2].split(',')) growth << n.toInt();
    }
    if (!QFile::exists("/usr/bin/sqldiff")) {
        std::printf("sqldiff not found: install the Debian package sqlite3-tools (scripts/install-deps)\n");
        return 1;
    }

    const QString self = app.applicationFilePath();
    // The machine may be shared: CPU time is given beside wall time.
    const TFigures base = RunChild(self, rows);
    const double oursCpu = base.ReadCpuMs + base.CompareCpuMs;
    std::printf(
        "T_GOODS, %d rows at headquarters; shop: 10%% changed, 1%% missing, 1%% extra (the better of %d "
        "runs of each)\n",
        rows, kRuns);
    std::printf("  sqldiff --primarykey    wall %7.0f ms  cpu %7.0f ms  peak %7ld KB  (%ld lines of SQL)\n",
                base.SqldiffMs, base.SqldiffCpuMs, base.SqldiffPeakKB, base.SqldiffLines);
    std::printf(
        "  full comparison         wall %7.0f ms  cpu %7.0f ms  peak %7ld KB above the idle process\n",
        base.CompareMs, oursCpu, base.ComparePeakKB);
    std::printf(
        "    of which reading both tables (the shop's compared as read) cpu %.0f ms, the rest of the "
        "comparison and the job log cpu %.0f ms\n",
        base.ReadCpuMs, base.CompareCpuMs);
    std::printf("    found %d to delete, %d to amend, %d to add\n", base.Deleted, base.Amended,
                base.Inserted);
    std::printf("  comparison / sqldiff    wall x%.2f  cpu x%.2f  (goal: at most 2)\n",
                base.CompareMs / base.SqldiffMs, oursCpu / base.SqldiffCpuMs);
    std::printf("  applying the difference wall %7.0f ms  (one transaction; sqldiff applies nothing)\n",
                base.ApplyMs);
    const TFigures plain = RunChild(self, rows, false);
    std::printf(
        "  without the service's allocator setting (%s): cpu %.0f ms (reading %.0f ms), x%.2f sqldiff "
        "cpu %.0f ms\n",
        kServiceTunables, plain.ReadCpuMs + plain.CompareCpuMs, plain.ReadCpuMs,
        (plain.ReadCpuMs + plain.CompareCpuMs) / plain.SqldiffCpuMs, plain.SqldiffCpuMs);

    std::printf("growth of the full comparison (cpu time, peak memory), against %d rows:\n", rows);
    std::printf("  %8d rows  cpu %7.0f ms  peak %7ld KB\n", rows, oursCpu, base.ComparePeakKB);
    for (int n : growth) {
        const TFigures f = RunChild(self, n);
        const double cpu = f.ReadCpuMs + f.CompareCpuMs;
        std::printf(
            "  %8d rows  cpu %7.0f ms  peak %7ld KB   time x%.2f  memory x%.2f  (sqldiff cpu %.0f ms)\n", n,
            cpu, f.ComparePeakKB, cpu / oursCpu, double(f.ComparePeakKB) / double(base.ComparePeakKB),
            f.SqldiffCpuMs);
    }
    return 0;
}
