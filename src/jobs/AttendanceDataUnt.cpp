#include "jobs/AttendanceDataUnt.h"

#include "data/EngineContextUnt.h"
#include "jobs/UploadRowsUnt.h"
#include "platform/dataset/MemDataSet.h"
#include "sync/SynServerRuleUnt.h"
#include "util/DateFormatUnt.h"
#include "util/NuvClock.h"

#include <algorithm>
#include <map>

namespace nuv {
namespace {

constexpr int kBaseLog = 0;
const QString kTable = QStringLiteral("T_ATTENDANCE");
const QString kKey = QStringLiteral("F_ID");

}  // namespace

void TAttendanceDataRule::SetFuncViewLog(const TFuncViewLog& aValue) {
    if (aValue) FFuncViewLog = aValue;
}

bool TAttendanceDataRule::SaveRows(TSynServerRule& aRule, dataset::TMemDataSet& aRows, QString& oMessage) {
    // A row headquarters holds already (an attendance row changed again, or sent by a run whose watermark
    // was not saved) is overwritten: an insert would refuse the whole batch on its key.
    dataset::TMemDataSet changes;
    upload::LoadServerRows(aRule, kTable, kKey, upload::KeysOf(aRows, kKey), changes);
    for (aRows.First(); !aRows.Eof(); aRows.Next()) upload::CopyRowByKey(aRows, changes, kKey);
    if (changes.ChangeCount() == 0) return true;
    std::int32_t errorCount = -1;
    aRule.SaveDataToServer(changes.Delta(), kTable, oMessage, errorCount);
    return errorCount == 0;
}

std::optional<QStringList> TAttendanceDataRule::SendBatch(TSynServerRule& aRule,
                                                          dataset::TMemDataSet& aBatch) {
    QString message;
    if (SaveRows(aRule, aBatch, message)) {
        aBatch.EmptyDataSet();
        return QStringList();
    }
    WriteLog(QStringLiteral("本地表T_ATTENDANCE保存到服务器出错:") + message, kBaseLog);
    // One refused row must not hold back the others: the batch goes again row by row.
    QStringList refused;
    bool anySaved = false;
    dataset::TMemDataSet one;
    one.SetData(dataset::TDataPacket(aBatch.DataPacket().Fields()));
    for (aBatch.First(); !aBatch.Eof(); aBatch.Next()) {
        one.EmptyDataSet();
        upload::CopyRowByKey(aBatch, one, kKey);
        const QString key = aBatch.FieldByName(kKey).AsString();
        if (SaveRows(aRule, one, message)) {
            anySaved = true;
            continue;
        }
        refused << key;
        const QString line =
            QStringLiteral("本地表T_ATTENDANCE记录[") + key + QStringLiteral("]保存到服务器出错:") + message;
        WriteLog(line, kBaseLog);
        if (FFuncViewLog) FFuncViewLog(line);
    }
    aBatch.EmptyDataSet();
    // Headquarters took none of them: nothing to tell a refused row from a refused save.
    if (!anySaved) return std::nullopt;
    return refused;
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
        // Index of the last change whose row headquarters now holds, and of the last change in the batch;
        // the index of the first change whose row headquarters refused (kept below it, so that the next run
        // sends it again; the changes after it still go now).
        std::int32_t held = watermark;
        std::int32_t batchLast = watermark;
        std::optional<std::int32_t> firstRefused;
        std::map<QString, std::int32_t> changeOf;  // a batch row's key -> the change that brought it
        const auto send = [&](dataset::TMemDataSet& aBatch) {
            const std::optional<QStringList> refused = SendBatch(rule, aBatch);
            if (!refused) return false;
            for (const QString& key : *refused) {
                const std::int32_t index = changeOf[key];
                if (!firstRefused || index < *firstRefused) firstRefused = index;
            }
            changeOf.clear();
            held = batchLast;
            return true;
        };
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
                    changeOf.emplace(rows->Value(row, kKey).AsString(), batchLast);
                }
            }
            if (batch.Active() && batch.RecordCount() >= kBatchRows && !send(batch)) {
                failed = true;
                break;
            }
        }
        if (!failed) {
            if (!batch.Active() || batch.IsEmpty()) {
                held = batchLast;
            } else {
                send(batch);
            }
        }
        if (firstRefused) held = std::min(held, *firstRefused - 1);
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
