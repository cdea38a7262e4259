// nuvsim: plays a shop's cashier programs against a shop database (checkouts and everything they write).
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <random>
#include <set>

#include "FleetSetupUnt.h"
#include "FleetUnt.h"
#include "SimCashierUnt.h"
#include "platform/db/SqlConnection.h"
#include "schema/SchemaDdl.h"
#include "util/NuvLoggerUnt.h"

namespace {

using namespace nuv;

// Writes the line to standard output as UTF-8 and ends it with a newline; the fleet's output
// callback also flushes it.
void Out(const QString& aLine) {
    std::fputs(aLine.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

// Writes the line to standard error as UTF-8; used for usage text and failures, so standard output
// carries only results.
void Err(const QString& aLine) {
    std::fputs(aLine.toUtf8().constData(), stderr);
    std::fputc('\n', stderr);
}

// Takes the first occurrence of aName and the argument after it, removing both so that what is
// left at the end is unknown input. A name given last with no value stays in the list, and the
// caller then rejects the leftover. Example: ["--shop", "S02", "--x"] returns "S02" and leaves
// ["--x"].
QString TakeOption(QStringList& aArgs, const QString& aName, const QString& aDefault = {}) {
    const int i = static_cast<int>(aArgs.indexOf(aName));
    if (i < 0 || i + 1 >= aArgs.size()) return aDefault;
    const QString value = aArgs.at(i + 1);
    aArgs.remove(i, 2);
    return value;
}

// Printed on any argument error, after an unknown command, and for "help" or "--help".
const char kUsage[] =
    "usage: nuvsim write --database LOCATION [--driver sqlite|pg] [--shop S01] --checkouts N\n"
    "                    [--rate PER_MINUTE] [--seed S] [--start \"yyyy-MM-dd HH:mm\"] [--members N] "
    "[--create]\n"
    "  Writes N checkouts with their rows as the cashier programs do, each in one transaction, and prints\n"
    "  the rows written per table. SQLite: LOCATION is a file; PostgreSQL: a libpq connection string.\n"
    "  Without --rate the checkouts are written at once on a simulated clock that starts at --start\n"
    "  (default: today 10:00) and runs through business hours (10:00 to 02:00); the same seed and start\n"
    "  give the same rows. With --rate they are written at that pace with the current time.\n"
    "  Open pre-checkouts are settled now and then; --settle-all settles every one at the end instead,\n"
    "  so that no bill stays a pre-checkout.\n"
    "  --create makes the shop tables first when the database has none.\n"
    "usage: nuvsim edit --database LOCATION [--driver sqlite|pg] [--shop S01] --seconds N [--interval MS]\n"
    "                   [--each N] [--seed S]\n"
    "  Plays a cashier correcting bills while they wait for upload: every --interval milliseconds (100)\n"
    "  it edits each waiting checkout once (with --each, at most N of them, picked at random) for N\n"
    "  seconds or until SIGTERM: a remark or amount of the checkout, a line's money, a commission, a\n"
    "  payment, a line added or taken away. Each edit is one transaction that makes sure the checkout\n"
    "  still waits; members' accounts are left alone. Prints the edits made and the checkouts edited.\n"
    "usage: nuvsim seed --database LOCATION [--driver sqlite|pg] [--shop S01] [--members N]\n"
    "  Writes the shop's members with their time cards, rooms, hand brands and worker queue where they are\n"
    "  missing, as `write` does in the shop: headquarters then keeps the same members as the shop.\n"
    "usage: nuvsim fleet-setup --database LOCATION [--driver sqlite|pg] --shops N [--members N]\n"
    "                          [--fleet-secret S]\n"
    "  Prepares a headquarters database for `fleet`: shops S0001..SNNNN with their computers\n"
    "  FLEET-PC-0001.. registered, goods, the base-table list, each shop's members, time cards, rooms and\n"
    "  worker queue, and its last-run row. Only what is missing is written.\n"
    "usage: nuvsim fleet --shops N --hq HOST:PORT [--user shop01] [--password demo-secret] [--key K]\n"
    "                    [--fleet-secret S]\n"
    "                    [--work DIR] [--rate PER_HOUR] [--minutes M] [--drain SECONDS] [--ramp SECONDS]\n"
    "                    [--report SECONDS] [--seed S] [--workers W] [--first I]\n"
    "  Runs N simulated shops in this process against one headquarters server: each shop program with its\n"
    "  own folder and SQLite database in DIR (default: a temporary folder, removed afterwards) runs its\n"
    "  scheduled jobs every second, and its cashier writes checkouts (default 20 an hour, at random).\n"
    "  After M minutes (default 5) writing stops and the shops catch up for at most --drain seconds (120).\n"
    "  Prints calls/s, p50/p99 call latency, errors, busy refusals and how far the shops are behind every\n"
    "  --report seconds (60) and at the end. Each computer's key is made from --fleet-secret (the same as\n"
    "  fleet-setup's; default nuv-fleet); --key gives every shop one key instead.\n"
    "  --first starts at shop I (S000I on FLEET-PC-000I), so that several runs share one headquarters.\n"
    "  Exits 0 when every shop started and every checkout reached headquarters and was checked.";

// Returns 2 for bad arguments, 1 when opening or writing raises, and 0 after every checkout was
// written and the counts were printed.
int Write(QStringList aArgs) {
    const QString location = TakeOption(aArgs, QStringLiteral("--database"));
    const auto kind =
        db::DriverKindFromName(TakeOption(aArgs, QStringLiteral("--driver"), QStringLiteral("sqlite")));
    sim::TSimOptions options;
    options.ShopID = TakeOption(aArgs, QStringLiteral("--shop"), QStringLiteral("S01"));
    bool okCount = false, okRate = true, okSeed = true, okMembers = true;
    // okCount starts false, so a missing --checkouts gives an empty text, fails to parse, and
    // leads to the usage text.
    const qlonglong count = TakeOption(aArgs, QStringLiteral("--checkouts")).toLongLong(&okCount);
    const QString rateText = TakeOption(aArgs, QStringLiteral("--rate"));
    // No --rate means 0: checkouts run on the simulated clock instead of at a pace.
    const double rate = rateText.isEmpty() ? 0.0 : rateText.toDouble(&okRate);
    const QString seedText = TakeOption(aArgs, QStringLiteral("--seed"));
    if (!seedText.isEmpty()) options.Seed = seedText.toULongLong(&okSeed);
    const QString membersText = TakeOption(aArgs, QStringLiteral("--members"));
    if (!membersText.isEmpty()) options.Members = membersText.toInt(&okMembers);
    const QString startText = TakeOption(aArgs, QStringLiteral("--start"));
    // removeAll drops every copy of the flag, so a repeated flag is not left over as unknown
    // input.
    const bool create = aArgs.removeAll(QStringLiteral("--create")) > 0;
    const bool settleAll = aArgs.removeAll(QStringLiteral("--settle-all")) > 0;
    // Only the simulated-clock mode needs a start time; with a rate, the option's Start is left as
    // constructed.
    if (rate <= 0.0) {
        // A --start text that does not match the format gives an invalid QDateTime, which the
        // check below rejects.
        options.Start = startText.isEmpty()
                            ? QDateTime(QDate::currentDate(), options.BusinessStart)
                            : QDateTime::fromString(startText, QStringLiteral("yyyy-MM-dd HH:mm"));
    }
    // A shop ID must be 1 to 10 characters; it prefixes every key the cashier writes.
    const bool shopOk = !options.ShopID.isEmpty() && options.ShopID.size() <= 10;
    // SQL Server is refused here; only SQLite files and PostgreSQL connection strings are
    // accepted.
    if (location.isEmpty() || !kind || *kind == db::TDriverKind::SqlServer || !okCount || count <= 0 ||
        !okRate || rate < 0.0 || !okSeed || !okMembers || options.Members < 1 || !shopOk ||
        (rate <= 0.0 && !options.Start.isValid()) || !aArgs.isEmpty()) {
        Err(QString::fromLatin1(kUsage));
        return 2;
    }
    try {
        db::TConnectParams params;
        if (*kind == db::TDriverKind::SQLite) {
            params.Database = location;
            // The SQLite file is only created when --create is given.
            params.CreateIfMissing = create;
        } else {
            params = db::TConnectParams::FromPgConnInfo(location);
        }
        db::TSqlConnection conn;
        conn.Open(params);
        // Tables are only made when T_CHECKOUT is missing, so --create on a database that already
        // has them changes nothing.
        if (create && !conn.FindTable(QStringLiteral("T_CHECKOUT")))
            schema::CreateSchema(conn, schema::TRole::Shop);
        sim::TSimCashier cashier(conn, options);
        // PrepareShop must come first: it writes the members, rooms and hand brands that checkouts
        // refer to, and it carries on the numbering of an earlier run.
        cashier.PrepareShop();
        const auto started = std::chrono::steady_clock::now();
        // Counted by the kind's underlying value, printed below in the order the output line names
        // them.
        std::array<int, 4> byKind{};
        for (qlonglong i = 0; i < count; ++i) {
            // Example: a rate of 30 a minute puts checkout 45 at 90 s after the start; a writer
            // that has fallen behind does not sleep until it catches up.
            if (rate > 0.0) {
                // Keep the pace against the start, so slow writes do not drift the rate.
                const auto due =
                    started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(60.0 * static_cast<double>(i) / rate));
                const auto now = std::chrono::steady_clock::now();
                if (due > now)
                    QThread::msleep(static_cast<unsigned long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count()));
            }
            const sim::TWrittenCheckout written = cashier.WriteCheckout();
            ++byKind[static_cast<std::size_t>(written.Kind)];
            // Open pre-checkouts get settled now and then, as their guests leave.
            cashier.MaybeFinalizePreCheckout(settleAll ? 0 : 10);
        }
        // FinalizePreCheckout returns an empty ID once no pre-checkout of the shop is open, which
        // ends the loop.
        if (settleAll)
            while (!cashier.FinalizePreCheckout().isEmpty()) {
            }
        Out(QStringLiteral("pre-checkouts settled: %1").arg(cashier.Settled()));
        Out(QStringLiteral("checkouts: %1 (non-member %2, member %3, member pre-checkout %4, non-member "
                           "pre-checkout %5)")
                .arg(count)
                .arg(byKind[0])
                .arg(byKind[1])
                .arg(byKind[2])
                .arg(byKind[3]));
        for (const auto& [table, rows] : cashier.Counts()) Out(QStringLiteral("%1 %2").arg(table).arg(rows));
        return 0;
    } catch (const std::exception& e) {
        Err(QStringLiteral("nuvsim write: ") + QString::fromUtf8(e.what()));
        return 1;
    }
}

// Headquarters' copy of what `write` prepares in the shop (same shop, same member count, same rows).
int Seed(QStringList aArgs) {
    // Writes only rows that are missing (members by ID, rooms, hand brands and queue entries by
    // key), so running it again prints nothing new.
    const QString location = TakeOption(aArgs, QStringLiteral("--database"));
    const auto kind =
        db::DriverKindFromName(TakeOption(aArgs, QStringLiteral("--driver"), QStringLiteral("sqlite")));
    sim::TSimOptions options;
    options.ShopID = TakeOption(aArgs, QStringLiteral("--shop"), QStringLiteral("S01"));
    bool okMembers = true;
    const QString membersText = TakeOption(aArgs, QStringLiteral("--members"));
    if (!membersText.isEmpty()) options.Members = membersText.toInt(&okMembers);
    const bool shopOk = !options.ShopID.isEmpty() && options.ShopID.size() <= 10;
    if (location.isEmpty() || !kind || *kind == db::TDriverKind::SqlServer || !okMembers ||
        options.Members < 1 || !shopOk || !aArgs.isEmpty()) {
        Err(QString::fromLatin1(kUsage));
        return 2;
    }
    try {
        db::TConnectParams params;
        if (*kind == db::TDriverKind::SQLite)
            params.Database = location;
        else
            params = db::TConnectParams::FromPgConnInfo(location);
        db::TSqlConnection conn;
        conn.Open(params);
        // Both writers return counts per table; merging them gives one line per table even when
        // both wrote to it.
        sim::TSimCounts counts = sim::TSimCashier::WriteMembers(conn, options);
        for (const auto& [table, rows] : sim::TSimCashier::WriteShopState(conn, options))
            counts[table] += rows;
        for (const auto& [table, rows] : counts) Out(QStringLiteral("%1 %2").arg(table).arg(rows));
        return 0;
    } catch (const std::exception& e) {
        Err(QStringLiteral("nuvsim seed: ") + QString::fromUtf8(e.what()));
        return 1;
    }
}

// Shops are limited to 1..9999 because their IDs and computer names carry four digits (S0001,
// FLEET-PC-0001).
int FleetSetup(QStringList aArgs) {
    const QString location = TakeOption(aArgs, QStringLiteral("--database"));
    const auto kind =
        db::DriverKindFromName(TakeOption(aArgs, QStringLiteral("--driver"), QStringLiteral("sqlite")));
    bool okShops = false, okMembers = true;
    const int shops = TakeOption(aArgs, QStringLiteral("--shops")).toInt(&okShops);
    int members = 40;
    const QString membersText = TakeOption(aArgs, QStringLiteral("--members"));
    if (!membersText.isEmpty()) members = membersText.toInt(&okMembers);
    const QString secret =
        TakeOption(aArgs, QStringLiteral("--fleet-secret"), QString::fromLatin1(sim::kDefaultFleetSecret));
    if (location.isEmpty() || !kind || *kind == db::TDriverKind::SqlServer || !okShops || shops < 1 ||
        shops > 9999 || !okMembers || members < 1 || !aArgs.isEmpty()) {
        Err(QString::fromLatin1(kUsage));
        return 2;
    }
    try {
        db::TConnectParams params;
        if (*kind == db::TDriverKind::SQLite)
            params.Database = location;
        else
            params = db::TConnectParams::FromPgConnInfo(location);
        db::TSqlConnection conn;
        conn.Open(params);
        // Returns how many shops were new; the output line also gives the total asked for.
        const int added = sim::PrepareFleetHq(conn, shops, members, secret);
        Out(QStringLiteral("fleet: %1 shops registered at headquarters (%2 new)").arg(shops).arg(added));
        return 0;
    } catch (const std::exception& e) {
        Err(QStringLiteral("nuvsim fleet-setup: ") + QString::fromUtf8(e.what()));
        return 1;
    }
}

// Set only by the signal handler and polled by the edit loop; sig_atomic_t and volatile make that
// store and read well-defined across a signal.
volatile std::sig_atomic_t GStopEdits = 0;

void StopEdits(int) {
    GStopEdits = 1;
}

// Returns 2 for bad arguments, 1 on a database error, and 0 when the time ran out or a signal
// stopped it.
int Edit(QStringList aArgs) {
    const QString location = TakeOption(aArgs, QStringLiteral("--database"));
    const auto kind =
        db::DriverKindFromName(TakeOption(aArgs, QStringLiteral("--driver"), QStringLiteral("sqlite")));
    sim::TSimOptions options;
    options.ShopID = TakeOption(aArgs, QStringLiteral("--shop"), QStringLiteral("S01"));
    bool okSeconds = false, okInterval = true, okEach = true, okSeed = true;
    const double seconds = TakeOption(aArgs, QStringLiteral("--seconds")).toDouble(&okSeconds);
    const int interval =
        TakeOption(aArgs, QStringLiteral("--interval"), QStringLiteral("100")).toInt(&okInterval);
    // An --each of 0 means every waiting checkout is edited in each round.
    const int each = TakeOption(aArgs, QStringLiteral("--each"), QStringLiteral("0")).toInt(&okEach);
    const QString seedText = TakeOption(aArgs, QStringLiteral("--seed"));
    if (!seedText.isEmpty()) options.Seed = seedText.toULongLong(&okSeed);
    if (location.isEmpty() || !kind || *kind == db::TDriverKind::SqlServer || !okSeconds || seconds <= 0 ||
        !okInterval || interval < 1 || !okEach || each < 0 || !okSeed || options.ShopID.isEmpty() ||
        !aArgs.isEmpty()) {
        Err(QString::fromLatin1(kUsage));
        return 2;
    }
    try {
        db::TConnectParams params;
        if (*kind == db::TDriverKind::SQLite) {
            params.Database = location;
            // The SQLite connection waits up to 30 s for a lock held by another connection instead
            // of failing at once.
            params.BusyTimeoutMs = 30000;
        } else {
            params = db::TConnectParams::FromPgConnInfo(location);
        }
        db::TSqlConnection conn;
        conn.Open(params);
        sim::TSimCashier cashier(conn, options);
        // The handlers go in only after the database opened, and they are put back to default
        // before printing, so a signal outside the loop ends the process as usual.
        std::signal(SIGINT, StopEdits);
        std::signal(SIGTERM, StopEdits);
        const auto started = std::chrono::steady_clock::now();
        const auto until = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(seconds));
        // A generator of its own for picking checkouts, seeded from --seed, so the shuffle is
        // repeatable for the same list.
        std::mt19937_64 pick(options.Seed);
        std::set<QString> edited;
        int gone = 0;
        auto next = started;
        while (!GStopEdits && std::chrono::steady_clock::now() < until) {
            QStringList waiting = cashier.WaitingCheckouts();
            // Shuffles and keeps the first --each IDs, so a long waiting list gets a random subset
            // each round.
            if (each > 0 && waiting.size() > each) {
                std::shuffle(waiting.begin(), waiting.end(), pick);
                waiting = waiting.mid(0, each);
            }
            for (const QString& id : waiting) {
                if (GStopEdits) break;
                // An empty result means the checkout no longer waited when its turn came (uploaded
                // or changed in between); nothing was edited.
                if (cashier.EditCheckout(id).isEmpty()) {
                    ++gone;
                } else {
                    edited.insert(id);
                }
            }
            // Rounds are planned a fixed --interval apart from the start. When a round overruns,
            // the next one starts at once instead of bursting to catch up. Example: interval 100
            // ms and a 250 ms round: next lies in the past, is set to now, and the next round
            // starts immediately.
            next += std::chrono::milliseconds(interval);
            const auto now = std::chrono::steady_clock::now();
            if (next < now) next = now;
            while (!GStopEdits && std::chrono::steady_clock::now() < next) QThread::msleep(5);
        }
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        Out(QStringLiteral("edits: %1 (checkouts edited: %2; no longer waiting when their turn came: %3)")
                .arg(cashier.Edits())
                .arg(edited.size())
                .arg(gone));
        return 0;
    } catch (const std::exception& e) {
        Err(QStringLiteral("nuvsim edit: ") + QString::fromUtf8(e.what()));
        return 1;
    }
}

