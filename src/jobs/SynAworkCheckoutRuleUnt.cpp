/*
 * Moves checkout applications between headquarters and the shop. Load replaces a dataset's
 * contents with a packet. Exchange writes each source row into the target row with the same F_ID
 * and stamps F_SynState on both rows. The target's delta and then the source's delta are saved,
 * and either save reporting errors returns false. Both public methods catch any std::exception,
 * write one job-log line and return false.
 */
#include "jobs/SynAworkCheckoutRuleUnt.h"

#include "jobs/BusinessDataSharedUnt.h"
#include "platform/dataset/MemDataSet.h"
#include "sync/RuleSqlUnt.h"
#include "sync/SynServerRuleBusinessUnt.h"
#include "util/NuvException.h"
#include "util/NuvLoggerUnt.h"

namespace nuv {

using dataset::TDataPacket;
using dataset::TMemDataSet;
using dataset::TValue;

namespace {

// This is the log category that every WriteLog call in this file passes.
constexpr int kDefaultLog = 4;
constexpr int kDelivered = 1;
constexpr int kAnswerDelivered = 3;
const QString kTable = QStringLiteral("T_AwokeCheckout");

void Load(TMemDataSet& aDataSet, TDataPacket aPacket) {
    // Close and ClearFieldDefs run before SetData, so the field definitions come from the new
    // packet and not from one loaded earlier.
    aDataSet.Close();
    aDataSet.ClearFieldDefs();
    aDataSet.SetData(std::move(aPacket));
}

TDataPacket Remote(TPacketVariant aPacket) {
    // An empty answer from headquarters raises, and the caller's catch turns that into false.
    if (!aPacket) throw ENuvException(QStringLiteral("总部没有返回数据: T_AwokeCheckout"));
    return std::move(*aPacket);
}

// Each source row into the target row of its F_ID (edited, or appended): every field but F_SynState by
// name; then F_SynState = 3 (answered) or 1 in the target row and in the source row.
void Exchange(TMemDataSet& aSource, TMemDataSet& aTarget, bool aAnswered) {
    const int state = aAnswered ? kAnswerDelivered : kDelivered;
    const TDataPacket source = aSource.DataPacket();
    const int key = source.FieldIndex(u"F_ID");
    if (key < 0) throw ENuvException(QStringLiteral("T_AwokeCheckout 没有字段 F_ID"));
    std::vector<dataset::TField*> fields;
    // fields runs parallel to the source's column order. An entry is null when the target lacks
    // the column, or when the column is F_SynState in any letter case, so the state is written
    // only by the explicit stamp below.
    for (const auto& def : source.Fields()) {
        dataset::TField* field = aTarget.FindField(def.Name);
        fields.push_back(field && def.Name.compare(QStringLiteral("F_SynState"), Qt::CaseInsensitive) != 0
                             ? field
                             : nullptr);
    }
    for (int row = 0; row < source.RowCount(); ++row) {
        // A row already in the target is edited rather than appended, so an application delivered
        // earlier is overwritten instead of doubled.
        if (aTarget.Locate(u"F_ID", source.Value(row, key))) {
            aTarget.Edit();
        } else {
            aTarget.Append();
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i]) fields[i]->SetValue(source.Value(row, static_cast<int>(i)));
        }
        // Both the target and the source must have an F_SynState field, or FieldByName fails.
        aTarget.FieldByName("F_SynState").SetAsInteger(state);
        aTarget.Post();
        // The source row is found again by F_ID and stamped too, so the source's delta carries the
        // new state back to the side it came from.
        if (aSource.Locate(u"F_ID", source.Value(row, key))) {
            aSource.Edit();
            aSource.FieldByName("F_SynState").SetAsInteger(state);
            aSource.Post();
        }
    }
}

}  // namespace

bool TSynAworkCheckoutRule::ServerDataSaveToLocal(const QString& aShopID) {
    const QString fail = QStringLiteral("下载申请结帐信息错误:");
    try {
        TSynServerRule rule;
        TMemDataSet source, target;
        Load(source, Remote(rule.LoadServerAworkCheckoutData(aShopID, false)));
        // The shop's rows of the same applications, so that one delivered before (its answer to
        // headquarters lost) is overwritten instead of inserted twice.
        Load(target, SelectByIdList(kTable, QStringLiteral("F_ID"), GetQuotedIdList(source)));
        Exchange(source, target, false);
        std::int32_t errorCount = -1;
        QString message;
        // When ChangeCount is 0 the save is skipped and errorCount is never read.
        if (target.ChangeCount() > 0) {
            rule.SaveDataToLocal(target.Delta(), kTable, errorCount, message);
            if (errorCount != 0) {
                WriteLog(fail + message, kDefaultLog);
                return false;
            }
        }
        if (source.ChangeCount() > 0) {
            // SaveDataToServer takes message before errorCount, the reverse of SaveDataToLocal.
            rule.SaveDataToServer(source.Delta(), kTable, message, errorCount);
            if (errorCount != 0) {
                WriteLog(fail + message, kDefaultLog);
                return false;
            }
        }
        return true;
    } catch (const std::exception& e) {
        // The logging is guarded on its own, so an exception from WriteLog goes to LogUnhandled
        // instead of escaping.
        try {
            WriteLog(fail + ExceptionMessage(e), kDefaultLog);
        } catch (...) {
            TNuvLogger::LogUnhandled(std::current_exception());
        }
        return false;
    }
}

bool TSynAworkCheckoutRule::LocalDataSaveToServer(const QString& aShopID) {
    const QString fail = QStringLiteral("上传申请结帐错误:");
    try {
        TSynServerRule rule;
        TMemDataSet source, target;
        const TPacketVariant local = rule.LoadLocalAworkCheckoutData(aShopID, true);
        // A failed local read raises here and ends as false through the catch below.
        if (!local) throw ENuvException(QStringLiteral("读取本地数据失败: T_AwokeCheckout"));
        Load(source, *local);
        // Headquarters' rows of the same applications, whatever their state there.
        Load(target, Remote(rule.GetMergeDataByServerByTable(kTable, QStringLiteral("F_ID"),
                                                             GetQuotedIdList(source), QString())));
        Exchange(source, target, true);
        std::int32_t errorCount = -1;
        QString message;
        if (target.ChangeCount() > 0) {
            rule.SaveDataToServer(target.Delta(), kTable, message, errorCount);
            if (errorCount != 0) {
                WriteLog(fail + message, kDefaultLog);
                return false;
            }
        }
        if (source.ChangeCount() > 0) {
            rule.SaveDataToLocal(source.Delta(), kTable, errorCount, message);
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
