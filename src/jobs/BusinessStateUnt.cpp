// TBusinessDataRule's exchange of the shop's operational state: room and hand-brand states both ways, the
// worker queue both ways and the commission settings up. Whole-table replacements are sent as one change
// log (deletions, edits and insertions together), so a failed save leaves the receiving side as it was.
// Engine thread, one job at a time.
#include "jobs/BusinessDataRuleUnt.h"

#include "data/EngineContextUnt.h"
#include "data/ParametersUnt.h"
#include "platform/dataset/DeltaBundle.h"
#include "sync/SynServerRuleBusinessUnt.h"
#include "util/NuvException.h"

namespace nuv {

using dataset::TDataPacket;
using dataset::TMemDataSet;

namespace {

// Each source row found by F_ID in aCopy takes the source's values of aFields (as texts); rows missing
// on either side are left alone.
void CopyStates(const TDataPacket& aSource, TMemDataSet& aCopy, const QStringList& aFields) {
    // A source without an F_ID column copies nothing. The key's position is looked up once and
    // reused for every row.
    const int key = aSource.FieldIndex(u"F_ID");
    if (key < 0) return;
    for (int row = 0; row < aSource.RowCount(); ++row) {
        // Locate moves aCopy's cursor to the row with the same F_ID. Source rows with no match are
        // skipped, so this never inserts rows and the copy's delta holds edits only.
        if (!aCopy.Locate(u"F_ID", aSource.Value(row, key))) continue;
        // Every path below ends this edit with Post or Cancel, so the next Locate starts from a
        // row that is not in edit.
        aCopy.Edit();
        bool changed = false;
        for (const QString& name : aFields) {
            const int at = aSource.FieldIndex(name);
            dataset::TField* field = aCopy.FindField(name);
            // A field missing from either side is skipped on its own; the row's other fields are
            // still compared.
            if (at < 0 || !field) continue;
            const auto& value = aSource.Value(row, at);
            // A null source value clears the copy's field only when that field holds a value. Null
            // against null is not a change.
            if (value.IsNull()) {
                if (!field->IsNull()) {
                    field->SetValue(dataset::TValue());
                    changed = true;
                }
            } else if (field->IsNull() || field->AsString() != value.AsString()) {
                // The values are compared and written as text. If the source's F_State and the
                // copy's F_State give the same text, nothing is written and the row stays
                // unchanged.
                field->SetAsString(value.AsString());
                changed = true;
            }
        }
        // Only rows that really differ are posted, so unchanged rows stay out of the delta the
        // bundle carries. Cancel drops the open edit.
        if (changed) {
            aCopy.Post();
        } else {
            aCopy.Cancel();
        }
    }
}

// Rooms take their state and both amount fields; hand brands take only their state.
const QStringList kRoomFields = {QStringLiteral("F_State"), QStringLiteral("F_AMOUNT"),
                                 QStringLiteral("F_CHECKINAMOUNT")};
const QStringList kHandBrandFields = {QStringLiteral("F_State")};

}  // namespace

// --- Room and hand-brand states ----------------------------------------------------------------------------

void TBusinessDataRule::UpLoadStateData() {
    // For the upload, the local rows are the source and headquarters' rows are loaded as the copy.
    // The edits therefore become changes against headquarters' own rows.
    const QString shop = TEngineContext::Require().CurrentShopID();
    TSynServerRule rule;
    TMemDataSet rooms, handBrands, bundle;
    const TDataPacket localRooms = NeedLocalRows(rule.GetRoomDataByLocal(shop), QStringLiteral("T_ROOM"));
    LoadRows(rooms, NeedServerRows(rule.GetRoomDataByServer(shop), QStringLiteral("T_ROOM")));
    // Only rooms present on both sides are touched; rooms that exist on one side only are not
    // added or removed here.
    CopyStates(localRooms, rooms, kRoomFields);
    const TDataPacket localHandBrands =
        NeedLocalRows(rule.GetHandBrandDataByLocal(shop), QStringLiteral("T_HANDBRAND"));
    LoadRows(handBrands, NeedServerRows(rule.GetHandBrandDataByServer(shop), QStringLiteral("T_HANDBRAND")));
    CopyStates(localHandBrands, handBrands, kHandBrandFields);
    // Both tables' deltas go into one bundle, which one SaveStateByAllDeltaForServer call saves.
    dataset::CreateDeltaBundle(bundle);
    dataset::AddTableDelta(bundle, QStringLiteral("T_ROOM"), rooms);
    dataset::AddTableDelta(bundle, QStringLiteral("T_HANDBRAND"), handBrands);
    // errorCount starts at -1, so a save call that leaves it unset is reported as a failure. Only
    // 0 counts as success.
    std::int32_t errorCount = -1;
    QString message;
    rule.SaveStateByAllDeltaForServer(bundle.DataPacket(), errorCount, message);
    if (errorCount == 0) {
        Log(QStringLiteral("房间和手牌状态备份成功"));
    } else {
        Log(QStringLiteral("房间和手牌状态备份失败"));
        // The save's message goes to File only when there is one; the log line is written either
        // way.
        if (!message.isEmpty()) File(message);
    }
}

// This mirrors UpLoadStateData with the roles swapped. Headquarters' rows are the source, the
// shop's rows are loaded as the copy, and the bundle is saved locally.
void TBusinessDataRule::DownLoadDataForState() {
    const QString shop = TEngineContext::Require().CurrentShopID();
    TSynServerRule rule;
    TMemDataSet rooms, handBrands, bundle;
    const TDataPacket serverRooms = NeedServerRows(rule.GetRoomDataByServer(shop), QStringLiteral("T_ROOM"));
    LoadRows(rooms, NeedLocalRows(rule.GetRoomDataByLocal(shop), QStringLiteral("T_ROOM")));
    CopyStates(serverRooms, rooms, kRoomFields);
    const TDataPacket serverHandBrands =
        NeedServerRows(rule.GetHandBrandDataByServer(shop), QStringLiteral("T_HANDBRAND"));
    LoadRows(handBrands, NeedLocalRows(rule.GetHandBrandDataByLocal(shop), QStringLiteral("T_HANDBRAND")));
    CopyStates(serverHandBrands, handBrands, kHandBrandFields);
    dataset::CreateDeltaBundle(bundle);
    dataset::AddTableDelta(bundle, QStringLiteral("T_ROOM"), rooms);
    dataset::AddTableDelta(bundle, QStringLiteral("T_HANDBRAND"), handBrands);
    std::int32_t errorCount = -1;
    QString message;
    // Unlike the upload, this does not check for an empty bundle, so the save is called even when
    // no state differs.
    rule.SaveStateByAllDeltaForLocal(bundle.DataPacket(), errorCount, message);
    if (errorCount == 0) {
        Log(QStringLiteral("房间和手牌状态备份成功"));
    } else {
        Log(QStringLiteral("房间和手牌状态备份失败"));
        if (!message.isEmpty()) File(message);
    }
}

// --- Worker queue ------------------------------------------------------------------------------------------

void TBusinessDataRule::UpLoadWorkerQueueData() {
    // The shop's queue is the reference and headquarters' queue for this shop is the dataset that
    // gets changed. The bundle carries that dataset's changes after the merge on F_ID.
    const QString shop = TEngineContext::Require().CurrentShopID();
    const QString table = QStringLiteral("T_WORKERQUEUE");
    TSynServerRule rule;
    TMemDataSet local, copy, bundle;
    LoadRows(local, NeedLocalRows(rule.GetWorkerQueueDataByLocal(shop), table));
    // Headquarters' queue of the shop becomes the shop's in the same save that carries the new rows: a
    // failed save leaves headquarters with the queue it had.
    LoadRows(copy, NeedServerRows(rule.GetWorkerQueueDataByShopIDByServer(shop), table));
    MergeLocalIntoServerCopy(table, local, copy, QStringLiteral("F_ID"));
    dataset::CreateDeltaBundle(bundle);
    dataset::AddTableDelta(bundle, table, copy);
    std::int32_t errorCount = -1;
    QString message;
    // An empty bundle means the merge changed nothing. No call is made and the run counts as a
    // success.
    if (bundle.IsEmpty()) {
        errorCount = 0;  // headquarters already holds the shop's queue
    } else {
        rule.SaveWorkerQueueForServer(bundle.DataPacket(), errorCount, message);
    }
    if (errorCount == 0) {
        Log(QStringLiteral("排钟表上传服务器成功"));
    } else {
        Log(QStringLiteral("排钟表上传服务器失败"));
        if (!message.isEmpty()) File(message);
    }
}

// Headquarters' queue is the reference here and the shop's queue is the dataset that gets changed
// and saved locally.
void TBusinessDataRule::DownLoadDataForWorkerQueue() {
    const QString shop = TEngineContext::Require().CurrentShopID();
    const QString table = QStringLiteral("T_WORKERQUEUE");
    TSynServerRule rule;
    TMemDataSet server, copy, bundle;
    LoadRows(server, NeedServerRows(rule.GetWorkerQueueDataByShopIDByServer(shop), table));
    // The shop's queue is replaced in one local transaction (deletions and insertions in one save).
    LoadRows(copy, NeedLocalRows(rule.GetWorkerQueueDataByLocal(shop), table));
    // This merge takes the copy before the reference, the reverse of MergeLocalIntoServerCopy's
    // argument order.
    MergeServerIntoLocalCopy(table, copy, server, QStringLiteral("F_ID"));
    dataset::CreateDeltaBundle(bundle);
    dataset::AddTableDelta(bundle, table, copy);
    std::int32_t errorCount = -1;
    QString message;
    // Nothing to save counts as success, as in the upload.
    if (bundle.IsEmpty()) {
        errorCount = 0;
    } else {
        rule.SaveWorkerQueueForLocal(bundle.DataPacket(), errorCount, message);
    }
    if (errorCount == 0) {
        Log(QStringLiteral("排钟表下载成功"));
    } else {
        Log(QStringLiteral("排钟表下载失败"));
        if (!message.isEmpty()) File(message);
    }
}

// --- Commission settings -----------------------------------------------------------------------------------

void TBusinessDataRule::UpLoadSatisfyCardBaseData() {
    // The commission settings are only uploaded; the shop's rows are the reference and
    // headquarters' rows for this shop are the copy.
    const QString shop = TEngineContext::Require().CurrentShopID();
    const QString table = QStringLiteral("T_SATISFYCARD");
    // Headquarters' answer for an empty shop ID would be every shop's settings.
    if (shop.isEmpty()) {
        Log(QStringLiteral("满意卡提成设置数据备份失败"));
        return;
    }
    TSynServerRule rule;
    TMemDataSet local, copy, bundle;
    LoadRows(local, NeedLocalRows(rule.GetSatisfyCardBaseDataByLocal(shop), table));
    // Headquarters' rows are fetched through the generic table-and-shop query rather than a
    // table-specific loader.
    LoadRows(copy, NeedServerRows(rule.GetServerDataByTableNameAndShopID(table, shop), table));
    MergeLocalIntoServerCopy(table, local, copy, QStringLiteral("F_ID"));
    dataset::CreateDeltaBundle(bundle);
    dataset::AddTableDelta(bundle, table, copy);
    std::int32_t errorCount = -1;
    QString message;
    if (bundle.IsEmpty()) {
        errorCount = 0;
    } else {
        rule.SaveSatisfyCardForServer(bundle.DataPacket(), errorCount, message);
    }
    // A failed save returns here, before the local parameter IsUpLoadSatisfyCard is touched.
    if (errorCount != 0) {
        Log(QStringLiteral("满意卡提成设置数据备份失败"));
        if (!message.isEmpty()) File(message);
        return;
    }
    // The parameter is set to "0" only after a successful save, or when there was nothing to save.
    // LoadShopParameters is called with the current shop ID only when that update reports success.
    if (rule.UpdateWorkerQueueParameterForLocal(QStringLiteral("IsUpLoadSatisfyCard"), QStringLiteral("0"))) {
        Log(QStringLiteral("满意卡提成设置数据备份成功"));
        LoadShopParameters(TEngineContext::Require().CurrentShopID());
    } else {
        // The save succeeded but the parameter update did not. This path logs that and does not
        // call LoadShopParameters.
        Log(QStringLiteral("满意卡提成设置数据备份成功但本地店内参数IsUpLoadSatisfyCard更新失败"));
    }
}

}  // namespace nuv
