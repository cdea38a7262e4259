// TSynBuckupDeleteBusinessData: sends the backups of deleted business rows (T_DELETE_CHECKOUT,
// T_DELETE_RECEIVE, T_DELETE_CONSUME, T_DELETE_CONSUMEWORKER) to headquarters, 40 rows at a time per table,
// and marks them uploaded once headquarters holds them. Engine thread.
#pragma once

#include <QString>

#include "sync/ConstrastRuleUnt.h"

namespace nuv {

class TSynBuckupDeleteBusinessData : public TConstrastRule {
  public:
    // Rows of every shop in the database are sent; aShopID is not used. The result carries no
    // information (always false); a failed save ends that table's work only (logged). A failed remote
    // call raises.
    bool UploadData(const QString& aShopID);

  private:
    // One batch of aTable: false when there was none or a save failed.
    bool UploadBatch(const QString& aTable);
};

}  // namespace nuv
