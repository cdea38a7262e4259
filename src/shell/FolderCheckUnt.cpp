/*
 * Runs the shop folder's checks in a fixed order. Each check makes one TCheckLine, which is handed
 * to the callback at once and also collected. TChecker::Run sets the order and, when a check
 * fails, writes Skipped lines, with the reason, for the checks that depend on it. FDb is the state
 * the checks share: CheckDatabaseSettings loads it, and the table, write-access and backup checks
 * read it only after that returned true. CheckHeadquarters builds a context and pools of its own
 * to open one session, ask for the shop and compare clocks. CheckLineText and CheckExitCode turn
 * the collected lines into text and an exit code.
 */
#include "shell/FolderCheckUnt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "config/AppPaths.h"
#include "config/NameValueFileUnt.h"
#include "config/NuvAppInfoUnt.h"
#include "data/DBConnectionUnt.h"
#include "data/DSConnectPoolUnt.h"
#include "data/EngineContextUnt.h"
#include "data/MemoryDataPoolUnt.h"
#include "data/RemoteCallUnt.h"
#include "data/RemoteLinkSettingsUnt.h"
#include "data/SettingsCheckUnt.h"
#include "platform/db/SqlConnection.h"
#include "platform/rpc/RpcError.h"
#include "schema/SchemaCatalog.h"
#include "sync/SynServerRuleUnt.h"
#include "sync/SystemRuleUnt.h"
#include "util/DateFormatUnt.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"

namespace nuv {
namespace {

using TEmit = std::function<void(const TCheckLine&)>;

// Names of the checks, in the order they run.
const QString kFolder = QStringLiteral("本店目录");
const QString kIni = QStringLiteral("System.ini");
const QString kDbSettings = QStringLiteral("数据库设置");
const QString kCiphered = QStringLiteral("加密的设置");
const QString kDatabase = QStringLiteral("本店数据库");
const QString kTables = QStringLiteral("数据库的表");
const QString kDbWritable = QStringLiteral("数据库可写");
const QString kServer = QStringLiteral("总部地址");
const QString kReach = QStringLiteral("总部连接");
const QString kAccept = QStringLiteral("总部接受本机");
const QString kClock = QStringLiteral("时钟");
const QString kLog = QStringLiteral("日志目录");
const QString kBackup = QStringLiteral("备份目录");

// The most names one line lists.
constexpr int kMaxNamesShown = 8;

// One checker serves one run: Run moves FLines out, so a second Run would start from an empty list
// and a stale FDb.
class TChecker {
  public:
    // Both are kept by reference, so the options and the callback must outlive the checker;
    // CheckShopFolder passes its own parameters to a temporary that lives through Run, which is
    // enough.
    TChecker(const TFolderCheckOptions& aOptions, const TEmit& aEmit) : FOptions(aOptions), FEmit(aEmit) {}

    std::vector<TCheckLine> Run();

  private:
    // The callback gets the line before it is stored, so a slow check later on does not hold back
    // the lines already known.
    void Add(TCheckLine aLine) {
        if (FEmit) FEmit(aLine);
        FLines.push_back(std::move(aLine));
    }
    void Ok(const QString& aName, const QString& aText) { Add({aName, TCheckOutcome::Ok, aText, {}, false}); }
    void Skip(const QString& aName, const QString& aWhy) {
        Add({aName, TCheckOutcome::Skipped, aWhy, {}, false});
    }
    // A fault of the settings checks: a setting the start-up stops for, or a peer.
    void Fault(const QString& aName, const TSettingCheck& aFault, const QString& aFix) {
        // StopsStart is set only when the settings check classes the fault as Setting; a Peer
        // fault (a server that does not answer) never stops the start-up.
        Add({aName, TCheckOutcome::Failed, aFault.Line, aFix, aFault.Fault == TSettingFault::Setting});
    }
    void Fail(const QString& aName, const QString& aText, const QString& aFix) {
        Add({aName, TCheckOutcome::Failed, aText, aFix, false});
    }

