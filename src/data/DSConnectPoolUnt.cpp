#include "data/DSConnectPoolUnt.h"

#include "config/AppPaths.h"
#include "config/IniFileUnt.h"
#include "config/NameValueFileUnt.h"
#include "config/NuvAppInfoUnt.h"
#include "config/NuvDesUnt.h"
#include "data/GlobalsUnt.h"
#include "platform/rpc/RpcError.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"

#include <QFileInfo>

#include <algorithm>
#include <atomic>

namespace nuv {

namespace {
const QString kMissingFile = QStringLiteral("配置文件不存在:");

QString NameValue(const QString& aName, const QString& aValue) {
    return aName + QLatin1Char('=') + aValue;
}

bool IsOn(const QString& aValue) {
    const QString v = aValue.trimmed().toLower();
    return v == QLatin1String("1") || v == QLatin1String("true") || v == QLatin1String("yes") ||
           v == QLatin1String("on");
}

int SecondsToMs(const QString& aValue, int aDefaultMs) {
    bool ok = false;
    const int seconds = aValue.trimmed().toInt(&ok);
    return ok && seconds >= 0 && seconds <= 24 * 3600 ? seconds * 1000 : aDefaultMs;
}

// Reads the connection settings of the program folder: the parameter list of every remote connection and
// the transport options (TLS and timeouts, from optional keys of "dsDataBase.Connection").
void ReadConnectionSettings(QStringList& aParams, rpc::TRpcClientOptions& aOptions) {
    const QString dsFile = ProgramFile(QStringLiteral("dsDataBase.Connection"));
    if (!QFileInfo::exists(dsFile)) throw ENuvException(kMissingFile + dsFile);
    TNameValueList ds;
    ds.LoadFromFile(dsFile);

    const QString iniFile = ProgramFile(QStringLiteral("System.ini"));
    if (!QFileInfo::exists(iniFile)) throw ENuvException(kMissingFile + iniFile);
    const TIniFile ini(iniFile);
    const QString userName =
        ini.ReadString(QStringLiteral("DataSnap"), QStringLiteral("UserName"), QString());
    const QString password =
        ini.ReadString(QStringLiteral("DataSnap"), QStringLiteral("Password"), QString());
    const QString storedKey = ini.ReadString(QStringLiteral("MiddleWare"), QStringLiteral("Key"), QString());

    QString installationId;
    QString shopId;
    try {
        installationId = InstallationID();
        shopId = VardEncryText(installationId, SettingsKey());
    } catch (const std::exception&) {
        shopId.clear();
    }
    QString middleWaresKey;
    if (!storedKey.isEmpty()) {
        try {
            middleWaresKey = VardDecryText(storedKey, SettingsKey());
        } catch (const std::exception&) {
            middleWaresKey.clear();
        }
    }
    if (middleWaresKey.isEmpty()) middleWaresKey = installationId;

    aParams.clear();
    aParams << NameValue(QString::fromLatin1(rpc::param::Port), ds.Value(QStringLiteral("Port")))
            << NameValue(QString::fromLatin1(rpc::param::HostName), ds.Value(QStringLiteral("HostName")))
            << NameValue(QString::fromLatin1(rpc::param::UserName), userName)
            << NameValue(QString::fromLatin1(rpc::param::Password), password)
            << NameValue(QString::fromLatin1(rpc::param::ShopID), shopId)
            << NameValue(QString::fromLatin1(rpc::param::AppType), ApplicationType)
            << NameValue(QString::fromLatin1(rpc::param::CommunicationProtocol), QStringLiteral("tcp/ip"))
            << NameValue(QString::fromLatin1(rpc::param::DatasnapContext), QStringLiteral("datasnap/"));
    if (IsLocalHost) {
        aParams << NameValue(QString::fromLatin1(rpc::param::MiddleWaresKey), middleWaresKey)
                << NameValue(QString::fromLatin1(rpc::param::Version), QString());
    }

    aOptions = rpc::TRpcClientOptions();
    aOptions.Tls.Enabled = IsOn(ds.Value(QStringLiteral("TLS")));
    aOptions.Tls.RootCertificatesFile = ds.Value(QStringLiteral("TLSRootCA"));
    aOptions.Tls.CertificateFile = ds.Value(QStringLiteral("TLSCertificate"));
    aOptions.Tls.KeyFile = ds.Value(QStringLiteral("TLSKey"));
    aOptions.Tls.TargetName = ds.Value(QStringLiteral("TLSTargetName"));
    aOptions.ConnectTimeoutMs =
        SecondsToMs(ds.Value(QStringLiteral("ConnectTimeout")), aOptions.ConnectTimeoutMs);
    aOptions.CallTimeoutMs = SecondsToMs(ds.Value(QStringLiteral("CallTimeout")), aOptions.CallTimeoutMs);
}

std::atomic<TDSConnectionPool*> GPool{nullptr};
}  // namespace

// ---------------------------------------------------------------------------------------------------------
// TDSConnection

TDSConnection::TDSConnection(TDSConnectionPool& aPool) {
    FSQLConnection.Params().clear();
    if (!aPool.ParamsInited()) {
        QStringList params;
        rpc::TRpcClientOptions options;
        ReadConnectionSettings(params, options);
        aPool.SetParams(params);
        aPool.SetClientOptions(options);
        aPool.SetParamsInited(true);
    }
    FSQLConnection.SetParams(aPool.Params());
    FSQLConnection.SetOptions(aPool.ClientOptions());
}

TDSConnection::~TDSConnection() {
    FSQLConnection.Close();
}

bool TDSConnection::ConnectServer() {
    if (DSKeepConnection && FSQLConnection.Connected()) return true;
    FSQLConnection.Close();
    try {
        FSQLConnection.Open();
    } catch (const std::exception& e) {
        // Swallowed: the caller sees false; the reason stays for whoever wants to show it.
        FLastError = ExceptionMessage(e);
        return false;
    }
    FLastError.clear();
    FTimeStamp = Clock().Ticks();
    RemoteConnected = true;
    return FSQLConnection.Connected();
}

void TDSConnection::DisconnectServer() {
    FSQLConnection.Close();
    RemoteConnected = false;
}

std::unique_ptr<rpc::TRpcCommand> TDSConnection::Connection() {
    if (!ConnectServer()) return nullptr;
    return std::make_unique<rpc::TRpcCommand>(FSQLConnection);
}

// ---------------------------------------------------------------------------------------------------------
// TDSConnectionPool

TDSConnectionPool::TDSConnectionPool(std::chrono::milliseconds aKeepAliveSleep) {
    if (DSKeepConnection) FKeepAlive = std::make_unique<TDSKeepAliveThread>(*this, aKeepAliveSleep);
}

TDSConnectionPool::~TDSConnectionPool() {
    FKeepAlive.reset();
    std::lock_guard<std::recursive_mutex> guard(FLock);
    for (TDSConnection* c : FFreelist) delete c;
    for (TDSConnection* c : FUsedList) delete c;
    FFreelist.clear();
    FUsedList.clear();
    FCount = 0;
}

void TDSConnectionPool::Init() {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    while (static_cast<std::int32_t>(FFreelist.size()) < PoolSettings.RemotePoolSize) {
        TDSConnection* c = NewObj();
        // A bound below the pool size would otherwise keep this loop going for ever.
        if (!c) break;
        c->SetTimeStamp(Clock().Ticks());
        FFreelist.push_back(c);
    }
}

TDSConnection* TDSConnectionPool::Lock() {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (!FFreelist.empty()) {
        TDSConnection* c = FFreelist.front();
        FFreelist.erase(FFreelist.begin());
        FUsedList.push_back(c);
        return c;
    }
    TDSConnection* c = NewObj();
    if (c) c->SetTag(kTemporaryConnectionTag);
    return c;
}

void TDSConnectionPool::Unlock(TDSConnection* Value) {
    if (!Value) return;
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (!DSKeepConnection) Value->DisconnectServer();
    if (Value->Tag() == kTemporaryConnectionTag) {
        Destroy(Value);
        return;
    }
    FUsedList.erase(std::remove(FUsedList.begin(), FUsedList.end(), Value), FUsedList.end());
    if (static_cast<std::int32_t>(FFreelist.size()) < PoolSettings.RemotePoolSize) {
        FFreelist.push_back(Value);
        Value->SetTimeStamp(Clock().Ticks());
    } else {
        Destroy(Value);
    }
}

TDSConnection* TDSConnectionPool::NewObj() {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (PoolSettings.MaxPoolCount != 0 && FCount >= PoolSettings.MaxPoolCount) return nullptr;
    auto* c = new TDSConnection(*this);
    ++FCount;
    return c;
}

void TDSConnectionPool::Destroy(TDSConnection* aConnection) {
    delete aConnection;
    --FCount;
}

std::int32_t TDSConnectionPool::Count() const {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return FCount;
}

int TDSConnectionPool::FreeCount() const {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return static_cast<int>(FFreelist.size());
}

int TDSConnectionPool::UsedCount() const {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return static_cast<int>(FUsedList.size());
}

std::vector<TDSConnection*> TDSConnectionPool::FreeList() const {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return FFreelist;
}

QStringList TDSConnectionPool::Params() const {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return FParams;
}

void TDSConnectionPool::SetParams(const QStringList& aParams) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FParams = aParams;
}

