/*
 * Runs each start-up check of a shop's settings and turns the first problem in it into one
 * readable line, marked Setting when only an edit can fix it or Peer when the database server or
 * headquarters may recover. File checks go from existence through readability to content; the
 * database checks load the connection settings afresh and open the database; the headquarters
 * checks read HostName and Port, then resolve and connect with raw sockets. DescribeServerFault
 * maps the English error text of a failed remote connect onto the same lines the reachability
 * check gives.
 */
#include "data/SettingsCheckUnt.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "config/AppPaths.h"
#include "config/DatabaseBackupUnt.h"
#include "config/IniFileUnt.h"
#include "config/NameValueFileUnt.h"
#include "config/NuvDesUnt.h"
#include "data/DBConnectionUnt.h"
#include "data/RemoteLinkSettingsUnt.h"
#include "platform/db/SqlConnection.h"
#include "util/NuvException.h"

namespace nuv {
namespace {

const QString kIni = QStringLiteral("System.ini");
const QString kDbFile = QStringLiteral("unDataBase.Connection");
const QString kDsFile = QStringLiteral("dsDataBase.Connection");
// Tables every shop database has and this program reads before anything else.
const char* const kShopTables[] = {"T_SYSTEM", "T_SYN_BASETABLE", "T_UPDATEINDEX", "T_CHECKOUT"};

// Builds a fault that stays until the file is edited.
TSettingCheck Setting(const QString& aLine) {
    return {TSettingFault::Setting, aLine};
}

// Builds a fault on a peer that may come back without any edit.
TSettingCheck Peer(const QString& aLine) {
    return {TSettingFault::Peer, aLine};
}

// A file of the program folder that must be there and readable.
TSettingCheck CheckReadable(const QString& aPath) {
    // Existence, then kind, then opening are tested in that order, so a folder with the file's
    // name gets its own line; the file is closed when it leaves scope.
    const QFileInfo info(aPath);
    if (!info.exists()) return Setting(QStringLiteral("配置文件不存在:") + aPath);
    if (!info.isFile()) return Setting(QStringLiteral("配置文件不是普通文件:") + aPath);
    QFile file(aPath);
    if (!file.open(QIODevice::ReadOnly))
        return Setting(QStringLiteral("配置文件无法读取:%1 (%2)").arg(aPath, file.errorString()));
    return {};
}

// PortText is kept as typed so messages quote it unchanged; Target joins host and that text, e.g.
// "hq:8080".
struct TServerAddress {
    QString Host;
    QString PortText;
    int Port = 0;
    QString Target() const { return Host + QLatin1Char(':') + PortText; }
};

// oAddress is filled as far as reading got, so on a bad port the host is already set;
// DescribeServerFault relies on this. Ports "0", "70000" and "80a" are all faults.
TSettingCheck ReadServerAddress(TServerAddress& oAddress) {
    const QString path = ProgramFile(kDsFile);
    if (TSettingCheck readable = CheckReadable(path)) return readable;
    TNameValueList lines;
    lines.LoadFromFile(path);
    oAddress.Host = lines.Value(QStringLiteral("HostName")).trimmed();
    oAddress.PortText = lines.Value(QStringLiteral("Port")).trimmed();
    if (oAddress.Host.isEmpty())
        return Setting(QStringLiteral("总部服务器地址未设置:%1 中没有 HostName").arg(path));
    bool ok = false;
    oAddress.Port = oAddress.PortText.toInt(&ok);
    if (!ok || oAddress.Port <= 0 || oAddress.Port > 65535) {
        return Setting(QStringLiteral("总部服务器端口无效:%1 中 Port=\"%2\",应为 1 到 65535 的数字")
                           .arg(path, oAddress.PortText));
    }
    return {};
}

// One TCP connect with a time limit; 0 when it was taken, else the errno (ETIMEDOUT for no answer).
int ConnectWithin(const addrinfo& aAddress, int aTimeoutMs) {
    // SOCK_CLOEXEC keeps the probe socket out of child processes; non-blocking mode makes connect
    // return EINPROGRESS so poll can bound the wait.
    const int fd = ::socket(aAddress.ai_family, aAddress.ai_socktype | SOCK_CLOEXEC, aAddress.ai_protocol);
    if (fd < 0) return errno;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    int result = 0;
    // An immediate success leaves result 0; an immediate failure other than EINPROGRESS is
    // returned as it is.
    if (::connect(fd, aAddress.ai_addr, aAddress.ai_addrlen) != 0) {
        result = errno;
        if (result == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            const int ready = ::poll(&p, 1, aTimeoutMs);
            // No event within the limit is reported as ETIMEDOUT; a writable socket has SO_ERROR
            // read into result, which is 0 on success or the cause, e.g. ECONNREFUSED.
            if (ready == 0) {
                result = ETIMEDOUT;
            } else if (ready < 0) {
                result = errno;
            } else {
                socklen_t size = sizeof result;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &size) != 0) result = errno;
            }
        }
    }
    ::close(fd);
    return result;
}

}  // namespace

