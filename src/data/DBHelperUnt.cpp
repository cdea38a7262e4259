/*
 * Implements the helper's operations. Each one borrows a module from the local pool through a
 * TDBConnectionLoan for its own duration and runs its statement, select, script or delta apply on
 * that module's connection. Caught errors become log entries at level Custom1. Multi-step
 * operations go through TWorkUnit: a transaction of its own, or a savepoint when the borrowed
 * connection is the one that TThreadTransaction stored in the thread_local GThreadTransaction.
 * Save, SaveWhereKeyOnly and CustomSave share SaveDeltas and differ only in how each table's apply
 * options are chosen.
 */
#include "data/DBHelperUnt.h"

#include "data/DBConnectionUnt.h"
#include "data/DBPoolUnt.h"
#include "platform/dataset/DeltaBundle.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/db/DeltaApplier.h"
#include "platform/db/SelectPacket.h"
#include "platform/db/SqlConnection.h"
#include "platform/db/SqlParams.h"
#include "platform/db/SqlScript.h"
#include "platform/db/StoredProc.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"
#include "util/NuvLoggerUnt.h"

#include <functional>

namespace nuv {
namespace {

// Separates the parts of the error message that the parameterized Update builds.
const QString CrLf = QStringLiteral("\r\n");

// The log source is "TDBHelperRule." followed by the operation name, e.g. "TDBHelperRule.Save", so
// entries can be traced to the operation that caught them.
void LogCaught(const char* aOperation, const std::exception& aError) {
    TNuvLogger::Log(TLogLevel::Custom1, QStringLiteral("TDBHelperRule.") + QLatin1String(aOperation), aError);
}

// The connection of a loan; an empty loan (a pool bound reached, or no pool) gives up the operation.
db::TSqlConnection& ConnOf(TDBConnectionLoan& aLoan) {
    // Raising rather than returning lets each operation's catch turn an empty loan into its usual
    // error result (-1, std::nullopt or false). SelectOne and the dataset Select have no catch, so
    // their callers get this exception.
    if (!aLoan) throw ENuvException(QStringLiteral("没有可用的本地数据库连接"));
    return aLoan->dbConn();
}

// The connection of this thread's own transaction (TDBHelperRule::TThreadTransaction), or nullptr.
thread_local db::TSqlConnection* GThreadTransaction = nullptr;
// This name differs from Step's "nuv_step", so a unit run inside a Step makes its own savepoint
// nested under the step's.
const QString kUnitSavepoint = QStringLiteral("nuv_unit");

// The all or nothing of one helper operation: a transaction of its own, or inside the thread's own
// transaction a savepoint in it, so that the operation's failure undoes only the operation.
class TWorkUnit {
  public:
    // FNested is fixed here, before Begin, so the unit's own StartTransaction never counts. It is
    // true only when the connection is already in a transaction and is this thread's transaction
    // connection.
    explicit TWorkUnit(db::TSqlConnection& aConn)
        : FConn(aConn), FNested(aConn.InTransaction() && &aConn == GThreadTransaction) {}
    // A unit still open when destroyed is rolled back, so a return or an exception between Begin
    // and Commit undoes the work. After Commit or Rollback, destruction does nothing.
    ~TWorkUnit() { Rollback(); }
    TWorkUnit(const TWorkUnit&) = delete;
    TWorkUnit& operator=(const TWorkUnit&) = delete;

