// Confines the statements of a connection to the rows one session may reach: while a row scope is set on a
// TSqlConnection, every statement it runs is read with the SQL tokenizer, each table it names is looked up
// in the scope, reads see only the rows the scope reaches (a table becomes a derived table filtered by its
// shop column), and writes are confined by their WHERE or refused. What cannot be read with certainty is
// refused: this is a guard, not a SQL parser. Any thread; a scope object is immutable once made.
#pragma once

#include <QString>

#include <cstdint>

#include "platform/db/ConnectParams.h"
#include "platform/db/DbError.h"
#include "platform/db/SqlParams.h"

namespace nuv::db {

// Which rows of a table a verb may reach.
enum class TRowReach : std::uint8_t {
    None,          // none: the verb is refused on the table
    Own,           // the rows whose shop column is the scope's shop
    OwnAndShared,  // those and the rows whose shop column is null (the chain-wide rows)
    All            // every row
};

struct TTableReach {
    TRowReach Read = TRowReach::None;
    TRowReach Insert = TRowReach::None;  // judged by the shop column of the new row
    TRowReach Update = TRowReach::None;  // the rows an UPDATE may touch, and what it may set the column to
    TRowReach Delete = TRowReach::None;
    // The column that tells whose a row is; needed unless every reach is None or All.
    QString ShopColumn;
};

class TRowScope {
  public:
    virtual ~TRowScope() = default;
    // The shop of the session; never empty.
    virtual const QString& Shop() const = 0;
    // The reach of a table or view (name as written, any case); nullptr: out of reach altogether.
    virtual const TTableReach* Reach(const QString& aTable) const = 0;
    // Tests only: false leaves statements and saves unchecked here, so that what the database enforces by
    // itself (row-level security) can be shown alone.
    virtual bool CheckedHere() const { return true; }
};

// A statement refused for a scope: what it tried to reach, and why.
class ERowScope : public EBadInput {
  public:
    using EBadInput::EBadInput;
    const char* ClassName() const override { return "ERowScope"; }
};

// PostgreSQL enforces the same confinement with row-level security: a scoped statement runs in a transaction
// that took this role and named the shop in this setting (connections whose TConnectParams::RowSecurity is
// on; the policies come with the headquarters schema).
inline constexpr char kShopRowRole[] = "nuv_shop";
inline constexpr char kShopRowSetting[] = "nuv.shop";

// The parameter that the confined statement binds to the scope's shop.
inline constexpr char kScopeShopParam[] = "nuv_scope_shop";

struct TScopedStatement {
    QString Sql;
    // The statement binds kScopeShopParam: add it to the parameters.
    bool UsesShop = false;
};

// aSql (in the connection's dialect, ":name" parameters with values in aParams) as it may run for aScope.
// Throws ERowScope for a statement that names a table out of reach, writes rows out of reach, or cannot be
// read with certainty (several statements, a statement other than SELECT/WITH/INSERT/UPDATE/DELETE, a
// function or system object in FROM, a schema other than the default one, ...).
TScopedStatement ScopeStatement(const QString& aSql, const TSqlParams& aParams, const TRowScope& aScope,
                                TDriverKind aKind);

// The condition that keeps the rows of aReach (Own or OwnAndShared) for aColumn, with the shop as the
// parameter kScopeShopParam; for the delta applier, which binds its values by position, with "?".
QString ScopeCondition(const QString& aColumn, TRowReach aReach, bool aPositional = false);

// Whether a value of the shop column (null: aIsNull) is in aReach for the shop. Shop IDs compare as
// written, trailing blanks aside.
bool ShopValueInReach(TRowReach aReach, bool aIsNull, const QString& aValue, const QString& aShop);

}  // namespace nuv::db