// The fleet the signal handler stops; null outside Run().
sim::TFleet* GRunningFleet = nullptr;

void StopFleet(int) {
    if (GRunningFleet) GRunningFleet->Stop();
}

// Returns 2 for bad arguments, 1 when a shop did not start, a checkout was not checked at
// headquarters at the end, or an exception came, and 0 otherwise.
int Fleet(QStringList aArgs) {
    sim::TFleetOptions o;
    bool ok = true;
    // An absent option gives the default. A text that does not parse or is negative clears ok,
    // which sends the usage text. Values are truncated where an int is needed: --shops 2.7 gives
    // 2.
    const auto number = [&](const QString& aName, double aDefault) {
        const QString text = TakeOption(aArgs, aName);
        if (text.isEmpty()) return aDefault;
        bool good = false;
        const double value = text.toDouble(&good);
        if (!good || value < 0) ok = false;
        return value;
    };
    o.Shops = static_cast<int>(number(QStringLiteral("--shops"), 0));
    const QString hq = TakeOption(aArgs, QStringLiteral("--hq"));
    o.User = TakeOption(aArgs, QStringLiteral("--user"), QStringLiteral("shop01"));
    o.Password = TakeOption(aArgs, QStringLiteral("--password"), QStringLiteral("demo-secret"));
    o.Key = TakeOption(aArgs, QStringLiteral("--key"));
    o.FleetSecret =
        TakeOption(aArgs, QStringLiteral("--fleet-secret"), QString::fromLatin1(sim::kDefaultFleetSecret));
    QString work = TakeOption(aArgs, QStringLiteral("--work"));
    o.RatePerHour = number(QStringLiteral("--rate"), 20);
    // --minutes is converted to seconds: the default 5 gives 300, the options' RunSeconds.
    o.RunSeconds = 60 * number(QStringLiteral("--minutes"), 5);
    o.DrainSeconds = number(QStringLiteral("--drain"), 120);
    o.RampSeconds = number(QStringLiteral("--ramp"), 10);
    o.ReportSeconds = number(QStringLiteral("--report"), 60);
    o.Seed = static_cast<std::uint64_t>(number(QStringLiteral("--seed"), 1));
    o.Workers = static_cast<int>(number(QStringLiteral("--workers"), 0));
    o.FirstShop = static_cast<int>(number(QStringLiteral("--first"), 1));
    // Splits at the last colon, so "::1:9000" gives the host "::1" and port 9000; a missing colon
    // or ":9000" leaves the host empty and is refused.
    const int colon = static_cast<int>(hq.lastIndexOf(u':'));
    o.Host = colon > 0 ? hq.left(colon) : QString();
    bool okPort = false;
    o.Port = colon > 0 ? hq.mid(colon + 1).toInt(&okPort) : 0;
    // The last shop's index must stay within four digits; reports closer than 1 s apart are
    // refused.
    if (!ok || o.Shops < 1 || o.FirstShop < 1 || o.FirstShop + o.Shops - 1 > 9999 || o.Host.isEmpty() ||
        !okPort || o.Port <= 0 || o.Port > 65535 || o.User.isEmpty() || o.ReportSeconds < 1 ||
        !aArgs.isEmpty()) {
        Err(QString::fromLatin1(kUsage));
        return 2;
    }
    // Without --work the shops run in a temporary folder that QTemporaryDir removes when it goes
    // out of scope at the end of this function; a given --work folder is kept.
    std::optional<QTemporaryDir> temporary;
    if (work.isEmpty()) {
        temporary.emplace(QDir::temp().filePath(QStringLiteral("nuv-fleet.XXXXXX")));
        if (!temporary->isValid()) {
            Err(QStringLiteral("nuvsim fleet: cannot make a temporary folder"));
            return 1;
        }
        work = temporary->path();
    }
    o.WorkFolder = QDir(work).absolutePath();
    try {
        // The rules' log file goes to the work folder ("log/").
        QDir().mkpath(o.WorkFolder);
        // The current folder must be the work folder before the logger starts, so the relative
        // "log/" folder lands there.
        QDir::setCurrent(o.WorkFolder);
        TNuvLogger::InitSynLog();
        // Each report line is flushed at once, so piped output shows the figures as the run goes.
        sim::TFleet fleet(o, [](const QString& aLine) {
            Out(aLine);
            std::fflush(stdout);
        });
        // The pointer is set before the handlers are installed, so a signal that arrives early
        // already finds the fleet.
        GRunningFleet = &fleet;
        std::signal(SIGINT, StopFleet);
        std::signal(SIGTERM, StopFleet);
        const sim::TFleetSummary summary = fleet.Run();
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        GRunningFleet = nullptr;
        TNuvLogger::Flush();
        // Every written checkout must have been checked at headquarters and none may still be
        // waiting for upload.
        const bool allUp = summary.Lag.Written == summary.Lag.Verified && summary.Lag.Behind == 0;
        // Shops that did not start are reported first; only when all started is the lag checked.
        if (summary.Started != summary.Shops) {
            Err(QStringLiteral("nuvsim fleet: %1 of %2 shops did not start")
                    .arg(summary.Shops - summary.Started)
                    .arg(summary.Shops));
            return 1;
        }
        if (!allUp) {
            Err(QStringLiteral("nuvsim fleet: %1 of %2 checkouts not at headquarters and checked at the end")
                    .arg(summary.Lag.Written - summary.Lag.Verified)
                    .arg(summary.Lag.Written));
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        GRunningFleet = nullptr;
        Err(QStringLiteral("nuvsim fleet: ") + QString::fromUtf8(e.what()));
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty() || args.front() == QStringLiteral("help") ||
        args.front() == QStringLiteral("--help")) {
        Err(QString::fromLatin1(kUsage));
        return args.isEmpty() ? 2 : 0;
    }
    const QString command = args.takeFirst();
    if (command == QStringLiteral("write")) return Write(args);
    if (command == QStringLiteral("seed")) return Seed(args);
    if (command == QStringLiteral("edit")) return Edit(args);
    if (command == QStringLiteral("fleet-setup")) return FleetSetup(args);
    if (command == QStringLiteral("fleet")) return Fleet(args);
    Err(QStringLiteral("nuvsim: unknown command '%1'").arg(command));
    Err(QString::fromLatin1(kUsage));
    return 2;
}