    // False when the connection is inside a transaction that is not this thread's own: the operation
    // must not commit someone else's work, and refuses.
    bool CanBegin() const { return FNested || !FConn.InTransaction(); }
    // Call only after CanBegin returned true. FOpen tells Rollback and the destructor that there
    // is something to undo.
    void Begin() {
        if (FNested)
            FConn.Savepoint(kUnitSavepoint);
        else
            FConn.StartTransaction();
        FOpen = true;
    }
    // If the commit or release raises, FOpen stays true, so the caller's Rollback or the
    // destructor still tries to undo the work.
    void Commit() {
        if (FNested)
            FConn.ReleaseSavepoint(kUnitSavepoint);
        else
            FConn.Commit();
        FOpen = false;
    }
    // Never raises.
    void Rollback() {
        if (!FOpen) return;
        // FOpen is cleared before the calls, so a rollback that fails here is not tried again by
        // the destructor.
        FOpen = false;
        try {
            if (FNested) {
                // Rolling back to a savepoint keeps the savepoint, so it is released afterwards to
                // leave the outer transaction as it was before Begin.
                FConn.RollbackToSavepoint(kUnitSavepoint);
                FConn.ReleaseSavepoint(kUnitSavepoint);
            } else {
                FConn.Rollback();
            }
        } catch (const std::exception& e) {
            LogCaught("Rollback", e);
        }
    }

