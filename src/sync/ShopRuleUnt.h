// TShopRule: the shop list of headquarters, with its remote and its local form. A rule object serves one
// call on one thread.
#pragma once

#include "data/DBHelperUnt.h"
#include "data/ServerDefineUnt.h"
#include "platform/rpc/RpcMethod.h"

namespace nuv {

class TShopRule : public TBaseRule {
  public:
    using TBaseRule::TBaseRule;

    // Every shop (T_SHOP ordered by F_ID). aIsReGet is passed on; the rows are always read afresh.
    TPacketVariant GetAll(bool aIsReGet);
    TPacketVariant DoGetAll(bool aIsReGet);
};

inline const rpc::TRemoteMethod kShopGetAll{"TShopRule.GetAll", &TShopRule::DoGetAll, {"aIsReGet"}};

}  // namespace nuv
