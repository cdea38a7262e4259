#include "jobs/SynUploadUpdateLogUnt.h"

#include "jobs/UploadRowsUnt.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/db/SqlDialect.h"
#include "sync/SynServerRuleUnt.h"

#include <QSet>

namespace nuv {
namespace {

constexpr int kUpdateLog = 5;

}  // namespace

bool TUploadUpdateLog::UploadData(const QString& aShopID) {
    TSynServerRule rule;
    for (;;) {
        dataset::TMemDataSet copy;
        copy.SetData(*rule.LoadLocalDataBySql(QStringLiteral("SELECT * FROM T_UPDATELOG WHERE 1 = 2")));
        dataset::TMemDataSet waiting;
        waiting.SetData(*rule.LoadLocalDataBySql(
            QStringLiteral(
                "SELECT top 500 * FROM T_UPDATELOG WHERE (F_IsUpload = 0 OR F_IsUpload IS NULL) And "
                "F_KEYID <> '' AND F_SHOPID = ") +
            db::SqlUnicodeQuoted(aShopID)));
        if (waiting.IsEmpty()) return true;
        const QStringList ids = upload::KeysOf(waiting, QStringLiteral("F_ID"));

        // Rows that headquarters holds already (sent by a run whose delete did not happen) are not sent
        // again: they would be doubled there, or refuse the whole batch on their key.
        const TPacketVariant held =
            rule.LoadServerDataBySql(QStringLiteral("select F_ID from T_UPDATELOG where F_ID in (") +
                                     upload::QuotedIds(ids) + QStringLiteral(")"));
        QSet<QString> atHeadquarters;
        for (int row = 0; held && row < held->RowCount(); ++row)
            atHeadquarters << held->Value(row, 0).AsString();
        for (waiting.First(); !waiting.Eof(); waiting.Next()) {
            if (!atHeadquarters.contains(waiting.FieldByName("F_ID").AsString())) {
                upload::CopyRowByKey(waiting, copy, QStringLiteral("F_ID"));
            }
        }
        if (copy.ChangeCount() > 0) {
            QString message;
            std::int32_t errorCount = -1;
            rule.SaveDataToServer(copy.Delta(), QStringLiteral("T_UPDATELOG"), message, errorCount);
            if (errorCount != 0) {
                WriteLog(QStringLiteral("上传更新日志失败:") + message, kUpdateLog);
                return false;
            }
        }
        // Exactly the rows of this batch go: rows written meanwhile wait for the next batch.
        if (!rule.DelDataByLocalByTableByIDS(QStringLiteral("T_UPDATELOG"), QStringLiteral("F_ID"),
                                             upload::QuotedIds(ids))) {
            WriteLog(QStringLiteral("删除已上传的更新日志失败"), kUpdateLog);
            return false;
        }
    }
}

}  // namespace nuv
