// TSynMicroPay: sends the shop's micro-payment records (T_MicroPay) to headquarters, new ones and then
// changed ones, 40 at a time, and marks them in step with headquarters once it holds them. Engine thread.
#pragma once

#include <QString>

#include "sync/ConstrastRuleUnt.h"

namespace nuv {

class TSynMicroPay : public TConstrastRule {
  public:
    // The result carries no information (always false); failures are logged. A failed remote call raises.
    bool UploadData(const QString& aShopID);

  private:
    // One batch of the rows with F_UpdateState = aState: false when there was none or a save failed.
    bool UploadBatch(const QString& aShopID, int aState, bool& oFailed);
};

}  // namespace nuv
