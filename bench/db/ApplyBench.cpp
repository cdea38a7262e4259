// Applying a large insert delta against a plain prepared INSERT loop of the same rows, both in one
// transaction on a fresh shop database, measured in the same run. PostgreSQL runs when NUV_TEST_PG holds a
// libpq connection string (scripts/pg start DIR PORT prints one).
//   bench_db [ROWS]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

#include "platform/dataset/DataPacket.h"
#include "platform/db/DeltaApplier.h"
#include "platform/db/SelectPacket.h"
#include "platform/db/SqlConnection.h"
#include "schema/SchemaDdl.h"

using namespace nuv;
using namespace nuv::db;
using dataset::TValue;

namespace {

// Checkout-shaped rows: texts, a date-time with milliseconds, money, a decimal and integer flags.
dataset::TDataPacket MakeDelta(TSqlConnection& aConn, int aRows) {
    // A query whose condition is always false returns no rows, so the packet carries only the
    // column layout of T_CHECKOUT that the delta is built on.
    dataset::TDataPacket shape = SelectPacket(aConn, "select * from T_CHECKOUT where 1 = 2");
    dataset::TDataPacket delta(shape.Fields(), dataset::TPacketKind::Delta);
    // Reserving aRows up front keeps row storage from growing during the loop, so the "delta
    // built" figure in Run mostly reflects building the values.
    delta.ReserveRows(aRows);
    // Every row's F_DATETIME is this start plus i * 1237 ms, so the values carry milliseconds. For
    // example, row 1000 is 1,237,000 ms (20 min 37 s) after 10:00.
    const dataset::TDateTime start(QDate(2026, 1, 5), QTime(10, 0));
    for (int i = 0; i < aRows; ++i) {
        std::vector<TValue> v(delta.FieldCount());
        auto set = [&](const char* aName, TValue aValue) {
            // Values are placed by field index, not by call order, so the order of the set calls
            // does not matter. A name missing from the shape would index with whatever FieldIndex
            // returns for it.
            v[delta.FieldIndex(QString::fromLatin1(aName))] = aValue;
        };
        set("F_ID", QStringLiteral("K%1").arg(i, 8, 10, QChar(u'0')));
        set("F_SHOPID", "S001");
        set("F_CLIENTID", i % 3 ? TValue() : TValue(QStringLiteral("C%1").arg(i % 5000)));
        set("F_DATETIME", dataset::TDateTime::FromMsSince2000(start.MsSince2000() + i * 1237LL));
        set("F_RECEIVEID", QStringLiteral("R%1 R%2").arg(2 * i).arg(2 * i + 1));
        set("F_EFFECT", "正常");
        set("F_TYPE", i % 2 ? "现金" : "储值卡");
        set("F_GATHERING", dataset::TCurrency::FromUnits(1000000 + i * 37));
        set("F_GATHERINGSUM", dataset::TCurrency::FromUnits(1200000 + i * 41));
        set("F_INTEGRAL", *dataset::TDecimal::Parse(QStringLiteral("%1.5").arg(i % 100)));
        set("F_ISDATAUPLOAD", i % 2 ? 0 : 5);
        set("F_ISCHECKED", 0);
        set("F_USERNAME", "cashier");
        // Each row goes in as an inserted row of a Delta packet. For i = 42 this gives F_ID
        // "K00000042" (8 digits, zero-filled), F_CLIENTID "C42" (set only when i % 3 == 0, null
        // otherwise), F_INTEGRAL 42.5 and F_ISDATAUPLOAD 5 (even i).
        delta.AddInserted(std::move(v));
    }
    return delta;
}

double Rate(int aRows, qint64 aNs) {
    // Rows per second from nanoseconds. For example, 100000 rows in 2e9 ns gives 50000 rows/s. A
    // zero duration gives 0 instead of dividing by zero.
    return aNs > 0 ? aRows * 1e9 / double(aNs) : 0;
}

// Applies the delta in one transaction; returns nanoseconds.
qint64 TimeApply(TSqlConnection& aConn, const dataset::TDataPacket& aDelta) {
    // The timer starts before the applier and the transaction are constructed, so their setup is
    // counted in the apply time, and the commit is counted too.
    QElapsedTimer t;
    t.start();
    TDeltaApplier applier(aConn);
    TTransaction tx(aConn);
    TApplyOptions options;
    options.RaiseOnError = true;
    // If Apply throws, tx goes out of scope without Commit and the exception travels up to main,
    // which prints it and exits with 1.
    applier.Apply("T_CHECKOUT", aDelta, options);
    tx.Commit();
    return t.nsecsElapsed();
}

// The same rows through one prepared INSERT, values bound as the driver takes them; returns nanoseconds.
qint64 TimePlainLoop(TSqlConnection& aConn, const dataset::TDataPacket& aDelta) {
    // Column names, placeholders and kinds are all taken in the delta's field order, so bound
    // value i, column i and kind i line up. Every field must have a column in the table metadata,
    // because Column's result is dereferenced.
    const TTableMeta& meta = aConn.Table("T_CHECKOUT");
    const auto& fields = aDelta.Fields();
    QStringList cols, marks;
    std::vector<TColumnKind> kinds;
    for (const auto& f : fields) {
        cols << aConn.Dialect().QuoteIdentifier(meta.Column(f.Name)->DbName);
        marks << QStringLiteral("?");
        kinds.push_back(meta.Column(f.Name)->Kind);
    }
    // Bound values prepared beforehand: the loop measures the database, not the conversion.
    std::vector<std::vector<QVariant>> rows;
    rows.reserve(aDelta.RowCount());
    for (const auto& r : aDelta.Rows()) {
        std::vector<QVariant> b;
        // ValueToDb converts each value with the column's kind, using the same field order as the
        // columns above.
        for (size_t i = 0; i < r.Values.size(); ++i) b.push_back(ValueToDb(aConn, r.Values[i], kinds[i]));
        rows.push_back(std::move(b));
    }
    // Timing starts only here, after the conversions, so it covers preparing, binding, executing
    // and committing.
    QElapsedTimer t;
    t.start();
    TTransaction tx(aConn);
    QSqlQuery q(aConn.Database());
    if (!q.prepare(
            QStringLiteral("INSERT INTO T_CHECKOUT (%1) VALUES (%2)").arg(cols.join(u','), marks.join(u','))))
        aConn.RaiseError("prepare", q.lastError());
    for (const auto& r : rows) {
        // Positional binding overwrites the previous row's values. The query is prepared once and
        // executed once per row.
        for (int i = 0; i < static_cast<int>(r.size()); ++i) q.bindValue(i, r[i]);
        // A failed prepare or insert is raised through the connection, so a half-done loop never
        // reports a time.
        if (!q.exec()) aConn.RaiseError("insert", q.lastError());
    }
    tx.Commit();
    return t.nsecsElapsed();
}

void Run(const char* aName, const TConnectParams& aParams, int aRows) {
    TSqlConnection conn;
    conn.Open(aParams);
    // The schema is created on the freshly opened database before MakeDelta reads T_CHECKOUT's
    // shape from it.
    schema::CreateSchema(conn, schema::TRole::Shop);
    QElapsedTimer build;
    build.start();
    const dataset::TDataPacket delta = MakeDelta(conn, aRows);
    const qint64 buildNs = build.nsecsElapsed();

    // Two rounds in alternating order on an emptied table (TRUNCATE on PostgreSQL, so that no dead rows of
    // the previous round slow the next one); the better round of each counts.
    const QString clear = aParams.Kind == TDriverKind::PostgreSQL
                              ? QStringLiteral("TRUNCATE TABLE T_CHECKOUT")
                              : QStringLiteral("DELETE FROM T_CHECKOUT");
    // The sequence is: round 0 runs plain, clear, apply, clear; round 1 runs plain, clear, apply.
    // Each timed step therefore starts on an empty table, and the table ends holding the last
    // apply's rows.
    qint64 plainNs = 0, applyNs = 0;
    for (int round = 0; round < 2; ++round) {
        const qint64 p = TimePlainLoop(conn, delta);
        conn.ExecNative(clear);
        const qint64 a = TimeApply(conn, delta);
        if (round == 0) conn.ExecNative(clear);
        // The minimum of the two rounds counts. For example, plain times of 1.3 s and 1.1 s report
        // 1.1 s.
        plainNs = round == 0 ? p : std::min(plainNs, p);
        applyNs = round == 0 ? a : std::min(applyNs, a);
    }
    // After the final round the table holds only the applier's rows, so this count checks the
    // apply against aRows.
    const int count = conn.SelectOne("select count(*) from T_CHECKOUT").toInt();

    std::printf("%-10s rows %d (%d in the table after the apply)\n", aName, aRows, count);
    std::printf("  delta built           %8.0f ms  (%10.0f rows/s, not part of the apply)\n", buildNs / 1e6,
                Rate(aRows, buildNs));
    std::printf("  plain prepared INSERT %8.0f ms  %10.0f rows/s\n", plainNs / 1e6, Rate(aRows, plainNs));
    std::printf("  delta applier         %8.0f ms  %10.0f rows/s\n", applyNs / 1e6, Rate(aRows, applyNs));
    // Above 1 means the applier took longer. For example, 1.5 s of apply against 1.2 s of plain
    // prints 1.25.
    std::printf("  applier / plain       %8.2f x the plain loop's time\n", double(applyNs) / double(plainNs));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // With no argument 100000 rows are used. atoi turns a non-numeric argument into 0 rows.
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    try {
        QTemporaryDir dir;
        TConnectParams sqlite;
        // The SQLite file lives in a temporary directory that QTemporaryDir removes when it goes
        // out of scope.
        sqlite.Database = dir.filePath(QStringLiteral("bench.db"));
        sqlite.CreateIfMissing = true;
        Run("SQLite", sqlite, rows);

        const QString pg = qEnvironmentVariable("NUV_TEST_PG");
        if (pg.isEmpty()) {
            std::printf(
                "PostgreSQL skipped: NUV_TEST_PG is not set (scripts/pg start DIR PORT prints a value)\n");
            return 0;
        }
        // The process id in the name keeps two concurrent runs from using the same database.
        const QString name = QStringLiteral("nuvbench_%1").arg(QCoreApplication::applicationPid());
        TSqlConnection admin;
        admin.Open(TConnectParams::FromPgConnInfo(pg));
        // The admin connection creates the bench database, and Run opens its own connection to it.
        admin.ExecNative(QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8'").arg(name));
        TConnectParams target = TConnectParams::FromPgConnInfo(pg);
        target.Database = name;
        // catch (...) drops the bench database even when Run fails, then rethrows so the outer
        // handler still reports the error.
        try {
            Run("PostgreSQL", target, rows);
        } catch (...) {
            // WITH (FORCE) ends any sessions still connected, so the drop does not fail on the
            // bench's own leftover connections.
            admin.ExecNative(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
            throw;
        }
        admin.ExecNative(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_db: %s\n", e.what());
        return 1;
    }
    return 0;
}
