#include "hq/HqWebUnt.h"

#include "data/DBConnectionUnt.h"
#include "data/DBPoolUnt.h"
#include "hq/HqDatabaseUnt.h"
#include "hq/HqFleetUnt.h"
#include "hq/HqMetricsUnt.h"
#include "hq/HqPasswordUnt.h"
#include "hq/HqServerUnt.h"
#include "hq/HqSessionsUnt.h"
#include "hq/HqWebPageUnt.h"
#include "platform/db/SqlConnection.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"
#include "util/NuvLoggerUnt.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QSqlQuery>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace nuv::hq {

namespace {
// The figures from the database are read again at most this often, however many pages ask.
constexpr std::uint32_t kDatabaseCacheMs = 3000;

QByteArray Reason(int aStatus) {
    switch (aStatus) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Content Too Large";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Error";
    }
}

bool IsToken(const QByteArray& aText) {
    if (aText.isEmpty()) return false;
    for (const char c : aText) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 32 || u >= 127 || std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
    }
    return true;
}

struct TResponse {
    int Status = 200;
    QByteArray ContentType = "text/plain; charset=utf-8";
    QByteArray Body;
    std::vector<std::pair<QByteArray, QByteArray>> Headers;
    bool Close = false;
    // The answer to HEAD: the headers of GET without the body.
    bool HeadOnly = false;
};

TResponse Plain(int aStatus, const QByteArray& aText, bool aClose = false) {
    TResponse r;
    r.Status = aStatus;
    r.Body = aText + '\n';
    r.Close = aClose;
    return r;
}

QByteArray ReadPem(const QString& aFile, const QString& aWhat) {
    QFile file(aFile);
    if (!file.open(QIODevice::ReadOnly))
        throw ENuvException(QStringLiteral("fleet page: cannot read the %1 \"%2\"").arg(aWhat, aFile));
    return file.readAll();
}

class TListener final : public QTcpServer {
  public:
    std::function<void(qintptr)> OnIncoming;

  protected:
    void incomingConnection(qintptr aHandle) override { OnIncoming(aHandle); }
};
}  // namespace

bool IsLoopbackHost(const QString& aHost) {
    const QString host = aHost.trimmed().toLower();
    if (host == QLatin1String("localhost")) return true;
    const QHostAddress address(host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))
                                   ? host.mid(1, host.size() - 2)
                                   : host);
    return !address.isNull() && address.isLoopback();
}

struct THqWebServer::TImpl {
    TImpl(THqServer& aServer, THqWebOptions aOptions) : Server(aServer), Options(std::move(aOptions)) {}

    class TConnection;

    THqServer& Server;
    THqWebOptions Options;
    QThread Thread;
    QObject* Anchor = nullptr;
    TListener* Listener = nullptr;
    std::atomic<int> Port{0};
    bool TlsOn = false;
    QSslConfiguration Ssl;
    // Web thread only.
    int Connections = 0;
    // Failed logins per address, and logins verified lately (a page asks every few seconds).
    THqConnectGuard Guard{10, 60};
    THqLoginCache Logins{600};

    std::mutex CacheLock;
    bool CacheValid = false;
    std::uint32_t CacheTicks = 0;
    std::map<QString, QString> Names;
    std::map<QString, QString> LastRuns;
    QString DbError;

    void Incoming(qintptr aHandle);
    TResponse Handle(const QByteArray& aMethod, const QByteArray& aPath, const QByteArray& aAuthorization,
                     const QString& aPeer);
    // Empty when the user may come in; else the refusal.
    std::optional<TResponse> CheckAccess(const QByteArray& aAuthorization, const QString& aPeer);
    void ReadDatabase();
    QByteArray FleetJson();
    QByteArray Metrics() { return Server.Metrics().PrometheusText(Server.Gauges()); }
};

