// TUploadMoneyLog: sends the shop's balance log (T_MONEYLOG) to headquarters one row at a time and marks
// each row uploaded once headquarters holds it. Engine thread.
#pragma once

#include <QString>

#include "sync/ConstrastRuleUnt.h"

namespace nuv {

class TUploadMoneyLog : public TConstrastRule {
  public:
    // True when no waiting row of the shop is left; false after a failed save (logged). A failed remote
    // call raises.
    bool UploadData(const QString& aShopID);
};

}  // namespace nuv
