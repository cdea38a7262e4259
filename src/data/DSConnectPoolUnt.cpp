/*
 * Reads the program folder's settings files once into a parameter list shared by all remote
 * connections, and lends those connections through a TObjectPool. Each TDSConnection copies the
 * pool's parameters when it is built, opens its RPC session on demand in ConnectServer, and
 * reports every connect result to the pool. The pool turns failed connects in a row into a
 * randomized back-off that all its connections obey. With DSKeepConnection on, a keep-alive thread
 * sweeps the free list on each wake-up: it pings, reconnects or replaces connections while each
 * one is taken out of the list.
 */
#include "data/DSConnectPoolUnt.h"

#include "config/AppPaths.h"
#include "config/IniFileUnt.h"
#include "config/NameValueFileUnt.h"
#include "config/NuvAppInfoUnt.h"
#include "config/NuvDesUnt.h"
#include "data/EngineContextUnt.h"
#include "data/RemoteLinkSettingsUnt.h"
// The keep-alive ping's method: declared here so that every program with a remote pool knows it, not
// only those that also link the server.
#include "platform/rpc/RpcBaseMethods.h"
#include "platform/rpc/RpcError.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"
#include "util/NuvLoggerUnt.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>

namespace nuv {

namespace {
const QString kMissingFile = QStringLiteral("配置文件不存在:");

// Builds one "Name=Value" entry of the parameter list; an empty value gives "Name=".
QString NameValue(const QString& aName, const QString& aValue) {
    return aName + QLatin1Char('=') + aValue;
}

// Reads the connection settings of the program folder: the parameter list of every remote connection and
// the transport options (TLS and timeouts, from optional keys of "dsDataBase.Connection").
void ReadConnectionSettings(const TEngineContext& aContext, QStringList& aParams,
                            rpc::TRpcClientOptions& aOptions, TRemoteLinkSettings& oLink) {
    // dsDataBase.Connection is checked before System.ini, so the exception names the first file
    // that is missing.
    const QString dsFile = ProgramFile(QStringLiteral("dsDataBase.Connection"));
    if (!QFileInfo::exists(dsFile)) throw ENuvException(kMissingFile + dsFile);
    TNameValueList ds;
    ds.LoadFromFile(dsFile);

    const QString iniFile = ProgramFile(QStringLiteral("System.ini"));
    if (!QFileInfo::exists(iniFile)) throw ENuvException(kMissingFile + iniFile);
    const TIniFile ini(iniFile);
    // A missing key reads as an empty string.
    const QString userName =
        ini.ReadString(QStringLiteral("DataSnap"), QStringLiteral("UserName"), QString());
    const QString password =
        ini.ReadString(QStringLiteral("DataSnap"), QStringLiteral("Password"), QString());
    const QString storedKey = ini.ReadString(QStringLiteral("MiddleWare"), QStringLiteral("Key"), QString());

    QString installationId;
    QString shopId;
    // If either call throws, shopId ends empty. installationId stays empty only when
    // InstallationID itself threw, and it is still used as the fallback key below.
    try {
        installationId = InstallationID();
        shopId = VardEncryText(installationId, SettingsKey());
    } catch (const std::exception&) {
        shopId.clear();
    }
    QString middleWaresKey;
    // A stored key that fails to decrypt counts as absent. The key then falls back to
    // installationId, which may itself be empty.
    if (!storedKey.isEmpty()) {
        try {
            middleWaresKey = VardDecryText(storedKey, SettingsKey());
        } catch (const std::exception&) {
            middleWaresKey.clear();
        }
    }
    if (middleWaresKey.isEmpty()) middleWaresKey = installationId;

    // Cleared first, so reading the files again replaces the list instead of appending to it.
    aParams.clear();
    aParams << NameValue(QString::fromLatin1(rpc::param::Port), ds.Value(QStringLiteral("Port")))
            << NameValue(QString::fromLatin1(rpc::param::HostName), ds.Value(QStringLiteral("HostName")))
            << NameValue(QString::fromLatin1(rpc::param::UserName), userName)
            << NameValue(QString::fromLatin1(rpc::param::Password), password)
            << NameValue(QString::fromLatin1(rpc::param::ShopID), shopId)
            << NameValue(QString::fromLatin1(rpc::param::AppType), aContext.ApplicationType)
            << NameValue(QString::fromLatin1(rpc::param::CommunicationProtocol), QStringLiteral("tcp/ip"))
            << NameValue(QString::fromLatin1(rpc::param::DatasnapContext), QStringLiteral("datasnap/"));
    // Only a local-host context sends these two entries, and Version is sent with an empty value.
    if (aContext.IsLocalHost) {
        aParams << NameValue(QString::fromLatin1(rpc::param::MiddleWaresKey), middleWaresKey)
                << NameValue(QString::fromLatin1(rpc::param::Version), QString());
    }

    const TRemoteLinkSettings link = ReadRemoteLinkSettings(ds);
    oLink = link;
    // Reset to the defaults first, so fields not set below never keep values from an earlier read.
    aOptions = rpc::TRpcClientOptions();
    aOptions.ConnectTimeoutMs = link.ConnectTimeoutMs;
    aOptions.CallTimeoutMs = link.CallTimeoutMs;
    aOptions.Tls.Enabled = link.Tls;
    aOptions.Tls.RootCertificatesFile = link.TlsRootCA;
    aOptions.Tls.CertificateFile = link.TlsCertificate;
    aOptions.Tls.KeyFile = link.TlsKey;
    aOptions.Tls.TargetName = link.TlsTargetName;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// TDSConnection

TDSConnection::TDSConnection(TDSConnectionPool& aPool) : FContext(aPool.Context()), FPool(aPool) {
    // EnsureParams may throw when a settings file is missing, so the connection is never built
    // without parameters. The list and options are copies taken now: a later SetParams reaches
    // only connections built afterwards.
    FSQLConnection.Params().clear();
    aPool.EnsureParams();
    FSQLConnection.SetParams(aPool.Params());
    FSQLConnection.SetOptions(aPool.ClientOptions());
}

TDSConnection::~TDSConnection() {
    FSQLConnection.Close();
}

// With DSKeepConnection and an open session this returns true at once, without consulting the
// back-off. In every other case the session is closed and opened afresh.
bool TDSConnection::ConnectServer(int aTimeoutMs) {
    if (FContext.DSKeepConnection && FSQLConnection.Connected()) return true;
    FSQLConnection.Close();
    if (QString reason; !FPool.ConnectAllowed(reason)) {
        FLastError = reason;
        return false;
    }
    try {
        FSQLConnection.Open(aTimeoutMs);
    } catch (const std::exception& e) {
        // Swallowed: the caller sees false; the reason stays for whoever wants to show it.
        FLastError = ExceptionMessage(e);
        FPool.ConnectFailed(FLastError);
        return false;
    }
    // A success clears the pool's back-off and stamps the connection, so the keep-alive idle
    // checks start from now.
    FPool.ConnectSucceeded();
    FLastError.clear();
    FTimeStamp = Clock().Ticks();
    FContext.RemoteConnected = true;
    return FSQLConnection.Connected();
}

// RemoteConnected belongs to the context, so closing any one connection clears it, even while
// others stay open.
void TDSConnection::DisconnectServer() {
    FSQLConnection.Close();
    FContext.RemoteConnected = false;
}

std::unique_ptr<rpc::TRpcCommand> TDSConnection::Connection() {
    if (!ConnectServer()) return nullptr;
    return std::make_unique<rpc::TRpcCommand>(FSQLConnection);
}

// ---------------------------------------------------------------------------------------------------------
// TDSConnectionPool

TDSConnectionPool::TDSConnectionPool(std::chrono::milliseconds aKeepAliveSleep)
    : TDSConnectionPool(TEngineContext::Require(), aKeepAliveSleep) {}

// The limits are RemotePoolSize and MaxPoolCount of the context's PoolSettings.
TDSConnectionPool::TDSConnectionPool(TEngineContext& aContext, std::chrono::milliseconds aKeepAliveSleep)
    : FContext(aContext),
      FConnections(
          [this] { return std::make_unique<TDSConnection>(*this); },
          [this] {
              return TPoolLimits{FContext.PoolSettings.RemotePoolSize, FContext.PoolSettings.MaxPoolCount};
          }) {
    if (FContext.DSKeepConnection) FKeepAlive = std::make_unique<TDSKeepAliveThread>(*this, aKeepAliveSleep);
}

TDSConnectionPool::~TDSConnectionPool() {
    // The thread first: it may hold a free connection for a ping.
    FKeepAlive.reset();
}

// If ReadConnectionSettings throws, FParamsInited stays false and the next connection built reads
// the files again.
void TDSConnectionPool::EnsureParams() {
    // Settings files only, no network: the first connection reads them, the others wait for the list.
    std::lock_guard<std::mutex> guard(FSettingsLock);
    if (FParamsInited) return;
    TRemoteLinkSettings link;
    ReadConnectionSettings(FContext, FParams, FClientOptions, link);
    FReconnectDelayMs = link.ReconnectDelayMs;
    FReconnectMaxDelayMs = link.ReconnectMaxDelayMs;
    FParamsInited = true;
}

// A connect may go out when no back-off is set or once FBackoffMs ticks have passed since the last
// failure.
bool TDSConnectionPool::ConnectAllowed(QString& oReason) {
    std::lock_guard<std::mutex> guard(FBackoffLock);
    if (FBackoffMs == 0 || Clock().Ticks() - FFailedAt >= FBackoffMs) return true;
    oReason = FLastFailure;
    return false;
}

// The delays are copied under FSettingsLock, and that lock is released before FBackoffLock is
// taken, so the two locks are never held together.
void TDSConnectionPool::ConnectFailed(const QString& aReason) {
    int baseMs = 0;
    int maxMs = 0;
    {
        std::lock_guard<std::mutex> guard(FSettingsLock);
        baseMs = FReconnectDelayMs;
        maxMs = FReconnectMaxDelayMs;
    }
    std::lock_guard<std::mutex> guard(FBackoffLock);
    ++FFailures;
    FLastFailure = aReason;
    FFailedAt = Clock().Ticks();
    FBackoffMs = 0;
    // The first failure sets no back-off, and a base delay of 0 or less turns back-off off.
    // Example with base 1000 and max 30000: the 2nd failure gives a back-off in [500,1000] ms, the
    // 3rd [1000,2000], and the 7th 32000, capped to 30000, so [15000,30000].
    if (FFailures < 2 || baseMs <= 0) return;
    // The shift is capped at 30, and 1000 << 30 still fits in 64 bits. max(baseMs, maxMs) keeps a
    // maximum set below the base from lowering the cap below the base.
    std::uint64_t ms = static_cast<std::uint64_t>(baseMs) << std::min(FFailures - 2, 30);
    ms = std::min<std::uint64_t>(ms, static_cast<std::uint64_t>(std::max(baseMs, maxMs)));
    // Jitter: shops that lost headquarters at the same moment come back spread out, not all at once.
    const auto half = static_cast<std::uint32_t>(ms / 2);
    // bounded(n) returns [0, n), so the +1 makes the upper end ms itself reachable.
    FBackoffMs = half + QRandomGenerator::global()->bounded(static_cast<std::uint32_t>(ms - half) + 1u);
}

void TDSConnectionPool::ConnectSucceeded() {
    std::lock_guard<std::mutex> guard(FBackoffLock);
    FFailures = 0;
    FBackoffMs = 0;
    FLastFailure.clear();
}

// FFailures is kept, so a failure after the retry continues the doubling where it left off.
void TDSConnectionPool::RetryNow() {
    std::lock_guard<std::mutex> guard(FBackoffLock);
    FBackoffMs = 0;
}

int TDSConnectionPool::ConnectFailures() const {
    std::lock_guard<std::mutex> guard(FBackoffLock);
    return FFailures;
}

// Example: FBackoffMs 1500 and 400 ticks since the failure gives 1100. With no back-off,
// FBackoffMs is 0 and the result is 0.
std::uint32_t TDSConnectionPool::BackoffLeftMs() const {
    std::lock_guard<std::mutex> guard(FBackoffLock);
    const std::uint32_t since = Clock().Ticks() - FFailedAt;
    return since >= FBackoffMs ? 0 : FBackoffMs - since;
}

// Connections are only stamped here, not connected. A missing settings file throws from the first
// TDSConnection constructor straight to the caller.
void TDSConnectionPool::Init() {
    FConnections.Fill([](TDSConnection& aConnection) { aConnection.SetTimeStamp(Clock().Ticks()); });
}

// FLockCount counts successful loans only. A nullptr from a MaxPoolCount refusal is not counted.
TDSConnection* TDSConnectionPool::Lock() {
    TObjectPool<TDSConnection>::TLoan loan = FConnections.Lend();
    if (loan && loan.Temporary()) loan->SetTag(kTemporaryConnectionTag);
    if (loan) FLockCount.fetch_add(1, std::memory_order_relaxed);
    return loan.Release();
}

// A pointer the pool did not lend is logged and left alone, so the caller still owns it.
void TDSConnectionPool::Unlock(TDSConnection* Value) {
    if (!Value) return;
    if (!FConnections.IsLent(Value)) {
        // Not lent by this pool (or given back twice): taking it would own it twice.
        LogError(QStringLiteral("TDSConnectionPool.Unlock: 归还的远程连接不属于连接池"));
        return;
    }
    // Still the borrower's: closing it here keeps the network out of the pool lock.
    if (!FContext.DSKeepConnection) Value->DisconnectServer();
    // The stamp marks the return, so the keep-alive thread measures idle time from here.
    Value->SetTimeStamp(Clock().Ticks());
    FConnections.Return(Value);
}

// A MaxPoolCount of 0 means no limit. With a limit of 4 and 4 connections counted, the result is
// nullptr.
std::unique_ptr<TDSConnection> TDSConnectionPool::NewObj() {
    if (FContext.PoolSettings.MaxPoolCount != 0 && FConnections.Count() >= FContext.PoolSettings.MaxPoolCount)
        return nullptr;
    return std::make_unique<TDSConnection>(*this);
}

std::int32_t TDSConnectionPool::Count() const {
    return FConnections.Count();
}

int TDSConnectionPool::FreeCount() const {
    return FConnections.FreeCount();
}

int TDSConnectionPool::UsedCount() const {
    return FConnections.LentCount();
}

std::vector<TDSConnection*> TDSConnectionPool::FreeList() const {
    return FConnections.FreeList();
}

QStringList TDSConnectionPool::Params() const {
    std::lock_guard<std::mutex> guard(FSettingsLock);
    return FParams;
}

void TDSConnectionPool::SetParams(const QStringList& aParams) {
    std::lock_guard<std::mutex> guard(FSettingsLock);
    FParams = aParams;
}

bool TDSConnectionPool::ParamsInited() const {
    std::lock_guard<std::mutex> guard(FSettingsLock);
    return FParamsInited;
}

// Setting false makes the next connection built read the settings files again and replace FParams
// and FClientOptions.
void TDSConnectionPool::SetParamsInited(bool aValue) {
    std::lock_guard<std::mutex> guard(FSettingsLock);
    FParamsInited = aValue;
}

rpc::TRpcClientOptions TDSConnectionPool::ClientOptions() const {
    std::lock_guard<std::mutex> guard(FSettingsLock);
    return FClientOptions;
}

void TDSConnectionPool::SetClientOptions(const rpc::TRpcClientOptions& aOptions) {
    std::lock_guard<std::mutex> guard(FSettingsLock);
    FClientOptions = aOptions;
}

int TDSConnectionPool::KeepAlivePingTimeoutMs() const {
    std::lock_guard<std::mutex> guard(FSettingsLock);
    return FKeepAlivePingTimeoutMs;
}

void TDSConnectionPool::SetKeepAlivePingTimeoutMs(int aMs) {
    std::lock_guard<std::mutex> guard(FSettingsLock);
    FKeepAlivePingTimeoutMs = aMs;
}

// ---------------------------------------------------------------------------------------------------------
// TDSKeepAliveThread

TDSKeepAliveThread::TDSKeepAliveThread(TDSConnectionPool& aPool, std::chrono::milliseconds aSleep)
    : FPool(aPool), FSleep(aSleep) {
    // The thread starts in the body, after every member is initialized, because Execute reads
    // FStateLock, FSleep and FTerminated at once.
    FThread = std::thread([this] { Execute(); });
}

TDSKeepAliveThread::~TDSKeepAliveThread() {
    Terminate();
    if (FThread.joinable()) FThread.join();
}

// FTerminated is set under the lock before the notify, so Execute's predicate check cannot miss it
// between its test and its wait.
void TDSKeepAliveThread::Terminate() {
    {
        std::lock_guard<std::mutex> guard(FStateLock);
        FTerminated = true;
    }
    FWake.notify_all();
}

std::uint64_t TDSKeepAliveThread::SweepCount() const {
    std::lock_guard<std::mutex> guard(FStateLock);
    return FSweeps;
}

void TDSKeepAliveThread::Execute() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(FStateLock);
            // wait_for returns the predicate's value: true means terminated, and false after a
            // full sleep means sweep. The lock is released before Sweep, because Sweep takes
            // FStateLock itself.
            if (FWake.wait_for(lock, FSleep, [this] { return FTerminated; })) return;
        }
        try {
            Sweep();
        } catch (...) {
            // Errors never leave the thread; the log keeps them.
            TNuvLogger::LogUnhandled(std::current_exception());
        }
    }
}

