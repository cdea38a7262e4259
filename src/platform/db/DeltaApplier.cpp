/*
 * Writes one table's delta of inserted, modified and deleted rows through the connection,
 * optionally confined by the connection's row scope. Apply first maps each delta field to a
 * catalogue column and the primary key. It then builds each row's statement cheaply, for its shape
 * string and bound values, and with SQL text only when FStatements holds no statement of that
 * shape. Runs of equally shaped inserts are tried as one multi-row INSERT and fall back to single
 * rows when it fails. PostgreSQL savepoints keep a failed row or batch from aborting the caller's
 * transaction, and ApplyAll wraps several Apply calls in one transaction.
 */
#include "platform/db/DeltaApplier.h"

#include <QSqlError>

#include <algorithm>

#include "platform/dataset/DataSetError.h"
#include "platform/dataset/DeltaBundle.h"
#include "platform/db/RowScope.h"
#include "platform/db/SelectPacket.h"
#include "platform/db/SqlConnection.h"
#include "platform/db/StatementInterrupt.h"
#include "util/NuvLoggerUnt.h"

namespace nuv::db {

using dataset::TDataPacket;
using dataset::TPacketRow;
using dataset::TRowKind;
using dataset::TValue;

namespace {

// Columns of these kinds are left out of "where all" conditions.
bool IsBlobKind(TColumnKind aKind) {
    return aKind == TColumnKind::Blob || aKind == TColumnKind::Memo;
}

// On SQLite these kinds are compared through julianday() in the WHERE.
bool IsTimeKind(TColumnKind aKind) {
    return aKind == TColumnKind::DateTime || aKind == TColumnKind::Date || aKind == TColumnKind::Time;
}

}  // namespace

// How the fields of the delta map onto the table.
struct TDeltaApplier::TRowPlan {
    const TTableMeta* Meta = nullptr;
    QString Table;                            // quoted
    // Entry i of Columns and of Quoted belongs to field i of the delta. KeyFields holds such
    // indexes in the catalogue's key order.
    std::vector<const TColumnMeta*> Columns;  // per delta field
    std::vector<QString> Quoted;              // per delta field
    std::vector<int> KeyFields;               // delta field indexes of the primary key
};

// Only a reference is kept, so the connection must outlive the applier.
TDeltaApplier::TDeltaApplier(TSqlConnection& aConn) : FConn(aConn) {}

TDeltaApplier::~TDeltaApplier() = default;

// Without prepared statements, a fresh query on the connection's database is returned with the
// text, and Run writes the values into that text. Otherwise the connection's kept statement for
// this text is shared, so the same text reuses one prepared statement.
TDeltaApplier::TStatement TDeltaApplier::Prepare(const QString& aSql) {
    if (!FConn.PreparesStatements()) return {std::make_shared<QSqlQuery>(FConn.Database()), aSql};
    return {FConn.KeptStatement(aSql), aSql};
}

// Values are bound by position: aValues must follow the order of the "?" markers, which build
// appends in the same order it pushes binds.
bool TDeltaApplier::Run(TStatement& aStatement, const std::vector<QVariant>& aValues) {
    QSqlQuery& q = *aStatement.Query;
    FConn.RunStatementFaults(aStatement.Sql);
    if (!FConn.PreparesStatements()) {
        const QString text = FConn.WithLiterals(aStatement.Sql, QVariantList(aValues.begin(), aValues.end()));
        // The interrupt object is created just before exec, so it spans only the execution of this
        // statement.
        const TStatementInterrupt interrupt(FConn, aStatement.Sql);
        return q.exec(text);
    }
    for (int b = 0; b < static_cast<int>(aValues.size()); ++b)
        q.bindValue(b, aValues[static_cast<std::size_t>(b)]);
    const TStatementInterrupt interrupt(FConn, aStatement.Sql);
    return q.exec();
}

TApplyResult TDeltaApplier::Apply(const QString& aTable, const TDataPacket& aDelta,
                                  const TApplyOptions& aOptions) {
    FConn.CheckThread();
    if (!aDelta.IsDelta())
        throw EBadInput(QStringLiteral("the data for table %1 is not a delta").arg(aTable));
    const TSqlDialect& dialect = FConn.Dialect();
    TRowPlan plan;
    plan.Meta = &FConn.Table(aTable);
    // Views are refused before any row is written.
    if (plan.Meta->IsView)
        throw EBadInput(QStringLiteral("%1 is a view; changes cannot be saved to it").arg(aTable));
    plan.Table = dialect.QuoteIdentifier(plan.Meta->DbName);
    const auto& fields = aDelta.Fields();
    // Every delta field must name a catalogue column; the check finishes before any row is
    // touched, so a bad field writes nothing.
    for (const auto& f : fields) {
        const TColumnMeta* col = plan.Meta->Column(f.Name);
        if (!col)
            throw EBadInput(QStringLiteral("unknown column %1 of table %2").arg(f.Name, plan.Meta->Name));
        plan.Columns.push_back(col);
        plan.Quoted.push_back(dialect.QuoteIdentifier(col->DbName));
    }
    // In "where all" mode missing key fields are tolerated, because KeyFields then serves only
    // keyText in messages. "key only" needs every key column in the delta.
    for (const QString& key : plan.Meta->KeyColumns()) {
        const int i = dataset::IndexOfField(fields, key);
        if (i < 0 && aOptions.Mode == TUpdateMode::KeyOnly)
            throw EBadInput(
                QStringLiteral("the delta of %1 lacks the key column %2").arg(plan.Meta->Name, key));
        if (i >= 0) plan.KeyFields.push_back(i);
    }
    // A table with no key columns leaves KeyFields empty, which "key only" cannot use to find
    // rows.
    if (aOptions.Mode == TUpdateMode::KeyOnly && plan.KeyFields.empty())
        throw EBadInput(QStringLiteral("table %1 has no primary key to find rows by").arg(plan.Meta->Name));

    // Under a row scope every row must be in reach, and an update or delete finds its row only among the
    // rows in reach (the condition goes into its WHERE).
    const TRowScope* const scope =
        FConn.RowScope() && FConn.RowScope()->CheckedHere() ? FConn.RowScope().get() : nullptr;
    // Stays null without a row scope; inReach and confine are only reached when it is set.
    const TTableReach* reach = nullptr;
    // -1 while the delta carries no shop column; inReach then treats the row's shop value as NULL.
    int shopField = -1;
    // Stays empty when the reach names no shop column or the catalogue lacks it.
    QString shopColumn;
    // Logs, then throws ERowScope, which ends the whole apply.
    const auto refuse = [&](const QString& aWhy) {
        LogError(QStringLiteral("save refused for shop %1: %2").arg(scope->Shop(), aWhy));
        throw ERowScope(aWhy);
    };
    if (scope) {
        reach = scope->Reach(plan.Meta->Name);
        if (!reach)
            refuse(QStringLiteral("table %1 is out of reach of shop %2").arg(plan.Meta->Name, scope->Shop()));
        if (!reach->ShopColumn.isEmpty()) {
            shopField = dataset::IndexOfField(fields, reach->ShopColumn);
            if (const TColumnMeta* col = plan.Meta->Column(reach->ShopColumn))
                shopColumn = dialect.QuoteIdentifier(col->DbName);
        }
    }
    // The row's shop column checked against the reach of its verb; false: the verb needs no condition.
    const auto inReach = [&](const TPacketRow& aRow, TRowReach aReach, const char* aVerb) {
        // A None reach refuses the verb for every row of the table.
        if (aReach == TRowReach::None)
            refuse(QStringLiteral("shop %1 may not %2 rows of table %3")
                       .arg(scope->Shop(), QLatin1String(aVerb), plan.Meta->Name));
        const bool inserted = aRow.Kind == TRowKind::Inserted;
        // Only an inserted row, or a row whose shop value changed, has its new shop value judged
        // here. For an unchanged update or delete, the stored value is confined by the WHERE
        // instead.
        const bool judged = inserted || (shopField >= 0 && aRow.IsChanged(shopField));
        if (judged && aReach != TRowReach::All) {
            const bool isNull = shopField < 0 || aRow.Values[shopField].IsNull();
            const QString value = isNull ? QString() : aRow.Values[shopField].AsString();
            if (!ShopValueInReach(aReach, isNull, value, scope->Shop()))
                refuse(
                    QStringLiteral("shop %1 may not %2 a row of table %3 with %4 %5")
                        .arg(scope->Shop(), QLatin1String(aVerb), plan.Meta->Name, reach->ShopColumn,
                             isNull ? QStringLiteral("NULL") : QStringLiteral("\"%1\"").arg(value.left(40))));
        }
        // An update or delete under a limited reach needs the quoted shop column to build its
        // condition.
        if (!inserted && aReach != TRowReach::All && shopColumn.isEmpty())
            refuse(QStringLiteral("table %1 has no column %2").arg(plan.Meta->Name, reach->ShopColumn));
        // True for updates and deletes whose reach is not All: the statement then gets the scope
        // condition.
        return !inserted && aReach != TRowReach::All;
    };

    const int n = static_cast<int>(fields.size());
    const bool sqlite = FConn.Kind() == TDriverKind::SQLite;
    // PostgreSQL aborts the whole transaction on an error; going on past a failed row needs a savepoint.
    const bool savepoints =
        FConn.Kind() == TDriverKind::PostgreSQL && aOptions.MaxErrors != 0 && FConn.InTransaction();

    // Also drops statements left by an earlier Apply that threw before its final clear.
    FStatements.clear();
    TApplyResult result;
    std::vector<QVariant> binds;
    // An update binds up to n SET values plus up to n originals.
    binds.reserve(2 * n);
    std::string shape;  // which columns a row's statement names and which originals are null: its cache key
    QString sql;

    // Produces something like "ID=5, Line=2", and an empty string when no key fields are known.
    auto keyText = [&](const dataset::TRowValues& aRow) {
        QStringList parts;
        for (int k : plan.KeyFields) parts << fields[k].Name + u'=' + aRow[k].AsString();
        return parts.join(QStringLiteral(", "));
    };
    // The WHERE clause that finds the row by its original values.
    auto where = [&](const dataset::TRowValues& aOriginal, bool aSql) {
        // Appends a condition and bind per used field, in marker order. A null original becomes IS
        // NULL with no bind, so the shape records 'n' or 'v' because the text differs.
        bool first = true;
        auto add = [&](int i) {
            if (aSql && !first) sql += QStringLiteral(" AND ");
            first = false;
            if (aOriginal[i].IsNull()) {
                shape += 'n';
                if (aSql) sql += plan.Quoted[i] + QStringLiteral(" IS NULL");
                return;
            }
            shape += 'v';
            // SQLite keeps date-times as text: compare the instants, not the spelling (".000", "T").
            if (aSql && sqlite && IsTimeKind(plan.Columns[i]->Kind))
                sql += QStringLiteral("julianday(") + plan.Quoted[i] + QStringLiteral(") = julianday(?)");
            else if (aSql)
                sql += plan.Quoted[i] + QStringLiteral(" = ?");
            // The bind and the shape are produced even without text, so the shape alone can be
            // used as the cache key.
            binds.push_back(ValueToDb(FConn, aOriginal[i], plan.Columns[i]->Kind));
        };
        if (aOptions.Mode == TUpdateMode::KeyOnly) {
            for (int k : plan.KeyFields) add(k);
        } else {
            // A field is skipped when either its catalogue kind or its delta type is a blob or
            // memo.
            for (int i = 0; i < n; ++i)
                if (!IsBlobKind(plan.Columns[i]->Kind) && fields[i].DataType != dataset::TFieldType::Blob &&
                    fields[i].DataType != dataset::TFieldType::Memo)
                    add(i);
        }
    };
    // The condition of the row scope after the WHERE of an update or delete.
    auto confine = [&](TRowReach aReach, bool aSql) {
        // The 's' marks the extra condition in the shape. The scope's shop is bound after the
        // WHERE values.
        shape += 's';
        if (aSql) sql += QStringLiteral(" AND ") + ScopeCondition(shopColumn, aReach, true);
        binds.push_back(scope->Shop());
    };
    // The statement of one row: its shape and values always, its text when aSql. False: nothing to write.
    auto build = [&](const TPacketRow& aRow, bool aSql) {
        // All three are appended to by the helpers, so each build starts empty.
        shape.clear();
        binds.clear();
        sql.clear();
        switch (aRow.Kind) {
            case TRowKind::Inserted: {
                // The reach check may refuse the insert; its return value is unused because an
                // INSERT has no WHERE.
                if (reach) inReach(aRow, reach->Insert, "add");
                shape += 'I';
                QString cols, marks;
                for (int i = 0; i < n; ++i) {
                    // A null is written as NULL, except where the database has a default to fill in.
                    const bool named = !plan.Columns[i]->AutoIncrement &&
                                       (!aRow.Values[i].IsNull() || !plan.Columns[i]->HasDefault);
                    // For fields ID (autoincrement), Name = "x" and Created = null with a default,
                    // the shape is "I010" and the text is INSERT INTO t (Name) VALUES (?).
                    shape += named ? '1' : '0';
                    if (!named) continue;
                    if (aSql) {
                        if (!cols.isEmpty()) {
                            cols += QStringLiteral(", ");
                            marks += QStringLiteral(", ");
                        }
                        cols += plan.Quoted[i];
                        marks += u'?';
                    }
                    binds.push_back(ValueToDb(FConn, aRow.Values[i], plan.Columns[i]->Kind));
                }
                // When no column is named, DEFAULT VALUES lets the database fill the whole row.
                if (aSql)
                    sql =
                        cols.isEmpty()
                            ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(plan.Table)
                            : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(plan.Table, cols, marks);
                return true;
            }
            case TRowKind::Modified: {
                // For two fields where only the first changed and both originals are non-null,
                // "where all" gives the shape "U10vv".
                shape += 'U';
                QString set;
                for (int i = 0; i < n; ++i) {
                    const bool named = aRow.IsChanged(i) && !plan.Columns[i]->AutoIncrement;
                    shape += named ? '1' : '0';
                    if (!named) continue;
                    if (aSql) {
                        if (!set.isEmpty()) set += QStringLiteral(", ");
                        set += plan.Quoted[i] + QStringLiteral(" = ?");
                    }
                    binds.push_back(ValueToDb(FConn, aRow.Values[i], plan.Columns[i]->Kind));
                }
                // An unchanged row returns before any reach check, and the caller counts it as
                // applied without running a statement.
                if (binds.empty()) return false;  // nothing changed: nothing to write
                const bool confined = reach && inReach(aRow, reach->Update, "change");
                if (aSql) sql = QStringLiteral("UPDATE %1 SET %2 WHERE ").arg(plan.Table, set);
                where(aRow.Original, aSql);
                if (confined) confine(reach->Update, aSql);
                return true;
            }
            case TRowKind::Deleted: {
                // A delete's shape is 'D' followed by the WHERE marks alone.
                const bool confined = reach && inReach(aRow, reach->Delete, "delete");
                shape += 'D';
                if (aSql) sql = QStringLiteral("DELETE FROM %1 WHERE ").arg(plan.Table);
                where(aRow.Original, aSql);
                if (confined) confine(reach->Delete, aSql);
                return true;
            }
            // A plain data row falls through to the EBadInput below.
            case TRowKind::Data:
                break;
        }
        throw EBadInput(QStringLiteral("a row of the delta of %1 is not a change").arg(aTable));
    };

    // Runs of inserted rows of the same shape go in one multi-row INSERT. When such a statement fails, its
    // rows are applied again one by one, so that the failing row is found and reported as it would be alone
    // (on PostgreSQL a savepoint first undoes the failed statement without ending the transaction).
    const auto& rows = aDelta.Rows();
    // SQLite has no round trip to save: one row per statement is as fast there.
    const int maxParams = sqlite ? 0 : FConn.Kind() == TDriverKind::SqlServer ? 2000 : 4000;
    const bool optimistic =
        FOptimisticBatches && FConn.Kind() == TDriverKind::PostgreSQL && FConn.InTransaction();
    // Inside a PostgreSQL transaction each batch gets its own savepoint, so a failed batch can be
    // undone and retried row by row. Outside a transaction no savepoint is taken.
    const bool batchSavepoint =
        FConn.Kind() == TDriverKind::PostgreSQL && FConn.InTransaction() && !optimistic;
    // Rows below this index go one by one; it is set to the end of a failed batch.
    size_t singleUntil = 0;  // rows below this index go one by one (a failed batch's rows)
    std::vector<QVariant> batchBinds;
    // Returns how many rows the batch applied, or 0 when the main loop should handle row aFirst on
    // its own.
    auto tryBatch = [&](size_t aFirst) -> size_t {
        if (maxParams == 0 || aFirst < singleUntil || rows[aFirst].Kind != TRowKind::Inserted) return 0;
        // An empty bind list means a DEFAULT VALUES insert, which has no tuple to repeat.
        if (!build(rows[aFirst], false) || binds.empty()) return 0;
        const std::string firstShape = shape;
        const size_t perRow = binds.size();
        // With 6 binds per row, SQL Server allows 2000/6 = 333 rows. PostgreSQL allows 4000/6 =
        // 666, capped to 500. With 3000 binds per row only 1 row fits, and the batch is dropped.
        const size_t maxRows = std::min<size_t>(500, std::max<size_t>(1, maxParams / perRow));
        batchBinds.assign(binds.begin(), binds.end());
        size_t count = 1;
        while (count < maxRows && aFirst + count < rows.size() &&
               rows[aFirst + count].Kind == TRowKind::Inserted) {
            build(rows[aFirst + count], false);
            // The run stops at the first insert of a different shape.
            if (shape != firstShape) break;
            batchBinds.insert(batchBinds.end(), binds.begin(), binds.end());
            ++count;
        }
        if (count < 2) return 0;
        // For example "I011*500". The '*' keeps batch keys apart from single-row shapes.
        const std::string key = firstShape + '*' + std::to_string(count);
        auto it = FStatements.find(key);
        if (it == FStatements.end()) {
            // The single-row text is taken apart at " VALUES " (8 characters) and its tuple
            // repeated. With count 2, "INSERT INTO t (a, b) VALUES (?, ?)" becomes "... VALUES (?,
            // ?), (?, ?)".
            build(rows[aFirst], true);  // "INSERT INTO t (cols) VALUES (?, ...)"
            const qsizetype values = sql.lastIndexOf(QStringLiteral(" VALUES "));
            const QString tuple = sql.mid(values + 8);
            QString text = sql.left(values + 8);
            text.reserve(sql.size() + static_cast<qsizetype>(count) * (tuple.size() + 2));
            for (size_t k = 0; k < count; ++k) text += (k ? QStringLiteral(", ") : QString()) + tuple;
            it = FStatements.emplace(key, Prepare(text)).first;
        }
        QSqlQuery& q = *it->second.Query;
        if (batchSavepoint) FConn.ExecNative(QStringLiteral("SAVEPOINT nuv_batch"));
        if (Run(it->second, batchBinds)) {
            q.finish();
            if (batchSavepoint) FConn.ExecNative(QStringLiteral("RELEASE SAVEPOINT nuv_batch"));
            return count;
        }
        // Taken before any savepoint statement runs on the connection.
        const QSqlError error = q.lastError();
        // A closed connection is reported with the batch's error through RaiseError. Otherwise
        // EBatchFailed leaves the rollback and the new save to the caller.
        if (optimistic) {
            if (!FConn.IsOpen()) FConn.RaiseError(QStringLiteral("statement failed"), error);
            throw EBatchFailed();
        }
        // If rolling back to the savepoint fails, a lost connection is passed on; any other
        // failure raises the batch's own error instead.
        try {
            if (batchSavepoint) FConn.ExecNative(QStringLiteral("ROLLBACK TO SAVEPOINT nuv_batch"));
        } catch (const EDbException& e) {
            if (e.ConnectionLost()) throw;
            FConn.RaiseError(QStringLiteral("statement failed"), error);
        }
        if (!FConn.IsOpen()) FConn.RaiseError(QStringLiteral("statement failed"), error);
        // Further tryBatch calls for these rows return 0, so each one runs alone and a failure is
        // reported as a single row's would be.
        singleUntil = aFirst + count;
        return 0;
    };

    // A 1-based row position for messages, advanced past batched rows too.
    int rowNo = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        if (const size_t done = tryBatch(r)) {
            result.Applied += static_cast<int>(done);
            rowNo += static_cast<int>(done);
            // One less than done, because the loop's own ++r adds the last one.
            r += done - 1;
            continue;
        }
        const TPacketRow& row = rows[r];
        ++rowNo;
        QString failure;
        bool savepointOpen = false;
        try {
            if (!build(row, false)) {
                ++result.Applied;
                continue;
            }
            // On a miss the row is built again with text; this recomputes the same shape and
            // binds.
            auto it = FStatements.find(shape);
            if (it == FStatements.end()) {
                build(row, true);
                it = FStatements.emplace(shape, Prepare(sql)).first;
            }
            QSqlQuery& q = *it->second.Query;
            if (savepoints) {
                FConn.ExecNative(QStringLiteral("SAVEPOINT nuv_row"));
                savepointOpen = true;
            }
            if (!Run(it->second, binds)) FConn.RaiseError(QStringLiteral("statement failed"), q.lastError());
            // Read before finish(), which releases the query's result.
            const int affected = q.numRowsAffected();
            q.finish();
            // An update or delete must hit exactly one row. 0 means the originals or the scope no
            // longer match; more than 1 means the condition is not unique.
            if (row.Kind != TRowKind::Inserted && affected != 1) {
                failure = affected == 0
                              ? QStringLiteral("the row of %1 was changed or deleted by another user (%2)")
                                    .arg(plan.Meta->Name, keyText(row.Original))
                              : QStringLiteral("%1 rows of %2 match one changed row (%3)")
                                    .arg(affected)
                                    .arg(plan.Meta->Name, keyText(row.Original));
            }
            // The savepoint is released on success. When the count was wrong it is rolled back,
            // undoing the row's change.
            if (savepointOpen) {
                FConn.ExecNative(failure.isEmpty() ? QStringLiteral("RELEASE SAVEPOINT nuv_row")
                                                   : QStringLiteral("ROLLBACK TO SAVEPOINT nuv_row"));
                savepointOpen = false;
            }
        } catch (const EBadInput&) {
            // Bad input ends the whole apply instead of counting as a failed row.
            throw;
        } catch (const EDbException& e) {
            // A lost connection ends the apply; other database errors become this row's failure.
            if (e.ConnectionLost()) throw;
            // Inserted rows are named by their new key values, other rows by their originals.
            failure =
                QStringLiteral("%1 (%2): %3")
                    .arg(plan.Meta->Name, keyText(row.Kind == TRowKind::Inserted ? row.Values : row.Original),
                         e.Message());
        } catch (const dataset::EDataSetError& e) {
            failure = QStringLiteral("row %1 of %2: %3").arg(rowNo).arg(plan.Meta->Name, e.Message());
        }
        // Reached only when an exception left the row's savepoint open.
        if (savepointOpen) FConn.ExecNative(QStringLiteral("ROLLBACK TO SAVEPOINT nuv_row"));
        if (failure.isEmpty()) {
            ++result.Applied;
            continue;
        }
        if (aOptions.RaiseOnError) throw EUpdateError(failure);
        // Only the first failure's message is kept.
        if (result.Failed++ == 0) result.FirstError = failure;
        // With MaxErrors 2 the loop stops after the third failure. Later rows count as neither
        // applied nor failed.
        if (aOptions.MaxErrors >= 0 && result.Failed > aOptions.MaxErrors) break;
    }
    // Statements are per table: the next Apply starts afresh.
    FStatements.clear();
    return result;
}

