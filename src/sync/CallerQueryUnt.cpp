#include "sync/CallerQueryUnt.h"

#include "data/DBConnectionUnt.h"
#include "data/DBPoolUnt.h"
#include "platform/db/DbError.h"
#include "platform/db/DriverLibrary.h"
#include "platform/db/SelectPacket.h"
#include "platform/db/SqlConnection.h"
#include "util/NuvException.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>

namespace nuv {
namespace {

// SQLite has no statement timeout: a progress handler stops the statement once its deadline has passed.
// The handler function is taken from the SQLite library that the database driver has loaded.
struct sqlite3;
using TSqliteProgressHandler = void (*)(sqlite3*, int, int (*)(void*), void*);

TSqliteProgressHandler SqliteProgressHandler() {
    static const TSqliteProgressHandler handler = db::LibraryFunction<TSqliteProgressHandler>(
        db::LoadedLibrary(db::kSqliteLibrary), "sqlite3_progress_handler");
    return handler;
}

int PastDeadline(void* aDeadline) {
    return static_cast<QDeadlineTimer*>(aDeadline)->hasExpired() ? 1 : 0;
}

// Installs the deadline on the connection's SQLite handle for its lifetime; does nothing where the handle
// or the handler function is not available.
class TSqliteDeadline {
  public:
    TSqliteDeadline(db::TSqlConnection& aConn, int aTimeLimitMs) : FDeadline(aTimeLimitMs) {
        const QVariant handle = aConn.Database().driver()->handle();
        if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) return;
        FHandle = *static_cast<sqlite3* const*>(handle.data());
        FSet = SqliteProgressHandler();
        if (FHandle && FSet) FSet(FHandle, 1000, &PastDeadline, &FDeadline);
    }
    ~TSqliteDeadline() {
        if (FHandle && FSet) FSet(FHandle, 0, nullptr, nullptr);
    }
    TSqliteDeadline(const TSqliteDeadline&) = delete;
    TSqliteDeadline& operator=(const TSqliteDeadline&) = delete;

  private:
    QDeadlineTimer FDeadline;
    sqlite3* FHandle = nullptr;
    TSqliteProgressHandler FSet = nullptr;
};

// The rows of the statement, stopped as soon as they pass the budget.
dataset::TDataPacket Bounded(db::TSqlConnection& aConn, const QString& aSql, int aRowLimit,
                             std::size_t aByteLimit) {
    return db::SelectPacketWithin(aConn, aSql, {}, static_cast<std::size_t>(aRowLimit), aByteLimit);
}

}  // namespace

QString CallerQueryText(const QString& aSql, int aRowLimit, db::TDriverKind aKind) {
    QString text = aSql.trimmed();
    while (text.endsWith(QLatin1Char(';'))) text = text.chopped(1).trimmed();
    if (aKind == db::TDriverKind::SqlServer) return text;
    // One row more than allowed tells "too many" from "exactly the limit".
    return QStringLiteral("select top %1 * from (").arg(aRowLimit + 1) + text +
           QStringLiteral("\n) nuv_caller_query");
}

namespace {
// The text check: a shop's session (a row scope is in force) may send only the plain shapes its jobs send;
// headquarters' own tools one SELECT without statement words or functions whose effect outlives it.
void CheckCallerText(const QString& aSql, bool aConfined) {
    const QString problem = aConfined ? db::PlainSelectProblem(aSql) : db::SingleSelectProblem(aSql);
    if (!problem.isEmpty()) throw db::EBadInput(problem + QStringLiteral(": ") + aSql.left(200));
    // Functions whose effect outlives a read-only transaction (session locks and settings, sleeps,
    // signals to other sessions, files, links to other databases).
    static const QRegularExpression sideEffects(
        QStringLiteral(
            "\\b(pg_advisory\\w*|pg_try_advisory\\w*|set_config|pg_sleep\\w*|pg_terminate_backend|"
            "pg_cancel_backend|pg_notify|pg_reload_conf|pg_rotate_logfile|pg_switch_wal|pg_read_\\w*|"
            "pg_ls_\\w*|pg_stat_file|lo_\\w*|dblink\\w*|load_extension|readfile|writefile)\\s*\\("),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch effect = sideEffects.match(aSql);
    if (effect.hasMatch())
        throw db::EBadInput(QStringLiteral("\"%1\" is not accepted in a query").arg(effect.captured(1)));
}
}  // namespace

dataset::TDataPacket CallerQueryPacket(const QString& aSql, int aRowLimit, int aTimeLimitMs,
                                       std::size_t aByteLimit) {
    TDBConnectionLoan loan(DBPool());
    if (!loan) throw ENuvException(QStringLiteral("无法取得数据库连接"));
    db::TSqlConnection& conn = loan->dbConn();
    CheckCallerText(aSql, conn.RowScope() != nullptr);
    if (conn.InTransaction()) throw ENuvException(QStringLiteral("a transaction is open on the connection"));
    const QString limited = CallerQueryText(aSql, aRowLimit, conn.Kind());
    dataset::TDataPacket packet;
    switch (conn.Kind()) {
        case db::TDriverKind::PostgreSQL: {
            db::TTransaction tx(conn);  // never committed: nothing the query did is kept
            conn.ExecNative(QStringLiteral("SET TRANSACTION READ ONLY"));
            conn.ExecNative(QStringLiteral("SET LOCAL statement_timeout = %1").arg(aTimeLimitMs));
            packet = Bounded(conn, limited, aRowLimit, aByteLimit);
            break;
        }
        case db::TDriverKind::SQLite: {
            // A connection of its own, opened read-only for this query: the pooled one keeps its settings
            // whatever the query does, and no write can go through either.
            const std::unique_ptr<db::TSqlConnection> readOnly = db::OpenReadOnlyConnection(conn);
            TSqliteDeadline deadline(*readOnly, aTimeLimitMs);
            packet = Bounded(*readOnly, limited, aRowLimit, aByteLimit);
            break;
        }
        case db::TDriverKind::SqlServer: {
            db::TTransaction tx(conn);  // rolled back
            conn.ExecNative(QStringLiteral("SET LOCK_TIMEOUT %1").arg(aTimeLimitMs));
            // The row limit of the session, reset whatever happens: a WITH or an ORDER BY cannot stand in a
            // derived table there.
            conn.ExecNative(QStringLiteral("SET ROWCOUNT %1").arg(aRowLimit + 1));
            struct TResetRowCount {
                db::TSqlConnection& Conn;
                ~TResetRowCount() {
                    if (Conn.IsOpen()) Conn.QueryRaw(QStringLiteral("SET ROWCOUNT 0"));
                }
            } reset{conn};
            packet = Bounded(conn, limited, aRowLimit, aByteLimit);
            break;
        }
    }
    return packet;
}

}  // namespace nuv
