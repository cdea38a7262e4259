// One database connection over QtSql (SQLite, PostgreSQL, SQL Server through ODBC) with bound statements,
// transactions, the catalogue's table metadata and lost-connection detection.
// REQUIRES: used only on the thread that called Open (checked; another thread gets EDbException).
#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QThread>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/dataset/FieldDef.h"
#include "platform/db/ConnectParams.h"
#include "platform/db/DbError.h"
#include "platform/db/SqlDialect.h"
#include "platform/db/SqlParams.h"
#include "platform/db/StatementFaults.h"
#include "platform/db/TableMeta.h"

namespace nuv::db {

class TRowScope;

class TSqlConnection {
  public:
    // Called with every statement or connection error before it is raised.
    using TErrorEvent = std::function<void(const EDbException& aError)>;
    // Called once when the driver reports that the connection is gone; the connection is closed by then.
    using TLostEvent = std::function<void()>;

    TSqlConnection();
    ~TSqlConnection();
    TSqlConnection(const TSqlConnection&) = delete;
    TSqlConnection& operator=(const TSqlConnection&) = delete;

    // Opens the database (closing an open one first). SQLite: WAL journal and the busy timeout are set.
    // Throws EDbException; the connection then stays closed.
    void Open(const TConnectParams& aParams);
    // Opens again with the parameters of the last Open.
    void Reopen();
    // Closes; an open transaction is rolled back by the server. Harmless when closed.
    void Close();
    bool IsOpen() const;
    // Different for every Open of every connection of the process (0 before the first).
    std::uint64_t OpenSerial() const { return FOpenSerial; }

    const TConnectParams& Params() const { return FParams; }
    TDriverKind Kind() const { return FParams.Kind; }
    const TSqlDialect& Dialect() const { return FDialect; }
    // The QSqlDatabase connection name, unique per object.
    const QString& ConnectionName() const { return FName; }

    void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }
    void SetOnConnectionLost(TLostEvent aEvent) { FOnLost = std::move(aEvent); }
    const TErrorEvent& OnError() const { return FOnError; }
    // Tests only: the fault seam every statement of this connection runs first (none by default).
    void SetStatementFaults(std::shared_ptr<const TStatementFaults> aFaults) { FFaults = std::move(aFaults); }
    const std::shared_ptr<const TStatementFaults>& StatementFaults() const { return FFaults; }
    // Runs the fault seam for a statement sent through a query of the caller's own (prepared statements
    // of the delta applier); nothing when no seam is set.
    void RunStatementFaults(const QString& aSql) const {
        if (FFaults) FFaults->Run(aSql);
    }

    // --- Row scope (RowScope.h): while one is in force, every statement run through this connection is
    // confined to the rows it reaches, or refused (ERowScope, logged). The connection's own statements
    // (transactions, catalogue reads) are not. SetRowScope fixes one; SetRowScopeSource makes the connection
    // follow the scope that *aSource holds at each statement (a pool's connections follow their context).
    void SetRowScope(std::shared_ptr<const TRowScope> aScope) { FRowScope = std::move(aScope); }
    void SetRowScopeSource(const std::shared_ptr<const TRowScope>* aSource) { FRowScopeSource = aSource; }
    const std::shared_ptr<const TRowScope>& RowScope() const {
        return FRowScopeSource && *FRowScopeSource ? *FRowScopeSource : FRowScope;
    }
    // The scope that the statement being prepared now answers to: none during the connection's own
    // statements (catalogue reads, session set-up). For SQLite's authorizer.
    const TRowScope* ActiveRowScope() const { return FOwnStatements ? nullptr : RowScope().get(); }

