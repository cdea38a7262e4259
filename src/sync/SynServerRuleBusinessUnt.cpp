// TSynServerRule's business-data methods: the remote forms (calls of headquarters) and the local forms
// that headquarters runs on its database (checks and counts, fetches by key, ID list or business-day
// window, room state and worker queue, saves through the helper's generic save, deletes, reminder data,
// the confined caller's query). Thread of the rule (one call on one thread).
#include "sync/SynServerRuleBusinessUnt.h"

#include "data/DBConnectionUnt.h"
#include "data/DBPoolUnt.h"
#include "data/RemoteCallUnt.h"
#include "platform/dataset/DeltaBundle.h"
#include "platform/db/DbError.h"
#include "platform/db/SelectPacket.h"
#include "platform/db/SqlConnection.h"
#include "sync/AwokeRulesUnt.h"
#include "sync/CallerQueryUnt.h"
#include "sync/RuleSqlUnt.h"
#include "util/NuvException.h"

namespace nuv {
namespace {

// Runs a count query through the helper's single-value select and reads the first value as an
// integer. No rule is passed (nullptr), unlike DeleteByShop and the save helpers, which pass the
// calling rule. Every Do-form check and count in this file goes through here, so a change to the
// conversion changes all of them.
std::int32_t CountOf(const QString& aSql, const TDynamicVariantArray& aNames,
                     const TDynamicVariantArray& aValues) {
    // The integer type is requested from SelectOne itself, and toInt() then turns that value into
    // the returned int.
    return TDBHelperRule::SelectOne(nullptr, aSql, aNames, aValues, rt::Integer).toInt();
}

// The checkouts of a shop's business-day window: shop filtering, no pre-checkout bill, F_DATETIME between
// the bounds (texts compared as the caller wrote them).
QString CheckoutWindow(const QString& aShopId, const QString& aStart, const QString& aEnd,
                       TDynamicVariantArray& aNames, TDynamicVariantArray& aValues) {
    // The two bounds are appended before ShopFilter sees the arrays, so names and values stay
    // index-aligned. For example, the arrays start as aStartDateTime/aEndDateTime with their
    // texts, followed by whatever ShopFilter adds for aShopId.
    aNames << QStringLiteral("aStartDateTime") << QStringLiteral("aEndDateTime");
    aValues << aStart << aEnd;
    // The shop condition comes last, so the returned text ends with it. Callers can then place the
    // whole window directly after "where " or inside a subquery's parentheses.
    const QString shop = ShopFilter(aShopId, aNames, aValues);
    // F_ISDATAUPLOAD <> 2 leaves out the rows that the pre-checkout fetches select with
    // F_ISDATAUPLOAD = 2. BETWEEN includes both bounds, so a checkout stamped exactly at
    // aEndDateTime is counted.
    return QStringLiteral(
               "F_ISDATAUPLOAD <> 2 and F_DATETIME between :aStartDateTime and :aEndDateTime and ") +
           shop;
}

// The free-tea rows of a shop's window, by their checkout's time and shop.
QString GratistWindow(const QString& aShopId, const QString& aStart, const QString& aEnd,
                      TDynamicVariantArray& aNames, TDynamicVariantArray& aValues) {
    // It binds the same parameter names as CheckoutWindow, so a statement may use only one of the
    // two windows.
    aNames << QStringLiteral("aStartDateTime") << QStringLiteral("aEndDateTime");
    aValues << aStart << aEnd;
    const QString shop = ShopFilter(aShopId, aNames, aValues);
    // Unlike CheckoutWindow there is no F_ISDATAUPLOAD condition here, so the view's rows are
    // filtered only by time and shop.
    return QStringLiteral("F_DateTime between :aStartDateTime and :aEndDateTime and ") + shop;
}

// A caller's table and column, checked against the catalogue.
TPacketVariant ByCheckedKey(const QString& aTable, const QString& aColumn, const QString& aValue) {
    // Only the value is bound as :aID; the table and column become SQL text, which is why both
    // pass the catalogue checks first. An exception from these checks is not caught here and
    // leaves the calling Do-form; DoSaveDataToServer catches the same kind of exception from
    // CheckedTableName.
    const QString table = CheckedTableName(aTable);
    // The column is checked against the caller's table name as given, not against the checked text
    // returned just above.
    const QString column = CheckedColumnName(aTable, aColumn);
    return SelectPacket(QStringLiteral("select * from ") + table + QStringLiteral(" where ") + column +
                            QStringLiteral(" = :aID"),
                        {QStringLiteral("aID")}, {aValue});
}

// Rows deleted, with shop filtering; -1 when the statement failed (logged by the helper).
int DeleteByShop(TBaseRule* aRule, const QString& aTable, const QString& aShopID) {
    // aTable goes into the statement as given; both callers pass fixed table names. The only
    // parameters are the ones ShopFilter adds.
    TDynamicVariantArray names, values;
    const QString shop = ShopFilter(aShopID, names, values);
    // The helper's count is returned unchanged. The two delete forms turn it into true only when
    // it is above 0, so deleting zero rows and a failed statement both read as false.
    return TDBHelperRule::Update(
        aRule, QStringLiteral("delete from ") + aTable + QStringLiteral(" where ") + shop, names, values);
}

// The bundle into the tables in their order, in one transaction: all rows or none.
void SaveBundle(TBaseRule* aRule, const QStringList& aTables, const TPacketVariant& aAllData,
                std::int32_t& oErrorCount, QString& oMessage) {
    // The outputs are reset before the save, so the caller still sees -1 and an empty message if
    // Save throws before the count is copied out.
    oErrorCount = -1;
    oMessage.clear();
    // Save fills a plain int, which is copied into the int32 output afterwards. A count that Save
    // never writes stays -1.
    int errors = -1;
    // The bundle is passed as a one-element list next to the table list; SaveOne pairs one table
    // with one delta in the same way.
    TDBHelperRule::Save(aRule, aTables, {aAllData}, errors, oMessage);
    oErrorCount = errors;
}

// Saves one delta into one table, with the same output rules as SaveBundle: -1 and an empty
// message until Save reports.
void SaveOne(TBaseRule* aRule, const QString& aTable, const TPacketVariant& aDelta, std::int32_t& oErrorCount,
             QString& oMessage) {
    oErrorCount = -1;
    oMessage.clear();
    int errors = -1;
    TDBHelperRule::Save(aRule, {aTable}, {aDelta}, errors, oMessage);
    oErrorCount = errors;
}

// The delta of the bundle's row for aTable saved into that table; without such a row nothing is saved
// and the count is -1.
void SaveBundleRow(TBaseRule* aRule, const QString& aTable, const TPacketVariant& aAllData,
                   std::int32_t& oErrorCount, QString& oMessage) {
    // The reset matters here because both early returns below leave the count at -1 and report
    // only through the message.
    oErrorCount = -1;
    oMessage.clear();
    std::optional<dataset::TDataPacket> delta;
    try {
        // A null bundle skips the lookup, so delta stays empty and the "no data" branch reports
        // it. An exception from FindBundleDelta becomes the message instead, with the count left
        // at -1.
        if (aAllData) delta = dataset::FindBundleDelta(*aAllData, aTable);
    } catch (const std::exception& e) {
        oMessage = ExceptionMessage(e);
        return;
    }
    // A bundle without a row for aTable saves nothing. The message names the missing table, for
    // example T_WORKERQUEUE.
    if (!delta) {
        oMessage = QStringLiteral("数据包中没有 %1 的数据").arg(aTable);
        return;
    }
    // SaveOne resets the outputs again before saving, so the values set above only matter on the
    // two early returns.
    SaveOne(aRule, aTable, delta, oErrorCount, oMessage);
}

}  // namespace

// --- Remote forms ---------------------------------------------------------------------------------------

bool TSynServerRule::CheckIsUploadByServer(const QString& aCheckoutId) {
    // Each remote form hands its arguments, in declaration order, to Call together with its
    // descriptor, and returns Call's result as the declared type. Nothing is checked or changed on
    // this side.
    return Call(*this, kCheckIsUploadByServer, aCheckoutId);
}

bool TSynServerRule::CheckIsUploadByServerByClient(const QString& aCheckoutId) {
    // Takes the same single checkout ID as the form above but uses its own descriptor.
    return Call(*this, kCheckIsUploadByServerByClient, aCheckoutId);
}

bool TSynServerRule::CheckOutIsUpLoad(const QString& aConsumeWorkerIds) {
    // The argument is sent as one text and is not split here.
    return Call(*this, kCheckOutIsUpLoad, aConsumeWorkerIds);
}

bool TSynServerRule::ReceiveIsUpLoad(const QString& aReceiveID) {
    return Call(*this, kReceiveIsUpLoad, aReceiveID);
}

std::int32_t TSynServerRule::GetReceiveCheckOutCountByServer(const QString& aID) {
    // The counts travel back as Call's result, converted to std::int32_t on return.
    return Call(*this, kGetReceiveCheckOutCountByServer, aID);
}

std::int32_t TSynServerRule::GetConsumeCheckOutCountByServer(const QString& aID) {
    return Call(*this, kGetConsumeCheckOutCountByServer, aID);
}

std::int32_t TSynServerRule::GetConsumeWorkerCheckOutCountByServer(const QString& aID) {
    return Call(*this, kGetConsumeWorkerCheckOutCountByServer, aID);
}

std::int32_t TSynServerRule::GetSatisfyCountByServer(const QString& aID) {
    return Call(*this, kGetSatisfyCountByServer, aID);
}

std::int32_t TSynServerRule::GetDestineCountByServer(const QString& aID) {
    return Call(*this, kGetDestineCountByServer, aID);
}

std::int32_t TSynServerRule::GetTodayCheckoutCountByServer(const QString& aShopId,
                                                           const QString& aStartDateTime,
                                                           const QString& aEndDateTime) {
    // The window arguments go across as texts in the order shop, start, end. That is the order
    // CheckoutWindow binds them, after its bounds.
    return Call(*this, kGetTodayCheckoutCountByServer, aShopId, aStartDateTime, aEndDateTime);
}

std::int32_t TSynServerRule::GetReceiveCountByByCheckoutServer(const QString& aShopId,
                                                               const QString& aStartDateTime,
                                                               const QString& aEndDateTime) {
    return Call(*this, kGetReceiveCountByByCheckoutServer, aShopId, aStartDateTime, aEndDateTime);
}

std::int32_t TSynServerRule::GetMonthGratistconsumeCountByServer(const QString& aShopId,
                                                                 const QString& aStartDateTime,
                                                                 const QString& aEndDateTime) {
    // Reaches the gratis-consume count, whose local form uses GratistWindow instead of the
    // checkout window.
    return Call(*this, kGetMonthGratistconsumeCountByServer, aShopId, aStartDateTime, aEndDateTime);
}

TPacketVariant TSynServerRule::GetCheckoutDataByServerForUpLoad(const QString& aID) {
    // Packet-returning forms give back whatever Call returns as a TPacketVariant; nothing on this
    // side tests whether the result is empty.
    return Call(*this, kGetCheckoutDataByServerForUpLoad, aID);
}

TPacketVariant TSynServerRule::GetReceiveDataForUpLoadByServerByID(const QString& aID) {
    return Call(*this, kGetReceiveDataForUpLoadByServerByID, aID);
}

TPacketVariant TSynServerRule::GetReceiveDataForUpLoadByServerByCheckoutID(const QString& aCheckoutId) {
    return Call(*this, kGetReceiveDataForUpLoadByServerByCheckoutID, aCheckoutId);
}

TPacketVariant TSynServerRule::GetCheckoutPaymentDataByServerForUpLoad(const QString& aCheckoutId) {
    return Call(*this, kGetCheckoutPaymentDataByServerForUpLoad, aCheckoutId);
}

TPacketVariant TSynServerRule::GetCreditDataForUpLoadByServer(const QString& aCheckoutId) {
    return Call(*this, kGetCreditDataForUpLoadByServer, aCheckoutId);
}

TPacketVariant TSynServerRule::GetConsumeDataByServerForUpLoad(const QString& aReceiveIDS) {
    // aReceiveIDS is sent as one string; any splitting into a list happens where the descriptor is
    // served.
    return Call(*this, kGetConsumeDataByServerForUpLoad, aReceiveIDS);
}

TPacketVariant TSynServerRule::GetGratistConsumeDataByServerForUpLoad(const QString& aReceiveIDS) {
    return Call(*this, kGetGratistConsumeDataByServerForUpLoad, aReceiveIDS);
}

TPacketVariant TSynServerRule::GetTeaBillDataByServerForUpLoad(const QString& aReceiveIDS) {
    return Call(*this, kGetTeaBillDataByServerForUpLoad, aReceiveIDS);
}

TPacketVariant TSynServerRule::GetConsumeWorkerDataByServerForUpLoad(const QString& aReceiveIDS) {
    return Call(*this, kGetConsumeWorkerDataByServerForUpLoad, aReceiveIDS);
}

TPacketVariant TSynServerRule::GetBathAmountDataByServerForUpLoad(const QString& aConsumeIds) {
    return Call(*this, kGetBathAmountDataByServerForUpLoad, aConsumeIds);
}

TPacketVariant TSynServerRule::GetCCHDataByServerForUpLoad(const QString& aConsumeIds) {
    return Call(*this, kGetCCHDataByServerForUpLoad, aConsumeIds);
}

TPacketVariant TSynServerRule::GetOverNightAmountDataByServerForUpLoad(const QString& aConsumeIds) {
    return Call(*this, kGetOverNightAmountDataByServerForUpLoad, aConsumeIds);
}

TPacketVariant TSynServerRule::GetWQSDataByServerForUpLoad(const QString& aConsumeWorkerIds) {
    return Call(*this, kGetWQSDataByServerForUpLoad, aConsumeWorkerIds);
}

TPacketVariant TSynServerRule::GetWQSHDataByServerForUpLoad(const QString& aConsumeWorkerIds) {
    return Call(*this, kGetWQSHDataByServerForUpLoad, aConsumeWorkerIds);
}

TPacketVariant TSynServerRule::GetWorkerSatisfiedDataByServerForUpLoad(const QString& aConsumeWorkerIds) {
    return Call(*this, kGetWorkerSatisfiedDataByServerForUpLoad, aConsumeWorkerIds);
}

TPacketVariant TSynServerRule::GetDestineDataByServerForUpLoad(const QString& aDestineID) {
    return Call(*this, kGetDestineDataByServerForUpLoad, aDestineID);
}

TPacketVariant TSynServerRule::GetTicketDataForUpLoadByServer(const QString& aAutoIDS) {
    return Call(*this, kGetTicketDataForUpLoadByServer, aAutoIDS);
}

TPacketVariant TSynServerRule::GetWeiXinPayDataForUpLoadByServer(const QString& aIDS) {
    return Call(*this, kGetWeiXinPayDataForUpLoadByServer, aIDS);
}

TPacketVariant TSynServerRule::GetReceivePrepayFromRemote(const QString& pvReceiveID) {
    return Call(*this, kGetReceivePrepayFromRemote, pvReceiveID);
}

TPacketVariant TSynServerRule::GetDataForServerByTable(const QString& aTableName, const QString& aFieldName,
                                                       const QString& aID) {
    // The caller's table and field names are forwarded unchecked here. In this file they are
    // checked only in the Do-forms, through CheckedTableName and CheckedColumnName.
    return Call(*this, kGetDataForServerByTable, aTableName, aFieldName, aID);
}

TPacketVariant TSynServerRule::GetDataForUpLoadByServerByTable(const QString& aTableName,
                                                               const QString& aFieldName,
                                                               const QString& aID) {
    return Call(*this, kGetDataForUpLoadByServerByTable, aTableName, aFieldName, aID);
}

TPacketVariant TSynServerRule::GetMergeDataByServerByTable(const QString& aTableName,
                                                           const QString& aFieldName, const QString& aIDS,
                                                           const QString& aKeyIDS) {
    // Four texts are forwarded in this order; the local form treats the last two as ID lists for
    // the field and for F_ID.
    return Call(*this, kGetMergeDataByServerByTable, aTableName, aFieldName, aIDS, aKeyIDS);
}

TPacketVariant TSynServerRule::GetDataByServerByTableByIDSByReceiveId(const QString& aTableName,
                                                                      const QString& aFieldName,
                                                                      const QString& aIDS,
                                                                      const QString& aReceiveId) {
    // The receipt ID goes last, after the ID list, matching the parameter order of the local form.
    return Call(*this, kGetDataByServerByTableByIDSByReceiveId, aTableName, aFieldName, aIDS, aReceiveId);
}

TPacketVariant TSynServerRule::GetPreMemberCheckoutDataByServerForUpLoad(const QString& aShopId) {
    // Members and non-members are fetched by two separate descriptors; the local forms split them
    // on F_CLIENTID.
    return Call(*this, kGetPreMemberCheckoutDataByServerForUpLoad, aShopId);
}

TPacketVariant TSynServerRule::GetPreNonMemberCheckoutDataByServerForUpLoad(const QString& aShopId) {
    return Call(*this, kGetPreNonMemberCheckoutDataByServerForUpLoad, aShopId);
}

TPacketVariant TSynServerRule::GetTodayCheckoutDataByServerForUpLoad(const QString& aShopId,
                                                                     const QString& aStartDateTime,
                                                                     const QString& aEndDateTime) {
    return Call(*this, kGetTodayCheckoutDataByServerForUpLoad, aShopId, aStartDateTime, aEndDateTime);
}

TPacketVariant TSynServerRule::GetCheckoutIdsByServer(const QString& aShopId, const QString& aStartDateTime,
                                                      const QString& aEndDateTime) {
    return Call(*this, kGetCheckoutIdsByServer, aShopId, aStartDateTime, aEndDateTime);
}

TPacketVariant TSynServerRule::GetReceiveIdsByServer(const QString& aShopId, const QString& aStartDateTime,
                                                     const QString& aEndDateTime) {
    return Call(*this, kGetReceiveIdsByServer, aShopId, aStartDateTime, aEndDateTime);
}

TPacketVariant TSynServerRule::GetGratistconsumeByServer(const QString& aShopId,
                                                         const QString& aStartDateTime,
                                                         const QString& aEndDateTime) {
    return Call(*this, kGetGratistconsumeByServer, aShopId, aStartDateTime, aEndDateTime);
}

TPacketVariant TSynServerRule::GetNotCheckoutDataByServer(const QString& aShopId) {
    // Reaches the fetch of receipts that have neither a checkout nor a prior checkout; the one
    // below uses a different descriptor and filters only on F_CHECKOUTID.
    return Call(*this, kGetNotCheckoutDataByServer, aShopId);
}

TPacketVariant TSynServerRule::GetNotCheckoutReceiveFromRemote(const QString& pvShopID) {
    return Call(*this, kGetNotCheckoutReceiveFromRemote, pvShopID);
}

TPacketVariant TSynServerRule::GetRoomDataByServer(const QString& aShopID) {
    // Returns room state only; the room and hand-brand state are written back together through
    // SaveStateByAllDeltaForServer.
    return Call(*this, kGetRoomDataByServer, aShopID);
}

TPacketVariant TSynServerRule::GetHandBrandDataByServer(const QString& aShopID) {
    return Call(*this, kGetHandBrandDataByServer, aShopID);
}

TPacketVariant TSynServerRule::GetWorkerQueueDataByShopIDByServer(const QString& aShopID) {
    return Call(*this, kGetWorkerQueueDataByShopIDByServer, aShopID);
}

bool TSynServerRule::DeleteWorkerQueueDataByServer(const QString& aShopID) {
    // The bool travels back from Call; the local form gives true only when at least one row was
    // deleted.
    return Call(*this, kDeleteWorkerQueueDataByServer, aShopID);
}

bool TSynServerRule::DeleteSatisfyCardDataByServer(const QString& aShopID) {
    return Call(*this, kDeleteSatisfyCardDataByServer, aShopID);
}

void TSynServerRule::SaveStateByAllDeltaForServer(const TPacketVariant& aAllData, std::int32_t& oErrorCount,
                                                  QString& oMessage) {
    // The outputs are reset before the call, so a Call that throws or never fills them leaves the
    // caller with -1 and an empty message. Both outputs are passed to Call by reference for the
    // results to come back in.
    oErrorCount = -1;
    oMessage.clear();
    Call(*this, kSaveStateByAllDeltaForServer, aAllData, oErrorCount, oMessage);
}

void TSynServerRule::SaveWorkerQueueForServer(const TPacketVariant& aAllData, std::int32_t& oErrorCount,
                                              QString& oMessage) {
    // Same output protocol as above. The local form saves only the T_WORKERQUEUE row of the
    // bundle.
    oErrorCount = -1;
    oMessage.clear();
    Call(*this, kSaveWorkerQueueForServer, aAllData, oErrorCount, oMessage);
}

void TSynServerRule::SaveSatisfyCardForServer(const TPacketVariant& aAllData, std::int32_t& oErrorCount,
                                              QString& oMessage) {
    // The local form saves only the T_SATISFYCARD row of the bundle; a bundle without that row
    // reports -1.
    oErrorCount = -1;
    oMessage.clear();
    Call(*this, kSaveSatisfyCardForServer, aAllData, oErrorCount, oMessage);
}

void TSynServerRule::SaveByAllDeltaForServer(const TPacketVariant& aAllData, std::int32_t& oErrorCount,
                                             QString& oMessage) {
    oErrorCount = -1;
    oMessage.clear();
    // Reaches the multi-table save whose local form writes its fixed list of twenty tables from
    // one bundle.
    Call(*this, kSaveByAllDeltaForServer, aAllData, oErrorCount, oMessage);
}

void TSynServerRule::SaveDataToServer(const TPacketVariant& aDelta, const QString& aTableName,
                                      QString& oMessage, std::int32_t& oErrorCount) {
    oErrorCount = -1;
    oMessage.clear();
    // Here the message comes before the count, both in the parameters and in the arguments given
    // to Call, unlike the other save forms.
    Call(*this, kSaveDataToServer, aDelta, aTableName, oMessage, oErrorCount);
}

void TSynServerRule::SaveSatisfyDeltaForServer(const TPacketVariant& aDelta, std::int32_t& oErrorCount,
                                               QString& oMessage) {
    oErrorCount = -1;
    oMessage.clear();
    // Sends one delta for T_WORKERSATISFIED, not a bundle.
    Call(*this, kSaveSatisfyDeltaForServer, aDelta, oErrorCount, oMessage);
}

void TSynServerRule::SaveDetineDeltaForServer(const TPacketVariant& aDelta, std::int32_t& oErrorCount,
                                              QString& oMessage) {
    oErrorCount = -1;
    oMessage.clear();
    // Sends one delta for T_DESTINE, not a bundle.
    Call(*this, kSaveDetineDeltaForServer, aDelta, oErrorCount, oMessage);
}

bool TSynServerRule::DelDataByServerByTableByID(const QString& aTableName, const QString& aFieldName,
                                                const QString& aID) {
    // The local form returns true whenever the delete statement ran, even when it matched no rows.
    return Call(*this, kDelDataByServerByTableByID, aTableName, aFieldName, aID);
}

bool TSynServerRule::DelDataByServerByTableByIDS(const QString& aTableName, const QString& aFieldName,
                                                 const QString& aIDS) {
    // Same as above, with aIDS as a list of keys.
    return Call(*this, kDelDataByServerByTableByIDS, aTableName, aFieldName, aIDS);
}

TPacketVariant TSynServerRule::LoadServerAworkCheckoutData(const QString& aShopID, bool aIsUpload) {
    // The flag is sent as a bool; the local form binds it as 1 or 0 against F_SynState.
    return Call(*this, kLoadServerAworkCheckoutData, aShopID, aIsUpload);
}

TPacketVariant TSynServerRule::LoadServerDisposeData(const QString& aShopID, const QString& aMonth) {
    // aMonth is compared as given against F_MONTH in the local form.
    return Call(*this, kLoadServerDisposeData, aShopID, aMonth);
}

TPacketVariant TSynServerRule::LoadServerDataBySql(const QString& aSql) {
    // The caller's SQL text is sent unchanged; only the local form, through CallerQueryPacket,
    // runs it.
    return Call(*this, kLoadServerDataBySql, aSql);
}

// --- Reminder pass-throughs ---------------------------------------------------------------------------

TPacketVariant TSynServerRule::LoadServerAwokeArrearageData(const QString& aStartDate,
                                                            const QString& aEndDate, const QString& aShopID) {
    // Reminder forms make no remote call. Each one builds a fresh rule of another kind on this
    // rule's context, calls one of its methods directly, and lets the rule go out of scope on
    // return.
    TArrearageRule rule(*FContext);
    // The dates are forwarded as texts, in the order start, end, shop.
    return rule.GetAwokeVArrearageByShopID(aStartDate, aEndDate, aShopID);
}

TPacketVariant TSynServerRule::LoadServerAwokeCardChangeData(const QString& aStartDate,
                                                             const QString& aEndDate, std::int32_t aDay,
                                                             const QString& aShopId) {
    TCardChangeRule rule(*FContext);
    // aDay goes between the dates and the shop, in the order the card-change rule takes them.
    return rule.GetAwokeBetweenDate(aStartDate, aEndDate, aDay, aShopId);
}

TPacketVariant TSynServerRule::LoadServerAwokeMemberIdeaData(const QString& aStartDate,
                                                             const QString& aEndDate,
                                                             const QString& aShopID) {
    TMemberIdeaRule rule(*FContext);
    return rule.GetAwokeByBetweenDate(aStartDate, aEndDate, aShopID);
}

TPacketVariant TSynServerRule::LoadServerAwokeWorkerLeaveData(std::int32_t aDay, const QString& aShopID) {
    TWorkerLeaveRule rule(*FContext);
    // Only a day count and a shop are given; no date range is passed.
    return rule.GetAwokeLeaveAwokeByDay(aDay, aShopID);
}

std::int32_t TSynServerRule::LoadServerAworkClientBirthdayData(const QString& aStartMmDd,
                                                               const QString& aEndMmDd,
                                                               const QString& aLunaryStartMmDd,
                                                               const QString& aLunaryEndMmDd,
                                                               const QString& aShopID) {
    TClientRule rule(*FContext);
    // Returns a count, not a packet. The solar and lunar month-day pairs are passed as four
    // separate texts, followed by the shop.
    return rule.GetAWokeVBirthDayAwokeCount(aStartMmDd, aEndMmDd, aLunaryStartMmDd, aLunaryEndMmDd, aShopID);
}

TPacketVariant TSynServerRule::LoadServerAworkClientCommemorateData(const QString& aStartDate,
                                                                    const QString& aEndDate) {
    TClientRule rule(*FContext);
    // No shop argument is passed to this query.
    return rule.GetAwokeCommemoratebyDate(aStartDate, aEndDate);
}

TPacketVariant TSynServerRule::LoadServerAworkClientConsumeCountData(const QString& astartDate,
                                                                     const QString& aendDate,
                                                                     const QString& aShopId,
                                                                     std::int32_t aConsumeCount) {
    TClientRule rule(*FContext);
    // aConsumeCount is passed last, after the date range and shop.
    return rule.GetAwokeVByBetweenDate(astartDate, aendDate, aShopId, aConsumeCount);
}

TPacketVariant TSynServerRule::LoadServerAworkClientMatureData(const QString& aStartDate,
                                                               const QString& aEndDate) {
    TClientRule rule(*FContext);
    return rule.GetAwokeClientMaturebyDate(aStartDate, aEndDate);
}

std::int32_t TSynServerRule::LoadServerAworkClientNotComeDaysData(const QString& aStartDate,
                                                                  const QString& aEndDate,
                                                                  const QString& aShopId) {
    TClientRule rule(*FContext);
    // Returns a count of clients, not their rows.
    return rule.GetAworkNotComeDaysByClientCount(aStartDate, aEndDate, aShopId);
}

TPacketVariant TSynServerRule::LoadServerAworkClientVisitData(const QString& aDate, const QString& aShopID) {
    TClientVisitRule rule(*FContext);
    // One date and the shop; the client-visit rule receives no range.
    return rule.GetAwokeVByNextDateShopID(aDate, aShopID);
}

TPacketVariant TSynServerRule::LoadServerAworkDyeBurnData(const QString& aShopID, const QString& aStartDate,
                                                          const QString& aEndDate) {
    TDyeBurnRule rule(*FContext);
    // Here the shop comes first, before the date range, matching the dye-burn rule's order.
    return rule.GetAworkByBetweenDate(aShopID, aStartDate, aEndDate);
}

TPacketVariant TSynServerRule::LoadServerAworkExpensesData(const QString& aShopID, std::int32_t aDay) {
    TExpensesRule rule(*FContext);
    return rule.GetAworkDataByAwoke(aShopID, aDay);
}

QDateTime TSynServerRule::LoadServerAworkLastCheckOutDateTimeData(const QString& aShopId) {
    TCheckOutRule rule(*FContext);
    // Returns a date-time rather than a packet; its value for a shop with no checkout is decided
    // by the checkout rule.
    return rule.GetLastCheckOutDateTime(aShopId);
}

QDateTime TSynServerRule::LoadServerAworkLastSupplementDateTimeData(const QString& aShopId) {
    TSupplementRule rule(*FContext);
    return rule.GetLastSupplementDateTime(aShopId);
}

QString TSynServerRule::LoadServerAworkNoticeData(const QString& aShopId, const QString& aNowTime,
                                                  const QString& aType) {
    TNoticeRule rule(*FContext);
    // Returns the notice rule's text as it is.
    return rule.GetAwokeShowData(aShopId, aNowTime, aType);
}

std::int32_t TSynServerRule::LoadServerAworkPromotionData(const QString& aShopID) {
    TClientPromotionRule rule(*FContext);
    // Returns a count from the promotion rule.
    return rule.GetAworkPromotion(aShopID);
}

TPacketVariant TSynServerRule::LoadServerAworkTalkData(const QString& aShopID, std::int32_t aDay) {
    TTalkRule rule(*FContext);
    return rule.GetAwokeDataByAwoke(aShopID, aDay);
}

std::int32_t TSynServerRule::LoadServerAworkWorkerBirthdayData(const QString& aStartMmDd,
                                                               const QString& aEndMmDd,
                                                               const QString& aLunaryStartMmDd,
                                                               const QString& aLunaryEndMmDd,
                                                               const QString& aShopID) {
    TWorkerRule rule(*FContext);
    // Same four month-day texts as the client birthday form, sent to the worker rule's count.
    return rule.GetVBirthDayAwokeCount(aStartMmDd, aEndMmDd, aLunaryStartMmDd, aLunaryEndMmDd, aShopID);
}

TPacketVariant TSynServerRule::LoadServerAworkWorkerCommemorateData(const QString& aStartDate,
                                                                    const QString& aEndDate,
                                                                    const QString& aShopID) {
    TWorkerRule rule(*FContext);
    return rule.GetAwokeWorkerCommemoratebyDate(aStartDate, aEndDate, aShopID);
}

TPacketVariant TSynServerRule::LoadServerAworkWorkerDimissionData(const QString& aStartDate,
                                                                  const QString& aEndDate) {
    TWorkerDimissionRule rule(*FContext);
    return rule.GetAwokeBetweenDate(aStartDate, aEndDate);
}

std::int32_t TSynServerRule::LoadServerAworkWorkerYearData(const QString& aID) {
    TWorkerRule rule(*FContext);
    // aID is passed as the single argument of the worker rule's year count.
    return rule.GetWorkerYearCountByShopId(aID);
}

TPacketVariant TSynServerRule::LoadServerAworkStorageLessData(const QString& aShopID) {
    // Both calls go over one connection, one after the other: the pool lends one connection for the pair
    // instead of one for each.
    TMonthRule rule(*FContext);
    // The scope object lives until the return, so it covers both Calls below. It is opened with
    // the descriptor's Rule, the same one both Calls use.
    const TRemoteConnectionScope connection(rule, kGetCurMonth.Rule);
    // The month from the first call feeds the second. If the first call throws, the storage query
    // never runs.
    const QString month = Call(rule, kGetCurMonth, aShopID);
    return Call(rule, kGetAworkStorageMonth, month, aShopID);
}

// --- Local forms ----------------------------------------------------------------------------------------

bool TSynServerRule::DoCheckIsUploadByServer(const QString& aCheckoutId) {
    // The count must be exactly 1: no row gives 0 and false, and two uploaded rows with the same
    // F_ID give 2, which is also false.
    return CountOf(QStringLiteral("select count(*) from T_CHECKOUT where F_ID = :aCheckoutId and "
                                  "F_ISDATAUPLOAD = 1"),
                   {QStringLiteral("aCheckoutId")}, {aCheckoutId}) == 1;
}

bool TSynServerRule::DoCheckIsUploadByServerByClient(const QString& aCheckoutId) {
    // Any upload state counts here; only the presence of exactly one row with this F_ID matters.
    return CountOf(QStringLiteral("select count(*) from T_CHECKOUT where F_ID = :aCheckoutId"),
                   {QStringLiteral("aCheckoutId")}, {aCheckoutId}) == 1;
}

// If the view maps the ID to no checkout, the count is 0 and the result is false.
bool TSynServerRule::DoCheckOutIsUpLoad(const QString& aConsumeWorkerIds) {
    // One consume-worker ID: its checkout, as the view gives it, must be at headquarters exactly once.
    return CountOf(QStringLiteral("select count(*) from T_CHECKOUT where F_ID in (select F_CheckOutID from "
                                  "V_ConsumeWorkerCheckOut where F_ID = :aConsumeWorkerIds)"),
                   {QStringLiteral("aConsumeWorkerIds")}, {aConsumeWorkerIds}) == 1;
}

bool TSynServerRule::DoReceiveIsUpLoad(const QString& aReceiveID) {
    // Exactly one receipt row with this F_ID gives true.
    return CountOf(QStringLiteral("select count(*) from T_RECEIVE where F_ID = :aReceiveID"),
                   {QStringLiteral("aReceiveID")}, {aReceiveID}) == 1;
}

std::int32_t TSynServerRule::DoGetReceiveCheckOutCountByServer(const QString& aID) {
    // The raw count is returned rather than compared, so 0 means no rows were found.
    return CountOf(QStringLiteral("select count(*) from V_ReceiveCheckOut where F_CheckOutID = :aID"),
                   {QStringLiteral("aID")}, {aID});
}

std::int32_t TSynServerRule::DoGetConsumeCheckOutCountByServer(const QString& aID) {
    return CountOf(QStringLiteral("select count(*) from V_ConsumeCheckOut where F_CheckOutID = :aID"),
                   {QStringLiteral("aID")}, {aID});
}

std::int32_t TSynServerRule::DoGetConsumeWorkerCheckOutCountByServer(const QString& aID) {
    // The view is filtered on its F_CheckOutID column, like the two counts above.
    return CountOf(QStringLiteral("select count(*) from V_ConsumeWorkerCheckOut where F_CheckOutID = :aID"),
                   {QStringLiteral("aID")}, {aID});
}

std::int32_t TSynServerRule::DoGetSatisfyCountByServer(const QString& aID) {
    // Counts satisfaction rows by consume-worker ID; aID is that ID here.
    return CountOf(QStringLiteral("select count(*) from T_WORKERSATISFIED where F_ConsumeWorkerID = :aID"),
                   {QStringLiteral("aID")}, {aID});
}

std::int32_t TSynServerRule::DoGetDestineCountByServer(const QString& aID) {
    // Returns 0 or 1 for a unique F_ID; it is not reduced to a bool.
    return CountOf(QStringLiteral("select count(*) from T_DESTINE where F_ID = :aID"),
                   {QStringLiteral("aID")}, {aID});
}

std::int32_t TSynServerRule::DoGetTodayCheckoutCountByServer(const QString& aShopId,
                                                             const QString& aStartDateTime,
                                                             const QString& aEndDateTime) {
    // Both arrays start empty, and CheckoutWindow fills them alongside the text it returns.
    // Passing them on unchanged keeps each placeholder paired with its value.
    TDynamicVariantArray names, values;
    const QString window = CheckoutWindow(aShopId, aStartDateTime, aEndDateTime, names, values);
    return CountOf(QStringLiteral("select count(*) from T_CHECKOUT where ") + window, names, values);
}

std::int32_t TSynServerRule::DoGetReceiveCountByByCheckoutServer(const QString& aShopId,
                                                                 const QString& aStartDateTime,
                                                                 const QString& aEndDateTime) {
    TDynamicVariantArray names, values;
    const QString window = CheckoutWindow(aShopId, aStartDateTime, aEndDateTime, names, values);
    // The window sits inside the subquery, so receipts are counted by their checkout's time and
    // shop, not their own.
    return CountOf(QStringLiteral("select count(*) from T_RECEIVE where F_CHECKOUTID in (select F_ID from "
                                  "T_CHECKOUT where ") +
                       window + QStringLiteral(")"),
                   names, values);
}

std::int32_t TSynServerRule::DoGetMonthGratistconsumeCountByServer(const QString& aShopId,
                                                                   const QString& aStartDateTime,
                                                                   const QString& aEndDateTime) {
    TDynamicVariantArray names, values;
    const QString window = GratistWindow(aShopId, aStartDateTime, aEndDateTime, names, values);
    // The window's F_DateTime and shop columns are those of the view, not of T_GRATISTCONSUME.
    return CountOf(QStringLiteral("select count(*) from V_GRATISTCONSUMEbyCheckout where ") + window, names,
                   values);
}

TPacketVariant TSynServerRule::DoGetCheckoutDataByServerForUpLoad(const QString& aID) {
    // The key column is a fixed literal and needs no catalogue check; only the ID is bound.
    return SelectByKey(QStringLiteral("T_CHECKOUT"), QStringLiteral("F_ID"), aID);
}

TPacketVariant TSynServerRule::DoGetReceiveDataForUpLoadByServerByID(const QString& aID) {
    return SelectByKey(QStringLiteral("T_RECEIVE"), QStringLiteral("F_ID"), aID);
}

TPacketVariant TSynServerRule::DoGetReceiveDataForUpLoadByServerByCheckoutID(const QString& aCheckoutId) {
    // The same ID is bound twice under two names, one per placeholder. The result holds receipts
    // settled by this checkout and those that name it as their prior checkout.
    return SelectPacket(QStringLiteral("select * from T_RECEIVE where F_CHECKOUTID = :aCheckoutId or "
                                       "F_PRIORCHECKOUTID = :aCheckoutId2"),
                        {QStringLiteral("aCheckoutId"), QStringLiteral("aCheckoutId2")},
                        {aCheckoutId, aCheckoutId});
}

TPacketVariant TSynServerRule::DoGetCheckoutPaymentDataByServerForUpLoad(const QString& aCheckoutId) {
    // Payments are fetched by their checkout ID, not their own F_ID, so one call may return
    // several rows.
    return SelectByKey(QStringLiteral("T_CHECKOUTPAYMENT"), QStringLiteral("F_CHECKOUTID"), aCheckoutId);
}

TPacketVariant TSynServerRule::DoGetCreditDataForUpLoadByServer(const QString& aCheckoutId) {
    return SelectByKey(QStringLiteral("T_CREDIT"), QStringLiteral("F_CHECKOUTID"), aCheckoutId);
}

TPacketVariant TSynServerRule::DoGetConsumeDataByServerForUpLoad(const QString& aReceiveIDS) {
    // The list form is used because one call asks for the consumption of several receipts.
    return SelectByIdList(QStringLiteral("T_CONSUME"), QStringLiteral("F_RECEIVEID"), aReceiveIDS);
}

TPacketVariant TSynServerRule::DoGetGratistConsumeDataByServerForUpLoad(const QString& aReceiveIDS) {
    return SelectByIdList(QStringLiteral("T_GRATISTCONSUME"), QStringLiteral("F_RECEIVEID"), aReceiveIDS);
}

TPacketVariant TSynServerRule::DoGetTeaBillDataByServerForUpLoad(const QString& aReceiveIDS) {
    return SelectByIdList(QStringLiteral("T_TEABILL"), QStringLiteral("F_RECEIVEID"), aReceiveIDS);
}

TPacketVariant TSynServerRule::DoGetConsumeWorkerDataByServerForUpLoad(const QString& aReceiveIDS) {
    return SelectByIdList(QStringLiteral("T_CONSUMEWORKER"), QStringLiteral("F_RECEIVEID"), aReceiveIDS);
}

TPacketVariant TSynServerRule::DoGetBathAmountDataByServerForUpLoad(const QString& aConsumeIds) {
    // These amount tables are keyed by consume ID, one level below the receipt-keyed tables above.
    return SelectByIdList(QStringLiteral("T_BathAmount"), QStringLiteral("F_CONSUMEID"), aConsumeIds);
}

TPacketVariant TSynServerRule::DoGetCCHDataByServerForUpLoad(const QString& aConsumeIds) {
    return SelectByIdList(QStringLiteral("T_CONSUMECASEHISTORY"), QStringLiteral("F_CONSUMEID"), aConsumeIds);
}

TPacketVariant TSynServerRule::DoGetOverNightAmountDataByServerForUpLoad(const QString& aConsumeIds) {
    return SelectByIdList(QStringLiteral("T_OverNightAmount"), QStringLiteral("F_CONSUMEID"), aConsumeIds);
}

TPacketVariant TSynServerRule::DoGetWQSDataByServerForUpLoad(const QString& aConsumeWorkerIds) {
    // Queue statistics are fetched by consume-worker ID; the _H table below is fetched the same
    // way.
    return SelectByIdList(QStringLiteral("T_WORKERQUEUESTATISTICS"), QStringLiteral("F_CONSUMEWORKERID"),
                          aConsumeWorkerIds);
}

TPacketVariant TSynServerRule::DoGetWQSHDataByServerForUpLoad(const QString& aConsumeWorkerIds) {
    return SelectByIdList(QStringLiteral("T_WORKERQUEUESTATISTICS_H"), QStringLiteral("F_CONSUMEWORKERID"),
                          aConsumeWorkerIds);
}

TPacketVariant TSynServerRule::DoGetWorkerSatisfiedDataByServerForUpLoad(const QString& aConsumeWorkerIds) {
    // The whole of aConsumeWorkerIds goes through the single-key helper as one value, not as a
    // list.
    return SelectByKeyOrNothing(QStringLiteral("T_WORKERSATISFIED"), QStringLiteral("F_ConsumeWorkerID"),
                                aConsumeWorkerIds);
}

TPacketVariant TSynServerRule::DoGetDestineDataByServerForUpLoad(const QString& aDestineID) {
    // Uses the same single-key helper as the satisfaction fetch, keyed on F_ID.
    return SelectByKeyOrNothing(QStringLiteral("T_DESTINE"), QStringLiteral("F_ID"), aDestineID);
}

TPacketVariant TSynServerRule::DoGetTicketDataForUpLoadByServer(const QString& aAutoIDS) {
    // Tickets are matched on their own F_ID against the list.
    return SelectByIdList(QStringLiteral("T_TICKET"), QStringLiteral("F_ID"), aAutoIDS);
}

TPacketVariant TSynServerRule::DoGetWeiXinPayDataForUpLoadByServer(const QString& aIDS) {
    return SelectByIdList(QStringLiteral("T_WeiXinPay"), QStringLiteral("F_ID"), aIDS);
}

TPacketVariant TSynServerRule::DoGetReceivePrepayFromRemote(const QString& pvReceiveID) {
    // A single receipt ID is passed to the list helper here.
    return SelectByIdList(QStringLiteral("T_RECEIVE_PREPAY"), QStringLiteral("F_RECEIVEID"), pvReceiveID);
}

TPacketVariant TSynServerRule::DoGetDataForServerByTable(const QString& aTableName, const QString& aFieldName,
                                                         const QString& aID) {
    // Both forms share ByCheckedKey, so a table or column name the catalogue refuses throws from
    // here.
    return ByCheckedKey(aTableName, aFieldName, aID);
}

TPacketVariant TSynServerRule::DoGetDataForUpLoadByServerByTable(const QString& aTableName,
                                                                 const QString& aFieldName,
                                                                 const QString& aID) {
    return ByCheckedKey(aTableName, aFieldName, aID);
}

TPacketVariant TSynServerRule::DoGetMergeDataByServerByTable(const QString& aTableName,
                                                             const QString& aFieldName, const QString& aIDS,
                                                             const QString& aKeyIDS) {
    // The table and both columns pass the checks before any SQL is built. F_ID is checked like the
    // caller's field, so it must be a column of the caller's table as the catalogue knows it.
    const QString table = CheckedTableName(aTableName);
    const QString field = CheckedColumnName(aTableName, aFieldName);
    const QString key = CheckedColumnName(aTableName, QStringLiteral("F_ID"));
    TDynamicVariantArray names, values;
    // Empty lists are "in (NULL)": they select nothing.
    const QString ids = IdListParams(aIDS, QStringLiteral("aIDS"), names, values);
    // Each list gets its own base name, so the placeholders of the two lists can share the one
    // names array.
    const QString keys = IdListParams(aKeyIDS, QStringLiteral("aKeyIDS"), names, values);
    // The OR returns rows matching either list. For example, field values {A} and keys {K} return
    // the rows whose field is A and the rows whose F_ID is K.
    return SelectPacket(QStringLiteral("select * from ") + table + QStringLiteral(" where ") + field +
                            QStringLiteral(" in (") + ids + QStringLiteral(") or ") + key +
                            QStringLiteral(" in (") + keys + QStringLiteral(")"),
                        names, values);
}

TPacketVariant TSynServerRule::DoGetDataByServerByTableByIDSByReceiveId(const QString& aTableName,
                                                                        const QString& aFieldName,
                                                                        const QString& aIDS,
                                                                        const QString& aReceiveId) {
    // F_RECEIVEID is checked against the caller's table too, so that table must have that column
    // for the query to be built.
    const QString table = CheckedTableName(aTableName);
    const QString field = CheckedColumnName(aTableName, aFieldName);
    const QString receive = CheckedColumnName(aTableName, QStringLiteral("F_RECEIVEID"));
    // aReceiveId is put in first, and IdListParams then appends the list's names and values after
    // it, keeping the two arrays aligned.
    TDynamicVariantArray names{QStringLiteral("aReceiveId")};
    TDynamicVariantArray values{aReceiveId};
    // An empty list is "in (NULL)": only the receipt's rows.
    const QString ids = IdListParams(aIDS, QStringLiteral("aIDS"), names, values);
    return SelectPacket(QStringLiteral("select * from ") + table + QStringLiteral(" where ") + field +
                            QStringLiteral(" in (") + ids + QStringLiteral(") or ") + receive +
                            QStringLiteral(" = :aReceiveId"),
                        names, values);
}

TPacketVariant TSynServerRule::DoGetPreMemberCheckoutDataByServerForUpLoad(const QString& aShopId) {
    TDynamicVariantArray names, values;
    const QString shop = ShopFilter(aShopId, names, values);
    // F_ISDATAUPLOAD = 2 marks the pre-checkout rows that CheckoutWindow leaves out. This form
    // keeps the ones with a client.
    return SelectPacket(QStringLiteral("select * from T_CHECKOUT where F_ISDATAUPLOAD = 2 and F_CLIENTID is "
                                       "not null and ") +
                            shop,
                        names, values);
}

TPacketVariant TSynServerRule::DoGetPreNonMemberCheckoutDataByServerForUpLoad(const QString& aShopId) {
    TDynamicVariantArray names, values;
    const QString shop = ShopFilter(aShopId, names, values);
    // This is the complement of the member form on F_CLIENTID. Together they return every
    // pre-checkout row that the shop filter admits.
    return SelectPacket(
        QStringLiteral("select * from T_CHECKOUT where F_ISDATAUPLOAD = 2 and F_CLIENTID is null and ") +
            shop,
        names, values);
}

TPacketVariant TSynServerRule::DoGetTodayCheckoutDataByServerForUpLoad(const QString& aShopId,
                                                                       const QString& aStartDateTime,
                                                                       const QString& aEndDateTime) {
    TDynamicVariantArray names, values;
    const QString window = CheckoutWindow(aShopId, aStartDateTime, aEndDateTime, names, values);
    // Whole checkout rows; the next form returns only their IDs over the same window.
    return SelectPacket(QStringLiteral("select * from T_CHECKOUT where ") + window, names, values);
}

TPacketVariant TSynServerRule::DoGetCheckoutIdsByServer(const QString& aShopId, const QString& aStartDateTime,
                                                        const QString& aEndDateTime) {
    TDynamicVariantArray names, values;
    const QString window = CheckoutWindow(aShopId, aStartDateTime, aEndDateTime, names, values);
    // Only F_ID is selected, for callers that need the keys of the window and not the rows.
    return SelectPacket(QStringLiteral("select F_ID from T_CHECKOUT where ") + window, names, values);
}

TPacketVariant TSynServerRule::DoGetReceiveIdsByServer(const QString& aShopId, const QString& aStartDateTime,
                                                       const QString& aEndDateTime) {
    TDynamicVariantArray names, values;
    const QString window = CheckoutWindow(aShopId, aStartDateTime, aEndDateTime, names, values);
    // F_CHECKOUTID is returned with each receipt ID, so the rows can be grouped by their checkout.
    return SelectPacket(QStringLiteral("select F_ID, F_CHECKOUTID from T_RECEIVE where F_CHECKOUTID in "
                                       "(select F_ID from T_CHECKOUT where ") +
                            window + QStringLiteral(")"),
                        names, values);
}

TPacketVariant TSynServerRule::DoGetGratistconsumeByServer(const QString& aShopId,
                                                           const QString& aStartDateTime,
                                                           const QString& aEndDateTime) {
    TDynamicVariantArray names, values;
    const QString window = GratistWindow(aShopId, aStartDateTime, aEndDateTime, names, values);
    // Rows come from the base table, but are chosen through the view, which gives each row its
    // checkout's time and shop.
    return SelectPacket(QStringLiteral("select * from T_GRATISTCONSUME where F_ID in (select F_ID from "
                                       "V_GRATISTCONSUMEbyCheckout where ") +
                            window + QStringLiteral(")"),
                        names, values);
}

TPacketVariant TSynServerRule::DoGetNotCheckoutDataByServer(const QString& aShopId) {
    TDynamicVariantArray names, values;
    const QString shop = ShopFilter(aShopId, names, values);
    // Both checkout columns must be null, so receipts that still point at a prior checkout are
    // left out.
    return SelectPacket(QStringLiteral("select * from T_RECEIVE where F_CHECKOUTID is null and "
                                       "F_PRIORCHECKOUTID is null and ") +
                            shop,
                        names, values);
}

TPacketVariant TSynServerRule::DoGetNotCheckoutReceiveFromRemote(const QString& pvShopID) {
    TDynamicVariantArray names, values;
    const QString shop = ShopFilter(pvShopID, names, values);
    // Only F_CHECKOUTID must be null, so receipts with a prior checkout are included here. Just
    // four columns are returned.
    return SelectPacket(QStringLiteral("select F_ID, F_UPDATETIME, F_CHECKOUTID, F_DATETIME from T_RECEIVE "
                                       "where F_CHECKOUTID is null and ") +
                            shop,
                        names, values);
}

TPacketVariant TSynServerRule::DoGetRoomDataByServer(const QString& aShopID) {
    TDynamicVariantArray names, values;
    const QString shop = ShopFilter(aShopID, names, values);
    // Only the state and amount columns are read, the shape that the room state is compared and
    // saved in.
    return SelectPacket(
        QStringLiteral("select F_ID, F_State, F_AMOUNT, F_CHECKINAMOUNT from T_ROOM where ") + shop, names,
        values);
}

TPacketVariant TSynServerRule::DoGetHandBrandDataByServer(const QString& aShopID) {
    TDynamicVariantArray names, values;
    const QString shop = ShopFilter(aShopID, names, values);
    // Only F_ID and F_State, the hand-brand part of the state pair saved by
    // DoSaveStateByAllDeltaForServer.
    return SelectPacket(QStringLiteral("select F_ID, F_State from T_HANDBRAND where ") + shop, names, values);
}

TPacketVariant TSynServerRule::DoGetWorkerQueueDataByShopIDByServer(const QString& aShopID) {
    TDynamicVariantArray names, values;
    const QString shop = ShopFilter(aShopID, names, values);
    return SelectPacket(QStringLiteral("select * from T_WORKERQUEUE where ") + shop, names, values);
}

bool TSynServerRule::DoDeleteWorkerQueueDataByServer(const QString& aShopID) {
    // Deleting zero rows returns false, the same as a failed statement.
    return DeleteByShop(this, QStringLiteral("T_WORKERQUEUE"), aShopID) > 0;
}

bool TSynServerRule::DoDeleteSatisfyCardDataByServer(const QString& aShopID) {
    // Same rule: true only when at least one satisfy-card row of the shop was deleted.
    return DeleteByShop(this, QStringLiteral("T_SATISFYCARD"), aShopID) > 0;
}

void TSynServerRule::DoSaveStateByAllDeltaForServer(const TPacketVariant& aAllData, std::int32_t& oErrorCount,
                                                    QString& oMessage) {
    // Room and hand-brand rows are saved from one bundle, with the tables given in this order.
    SaveBundle(this, {QStringLiteral("T_ROOM"), QStringLiteral("T_HANDBRAND")}, aAllData, oErrorCount,
               oMessage);
}

void TSynServerRule::DoSaveWorkerQueueForServer(const TPacketVariant& aAllData, std::int32_t& oErrorCount,
                                                QString& oMessage) {
    // Only the T_WORKERQUEUE row is taken from the bundle; any other rows in it are ignored.
    SaveBundleRow(this, QStringLiteral("T_WORKERQUEUE"), aAllData, oErrorCount, oMessage);
}

void TSynServerRule::DoSaveSatisfyCardForServer(const TPacketVariant& aAllData, std::int32_t& oErrorCount,
                                                QString& oMessage) {
    // Only the T_SATISFYCARD row is taken from the bundle, in the same way.
    SaveBundleRow(this, QStringLiteral("T_SATISFYCARD"), aAllData, oErrorCount, oMessage);
}

void TSynServerRule::DoSaveByAllDeltaForServer(const TPacketVariant& aAllData, std::int32_t& oErrorCount,
                                               QString& oMessage) {
    // A function-local static, built once on the first call; C++ makes that first initialisation
    // thread-safe. The list and its order are what SaveBundle passes to the helper.
    static const QStringList tables = {QStringLiteral("T_CHECKOUT"),
                                       QStringLiteral("T_RECEIVE"),
                                       QStringLiteral("T_CONSUME"),
                                       QStringLiteral("T_CONSUMEWORKER"),
                                       QStringLiteral("T_CHECKOUTPAYMENT"),
                                       QStringLiteral("T_WORKERQUEUESTATISTICS"),
                                       QStringLiteral("T_WORKERSATISFIED"),
                                       QStringLiteral("T_WORKERQUEUESTATISTICS_H"),
                                       QStringLiteral("T_CREDIT"),
                                       QStringLiteral("T_CLIENT"),
                                       QStringLiteral("T_MEMBERBYTIME"),
                                       QStringLiteral("T_TICKET"),
                                       QStringLiteral("T_WeiXinPay"),
                                       QStringLiteral("T_DESTINE"),
                                       QStringLiteral("T_CONSUMECASEHISTORY"),
                                       QStringLiteral("T_GratistConsume"),
                                       QStringLiteral("T_TEABILL"),
                                       QStringLiteral("T_BathAmount"),
                                       QStringLiteral("T_OverNightAmount"),
                                       QStringLiteral("T_RECEIVE_PREPAY")};
    // All twenty tables go through one SaveBundle call, so one count and one message cover the
    // whole bundle.
    SaveBundle(this, tables, aAllData, oErrorCount, oMessage);
}

void TSynServerRule::DoSaveDataToServer(const TPacketVariant& aDelta, const QString& aTableName,
                                        QString& oMessage, std::int32_t& oErrorCount) {
    // The outputs are reset first, so a refused table name returns -1 with the exception's text as
    // the message.
    oErrorCount = -1;
    oMessage.clear();
    // The caller's table name must be one of the catalogue's (and open to remote calls); a refused name is
    // a save that did not run.
    try {
        // Only the check's exception is caught here. Its result is not used; Save below receives
        // aTableName as given.
        CheckedTableName(aTableName);
    } catch (const std::exception& e) {
        oMessage = ExceptionMessage(e);
        return;
    }
    int errors = -1;
    // Save is not inside the try, so anything it throws leaves this method with the count at -1.
    TDBHelperRule::Save(this, {aTableName}, {aDelta}, errors, oMessage);
    oErrorCount = errors;
}

void TSynServerRule::DoSaveSatisfyDeltaForServer(const TPacketVariant& aDelta, std::int32_t& oErrorCount,
                                                 QString& oMessage) {
    // One delta saved into T_WORKERSATISFIED through SaveOne.
    SaveOne(this, QStringLiteral("T_WORKERSATISFIED"), aDelta, oErrorCount, oMessage);
}

void TSynServerRule::DoSaveDetineDeltaForServer(const TPacketVariant& aDelta, std::int32_t& oErrorCount,
                                                QString& oMessage) {
    // One delta saved into T_DESTINE through SaveOne.
    SaveOne(this, QStringLiteral("T_DESTINE"), aDelta, oErrorCount, oMessage);
}

bool TSynServerRule::DoDelDataByServerByTableByID(const QString& aTableName, const QString& aFieldName,
                                                  const QString& aID) {
    // A refused table or column throws before any statement is built, and the exception leaves the
    // method.
    const QString table = CheckedTableName(aTableName);
    const QString field = CheckedColumnName(aTableName, aFieldName);
    // True once the statement ran, whether or not it found rows.
    return TDBHelperRule::Update(this,
                                 QStringLiteral("delete from ") + table + QStringLiteral(" where ") + field +
                                     QStringLiteral(" = :aID"),
                                 {QStringLiteral("aID")}, {aID}) >= 0;
}

bool TSynServerRule::DoDelDataByServerByTableByIDS(const QString& aTableName, const QString& aFieldName,
                                                   const QString& aIDS) {
    // Both names are checked before the list's placeholders are made.
    const QString table = CheckedTableName(aTableName);
    const QString field = CheckedColumnName(aTableName, aFieldName);
    TDynamicVariantArray names, values;
    // An empty aIDS deletes nothing, but the statement still runs and returns true.
    const QString ids = IdListParams(aIDS, QStringLiteral("aIDS"), names, values);
    // As in the single-ID form, a count of 0 still gives true; a failed statement, reported as -1
    // by the helper, gives false.
    return TDBHelperRule::Update(this,
                                 QStringLiteral("delete from ") + table + QStringLiteral(" where ") + field +
                                     QStringLiteral(" in (") + ids + QStringLiteral(")"),
                                 names, values) >= 0;
}

TPacketVariant TSynServerRule::DoLoadServerAworkCheckoutData(const QString& aShopID, bool aIsUpload) {
    // F_SynState is bound first and ShopFilter appends after it. aIsUpload true binds 1 and false
    // binds 0, for example true selects the rows with F_SynState = 1.
    TDynamicVariantArray names{QStringLiteral("F_SynState")};
    TDynamicVariantArray values{aIsUpload ? 1 : 0};
    const QString shop = ShopFilter(aShopID, names, values);
    return SelectPacket(
        QStringLiteral("select * from T_AwokeCheckout where F_SynState = :F_SynState and ") + shop, names,
        values);
}

TPacketVariant TSynServerRule::DoLoadServerDisposeData(const QString& aShopID, const QString& aMonth) {
    // The shop is compared directly with F_SHOPID rather than through ShopFilter, so only rows of
    // exactly that shop and month are returned.
    return SelectPacket(
        QStringLiteral("select * from T_DISPOSE where F_MONTH = :aMonth and F_SHOPID = :aShopID"),
        {QStringLiteral("aMonth"), QStringLiteral("aShopID")}, {aMonth, aShopID});
}

TPacketVariant TSynServerRule::DoLoadServerDataBySql(const QString& aSql) {
    // The caller's SQL goes only to CallerQueryPacket; this method neither reads nor changes it.
    return CallerQueryPacket(aSql);
}

}  // namespace nuv