// One client connection: reads request heads within the bounds, answers each, keeps the connection
// open between requests until the client closes it or stays idle too long. Web thread.
class THqWebServer::TImpl::TConnection final : public QObject {
  public:
    TConnection(TImpl& aWeb, QTcpSocket* aSocket, QObject* aParent)
        : QObject(aParent), FWeb(aWeb), FSocket(aSocket) {
        ++FWeb.Connections;
        FSocket->setParent(this);
        // What a client sends ahead is held to a little more than one request head.
        FSocket->setReadBufferSize(2 * static_cast<qint64>(FWeb.Options.MaxHeadBytes));
        FPeer = FSocket->peerAddress().toString();
        FTimer.setSingleShot(true);
        // The TLS handshake and the first request head must come within the request time.
        FTimer.start(FWeb.Options.RequestTimeoutMs);
        QObject::connect(&FTimer, &QTimer::timeout, this, [this] { FSocket->abort(); });
        QObject::connect(FSocket, &QTcpSocket::readyRead, this, [this] { Read(); });
        QObject::connect(FSocket, &QTcpSocket::disconnected, this, [this] { deleteLater(); });
        QObject::connect(FSocket, &QAbstractSocket::errorOccurred, this, [this] {
            if (FSocket->state() != QAbstractSocket::ConnectedState) deleteLater();
        });
    }
    ~TConnection() override { --FWeb.Connections; }

  private:
    void Read() {
        if (FClosing) {
            FSocket->readAll();
            return;
        }
        if (FBuffer.isEmpty()) FTimer.start(FWeb.Options.RequestTimeoutMs);
        FBuffer += FSocket->read(FWeb.Options.MaxHeadBytes + 4 - FBuffer.size());
        while (!FClosing) {
            const qsizetype end = FBuffer.indexOf("\r\n\r\n");
            if (end < 0) {
                if (FBuffer.size() >= FWeb.Options.MaxHeadBytes)
                    Send(Plain(431, "request head too large", true));
                // Whatever else waits in the socket is read when the buffer has room again.
                return;
            }
            const QByteArray head = FBuffer.left(end);
            FBuffer.remove(0, end + 4);
            Send(Answer(head));
            if (FBuffer.isEmpty() && FSocket->bytesAvailable() == 0) break;
            if (FSocket->bytesAvailable() > 0)
                FBuffer += FSocket->read(FWeb.Options.MaxHeadBytes + 4 - FBuffer.size());
        }
        if (!FClosing)
            FTimer.start(FBuffer.isEmpty() ? FWeb.Options.IdleTimeoutMs : FWeb.Options.RequestTimeoutMs);
    }

    TResponse Answer(const QByteArray& aHead) {
        // Every line, the last one included, ends with CR LF (the blank line that ends the head was cut).
        QList<QByteArray> lines = (aHead + "\r\n").split('\n');
        lines.removeLast();
        if (lines.size() > FWeb.Options.MaxHeaderLines + 1) return Plain(431, "too many header lines", true);
        if (!lines.at(0).endsWith('\r')) return Plain(400, "header lines end with CR LF", true);
        const QList<QByteArray> first = lines.at(0).chopped(1).split(' ');
        if (first.size() != 3 || !IsToken(first.at(0)) || !first.at(1).startsWith('/'))
            return Plain(400, "bad request line", true);
        const QByteArray& version = first.at(2);
        if (version != "HTTP/1.1" && version != "HTTP/1.0") return Plain(505, "HTTP/1.1 only", true);
        bool close = version == "HTTP/1.0";
        QByteArray authorization;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            QByteArray line = lines.at(i);
            if (!line.endsWith('\r')) return Plain(400, "header lines end with CR LF", true);
            line.chop(1);
            if (line.startsWith(' ') || line.startsWith('\t')) return Plain(400, "folded header line", true);
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0 || !IsToken(line.left(colon))) return Plain(400, "bad header line", true);
            const QByteArray name = line.left(colon).toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "authorization") {
                authorization = value;
            } else if (name == "connection") {
                const QByteArray tokens = value.toLower();
                if (tokens.contains("close")) close = true;
            } else if (name == "transfer-encoding" || (name == "content-length" && value != "0")) {
                // Nothing here takes a body; one that is not read would be taken for the next request.
                return Plain(413, "requests with a body are not accepted", true);
            }
        }
        TResponse response = FWeb.Handle(first.at(0), first.at(1), authorization, FPeer);
        response.HeadOnly = first.at(0) == "HEAD";
        response.Close = response.Close || close;
        return response;
    }

    void Send(const TResponse& aResponse) {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(aResponse.Status) + ' ' + Reason(aResponse.Status) +
                         "\r\nContent-Type: " + aResponse.ContentType +
                         "\r\nContent-Length: " + QByteArray::number(aResponse.Body.size()) +
                         "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
                         "X-Frame-Options: DENY\r\nReferrer-Policy: no-referrer\r\n"
                         "Content-Security-Policy: default-src 'self'; frame-ancestors 'none'\r\n";
        for (const auto& [name, value] : aResponse.Headers) out += name + ": " + value + "\r\n";
        out += aResponse.Close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
        if (!aResponse.HeadOnly) out += aResponse.Body;
        FSocket->write(out);
        if (aResponse.Close) {
            FClosing = true;
            FBuffer.clear();
            // Unread input at the close would reset the connection before the answer is read.
            FSocket->readAll();
            // Gives the answer time to leave, then lets go.
            FSocket->disconnectFromHost();
            FTimer.start(FWeb.Options.RequestTimeoutMs);
        }
    }

    TImpl& FWeb;
    QTcpSocket* FSocket;
    QTimer FTimer{this};
    QByteArray FBuffer;
    QString FPeer;
    bool FClosing = false;
};

