/*
 * Serves the headquarters' fleet page, its scripts, its JSON and Prometheus metrics over
 * libmicrohttpd, with optional TLS and client certificates, from one listener thread. Start checks
 * the options, binds the daemon and starts Run, which waits on its own epoll set (the library's
 * epoll descriptor plus a wake eventfd), lets MHD_run do the work, then shuts down connections
 * whose head deadline has passed. The library calls OnAccept, OnConnection, OnRequestLine,
 * OnRequest and OnCompleted on that thread; OnRequest checks each head, then has Handle log the
 * user in and route by path. Database figures are cached behind CacheLock, which the public
 * FleetJson also goes through. Stop joins the thread before it stops the daemon.
 */
#include "hq/HqWebUnt.h"

#include "data/DBConnectionUnt.h"
#include "data/DBPoolUnt.h"
#include "hq/HqDatabaseUnt.h"
#include "hq/HqFleetFlushUnt.h"
#include "hq/HqFleetStoreUnt.h"
#include "hq/HqFleetUnt.h"
#include "hq/HqMetricsUnt.h"
#include "hq/HqPasswordUnt.h"
#include "hq/HqServerUnt.h"
#include "hq/HqSessionStoreUnt.h"
#include "hq/HqSessionsUnt.h"
#include "hq/HqWebGuardUnt.h"
#include "hq/HqWebPageUnt.h"
#include "platform/db/SqlConnection.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"
#include "util/NuvLoggerUnt.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace nuv::hq {

namespace {
// The figures from the database are read again at most this often, however many pages ask.
constexpr std::uint32_t kDatabaseCacheMs = 3000;
// The hourly history changes slowly: read again at most this often (the current hour's bar keeps up with
// the fleet's rows within a flush and this), and kept for so many shops and ranges.
constexpr std::uint32_t kHistoryCacheMs = 10000;
constexpr std::size_t kHistoryCacheEntries = 256;
// A shop's page lists at most so many of its failed calls.
constexpr int kShopErrors = 50;
// The longest the listener's thread sleeps without looking at the deadlines and the stop request.
constexpr int kLongestWaitMs = 1000;
// Marks a request whose head was checked: it is answered at the next call.
char kHeadChecked = 0;

// One answer as Queue sends it: Headers are added after the fixed headers Queue puts on every
// answer, and Close adds "Connection: close".
struct TResponse {
    int Status = 200;
    QByteArray ContentType = "text/plain; charset=utf-8";
    QByteArray Body;
    std::vector<std::pair<QByteArray, QByteArray>> Headers;
    bool Close = false;
};

// Adds a newline to the text, so Plain(404, "not found") has the body "not found\n" with the
// default text/plain type.
TResponse Plain(int aStatus, const QByteArray& aText, bool aClose = false) {
    TResponse r;
    r.Status = aStatus;
    r.Body = aText + '\n';
    r.Close = aClose;
    return r;
}

// Reads the whole file and throws, naming aWhat and the file, only when it cannot be opened; Start
// checks the PEM markers afterwards.
QByteArray ReadPem(const QString& aFile, const QString& aWhat) {
    QFile file(aFile);
    if (!file.open(QIODevice::ReadOnly))
        throw ENuvException(QStringLiteral("fleet page: cannot read the %1 \"%2\"").arg(aWhat, aFile));
    return file.readAll();
}

// An IPv4-mapped IPv6 address comes out in plain IPv4 form, so a client has the same text
// whichever family the daemon listens on; the guard's per-address counts and known addresses
// depend on that. A null address gives an empty string.
QString AddressText(const sockaddr* aAddress) {
    if (!aAddress) return QString();
    QHostAddress address(aAddress);
    bool v4 = false;
    const quint32 ipv4 = address.toIPv4Address(&v4);
    if (v4 && address.protocol() == QAbstractSocket::IPv6Protocol) address = QHostAddress(ipv4);
    return address.toString();
}

// What the listener knows of one open connection. Listener thread only.
struct TConnection {
    // -1 when the library gave no descriptor; Sweep then has nothing to shut down.
    int Fd = -1;
    QString Address;
    // While a request head is awaited (the first one with the TLS handshake, or the next one on a
    // kept-alive connection), the connection is shut down at the deadline.
    bool Timed = true;
    // In Clock ticks (milliseconds, as kLongestWaitMs is compared with it); compared by signed
    // difference, so it still works when the tick counter wraps.
    std::uint32_t Deadline = 0;
};

// Empty text turns into JSON null, so the page sees a missing value rather than "".
QJsonValue Text(const QString& aText) {
    return aText.isEmpty() ? QJsonValue() : QJsonValue(aText);
}

// The TConnection that OnConnection stored as the socket context, or null when the library gives
// no info or the context was cleared on close.
TConnection* ConnectionOf(MHD_Connection* aConnection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(aConnection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<TConnection*>(info->socket_context) : nullptr;
}
}  // namespace

bool IsLoopbackHost(const QString& aHost) {
    const QString host = aHost.trimmed().toLower();
    if (host == QLatin1String("localhost")) return true;
    const QHostAddress address(host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))
                                   ? host.mid(1, host.size() - 2)
                                   : host);
    return !address.isNull() && address.isLoopback();
}

// All of the server's state, behind the public class; the library's callbacks receive it as aCls.
struct THqWebServer::TImpl {
    TImpl(THqServer& aServer, THqWebOptions aOptions)
        : Server(aServer), Options(std::move(aOptions)), Guard(Options.Guard) {}

    THqServer& Server;
    THqWebOptions Options;
    // Null while not running; Running() and Stop() test it.
    MHD_Daemon* Daemon = nullptr;
    std::thread Thread;
    // WakeFd is an eventfd Stop writes to so that epoll_wait returns at once; PollFd is this
    // object's own epoll set, holding the library's epoll descriptor and WakeFd.
    int WakeFd = -1;
    int PollFd = -1;
    // Set by Stop from its own thread and read by Run at the top of each loop.
    std::atomic<bool> Stopping{false};
    // The bound port, read back from the daemon in Start and set to 0 again by Stop; atomic, since
    // Port() may be called on another thread.
    std::atomic<int> Port{0};
    // True when a certificate file is configured; then Start requires a key and serves HTTPS.
    bool TlsOn = false;
    // True only when TLS is on and a client CA file is set; OnConnection then requires a client
    // certificate and CheckHead verifies it.
    bool ClientCertificates = false;
    // The TLS material stays with the daemon while it runs.
    QByteArray CertificatePem;
    QByteArray KeyPem;
    QByteArray ClientCAPem;
    // What the library said while the daemon started (its reasons for a failed start).
    QString StartMessages;
    // True only while MHD_start_daemon runs, so OnLog keeps messages only from the start.
    bool Starting = false;
    // Listener thread only.
    std::set<TConnection*> Connections;
    // Failed logins per user and address, the hashing rates, and the logins verified lately (a page
    // asks every few seconds; only a digest is kept, never the password).
    THqWebLoginGuard Guard;
    THqLoginCache Logins{600};

