// TSynDisposeRule: this month's shift schedule (T_DISPOSE) of a shop copied up to headquarters and down
// again, row by row (rows are added or overwritten, never deleted). Engine thread, one call per object.
#pragma once

#include <QString>

#include "sync/ConstrastRuleUnt.h"

namespace nuv {

class TSynDisposeRule : public TConstrastRule {
  public:
    // True when headquarters holds the shop's rows of this month; false (and one job-log line) otherwise.
    // Never raises.
    bool LocalDataSaveToServer(const QString& aShopID);
    // The mirror: headquarters' rows of this month into the shop.
    bool ServerDataSaveToLocal(const QString& aShopID);

    // The month text: the first day of the current month, "yyyy-MM-dd".
    static QString CurrentMonth();
};

}  // namespace nuv