bool TDSConnectionPool::ParamsInited() const {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return FParamsInited;
}

void TDSConnectionPool::SetParamsInited(bool aValue) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FParamsInited = aValue;
}

rpc::TRpcClientOptions TDSConnectionPool::ClientOptions() const {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return FClientOptions;
}

void TDSConnectionPool::SetClientOptions(const rpc::TRpcClientOptions& aOptions) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FClientOptions = aOptions;
}

// ---------------------------------------------------------------------------------------------------------
// TDSKeepAliveThread

TDSKeepAliveThread::TDSKeepAliveThread(TDSConnectionPool& aPool, std::chrono::milliseconds aSleep)
    : FPool(aPool), CS(aPool.CS()), FSleep(aSleep) {
    FThread = std::thread([this] { Execute(); });
}

TDSKeepAliveThread::~TDSKeepAliveThread() {
    Terminate();
    if (FThread.joinable()) FThread.join();
}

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
            if (FWake.wait_for(lock, FSleep, [this] { return FTerminated; })) return;
        }
        try {
            Sweep();
        } catch (...) {
            // Errors never leave the thread.
        }
    }
}

namespace {
void Ping(TDSConnection& aConnection) {
    try {
        std::unique_ptr<rpc::TRpcCommand> command = aConnection.Connection();
        if (!command) throw rpc::ERpcError(rpc::TRpcErrorCode::Unavailable, aConnection.LastError());
        command->SetCommandType(QString::fromLatin1(rpc::kServerMethodCommandType));
        command->SetText(QStringLiteral("TConnectAliveRule.CheckSum"));
        command->Prepare();
        command->ParamByName(QStringLiteral("a")).SetAsInt32(1);
        command->ParamByName(QStringLiteral("b")).SetAsInt32(2);
        command->ExecuteUpdate();
        aConnection.SetTimeStamp(Clock().Ticks());
    } catch (...) {
        aConnection.DisconnectServer();
    }
}
}  // namespace

