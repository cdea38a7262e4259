#include "RpcBaseMethods.h"

namespace nuv::rpc {

namespace {
constexpr TParamKind kText = TParamKind::Text;
constexpr TParamKind kInt32 = TParamKind::Int32;
constexpr TParamKind kBool = TParamKind::Boolean;
constexpr TParamKind kData = TParamKind::DataPacket;

TMethodParam P(const char* aName, TParamKind aKind, bool aSecret = false) {
    return TMethodParam{QString::fromLatin1(aName), aKind, aSecret};
}

TMethodDef M(const char* aCommand, std::vector<TMethodParam> aInputs, std::optional<TParamKind> aResult,
             std::vector<TMethodParam> aOutputs = {}) {
    return TMethodDef{QString::fromLatin1(aCommand), std::move(aInputs), aResult, std::move(aOutputs)};
}
}  // namespace

std::vector<TMethodDef> BaseMethods() {
    return {
        // Base tables and the modify log.
        M("TSynServerRule.GetServerDataByTableName", {P("aTableName", kText)}, kData),
        M("TSynServerRule.GetServerDataByTableNameAndShopID", {P("aTableName", kText), P("aShopID", kText)},
          kData),
        M("TSynServerRule.GetServerMaxModifyLogIndex", {}, kInt32),
        M("TSynServerRule.GetServerModifyLogByTables", {P("aShopID", kText), P("aCurLogIndex", kInt32)},
          kData, {P("oMaxLogIndex", kInt32)}),
        M("TSynServerRule.GetServerMaxUpdateIndex", {P("aTable", kText), P("aShopID", kText)}, kInt32,
          {P("oDateTime", kText)}),
        M("TSynServerRule.GetDeleteIdsByServer", {P("aTableName", kText), P("aMinUpdateIndex", kInt32)},
          kText),
        M("TSynServerRule.GetSynServerDataByTableAndKey",
          {P("aTable", kText), P("aPkey", kText), P("aValue", kText)}, kData),
        M("TSynServerRule.GetCheckShopSynServerDataByTableAndKey",
          {P("aTable", kText), P("aPkey", kText), P("aValue", kText), P("aShop", kText)}, kData),
        M("TSynServerRule.DeleteModifyDataByServer", {P("aShopID", kText), P("aSysIndex", kInt32)}, kBool),
        M("TSynServerRule.GetSynBusinessByServer", {P("aTableName", kText), P("aShopId", kText)}, kData),
        // Reloads the list of syncable base tables that the modify-log selection consults.
        M("TSynServerRule.UpdateSysBaseTables", {}, std::nullopt),
        // Members.
        M("TSynServerRule.GetClientByServerByID", {P("aID", kText)}, kData),
        M("TSynServerRule.GetMemberByTimeByForUpload", {P("aIDs", kText)}, kData),
        // System and shop identification.
        M("TSynServerRule.UpdateLastSynDateTime", {P("aShopID", kText)}, std::nullopt),
        M("TSystemRule.SynchDateTime", {}, kText),
        // The enciphered installation id identifies (and, without configured keys, admits) a computer.
        M("TSystemRule.GetShopIDFromComputerList", {P("aSerialNumber", kText, true)}, kText),
        M("TShopRule.GetAll", {P("aIsReGet", kBool)}, kData),
        // Automatic IDs.
        M("TAutoIDRule.GetNewAutoID", {P("aTable", kInt32), P("aCount", kInt32)}, kInt32),
        M("TBatchSynServerRule.BatchSynAutoID", {P("pvShopId", kText), P("pvLocalData", kData)}, kData,
          {P("oErrorCount", kInt32), P("oMessage", kText)}),
        // The keep-alive ping of pooled connections.
        M("TConnectAliveRule.CheckSum", {P("a", kInt32), P("b", kInt32)}, kInt32),
    };
}

}  // namespace nuv::rpc
