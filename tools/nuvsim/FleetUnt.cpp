/*
 * Drives a load test of many simulated shops against one headquarters server, all inside this
 * process. Run builds the shops, deals them round-robin to worker threads and waits until every
 * worker has prepared its shops: folder, settings files, local SQLite database and cashier. It
 * then sets Begin and WriteEnd and releases the workers with Go. Each worker runs all its shops
 * from one time-ordered task queue: a staggered start, a scheduler pass every second, random
 * checkouts until WriteEnd, closing time, and probes of the upload and check marks. The reporting
 * loop in Run reads each shop's counters under that shop's Lock and prints figures every
 * ReportSeconds. It sets Stopping once asked to stop, caught up, or past the drain time; for the
 * run, TCallStats observes every remote call and a clock that refuses to be set is installed.
 */
#include "FleetUnt.h"
#include "util/ProcessStatusUnt.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FleetSetupUnt.h"
#include "SimCashierUnt.h"
#include "config/NuvDesUnt.h"
#include "data/DBPoolUnt.h"
#include "data/DSConnectPoolUnt.h"
#include "data/EngineContextUnt.h"
#include "data/MemoryDataPoolUnt.h"
#include "platform/db/SqlConnection.h"
#include "platform/rpc/RpcCallObserver.h"
#include "schema/SchemaDdl.h"
#include "schema/SchemaHints.h"
#include "shell/RuleOpsUnt.h"
#include "shell/SchedulerUnt.h"
#include "shell/ShellJobsUnt.h"
#include "shell/ShellStateUnt.h"
#include "shell/StartupUnt.h"
#include "shell/SystemClockUnt.h"
#include "util/NuvException.h"

