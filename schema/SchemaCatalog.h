// The catalogue of every table and view of the shop and headquarters databases: columns, types, sizes,
// not-null, keys, indexes, and which tables write the modify log. Constant data; any thread.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "platform/db/TableMeta.h"

namespace nuv::schema {

// Which database a table belongs to.
enum class TRole { Shop, Hq };

QString RoleName(TRole aRole);  // "shop", "hq"

// What the modify-log triggers of a table record.
enum class TLogMode {
    None,
    // One entry per insert, update and delete: the base tables at headquarters, attendance in the shop.
    All,
    // Deletions only: receipts, whose log entries the other side reads as "delete these receipts".
    DeletesOnly
};

struct TColumnDef {
    QString Name;
    db::TColumnKind Kind = db::TColumnKind::String;
    int Size = 0;       // strings: characters
    int Precision = 0;  // decimals
    int Scale = 0;
    bool NotNull = false;
    bool Key = false;
    QString Default;  // an SQL literal valid in every dialect ("0", "'x'"), or empty
};

struct TIndexDef {
    QString Name;
    QStringList Columns;
    bool Unique = false;
    // A partial index: only the rows of this condition (plain SQL that every dialect reads the same way).
    QString Where;
};

struct TTableDef {
    QString Name;
    bool InShop = true;
    bool InHq = true;
    QList<TColumnDef> Columns;
    QList<TIndexDef> Indexes;
    TLogMode HqLog = TLogMode::None;
    TLogMode ShopLog = TLogMode::None;
    // The column whose value the modify log records (F_PK): the primary key, or the natural key of a table
    // whose rows are told apart by it together with F_SHOPID.
    QString LogKey;
    // Views: the SELECT that defines it, plain SQL that every dialect reads the same way.
    bool IsView = false;
    QString ViewSql;

    bool InRole(TRole aRole) const { return aRole == TRole::Shop ? InShop : InHq; }
    TLogMode LogMode(TRole aRole) const { return aRole == TRole::Shop ? ShopLog : HqLog; }
    const TColumnDef* Column(const QString& aName) const;  // case-insensitive
    QStringList KeyColumns() const;
};

// Every table and view in creation order (views after the tables they read).
const QList<TTableDef>& Catalogue();
// The table or view of that name (case-insensitive), or nullptr.
const TTableDef* FindTableDef(const QString& aName);
// The tables of a role that write the modify log there.
QList<const TTableDef*> LoggedTables(TRole aRole);

// The counter table behind the modify log's sequences: one row "*" for F_SYSINDEX and one per logged table
// for F_UPDATEINDEX. Updating a counter row locks it to the end of the transaction, so log entries become
// visible in the order of their numbers and a reader that has seen number N never later meets a smaller one.
inline constexpr char kSequenceTable[] = "T_MODIFYLOG_SEQ";
inline constexpr char kGlobalSequence[] = "*";

}  // namespace nuv::schema