    // Guards the cached figures below, from CacheValid to HistoryCache.
    std::mutex CacheLock;
    // CacheValid stays false until the first ReadDatabase; CacheTicks is when the last read ended,
    // whether or not it failed.
    bool CacheValid = false;
    std::uint32_t CacheTicks = 0;
    std::map<QString, QString> Names;
    std::map<QString, QString> LastRuns;
    std::map<QString, THqShopRecord> Records;
    std::vector<THqInstanceRow> Instances;
    // Sessions used within OnlineSeconds per shop, every instance's.
    std::map<QString, int> Online;
    // The error of the last read, empty when it worked; after a failed read the figures of the
    // last good read stay in place.
    QString DbError;
    // Histories by shop and range, with the tick they were read.
    std::map<QString, std::pair<std::uint32_t, QByteArray>> HistoryCache;

    void Run();
    void Sweep();
    int MsToNextDeadline() const;
    // The arguments of the query part the pages use.
    struct TQuery {
        QByteArray Shop;
        QByteArray Range;
    };
    TResponse Handle(const QByteArray& aMethod, const QByteArray& aPath, const QByteArray& aAuthorization,
                     const QString& aPeer, const TQuery& aQuery = {});
    // Empty when the user may come in; else the refusal.
    std::optional<TResponse> CheckAccess(const QByteArray& aAuthorization, const QString& aPeer);
    // A refusal of the head itself, answered at once (and the connection closed); empty when it is fine.
    std::optional<TResponse> CheckHead(MHD_Connection* aConnection, const char* aUrl);
    bool ClientCertificateVerified(MHD_Connection* aConnection);
    void ReadDatabase();
    // The fleet now: the database's figures (read again when older than a few seconds) with this
    // instance's sessions.
    struct TSnapshot {
        THqFleetInput Input;
        std::vector<THqFleetShop> Fleet;
        std::vector<THqInstanceRow> Instances;
        QString DbError;
    };
    TSnapshot Snapshot();
    static std::optional<THqFleetShop> FindShop(const TSnapshot& aSnap, const QString& aShop);
    QByteArray FleetJson();
    QByteArray Metrics();
    TResponse ShopJson(const QString& aShop);
    TResponse HistoryJson(const QString& aShop, const QByteArray& aRange);

    // The library's callbacks (aCls is this object).
    static MHD_Result OnAccept(void* aCls, const sockaddr* aAddress, socklen_t aLength);
    static void OnConnection(void* aCls, MHD_Connection* aConnection, void** aSocketContext,
                             MHD_ConnectionNotificationCode aCode);
    static void* OnRequestLine(void* aCls, const char* aUri, MHD_Connection* aConnection);
    static MHD_Result OnRequest(void* aCls, MHD_Connection* aConnection, const char* aUrl,
                                const char* aMethod, const char* aVersion, const char* aUpload,
                                size_t* aUploadSize, void** aRequest);
    static void OnCompleted(void* aCls, MHD_Connection* aConnection, void** aRequest,
                            MHD_RequestTerminationCode aCode);
    static void OnLog(void* aCls, const char* aFormat, va_list aArgs);
};

namespace {
// MHD_RESPMEM_MUST_COPY makes the library copy the body, so aResponse can be a temporary. Every
// answer gets no-store, nosniff, DENY framing, no referrer and a same-origin CSP before its own
// headers. Destroying the response after queueing releases only this reference; the library keeps
// the response until it is sent. MHD_NO on a failed create makes the library close the connection.
MHD_Result Queue(MHD_Connection* aConnection, const TResponse& aResponse) {
    MHD_Response* response =
        MHD_create_response_from_buffer(static_cast<size_t>(aResponse.Body.size()),
                                        const_cast<char*>(aResponse.Body.constData()), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    const auto add = [response](const char* aName, const char* aValue) {
        MHD_add_response_header(response, aName, aValue);
    };
    add("Content-Type", aResponse.ContentType.constData());
    add("Cache-Control", "no-store");
    add("X-Content-Type-Options", "nosniff");
    add("X-Frame-Options", "DENY");
    add("Referrer-Policy", "no-referrer");
    add("Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'");
    for (const auto& [name, value] : aResponse.Headers) add(name.constData(), value.constData());
    if (aResponse.Close) add("Connection", "close");
    const MHD_Result queued =
        MHD_queue_response(aConnection, static_cast<unsigned>(aResponse.Status), response);
    MHD_destroy_response(response);
    return queued;
}
}  // namespace

// Runs on the listener's thread before the library takes a connection. With MaxConnections 64 and
// OperatorConnections 8, reserved is 8, so with 56 to 63 open only an address the guard knows from
// a recent login gets in, and from 64 on nobody does. The reserve is clamped to 0 through half of
// MaxConnections, so at least half the places stay open to anyone.
MHD_Result THqWebServer::TImpl::OnAccept(void* aCls, const sockaddr* aAddress, socklen_t) {
    auto* self = static_cast<TImpl*>(aCls);
    const int open = static_cast<int>(self->Connections.size());
    const int reserved = std::clamp(self->Options.OperatorConnections, 0, self->Options.MaxConnections / 2);
    // Past the bound a client gets no answer at all: it must not cost more than the accept. The last
    // places are kept for addresses from which a user of the page logged in lately.
    if (open >= self->Options.MaxConnections) return MHD_NO;
    if (open >= self->Options.MaxConnections - reserved && !self->Guard.KnownAddress(AddressText(aAddress)))
        return MHD_NO;
    return MHD_YES;
}

// Any code but CLOSED is taken as the start of a connection. On start a TConnection is created,
// kept in Connections and stored as the socket context; on close it is erased and freed, and the
// context is cleared so that ConnectionOf no longer finds it.
void THqWebServer::TImpl::OnConnection(void* aCls, MHD_Connection* aConnection, void** aSocketContext,
                                       MHD_ConnectionNotificationCode aCode) {
    auto* self = static_cast<TImpl*>(aCls);
    if (aCode == MHD_CONNECTION_NOTIFY_CLOSED) {
        auto* connection = static_cast<TConnection*>(*aSocketContext);
        if (!connection) return;
        self->Connections.erase(connection);
        delete connection;
        *aSocketContext = nullptr;
        return;
    }
    // Owned through Connections: freed here on CLOSED, or by Stop for any left over.
    auto* connection = new TConnection();
    if (const MHD_ConnectionInfo* fd =
            MHD_get_connection_info(aConnection, MHD_CONNECTION_INFO_CONNECTION_FD))
        connection->Fd = fd->connect_fd;
    if (const MHD_ConnectionInfo* peer =
            MHD_get_connection_info(aConnection, MHD_CONNECTION_INFO_CLIENT_ADDRESS))
        connection->Address = AddressText(peer->client_addr);
    // The TLS handshake and the first request head must come within the request time.
    connection->Deadline = Clock().Ticks() + static_cast<std::uint32_t>(self->Options.RequestTimeoutMs);
    // Counted by OnAccept from here on, so the bound includes connections still in their
    // handshake.
    self->Connections.insert(connection);
    *aSocketContext = connection;
    if (self->ClientCertificates) {
        // Without a certificate from the client CA the handshake fails, as on the shops' listener.
        if (const MHD_ConnectionInfo* tls =
                MHD_get_connection_info(aConnection, MHD_CONNECTION_INFO_GNUTLS_SESSION)) {
            // gnutls_session_set_verify_cert with no host name makes the handshake itself check
            // the client's chain against the trust list from MHD_OPTION_HTTPS_MEM_TRUST.
            auto* session = static_cast<gnutls_session_t>(tls->tls_session);
            gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE);
            gnutls_session_set_verify_cert(session, nullptr, 0);
        }
    }
}