void THqWebServer::TImpl::Incoming(qintptr aHandle) {
    if (Connections >= Options.MaxConnections) {
        // Past the bound a client gets no answer at all: it must not cost more than the descriptor.
        ::close(static_cast<int>(aHandle));
        return;
    }
    QTcpSocket* socket = nullptr;
    if (TlsOn) {
        auto* ssl = new QSslSocket();
        ssl->setSslConfiguration(Ssl);
        socket = ssl;
    } else {
        socket = new QTcpSocket();
    }
    if (!socket->setSocketDescriptor(aHandle)) {
        delete socket;
        ::close(static_cast<int>(aHandle));
        return;
    }
    new TConnection(*this, socket, Anchor);
    if (TlsOn) static_cast<QSslSocket*>(socket)->startServerEncryption();
}

std::optional<TResponse> THqWebServer::TImpl::CheckAccess(const QByteArray& aAuthorization,
                                                          const QString& aPeer) {
    const auto challenge = [](const QByteArray& aText) {
        TResponse r = Plain(401, aText);
        r.Headers.push_back({"WWW-Authenticate", "Basic realm=\"nuvhq\", charset=\"UTF-8\""});
        return r;
    };
    if (!aAuthorization.startsWith("Basic ")) return challenge("log in with a user of the server");
    const auto decoded = QByteArray::fromBase64Encoding(aAuthorization.mid(6).trimmed(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    const qsizetype colon = decoded ? decoded.decoded.indexOf(':') : -1;
    if (colon <= 0) return challenge("log in with a user of the server");
    const QString user = QString::fromUtf8(decoded.decoded.left(colon));
    const QString password = QString::fromUtf8(decoded.decoded.mid(colon + 1));
    const QString stored = Server.Config().UserHash(user);
    const bool allowed = Options.Users.contains(user, Qt::CaseInsensitive);
    bool ok = !stored.isEmpty() && Logins.Verified(user, password, stored);
    // An address that keeps failing is turned away before any password is hashed; a login that
    // succeeded lately still gets in.
    if (const int seconds = Guard.BlockedSeconds(aPeer); seconds > 0 && !ok) {
        TResponse r = Plain(429, "too many failed logins from this address; try again later");
        r.Headers.push_back({"Retry-After", QByteArray::number(seconds)});
        return r;
    }
    if (!ok) {
        static const QString dummy = HashPassword(QStringLiteral("no such user"));
        // Unknown users cost the same as wrong passwords, so that timing does not tell which names exist.
        ok = VerifyPassword(password, stored.isEmpty() ? dummy : stored) && !stored.isEmpty();
        if (ok) Logins.Remember(user, password, stored);
    }
    if (!ok) {
        Guard.Failed(aPeer);
        LogError(
            QStringLiteral("fleet page: login refused from %1 (user \"%2\"): wrong user name or password")
                .arg(LogClientText(aPeer), LogClientText(user, 60)));
        return challenge("wrong user name or password");
    }
    Guard.Succeeded(aPeer);
    if (!allowed) {
        LogError(QStringLiteral("fleet page: user \"%1\" from %2 is not one of [Web] Users")
                     .arg(LogClientText(user, 60), LogClientText(aPeer)));
        return Plain(403, "this user may not see the fleet page ([Web] Users)");
    }
    return std::nullopt;
}

TResponse THqWebServer::TImpl::Handle(const QByteArray& aMethod, const QByteArray& aPath,
                                      const QByteArray& aAuthorization, const QString& aPeer) {
    if (aMethod != "GET" && aMethod != "HEAD") {
        TResponse r = Plain(405, "GET or HEAD only");
        r.Headers.push_back({"Allow", "GET, HEAD"});
        return r;
    }
    if (std::optional<TResponse> refusal = CheckAccess(aAuthorization, aPeer)) return *refusal;
    const qsizetype query = aPath.indexOf('?');
    const QByteArray path = query >= 0 ? aPath.left(query) : aPath;
    TResponse r;
    if (path == "/" || path == "/index.html") {
        r.ContentType = "text/html; charset=utf-8";
        r.Body = FleetPageHtml();
    } else if (path == "/fleet.css") {
        r.ContentType = "text/css; charset=utf-8";
        r.Body = FleetPageCss();
    } else if (path == "/fleet.js") {
        r.ContentType = "text/javascript; charset=utf-8";
        r.Body = FleetPageJs();
    } else if (path == "/api/fleet") {
        r.ContentType = "application/json";
        r.Body = FleetJson();
    } else if (path == "/metrics") {
        r.ContentType = "text/plain; version=0.0.4; charset=utf-8";
        r.Body = Metrics();
    } else {
        r = Plain(404, "not found");
    }
    return r;
}

void THqWebServer::TImpl::ReadDatabase() {
    std::map<QString, QString> names;
    std::map<QString, QString> lastRuns;
    QString error;
    try {
        TDBConnectionLoan loan(&Server.Database().EnterThread());
        if (!loan || !loan->Connected())
            throw ENuvException(QStringLiteral("the headquarters database cannot be opened (see the log)"));
        db::TSqlConnection& conn = loan->dbConn();
        QSqlQuery shops = conn.Query(QStringLiteral("select F_ID, F_NAME from T_SHOP"));
        while (shops.next()) names[shops.value(0).toString()] = shops.value(1).toString();
        QSqlQuery runs = conn.Query(QStringLiteral(
            "select F_SHOPID, F_VALUE from T_WORKERQUEUEPARAMETER where F_ID = 'LastSynDateTime'"));
        while (runs.next())
            if (!runs.value(0).isNull()) lastRuns[runs.value(0).toString()] = runs.value(1).toString();
    } catch (const std::exception& e) {
        error = ExceptionMessage(e);
        LogError(QStringLiteral("fleet page: the shop list cannot be read"), e);
    }
    std::lock_guard<std::mutex> guard(CacheLock);
    if (error.isEmpty()) {
        Names = std::move(names);
        LastRuns = std::move(lastRuns);
    }
    DbError = error;
    CacheValid = true;
    CacheTicks = Clock().Ticks();
}

QByteArray THqWebServer::TImpl::FleetJson() {
    {
        std::unique_lock<std::mutex> guard(CacheLock);
        const bool fresh = CacheValid && TicksSince(CacheTicks) < kDatabaseCacheMs;
        guard.unlock();
        if (!fresh) ReadDatabase();
    }
    THqFleetInput input;
    QString dbError;
    {
        std::lock_guard<std::mutex> guard(CacheLock);
        input.Names = Names;
        input.LastRuns = LastRuns;
        dbError = DbError;
    }
    input.Online = Server.Sessions().ShopCounts();
    input.Figures = Server.Metrics().Shops();
    input.Now = Clock().Now();
    input.StaleMinutes = Options.StaleMinutes;
    const std::vector<THqFleetShop> fleet = BuildFleet(input);
    const THqGauges gauges = Server.Gauges();

    const QString stamp = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    QJsonArray shops;
    int counts[3] = {0, 0, 0};
    for (const THqFleetShop& s : fleet) {
        ++counts[static_cast<int>(s.Status)];
        QJsonObject o;
        o[QStringLiteral("id")] = s.ShopID;
        o[QStringLiteral("name")] = s.Name;
        o[QStringLiteral("online")] = s.Online;
        o[QStringLiteral("lastRun")] = s.LastRun.isEmpty() ? QJsonValue() : QJsonValue(s.LastRun);
        o[QStringLiteral("lastRunAgeSeconds")] =
            s.LastRunAgeSeconds < 0 ? QJsonValue() : QJsonValue(static_cast<qint64>(s.LastRunAgeSeconds));
        o[QStringLiteral("checkoutsToday")] = s.CheckoutsToday;
        o[QStringLiteral("callsLastHour")] = s.CallsLastHour;
        o[QStringLiteral("errorsLastHour")] = s.ErrorsLastHour;
        o[QStringLiteral("lastError")] = s.LastError.isEmpty() ? QJsonValue() : QJsonValue(s.LastError);
        o[QStringLiteral("lastErrorAt")] =
            s.LastErrorAt.isValid() ? QJsonValue(s.LastErrorAt.toString(stamp)) : QJsonValue();
        o[QStringLiteral("lastCallAgeSeconds")] =
            s.LastCallAgeSeconds < 0 ? QJsonValue() : QJsonValue(static_cast<qint64>(s.LastCallAgeSeconds));
        static const char* const kStatus[] = {"ok", "warn", "bad"};
        o[QStringLiteral("status")] = QString::fromLatin1(kStatus[static_cast<int>(s.Status)]);
        o[QStringLiteral("problem")] = s.Problem;
        shops.append(o);
    }
    QJsonObject server;
    server[QStringLiteral("sessions")] = gauges.Sessions;
    server[QStringLiteral("shopsOnline")] = gauges.ShopsOnline;
    server[QStringLiteral("callsWaiting")] = gauges.CallsWaiting;
    server[QStringLiteral("callsRunning")] = gauges.CallsRunning;
    server[QStringLiteral("connectsWaiting")] = gauges.ConnectsWaiting;
    server[QStringLiteral("workers")] = gauges.Workers;
    server[QStringLiteral("dbConnectionsInUse")] = gauges.DbConnectionsInUse;
    server[QStringLiteral("dbConnectionsOpen")] = gauges.DbConnectionsOpen;
    const THqMetrics& metrics = Server.Metrics();
    server[QStringLiteral("callsOk")] = static_cast<qint64>(metrics.Calls(rpc::TRpcOutcome::Ok));
    server[QStringLiteral("callsFailed")] = static_cast<qint64>(metrics.Calls(rpc::TRpcOutcome::Error));
    server[QStringLiteral("callsRefused")] =
        static_cast<qint64>(metrics.Calls(rpc::TRpcOutcome::Refused) + metrics.Calls(rpc::TRpcOutcome::Busy));
    server[QStringLiteral("version")] = QStringLiteral(NUV_VERSION);

    QJsonObject root;
    root[QStringLiteral("now")] = input.Now.toString(stamp);
    root[QStringLiteral("refreshSeconds")] = Options.RefreshSeconds;
    root[QStringLiteral("staleMinutes")] = Options.StaleMinutes;
    root[QStringLiteral("dbError")] = dbError.isEmpty() ? QJsonValue() : QJsonValue(dbError);
    root[QStringLiteral("server")] = server;
    root[QStringLiteral("counts")] = QJsonObject{{QStringLiteral("ok"), counts[0]},
                                                 {QStringLiteral("warn"), counts[1]},
                                                 {QStringLiteral("bad"), counts[2]}};
    root[QStringLiteral("shops")] = shops;
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

THqWebServer::THqWebServer(THqServer& aServer, THqWebOptions aOptions)
    : F(std::make_unique<TImpl>(aServer, std::move(aOptions))) {}

THqWebServer::~THqWebServer() {
    Stop();
}

void THqWebServer::Start() {
    if (Running()) throw ENuvException(QStringLiteral("the fleet page is already served"));
    const THqWebOptions& o = F->Options;
    if (!QCoreApplication::instance())
        throw ENuvException(QStringLiteral("fleet page: the program has no application object to run it"));
    F->TlsOn = !o.Tls.CertificateFile.isEmpty();
    if (!F->TlsOn && !IsLoopbackHost(o.Host))
        throw ENuvException(
            QStringLiteral("[Web] Host %1 is not a loopback address: without TLS the fleet page and metrics "
                           "are served on loopback only (set [TLS] Certificate and Key, or [Web] Host = "
                           "127.0.0.1)")
                .arg(o.Host));
    const QString host = o.Host.trimmed().toLower() == QLatin1String("localhost")
                             ? QStringLiteral("127.0.0.1")
                             : o.Host.trimmed();
    QHostAddress address(host.startsWith(QLatin1Char('[')) ? host.mid(1, host.size() - 2) : host);
    if (address.isNull())
        throw ENuvException(QStringLiteral("[Web] Host \"%1\" is not an IP address").arg(o.Host));
    if (F->TlsOn) {
        if (!QSslSocket::supportsSsl())
            throw ENuvException(
                QStringLiteral("fleet page: TLS is set but this system's Qt has no TLS support"));
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        const QList<QSslCertificate> chain =
            QSslCertificate::fromData(ReadPem(o.Tls.CertificateFile, QStringLiteral("TLS certificate")));
        if (chain.isEmpty())
            throw ENuvException(
                QStringLiteral("fleet page: no certificate in \"%1\"").arg(o.Tls.CertificateFile));
        const QByteArray keyPem = ReadPem(o.Tls.KeyFile, QStringLiteral("TLS key"));
        QSslKey key;
        for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
            key = QSslKey(keyPem, algorithm);
            if (!key.isNull()) break;
        }
        if (key.isNull())
            throw ENuvException(QStringLiteral("fleet page: no usable key in \"%1\"").arg(o.Tls.KeyFile));
        ssl.setLocalCertificateChain(chain);
        ssl.setPrivateKey(key);
        if (!o.Tls.ClientCAFile.isEmpty()) {
            ssl.setCaCertificates(
                QSslCertificate::fromData(ReadPem(o.Tls.ClientCAFile, QStringLiteral("TLS client CA"))));
            ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
        } else {
            ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
        }
        F->Ssl = ssl;
    }

    F->Anchor = new QObject();
    F->Anchor->moveToThread(&F->Thread);
    F->Thread.setObjectName(QStringLiteral("nuvhq web"));
    F->Thread.start();
    QString failure;
    TImpl* impl = F.get();
    QMetaObject::invokeMethod(
        F->Anchor,
        [impl, address, &failure] {
            auto* listener = new TListener();
            listener->setParent(impl->Anchor);
            listener->OnIncoming = [impl](qintptr aHandle) { impl->Incoming(aHandle); };
            if (!listener->listen(address, static_cast<quint16>(impl->Options.Port))) {
                failure = listener->errorString();
                delete listener;
                return;
            }
            impl->Listener = listener;
            impl->Port = listener->serverPort();
        },
        Qt::BlockingQueuedConnection);
    if (!failure.isEmpty()) {
        Stop();
        throw ENuvException(
            QStringLiteral("fleet page: cannot listen on %1:%2 (%3)").arg(o.Host).arg(o.Port).arg(failure));
    }
}

void THqWebServer::Stop() {
    if (!F->Anchor) return;
    TImpl* impl = F.get();
    QMetaObject::invokeMethod(
        F->Anchor,
        [impl] {
            // The listener and every connection are the anchor's children.
            qDeleteAll(impl->Anchor->children());
            impl->Listener = nullptr;
            impl->Server.Database().LeaveThread();
        },
        Qt::BlockingQueuedConnection);
    F->Thread.quit();
    F->Thread.wait();
    delete F->Anchor;
    F->Anchor = nullptr;
    F->Port = 0;
}

bool THqWebServer::Running() const {
    return F->Anchor != nullptr;
}

int THqWebServer::Port() const {
    return F->Port.load();
}

QString THqWebServer::Host() const {
    return F->Options.Host;
}

bool THqWebServer::Tls() const {
    return F->TlsOn;
}

QString THqWebServer::Url() const {
    const QString host =
        F->Options.Host.contains(QLatin1Char(':')) && !F->Options.Host.startsWith(QLatin1Char('['))
            ? QStringLiteral("[%1]").arg(F->Options.Host)
            : F->Options.Host;
    return QStringLiteral("%1://%2:%3/")
        .arg(F->TlsOn ? QStringLiteral("https") : QStringLiteral("http"), host)
        .arg(Port());
}

QByteArray THqWebServer::FleetJson() {
    return F->FleetJson();
}

}  // namespace nuv::hq