namespace nuv::sim {
namespace {

using TSteady = std::chrono::steady_clock;
using TTime = TSteady::time_point;

double Seconds(TSteady::duration aDuration) {
    return std::chrono::duration<double>(aDuration).count();
}

// This process's CPU time (user and system) in seconds.
double CpuSeconds() {
    // Reads the whole of /proc/self/stat; if it cannot be read the text is empty, rfind finds no
    // ')' and 0 is returned.
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name (which may hold blanks) start after the last ')'.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    // Skipping ") " puts the stream at field 3, the state. The loop counts from there and sums
    // fields 14 and 15, user and system time in clock ticks, which sysconf(_SC_CLK_TCK) turns into
    // seconds.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::atof(field.c_str());
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The q-quantile of sorted latencies in ms.
double Quantile(const std::vector<float>& aSorted, double aQ) {
    if (aSorted.empty()) return 0;
    // The index is floor(size × q), held to the last element. With 200 samples q=0.99 picks index
    // 198; with 100 samples it picks 99, the maximum; q=0.5 on 10 samples picks index 5.
    const auto i =
        std::min(aSorted.size() - 1, static_cast<std::size_t>(static_cast<double>(aSorted.size()) * aQ));
    return aSorted[i];
}

// Counts every remote call of the process: per interval (taken by the reporter) and in total.
class TCallStats : public rpc::TRpcCallObserver {
  public:
    // Connection events count as connects and record no latency; every other event counts as a
    // call and adds its time in ms to both latency lists. Errors, busy replies and refusals are
    // counted for both kinds, in the interval and in the total alike.
    void OnCall(const rpc::TRpcCallEvent& aEvent) override {
        const float ms = std::chrono::duration<float, std::milli>(aEvent.Elapsed).count();
        std::lock_guard<std::mutex> guard(FLock);
        for (TFleetFigures* f : {&FInterval, &FTotal}) {
            if (aEvent.Connect)
                ++f->Connects;
            else
                ++f->Calls;
            if (!aEvent.Ok) ++f->Errors;
            if (aEvent.Busy) ++f->Busy;
            f->Refusals += aEvent.Refusals;
        }
        if (!aEvent.Connect) {
            FIntervalMs.push_back(ms);
            FAllMs.push_back(ms);
        }
    }

    // Hands out the interval's counts and latencies and starts a new interval. The latencies are
    // swapped out under the lock and sorted after it, so OnCall is held up only briefly.
    TFleetFigures TakeInterval(double aSeconds) {
        std::vector<float> ms;
        TFleetFigures f;
        {
            std::lock_guard<std::mutex> guard(FLock);
            ms.swap(FIntervalMs);
            f = FInterval;
            FInterval = TFleetFigures();
        }
        Finish(f, ms, aSeconds);
        return f;
    }

    // Unlike TakeInterval it copies the whole run's latencies and resets nothing, so it can be
    // called any number of times.
    TFleetFigures Total(double aSeconds) {
        std::vector<float> ms;
        TFleetFigures f;
        {
            std::lock_guard<std::mutex> guard(FLock);
            ms = FAllMs;
            f = FTotal;
        }
        Finish(f, ms, aSeconds);
        return f;
    }

  private:
    // Sorts the latencies in place, then fills in the time base and the p50, p99 and maximum; an
    // empty list gives zeros.
    static void Finish(TFleetFigures& aF, std::vector<float>& aMs, double aSeconds) {
        std::sort(aMs.begin(), aMs.end());
        aF.Seconds = aSeconds;
        aF.P50Ms = Quantile(aMs, 0.5);
        aF.P99Ms = Quantile(aMs, 0.99);
        aF.MaxMs = aMs.empty() ? 0 : aMs.back();
    }

    // Guards the figures and latencies of the interval and of the whole run.
    std::mutex FLock;
    TFleetFigures FInterval, FTotal;
    std::vector<float> FIntervalMs, FAllMs;
};

// The shops never set the machine's clock: they share it with everything else on this computer.
class TKeptClock : public TSystemClock {
  public:
    // Returning false leaves the machine's time as it is, whatever a shop's clock sync asks for.
    bool SetLocalTime(const QDateTime&) override { return false; }
};

struct TShop;

// A shop's screen: nothing is shown; the lines that report an error are counted.
class TFleetScreen : public TScreenLog {
  public:
    // Keeps a reference, so the shop must outlive its screen; TShop owns its screen as a member.
    explicit TFleetScreen(TShop& aShop) : FShop(aShop) {}
    void ViewLog(const QString& aStr) override { Check(aStr); }
    void ViewAccountsLog(const QString& aStr) override { Check(aStr); }
    void SetStatusText(int, const QString&) override {}
    void ShowPaused(bool) override {}
    void ProcessMessages() override {}

  private:
    void Check(const QString& aLine);
    TShop& FShop;
};

// A checkout being followed: Since is when it was written or settled, AtHq whether a probe has
// seen it uploaded, and AtHqSince when that was first seen.
struct TPending {
    TTime Since;
    bool AtHq = false;
    TTime AtHqSince;
};

// One simulated shop. Its worker thread owns everything but the lag snapshot and the error count, which
// the reporter reads under Lock.
struct TShop {
    int Index = 0;
    QString ID;
    QString Folder;
    TEngineContext Context;
    TShellState State;
    // Screen, Jobs and Scheduler take references to the members declared before them. Members are
    // built in declaration order, so they must stay declared after State, Ops and Context.
    TFleetScreen Screen{*this};
    TRuleOps Ops = TRuleOps::Default();
    TShellJobs Jobs{State, Screen, Ops, Context};
    TScheduler Scheduler{State, Screen, Jobs, Context};
    // The shop's SQLite connection, opened and closed on its worker thread; the cashier is built
    // on it.
    std::unique_ptr<db::TSqlConnection> Db;
    std::unique_ptr<TSimCashier> Cashier;
    // Seeded per shop in Prepare and used only for the gaps between checkouts.
    std::mt19937_64 Random;
    bool Prepared = false;
    // Checkouts written or settled but not yet checked at headquarters, keyed by id. Only the
    // worker touches it, so AddPending and Probe use it without Lock.
    std::map<QString, TPending> Pending;

    // Guards what the reporter reads (below); the shop's worker writes it.
    std::mutex Lock;
    bool Started = false;
    bool Closed = false;  // no more checkouts: every open pre-checkout settled
    QString Error;        // why the shop could not be prepared or started
    // Written counts checkouts entered into Pending; AtHq and Verified count those the probes saw
    // uploaded and checked. Written − AtHq is therefore behind and AtHq − Verified unverified;
    // OpenPre counts pre-checkouts not yet settled.
    std::int64_t Written = 0, AtHq = 0, Verified = 0, OpenPre = 0;
    // The Since times of the oldest pending checkout not yet uploaded and of the oldest uploaded
    // but unchecked one, as of the last probe; empty when there is none.
    std::optional<TTime> OldestBehind, OldestUnverified;
    std::int64_t JobErrors = 0;
    QString FirstJobError;
};

// Only lines holding the marker text count. The first one is kept, prefixed by the shop id and cut
// to 300 characters.
void TFleetScreen::Check(const QString& aLine) {
    if (!aLine.contains(QStringLiteral("错误"))) return;
    std::lock_guard<std::mutex> guard(FShop.Lock);
    if (FShop.JobErrors++ == 0)
        FShop.FirstJobError = FleetShopID(FShop.Index) + QStringLiteral(": ") + aLine.left(300);
}

// Start runs once per prepared shop, Pass and Probe reschedule themselves, Checkout reschedules
// itself until closing, and Close runs once.
enum class TTaskKind { Start, Pass, Checkout, Close, Probe };

struct TTask {
    TTime Due;
    TTaskKind Kind;
    TShop* Shop;
    // With std::greater this makes the worker's priority_queue a min-heap, so top() is the
    // earliest due task; tasks with equal due times come out in no fixed order.
    bool operator>(const TTask& aOther) const { return Due > aOther.Due; }
};

// Creates or truncates the file and throws if it cannot be opened. With aPrivate the permissions
// are narrowed to owner read/write after the text is written.
void WriteText(const QString& aFile, const QString& aText, bool aPrivate = false) {
    QFile file(aFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw ENuvException(QStringLiteral("cannot write %1").arg(aFile));
    file.write(aText.toUtf8());
    file.close();
    if (aPrivate) QFile::setPermissions(aFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

}  // namespace

// Shared between Run, the reporting thread, and the workers. Every TShop is owned here and handed
// by pointer to exactly one worker.
struct TFleet::TImpl {
    TFleetOptions Options;
    TOutput Output;
    std::vector<std::unique_ptr<TShop>> Shops;
    TCallStats Calls;

    // Guards Go, Stopping, PreparedWorkers, Begin and WriteEnd; Wake tells of their changes.
    std::mutex Lock;
    std::condition_variable Wake;
    // Go releases the workers after preparation; Stopping ends their task loops and any wait they
    // are in.
    bool Go = false;
    bool Stopping = false;
    // Raised by each worker once all its shops are prepared or have failed; Run waits until it
    // equals the number of workers.
    int PreparedWorkers = 0;
    // Written once under Lock before Go is set, so the workers read them after their wait without
    // taking the lock.
    TTime Begin, WriteEnd;
    // Set by Stop from any thread and read only by the reporting loop, which turns it into
    // Stopping.
    std::atomic<bool> StopRequested{false};

    // Guards PassLateMs and IntervalLateMs, written by every worker.
    std::mutex LateLock;
    // How late each pass started past its due time, in ms: PassLateMs for the whole run, and
    // IntervalLateMs emptied by every report.
    std::vector<float> PassLateMs, IntervalLateMs;

    void Print(const QString& aLine) {
        if (Output) Output(aLine);
    }

    // --- On a worker thread -------------------------------------------------------------------------

    void Prepare(TShop& aShop) {
        // Makes the shop folder under WorkFolder and writes the settings and connection files
        // there. It then opens or creates the SQLite database and fills it. Any failure throws and
        // leaves Prepared false, so the shop gets no tasks.
        const TFleetOptions& o = Options;
        aShop.ID = FleetShopID(aShop.Index);
        aShop.Folder = QDir(o.WorkFolder).absoluteFilePath(aShop.ID) + QLatin1Char('/');
        if (!QDir().mkpath(aShop.Folder)) throw ENuvException(QStringLiteral("cannot make ") + aShop.Folder);
        // Each shop's key is o.Key when it is given; otherwise it comes from FleetComputerKey with
        // the fleet secret, the same derivation fleet-setup registers. It is stored encrypted with
        // SettingsKey.
        const QString key = VardEncryText(
            o.Key.isEmpty() ? FleetComputerKey(aShop.Index, o.FleetSecret) : o.Key, SettingsKey());
        // Private because the file holds the user, the password and the key.
        WriteText(aShop.Folder + QStringLiteral("System.ini"),
                  QStringLiteral("[DataBase]\nFile=shop.db\nIsDSKeepConnection=1\n[DataSnap]\nUserName=%1\n"
                                 "Password=%2\n[MiddleWare]\nKey=%3\n")
                      .arg(o.User, o.Password, key),
                  true);
        WriteText(aShop.Folder + QStringLiteral("unDataBase.Connection"),
                  QStringLiteral("DriverName=SQLITE\n"));
        WriteText(aShop.Folder + QStringLiteral("dsDataBase.Connection"),
                  QStringLiteral("HostName=%1\nPort=%2\n").arg(o.Host).arg(o.Port));

        aShop.Db = std::make_unique<db::TSqlConnection>();
        db::TConnectParams params;
        params.Kind = db::TDriverKind::SQLite;
        params.Database = aShop.Folder + QStringLiteral("shop.db");
        params.CreateIfMissing = true;
        aShop.Db->Open(params);
        // The schema is created only on a new database; a later run reuses the file, and
        // PrepareFleetShop adds only what is missing.
        if (!aShop.Db->FindTable(QStringLiteral("T_CHECKOUT")))
            schema::CreateSchema(*aShop.Db, schema::TRole::Shop);
        // The shop's lists cover the fleet up to this run's last shop: with FirstShop 101 and 50
        // shops, lastShop is 150.
        const int lastShop = o.FirstShop + o.Shops - 1;
        PrepareFleetShop(*aShop.Db, aShop.Index, lastShop);
        TSimOptions cashier;
        cashier.ShopID = aShop.ID;
        // Both seeds come from o.Seed and the shop index, so they vary per shop and with the run's
        // seed.
        cashier.Seed = o.Seed * 1000003ULL + static_cast<std::uint64_t>(aShop.Index);
        cashier.Members = o.Members;
        aShop.Cashier = std::make_unique<TSimCashier>(*aShop.Db, cashier);
        aShop.Cashier->PrepareShop();
        aShop.Random.seed(o.Seed * 7919ULL + static_cast<std::uint64_t>(aShop.Index) * 104729ULL);

        // ProgramFolder is the folder the files above were written to, and the installation id is
        // the one the fleet's headquarters registers for this shop.
        aShop.Context.ProgramFolder = aShop.Folder;
        aShop.Context.InstallationID = FleetInstallationID(aShop.Index);
        aShop.Prepared = true;
    }

    // The shop program's start-up without its window: start keys, the three pools, the shop's identity,
    // parameters and base-table list, the script check and the server clock.
    static void Start(TShop& aShop) {
        // All the steps run within a TEngineScope of the shop's context. The pools are handed to
        // it in the order local, memory, remote.
        TEngineScope scope(aShop.Context);
        TEngineContext& c = aShop.Context;
        if (!ReadStartKeysAndCheckService(c)) throw ENuvException(QStringLiteral("start keys refused"));
        auto local = std::make_unique<TDBPool>(c);
        local->Init();
        c.OwnLocalPool(std::move(local));
        auto memory = std::make_unique<TMemoryDataPool>(c);
        memory->Init();
        c.OwnMemoryPool(std::move(memory));
        auto remote = std::make_unique<TDSConnectionPool>(c);
        remote->Init();
        c.OwnRemotePool(std::move(remote));
        aShop.Ops.GetChain();
        // Headquarters must know this installation as this very shop; an empty or different
        // CurrentShopID fails the start.
        if (c.CurrentShopID().isEmpty())
            throw ENuvException(QStringLiteral("headquarters has no shop for computer ") + c.InstallationID);
        if (c.CurrentShopID() != aShop.ID)
            throw ENuvException(QStringLiteral("headquarters knows computer %1 as shop %2")
                                    .arg(c.InstallationID, c.CurrentShopID()));
        aShop.Jobs.LoadParametersAndBaseTables();
        QString message;
        if (!aShop.Jobs.CheckScripts(message)) throw ENuvException(message);
        aShop.Jobs.SyncServerClock();
        // Started is set only after every step above succeeded; a throw leaves it false, and
        // Worker records the error.
        std::lock_guard<std::mutex> guard(aShop.Lock);
        aShop.Started = true;
    }

    void Pass(TShop& aShop) {
        TEngineScope scope(aShop.Context);
        // SchedulerBusy covers the pass and is cleared even when RunPass throws a std::exception.
        // The catch records that exception in JobErrors instead of passing it on.
        aShop.Context.SchedulerBusy = true;
        try {
            aShop.Scheduler.RunPass();
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> guard(aShop.Lock);
            if (aShop.JobErrors++ == 0)
                aShop.FirstJobError = aShop.ID + QStringLiteral(": ") + ExceptionMessage(e);
        }
        aShop.Context.SchedulerBusy = false;
    }

    void AddPending(TShop& aShop, const QString& aID, TTime aNow) {
        // A checkout with an empty id is neither followed nor counted. A repeated id restarts its
        // Since time yet counts again in Written.
        if (aID.isEmpty()) return;
        aShop.Pending[aID].Since = aNow;
        std::lock_guard<std::mutex> guard(aShop.Lock);
        ++aShop.Written;
    }

    void WriteCheckout(TShop& aShop) {
        // Pre-checkouts stay open and are not followed until they are settled; every other kind
        // goes straight into Pending.
        const TWrittenCheckout written = aShop.Cashier->WriteCheckout();
        const TTime now = TSteady::now();
        if (written.Kind == TCheckoutKind::PreMember || written.Kind == TCheckoutKind::PreNonMember) {
            std::lock_guard<std::mutex> guard(aShop.Lock);
            ++aShop.OpenPre;
        } else {
            AddPending(aShop, written.ID, now);
        }
        // Open pre-checkouts get settled now and then, as their guests leave.
        const QString settled = aShop.Cashier->MaybeFinalizePreCheckout(10);
        if (!settled.isEmpty()) {
            {
                std::lock_guard<std::mutex> guard(aShop.Lock);
                --aShop.OpenPre;
            }
            AddPending(aShop, settled, now);
        }
    }

    // Closing time: every open pre-checkout is settled, so that every bill goes up.
    void Close(TShop& aShop) {
        // Loops until FinalizePreCheckout returns an empty id; each settled pre-checkout lowers
        // OpenPre and enters Pending. Closed is set last, which ends the shop's checkouts and lets
        // Aggregate count the shop as closed.
        for (;;) {
            const QString settled = aShop.Cashier->FinalizePreCheckout();
            if (settled.isEmpty()) break;
            {
                std::lock_guard<std::mutex> guard(aShop.Lock);
                --aShop.OpenPre;
            }
            AddPending(aShop, settled, TSteady::now());
        }
        std::lock_guard<std::mutex> guard(aShop.Lock);
        aShop.Closed = true;
    }

    // Where the shop's checkouts are, from its database's upload and check marks.
    void Probe(TShop& aShop) {
        // Once closed with nothing left to follow, the ages are cleared without reading the
        // database.
        if (aShop.Pending.empty() && aShop.Closed) {
            std::lock_guard<std::mutex> guard(aShop.Lock);
            aShop.OldestBehind.reset();
            aShop.OldestUnverified.reset();
            return;
        }
        // Each checkout's upload and check marks, with -1 where the column is null.
        std::map<QString, std::pair<int, int>> marks;
        QSqlQuery query =
            aShop.Db->Query(QStringLiteral("select F_ID, F_ISDATAUPLOAD, F_ISCHECKED from T_CHECKOUT"));
        while (query.next())
            marks[query.value(0).toString()] = {query.value(1).isNull() ? -1 : query.value(1).toInt(),
                                                query.value(2).isNull() ? -1 : query.value(2).toInt()};
        const TTime now = TSteady::now();
        std::int64_t atHq = 0, verified = 0;
        std::optional<TTime> oldestBehind, oldestUnverified;
        for (auto it = aShop.Pending.begin(); it != aShop.Pending.end();) {
            TPending& p = it->second;
            const auto found = marks.find(it->first);
            // A checkout the shop removed after it went up counts as done.
            const bool gone = found == marks.end();
            // A row that is gone keeps its last known state: one already seen at headquarters
            // counts as checked, while one never seen there stays behind.
            const bool up = gone ? p.AtHq : found->second.first == 1;
            // A checkout counts as checked only while it is also marked uploaded.
            const bool checked = gone ? p.AtHq : up && found->second.second == 1;
            // AtHq is counted once per checkout, on the probe that first sees it uploaded. A
            // checkout seen uploaded and checked in the same probe counts in both AtHq and
            // Verified.
            if (up && !p.AtHq) {
                p.AtHq = true;
                p.AtHqSince = now;
                ++atHq;
            }
            if (checked) {
                ++verified;
                it = aShop.Pending.erase(it);
                continue;
            }
            // Both ages are taken from Since, the write time, not from AtHqSince.
            if (!p.AtHq) {
                if (!oldestBehind || p.Since < *oldestBehind) oldestBehind = p.Since;
            } else {
                if (!oldestUnverified || p.Since < *oldestUnverified) oldestUnverified = p.Since;
            }
            ++it;
        }
        std::lock_guard<std::mutex> guard(aShop.Lock);
        aShop.AtHq += atHq;
        aShop.Verified += verified;
        // The ages are replaced, not merged, so an empty result clears them.
        aShop.OldestBehind = oldestBehind;
        aShop.OldestUnverified = oldestUnverified;
    }

    TTime NextCheckout(TShop& aShop, TTime aFrom) {
        // The gap is exponential with a rate of RatePerHour/3600 per second: 12 per hour gives a
        // mean gap of 300 s. The worker schedules checkouts only when RatePerHour is positive.
        std::exponential_distribution<double> gap(Options.RatePerHour / 3600.0);
        return aFrom + std::chrono::duration_cast<TSteady::duration>(
                           std::chrono::duration<double>(gap(aShop.Random)));
    }

    // Prepares its shops, reports to Run and waits for Go, then runs all its shops from one queue
    // until Stopping. A shop that failed to prepare gets no tasks.
    void Worker(std::vector<TShop*> aShops) {
        for (TShop* shop : aShops) {
            try {
                Prepare(*shop);
            } catch (const std::exception& e) {
                std::lock_guard<std::mutex> guard(shop->Lock);
                shop->Error = QStringLiteral("prepare: ") + ExceptionMessage(e);
            }
        }
        {
            std::unique_lock<std::mutex> lock(Lock);
            ++PreparedWorkers;
            Wake.notify_all();
            Wake.wait(lock, [&] { return Go || Stopping; });
        }
        std::priority_queue<TTask, std::vector<TTask>, std::greater<TTask>> tasks;
        const int total = Options.Shops;
        for (TShop* shop : aShops) {
            if (!shop->Prepared) continue;
            // Starts are spread over RampSeconds by the shop's place in the run: with a 60 s ramp
            // and 100 shops from index 1, shop 51 starts 30 s after Begin.
            const double offset = Options.RampSeconds * static_cast<double>(shop->Index - Options.FirstShop) /
                                  std::max(1, total);
            tasks.push(
                {Begin + std::chrono::duration_cast<TSteady::duration>(std::chrono::duration<double>(offset)),
                 TTaskKind::Start, shop});
        }
        const auto probeEvery = std::chrono::seconds(2);
        while (!tasks.empty()) {
            TTask task = tasks.top();
            {
                std::unique_lock<std::mutex> lock(Lock);
                // Sleeps until the earliest task is due. It returns true only when Stopping is
                // set, which ends the loop and leaves any remaining tasks undone.
                if (Wake.wait_until(lock, task.Due, [&] { return Stopping; })) break;
            }
            tasks.pop();
            TShop& shop = *task.Shop;
            // When the task actually began; it gives the pass lateness and is checked against the
            // write deadline.
            const TTime start = TSteady::now();
            try {
                switch (task.Kind) {
                    case TTaskKind::Start:
                        Start(shop);
                        // The first pass a second after the start, as the shop program's timer does.
                        tasks.push({TSteady::now() + std::chrono::seconds(1), TTaskKind::Pass, &shop});
                        tasks.push({TSteady::now() + probeEvery, TTaskKind::Probe, &shop});
                        if (Options.RatePerHour > 0)
                            tasks.push({NextCheckout(shop, TSteady::now()), TTaskKind::Checkout, &shop});
                        // Closing time is WriteEnd, or right away for a shop that started after
                        // it.
                        tasks.push({std::max(WriteEnd, TSteady::now()), TTaskKind::Close, &shop});
                        break;
                    case TTaskKind::Pass: {
                        {
                            std::lock_guard<std::mutex> guard(LateLock);
                            const float late =
                                std::chrono::duration<float, std::milli>(start - task.Due).count();
                            PassLateMs.push_back(late);
                            IntervalLateMs.push_back(late);
                        }
                        Pass(shop);
                        // The next pass is due one second after this one ended, so a slow pass
                        // delays the next one instead of stacking passes up.
                        tasks.push({TSteady::now() + std::chrono::seconds(1), TTaskKind::Pass, &shop});
                        break;
                    }
                    case TTaskKind::Checkout:
                        // After closing or past WriteEnd the checkout chain ends here, with no new
                        // task.
                        if (shop.Closed || start >= WriteEnd) break;
                        WriteCheckout(shop);
                        // The next gap is measured from the due time, not from now, so late tasks
                        // do not thin the stream.
                        tasks.push({NextCheckout(shop, task.Due), TTaskKind::Checkout, &shop});
                        break;
                    case TTaskKind::Close:
                        Close(shop);
                        break;
                    case TTaskKind::Probe:
                        Probe(shop);
                        tasks.push({TSteady::now() + probeEvery, TTaskKind::Probe, &shop});
                        break;
                }
            } catch (const std::exception& e) {
                // A failed start records the error, releases whatever pools were set up and gets
                // no further tasks, so the shop stays counted as failed.
                if (task.Kind == TTaskKind::Start) {
                    {
                        std::lock_guard<std::mutex> guard(shop.Lock);
                        shop.Error = QStringLiteral("start: ") + ExceptionMessage(e);
                    }
                    TEngineScope scope(shop.Context);
                    shop.Context.ReleasePools();
                } else {
                    std::lock_guard<std::mutex> guard(shop.Lock);
                    if (shop.JobErrors++ == 0)
                        shop.FirstJobError = shop.ID + QStringLiteral(": ") + ExceptionMessage(e);
                    // After an error the Checkout and Probe chains go on; a Pass or Close that
                    // throws here is not rescheduled.
                    if (task.Kind == TTaskKind::Checkout)
                        tasks.push({NextCheckout(shop, task.Due), TTaskKind::Checkout, &shop});
                    else if (task.Kind == TTaskKind::Probe)
                        tasks.push({TSteady::now() + probeEvery, TTaskKind::Probe, &shop});
                }
            }
        }
        // The connections belong to this thread: they are closed here.
        for (TShop* shop : aShops) {
            // One last probe keeps the figures current; then the pools, the cashier and the
            // connection are released on the thread that used them. The cashier goes before the
            // connection it was built on.
            if (shop->Db) {
                try {
                    Probe(*shop);
                } catch (const std::exception&) {
                    // The last figures stay as they were.
                }
            }
            {
                TEngineScope scope(shop->Context);
                shop->Context.ReleasePools();
            }
            shop->Cashier.reset();
            shop->Db.reset();
        }
    }

    // --- On the reporting thread ----------------------------------------------------------------------

    struct TAggregate {
        // Sums over all shops at one moment. Failed counts shops with an Error from prepare or
        // start; AllClosed turns false only for a started shop that has not closed.
        TFleetLag Lag;
        int Started = 0;
        int Failed = 0;
        bool AllClosed = true;
        std::int64_t JobErrors = 0;
        QString FirstJobError;
        QString FirstStartError;
    };

    TAggregate Aggregate() {
        TAggregate a;
        const TTime now = TSteady::now();
        for (const auto& shop : Shops) {
            std::lock_guard<std::mutex> guard(shop->Lock);
            if (shop->Started) ++a.Started;
            if (!shop->Error.isEmpty()) {
                ++a.Failed;
                if (a.FirstStartError.isEmpty())
                    a.FirstStartError = FleetShopID(shop->Index) + QStringLiteral(" ") + shop->Error;
            }
            // Shops that never started do not hold up catching up.
            if (shop->Started && !shop->Closed) a.AllClosed = false;
            a.Lag.Written += shop->Written;
            a.Lag.AtHq += shop->AtHq;
            a.Lag.Verified += shop->Verified;
            a.Lag.OpenPre += shop->OpenPre;
            // The counts are exact (a checkout written since the last look is behind); the ages are those
            // of the last look.
            a.Lag.Behind += shop->Written - shop->AtHq;
            a.Lag.Unverified += shop->AtHq - shop->Verified;
            // The oldest ages are the maxima over all shops, in seconds before now.
            if (shop->OldestBehind)
                a.Lag.OldestBehindSeconds =
                    std::max(a.Lag.OldestBehindSeconds, Seconds(now - *shop->OldestBehind));
            if (shop->OldestUnverified)
                a.Lag.OldestUnverifiedSeconds =
                    std::max(a.Lag.OldestUnverifiedSeconds, Seconds(now - *shop->OldestUnverified));
            a.JobErrors += shop->JobErrors;
            // The first job error in shop order, among the shops that have one.
            if (a.FirstJobError.isEmpty()) a.FirstJobError = shop->FirstJobError;
        }
        return a;
    }

    // The p99 of how late passes started since the last call, in ms.
    double TakeIntervalLate() {
        // Swapped out under the lock and sorted after it; an empty interval gives 0.
        std::vector<float> late;
        {
            std::lock_guard<std::mutex> guard(LateLock);
            late.swap(IntervalLateMs);
        }
        std::sort(late.begin(), late.end());
        return Quantile(late, 0.99);
    }

    QString Line(const QString& aHead, const TFleetFigures& f, const TAggregate& a, double aLateP99,
                 double aCpuPercent) {
        // The memory and thread figures are read from the process status at the moment of the
        // call; VmRSS, in kB, is shown in MB.
        const TFleetLag& l = a.Lag;
        return QStringLiteral(
                   "%1 shops=%2/%3 calls=%4 calls/s=%5 p50=%6ms p99=%7ms max=%8ms errors=%9 busy=%10 "
                   "refused=%11 connects=%12 | checkouts written=%13 at-hq=%14 verified=%15 behind=%16 "
                   "(oldest %17s) unverified=%18 (oldest %19s) open-pre=%20 | job-errors=%21 pass-late "
                   "p99=%22ms cpu=%23% rss=%24MB threads=%25")
            .arg(aHead)
            .arg(a.Started)
            .arg(Options.Shops)
            .arg(f.Calls)
            .arg(f.CallsPerSecond(), 0, 'f', 1)
            .arg(f.P50Ms, 0, 'f', 2)
            .arg(f.P99Ms, 0, 'f', 2)
            .arg(f.MaxMs, 0, 'f', 0)
            .arg(f.Errors)
            .arg(f.Busy)
            .arg(f.Refusals)
            .arg(f.Connects)
            .arg(l.Written)
            .arg(l.AtHq)
            .arg(l.Verified)
            .arg(l.Behind)
            .arg(l.OldestBehindSeconds, 0, 'f', 0)
            .arg(l.Unverified)
            .arg(l.OldestUnverifiedSeconds, 0, 'f', 0)
            .arg(l.OpenPre)
            .arg(a.JobErrors)
            .arg(aLateP99, 0, 'f', 0)
            .arg(aCpuPercent, 0, 'f', 0)
            .arg(ProcessStatusValue("VmRSS") / 1024)
            .arg(ProcessStatusValue("Threads"));
    }
};

TFleet::TFleet(TFleetOptions aOptions, TOutput aOutput) : FImpl(std::make_unique<TImpl>()) {
    FImpl->Options = std::move(aOptions);
    FImpl->Output = std::move(aOutput);
}

TFleet::~TFleet() = default;

// Only sets the flag. Run notices it within its 200 ms poll and then stops the workers.
void TFleet::Stop() {
    FImpl->StopRequested = true;
}

TFleetSummary TFleet::Run() {
    TImpl& m = *FImpl;
    const TFleetOptions& o = m.Options;
    if (!QDir().mkpath(o.WorkFolder)) throw ENuvException(QStringLiteral("cannot make ") + o.WorkFolder);
    schema::InstallSchemaHints();
    // The kept clock and the call observer stay installed for the whole run and are put back only
    // after every worker has joined.
    TKeptClock keptClock;
    TSystemClock* previousClock = &SystemClock();
    SetSystemClock(&keptClock);
    rpc::TRpcCallObserver* previousObserver = rpc::RpcCallObserver();
    rpc::SetRpcCallObserver(&m.Calls);

    // Without o.Workers there is one worker per ten shops, held to 2..128: 25 shops get 2, 500 get
    // 50, 5000 get 128. Shops are dealt round-robin, so with 3 workers shops 0, 3, 6 and so on
    // share the first.
    const int workers = o.Workers > 0 ? o.Workers : std::clamp(o.Shops / 10, 2, 128);
    std::vector<std::vector<TShop*>> shares(static_cast<std::size_t>(workers));
    for (int i = 0; i < o.Shops; ++i) {
        auto shop = std::make_unique<TShop>();
        shop->Index = o.FirstShop + i;
        shares[static_cast<std::size_t>(i % workers)].push_back(shop.get());
        m.Shops.push_back(std::move(shop));
    }
    const TTime prepareStart = TSteady::now();
    std::vector<std::thread> threads;
    // Each thread gets its own copy of its share, and m outlives the threads because they are
    // joined before Run returns.
    for (auto& share : shares) threads.emplace_back([&m, share] { m.Worker(share); });
    {
        std::unique_lock<std::mutex> lock(m.Lock);
        // Waits for every worker, including any with an empty share, since each one raises
        // PreparedWorkers.
        m.Wake.wait(lock, [&] { return m.PreparedWorkers == workers; });
    }
    TFleetSummary summary;
    summary.Shops = o.Shops;
    summary.PrepareSeconds = Seconds(TSteady::now() - prepareStart);
    m.Print(
        QStringLiteral("fleet: %1 shops prepared in %2 s (%3 workers), headquarters %4:%5, %6 checkouts/h "
                       "per shop, %7 s writing + up to %8 s catching up")
            .arg(o.Shops)
            .arg(summary.PrepareSeconds, 0, 'f', 1)
            .arg(workers)
            .arg(o.Host)
            .arg(o.Port)
            .arg(o.RatePerHour)
            .arg(o.RunSeconds)
            .arg(o.DrainSeconds));
    {
        std::lock_guard<std::mutex> lock(m.Lock);
        m.Begin = TSteady::now();
        m.WriteEnd = m.Begin + std::chrono::duration_cast<TSteady::duration>(
                                   std::chrono::duration<double>(o.RunSeconds));
        m.Go = true;
    }
    m.Wake.notify_all();
    // Drops the calls made while preparing from the first interval; they stay in the total.
    m.Calls.TakeInterval(0);

    const TTime begin = m.Begin;
    // Writing ends at WriteEnd; DrainSeconds more are allowed for uploads and checks to catch up.
    const TTime drainEnd = m.WriteEnd + std::chrono::duration_cast<TSteady::duration>(
                                            std::chrono::duration<double>(o.DrainSeconds));
    const auto report = std::chrono::duration_cast<TSteady::duration>(
        std::chrono::duration<double>(std::max(0.1, o.ReportSeconds)));
    TTime lastReport = begin;
    const double beginCpu = CpuSeconds();
    double lastCpu = beginCpu;
    TTime nextReport = begin + report;
    for (;;) {
        const TTime now = TSteady::now();
        // The run ends on Stop, at drainEnd, or after WriteEnd once caught up.
        bool done = m.StopRequested.load() || now >= drainEnd;
        if (!done && now >= m.WriteEnd) {
            // Caught up: every shop closed its day and every checkout is at headquarters and checked.
            const TImpl::TAggregate a = m.Aggregate();
            // Verified == Written also requires every written checkout to have gone up and been
            // checked.
            done =
                a.AllClosed && a.Lag.Behind == 0 && a.Lag.Unverified == 0 && a.Lag.Verified == a.Lag.Written;
        }
        if (done) break;
        if (now >= nextReport) {
            const TFleetFigures f = m.Calls.TakeInterval(Seconds(now - lastReport));
            lastReport = now;
            // nextReport advances by the period, not from now, so reports keep their cadence
            // despite the 200 ms poll.
            nextReport += report;
            // Shown as mm:ss: 125 s becomes "02:05".
            const int elapsed = static_cast<int>(Seconds(now - begin));
            const double cpu = CpuSeconds();
            // CPU time as a share of one core over the interval; it goes above 100 when several
            // cores are busy.
            const double cpuPercent = 100.0 * (cpu - lastCpu) / std::max(0.001, f.Seconds);
            lastCpu = cpu;
            m.Print(m.Line(QStringLiteral("fleet %1:%2")
                               .arg(elapsed / 60, 2, 10, QLatin1Char('0'))
                               .arg(elapsed % 60, 2, 10, QLatin1Char('0')),
                           f, m.Aggregate(), m.TakeIntervalLate(), cpuPercent));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const TTime end = TSteady::now();
    {
        const TImpl::TAggregate a = m.Aggregate();
        const bool caughtUp = a.Lag.Behind == 0 && a.Lag.Unverified == 0;
        m.Print(QStringLiteral("fleet: stopping the shops (%1)")
                    .arg(m.StopRequested.load()       ? QStringLiteral("asked to stop")
                         : caughtUp && end < drainEnd ? QStringLiteral("caught up")
                                                      : QStringLiteral("time is up")));
    }
    {
        std::lock_guard<std::mutex> lock(m.Lock);
        // Stopping wakes every worker from its wait; join then waits for their last probes and
        // releases.
        m.Stopping = true;
    }
    m.Wake.notify_all();
    for (std::thread& t : threads) t.join();
    rpc::SetRpcCallObserver(previousObserver);
    SetSystemClock(previousClock);

    const TImpl::TAggregate a = m.Aggregate();
    // The total's time base runs from Begin to the end of the reporting loop.
    summary.Total = m.Calls.Total(Seconds(end - begin));
    summary.Lag = a.Lag;
    summary.Started = a.Started;
    summary.FailedToStart = a.Failed;
    summary.FirstStartError = a.FirstStartError;
    summary.JobErrors = a.JobErrors;
    summary.FirstJobError = a.FirstJobError;
    {
        // A sorted copy of all pass lateness samples; its size is the number of passes run.
        std::vector<float> late = m.PassLateMs;
        std::sort(late.begin(), late.end());
        summary.PassLateP99Ms = Quantile(late, 0.99);
        summary.Passes = static_cast<std::int64_t>(late.size());
    }
    // VmHWM is the process's peak resident set, in kB.
    summary.PeakRssKB = ProcessStatusValue("VmHWM");
    m.Print(m.Line(QStringLiteral("fleet total %1s").arg(Seconds(end - begin), 0, 'f', 0), summary.Total, a,
                   summary.PassLateP99Ms,
                   100.0 * (CpuSeconds() - beginCpu) / std::max(0.001, Seconds(TSteady::now() - begin))));
    m.Print(QStringLiteral("fleet: passes=%1 pass-late p99=%2ms peak rss=%3MB failed-to-start=%4%5%6")
                .arg(summary.Passes)
                .arg(summary.PassLateP99Ms, 0, 'f', 1)
                .arg(summary.PeakRssKB / 1024)
                .arg(summary.FailedToStart)
                .arg(a.FirstStartError.isEmpty() ? QString() : QStringLiteral(" first: ") + a.FirstStartError)
                .arg(a.FirstJobError.isEmpty() ? QString()
                                               : QStringLiteral(" first job error: ") + a.FirstJobError));
    return summary;
}

}  // namespace nuv::sim
