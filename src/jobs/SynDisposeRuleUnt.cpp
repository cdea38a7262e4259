/*
 * Copies this month's T_DISPOSE rows of one shop between the shop and headquarters, in either
 * direction. Each direction loads the target's rows into a dataset and merges the source rows into
 * it by F_ID through Upsert. It then saves only the resulting change log to the target. Any
 * exception is caught, written to the job log and turned into false.
 */
#include "jobs/SynDisposeRuleUnt.h"

#include <QDate>

#include "platform/dataset/MemDataSet.h"
#include "sync/SynServerRuleBusinessUnt.h"
#include "util/DateFormatUnt.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"
#include "util/NuvLoggerUnt.h"

namespace nuv {

using dataset::TDataPacket;
using dataset::TMemDataSet;

namespace {

constexpr int kDefaultLog = 4;

// A missing local packet becomes an exception, so the caller's catch logs it like any other
// failure.
TDataPacket Need(TPacketVariant aPacket) {
    if (!aPacket) throw ENuvException(QStringLiteral("读取本地数据失败: T_DISPOSE"));
    return std::move(*aPacket);
}

// Each source row overwrites the target row of its F_ID or is appended; every source field goes into the
// target field of the same name (only differing values, so the change log holds real changes).
void Upsert(const TDataPacket& aSource, TMemDataSet& aTarget) {
    // Rows are matched on F_ID, so a source without that column cannot be merged at all.
    const int key = aSource.FieldIndex(u"F_ID");
    if (key < 0) throw ENuvException(QStringLiteral("T_DISPOSE 没有字段 F_ID"));
    std::vector<dataset::TField*> fields;
    // Target fields are looked up once by source column name; a name the target lacks gives null,
    // and that column is skipped for every row.
    for (const auto& def : aSource.Fields()) fields.push_back(aTarget.FindField(def.Name));
    for (int row = 0; row < aSource.RowCount(); ++row) {
        const bool found = aTarget.Locate(u"F_ID", aSource.Value(row, key));
        if (found) {
            aTarget.Edit();
        } else {
            aTarget.Append();
        }
        // An appended row counts as changed even when no field was set, so it is posted. An edited
        // row whose values all match is cancelled and adds nothing to the change log.
        bool changed = !found;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const auto& value = aSource.Value(row, static_cast<int>(i));
            if (!fields[i] || (found && fields[i]->Value() == value)) continue;
            fields[i]->SetValue(value);
            changed = true;
        }
        if (changed) {
            aTarget.Post();
        } else {
            aTarget.Cancel();
        }
    }
}

// Closing and dropping the old field definitions first lets the dataset take the packet's columns
// fresh.
void Load(TMemDataSet& aDataSet, TDataPacket aPacket) {
    aDataSet.Close();
    aDataSet.ClearFieldDefs();
    aDataSet.SetData(std::move(aPacket));
}

}  // namespace

// Any day of a month gives the text of that month's first day, the key both loads use.
QString TSynDisposeRule::CurrentMonth() {
    const QDate today = Clock().Now().date();
    return DateText(QDate(today.year(), today.month(), 1));
}

bool TSynDisposeRule::LocalDataSaveToServer(const QString& aShopID) {
    const QString fail = QStringLiteral("上传排表班错误:");
    try {
        const QString month = CurrentMonth();
        TSynServerRule rule;
        TMemDataSet copy;
        const TPacketVariant server = rule.LoadServerDisposeData(aShopID, month);
        if (!server) throw ENuvException(QStringLiteral("总部没有返回数据: T_DISPOSE"));
        // Here headquarters' rows are the target, and the shop's rows are the source merged into
        // them.
        Load(copy, *server);
        Upsert(Need(rule.LoadLocalDisposeData(aShopID, month)), copy);
        // An empty change log means both sides already agree, so nothing is sent.
        if (copy.ChangeCount() > 0) {
            std::int32_t errorCount = -1;
            QString message;
            rule.SaveDataToServer(copy.Delta(), QStringLiteral("T_DISPOSE"), message, errorCount);
            if (errorCount != 0) {
                WriteLog(fail + message, kDefaultLog);
                return false;
            }
        }
        return true;
    } catch (const std::exception& e) {
        // Writing the log can itself throw; that second exception goes to the unhandled logger, so
        // the method still returns false instead of raising.
        try {
            WriteLog(fail + ExceptionMessage(e), kDefaultLog);
        } catch (...) {
            TNuvLogger::LogUnhandled(std::current_exception());
        }
        return false;
    }
}

bool TSynDisposeRule::ServerDataSaveToLocal(const QString& aShopID) {
    const QString fail = QStringLiteral("下载排表班错误:");
    try {
        const QString month = CurrentMonth();
        TSynServerRule rule;
        const TPacketVariant server = rule.LoadServerDisposeData(aShopID, month);
        if (!server) throw ENuvException(QStringLiteral("总部没有返回数据: T_DISPOSE"));
        TMemDataSet copy;
        // Mirror of the upload: the shop's rows are the target and headquarters' rows the source.
        Load(copy, Need(rule.LoadLocalDisposeData(aShopID, month)));
        Upsert(*server, copy);
        if (copy.ChangeCount() > 0) {
            std::int32_t errorCount = -1;
            QString message;
            rule.SaveDataToLocal(copy.Delta(), QStringLiteral("T_DISPOSE"), errorCount, message);
            if (errorCount != 0) {
                WriteLog(fail + message, kDefaultLog);
                return false;
            }
        }
        return true;
    } catch (const std::exception& e) {
        try {
            WriteLog(fail + ExceptionMessage(e), kDefaultLog);
        } catch (...) {
            TNuvLogger::LogUnhandled(std::current_exception());
        }
        return false;
    }
}

}  // namespace nuv
