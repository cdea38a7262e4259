// The business-data methods of TSynServerRule served by headquarters (checks and counts, fetches by key,
// ID list or business-day window, room state and worker queue, saves, deletes, reminder data): one
// declaration each, command, local form and parameter names with their exact case.
#pragma once

#include "sync/SynServerRuleUnt.h"

namespace nuv {

// Upload checks and counts.
inline const TRemoteMethod kCheckIsUploadByServer{
    "TSynServerRule.CheckIsUploadByServer", &TSynServerRule::DoCheckIsUploadByServer, {"aCheckoutId"}};
// Takes the same single aCheckoutId as kCheckIsUploadByServer above, but it is a separate command
// bound to a separate Do member. Renaming or rebinding one entry leaves the other untouched.
inline const TRemoteMethod kCheckIsUploadByServerByClient{"TSynServerRule.CheckIsUploadByServerByClient",
                                                          &TSynServerRule::DoCheckIsUploadByServerByClient,
                                                          {"aCheckoutId"}};
// Unlike the other upload checks, this one takes the list-style name aConsumeWorkerIds rather than
// a single key. The capital L in UpLoad appears in both the command text and the member name, so
// both must be kept exactly as written.
inline const TRemoteMethod kCheckOutIsUpLoad{
    "TSynServerRule.CheckOutIsUpLoad", &TSynServerRule::DoCheckOutIsUpLoad, {"aConsumeWorkerIds"}};
// The parameter is spelled aReceiveID with upper-case ID. The three count commands below use aID
// instead.
inline const TRemoteMethod kReceiveIsUpLoad{
    "TSynServerRule.ReceiveIsUpLoad", &TSynServerRule::DoReceiveIsUpLoad, {"aReceiveID"}};
// This entry and the next two each take one parameter named aID. Only the command text and the
// bound member tell them apart, so the command string and the Do member must be changed together.
inline const TRemoteMethod kGetReceiveCheckOutCountByServer{
    "TSynServerRule.GetReceiveCheckOutCountByServer",
    &TSynServerRule::DoGetReceiveCheckOutCountByServer,
    {"aID"}};
inline const TRemoteMethod kGetConsumeCheckOutCountByServer{
    "TSynServerRule.GetConsumeCheckOutCountByServer",
    &TSynServerRule::DoGetConsumeCheckOutCountByServer,
    {"aID"}};
inline const TRemoteMethod kGetConsumeWorkerCheckOutCountByServer{
    "TSynServerRule.GetConsumeWorkerCheckOutCountByServer",
    &TSynServerRule::DoGetConsumeWorkerCheckOutCountByServer,
    {"aID"}};
// This is the plural counterpart of the single-key counts above. It takes the list name
// aCheckoutIds with lower-case "ds".
inline const TRemoteMethod kGetCheckoutCountsByServer{"TSynServerRule.GetCheckoutCountsByServer",
                                                      &TSynServerRule::DoGetCheckoutCountsByServer,
                                                      {"aCheckoutIds"}};
// This is the only entry in this group that puts an o-prefixed name, oColumns, in its list, after
// the three a-prefixed names. The four names keep exactly this order and case, and aShopID here
// uses capital ID.
inline const TRemoteMethod kGetCheckoutDigestsByServer{"TSynServerRule.GetCheckoutDigestsByServer",
                                                       &TSynServerRule::DoGetCheckoutDigestsByServer,
                                                       {"aShopID", "aCheckoutIds", "aColumns", "oColumns"}};
inline const TRemoteMethod kGetSatisfyCountByServer{
    "TSynServerRule.GetSatisfyCountByServer", &TSynServerRule::DoGetSatisfyCountByServer, {"aID"}};
inline const TRemoteMethod kGetDestineCountByServer{
    "TSynServerRule.GetDestineCountByServer", &TSynServerRule::DoGetDestineCountByServer, {"aID"}};
// This entry and the next two share the same three names in the same order: a shop and a start and
// end date-time. Here the shop is spelled aShopId with lower-case d, unlike aShopID used for room
// and queue data.
inline const TRemoteMethod kGetTodayCheckoutCountByServer{"TSynServerRule.GetTodayCheckoutCountByServer",
                                                          &TSynServerRule::DoGetTodayCheckoutCountByServer,
                                                          {"aShopId", "aStartDateTime", "aEndDateTime"}};
// The doubled "By" appears in both the command string and the member pointer, so the two match
// letter for letter and must change together.
inline const TRemoteMethod kGetReceiveCountByByCheckoutServer{
    "TSynServerRule.GetReceiveCountByByCheckoutServer",
    &TSynServerRule::DoGetReceiveCountByByCheckoutServer,
    {"aShopId", "aStartDateTime", "aEndDateTime"}};
// "Gratistconsume" with lower-case c is spelled the same in the command and the member. It must
// stay that way for the command text to keep naming this handler.
inline const TRemoteMethod kGetMonthGratistconsumeCountByServer{
    "TSynServerRule.GetMonthGratistconsumeCountByServer",
    &TSynServerRule::DoGetMonthGratistconsumeCountByServer,
    {"aShopId", "aStartDateTime", "aEndDateTime"}};
// Business rows fetched by key or ID list.
inline const TRemoteMethod kGetCheckoutDataByServerForUpLoad{
    "TSynServerRule.GetCheckoutDataByServerForUpLoad",
    &TSynServerRule::DoGetCheckoutDataByServerForUpLoad,
    {"aID"}};
// This entry and the next bind two commands for receive data, one keyed by aID and one by
// aCheckoutId. They are distinct handlers, not one command with optional keys.
inline const TRemoteMethod kGetReceiveDataForUpLoadByServerByID{
    "TSynServerRule.GetReceiveDataForUpLoadByServerByID",
    &TSynServerRule::DoGetReceiveDataForUpLoadByServerByID,
    {"aID"}};
inline const TRemoteMethod kGetReceiveDataForUpLoadByServerByCheckoutID{
    "TSynServerRule.GetReceiveDataForUpLoadByServerByCheckoutID",
    &TSynServerRule::DoGetReceiveDataForUpLoadByServerByCheckoutID,
    {"aCheckoutId"}};
// This entry and kGetCreditDataForUpLoadByServer both take one checkout key named aCheckoutId, the
// same name used by the upload checks.
inline const TRemoteMethod kGetCheckoutPaymentDataByServerForUpLoad{
    "TSynServerRule.GetCheckoutPaymentDataByServerForUpLoad",
    &TSynServerRule::DoGetCheckoutPaymentDataByServerForUpLoad,
    {"aCheckoutId"}};
inline const TRemoteMethod kGetCreditDataForUpLoadByServer{"TSynServerRule.GetCreditDataForUpLoadByServer",
                                                           &TSynServerRule::DoGetCreditDataForUpLoadByServer,
                                                           {"aCheckoutId"}};
// This fetch and the three that follow share one parameter name, aReceiveIDS, with upper-case IDS.
// That differs from the "Ids" spelling used for checkout and consume lists.
inline const TRemoteMethod kGetConsumeDataByServerForUpLoad{
    "TSynServerRule.GetConsumeDataByServerForUpLoad",
    &TSynServerRule::DoGetConsumeDataByServerForUpLoad,
    {"aReceiveIDS"}};
inline const TRemoteMethod kGetGratistConsumeDataByServerForUpLoad{
    "TSynServerRule.GetGratistConsumeDataByServerForUpLoad",
    &TSynServerRule::DoGetGratistConsumeDataByServerForUpLoad,
    {"aReceiveIDS"}};
inline const TRemoteMethod kGetTeaBillDataByServerForUpLoad{
    "TSynServerRule.GetTeaBillDataByServerForUpLoad",
    &TSynServerRule::DoGetTeaBillDataByServerForUpLoad,
    {"aReceiveIDS"}};
inline const TRemoteMethod kGetConsumeWorkerDataByServerForUpLoad{
    "TSynServerRule.GetConsumeWorkerDataByServerForUpLoad",
    &TSynServerRule::DoGetConsumeWorkerDataByServerForUpLoad,
    {"aReceiveIDS"}};
// This entry and the next two take aConsumeIds, a list of consume keys, rather than receive keys.
inline const TRemoteMethod kGetBathAmountDataByServerForUpLoad{
    "TSynServerRule.GetBathAmountDataByServerForUpLoad",
    &TSynServerRule::DoGetBathAmountDataByServerForUpLoad,
    {"aConsumeIds"}};
inline const TRemoteMethod kGetCCHDataByServerForUpLoad{"TSynServerRule.GetCCHDataByServerForUpLoad",
                                                        &TSynServerRule::DoGetCCHDataByServerForUpLoad,
                                                        {"aConsumeIds"}};
inline const TRemoteMethod kGetOverNightAmountDataByServerForUpLoad{
    "TSynServerRule.GetOverNightAmountDataByServerForUpLoad",
    &TSynServerRule::DoGetOverNightAmountDataByServerForUpLoad,
    {"aConsumeIds"}};
// The three worker fetches starting here take aConsumeWorkerIds, the same name as
// kCheckOutIsUpLoad.
inline const TRemoteMethod kGetWQSDataByServerForUpLoad{"TSynServerRule.GetWQSDataByServerForUpLoad",
                                                        &TSynServerRule::DoGetWQSDataByServerForUpLoad,
                                                        {"aConsumeWorkerIds"}};
inline const TRemoteMethod kGetWQSHDataByServerForUpLoad{"TSynServerRule.GetWQSHDataByServerForUpLoad",
                                                         &TSynServerRule::DoGetWQSHDataByServerForUpLoad,
                                                         {"aConsumeWorkerIds"}};
inline const TRemoteMethod kGetWorkerSatisfiedDataByServerForUpLoad{
    "TSynServerRule.GetWorkerSatisfiedDataByServerForUpLoad",
    &TSynServerRule::DoGetWorkerSatisfiedDataByServerForUpLoad,
    {"aConsumeWorkerIds"}};
// This is keyed by a single aDestineID. The matching count command, kGetDestineCountByServer,
// takes aID instead.
inline const TRemoteMethod kGetDestineDataByServerForUpLoad{
    "TSynServerRule.GetDestineDataByServerForUpLoad",
    &TSynServerRule::DoGetDestineDataByServerForUpLoad,
    {"aDestineID"}};
// Each of these two list fetches uses its own list name: aAutoIDS here and aIDS in the next entry.
inline const TRemoteMethod kGetTicketDataForUpLoadByServer{"TSynServerRule.GetTicketDataForUpLoadByServer",
                                                           &TSynServerRule::DoGetTicketDataForUpLoadByServer,
                                                           {"aAutoIDS"}};
inline const TRemoteMethod kGetWeiXinPayDataForUpLoadByServer{
    "TSynServerRule.GetWeiXinPayDataForUpLoadByServer",
    &TSynServerRule::DoGetWeiXinPayDataForUpLoadByServer,
    {"aIDS"}};
// This command uses the pv prefix, pvReceiveID, instead of a. Its name ends in FromRemote rather
// than ByServer, and both spellings are carried as written.
inline const TRemoteMethod kGetReceivePrepayFromRemote{"TSynServerRule.GetReceivePrepayFromRemote",
                                                       &TSynServerRule::DoGetReceivePrepayFromRemote,
                                                       {"pvReceiveID"}};
// This entry and the next take the table name and key column as values, not fixed by the command,
// followed by one aID. Their two commands differ only in wording and are bound to two separate Do
// members.
inline const TRemoteMethod kGetDataForServerByTable{"TSynServerRule.GetDataForServerByTable",
                                                    &TSynServerRule::DoGetDataForServerByTable,
                                                    {"aTableName", "aFieldName", "aID"}};
inline const TRemoteMethod kGetDataForUpLoadByServerByTable{
    "TSynServerRule.GetDataForUpLoadByServerByTable",
    &TSynServerRule::DoGetDataForUpLoadByServerByTable,
    {"aTableName", "aFieldName", "aID"}};
// This pairs one aCheckoutId with aLocalKeys. It is the only entry that lists a name for local
// keys.
inline const TRemoteMethod kGetCheckoutRowsForUpLoadByServer{
    "TSynServerRule.GetCheckoutRowsForUpLoadByServer",
    &TSynServerRule::DoGetCheckoutRowsForUpLoadByServer,
    {"aCheckoutId", "aLocalKeys"}};
// This takes four names in this order: table, field, a list aIDS, and a second list aKeyIDS. It is
// the only table-driven fetch with two ID lists.
inline const TRemoteMethod kGetMergeDataByServerByTable{"TSynServerRule.GetMergeDataByServerByTable",
                                                        &TSynServerRule::DoGetMergeDataByServerByTable,
                                                        {"aTableName", "aFieldName", "aIDS", "aKeyIDS"}};
// This ends with aReceiveId, with lower-case d, after the table, field and aIDS names.
inline const TRemoteMethod kGetDataByServerByTableByIDSByReceiveId{
    "TSynServerRule.GetDataByServerByTableByIDSByReceiveId",
    &TSynServerRule::DoGetDataByServerByTableByIDSByReceiveId,
    {"aTableName", "aFieldName", "aIDS", "aReceiveId"}};
// Business rows by shop and business-day window.
inline const TRemoteMethod kGetPreMemberCheckoutDataByServerForUpLoad{
    "TSynServerRule.GetPreMemberCheckoutDataByServerForUpLoad",
    &TSynServerRule::DoGetPreMemberCheckoutDataByServerForUpLoad,
    {"aShopId"}};
// This entry and the previous one take only aShopId, with no date window. This differs from the
// today-checkout fetch that follows.
inline const TRemoteMethod kGetPreNonMemberCheckoutDataByServerForUpLoad{
    "TSynServerRule.GetPreNonMemberCheckoutDataByServerForUpLoad",
    &TSynServerRule::DoGetPreNonMemberCheckoutDataByServerForUpLoad,
    {"aShopId"}};
// This uses the same shop and date-time triple as the count commands, in the same order.
inline const TRemoteMethod kGetTodayCheckoutDataByServerForUpLoad{
    "TSynServerRule.GetTodayCheckoutDataByServerForUpLoad",
    &TSynServerRule::DoGetTodayCheckoutDataByServerForUpLoad,
    {"aShopId", "aStartDateTime", "aEndDateTime"}};
// This and the next entry return key lists for a shop and window, using the same three parameter
// names as the data fetches.
inline const TRemoteMethod kGetCheckoutIdsByServer{"TSynServerRule.GetCheckoutIdsByServer",
                                                   &TSynServerRule::DoGetCheckoutIdsByServer,
                                                   {"aShopId", "aStartDateTime", "aEndDateTime"}};
inline const TRemoteMethod kGetReceiveIdsByServer{"TSynServerRule.GetReceiveIdsByServer",
                                                  &TSynServerRule::DoGetReceiveIdsByServer,
                                                  {"aShopId", "aStartDateTime", "aEndDateTime"}};
inline const TRemoteMethod kGetGratistconsumeByServer{"TSynServerRule.GetGratistconsumeByServer",
                                                      &TSynServerRule::DoGetGratistconsumeByServer,
                                                      {"aShopId", "aStartDateTime", "aEndDateTime"}};
// This takes aShopId, while the next entry takes pvShopID for a similar by-shop lookup.
inline const TRemoteMethod kGetNotCheckoutDataByServer{
    "TSynServerRule.GetNotCheckoutDataByServer", &TSynServerRule::DoGetNotCheckoutDataByServer, {"aShopId"}};
// The pv prefix and upper-case ID here differ from the a prefix and lower-case d on the entry
// above. Each list keeps its own case.
inline const TRemoteMethod kGetNotCheckoutReceiveFromRemote{
    "TSynServerRule.GetNotCheckoutReceiveFromRemote",
    &TSynServerRule::DoGetNotCheckoutReceiveFromRemote,
    {"pvShopID"}};
// Room state, hand brands, worker queue and satisfaction cards.
inline const TRemoteMethod kGetRoomDataByServer{
    "TSynServerRule.GetRoomDataByServer", &TSynServerRule::DoGetRoomDataByServer, {"aShopID"}};
// Every entry in this room, brand, queue and card group spells the shop parameter aShopID with
// capital ID.
inline const TRemoteMethod kGetHandBrandDataByServer{
    "TSynServerRule.GetHandBrandDataByServer", &TSynServerRule::DoGetHandBrandDataByServer, {"aShopID"}};
inline const TRemoteMethod kGetWorkerQueueDataByShopIDByServer{
    "TSynServerRule.GetWorkerQueueDataByShopIDByServer",
    &TSynServerRule::DoGetWorkerQueueDataByShopIDByServer,
    {"aShopID"}};
// This delete and the next are keyed only by shop. No table or ID names are passed.
inline const TRemoteMethod kDeleteWorkerQueueDataByServer{"TSynServerRule.DeleteWorkerQueueDataByServer",
                                                          &TSynServerRule::DoDeleteWorkerQueueDataByServer,
                                                          {"aShopID"}};
inline const TRemoteMethod kDeleteSatisfyCardDataByServer{"TSynServerRule.DeleteSatisfyCardDataByServer",
                                                          &TSynServerRule::DoDeleteSatisfyCardDataByServer,
                                                          {"aShopID"}};
// This save and the next two list aAllData, then oErrorCount, then oMessage. They differ only in
// command and bound member.
inline const TRemoteMethod kSaveStateByAllDeltaForServer{"TSynServerRule.SaveStateByAllDeltaForServer",
                                                         &TSynServerRule::DoSaveStateByAllDeltaForServer,
                                                         {"aAllData", "oErrorCount", "oMessage"}};
inline const TRemoteMethod kSaveWorkerQueueForServer{"TSynServerRule.SaveWorkerQueueForServer",
                                                     &TSynServerRule::DoSaveWorkerQueueForServer,
                                                     {"aAllData", "oErrorCount", "oMessage"}};
inline const TRemoteMethod kSaveSatisfyCardForServer{"TSynServerRule.SaveSatisfyCardForServer",
                                                     &TSynServerRule::DoSaveSatisfyCardForServer,
                                                     {"aAllData", "oErrorCount", "oMessage"}};
// Saves of business data.
inline const TRemoteMethod kSaveByAllDeltaForServer{"TSynServerRule.SaveByAllDeltaForServer",
                                                    &TSynServerRule::DoSaveByAllDeltaForServer,
                                                    {"aAllData", "oErrorCount", "oMessage"}};
// This entry adds aTableName, and it lists oMessage before oErrorCount. That is the reverse of the
// other saves, and the order is kept exactly as declared.
inline const TRemoteMethod kSaveDataToServer{"TSynServerRule.SaveDataToServer",
                                             &TSynServerRule::DoSaveDataToServer,
                                             {"aDelta", "aTableName", "oMessage", "oErrorCount"}};
// This entry and the next take a single aDelta instead of aAllData. They keep oErrorCount before
// oMessage.
inline const TRemoteMethod kSaveSatisfyDeltaForServer{"TSynServerRule.SaveSatisfyDeltaForServer",
                                                      &TSynServerRule::DoSaveSatisfyDeltaForServer,
                                                      {"aDelta", "oErrorCount", "oMessage"}};
// "Detine" is spelled the same in the command text and the member name. The next delete entry uses
// the same three-name pattern as the table fetches: aTableName, aFieldName and aID.
inline const TRemoteMethod kSaveDetineDeltaForServer{"TSynServerRule.SaveDetineDeltaForServer",
                                                     &TSynServerRule::DoSaveDetineDeltaForServer,
                                                     {"aDelta", "oErrorCount", "oMessage"}};
// Deletes at headquarters.
inline const TRemoteMethod kDelDataByServerByTableByID{"TSynServerRule.DelDataByServerByTableByID",
                                                       &TSynServerRule::DoDelDataByServerByTableByID,
                                                       {"aTableName", "aFieldName", "aID"}};
// This is the list form of the delete above. It takes aIDS in place of the single aID, with the
// same table and field names in front.
inline const TRemoteMethod kDelDataByServerByTableByIDS{"TSynServerRule.DelDataByServerByTableByIDS",
                                                        &TSynServerRule::DoDelDataByServerByTableByIDS,
                                                        {"aTableName", "aFieldName", "aIDS"}};
// Reminder data.
inline const TRemoteMethod kLoadServerAworkCheckoutData{"TSynServerRule.LoadServerAworkCheckoutData",
                                                        &TSynServerRule::DoLoadServerAworkCheckoutData,
                                                        {"aShopID", "aIsUpload"}};
// This passes the shop together with aMonth, where the previous reminder entry passes aIsUpload.
inline const TRemoteMethod kLoadServerDisposeData{
    "TSynServerRule.LoadServerDisposeData", &TSynServerRule::DoLoadServerDisposeData, {"aShopID", "aMonth"}};
// This takes one parameter, aSql, and no shop or table names.
inline const TRemoteMethod kLoadServerDataBySql{
    "TSynServerRule.LoadServerDataBySql", &TSynServerRule::DoLoadServerDataBySql, {"aSql"}};

}  // namespace nuv
