// TSynServerRule: the synchronization's remote methods for base tables and the modify log, members and the
// clock, each with its remote form (a call of the headquarters method of the same name) and its local form
// (the same operation on the database this process is connected to, which is what headquarters runs), plus
// the shop identification at start-up. A rule object serves one call on one thread.
#pragma once

#include <QString>

#include <cstdint>

#include "data/DBHelperUnt.h"
#include "data/ServerDefineUnt.h"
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
