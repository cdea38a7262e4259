// TSynServerRule: the synchronization's remote methods for base tables and the modify log, members and the
// clock, each with its remote form (a call of the headquarters method of the same name) and its local form
// (the same operation on the database this process is connected to, which is what headquarters runs), plus
// the shop identification at start-up. A rule object serves one call on one thread.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

#include "data/DBHelperUnt.h"
#include "data/ServerDefineUnt.h"
#include "platform/db/ChangeStamp.h"
#include "platform/db/SelectPacket.h"
#include "platform/rpc/RpcMethod.h"

namespace nuv {

class TSynServerRule : public TBaseRule {
  public:
    using TBaseRule::TBaseRule;

    // --- Base tables and the modify log. Remote while RemoteMode is on, else the Do... form below.
    TPacketVariant GetServerDataByTableName(const QString& aTableName);
    TPacketVariant GetServerDataByTableNameAndShopID(const QString& aTableName, const QString& aShopID);
    std::int32_t GetServerMaxModifyLogIndex();
    // oMaxLogIndex is -1 until the call has answered, so a failed call never advances a shop's position.
    TPacketVariant GetServerModifyLogByTables(const QString& aShopID, std::int32_t aCurLogIndex,
                                              std::int32_t& oMaxLogIndex);
    std::int32_t GetServerMaxUpdateIndex(const QString& aTable, const QString& aShopID, QString& oDateTime);
    QString GetDeleteIdsByServer(const QString& aTableName, std::int32_t aMinUpdateIndex);
    TPacketVariant GetSynServerDataByTableAndKey(const QString& aTable, const QString& aPkey,
                                                 const QString& aValue);
    TPacketVariant GetCheckShopSynServerDataByTableAndKey(const QString& aTable, const QString& aPkey,
                                                          const QString& aValue, const QString& aShop);
    bool DeleteModifyDataByServer(const QString& aShopID, std::int32_t aSysIndex);
    TPacketVariant GetSynBusinessByServer(const QString& aTableName, const QString& aShopId);
    // Reloads the syncable-table list (SysBaseTables) of headquarters.
    void UpdateSysBaseTables();

    // --- Members.
    TPacketVariant GetClientByServerByID(const QString& aID);
    TPacketVariant GetMemberByTimeByForUpload(const QString& aIDs);

    // --- System.
    void UpdateLastSynDateTime(const QString& aShopID);
    // Headquarters' date-time as text ("TSystemRule.SynchDateTime"); on a failed call the local date-time,
    // and the connection is dropped so that the next call connects again.
    QString SynchDateTime();
    // Learns CurrentShopID and CurrentShopName from headquarters: true when this computer is registered for
    // a shop that headquarters lists. Never raises for a missing or unlisted shop; a failed call raises.
    bool GetChain();

    // --- Local forms: what headquarters does for each call. Names and IDs that arrive as text are checked
    // (EBadInput names the refused value, before any SQL runs); values are bound.
    TPacketVariant DoGetServerDataByTableName(const QString& aTableName);
    TPacketVariant DoGetServerDataByTableNameAndShopID(const QString& aTableName, const QString& aShopID);
    std::int32_t DoGetServerMaxModifyLogIndex();
    TPacketVariant DoGetServerModifyLogByTables(const QString& aShopID, std::int32_t aCurLogIndex,
                                                std::int32_t& oMaxLogIndex);
    std::int32_t DoGetServerMaxUpdateIndex(const QString& aTable, const QString& aShopID, QString& oDateTime);
    QString DoGetDeleteIdsByServer(const QString& aTableName, std::int32_t aMinUpdateIndex);
    TPacketVariant DoGetSynServerDataByTableAndKey(const QString& aTable, const QString& aPkey,
                                                   const QString& aValue);
    TPacketVariant DoGetCheckShopSynServerDataByTableAndKey(const QString& aTable, const QString& aPkey,
                                                            const QString& aValue, const QString& aShop);
    bool DoDeleteModifyDataByServer(const QString& aShopID, std::int32_t aSysIndex);
    TPacketVariant DoGetSynBusinessByServer(const QString& aTableName, const QString& aShopId);
    void DoUpdateSysBaseTables();
    TPacketVariant DoGetClientByServerByID(const QString& aID);
    TPacketVariant DoGetMemberByTimeByForUpload(const QString& aIDs);
    void DoUpdateLastSynDateTime(const QString& aShopID);

