/*
 * Routes the rules' SQL helpers through one connection: a thread-local pointer, set by an open
 * read or write scope, makes this thread's name checks and selects run on that scope's connection
 * inside its transaction, and without a scope each call borrows a pool connection for its own
 * length. Scopes set the pointer only once their transaction has started, and clear it before
 * rolling back and returning the connection. Table and column names pass the catalogue check
 * before they are placed in SQL text.
 */
#include "sync/RuleSqlUnt.h"

#include "data/DBConnectionUnt.h"
#include "data/DBPoolUnt.h"
#include "platform/db/DbError.h"
#include "platform/db/IdList.h"
#include "platform/db/SelectPacket.h"
#include "platform/db/SqlConnection.h"
#include "util/DateFormatUnt.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"

#include <optional>

namespace nuv {
namespace {

// Tables that hold what admits a computer to headquarters; remote calls never name them.
const QStringList ClosedTables = {QStringLiteral("T_COMPUTERLIST")};

db::TSqlConnection& LoanedConnection(TDBConnectionLoan& aLoan) {
    if (!aLoan) throw ENuvException(QStringLiteral("无法取得数据库连接"));
    return aLoan->dbConn();
}

// The connection of this thread's open read scope, or nullptr.
thread_local db::TSqlConnection* GScopeConnection = nullptr;

// A loan of the pool, or the scope's connection while a read scope is open.
class TReadConnection {
  public:
    // Borrows only when no scope is open; inside a scope the loan stays empty, so a nested check
    // or select takes no second connection and sees the scope's snapshot.
    TReadConnection() {
        if (!GScopeConnection) FLoan.emplace(DBPool());
    }
    // The loan lives as long as this object, so the returned reference is good only while the
    // TReadConnection is alive.
    db::TSqlConnection& operator*() { return FLoan ? LoanedConnection(*FLoan) : *GScopeConnection; }

