/*
 * Upgrades an existing database in place to the unique indexes the catalogue declares for a role.
 * UpgradeSchema first checks which existing non-view tables of the role lack a unique index,
 * taking no lock, and returns at once if none do. Otherwise, inside one transaction, it locks
 * those tables and checks again. It then merges duplicate T_AUTOID counters before building that
 * table's keys, creates the indexes, drops retired ones, commits and clears the connection's
 * metadata cache.
 */
#include "schema/SchemaUpgrade.h"

#include "platform/db/SqlConnection.h"
#include "schema/SchemaDdl.h"

#include <QSqlRecord>

namespace nuv::schema {

using db::TDriverKind;

namespace {

// Indexes an earlier version made that a unique one of the catalogue now stands in for.
struct TRetiredIndex {
    const char* Table;
    const char* Name;
};
// An entry is dropped only while both its table and the index still exist, so a later run does
// nothing here.
constexpr TRetiredIndex kRetiredIndexes[] = {{"T_AUTOID", "IX_T_AUTOID_F_ID_F_SHOPID"}};

// Counts matching rows in the driver's catalogue view. SQLite compares both names
// case-insensitively, PostgreSQL lower-cases the given names, and SQL Server resolves the table
// through object_id.
bool HasIndex(db::TSqlConnection& aConn, const QString& aTable, const QString& aIndex) {
    const db::TSqlParams params{{QStringLiteral("n"), aIndex}, {QStringLiteral("t"), aTable}};
    QString sql;
    switch (aConn.Kind()) {
        case TDriverKind::SQLite:
            sql = QStringLiteral(
                "select count(*) from sqlite_master where type = 'index' and "
                "lower(name) = lower(:n) and lower(tbl_name) = lower(:t)");
            break;
        case TDriverKind::PostgreSQL:
            // Unquoted names are kept in lower case.
            sql = QStringLiteral(
                "select count(*) from pg_indexes where schemaname = current_schema() and "
                "indexname = lower(:n) and tablename = lower(:t)");
            break;
        case TDriverKind::SqlServer:
            sql = QStringLiteral(
                "select count(*) from sys.indexes where name = :n and object_id = "
                "object_id(:t)");
            break;
    }
    return aConn.SelectOne(sql, params).toInt() > 0;
}

// Keeps the other writers of the table out until the transaction ends; readers go on. SQLite's write
// transaction holds the whole database already.
void LockTable(db::TSqlConnection& aConn, const QString& aTable) {
    switch (aConn.Kind()) {
        case TDriverKind::SQLite:
            break;
        case TDriverKind::PostgreSQL:
            // Conflicts with itself, so that two servers starting at once upgrade one after the other.
            aConn.QueryRaw(QStringLiteral("LOCK TABLE %1 IN SHARE ROW EXCLUSIVE MODE").arg(aTable));
            break;
        case TDriverKind::SqlServer:
            // The select takes an exclusive table lock that HOLDLOCK keeps until the transaction
            // ends; the count itself is discarded.
            aConn.QueryRaw(QStringLiteral("SELECT COUNT(*) FROM %1 WITH (TABLOCKX, HOLDLOCK)").arg(aTable));
            break;
    }
}

// A null shop means the chain-wide row; for example, id 5 with shop 3 gives "counter 5 of shop 3".
QString CounterText(const QVariant& aId, const QVariant& aShop) {
    return aShop.isNull() ? QStringLiteral("the chain-wide counter %1").arg(aId.toString())
                          : QStringLiteral("counter %1 of shop %2").arg(aId.toString(), aShop.toString());
}

// Every counter listed more than once becomes one row with the highest value.
QStringList MergeDuplicateCounters(db::TSqlConnection& aConn) {
    struct TGroup {
        QVariant Id;
        QVariant Shop;
    };
    QList<TGroup> groups;
    {
        // The query is closed at the end of this block, before any row is deleted or inserted.
        QSqlQuery q = aConn.Query(QStringLiteral(
            "select F_ID, F_SHOPID from T_AUTOID group by F_ID, F_SHOPID having count(*) > 1"));
        while (q.next()) groups.push_back({q.value(0), q.value(1)});
    }
    QStringList done;
    for (const TGroup& g : groups) {
        db::TSqlParams params{{QStringLiteral("id"), g.Id}};
        // A null shop needs "is null", because "= :shop" never matches a null.
        QString where = QStringLiteral("F_ID = :id and F_SHOPID is null");
        if (!g.Shop.isNull()) {
            where = QStringLiteral("F_ID = :id and F_SHOPID = :shop");
            params << db::TSqlParam{QStringLiteral("shop"), g.Shop};
        }
        QStringList values;
        QStringList columns;
        QVariantList kept;
        {
            // Rows come highest F_VALUE first, so every column of the first record goes into kept
            // and is re-inserted. Every row's F_VALUE is gathered for the log.
            QSqlQuery q = aConn.Query(
                QStringLiteral("select * from T_AUTOID where %1 order by F_VALUE desc").arg(where), params);
            while (q.next()) {
                const QSqlRecord record = q.record();
                if (columns.isEmpty()) {
                    for (int i = 0; i < record.count(); ++i) {
                        columns << record.fieldName(i);
                        kept << record.value(i);
                    }
                }
                values << (record.value(QStringLiteral("F_VALUE")).isNull()
                               ? QStringLiteral("NULL")
                               : record.value(QStringLiteral("F_VALUE")).toString());
            }
        }
        if (columns.isEmpty()) continue;
        // All duplicates are removed. The kept row is then inserted with markers c0, c1, ... bound
        // to its columns in order; three columns give values (:c0, :c1, :c2).
        aConn.Exec(QStringLiteral("delete from T_AUTOID where %1").arg(where), params);
        db::TSqlParams row;
        QStringList markers;
        for (int i = 0; i < columns.size(); ++i) {
            const QString name = QStringLiteral("c%1").arg(i);
            markers << u':' + name;
            row << db::TSqlParam{name, kept.at(i)};
        }
        aConn.Exec(QStringLiteral("insert into T_AUTOID (%1) values (%2)")
                       .arg(columns.join(QStringLiteral(", ")), markers.join(QStringLiteral(", "))),
                   row);
        // values.front() is the highest value, which the merged row holds. Values 12 and 7 give
        // "listed 2 times (values 12, 7); merged into one row at 12".
        done << QStringLiteral("T_AUTOID: %1 was listed %2 times (values %3); merged into one row at %4")
                    .arg(CounterText(g.Id, g.Shop))
                    .arg(values.size())
                    .arg(values.join(QStringLiteral(", ")), values.front());
    }
    return done;
}

}  // namespace

QStringList UpgradeSchema(db::TSqlConnection& aConn, TRole aRole) {
    struct TMissing {
        const TTableDef* Table;
        QList<const TIndexDef*> Indexes;
    };
    // Lists the role's existing non-view tables together with the unique indexes each one lacks;
    // tables that lack none are left out. It runs once before locking and once after.
    const auto missing = [&] {
        QList<TMissing> out;
        for (const TTableDef& t : Catalogue()) {
            if (!t.InRole(aRole) || t.IsView || !aConn.FindTable(t.Name)) continue;
            TMissing m{&t, {}};
            for (const TIndexDef& ix : t.Indexes)
                if (ix.Unique && !HasIndex(aConn, t.Name, ix.Name)) m.Indexes << &ix;
            if (!m.Indexes.isEmpty()) out << m;
        }
        return out;
    };
    // The usual case, a database that is up to date, takes no lock.
    const QList<TMissing> before = missing();
    if (before.isEmpty()) return {};

    QStringList done;
    // Commit is reached only if every step before it returned.
    db::TTransaction tx(aConn);
    for (const TMissing& m : before) LockTable(aConn, m.Table->Name);
    // Another server may have done it meanwhile.
    for (const TMissing& m : missing()) {
        // Duplicates must go before T_AUTOID's unique key is built, or creating it would fail on
        // them.
        if (m.Table->Name == QLatin1String("T_AUTOID")) done << MergeDuplicateCounters(aConn);
        for (const TIndexDef* ix : m.Indexes) {
            aConn.QueryRaw(CreateIndexSql(*m.Table, *ix));
            done << QStringLiteral("%1: made the unique key %2").arg(m.Table->Name, ix->Name);
        }
    }
    // Retired indexes are dropped only after the new keys exist. SQL Server's DROP INDEX names the
    // table; the other drivers name only the index.
    for (const TRetiredIndex& r : kRetiredIndexes) {
        const QString table = QString::fromLatin1(r.Table);
        const QString name = QString::fromLatin1(r.Name);
        if (!aConn.FindTable(table) || !HasIndex(aConn, table, name)) continue;
        aConn.QueryRaw(aConn.Kind() == TDriverKind::SqlServer
                           ? QStringLiteral("DROP INDEX %1 ON %2").arg(name, table)
                           : QStringLiteral("DROP INDEX %1").arg(name));
        done << QStringLiteral("%1: dropped the index %2 (the unique key stands in for it)").arg(table, name);
    }
    tx.Commit();
    // The cached metadata was read before these changes.
    aConn.ClearMetaCache();
    return done;
}

}  // namespace nuv::schema
