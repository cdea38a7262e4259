// The tables and views themselves. Columns that the system's jobs read or write are named as they use them;
// the few others are what a real table of that kind needs (keys, links, amounts, times, remarks).
#include "schema/SchemaCatalog.h"

namespace nuv::schema {

namespace {

using K = db::TColumnKind;

// A column definition with setters that can be chained; it adds no fields, so pushing it into a
// QList<TColumnDef> keeps everything.
struct TCol : TColumnDef {
    // Size, precision and scale default to 0, and only the kinds that ColumnTypeSql sizes read
    // them.
    TCol(const char* aName, K aKind, int aSize = 0, int aPrecision = 0, int aScale = 0) {
        Name = QString::fromLatin1(aName);
        Kind = aKind;
        Size = aSize;
        Precision = aPrecision;
        Scale = aScale;
    }
    // A key column is always NOT NULL as well; several PK() columns in one table form a composite
    // key.
    TCol& PK() {
        Key = true;
        NotNull = true;
        return *this;
    }
    TCol& NN() {
        NotNull = true;
        return *this;
    }
    // The literal goes into DEFAULT as written, so a string would need its own quotes, as in
    // Def("'x'"); the catalogue here passes numbers only.
    TCol& Def(const char* aLiteral) {
        Default = QString::fromLatin1(aLiteral);
        return *this;
    }
};

// Size counts characters and becomes the length of VARCHAR, varchar or nvarchar.
TCol Str(const char* n, int size) {
    return TCol(n, K::String, size);
}
TCol Int(const char* n) {
    return TCol(n, K::Int32);
}
TCol Small(const char* n) {
    return TCol(n, K::Int16);
}
// Precision 19 and scale 4 are recorded, but ColumnTypeSql writes Currency as MONEY, numeric(19,4)
// or money without reading them.
TCol Money(const char* n) {
    return TCol(n, K::Currency, 0, 19, 4);
}
TCol Dec(const char* n, int p, int s) {
    return TCol(n, K::Decimal, 0, p, s);
}
TCol Stamp(const char* n) {
    return TCol(n, K::DateTime);
}
TCol Day(const char* n) {
    return TCol(n, K::Date);
}
TCol Clock(const char* n) {
    return TCol(n, K::Time);
}
TCol Memo(const char* n) {
    return TCol(n, K::Memo);
}
TCol Bytes(const char* n) {
    return TCol(n, K::Blob);
}
// The common columns of business rows.
TCol Id() {
    // Every table built on Id() has the single key F_ID, which Table() then takes as its log key;
    // its 40 characters match link columns such as F_CLIENTID and F_RECEIVEID.
    return Str("F_ID", 40).PK();
}
TCol Shop() {
    // Nullable, so a row may have no shop; tables that need one write Shop().NN() or Shop().PK().
    return Str("F_SHOPID", 10);
}
TCol Remark() {
    return Str("F_REMARK", 200);
}

// Collects tables in call order, and that order becomes the catalogue's creation order. Every
// method except Table, View and Take changes the table added last, so it must follow a Table or
// View call; on an empty list back() is undefined.
class TBuilder {
  public:
    // The log key is set only when exactly one column is a key. Tables with no key or with a
    // composite key keep it empty unless Base() names one.
    TBuilder& Table(const char* aName, std::initializer_list<TCol> aColumns) {
        TTableDef t;
        t.Name = QString::fromLatin1(aName);
        for (const TCol& c : aColumns) t.Columns.push_back(c);
        const QStringList keys = t.KeyColumns();
        if (keys.size() == 1) t.LogKey = keys.front();
        FTables.push_back(t);
        return *this;
    }
    // Removes the table from headquarters' DDL only; it stays in the catalogue, so the schema
    // hints still know its columns.
    TBuilder& ShopOnly() {
        FTables.back().InHq = false;
        return *this;
    }
    // Removes the table from the shop database's DDL only.
    TBuilder& HqOnly() {
        FTables.back().InShop = false;
        return *this;
    }
    // A base table: headquarters logs every change for the shops to fetch.
    TBuilder& Base(const char* aLogKey = nullptr) {
        // Sets only the headquarters side; the shop side keeps its mode. A log key given here
        // replaces the one Table() derived.
        FTables.back().HqLog = TLogMode::All;
        if (aLogKey) FTables.back().LogKey = QString::fromLatin1(aLogKey);
        return *this;
    }
    // Sets one side's log mode and leaves the other alone; T_RECEIVE calls it once for each role.
    TBuilder& Log(TRole aRole, TLogMode aMode) {
        (aRole == TRole::Shop ? FTables.back().ShopLog : FTables.back().HqLog) = aMode;
        return *this;
    }
    // An index name is UX_ or IX_, then the table, then the columns joined by underscores, so
    // Index({"F_TABLENAME", "F_UPDATEINDEX"}) on T_MODIFYLOG gives
    // IX_T_MODIFYLOG_F_TABLENAME_F_UPDATEINDEX. Two indexes of one table over the same columns
    // with the same uniqueness would get the same name.
    TBuilder& Index(std::initializer_list<const char*> aColumns, bool aUnique = false,
                    const char* aWhere = nullptr) {
        TIndexDef ix;
        for (const char* c : aColumns) ix.Columns << QString::fromLatin1(c);
        ix.Name = QStringLiteral("%1_%2_%3")
                      .arg(aUnique ? QStringLiteral("UX") : QStringLiteral("IX"), FTables.back().Name,
                           ix.Columns.join(u'_'));
        ix.Unique = aUnique;
        // The condition is stored as written, and CreateIndexSql appends it after WHERE.
        if (aWhere) ix.Where = QString::fromLatin1(aWhere);
        FTables.back().Indexes.push_back(ix);
        return *this;
    }
    // A view keeps the default of both roles and has no key, no log key and no logging. Its
    // columns describe what the SELECT returns, so lookups by name and kind work for views too.
    TBuilder& View(const char* aName, const char* aSql, std::initializer_list<TCol> aColumns) {
        TTableDef t;
        t.Name = QString::fromLatin1(aName);
        t.IsView = true;
        t.ViewSql = QString::fromLatin1(aSql);
        for (const TCol& c : aColumns) t.Columns.push_back(c);
        FTables.push_back(t);
        return *this;
    }
    // Moves the list out, leaving the builder empty.
    QList<TTableDef> Take() { return std::move(FTables); }

