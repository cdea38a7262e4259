// Remote-call figures, each beside a baseline measured in the same run:
//  1. "TConnectAliveRule.CheckSum" through our client (command object, catalogue checks, session) and the
//     headquarters server, against a bare gRPC unary echo carrying the same request bytes: calls per
//     second and p50/p99 latency, with one client and with four at once.
//  2. Fetching a 10,000-row table as a data packet ("TSynServerRule.GetServerDataByTableName"), against
//     selecting the same rows into a packet on the server's database directly.
// Usage: bench_rpc [seconds per measurement, default 5]
#include "bench_echo.grpc.pb.h"
#include "data/EngineContextUnt.h"
#include "hq/HqConfigUnt.h"
#include "hq/HqPasswordUnt.h"
#include "hq/HqRuleHandlersUnt.h"
#include "hq/HqServerUnt.h"
#include "platform/db/SelectPacket.h"
#include "platform/db/SqlConnection.h"
#include "platform/rpc/RpcCommand.h"
#include "platform/rpc/RpcWireCodec.h"
#include "schema/SchemaDdl.h"
#include "schema/SchemaHints.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The baseline handler copies the request payload back unchanged, so its cost is gRPC's transport
// and protobuf work alone.
class TEchoService final : public nuv::bench::Echo::Service {
    grpc::Status Echo(grpc::ServerContext*, const nuv::bench::EchoMessage* aRequest,
                      nuv::bench::EchoMessage* aReply) override {
        aReply->set_payload(aRequest->payload());
        return grpc::Status::OK;
    }
};

// Throughput and the p50 and p99 latencies in microseconds; all stay zero when no call was timed.
struct TFigures {
    double CallsPerSecond = 0;
    double P50Us = 0;
    double P99Us = 0;
};

using TClientFactory = std::function<std::function<void()>()>;

// Merges each thread's latencies into one sorted list for the percentiles. It takes the largest
// per-thread sum as the elapsed time: two threads of 1000 calls summing 0.5 s and 0.6 s give 2000
// / 0.6 ≈ 3333 calls/s.
TFigures Figures(const std::vector<std::vector<double>>& aLatencies) {
    std::vector<double> all;
    double busiest = 0;
    for (const auto& l : aLatencies) {
        all.insert(all.end(), l.begin(), l.end());
        double sum = 0;
        for (double v : l) sum += v;
        busiest = std::max(busiest, sum);
    }
    TFigures f;
    // With no samples it returns zeros instead of dividing by zero or indexing an empty list.
    if (all.empty()) return f;
    std::sort(all.begin(), all.end());
    // Each thread calls back to back, so the busiest thread's time is the time the calls took.
    f.CallsPerSecond = static_cast<double>(all.size()) / (busiest / 1e6);
    // The middle sample: with 200 samples, index 100 of the sorted list.
    f.P50Us = all[all.size() / 2];
    // With 200 samples the index is 198, and with 1 sample it is 0.
    f.P99Us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    return f;
}

// Runs both kinds of call on aThreads threads for aSeconds, each thread alternating blocks of 50 calls of
// one kind and of the other, so that whatever else the machine does falls on both alike.
std::pair<TFigures, TFigures> Measure(int aThreads, double aSeconds, const TClientFactory& aFirst,
                                      const TClientFactory& aSecond) {
    // Each thread writes only its own vector, so no locking is needed; the vectors are read only
    // after every thread has joined.
    std::vector<std::vector<double>> first(static_cast<size_t>(aThreads));
    std::vector<std::vector<double>> second(static_cast<size_t>(aThreads));
    std::vector<std::thread> threads;
    // One deadline for all threads, taken before they start, so warm-up calls use part of the
    // measured seconds.
    const auto end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(aSeconds));
    for (int t = 0; t < aThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread builds its own clients from the factories, so connections and channels
            // are never shared between threads.
            std::function<void()> calls[2] = {aFirst(), aSecond()};
            std::vector<double>* out[2] = {&first[static_cast<size_t>(t)], &second[static_cast<size_t>(t)]};
            // 300 untimed calls of each kind open connections and warm caches before any sample is
            // kept.
            for (auto& call : calls)
                for (int i = 0; i < 300; ++i) call();
            // Even blocks time the first kind and odd blocks the second. The deadline is checked
            // only between blocks, so a thread can run up to 50 calls past it.
            for (int block = 0; Clock::now() < end; ++block) {
                const int side = block % 2;
                for (int i = 0; i < 50; ++i) {
                    const auto before = Clock::now();
                    calls[side]();
                    out[side]->push_back(
                        std::chrono::duration<double, std::micro>(Clock::now() - before).count());
                }
            }
        });
    // The threads must all finish before Figures reads their vectors.
    for (auto& t : threads) t.join();
    return {Figures(first), Figures(second)};
}

