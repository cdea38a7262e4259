// TShopStatusRule: what a shop tells headquarters of itself for the fleet page and the alerts (checkouts
// waiting for upload, the age of the oldest, its jobs' last runs and outcomes), with its remote and local
// forms, and the waiting checkouts counted in the shop's own database. A rule object serves one call on one
// thread.
#pragma once

#include "data/DBHelperUnt.h"
#include "data/ServerDefineUnt.h"
#include "platform/rpc/RpcMethod.h"

#include <QString>

#include <cstdint>

namespace nuv {

class TShopStatusRule : public TBaseRule {
  public:
    using TBaseRule::TBaseRule;

    // The most a report's job list may hold: characters of its text, jobs, characters of an error.
    static constexpr int kMaxJobsText = 16384;
    static constexpr int kMaxJobs = 40;
    static constexpr int kMaxJobError = 300;
    static constexpr int kMaxVersion = 50;

    // The checkouts of this database waiting for upload and the age of the oldest in seconds (-1: none
    // waits). Errors reach the caller.
    void GetLocalBacklog(std::int32_t& oWaiting, std::int32_t& oOldestSeconds);

    // Reports the shop's state: aWaiting checkouts wait (-1: unknown), the oldest for aOldestWaitingSeconds
    // (-1: none), aJobs, a JSON array of {"job", "at", "ms", "ok", "error"} per job, and the version of
    // the shop's program (at most kMaxVersion characters).
    void ReportStatus(const QString& aShopID, std::int32_t aWaiting, std::int32_t aOldestWaitingSeconds,
                      const QString& aJobs, const QString& aVersion);
    // Keeps the report as the shop's row of T_HQ_SHOPREPORT, stamped with this machine's time. Raises
    // EBadInput for an empty or too long shop id, a job list that is not such an array within the bounds
    // above, or a version that is too long or not printable.
    void DoReportStatus(const QString& aShopID, std::int32_t aWaiting, std::int32_t aOldestWaitingSeconds,
                        const QString& aJobs, const QString& aVersion);

    // The job list as it is kept: only the known fields, with their kinds and bounds. Raises EBadInput.
    static QString CheckedJobs(const QString& aJobs);
};

inline const rpc::TRemoteMethod kReportShopStatus{
    "TShopStatusRule.ReportStatus",
    &TShopStatusRule::DoReportStatus,
    {"aShopID", "aWaiting", "aOldestWaitingSeconds", "aJobs", "aVersion"}};

}  // namespace nuv