  private:
    QList<TTableDef> FTables;
};

}  // namespace

// The call order here is the catalogue's order. DdlStatements creates the tables in it and the
// views in a later pass, and all four views read T_RECEIVE, which comes earlier.
QList<TTableDef> BuildCatalogue() {
    TBuilder b;
    // --- Synchronization ---------------------------------------------------------------------------------
    b.Table("T_SYN_BASETABLE",
            {Str("F_TABLENAME", 50).PK(), Shop(), Stamp("F_LASTDATETIME"), Int("F_PRIORITY").NN().Def("0"),
             Int("F_UPDATEINDEX").NN().Def("0"), Remark(), Int("F_ISFILTERSHOPID").Def("0")})
        .Base();
    // Only the triggers fill this table: F_SYSINDEX from the "*" counter and F_UPDATEINDEX from
    // the table's own counter, with key and shop stored as text. Each of the two indexes puts one
    // of these orders behind its table or its shop.
    b.Table("T_MODIFYLOG",
            {Int("F_SYSINDEX").PK(), Str("F_TABLENAME", 50).NN(), Str("F_PK", 20), Str("F_VALUE", 50),
             Int("F_UPDATEINDEX"), Str("F_TYPE", 10), Shop(), Str("F_OLDVALUE", 50), Str("F_OLDSHOPID", 10)})
        .Index({"F_TABLENAME", "F_UPDATEINDEX"})
        .Index({"F_SHOPID", "F_SYSINDEX"});
    // Present in both roles, since each role's DdlStatements seeds it; F_NAME is "*" or the name
    // of a logged table.
    b.Table(kSequenceTable, {Str("F_NAME", 50).PK(), Int("F_VALUE").NN().Def("0")});
    // Not logged; F_VALUE is -1 in a row inserted without one.
    b.Table("T_UPDATEINDEX", {Str("F_ID", 50).PK(), Int("F_VALUE").NN().Def("-1")});
    // One row per counter, a chain-wide one (no shop) included: PostgreSQL and SQLite let rows whose
    // F_SHOPID is null repeat in a plain unique index, so those get a partial index of their own.
    b.Table("T_AUTOID", {Str("F_ID", 50).NN(), Shop(), Int("F_TYPE"), Int("F_VALUE").NN().Def("0"),
                         Str("F_FORMAT", 200), Str("F_REMARK", 100)})
        .Index({"F_ID", "F_SHOPID"}, true)
        .Index({"F_ID"}, true, "F_SHOPID IS NULL");
    // No key column, so it has neither a primary key constraint nor a log key, and its
    // (F_TABLENAME, F_SHOPID) index is not unique.
    b.Table("T_SYN_BUSINESS",
            {Str("F_TABLENAME", 50).NN(), Shop(), Int("F_UPDATEINDEX").Def("0"), Str("F_LASTDATETIME", 30)})
        .Index({"F_TABLENAME", "F_SHOPID"});
    // No key column and present in the shop database only; F_ERRORMSG is Memo, which is unbounded
    // text in every dialect.
    b.Table("T_SQLUPDATELOG", {Str("F_VERSION", 50), Stamp("F_DATETIME"), Shop(), Small("F_STATE"),
                               Str("F_REMARK", 200), Memo("F_ERRORMSG")})
        .ShopOnly();
    b.Table("T_SYN_BILL", {Id(), Shop(), Str("F_TYPE", 20), Str("F_CHECKOUTID", 40),
                           Str("F_RECEIVEIDS", 1000), Stamp("F_DATETIME"), Int("F_ISHANDLE").NN().Def("0")})
        .Index({"F_CHECKOUTID"});
    b.Table("T_SYN_RECEIVEACTION", {Id(), Shop(), Str("F_RECEIVEID", 40), Int("F_STATE").NN().Def("0"),
                                    Str("F_REMARK", 500), Stamp("F_DATETIME")})
        .ShopOnly();
    // Headquarters' register of shop computers: a computer's installation id, the shop it belongs to, and a
    // hash of the key it authenticates with (never the key itself).
    b.Table("T_COMPUTERLIST", {Str("F_INSTALLATIONID", 200).PK(), Shop().NN(), Str("F_COMPUTERNAME", 100),
                               Stamp("F_REGDATETIME"), Remark(), Str("F_KEYHASH", 100)})
        .HqOnly();

    // --- Parameters and base data ------------------------------------------------------------------------
    b.Table("T_SYSTEM",
            {Str("F_ID", 50).PK(), Str("F_VALUE", 3000), Str("F_REMARK", 250), Str("F_TYPE", 100)})
        .Base();
    // No key column, so Base() names F_ID as the log key. Following the catalogue's rule for log
    // keys, an entry is told apart by F_ID together with F_SHOPID, which the trigger records as
    // well.
    b.Table("T_WORKERQUEUEPARAMETER", {Str("F_ID", 50).NN(), Str("F_VALUE", 50), Str("F_REMARK", 500), Shop(),
                                       Int("F_ISHIDE"), Str("F_TYPE", 10)})
        .Index({"F_ID", "F_SHOPID"})
        .Base("F_ID");
    // F_ID has ten characters, the same size as every F_SHOPID.
    b.Table("T_SHOP", {Str("F_ID", 10).PK(), Str("F_NAME", 20).NN(), Small("F_CANVIP").NN().Def("0"),
                       Small("F_CANREBATE").NN().Def("0"), Str("F_CARDIDPREFIX", 1), Str("F_ADDRESS", 200),
                       Str("F_PHONE", 30), Str("F_TITLE", 50), Small("F_GENERALCARDTYPE").Def("1"),
                       Small("F_GENERALGOODS").Def("1"), Int("F_ALLOWRECHARGED")})
        .Base();
    // No key column and not logged; the (F_DATE, F_SHOPID) index is not unique.
    b.Table("T_EVERYSINGLEDAY", {Day("F_DATE").NN(), Shop(), Small("F_ISSTARTMARK").NN().Def("0"),
                                 Money("F_STARTMONEY").Def("0"), Money("F_STARTTIMEMONEY").Def("0"),
                                 Money("F_STARTFACTMONEY").Def("0"), Dec("F_STARTTIMECOUNT", 18, 2).Def("0"),
                                 Money("F_ENDMONEY").Def("0"), Money("F_ENDTIMEMONEY").Def("0"),
                                 Money("F_ENDFACTMONEY").Def("0"), Dec("F_ENDTIMECOUNT", 18, 2).Def("0")})
        .Index({"F_DATE", "F_SHOPID"});
    // F_AUTOID is required but is not a key; the key is F_ID, so the log records F_ID.
    b.Table("T_CLIENT", {Int("F_AUTOID").NN(),
                         Id(),
                         Str("F_NAME", 50).NN(),
                         Shop(),
                         Str("F_CARDTYPEID", 40),
                         Str("F_ANAPHYLAXIS", 200),
                         Str("F_HAIRMASS", 200),
                         Str("F_MASTERPOINT", 200),
                         Str("F_HEALTHSOUPS", 200),
                         Str("F_COSTARPOINT", 200),
                         Str("F_MERIDIAN", 200),
                         Str("F_BODYPARTS", 200),
                         Str("F_ACUPUNCTUREPOINT", 200),
                         Str("F_MOVETEL", 30),
                         Money("F_CANCOSTMONEY").NN().Def("0"),
                         Str("F_ADJUSTPOINT", 200),
                         Dec("F_REBATE", 10, 2).NN().Def("100"),
                         Dec("F_INTEGRAL", 18, 2).NN().Def("0"),
                         Money("F_CREDITMONEY").NN().Def("0"),
                         Money("F_CONSUMETOTALMONEY").NN().Def("0"),
                         Int("F_CONSUMETOTALTIME").NN().Def("0"),
                         Stamp("F_FIRSTDATE"),
                         Stamp("F_LASTDATE"),
                         Day("F_BIRTHDAY"),
                         Str("F_VerificationWord", 200),
                         Remark()})
        .Index({"F_SHOPID"})
        .Base();
    // Keyed by the integer F_AUTOID, which therefore becomes the log key; each dialect's trigger
    // turns it into text for F_VALUE.
    b.Table("T_MEMBERBYTIME",
            {Int("F_AUTOID").PK(), Str("F_MEMBERID", 40).NN(), Str("F_GOODSID", 40).NN(),
             Money("F_PRICE").Def("0"), Dec("F_AMOUNT", 18, 2).NN().Def("0"), Shop(), Remark()})
        .Index({"F_MEMBERID"})
        .Base();
    b.Table("T_GOODS", {Id(), Str("F_NAME", 100).NN(), Shop(), Str("F_TYPE", 50), Str("F_UNIT", 20),
                        Money("F_PRICE").Def("0"), Small("F_ISTIME").NN().Def("0"),
                        Small("F_ISSTOP").NN().Def("0"), Remark()})
        .Base();
    b.Table("T_GOODSTIMEMODELDETAIL", {Id(), Str("F_GOODSID", 40), Clock("F_STARPERIODTTIME"),
                                       Clock("F_ENDPERIODTIME"), Money("F_PRICE").Def("0"), Shop()})
        .Base();
    b.Table("T_CARDTYPE", {Id(), Str("F_NAME", 50).NN(), Shop(), Dec("F_REBATE", 10, 2).Def("100"),
                           Small("F_ISTIME").Def("0"), Remark()})
        .Base();
    b.Table("T_HEADSHIP", {Id(), Str("F_NAME", 50).NN(), Shop(), Remark()}).Base();
    b.Table("T_WORKER", {Id(), Str("F_NAME", 50).NN(), Shop(), Str("F_HEADSHIPID", 40), Str("F_SEX", 4),
                         Day("F_BIRTHDAY"), Str("F_MOVETEL", 30), Small("F_STATE").NN().Def("0"), Remark()})
        .Base();
    // Keyed by F_USERNAME, which therefore is the log key headquarters records.
    b.Table("T_USER",
            {Str("F_USERNAME", 50).PK(), Str("F_PASSWORD", 200), Str("F_WORKERID", 40), Shop(), Remark()})
        .Base();
    b.Table("T_ROOM", {Id(), Str("F_NAME", 50), Shop(), Str("F_TYPE", 50), Int("F_STATE").NN().Def("0"),
                       Int("F_AMOUNT").NN().Def("0"), Int("F_CHECKINAMOUNT").NN().Def("0"), Remark()})
        .Base();
    b.Table("T_HANDBRAND", {Id(), Str("F_NAME", 50), Shop(), Int("F_STATE").NN().Def("0"), Remark()}).Base();
    b.Table("T_MONTHFINANCIAL", {Id(), Str("F_NAME", 50), Shop(), Day("F_STARTDATE"), Day("F_ENDDATE"),
                                 Small("F_IsCurMonth").NN().Def("0")})
        .Base();
    // Present in both roles but not Base(), so headquarters keeps no log of its changes.
    b.Table("T_SATISFYCARD", {Id(), Shop(), Str("F_GOODSID", 40), Str("F_HEADSHIPID", 40), Int("F_SCORE"),
                              Money("F_MONEY").Def("0"), Remark()});

    // --- Operational state -------------------------------------------------------------------------------
    b.Table("T_ROOMFORSHOW", {Str("F_ID", 10).PK(), Memo("F_VALUE"), Str("F_LASTMODIFYTIME", 30)});
    b.Table("T_WORKERQUEUE",
            {Id(), Shop(), Str("F_WORKERID", 40), Str("F_HEADSHIPID", 40), Int("F_INDEX"),
             Int("F_STATE").Def("0"), Int("F_ISTHEWATCH").Def("0"), Stamp("F_LASTDATETIME"), Remark()})
        .Index({"F_SHOPID"});
    b.Table("T_DISPOSE",
            {Id(), Shop(), Str("F_MONTH", 10), Str("F_WORKERID", 40), Str("F_DAYS", 500), Remark()})
        .Index({"F_SHOPID", "F_MONTH"});
    b.Table("T_AwokeCheckout", {Id(), Shop(), Str("F_CHECKOUTID", 40), Str("F_RECEIVEID", 40),
                                Str("F_APPLYUSER", 50), Stamp("F_APPLYDATETIME"), Str("F_ANSWER", 200),
                                Stamp("F_ANSWERDATETIME"), Int("F_SynState").NN().Def("0"), Remark()});
    // Reminder data: one row per kind, kept by the reminder download (a second row of a kind is repaired).
    b.Table("T_AworkData", {Str("F_ID", 50).NN(), Stamp("F_UPDATETIME"), Memo("F_VALUE"), Bytes("F_Blob")})
        .Index({"F_ID"})
        .ShopOnly();
    // Logged in the shop only, for every change; headquarters keeps no log for this table.
    b.Table("T_ATTENDANCE",
            {Id(), Shop(), Str("F_WORKERID", 40), Stamp("F_DATETIME"), Str("F_TYPE", 20), Remark()})
        .Log(TRole::Shop, TLogMode::All);

    // --- Logs that go up ---------------------------------------------------------------------------------
    b.Table("T_MONEYLOG", {Id(), Shop(), Str("F_CLIENTID", 40), Stamp("F_DATETIME"), Str("F_TYPE", 20),
                           Money("F_MONEY"), Money("F_BALANCE"), Remark(), Int("F_ISUPLOADED")})
        .Index({"F_SHOPID", "F_ISUPLOADED"});
    b.Table("T_UPDATELOG", {Id(), Shop(), Str("F_KEYID", 40), Str("F_TABLENAME", 50), Stamp("F_DATETIME"),
                            Str("F_USERNAME", 50), Memo("F_CONTENT"), Int("F_IsUpload").Def("0")})
        .Index({"F_SHOPID", "F_IsUpload"});
    b.Table("T_MicroPay", {Id(), Shop(), Str("F_CHECKOUTID", 40), Stamp("F_DATETIME"), Money("F_MONEY"),
                           Str("F_PAYTYPE", 20), Str("F_TRADENO", 64), Int("F_STATE"),
                           Int("F_UpdateState").NN().Def("0"), Remark()})
        .Index({"F_SHOPID", "F_UpdateState"});
    // Four tables with the same layout; the key is F_DELETEID, and F_ID is a plain column.
    for (const char* t :
         {"T_DELETE_CHECKOUT", "T_DELETE_RECEIVE", "T_DELETE_CONSUME", "T_DELETE_CONSUMEWORKER"}) {
        // A deleted business row: its key, when and by whom, and the row itself as text.
        b.Table(t, {Str("F_DELETEID", 40).PK(), Str("F_ID", 40), Shop(), Stamp("F_DELETEDATETIME"),
                    Str("F_DELETEUSER", 50), Memo("F_CONTENT"), Int("F_UPLOAD").NN().Def("0")});
    }

    // --- Business data -----------------------------------------------------------------------------------
    b.Table("T_CHECKOUT", {Id(), Shop(), Str("F_CLIENTID", 40), Stamp("F_DATETIME"), Str("F_RECEIVEID", 1000),
                           Str("F_EFFECT", 200), Str("F_TYPE", 100), Money("F_GATHERING").Def("0"),
                           Money("F_GATHERINGSUM").Def("0"), Dec("F_INTEGRAL", 18, 2).Def("0"),
                           Int("F_ISDATAUPLOAD").NN().Def("0"), Int("F_ISCHECKED").NN().Def("0"),
                           Str("F_USERNAME", 50), Remark()})
        .Index({"F_ISDATAUPLOAD"})
        .Index({"F_SHOPID", "F_DATETIME"});
    // F_CHECKOUTID is required here, unlike in T_CREDIT or T_TICKET.
    b.Table("T_CHECKOUTPAYMENT",
            {Id(), Str("F_CHECKOUTID", 40).NN(), Shop(), Str("F_TYPE", 50), Money("F_GATHERING").Def("0"),
             Money("F_CANCOSTMONEY"), Str("F_VerificationWord", 200), Str("F_CARDID", 40), Remark()})
        .Index({"F_CHECKOUTID"});
    b.Table("T_CREDIT", {Id(), Str("F_CHECKOUTID", 40), Shop(), Str("F_CLIENTID", 40), Money("F_CREDITMONEY"),
                         Money("F_GATHERING"), Stamp("F_DATETIME"), Remark()})
        .Index({"F_CHECKOUTID"});
    // Logged on both sides for deletions only, with key F_ID; its triggers record no inserts or
    // updates.
    b.Table("T_RECEIVE",
            {Id(), Shop(), Str("F_CHECKOUTID", 40), Str("F_PRIORCHECKOUTID", 40), Str("F_CLIENTID", 40),
             Str("F_ROOMID", 40), Str("F_HANDBRANDID", 40), Stamp("F_DATETIME"), Stamp("F_UPDATETIME"),
             Int("F_PERSONCOUNT").Def("1"), Remark()})
        .Index({"F_CHECKOUTID"})
        .Index({"F_PRIORCHECKOUTID"})
        .Log(TRole::Hq, TLogMode::DeletesOnly)
        .Log(TRole::Shop, TLogMode::DeletesOnly);
    b.Table("T_RECEIVE_PREPAY", {Id(), Str("F_RECEIVEID", 40), Shop(), Money("F_MONEY"), Str("F_TYPE", 50),
                                 Stamp("F_DATETIME"), Remark()})
        .Index({"F_RECEIVEID"});
    // F_RECEIVEID is required; V_ConsumeCheckOut joins through it to T_RECEIVE.
    b.Table("T_CONSUME",
            {Id(), Str("F_RECEIVEID", 40).NN(), Shop(), Str("F_GOODSID", 40), Money("F_PRICE").Def("0"),
             Dec("F_AMOUNT", 18, 2).Def("1"), Money("F_MONEY").Def("0"), Small("F_ISTIME").NN().Def("0"),
             Str("F_TIMEMEMBERID", 40), Stamp("F_DATETIME"), Remark()})
        .Index({"F_RECEIVEID"});
    b.Table("T_CONSUMEWORKER",
            {Id(), Str("F_RECEIVEID", 40), Str("F_CONSUMEID", 40), Shop(), Str("F_WORKERID", 40),
             Money("F_COMMISSION").Def("0"), Stamp("F_DATETIME"), Remark()})
        .Index({"F_RECEIVEID"})
        .Index({"F_CONSUMEID"});
    b.Table("T_CONSUMECASEHISTORY", {Id(), Str("F_CONSUMEID", 40), Shop(), Str("F_CLIENTID", 40),
                                     Memo("F_CONTENT"), Stamp("F_DATETIME")})
        .Index({"F_CONSUMEID"});
    b.Table("T_GRATISTCONSUME", {Id(), Str("F_RECEIVEID", 40), Shop(), Str("F_GOODSID", 40),
                                 Dec("F_AMOUNT", 18, 2).Def("1"), Stamp("F_DATETIME"), Remark()})
        .Index({"F_RECEIVEID"});
    b.Table("T_TEABILL",
            {Id(), Str("F_RECEIVEID", 40), Shop(), Str("F_GOODSID", 40), Dec("F_AMOUNT", 18, 2).Def("1"),
             Money("F_PRICE").Def("0"), Money("F_MONEY").Def("0"), Stamp("F_DATETIME")})
        .Index({"F_RECEIVEID"});
    // Two tables with the same layout, each indexed on F_CONSUMEID.
    for (const char* t : {"T_BathAmount", "T_OverNightAmount"}) {
        b.Table(t, {Id(), Str("F_CONSUMEID", 40), Shop(), Dec("F_AMOUNT", 18, 2).Def("0"),
                    Money("F_MONEY").Def("0"), Stamp("F_DATETIME"), Remark()})
            .Index({"F_CONSUMEID"});
    }
    for (const char* t : {"T_WORKERQUEUESTATISTICS", "T_WORKERQUEUESTATISTICS_H"}) {
        b.Table(t, {Id(), Str("F_CONSUMEWORKERID", 40), Str("F_RECEIVEID", 40), Shop(), Str("F_WORKERID", 40),
                    Stamp("F_DATETIME"), Int("F_TURNCOUNT").Def("0"), Str("F_TYPE", 20), Remark()})
            .Index({"F_CONSUMEWORKERID"});
    }
    b.Table("T_WORKERSATISFIED",
            {Id(), Str("F_ConsumeWorkerID", 40), Shop(), Str("F_WORKERID", 40), Int("F_SCORE"),
             Money("F_MONEY").Def("0"), Int("F_ISCHECKED").NN().Def("0"), Stamp("F_DATETIME")})
        .Index({"F_ConsumeWorkerID"});
    b.Table("T_DESTINE", {Id(), Shop(), Str("F_ReceiveID", 40), Str("F_CLIENTID", 40), Str("F_NAME", 50),
                          Str("F_PHONE", 30), Stamp("F_DESTINEDATETIME"), Str("F_WORKERID", 40),
                          Str("F_ROOMID", 40), Int("F_ISCHECKED").NN().Def("0"), Remark()});
    b.Table("T_TICKET", {Id(), Str("F_CHECKOUTID", 40), Shop(), Str("F_TYPE", 50), Str("F_CODE", 50),
                         Money("F_MONEY"), Stamp("F_DATETIME")})
        .Index({"F_CHECKOUTID"});
    b.Table("T_WeiXinPay", {Id(), Str("F_CheckOutID", 40), Shop(), Money("F_MONEY"), Str("F_TRADENO", 64),
                            Int("F_STATE"), Stamp("F_DATETIME")})
        .Index({"F_CheckOutID"});

    // --- Headquarters' reminder sources (what the reminder methods of the shops' download select) ---------
    b.Table("T_CARDCHANGE", {Id(), Shop(), Str("F_CLIENTID", 40), Str("F_OLDCARDTYPEID", 40),
                             Str("F_NEWCARDTYPEID", 40), Stamp("F_DATETIME"), Remark()})
        .HqOnly();
    b.Table("T_CLIENTCARD",
            {Id(), Str("F_CLIENTID", 40), Shop(), Str("F_CARDTYPEID", 40), Day("F_MATUREDATE"), Remark()})
        .HqOnly();
    b.Table("T_CLIENTCOMMEMORATE",
            {Id(), Str("F_CLIENTID", 40), Shop(), Str("F_NAME", 50), Day("F_DATE"), Remark()})
        .HqOnly();
    b.Table("T_MEMBERIDEA", {Id(), Str("F_CLIENTID", 40), Shop(), Stamp("F_DATETIME"), Memo("F_CONTENT"),
                             Int("F_ISHANDLED").NN().Def("0")})
        .HqOnly();
    b.Table("T_CLIENTVISIT", {Id(), Str("F_CLIENTID", 40), Shop(), Str("F_WORKERID", 40), Stamp("F_DATETIME"),
                              Stamp("F_NEXTDATE"), Memo("F_CONTENT")})
        .HqOnly();
    b.Table("T_DYEBURN", {Id(), Str("F_CLIENTID", 40), Shop(), Str("F_GOODSID", 40), Stamp("F_DATETIME"),
                          Stamp("F_NEXTDATE"), Remark()})
        .HqOnly();
    b.Table("T_EXPENSES", {Id(), Shop(), Str("F_NAME", 50), Money("F_MONEY").Def("0"), Day("F_PAYDATE"),
                           Int("F_ISPAID").NN().Def("0"), Remark()})
        .HqOnly();
    b.Table("T_SUPPLEMENT", {Id(), Shop(), Str("F_GOODSID", 40), Dec("F_AMOUNT", 18, 2).Def("0"),
                             Stamp("F_DATETIME"), Remark()})
        .HqOnly();
    b.Table("T_NOTICE", {Id(), Shop(), Str("F_TYPE", 20), Memo("F_CONTENT"), Stamp("F_STARTDATETIME"),
                         Stamp("F_ENDDATETIME")})
        .HqOnly();
    b.Table("T_CLIENTPROMOTION", {Id(), Str("F_CLIENTID", 40), Shop(), Str("F_NAME", 50),
                                  Int("F_STATE").NN().Def("0"), Stamp("F_DATETIME")})
        .HqOnly();
    b.Table("T_STORAGE", {Id(), Shop(), Str("F_MONTH", 10), Str("F_GOODSID", 40),
                          Dec("F_AMOUNT", 18, 2).Def("0"), Dec("F_MINAMOUNT", 18, 2).Def("0")})
        .HqOnly();
    b.Table("T_TALK", {Id(), Str("F_CLIENTID", 40), Shop(), Str("F_WORKERID", 40), Memo("F_CONTENT"),
                       Day("F_AWOKEDATE")})
        .HqOnly();
    b.Table("T_WORKERLEAVE",
            {Id(), Str("F_WORKERID", 40), Shop(), Day("F_STARTDATE"), Day("F_ENDDATE"), Remark()})
        .HqOnly();
    b.Table("T_WORKERCOMMEMORATE",
            {Id(), Str("F_WORKERID", 40), Shop(), Str("F_NAME", 50), Str("F_TYPE", 20), Day("F_DATE")})
        .HqOnly();
    b.Table("T_WORKERDIMISSION", {Id(), Str("F_WORKERID", 40), Shop(), Day("F_DATE"), Remark()}).HqOnly();

    // --- Headquarters' figures of the fleet, written by the nuvhq instances (several may share the database)
    // Calls, failed calls and checkouts per shop and hour, and the worst backlog the shop reported in it:
    // the page's history. Instances add their counts to a row; pruned after [Fleet] HistoryDays.
    b.Table("T_HQ_FLEETHOUR",
            {Shop().PK(), Stamp("F_HOUR").PK(), Int("F_CALLS").NN().Def("0"), Int("F_ERRORS").NN().Def("0"),
             Int("F_CHECKOUTS").NN().Def("0"), Int("F_WAITING"), Int("F_LAGSECONDS")})
        .Index({"F_HOUR"})
        .HqOnly();
    // The same calls per five minutes, for the last hour's figures; kept for two hours.
    b.Table("T_HQ_FLEETRECENT",
            {Shop().PK(), Stamp("F_SLOT").PK(), Int("F_CALLS").NN().Def("0"), Int("F_ERRORS").NN().Def("0")})
        .Index({"F_SLOT"})
        .HqOnly();
    // When a shop was last heard of, by which instance, from which computer and program, and its last error.
    b.Table("T_HQ_SHOPSEEN", {Shop().PK(), Stamp("F_LASTSEEN"), Str("F_INSTANCE", 100), Str("F_USER", 60),
                              Str("F_COMPUTER", 200), Str("F_VERSION", 50), Str("F_PEER", 100),
                              Str("F_LASTERROR", 500), Stamp("F_LASTERRORAT")})
        .HqOnly();
    // A shop's failed calls by hour and message, with how often and when first and last.
    b.Table("T_HQ_SHOPERROR", {Shop().PK(), Stamp("F_HOUR").PK(), Str("F_MESSAGE", 500).PK(),
                               Int("F_COUNT").NN().Def("0"), Stamp("F_FIRSTAT"), Stamp("F_LASTAT"),
                               Str("F_INSTANCE", 100), Str("F_COMPUTER", 200), Str("F_VERSION", 50)})
        .Index({"F_HOUR"})
        .HqOnly();
    // What a shop last reported of itself: checkouts waiting for upload, the oldest one's time, and each
    // job's last run and outcome (a JSON array). Written by the shop's own report only.
    b.Table("T_HQ_SHOPREPORT", {Shop().PK(), Stamp("F_REPORTEDAT"), Int("F_WAITING"),
                                Stamp("F_OLDESTWAITING"), Memo("F_JOBS"), Str("F_VERSION", 50)})
        .HqOnly();
    // The nuvhq instances that write these figures, with their last flush.
    b.Table("T_HQ_INSTANCE", {Str("F_NAME", 100).PK(), Stamp("F_STARTED"), Stamp("F_LASTFLUSH"),
                              Str("F_VERSION", 50), Int("F_SESSIONS"), Int("F_SHOPSONLINE")})
        .HqOnly();

    // The sessions every instance serves: who opened each (user, shop, computer, address), when, and when it
    // was last used (written at a bounded rate). Only a digest (SHA-256, hex) of a session's id is kept,
    // never the id. F_OWNER is the user and computer whose sessions are bounded in number.
    b.Table("T_HQ_SESSION", {Str("F_DIGEST", 64).PK(), Str("F_OWNER", 300).NN(), Str("F_USER", 100), Shop(),
                             Str("F_COMPUTER", 200), Int("F_CHAINWIDE").NN().Def("0"), Str("F_APPTYPE", 60),
                             Str("F_VERSION", 50), Str("F_PEER", 200), Str("F_INSTANCE", 100),
                             Stamp("F_CREATED"), Stamp("F_LASTUSED").NN()})
        .Index({"F_OWNER"})
        .Index({"F_LASTUSED"})
        .Index({"F_SHOPID"})
        .HqOnly();

    // --- Views: the rows of one checkout, counted by F_CheckOutID ----------------------------------------
    b.View("V_ReceiveCheckOut",
           "SELECT r.F_ID, r.F_CHECKOUTID AS F_CheckOutID, r.F_SHOPID FROM T_RECEIVE r WHERE r.F_CHECKOUTID "
           "IS NOT NULL",
           {Str("F_ID", 40), Str("F_CheckOutID", 40), Shop()});
    // The inner join drops consumptions whose receipt is missing; the checkout and shop come from
    // the receipt, not from T_CONSUME's own F_SHOPID.
    b.View("V_ConsumeCheckOut",
           "SELECT c.F_ID, c.F_RECEIVEID, r.F_CHECKOUTID AS F_CheckOutID, r.F_SHOPID FROM T_CONSUME c "
           "INNER JOIN T_RECEIVE r ON r.F_ID = c.F_RECEIVEID",
           {Str("F_ID", 40), Str("F_RECEIVEID", 40), Str("F_CheckOutID", 40), Shop()});
    // Works like the view above for worker rows: checkout and shop are taken from the receipt that
    // F_RECEIVEID points to.
    b.View(
        "V_ConsumeWorkerCheckOut",
        "SELECT w.F_ID, w.F_RECEIVEID, w.F_CONSUMEID, r.F_CHECKOUTID AS F_CheckOutID, r.F_SHOPID "
        "FROM T_CONSUMEWORKER w INNER JOIN T_RECEIVE r ON r.F_ID = w.F_RECEIVEID",
        {Str("F_ID", 40), Str("F_RECEIVEID", 40), Str("F_CONSUMEID", 40), Str("F_CheckOutID", 40), Shop()});
    // Free tea with its checkout's time and shop (the month's free-tea reconciliation reads these).
    b.View("V_GRATISTCONSUMEbyCheckout",
           "SELECT g.F_ID, g.F_RECEIVEID, r.F_CHECKOUTID AS F_CheckOutID, c.F_DATETIME AS F_DateTime, "
           "c.F_SHOPID "
           "FROM T_GRATISTCONSUME g INNER JOIN T_RECEIVE r ON r.F_ID = g.F_RECEIVEID "
           "INNER JOIN T_CHECKOUT c ON c.F_ID = r.F_CHECKOUTID",
           {Str("F_ID", 40), Str("F_RECEIVEID", 40), Str("F_CheckOutID", 40), Stamp("F_DateTime"), Shop()});
    return b.Take();
}

}  // namespace nuv::schema