TSettingCheck CheckSystemIni() {
    const QString path = ProgramFile(kIni);
    if (TSettingCheck readable = CheckReadable(path)) return readable;
    // An empty file gets its own line, apart from a non-empty one that holds no section.
    if (QFileInfo(path).size() == 0) return Setting(QStringLiteral("配置文件是空的:") + path);
    if (TIniFile(path).ReadSections().isEmpty())
        return Setting(QStringLiteral("配置文件无法识别(没有任何 [节],内容可能已损坏):") + path);
    return {};
}

TSettingCheck CheckDatabaseSettings() {
    try {
        // Only whether loading raises matters here; the exception's message becomes the line.
        LoadDBConnectionSettings();
    } catch (const std::exception& e) {
        return Setting(ExceptionMessage(e));
    }
    return {};
}

TSettingCheck CheckDatabase() {
    TDBConnectionSettings settings;
    try {
        settings = LoadDBConnectionSettings();
    } catch (const std::exception& e) {
        return Setting(ExceptionMessage(e));
    }
    db::TConnectParams params = settings.Params;
    // For SQLite the location is the path alone; otherwise it is server, optional port and
    // database, e.g. "db1,1433:Shop", or "db1:Shop" when Port is 0.
    QString where = params.Database;
    if (params.Kind != db::TDriverKind::SQLite) {
        where = params.Server + (params.Port ? QLatin1Char(',') + QString::number(params.Port) : QString()) +
                QLatin1Char(':') + params.Database;
    }
    if (params.Kind == db::TDriverKind::SQLite) {
        const QFileInfo info(params.Database);
        if (!info.exists())
            return Setting(QStringLiteral("本店数据库文件不存在:%1 (System.ini [DataBase] File)").arg(where));
        if (!info.isFile() || !IsSqliteDatabaseFile(params.Database))
            return Setting(QStringLiteral("不是数据库文件:%1 (System.ini [DataBase] File)").arg(where));
        params.ReadOnly = true;
    }
    try {
        db::TSqlConnection connection;
        connection.Open(params);
        QStringList missing;
        for (const char* table : kShopTables) {
            try {
                // "where 1 = 0" returns no rows yet fails when the table is missing; every table
                // is probed so the line names all missing ones, not only the first.
                connection.SelectOne(
                    QStringLiteral("select count(*) from %1 where 1 = 0").arg(QLatin1String(table)));
            } catch (const std::exception&) {
                missing << QLatin1String(table);
            }
        }
        connection.Close();
        if (!missing.isEmpty()) {
            return Setting(QStringLiteral("不是本店的数据库(缺少表 %1):%2 (System.ini [DataBase] File)")
                               .arg(missing.join(QStringLiteral(", ")), where));
        }
    } catch (const std::exception& e) {
        const QString line = QStringLiteral("无法打开本店数据库 %1:%2").arg(where, ExceptionMessage(e));
        // A SQLite file that will not open stays broken until changed; a database server may come
        // back, so its failure is a Peer fault.
        return params.Kind == db::TDriverKind::SQLite ? Setting(line) : Peer(line);
    }
    return {};
}

TSettingCheck CheckServerSettings() {
    TServerAddress address;
    // Only the fault matters here; the address read is discarded.
    return ReadServerAddress(address);
}