void Print(const char* aName, const TFigures& aFigures) {
    std::printf("  %-34s %10.0f calls/s   p50 %8.1f us   p99 %8.1f us\n", aName, aFigures.CallsPerSecond,
                aFigures.P50Us, aFigures.P99Us);
}

// One untimed run, then aRuns timed runs sorted; with 7 runs the result is index 3, the
// fourth-fastest. aRuns must be at least 1.
double MedianMs(int aRuns, const std::function<void()>& aRun) {
    std::vector<double> ms;
    aRun();  // warm-up
    for (int i = 0; i < aRuns; ++i) {
        const auto before = Clock::now();
        aRun();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The argument is clamped to at least 0.5 s; text that atof cannot read gives 0 and so becomes
    // 0.5.
    const double seconds = argc > 1 ? std::max(0.5, std::atof(argv[1])) : 5.0;
    using namespace nuv;

    // The database file lives in a temporary directory that is removed when dir goes out of scope
    // at the end of main.
    QTemporaryDir dir;
    schema::InstallSchemaHints();
    db::TConnectParams params;
    params.Database = dir.filePath(QStringLiteral("hq.db"));
    params.CreateIfMissing = true;
    db::TSqlConnection hqDb;
    hqDb.Open(params);
    schema::CreateSchema(hqDb, schema::TRole::Hq);
    constexpr int kRows = 10000;
    {
        // All 10,000 inserts go into one transaction, committed before the server opens the same
        // file.
        db::TTransaction transaction(hqDb);
        for (int i = 0; i < kRows; ++i)
            hqDb.Exec(
                QStringLiteral("insert into T_GOODS (F_ID, F_NAME, F_TYPE, F_UNIT, F_PRICE, F_REMARK) values "
                               "(:F_ID, :F_NAME, '足疗', '钟', :F_PRICE, '会员价')"),
                {{QStringLiteral("F_ID"), QStringLiteral("G%1").arg(i, 6, 10, QLatin1Char('0'))},
                 {QStringLiteral("F_NAME"), QStringLiteral("项目 %1").arg(i)},
                 {QStringLiteral("F_PRICE"), 88.5 + i % 100}});
        transaction.Commit();
    }

    hq::THqConfig config;
    config.Driver = QStringLiteral("SQLITE");
    config.Database = params.Database;
    // The password is stored hashed; the client sends "pw" in connectParams below.
    config.Users[QStringLiteral("bench")] = hq::HashPassword(QStringLiteral("pw"), 1000);
    config.MiddleWaresKeys = {QStringLiteral("key")};
    // A tool of headquarters (no shop computer): the bench measures the remote calls, not a shop's
    // confinement.
    config.ChainUsers = {QStringLiteral("bench")};
    hq::THqServer server(config);
    hq::InstallRuleHandlers(server);
    server.Start();
    // The port is read after Start, which must come first.
    const QStringList connectParams{QStringLiteral("Port=%1").arg(server.Port()),
                                    QStringLiteral("HostName=127.0.0.1"),
                                    QStringLiteral("User_Name=bench"),
                                    QStringLiteral("Password=pw"),
                                    QStringLiteral("ShopID="),
                                    QStringLiteral("AppType=Synchronization"),
                                    QStringLiteral("CommunicationProtocol=tcp/ip"),
                                    QStringLiteral("DatasnapContext=datasnap/"),
                                    QStringLiteral("MiddleWaresKey=key"),
                                    QStringLiteral("Version=")};

    TEchoService echo;
    grpc::ServerBuilder builder;
    int echoPort = 0;
    // Port 0 lets the system choose a free port, and echoPort receives it once BuildAndStart runs.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &echoPort);
    builder.RegisterService(&echo);
    grpc::ResourceQuota quota("bench-echo");
    quota.SetMaxThreads(config.Threads);
    builder.SetResourceQuota(quota);
    // The same worker-thread settings as our server host.
    builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MIN_POLLERS, 1);
    builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MAX_POLLERS, config.Threads);
    std::unique_ptr<grpc::Server> echoServer = builder.BuildAndStart();

    // The echo carries exactly the bytes of our ping's request.
    nuv::wire::ExecuteRequest sample;
    // The sample has the same command and the same two int32 parameters, a = 1 and b = 2, that
    // ourClient sends.
    sample.set_session(std::string(32, 'f'));
    sample.set_command("TConnectAliveRule.CheckSum");
    for (const char* name : {"a", "b"}) {
        nuv::wire::Param* p = sample.add_params();
        p->set_name(name);
        rpc::ValueToWire(rpc::TRpcValue::FromInt32(name[0] == 'a' ? 1 : 2), *p->mutable_value());
    }
    const std::string payload = sample.SerializeAsString();

    // Opens one connection per calling thread. Each call builds and prepares a fresh command, so
    // preparation is part of the timed cost, and aborts unless the result is 3.
    auto ourClient = [&]() -> std::function<void()> {
        auto conn = std::make_shared<rpc::TRpcConnection>();
        conn->SetParams(connectParams);
        conn->Open();
        return [conn] {
            rpc::TRpcCommand command(*conn);
            command.SetCommandType(QString::fromLatin1(rpc::kServerMethodCommandType));
            command.SetText(QStringLiteral("TConnectAliveRule.CheckSum"));
            command.Prepare();
            command.ParamByName(QStringLiteral("a")).SetAsInt32(1);
            command.ParamByName(QStringLiteral("b")).SetAsInt32(2);
            command.ExecuteUpdate();
            if (command.ParamByName(QStringLiteral("ReturnParameter")).GetAsInt32() != 3) std::abort();
        };
    };
    auto echoClient = [&]() -> std::function<void()> {
        grpc::ChannelArguments args;
        // Each channel gets its own subchannel pool, so the threads' echo clients do not share one
        // connection.
        args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
        std::shared_ptr<nuv::bench::Echo::Stub> stub = nuv::bench::Echo::NewStub(grpc::CreateCustomChannel(
            "127.0.0.1:" + std::to_string(echoPort), grpc::InsecureChannelCredentials(), args));
        // payload is captured by reference; it outlives every Measure call.
        return [stub, &payload] {
            nuv::bench::EchoMessage request;
            request.set_payload(payload);
            nuv::bench::EchoMessage reply;
            grpc::ClientContext context;
            // Aborts on a failed call or a short reply, so a failing call never counts as a fast
            // one.
            if (!stub->Echo(&context, request, &reply).ok() || reply.payload().size() != payload.size())
                std::abort();
        };
    };

    std::printf("bench_rpc: loopback 127.0.0.1, %.1f s per measurement, request %zu bytes\n", seconds,
                payload.size());
    for (int threads : {1, 4}) {
        std::printf("%d client thread%s:\n", threads, threads == 1 ? "" : "s");
        // ourClient is the first kind and echoClient the second, which is the order of the
        // returned pair.
        const auto [ours, bare] = Measure(threads, seconds, ourClient, echoClient);
        Print("TConnectAliveRule.CheckSum (ours)", ours);
        Print("bare gRPC unary echo (baseline)", bare);
        // A throughput ratio below 1 or a p50 ratio above 1 means our calls are slower than the
        // baseline.
        std::printf("  ratio ours/baseline: %.2fx the throughput, %.2fx the p50 latency\n",
                    ours.CallsPerSecond / bare.CallsPerSecond, ours.P50Us / bare.P50Us);
    }

    // A whole table as one data packet.
    auto conn = std::make_shared<rpc::TRpcConnection>();
    conn->SetParams(connectParams);
    // One connection serves the warm-up and all 7 timed fetches.
    conn->Open();
    qsizetype bytes = 0;
    const double remoteMs = MedianMs(7, [&] {
        rpc::TRpcCommand command(*conn);
        command.SetText(QStringLiteral("TSynServerRule.GetServerDataByTableName"));
        command.ParamByName(QStringLiteral("aTableName")).SetAsString(QStringLiteral("T_GOODS"));
        command.ExecuteUpdate();
        const rpc::TRpcParam& result = command.ParamByName(QStringLiteral("ReturnParameter"));
        // bytes keeps the encoded size from the last run, which is printed below.
        bytes = result.GetAsPacket().size();
        // Decoding the packet is part of the timed remote cost; the row count confirms the whole
        // table arrived.
        if (result.GetAsVariant().RowCount() != kRows) std::abort();
    });
    const double localMs = MedianMs(7, [&] {
        // Runs on the benchmark's own connection to the same file, with no RPC between.
        if (db::SelectPacket(hqDb, QStringLiteral("select * from T_GOODS")).RowCount() != kRows) std::abort();
    });
    std::printf("fetch %d rows of T_GOODS as a data packet (%lld bytes encoded), median of 7:\n", kRows,
                static_cast<long long>(bytes));
    std::printf("  remote call, decoded by the caller   %8.1f ms  (%.0f rows/s)\n", remoteMs,
                kRows / (remoteMs / 1000));
    std::printf("  local select into a packet (baseline) %7.1f ms  (%.0f rows/s)\n", localMs,
                kRows / (localMs / 1000));
    std::printf("  ratio remote/local: %.2fx\n", remoteMs / localMs);

    // The client connection closes before the server stops.
    conn->Close();
    server.Stop();
    echoServer->Shutdown();
    return 0;
}
