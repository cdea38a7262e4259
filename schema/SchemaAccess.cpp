// The access map itself. A shop's session reaches its own rows (F_SHOPID = its shop) and the chain-wide
// rows (F_SHOPID null) of what its jobs read; it adds and changes rows of its own where its jobs upload, and
// the chain-wide rows its checkouts legitimately change (member accounts and time cards, shared ID
// counters) only by update; it deletes only rows of its own. Everything else is refused.
#include "schema/SchemaAccess.h"

#include "platform/db/SqlConnection.h"
#include "schema/SchemaCatalog.h"

#include <QHash>

namespace nuv::schema {

namespace {

using R = db::TRowReach;

struct TEntry {
    db::TTableReach Reach;
    // The reach when headquarters shares the (base) table among all shops.
    db::TTableReach Shared;
};

db::TTableReach Make(R aRead, R aInsert, R aUpdate, R aDelete, const char* aColumn = "F_SHOPID") {
    db::TTableReach r;
    r.Read = aRead;
    r.Insert = aInsert;
    r.Update = aUpdate;
    r.Delete = aDelete;
    r.ShopColumn = QString::fromLatin1(aColumn);
    return r;
}

class TMap {
  public:
    TMap() {
        // A checkout and its rows: added and changed as the shop's own; a row without a shop is the chain's
        // by convention and stays reachable, so that rows a cashier program wrote without one still go up and
        // are found again. Deleted only as the shop's own.
        const db::TTableReach checkout = Make(R::OwnAndShared, R::OwnAndShared, R::OwnAndShared, R::Own);
        for (const char* t :
             {"T_CHECKOUT", "T_CHECKOUTPAYMENT", "T_CREDIT", "T_RECEIVE", "T_RECEIVE_PREPAY", "T_CONSUME",
              "T_CONSUMEWORKER", "T_CONSUMECASEHISTORY", "T_GRATISTCONSUME", "T_TEABILL", "T_BathAmount",
              "T_OverNightAmount", "T_WORKERQUEUESTATISTICS", "T_WORKERQUEUESTATISTICS_H",
              "T_WORKERSATISFIED", "T_DESTINE", "T_TICKET", "T_WeiXinPay"})
            Add(t, checkout);
        // Logs that go up and the state a shop keeps at headquarters: its jobs always name the shop, so they
        // write only rows of their own.
        const db::TTableReach shopState = Make(R::OwnAndShared, R::Own, R::Own, R::Own);
        for (const char* t :
             {"T_MONEYLOG", "T_UPDATELOG", "T_MicroPay", "T_DELETE_CHECKOUT", "T_DELETE_RECEIVE",
              "T_DELETE_CONSUME", "T_DELETE_CONSUMEWORKER", "T_ATTENDANCE", "T_AwokeCheckout", "T_DISPOSE",
              "T_WORKERQUEUE", "T_EVERYSINGLEDAY", "T_SYN_BUSINESS", "T_SYN_BILL", "T_SATISFYCARD"})
            Add(t, shopState);

        // Base tables come down: read only. Shared among all shops, every row.
        const db::TTableReach base = Make(R::OwnAndShared, R::None, R::None, R::None);
        const db::TTableReach sharedBase = Make(R::All, R::None, R::None, R::None);
        for (const char* t : {"T_GOODS", "T_GOODSTIMEMODELDETAIL", "T_CARDTYPE", "T_HEADSHIP", "T_WORKER",
                              "T_USER", "T_MONTHFINANCIAL"})
            Add(t, base, sharedBase);
        // The room and hand-brand states of the shop go up; the last-run time is a parameter row.
        for (const char* t : {"T_ROOM", "T_HANDBRAND", "T_WORKERQUEUEPARAMETER"})
            Add(t, Make(R::OwnAndShared, R::None, R::Own, R::None), Make(R::All, R::None, R::Own, R::None));
        // A checkout changes its member's account and time cards, and sells new time cards: by update (and
        // insert), never delete. A member of a shared table may check out in any shop.
        for (const char* t : {"T_CLIENT", "T_MEMBERBYTIME"})
            Add(t, Make(R::OwnAndShared, R::OwnAndShared, R::OwnAndShared, R::None),
                Make(R::All, R::OwnAndShared, R::All, R::None));

        // What every shop reads whole: the chain's parameters, shops and synchronization lists.
        const db::TTableReach readAll = Make(R::All, R::None, R::None, R::None, "");
        for (const char* t : {"T_SYSTEM", "T_SHOP", "T_SYN_BASETABLE", "T_UPDATEINDEX"}) Add(t, readAll);
        // The modify log: every entry is read (entries of shared tables name the changed row's shop); a
        // shop deletes its own old entries.
        Add("T_MODIFYLOG", Make(R::All, R::None, R::None, R::Own));
        // ID counters: the shop's own and the shared ones, reserved and raised by update; never deleted.
        Add("T_AUTOID", Make(R::OwnAndShared, R::OwnAndShared, R::OwnAndShared, R::None));
        // The room display: one row per shop, keyed by the shop.
        Add("T_ROOMFORSHOW", Make(R::Own, R::Own, R::Own, R::Own, "F_ID"));
        // The shop's own status report for the fleet page (its backlog and its jobs' last runs): one row
        // per shop, written by that shop only.
        Add("T_HQ_SHOPREPORT", Make(R::Own, R::Own, R::Own, R::None));

        // Headquarters' reminder sources and the views that count a checkout's rows: read only.
        for (const char* t :
             {"T_CARDCHANGE", "T_CLIENTCARD", "T_CLIENTCOMMEMORATE", "T_MEMBERIDEA", "T_CLIENTVISIT",
              "T_DYEBURN", "T_EXPENSES", "T_SUPPLEMENT", "T_NOTICE", "T_CLIENTPROMOTION", "T_STORAGE",
              "T_TALK", "T_WORKERLEAVE", "T_WORKERCOMMEMORATE", "T_WORKERDIMISSION", "V_ReceiveCheckOut",
              "V_ConsumeCheckOut", "V_ConsumeWorkerCheckOut", "V_GRATISTCONSUMEbyCheckout"})
            Add(t, base);
        // Not listed, so out of reach: T_COMPUTERLIST (which computer is which shop, and its key),
        // T_MODIFYLOG_SEQ (the modify log's counters, written by triggers only) and T_HQ_SESSION (the
        // sessions of every shop).
    }

