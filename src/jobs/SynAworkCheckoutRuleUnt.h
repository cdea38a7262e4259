// TSynAworkCheckoutRule: checkout applications (T_AwokeCheckout) exchanged with headquarters: new ones
// down (state 0 -> 1 on both sides), answered ones up (state 2 -> 3 on both sides). The receiving side is
// saved first, so a failed second save sends the row again next time. Engine thread, one call per object.
#pragma once

#include <QString>

#include "sync/ConstrastRuleUnt.h"

namespace nuv {

class TSynAworkCheckoutRule : public TConstrastRule {
  public:
    // New applications of the shop from headquarters. False (and one job-log line) on failure; never raises.
    bool ServerDataSaveToLocal(const QString& aShopID);
    // Applications answered in the shop to headquarters. False (and one job-log line) on failure.
    bool LocalDataSaveToServer(const QString& aShopID);
};

}  // namespace nuv
