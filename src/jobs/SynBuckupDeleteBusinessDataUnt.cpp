/*
 * Sends backups of deleted rows to headquarters: UploadData works through four tables in order and
 * repeats UploadBatch on each until it returns false. Each batch sends up to 40 rows with F_UPLOAD
 * = 0 and then marks them locally.
 */
#include "jobs/SynBuckupDeleteBusinessDataUnt.h"

#include "jobs/UploadRowsUnt.h"
#include "platform/dataset/MemDataSet.h"
#include "sync/SynServerRuleUnt.h"

namespace nuv {
namespace {

constexpr int kUploadLog = 6;

}  // namespace

bool TSynBuckupDeleteBusinessData::UploadBatch(const QString& aTable) {
    TSynServerRule rule;
    dataset::TMemDataSet working;
    working.SetData(*rule.LoadLocalDataBySql(QStringLiteral("select top 40 * from ") + aTable +
                                             QStringLiteral(" where F_UPLOAD = 0")));
    // An empty select means no unsent row is left, which ends the loop for this table.
    if (working.IsEmpty()) return false;
    const QString key = QStringLiteral("F_DELETEID");
    const QString flag = QStringLiteral("F_UPLOAD");
    // Headquarters' copies of the batch are overwritten rather than inserted again: a run whose local mark
    // failed has sent them already.
    dataset::TMemDataSet changes;
    upload::LoadServerRows(rule, aTable, key, upload::KeysOf(working, key), changes);
    for (working.First(); !working.Eof(); working.Next()) {
        upload::CopyRowByKey(working, changes, key, flag, dataset::TValue(1));
    }
    // The mark stays in memory until headquarters accepts the batch, so a failed send leaves the
    // rows at 0 for a later run.
    upload::SetEveryRow(working, flag, dataset::TValue(1));

    QString message;
    std::int32_t errorCount = -1;
    if (changes.ChangeCount() > 0) {
        rule.SaveDataToServer(changes.Delta(), aTable, message, errorCount);
        if (errorCount != 0) {
            WriteLog(QStringLiteral("上传[删除营业数据日志") + aTable + QStringLiteral("]失败:") + message,
                     kUploadLog);
            return false;
        }
    }
    if (working.ChangeCount() > 0) {
        errorCount = -1;
        rule.SaveDataToLocal(working.Delta(), aTable, errorCount, message);
        if (errorCount != 0) {
            WriteLog(
                QStringLiteral("设置上传[删除营业数据日志") + aTable + QStringLiteral("]失败:") + message,
                kUploadLog);
            return false;
        }
    }
    return true;
}

bool TSynBuckupDeleteBusinessData::UploadData(const QString& /*aShopID*/) {
    for (const char* table :
         {"T_DELETE_CHECKOUT", "T_DELETE_RECEIVE", "T_DELETE_CONSUME", "T_DELETE_CONSUMEWORKER"}) {
        // Each successful batch marks its rows, so the next select returns others; the first
        // failed save moves on to the next table.
        while (UploadBatch(QString::fromLatin1(table))) {
        }
    }
    return false;
}

}  // namespace nuv