    const db::TTableReach* Find(const QString& aTable, bool aShared) const {
        const auto it = FEntries.constFind(aTable.toUpper());
        if (it == FEntries.constEnd()) return nullptr;
        return aShared ? &it->Shared : &it->Reach;
    }

    QStringList Tables() const {
        QStringList out;
        for (const TTableDef& t : Catalogue())
            if (FEntries.contains(t.Name.toUpper()) && t.InHq) out << t.Name;
        return out;
    }

  private:
    void Add(const char* aTable, const db::TTableReach& aReach) { Add(aTable, aReach, aReach); }
    void Add(const char* aTable, const db::TTableReach& aReach, const db::TTableReach& aShared) {
        const QString name = QString::fromLatin1(aTable);
        // The map names only what the catalogue has, at headquarters.
        const TTableDef* def = FindTableDef(name);
        Q_ASSERT(def && def->InHq);
        static_cast<void>(def);
        FEntries.insert(name.toUpper(), TEntry{aReach, aShared});
    }

    QHash<QString, TEntry> FEntries;
};

const TMap& Map() {
    static const TMap map;
    return map;
}

}  // namespace

const db::TTableReach* ShopReach(const QString& aTable, bool aShared) {
    return Map().Find(aTable, aShared);
}

QStringList ShopReachTables() {
    return Map().Tables();
}

namespace {

// The policy condition of a reach, for PostgreSQL (lower-case names as the DDL makes them).
QString PgCondition(db::TRowReach aReach, const QString& aColumn) {
    const QString column = aColumn.toLower();
    const QString shop =
        QStringLiteral("current_setting('%1', true)").arg(QLatin1String(db::kShopRowSetting));
    switch (aReach) {
        case R::None:
            return QStringLiteral("false");
        case R::Own:
            return QStringLiteral("%1 = %2").arg(column, shop);
        case R::OwnAndShared:
            return QStringLiteral("(%1 = %2 OR %1 IS NULL)").arg(column, shop);
        case R::All:
            return QStringLiteral("true");
    }
    return QStringLiteral("false");
}

// The condition of one verb: the table's own reach, or, while headquarters shares the base table among all
// shops (T_SYN_BASETABLE), the shared reach.
QString PgVerbCondition(const QString& aTable, R aReach, R aShared, const QString& aColumn) {
    const QString own = PgCondition(aReach, aColumn);
    if (aShared == aReach) return own;
    return QStringLiteral(
               "(%1 OR (%2 AND EXISTS (SELECT 1 FROM t_syn_basetable b WHERE upper(b.f_tablename) = '%3' "
               "AND b.f_isfiltershopid = 0)))")
        .arg(own, PgCondition(aShared, aColumn), aTable.toUpper());
}

}  // namespace

QStringList RowSecurityStatements() {
    const QString role = QString::fromLatin1(db::kShopRowRole);
    QStringList out;
    // Roles belong to the whole cluster: another database may have made it, or be making it now.
    out << QStringLiteral(
               "DO $$\nBEGIN\n    BEGIN\n        CREATE ROLE %1 NOLOGIN;\n    EXCEPTION WHEN "
               "duplicate_object "
               "OR unique_violation THEN NULL;\n    END;\n    IF NOT pg_has_role(current_user, '%1', "
               "'MEMBER') "
               "THEN\n        EXECUTE format('GRANT %1 TO %I', current_user);\n    END IF;\nEND\n$$")
               .arg(role);
    for (const TTableDef& t : Catalogue()) {
        if (!t.InHq) continue;
        const QString name = t.Name.toLower();
        const db::TTableReach* reach = ShopReach(t.Name);
        const db::TTableReach* shared = ShopReach(t.Name, true);
        if (t.IsView) {
            // A view reads with its owner's rights unless told otherwise: then no policy would hold.
            out << QStringLiteral("ALTER VIEW %1 SET (security_invoker = true)").arg(name);
            out << QStringLiteral("REVOKE ALL ON %1 FROM %2").arg(name, role);
            if (reach) out << QStringLiteral("GRANT SELECT ON %1 TO %2").arg(name, role);
            continue;
        }
        out << QStringLiteral("ALTER TABLE %1 ENABLE ROW LEVEL SECURITY").arg(name);
        out << QStringLiteral("REVOKE ALL ON %1 FROM %2").arg(name, role);
        const struct {
            const char* Verb;
            R db::TTableReach::*Member;
        } verbs[] = {{"SELECT", &db::TTableReach::Read},
                     {"INSERT", &db::TTableReach::Insert},
                     {"UPDATE", &db::TTableReach::Update},
                     {"DELETE", &db::TTableReach::Delete}};
        for (const auto& v : verbs) {
            const QString policy = QStringLiteral("nuv_shop_%1").arg(QString::fromLatin1(v.Verb).toLower());
            out << QStringLiteral("DROP POLICY IF EXISTS %1 ON %2").arg(policy, name);
            // Not in the map, or not this verb: no grant, no policy (the registry, the log's counters).
            if (!reach || (reach->*v.Member == R::None && shared->*v.Member == R::None)) continue;
            const QString condition =
                PgVerbCondition(t.Name, reach->*v.Member, shared->*v.Member, reach->ShopColumn);
            const QString verb = QString::fromLatin1(v.Verb);
            if (verb == u"INSERT")
                out << QStringLiteral("CREATE POLICY %1 ON %2 FOR INSERT TO %3 WITH CHECK (%4)")
                           .arg(policy, name, role, condition);
            else if (verb == u"UPDATE")
                out << QStringLiteral("CREATE POLICY %1 ON %2 FOR UPDATE TO %3 USING (%4) WITH CHECK (%4)")
                           .arg(policy, name, role, condition);
            else
                out << QStringLiteral("CREATE POLICY %1 ON %2 FOR %3 TO %4 USING (%5)")
                           .arg(policy, name, verb, role, condition);
            out << QStringLiteral("GRANT %1 ON %2 TO %3").arg(verb, name, role);
        }
    }
    return out;
}

void ApplyRowSecurity(db::TSqlConnection& aConn) {
    if (aConn.Kind() != db::TDriverKind::PostgreSQL)
        throw db::EBadInput(QStringLiteral("row-level security is made for PostgreSQL only"));
    db::TTransaction tx(aConn);
    for (const QString& s : RowSecurityStatements()) aConn.QueryRaw(s);
    tx.Commit();
}

bool HasRowSecurity(db::TSqlConnection& aConn) {
    if (aConn.Kind() != db::TDriverKind::PostgreSQL) return false;
    return aConn.SelectOne(
                    QStringLiteral("select count(*) from pg_policies where policyname = 'nuv_shop_select' "
                                   "and tablename = 't_checkout'"))
                   .toInt() > 0 &&
           aConn.SelectOne(QStringLiteral("select count(*) from pg_roles where rolname = :r"),
                           {{QStringLiteral("r"), QString::fromLatin1(db::kShopRowRole)}})
                   .toInt() > 0;
}

}  // namespace nuv::schema
