// The save provider: turns a delta (inserted, modified and deleted rows) into INSERT, UPDATE and DELETE
// statements on one table, in the update modes "where all" and "key only". Thread of the connection.
#pragma once

#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dataset/DataPacket.h"

namespace nuv::db {

class TSqlConnection;
struct TTableMeta;

enum class TUpdateMode {
    // An update or delete finds its row only when every original value (blobs and memos aside) still
    // matches, NULL as IS NULL: a row changed by someone else meanwhile is not overwritten.
    WhereAll,
    // An update or delete finds its row by the primary key alone and overwrites whatever it holds.
    KeyOnly
};

struct TApplyOptions {
    TUpdateMode Mode = TUpdateMode::WhereAll;
    // Failed rows allowed before the apply stops: 0 stops at the first failure, -1 never stops.
    int MaxErrors = 0;
    // Raise EUpdateError at the first failing row instead of counting it.
    bool RaiseOnError = false;
};

struct TApplyResult {
    int Applied = 0;  // rows applied
    int Failed = 0;   // rows that failed (counted, not raised)
    QString FirstError;
};

// One table's delta of a multi-table save.
struct TTableDelta {
    QString Table;
    dataset::TDataPacket Delta;
};

class TDeltaApplier {
  public:
    explicit TDeltaApplier(TSqlConnection& aConn);
    ~TDeltaApplier();
    TDeltaApplier(const TDeltaApplier&) = delete;
    TDeltaApplier& operator=(const TDeltaApplier&) = delete;

    // Applies the rows of aDelta to aTable in packet order. Opens no transaction: the caller's transaction
    // makes the apply all-or-nothing. An inserted row leaves out the null columns that have a database
    // default, so the default fills them. On PostgreSQL and SQL Server runs of inserted rows travel as
    // multi-row INSERTs; a failing run is applied again row by row, so results and messages are those of
    // single rows. A row fails when its statement errs, or when an update or delete
    // finds no row or more than one. The table and every field of the delta must be in the database's
    // catalogue (EBadInput otherwise, before any row is written); "key only" needs a primary key.
    // Throws EUpdateError for a failed row with RaiseOnError, EDbException when the connection fails.
    TApplyResult Apply(const QString& aTable, const dataset::TDataPacket& aDelta,
                       const TApplyOptions& aOptions);

    // Applies several tables' deltas in one transaction, in order: commits when every row applied, rolls
    // everything back at the first table with a failed row (its result is returned) or on any exception
    // (passed on). REQUIRES: no transaction open on the connection.
    TApplyResult ApplyAll(const std::vector<TTableDelta>& aDeltas, const TApplyOptions& aOptions);

    // PostgreSQL: multi-row INSERTs without a savepoint around each, two round trips fewer per run of
    // inserted rows. A failing one then ends the transaction, and Apply raises EBatchFailed instead of
    // finding the failing row: the caller, which owns the transaction, rolls it back and makes the whole
    // save again with this off, which finds and reports the row as always. Off by default.
    void SetOptimisticBatches(bool aOn) { FOptimisticBatches = aOn; }
    class EBatchFailed : public std::exception {
      public:
        const char* what() const noexcept override { return "a multi-row INSERT failed; save again"; }
    };

    // The deltas that a bundle holds for the listed tables, in the list's order: names compare
    // case-insensitively; tables not in the bundle and null deltas are skipped. EPacketError for a
    // malformed bundle.
    static std::vector<TTableDelta> FromBundle(const dataset::TDataPacket& aBundle,
                                               const QStringList& aTables);

    // The table of an empty-shape query such as "Select * from T_X where 1 = 2" (any single-table select);
    // EBadInput for anything else.
    static QString ShapeQueryTable(const QString& aSql);

  private:
    struct TRowPlan;
    // A statement of the table being applied, in this dialect with "?" markers: prepared (and kept by the
    // connection), or, on a connection that prepares nothing, a query that runs the text with its values
    // written in.
    struct TStatement {
        std::shared_ptr<QSqlQuery> Query;
        QString Sql;
    };
    TStatement Prepare(const QString& aSql);
    // Runs it with aValues; false with the error in the query.
    bool Run(TStatement& aStatement, const std::vector<QVariant>& aValues);

    TSqlConnection& FConn;
    // Statements of the table being applied, by the shape of their rows, reused across rows; the
    // connection keeps the prepared ones for the next apply of the same shape.
    std::unordered_map<std::string, TStatement> FStatements;
    bool FOptimisticBatches = false;
};

}  // namespace nuv::db