    void CheckFolder();
    bool CheckDatabaseSettings();
    void CheckCiphered();
    bool CheckDatabase();
    void CheckTables();
    void CheckDatabaseWritable();
    bool CheckServer();
    void CheckHeadquarters(bool aReachable);
    void CheckWritableFolder(const QString& aName, const QStringList& aFolders, const QString& aFix);
    void CheckBackupFolders();

    const TFolderCheckOptions& FOptions;
    const TEmit& FEmit;
    std::vector<TCheckLine> FLines;
    // Default-constructed until CheckDatabaseSettings loads it; the later checks read it only when
    // that returned true.
    TDBConnectionSettings FDb;
};

// The name of the effective user, for the fix texts; when the uid has no passwd entry the number
// itself is shown.
QString UserName() {
    const passwd* user = ::getpwuid(::geteuid());
    return user ? QString::fromLocal8Bit(user->pw_name) : QString::number(::geteuid());
}

// errno is only meaningful right after the failing call, so each caller calls this directly after
// access.
QString ErrnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Empty when the process may write aFolder (or make it, when it is missing and its parent may be
// written); else the cause.
QString FolderWriteFault(const QString& aFolder) {
    const QFileInfo info(aFolder);
    if (info.exists()) {
        if (!info.isDir()) return QStringLiteral("不是目录");
        // Making or removing entries in a directory needs both write and search permission, hence
        // W_OK | X_OK.
        if (::access(QFile::encodeName(info.absoluteFilePath()).constData(), W_OK | X_OK) != 0)
            return ErrnoText();
        return {};
    }
    // The program makes it: the nearest part of the path that exists must be a folder that lets it.
    QFileInfo parent(info.absolutePath());
    while (!parent.exists() && !parent.isRoot()) parent = QFileInfo(parent.absolutePath());
    const QString existing = parent.absoluteFilePath();
    // The nearest existing part is a file, so nothing can be made beneath it.
    if (!parent.isDir()) return QStringLiteral("不存在,也无法建立:%1 不是目录").arg(existing);
    if (::access(QFile::encodeName(existing).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("不存在,也无法在 %1 中建立 (%2)").arg(existing, ErrnoText());
    return {};
}

QString ShortList(const QStringList& aNames) {
    // With ten names the line shows the first eight and then the total, 10, not the two left out.
    if (aNames.size() <= kMaxNamesShown) return aNames.join(QStringLiteral(", "));
    return aNames.mid(0, kMaxNamesShown).join(QStringLiteral(", ")) +
           QStringLiteral(" 等 %1 个").arg(aNames.size());
}

std::vector<TCheckLine> TChecker::Run() {
    CheckFolder();
    // A TSettingCheck tests true when it holds a fault, so here a true ini means System.ini is
    // wrong.
    const TSettingCheck ini = CheckSystemIni();
    if (ini)
        Fault(kIni, ini, QStringLiteral("放入本店的 System.ini (INI 文件,至少有 [DataBase] 节)"));
    else
        Ok(kIni, ProgramFile(QStringLiteral("System.ini")));
    // A check that depends on one that failed is told as skipped, with the reason.
    const QString noIni = QStringLiteral("System.ini 有误,未检查");
    // Stays false when System.ini is wrong, so the database and backup checks are skipped with the
    // System.ini reason.
    bool dbSettings = false;
    if (ini) {
        Skip(kDbSettings, noIni);
        Skip(kCiphered, noIni);
    } else {
        dbSettings = CheckDatabaseSettings();
        CheckCiphered();
    }
    // A skip names the first check that failed: System.ini when that was wrong, else the database
    // settings.
    const QString noDbSettings = ini ? noIni : QStringLiteral("数据库设置有误,未检查");
    // Short-circuit: CheckDatabase does not run without good settings. When it runs and fails, it
    // writes its own Failed line, so the skip below is only for missing settings.
    const bool database = dbSettings && CheckDatabase();
    if (!dbSettings) Skip(kDatabase, noDbSettings);
    if (database) {
        CheckTables();
        CheckDatabaseWritable();
    } else {
        // Two different reasons: the settings were wrong, or they were good but the database would
        // not open.
        for (const QString& name : {kTables, kDbWritable})
            Skip(name, dbSettings ? QStringLiteral("数据库打不开,未检查") : noDbSettings);
    }
    // The server checks run whatever the state of System.ini; only the session and clock checks
    // need it.
    const bool reachable = CheckServer();
    if (ini) {
        // The user, password and key are in System.ini.
        Skip(kAccept, noIni);
        Skip(kClock, noIni);
    } else {
        CheckHeadquarters(reachable);
    }
    // The log folder is taken relative to the current working directory, not to the program
    // folder.
    CheckWritableFolder(kLog, {QDir::current().absoluteFilePath(QStringLiteral("log"))},
                        QStringLiteral("在本店目录中运行程序(服务的 WorkingDirectory),或让用户 %1 可写该目录")
                            .arg(UserName()));
    if (dbSettings)
        CheckBackupFolders();
    else
        Skip(kBackup, noDbSettings);
    // Moves the lines out; the checker is not meant to run again.
    return std::move(FLines);
}

void TChecker::CheckFolder() {
    const QString folder = ProgramFolder();
    const QFileInfo info(folder);
    if (!info.isDir()) {
        // A missing folder is the one folder fault that stops the start-up (StopsStart true); an
        // unwritable one uses Fail and does not.
        Add({kFolder, TCheckOutcome::Failed, QStringLiteral("本店目录不存在:") + folder,
             QStringLiteral("用 --home 指定本店目录(放 System.ini 和两个连接文件的目录)"), true});
        return;
    }
    // The program keeps its lock, its command channel and the per-day job logs there.
    if (::access(QFile::encodeName(info.absoluteFilePath()).constData(), W_OK | X_OK) != 0) {
        Fail(kFolder, QStringLiteral("本店目录不可写:%1 (%2)").arg(folder, ErrnoText()),
             QStringLiteral("让运行程序的用户 %1 可写该目录 (chown -R)").arg(UserName()));
        return;
    }
    Ok(kFolder, folder);
}

bool TChecker::CheckDatabaseSettings() {
    // Three outcomes: a fault returns false with a fix; a load that raises returns false without
    // one; the default-database notice is a Warning that still returns true.
    if (const TSettingCheck fault = nuv::CheckDatabaseSettings()) {
        Fault(
            kDbSettings, fault,
            QStringLiteral("unDataBase.Connection 中写 DriverName=SQLITE、PG 或 MSSQL,System.ini [DataBase] "
                           "File 写本店数据库的位置(SQLite 为文件路径,其余为 服务器:数据库)"));
        return false;
    }
    try {
        FDb = LoadDBConnectionSettings();
    } catch (const std::exception& e) {
        Fail(kDbSettings, ExceptionMessage(e), QString());
        return false;
    }
    // SQLite shows the file path; a server shows "server:database", for example "dbhost:shop".
    const QString location = FDb.Params.Kind == db::TDriverKind::SQLite
                                 ? FDb.Params.Database
                                 : FDb.Params.Server + QLatin1Char(':') + FDb.Params.Database;
    if (const QString notice = DefaultDatabaseNotice(); !notice.isEmpty()) {
        Add({kDbSettings, TCheckOutcome::Warning, notice,
             QStringLiteral("在 System.ini [DataBase] File 写明本店数据库"), false});
        // A Warning still returns true, so the database, table and backup checks go on with these
        // settings.
        return true;
    }
    Ok(kDbSettings, FDb.DriverID + QLatin1Char(' ') + location);
    return true;
}

void TChecker::CheckCiphered() {
    int count = 0;
    // CheckCipheredValues fills count. This failure never sets StopsStart, although it comes from
    // a settings check.
    if (const TSettingCheck fault = CheckCipheredValues(&count)) {
        // The program goes on with a default in such a value's place (the database's password, the
        // installation id as the computer's key), which then fails further on.
        Add({kCiphered, TCheckOutcome::Failed, fault.Line,
             QStringLiteral("用 nuvctl cipher encrypt 重新生成这些值(本程序与 nuvctl 须用同一个 "
                            "NUVSYNC_SETTINGS_KEY);[MiddleWare] Key 由总部的 nuvctl hq register --shop-ini "
                            "写入"),
             false});
        return;
    }
    Ok(kCiphered,
       count == 0 ? QStringLiteral("没有加密的值") : QStringLiteral("%1 个加密值都能解密").arg(count));
}

bool TChecker::CheckDatabase() {
    if (const TSettingCheck fault = nuv::CheckDatabase()) {
        // The fix depends on the fault kind: a wrong setting points at System.ini, a peer fault at
        // the database server.
        Fault(kDatabase, fault,
              fault.Fault == TSettingFault::Setting
                  ? QStringLiteral(
                        "System.ini [DataBase] File 指向本店的数据库(由 nuvctl schema init --role shop "
                        "建立,或收银程序的数据库)")
                  : QStringLiteral("启动数据库服务器,或检查它的地址、用户和密码;程序启动后会自动重连"));
        return false;
    }
    Ok(kDatabase, QStringLiteral("能打开,有本店的基本表"));
    return true;
}

void TChecker::CheckTables() {
    // A connection of its own, opened read-only for SQLite, so that looking at the tables writes
    // nothing to the file.
    db::TConnectParams params = FDb.Params;
    if (params.Kind == db::TDriverKind::SQLite) params.ReadOnly = true;
    QStringList missingTables;
    QStringList missingColumns;
    int tables = 0;
    try {
        db::TSqlConnection connection;
        connection.Open(params);
        for (const schema::TTableDef& table : schema::Catalogue()) {
            // Only tables marked InShop are counted and looked up. tables also counts the missing
            // ones, so the Ok text gives the full number expected.
            if (!table.InShop) continue;
            ++tables;
            const db::TTableMeta* meta = connection.FindTable(table.Name);
            if (!meta) {
                missingTables << table.Name;
                continue;
            }
            // A view is only required to exist; its columns are not compared.
            if (table.IsView) continue;
            for (const schema::TColumnDef& column : table.Columns)
                if (!meta->Column(column.Name)) missingColumns << table.Name + QLatin1Char('.') + column.Name;
        }
        connection.Close();
    } catch (const std::exception& e) {
        // When opening or reading raises, whatever was found so far is dropped and only the cause
        // is shown.
        Fail(kTables, QStringLiteral("无法读取数据库的表:") + ExceptionMessage(e), QString());
        return;
    }
    if (missingTables.isEmpty() && missingColumns.isEmpty()) {
        Ok(kTables, QStringLiteral("本程序用到的 %1 个表和视图都在").arg(tables));
        return;
    }
    QStringList parts;
    // Tables and columns are listed apart, each cut to kMaxNamesShown names, and joined into one
    // line.
    if (!missingTables.isEmpty()) parts << QStringLiteral("缺少表 ") + ShortList(missingTables);
    if (!missingColumns.isEmpty()) parts << QStringLiteral("缺少列 ") + ShortList(missingColumns);
    Fail(kTables, parts.join(QStringLiteral(";")) + QStringLiteral(" (用到它们的任务会出错)"),
         QStringLiteral("按本版本的结构补建(nuvctl schema ddl --role shop 给出各表的定义)"));
}

void TChecker::CheckDatabaseWritable() {
    // For a server database, write access depends on the grants and is not tested here.
    if (FDb.Params.Kind != db::TDriverKind::SQLite) {
        Ok(kDbWritable, QStringLiteral("由数据库服务器按用户授权"));
        return;
    }
    if (const TSettingCheck fault = nuv::CheckDatabaseWritable()) {
        // Reading works, so the program starts; every mark and every row that comes down would fail.
        Fail(kDbWritable, fault.Line,
             QStringLiteral("让用户 %1 可写该文件和它的目录;作为服务运行而数据库不在本店目录时,用 systemctl "
                            "edit nuvsync@本店 加 ReadWritePaths=该目录")
                 .arg(UserName()));
        return;
    }
    // Shows the directory of the database file, the place that must also be writable.
    Ok(kDbWritable, QFileInfo(FDb.Params.Database).absolutePath());
}

bool TChecker::CheckServer() {
    // Three stages: the address settings, the TLS settings, then a TCP connection. The first two
    // also write a skipped kReach line, so that line always appears.
    if (const TSettingCheck fault = CheckServerSettings()) {
        Fault(kServer, fault, QStringLiteral("dsDataBase.Connection 中写总部 nuvhq 的 HostName= 和 Port="));
        Skip(kReach, QStringLiteral("总部地址有误,未检查"));
        return false;
    }
    if (const TSettingCheck fault = CheckServerTls()) {
        // Whatever CheckServerTls classes the fault as, it is passed on as Peer, so a TLS fault
        // never sets StopsStart.
        Fault(kServer, {TSettingFault::Peer, fault.Line},
              QStringLiteral("改正 dsDataBase.Connection 的 TLS 设置,或让用户 %1 可读这些文件")
                  .arg(UserName()));
        Skip(kReach, QStringLiteral("TLS 设置有误,未检查"));
        return false;
    }
    TNameValueList ds;
    // Read again only to show host, port and whether TLS is on.
    ds.LoadFromFile(ProgramFile(QStringLiteral("dsDataBase.Connection")));
    const bool tls = ReadRemoteLinkSettings(ds).Tls;
    Ok(kServer, ds.Value(QStringLiteral("HostName")).trimmed() + QLatin1Char(':') +
                    ds.Value(QStringLiteral("Port")).trimmed() +
                    (tls ? QStringLiteral(" (TLS)") : QString()));
    // The connection attempt gets ServerTimeoutMs from the options, 5000 ms unless changed.
    if (const TSettingCheck fault = CheckServerReachable(FOptions.ServerTimeoutMs)) {
        Fault(kReach, fault,
              QStringLiteral("检查网络和总部的 nuvhq 是否在运行;总部暂时连不上时程序照常启动,之后自动重连"));
        return false;
    }
    Ok(kReach, QStringLiteral("端口可连接"));
    return true;
}

void TChecker::CheckHeadquarters(bool aReachable) {
    // Without a reachable port neither a session nor the clock can be checked.
    if (!aReachable) {
        for (const QString& name : {kAccept, kClock}) Skip(name, QStringLiteral("总部连不上,未检查"));
        return;
    }
    const QString id = InstallationID();
    // A context of the checker's own with its own pools, apart from any running engine; the scope
    // lasts to the end of the function and covers the rule calls below.
    TEngineContext context;
    context.SetSynchronizationStartupFlags();
    // One connection per call, closed after it: no keep-alive thread for a check.
    context.DSKeepConnection = false;
    TEngineScope scope(context);
    try {
        auto memory = std::make_unique<TMemoryDataPool>(context);
        memory->Init();
        context.OwnMemoryPool(std::move(memory));
        context.OwnRemotePool(std::make_unique<TDSConnectionPool>(context));
        TDSConnectionPool& pool = *context.RemotePool();
        // A session with this computer's user, password and key: what headquarters says to them.
        TDSConnectionLoan loan(&pool);
        if (!loan) throw ENuvException(QStringLiteral("no remote connection"));
        rpc::TRpcClientOptions options = pool.ClientOptions();
        // Lowers the connect timeout, never raises it: with a pool value of 10000 and
        // ServerTimeoutMs 5000, 5000 is used. The loaned connection is set too, since the loan was
        // taken before the pool's options changed.
        options.ConnectTimeoutMs = std::min(options.ConnectTimeoutMs, FOptions.ServerTimeoutMs);
        pool.SetClientOptions(options);
        loan->SQLConnection().SetOptions(options);
        // Open and Close only: the point is whether headquarters accepts this computer's user,
        // password and key.
        loan->SQLConnection().Open(FOptions.ServerTimeoutMs);
        loan->SQLConnection().Close();
    } catch (const rpc::ERpcError& e) {
        // A refused login gets a fix about the credentials and the key; any other RPC error is
        // described and left to the later reconnect.
        if (e.Code() == rpc::TRpcErrorCode::AuthenticationFailed) {
            Fail(kAccept, QStringLiteral("总部拒绝本机的连接:%1 (本机标识 %2)").arg(e.Message(), id),
                 QStringLiteral(
                     "检查 System.ini [DataSnap] UserName 和 Password,以及本机密钥 [MiddleWare] Key "
                     "(总部用 nuvctl hq register --installation-id %1 --shop 门店 --shop-ini System.ini "
                     "重新登记本机并写入)")
                     .arg(id));
        } else {
            Fail(kAccept, DescribeServerFault(e.Message()),
                 QStringLiteral("检查总部的 nuvhq 及其日志;程序启动后会自动重连"));
        }
        Skip(kClock, QStringLiteral("没有连上总部,未检查"));
        return;
    } catch (const std::exception& e) {
        Fail(kAccept, ExceptionMessage(e), QString());
        Skip(kClock, QStringLiteral("没有连上总部,未检查"));
        return;
    }

    // Asks headquarters which shop this computer belongs to; the shop ID and name are then read
    // from the context.
    try {
        TSynServerRule rule;
        rule.GetChain();
    } catch (const std::exception& e) {
        Fail(kAccept, QStringLiteral("总部没有回答本机所属的门店:") + ExceptionMessage(e),
             QStringLiteral("检查总部的 nuvhq 及其日志"));
        Skip(kClock, QStringLiteral("总部没有回答,未检查"));
        return;
    }
    // An empty shop ID means headquarters does not know this computer; the clock is still checked
    // after it.
    if (context.CurrentShopID().isEmpty()) {
        Fail(kAccept, QStringLiteral("总部没有登记本机所属的门店(本机标识 %1)").arg(id),
             QStringLiteral("在总部运行 nuvctl hq register --installation-id %1 --shop 门店编号 --shop-ini "
                            "System.ini;同一台电脑上有几家门店时,每家用 NUVSYNC_INSTALLATION_ID 给一个标识")
                 .arg(id));
    } else {
        Ok(kAccept, QStringLiteral("门店 %1 %2 (本机标识 %3)")
                        .arg(context.CurrentShopID(), context.CurrentShopName(), id));
    }

    try {
        TSynServerRule rule;
        bool ran = false;
        // The round trip is measured around the single time call, so local can be set back to the
        // moment headquarters most likely read its clock.
        const std::uint32_t started = Clock().Ticks();
        const QString text = CallRemote(rule, kSynchDateTime, TRemoteErrorPath::Standard, ran);
        const std::uint32_t roundTrip = TicksSince(started);
        const QDateTime server = ParseDateTimeText(text);
        if (!server.isValid()) throw ENuvException(QStringLiteral("总部的时间无法识别:") + text.left(40));
        // Headquarters read its clock about halfway through the call, in whole seconds.
        QDateTime local = Clock().Now().addMSecs(-static_cast<qint64>(roundTrip / 2));
        local = local.addMSecs(-local.time().msec());
        // Integer division truncates toward zero, so 2.9 seconds counts as 2.
        const qint64 seconds = local.msecsTo(server) / 1000;
        const QString found = QStringLiteral("本机 %1,总部 %2,相差 %3 秒(允许 %4 秒)")
                                  .arg(DateTimeText(local), DateTimeText(server))
                                  .arg(std::abs(seconds))
                                  .arg(FOptions.ClockToleranceSeconds);
        // A difference equal to the tolerance still passes; only a larger one fails.
        if (std::abs(seconds) > FOptions.ClockToleranceSeconds) {
            // Checkout times and business days follow this computer's clock.
            Fail(kClock, found,
                 QStringLiteral("让本机用网络时间校时(如 systemd-timesyncd),与总部用同一个时间源"));
        } else {
            Ok(kClock, found);
        }
    } catch (const std::exception& e) {
        Fail(kClock, QStringLiteral("读不到总部的时间:") + ExceptionMessage(e), QString());
    }
    context.ReleasePools();
}

void TChecker::CheckWritableFolder(const QString& aName, const QStringList& aFolders, const QString& aFix) {
    // Every folder is tested, so one line names all the unwritable ones; the Ok line lists them
    // all.
    QStringList faults;
    for (const QString& folder : aFolders) {
        if (const QString fault = FolderWriteFault(folder); !fault.isEmpty())
            faults << QStringLiteral("%1 不可写 (%2)").arg(folder, fault);
    }
    if (!faults.isEmpty())
        Fail(aName, faults.join(QStringLiteral("; ")), aFix);
    else
        Ok(aName, aFolders.join(QStringLiteral(", ")));
}

void TChecker::CheckBackupFolders() {
    const TNuvAppInfo info;
    // With automatic backup turned off there is nothing to write, which counts as Ok.
    if (!info.GetAutoBakDataBase()) {
        Ok(kBackup, QStringLiteral("不备份 (System.ini [DataBase] AutoBak=0)"));
        return;
    }
    // Only a database file is copied at exit.
    if (FDb.Params.Kind != db::TDriverKind::SQLite) {
        Ok(kBackup, QStringLiteral("数据库在服务器上,退出时不复制文件"));
        return;
    }
    QStringList folders;
    const QString bakPath = info.GetBakPath();
    // Without BakPath the backup goes beside the database file. A relative BakPath is resolved
    // against the current directory; an absolute one is kept as it is.
    folders << (bakPath.isEmpty() ? QFileInfo(FDb.Params.Database).absolutePath()
                                  : QDir::current().absoluteFilePath(bakPath));
    // A second backup folder is checked only when BakPath1 is set.
    if (const QString bakPath1 = info.GetBakPath1(); !bakPath1.isEmpty())
        folders << QDir::current().absoluteFilePath(bakPath1);
    CheckWritableFolder(
        kBackup, folders,
        QStringLiteral("改正 System.ini [DataBase] BakPath / BakPath1,或让用户 %1 可写这些目录;"
                       "作为服务运行时,本店目录以外的目录要用 systemctl edit 加 ReadWritePaths=")
            .arg(UserName()));
}

}  // namespace

std::vector<TCheckLine> CheckShopFolder(const TFolderCheckOptions& aOptions, const TEmit& aLine) {
    return TChecker(aOptions, aLine).Run();
}

QString CheckLineText(const TCheckLine& aLine) {
    QString tag;
    switch (aLine.Outcome) {
        case TCheckOutcome::Ok:
            // Two spaces pad "ok" to the width of the two-character tags in a monospaced terminal,
            // so the names line up.
            tag = QStringLiteral("ok  ");
            break;
        case TCheckOutcome::Warning:
            tag = QStringLiteral("注意");
            break;
        case TCheckOutcome::Failed:
            tag = QStringLiteral("失败");
            break;
        case TCheckOutcome::Skipped:
            tag = QStringLiteral("跳过");
            break;
    }
    QString text = aLine.Text;
    // Line breaks in the text become spaces, so that each check stays on one output line.
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    QString line = tag + QLatin1Char(' ') + aLine.Name + QStringLiteral(": ") + text;
    // A fix is added only to a line that is not Ok and has one.
    if (aLine.Outcome != TCheckOutcome::Ok && !aLine.Fix.isEmpty())
        line += QStringLiteral("。改正:") + aLine.Fix;
    return line;
}

int CheckExitCode(const std::vector<TCheckLine>& aLines, bool aBeforeStart) {
    bool failed = false;
    for (const TCheckLine& line : aLines) {
        if (line.Outcome != TCheckOutcome::Failed) continue;
        // The first failed line with StopsStart returns 78 at once. Otherwise any failure gives 1,
        // or 0 before a start; warnings and skips never count.
        if (line.StopsStart) return 78;
        failed = true;
    }
    return failed && !aBeforeStart ? 1 : 0;
}

}  // namespace nuv