    // --- Business data (checks, fetches, windows, room state and queue, saves, deletes, reminders):
    // remote forms and local forms in SynServerRuleBusinessUnt.cpp, declarations in
    // SynServerRuleBusinessUnt.h.
    // Upload checks and counts.
    bool CheckIsUploadByServer(const QString& aCheckoutId);
    bool CheckIsUploadByServerByClient(const QString& aCheckoutId);
    bool CheckOutIsUpLoad(const QString& aConsumeWorkerIds);
    bool ReceiveIsUpLoad(const QString& aReceiveID);
    std::int32_t GetReceiveCheckOutCountByServer(const QString& aID);
    std::int32_t GetConsumeCheckOutCountByServer(const QString& aID);
    std::int32_t GetConsumeWorkerCheckOutCountByServer(const QString& aID);
    std::int32_t GetSatisfyCountByServer(const QString& aID);
    std::int32_t GetDestineCountByServer(const QString& aID);
    // The verification counts of several checkouts in one answer: aCheckoutIds is an ID list ('A','B');
    // one row per listed checkout with F_ID, F_RECEIVECOUNT, F_CONSUMEWORKERCOUNT and F_CONSUMECOUNT, the
    // counts GetReceiveCheckOutCountByServer, GetConsumeWorkerCheckOutCountByServer and
    // GetConsumeCheckOutCountByServer give one by one (SynServerRuleUploadUnt.cpp).
    TPacketVariant GetCheckoutCountsByServer(const QString& aCheckoutIds);
    // The verification figures of the shop aShopID's checkouts of an ID list (at most kMaxDigestCheckouts):
    // one row per listed checkout with F_ID, the three counts of GetCheckoutCountsByServer and F_DIGEST,
    // the content digest of its rows (CheckoutDigestUnt.h; empty for a checkout headquarters does not
    // hold as the shop's). aColumns (F_Table, F_Columns: comma-separated names) lists the shop's columns of
    // each digest table; the digests cover those that headquarters has too, which oColumns lists in the
    // same form for the shop's own digests (SynServerRuleUploadUnt.cpp).
    TPacketVariant GetCheckoutDigestsByServer(const QString& aShopID, const QString& aCheckoutIds,
                                              const TPacketVariant& aColumns, TPacketVariant& oColumns);
    static constexpr int kMaxDigestCheckouts = 1000;
    std::int32_t GetTodayCheckoutCountByServer(const QString& aShopId, const QString& aStartDateTime,
                                               const QString& aEndDateTime);
    std::int32_t GetReceiveCountByByCheckoutServer(const QString& aShopId, const QString& aStartDateTime,
                                                   const QString& aEndDateTime);
    std::int32_t GetMonthGratistconsumeCountByServer(const QString& aShopId, const QString& aStartDateTime,
                                                     const QString& aEndDateTime);
    // Business rows by key or ID list.
    TPacketVariant GetCheckoutDataByServerForUpLoad(const QString& aID);
    TPacketVariant GetReceiveDataForUpLoadByServerByID(const QString& aID);
    TPacketVariant GetReceiveDataForUpLoadByServerByCheckoutID(const QString& aCheckoutId);
    TPacketVariant GetCheckoutPaymentDataByServerForUpLoad(const QString& aCheckoutId);
    TPacketVariant GetCreditDataForUpLoadByServer(const QString& aCheckoutId);
    TPacketVariant GetConsumeDataByServerForUpLoad(const QString& aReceiveIDS);
    TPacketVariant GetGratistConsumeDataByServerForUpLoad(const QString& aReceiveIDS);
    TPacketVariant GetTeaBillDataByServerForUpLoad(const QString& aReceiveIDS);
    TPacketVariant GetConsumeWorkerDataByServerForUpLoad(const QString& aReceiveIDS);
    TPacketVariant GetBathAmountDataByServerForUpLoad(const QString& aConsumeIds);
    TPacketVariant GetCCHDataByServerForUpLoad(const QString& aConsumeIds);
    TPacketVariant GetOverNightAmountDataByServerForUpLoad(const QString& aConsumeIds);
    TPacketVariant GetWQSDataByServerForUpLoad(const QString& aConsumeWorkerIds);
    TPacketVariant GetWQSHDataByServerForUpLoad(const QString& aConsumeWorkerIds);
    // aConsumeWorkerIds is one consume-worker ID, not a list.
    TPacketVariant GetWorkerSatisfiedDataByServerForUpLoad(const QString& aConsumeWorkerIds);
    TPacketVariant GetDestineDataByServerForUpLoad(const QString& aDestineID);
    TPacketVariant GetTicketDataForUpLoadByServer(const QString& aAutoIDS);
    TPacketVariant GetWeiXinPayDataForUpLoadByServer(const QString& aIDS);
    TPacketVariant GetReceivePrepayFromRemote(const QString& pvReceiveID);
    TPacketVariant GetDataForServerByTable(const QString& aTableName, const QString& aFieldName,
                                           const QString& aID);
    TPacketVariant GetDataForUpLoadByServerByTable(const QString& aTableName, const QString& aFieldName,
                                                   const QString& aID);
    // The rows whose aFieldName is in aIDS plus those whose F_ID is in aKeyIDS: what a merge of another
    // side's rows needs, including rows that already hold one of its keys under another parent.
    // Every headquarters row one checkout's upload merges into, in one answer: a bundle (F_Table, F_Delta)
    // of the rows of each table. aLocalKeys names, per table (F_Table), the shop's keys (F_IDS, an ID list):
    // rows holding them are included wherever they hang (SynServerRuleUploadUnt.cpp).
    TPacketVariant GetCheckoutRowsForUpLoadByServer(const QString& aCheckoutId,
                                                    const TPacketVariant& aLocalKeys);
    TPacketVariant GetMergeDataByServerByTable(const QString& aTableName, const QString& aFieldName,
                                               const QString& aIDS, const QString& aKeyIDS);
    TPacketVariant GetDataByServerByTableByIDSByReceiveId(const QString& aTableName,
                                                          const QString& aFieldName, const QString& aIDS,
                                                          const QString& aReceiveId);
    // Business rows by shop and business-day window.
    TPacketVariant GetPreMemberCheckoutDataByServerForUpLoad(const QString& aShopId);
    TPacketVariant GetPreNonMemberCheckoutDataByServerForUpLoad(const QString& aShopId);
    TPacketVariant GetTodayCheckoutDataByServerForUpLoad(const QString& aShopId,
                                                         const QString& aStartDateTime,
                                                         const QString& aEndDateTime);
    TPacketVariant GetCheckoutIdsByServer(const QString& aShopId, const QString& aStartDateTime,
                                          const QString& aEndDateTime);
    TPacketVariant GetReceiveIdsByServer(const QString& aShopId, const QString& aStartDateTime,
                                         const QString& aEndDateTime);
    TPacketVariant GetGratistconsumeByServer(const QString& aShopId, const QString& aStartDateTime,
                                             const QString& aEndDateTime);
    TPacketVariant GetNotCheckoutDataByServer(const QString& aShopId);
    TPacketVariant GetNotCheckoutReceiveFromRemote(const QString& pvShopID);
    // Room state, hand brands, worker queue and satisfaction cards.
    TPacketVariant GetRoomDataByServer(const QString& aShopID);
    TPacketVariant GetHandBrandDataByServer(const QString& aShopID);
    TPacketVariant GetWorkerQueueDataByShopIDByServer(const QString& aShopID);
    bool DeleteWorkerQueueDataByServer(const QString& aShopID);
    bool DeleteSatisfyCardDataByServer(const QString& aShopID);
    // The saves report oErrorCount -1 (and an empty oMessage) until headquarters has answered.
    void SaveStateByAllDeltaForServer(const TPacketVariant& aAllData, std::int32_t& oErrorCount,
                                      QString& oMessage);
    void SaveWorkerQueueForServer(const TPacketVariant& aAllData, std::int32_t& oErrorCount,
                                  QString& oMessage);
    void SaveSatisfyCardForServer(const TPacketVariant& aAllData, std::int32_t& oErrorCount,
                                  QString& oMessage);
    // Saves of business data.
    void SaveByAllDeltaForServer(const TPacketVariant& aAllData, std::int32_t& oErrorCount,
                                 QString& oMessage);
    void SaveDataToServer(const TPacketVariant& aDelta, const QString& aTableName, QString& oMessage,
                          std::int32_t& oErrorCount);
    void SaveSatisfyDeltaForServer(const TPacketVariant& aDelta, std::int32_t& oErrorCount,
                                   QString& oMessage);
    void SaveDetineDeltaForServer(const TPacketVariant& aDelta, std::int32_t& oErrorCount, QString& oMessage);
    // Deletes at headquarters: true when the statement ran, also when it deleted nothing.
    bool DelDataByServerByTableByID(const QString& aTableName, const QString& aFieldName, const QString& aID);
    bool DelDataByServerByTableByIDS(const QString& aTableName, const QString& aFieldName,
                                     const QString& aIDS);
    // Reminder data.
    TPacketVariant LoadServerAworkCheckoutData(const QString& aShopID, bool aIsUpload);
    TPacketVariant LoadServerDisposeData(const QString& aShopID, const QString& aMonth);
    // A caller's query run at headquarters: one SELECT (or WITH ... SELECT), read-only, time- and
    // row-limited; anything else is refused.
    TPacketVariant LoadServerDataBySql(const QString& aSql);
    // Reminder data of the other headquarters rules, passed through unchanged (one call each).
    TPacketVariant LoadServerAwokeArrearageData(const QString& aStartDate, const QString& aEndDate,
                                                const QString& aShopID);
    TPacketVariant LoadServerAwokeCardChangeData(const QString& aStartDate, const QString& aEndDate,
                                                 std::int32_t aDay, const QString& aShopId);
    TPacketVariant LoadServerAwokeMemberIdeaData(const QString& aStartDate, const QString& aEndDate,
                                                 const QString& aShopID);
    TPacketVariant LoadServerAwokeWorkerLeaveData(std::int32_t aDay, const QString& aShopID);
    std::int32_t LoadServerAworkClientBirthdayData(const QString& aStartMmDd, const QString& aEndMmDd,
                                                   const QString& aLunaryStartMmDd,
                                                   const QString& aLunaryEndMmDd, const QString& aShopID);
    TPacketVariant LoadServerAworkClientCommemorateData(const QString& aStartDate, const QString& aEndDate);
    TPacketVariant LoadServerAworkClientConsumeCountData(const QString& astartDate, const QString& aendDate,
                                                         const QString& aShopId, std::int32_t aConsumeCount);
    TPacketVariant LoadServerAworkClientMatureData(const QString& aStartDate, const QString& aEndDate);
    std::int32_t LoadServerAworkClientNotComeDaysData(const QString& aStartDate, const QString& aEndDate,
                                                      const QString& aShopId);
    TPacketVariant LoadServerAworkClientVisitData(const QString& aDate, const QString& aShopID);
    TPacketVariant LoadServerAworkDyeBurnData(const QString& aShopID, const QString& aStartDate,
                                              const QString& aEndDate);
    TPacketVariant LoadServerAworkExpensesData(const QString& aShopID, std::int32_t aDay);
    QDateTime LoadServerAworkLastCheckOutDateTimeData(const QString& aShopId);
    QDateTime LoadServerAworkLastSupplementDateTimeData(const QString& aShopId);
    QString LoadServerAworkNoticeData(const QString& aShopId, const QString& aNowTime, const QString& aType);
    std::int32_t LoadServerAworkPromotionData(const QString& aShopID);
    TPacketVariant LoadServerAworkTalkData(const QString& aShopID, std::int32_t aDay);
    std::int32_t LoadServerAworkWorkerBirthdayData(const QString& aStartMmDd, const QString& aEndMmDd,
                                                   const QString& aLunaryStartMmDd,
                                                   const QString& aLunaryEndMmDd, const QString& aShopID);
    TPacketVariant LoadServerAworkWorkerCommemorateData(const QString& aStartDate, const QString& aEndDate,
                                                        const QString& aShopID);
    TPacketVariant LoadServerAworkWorkerDimissionData(const QString& aStartDate, const QString& aEndDate);
    std::int32_t LoadServerAworkWorkerYearData(const QString& aID);
    // The current financial month (TMonthRule.GetCurMonth), then the shop's low stock of that month.
    TPacketVariant LoadServerAworkStorageLessData(const QString& aShopID);

