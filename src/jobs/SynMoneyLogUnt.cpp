/*
 * Uploads the shop's T_MONEYLOG rows whose F_ISUPLOADED is null, one row per pass. Each pass takes
 * the first such row and sends it unless headquarters already holds its F_ID, then sets
 * F_ISUPLOADED to 1 locally. The loop ends when no such row remains, on a failed save, or when the
 * same row comes back twice.
 */
#include "jobs/SynMoneyLogUnt.h"

#include "jobs/UploadRowsUnt.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/db/SqlDialect.h"
#include "sync/SynServerRuleUnt.h"
#include "util/NuvLoggerUnt.h"

#include <QCoreApplication>

namespace nuv {
namespace {

constexpr int kUploadLog = 6;

}  // namespace

bool TUploadMoneyLog::UploadData(const QString& aShopID) {
    TSynServerRule rule;
    QString previousId;
    // Each pass must leave one fewer waiting row; previousId lets the next pass check that this
    // held.
    for (;;) {
        dataset::TMemDataSet working;
        working.SetData(*rule.LoadLocalDataBySql(
            QStringLiteral("SELECT top 1 * FROM T_MONEYLOG WHERE F_ISUPLOADED IS NULL AND F_SHOPID = ") +
            db::SqlUnicodeQuoted(aShopID)));
        if (working.IsEmpty()) return true;
        // Pending application events get to run between rows, only when a Qt application object
        // exists.
        if (QCoreApplication::instance()) QCoreApplication::processEvents();

        const QString id = working.FieldByName("F_ID").AsString();
        if (id == previousId) {
            // Marked and saved, yet still waiting: the mark does not hold (something resets it); going
            // round again would never end.
            WriteLog(QStringLiteral("设置余额日志上传状态失败:") + id, kUploadLog);
            return false;
        }
        previousId = id;
        LogInfo(QStringLiteral("本地余额日志记录[") + id + QStringLiteral("]等待上传"));

        const TPacketVariant count = rule.LoadServerDataBySql(
            QStringLiteral("SELECT count(F_ID) as COUNT FROM T_MONEYLOG WHERE F_ID=") + db::SqlQuoted(id));
        // A null or empty count result is read as zero, so the row is sent.
        const int held =
            count && count->RowCount() > 0 ? static_cast<int>(count->Value(0, "COUNT").AsInteger()) : 0;
        if (held >= 1) {
            // Already at headquarters (a run whose mark was not saved sent it): sending it again would
            // double it there.
            LogInfo(QStringLiteral("本地余额日志记录[") + id + QStringLiteral("]远程已存在, 标记为已上传"));
        } else {
            LogInfo(QStringLiteral("本地余额日志记录[") + id + QStringLiteral("]添加到远程"));
            dataset::TMemDataSet copy;
            // The 1 = 2 filter returns T_MONEYLOG's columns with no rows, so the server save
            // carries only the copied row.
            copy.SetData(*rule.LoadLocalDataBySql(QStringLiteral("SELECT * FROM T_MONEYLOG WHERE 1 = 2")));
            upload::CopyRowByKey(working, copy, QStringLiteral("F_ID"));
            QString message;
            std::int32_t errorCount = -1;
            rule.SaveDataToServer(copy.Delta(), QStringLiteral("T_MONEYLOG"), message, errorCount);
            if (errorCount != 0) {
                const QString line = QStringLiteral("上传余额日志失败:") + message;
                WriteLog(line, kUploadLog);
                LogError(line);
                return false;
            }
        }
        // Both branches meet here: the row is marked whether it was just sent or found already at
        // headquarters.
        working.Edit();
        working.FieldByName("F_ISUPLOADED").SetAsInteger(1);
        working.Post();
        std::int32_t errorCount = -1;
        QString message;
        // If this save fails, the row stays null; the next run's count query then finds it held
        // and marks it without sending it again.
        rule.SaveDataToLocal(working.Delta(), QStringLiteral("T_MONEYLOG"), errorCount, message);
        if (errorCount != 0) {
            const QString line = QStringLiteral("设置余额日志上传状态失败:") + message;
            WriteLog(line, kUploadLog);
            LogError(line);
            return false;
        }
    }
}

}  // namespace nuv
