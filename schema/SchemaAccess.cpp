// The access map itself. A shop's session reaches its own rows (F_SHOPID = its shop) and the chain-wide
// rows (F_SHOPID null) of what its jobs read; it adds and changes rows of its own where its jobs upload, and
// the chain-wide rows its checkouts legitimately change (member accounts and time cards, shared ID
// counters) only by update; it deletes only rows of its own. Everything else is refused.
#include "schema/SchemaAccess.h"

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
        // What a shop's checkouts, logs and state uploads write: added and changed as its own (a row
        // without a shop is the chain's by convention and stays reachable), deleted only as its own.
        const db::TTableReach shopData = Make(R::OwnAndShared, R::OwnAndShared, R::OwnAndShared, R::Own);
        for (const char* t :
             {"T_CHECKOUT", "T_CHECKOUTPAYMENT", "T_CREDIT", "T_RECEIVE", "T_RECEIVE_PREPAY", "T_CONSUME",
              "T_CONSUMEWORKER", "T_CONSUMECASEHISTORY", "T_GRATISTCONSUME", "T_TEABILL", "T_BathAmount",
              "T_OverNightAmount", "T_WORKERQUEUESTATISTICS", "T_WORKERQUEUESTATISTICS_H", "T_WORKERSATISFIED",
              "T_DESTINE", "T_TICKET", "T_WeiXinPay",
              // Logs that go up, and the state a shop keeps at headquarters.
              "T_MONEYLOG", "T_UPDATELOG", "T_MicroPay", "T_DELETE_CHECKOUT", "T_DELETE_RECEIVE",
              "T_DELETE_CONSUME", "T_DELETE_CONSUMEWORKER", "T_ATTENDANCE", "T_AwokeCheckout", "T_DISPOSE",
              "T_WORKERQUEUE", "T_EVERYSINGLEDAY", "T_SYN_BUSINESS", "T_SYN_BILL", "T_SATISFYCARD"})
            Add(t, shopData);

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

        // Headquarters' reminder sources and the views that count a checkout's rows: read only.
        for (const char* t : {"T_CARDCHANGE", "T_CLIENTCARD", "T_CLIENTCOMMEMORATE", "T_MEMBERIDEA", "T_CLIENTVISIT",
                              "T_DYEBURN", "T_EXPENSES", "T_SUPPLEMENT", "T_NOTICE", "T_CLIENTPROMOTION",
                              "T_STORAGE", "T_TALK", "T_WORKERLEAVE", "T_WORKERCOMMEMORATE", "T_WORKERDIMISSION",
                              "V_ReceiveCheckOut", "V_ConsumeCheckOut", "V_ConsumeWorkerCheckOut",
                              "V_GRATISTCONSUMEbyCheckout"})
            Add(t, base);
        // Not listed, so out of reach: T_COMPUTERLIST (which computer is which shop, and its key) and
        // T_MODIFYLOG_SEQ (the modify log's counters, written by triggers only).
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

}  // namespace nuv::schema
