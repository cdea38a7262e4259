// Reading a table's metadata from the database's own catalogue, per dialect.
#include <QSqlRecord>

#include "platform/db/SqlConnection.h"

namespace nuv::db {

namespace {

// With a comma, the two numbers are precision and scale; a single number is both size and
// precision. Example: "VARCHAR(30)" gives size 30 and precision 30, and "NUMERIC(10,2)" gives
// precision 10 and scale 2. Text that is not a number reads as 0.
void ParseTypeArgs(const QString& aType, int& aSize, int& aPrecision, int& aScale) {
    const qsizetype open = aType.indexOf(u'(');
    const qsizetype close = aType.indexOf(u')');
    // A missing ")" makes close -1, which is below open. With no parentheses the outputs keep
    // their incoming values.
    if (open < 0 || close < open) return;
    const QString args = aType.mid(open + 1, close - open - 1);
    const int first = args.section(u',', 0, 0).trimmed().toInt();
    const int second = args.section(u',', 1, 1).trimmed().toInt();
    if (args.contains(u',')) {
        aPrecision = first;
        aScale = second;
    } else {
        aSize = first;
        aPrecision = first;
    }
}

// The table name is replaced first, so the column lookups below use the hinted spelling. DbName
// stays as stored, so SQL keeps quoting the database's name.
void ApplyHints(TTableMeta& aMeta) {
    const TCatalogHints* hints = CatalogHints();
    if (!hints) return;
    const QString table = hints->TableName(aMeta.Name);
    if (!table.isEmpty()) aMeta.Name = table;
    for (auto& c : aMeta.Columns) {
        TColumnHint h;
        // A column the catalogue does not know keeps the database's name and kind.
        if (!hints->Column(aMeta.Name, c.Name, h)) continue;
        if (!h.Name.isEmpty()) c.Name = h.Name;
        // Only where the database cannot keep the kind itself: a flag kept as a small integer.
        if (h.Kind == TColumnKind::Bool && c.Kind == TColumnKind::Int16) c.Kind = TColumnKind::Bool;
    }
}

}  // namespace

// Returns nullptr when no table or view matches. Name starts equal to DbName, and only the
// PostgreSQL path changes it, through ApplyHints.
std::unique_ptr<TTableMeta> TSqlConnection::ReadTableMeta(const QString& aName) {
    // The catalogue is read for the connection itself, whatever row scope its caller is under.
    const TOwnStatements own(*this);
    auto meta = std::make_unique<TTableMeta>();
    switch (FParams.Kind) {
        case TDriverKind::SQLite: {
            // The name is matched case-insensitively, and the first matching row is used.
            QSqlQuery t = QueryNative(
                QStringLiteral("SELECT name, type FROM sqlite_master WHERE type IN ('table','view') AND "
                               "lower(name) = lower(:name)"),
                {{QStringLiteral("name"), aName}});
            if (!t.next()) return nullptr;
            meta->Name = meta->DbName = t.value(0).toString();
            meta->IsView = t.value(1).toString() == u"view";
            t.finish();
            QSqlQuery c = QueryNative(
                QStringLiteral("PRAGMA table_info(%1)").arg(FDialect.QuoteIdentifier(meta->DbName)));
            int keys = 0;
            while (c.next()) {
                TColumnMeta col;
                col.Name = col.DbName = c.value(1).toString();
                col.TypeName = c.value(2).toString();
                ParseTypeArgs(col.TypeName, col.Size, col.Precision, col.Scale);
                col.Kind = ColumnKindOfTypeName(col.TypeName, col.Precision, col.Scale);
                // Only strings keep a size, so "INTEGER(8)" ends with size 0 while "VARCHAR(30)"
                // keeps 30.
                if (col.Kind != TColumnKind::String) col.Size = 0;
                col.NotNull = c.value(3).toInt() != 0;
                col.HasDefault = !c.value(4).isNull();
                // pk holds the column's 1-based position in the primary key, or 0.
                col.PrimaryKey = c.value(5).toInt() > 0;
                if (col.PrimaryKey) ++keys;
                meta->Columns.push_back(col);
            }
            // A single INTEGER PRIMARY KEY is the row id: the database fills it.
            if (keys == 1)
                for (auto& col : meta->Columns)
                    if (col.PrimaryKey &&
                        col.TypeName.compare(QStringLiteral("INTEGER"), Qt::CaseInsensitive) == 0) {
                        col.AutoIncrement = true;
                        col.NotNull = true;
                    }
            break;
        }
        case TDriverKind::PostgreSQL: {
            // The relkinds r, v, m, p and f are ordinary, view, materialized view, partitioned and
            // foreign. Ordering by search-path position picks the earliest schema, and LIMIT 1
            // keeps one row.
            QSqlQuery t = QueryNative(
                QStringLiteral(
                    "SELECT c.oid, c.relname, c.relkind, n.nspname FROM pg_class c JOIN pg_namespace n ON "
                    "n.oid = c.relnamespace WHERE c.relkind IN ('r','v','m','p','f') AND lower(c.relname) = "
                    "lower(:name) AND n.nspname = ANY (current_schemas(false)) ORDER BY "
                    "array_position(current_schemas(false), n.nspname) LIMIT 1"),
                {{QStringLiteral("name"), aName}});
            if (!t.next()) return nullptr;
            // The oid is carried as text and cast back to oid in the column query.
            const QString oid = t.value(0).toString();
            meta->Name = meta->DbName = t.value(1).toString();
            // Only ordinary and partitioned tables count as tables; the other relkinds count as
            // views.
            meta->IsView = t.value(2).toString() != u"r" && t.value(2).toString() != u"p";
            t.finish();
            // format_type yields the text with modifiers, e.g. "character varying(30)" or
            // "numeric(10,2)". attnum > 0 skips system columns, and dropped columns are left out.
            QSqlQuery c = QueryNative(
                QStringLiteral(
                    "SELECT a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull, "
                    "COALESCE(pg_get_expr(d.adbin, d.adrelid), ''), a.attidentity, "
                    "EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = a.attrelid AND i.indisprimary "
                    "AND a.attnum = ANY (i.indkey)) FROM pg_attribute a LEFT JOIN pg_attrdef d ON "
                    "d.adrelid = a.attrelid AND d.adnum = a.attnum WHERE a.attrelid = CAST(:oid AS oid) "
                    "AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum"),
                {{QStringLiteral("oid"), oid}});
            while (c.next()) {
                TColumnMeta col;
                col.Name = col.DbName = c.value(0).toString();
                col.TypeName = c.value(1).toString();
                ParseTypeArgs(col.TypeName, col.Size, col.Precision, col.Scale);
                col.Kind = ColumnKindOfTypeName(col.TypeName, col.Precision, col.Scale);
                if (col.Kind != TColumnKind::String) col.Size = 0;
                col.NotNull = c.value(2).toBool();
                // A default starting "nextval(" marks a serial column; a non-empty attidentity
                // marks an identity column.
                col.AutoIncrement = c.value(3).toString().startsWith(QStringLiteral("nextval(")) ||
                                    !c.value(4).toString().isEmpty();
                // Identity columns have no pg_attrdef row, so HasDefault also follows
                // AutoIncrement.
                col.HasDefault = !c.value(3).toString().isEmpty() || col.AutoIncrement;
                col.PrimaryKey = c.value(5).toBool();
                meta->Columns.push_back(col);
            }
            // Hints apply only here: PostgreSQL folds unquoted names and keeps flags as small
            // integers.
            ApplyHints(*meta);
            break;
        }
        case TDriverKind::SqlServer: {
            // The name is matched case-insensitively across schemas, with the session's default
            // schema sorted first, and the first row is used.
            QSqlQuery t = QueryNative(
                QStringLiteral(
                    "SELECT TABLE_NAME, TABLE_TYPE, TABLE_SCHEMA FROM INFORMATION_SCHEMA.TABLES WHERE "
                    "UPPER(TABLE_NAME) = UPPER(:name) ORDER BY CASE WHEN TABLE_SCHEMA = SCHEMA_NAME() "
                    "THEN 0 ELSE 1 END"),
                {{QStringLiteral("name"), aName}});
            if (!t.next()) return nullptr;
            meta->Name = meta->DbName = t.value(0).toString();
            meta->IsView = t.value(1).toString() == u"VIEW";
            const QString schema = t.value(2).toString();
            t.finish();
            QStringList keys;
            // Collects the columns of the primary key constraint, matching the stored name and
            // schema exactly.
            QSqlQuery k = QueryNative(
                QStringLiteral(
                    "SELECT k.COLUMN_NAME FROM INFORMATION_SCHEMA.TABLE_CONSTRAINTS t JOIN "
                    "INFORMATION_SCHEMA.KEY_COLUMN_USAGE k ON k.CONSTRAINT_NAME = t.CONSTRAINT_NAME AND "
                    "k.TABLE_SCHEMA = t.TABLE_SCHEMA AND k.TABLE_NAME = t.TABLE_NAME WHERE "
                    "t.CONSTRAINT_TYPE = 'PRIMARY KEY' AND t.TABLE_NAME = :name AND t.TABLE_SCHEMA = "
                    ":schema"),
                {{QStringLiteral("name"), meta->DbName}, {QStringLiteral("schema"), schema}});
            while (k.next()) keys << k.value(0).toString();
            k.finish();
            QSqlQuery c = QueryNative(
                QStringLiteral(
                    "SELECT COLUMN_NAME, DATA_TYPE, CHARACTER_MAXIMUM_LENGTH, NUMERIC_PRECISION, "
                    "NUMERIC_SCALE, IS_NULLABLE, COLUMN_DEFAULT, "
                    "COLUMNPROPERTY(OBJECT_ID(QUOTENAME(TABLE_SCHEMA) + '.' + "
                    "QUOTENAME(TABLE_NAME)), COLUMN_NAME, 'IsIdentity') FROM INFORMATION_SCHEMA.COLUMNS "
                    "WHERE TABLE_NAME = :name AND TABLE_SCHEMA = :schema ORDER BY ORDINAL_POSITION"),
                {{QStringLiteral("name"), meta->DbName}, {QStringLiteral("schema"), schema}});
            while (c.next()) {
                TColumnMeta col;
                col.Name = col.DbName = c.value(0).toString();
                col.TypeName = c.value(1).toString();
                // CHARACTER_MAXIMUM_LENGTH is -1 for (max) types and null for non-character types,
                // which toInt reads as 0.
                const int length = c.value(2).toInt();
                col.Precision = c.value(3).toInt();
                col.Scale = c.value(4).toInt();
                // "timestamp" in SQL Server is a row version (binary), not a date.
                col.Kind = col.TypeName.compare(QStringLiteral("timestamp"), Qt::CaseInsensitive) == 0
                               ? TColumnKind::Blob
                               : ColumnKindOfTypeName(col.TypeName, col.Precision, col.Scale);
                // DATA_TYPE carries no "(max)", so nvarchar(max) would map to String; its length
                // of -1 turns it into Memo here.
                if (col.Kind == TColumnKind::String && length < 0) col.Kind = TColumnKind::Memo;
                col.Size = col.Kind == TColumnKind::String ? length : 0;
                // IS_NULLABLE holds "YES" or "NO".
                col.NotNull = c.value(5).toString() == u"NO";
                col.HasDefault = !c.value(6).isNull();
                // COLUMNPROPERTY IsIdentity is 1 for an identity column; 0 or null reads as not
                // auto-incrementing.
                col.AutoIncrement = c.value(7).toInt() == 1;
                // The key list is matched case-insensitively against the column's name.
                col.PrimaryKey = keys.contains(col.Name, Qt::CaseInsensitive);
                meta->Columns.push_back(col);
            }
            break;
        }
    }
    return meta;
}

}  // namespace nuv::db
