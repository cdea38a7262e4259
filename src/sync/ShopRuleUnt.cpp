/*
 * GetAll goes through Call with kShopGetAll, which names DoGetAll; DoGetAll ignores aIsReGet and
 * reads T_SHOP ordered by F_ID.
 */
#include "sync/ShopRuleUnt.h"

#include "data/RemoteCallUnt.h"
#include "platform/rpc/RpcCommand.h"
#include "sync/RuleSqlUnt.h"

namespace nuv {

TPacketVariant TShopRule::GetAll(bool aIsReGet) {
    return Call(*this, kShopGetAll, aIsReGet);
}

TPacketVariant TShopRule::DoGetAll(bool /*aIsReGet*/) {
    return SelectPacket(QStringLiteral("select * from T_SHOP order by F_ID"));
}

}  // namespace nuv