namespace {
// The keep-alive call; any failure disconnects the connection and is swallowed.
void Ping(TDSConnection& aConnection, int aTimeoutMs) {
    // The call's result is not read; only that it completes matters. A success refreshes the
    // stamp, so the next ping comes 5 s later. On failure the connection is closed and a later
    // sweep reconnects it in the !Connected branch.
    try {
        std::unique_ptr<rpc::TRpcCommand> command = aConnection.Connection();
        if (!command) throw rpc::ERpcError(rpc::TRpcErrorCode::Unavailable, aConnection.LastError());
        command->SetCommandType(QString::fromLatin1(rpc::kServerMethodCommandType));
        command->SetText(QString::fromLatin1(rpc::kCheckSum.Command));
        command->SetTimeoutMs(aTimeoutMs);
        command->Prepare();
        command->ParamByName(QStringLiteral("a")).SetAsInt32(1);
        command->ParamByName(QStringLiteral("b")).SetAsInt32(2);
        command->ExecuteUpdate();
        aConnection.SetTimeStamp(Clock().Ticks());
    } catch (...) {
        // A failed remote call is expected here and not logged (its class is ignored); anything else is.
        TNuvLogger::LogUnhandled(std::current_exception());
        aConnection.DisconnectServer();
    }
}
}  // namespace

