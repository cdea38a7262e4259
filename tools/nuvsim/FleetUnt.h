// The fleet driver: N simulated shops in one process against one headquarters server. Each shop has its
// own engine context, program folder and SQLite database, runs the shop program's scheduler pass once a
// second (the real jobs and rules) and a cashier writing checkouts at a given rate. Shops are spread over
// a few worker threads, each running the due passes and checkouts of its shops (a shop's database
// connections belong to the thread that opened them). Run() is called on one thread (the reporting one);
// the workers are its own.
#pragma once

#include "FleetSetupUnt.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace nuv::sim {

struct TFleetOptions {
    int Shops = 10;
    // The first shop's index: shops FirstShop..FirstShop+Shops-1 (S0001.. and FLEET-PC-0001..).
    int FirstShop = 1;
    QString Host = QStringLiteral("127.0.0.1");
    int Port = 0;
    QString User;
    QString Password;
    // The middleware key every shop presents; empty: each computer's own key, made from FleetSecret as
    // fleet-setup made it (FleetComputerKey).
    QString Key;
    QString FleetSecret = QString::fromLatin1(kDefaultFleetSecret);
    // The folder for the shops' folders (one per shop, kept and reused).
    QString WorkFolder;
    // Checkouts per hour per shop (a random, Poisson-like pace); 0: none.
    double RatePerHour = 20.0;
    // Writing time (shops start spread over RampSeconds at its beginning), then at most DrainSeconds more
    // while the shops catch up (until every checkout is at headquarters and checked).
    double RunSeconds = 300.0;
    double DrainSeconds = 120.0;
    double RampSeconds = 10.0;
    // Seconds between figure lines.
    double ReportSeconds = 60.0;
    std::uint64_t Seed = 1;
    // Worker threads; 0: one per 10 shops, at least 2 and at most 128. A worker runs its shops one after
    // the other, so a pass waiting on headquarters delays the others of its worker.
    int Workers = 0;
    int Members = 40;
};

// The figures of one interval or of the whole run.
struct TFleetFigures {
    double Seconds = 0;
    std::int64_t Calls = 0;
    std::int64_t Connects = 0;
    std::int64_t Errors = 0;    // calls and connects that failed (busy refusals included)
    std::int64_t Busy = 0;      // ended with the server's busy refusal
    std::int64_t Refusals = 0;  // admission refusals retried (and those that ended busy)
    double P50Ms = 0;
    double P99Ms = 0;
    double MaxMs = 0;
    double CallsPerSecond() const { return Seconds > 0 ? static_cast<double>(Calls) / Seconds : 0; }
};

// Where the checkouts are, over every shop.
struct TFleetLag {
    std::int64_t Written = 0;   // final checkouts written (pre-checkouts once settled)
    std::int64_t AtHq = 0;      // uploaded (F_ISDATAUPLOAD 1 in the shop)
    std::int64_t Verified = 0;  // and checked (F_ISCHECKED 1)
    std::int64_t OpenPre = 0;   // pre-checkouts not settled yet (not waiting for the sync)
    // Written but not at headquarters, and at headquarters but not checked: how many, the oldest's age.
    std::int64_t Behind = 0;
    double OldestBehindSeconds = 0;
    std::int64_t Unverified = 0;
    double OldestUnverifiedSeconds = 0;
};

struct TFleetSummary {
    int Shops = 0;
    int Started = 0;
    int FailedToStart = 0;
    QString FirstStartError;
    double PrepareSeconds = 0;
    TFleetFigures Total;
    TFleetLag Lag;
    // Scheduler lines that reported an error, over every shop; the first one.
    std::int64_t JobErrors = 0;
    QString FirstJobError;
    // How late passes started against their due time (the simulator's own slack).
    double PassLateP99Ms = 0;
    std::int64_t Passes = 0;
    long PeakRssKB = 0;
};

class TFleet {
  public:
    using TOutput = std::function<void(const QString& aLine)>;
    TFleet(TFleetOptions aOptions, TOutput aOutput);
    ~TFleet();
    TFleet(const TFleet&) = delete;
    TFleet& operator=(const TFleet&) = delete;

    // Prepares the shops' folders, runs the fleet, prints a line per interval and the totals; returns
    // them. Raises ENuvException when the work folder cannot be made.
    TFleetSummary Run();
    // Ends the run early from another thread (a signal handler's helper): the drain is skipped.
    void Stop();

  private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

}  // namespace nuv::sim