void TDSKeepAliveThread::Sweep() {
    struct TCountSweep {
        TDSKeepAliveThread& Thread;
        ~TCountSweep() {
            std::lock_guard<std::mutex> guard(Thread.FStateLock);
            ++Thread.FSweeps;
        }
    } countSweep{*this};

    std::lock_guard<std::recursive_mutex> guard(CS);
    std::vector<TDSConnection*>& free = FPool.FFreelist;
    if (free.empty()) return;
    for (int i = static_cast<int>(free.size()) - 1; i >= 0; --i) {
        if (i >= static_cast<int>(free.size())) continue;
        TDSConnection* connection = free[static_cast<size_t>(i)];
        free.erase(free.begin() + i);
        TDSConnection* back = connection;
        try {
            const std::uint32_t now = Clock().Ticks();
            if ((now - connection->TimeStamp()) / 60000u >=
                static_cast<std::uint32_t>(PoolSettings.RemoteIdleMinutes)) {
                back = nullptr;
                connection->DisconnectServer();
                FPool.Destroy(connection);
                if (FPool.FCount < PoolSettings.RemotePoolSize) {
                    back = FPool.NewObj();
                    if (back) {
                        back->SetTimeStamp(Clock().Ticks());
                        back->ConnectServer();
                    }
                }
            } else if (!connection->Connected()) {
                connection->ConnectServer();
            } else if ((now - connection->TimeStamp()) / 1000u >= 5u) {
                Ping(*connection);
            }
        } catch (...) {
            // Ends this sweep early; the connection in hand still goes back.
            if (back) free.push_back(back);
            return;
        }
        if (back) free.push_back(back);
    }
}

// ---------------------------------------------------------------------------------------------------------

TDSConnectionLoan::TDSConnectionLoan(TDSConnectionPool* aPool)
    : FPool(aPool), FConnection(aPool ? aPool->Lock() : nullptr) {}

TDSConnectionLoan::~TDSConnectionLoan() {
    if (FPool) FPool->Unlock(FConnection);
}

TDSConnectionPool* DSConnectionPool() {
    return GPool.load();
}

void SetDSConnectionPool(TDSConnectionPool* aPool) {
    GPool.store(aPool);
}

}  // namespace nuv