    // --- Statements. aSql is SQL Server text, rendered for the dialect; ":name" parameters are bound.
    // Runs a statement; returns the rows affected (-1 when the driver cannot tell).
    int Exec(const QString& aSql, const TSqlParams& aParams = {});
    // An executed query positioned before its first row. Other statements may run on the connection while
    // its rows are read.
    QSqlQuery Query(const QString& aSql, const TSqlParams& aParams = {});
    // The first field of the first row: an invalid QVariant without a row, a null one for NULL.
    QVariant SelectOne(const QString& aSql, const TSqlParams& aParams = {});
    // As Query, through the statement this connection keeps prepared for the text (made on its first run,
    // run again with new values: on PostgreSQL no PREPARE and DEALLOCATE round trips, on SQLite no parse).
    // The query is the caller's until the lease ends, which finishes it (SQLite: releases its read). A text
    // whose kept statement is lent out runs through a fresh one. Texts without parameters are not kept, nor
    // SQLite reads outside a transaction.
    class TQueryLease;
    TQueryLease QueryKept(const QString& aSql, const TSqlParams& aParams = {});
    // The kept statement of a text already in this dialect with "?" markers, prepared and not run, for
    // callers that bind and run it themselves (the delta applier); held, it is theirs alone.
    // REQUIRES: PreparesStatements() (otherwise run WithLiterals texts).
    std::shared_ptr<QSqlQuery> KeptStatement(const QString& aNativeSql);
    // Most statements kept per connection; the one unused the longest goes first.
    static constexpr std::size_t kMaxKeptStatements = 96;
    std::size_t KeptStatementCount() const { return FKept.size(); }
    // Whether statements with values are prepared on the server: false on PostgreSQL with
    // TConnectParams::PreparedStatements off, where every statement goes as one text with its values
    // written in (WithLiterals), nothing is kept and nothing outlives its transaction.
    bool PreparesStatements() const {
        return FParams.Kind != TDriverKind::PostgreSQL || FParams.PreparedStatements;
    }
    // aNativeSql (this dialect, "?" markers outside literals and comments) with each marker replaced by the
    // next value as a literal: NULL, a byte array by the driver's own escaping, anything else as a quoted
    // text by the driver's quoting (an untyped literal, which takes the type the statement gives its place,
    // as a parameter of a prepared statement does). EBadInput for a marker count that does not match, or a
    // text with a NUL character.
    QString WithLiterals(const QString& aNativeSql, const QVariantList& aValues) const;
    // As Exec and Query, for SQL already written in this connection's dialect (not rendered).
    int ExecNative(const QString& aSql, const TSqlParams& aParams = {});
    QSqlQuery QueryNative(const QString& aSql, const TSqlParams& aParams = {});
    // Runs the text exactly as given, without rendering or parameter binding (one statement of a script).
    QSqlQuery QueryRaw(const QString& aSql);

    // --- Transactions. SQLite takes the write lock at the start (BEGIN IMMEDIATE) so that a transaction
    // never fails half-way on a lock it could not upgrade.
    void StartTransaction();
    // A transaction that only reads, all of it from one snapshot: SQLite BEGIN (no write lock), PostgreSQL
    // REPEATABLE READ READ ONLY. Ends with Commit or Rollback like any other.
    void StartReadTransaction();
    void Commit();
    // Harmless without a transaction or on a lost connection.
    void Rollback();
    bool InTransaction() const { return FInTransaction; }
    // Inside a transaction: a point that the work after it can be rolled back to without ending the
    // transaction (SQL Server: SAVE TRANSACTION). aName is an identifier of ours, never outside input.
    void Savepoint(const QString& aName);
    // Keeps the work since the savepoint (SQL Server has nothing to release).
    void ReleaseSavepoint(const QString& aName);
    // Undoes the work since the savepoint, which stays set; the transaction goes on.
    void RollbackToSavepoint(const QString& aName);

    // --- Catalogue. Metadata is read once per table and kept until ClearMetaCache (scripts and DDL run
    // through this connection clear it).
    // The table or view of that name (ASCII case-insensitive), or nullptr when the database has none or
    // the name is no identifier of this system (not printable ASCII, or longer than kMaxIdentifierLength).
    const TTableMeta* FindTable(const QString& aName);
    static constexpr int kMaxIdentifierLength = 128;
    // Remembered "no such table" answers; past it they are forgotten.
    static constexpr std::size_t kMaxMissingTables = 256;
    // As FindTable; throws EBadInput "unknown table" when missing.
    const TTableMeta& Table(const QString& aName);
    // The quoted canonical name of a table that the catalogue has; EBadInput otherwise. For names from
    // outside.
    QString CheckedTable(const QString& aName);
    // The quoted canonical name of a column of that table; EBadInput otherwise.
    QString CheckedColumn(const QString& aTable, const QString& aColumn);
    void ClearMetaCache();
    // The fields "select * from" a table gives (SelectNoRows), kept with the metadata and cleared with it;
    // keyed by the upper-cased name. nullptr when not kept yet.
    const dataset::TFieldDefs* KeptSelectAllFields(const QString& aKey) const;
    void KeepSelectAllFields(const QString& aKey, dataset::TFieldDefs aFields);

    // Converts a value for binding in this dialect (date-times as "yyyy-MM-dd HH:mm:ss[.zzz]" text, ...).
    QVariant ToDbValue(const QVariant& aValue) const;
    // Normalises a value read from the driver to the column's kind (SQLite date-time text to QDateTime,
    // PostgreSQL numeric text to an exact decimal text, ...). Null stays null (of the kind's type).
    QVariant FromDbValue(const QVariant& aRaw, TColumnKind aKind) const;

    // Turns a driver error into EDbException, detects a lost connection (closes, fires the event) and fires
    // the error event. For the layer's own units that talk to QtSql directly.
    // aContext is the message when the driver gives none.
    [[noreturn]] void RaiseError(const QString& aContext, const QSqlError& aError);
    // REQUIRES: the calling thread opened the connection; throws EDbException otherwise.
    void CheckThread() const;
    // The underlying database; for the layer's own units.
    QSqlDatabase Database() const;

