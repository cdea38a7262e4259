// DDL of the shop and headquarters databases per dialect (tables, indexes, modify-log counters and triggers,
// views) and creating a database from it. DDL rendering: any thread; CreateSchema: the connection's thread.
#pragma once

#include <QString>
#include <QStringList>

#include "platform/db/ConnectParams.h"
#include "schema/SchemaCatalog.h"

namespace nuv::db {
class TSqlConnection;
}

namespace nuv::schema {

// The column type as the dialect writes it ("VARCHAR(40)", "numeric(19,4)", "nvarchar(40)").
QString ColumnTypeSql(const TColumnDef& aColumn, db::TDriverKind aKind);

// The statement that creates the index (in every dialect).
QString CreateIndexSql(const TTableDef& aTable, const TIndexDef& aIndex);

// Every statement that creates the role's database, in order.
QStringList DdlStatements(TRole aRole, db::TDriverKind aKind);
// The same as one script: statements ended by ";" (SQLite, PostgreSQL) or separated by "GO" lines (SQL
// Server).
QString DdlScript(TRole aRole, db::TDriverKind aKind);

// Creates the role's tables, counters, triggers and views in one transaction. Refuses with EBadInput, before
// anything is written, when the database already holds one of the catalogue's tables. Throws EDbException
// when a statement fails (nothing is left behind).
void CreateSchema(db::TSqlConnection& aConn, TRole aRole);

}  // namespace nuv::schema
