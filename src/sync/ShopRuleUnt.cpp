#include "sync/ShopRuleUnt.h"

#include "data/RemoteCallUnt.h"
#include "platform/rpc/RpcCommand.h"
#include "sync/RuleSqlUnt.h"

namespace nuv {

TPacketVariant TShopRule::GetAll(bool aIsReGet) {
    if (!UseRemoteForm()) return DoGetAll(aIsReGet);
    TPacketVariant result;
    RemoteCall(
        *this, QStringLiteral("TShopRule.GetAll"),
        [&](rpc::TRpcCommand& aCommand) { Param(aCommand, "aIsReGet").SetAsBoolean(aIsReGet); },
        [&](rpc::TRpcCommand& aCommand) { result = GetAsData(ReturnParam(aCommand)); });
    return result;
}

TPacketVariant TShopRule::DoGetAll(bool /*aIsReGet*/) {
    return SelectPacket(QStringLiteral("select * from T_SHOP order by F_ID"));
}

}  // namespace nuv