  private:
    std::optional<TDBConnectionLoan> FLoan;
};

}  // namespace

TRuleReadScope::TRuleReadScope() {
    if (GScopeConnection) return;  // the outer scope's connection and snapshot
    FPool = DBPool();
    FModule = FPool ? FPool->Lock() : nullptr;
    if (!FModule) throw ENuvException(QStringLiteral("无法取得数据库连接"));
    try {
        // A constructor that throws gets no destructor call, so the connection goes back to the
        // pool here before the error propagates.
        FModule->dbConn().StartReadTransaction();
    } catch (...) {
        FPool->Unlock(FModule);
        throw;
    }
    // Published last, once the transaction is open, so no read on this thread runs on this
    // connection outside the snapshot.
    GScopeConnection = &FModule->dbConn();
}

TRuleReadScope::~TRuleReadScope() {
    // A nested scope never took FModule, so it leaves the outer scope's pointer and connection
    // alone.
    if (!FModule) return;
    GScopeConnection = nullptr;
    FModule->dbConn().Rollback();
    FPool->Unlock(FModule);
}

TRuleWriteScope::TRuleWriteScope(const QStringList& aLockTables, int aLockWaitMs) {
    // Reads here would go to the open scope's connection rather than this transaction's, so any
    // open scope refuses a write scope.
    if (GScopeConnection) throw ENuvException(QStringLiteral("本线程已有打开的数据库事务"));
    FPool = DBPool();
    FModule = FPool ? FPool->Lock() : nullptr;
    if (!FModule) throw ENuvException(QStringLiteral("无法取得数据库连接"));
    db::TSqlConnection& conn = FModule->dbConn();
    try {
        if (conn.Kind() == db::TDriverKind::SqlServer) {
            // Marked before the first SET, so Restore resets the session even when only the first
            // statement got through.
            FSessionChanged = true;
            conn.QueryRaw(QStringLiteral("SET LOCK_TIMEOUT %1").arg(aLockWaitMs));
            // The victim of a deadlock with a cashier's transaction is this one.
            conn.QueryRaw(QStringLiteral("SET DEADLOCK_PRIORITY LOW"));
        }
        conn.StartTransaction();
        // Set before the lock tables are checked, so CheckedTableName runs on this connection
        // inside the transaction instead of borrowing another.
        GScopeConnection = &conn;
        QStringList tables;
        for (const QString& table : aLockTables) tables << CheckedTableName(table);
        if (conn.Kind() == db::TDriverKind::PostgreSQL && !tables.isEmpty()) {
            // SET LOCAL ends with the transaction, so PostgreSQL needs no Restore; a wait of 2000
            // gives lock_timeout = 2000 milliseconds.
            conn.QueryRaw(QStringLiteral("SET LOCAL lock_timeout = %1").arg(aLockWaitMs));
            conn.QueryRaw(QStringLiteral("LOCK TABLE ") + tables.join(QStringLiteral(", ")) +
                          QStringLiteral(" IN SHARE ROW EXCLUSIVE MODE"));
        } else if (conn.Kind() == db::TDriverKind::SqlServer) {
            for (const QString& table : tables) {
                // WHERE 1 = 0 reads no row, but TABLOCK with HOLDLOCK takes the table lock and
                // keeps it until the transaction ends.
                conn.QueryRaw(QStringLiteral("SELECT COUNT(*) FROM ") + table +
                              QStringLiteral(" WITH (TABLOCK, HOLDLOCK) WHERE 1 = 0"));
            }
        }
    } catch (...) {
        // The destructor's order: unpublish, roll back, reset the session, return the connection,
        // then rethrow.
        GScopeConnection = nullptr;
        conn.Rollback();
        Restore();
        FPool->Unlock(FModule);
        throw;
    }
}

TRuleWriteScope::~TRuleWriteScope() {
    if (!FModule) return;
    GScopeConnection = nullptr;
    FModule->dbConn().Rollback();
    Restore();
    FPool->Unlock(FModule);
}

// Returns the SQL Server session to the server's defaults before the connection goes back to the
// pool, so the next borrower does not inherit the short lock wait or the low deadlock priority.
// The flag is cleared first, so this runs at most once.
void TRuleWriteScope::Restore() {
    if (!FSessionChanged) return;
    FSessionChanged = false;
    try {
        db::TSqlConnection& conn = FModule->dbConn();
        if (!conn.IsOpen()) return;
        conn.QueryRaw(QStringLiteral("SET LOCK_TIMEOUT -1"));
        conn.QueryRaw(QStringLiteral("SET DEADLOCK_PRIORITY NORMAL"));
    } catch (...) {
        // A lost connection is opened anew with the server's defaults.
    }
}

int TRuleWriteScope::Exec(const QString& aSql, const TDynamicVariantArray& aNames,
                          const TDynamicVariantArray& aValues) {
    return FModule->dbConn().Exec(aSql, db::MakeParams(aNames, aValues));
}

void TRuleWriteScope::Commit() {
    FModule->dbConn().Commit();
}

db::TChangeStamp ScopeChangeStamp() {
    return GScopeConnection ? db::ChangeStampOf(*GScopeConnection) : db::TChangeStamp();
}

// The catalogue lookup runs first, so the closed list is matched against the catalogue's own name,
// ignoring case; any spelling of a closed table is refused.
QString CheckedTableName(const QString& aTable) {
    TReadConnection read;
    db::TSqlConnection& conn = *read;
    const db::TTableMeta& meta = conn.Table(aTable);
    for (const QString& closed : ClosedTables) {
        if (meta.Name.compare(closed, Qt::CaseInsensitive) == 0) {
            throw db::EBadInput(QStringLiteral("表 %1 不允许远程访问").arg(meta.Name));
        }
    }
    return conn.CheckedTable(aTable);
}

QString CheckedColumnName(const QString& aTable, const QString& aColumn) {
    TReadConnection read;
    return (*read).CheckedColumn(aTable, aColumn);
}

// The returned text and the appended names come from the same TSqlParams in the same order, so
// every placeholder has its bound value.
QString IdListParams(const QString& aIds, const QString& aPrefix, TDynamicVariantArray& aNames,
                     TDynamicVariantArray& aValues) {
    db::TSqlParams params;
    const QString inside = db::InListParams(db::ParseIdList(aIds), params, aPrefix);
    for (const db::TSqlParam& param : params) {
        aNames << param.Name;
        aValues << param.Value;
    }
    return inside;
}

QString ShopFilter(const QString& aShopID, TDynamicVariantArray& aNames, TDynamicVariantArray& aValues) {
    // Unlike TableRowsSql, an empty shop here matches only the rows without a shop, not every row.
    if (aShopID.isEmpty()) return QStringLiteral("F_SHOPID is null");
    aNames << QStringLiteral("F_SHOPID");
    aValues << aShopID;
    return QStringLiteral("F_SHOPID = :F_SHOPID");
}

QString TableRowsSql(const QString& aTable, const QString& aShopID, TDynamicVariantArray& aNames,
                     TDynamicVariantArray& aValues) {
    const QString sql = QStringLiteral("select * from ") + CheckedTableName(aTable);
    // The one exception to shop filtering: an empty shop selects every row.
    if (aShopID.isEmpty()) return sql;
    aNames << QStringLiteral("F_SHOPID");
    aValues << aShopID;
    return sql + QStringLiteral(" where F_SHOPID = :F_SHOPID");
}

dataset::TDataPacket SelectPacket(const QString& aSql, const TDynamicVariantArray& aNames,
                                  const TDynamicVariantArray& aValues) {
    TReadConnection read;
    return db::SelectPacket(*read, aSql, db::MakeParams(aNames, aValues));
}

dataset::TFieldDefs SelectRows(const QString& aSql, const TDynamicVariantArray& aNames,
                               const TDynamicVariantArray& aValues, const db::TFieldsSink& aOnFields,
                               const db::TRowSink& aOnRow) {
    TReadConnection read;
    return db::SelectRows(*read, aSql, db::MakeParams(aNames, aValues), aOnFields, aOnRow);
}

dataset::TDataPacket SelectNoRows(const QString& aTable) {
    TReadConnection read;
    return db::SelectNoRows(*read, aTable);
}

QString NowText() {
    return DateTimeText(Clock().Now());
}

dataset::TDataPacket SelectByKey(const QString& aTable, const QString& aColumn, const QString& aValue) {
    return SelectPacket(QStringLiteral("select * from ") + aTable + QStringLiteral(" where ") + aColumn +
                            QStringLiteral(" = :aValue"),
                        {QStringLiteral("aValue")}, {aValue});
}

dataset::TDataPacket SelectByKeyOrNothing(const QString& aTable, const QString& aColumn,
                                          const QString& aValue) {
    // An empty value runs no keyed select and returns the table's columns with no row.
    if (aValue.isEmpty()) return SelectNoRows(aTable);
    return SelectByKey(aTable, aColumn, aValue);
}

dataset::TDataPacket SelectByIdList(const QString& aTable, const QString& aColumn, const QString& aIds) {
    TDynamicVariantArray names, values;
    const QString ids = IdListParams(aIds, QStringLiteral("aIDS"), names, values);
    // No parameter means the list held no ID: no "in" select runs, and the columns come back with
    // no row.
    if (names.isEmpty()) return SelectNoRows(aTable);
    return SelectPacket(QStringLiteral("select * from ") + aTable + QStringLiteral(" where ") + aColumn +
                            QStringLiteral(" in (") + ids + QStringLiteral(")"),
                        names, values);
}

}  // namespace nuv