// Called as soon as a request line is parsed, which starts the head deadline again on a kept-alive
// connection. The returned value becomes the request's first *aRequest in OnRequest, so returning
// null is what lets OnRequest recognise its first call.
void* THqWebServer::TImpl::OnRequestLine(void* aCls, const char*, MHD_Connection* aConnection) {
    auto* self = static_cast<TImpl*>(aCls);
    // A request line has come: the rest of its head must follow within the request time.
    if (TConnection* connection = ConnectionOf(aConnection)) {
        connection->Timed = true;
        connection->Deadline = Clock().Ticks() + static_cast<std::uint32_t>(self->Options.RequestTimeoutMs);
    }
    return nullptr;
}

// Runs after every request ends, whether answered or cut off; if the connection then closes, the
// CLOSED notice frees its TConnection.
void THqWebServer::TImpl::OnCompleted(void* aCls, MHD_Connection* aConnection, void**,
                                      MHD_RequestTerminationCode) {
    auto* self = static_cast<TImpl*>(aCls);
    // The answer is out: a kept-alive connection may now wait for the next request, for so long.
    if (TConnection* connection = ConnectionOf(aConnection)) {
        connection->Timed = true;
        connection->Deadline = Clock().Ticks() + static_cast<std::uint32_t>(self->Options.IdleTimeoutMs);
    }
}

// Each message is cut to 511 bytes and added to StartMessages followed by a space; Start trims the
// result and puts it in its exception.
void THqWebServer::TImpl::OnLog(void* aCls, const char* aFormat, va_list aArgs) {
    auto* self = static_cast<TImpl*>(aCls);
    // While serving, what the library says comes from what clients send: not for the log, where it
    // would let anyone fill the disk. At the start it is the reason of a failure.
    if (!self->Starting) return;
    char text[512];
    std::vsnprintf(text, sizeof text, aFormat, aArgs);
    self->StartMessages += QString::fromLocal8Bit(text).trimmed() + QLatin1Char(' ');
}