TSettingCheck CheckServerReachable(int aTimeoutMs) {
    TServerAddress address;
    if (TSettingCheck fault = ReadServerAddress(address)) return fault;
    // AF_UNSPEC lets the name yield both IPv4 and IPv6 addresses; each is tried in turn until one
    // connects.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray host = address.Host.toUtf8();
    const QByteArray port = QByteArray::number(address.Port);
    const int resolved = ::getaddrinfo(host.constData(), port.constData(), &hints, &found);
    if (resolved != 0) {
        return Peer(QStringLiteral("总部服务器主机名无法解析:%1 (%2)")
                        .arg(address.Host, QString::fromLocal8Bit(::gai_strerror(resolved))));
    }
    // When every address fails, the reported cause is that of the last address tried.
    int error = ETIMEDOUT;
    for (addrinfo* a = found; a; a = a->ai_next) {
        error = ConnectWithin(*a, aTimeoutMs);
        if (error == 0) break;
    }
    ::freeaddrinfo(found);
    if (error == 0) return {};
    // Refused and timed-out connects get their own lines; any other errno is described by
    // strerror.
    if (error == ECONNREFUSED)
        return Peer(QStringLiteral("总部服务器 %1 拒绝连接(该端口没有服务在监听)").arg(address.Target()));
    if (error == ETIMEDOUT)
        return Peer(
            QStringLiteral("总部服务器 %1 无应答(%2 毫秒内没有回答)").arg(address.Target()).arg(aTimeoutMs));
    return Peer(QStringLiteral("无法连接总部服务器 %1:%2")
                    .arg(address.Target(), QString::fromLocal8Bit(std::strerror(error))));
}

TSettingCheck CheckServerTls() {
    const QString path = ProgramFile(kDsFile);
    if (TSettingCheck readable = CheckReadable(path)) return readable;
    TNameValueList lines;
    lines.LoadFromFile(path);
    const TRemoteLinkSettings link = ReadRemoteLinkSettings(lines);
    // With TLS off the TLS keys are not checked, even when they name files.
    if (!link.Tls) return {};
    // Exactly one of certificate and key set is a fault; both unset is accepted.
    if (link.TlsCertificate.isEmpty() != link.TlsKey.isEmpty())
        return Setting(QStringLiteral("%1 中 TLSCertificate 和 TLSKey 须同时设置").arg(path));
    // Each named file is only opened to prove it readable; its content is not examined, and the
    // first unreadable one ends the check.
    for (const auto& [key, file] :
         {std::pair{"TLSRootCA", link.TlsRootCA}, std::pair{"TLSCertificate", link.TlsCertificate},
          std::pair{"TLSKey", link.TlsKey}}) {
        if (file.isEmpty()) continue;
        QFile pem(file);
        if (!pem.open(QIODevice::ReadOnly)) {
            return Setting(QStringLiteral("TLS 文件无法读取:%1 (%2 中 %3,%4)")
                               .arg(file, path, QLatin1String(key), pem.errorString()));
        }
    }
    return {};
}

TSettingCheck CheckCipheredValues(int* oCount) {
    // Each entry is a section and key of System.ini whose value is stored enciphered; eleven
    // pairs.
    static const char* const kCiphered[][2] = {
        {"DataBase", "UserName"}, {"DataBase", "Password"}, {"DataBase", "ID"},    {"DataBase", "PWD"},
        {"DataBase", "Path"},     {"DataBase", "Path1"},    {"MiddleWare", "Key"}, {"Transfer", "SERVER"},
        {"Transfer", "DBS"},      {"Transfer", "User"},     {"Transfer", "PWD"}};
    const QString path = ProgramFile(kIni);
    const TIniFile ini(path);
    QStringList faults;
    int count = 0;
    for (const auto& entry : kCiphered) {
        const QString section = QLatin1String(entry[0]);
        const QString ident = QLatin1String(entry[1]);
        const QString stored = ini.ReadString(section, ident, QString()).trimmed();
        // Unset values are neither counted nor checked.
        if (stored.isEmpty()) continue;
        ++count;
        const QString name = QStringLiteral("[%1] %2").arg(section, ident);
        // A value that fails to decipher is caught here, so the line collects every bad value
        // instead of stopping at the first.
        try {
            const QString plain = VardDecryText(stored, SettingsKey());
            // A value enciphered under another key deciphers, if at all, to bytes that are no text.
            const bool text = std::none_of(plain.begin(), plain.end(), [](QChar c) {
                // A deciphered "abc" passes; one holding U+FFFD or a control character is taken
                // for the product of a different key.
                return c == QChar::ReplacementCharacter || c.category() == QChar::Other_Control;
            });
            if (!text) faults << name + QStringLiteral(" 解密后不是文本(加密时用的密钥不同?)");
        } catch (const std::exception& e) {
            faults << name + QStringLiteral(" 无法解密(%1)").arg(ExceptionMessage(e));
        }
    }
    // The count is given even when faults were found.
    if (oCount) *oCount = count;
    if (faults.isEmpty()) return {};
    return Setting(QStringLiteral("%1 中的加密值有误:%2").arg(path, faults.join(QStringLiteral("; "))));
}

