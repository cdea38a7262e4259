// Load on the headquarters server: N simulated shops, each with its own session (over a few shared
// channels), making the calls of a shop's minute (modify-log read, counter exchange and update index,
// keep-alive ping, server time) against a real nuvhq child process on 127.0.0.1 over SQLite (and
// PostgreSQL when NUV_TEST_PG holds a connection string). Two ways of calling:
//  - cadence: every shop runs its minute's calls once per period (default 10 s: six times the real rate),
//    spread over the period; the figure that matters is p99 latency with no refusal;
//  - flat out: every shop calls back to back (the saturation figure).
// Prints calls/s, p50/p99 latency, refusals (must be 0) and nuvhq's resident memory (now and peak).
// Usage: bench_hq [seconds per run, default 10] [shop counts, default 50,200,1000]
//        bench_hq sessions [seconds per run, default 10] [sessions open, default 20000]
//        bench_hq instances [seconds per run, default 10]
// The second form measures what open sessions cost a call: 200 shops flat out while only their 200 sessions
// exist, then again after the rest have connected (and stay idle), side by side (goal: the second at
// least 90% of the first). The third, on PostgreSQL only (NUV_TEST_PG): 200 shops flat out against one
// nuvhq, then against two on the same database (half the client threads on each; every session opened on
// the first, so the second serves sessions it never made), with calls/s, p50/p99 and the database
// connections held, side by side.
#include "config/NuvDesUnt.h"
#include "hq/HqPasswordUnt.h"
#include "hq/HqRegistryUnt.h"
#include "platform/db/SqlConnection.h"
#include "platform/rpc/RpcWireCodec.h"
#include "rpc.grpc.pb.h"
#include "schema/SchemaDdl.h"
#include "schema/SchemaHints.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace nuv;
using Clock = std::chrono::steady_clock;
using TInputs = std::vector<std::pair<const char*, rpc::TRpcValue>>;

// Number of gRPC channels per nuvhq. During connect and warm-up, thread t uses channel t % 8, so
// four threads share each channel.
constexpr int kChannels = 8;
// Threads used by every phase: connecting, warm-up and each run.
constexpr int kClientThreads = 32;

// Session stays empty when that shop's Connect failed, and its calls then go out with an empty
// session. LogIndex is advanced by ShopMinute from each modify-log reply.
struct TShopState {
    std::string Session;
    QString ShopID;
    std::int32_t LogIndex = 0;
};

// Reads a line such as "VmRSS:   123456 kB" from the Linux status file. stol skips the spaces and
// stops at " kB", giving 123456. The result is -1 when the file or key is absent, which Report's
// division by 1024 prints as 0.
long RssKB(qint64 aPid, const char* aKey) {
    std::ifstream status("/proc/" + std::to_string(aPid) + "/status");
    std::string line;
    const std::string key = std::string(aKey) + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return -1;
}

// Packs the command and its named inputs into one request. The 60 s deadline turns a stuck call
// into a failed status, counted as a refusal, instead of a hang.
grpc::Status Execute(nuv::wire::ServerMethods::Stub& aStub, const std::string& aSession, const char* aCommand,
                     const TInputs& aInputs, nuv::wire::ExecuteReply& aReply) {
    nuv::wire::ExecuteRequest request;
    request.set_session(aSession);
    request.set_command(aCommand);
    for (const auto& [name, value] : aInputs) {
        nuv::wire::Param* p = request.add_params();
        p->set_name(name);
        rpc::ValueToWire(value, *p->mutable_value());
    }
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
    return aStub.Execute(&context, request, &aReply);
}

