// TSynServerRule's members on the shop's own database: the rows a job is about to upload, the checks and
// counts of the business-day reconciliation, the upload and verification marks, the saves of what came
// from headquarters, the deletes of what headquarters no longer holds, scripts and plain reads. Thread of
// the rule (the engine thread).
#include "sync/SynServerRuleUnt.h"

#include "platform/dataset/DeltaBundle.h"
#include "platform/db/SqlDialect.h"
#include "sync/RuleSqlUnt.h"
#include "util/NuvException.h"

namespace nuv {
namespace {

// The shop's delivery states of a checkout (T_CHECKOUT.F_ISDATAUPLOAD).
constexpr int kNonMemberWaiting = 0;
// The state every upload mark sets, and the only state the UnChecked selections read, so a
// checkout is reconciled only after it has been sent.
constexpr int kUploaded = 1;
// Pre-checkout bills share this one state; the two pre-checkout selections split them into members
// and non-members by F_CLIENTID alone, not by F_TYPE.
constexpr int kPreCheckoutBill = 2;
// MarkUnUploadByCheckoutId chooses this value over kNonMemberWaiting when F_TYPE contains the
// stored-value card text. The member and non-member upload selections each read only their own
// waiting state.
constexpr int kMemberWaiting = 5;
// A checkout paid from a stored-value card is a member's.
const QString kStoredValueCard = QStringLiteral("储值卡");

// Shorthand over SelectPacket for the fixed statements of this file. Names and values default to
// empty, so a statement with no placeholders needs only its SQL.
TPacketVariant Rows(const QString& aSql, const TDynamicVariantArray& aNames = {},
                    const TDynamicVariantArray& aValues = {}) {
    return SelectPacket(aSql, aNames, aValues);
}

// One parameterized update by key: true when a row changed.
bool Mark(TBaseRule* aRule, const QString& aSql, const QString& aKeyName, const QString& aKey) {
    // Zero changed rows, as when the key matches nothing, gives false just as a negative count
    // does, so a caller cannot tell an absent key from a failed update by this result.
    return TDBHelperRule::Update(aRule, aSql, {aKeyName}, {aKey}) > 0;
}

// Writes one of the delivery states above into F_ISDATAUPLOAD by checkout key. F_ISCHECKED is left
// as it is, unlike MarkUnUploadByCheckoutId, which also clears it.
bool SetUploadState(TBaseRule* aRule, const QString& aCheckoutId, int aState) {
    return TDBHelperRule::Update(
               aRule,
               QStringLiteral("update T_CHECKOUT set F_ISDATAUPLOAD = :aState where F_ID = :aCheckoutId"),
               {QStringLiteral("aState"), QStringLiteral("aCheckoutId")}, {aState, aCheckoutId}) > 0;
}

void SaveTables(TBaseRule* aRule, const QStringList& aTables, const TPacketVariant& aAllData,
                std::int32_t& oErrorCount, QString& oMessage) {
    // The outputs are reset before the save, so if Save throws the caller still sees -1 and an
    // empty message, not the values of an earlier call.
    oErrorCount = -1;
    oMessage.clear();
    // Save writes into a local, and oErrorCount takes that value only after Save returns; an
    // exception out of Save leaves oErrorCount at -1.
    int errors = -1;
    TDBHelperRule::Save(aRule, aTables, {aAllData}, errors, oMessage);
    oErrorCount = errors;
}

// The shop's rows for a shop ID given as a literal (an empty one: the rows without a shop). A Unicode
// literal (N'...'), so that SQL Server does not read a Chinese ID in the database's code page; the other
// dialects render it as a plain one.
QString ShopLiteral(const QString& aShopID) {
    // An empty ID gives the null test. Any other ID gives an equality with the quoted Unicode
    // literal, so the text can go into a script that takes no bound parameters.
    return aShopID.isEmpty() ? QStringLiteral("F_SHOPID is null")
                             : QStringLiteral("F_SHOPID = ") + db::SqlUnicodeQuoted(aShopID);
}

}  // namespace

// --- Selections of rows to upload ------------------------------------------------------------------------

TPacketVariant TSynServerRule::GetNonMemberCheckoutDataForUpLoad() {
    // Every non-member checkout waiting for upload, with no shop or date filter: state 0, whatever
    // F_CLIENTID holds.
    return Rows(QStringLiteral("select * from T_CHECKOUT where F_ISDATAUPLOAD = %1").arg(kNonMemberWaiting));
}
TPacketVariant TSynServerRule::GetMemberCheckoutDataForUpLoad() {
    // Member checkouts waiting for upload are state 5. They are read apart from non-members, so
    // each group goes through its own upload call.
    return Rows(QStringLiteral("select * from T_CHECKOUT where F_ISDATAUPLOAD = %1").arg(kMemberWaiting));
}
TPacketVariant TSynServerRule::GetPreMemberCheckoutDataForUpLoad() {
    // Pre-checkout bills with a client. The non-null F_CLIENTID test is the only thing that sets
    // them apart from the non-member selection below.
    return Rows(
        QStringLiteral("select * from T_CHECKOUT where F_ISDATAUPLOAD = %1 and F_CLIENTID is not null")
            .arg(kPreCheckoutBill));
}
TPacketVariant TSynServerRule::GetPreNonMemberCheckoutDataForUpLoad() {
    return Rows(QStringLiteral("select * from T_CHECKOUT where F_ISDATAUPLOAD = %1 and F_CLIENTID is null")
                    .arg(kPreCheckoutBill));
}
// Only uploaded checkouts are checked: one still waiting is not at headquarters yet, and one that could
// not be marked (a locked database) would be reported as failed on every run until it is.
TPacketVariant TSynServerRule::GetMemberCheckoutDataForUnChecked() {
    return Rows(
        QStringLiteral("select * from T_CHECKOUT where F_CLIENTID is not null and F_ISDATAUPLOAD = %1 "
                       "and F_ISCHECKED = 0")
            .arg(kUploaded));
}
// The same rule as the member selection, for uploaded checkouts that have no client.
TPacketVariant TSynServerRule::GetNonMemberCheckoutDataForUnChecked() {
    return Rows(
        QStringLiteral("select * from T_CHECKOUT where F_CLIENTID is null and F_ISDATAUPLOAD = %1 and "
                       "F_ISCHECKED = 0")
            .arg(kUploaded));
}
// Satisfaction rows not yet checked. Rows with no consuming worker ID are left out, since the
// marks below find these rows by that ID.
TPacketVariant TSynServerRule::GetSatisfyCardDataForUnChecked() {
    return Rows(QStringLiteral(
        "select * from T_WORKERSATISFIED where F_CONSUMEWORKERID is not null and F_ISCHECKED = 0"));
}
TPacketVariant TSynServerRule::GetDestineDataForUnChecked() {
    // The F_ID test keeps keyless reservation rows out, because MarkDestineChecked can only reach
    // a row by its F_ID.
    return Rows(QStringLiteral("select * from T_DESTINE where F_ID is not null and F_ISCHECKED = 0"));
}
TPacketVariant TSynServerRule::GetCheckoutDataForUpLoad(const QString& aID) {
    // The single checkout row for aID, read by key.
    return SelectByKey(QStringLiteral("T_CHECKOUT"), QStringLiteral("F_ID"), aID);
}
TPacketVariant TSynServerRule::GetReceiveDataForUpLoad(const QString& aID) {
    // Delegates to the Do form of the headquarters read, so the shop selects a checkout's receipts
    // with the same statement the server runs.
    return DoGetReceiveDataForUpLoadByServerByCheckoutID(aID);
}
TPacketVariant TSynServerRule::GetConsumeDataForUpLoad(const QString& aReceiveIDS) {
    // The receipt-ID list becomes an in-list on F_RECEIVEID. The free-consume, tea-bill and
    // consume-worker reads below work the same way on their own tables.
    return SelectByIdList(QStringLiteral("T_CONSUME"), QStringLiteral("F_RECEIVEID"), aReceiveIDS);
}
TPacketVariant TSynServerRule::GetGratistConsumeDataForUpLoad(const QString& aReceiveIDS) {
    return SelectByIdList(QStringLiteral("T_GRATISTCONSUME"), QStringLiteral("F_RECEIVEID"), aReceiveIDS);
}
TPacketVariant TSynServerRule::GetTeaBillDataForUpLoad(const QString& aReceiveIDS) {
    return SelectByIdList(QStringLiteral("T_TEABILL"), QStringLiteral("F_RECEIVEID"), aReceiveIDS);
}
TPacketVariant TSynServerRule::GetConsumeWorkerDataForUpLoad(const QString& aReceiveIDS) {
    return SelectByIdList(QStringLiteral("T_CONSUMEWORKER"), QStringLiteral("F_RECEIVEID"), aReceiveIDS);
}
TPacketVariant TSynServerRule::GetCreditDataForUpLoad(const QString& aCheckoutId) {
    // The child rows of one checkout, by F_CHECKOUTID. The payment, ticket and pay reads that
    // follow use the same single-key pattern.
    return SelectByKey(QStringLiteral("T_CREDIT"), QStringLiteral("F_CHECKOUTID"), aCheckoutId);
}
TPacketVariant TSynServerRule::GetCheckoutPaymentDataForUpLoad(const QString& aCheckoutId) {
    return SelectByKey(QStringLiteral("T_CHECKOUTPAYMENT"), QStringLiteral("F_CHECKOUTID"), aCheckoutId);
}
TPacketVariant TSynServerRule::GetTicketDataForUpLoadByLocal(const QString& aCheckoutId) {
    return SelectByKey(QStringLiteral("T_TICKET"), QStringLiteral("F_CHECKOUTID"), aCheckoutId);
}
TPacketVariant TSynServerRule::GetWeiXinPayDataForUpLoadByLocal(const QString& aCheckoutId) {
    return SelectByKey(QStringLiteral("T_WeiXinPay"), QStringLiteral("F_CheckOutID"), aCheckoutId);
}
TPacketVariant TSynServerRule::GetWorkerQueueStatisticsDataForUpLoad(const QString& aConsumeWorkerIds) {
    // Keyed by consume-worker IDs, one level below the receipt-keyed reads above.
    return SelectByIdList(QStringLiteral("T_WORKERQUEUESTATISTICS"), QStringLiteral("F_CONSUMEWORKERID"),
                          aConsumeWorkerIds);
}
TPacketVariant TSynServerRule::GetWorkerQueueStatisticsHistoryDataForUpLoad(
    const QString& aConsumeWorkerIds) {
    // The shop's rows of the same selection headquarters makes.
    return DoGetWQSHDataByServerForUpLoad(aConsumeWorkerIds);
}
TPacketVariant TSynServerRule::GetWorkerSatisfiedDataForUpLoad(const QString& aConsumeWorkerIds) {
    return DoGetWorkerSatisfiedDataByServerForUpLoad(aConsumeWorkerIds);
}
TPacketVariant TSynServerRule::GetDestineDataForUpLoad(const QString& aDestineID) {
    return DoGetDestineDataByServerForUpLoad(aDestineID);
}
TPacketVariant TSynServerRule::GetBathAmountDataByLocalForUpLoad(const QString& aConsumeIds) {
    // These three reads take consume IDs, the level below consume-workers.
    return SelectByIdList(QStringLiteral("T_BathAmount"), QStringLiteral("F_CONSUMEID"), aConsumeIds);
}
TPacketVariant TSynServerRule::GetCCHDataByLocalForUpLoad(const QString& aConsumeIds) {
    return SelectByIdList(QStringLiteral("T_CONSUMECASEHISTORY"), QStringLiteral("F_CONSUMEID"), aConsumeIds);
}
TPacketVariant TSynServerRule::GetOverNightAmountDataByLocalForUpLoad(const QString& aConsumeIds) {
    return SelectByIdList(QStringLiteral("T_OverNightAmount"), QStringLiteral("F_CONSUMEID"), aConsumeIds);
}
TPacketVariant TSynServerRule::GetReceivePrepayFromLocal(const QString& pvReceiveID) {
    // Delegates to the Do form of the prepayment read, so both sides select the same rows for a
    // receipt.
    return DoGetReceivePrepayFromRemote(pvReceiveID);
}
TPacketVariant TSynServerRule::GetDataForUpLoadByTable(const QString& aTableName, const QString& aFieldName,
                                                       const QString& aID) {
    return DoGetDataForServerByTable(aTableName, aFieldName, aID);
}
TPacketVariant TSynServerRule::GetSatisfyForUpLoadByTable(const QString& aTableName,
                                                          const QString& aFieldName, const QString& aID) {
    // The table and column names go into the SQL text itself, so they pass the checks first. Only
    // aID is bound, under the F_ConsumeWorkerID placeholder, whatever aFieldName names.
    const QString table = CheckedTableName(aTableName);
    const QString field = CheckedColumnName(aTableName, aFieldName);
    return SelectPacket(QStringLiteral("select * from ") + table + QStringLiteral(" where ") + field +
                            QStringLiteral(" = :F_ConsumeWorkerID"),
                        {QStringLiteral("F_ConsumeWorkerID")}, {aID});
}

// --- Business-day windows, counts and existence -----------------------------------------------------------

std::int32_t TSynServerRule::GetTodayCheckoutCountByLocal(const QString& aShopId,
                                                          const QString& aStartDateTime,
                                                          const QString& aEndDateTime) {
    // The count and ID reads of this section reuse the Do forms of the headquarters reads. The
    // shop's figures for a shop and time window therefore come from the same SQL as the server's,
    // which lets the reconciliation compare them.
    return DoGetTodayCheckoutCountByServer(aShopId, aStartDateTime, aEndDateTime);
}
std::int32_t TSynServerRule::GetReceiveCountByCheckoutLocal(const QString& aShopId,
                                                            const QString& aStartDateTime,
                                                            const QString& aEndDateTime) {
    return DoGetReceiveCountByByCheckoutServer(aShopId, aStartDateTime, aEndDateTime);
}
TPacketVariant TSynServerRule::GetCheckoutIdsByLocal(const QString& aShopId, const QString& aStartDateTime,
                                                     const QString& aEndDateTime) {
    return DoGetCheckoutIdsByServer(aShopId, aStartDateTime, aEndDateTime);
}
TPacketVariant TSynServerRule::GetReceiveIdsByLocal(const QString& aShopId, const QString& aStartDateTime,
                                                    const QString& aEndDateTime) {
    return DoGetReceiveIdsByServer(aShopId, aStartDateTime, aEndDateTime);
}
std::int32_t TSynServerRule::GetMonthGratistconsumeCountByLocal(const QString& aShopId,
                                                                const QString& aStartDateTime,
                                                                const QString& aEndDateTime) {
    return DoGetMonthGratistconsumeCountByServer(aShopId, aStartDateTime, aEndDateTime);
}
TPacketVariant TSynServerRule::GetGratistconsumeByLocal(const QString& aShopId, const QString& aStartDateTime,
                                                        const QString& aEndDateTime) {
    return DoGetGratistconsumeByServer(aShopId, aStartDateTime, aEndDateTime);
}
std::int32_t TSynServerRule::GetReceiveCheckOutCountByLocal(const QString& aID) {
    // Counts tied to one ID, one per table: receipts, consumes, consume-workers, satisfaction rows
    // and reservations, each through its Do form.
    return DoGetReceiveCheckOutCountByServer(aID);
}
std::int32_t TSynServerRule::GetConsumeCheckOutCountByLocal(const QString& aID) {
    return DoGetConsumeCheckOutCountByServer(aID);
}
std::int32_t TSynServerRule::GetConsumeWorkerCheckOutCountByLocal(const QString& aID) {
    return DoGetConsumeWorkerCheckOutCountByServer(aID);
}
std::int32_t TSynServerRule::GetSatisfyCountByLocal(const QString& aID) {
    return DoGetSatisfyCountByServer(aID);
}
std::int32_t TSynServerRule::GetDestineCountByLocal(const QString& aID) {
    return DoGetDestineCountByServer(aID);
}
TPacketVariant TSynServerRule::GetCheckoutCountsByLocal(const QString& aCheckoutIds) {
    return DoGetCheckoutCountsByServer(aCheckoutIds);
}
bool TSynServerRule::CheckIsUploadByClient(const QString& aCheckoutId) {
    return DoCheckIsUploadByServerByClient(aCheckoutId);
}
bool TSynServerRule::CheckIsEmptyDataBase() {
    // Only T_RECEIVE and T_WORKERQUEUE decide the answer. A database holding checkouts or other
    // rows but no receipts and no queue rows still counts as empty.
    const int receipts =
        TDBHelperRule::SelectOne(this, QStringLiteral("select count(*) from T_RECEIVE"), {}, {}, rt::Integer)
            .toInt();
    const int queue = TDBHelperRule::SelectOne(this, QStringLiteral("select count(*) from T_WORKERQUEUE"), {},
                                               {}, rt::Integer)
                          .toInt();
    // Example: 0 receipts and 3 queue rows give false; 0 and 0 give true.
    return receipts == 0 && queue == 0;
}

// --- Marks ------------------------------------------------------------------------------------------------

bool TSynServerRule::MarkUpload(const QString& aCheckoutId) {
    // The upload mark moves a checkout out of both waiting selections and into the UnChecked ones,
    // until MarkChecked sets its F_ISCHECKED.
    return SetUploadState(this, aCheckoutId, kUploaded);
}
bool TSynServerRule::MarkMemberUnUpload(const QString& aCheckoutId) {
    // These states match the two waiting selections, so a checkout marked here is sent again by
    // the matching upload read on the next run.
    return SetUploadState(this, aCheckoutId, kMemberWaiting);
}
bool TSynServerRule::MarkNonMemberUnUpload(const QString& aCheckoutId) {
    return SetUploadState(this, aCheckoutId, kNonMemberWaiting);
}
bool TSynServerRule::MarkChecked(const QString& aCheckoutId) {
    // Setting F_ISCHECKED drops this checkout from both UnChecked selections.
    return Mark(this, QStringLiteral("update T_CHECKOUT set F_ISCHECKED = 1 where F_ID = :aCheckoutId"),
                QStringLiteral("aCheckoutId"), aCheckoutId);
}
bool TSynServerRule::MarkCheckedList(const QString& aCheckoutIds) {
    TDynamicVariantArray names, values;
    // Fills names and values with the parameters for the ID list, using c as the name stem, and
    // returns the placeholder text for the in clause.
    const QString ids = IdListParams(aCheckoutIds, QStringLiteral("c"), names, values);
    // No parameters means nothing to mark. The method returns false here rather than run an update
    // whose in list would be empty.
    if (names.isEmpty()) return false;
    return TDBHelperRule::Update(this,
                                 QStringLiteral("update T_CHECKOUT set F_ISCHECKED = 1 where F_ID in (") +
                                     ids + QStringLiteral(")"),
                                 names, values) > 0;
}
bool TSynServerRule::MarkUnUploadByCheckoutId(const QString& aCheckoutId) {
    // F_TYPE decides which waiting state the checkout goes back to. An empty result gives the
    // non-member state.
    const QString type = TDBHelperRule::SelectOne(
                             this, QStringLiteral("select F_TYPE from T_CHECKOUT where F_ID = :aCheckoutId"),
                             {QStringLiteral("aCheckoutId")}, {aCheckoutId}, rt::String)
                             .toString();
    // Example: an F_TYPE containing the stored-value card text gives 5 (member); any other text,
    // empty included, gives 0.
    const int state = type.contains(kStoredValueCard) ? kMemberWaiting : kNonMemberWaiting;
    // Unlike SetUploadState, this also clears F_ISCHECKED, so the checkout is reconciled again
    // after its next upload.
    return TDBHelperRule::Update(this,
                                 QStringLiteral("update T_CHECKOUT set F_ISDATAUPLOAD = :aState, F_ISCHECKED "
                                                "= 0 where F_ID = :aCheckoutId"),
                                 {QStringLiteral("aState"), QStringLiteral("aCheckoutId")},
                                 {state, aCheckoutId}) > 0;
}
bool TSynServerRule::MarkWorkerSatisfiedChecked(const QString& aConsumeWorkerID) {
    // Keyed by F_ConsumeWorkerID, so every satisfaction row of that consume-worker is marked, not
    // just one.
    return Mark(
        this,
        QStringLiteral(
            "update T_WORKERSATISFIED set F_ISCHECKED = 1 where F_ConsumeWorkerID = :aConsumeWorkerID"),
        QStringLiteral("aConsumeWorkerID"), aConsumeWorkerID);
}
bool TSynServerRule::MarkWorkerSatisfiedUnUpload(const QString& aConsumeWorkerID) {
    // Only F_ISCHECKED is cleared, which returns the rows to GetSatisfyCardDataForUnChecked;
    // nothing else changes.
    return Mark(
        this,
        QStringLiteral(
            "update T_WORKERSATISFIED set F_ISCHECKED = 0 where F_ConsumeWorkerID = :aConsumeWorkerID"),
        QStringLiteral("aConsumeWorkerID"), aConsumeWorkerID);
}
bool TSynServerRule::MarkDestineChecked(const QString& aDestineID) {
    return Mark(this, QStringLiteral("update T_DESTINE set F_ISCHECKED = 1 where F_ID = :aDestineID"),
                QStringLiteral("aDestineID"), aDestineID);
}
bool TSynServerRule::MarkDestineUnUpload(const QString& aDestineID) {
    // Clears F_ISCHECKED only, so the reservation shows up again in GetDestineDataForUnChecked.
    return Mark(this, QStringLiteral("update T_DESTINE set F_ISCHECKED = 0 where F_ID = :aDestineID"),
                QStringLiteral("aDestineID"), aDestineID);
}
bool TSynServerRule::MarkSynLog(const QString& aCheckoutId) {
    // Marks all of the checkout's T_SYN_BILL rows at once. False when the checkout has none.
    return Mark(this,
                QStringLiteral("update T_SYN_BILL set F_ISHANDLE = 2 where F_CHECKOUTID = :aCheckoutId"),
                QStringLiteral("aCheckoutId"), aCheckoutId);
}

// --- Saves ------------------------------------------------------------------------------------------------

void TSynServerRule::SaveDataToLocal(const TPacketVariant& aDelta, const QString& aTableName,
                                     std::int32_t& oErrorCount, QString& oErrorMsg) {
    oErrorCount = -1;
    oErrorMsg.clear();
    // The table name is checked before anything is saved. A name that fails the check comes back
    // as a message with oErrorCount still -1, not as an exception.
    try {
        CheckedTableName(aTableName);
    } catch (const std::exception& e) {
        oErrorMsg = ExceptionMessage(e);
        return;
    }
    // aDelta goes to SaveTables with this one table name.
    SaveTables(this, {aTableName}, aDelta, oErrorCount, oErrorMsg);
}

void TSynServerRule::SaveByAllDeltaForLocal(const TPacketVariant& aAllData, std::int32_t& oErrorCount,
                                            QString& oMessage) {
    // The tables a full business bundle is saved into, in this order. SaveChangedBusinessData
    // takes a subset of them, with T_CHECKOUT placed after the receipt-side tables.
    static const QStringList tables = {QStringLiteral("T_CHECKOUT"),
                                       QStringLiteral("T_RECEIVE"),
                                       QStringLiteral("T_CONSUME"),
                                       QStringLiteral("T_CONSUMEWORKER"),
                                       QStringLiteral("T_CHECKOUTPAYMENT"),
                                       QStringLiteral("T_WORKERQUEUESTATISTICS"),
                                       QStringLiteral("T_WORKERQUEUESTATISTICS_H"),
                                       QStringLiteral("T_CREDIT"),
                                       QStringLiteral("T_CLIENT"),
                                       QStringLiteral("T_MEMBERBYTIME"),
                                       QStringLiteral("T_TICKET"),
                                       QStringLiteral("T_WeiXinPay"),
                                       QStringLiteral("T_DESTINE"),
                                       QStringLiteral("T_SYN_BILL")};
    SaveTables(this, tables, aAllData, oErrorCount, oMessage);
}

void TSynServerRule::SaveChangedBusinessData(const TPacketVariant& aAllData, std::int32_t& oErrorCount,
                                             QString& oMessage) {
    static const QStringList tables = {QStringLiteral("T_RECEIVE"),
                                       QStringLiteral("T_CONSUME"),
                                       QStringLiteral("T_CONSUMEWORKER"),
                                       QStringLiteral("T_WORKERQUEUESTATISTICS"),
                                       QStringLiteral("T_WORKERQUEUESTATISTICS_H"),
                                       QStringLiteral("T_CHECKOUT"),
                                       QStringLiteral("T_SYN_BILL")};
    SaveTables(this, tables, aAllData, oErrorCount, oMessage);
}

void TSynServerRule::SaveStateByAllDeltaForLocal(const TPacketVariant& aAllData, std::int32_t& oErrorCount,
                                                 QString& oMessage) {
    // Only room and hand-brand state is saved from this bundle.
    SaveTables(this, {QStringLiteral("T_ROOM"), QStringLiteral("T_HANDBRAND")}, aAllData, oErrorCount,
               oMessage);
}

void TSynServerRule::SaveWorkerQueueForLocal(const TPacketVariant& aAllData, std::int32_t& oErrorCount,
                                             QString& oMessage) {
    oErrorCount = -1;
    oMessage.clear();
    // The queue delta is looked up here rather than in SaveTables, so a bundle without it can be
    // told apart from a failed save.
    std::optional<dataset::TDataPacket> delta;
    try {
        // A null aAllData leaves delta empty and counts as no queue. A bundle that cannot be read
        // reports its message, with -1.
        if (aAllData) delta = dataset::FindBundleDelta(*aAllData, QStringLiteral("T_WORKERQUEUE"));
    } catch (const std::exception& e) {
        oMessage = ExceptionMessage(e);
        return;
    }
    if (!delta) {
        // No queue in the bundle: nothing to save, and nothing went wrong.
        oErrorCount = 0;
        return;
    }
    // Only the T_WORKERQUEUE delta is passed on, as the packet to save.
    SaveTables(this, {QStringLiteral("T_WORKERQUEUE")}, delta, oErrorCount, oMessage);
}

bool TSynServerRule::UpdateWorkerQueueParameterForLocal(const QString& aId, const QString& aValue) {
    // False when no parameter row has aId, or when the update does not succeed.
    return TDBHelperRule::Update(
               this, QStringLiteral("update T_WORKERQUEUEPARAMETER set F_VALUE = :aValue where F_ID = :aId"),
               {QStringLiteral("aValue"), QStringLiteral("aId")}, {aValue, aId}) > 0;
}

void TSynServerRule::UpdateLastSynDateTimeLocal(const QString& aShopID) {
    // Through the local form; a failed update reaches the caller as an exception thrown there.
    DoUpdateLastSynDateTime(aShopID);
}

std::int32_t TSynServerRule::ExecSQL(const QString& sqlStrText, QString& oErrorMsg) {
    // Clearing oErrorMsg first means a successful script never shows an earlier message. The count
    // and any error text both come from UpdateByScript.
    oErrorMsg.clear();
    return TDBHelperRule::UpdateByScript(this, sqlStrText, oErrorMsg);
}

// --- Deletes ----------------------------------------------------------------------------------------------

bool TSynServerRule::DelDataByLocalByTableByID(const QString& aTableName, const QString& aFieldName,
                                               const QString& aID) {
    // Both names are spliced into the delete, so each must pass its check first; only the value is
    // bound.
    const QString table = CheckedTableName(aTableName);
    const QString field = CheckedColumnName(aTableName, aFieldName);
    return TDBHelperRule::Update(this,
                                 QStringLiteral("delete from ") + table + QStringLiteral(" where ") + field +
                                     QStringLiteral(" = :aID"),
                                 {QStringLiteral("aID")}, {aID}) > 0;
}

bool TSynServerRule::DelDataByLocalByTableByIDS(const QString& aTableName, const QString& aFieldName,
                                                const QString& aIDS) {
    const QString table = CheckedTableName(aTableName);
    const QString field = CheckedColumnName(aTableName, aFieldName);
    TDynamicVariantArray names, values;
    // The ID list becomes bound parameters named from the aIDS stem. True when at least one row
    // was deleted.
    const QString ids = IdListParams(aIDS, QStringLiteral("aIDS"), names, values);
    return TDBHelperRule::Update(this,
                                 QStringLiteral("delete from ") + table + QStringLiteral(" where ") + field +
                                     QStringLiteral(" in (") + ids + QStringLiteral(")"),
                                 names, values) > 0;
}

bool TSynServerRule::DeleteWorkerQueueDataByLocal(const QString& aShopID) {
    TDynamicVariantArray names, values;
    // ShopFilter returns the shop condition and adds whatever parameters it needs to names and
    // values.
    const QString shop = ShopFilter(aShopID, names, values);
    return TDBHelperRule::Update(this, QStringLiteral("delete from T_WORKERQUEUE where ") + shop, names,
                                 values) > 0;
}

bool TSynServerRule::DeleteUpdateLogByLocal(const QString& aShopID, std::int32_t aCount) {
    // A count of zero or less means nothing was sent, so nothing is deleted and the result is
    // false.
    if (aCount <= 0) return false;
    // The same selection, in the same order, as the upload that has just sent aCount rows.
    TDynamicVariantArray names, values;
    const QString shop = ShopFilter(aShopID, names, values);
    // Example: aCount 50 removes up to 50 unsent T_UPDATELOG rows of the shop that have a
    // non-empty F_KEYID. Any unsent rows beyond those 50 stay for the next upload.
    return TDBHelperRule::Update(
               this,
               QStringLiteral(
                   "delete from T_UPDATELOG where F_ID in (select top %1 F_ID from T_UPDATELOG where "
                   "(F_IsUpload = 0 or F_IsUpload is null) and F_KEYID <> '' and ")
                       .arg(aCount) +
                   shop + QStringLiteral(")"),
               names, values) > 0;
}

bool TSynServerRule::DeleteCheckOutDataByDateTimeForLocal(const QString& aShopID, const QString& aDateTime) {
    // Values go in as SQL literals (quotes doubled): the three statements run as one script.
    const QString shop = ShopLiteral(aShopID);
    const QString before = QStringLiteral("F_DATETIME < ") + db::SqlQuoted(aDateTime);
    // A checkout still named as some receipt's prior checkout is kept, so that link is not broken.
    const QString notPrior = QStringLiteral(
        "F_ID not in (select F_PRIORCHECKOUTID from T_RECEIVE where F_PRIORCHECKOUTID is not null)");
    // Receipts and credits are deleted before the checkouts, because their deletes find their rows
    // through T_CHECKOUT and would match nothing once those checkouts were gone.
    const QStringList script = {
        QStringLiteral(
            "delete from T_RECEIVE where F_PRIORCHECKOUTID is null and F_CHECKOUTID in (select F_ID "
            "from T_CHECKOUT where ") +
            shop + QStringLiteral(" and ") + before + QStringLiteral(" and ") + notPrior +
            QStringLiteral(")"),
        QStringLiteral("delete from T_CREDIT where F_CHECKOUTID in (select F_ID from T_CHECKOUT where ") +
            shop + QStringLiteral(" and ") + before + QStringLiteral(")"),
        QStringLiteral("delete from T_CHECKOUT where ") + shop + QStringLiteral(" and ") + before +
            QStringLiteral(" and ") + notPrior,
    };
    // Any non-negative result counts as success, including a run in which no checkout was old
    // enough to delete.
    return TDBHelperRule::Update(this, script) >= 0;
}

// --- Other reads ------------------------------------------------------------------------------------------

TPacketVariant TSynServerRule::GetLocalDataByTableName(const QString& aTableName) {
    return DoGetServerDataByTableName(aTableName);
}
TPacketVariant TSynServerRule::GetLocalDataByTableNameAndShopID(const QString& aTableName,
                                                                const QString& aShopID) {
    return DoGetServerDataByTableNameAndShopID(aTableName, aShopID);
}
dataset::TFieldDefs TSynServerRule::ReadLocalDataByTableName(const QString& aTableName,
                                                             const db::TFieldsSink& aOnFields,
                                                             const db::TRowSink& aOnRow) {
    // The whole-table read is the shop read with an empty shop ID.
    return ReadLocalDataByTableNameAndShopID(aTableName, {}, aOnFields, aOnRow);
}
dataset::TFieldDefs TSynServerRule::ReadLocalDataByTableNameAndShopID(const QString& aTableName,
                                                                      const QString& aShopID,
                                                                      const db::TFieldsSink& aOnFields,
                                                                      const db::TRowSink& aOnRow) {
    TDynamicVariantArray names, values;
    // TableRowsSql builds the selection and its parameters. Unlike the Get forms, which return a
    // packet, the sinks are handed to SelectRows along with it.
    const QString sql = TableRowsSql(aTableName, aShopID, names, values);
    return SelectRows(sql, names, values, aOnFields, aOnRow);
}
TPacketVariant TSynServerRule::GetSynLocalDataByTableAndKey(const QString& aTable, const QString& aPkey,
                                                            const QString& aValue) {
    return DoGetSynServerDataByTableAndKey(aTable, aPkey, aValue);
}
TPacketVariant TSynServerRule::GetCheckShopSynLocalDataByTableAndKey(const QString& aTable,
                                                                     const QString& aPkey,
                                                                     const QString& aValue,
                                                                     const QString& aShop) {
    return DoGetCheckShopSynServerDataByTableAndKey(aTable, aPkey, aValue, aShop);
}
TPacketVariant TSynServerRule::GetLocalModifyLog(const QString& aTable, const QString& aShopID,
                                                 std::int32_t aUpdateIndex) {
    QString sql = QStringLiteral(
        "select * from T_MODIFYLOG where F_TABLENAME = :aTable and F_UPDATEINDEX > :aUpdateIndex");
    TDynamicVariantArray names{QStringLiteral("aTable"), QStringLiteral("aUpdateIndex")};
    TDynamicVariantArray values{aTable, aUpdateIndex};
    // An empty aShopID drops the shop condition, so entries of every shop come back.
    if (!aShopID.isEmpty()) {
        sql += QStringLiteral(" and F_SHOPID = :aShopID");
        names << QStringLiteral("aShopID");
        values << aShopID;
    }
    // Ascending F_UPDATEINDEX, starting after aUpdateIndex.
    return SelectPacket(sql + QStringLiteral(" order by F_UPDATEINDEX"), names, values);
}
std::int32_t TSynServerRule::GetLocalMaxUpdateIndex(const QString& aTable, const QString& /*aShopID*/) {
    // The highest F_UPDATEINDEX over every log entry of aTable.
    return TDBHelperRule::SelectOne(
               this, QStringLiteral("select max(F_UPDATEINDEX) from T_MODIFYLOG where F_TABLENAME = :aTable"),
               {QStringLiteral("aTable")}, {aTable}, rt::Integer)
        .toInt();
}
QString TSynServerRule::GetDeleteIdsByLocal(const QString& aTableName, std::int32_t aMinUpdateIndex) {
    return DoGetDeleteIdsByServer(aTableName, aMinUpdateIndex);
}
TPacketVariant TSynServerRule::GetSynBusinessByLocal(const QString& aTableName, const QString& aShopId) {
    return DoGetSynBusinessByServer(aTableName, aShopId);
}
TPacketVariant TSynServerRule::GetRoomDataByLocal(const QString& aShopID) {
    return DoGetRoomDataByServer(aShopID);
}
TPacketVariant TSynServerRule::GetHandBrandDataByLocal(const QString& aShopID) {
    return DoGetHandBrandDataByServer(aShopID);
}
TPacketVariant TSynServerRule::GetWorkerQueueDataByLocal(const QString& aShopID) {
    return DoGetWorkerQueueDataByShopIDByServer(aShopID);
}
TPacketVariant TSynServerRule::GetSatisfyCardBaseDataByLocal(const QString& aShopID) {
    TDynamicVariantArray names, values;
    const QString shop = ShopFilter(aShopID, names, values);
    return SelectPacket(QStringLiteral("select * from T_SATISFYCARD where ") + shop, names, values);
}
TPacketVariant TSynServerRule::GetNotCheckoutDataByLocal() {
    // Receipts with no checkout yet.
    return Rows(QStringLiteral("select * from T_RECEIVE where F_CHECKOUTID is null"));
}
TPacketVariant TSynServerRule::LoadLocalDataBySql(const QString& aSql) {
    // aSql runs as given, with no parameters.
    return SelectPacket(aSql);
}
TPacketVariant TSynServerRule::LoadLocalDisposeData(const QString& aShopID, const QString& aMonth) {
    return DoLoadServerDisposeData(aShopID, aMonth);
}
TPacketVariant TSynServerRule::LoadLocalAworkCheckoutData(const QString& aShopID, bool aIsUpload) {
    // When aIsUpload is false, where 1 = 0 returns the table's columns with no rows, so the caller
    // still gets a packet of the right shape.
    if (!aIsUpload) return Rows(QStringLiteral("select * from T_AwokeCheckout where 1 = 0"));
    TDynamicVariantArray names, values;
    const QString shop = ShopFilter(aShopID, names, values);
    // Only the shop's rows whose F_SynState is 2.
    return SelectPacket(QStringLiteral("select * from T_AwokeCheckout where F_SynState = 2 and ") + shop,
                        names, values);
}
TPacketVariant TSynServerRule::GetReceiveActionFromLocal(const QString& pvShopID) {
    // Only the shop's actions with F_STATE 0; pvShopID is bound as given.
    return SelectPacket(
        QStringLiteral("select * from T_SYN_RECEIVEACTION where F_SHOPID = :pvShopID and F_STATE = 0"),
        {QStringLiteral("pvShopID")}, {pvShopID});
}

}  // namespace nuv