void TDSKeepAliveThread::Sweep() {
    // The destructor counts the sweep on every exit: a normal end, an early return, or an
    // exception.
    struct TCountSweep {
        TDSKeepAliveThread& Thread;
        ~TCountSweep() {
            std::lock_guard<std::mutex> guard(Thread.FStateLock);
            ++Thread.FSweeps;
        }
    } countSweep{*this};

    // Read once per sweep, so a change applies from the next sweep.
    const int timeoutMs = FPool.KeepAlivePingTimeoutMs();
    // Each free connection is lent to the sweep while it is handled (no pool lock held), and put back at
    // the end of the free list when the visit ends, also after an error, which ends the sweep early.
    FPool.FConnections.VisitFree([&](TObjectPool<TDSConnection>::TLoan& aLoan) {
        {
            // Shutting down: the rest of the free list stays as it is instead of waiting on more pings.
            std::lock_guard<std::mutex> guard(FStateLock);
            if (FTerminated) return;
        }
        TDSConnection& connection = *aLoan;
        const std::uint32_t now = Clock().Ticks();
        // Whole minutes by integer division. With RemoteIdleMinutes 10, 599999 ms idle gives 9 and
        // the connection is kept, while 600000 gives 10 and it is replaced. With 0, every free
        // connection reaching this test is replaced.
        if ((now - connection.TimeStamp()) / 60000u >=
            static_cast<std::uint32_t>(FPool.FContext.PoolSettings.RemoteIdleMinutes)) {
            connection.DisconnectServer();
            // Discard destroys the idle connection. AddFree, with RemotePoolSize as its limit, is
            // then asked for a new one, which is stamped and connected with the ping deadline.
            aLoan.Discard();
            FPool.FConnections.AddFree(FPool.FContext.PoolSettings.RemotePoolSize,
                                       [timeoutMs](TDSConnection& aNew) {
                                           aNew.SetTimeStamp(Clock().Ticks());
                                           aNew.ConnectServer(timeoutMs);
                                       });
        } else if (!connection.Connected()) {
            // A dropped connection reconnects here, and the pool's back-off may refuse the attempt
            // without trying.
            connection.ConnectServer(timeoutMs);
        } else if ((now - connection.TimeStamp()) / 1000u >= 5u) {
            Ping(connection, timeoutMs);
        }
    });
}

// ---------------------------------------------------------------------------------------------------------

TDSConnectionLoan::TDSConnectionLoan(TDSConnectionPool* aPool)
    : FPool(aPool), FConnection(aPool ? aPool->Lock() : nullptr) {}

// A failed Lock left FConnection null, and Unlock ignores null.
TDSConnectionLoan::~TDSConnectionLoan() {
    if (FPool) FPool->Unlock(FConnection);
}

}  // namespace nuv