// One run's results, filled by all client threads under a shared mutex. Seconds is set after the
// threads have joined.
struct TRunFigures {
    std::vector<double> LatencyUs;
    int Refused = 0;
    std::string FirstRefusal;
    double Seconds = 0;
    // The latency at percent aP of the calls, in microseconds.
    double Percentile(double aP) const {
        if (LatencyUs.empty()) return 0;
        std::vector<double> all = LatencyUs;
        std::sort(all.begin(), all.end());
        // The index is size * aP / 100, truncated and clamped to the last element. For example,
        // with 1000 latencies P99 is element 990 and P100 is element 999.
        return all[std::min(all.size() - 1, static_cast<size_t>(static_cast<double>(all.size()) * aP / 100))];
    }
};

// The calls of one shop's minute; the modify-log read goes on from where the last one ended.
void ShopMinute(nuv::wire::ServerMethods::Stub& aStub, TShopState& aShop, TRunFigures& aOut,
                std::mutex& aLock) {
    // The inputs are built once per minute, so the modify-log read sends the LogIndex left by the
    // previous minute.
    const rpc::TRpcValue shop = rpc::TRpcValue::FromString(aShop.ShopID);
    const struct {
        const char* Command;
        TInputs Inputs;
    } calls[] = {
        {"TConnectAliveRule.CheckSum",
         {{"a", rpc::TRpcValue::FromInt32(1)}, {"b", rpc::TRpcValue::FromInt32(2)}}},
        {"TSystemRule.SynchDateTime", {}},
        {"TSynServerRule.GetServerModifyLogByTables",
         {{"aShopID", shop}, {"aCurLogIndex", rpc::TRpcValue::FromInt32(aShop.LogIndex)}}},
        {"TSynServerRule.GetServerMaxUpdateIndex",
         {{"aTable", rpc::TRpcValue::FromString("T_GOODS")}, {"aShopID", shop}}},
        {"TBatchSynServerRule.BatchSynAutoID", {{"pvShopId", shop}, {"pvLocalData", rpc::TRpcValue()}}},
    };
    for (const auto& c : calls) {
        nuv::wire::ExecuteReply reply;
        const auto start = Clock::now();
        const grpc::Status status = Execute(aStub, aShop.Session, c.Command, c.Inputs, reply);
        // Only the Execute call is timed. The lock is taken afterwards, so waiting for it does not
        // count as latency.
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        // The lock serialises the shared latency vector and refusal counter. The shop state itself
        // is touched by one thread at a time, because every run hands each shop to a single
        // thread.
        std::lock_guard<std::mutex> guard(aLock);
        aOut.LatencyUs.push_back(us);
        if (!status.ok()) {
            // Refusals still add a latency and count in calls/s. Only the first refusal's message
            // is kept.
            if (aOut.Refused++ == 0) aOut.FirstRefusal = c.Command + (": " + status.error_message());
            continue;
        }
        // The log index moves only on a successful reply with a positive oMaxLogIndex. A zero or
        // missing value leaves it as it was.
        if (std::string(c.Command) == "TSynServerRule.GetServerModifyLogByTables")
            for (const auto& r : reply.results())
                if (r.name() == "oMaxLogIndex" && r.value().int32() > 0) aShop.LogIndex = r.value().int32();
    }
}

// Percentiles use index size * q, like TRunFigures::Percentile, and microseconds are divided by
// 1000 to give milliseconds. Memory is shown as VmRSS (now) and VmHWM (peak).
void Report(const char* aMode, int aShops, const TRunFigures& aRun, qint64 aPid) {
    std::vector<double> all = aRun.LatencyUs;
    std::sort(all.begin(), all.end());
    const auto at = [&](double aQ) {
        return all.empty() ? 0.0
                           : all[std::min(all.size() - 1, static_cast<size_t>(all.size() * aQ))] / 1000.0;
    };
    std::printf(
        "%-9s shops=%5d calls=%7zu calls/s=%8.0f p50=%7.2f ms p99=%7.2f ms refused=%d  nuvhq RSS=%ld MB "
        "(peak %ld MB)%s%s\n",
        aMode, aShops, all.size(), all.size() / aRun.Seconds, at(0.5), at(0.99), aRun.Refused,
        RssKB(aPid, "VmRSS") / 1024, RssKB(aPid, "VmHWM") / 1024,
        aRun.FirstRefusal.empty() ? "" : "  first: ", aRun.FirstRefusal.c_str());
    // Flushing after each line keeps progress visible when stdout is piped.
    std::fflush(stdout);
}

