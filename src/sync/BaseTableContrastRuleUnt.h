// TBaseTableContrastRule: keeps the shop's base tables equal to headquarters (the incremental pass over
// headquarters' modify log, and the full comparison of whole tables) and reconciles the automatic-ID
// counters in both directions. Engine thread; one run at a time; made for one run and freed after it.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

#include "data/DBHelperUnt.h"
#include "platform/dataset/MemDataSet.h"
#include "sync/ConstrastRuleUnt.h"

namespace nuv {

class TEngineContext;
class TSynServerRule;

// What a full comparison left undone, kept from one pass to the next: the tables not yet in line and why,
// and headquarters' number taken before the comparison began (the shop's number may advance to it once
// they all are). Only these tables are compared again, at a growing interval.
struct TBaseTableRetry {
    QStringList Pending;
    QStringList Why;  // per pending table that failed: "table(reason)"
    std::int32_t ServerIndex = -1;
    // Rounds in a row that left a table failing, and the tick of the last one.
    int Failures = 0;
    std::uint32_t FailedAt = 0;

    // The wait after the last failed round: one minute, doubled with each failure, at most an hour.
    std::uint32_t DelayMs() const;
    bool Due() const;
    void Clear() { *this = TBaseTableRetry(); }
};

// The job data module's datasets that this rule works on. The counter snapshot cdsMemAutoIDLocal lives
// as long as its owner: a data module that lives as long as the program makes each counter exchange carry
// only what changed since the last successful one.
struct TBaseTableDataSets {
    dataset::TMemDataSet cdsSysBaseTableModifyLog{QStringLiteral("cdsSysBaseTableModifyLog")};
    dataset::TMemDataSet cdsSysAutoIDLocal{QStringLiteral("cdsSysAutoIDLocal")};
    dataset::TMemDataSet cdsSysAutoIDLocalClone{QStringLiteral("cdsSysAutoIDLocalClone")};
    dataset::TMemDataSet cdsSysAutoIDServer{QStringLiteral("cdsSysAutoIDServer")};
    dataset::TMemDataSet cdsMemAutoIDLocal{QStringLiteral("cdsMemAutoIDLocal")};
    // The base tables a full comparison left failing.
    TBaseTableRetry Retry;
};

class TBaseTableContrastRule : public TConstrastRule {
  public:
    // With datasets of its own (the counter snapshot then lasts as long as the rule), or the job data
    // module's. Runs in the calling thread's engine context.
    TBaseTableContrastRule();
    explicit TBaseTableContrastRule(TBaseTableDataSets& aDataSets);
    ~TBaseTableContrastRule() override;

    // The shop database is MySQL: texts of T_SYSTEM get their backslashes doubled in INSERT texts.
    bool DBTypeIsMySQL() const { return FDBTypeIsMySQL; }
    void SetDBTypeIsMySQL(bool aValue) { FDBTypeIsMySQL = aValue; }
    // The progress callback (the main window's log): the table lines of the full comparison, its
    // progress on large tables and the messages of the incremental pass. An empty callback leaves the
    // previous one in place. Independent of the job log's echo (TConstrastRule::FFuncViewLog).
    const TFuncViewLog& FuncViewLog() const { return FFuncViewLog; }
    void SetFuncViewLog(TFuncViewLog aValue);

    // With aLocalModifySysIndex below 0 the full comparison of every table of cdsSynBaseTable (highest
    // F_PRIORITY first), otherwise the incremental pass from that number; then the shop's number
    // (T_UPDATEINDEX "T_MODIFYLOG" and LocalModifyLogIndex) advances when the pass says so. The full
    // comparison advances it to headquarters' number taken before it started, and only when every table
    // was brought in line. Tables that failed are kept (TBaseTableRetry, one screen line says which and
    // why): while the shop has no number yet, the passes that follow compare only those, once their
    // growing wait is over, and advance the number when they are in line; a shop with a number compares
    // them after its incremental pass. A failed remote call raises (the number stays). Always true.
    bool ProcessSynTable(dataset::TMemDataSet& cdsSynBaseTable, std::int32_t aLocalModifySysIndex);
    // The full comparison of one table (aFilterFlag: its F_ISFILTERSHOPID; 2 compares only this shop's
    // rows). Deletions, amendments and additions are saved in one transaction: on any failure the table
    // stays as it was and the result is false. Loading either side's rows raises on failure.
    bool ProcessTable(const QString& aTableName, std::int32_t aFilterFlag);
    // Why the last ProcessTable returned false.
    const QString& LastTableError() const { return FLastTableError; }
    // One counter exchange with headquarters for CurrentShopID (the larger value wins on both sides),
    // sending only the counters that grew or are new since the last successful run. Failures reported by
    // either side go to the job log (kind 0); a failed remote call raises. After any failure the next run
    // sends every counter, as the first run of the program does.
    void BatchSynAutoID();

  private:
    struct TAdvance {
        bool Advance = false;
        std::int32_t Number = -1;
    };
    // One modify-log entry as read from cdsSysBaseTableModifyLog.
    struct TEntry {
        QString Table, Pk, Value, ShopId, Type, OldValue, OldShopId;
        std::int32_t Filter = 0;
    };

    // The incremental pass; it advances the number itself, in the transaction that applies the entries,
    // and returns what is left to advance (a number without entries to apply).
    TAdvance ProcessModifyLog(dataset::TMemDataSet& cdsSynBaseTable, std::int32_t aCurLogIndex);
    // Compares the retry's pending tables that cdsSynBaseTable lists (all of them when aAll, in the
    // list's order), keeping those that fail; true when at least one was compared and none is left.
    bool CompareTables(dataset::TMemDataSet& cdsSynBaseTable, bool aAll);
    // Headquarters' rows of an entry's key (and its shop, for a table filtered by shop).
    TPacketVariant ServerRowsOf(TSynServerRule& aRule, const TEntry& aEntry);
    // aServer: headquarters' rows of the entry's key (ServerRowsOf), read before the pass's transaction.
    void ApplyAddEntry(TSynServerRule& aRule, const TEntry& aEntry, const TPacketVariant& aServer);
    void ApplyUpdateEntry(TSynServerRule& aRule, const TEntry& aEntry, const TPacketVariant& aServer);
    void ApplyDeleteEntry(const TEntry& aEntry);
    // Adds the headquarters row aServer (one row) to the shop table; the error text, empty on success.
    QString InsertServerRow(const TEntry& aEntry, const dataset::TDataPacket& aServer,
                            const dataset::TFieldDefs& aLocalFields);
    // Amends aLocal's first row to aServer's values field by field by position (over the shop row's
    // fields). False when nothing differs; else oError is the save's error text, empty on success.
    bool AmendLocalRow(const TEntry& aEntry, const dataset::TDataPacket& aLocal,
                       const dataset::TDataPacket& aServer, QString& oError);
    // The delete of an entry: the checked table and key column, the value (and the shop) bound.
    static QString GetDeleteSql(const QString& aTable, const QString& aPk, bool aWithShop);
    // Saves a table's delta; the save's error text, empty when it was saved (or there was nothing).
    QString SaveTableDelta(const dataset::TDataPacket& aDelta, const QString& aTable);
    void ShowLog(const QString& aMsg);

    TEngineContext& FContext;
    std::unique_ptr<TBaseTableDataSets> FOwnDataSets;
    TBaseTableDataSets& FData;
    bool FDBTypeIsMySQL = false;
    // Hides the job log's echo of the base class on purpose: the owner sets this one as the screen log.
    TFuncViewLog FFuncViewLog;
    QString FLastTableError;
};

}  // namespace nuv
