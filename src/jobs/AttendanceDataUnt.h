// TAttendanceDataRule: sends the shop's changed attendance rows (T_ATTENDANCE, found through the shop's
// modify log) to headquarters, 100 rows at a time, and keeps in T_SYN_BUSINESS the modify-log index up to
// which headquarters holds them. Engine thread.
#pragma once

#include "sync/ConstrastRuleUnt.h"

namespace nuv::dataset {
class TMemDataSet;
}

namespace nuv {

class TSynServerRule;

class TAttendanceDataRule : public TConstrastRule {
  public:
    // Works for CurrentShopID. A failed save at headquarters is logged and ends the run with the
    // watermark after the last batch headquarters took; a failed remote call raises (watermark unchanged).
    void UploadData();

    // The progress callback of this job, apart from the inherited echo of WriteLog (which stays unset, so
    // its lines reach the file only); an empty callback leaves the previous one in place.
    void SetFuncViewLog(const TFuncViewLog& aValue);
    const TFuncViewLog& FuncViewLog() const { return FFuncViewLog; }

    static constexpr int kBatchRows = 100;

  private:
    // Saves the batch at headquarters, each row over headquarters' copy when it has one; true on success.
    bool SendBatch(TSynServerRule& aRule, dataset::TMemDataSet& aBatch);

    TFuncViewLog FFuncViewLog;
};

}  // namespace nuv