  private:
    db::TSqlConnection& FConn;
    bool FNested;
    bool FOpen = false;
};

// Rows a provider could not apply: the save is rolled back and reports their count and the first error.
int FailRows(TWorkUnit& aUnit, const db::TApplyResult& aResult, int& oErrorCount, QString& oMessage) {
    // For example, aResult.Failed = 3 sets oErrorCount to 3 and returns 3, with the first row's
    // error as the message. Unlike FailWhole, nothing is logged here.
    aUnit.Rollback();
    oErrorCount = aResult.Failed;
    oMessage = aResult.FirstError;
    return oErrorCount;
}

// An error of a save or a batch: rolled back as a whole, -1 with the error's message, one log entry.
void FailWhole(TWorkUnit* aUnit, const char* aOperation, const std::exception& aError, int& oErrorCount,
               QString& oMessage) {
    // aUnit is null when the error came before the unit was made, e.g. when ConnOf raised on an
    // empty loan.
    if (aUnit) aUnit->Rollback();
    oErrorCount = -1;
    oMessage = ExceptionMessage(aError);
    LogCaught(aOperation, aError);
}

db::TApplyOptions WhereAllOptions() {
    // A row that cannot be applied aborts the whole apply (its error is raised, not counted).
    db::TApplyOptions options;
    options.Mode = db::TUpdateMode::WhereAll;
    options.MaxErrors = 0;
    options.RaiseOnError = true;
    return options;
}

// With RaiseOnError false, rows that fail to apply come back in TApplyResult.Failed instead of
// raising. SaveDeltas then rolls back the save and reports their count.
db::TApplyOptions KeyOnlyOptions() {
    db::TApplyOptions options;
    options.Mode = db::TUpdateMode::KeyOnly;
    options.MaxErrors = 0;
    options.RaiseOnError = false;
    return options;
}

// How one table of a save is applied; std::nullopt skips the table.
using TModeOf = std::function<std::optional<db::TApplyOptions>(int aIndex)>;

// The shared body of Save, SaveWhereKeyOnly and CustomSave once the lists passed their checks:
// oErrorCount is -1 on entry.
int SaveDeltas(const char* aOperation, const QStringList& ArrOfTable, const TDynamicPacketArray& ArrOfData,
               const TModeOf& aModeOf, int& oErrorCount, QString& oMessage) {
    // Two shapes are accepted: one delta per table (equal sizes, e.g. 3 tables and 3 packets), or
    // one bundle packet for several tables (e.g. 3 tables and 1 packet). Any other pairing, such
    // as 2 tables and 3 packets, returns with oErrorCount still at -1 and without borrowing a
    // module.
    const bool perTable = ArrOfTable.size() == static_cast<qsizetype>(ArrOfData.size());
    const bool bundle = !perTable && ArrOfData.size() == 1 && ArrOfTable.size() > 1;
    if (!perTable && !bundle) return oErrorCount;

    // The loan is declared before the unit, so the unit is destroyed, and rolls back, while the
    // module is still borrowed.
    TDBConnectionLoan loan(DBPool());
    std::optional<TWorkUnit> unit;
    try {
        db::TSqlConnection& conn = ConnOf(loan);
        unit.emplace(conn);
        // A connection busy with a transaction that is not this thread's own is refused: the save
        // returns -1 without a log entry.
        if (!unit->CanBegin()) return oErrorCount;
        if (bundle && !ArrOfData.front()) throw ENuvException(QStringLiteral("保存的数据包为空"));
        db::TDeltaApplier applier(conn);
        // PostgreSQL: first without a savepoint around each multi-row INSERT (two round trips fewer a
        // table). A failing INSERT then ends the transaction: it is rolled back and the whole save made
        // again with them, which finds and reports the failing row as always.
        bool optimistic = conn.Kind() == db::TDriverKind::PostgreSQL;
        // The loop repeats only after EBatchFailed, and each repeat first turns optimistic off.
        for (;;) {
            applier.SetOptimisticBatches(optimistic);
            try {
                unit->Begin();
                for (qsizetype i = 0; i < ArrOfTable.size(); ++i) {
                    // The index is the table's position in ArrOfTable; CustomSave uses it to pick
                    // that table's operation.
                    const std::optional<db::TApplyOptions> options = aModeOf(static_cast<int>(i));
                    if (!options) continue;
                    const QString table = ArrOfTable.at(i);
                    // found holds the delta taken from the bundle, so that delta can point into it
                    // for the rest of this pass.
                    std::optional<dataset::TDataPacket> found;
                    const dataset::TDataPacket* delta = nullptr;
                    if (perTable) {
                        // A null packet skips its table in per-table mode, just as a table with no
                        // delta in the bundle is skipped in bundle mode.
                        if (!ArrOfData[i]) continue;
                        delta = &*ArrOfData[i];
                    } else {
                        found = dataset::FindBundleDelta(*ArrOfData.front(), table);
                        if (!found) continue;
                        delta = &*found;
                    }
                    const db::TApplyResult result = applier.Apply(table, *delta, *options);
                    // FailRows rolls the unit back and the save returns from inside the loop, so
                    // nothing after this table is applied.
                    if (result.Failed > 0) return FailRows(*unit, result, oErrorCount, oMessage);
                }
                unit->Commit();
                // oErrorCount becomes 0 only once Commit has succeeded.
                oErrorCount = 0;
                break;
            } catch (const db::TDeltaApplier::EBatchFailed&) {
                // Rollback clears FOpen, so the next pass can Begin again on the same unit.
                unit->Rollback();
                optimistic = false;
            }
        }
    } catch (const std::exception& e) {
        // Any other error lands here, including one raised by Commit or by a failing row under
        // WhereAllOptions.
        FailWhole(unit ? &*unit : nullptr, aOperation, e, oErrorCount, oMessage);
    }
    return oErrorCount;
}

// These six kinds run their text as a plain statement. geSave and geSaveWhereKeyOnly are not
// statement steps.
bool IsStatementStep(TGEType aType) {
    switch (aType) {
        case TGEType::geUpdate:
        case TGEType::geDelete:
        case TGEType::geInsert:
        case TGEType::geOnlyUpdate:
        case TGEType::geOnlyDelete:
        case TGEType::geOnlyInsert:
            return true;
        default:
            return false;
    }
}

// Only these three kinds fail on zero rows; the geOnly kinds accept a statement that touched
// nothing.
bool MustAffectRows(TGEType aType) {
    return aType == TGEType::geUpdate || aType == TGEType::geDelete || aType == TGEType::geInsert;
}

}  // namespace

// Errors from building the parameters, from the loan and from the select all end as std::nullopt.
TPacketVariant TDBHelperRule::Select(TBaseRule* /*Content*/, const QString& sqlText,
                                     const TDynamicVariantArray& FieldName,
                                     const TDynamicVariantArray& Value) {
    try {
        TDBConnectionLoan loan(DBPool());
        return db::SelectPacket(ConnOf(loan), sqlText, db::MakeParams(FieldName, Value));
    } catch (const std::exception& e) {
        LogCaught("Select", e);
        return std::nullopt;
    }
}

// aCds is closed only after the select succeeded, so a failing select leaves the dataset as it
// was.
void TDBHelperRule::Select(const QString& sqlText, const TDynamicVariantArray& FieldName,
                           const TDynamicVariantArray& Value, dataset::TMemDataSet& aCds) {
    TDBConnectionLoan loan(DBPool());
    dataset::TDataPacket packet = db::SelectPacket(ConnOf(loan), sqlText, db::MakeParams(FieldName, Value));
    aCds.Close();
    aCds.SetData(std::move(packet));
}

QVariant TDBHelperRule::SelectOne(TBaseRule* /*Content*/, const QString& sqlText,
                                  const TDynamicVariantArray& FieldName, const TDynamicVariantArray& Value,
                                  int ReturnType) {
    QVariant value;
    {
        // The loan is scoped to this block, so the module goes back before the default value is
        // chosen.
        TDBConnectionLoan loan(DBPool());
        value = ConnOf(loan).SelectOne(sqlText, db::MakeParams(FieldName, Value));
    }
    // A missing row (invalid variant) and a null field both fall through to ReturnType. For
    // example, NULL with rt::Float gives 0.0, and ReturnType 5 gives an invalid QVariant.
    if (value.isValid() && !value.isNull()) return value;
    switch (ReturnType) {
        case rt::Integer:
            return QVariant(0);
        case rt::String:
            return QVariant(QString());
        case rt::DateTime:
            return QVariant(Clock().Now());
        case rt::Float:
            return QVariant(0.0);
        case rt::Null:
            // This variant holds std::nullptr_t, which is distinct from the invalid QVariant of
            // the default case.
            return QVariant::fromValue(nullptr);
        default:
            return QVariant();
    }
}

// The error message is built and then discarded.
int TDBHelperRule::Update(TBaseRule* Content, const QString& sqlText, const TDynamicVariantArray& FieldName,
                          const TDynamicVariantArray& Value) {
    QString message;
    return Update(Content, sqlText, FieldName, Value, message);
}

int TDBHelperRule::Update(TBaseRule* /*Content*/, const QString& sqlText,
                          const TDynamicVariantArray& FieldName, const TDynamicVariantArray& Value,
                          QString& oMessage) {
    oMessage.clear();
    const db::TSqlParams params = db::MakeParams(FieldName, Value);  // a bad list reaches the caller
    try {
        TDBConnectionLoan loan(DBPool());
        return ConnOf(loan).Exec(sqlText, params);
    } catch (const std::exception& e) {
        // No stack trace is kept with our errors; the line stays so readers of the text find their place.
        oMessage = QStringLiteral("Error: ") + ExceptionMessage(e) + CrLf + QStringLiteral("SQLTEXT: ") +
                   sqlText + CrLf + QStringLiteral("Stack trace:") + CrLf;
        LogCaught("Update", e);
        return -1;
    }
}

// These texts run without parameters. Negative row counts from Exec are not added, e.g. results 2,
// -1 and 3 give 5.
int TDBHelperRule::Update(TBaseRule* /*Content*/, const QStringList& sqlText) {
    int total = 0;
    TDBConnectionLoan loan(DBPool());
    std::optional<TWorkUnit> unit;
    try {
        db::TSqlConnection& conn = ConnOf(loan);
        unit.emplace(conn);
        // When the connection is in a transaction that is not this thread's own, the method
        // returns 0 rather than -1.
        if (!unit->CanBegin()) return total;
        unit->Begin();
        for (const QString& text : sqlText) {
            if (text.isEmpty()) continue;
            const int rows = conn.Exec(text);
            if (rows > 0) total += rows;
        }
        unit->Commit();
        return total;
    } catch (const std::exception& e) {
        if (unit) unit->Rollback();
        LogCaught("Update", e);
        return -1;
    }
}

int TDBHelperRule::UpdateByScript(TBaseRule* /*Content*/, const QString& sqlText, QString& oErrorMsg) {
    oErrorMsg.clear();
    TDBConnectionLoan loan(DBPool());
    std::optional<TWorkUnit> unit;
    try {
        db::TSqlConnection& conn = ConnOf(loan);
        unit.emplace(conn);
        if (!unit->CanBegin()) return -1;
        unit->Begin();
        // The first failing statement fails the whole script: a script that half ran is rolled back
        // rather than committed as a success.
        db::TSqlScriptRunner(conn).Run(sqlText, db::TScriptMode::StopOnError);
        unit->Commit();
        return 1;
    } catch (const std::exception& e) {
        oErrorMsg = ExceptionMessage(e);
        LogCaught("UpdateByScript", e);
        if (unit) unit->Rollback();
        return -1;
    }
}

// A statement that touches no row still returns 0, not -1; only the message marks the case.
int TDBHelperRule::Delete(TBaseRule* /*Content*/, const QString& sqlText, QString& oMessage) {
    oMessage.clear();
    try {
        TDBConnectionLoan loan(DBPool());
        const int rows = ConnOf(loan).Exec(sqlText);
        if (rows == 0) oMessage = QStringLiteral("您选择的记录已不存在，请检查！");
        return rows;
    } catch (const std::exception& e) {
        oMessage = ExceptionMessage(e);
        LogCaught("Delete", e);
        return -1;
    }
}

int TDBHelperRule::Save(TBaseRule* /*Content*/, const QStringList& ArrOfTable,
                        const TDynamicPacketArray& ArrOfData, int& oErrorCount, QString& oMessage) {
    return Save(ArrOfTable, ArrOfData, oErrorCount, oMessage);
}

int TDBHelperRule::Save(const QStringList& ArrOfTable, const TDynamicPacketArray& ArrOfData, int& oErrorCount,
                        QString& oMessage) {
    oMessage.clear();
    // When a list is empty, oErrorCount is both left and returned as the caller set it. Otherwise
    // it is set to -1 before SaveDeltas runs.
    if (ArrOfTable.isEmpty() || ArrOfData.empty()) return oErrorCount;
    oErrorCount = -1;
    return SaveDeltas(
        "Save", ArrOfTable, ArrOfData, [](int) { return std::optional(WhereAllOptions()); }, oErrorCount,
        oMessage);
}

int TDBHelperRule::SaveWhereKeyOnly(TBaseRule* /*Content*/, const QStringList& ArrOfTable,
                                    const TDynamicPacketArray& ArrOfData, int& oErrorCount,
                                    QString& oMessage) {
    oMessage.clear();
    if (ArrOfTable.isEmpty() || ArrOfData.empty()) return oErrorCount;
    oErrorCount = -1;
    return SaveDeltas(
        "SaveWhereKeyOnly", ArrOfTable, ArrOfData, [](int) { return std::optional(KeyOnlyOptions()); },
        oErrorCount, oMessage);
}

int TDBHelperRule::CustomSave(TBaseRule* /*Content*/, const QStringList& ArrOfTable,
                              const TDynamicPacketArray& ArrOfData, const TDynamicGETypeArray& ArrOfOperation,
                              int& oErrorCount, QString& oMessage) {
    oMessage.clear();
    // oErrorCount is set before the checks here, so mismatched operation and table counts, or
    // empty lists, return -1.
    oErrorCount = -1;
    if (static_cast<qsizetype>(ArrOfOperation.size()) != ArrOfTable.size()) return oErrorCount;
    if (ArrOfTable.isEmpty() || ArrOfData.empty()) return oErrorCount;
    return SaveDeltas(
        "CustomSave", ArrOfTable, ArrOfData,
        [&](int aIndex) -> std::optional<db::TApplyOptions> {
            // Table i takes operation i; the equal sizes were checked above.
            switch (ArrOfOperation[aIndex]) {
                case TGEType::geSave:
                    return WhereAllOptions();
                case TGEType::geSaveWhereKeyOnly:
                    return KeyOnlyOptions();
                default:
                    return std::nullopt;
            }
        },
        oErrorCount, oMessage);
}

// Steps are walked along ArrOfSqlText, and each geSave step takes the next packet of ArrOfSaveData
// in order. For example, steps geUpdate, geSave, geOnlyInsert, geSave use packets 0 and 1.
int TDBHelperRule::GeneralExecute(TBaseRule* /*Content*/, const TDynamicGETypeArray& ArrOfOperation,
                                  const QStringList& ArrOfSqlText, const TDynamicPacketArray& ArrOfSaveData,
                                  int& oErrorCount, QString& oMessage) {
    oMessage.clear();
    if (ArrOfSqlText.isEmpty()) return oErrorCount;
    oErrorCount = -1;
    TDBConnectionLoan loan(DBPool());
    std::optional<TWorkUnit> unit;
    try {
        db::TSqlConnection* conn = &ConnOf(loan);
        unit.emplace(*conn);
        if (!unit->CanBegin()) return oErrorCount;
        db::TDeltaApplier applier(*conn);
        unit->Begin();
        std::size_t nextSave = 0;
        for (qsizetype i = 0; i < ArrOfSqlText.size(); ++i) {
            // More texts than operations raises, and FailWhole rolls the batch back. Operations
            // beyond the last text are ignored.
            if (static_cast<std::size_t>(i) >= ArrOfOperation.size()) {
                throw ENuvException(QStringLiteral("第%1步缺少操作类型").arg(i + 1));
            }
            const TGEType operation = ArrOfOperation[static_cast<std::size_t>(i)];
            const QString& sql = ArrOfSqlText.at(i);
            if (IsStatementStep(operation)) {
                const int rows = conn->Exec(sql);
                // A checked step that hits no row rolls back and returns -1, with no message and
                // no log entry.
                if (MustAffectRows(operation) && rows == 0) {
                    unit->Rollback();
                    return oErrorCount;
                }
            } else if (operation == TGEType::geSave) {
                // More geSave steps than packets rolls the batch back with a message.
                if (nextSave >= ArrOfSaveData.size()) {
                    oMessage = QStringLiteral("参数传递错误~！！");
                    unit->Rollback();
                    return oErrorCount;
                }
                const TPacketVariant& delta = ArrOfSaveData[nextSave++];
                // A null packet still takes its slot, so later geSave steps keep their packet
                // order; this step does nothing.
                if (!delta) continue;
                const db::TApplyResult result =
                    applier.Apply(db::TDeltaApplier::ShapeQueryTable(sql), *delta, WhereAllOptions());
                if (result.Failed > 0) return FailRows(*unit, result, oErrorCount, oMessage);
            }
        }
        unit->Commit();
        oErrorCount = 0;
    } catch (const std::exception& e) {
        FailWhole(unit ? &*unit : nullptr, "GeneralExecute", e, oErrorCount, oMessage);
    }
    return oErrorCount;
}

// Keeps ArrOfSaveData aligned with the order in which GeneralExecute takes packets: only geSave
// steps add one, so a step's packet index is its rank among the geSave steps.
void TDBHelperRule::AddGeneralStruct(const QString& pvExecSql, TGEType pvGEType,
                                     const TPacketVariant& pvSaveData, TDynamicGETypeArray& ArrOfOperation,
                                     QStringList& ArrOfSqlText, TDynamicPacketArray& ArrOfSaveData) {
    ArrOfOperation.push_back(pvGEType);
    ArrOfSqlText.append(pvExecSql);
    if (pvGEType == TGEType::geSave) ArrOfSaveData.push_back(pvSaveData);
}

int TDBHelperRule::ExecProc(TBaseRule* /*Content*/, const QString& aProcName,
                            const TDynamicVariantArray& FieldName, const TDynamicVariantArray& Value) {
    try {
        TDBConnectionLoan loan(DBPool());
        const QVariant result = db::ExecProc(ConnOf(loan), aProcName, db::MakeParams(FieldName, Value));
        // The procedure's result is read as an int and narrowed to a signed 8-bit value, e.g. 200
        // becomes -56.
        return static_cast<std::int8_t>(result.toInt());
    } catch (const std::exception& e) {
        LogCaught("ExecProc", e);
        return -1;
    }
}

bool TDBHelperRule::CheckSQLExecIsError(TBaseRule* /*Content*/, const QString& sqlText) {
    try {
        TDBConnectionLoan loan(DBPool());
        // Returns true when Query runs without raising; the rows it returns are not used.
        ConnOf(loan).Query(sqlText);
        return true;
    } catch (const std::exception& e) {
        LogCaught("CheckSQLExecIsError", e);
        return false;
    }
}

// --- The thread's own transaction --------------------------------------------------------------------

struct TDBHelperRule::TThreadTransaction::TState {
    // Pool and Module are the lock taken in the constructor and given back in the destructor. Own
    // registers the module as this thread's for as long as the transaction lasts.
    TDBPool* Pool = nullptr;
    TDBConnection* Module = nullptr;
    std::optional<TDBPool::TThreadModule> Own;
    db::TSqlConnection* Conn = nullptr;
    bool Committed = false;
};

TDBHelperRule::TThreadTransaction::TThreadTransaction() : FState(std::make_unique<TState>()) {
    // A second transaction on a thread where GThreadTransaction is already set raises before
    // anything is locked.
    if (GThreadTransaction) throw ENuvException(QStringLiteral("本线程已有一个未结束的数据库事务"));
    FState->Pool = DBPool();
    FState->Module = FState->Pool ? FState->Pool->Lock() : nullptr;
    if (!FState->Module) throw ENuvException(QStringLiteral("没有可用的本地数据库连接"));
    try {
        FState->Conn = &FState->Module->dbConn();
        FState->Conn->StartTransaction();
    } catch (...) {
        FState->Pool->Unlock(FState->Module);
        throw;
    }
    // Own and GThreadTransaction are set only after the transaction started, so a failed
    // construction leaves neither behind.
    FState->Own.emplace(*FState->Pool, *FState->Module);
    GThreadTransaction = FState->Conn;
}

TDBHelperRule::TThreadTransaction::~TThreadTransaction() {
    // The thread link and the thread registration end first, then an uncommitted transaction is
    // rolled back, and only then does the module go back to the pool.
    GThreadTransaction = nullptr;
    FState->Own.reset();
    // A transaction whose Commit raised is also rolled back here. A failing rollback is logged
    // instead of raised out of the destructor.
    if (!FState->Committed) {
        try {
            FState->Conn->Rollback();
        } catch (const std::exception& e) {
            LogCaught("Rollback", e);
        }
    }
    FState->Pool->Unlock(FState->Module);
}

void TDBHelperRule::TThreadTransaction::Step(const std::function<void()>& aWork) {
    static const QString name = QStringLiteral("nuv_step");
    db::TSqlConnection& conn = *FState->Conn;
    conn.Savepoint(name);
    try {
        aWork();
    } catch (...) {
        conn.RollbackToSavepoint(name);
        conn.ReleaseSavepoint(name);
        throw;
    }
    try {
        conn.ReleaseSavepoint(name);
    } catch (const std::exception& e) {
        // A step whose failure was caught inside it can leave PostgreSQL's transaction unusable until
        // the savepoint is rolled back: the step's work goes, the others' stays.
        LogCaught("Step", e);
        conn.RollbackToSavepoint(name);
        conn.ReleaseSavepoint(name);
    }
}

// Committed is set only after Commit succeeded; if Commit raises, the destructor still rolls the
// transaction back.
void TDBHelperRule::TThreadTransaction::Commit() {
    FState->Conn->Commit();
    FState->Committed = true;
}

}  // namespace nuv
