/*
 * Runs a named stored procedure on SQL Server or a named function on PostgreSQL, looking it up in
 * the database's catalogue first and binding each argument under the catalogue's own parameter
 * name to generated slots p0, p1, and so on. ExecProc chooses the path from the connection's
 * driver kind and rejects SQLite. The SQL Server path resolves the schema and object id, reads the
 * parameter list, and wraps EXEC in a batch that ends by selecting the return code or the @Result
 * output. The PostgreSQL path takes the first visible function whose argument names cover every
 * given name and calls it in named notation. An unknown procedure or argument name throws
 * EBadInput before anything runs.
 */
#include "platform/db/StoredProc.h"

#include "platform/db/SqlConnection.h"

namespace nuv::db {

namespace {

QVariant ExecSqlServer(TSqlConnection& aConn, const QString& aProcName, const TSqlParams& aParams) {
    const TSqlDialect& d = aConn.Dialect();
    QSqlQuery p = aConn.QueryNative(
        QStringLiteral(
            "SELECT s.name, o.name, o.object_id FROM sys.objects o JOIN sys.schemas s ON s.schema_id = "
            "o.schema_id WHERE o.object_id = OBJECT_ID(:name) AND o.type IN ('P', 'PC')"),
        {{QStringLiteral("name"), aProcName}});
    // No row means OBJECT_ID found nothing by that name, or the object is not of type 'P' or 'PC'.
    if (!p.next()) throw EBadInput(QStringLiteral("unknown stored procedure: %1").arg(aProcName));
    const QString qualified =
        d.QuoteIdentifier(p.value(0).toString()) + u'.' + d.QuoteIdentifier(p.value(1).toString());
    const QVariant objectId = p.value(2);
    // The result set is released here because the next query runs on the same connection.
    p.finish();
    // The procedure's own parameter names, so that only those reach the statement text.
    QStringList names;
    QString resultParam;
    QSqlQuery a = aConn.QueryNative(
        QStringLiteral(
            "SELECT name, is_output FROM sys.parameters WHERE object_id = :id ORDER BY parameter_id"),
        {{QStringLiteral("id"), objectId}});
    while (a.next()) {
        const QString n = a.value(0).toString();
        names << n;
        // @Result becomes the returned value only when it is an output parameter; an input-only
        // @Result is bound like any other argument.
        if (n.compare(QStringLiteral("@Result"), Qt::CaseInsensitive) == 0 && a.value(1).toBool())
            resultParam = n;
    }
    a.finish();
    QStringList args;
    TSqlParams bound;
    for (const TSqlParam& param : aParams) {
        const QString want = u'@' + param.Name;
        qsizetype found = -1;
        // The match is case-insensitive, so argument "f_id" finds "@F_ID", and the statement uses
        // the catalogue's spelling.
        for (qsizetype k = 0; k < names.size(); ++k)
            if (names[k].compare(want, Qt::CaseInsensitive) == 0) found = k;
        if (found < 0)
            throw EBadInput(QStringLiteral("stored procedure %1 has no parameter %2").arg(aProcName, want));
        // A value the caller gives for the output @Result is not bound; that parameter is always
        // wired to @nuv_out further down.
        if (names[found] == resultParam) continue;
        // Slots are numbered from bound.size(), so a skipped @Result leaves no gap: arguments
        // F_ID, Result and NAME become @F_ID = :p0 and @NAME = :p1.
        const QString slot = QStringLiteral("p%1").arg(bound.size());
        args << names[found] + QStringLiteral(" = :") + slot;
        bound.push_back({slot, param.Value});
    }
    // SET NOCOUNT ON keeps row-count messages out of the result stream; @nuv_rv receives EXEC's
    // return code.
    QString sql = QStringLiteral("SET NOCOUNT ON; DECLARE @nuv_rv int; ");
    if (!resultParam.isEmpty()) {
        sql += QStringLiteral("DECLARE @nuv_out int; ");
        // With an output @Result the batch reads "... EXEC @nuv_rv = <qualified> @F_ID = :p0,
        // @Result = @nuv_out OUTPUT; SELECT @nuv_out;".
        args << resultParam + QStringLiteral(" = @nuv_out OUTPUT");
    }
    sql += QStringLiteral("EXEC @nuv_rv = ") + qualified + u' ' + args.join(QStringLiteral(", ")) +
           QStringLiteral("; ");
    sql += resultParam.isEmpty() ? QStringLiteral("SELECT @nuv_rv;") : QStringLiteral("SELECT @nuv_out;");
    QSqlQuery q = aConn.QueryNative(sql, bound);
    // Result sets of the procedure itself come first; the value is in the last one.
    QVariant value;
    // Every result set is visited, and each one that yields a row overwrites value, so the final
    // SELECT's value wins. When none yields a row, a null QVariant is returned.
    do {
        if (q.isSelect() && q.next()) value = q.value(0);
    } while (q.nextResult());
    return value;
}

// Candidates are plain functions (prokind 'f') in the schemas of the search path, matched
// case-insensitively. Each overload is a separate row.
QVariant ExecPg(TSqlConnection& aConn, const QString& aProcName, const TSqlParams& aParams) {
    const TSqlDialect& d = aConn.Dialect();
    QSqlQuery p = aConn.QueryNative(
        QStringLiteral("SELECT n.nspname, p.proname, array_to_string(p.proargnames, ',') FROM pg_proc p JOIN "
                       "pg_namespace n ON n.oid = p.pronamespace WHERE lower(p.proname) = lower(:name) AND "
                       "n.nspname = ANY (current_schemas(false)) AND p.prokind = 'f'"),
        {{QStringLiteral("name"), aProcName}});
    QString qualified;
    QStringList chosen;
    while (p.next()) {
        // A null proargnames gives an empty list, so such a function matches only a call with no
        // arguments.
        const QStringList argNames = p.value(2).toString().split(u',', Qt::SkipEmptyParts);
        bool all = true;
        for (const TSqlParam& param : aParams) {
            bool has = false;
            for (const QString& a : argNames) has = has || a.compare(param.Name, Qt::CaseInsensitive) == 0;
            all = all && has;
        }
        // The first row whose argument names cover every given name is taken. The query sets no
        // order, so among several fitting overloads the database's row order decides.
        if (all) {
            qualified =
                d.QuoteIdentifier(p.value(0).toString()) + u'.' + d.QuoteIdentifier(p.value(1).toString());
            chosen = argNames;
            break;
        }
    }
    p.finish();
    if (qualified.isEmpty())
        throw EBadInput(QStringLiteral("no function %1 with the arguments given").arg(aProcName));
    QStringList args;
    TSqlParams bound;
    for (const TSqlParam& param : aParams) {
        QString name;
        // The chosen function's list covers every argument, so name always receives the
        // catalogue's spelling.
        for (const QString& a : chosen)
            if (a.compare(param.Name, Qt::CaseInsensitive) == 0) name = a;
        const QString slot = QStringLiteral("p%1").arg(bound.size());
        // Named notation ("name" => :p0) makes the order of aParams irrelevant, and parameters
        // left out fall back to their defaults.
        args << d.QuoteIdentifier(name) + QStringLiteral(" => :") + slot;
        bound.push_back({slot, param.Value});
    }
    QSqlQuery q = aConn.QueryNative(
        QStringLiteral("SELECT ") + qualified + u'(' + args.join(QStringLiteral(", ")) + u')', bound);
    // The function's value is the first column of the single row. No row gives a null QVariant.
    return q.next() ? q.value(0) : QVariant();
}

}  // namespace

// SQL Server, and any kind the switch does not return from, continue to the SQL Server path after
// the switch.
QVariant ExecProc(TSqlConnection& aConn, const QString& aProcName, const TSqlParams& aParams) {
    switch (aConn.Kind()) {
        case TDriverKind::SQLite:
            throw EDbException(
                QStringLiteral("stored procedures are not supported by SQLite: %1").arg(aProcName));
        case TDriverKind::PostgreSQL:
            return ExecPg(aConn, aProcName, aParams);
        case TDriverKind::SqlServer:
            break;
    }
    return ExecSqlServer(aConn, aProcName, aParams);
}

}  // namespace nuv::db