    // Local forms of the business methods.
    bool DoCheckIsUploadByServer(const QString& aCheckoutId);
    bool DoCheckIsUploadByServerByClient(const QString& aCheckoutId);
    bool DoCheckOutIsUpLoad(const QString& aConsumeWorkerIds);
    bool DoReceiveIsUpLoad(const QString& aReceiveID);
    std::int32_t DoGetReceiveCheckOutCountByServer(const QString& aID);
    std::int32_t DoGetConsumeCheckOutCountByServer(const QString& aID);
    std::int32_t DoGetConsumeWorkerCheckOutCountByServer(const QString& aID);
    std::int32_t DoGetSatisfyCountByServer(const QString& aID);
    std::int32_t DoGetDestineCountByServer(const QString& aID);
    TPacketVariant DoGetCheckoutCountsByServer(const QString& aCheckoutIds);
    TPacketVariant DoGetCheckoutDigestsByServer(const QString& aShopID, const QString& aCheckoutIds,
                                                const TPacketVariant& aColumns, TPacketVariant& oColumns);
    std::int32_t DoGetTodayCheckoutCountByServer(const QString& aShopId, const QString& aStartDateTime,
                                                 const QString& aEndDateTime);
    std::int32_t DoGetReceiveCountByByCheckoutServer(const QString& aShopId, const QString& aStartDateTime,
                                                     const QString& aEndDateTime);
    std::int32_t DoGetMonthGratistconsumeCountByServer(const QString& aShopId, const QString& aStartDateTime,
                                                       const QString& aEndDateTime);
    TPacketVariant DoGetCheckoutDataByServerForUpLoad(const QString& aID);
    TPacketVariant DoGetReceiveDataForUpLoadByServerByID(const QString& aID);
    TPacketVariant DoGetReceiveDataForUpLoadByServerByCheckoutID(const QString& aCheckoutId);
    TPacketVariant DoGetCheckoutPaymentDataByServerForUpLoad(const QString& aCheckoutId);
    TPacketVariant DoGetCreditDataForUpLoadByServer(const QString& aCheckoutId);
    TPacketVariant DoGetConsumeDataByServerForUpLoad(const QString& aReceiveIDS);
    TPacketVariant DoGetGratistConsumeDataByServerForUpLoad(const QString& aReceiveIDS);
    TPacketVariant DoGetTeaBillDataByServerForUpLoad(const QString& aReceiveIDS);
    TPacketVariant DoGetConsumeWorkerDataByServerForUpLoad(const QString& aReceiveIDS);
    TPacketVariant DoGetBathAmountDataByServerForUpLoad(const QString& aConsumeIds);
    TPacketVariant DoGetCCHDataByServerForUpLoad(const QString& aConsumeIds);
    TPacketVariant DoGetOverNightAmountDataByServerForUpLoad(const QString& aConsumeIds);
    TPacketVariant DoGetWQSDataByServerForUpLoad(const QString& aConsumeWorkerIds);
    TPacketVariant DoGetWQSHDataByServerForUpLoad(const QString& aConsumeWorkerIds);
    TPacketVariant DoGetWorkerSatisfiedDataByServerForUpLoad(const QString& aConsumeWorkerIds);
    TPacketVariant DoGetDestineDataByServerForUpLoad(const QString& aDestineID);
    TPacketVariant DoGetTicketDataForUpLoadByServer(const QString& aAutoIDS);
    TPacketVariant DoGetWeiXinPayDataForUpLoadByServer(const QString& aIDS);
    TPacketVariant DoGetReceivePrepayFromRemote(const QString& pvReceiveID);
    TPacketVariant DoGetDataForServerByTable(const QString& aTableName, const QString& aFieldName,
                                             const QString& aID);
    TPacketVariant DoGetDataForUpLoadByServerByTable(const QString& aTableName, const QString& aFieldName,
                                                     const QString& aID);
    TPacketVariant DoGetCheckoutRowsForUpLoadByServer(const QString& aCheckoutId,
                                                      const TPacketVariant& aLocalKeys);
    TPacketVariant DoGetMergeDataByServerByTable(const QString& aTableName, const QString& aFieldName,
                                                 const QString& aIDS, const QString& aKeyIDS);
    TPacketVariant DoGetDataByServerByTableByIDSByReceiveId(const QString& aTableName,
                                                            const QString& aFieldName, const QString& aIDS,
                                                            const QString& aReceiveId);
    TPacketVariant DoGetPreMemberCheckoutDataByServerForUpLoad(const QString& aShopId);
    TPacketVariant DoGetPreNonMemberCheckoutDataByServerForUpLoad(const QString& aShopId);
    TPacketVariant DoGetTodayCheckoutDataByServerForUpLoad(const QString& aShopId,
                                                           const QString& aStartDateTime,
                                                           const QString& aEndDateTime);
    TPacketVariant DoGetCheckoutIdsByServer(const QString& aShopId, const QString& aStartDateTime,
                                            const QString& aEndDateTime);
    TPacketVariant DoGetReceiveIdsByServer(const QString& aShopId, const QString& aStartDateTime,
                                           const QString& aEndDateTime);
    TPacketVariant DoGetGratistconsumeByServer(const QString& aShopId, const QString& aStartDateTime,
                                               const QString& aEndDateTime);
    TPacketVariant DoGetNotCheckoutDataByServer(const QString& aShopId);
    TPacketVariant DoGetNotCheckoutReceiveFromRemote(const QString& pvShopID);
    TPacketVariant DoGetRoomDataByServer(const QString& aShopID);
    TPacketVariant DoGetHandBrandDataByServer(const QString& aShopID);
    TPacketVariant DoGetWorkerQueueDataByShopIDByServer(const QString& aShopID);
    bool DoDeleteWorkerQueueDataByServer(const QString& aShopID);
    bool DoDeleteSatisfyCardDataByServer(const QString& aShopID);
    void DoSaveStateByAllDeltaForServer(const TPacketVariant& aAllData, std::int32_t& oErrorCount,
                                        QString& oMessage);
    void DoSaveWorkerQueueForServer(const TPacketVariant& aAllData, std::int32_t& oErrorCount,
                                    QString& oMessage);
    void DoSaveSatisfyCardForServer(const TPacketVariant& aAllData, std::int32_t& oErrorCount,
                                    QString& oMessage);
    void DoSaveByAllDeltaForServer(const TPacketVariant& aAllData, std::int32_t& oErrorCount,
                                   QString& oMessage);
    void DoSaveDataToServer(const TPacketVariant& aDelta, const QString& aTableName, QString& oMessage,
                            std::int32_t& oErrorCount);
    void DoSaveSatisfyDeltaForServer(const TPacketVariant& aDelta, std::int32_t& oErrorCount,
                                     QString& oMessage);
    void DoSaveDetineDeltaForServer(const TPacketVariant& aDelta, std::int32_t& oErrorCount,
                                    QString& oMessage);
    bool DoDelDataByServerByTableByID(const QString& aTableName, const QString& aFieldName,
                                      const QString& aID);
    bool DoDelDataByServerByTableByIDS(const QString& aTableName, const QString& aFieldName,
                                       const QString& aIDS);
    TPacketVariant DoLoadServerAworkCheckoutData(const QString& aShopID, bool aIsUpload);
    TPacketVariant DoLoadServerDisposeData(const QString& aShopID, const QString& aMonth);
    TPacketVariant DoLoadServerDataBySql(const QString& aSql);

