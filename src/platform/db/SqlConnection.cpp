/*
 * Wraps one named Qt SQL connection to SQLite, PostgreSQL or SQL Server (through ODBC). Open
 * builds the driver settings, opens the connection and runs per-kind session setup. Exec, Query,
 * QueryKept and SelectOne take text that is rendered for the dialect, confined to the row scope,
 * and wrapped in a row-security transaction when one is needed; Run or RunKept then bind and
 * execute it. Prepared statements are cached by native text until a transaction ends, a DDL
 * statement runs or the connection closes, and table metadata is cached by upper-cased name. Every
 * call must come from the thread that opened the connection; TTransaction ties a transaction to a
 * scope.
 */
#include "platform/db/SqlConnection.h"

#include "platform/db/RowScope.h"
#include "platform/db/SqlLexer.h"
#include "platform/db/SqliteGuard.h"
#include "platform/db/StatementInterrupt.h"
#include "util/NuvLoggerUnt.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>

#include <atomic>

namespace nuv::db {

namespace {

// Shared by every connection in the process, so each TSqlConnection gets its own Qt connection
// name even when connections are created on different threads.
std::atomic<int> GConnectionSerial{0};

// Qt driver name for a kind. SqlServer, and any value the switch does not list, falls through to
// QODBC.
QString DriverName(TDriverKind aKind) {
    switch (aKind) {
        case TDriverKind::SQLite:
            return QStringLiteral("QSQLITE");
        case TDriverKind::PostgreSQL:
            return QStringLiteral("QPSQL");
        case TDriverKind::SqlServer:
            break;
    }
    return QStringLiteral("QODBC");
}

// An ODBC attribute value in braces when it holds characters that would end or confuse the attribute.
QString OdbcValue(const QString& aValue) {
    // Returned unchanged only when it has none of ; { } = and no surrounding whitespace. Otherwise
    // it is braced and each } is doubled: "a;b" gives "{a;b}", and "x}y" gives "{x}}y}".
    if (!aValue.contains(u';') && !aValue.contains(u'{') && !aValue.contains(u'}') &&
        !aValue.contains(u'=') && aValue.trimmed() == aValue)
        return aValue;
    QString v = aValue;
    return u'{' + v.replace(u'}', QStringLiteral("}}")) + u'}';
}

// Joins the attributes with ';'. Empty user and password are left out, and the caller's Options
// replace the default options entirely.
QString OdbcConnectionString(const TConnectParams& p) {
    QString server = p.Server;
    QStringList parts;
    parts << QStringLiteral("DRIVER={%1}").arg(p.OdbcDriver);
    // "host,port" is SQL Server's own way to give a port; FreeTDS wants it apart.
    int port = p.Port;
    // "db01,1444" gives SERVER=db01 and PORT=1444, overriding p.Port. If the text after the comma
    // is not a number, toInt gives 0 and no PORT attribute is written.
    if (server.contains(u',')) {
        port = server.section(u',', 1).trimmed().toInt();
        server = server.section(u',', 0, 0).trimmed();
    }
    parts << QStringLiteral("SERVER=") + OdbcValue(server);
    if (port) parts << QStringLiteral("PORT=") + QString::number(port);
    parts << QStringLiteral("DATABASE=") + OdbcValue(p.Database);
    if (!p.User.isEmpty()) parts << QStringLiteral("UID=") + OdbcValue(p.User);
    if (!p.Password.isEmpty()) parts << QStringLiteral("PWD=") + OdbcValue(p.Password);
    const QString options =
        p.Options.isEmpty() ? QStringLiteral("TDS_Version=7.3;ClientCharset=UTF-8") : p.Options;
    parts << options;
    return parts.join(u';');
}

// Skips leading whitespace, collects the letters that follow and lower-cases them: "  Insert into
// t" gives "insert". Text that starts with a parenthesis or a comment gives no word, so such a
// statement counts as neither a change nor DDL.
QString FirstWord(const QString& aSql) {
    qsizetype i = 0;
    while (i < aSql.size() && aSql[i].isSpace()) ++i;
    qsizetype j = i;
    while (j < aSql.size() && aSql[j].isLetter()) ++j;
    return aSql.mid(i, j - i).toLower();
}

// Decides whether an error means the server connection is gone; RaiseError then closes the
// connection. SQLite never reports one. For either server kind, a native code starting with "08"
// counts. PostgreSQL adds three fixed codes and known message phrases. Any other kind matches
// phrases in the lower-cased text, including the code text "08s01" written inside the message.
bool IsLostError(TDriverKind aKind, const QSqlError& aError) {
    if (aKind == TDriverKind::SQLite) return false;
    const QString code = aError.nativeErrorCode();
    const QString text = aError.text().toLower();
    if (code.startsWith(QStringLiteral("08"))) return true;
    if (aKind == TDriverKind::PostgreSQL) {
        if (code == u"57P01" || code == u"57P02" || code == u"57P03") return true;
        return text.contains(QStringLiteral("server closed the connection")) ||
               text.contains(QStringLiteral("no connection to the server")) ||
               text.contains(QStringLiteral("terminating connection")) ||
               text.contains(QStringLiteral("could not receive data from server")) ||
               text.contains(QStringLiteral("could not send data to server")) ||
               text.contains(QStringLiteral("connection to server was lost"));
    }
    return text.contains(QStringLiteral("08s01")) ||
           text.contains(QStringLiteral("communication link failure")) ||
           text.contains(QStringLiteral("dbprocess is dead")) ||
           text.contains(QStringLiteral("connection is dead")) ||
           text.contains(QStringLiteral("write to the server failed")) ||
           text.contains(QStringLiteral("read from the server failed"));
}

// INSERT, UPDATE, DELETE and REPLACE: statements without a result row.
bool IsChangeStatement(const QString& aSql) {
    // RunKept uses this to tell SQLite writes, which may be kept outside a transaction, from
    // reads, which may not.
    const QString w = FirstWord(aSql);
    return w == u"insert" || w == u"update" || w == u"delete" || w == u"replace";
}

// PostgreSQL will not run a prepared statement whose result columns changed since it was prepared (its
// table altered by another connection); prepared again, the statement runs.
bool IsStalePlan(TDriverKind aKind, const QSqlError& aError) {
    // Only the database's own message text is matched, and only for PostgreSQL; RunKept retries
    // exactly this error once.
    return aKind == TDriverKind::PostgreSQL &&
           aError.databaseText().contains(QStringLiteral("cached plan must not change result type"));
}

}  // namespace

// fetch_add returns the old value, so the first connection is named "nuvdb-1", the next "nuvdb-2",
// and so on.
TSqlConnection::TSqlConnection()
    : FName(QStringLiteral("nuvdb-%1").arg(GConnectionSerial.fetch_add(1) + 1)) {}

// Close runs first so an open transaction is rolled back and the kept queries are released while
// the connection still exists. Only then is the Qt registration removed.
TSqlConnection::~TSqlConnection() {
    Close();
    if (QSqlDatabase::contains(FName)) QSqlDatabase::removeDatabase(FName);
}

// Calling Open again on an open connection first closes it, which also rolls back any transaction.
// Each failure is reported to FOnError and then thrown.
void TSqlConnection::Open(const TConnectParams& aParams) {
    Close();
    static std::atomic<std::uint64_t> openSerials{0};
    // The counter is static and atomic, so FOpenSerial differs for each Open call on any
    // connection in the process.
    FOpenSerial = ++openSerials;
    FParams = aParams;
    FDialect = TSqlDialect(aParams.Kind);
    FRendered.clear();
    // From here on, CheckThread refuses calls from any other thread.
    FThread = QThread::currentThread();
    ClearMetaCache();
    // A missing SQLite file is refused unless the caller asked for creation or for an in-memory
    // database. Without this check, the driver would create an empty file.
    if (aParams.Kind == TDriverKind::SQLite && !aParams.CreateIfMissing && aParams.Database != u":memory:" &&
        !QFileInfo::exists(aParams.Database)) {
        const EDbException e(QStringLiteral("database file not found: %1").arg(aParams.Database));
        if (FOnError) FOnError(e);
        throw e;
    }
    // Drops a registration left under this name by an earlier Open, so addDatabase does not
    // replace a connection still in use.
    if (QSqlDatabase::contains(FName)) QSqlDatabase::removeDatabase(FName);
    QSqlDatabase db = QSqlDatabase::addDatabase(DriverName(aParams.Kind), FName);
    if (!db.isValid()) {
        const EDbException e(
            QStringLiteral("the Qt SQL driver %1 is not available").arg(DriverName(aParams.Kind)));
        if (FOnError) FOnError(e);
        throw e;
    }
    // Exact numerics as text where the server has them (PostgreSQL numeric, SQL Server money); SQLite keeps
    // REAL values, whose text form would lose digits.
    db.setNumericalPrecisionPolicy(aParams.Kind == TDriverKind::SQLite ? QSql::LowPrecisionDouble
                                                                       : QSql::HighPrecision);
    switch (aParams.Kind) {
        case TDriverKind::SQLite: {
            db.setDatabaseName(aParams.Database);
            // With 5000 as BusyTimeoutMs the options read "QSQLITE_BUSY_TIMEOUT=5000", plus
            // ";QSQLITE_OPEN_READONLY" for a read-only open.
            QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(aParams.BusyTimeoutMs);
            if (aParams.ReadOnly) options += QStringLiteral(";QSQLITE_OPEN_READONLY");
            db.setConnectOptions(options);
            break;
        }
        case TDriverKind::PostgreSQL: {
            db.setHostName(aParams.Server);
            if (aParams.Port) db.setPort(aParams.Port);
            db.setDatabaseName(aParams.Database);
            db.setUserName(aParams.User);
            db.setPassword(aParams.Password);
            QString options = aParams.Options;
            // Options "sslmode=require" become "sslmode=require;connect_timeout=10". Options that
            // already mention connect_timeout are kept as they are.
            if (!options.contains(QStringLiteral("connect_timeout")))
                options += QString(options.isEmpty() ? "" : ";") + QStringLiteral("connect_timeout=10");
            db.setConnectOptions(options);
            break;
        }
        case TDriverKind::SqlServer:
            // QODBC accepts a whole connection string in place of the database name.
            db.setDatabaseName(OdbcConnectionString(aParams));
            break;
    }
    if (!db.open()) {
        const QSqlError err = db.lastError();
        // The local handle is released before removeDatabase, because Qt warns about removing a
        // connection that is still referenced.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(FName);
        const EDbException e(QStringLiteral("cannot open the database: %1").arg(err.text()), false,
                             err.nativeErrorCode());
        if (FOnError) FOnError(e);
        throw e;
    }
    // Setup runs under the same TOwnStatements guard that RunKept uses for its own statements, so
    // the row scope does not rewrite it.
    try {
        const TOwnStatements own(*this);
        if (aParams.Kind == TDriverKind::SQLite) {
            InstallSqliteGuard(*this);
            if (aParams.ReadOnly) {
                // The file cannot be written through this handle; query_only also refuses what a
                // read-only handle still allows (temporary tables).
                ExecNative(QStringLiteral("PRAGMA query_only = 1"));
            } else if (aParams.Database != u":memory:") {
                // The cashier programs, the sync and the headquarters workers share the file: readers
                // must not block the writer.
                QueryNative(QStringLiteral("PRAGMA journal_mode=WAL"));
            }
        } else if (aParams.Kind == TDriverKind::PostgreSQL) {
            // Date text is exchanged in year-month-day order. SQL Server gets the same order
            // through SET DATEFORMAT below.
            ExecNative(QStringLiteral("SET datestyle TO ISO, YMD"));
        } else {
            ExecNative(QStringLiteral("SET DATEFORMAT ymd"));
        }
    } catch (...) {
        Close();
        throw;
    }
}

// Open takes its parameters by reference and assigns FParams, so it works here from a copy that
// its own assignment cannot change.
void TSqlConnection::Reopen() {
    const TConnectParams p = FParams;
    Open(p);
}

// Close may be called again at any time. The transaction flag is cleared even when Rollback
// returns early (closed connection or wrong thread). The Qt registration stays until the next Open
// or the destructor.
void TSqlConnection::Close() {
    // The kept statements go while the connection is still there to drop them (after the transaction,
    // whose failure would refuse that).
    Rollback();
    FInTransaction = false;
    FKept.clear();
    FRetired.clear();
    if (!QSqlDatabase::contains(FName)) return;
    QSqlDatabase db = QSqlDatabase::database(FName, false);
    if (db.isOpen()) db.close();
}

// Passing false to database() looks the connection up without opening it.
bool TSqlConnection::IsOpen() const {
    if (!QSqlDatabase::contains(FName)) return false;
    return QSqlDatabase::database(FName, false).isOpen();
}

QSqlDatabase TSqlConnection::Database() const {
    return QSqlDatabase::database(FName, false);
}

// Before the first Open, FThread is null and any thread passes.
void TSqlConnection::CheckThread() const {
    if (FThread && FThread != QThread::currentThread())
        throw EDbException(
            QStringLiteral("database connection %1 used from a thread that did not open it").arg(FName));
}

// Never returns. The message text is the database text, else the driver text, else aContext: an
// error with both texts empty and context "commit failed" throws "commit failed". A lost
// connection is closed and FOnLost is called before the throw.
void TSqlConnection::RaiseError(const QString& aContext, const QSqlError& aError) {
    const bool lost = IsLostError(FParams.Kind, aError);
    QString text = aError.databaseText().trimmed();
    if (text.isEmpty()) text = aError.driverText().trimmed();
    if (text.isEmpty()) text = aContext;
    const EDbException e(text, lost, aError.nativeErrorCode());
    if (FOnError) FOnError(e);
    if (lost) {
        Close();
        if (FOnLost) FOnLost();
    }
    throw e;
}

// With aBind, BindNamed turns named parameters into positional values. Without it, aSql must
// already be native and aBoundValues are its positional values. The query comes back executed,
// positioned before its first row.
QSqlQuery TSqlConnection::Run(const QString& aSql, const TSqlParams& aParams, bool aBind,
                              const QVariantList& aBoundValues) {
    CheckThread();
    if (!IsOpen()) throw EDbException(QStringLiteral("the database connection is not open"));
    const TBoundSql bound = aBind ? BindNamed(aSql, aParams) : TBoundSql{aSql, aBoundValues};
    if (FFaults) FFaults->Run(bound.Sql);
    QSqlQuery q(Database());
    // PostgreSQL reads forward-only results row by row and loses them when another statement runs on the
    // connection meanwhile; a whole result lets callers run statements while they read.
    q.setForwardOnly(FParams.Kind != TDriverKind::PostgreSQL);
    const TStatementInterrupt interrupt(*this, bound.Sql);
    bool ok;
    // Three paths: text without values runs as is; drivers that do not prepare get the values
    // written in as literals; all others prepare and bind positionally.
    if (bound.Values.isEmpty()) {
        ok = q.exec(bound.Sql);
    } else if (!PreparesStatements()) {
        ok = q.exec(WithLiterals(bound.Sql, bound.Values));
    } else {
        ok = q.prepare(bound.Sql);
        if (ok) {
            for (const QVariant& v : bound.Values) q.addBindValue(ToDbValue(v));
            ok = q.exec();
        }
    }
    if (!ok) RaiseError(QStringLiteral("statement failed"), q.lastError());
    // The DDL check uses the caller's text, not the bound one; both start with the same word.
    AfterDdl(aSql);
    return q;
}

// Replaces each '?' punctuation token, in order, with the driver's literal for the next value.
// With values 5 and null, "a = ? and b = ?" gives "a = '5' and b = NULL", since non-binary values
// are formatted as text. Too few values throw at the marker that has none; too many throw after
// the loop.
QString TSqlConnection::WithLiterals(const QString& aNativeSql, const QVariantList& aValues) const {
    QSqlDriver* driver = Database().driver();
    if (!driver) throw EDbException(QStringLiteral("the database connection is not open"));
    QString out;
    // Only a capacity hint: 16 characters per value.
    out.reserve(aNativeSql.size() + aValues.size() * 16);
    qsizetype next = 0;
    for (const detail::TToken& token : detail::Tokenize(aNativeSql, FParams.Kind)) {
        if (!token.IsPunct('?')) {
            out += token.Text;
            continue;
        }
        if (next >= aValues.size())
            throw EBadInput(QStringLiteral("the statement has more markers than the %1 values given")
                                .arg(aValues.size()));
        const QVariant value = ToDbValue(aValues[next++]);
        if (!value.isValid() || value.isNull()) {
            out += QStringLiteral("NULL");
        } else if (value.typeId() == QMetaType::QByteArray) {
            // Byte arrays keep their own type, so the driver formats them as binary literals
            // rather than text.
            QSqlField field(QString(), value.metaType());
            field.setValue(value);
            out += driver->formatValue(field);
        } else {
            const QString text = value.toString();
            // libpq sends the statement as a C string: a NUL would end it inside the literal.
            if (text.contains(QChar(u'\0')))
                throw EBadInput(
                    QStringLiteral("a text value holds a NUL character, which the database refuses"));
            QSqlField field(QString(), QMetaType(QMetaType::QString));
            field.setValue(text);
            out += driver->formatValue(field);
        }
    }
    if (next != aValues.size())
        throw EBadInput(
            QStringLiteral("the statement has %1 markers for %2 values").arg(next).arg(aValues.size()));
    return out;
}

// A fresh statement that is not kept. It is forward-only except on PostgreSQL, and a failed
// prepare raises.
std::shared_ptr<QSqlQuery> TSqlConnection::NewPrepared(const QString& aSql) {
    auto q = std::make_shared<QSqlQuery>(Database());
    q->setForwardOnly(FParams.Kind != TDriverKind::PostgreSQL);  // see Run
    if (!q->prepare(aSql)) RaiseError(QStringLiteral("prepare failed"), q->lastError());
    return q;
}

// Returns an executed statement and keeps it for reuse under its native text. A kept statement is
// reused only when nobody else holds it. Without values, or on a driver that does not prepare, the
// text runs once through Run and nothing is kept.
std::shared_ptr<QSqlQuery> TSqlConnection::RunKept(const QString& aSql, const TSqlParams& aParams) {
    CheckThread();
    if (!IsOpen()) throw EDbException(QStringLiteral("the database connection is not open"));
    const TBoundSql bound = BindNamed(aSql, aParams);
    if (bound.Values.isEmpty() || !PreparesStatements())
        return std::make_shared<QSqlQuery>(Run(bound.Sql, {}, false, bound.Values));
    if (FParams.Kind == TDriverKind::SQLite && !IsChangeStatement(bound.Sql)) {
        // Qt's SQLite driver sizes a statement's row by its column count before SQLite prepares the
        // statement again for a table another connection changed: a read that gained columns would write
        // past the row. Reads are kept only within a transaction, whose snapshot holds the tables still,
        // once it is checked that nobody changed them since they were kept.
        if (!FInTransaction) return std::make_shared<QSqlQuery>(Run(bound.Sql, {}, false, bound.Values));
        // Runs at most once per transaction: StartTransaction, StartReadTransaction and
        // AfterTransaction reset FSchemaChecked.
        if (!FSchemaChecked) {
            // The connection's own statements, not the caller's: run as they are, outside a row scope.
            const TOwnStatements own(*this);
            QSqlQuery read = Run(QStringLiteral("PRAGMA schema_version"), {}, false);
            const QVariant version = read.next() ? read.value(0) : QVariant();
            read.finish();
            if (version != FSchemaVersion) {
                // The schema changed since the statements were kept, so all of them are dropped
                // before any is reused.
                ClearKeptStatements();
                // SQLite prepares against the tables as this connection last loaded them; a statement
                // that reads the catalogue (one column, whatever changed) makes it load them anew.
                QSqlQuery reload = Run(QStringLiteral("select count(*) from sqlite_master"), {}, false);
                reload.next();
            }
            FSchemaVersion = version;
            FSchemaChecked = true;
        }
    }
    if (FFaults) FFaults->Run(bound.Sql);
    std::shared_ptr<QSqlQuery> q;
    bool kept = false;
    auto it = FKept.find(bound.Sql);
    // A use count of 1 means only FKept holds the statement. A caller still holding it has not
    // finished with its rows, and running it again would reset them.
    if (it != FKept.end() && it->second.Query.use_count() == 1) {
        q = it->second.Query;
        it->second.LastUse = ++FKeptUses;
        kept = true;
    }
    if (!q) {
        q = NewPrepared(bound.Sql);
        // A text whose kept statement is lent out runs through this one and leaves the kept one alone.
        if (it == FKept.end()) {
            Keep(bound.Sql, q);
            kept = true;
        }
    }
    // Binds by position on every run, overwriting the values of the previous execution.
    const auto runIt = [this, &bound](QSqlQuery& aQuery) {
        for (int b = 0; b < bound.Values.size(); ++b) aQuery.bindValue(b, ToDbValue(bound.Values[b]));
        return aQuery.exec();
    };
    const TStatementInterrupt interrupt(*this, bound.Sql);
    if (!runIt(*q)) {
        const QSqlError error = q->lastError();
        // Only the stale-plan error from PostgreSQL goes on; every other failure raises here.
        if (!IsStalePlan(FParams.Kind, error)) RaiseError(QStringLiteral("statement failed"), error);
        if (kept) {
            // Inside a transaction the dropped statement moves to FRetired, so it is destroyed
            // only when the transaction ends.
            if (FInTransaction) FRetired.push_back(FKept[bound.Sql].Query);
            FKept.erase(bound.Sql);
        }
        // Inside a transaction the failure has ended it already; outside, the statement runs again.
        if (FInTransaction) RaiseError(QStringLiteral("statement failed"), error);
        q = NewPrepared(bound.Sql);
        // One retry only: a second failure raises like any other.
        if (!runIt(*q)) RaiseError(QStringLiteral("statement failed"), q->lastError());
        Keep(bound.Sql, q);
    }
    AfterDdl(aSql);
    return q;
}

// When the cache is full, a linear scan evicts the entry with the smallest LastUse. Inside a
// PostgreSQL transaction the evicted statement moves to FRetired instead of being destroyed. An
// existing entry under the same text is replaced.
void TSqlConnection::Keep(const QString& aSql, std::shared_ptr<QSqlQuery> aQuery) {
    if (FKept.size() >= kMaxKeptStatements) {
        auto oldest = FKept.begin();
        for (auto e = FKept.begin(); e != FKept.end(); ++e)
            if (e->second.LastUse < oldest->second.LastUse) oldest = e;
        if (FInTransaction && FParams.Kind == TDriverKind::PostgreSQL)
            FRetired.push_back(std::move(oldest->second.Query));
        FKept.erase(oldest);
    }
    FKept[aSql] = TKept{std::move(aQuery), ++FKeptUses};
}

// Returns a prepared but unexecuted statement, for callers that bind and execute it themselves. If
// the kept one is still held elsewhere, a fresh unkept statement is returned.
std::shared_ptr<QSqlQuery> TSqlConnection::KeptStatement(const QString& aNativeSql) {
    CheckThread();
    if (!IsOpen()) throw EDbException(QStringLiteral("the database connection is not open"));
    const auto it = FKept.find(aNativeSql);
    if (it != FKept.end()) {
        if (it->second.Query.use_count() > 1) return NewPrepared(aNativeSql);
        it->second.LastUse = ++FKeptUses;
        return it->second.Query;
    }
    std::shared_ptr<QSqlQuery> q = NewPrepared(aNativeSql);
    Keep(aNativeSql, q);
    return q;
}

// Inside a PostgreSQL transaction the statements move to FRetired, so they are released only after
// the transaction ends, for the reason Close gives.
void TSqlConnection::ClearKeptStatements() {
    if (FInTransaction && FParams.Kind == TDriverKind::PostgreSQL) {
        for (auto& entry : FKept) FRetired.push_back(std::move(entry.second.Query));
    }
    FKept.clear();
}

// Ends the transaction's bookkeeping. Retired statements go now, and the next transaction checks
// the SQLite schema version again.
void TSqlConnection::AfterTransaction() {
    FRetired.clear();
    FSchemaChecked = false;
}

// SQL Server text is used as written. For other kinds, rendered texts are cached by their input,
// and the whole cache is emptied once it reaches kMaxRenderedTexts.
QString TSqlConnection::Rendered(const QString& aSql) {
    if (FDialect.Kind() == TDriverKind::SqlServer) return aSql;
    const auto it = FRendered.find(aSql);
    if (it != FRendered.end()) return it->second;
    // Texts with values written into them never repeat; the cache starts again rather than grow.
    if (FRendered.size() >= kMaxRenderedTexts) FRendered.clear();
    return FRendered.emplace(aSql, FDialect.Render(aSql)).first->second;
}

// Any CREATE, ALTER or DROP, in any case, empties the metadata cache and, through ClearMetaCache,
// the kept statements.
void TSqlConnection::AfterDdl(const QString& aSql) {
    const QString w = FirstWord(aSql);
    if (w == u"create" || w == u"alter" || w == u"drop") ClearMetaCache();
}

// Gives no rewrite when no row scope is set, during the connection's own statements, or when the
// scope is not checked here. Otherwise it returns the scoped text and parameters, adding the shop
// parameter when the rewrite uses it. A refusal is logged with the shop and a shortened copy of
// the text, then rethrown.
std::optional<TSqlConnection::TConfined> TSqlConnection::Confine(const QString& aSql,
                                                                 const TSqlParams& aParams) const {
    const std::shared_ptr<const TRowScope>& scope = RowScope();
    if (!scope || FOwnStatements || !scope->CheckedHere()) return std::nullopt;
    try {
        TScopedStatement scoped = ScopeStatement(aSql, aParams, *scope, FParams.Kind);
        TConfined out{std::move(scoped.Sql), aParams};
        if (scoped.UsesShop) out.Params.push_back({QString::fromLatin1(kScopeShopParam), scope->Shop()});
        return out;
    } catch (const ERowScope& e) {
        LogError(QStringLiteral("statement refused for shop %1: %2 (%3)")
                     .arg(scope->Shop(), e.Message(), LogClientText(aSql, 300)));
        throw;
    }
}

std::optional<TSqlConnection::TConfined> TSqlConnection::ConfineNative(const QString& aSql,
                                                                       const TSqlParams& aParams) const {
    // Native text is confined unless it is transaction or session control.
    if (!RowScope() || FOwnStatements) return std::nullopt;
    // The connection's and the layer's own transaction control.
    static const QRegularExpression control(
        QStringLiteral("^\\s*(begin|commit|rollback|savepoint|release|end|"
                       "set\\s+transaction|set\\s+local\\s+statement_timeout|set\\s+lock_timeout|"
                       "set\\s+rowcount|pragma\\s+schema_version)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    // The pattern is anchored at the start and ends at a word boundary, ignoring case: "  COMMIT"
    // and "set local statement_timeout = 0" pass unchanged, while "select 1" goes to Confine.
    if (control.match(aSql).hasMatch()) return std::nullopt;
    return Confine(aSql, aParams);
}

// A failure to enter row security rolls back the transaction just begun, so the connection is not
// left inside a transaction without its role.
void TSqlConnection::EnterRowSecurityOrRollback() {
    if (!NeedsRowSecurity()) return;
    try {
        EnterRowSecurity();
    } catch (...) {
        Rollback();
        throw;
    }
}

// All three conditions are needed: a PostgreSQL connection, row security asked for in the
// parameters, and an active row scope.
bool TSqlConnection::NeedsRowSecurity() const {
    return FParams.Kind == TDriverKind::PostgreSQL && FParams.RowSecurity && ActiveRowScope();
}

// SET LOCAL and set_config with true as its last argument last only until the transaction ends, so
// this runs only inside one: from StartTransaction, StartReadTransaction or InRowSecurity.
void TSqlConnection::EnterRowSecurity() {
    const TOwnStatements own(*this);
    // One round trip; the shop comes from the session, never from a caller, and is quoted all the same.
    Run(QStringLiteral("SET LOCAL ROLE %1; SELECT set_config('%2', %3, true)")
            .arg(QLatin1String(kShopRowRole), QLatin1String(kShopRowSetting), SqlQuoted(RowScope()->Shop())),
        {}, false);
}

// Runs aRun as it is when a transaction is already open (its role was set when it began) or when
// no row security is needed. Otherwise aRun runs inside a transaction of its own, which commits on
// success and rolls back on any exception, and its result is returned.
template <class F>
auto TSqlConnection::InRowSecurity(F&& aRun) {
    if (FInTransaction || !NeedsRowSecurity()) return aRun();
    StartTransaction();
    try {
        auto result = aRun();
        Commit();
        return result;
    } catch (...) {
        Rollback();
        throw;
    }
}

// The fault hook sees the caller's text and parameters before rendering. The query is finished
// once the count is read, so its kept statement is free for the next call.
int TSqlConnection::Exec(const QString& aSql, const TSqlParams& aParams) {
    if (FFaults) FFaults->RunWritten(aSql, aParams);
    const QString& rendered = Rendered(aSql);
    const std::optional<TConfined> confined = Confine(rendered, aParams);
    return InRowSecurity([&] {
        const std::shared_ptr<QSqlQuery> q =
            confined ? RunKept(confined->Sql, confined->Params) : RunKept(rendered, aParams);
        const int affected = q->numRowsAffected();
        q->finish();
        return affected;
    });
}

// The returned lease holds the shared query. While a caller holds it, RunKept does not reuse that
// statement and prepares another for the same text.
TSqlConnection::TQueryLease TSqlConnection::QueryKept(const QString& aSql, const TSqlParams& aParams) {
    if (FFaults) FFaults->RunWritten(aSql, aParams);
    const QString& rendered = Rendered(aSql);
    const std::optional<TConfined> confined = Confine(rendered, aParams);
    return InRowSecurity([&] {
        return TQueryLease(confined ? RunKept(confined->Sql, confined->Params) : RunKept(rendered, aParams));
    });
}

// Runs through Run, so the statement is executed once and never kept.
QSqlQuery TSqlConnection::Query(const QString& aSql, const TSqlParams& aParams) {
    if (FFaults) FFaults->RunWritten(aSql, aParams);
    const QString& rendered = Rendered(aSql);
    const std::optional<TConfined> confined = Confine(rendered, aParams);
    return InRowSecurity(
        [&] { return confined ? Run(confined->Sql, confined->Params) : Run(rendered, aParams); });
}

// Value of the first column of the first row. No row gives an invalid QVariant, unless the fetch
// itself failed, which raises.
QVariant TSqlConnection::SelectOne(const QString& aSql, const TSqlParams& aParams) {
    const TQueryLease q = QueryKept(aSql, aParams);
    if (!q->next()) {
        if (q->lastError().isValid()) RaiseError(QStringLiteral("fetch failed"), q->lastError());
        return {};
    }
    return q->value(0);
}

// Native text skips dialect rendering and the written-text fault hook; without a row scope it runs
// directly through Run.
int TSqlConnection::ExecNative(const QString& aSql, const TSqlParams& aParams) {
    const std::optional<TConfined> confined = ConfineNative(aSql, aParams);
    if (!confined) return Run(aSql, aParams).numRowsAffected();
    return InRowSecurity([&] { return Run(confined->Sql, confined->Params).numRowsAffected(); });
}

QSqlQuery TSqlConnection::QueryNative(const QString& aSql, const TSqlParams& aParams) {
    const std::optional<TConfined> confined = ConfineNative(aSql, aParams);
    if (!confined) return Run(aSql, aParams);
    return InRowSecurity([&] { return Run(confined->Sql, confined->Params); });
}

// Text that is not confined reaches the driver without BindNamed, so nothing in it is read as a
// named parameter.
QSqlQuery TSqlConnection::QueryRaw(const QString& aSql) {
    // A raw text binds nothing: under a row scope it is confined and bound like any other.
    const std::optional<TConfined> confined = ConfineNative(aSql, {});
    if (!confined) return Run(aSql, {}, false);
    return InRowSecurity([&] { return Run(confined->Sql, confined->Params); });
}

// SQLite begins with BEGIN IMMEDIATE, taking its write lock at the start; other kinds go through
// Qt's transaction().
void TSqlConnection::StartTransaction() {
    CheckThread();
    if (!IsOpen()) throw EDbException(QStringLiteral("the database connection is not open"));
    if (FInTransaction)
        throw EDbException(QStringLiteral("a transaction is already active on this connection"));
    FSchemaChecked = false;
    if (FParams.Kind == TDriverKind::SQLite) {
        ExecNative(QStringLiteral("BEGIN IMMEDIATE"));
    } else {
        if (FFaults) FFaults->Run(QStringLiteral("BEGIN"));
        QSqlDatabase db = Database();
        if (!db.transaction()) RaiseError(QStringLiteral("cannot start a transaction"), db.lastError());
    }
    // The flag is set before row security is entered, because Rollback does nothing while the flag
    // is false.
    FInTransaction = true;
    EnterRowSecurityOrRollback();
}

// A read transaction: a plain BEGIN on SQLite, a read-only REPEATABLE READ snapshot on PostgreSQL,
// and Qt's transaction() on SQL Server. Only the PostgreSQL path enters row security.
void TSqlConnection::StartReadTransaction() {
    CheckThread();
    if (!IsOpen()) throw EDbException(QStringLiteral("the database connection is not open"));
    if (FInTransaction)
        throw EDbException(QStringLiteral("a transaction is already active on this connection"));
    FSchemaChecked = false;
    switch (FParams.Kind) {
        case TDriverKind::SQLite:
            ExecNative(QStringLiteral("BEGIN"));
            break;
        case TDriverKind::PostgreSQL:
            if (FFaults) FFaults->Run(QStringLiteral("BEGIN"));
            // BEGIN matches ConfineNative's control pattern, so it is sent as written.
            QueryRaw(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
            FInTransaction = true;
            EnterRowSecurityOrRollback();
            return;
        case TDriverKind::SqlServer: {
            QSqlDatabase db = Database();
            if (!db.transaction()) RaiseError(QStringLiteral("cannot start a transaction"), db.lastError());
            break;
        }
    }
    FInTransaction = true;
}

// The flag is cleared only after a successful commit. On any failure, including a cancelled call,
// Rollback runs and clears it before the exception goes on.
void TSqlConnection::Commit() {
    CheckThread();
    if (!FInTransaction) throw EDbException(QStringLiteral("no transaction to commit"));
    try {
        // A call cancelled meanwhile keeps nothing: its caller has been told that it failed.
        if (TStatementInterrupt::CurrentCallCancelled())
            throw EDbException(QStringLiteral("the call was cancelled: its work was rolled back"));
        if (FParams.Kind == TDriverKind::SQLite) {
            ExecNative(QStringLiteral("COMMIT"));
        } else {
            if (FFaults) FFaults->Run(QStringLiteral("COMMIT"));
            QSqlDatabase db = Database();
            if (!db.commit()) RaiseError(QStringLiteral("commit failed"), db.lastError());
        }
    } catch (...) {
        Rollback();
        throw;
    }
    FInTransaction = false;
    AfterTransaction();
}

void TSqlConnection::Savepoint(const QString& aName) {
    if (!FInTransaction) throw EDbException(QStringLiteral("a savepoint needs a transaction"));
    // SQL Server uses SAVE TRANSACTION; the other kinds use SAVEPOINT.
    ExecNative(FParams.Kind == TDriverKind::SqlServer ? QStringLiteral("SAVE TRANSACTION ") + aName
                                                      : QStringLiteral("SAVEPOINT ") + aName);
}

void TSqlConnection::ReleaseSavepoint(const QString& aName) {
    if (!FInTransaction) throw EDbException(QStringLiteral("a savepoint needs a transaction"));
    // SQL Server has no release statement, so this does nothing there.
    if (FParams.Kind != TDriverKind::SqlServer) ExecNative(QStringLiteral("RELEASE SAVEPOINT ") + aName);
}

void TSqlConnection::RollbackToSavepoint(const QString& aName) {
    if (!FInTransaction) throw EDbException(QStringLiteral("a savepoint needs a transaction"));
    ExecNative(FParams.Kind == TDriverKind::SqlServer ? QStringLiteral("ROLLBACK TRANSACTION ") + aName
                                                      : QStringLiteral("ROLLBACK TO SAVEPOINT ") + aName);
}

// Never raises. The flag is cleared first, so a closed connection or a call from another thread
// still leaves no transaction marked active; nothing is sent to the server in those cases. On
// SQLite a ROLLBACK statement is sent, matching the BEGIN statement that started the transaction,
// and its result is ignored.
void TSqlConnection::Rollback() {
    if (!FInTransaction) return;
    FInTransaction = false;
    if (!IsOpen() || (FThread && FThread != QThread::currentThread())) return;
    QSqlDatabase db = Database();
    if (FParams.Kind == TDriverKind::SQLite) {
        QSqlQuery q(db);
        q.exec(QStringLiteral("ROLLBACK"));
    } else {
        db.rollback();
    }
    AfterTransaction();
}

namespace {
// The identifiers of this system are printable ASCII. Anything else never reaches the catalogue or the
// cache: "T_ſHOP" upper-cases to "T_SHOP" in Unicode, and a "no such table" kept under that spelling
// would hide the real table.
bool IsPlainIdentifier(const QString& aName) {
    // Accepts 1 to kMaxIdentifierLength characters, each in the range 0x20 to 0x7E.
    if (aName.isEmpty() || aName.size() > TSqlConnection::kMaxIdentifierLength) return false;
    for (const QChar c : aName)
        if (c.unicode() < 0x20 || c.unicode() >= 0x7F) return false;
    return true;
}

// Shifts only a to z: "t_shop" gives "T_SHOP", and every other character stays as it is.
QString AsciiUpper(const QString& aName) {
    QString out = aName;
    for (QChar& c : out)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 0x20);
    return out;
}
}  // namespace

// Trims the name, then looks up its ASCII upper-case key. A cached nullptr means the table was
// already found missing, and no catalogue read is made. A name that fails IsPlainIdentifier
// returns null without touching the cache.
const TTableMeta* TSqlConnection::FindTable(const QString& aName) {
    const QString name = aName.trimmed();
    if (!IsPlainIdentifier(name)) return nullptr;
    const QString key = AsciiUpper(name);
    auto it = FMeta.find(key);
    if (it != FMeta.end()) return it->second.get();
    std::unique_ptr<TTableMeta> meta = ReadTableMeta(name);
    // The catalogues compare ASCII names without regard to case, so the answer belongs to exactly this key.
    if (!meta) {
        // Names that do not exist are many; remembering all of them would let callers grow the cache.
        std::size_t missing = 0;
        for (const auto& entry : FMeta) missing += entry.second ? 0 : 1;
        // When kMaxMissingTables misses are cached, every missing entry is erased before the new
        // one is added, leaving one; entries for found tables stay.
        if (missing >= kMaxMissingTables) {
            for (auto e = FMeta.begin(); e != FMeta.end();) e = e->second ? std::next(e) : FMeta.erase(e);
        }
        FMeta.emplace(key, nullptr);
        return nullptr;
    }
    return FMeta.emplace(key, std::move(meta)).first->second.get();
}

const TTableMeta& TSqlConnection::Table(const QString& aName) {
    const TTableMeta* t = FindTable(aName);
    // Unknown names become EBadInput showing the caller's spelling.
    if (!t) throw EBadInput(QStringLiteral("unknown table: %1").arg(aName));
    return *t;
}

QString TSqlConnection::CheckedTable(const QString& aName) {
    // Quotes the catalogue's spelling, DbName, not the caller's.
    return FDialect.QuoteIdentifier(Table(aName).DbName);
}

QString TSqlConnection::CheckedColumn(const QString& aTable, const QString& aColumn) {
    const TTableMeta& t = Table(aTable);
    const QString column = aColumn.trimmed();
    // The column name is checked like a table name before the lookup; any miss raises EBadInput.
    const TColumnMeta* c = IsPlainIdentifier(column) ? t.Column(column) : nullptr;
    if (!c) throw EBadInput(QStringLiteral("unknown column %1 of table %2").arg(aColumn, t.Name));
    return FDialect.QuoteIdentifier(c->DbName);
}

// Runs on Open and after each DDL statement.
void TSqlConnection::ClearMetaCache() {
    FMeta.clear();
    FSelectAllFields.clear();
    // A statement prepared before a change of the tables may read them as they were.
    ClearKeptStatements();
}

// Points into the cache, which ClearMetaCache empties on the next DDL statement or Open.
const dataset::TFieldDefs* TSqlConnection::KeptSelectAllFields(const QString& aKey) const {
    const auto it = FSelectAllFields.find(aKey);
    return it == FSelectAllFields.end() ? nullptr : &it->second;
}

void TSqlConnection::KeepSelectAllFields(const QString& aKey, dataset::TFieldDefs aFields) {
    FSelectAllFields[aKey] = std::move(aFields);
}

// Starts the transaction at construction. The destructor rolls it back unless Commit was called.
TTransaction::TTransaction(TSqlConnection& aConn) : FConn(aConn) {
    FConn.StartTransaction();
}

TTransaction::~TTransaction() {
    if (!FDone) FConn.Rollback();
}

void TTransaction::Commit() {
    // FDone is set before the commit, so if the commit fails (the connection has already rolled
    // back), the destructor does not roll back again.
    FDone = true;
    FConn.Commit();
}

}  // namespace nuv::db
