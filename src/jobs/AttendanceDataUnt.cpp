#include "jobs/AttendanceDataUnt.h"

#include "data/EngineContextUnt.h"
#include "jobs/UploadRowsUnt.h"
#include "platform/dataset/MemDataSet.h"
#include "sync/SynServerRuleUnt.h"
#include "util/DateFormatUnt.h"
#include "util/NuvClock.h"

namespace nuv {
namespace {

constexpr int kBaseLog = 0;
const QString kTable = QStringLiteral("T_ATTENDANCE");
const QString kKey = QStringLiteral("F_ID");

}  // namespace

void TAttendanceDataRule::SetFuncViewLog(const TFuncViewLog& aValue) {
    if (aValue) FFuncViewLog = aValue;
}

bool TAttendanceDataRule::SendBatch(TSynServerRule& aRule, dataset::TMemDataSet& aBatch) {
    // A row headquarters holds already (an attendance row changed again, or sent by a run whose watermark
    // was not saved) is overwritten: an insert would refuse the whole batch on its key.
    dataset::TMemDataSet changes;
    upload::LoadServerRows(aRule, kTable, kKey, upload::KeysOf(aBatch, kKey), changes);
    for (aBatch.First(); !aBatch.Eof(); aBatch.Next()) upload::CopyRowByKey(aBatch, changes, kKey);
    aBatch.EmptyDataSet();
    if (changes.ChangeCount() == 0) return true;
    QString message;
    std::int32_t errorCount = -1;
    aRule.SaveDataToServer(changes.Delta(), kTable, message, errorCount);
    if (errorCount != 0) {
        WriteLog(QStringLiteral("本地表T_ATTENDANCE保存到服务器出错:") + message, kBaseLog);
        return false;
    }
    return true;
}

void TAttendanceDataRule::UploadData() {
    TSynServerRule rule;
    const QString shop = TEngineContext::Require().CurrentShopID();
    dataset::TMemDataSet cdsAttSynBusinessByLocal;
    cdsAttSynBusinessByLocal.SetData(*rule.GetSynBusinessByLocal(kTable, shop));
    const QString now = DateTimeText(Clock().Now());

    if (cdsAttSynBusinessByLocal.IsEmpty()) {
        // The first run only sets the watermark; the changes after it go with the next run.
        cdsAttSynBusinessByLocal.Append();
        cdsAttSynBusinessByLocal.FieldByName("F_TABLENAME").SetAsString(kTable);
        cdsAttSynBusinessByLocal.FieldByName("F_UPDATEINDEX").SetAsInteger(0);
        cdsAttSynBusinessByLocal.FieldByName("F_LASTDATETIME").SetAsString(now);
        cdsAttSynBusinessByLocal.FieldByName("F_SHOPID")
            .SetValue(shop.isEmpty() ? dataset::TValue() : dataset::TValue(shop));
        cdsAttSynBusinessByLocal.Post();
    } else {
        const std::int32_t watermark = cdsAttSynBusinessByLocal.FieldByName("F_UPDATEINDEX").AsInteger();
        dataset::TMemDataSet cdsAttModifyLog;
        cdsAttModifyLog.SetData(*rule.GetLocalModifyLog(kTable, shop, watermark));
        // Index of the last change that headquarters now holds, and of the last change in the batch.
        std::int32_t held = watermark;
        std::int32_t batchLast = watermark;
        bool failed = false;
        dataset::TMemDataSet batch;
        for (cdsAttModifyLog.First(); !cdsAttModifyLog.Eof(); cdsAttModifyLog.Next()) {
            const TPacketVariant rows = rule.GetCheckShopSynLocalDataByTableAndKey(
                kTable, kKey, cdsAttModifyLog.FieldByName("F_VALUE").AsString(), shop);
            batchLast = cdsAttModifyLog.FieldByName("F_UPDATEINDEX").AsInteger();
            if (rows) {
                if (!batch.Active()) batch.SetData(dataset::TDataPacket(rows->Fields()));
                for (int row = 0; row < rows->RowCount(); ++row) {
                    // A row changed twice goes once per batch, as it is now.
                    if (batch.Locate(kKey, rows->Value(row, kKey))) continue;
                    batch.AppendRecord(rows->Rows()[static_cast<std::size_t>(row)].Values.ToVector());
                }
            }
            if (batch.Active() && batch.RecordCount() >= kBatchRows) {
                if (!SendBatch(rule, batch)) {
                    failed = true;
                    break;
                }
                held = batchLast;
            }
        }
        if (!failed) {
            if (batch.Active() && !batch.IsEmpty() && !SendBatch(rule, batch)) {
                failed = true;
            } else {
                held = batchLast;
            }
        }
        // The watermark moves only past changes whose rows headquarters holds: a failed batch is sent again
        // by the next run.
        if (held != watermark) {
            cdsAttSynBusinessByLocal.Edit();
            cdsAttSynBusinessByLocal.FieldByName("F_UPDATEINDEX").SetAsInteger(held);
            cdsAttSynBusinessByLocal.FieldByName("F_LASTDATETIME").SetAsString(now);
            cdsAttSynBusinessByLocal.Post();
        }
    }
    if (cdsAttSynBusinessByLocal.ChangeCount() > 0) {
        std::int32_t errorCount = -1;
        QString message;
        rule.SaveDataToLocal(cdsAttSynBusinessByLocal.Delta(), QStringLiteral("T_SYN_BUSINESS"), errorCount,
                             message);
        // Not kept: the next run sends the same changes again, over headquarters' copies.
        if (errorCount != 0) WriteLog(QStringLiteral("本地表T_SYN_BUSINESS保存出错:") + message, kBaseLog);
    }
}

}  // namespace nuv