  private:
    struct TConfined {
        QString Sql;
        TSqlParams Params;
    };
    // aSql confined by the row scope in force (its shop added to the parameters); nothing without a scope.
    // Throws ERowScope (logged) for a statement the scope refuses.
    std::optional<TConfined> Confine(const QString& aSql, const TSqlParams& aParams) const;
    // As Confine for a statement in the connection's own dialect: transaction control passes as it is.
    std::optional<TConfined> ConfineNative(const QString& aSql, const TSqlParams& aParams) const;
    // PostgreSQL with row-level security, under a row scope: a statement runs in a transaction that took the
    // shop's role (EnterRowSecurity, at the start of every transaction); outside one, InRowSecurity makes
    // one around it.
    bool NeedsRowSecurity() const;
    void EnterRowSecurity();
    void EnterRowSecurityOrRollback();
    template <class F>
    auto InRowSecurity(F&& aRun);
    // aBoundValues: the values of an aSql already bound (aBind false).
    QSqlQuery Run(const QString& aSql, const TSqlParams& aParams, bool aBind = true,
                  const QVariantList& aBoundValues = {});
    std::shared_ptr<QSqlQuery> RunKept(const QString& aSql, const TSqlParams& aParams);
    std::shared_ptr<QSqlQuery> NewPrepared(const QString& aSql);
    void Keep(const QString& aSql, std::shared_ptr<QSqlQuery> aQuery);
    // Drops the kept statements; those of an open PostgreSQL transaction wait for its end (a DEALLOCATE
    // in a failed transaction would fail).
    void ClearKeptStatements();
    void AfterTransaction();
    void AfterDdl(const QString& aSql);
    // aSql rendered for this dialect; the texts a program runs over and over are rendered once.
    QString Rendered(const QString& aSql);
    static constexpr std::size_t kMaxRenderedTexts = 512;
    std::unique_ptr<TTableMeta> ReadTableMeta(const QString& aName);

    QString FName;
    TConnectParams FParams;
    TSqlDialect FDialect{TDriverKind::SQLite};
    QThread* FThread = nullptr;
    std::uint64_t FOpenSerial = 0;
    bool FInTransaction = false;
    TErrorEvent FOnError;
    TLostEvent FOnLost;
    std::shared_ptr<const TStatementFaults> FFaults;
    std::shared_ptr<const TRowScope> FRowScope;
    const std::shared_ptr<const TRowScope>* FRowScopeSource = nullptr;
    // While the connection reads the catalogue or sets up a session for itself: its own statements are
    // not confined.
    bool FOwnStatements = false;
    class TOwnStatements {
      public:
        explicit TOwnStatements(TSqlConnection& aConn) : FConn(aConn), FWas(aConn.FOwnStatements) {
            aConn.FOwnStatements = true;
        }
        ~TOwnStatements() { FConn.FOwnStatements = FWas; }
        TOwnStatements(const TOwnStatements&) = delete;
        TOwnStatements& operator=(const TOwnStatements&) = delete;

      private:
        TSqlConnection& FConn;
        bool FWas;
    };
    // Keyed by the upper-cased name; a null entry remembers that the table does not exist.
    std::map<QString, std::unique_ptr<TTableMeta>> FMeta;
    std::map<QString, dataset::TFieldDefs> FSelectAllFields;
    std::unordered_map<QString, QString> FRendered;
    struct TKept {
        std::shared_ptr<QSqlQuery> Query;
        std::uint64_t LastUse = 0;
    };
    std::unordered_map<QString, TKept> FKept;
    std::vector<std::shared_ptr<QSqlQuery>> FRetired;
    std::uint64_t FKeptUses = 0;
    // SQLite: the schema version the kept reads were made under, and whether this transaction checked it.
    QVariant FSchemaVersion;
    bool FSchemaChecked = false;
};

// A query lent by TSqlConnection::QueryKept; finished when the lease ends.
class TSqlConnection::TQueryLease {
  public:
    explicit TQueryLease(std::shared_ptr<QSqlQuery> aQuery) : FQuery(std::move(aQuery)) {}
    ~TQueryLease() {
        if (FQuery) FQuery->finish();
    }
    TQueryLease(TQueryLease&& aOther) noexcept = default;
    TQueryLease(const TQueryLease&) = delete;
    TQueryLease& operator=(const TQueryLease&) = delete;
    TQueryLease& operator=(TQueryLease&&) = delete;
    QSqlQuery& operator*() const { return *FQuery; }
    QSqlQuery* operator->() const { return FQuery.get(); }

  private:
    std::shared_ptr<QSqlQuery> FQuery;
};

// Rolls back in its destructor unless committed. Starts the transaction in its constructor.
class TTransaction {
  public:
    explicit TTransaction(TSqlConnection& aConn);
    ~TTransaction();
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;
    void Commit();

  private:
    TSqlConnection& FConn;
    bool FDone = false;
};

}  // namespace nuv::db