    // --- Shop-database members: selections to upload, checks, marks, saves and deletes on the database of
    // this program, whatever the remote mode (SynServerRuleLocalUnt.cpp).
    TPacketVariant GetNonMemberCheckoutDataForUpLoad();
    TPacketVariant GetMemberCheckoutDataForUpLoad();
    TPacketVariant GetPreMemberCheckoutDataForUpLoad();
    TPacketVariant GetPreNonMemberCheckoutDataForUpLoad();
    TPacketVariant GetMemberCheckoutDataForUnChecked();
    TPacketVariant GetNonMemberCheckoutDataForUnChecked();
    TPacketVariant GetSatisfyCardDataForUnChecked();
    TPacketVariant GetDestineDataForUnChecked();
    TPacketVariant GetCheckoutDataForUpLoad(const QString& aID);
    TPacketVariant GetReceiveDataForUpLoad(const QString& aID);
    TPacketVariant GetConsumeDataForUpLoad(const QString& aReceiveIDS);
    TPacketVariant GetGratistConsumeDataForUpLoad(const QString& aReceiveIDS);
    TPacketVariant GetTeaBillDataForUpLoad(const QString& aReceiveIDS);
    TPacketVariant GetConsumeWorkerDataForUpLoad(const QString& aReceiveIDS);
    TPacketVariant GetCreditDataForUpLoad(const QString& aCheckoutId);
    TPacketVariant GetCheckoutPaymentDataForUpLoad(const QString& aCheckoutId);
    TPacketVariant GetTicketDataForUpLoadByLocal(const QString& aCheckoutId);
    TPacketVariant GetWeiXinPayDataForUpLoadByLocal(const QString& aCheckoutId);
    TPacketVariant GetWorkerQueueStatisticsDataForUpLoad(const QString& aConsumeWorkerIds);
    TPacketVariant GetWorkerQueueStatisticsHistoryDataForUpLoad(const QString& aConsumeWorkerIds);
    // One consume-worker ID.
    TPacketVariant GetWorkerSatisfiedDataForUpLoad(const QString& aConsumeWorkerIds);
    TPacketVariant GetDestineDataForUpLoad(const QString& aDestineID);
    TPacketVariant GetBathAmountDataByLocalForUpLoad(const QString& aConsumeIds);
    TPacketVariant GetCCHDataByLocalForUpLoad(const QString& aConsumeIds);
    TPacketVariant GetOverNightAmountDataByLocalForUpLoad(const QString& aConsumeIds);
    TPacketVariant GetReceivePrepayFromLocal(const QString& pvReceiveID);
    TPacketVariant GetDataForUpLoadByTable(const QString& aTableName, const QString& aFieldName,
                                           const QString& aID);
    TPacketVariant GetSatisfyForUpLoadByTable(const QString& aTableName, const QString& aFieldName,
                                              const QString& aID);
    // Business-day windows of the shop database.
    std::int32_t GetTodayCheckoutCountByLocal(const QString& aShopId, const QString& aStartDateTime,
                                              const QString& aEndDateTime);
    std::int32_t GetReceiveCountByCheckoutLocal(const QString& aShopId, const QString& aStartDateTime,
                                                const QString& aEndDateTime);
    TPacketVariant GetCheckoutIdsByLocal(const QString& aShopId, const QString& aStartDateTime,
                                         const QString& aEndDateTime);
    TPacketVariant GetReceiveIdsByLocal(const QString& aShopId, const QString& aStartDateTime,
                                        const QString& aEndDateTime);
    std::int32_t GetMonthGratistconsumeCountByLocal(const QString& aShopId, const QString& aStartDateTime,
                                                    const QString& aEndDateTime);
    TPacketVariant GetGratistconsumeByLocal(const QString& aShopId, const QString& aStartDateTime,
                                            const QString& aEndDateTime);
    // Counts and existence.
    std::int32_t GetReceiveCheckOutCountByLocal(const QString& aID);
    std::int32_t GetConsumeCheckOutCountByLocal(const QString& aID);
    std::int32_t GetConsumeWorkerCheckOutCountByLocal(const QString& aID);
    std::int32_t GetSatisfyCountByLocal(const QString& aID);
    std::int32_t GetDestineCountByLocal(const QString& aID);
    // GetCheckoutCountsByServer's counts in the shop's database.
    TPacketVariant GetCheckoutCountsByLocal(const QString& aCheckoutIds);
    // The shop's columns of each digest table, as GetCheckoutDigestsByServer takes them.
    TPacketVariant GetCheckoutDigestColumnsByLocal();
    // GetCheckoutDigestsByServer's figures in the shop's database, over the columns aColumns lists (the
    // oColumns of headquarters' answer), whatever the checkouts' F_SHOPID.
    TPacketVariant GetCheckoutDigestsByLocal(const QString& aCheckoutIds, const TPacketVariant& aColumns);
    bool CheckIsUploadByClient(const QString& aCheckoutId);
    bool CheckIsEmptyDataBase();
    // Marks: true when a row changed.
    bool MarkUpload(const QString& aCheckoutId);
    // The upload mark given only to what was sent: in one transaction that keeps the cashiers' writes to
    // the checkout's tables out until it ends, the checkout's rows are read again and the checkout is
    // marked uploaded only when their digest is still aDigest (that of the rows the upload read) and its
    // state still aWaitingState. Raises when the transaction or a read fails (nothing marked then).
    // With aStamps: when the transaction finds the database stamped as one of aStamps->Unchanged (taken
    // when the rows were read, or since, with nothing in between but marks) nothing changed since the read
    // and the rows are not read again; Before is set to the stamp at the start of the transaction and,
    // when marked, After to the stamp with the mark made.
    enum class TMarkOutcome { Marked, Changed, NotWaiting };
    struct TMarkStamps {
        std::vector<db::TChangeStamp> Unchanged;
        db::TChangeStamp Before, After;
    };
    TMarkOutcome MarkUploadIfUnchanged(const QString& aCheckoutId, int aWaitingState, const QString& aDigest,
                                       TMarkStamps* aStamps = nullptr);
    bool MarkMemberUnUpload(const QString& aCheckoutId);
    bool MarkNonMemberUnUpload(const QString& aCheckoutId);
    bool MarkChecked(const QString& aCheckoutId);
    // MarkChecked for every checkout of an ID list ('A','B'), in one statement.
    bool MarkCheckedList(const QString& aCheckoutIds);
    bool MarkUnUploadByCheckoutId(const QString& aCheckoutId);
    bool MarkWorkerSatisfiedChecked(const QString& aConsumeWorkerID);
    bool MarkWorkerSatisfiedUnUpload(const QString& aConsumeWorkerID);
    bool MarkDestineChecked(const QString& aDestineID);
    bool MarkDestineUnUpload(const QString& aDestineID);
    bool MarkSynLog(const QString& aCheckoutId);
    // Saves of data received from headquarters (one transaction each; -1 until the save has run).
    void SaveDataToLocal(const TPacketVariant& aDelta, const QString& aTableName, std::int32_t& oErrorCount,
                         QString& oErrorMsg);
    void SaveByAllDeltaForLocal(const TPacketVariant& aAllData, std::int32_t& oErrorCount, QString& oMessage);
    void SaveChangedBusinessData(const TPacketVariant& aAllData, std::int32_t& oErrorCount,
                                 QString& oMessage);
    void SaveStateByAllDeltaForLocal(const TPacketVariant& aAllData, std::int32_t& oErrorCount,
                                     QString& oMessage);
    void SaveWorkerQueueForLocal(const TPacketVariant& aAllData, std::int32_t& oErrorCount,
                                 QString& oMessage);
    bool UpdateWorkerQueueParameterForLocal(const QString& aId, const QString& aValue);
    void UpdateLastSynDateTimeLocal(const QString& aShopID);
    std::int32_t ExecSQL(const QString& sqlStrText, QString& oErrorMsg);
    // Deletes on the shop database: true when a row was deleted (DeleteCheckOut...: when the script ran).
    bool DelDataByLocalByTableByID(const QString& aTableName, const QString& aFieldName, const QString& aID);
    bool DelDataByLocalByTableByIDS(const QString& aTableName, const QString& aFieldName,
                                    const QString& aIDS);
    bool DeleteWorkerQueueDataByLocal(const QString& aShopID);
    bool DeleteUpdateLogByLocal(const QString& aShopID, std::int32_t aCount);
    bool DeleteCheckOutDataByDateTimeForLocal(const QString& aShopID, const QString& aDateTime);
    // Other reads.
    TPacketVariant GetLocalDataByTableName(const QString& aTableName);
    TPacketVariant GetLocalDataByTableNameAndShopID(const QString& aTableName, const QString& aShopID);
    // The same rows a row at a time, for a table too large to hold twice (see db::SelectRows): the fields
    // as the read ended. Raises as the reads above do.
    dataset::TFieldDefs ReadLocalDataByTableName(const QString& aTableName, const db::TFieldsSink& aOnFields,
                                                 const db::TRowSink& aOnRow);
    dataset::TFieldDefs ReadLocalDataByTableNameAndShopID(const QString& aTableName, const QString& aShopID,
                                                          const db::TFieldsSink& aOnFields,
                                                          const db::TRowSink& aOnRow);
    TPacketVariant GetSynLocalDataByTableAndKey(const QString& aTable, const QString& aPkey,
                                                const QString& aValue);
    TPacketVariant GetCheckShopSynLocalDataByTableAndKey(const QString& aTable, const QString& aPkey,
                                                         const QString& aValue, const QString& aShop);
    TPacketVariant GetLocalModifyLog(const QString& aTable, const QString& aShopID,
                                     std::int32_t aUpdateIndex);
    std::int32_t GetLocalMaxUpdateIndex(const QString& aTable, const QString& aShopID);
    QString GetDeleteIdsByLocal(const QString& aTableName, std::int32_t aMinUpdateIndex);
    TPacketVariant GetSynBusinessByLocal(const QString& aTableName, const QString& aShopId);
    TPacketVariant GetRoomDataByLocal(const QString& aShopID);
    TPacketVariant GetHandBrandDataByLocal(const QString& aShopID);
    TPacketVariant GetWorkerQueueDataByLocal(const QString& aShopID);
    TPacketVariant GetSatisfyCardBaseDataByLocal(const QString& aShopID);
    TPacketVariant GetNotCheckoutDataByLocal();
    TPacketVariant LoadLocalDataBySql(const QString& aSql);
    TPacketVariant LoadLocalDisposeData(const QString& aShopID, const QString& aMonth);
    TPacketVariant LoadLocalAworkCheckoutData(const QString& aShopID, bool aIsUpload);
    TPacketVariant GetReceiveActionFromLocal(const QString& pvShopID);
};

// --- The methods served by headquarters, one declaration each: command, local form, parameter names.
using rpc::TRemoteMethod;
inline const TRemoteMethod kGetServerDataByTableName{
    "TSynServerRule.GetServerDataByTableName", &TSynServerRule::DoGetServerDataByTableName, {"aTableName"}};
inline const TRemoteMethod kGetServerDataByTableNameAndShopID{
    "TSynServerRule.GetServerDataByTableNameAndShopID",
    &TSynServerRule::DoGetServerDataByTableNameAndShopID,
    {"aTableName", "aShopID"}};
inline const TRemoteMethod kGetServerMaxModifyLogIndex{"TSynServerRule.GetServerMaxModifyLogIndex",
                                                       &TSynServerRule::DoGetServerMaxModifyLogIndex};
inline const TRemoteMethod kGetServerModifyLogByTables{"TSynServerRule.GetServerModifyLogByTables",
                                                       &TSynServerRule::DoGetServerModifyLogByTables,
                                                       {"aShopID", "aCurLogIndex", "oMaxLogIndex"}};
inline const TRemoteMethod kGetServerMaxUpdateIndex{"TSynServerRule.GetServerMaxUpdateIndex",
                                                    &TSynServerRule::DoGetServerMaxUpdateIndex,
                                                    {"aTable", "aShopID", "oDateTime"}};
inline const TRemoteMethod kGetDeleteIdsByServer{"TSynServerRule.GetDeleteIdsByServer",
                                                 &TSynServerRule::DoGetDeleteIdsByServer,
                                                 {"aTableName", "aMinUpdateIndex"}};
inline const TRemoteMethod kGetSynServerDataByTableAndKey{"TSynServerRule.GetSynServerDataByTableAndKey",
                                                          &TSynServerRule::DoGetSynServerDataByTableAndKey,
                                                          {"aTable", "aPkey", "aValue"}};
inline const TRemoteMethod kGetCheckShopSynServerDataByTableAndKey{
    "TSynServerRule.GetCheckShopSynServerDataByTableAndKey",
    &TSynServerRule::DoGetCheckShopSynServerDataByTableAndKey,
    {"aTable", "aPkey", "aValue", "aShop"}};
inline const TRemoteMethod kDeleteModifyDataByServer{"TSynServerRule.DeleteModifyDataByServer",
                                                     &TSynServerRule::DoDeleteModifyDataByServer,
                                                     {"aShopID", "aSysIndex"}};
inline const TRemoteMethod kGetSynBusinessByServer{"TSynServerRule.GetSynBusinessByServer",
                                                   &TSynServerRule::DoGetSynBusinessByServer,
                                                   {"aTableName", "aShopId"}};
// Reloads the list of syncable base tables that the modify-log selection consults.
inline const TRemoteMethod kUpdateSysBaseTables{"TSynServerRule.UpdateSysBaseTables",
                                                &TSynServerRule::DoUpdateSysBaseTables};
inline const TRemoteMethod kGetClientByServerByID{
    "TSynServerRule.GetClientByServerByID", &TSynServerRule::DoGetClientByServerByID, {"aID"}};
inline const TRemoteMethod kGetMemberByTimeByForUpload{
    "TSynServerRule.GetMemberByTimeByForUpload", &TSynServerRule::DoGetMemberByTimeByForUpload, {"aIDs"}};
inline const TRemoteMethod kUpdateLastSynDateTime{
    "TSynServerRule.UpdateLastSynDateTime", &TSynServerRule::DoUpdateLastSynDateTime, {"aShopID"}};

}  // namespace nuv
