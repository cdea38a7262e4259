#include "jobs/SynMicroPayUnt.h"

#include "jobs/UploadRowsUnt.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/db/SqlDialect.h"
#include "sync/SynServerRuleUnt.h"

namespace nuv {
namespace {

constexpr int kUploadLog = 6;
// F_UpdateState: new, never sent; in step with headquarters; changed since it was sent.
constexpr int kNew = 0;
constexpr int kInStep = 1;
constexpr int kChanged = 2;

}  // namespace

bool TSynMicroPay::UploadBatch(const QString& aShopID, int aState, bool& oFailed) {
    TSynServerRule rule;
    dataset::TMemDataSet working;
    working.SetData(*rule.LoadLocalDataBySql(
        QStringLiteral("select top 40 * from T_MicroPay where F_UpdateState = %1 and F_SHOPID = ")
            .arg(aState) +
        db::SqlUnicodeQuoted(aShopID)));
    if (working.IsEmpty()) return false;
    const QString key = QStringLiteral("F_ID");
    const QString flag = QStringLiteral("F_UpdateState");
    // Headquarters' current rows of the batch: a row it holds is overwritten, one it lacks appended. New
    // rows are looked up too: a run whose local mark failed has sent them already.
    dataset::TMemDataSet changes;
    upload::LoadServerRows(rule, QStringLiteral("T_MicroPay"), key, upload::KeysOf(working, key), changes);
    for (working.First(); !working.Eof(); working.Next()) {
        upload::CopyRowByKey(working, changes, key, flag, dataset::TValue(kInStep));
    }
    upload::SetEveryRow(working, flag, dataset::TValue(kInStep));

    QString message;
    std::int32_t errorCount = -1;
    if (changes.ChangeCount() > 0) {
        rule.SaveDataToServer(changes.Delta(), QStringLiteral("T_MicroPay"), message, errorCount);
        if (errorCount != 0) {
            WriteLog(QStringLiteral("上传微支付失败:") + message, kUploadLog);
            oFailed = true;
            return false;
        }
    }
    if (working.ChangeCount() > 0) {
        errorCount = -1;
        rule.SaveDataToLocal(working.Delta(), QStringLiteral("T_MicroPay"), errorCount, message);
        if (errorCount != 0) {
            WriteLog(QStringLiteral("设置上传微支付状态失败:") + message, kUploadLog);
            oFailed = true;
            return false;
        }
    }
    return true;
}

bool TSynMicroPay::UploadData(const QString& aShopID) {
    bool failed = false;
    // Each batch marks its rows, so the next selection moves on; a failure ends the run.
    while (UploadBatch(aShopID, kNew, failed)) {
    }
    if (failed) return false;
    while (UploadBatch(aShopID, kChanged, failed)) {
    }
    return false;
}

}  // namespace nuv