TSettingCheck CheckDatabaseWritable() {
    TDBConnectionSettings settings;
    try {
        settings = LoadDBConnectionSettings();
    } catch (const std::exception& e) {
        return Setting(ExceptionMessage(e));
    }
    // A database server keeps its own files, so only SQLite is checked.
    if (settings.Params.Kind != db::TDriverKind::SQLite) return {};
    const QFileInfo file(settings.Params.Database);
    const QString folder = file.absolutePath();
    // errno right after access gives the cause shown, e.g. permission denied for a read-only file.
    if (::access(QFile::encodeName(file.absoluteFilePath()).constData(), W_OK) != 0) {
        return Setting(QStringLiteral("本店数据库文件不可写:%1 (%2)")
                           .arg(file.absoluteFilePath(), QString::fromLocal8Bit(std::strerror(errno))));
    }
    // The folder needs write and search rights, since SQLite creates its log files beside the
    // database.
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0) {
        return Setting(QStringLiteral("本店数据库所在目录不可写:%1 (%2),SQLite 要在其中写日志文件")
                           .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    }
    return {};
}

QString DefaultDatabaseNotice() {
    const TIniFile ini(ProgramFile(kIni));
    // A File entry in System.ini means no default is in use, so there is nothing to say.
    if (!ini.ReadString(QStringLiteral("DataBase"), QStringLiteral("File"), QString()).trimmed().isEmpty())
        return {};
    TNameValueList lines;
    lines.LoadFromFile(ProgramFile(kDbFile));
    // SQLite has no default: the missing setting is a fault (CheckDatabaseSettings).
    if (lines.Value(QStringLiteral("DriverName"))
            .trimmed()
            .compare(QLatin1String("sqlite"), Qt::CaseInsensitive) == 0)
        return {};
    return QStringLiteral("System.ini [DataBase] 没有设置 File,使用默认数据库 %1 (%2)")
        .arg(DefaultDatabaseLocation(), ProgramFile(kIni));
}

QString DescribeServerFault(const QString& aError) {
    TServerAddress address;
    // The read's result is ignored: a missing file or bad port still leaves whatever was read, and
    // an empty host shows as a placeholder.
    ReadServerAddress(address);
    const QString target = address.Host.isEmpty() ? QStringLiteral("(未设置)") : address.Target();
    const QString text = aError;
    // Tests run in this order and the first match wins; all but the "valid host and port" one
    // ignore case.
    if (text.contains(QLatin1String("Connection refused"), Qt::CaseInsensitive))
        return QStringLiteral("总部服务器 %1 拒绝连接(该端口没有服务在监听)").arg(target);
    if (text.contains(QLatin1String("DNS resolution failed"), Qt::CaseInsensitive) ||
        text.contains(QLatin1String("Name or service not known"), Qt::CaseInsensitive) ||
        text.contains(QLatin1String("Could not resolve"), Qt::CaseInsensitive))
        return QStringLiteral("总部服务器主机名无法解析:%1").arg(address.Host);
    if (text.contains(QLatin1String("is not a valid host and port")))
        return QStringLiteral("总部服务器地址无效:%1 (%2 的 HostName 和 Port)")
            .arg(target, ProgramFile(kDsFile));
    // Static so the pattern is compiled once; "did not answer within 5000 ms" puts 5000 into the
    // line.
    static const QRegularExpression silent(QStringLiteral("did not answer within (\\d+) ms"));
    if (const QRegularExpressionMatch m = silent.match(text); m.hasMatch())
        return QStringLiteral("总部服务器 %1 无应答(%2 毫秒内没有回答)").arg(target, m.captured(1));
    // An empty error text gives the line without a cause.
    if (text.isEmpty()) return QStringLiteral("无法连接总部服务器 %1").arg(target);
    return QStringLiteral("无法连接总部服务器 %1:%2").arg(target, text);
}

}  // namespace nuv