// The checks run in order: any body, the request line, the number of header lines, the head's
// size, then the client certificate. Every refusal closes the connection. A Content-Length of " 0
// " passes after trimming, "00" is refused, and any Transfer-Encoding header is refused whatever
// its value.
std::optional<TResponse> THqWebServer::TImpl::CheckHead(MHD_Connection* aConnection, const char* aUrl) {
    const char* length = MHD_lookup_connection_value(aConnection, MHD_HEADER_KIND, "Content-Length");
    const char* encoding = MHD_lookup_connection_value(aConnection, MHD_HEADER_KIND, "Transfer-Encoding");
    // Nothing here takes a body.
    if (encoding || (length && QByteArray(length).trimmed() != "0"))
        return Plain(413, "requests with a body are not accepted", true);
    if (!aUrl || aUrl[0] != '/') return Plain(400, "bad request line", true);
    // With no iterator the library only counts the header values.
    const int lines = MHD_get_connection_values(aConnection, MHD_HEADER_KIND, nullptr, nullptr);
    if (lines > Options.MaxHeaderLines) return Plain(431, "too many header lines", true);
    const MHD_ConnectionInfo* size =
        MHD_get_connection_info(aConnection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
    // The library may not report a head size; then only the line count bounds the head.
    if (size && size->header_size > static_cast<size_t>(Options.MaxHeadBytes))
        return Plain(431, "request head too large", true);
    if (ClientCertificates && !ClientCertificateVerified(aConnection))
        return Plain(403, "a client certificate of [TLS] ClientCA is needed", true);
    return std::nullopt;
}

// True only when the TLS session has a peer certificate and gnutls reports the chain as verified
// with a status of 0; false without a TLS session, so a plain connection never passes.
bool THqWebServer::TImpl::ClientCertificateVerified(MHD_Connection* aConnection) {
    const MHD_ConnectionInfo* tls = MHD_get_connection_info(aConnection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
    if (!tls || !tls->tls_session) return false;
    auto* session = static_cast<gnutls_session_t>(tls->tls_session);
    unsigned int count = 0;
    if (!gnutls_certificate_get_peers(session, &count) || count == 0) return false;
    unsigned int status = 0;
    return gnutls_certificate_verify_peers2(session, &status) == GNUTLS_E_SUCCESS && status == 0;
}

// The library calls this more than once per request. The first call, with *aRequest still null
// from OnRequestLine, marks the request as checked and queues a refusal at once or waits for more.
// Calls with upload data drop it by setting the size to 0. The final call, with no data left,
// builds the answer from the Authorization header, the shop and range arguments and the peer
// address recorded at connect time.
MHD_Result THqWebServer::TImpl::OnRequest(void* aCls, MHD_Connection* aConnection, const char* aUrl,
                                          const char* aMethod, const char*, const char*, size_t* aUploadSize,
                                          void** aRequest) {
    auto* self = static_cast<TImpl*>(aCls);
    TConnection* connection = ConnectionOf(aConnection);
    if (*aRequest == nullptr) {
        *aRequest = &kHeadChecked;
        // The head is in: the answer is bounded by the library's inactivity timeout from here.
        if (connection) connection->Timed = false;
        // A refusal answered at this first call closes the connection after it (the library does
        // not read on past a request it did not take in whole).
        if (std::optional<TResponse> refusal = self->CheckHead(aConnection, aUrl))
            return Queue(aConnection, *refusal);
        return MHD_YES;
    }
    // Upload bytes are marked as consumed without being read; CheckHead has already refused heads
    // announcing a body.
    if (*aUploadSize != 0) {
        *aUploadSize = 0;
        return MHD_YES;
    }
    // Trimmed before use; a missing header gives an empty array, which CheckAccess answers with a
    // challenge.
    const char* authorization = MHD_lookup_connection_value(aConnection, MHD_HEADER_KIND, "Authorization");
    TQuery query;
    if (const char* shop = MHD_lookup_connection_value(aConnection, MHD_GET_ARGUMENT_KIND, "shop"))
        query.Shop = shop;
    if (const char* range = MHD_lookup_connection_value(aConnection, MHD_GET_ARGUMENT_KIND, "range"))
        query.Range = range;
    const TResponse response =
        self->Handle(QByteArray(aMethod), QByteArray(aUrl),
                     authorization ? QByteArray(authorization).trimmed() : QByteArray(),
                     connection ? connection->Address : QString(), query);
    return Queue(aConnection, response);
}

// Decodes Basic credentials, splitting at the first colon, so the password may itself contain
// colons; decoded text ":secret" (empty user) or text without a colon gets a challenge. A login is
// first looked up in the cache of recent logins; only on a miss does the guard decide whether to
// hash at all. A failure is counted and logged; a right password for a user outside [Web] Users
// gets 403 rather than 401.
std::optional<TResponse> THqWebServer::TImpl::CheckAccess(const QByteArray& aAuthorization,
                                                          const QString& aPeer) {
    const auto challenge = [](const QByteArray& aText) {
        TResponse r = Plain(401, aText);
        r.Headers.push_back({"WWW-Authenticate", "Basic realm=\"nuvhq\", charset=\"UTF-8\""});
        return r;
    };
    const auto later = [](const QByteArray& aText, int aSeconds) {
        TResponse r = Plain(429, aText);
        r.Headers.push_back({"Retry-After", QByteArray::number(std::max(1, aSeconds))});
        return r;
    };
    if (!aAuthorization.startsWith("Basic ")) return challenge("log in with a user of the server");
    const auto decoded = QByteArray::fromBase64Encoding(aAuthorization.mid(6).trimmed(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // A failed decode gives -1, so invalid base64 ends in the same challenge as a missing colon.
    const qsizetype colon = decoded ? decoded.decoded.indexOf(':') : -1;
    if (colon <= 0) return challenge("log in with a user of the server");
    const QString user = QString::fromUtf8(decoded.decoded.left(colon));
    const QString password = QString::fromUtf8(decoded.decoded.mid(colon + 1));
    const QString stored = Server.Config().UserHash(user);
    const bool allowed = Options.Users.contains(user, Qt::CaseInsensitive);
    // A login verified lately gets in without hashing, even while others fail for the same user.
    bool ok = !stored.isEmpty() && Logins.Verified(user, password, stored);
    if (!ok) {
        int retry = 0;
        switch (Guard.Admit(user, aPeer, retry)) {
            case THqWebLoginGuard::TVerdict::LockedOut:
                return later("too many failed logins for this user from this address; try again later",
                             retry);
            case THqWebLoginGuard::TVerdict::Busy:
                return later("too many logins are being checked; try again in a moment", retry);
            case THqWebLoginGuard::TVerdict::Check:
                break;
        }
        // Hashed once, on the first login that reaches this point, and then reused for every
        // unknown user.
        static const QString dummy = HashPassword(QStringLiteral("no such user"));
        // Unknown users cost the same as wrong passwords, so that timing does not tell which names exist.
        ok = VerifyPassword(password, stored.isEmpty() ? dummy : stored) && !stored.isEmpty();
        if (ok) Logins.Remember(user, password, stored);
    }
    if (!ok) {
        // Failed reports true only for the failure that starts a lockout, so the lockout line is
        // logged once per lockout.
        const bool lockedNow = Guard.Failed(user, aPeer);
        LogError(
            QStringLiteral("fleet page: login refused from %1 (user \"%2\"): wrong user name or password")
                .arg(LogClientText(aPeer), LogClientText(user, 60)));
        if (lockedNow)
            LogError(
                QStringLiteral("fleet page: logins of user \"%1\" from %2 are turned away for %3 s after %4 "
                               "failures")
                    .arg(LogClientText(user, 60), LogClientText(aPeer))
                    .arg(Options.Guard.WindowSeconds)
                    .arg(Options.Guard.MaxFailures));
        return challenge("wrong user name or password");
    }
    // Reported with allowed, after a right password, including for a user refused just below.
    Guard.Succeeded(user, aPeer, allowed);
    if (!allowed) {
        LogError(QStringLiteral("fleet page: user \"%1\" from %2 is not one of [Web] Users")
                     .arg(LogClientText(user, 60), LogClientText(aPeer)));
        return Plain(403, "this user may not see the fleet page ([Web] Users)");
    }
    return std::nullopt;
}

// The method is checked first, then the login, before any routing, so even an unknown path is
// answered 404 only to a logged-in user. A HEAD request builds the same answer as GET.
TResponse THqWebServer::TImpl::Handle(const QByteArray& aMethod, const QByteArray& aPath,
                                      const QByteArray& aAuthorization, const QString& aPeer,
                                      const TQuery& aQuery) {
    if (aMethod != "GET" && aMethod != "HEAD") {
        TResponse r = Plain(405, "GET or HEAD only");
        r.Headers.push_back({"Allow", "GET, HEAD"});
        return r;
    }
    if (std::optional<TResponse> refusal = CheckAccess(aAuthorization, aPeer)) return *refusal;
    const qsizetype query = aPath.indexOf('?');
    // Any query part is cut from the path before matching, so "/shop?shop=X" is routed as "/shop".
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
    } else if (path == "/charts.js") {
        r.ContentType = "text/javascript; charset=utf-8";
        r.Body = ChartsJs();
    } else if (path == "/shop" || path == "/shop.html") {
        r.ContentType = "text/html; charset=utf-8";
        r.Body = ShopPageHtml();
    } else if (path == "/shop.js") {
        r.ContentType = "text/javascript; charset=utf-8";
        r.Body = ShopPageJs();
    } else if (path == "/api/fleet") {
        r.ContentType = "application/json";
        r.Body = FleetJson();
    } else if (path == "/api/shop" || path == "/api/history") {
        // A shop id is at most ten characters; anything else names no shop.
        const QString shop = QString::fromUtf8(aQuery.Shop).trimmed();
        // The raw argument is bounded to 64 bytes and the range to 8 before anything else; a
        // trimmed shop longer than 10 characters is refused without a lookup.
        if (aQuery.Shop.size() > 64 || aQuery.Range.size() > 8 || shop.size() > 10)
            return Plain(400, "no such shop or range");
        if (path == "/api/shop") {
            if (shop.isEmpty()) return Plain(400, "name a shop: /api/shop?shop=ID");
            return ShopJson(shop);
        }
        // An empty shop here means the history of the whole fleet.
        return HistoryJson(shop, aQuery.Range);
    } else if (path == "/metrics") {
        r.ContentType = "text/plain; version=0.0.4; charset=utf-8";
        r.Body = Metrics();
    } else {
        r = Plain(404, "not found");
    }
    return r;
}

// Returns the milliseconds to the soonest deadline among timed connections, at most kLongestWaitMs
// and never below 0. A deadline 250 ms ahead gives 250; one already passed gives 0, so the loop
// runs Sweep at once.
int THqWebServer::TImpl::MsToNextDeadline() const {
    const std::uint32_t now = Clock().Ticks();
    int wait = kLongestWaitMs;
    for (const TConnection* c : Connections)
        if (c->Timed)
            wait =
                std::min(wait, std::max(0, static_cast<int>(static_cast<std::int32_t>(c->Deadline - now))));
    return wait;
}

// Each deadline fires once: Timed is cleared first, so a connection is shut down only once. A
// connection becomes timed again only when OnRequestLine or OnCompleted sets a new deadline.
void THqWebServer::TImpl::Sweep() {
    const std::uint32_t now = Clock().Ticks();
    for (TConnection* c : Connections) {
        if (!c->Timed || static_cast<std::int32_t>(now - c->Deadline) < 0) continue;
        c->Timed = false;
        // The library sees the end of the stream and closes the connection in its own time; the
        // descriptor stays its own until then.
        if (c->Fd >= 0) ::shutdown(c->Fd, SHUT_RDWR);
    }
}

// The wait is the shorter of the deadlines' wait and the library's own timeout, so neither is
// overslept and Stopping is seen within kLongestWaitMs. Only the eventfd is drained here, so its
// readiness does not keep epoll_wait returning; the library's descriptor is served by MHD_run,
// which does not block. The database is left on this thread at the end, as the handlers have used
// it from here.
void THqWebServer::TImpl::Run() {
    // A client that goes away while it is answered must not end the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    epoll_event events[4];
    while (!Stopping.load()) {
        int wait = MsToNextDeadline();
        MHD_UNSIGNED_LONG_LONG libraryWait = 0;
        if (MHD_get_timeout(Daemon, &libraryWait) == MHD_YES)
            wait = static_cast<int>(
                std::min<MHD_UNSIGNED_LONG_LONG>(libraryWait, static_cast<MHD_UNSIGNED_LONG_LONG>(wait)));
        // Up to 4 events are taken, though only two descriptors are in the set.
        const int ready = epoll_wait(PollFd, events, 4, wait);
        for (int i = 0; i < ready; ++i)
            if (events[i].data.fd == WakeFd) {
                eventfd_t value = 0;
                eventfd_read(WakeFd, &value);
            }
        MHD_run(Daemon);
        Sweep();
    }
    Server.Database().LeaveThread();
}

// Flushes this instance's counts, then reads names, last run times, fleet records, instances and
// session counts with one pooled connection, all outside the lock. Only a read where every step
// succeeded replaces the cached figures. CacheTicks is set even after a failure, so a broken
// database is tried again at most every kDatabaseCacheMs rather than on every request.
void THqWebServer::TImpl::ReadDatabase() {
    std::map<QString, QString> names;
    std::map<QString, QString> lastRuns;
    std::map<QString, THqShopRecord> records;
    std::vector<THqInstanceRow> instances;
    std::map<QString, int> online;
    QString error;
    // What this instance counted goes in first, so that its own page is not a flush behind.
    Server.Fleet().Flush();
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
        // The records are read relative to Clock().Now() at the time of this read.
        records = ReadFleetRecords(conn, Clock().Now());
        instances = ReadInstances(conn);
        // Only sessions used within OnlineSeconds are counted as online.
        online = ReadSessionCounts(conn, Options.OnlineSeconds);
    } catch (const std::exception& e) {
        error = ExceptionMessage(e);
        LogError(QStringLiteral("fleet page: the shop list cannot be read"), e);
    }
    // The lock is held only to swap the results in, never during the queries.
    std::lock_guard<std::mutex> guard(CacheLock);
    if (error.isEmpty()) {
        Names = std::move(names);
        LastRuns = std::move(lastRuns);
        Records = std::move(records);
        Instances = std::move(instances);
        Online = std::move(online);
    }
    DbError = error;
    CacheValid = true;
    CacheTicks = Clock().Ticks();
}

// Freshness is checked under the lock, but the database is read with the lock released, so other
// readers are not held up by the queries. The cached maps are then copied under the lock and
// combined with this instance's live session counts outside it. BuildFleet works on the copy, so
// the snapshot does not change under later reads.
THqWebServer::TImpl::TSnapshot THqWebServer::TImpl::Snapshot() {
    {
        std::unique_lock<std::mutex> guard(CacheLock);
        // Fresh means read within the last 3000 ms; a first call always reads.
        const bool fresh = CacheValid && TicksSince(CacheTicks) < kDatabaseCacheMs;
        guard.unlock();
        if (!fresh) ReadDatabase();
    }
    TSnapshot snap;
    THqFleetInput& input = snap.Input;
    {
        std::lock_guard<std::mutex> guard(CacheLock);
        input.Names = Names;
        input.LastRuns = LastRuns;
        input.Records = Records;
        snap.Instances = Instances;
        snap.DbError = DbError;
        input.Online = Online;
    }
    // A session nobody used lately is a shop that went away without a goodbye: not online. The sessions
    // are every instance's (from the database); this instance's own are counted even when it cannot read
    // them there.
    for (const auto& [shop, count] :
         Server.Sessions().ShopCounts(static_cast<std::uint32_t>(Options.OnlineSeconds) * 1000u))
        input.Online[shop] = std::max(input.Online[shop], count);
    // The snapshot's time is taken after the copy, and BuildFleet measures ages from it.
    input.Now = Clock().Now();
    input.StaleMinutes = Options.StaleMinutes;
    input.OnlineSeconds = Options.OnlineSeconds;
    input.BacklogMinutes = Options.BacklogMinutes;
    snap.Fleet = BuildFleet(input);
    return snap;
}

namespace {
// Format used for every date and time sent as text in the JSON.
const QString kStamp = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// A negative age means unknown and is sent as null.
QJsonValue Age(std::int64_t aSeconds) {
    return aSeconds < 0 ? QJsonValue() : QJsonValue(static_cast<qint64>(aSeconds));
}

QJsonValue When(const QDateTime& aTime) {
    return aTime.isValid() ? QJsonValue(aTime.toString(kStamp)) : QJsonValue();
}

// Builds one shop's JSON object; absent values go out as null through Text, Age, When and the
// negative test for Waiting. Status is used as an index into ok, warn and bad in that order, the
// same order FleetJson counts in.
QJsonObject ShopObject(const THqFleetShop& s) {
    QJsonObject o;
    o[QStringLiteral("id")] = s.ShopID;
    o[QStringLiteral("name")] = s.Name;
    o[QStringLiteral("online")] = s.Online;
    o[QStringLiteral("lastRun")] = Text(s.LastRun);
    o[QStringLiteral("lastRunAgeSeconds")] = Age(s.LastRunAgeSeconds);
    o[QStringLiteral("checkoutsToday")] = s.CheckoutsToday;
    o[QStringLiteral("callsLastHour")] = s.CallsLastHour;
    o[QStringLiteral("errorsLastHour")] = s.ErrorsLastHour;
    o[QStringLiteral("lastError")] = Text(s.LastError);
    o[QStringLiteral("lastErrorAt")] = When(s.LastErrorAt);
    o[QStringLiteral("lastCallAgeSeconds")] = Age(s.LastCallAgeSeconds);
    o[QStringLiteral("sessions")] = s.Sessions;
    o[QStringLiteral("lastSeenBy")] = Text(s.LastSeenBy);
    o[QStringLiteral("computer")] = Text(s.Computer);
    o[QStringLiteral("user")] = Text(s.User);
    o[QStringLiteral("version")] = Text(s.Version);
    o[QStringLiteral("peer")] = Text(s.Peer);
    o[QStringLiteral("reportedAt")] = When(s.ReportedAt);
    o[QStringLiteral("waiting")] = s.Waiting < 0 ? QJsonValue() : QJsonValue(s.Waiting);
    o[QStringLiteral("oldestWaitingAgeSeconds")] = Age(s.OldestWaitingAgeSeconds);
    static const char* const kStatus[] = {"ok", "warn", "bad"};
    o[QStringLiteral("status")] = QString::fromLatin1(kStatus[static_cast<int>(s.Status)]);
    o[QStringLiteral("problem")] = s.Problem;
    return o;
}

// As Age, for the history's counts: negative becomes null.
QJsonValue Count(qint64 aValue) {
    return aValue < 0 ? QJsonValue() : QJsonValue(aValue);
}
}  // namespace

// Tallies the shops by status in the order ok, warn, bad, adds this instance's gauges and call
// counts, and lists every instance from the snapshot. callsRefused adds the refused and busy
// outcomes.
QByteArray THqWebServer::TImpl::FleetJson() {
    const TSnapshot snap = Snapshot();
    const THqGauges gauges = Server.Gauges();
    QJsonArray shops;
    int counts[3] = {0, 0, 0};
    for (const THqFleetShop& s : snap.Fleet) {
        ++counts[static_cast<int>(s.Status)];
        shops.append(ShopObject(s));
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
    server[QStringLiteral("instance")] = Server.InstanceName();
    QJsonArray instances;
    for (const THqInstanceRow& i : snap.Instances) {
        // A negative age, when no flush time is known, is sent as null and never counts as live.
        const std::int64_t age = AgeSeconds(i.LastFlush, snap.Input.Now);
        QJsonObject row;
        row[QStringLiteral("name")] = i.Name;
        row[QStringLiteral("version")] = i.Version;
        row[QStringLiteral("started")] = When(i.Started);
        row[QStringLiteral("lastFlushAgeSeconds")] = Age(age);
        // Silent for three flushes and a margin: gone, or cut off from the database.
        row[QStringLiteral("live")] = age >= 0 && age <= 3 * Options.FlushSeconds + 10;
        row[QStringLiteral("sessions")] = i.Sessions;
        row[QStringLiteral("shopsOnline")] = i.ShopsOnline;
        instances.append(row);
    }

    QJsonObject root;
    root[QStringLiteral("now")] = snap.Input.Now.toString(kStamp);
    root[QStringLiteral("refreshSeconds")] = Options.RefreshSeconds;
    root[QStringLiteral("staleMinutes")] = Options.StaleMinutes;
    root[QStringLiteral("dbError")] = Text(snap.DbError);
    root[QStringLiteral("server")] = server;
    root[QStringLiteral("counts")] = QJsonObject{{QStringLiteral("ok"), counts[0]},
                                                 {QStringLiteral("warn"), counts[1]},
                                                 {QStringLiteral("bad"), counts[2]}};
    root[QStringLiteral("shops")] = shops;
    root[QStringLiteral("instances")] = instances;
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// This process's metrics come first, then the fleet's series built from a snapshot, so a scrape
// can trigger a database read like a page does.
QByteArray THqWebServer::TImpl::Metrics() {
    QByteArray out = Server.Metrics().PrometheusText(Server.Gauges());
    const TSnapshot snap = Snapshot();
    THqAlertThresholds thresholds;
    thresholds.OfflineMinutes = Options.OfflineMinutes;
    thresholds.StaleMinutes = Options.StaleMinutes;
    thresholds.BacklogMinutes = Options.BacklogMinutes;
    out += FleetPrometheusText(snap.Fleet, snap.Input.Now, Server.InstanceName(), thresholds);
    return out;
}

// Matches ids without regard to case after trimming aShop and returns a copy of the first match; a
// shop not in the snapshot gives nothing.
std::optional<THqFleetShop> THqWebServer::TImpl::FindShop(const TSnapshot& aSnap, const QString& aShop) {
    for (const THqFleetShop& s : aSnap.Fleet)
        if (s.ShopID.compare(aShop.trimmed(), Qt::CaseInsensitive) == 0) return s;
    return std::nullopt;
}

// Only a shop in the fleet snapshot is looked up; anything else is 404 before the database is
// touched. The report, sessions and errors are then read on one connection of their own. If a read
// throws, whatever arrays were filled before it are still sent, and the error replaces the
// snapshot's dbError.
TResponse THqWebServer::TImpl::ShopJson(const QString& aShop) {
    const TSnapshot snap = Snapshot();
    const std::optional<THqFleetShop> shop = FindShop(snap, aShop);
    if (!shop) return Plain(404, "no such shop");
    QJsonObject root;
    root[QStringLiteral("now")] = snap.Input.Now.toString(kStamp);
    root[QStringLiteral("refreshSeconds")] = Options.RefreshSeconds;
    root[QStringLiteral("instance")] = Server.InstanceName();
    root[QStringLiteral("dbError")] = Text(snap.DbError);
    QJsonObject shopObject = ShopObject(*shop);
    QJsonArray jobs, errors, sessions;
    QString dbError = snap.DbError;
    try {
        TDBConnectionLoan loan(&Server.Database().EnterThread());
        if (!loan || !loan->Connected())
            throw ENuvException(QStringLiteral("the headquarters database cannot be opened (see the log)"));
        db::TSqlConnection& conn = loan->dbConn();
        // Jobs text that is not a JSON array comes out as an empty array.
        const THqShopReportRow report = ReadShopReport(conn, shop->ShopID);
        // Kept as the server checked it when the shop sent it.
        jobs = QJsonDocument::fromJson(report.Jobs.toUtf8()).array();
        // A shop's program tells its version with its report (its connect carries none).
        if (shopObject.value(QStringLiteral("version")).isNull() && !report.Version.isEmpty())
            shopObject[QStringLiteral("version")] = report.Version;
        // Sessions idle longer than the configured SessionIdleMinutes are left out by the read.
        for (const THqStoredSession& st :
             ReadShopSessions(conn, shop->ShopID, Server.Config().SessionIdleMinutes)) {
            QJsonObject o;
            o[QStringLiteral("user")] = st.Session.UserName;
            o[QStringLiteral("computer")] = Text(st.Session.InstallationID);
            o[QStringLiteral("version")] = Text(st.Session.Version);
            o[QStringLiteral("appType")] = Text(st.Session.AppType);
            o[QStringLiteral("peer")] = Text(st.Session.Peer);
            o[QStringLiteral("instance")] = Text(st.Instance);
            o[QStringLiteral("idleSeconds")] = st.IdleSeconds;
            sessions.append(o);
        }
        // At most kShopErrors error rows are listed.
        for (const THqShopErrorRow& e : ReadShopErrors(conn, shop->ShopID, kShopErrors)) {
            QJsonObject o;
            o[QStringLiteral("firstAt")] = When(e.FirstAt);
            o[QStringLiteral("lastAt")] = When(e.LastAt);
            o[QStringLiteral("count")] = e.Count;
            o[QStringLiteral("message")] = e.Message;
            o[QStringLiteral("instance")] = Text(e.Instance);
            o[QStringLiteral("computer")] = Text(e.Computer);
            o[QStringLiteral("version")] = Text(e.Version);
            errors.append(o);
        }
    } catch (const std::exception& e) {
        dbError = ExceptionMessage(e);
        LogError(
            QStringLiteral("fleet page: the figures of shop %1 cannot be read").arg(LogClientText(aShop, 20)),
            e);
    }
    root[QStringLiteral("dbError")] = Text(dbError);
    root[QStringLiteral("shop")] = shopObject;
    root[QStringLiteral("jobs")] = jobs;
    root[QStringLiteral("errors")] = errors;
    // Every instance's sessions of the shop, as the database knows them (their ids are not there).
    root[QStringLiteral("sessions")] = sessions;
    TResponse r;
    r.ContentType = "application/json";
    r.Body = QJsonDocument(root).toJson(QJsonDocument::Compact);
    return r;
}

// A missing or "24h" range gives 24 hours, "7d" gives 168, anything else is 400. A shop is first
// resolved against the snapshot, so its id gets the fleet's own spelling and an unknown one is
// 404. Answers are cached per shop and range for kHistoryCacheMs; a failed read answers 503 and is
// never cached.
TResponse THqWebServer::TImpl::HistoryJson(const QString& aShop, const QByteArray& aRange) {
    // Example: aRange "7d" gives 168; "30d" gives 0 and the 400 below.
    const int hours = aRange.isEmpty() || aRange == "24h" ? 24 : aRange == "7d" ? 7 * 24 : 0;
    if (hours == 0) return Plain(400, "range must be 24h or 7d");
    const QDateTime now = Clock().Now();
    QString shop;
    if (!aShop.isEmpty()) {
        const std::optional<THqFleetShop> found = FindShop(Snapshot(), aShop);
        if (!found) return Plain(404, "no such shop");
        shop = found->ShopID;
    }
    // The key is "" plus "/24" for the whole fleet over 24 hours, or the shop's id followed by "/"
    // and the hours.
    const QString key = shop + QLatin1Char('/') + QString::number(hours);
    QByteArray body;
    {
        std::lock_guard<std::mutex> guard(CacheLock);
        const auto it = HistoryCache.find(key);
        if (it != HistoryCache.end() && TicksSince(it->second.first) < kHistoryCacheMs)
            body = it->second.second;
    }
    // The JSON is never empty, so an empty body can only mean no fresh entry.
    if (body.isEmpty()) {
        std::vector<THqHistoryPoint> points;
        try {
            TDBConnectionLoan loan(&Server.Database().EnterThread());
            if (!loan || !loan->Connected())
                throw ENuvException(
                    QStringLiteral("the headquarters database cannot be opened (see the log)"));
            const QDateTime last = HourOf(now);
            // The window ends at the hour of now and starts hours-1 hours earlier, so 24 hours ask
            // for 24 hourly points, the current one included.
            points = ReadHistory(loan->dbConn(), shop, last.addSecs(-3600 * (hours - 1)), last);
        } catch (const std::exception& e) {
            LogError(QStringLiteral("fleet page: the history cannot be read"), e);
            return Plain(503, "the history cannot be read now (see the server's log)");
        }
        QJsonArray rows;
        for (const THqHistoryPoint& p : points) {
            QJsonObject o;
            o[QStringLiteral("hour")] = p.Hour.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
            o[QStringLiteral("calls")] = p.Calls;
            o[QStringLiteral("errors")] = p.Errors;
            o[QStringLiteral("checkouts")] = p.Checkouts;
            o[QStringLiteral("waiting")] = Count(p.Waiting);
            o[QStringLiteral("lagSeconds")] = Count(p.LagSeconds);
            rows.append(o);
        }
        QJsonObject root;
        root[QStringLiteral("shop")] = Text(shop);
        root[QStringLiteral("range")] = hours == 24 ? QStringLiteral("24h") : QStringLiteral("7d");
        root[QStringLiteral("now")] = now.toString(kStamp);
        root[QStringLiteral("hours")] = rows;
        body = QJsonDocument(root).toJson(QJsonDocument::Compact);
        std::lock_guard<std::mutex> guard(CacheLock);
        // Bounded by the shops of the fleet (a shop not in it is refused above); stale entries go first.
        if (HistoryCache.size() >= kHistoryCacheEntries) {
            // Expired entries go first; if the map is still full, all of it is cleared.
            for (auto it = HistoryCache.begin(); it != HistoryCache.end();)
                it = TicksSince(it->second.first) >= kHistoryCacheMs ? HistoryCache.erase(it) : std::next(it);
            if (HistoryCache.size() >= kHistoryCacheEntries) HistoryCache.clear();
        }
        // Stored under the lock with the tick of this read; a concurrent read of the same key
        // leaves the later value.
        HistoryCache[key] = {Clock().Ticks(), body};
    }
    TResponse r;
    r.ContentType = "application/json";
    r.Body = body;
    return r;
}

// Holds only the state; nothing listens until Start.
THqWebServer::THqWebServer(THqServer& aServer, THqWebOptions aOptions)
    : F(std::make_unique<TImpl>(aServer, std::move(aOptions))) {}

// Stops the listener before the state it uses is destroyed.
THqWebServer::~THqWebServer() {
    Stop();
}

void THqWebServer::Start() {
    if (Running()) throw ENuvException(QStringLiteral("the fleet page is already served"));
    const THqWebOptions& o = F->Options;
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
    const QHostAddress address(host.startsWith(QLatin1Char('[')) ? host.mid(1, host.size() - 2) : host);
    if (address.isNull())
        throw ENuvException(QStringLiteral("[Web] Host \"%1\" is not an IP address").arg(o.Host));
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    const bool ipv6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    if (ipv6) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<std::uint16_t>(o.Port));
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&v6.sin6_addr, bytes.c, sizeof bytes.c);
    } else {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<std::uint16_t>(o.Port));
        v4.sin_addr.s_addr = htonl(address.toIPv4Address());
    }
    F->ClientCertificates = false;
    if (F->TlsOn) {
        if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES)
            throw ENuvException(
                QStringLiteral("fleet page: TLS is set but this system's libmicrohttpd has no TLS support"));
        F->CertificatePem = ReadPem(o.Tls.CertificateFile, QStringLiteral("TLS certificate"));
        if (!F->CertificatePem.contains("-----BEGIN CERTIFICATE-----"))
            throw ENuvException(
                QStringLiteral("fleet page: no certificate in \"%1\"").arg(o.Tls.CertificateFile));
        F->KeyPem = ReadPem(o.Tls.KeyFile, QStringLiteral("TLS key"));
        if (!F->KeyPem.contains("PRIVATE KEY-----"))
            throw ENuvException(QStringLiteral("fleet page: no usable key in \"%1\"").arg(o.Tls.KeyFile));
        if (!o.Tls.ClientCAFile.isEmpty()) {
            F->ClientCAPem = ReadPem(o.Tls.ClientCAFile, QStringLiteral("TLS client CA"));
            F->ClientCertificates = true;
        }
    }

    // The library runs no thread of its own: with MHD_USE_EPOLL it is driven by MHD_run from Run.
    unsigned int flags = MHD_USE_EPOLL | MHD_USE_ERROR_LOG;
    if (ipv6) flags |= MHD_USE_IPv6;
    if (F->TlsOn) flags |= MHD_USE_TLS;
    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&TImpl::OnLog), F.get()},
        {MHD_OPTION_SOCK_ADDR, 0, ipv6 ? static_cast<void*>(&v6) : static_cast<void*>(&v4)},
        // The library's own bound stays above the one the accept check keeps, so that it never stops
        // accepting and leaves clients waiting in the backlog.
        {MHD_OPTION_CONNECTION_LIMIT, o.MaxConnections + 8, nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, o.MaxConnectionsPerAddress, nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, std::max(o.ConnectionMemoryBytes, 2 * o.MaxHeadBytes), nullptr},
        // No progress for this long while an answer is sent (a client that does not read it) ends it.
        {MHD_OPTION_CONNECTION_TIMEOUT,
         std::max(1, (std::max(o.RequestTimeoutMs, o.IdleTimeoutMs) + 999) / 1000), nullptr},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&TImpl::OnConnection), F.get()},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&TImpl::OnCompleted), F.get()},
        {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&TImpl::OnRequestLine), F.get()},
    };
    // The PEM members stay in place while the daemon runs, since only their pointers are passed.
    // Only TLS 1.2 and 1.3 are offered.
    if (F->TlsOn) {
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, F->CertificatePem.data()});
        options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, F->KeyPem.data()});
        options.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0,
                           const_cast<char*>("NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2")});
        if (F->ClientCertificates) options.push_back({MHD_OPTION_HTTPS_MEM_TRUST, 0, F->ClientCAPem.data()});
    }
    // The array ends with MHD_OPTION_END, and the variadic list that passes it is ended again.
    options.push_back({MHD_OPTION_END, 0, nullptr});

    F->StartMessages.clear();
    // OnLog keeps messages only while this flag is set, so a failed start can report the library's
    // reasons.
    F->Starting = true;
    F->Daemon = MHD_start_daemon(flags, 0, &TImpl::OnAccept, F.get(), &TImpl::OnRequest, F.get(),
                                 MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
    F->Starting = false;
    if (!F->Daemon)
        throw ENuvException(QStringLiteral("fleet page: cannot listen on %1:%2 (%3)")
                                .arg(o.Host)
                                .arg(o.Port)
                                .arg(F->StartMessages.trimmed().isEmpty()
                                         ? QStringLiteral("the address is taken or "
                                                          "the TLS files are not usable")
                                         : F->StartMessages.trimmed()));
    // The connection limit in the options is MaxConnections plus 8; the timeout is the longer of
    // the two timeouts in whole seconds, rounded up: 10000 and 30000 ms give 30 s, 1500 ms alone
    // gives 2 s.
    const MHD_DaemonInfo* port = MHD_get_daemon_info(F->Daemon, MHD_DAEMON_INFO_BIND_PORT);
    F->Port = port ? port->port : o.Port;
    const MHD_DaemonInfo* libraryPoll = MHD_get_daemon_info(F->Daemon, MHD_DAEMON_INFO_EPOLL_FD);
    F->PollFd = epoll_create1(EPOLL_CLOEXEC);
    F->WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    bool ready = libraryPoll && F->PollFd >= 0 && F->WakeFd >= 0;
    // The library's epoll descriptor goes into this object's own set next to WakeFd, so one
    // epoll_wait waits for both.
    for (const int fd : {libraryPoll ? libraryPoll->epoll_fd : -1, F->WakeFd}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        ready = ready && epoll_ctl(F->PollFd, EPOLL_CTL_ADD, fd, &event) == 0;
    }
    // Stop closes the daemon and both descriptors; the thread has not started, so there is nothing
    // to join.
    if (!ready) {
        Stop();
        throw ENuvException(QStringLiteral("fleet page: cannot wait for its connections (%1)")
                                .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    // Cleared before the thread starts, so a server started again after Stop runs its loop.
    F->Stopping = false;
    TImpl* impl = F.get();
    F->Thread = std::thread([impl] { impl->Run(); });
}

// Does nothing when not running. The flag is set before the wake, so Run sees it as soon as
// epoll_wait returns; the thread is joined before MHD_stop_daemon so that the callbacks do not run
// on two threads at once. Any TConnection that still remains is freed, both descriptors are
// closed, and Port reads 0 again.
void THqWebServer::Stop() {
    if (!F->Daemon) return;
    F->Stopping = true;
    if (F->Thread.joinable()) {
        eventfd_write(F->WakeFd, 1);
        F->Thread.join();
    }
    // Closes what is still open; the callbacks run here now that the listener's thread has ended.
    MHD_stop_daemon(F->Daemon);
    F->Daemon = nullptr;
    for (TConnection* c : F->Connections) delete c;
    F->Connections.clear();
    for (int* fd : {&F->PollFd, &F->WakeFd}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    F->Port = 0;
}

// True from a successful Start until Stop.
bool THqWebServer::Running() const {
    return F->Daemon != nullptr;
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

// The same JSON as /api/fleet, built without a login or a request, through the same cache.
QByteArray THqWebServer::FleetJson() {
    return F->FleetJson();
}

}  // namespace nuv::hq
