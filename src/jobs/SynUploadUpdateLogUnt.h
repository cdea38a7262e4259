// TUploadUpdateLog: sends the shop's update log (T_UPDATELOG) to headquarters in batches of 500 and deletes
// each batch from the shop once headquarters holds it. Engine thread.
#pragma once

#include <QString>

#include "sync/ConstrastRuleUnt.h"

namespace nuv {

class TUploadUpdateLog : public TConstrastRule {
  public:
    // True when no waiting row of the shop is left; false after a failed save or delete (logged). A failed
    // remote call raises.
    bool UploadData(const QString& aShopID);
};

}  // namespace nuv
