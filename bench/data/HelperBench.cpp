// What a database helper call costs over the bare connection: the pool loan around a one-row read, and
// the transaction and bookkeeping around a delta save. Prints calls (rows) per second of both and their
// ratio, measured in one run on a SQLite file in a temporary folder.
#include <QElapsedTimer>
#include "TestEngine.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "TestSupport.h"
#include "data/DBHelperUnt.h"
#include "data/DBPoolUnt.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/db/DeltaApplier.h"
#include "platform/db/SelectPacket.h"
#include "platform/db/SqlConnection.h"

using namespace nuv;

namespace {

// Runs aBody aRounds times and returns the rate per second of aUnits units per round.
double Rate(int aRounds, double aUnits, const std::function<void()>& aBody) {
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < aRounds; ++i) aBody();
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    return aRounds * aUnits / seconds;
}

void Print(const char* aWhat, double aBase, double aHelper, const char* aUnit) {
    std::printf("%-34s bare %12.0f %s/s   helper %12.0f %s/s   helper/bare %.2f\n", aWhat, aBase, aUnit,
                aHelper, aUnit, aHelper / aBase);
}

dataset::TDataPacket InsertDelta(db::TSqlConnection& aConn, int aRows, int aFirst) {
    dataset::TMemDataSet cds;
    cds.SetData(db::SelectPacket(aConn, "select * from T_BENCH where 1 = 0"));
    for (int i = 0; i < aRows; ++i) {
        cds.AppendRecord({QString("ID%1").arg(aFirst + i), QString("name %1").arg(i), i});
    }
    return cds.Delta();
}

}  // namespace

int main() {
    test::TempDir dir;
    test::ScopedEnv home("NUVSYNC_HOME", dir.Path().toUtf8());
    test::WriteFileBytes(dir.File("unDataBase.Connection"), "DriverName=SQLITE\r\n");
    test::WriteFileBytes(dir.File("System.ini"), "[DataBase]\r\nFile=bench.db\r\n");

    db::TConnectParams params;
    params.Kind = db::TDriverKind::SQLite;
    params.Database = dir.File("bench.db");
    params.CreateIfMissing = true;
    db::TSqlConnection bare;
    bare.Open(params);
    bare.Exec(
        "create table T_BENCH (F_ID varchar(20) not null primary key, F_NAME varchar(50), F_QTY integer)");
    bare.Exec("insert into T_BENCH (F_ID, F_NAME, F_QTY) values ('K', 'key row', 1)");

    TDBPool pool;
    pool.Init();
    Engine().SetLocalPool(&pool);

    // Each side runs three times in turns; the best run counts, so warming up favours neither.
    const int reads = 20000;
    const db::TSqlParams key{{"F_ID", "K"}};
    double bareRead = 0;
    double helperRead = 0;
    for (int turn = 0; turn < 3; ++turn) {
        bareRead = std::max(bareRead, Rate(reads, 1, [&] {
                                bare.SelectOne("select F_QTY from T_BENCH where F_ID = :F_ID", key);
                            }));
        helperRead =
            std::max(helperRead, Rate(reads, 1, [&] {
                         TDBHelperRule::SelectOne(nullptr, "select F_QTY from T_BENCH where F_ID = :F_ID",
                                                  {"F_ID"}, {"K"}, 1);
                     }));
    }
    Print("one-row read", bareRead, helperRead, "calls");

    const int rows = 20000;
    int next = 0;
    double bareSave = 0;
    double helperSave = 0;
    for (int turn = 0; turn < 3; ++turn) {
        const dataset::TDataPacket first = InsertDelta(bare, rows, next);
        next += rows;
        bareSave = std::max(bareSave, Rate(1, rows, [&] {
                                db::TDeltaApplier applier(bare);
                                db::TTransaction transaction(bare);
                                applier.Apply("T_BENCH", first, {});
                                transaction.Commit();
                            }));
        const TDynamicPacketArray second{InsertDelta(bare, rows, next)};
        next += rows;
        int errorCount = -1;
        QString message;
        helperSave = std::max(helperSave, Rate(1, rows, [&] {
                                  TDBHelperRule::Save(nullptr, {"T_BENCH"}, second, errorCount, message);
                              }));
        if (errorCount != 0) std::printf("save failed: %s\n", qPrintable(message));
    }
    Print("insert delta (20,000 rows)", bareSave, helperSave, "rows");

    Engine().SetLocalPool(nullptr);
    return 0;
}