int Run(int argc, char** argv) {
    // "sessions": 200 busy shops with 200 sessions open, then with many open.
    const bool sessionsMode = argc > 1 && std::string(argv[1]) == "sessions";
    const bool instancesMode = argc > 1 && std::string(argv[1]) == "instances";
    if (sessionsMode || instancesMode) {
        --argc;
        ++argv;
    }
    constexpr int kBusy = 200;
    // atof returns 0 for a bad argument, and the clamp raises that to 1 s.
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 10.0;
    std::vector<int> counts{50, 200, 1000};
    // At least kBusy sessions are used. For example, "sessions 10 500" opens 500, while "sessions
    // 10 50" still opens 200.
    if (sessionsMode)
        counts = {argc > 2 ? std::max(kBusy, std::atoi(argv[2])) : 20000};
    else if (instancesMode)
        counts = {kBusy};
    else if (argc > 2) {
        counts.clear();
        // A non-numeric entry becomes 0 shops. maxShops below is the largest count, and that many
        // shops are seeded and connected.
        for (const QString& n : QString::fromLatin1(argv[2]).split(u',')) counts.push_back(n.toInt());
    }
    const int maxShops = *std::max_element(counts.begin(), counts.end());
    schema::InstallSchemaHints();

    // Driver and Location are written into nuvhq's ini. PgDrop is the PostgreSQL database name,
    // empty for SQLite. It decides both whether the database is dropped at the end and whether
    // database connections are counted.
    struct TTarget {
        const char* Name;
        db::TConnectParams Params;
        QString Driver;
        QString Location;
        QString PgDrop;
    };
    QTemporaryDir dir;
    std::vector<TTarget> targets;
    if (!instancesMode) {
        TTarget t{"SQLite", {}, QStringLiteral("SQLITE"), dir.filePath(QStringLiteral("hq.db")), {}};
        t.Params.Kind = db::TDriverKind::SQLite;
        t.Params.Database = t.Location;
        t.Params.CreateIfMissing = true;
        targets.push_back(t);
    }
    const QString pg = qEnvironmentVariable("NUV_TEST_PG");
    db::TConnectParams pgAdmin;
    if (!pg.isEmpty()) {
        pgAdmin = db::TConnectParams::FromPgConnInfo(pg);
        // A fresh name each run from the first 12 hex digits of a UUID, so runs do not collide.
        const QString name =
            QStringLiteral("nuv_bench_hq_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        db::TSqlConnection admin;
        admin.Open(pgAdmin);
        admin.ExecNative(QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8'").arg(name));
        TTarget t{"PostgreSQL", pgAdmin, QStringLiteral("PG"), {}, name};
        t.Params.Database = name;
        // A libpq keyword string for nuvhq. The port falls back to 5432 when none was given, and
        // the password is added only when set.
        t.Location = QStringLiteral("host=%1 port=%2 user=%3 dbname=%4")
                         .arg(pgAdmin.Server)
                         .arg(pgAdmin.Port ? pgAdmin.Port : 5432)
                         .arg(pgAdmin.User, name);
        if (!pgAdmin.Password.isEmpty()) t.Location += QStringLiteral(" password=") + pgAdmin.Password;
        targets.push_back(t);
    }

    if (instancesMode && targets.empty()) {
        std::printf("bench_hq instances: PostgreSQL only (NUV_TEST_PG not set)\n");
        return 0;
    }
    for (const TTarget& target : targets) {
        {
            db::TSqlConnection hq;
            hq.Open(target.Params);
            schema::CreateSchema(hq, schema::TRole::Hq);
            db::TTransaction tx(hq);
            // Shop i becomes "S" plus at least 4 digits (i = 7 gives S0007), with computer "PC-7"
            // keyed by the hash of "bench-key-7". connectShops sends the same plain key and
            // computer id for that shop.
            for (int i = 1; i <= maxShops; ++i) {
                const QString shop = QStringLiteral("S%1").arg(i, 4, 10, QLatin1Char('0'));
                hq.Exec(QStringLiteral("insert into T_SHOP (F_ID, F_NAME) values (:id, :name)"),
                        {{QStringLiteral("id"), shop}, {QStringLiteral("name"), shop}});
                // Each computer with a key of its own, as "nuvctl hq register" gives it.
                hq.Exec(
                    QStringLiteral(
                        "insert into T_COMPUTERLIST (F_INSTALLATIONID, F_SHOPID, F_KEYHASH) values "
                        "(:pc, :shop, :key)"),
                    {{QStringLiteral("pc"), QStringLiteral("PC-%1").arg(i)},
                     {QStringLiteral("shop"), shop},
                     {QStringLiteral("key"), hq::ComputerKeyHash(QStringLiteral("bench-key-%1").arg(i))}});
            }
            // 200 goods rows give GetServerMaxUpdateIndex on T_GOODS data to work on.
            for (int i = 1; i <= 200; ++i)
                hq.Exec(QStringLiteral("insert into T_GOODS (F_ID, F_NAME) values (:id, :name)"),
                        {{QStringLiteral("id"), QStringLiteral("G%1").arg(i)},
                         {QStringLiteral("name"), QStringLiteral("goods")}});
            hq.Exec(QStringLiteral(
                "insert into T_AUTOID (F_ID, F_TYPE, F_VALUE) values ('T_MEMBERBYTIME', 1, 100)"));
            // All seeding is committed in one transaction.
            tx.Commit();
        }
        const QString ini = dir.filePath(QStringLiteral("nuvhq-%1.ini").arg(target.Name));
        QFile file(ini);
        file.open(QIODevice::WriteOnly);
        // Port=0 leaves the choice of port to nuvhq, which startServer reads back from its banner.
        // User "shop" gets the hash of "pw", matching what Connect sends.
        file.write(QStringLiteral(
                       "[Database]\r\nDriver=%1\r\nDatabase=%2\r\n[Listen]\r\nHost=127.0.0.1\r\nPort=0\r\n"
                       "[Auth]\r\n[Users]\r\nshop=%3\r\n")
                       .arg(target.Driver, target.Location, hq::HashPassword(QStringLiteral("pw")))
                       .toUtf8());
        file.close();
        // The file is limited to owner read/write. It holds a password hash and, for PostgreSQL,
        // possibly the database password.
        QFile::setPermissions(ini, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        // Starts nuvhq with aIni; its address, empty when it did not start.
        const auto startServer = [&](QProcess& aServer, const QString& aIni) -> std::string {
            aServer.setWorkingDirectory(dir.path());
            aServer.start(QStringLiteral(NUVHQ_PATH), {QStringLiteral("--config"), aIni});
            QString banner;
            while (!banner.contains(u'\n') && aServer.waitForReadyRead(30000))
                banner += QString::fromUtf8(aServer.readAllStandardOutput());
            const auto match =
                QRegularExpression(QStringLiteral("listening on ([0-9.]+):(\\d+)")).match(banner);
            if (!match.hasMatch()) {
                std::fprintf(stderr, "nuvhq did not start: %s %s\n", banner.toUtf8().constData(),
                             aServer.readAllStandardError().constData());
                return {};
            }
            return "127.0.0.1:" + match.captured(2).toStdString();
        };
        QProcess server;
        const std::string address = startServer(server, ini);
        if (address.empty()) return 1;
        const qint64 pid = server.processId();
        std::printf("== nuvhq on %s, %d client threads, %d channels, %.0f s per run\n", target.Name,
                    kClientThreads, kChannels, seconds);

        // Each channel gets a local subchannel pool, so the eight channels do not share one
        // connection from gRPC's global pool.
        const auto makeStubs = [](const std::string& aAddress) {
            std::vector<std::unique_ptr<nuv::wire::ServerMethods::Stub>> out;
            for (int i = 0; i < kChannels; ++i) {
                grpc::ChannelArguments args;
                args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
                out.push_back(nuv::wire::ServerMethods::NewStub(
                    grpc::CreateCustomChannel(aAddress, grpc::InsecureChannelCredentials(), args)));
            }
            return out;
        };
        std::vector<std::unique_ptr<nuv::wire::ServerMethods::Stub>> stubs = makeStubs(address);
        // The stubs a run's client thread t calls through: calling[t % calling.size()].
        std::vector<nuv::wire::ServerMethods::Stub*> calling;
        for (const auto& stub : stubs) calling.push_back(stub.get());
        // Index i holds shop "S" + (i + 1), matching the seeded rows.
        std::vector<TShopState> shops(static_cast<size_t>(maxShops));
        // Connects shops [aFrom, aTo).
        const auto connectShops = [&](int aFrom, int aTo) {
            const auto start = Clock::now();
            // Each connect's time, in the order they were made: the last ones meet every session made before.
            std::vector<double> connectMs(static_cast<size_t>(aTo - aFrom), 0.0);
            std::atomic<int> next{aFrom}, failed{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < kClientThreads; ++t)
                threads.emplace_back([&, t] {
                    // Each thread claims the next index from the shared counter until aTo is
                    // reached, so each shop is connected once.
                    for (int i = next++; i < aTo; i = next++) {
                        TShopState& s = shops[static_cast<size_t>(i)];
                        s.ShopID = QStringLiteral("S%1").arg(i + 1, 4, 10, QLatin1Char('0'));
                        nuv::wire::ConnectRequest request;
                        request.set_user_name("shop");
                        request.set_password("pw");
                        request.set_shop_id(
                            VardEncryText(QStringLiteral("PC-%1").arg(i + 1), SettingsKey()).toStdString());
                        request.set_app_type("Synchronization");
                        request.set_middlewares_key(QStringLiteral("bench-key-%1").arg(i + 1).toStdString());
                        grpc::ClientContext context;
                        nuv::wire::ConnectReply reply;
                        const auto begun = Clock::now();
                        // This Connect sets no deadline, unlike Execute's calls.
                        if (stubs[static_cast<size_t>(t % kChannels)]
                                ->Connect(&context, request, &reply)
                                .ok())
                            s.Session = reply.session();
                        else
                            ++failed;
                        connectMs[static_cast<size_t>(i - aFrom)] =
                            std::chrono::duration<double, std::milli>(Clock::now() - begun).count();
                    }
                });
            for (auto& th : threads) th.join();
            // Takes the upper median for an even count. For example, for 4 values it takes the
            // element at index 2 after sorting.
            const auto median = [&](std::size_t aFrom, std::size_t aTo) {
                std::vector<double> part(connectMs.begin() + static_cast<std::ptrdiff_t>(aFrom),
                                         connectMs.begin() + static_cast<std::ptrdiff_t>(aTo));
                std::sort(part.begin(), part.end());
                return part.empty() ? 0.0 : part[part.size() / 2];
            };
            // Compares the first and last 1000 connects. With 200 or fewer, both windows cover the
            // same connects.
            const std::size_t edge = std::min<std::size_t>(1000, connectMs.size());
            std::printf(
                "connect   shops=%5d in %.2f s, failed=%d (one password hashing, then the login cache); "
                "p50 of the first %zu %.2f ms, of the last %zu %.2f ms\n",
                aTo - aFrom, std::chrono::duration<double>(Clock::now() - start).count(), failed.load(), edge,
                median(0, edge), edge, median(connectMs.size() - edge, connectMs.size()));
            return failed.load();
        };
        // The sessions form connects only the 200 busy shops here, and the rest are connected
        // later between its two runs.
        const int connected = sessionsMode ? kBusy : maxShops;
        connectShops(0, connected);

        {
            // Every worker opens its connections and every shop reads the modify log once, as after a start.
            TRunFigures warm;
            std::mutex lock;
            std::atomic<int> next{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < kClientThreads; ++t)
                threads.emplace_back([&, t] {
                    for (int i = next++; i < connected; i = next++)
                        ShopMinute(*stubs[static_cast<size_t>(t % kChannels)], shops[static_cast<size_t>(i)],
                                   warm, lock);
                });
            for (auto& th : threads) th.join();
            std::printf("warm-up   shops=%5d calls=%zu refused=%d\n", connected, warm.LatencyUs.size(),
                        warm.Refused);
        }

        // One run of aCount shops (the first ones), flat out or at cadence.
        const auto runShops = [&](int aCount, bool aFlatOut) {
            const int count = aCount;
            const bool flatOut = aFlatOut;
            {
                TRunFigures run;
                std::mutex lock;
                const auto start = Clock::now();
                const auto end = start + std::chrono::duration<double>(seconds);
                // Cadence: shop i runs its minute at start + (i / count) * period, then every period.
                const double period = seconds;
                std::atomic<int> next{0};
                std::vector<std::thread> threads;
                for (int t = 0; t < kClientThreads; ++t)
                    threads.emplace_back([&, t] {
                        // calling normally holds the 8 first-server stubs. After instances mode
                        // rebuilds it with 16 alternating entries, even threads call the first
                        // nuvhq and odd threads the second.
                        auto& stub = *calling[static_cast<size_t>(t) % calling.size()];
                        if (flatOut) {
                            // Thread t owns shops t, t + 32, and so on. For count 50, threads 0 to
                            // 17 have two shops and 18 to 31 have one. Below 32 shops some threads
                            // stay idle.
                            while (Clock::now() < end)
                                for (int i = t; i < count && Clock::now() < end; i += kClientThreads)
                                    ShopMinute(stub, shops[static_cast<size_t>(i)], run, lock);
                            return;
                        }
                        for (int i = next++; i < count; i = next++) {
                            // At cadence each shop runs its minute once in the run. For count 200
                            // and 10 s, shop 50 is due at 2.5 s.
                            const auto due = start + std::chrono::duration<double>(period * i / count);
                            std::this_thread::sleep_until(due);
                            ShopMinute(stub, shops[static_cast<size_t>(i)], run, lock);
                        }
                    });
                for (auto& th : threads) th.join();
                // Wall time until the last thread ends. At cadence this includes the sleeps and
                // any calls that finish after the period.
                run.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
                Report(flatOut ? "flat-out" : "cadence", count, run, pid);
                return run;
            }
        };

        // Server connections to the bench's database now.
        const auto databaseConnections = [&]() -> long {
            if (target.PgDrop.isEmpty()) return -1;
            db::TSqlConnection admin;
            admin.Open(pgAdmin);
            return admin
                .SelectOne(QStringLiteral("select count(*) from pg_stat_activity where datname = :d"),
                           {{QStringLiteral("d"), target.PgDrop}})
                .toLongLong();
        };
        // Calls per second. A zero duration gives 0 instead of dividing.
        const auto rate = [](const TRunFigures& aRun) {
            return aRun.Seconds > 0 ? static_cast<double>(aRun.LatencyUs.size()) / aRun.Seconds : 0.0;
        };
        if (instancesMode) {
            const TRunFigures one = runShops(kBusy, true);
            const long oneConnections = databaseConnections();
            const QString secondIni = dir.filePath(QStringLiteral("nuvhq-second.ini"));
            {
                QFile first(ini);
                first.open(QIODevice::ReadOnly);
                QByteArray text = first.readAll();
                // Depends on the first ini containing "Port=0\r\n" exactly as written above. The
                // copy differs only by InstanceName.
                text.replace("Port=0\r\n", "Port=0\r\nInstanceName=second\r\n");
                QFile second(secondIni);
                second.open(QIODevice::WriteOnly | QIODevice::Truncate);
                second.write(text);
            }
            QFile::setPermissions(secondIni, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            QProcess secondServer;
            const std::string secondAddress = startServer(secondServer, secondIni);
            if (secondAddress.empty()) return 1;
            std::vector<std::unique_ptr<nuv::wire::ServerMethods::Stub>> secondStubs =
                makeStubs(secondAddress);
            // The first server's stubs stay alive in stubs. Only the routing list is rebuilt, and
            // shops keep the sessions opened on the first server.
            calling.clear();
            for (int i = 0; i < kChannels; ++i) {
                calling.push_back(stubs[static_cast<size_t>(i)].get());
                calling.push_back(secondStubs[static_cast<size_t>(i)].get());
            }
            const TRunFigures two = runShops(kBusy, true);
            const long twoConnections = databaseConnections();
            std::printf(
                "instances %d busy shops flat out: one nuvhq %.0f calls/s (p50 %.1f ms, p99 %.1f ms, %ld "
                "database "
                "connections) | two nuvhq %.0f calls/s (p50 %.1f ms, p99 %.1f ms, %ld database connections) "
                "= "
                "%.0f%%\n",
                kBusy, rate(one), one.Percentile(50) / 1000, one.Percentile(99) / 1000, oneConnections,
                rate(two), two.Percentile(50) / 1000, two.Percentile(99) / 1000, twoConnections,
                rate(one) > 0 ? 100.0 * rate(two) / rate(one) : 0.0);
            std::fflush(stdout);
            // The second server is stopped here. The first is stopped with the rest after this
            // branch.
            secondServer.terminate();
            secondServer.waitForFinished(30000);
        } else if (sessionsMode) {
            const TRunFigures few = runShops(kBusy, true);
            // The extra shops are connected but run no calls, so the second run measures the 200
            // busy shops alongside idle sessions.
            const int failed = connectShops(kBusy, maxShops);
            const TRunFigures many = runShops(kBusy, true);
            const double a = static_cast<double>(few.LatencyUs.size()) / few.Seconds;
            const double b = static_cast<double>(many.LatencyUs.size()) / many.Seconds;
            std::printf(
                "sessions  %d busy shops flat out: %d open %.0f calls/s | %d open %.0f calls/s (%d connects "
                "failed) = %.0f%% (goal >= 90%%)\n",
                kBusy, kBusy, a, maxShops, b, failed, a > 0 ? 100.0 * b / a : 0.0);
            std::fflush(stdout);
        } else {
            for (int count : counts)
                for (const bool flatOut : {false, true}) {
                    // Flat-out runs are skipped above 200 shops, while cadence runs cover every
                    // count.
                    if (flatOut && count > 200) continue;  // saturation is already shown with fewer shops
                    runShops(count, flatOut);
                }
        }
        // On Unix terminate sends SIGTERM. The time printed below is how long nuvhq took to exit,
        // up to 30 s.
        server.terminate();
        const auto stopStart = Clock::now();
        server.waitForFinished(30000);
        std::printf("SIGTERM to exit: %.2f s\n",
                    std::chrono::duration<double>(Clock::now() - stopStart).count());
        if (!target.PgDrop.isEmpty()) {
            db::TSqlConnection admin;
            admin.Open(pgAdmin);
            // WITH (FORCE) ends connections nuvhq may have left behind, so the drop is not
            // refused.
            admin.ExecNative(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(target.PgDrop));
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        // ExceptionMessage turns the exception into text for the one-line error. The exit code is
        // then 1.
        std::fprintf(stderr, "bench_hq: %s\n", nuv::ExceptionMessage(e).toUtf8().constData());
        return 1;
    }
}
