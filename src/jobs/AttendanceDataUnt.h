// TAttendanceDataRule: sends the shop's changed attendance rows (T_ATTENDANCE, found through the shop's
// modify log) to headquarters, 100 rows at a time, and keeps in T_SYN_BUSINESS the modify-log index up to
// which headquarters holds them. Engine thread.
#pragma once

#include "sync/ConstrastRuleUnt.h"

#include <QStringList>

#include <optional>

namespace nuv::dataset {
class TMemDataSet;
}

namespace nuv {

class TSynServerRule;

class TAttendanceDataRule : public TConstrastRule {
  public:
    // Works for CurrentShopID. A row headquarters refuses is shown and logged, and the watermark stays
    // below its change (sent again by every run until headquarters takes it) while the rows after it go
    // on; a save headquarters refuses for every row ends the run with the watermark after the last batch
    // it took; a failed remote call raises (watermark unchanged).
    void UploadData();

    // The progress callback of this job, apart from the inherited echo of WriteLog (which stays unset, so
    // its lines reach the file only); an empty callback leaves the previous one in place.
    void SetFuncViewLog(const TFuncViewLog& aValue);
    const TFuncViewLog& FuncViewLog() const { return FFuncViewLog; }

    static constexpr int kBatchRows = 100;

  private:
    // Saves the rows at headquarters, each over headquarters' copy when it has one; true on success.
    bool SaveRows(TSynServerRule& aRule, dataset::TMemDataSet& aRows, QString& oMessage);
    // Saves and empties the batch; a refused batch goes again row by row. The keys of the rows
    // headquarters refused (each shown and logged); nullopt when it took none of them.
    std::optional<QStringList> SendBatch(TSynServerRule& aRule, dataset::TMemDataSet& aBatch);

    TFuncViewLog FFuncViewLog;
};

}  // namespace nuv
