// The row scope of a shop's session: which statements pass, how reads and writes are confined, and what is
// refused, with the real access map of headquarters.
#include <gtest/gtest.h>

#include "platform/db/RowScope.h"
#include "schema/SchemaAccess.h"

using namespace nuv;
using namespace nuv::db;

namespace {

// TShopScope is the test's TRowScope. It reports a fixed shop and takes each table's reach from
// schema::ShopReach, asking for the shared form only for T_GOODS and only when aSharedGoods is
// set.
class TShopScope final : public TRowScope {
  public:
    explicit TShopScope(QString aShop, bool aSharedGoods = false)
        : FShop(std::move(aShop)), FSharedGoods(aSharedGoods) {}
    const QString& Shop() const override { return FShop; }
    const TTableReach* Reach(const QString& aTable) const override {
        // The table name is compared without regard to case, so t_goods also selects the shared
        // reach.
        return schema::ShopReach(
            aTable, FSharedGoods && aTable.compare(QLatin1String("T_GOODS"), Qt::CaseInsensitive) == 0);
    }

  private:
    QString FShop;
    bool FSharedGoods;
};

// kMine is the filter put on each read of a table in reach: rows of the session's shop, bound
// through :nuv_scope_shop, plus rows whose F_SHOPID is null.
const QString kMine = QStringLiteral("(F_SHOPID = :nuv_scope_shop or F_SHOPID is null)");

// Scoped rewrites a statement for shop S01 through ScopeStatement and returns only the Sql member
// of the result.
QString Scoped(const QString& aSql, const TSqlParams& aParams = {}, TDriverKind aKind = TDriverKind::SQLite) {
    const TShopScope scope(QStringLiteral("S01"));
    return ScopeStatement(aSql, aParams, scope, aKind).Sql;
}

// Each table in reach is replaced by a derived table filtered with kMine. It keeps the name the
// rest of the statement uses: its alias if it has one, otherwise the bare table name. So
// main.T_CHECKOUT and the quoted "T_TEABILL" get the aliases T_CHECKOUT and T_TEABILL.
// Sub-queries, CTE bodies and IN lists are rewritten too, and the third case shows a trailing
// semicolon being dropped.
TEST(RowScope, ReadsSeeOnlyTheRowsInReach) {
    struct TCase {
        const char* Sql;
        QString Expected;
    };
    const TCase cases[] = {
        {"select * from T_CHECKOUT where F_ID = :a",
         "select * from (select * from T_CHECKOUT where " + kMine + ") T_CHECKOUT where F_ID = :a"},
        {"select c.F_ID from T_CHECKOUT c where c.F_ID = :a",
         "select c.F_ID from (select * from T_CHECKOUT where " + kMine + ") c where c.F_ID = :a"},
        {"select count(*) from T_RECEIVE where F_CHECKOUTID in (select F_ID from T_CHECKOUT where F_X = 1);",
         "select count(*) from (select * from T_RECEIVE where " + kMine +
             ") T_RECEIVE where F_CHECKOUTID in (select F_ID from (select * from T_CHECKOUT where " + kMine +
             ") T_CHECKOUT where F_X = 1)"},
        {"select * from T_RECEIVE r inner join T_CONSUME as c on c.F_RECEIVEID = r.F_ID, \"T_TEABILL\"",
         "select * from (select * from T_RECEIVE where " + kMine +
             ") r inner join (select * from T_CONSUME where " + kMine +
             ") as c on c.F_RECEIVEID = r.F_ID, (select * from \"T_TEABILL\" where " + kMine + ") T_TEABILL"},
        // Tables every shop reads whole stay as they are; so do CTEs and FROMs inside functions.
        {"select * from T_SHOP where F_ID = :a", "select * from T_SHOP where F_ID = :a"},
        {"with x as (select F_ID from main.T_CHECKOUT) select * from x",
         "with x as (select F_ID from (select * from main.T_CHECKOUT where " + kMine +
             ") T_CHECKOUT) select * from x"},
        {"select extract(day from F_DATETIME) from T_MONEYLOG where F_A is distinct from F_B",
         "select extract(day from F_DATETIME) from (select * from T_MONEYLOG where " + kMine +
             ") T_MONEYLOG where F_A is distinct from F_B"},
        {"select * from (select F_ID from T_CLIENT) x limit 10",
         "select * from (select F_ID from (select * from T_CLIENT where " + kMine + ") T_CLIENT) x limit 10"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Scoped(QString::fromUtf8(c.Sql)).toStdString(), c.Expected.toStdString()) << c.Sql;
}

// Writes are confined by appending the shop condition with "and" after the statement's own WHERE,
// which is wrapped in parentheses so that an "or" inside cannot bypass it. A delete with no WHERE
// gets one. Deletes here get the strict F_SHOPID = :nuv_scope_shop, the two updates get kMine, and
// sub-queries inside a write are scoped as reads.
TEST(RowScope, WritesAreConfinedToTheRowsInReach) {
    // :s binds S01, the session's own shop. That is why setting F_SHOPID = :s in an update, or
    // inserting :s or the literal 'S01', passes unchanged. :a is an ordinary key.
    const TSqlParams own{{"a", "X1"}, {"s", "S01"}};
    struct TCase {
        const char* Sql;
        QString Expected;
    };
    const TCase cases[] = {
        {"delete from T_CHECKOUT where F_SHOPID = :s",
         "delete from T_CHECKOUT where (F_SHOPID = :s) and F_SHOPID = :nuv_scope_shop"},
        {"delete from T_WORKERQUEUE", "delete from T_WORKERQUEUE where F_SHOPID = :nuv_scope_shop"},
        {"DELETE FROM T_RECEIVE WHERE F_ID in (select F_RECEIVEID from T_CONSUME)",
         "DELETE FROM T_RECEIVE WHERE (F_ID in (select F_RECEIVEID from (select * from T_CONSUME where " +
             kMine + ") T_CONSUME)) and F_SHOPID = :nuv_scope_shop"},
        {"update T_AUTOID set F_VALUE = F_VALUE + 1 where F_ID = :a and F_SHOPID is null",
         "update T_AUTOID set F_VALUE = F_VALUE + 1 where (F_ID = :a and F_SHOPID is null) and " + kMine},
        {"update T_CHECKOUT set F_SHOPID = :s, F_GATHERING = 1 where F_ID = :a",
         "update T_CHECKOUT set F_SHOPID = :s, F_GATHERING = 1 where (F_ID = :a) and " + kMine},
        {"insert into T_CHECKOUT (F_ID, F_SHOPID) values (:a, :s), ('X2', 'S01')",
         "insert into T_CHECKOUT (F_ID, F_SHOPID) values (:a, :s), ('X2', 'S01')"},
        {"insert into T_AUTOID (F_ID, F_VALUE) values (:a, 1) on conflict do nothing",
         "insert into T_AUTOID (F_ID, F_VALUE) values (:a, 1) on conflict do nothing"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Scoped(QString::fromUtf8(c.Sql), own).toStdString(), c.Expected.toStdString()) << c.Sql;
}

// Each statement must throw ERowScope rather than be rewritten. :other binds S02, a different
// shop, so any insert, update or delete that would place rows under it is refused. Other refusals
// cover a shop column copied from another column, an insert without a column list or from a
// select, an upsert that updates, and an update joined to another table.
TEST(RowScope, RefusesWhatReachesBeyondTheShop) {
    const TSqlParams params{{"a", "X1"}, {"other", "S02"}, {"none", QVariant()}};
    const char* refused[] = {
        // The registry, system catalogues, functions as tables, other schemas.
        "select * from T_COMPUTERLIST",
        "select F_ID from T_SHOP union select F_INSTALLATIONID from T_COMPUTERLIST",
        "select * from sqlite_master",
        "select * from main.sqlite_master",
        "select * from temp.T_CHECKOUT",
        "select * from pragma_table_info('T_SHOP')",
        "select * from generate_series(1, 1000000000)",
        "select * from T_MODIFYLOG_SEQ",
        // Statements other than a read or a write of rows; a second statement.
        "pragma table_info(T_SHOP)",
        "attach database 'x.db' as x",
        "select 1; delete from T_CHECKOUT",
        "select * into T_COPY from T_CHECKOUT",
        "with d as (delete from T_CHECKOUT returning *) select * from d",
        // A WITH query named as a table, so that a reference before it would read the real one.
        "with a as (select * from T_CHECKOUT), T_CHECKOUT as (select 1) select * from a",
        // Text the tokenizer could read otherwise than the database: nested comments, escaped literals.
        "select * from T_SHOP /* /* */ where 1 = 1 */",
        // Writes out of reach.
        "delete from T_SHOP where F_ID = :other",
        "update T_SHOP set F_NAME = 'x'",
        "insert into T_SHOP (F_ID, F_NAME) values ('S9', 'x')",
        "update T_CHECKOUT set F_SHOPID = :other where F_ID = :a",
        "update T_CHECKOUT set F_SHOPID = F_CLIENTID where F_ID = :a",
        "insert into T_CHECKOUT (F_ID, F_SHOPID) values (:a, :other)",
        "insert into T_CHECKOUT (F_ID, F_SHOPID) values (:a, 'S01'), ('X2', 'S02')",
        "insert into T_ROOMFORSHOW (F_ID, F_VALUE) values (:other, 'x')",
        "insert into T_CHECKOUT select * from T_CHECKOUT",
        "insert into T_CHECKOUT values (:a, :other)",
        "insert into T_AUTOID (F_ID, F_VALUE) values (:a, 1) on conflict (F_ID) do update set F_VALUE = 9",
        "delete from T_CLIENT where F_ID = :a",
        "delete from T_COMPUTERLIST",
        "update T_CHECKOUT set F_A = 1 from T_SHOP where T_SHOP.F_ID = T_CHECKOUT.F_SHOPID",
    };
    // ERowScope must be the thrown type; a statement that passes, or that throws something else,
    // fails with the statement shown.
    for (const char* sql : refused) EXPECT_THROW(Scoped(QString::fromUtf8(sql), params), ERowScope) << sql;
    // PostgreSQL reads escapes in E'...', which hide a quote from this tokenizer.
    EXPECT_THROW(Scoped(QStringLiteral("select E'\\'' from T_SHOP"), {}, TDriverKind::PostgreSQL), ERowScope);
}

// With sharing on, T_GOODS is read whole and the text comes back unchanged. Without sharing, the
// same read is rewritten and UsesShop is set, showing that the result refers to the shop.
TEST(RowScope, ASharedBaseTableIsReadWhole) {
    const TShopScope scope(QStringLiteral("S01"), true);
    EXPECT_EQ(ScopeStatement(QStringLiteral("select * from T_GOODS"), {}, scope, TDriverKind::SQLite).Sql,
              QStringLiteral("select * from T_GOODS"));
    const TShopScope unshared(QStringLiteral("S01"));
    EXPECT_TRUE(
        ScopeStatement(QStringLiteral("select * from T_GOODS"), {}, unshared, TDriverKind::SQLite).UsesShop);
}

}  // namespace
