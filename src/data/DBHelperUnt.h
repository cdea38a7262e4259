// The database helper: stateless operations on the shop database, each borrowing one module of the
// local pool for its own duration. Errors are caught, logged at the helper's level and reported as -1,
// an error count or no packet, except where an operation says it raises. Thread of the local pool's
// connections (the engine thread).
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/dataset/DataPacket.h"

namespace nuv::dataset {
class TMemDataSet;
}

namespace nuv {

class TBaseRule;

// The step kinds of a GeneralExecute batch (stored values).
enum class TGEType : std::uint8_t {
    geUpdate = 0,      // statement; must affect a row
    geSave = 1,        // applies the next delta ("where all")
    geDelete = 2,      // statement; must affect a row
    geInsert = 3,      // statement; must affect a row
    geOnlyUpdate = 4,  // statement; no rows check
    geOnlyDelete = 5,
    geOnlyInsert = 6,
    geSaveWhereKeyOnly = 7  // CustomSave only; GeneralExecute skips it
};

using TDynamicGETypeArray = std::vector<TGEType>;
// Parameter names and values, texts: a growable array of variants.
using TDynamicVariantArray = QVariantList;
// A data packet where a variant may be null: std::nullopt stands for the null variant.
using TPacketVariant = std::optional<dataset::TDataPacket>;
using TDynamicPacketArray = std::vector<TPacketVariant>;

// SelectOne's ReturnType values.
namespace rt {
constexpr int Integer = 1;   // 0
constexpr int String = 2;    // ""
constexpr int DateTime = 3;  // the current local date and time
constexpr int Float = 4;     // 0.0
constexpr int Null = 9;      // a null variant
}  // namespace rt

class TDBHelperRule {
  public:
    TDBHelperRule() = delete;

    // Common to all: Content is the calling rule (may be nullptr). FieldName and Value are parallel
    // lists: the statement's parameter ":name" gets the value at the same index; the number of names
    // decides how many are set.

    // The whole result as a data packet; std::nullopt (nothing assigned) on error, which is logged.
    static TPacketVariant Select(TBaseRule* Content, const QString& sqlText,
                                 const TDynamicVariantArray& FieldName = {},
                                 const TDynamicVariantArray& Value = {});
    // Loads the result into aCds (closed first, open afterwards). Errors reach the caller.
    static void Select(const QString& sqlText, const TDynamicVariantArray& FieldName,
                       const TDynamicVariantArray& Value, dataset::TMemDataSet& aCds);
    // The first field of the first row; when it is null or there is no row, by ReturnType (see rt::):
    // 0, "", now, 0.0, a null variant, or an invalid (unassigned) QVariant for any other type.
    // Errors reach the caller.
    static QVariant SelectOne(TBaseRule* Content, const QString& sqlText,
                              const TDynamicVariantArray& FieldName, const TDynamicVariantArray& Value,
                              int ReturnType);

    // Rows affected, or -1 on error (logged).
    static int Update(TBaseRule* Content, const QString& sqlText, const TDynamicVariantArray& FieldName,
                      const TDynamicVariantArray& Value);
    // As Update; on error oMessage is "Error: " + message + CR LF + "SQLTEXT: " + sqlText + CR LF +
    // "Stack trace:" + CR LF + trace.
    static int Update(TBaseRule* Content, const QString& sqlText, const TDynamicVariantArray& FieldName,
                      const TDynamicVariantArray& Value, QString& oMessage);
    // Every non-empty text in one transaction: the sum of rows affected, or -1 (rolled back).
    static int Update(TBaseRule* Content, const QStringList& sqlText);
    // The whole text as one script in one transaction: 1, or -1 with oErrorMsg (rolled back).
    static int UpdateByScript(TBaseRule* Content, const QString& sqlText, QString& oErrorMsg);
    // Rows affected; 0 with "您选择的记录已不存在，请检查！"; -1 with the error's message.
    static int Delete(TBaseRule* Content, const QString& sqlText, QString& oMessage);

    // Applies deltas ("where all": a row is found only while every original value still matches), one
    // per table, or one delta bundle for several tables, in one transaction. Returns oErrorCount:
    // 0 committed; above 0 rows failed (rolled back); -1 failed or not run. Empty lists change nothing.
    static int Save(TBaseRule* Content, const QStringList& ArrOfTable, const TDynamicPacketArray& ArrOfData,
                    int& oErrorCount, QString& oMessage);
    static int Save(const QStringList& ArrOfTable, const TDynamicPacketArray& ArrOfData, int& oErrorCount,
                    QString& oMessage);
    // As Save with rows found by their key alone; failed rows are counted.
    static int SaveWhereKeyOnly(TBaseRule* Content, const QStringList& ArrOfTable,
                                const TDynamicPacketArray& ArrOfData, int& oErrorCount, QString& oMessage);
    // As Save with one operation per table: geSave, geSaveWhereKeyOnly, anything else skips the table.
    static int CustomSave(TBaseRule* Content, const QStringList& ArrOfTable,
                          const TDynamicPacketArray& ArrOfData, const TDynamicGETypeArray& ArrOfOperation,
                          int& oErrorCount, QString& oMessage);

    // A batch of statements and delta applies in one transaction; returns oErrorCount as Save does.
    static int GeneralExecute(TBaseRule* Content, const TDynamicGETypeArray& ArrOfOperation,
                              const QStringList& ArrOfSqlText, const TDynamicPacketArray& ArrOfSaveData,
                              int& oErrorCount, QString& oMessage);
    // Appends one step; a geSave step also appends its delta.
    static void AddGeneralStruct(const QString& pvExecSql, TGEType pvGEType, const TPacketVariant& pvSaveData,
                                 TDynamicGETypeArray& ArrOfOperation, QStringList& ArrOfSqlText,
                                 TDynamicPacketArray& ArrOfSaveData);

    // Runs a stored procedure with "@" + each name bound to its value; its "@Result" as an 8-bit
    // signed number, or -1 on error.
    static int ExecProc(TBaseRule* Content, const QString& aProcName, const TDynamicVariantArray& FieldName,
                        const TDynamicVariantArray& Value);
    // Whether the statement runs without error (the error is logged).
    static bool CheckSQLExecIsError(TBaseRule* Content, const QString& sqlText);

    // One transaction for the helper's operations on the calling thread while it lasts (the modify-log
    // pass: its entries and its number, all or nothing). A module of the pool is kept for the thread; the
    // helper's saves and batches inside are savepoints in the transaction, its single statements and
    // selects run in it. Commit makes all of it durable; without Commit (an error, a return before it)
    // all of it is rolled back. Raises when no connection can be had or the transaction cannot start.
    // Not nested; the thread that made it.
    class TThreadTransaction {
      public:
        TThreadTransaction();
        ~TThreadTransaction();
        TThreadTransaction(const TThreadTransaction&) = delete;
        TThreadTransaction& operator=(const TThreadTransaction&) = delete;

        // Runs aWork under a savepoint: what it did stays when it returns and is undone when it raises
        // (the exception goes on), so one failing step never takes the others with it.
        void Step(const std::function<void()>& aWork);
        void Commit();

      private:
        struct TState;
        std::unique_ptr<TState> FState;
    };
};

}  // namespace nuv
