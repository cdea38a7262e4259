/*
 * Fills the headquarters dispatch table with every business command it answers, one Serve call per
 * declared remote method, the reminder sources among them. Each call keys a handler by the
 * method's command text; when a call arrives the handler reads that method's inputs by name, runs
 * its local form and writes the result and out-parameters back. Nothing here runs a rule: the work
 * happens only when a command is dispatched, on the server's worker threads.
 */
#include "hq/HqBusinessHandlersUnt.h"

#include "data/RemoteServeUnt.h"
#include "platform/rpc/RpcDispatcher.h"
#include "sync/AwokeRulesUnt.h"
#include "sync/SynServerRuleBusinessUnt.h"

namespace nuv::hq {

// A command listed twice, or a second run on the same dispatcher, makes Serve raise ENuvException
// at the first duplicate, leaving the commands before it registered. Serve keeps a reference to
// each method object, so each must outlive aDispatcher.
void RegisterBusinessHandlers(rpc::TRpcDispatcher& aDispatcher) {
    // For a form with an owner class, every dispatched call constructs a new rule object of that
    // class, so no state carries from one call to the next.
    Serve(aDispatcher, kCheckIsUploadByServer);
    Serve(aDispatcher, kCheckIsUploadByServerByClient);
    Serve(aDispatcher, kCheckOutIsUpLoad);
    Serve(aDispatcher, kReceiveIsUpLoad);
    Serve(aDispatcher, kGetReceiveCheckOutCountByServer);
    Serve(aDispatcher, kGetConsumeCheckOutCountByServer);
    Serve(aDispatcher, kGetConsumeWorkerCheckOutCountByServer);
    Serve(aDispatcher, kGetSatisfyCountByServer);
    Serve(aDispatcher, kGetDestineCountByServer);
    Serve(aDispatcher, kGetTodayCheckoutCountByServer);
    Serve(aDispatcher, kGetReceiveCountByByCheckoutServer);
    Serve(aDispatcher, kGetMonthGratistconsumeCountByServer);
    // Inputs missing from the call are read through TKindTraits::Get by declared name;
    // out-parameters start as default values and are written only after the local form returns.
    Serve(aDispatcher, kGetCheckoutDataByServerForUpLoad);
    Serve(aDispatcher, kGetReceiveDataForUpLoadByServerByID);
    Serve(aDispatcher, kGetReceiveDataForUpLoadByServerByCheckoutID);
    Serve(aDispatcher, kGetCheckoutPaymentDataByServerForUpLoad);
    Serve(aDispatcher, kGetCreditDataForUpLoadByServer);
    Serve(aDispatcher, kGetConsumeDataByServerForUpLoad);
    Serve(aDispatcher, kGetGratistConsumeDataByServerForUpLoad);
    Serve(aDispatcher, kGetTeaBillDataByServerForUpLoad);
    Serve(aDispatcher, kGetConsumeWorkerDataByServerForUpLoad);
    Serve(aDispatcher, kGetBathAmountDataByServerForUpLoad);
    Serve(aDispatcher, kGetCCHDataByServerForUpLoad);
    Serve(aDispatcher, kGetOverNightAmountDataByServerForUpLoad);
    Serve(aDispatcher, kGetWQSDataByServerForUpLoad);
    Serve(aDispatcher, kGetWQSHDataByServerForUpLoad);
    Serve(aDispatcher, kGetWorkerSatisfiedDataByServerForUpLoad);
    Serve(aDispatcher, kGetDestineDataByServerForUpLoad);
    Serve(aDispatcher, kGetTicketDataForUpLoadByServer);
    Serve(aDispatcher, kGetWeiXinPayDataForUpLoadByServer);
    Serve(aDispatcher, kGetReceivePrepayFromRemote);
    // When a form returns nothing, no ReturnParameter is set and only the out-parameters are
    // written.
    Serve(aDispatcher, kGetDataForServerByTable);
    Serve(aDispatcher, kGetDataForUpLoadByServerByTable);
    Serve(aDispatcher, kGetDataByServerByTableByIDSByReceiveId);
    Serve(aDispatcher, kGetMergeDataByServerByTable);
    Serve(aDispatcher, kGetCheckoutRowsForUpLoadByServer);
    Serve(aDispatcher, kGetPreMemberCheckoutDataByServerForUpLoad);
    Serve(aDispatcher, kGetPreNonMemberCheckoutDataByServerForUpLoad);
    Serve(aDispatcher, kGetTodayCheckoutDataByServerForUpLoad);
    Serve(aDispatcher, kGetCheckoutIdsByServer);
    Serve(aDispatcher, kGetReceiveIdsByServer);
    Serve(aDispatcher, kGetGratistconsumeByServer);
    Serve(aDispatcher, kGetNotCheckoutDataByServer);
    Serve(aDispatcher, kGetNotCheckoutReceiveFromRemote);
    Serve(aDispatcher, kGetRoomDataByServer);
    Serve(aDispatcher, kGetHandBrandDataByServer);
    Serve(aDispatcher, kGetWorkerQueueDataByShopIDByServer);
    Serve(aDispatcher, kDeleteWorkerQueueDataByServer);
    Serve(aDispatcher, kDeleteSatisfyCardDataByServer);
    Serve(aDispatcher, kSaveStateByAllDeltaForServer);
    Serve(aDispatcher, kSaveWorkerQueueForServer);
    Serve(aDispatcher, kSaveSatisfyCardForServer);
    Serve(aDispatcher, kSaveByAllDeltaForServer);
    Serve(aDispatcher, kSaveDataToServer);
    Serve(aDispatcher, kSaveSatisfyDeltaForServer);
    Serve(aDispatcher, kSaveDetineDeltaForServer);
    Serve(aDispatcher, kDelDataByServerByTableByID);
    Serve(aDispatcher, kDelDataByServerByTableByIDS);
    Serve(aDispatcher, kLoadServerAworkCheckoutData);
    Serve(aDispatcher, kLoadServerDisposeData);
    Serve(aDispatcher, kLoadServerDataBySql);
    // The reminder sources of the other headquarters rules.
    Serve(aDispatcher, kGetAwokeVArrearageByShopID);
    // An exception from a local form leaves the handler before any output is written.
    Serve(aDispatcher, kCardChangeGetAwokeBetweenDate);
    Serve(aDispatcher, kMemberIdeaGetAwokeByBetweenDate);
    Serve(aDispatcher, kGetAwokeLeaveAwokeByDay);
    Serve(aDispatcher, kGetAWokeVBirthDayAwokeCount);
    Serve(aDispatcher, kGetAwokeCommemoratebyDate);
    Serve(aDispatcher, kGetAwokeVByBetweenDate);
    Serve(aDispatcher, kGetAwokeClientMaturebyDate);
    Serve(aDispatcher, kGetAworkNotComeDaysByClientCount);
    Serve(aDispatcher, kGetAwokeVByNextDateShopID);
    Serve(aDispatcher, kDyeBurnGetAworkByBetweenDate);
    Serve(aDispatcher, kExpensesGetAworkDataByAwoke);
    Serve(aDispatcher, kGetLastCheckOutDateTime);
    Serve(aDispatcher, kGetLastSupplementDateTime);
    Serve(aDispatcher, kGetAwokeShowData);
    Serve(aDispatcher, kGetAworkPromotion);
    Serve(aDispatcher, kGetCurMonth);
    Serve(aDispatcher, kGetAworkStorageMonth);
    Serve(aDispatcher, kTalkGetAwokeDataByAwoke);
    Serve(aDispatcher, kGetVBirthDayAwokeCount);
    Serve(aDispatcher, kGetAwokeWorkerCommemoratebyDate);
    Serve(aDispatcher, kGetWorkerYearCountByShopId);
    Serve(aDispatcher, kWorkerDimissionGetAwokeBetweenDate);
}

}  // namespace nuv::hq