// A failed table's result holds only that table's Applied count, not the rows of earlier tables.
// On success Failed stays 0.
TApplyResult TDeltaApplier::ApplyAll(const std::vector<TTableDelta>& aDeltas, const TApplyOptions& aOptions) {
    TTransaction tx(FConn);
    TApplyResult total;
    for (const TTableDelta& d : aDeltas) {
        const TApplyResult r = Apply(d.Table, d.Delta, aOptions);
        total.Applied += r.Applied;
        if (r.Failed > 0) return r;  // the transaction rolls back as tx goes
    }
    tx.Commit();
    return total;
}

std::vector<TTableDelta> TDeltaApplier::FromBundle(const TDataPacket& aBundle, const QStringList& aTables) {
    if (!dataset::IsDeltaBundle(aBundle)) throw dataset::EPacketError(QStringLiteral("not a delta bundle"));
    std::vector<TTableDelta> out;
    for (const QString& table : aTables) {
        // Tables whose lookup yields no delta are skipped.
        if (auto delta = dataset::FindBundleDelta(aBundle, table)) out.push_back({table, std::move(*delta)});
    }
    return out;
}

QString TDeltaApplier::ShapeQueryTable(const QString& aSql) {
    const QString t = SingleSourceTable(aSql);
    // The message quotes at most 200 characters of the query.
    if (t.isEmpty()) throw EBadInput(QStringLiteral("not a single-table query: %1").arg(aSql.left(200)));
    return t;
}

}  // namespace nuv::db
