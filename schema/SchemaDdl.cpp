/*
 * Turns the catalogue into the statements that create a shop or headquarters database in SQLite,
 * PostgreSQL or SQL Server, and runs them. DdlStatements walks Catalogue() in its order and, for
 * the role, emits each table with its indexes, then one INSERT seeding the modify-log counters,
 * then the PostgreSQL log function when needed, then the triggers of every logged table in the
 * dialect's form, then the views, and on PostgreSQL headquarters the row-security statements.
 * Every trigger advances the global counter row "*" before the table's own row and numbers its
 * T_MODIFYLOG entries from both. DdlScript joins the statements into one script; CreateSchema
 * first checks that none of the role's tables exists, then runs them in one transaction.
 */
#include "schema/SchemaDdl.h"

#include "schema/SchemaAccess.h"

#include "platform/db/SqlConnection.h"

namespace nuv::schema {

using db::TColumnKind;
using db::TDriverKind;

namespace {

// Used wherever a name goes into generated SQL as a string value rather than as an identifier:
// counter row names, the F_TABLENAME and F_PK of log entries, and PostgreSQL trigger arguments.
QString Quote(const QString& aText) {
    return db::SqlQuoted(aText);
}

// Decides whether log entries carry the row's F_SHOPID or NULL; the catalogue's column lookup
// ignores case.
bool HasShop(const TTableDef& aTable) {
    return aTable.Column(QStringLiteral("F_SHOPID")) != nullptr;
}

// Writes one line per column: the name, the dialect's type, NOT NULL when set, and DEFAULT when
// the catalogue gives a literal. For example, Str("F_NAME", 50).PK() on SQLite gives "F_NAME
// VARCHAR(50) NOT NULL". The key columns then become one constraint named PK_<table>, so the two
// key columns of T_HQ_FLEETHOUR form a single composite primary key.
QString CreateTable(const TTableDef& t, TDriverKind aKind) {
    QStringList lines;
    for (const TColumnDef& c : t.Columns) {
        QString line = QStringLiteral("    ") + c.Name + u' ' + ColumnTypeSql(c, aKind);
        if (c.NotNull) line += QStringLiteral(" NOT NULL");
        if (!c.Default.isEmpty()) line += QStringLiteral(" DEFAULT ") + c.Default;
        lines << line;
    }
    const QStringList keys = t.KeyColumns();
    // T_AUTOID and T_SYN_BUSINESS have no key column, so they get no constraint; their indexes are
    // all they have.
    if (!keys.isEmpty())
        lines << QStringLiteral("    CONSTRAINT PK_%1 PRIMARY KEY (%2)")
                     .arg(t.Name, keys.join(QStringLiteral(", ")));
    return QStringLiteral("CREATE TABLE %1 (\n%2\n)").arg(t.Name, lines.join(QStringLiteral(",\n")));
}

}  // namespace

// Example: Index({"F_ID"}, true, "F_SHOPID IS NULL") on T_AUTOID renders "CREATE UNIQUE INDEX
// UX_T_AUTOID_F_ID ON T_AUTOID (F_ID) WHERE F_SHOPID IS NULL". Without a condition, nothing
// follows the column list.
QString CreateIndexSql(const TTableDef& t, const TIndexDef& ix) {
    return QStringLiteral("CREATE %1INDEX %2 ON %3 (%4)%5")
        .arg(ix.Unique ? QStringLiteral("UNIQUE ") : QString(), ix.Name, t.Name,
             ix.Columns.join(QStringLiteral(", ")),
             ix.Where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + ix.Where);
}

namespace {

// --- SQLite: one trigger per operation; the counters are bumped and read inside the trigger. ------------
QStringList SqliteTriggers(const TTableDef& t, TLogMode aMode) {
    const QString seq = QString::fromLatin1(kSequenceTable);
    const bool shop = HasShop(t);
    struct TOp {
        const char* Suffix;
        const char* Event;
        const char* Type;
        const char* Row;  // NEW or OLD: the row whose key and shop the entry carries
    };
    static const TOp kOps[] = {
        {"I", "INSERT", "ADD", "NEW"}, {"U", "UPDATE", "UPDATE", "NEW"}, {"D", "DELETE", "DELETE", "OLD"}};
    QStringList out;
    for (const TOp& op : kOps) {
        // DeletesOnly keeps just the DELETE trigger, so a receipts table gets one trigger here
        // where All gives three (suffixes I, U and D).
        if (aMode == TLogMode::DeletesOnly && QLatin1String(op.Event) != QLatin1String("DELETE")) continue;
        const QString row = QString::fromLatin1(op.Row);
        const bool update = QLatin1String(op.Event) == QLatin1String("UPDATE");
        // Both counter rows must already exist: the UPDATE creates none, and the subselects would
        // then give NULL to the F_SYSINDEX key. The first arg() call fills %1 to %9 and the second
        // fills %10 to %12, because a multi-argument arg() replaces the lowest-numbered
        // placeholders left. On an update of T_ATTENDANCE (log key F_ID), the entry holds NEW.F_ID
        // and NEW.F_SHOPID plus OLD.F_ID and OLD.F_SHOPID, so a changed key or shop can still be
        // followed. Inserts and deletes leave the old columns NULL.
        out << QStringLiteral(
                   "CREATE TRIGGER TR_%1_MLOG_%2 AFTER %3 ON %1\nBEGIN\n"
                   "UPDATE %4 SET F_VALUE = F_VALUE + 1 WHERE F_NAME = '*';\n"
                   "UPDATE %4 SET F_VALUE = F_VALUE + 1 WHERE F_NAME = %5;\n"
                   "INSERT INTO T_MODIFYLOG (F_SYSINDEX, F_TABLENAME, F_PK, F_VALUE, F_UPDATEINDEX, F_TYPE, "
                   "F_SHOPID, "
                   "F_OLDVALUE, F_OLDSHOPID)\nVALUES ((SELECT F_VALUE FROM %4 WHERE F_NAME = '*'), %5, %6, "
                   "CAST(%7.%8 AS TEXT), (SELECT F_VALUE FROM %4 WHERE F_NAME = %5), '%9', %10, %11, "
                   "%12);\nEND")
                   .arg(t.Name, QString::fromLatin1(op.Suffix), QString::fromLatin1(op.Event), seq,
                        Quote(t.Name), Quote(t.LogKey), row, t.LogKey, QString::fromLatin1(op.Type))
                   .arg(
                       shop ? row + QStringLiteral(".F_SHOPID") : QStringLiteral("NULL"),
                       update ? QStringLiteral("CAST(OLD.%1 AS TEXT)").arg(t.LogKey) : QStringLiteral("NULL"),
                       update && shop ? QStringLiteral("OLD.F_SHOPID") : QStringLiteral("NULL"));
    }
    return out;
}

// --- PostgreSQL: one function for every logged table; the arguments name the table, its key and whether
// it has a shop column. Rows are read through jsonb so that one function serves every table.
QString PgLogFunction() {
    // The table, key and shop flag arrive as trigger arguments. The key is read from the row's
    // jsonb in lower case, because PostgreSQL folds unquoted column names, while F_PK keeps the
    // catalogue spelling. TG_ARGV[0] carries the same quoted name as the seed row of the counter
    // table. A missing counter row is created at 1 instead of leaving the index NULL. F_OLDVALUE
    // and F_OLDSHOPID are set on updates only, since those CASE expressions have no ELSE.
    return QStringLiteral(
        // Runs with its owner's rights: a shop's transaction under row-level security may not write the log
        // or its counters itself, yet its changes of shared rows must be logged.
        "CREATE OR REPLACE FUNCTION nuv_modifylog() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER "
        "SET search_path = public AS $$\n"
        "DECLARE\n"
        "    tbl text := TG_ARGV[0];\n"
        "    pk text := TG_ARGV[1];\n"
        "    keycol text := lower(TG_ARGV[1]);\n"
        "    hasshop boolean := TG_ARGV[2] = '1';\n"
        "    sysidx integer;\n"
        "    updidx integer;\n"
        "    newrow jsonb;\n"
        "    oldrow jsonb;\n"
        "BEGIN\n"
        "    -- The global counter first, always: its row lock orders the writers of the log.\n"
        "    UPDATE t_modifylog_seq SET f_value = f_value + 1 WHERE f_name = '*' RETURNING f_value INTO "
        "sysidx;\n"
        "    IF sysidx IS NULL THEN\n"
        "        INSERT INTO t_modifylog_seq (f_name, f_value) VALUES ('*', 1) ON CONFLICT (f_name) DO "
        "UPDATE SET "
        "f_value = t_modifylog_seq.f_value + 1 RETURNING f_value INTO sysidx;\n"
        "    END IF;\n"
        "    UPDATE t_modifylog_seq SET f_value = f_value + 1 WHERE f_name = tbl RETURNING f_value INTO "
        "updidx;\n"
        "    IF updidx IS NULL THEN\n"
        "        INSERT INTO t_modifylog_seq (f_name, f_value) VALUES (tbl, 1) ON CONFLICT (f_name) DO "
        "UPDATE SET "
        "f_value = t_modifylog_seq.f_value + 1 RETURNING f_value INTO updidx;\n"
        "    END IF;\n"
        "    IF TG_OP <> 'DELETE' THEN newrow := to_jsonb(NEW); END IF;\n"
        "    IF TG_OP <> 'INSERT' THEN oldrow := to_jsonb(OLD); END IF;\n"
        "    INSERT INTO t_modifylog (f_sysindex, f_tablename, f_pk, f_value, f_updateindex, f_type, "
        "f_shopid, "
        "f_oldvalue, f_oldshopid)\n"
        "    VALUES (sysidx, tbl, pk,\n"
        "        CASE WHEN TG_OP = 'DELETE' THEN oldrow ->> keycol ELSE newrow ->> keycol END,\n"
        "        updidx,\n"
        "        CASE TG_OP WHEN 'INSERT' THEN 'ADD' WHEN 'UPDATE' THEN 'UPDATE' ELSE 'DELETE' END,\n"
        "        CASE WHEN NOT hasshop THEN NULL WHEN TG_OP = 'DELETE' THEN oldrow ->> 'f_shopid' "
        "ELSE newrow ->> 'f_shopid' END,\n"
        "        CASE WHEN TG_OP = 'UPDATE' THEN oldrow ->> keycol END,\n"
        "        CASE WHEN TG_OP = 'UPDATE' AND hasshop THEN oldrow ->> 'f_shopid' END);\n"
        "    RETURN NULL;\n"
        "END\n"
        "$$");
}

// Creates one row-level trigger per logged table that calls nuv_modifylog with the quoted table
// name, the quoted log key, and '1' or '0' for a shop column. DeletesOnly limits the events, so
// T_RECEIVE gets "TR_T_RECEIVE_MLOG AFTER DELETE ON T_RECEIVE".
QString PgTrigger(const TTableDef& t, TLogMode aMode) {
    return QStringLiteral(
               "CREATE TRIGGER TR_%1_MLOG AFTER %2 ON %1 FOR EACH ROW EXECUTE FUNCTION nuv_modifylog(%3, %4, "
               "'%5')")
        .arg(t.Name,
             aMode == TLogMode::DeletesOnly ? QStringLiteral("DELETE")
                                            : QStringLiteral("INSERT OR UPDATE OR DELETE"),
             Quote(t.Name), Quote(t.LogKey), HasShop(t) ? QStringLiteral("1") : QStringLiteral("0"));
}

// --- SQL Server: one statement trigger; rows of a multi-row statement get consecutive numbers. ----------
QString MssqlTrigger(const TTableDef& t, TLogMode aMode) {
    const QString seq = QString::fromLatin1(kSequenceTable);
    const QString key = t.LogKey;
    const QString shopNew = HasShop(t) ? QStringLiteral("i.F_SHOPID") : QStringLiteral("NULL");
    const QString shopOld = HasShop(t) ? QStringLiteral("d.F_SHOPID") : QStringLiteral("NULL");
    // Builds one INSERT ... SELECT over the trigger's pseudo-tables. Entries are numbered @sys -
    // @n + ROW_NUMBER() in key order, which fills the block the counters were just advanced by.
    // For example, deleting three rows while "*" stood at 10 moves it to 13 and numbers the
    // entries 11, 12 and 13. %6 carries the old value and the old shop joined by a comma, filling
    // the last two columns.
    auto insert = [&](const QString& aType, const QString& aFrom, const QString& aValue, const QString& aShop,
                      const QString& aOldValue, const QString& aOldShop, const QString& aOrder) {
        return QStringLiteral(
                   "        INSERT INTO T_MODIFYLOG (F_SYSINDEX, F_TABLENAME, F_PK, F_VALUE, F_UPDATEINDEX, "
                   "F_TYPE, "
                   "F_SHOPID, F_OLDVALUE, F_OLDSHOPID)\n"
                   "        SELECT @sys - @n + ROW_NUMBER() OVER (ORDER BY %7), %1, %2, CAST(%3 AS "
                   "nvarchar(50)), "
                   "@upd - @n + ROW_NUMBER() OVER (ORDER BY %7), '%4', %5, %6\n        FROM %8;\n")
            .arg(Quote(t.Name), Quote(key), aValue, aType, aShop, aOldValue + QStringLiteral(", ") + aOldShop,
                 aOrder, aFrom);
    };
    // A statement trigger sees all its rows at once. @n is the number of new rows, or of old rows
    // for a delete, and a statement that touched no rows returns before any counter moves. "SET
    // @sys = F_VALUE = F_VALUE + @n" advances a counter and reads its new value in one statement;
    // here too "*" goes before the table's own row.
    QString body = QStringLiteral(
                       "CREATE TRIGGER TR_%1_MLOG ON %1 AFTER %2 AS\nBEGIN\n    SET NOCOUNT ON;\n"
                       "    DECLARE @n int, @ni int, @nd int, @sys int, @upd int;\n"
                       "    SELECT @ni = COUNT(*) FROM inserted;\n    SELECT @nd = COUNT(*) FROM deleted;\n"
                       "    SET @n = CASE WHEN @ni > 0 THEN @ni ELSE @nd END;\n    IF @n = 0 RETURN;\n"
                       "    UPDATE %3 SET @sys = F_VALUE = F_VALUE + @n WHERE F_NAME = '*';\n"
                       "    UPDATE %3 SET @upd = F_VALUE = F_VALUE + @n WHERE F_NAME = %4;\n")
                       .arg(t.Name,
                            aMode == TLogMode::DeletesOnly ? QStringLiteral("DELETE")
                                                           : QStringLiteral("INSERT, UPDATE, DELETE"),
                            seq, Quote(t.Name));
    if (aMode == TLogMode::All) {
        // New rows with no old ones can only come from an insert.
        body += QStringLiteral("    IF @ni > 0 AND @nd = 0\n    BEGIN\n");
        body += insert(QStringLiteral("ADD"), QStringLiteral("inserted i"), QStringLiteral("i.") + key,
                       shopNew, QStringLiteral("NULL"), QStringLiteral("NULL"), QStringLiteral("i.") + key);
        body += QStringLiteral("    END\n    ELSE IF @ni > 0 AND @ni = 1\n    BEGIN\n");
        // One row: old and new pair up whatever happened to the key.
        body +=
            insert(QStringLiteral("UPDATE"), QStringLiteral("inserted i CROSS JOIN deleted d"),
                   QStringLiteral("i.") + key, shopNew, QStringLiteral("CAST(d.%1 AS nvarchar(50))").arg(key),
                   shopOld, QStringLiteral("i.") + key);
        // When several rows are updated, old and new rows pair only by equal key. A new row whose
        // key matches no old row gets NULL as its old value and old shop from the LEFT JOIN.
        body += QStringLiteral("    END\n    ELSE IF @ni > 0\n    BEGIN\n");
        body +=
            insert(QStringLiteral("UPDATE"),
                   QStringLiteral("inserted i LEFT JOIN deleted d ON d.%1 = i.%1").arg(key),
                   QStringLiteral("i.") + key, shopNew, QStringLiteral("CAST(d.%1 AS nvarchar(50))").arg(key),
                   shopOld, QStringLiteral("i.") + key);
        // Only old rows remain, so the statement was a delete.
        body += QStringLiteral("    END\n    ELSE\n    BEGIN\n");
    } else {
        // This trigger fires on DELETE alone, so the delete block needs no test.
        body += QStringLiteral("    BEGIN\n");
    }
    body += insert(QStringLiteral("DELETE"), QStringLiteral("deleted d"), QStringLiteral("d.") + key,
                   HasShop(t) ? QStringLiteral("d.F_SHOPID") : QStringLiteral("NULL"), QStringLiteral("NULL"),
                   QStringLiteral("NULL"), QStringLiteral("d.") + key);
    body += QStringLiteral("    END\nEND");
    return body;
}

}  // namespace

// Maps a catalogue kind to the dialect's type name. Size is used for strings only, and Precision
// and Scale for decimals only. Example: Dec("F_REBATE", 10, 2) becomes DECIMAL(10,2),
// numeric(10,2) or decimal(10,2), while Currency becomes MONEY, numeric(19,4) or money without
// reading the column's precision.
QString ColumnTypeSql(const TColumnDef& c, TDriverKind aKind) {
    const QString p = QString::number(c.Precision), s = QString::number(c.Scale), n = QString::number(c.Size);
    switch (aKind) {
        // SQLite uses these names only for type affinity; it enforces neither VARCHAR lengths nor
        // DECIMAL scales.
        case TDriverKind::SQLite:
            switch (c.Kind) {
                case TColumnKind::String:
                    return QStringLiteral("VARCHAR(%1)").arg(n);
                case TColumnKind::Int16:
                    return QStringLiteral("SMALLINT");
                case TColumnKind::Int32:
                    // Not "INTEGER": a single INTEGER PRIMARY KEY would become SQLite's row id.
                    return QStringLiteral("INT");
                case TColumnKind::Int64:
                    return QStringLiteral("BIGINT");
                case TColumnKind::Bool:
                    return QStringLiteral("BOOLEAN");
                case TColumnKind::Float:
                    return QStringLiteral("FLOAT");
                case TColumnKind::Currency:
                    return QStringLiteral("MONEY");
                case TColumnKind::Decimal:
                    return QStringLiteral("DECIMAL(%1,%2)").arg(p, s);
                case TColumnKind::Date:
                    return QStringLiteral("DATE");
                case TColumnKind::Time:
                    return QStringLiteral("TIME");
                case TColumnKind::DateTime:
                    return QStringLiteral("DATETIME");
                case TColumnKind::Blob:
                    return QStringLiteral("BLOB");
                case TColumnKind::Memo:
                case TColumnKind::Unknown:
                    return QStringLiteral("TEXT");
            }
            break;
        case TDriverKind::PostgreSQL:
            switch (c.Kind) {
                case TColumnKind::String:
                    return QStringLiteral("varchar(%1)").arg(n);
                case TColumnKind::Int16:
                case TColumnKind::Bool:  // flags compare with 0 and 1 in the system's SQL
                    return QStringLiteral("smallint");
                case TColumnKind::Int32:
                    return QStringLiteral("integer");
                case TColumnKind::Int64:
                    return QStringLiteral("bigint");
                case TColumnKind::Float:
                    return QStringLiteral("double precision");
                case TColumnKind::Currency:
                    return QStringLiteral("numeric(19,4)");
                case TColumnKind::Decimal:
                    return QStringLiteral("numeric(%1,%2)").arg(p, s);
                case TColumnKind::Date:
                    return QStringLiteral("date");
                case TColumnKind::Time:
                    // time(3) and timestamp(3) keep milliseconds.
                    return QStringLiteral("time(3)");
                case TColumnKind::DateTime:
                    return QStringLiteral("timestamp(3)");
                case TColumnKind::Blob:
                    return QStringLiteral("bytea");
                case TColumnKind::Memo:
                case TColumnKind::Unknown:
                    return QStringLiteral("text");
            }
            break;
        case TDriverKind::SqlServer:
            switch (c.Kind) {
                case TColumnKind::String:
                    return QStringLiteral("nvarchar(%1)").arg(n);
                case TColumnKind::Int16:
                    return QStringLiteral("smallint");
                case TColumnKind::Int32:
                    return QStringLiteral("int");
                case TColumnKind::Int64:
                    return QStringLiteral("bigint");
                case TColumnKind::Bool:
                    return QStringLiteral("bit");
                case TColumnKind::Float:
                    return QStringLiteral("float");
                case TColumnKind::Currency:
                    return QStringLiteral("money");
                case TColumnKind::Decimal:
                    return QStringLiteral("decimal(%1,%2)").arg(p, s);
                case TColumnKind::Date:
                    return QStringLiteral("date");
                case TColumnKind::Time:
                    return QStringLiteral("time(3)");
                case TColumnKind::DateTime:
                    return QStringLiteral("datetime");
                case TColumnKind::Blob:
                    return QStringLiteral("varbinary(max)");
                case TColumnKind::Memo:
                case TColumnKind::Unknown:
                    return QStringLiteral("nvarchar(max)");
            }
            break;
    }
    // Reached only when aKind or c.Kind is outside the listed values.
    return QStringLiteral("TEXT");
}

// The order matters: the counter table must exist before the INSERT of its seed rows,
// nuv_modifylog before the PostgreSQL triggers that call it, and every table before the views,
// which the first loop skips and the last loop creates.
QStringList DdlStatements(TRole aRole, TDriverKind aKind) {
    QStringList out;
    const QList<const TTableDef*> logged = LoggedTables(aRole);
    for (const TTableDef& t : Catalogue()) {
        if (!t.InRole(aRole) || t.IsView) continue;
        out << CreateTable(t, aKind);
        for (const TIndexDef& ix : t.Indexes) out << CreateIndexSql(t, ix);
    }
    // The counters start at 0: the first entry gets 1.
    QStringList seeds{QStringLiteral("(%1, 0)").arg(Quote(QString::fromLatin1(kGlobalSequence)))};
    // Adds one row per logged table after the "*" row, all in a single multi-row INSERT; with no
    // logged table, only "*" is seeded.
    for (const TTableDef* t : logged) seeds << QStringLiteral("(%1, 0)").arg(Quote(t->Name));
    out << QStringLiteral("INSERT INTO %1 (F_NAME, F_VALUE) VALUES %2")
               .arg(QString::fromLatin1(kSequenceTable), seeds.join(QStringLiteral(", ")));
    // All PostgreSQL log triggers share one function, so it is created once, and only when some
    // table of the role is logged.
    if (aKind == TDriverKind::PostgreSQL && !logged.isEmpty()) out << PgLogFunction();
    for (const TTableDef* t : logged) {
        const TLogMode mode = t->LogMode(aRole);
        switch (aKind) {
            case TDriverKind::SQLite:
                out << SqliteTriggers(*t, mode);
                break;
            case TDriverKind::PostgreSQL:
                out << PgTrigger(*t, mode);
                break;
            case TDriverKind::SqlServer:
                out << MssqlTrigger(*t, mode);
                break;
        }
    }
    for (const TTableDef& t : Catalogue())
        if (t.InRole(aRole) && t.IsView)
            out << QStringLiteral("CREATE VIEW %1 AS\n%2").arg(t.Name, t.ViewSql);
    // Headquarters on PostgreSQL: the database itself confines a shop's transactions to its rows.
    if (aRole == TRole::Hq && aKind == TDriverKind::PostgreSQL) out << RowSecurityStatements();
    return out;
}

// SQL Server gets GO between statements because CREATE TRIGGER and CREATE VIEW must each start
// their own batch; the other dialects end each statement with ";". The first line names the role
// and the driver as an SQL comment.
QString DdlScript(TRole aRole, TDriverKind aKind) {
    const QStringList statements = DdlStatements(aRole, aKind);
    QString out = QStringLiteral("-- %1 database, %2\n\n").arg(RoleName(aRole), db::DriverKindName(aKind));
    for (const QString& s : statements)
        out += s + (aKind == TDriverKind::SqlServer ? QStringLiteral("\nGO\n\n") : QStringLiteral(";\n\n"));
    return out;
}

// All checks run before the transaction starts, so finding any of the role's catalogue names
// leaves the database untouched; a partly created database is refused as well.
void CreateSchema(db::TSqlConnection& aConn, TRole aRole) {
    for (const TTableDef& t : Catalogue())
        if (t.InRole(aRole) && aConn.FindTable(t.Name))
            throw db::EBadInput(
                QStringLiteral("the database already holds %1; nothing was created").arg(t.Name));
    db::TTransaction tx(aConn);
    // Statements run in DdlStatements order, and Commit is reached only after every one of them
    // has succeeded.
    for (const QString& s : DdlStatements(aRole, aConn.Kind())) aConn.QueryRaw(s);
    tx.Commit();
    aConn.ClearMetaCache();
}

}  // namespace nuv::schema
