// The whole shop flow under faults: the real nuvhq (SQLite) and the shop program (nuvsync --headless) run as
// child processes with a TCP proxy between them while the cashier simulator writes checkouts into the shop.
// At seeded random moments the proxy cuts, stalls and resets the link, both programs are killed (SIGKILL)
// and started again, and one insert at headquarters fails through a trigger; all the while a second
// cashier corrects waiting checkouts (nuvsim edit). Once the faults stop, every checkout must reach
// headquarters once, with all its rows as the shop has them (every edit too), and be marked in the shop.
// NUV_CHAOS_SEED replays a run (the seed is printed).
#include "ProgramRun.h"
#include "TcpProxy.h"
#include "TestSupport.h"
#include "platform/db/SqlConnection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>

namespace nuv::test {
namespace {

using TSteady = std::chrono::steady_clock;

constexpr char kInstallationId[] = "PC-CHAOS-0001";
constexpr char kShop[] = "S01";
constexpr int kCheckouts = 1000;
constexpr int kBursts = 5;
// How long the shop program may take to carry the last checkouts up once the faults stop.
constexpr int kCatchUpSeconds = 150;

QString Program(const char* aPath) {
    return QString::fromUtf8(aPath);
}

double SecondsSince(TSteady::time_point aStart) {
    return std::chrono::duration<double>(TSteady::now() - aStart).count();
}

db::TConnectParams SqliteParams(const QString& aFile) {
    db::TConnectParams params;
    params.Database = aFile;
    params.BusyTimeoutMs = 30000;
    return params;
}

// A child that outlives the test (a test killed by its time limit) is killed with it.
void DieWithTest(QProcess& aProcess) {
    aProcess.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// One of the test's programs, its output appended to files in its folder, killed by its own process id
// and started again.
class TChild {
  public:
    TChild(QString aName, QString aProgram, QStringList aArgs, QString aFolder, QProcessEnvironment aEnv)
        : FName(std::move(aName)),
          FProgram(std::move(aProgram)),
          FArgs(std::move(aArgs)),
          FFolder(std::move(aFolder)) {
        FProcess.setProcessEnvironment(aEnv);
        FProcess.setWorkingDirectory(FFolder);
        DieWithTest(FProcess);
        FProcess.setStandardOutputFile(OutFile(), QIODevice::Append);
        FProcess.setStandardErrorFile(ErrFile(), QIODevice::Append);
    }
    ~TChild() { Stop(10000); }

    QString OutFile() const { return FFolder + QLatin1Char('/') + FName + QStringLiteral(".out"); }
    QString ErrFile() const { return FFolder + QLatin1Char('/') + FName + QStringLiteral(".err"); }
    // Where this start's output begins in OutFile().
    qint64 OutOffset() const { return FOutOffset; }
    int Starts() const { return FStarts; }

    bool Start() {
        FOutOffset = QFileInfo(OutFile()).size();
        FProcess.start(FProgram, FArgs);
        ++FStarts;
        return FProcess.waitForStarted(10000);
    }
    // Also notices an exit of its own (the process object learns of it only when asked).
    bool Running() {
        FProcess.waitForFinished(0);
        return FProcess.state() != QProcess::NotRunning;
    }
    void Kill() {
        if (!Running()) return;
        ::kill(static_cast<pid_t>(FProcess.processId()), SIGKILL);
        FProcess.waitForFinished(30000);
    }
    // SIGTERM and its clean exit within aMs; false when it had to be killed.
    bool Stop(int aMs) {
        if (!Running()) return true;
        ::kill(static_cast<pid_t>(FProcess.processId()), SIGTERM);
        if (FProcess.waitForFinished(aMs)) return true;
        Kill();
        return false;
    }
    QProcess& Process() { return FProcess; }
    // The text this start wrote so far.
    QString OutSinceStart() const {
        QFile file(OutFile());
        if (!file.open(QIODevice::ReadOnly) || !file.seek(FOutOffset)) return {};
        return QString::fromUtf8(file.readAll());
    }

  private:
    QString FName;
    QString FProgram;
    QStringList FArgs;
    QString FFolder;
    QProcess FProcess;
    qint64 FOutOffset = 0;
    int FStarts = 0;
};

// The tables compared between the shop and headquarters: the checkout and its rows, with the column that
// ties each row to its checkout (directly, or through its receipt).
struct TChildTable {
    const char* Table;
    const char* Parent;  // column holding the checkout's or the receipt's id
    bool ByReceipt;
};
const TChildTable kChildTables[] = {
    {"T_RECEIVE", "F_CHECKOUTID", false},
    {"T_CHECKOUTPAYMENT", "F_CHECKOUTID", false},
    {"T_CONSUME", "F_RECEIVEID", true},
    {"T_CONSUMEWORKER", "F_RECEIVEID", true},
};

// The rows of a table by F_ID, each as column -> value (upper-case names).
using TRow = std::map<QString, QVariant>;
using TRows = std::map<QString, TRow>;

TRows ReadRows(db::TSqlConnection& aConn, const QString& aTable) {
    TRows rows;
    QSqlQuery q = aConn.QueryRaw(QStringLiteral("select * from ") + aTable);
    while (q.next()) {
        const QSqlRecord record = q.record();
        TRow row;
        for (int i = 0; i < record.count(); ++i) row[record.fieldName(i).toUpper()] = record.value(i);
        rows[row[QStringLiteral("F_ID")].toString()] = std::move(row);
    }
    return rows;
}

// Values as the two databases may spell the same thing: numbers by value, times without the 'T'.
bool SameValue(const QVariant& aShop, const QVariant& aHq) {
    if (aShop.isNull() || aHq.isNull()) return aShop.isNull() && aHq.isNull();
    QString a = aShop.toString(), b = aHq.toString();
    if (a == b) return true;
    bool okA = false, okB = false;
    const double x = a.toDouble(&okA), y = b.toDouble(&okB);
    if (okA && okB) return std::fabs(x - y) < 1e-6;
    a.replace(QLatin1Char('T'), QLatin1Char(' '));
    b.replace(QLatin1Char('T'), QLatin1Char(' '));
    static const QRegularExpression zeroMs(QStringLiteral("\\.0+$"));
    a.remove(zeroMs);
    b.remove(zeroMs);
    return a == b;
}

// The columns of aShop that differ in aHq (columns both have, less the ones in aSkip).
QStringList Differences(const TRow& aShop, const TRow& aHq, const std::set<QString>& aSkip) {
    QStringList out;
    for (const auto& [column, value] : aShop) {
        if (aSkip.count(column)) continue;
        const auto it = aHq.find(column);
        if (it == aHq.end()) continue;
        if (!SameValue(value, it->second))
            out << column + QStringLiteral(" shop=") + value.toString() + QStringLiteral(" hq=") +
                       it->second.toString();
    }
    return out;
}

class ShopFlowChaos : public ::testing::Test {
  protected:
    void SetUp() override {
        FSeed = qEnvironmentVariableIsSet("NUV_CHAOS_SEED")
                    ? qEnvironmentVariable("NUV_CHAOS_SEED").toULongLong()
                    : std::random_device()();
        std::cout << "chaos seed " << FSeed << " (NUV_CHAOS_SEED=" << FSeed << " replays it)" << std::endl;
        FRandom.seed(FSeed);
        FEnv = ProgramEnvironment(QString::fromLatin1(kInstallationId));
        FShop = FDir.File(QStringLiteral("shop"));
        QDir().mkpath(FShop);
        FHqDb = FDir.File(QStringLiteral("hq.db"));
        FShopDb = FShop + QStringLiteral("/shop.db");
        FConfig = FDir.File(QStringLiteral("nuvhq.ini"));
        Ctl({"schema", "init", "--role", "hq", "--driver", "sqlite", "--database", FHqDb});
        Ctl({"schema", "init", "--role", "shop", "--driver", "sqlite", "--database", FShopDb});
        WriteBaseData();
        const TProgramRun seed = RunProgram(
            Program(NUVSIM_PATH), {"seed", "--database", FHqDb, "--shop", kShop}, FDir.Path(), FEnv);
        ASSERT_EQ(seed.ExitCode, 0) << seed.Err.toStdString();
        WriteFileBytes(FConfig,
                       "[Database]\r\nDriver=SQLITE\r\nDatabase=" + FHqDb.toUtf8() +
                           "\r\n[Listen]\r\nHost=127.0.0.1\r\nPort=0\r\n[Auth]\r\nMiddleWaresKeys=\r\n"
                           "[Web]\r\nPort=0\r\n");
        Ctl({"hq", "adduser", "--config", FConfig, "--user", "shop01", "--password", "pw-chaos"});
        TProgramRun registered;
        Ctl({"hq", "register", "--config", FConfig, "--installation-id", kInstallationId, "--shop", kShop},
            &registered);
        if (HasFatalFailure()) return;

        FHq.emplace(QStringLiteral("nuvhq"), Program(NUVHQ_PATH), QStringList{"--config", FConfig},
                    FDir.Path(), FEnv);
        ASSERT_TRUE(StartHq());
        FProxy.emplace(FHqPort);
        // Short time limits of the link's own settings: a stalled call gives up within seconds.
        WriteShopSettings(FShop, FShopDb, FProxy->Port(), "shop01", "pw-chaos",
                          "ConnectTimeout=3000\r\nCallTimeout=8000\r\n", RegisteredKey(registered));
        // A copy of its own: the shop program refuses to run beside another copy of the same file.
        const QString sync = InstallProgramCopy(Program(NUVSYNC_PATH), FDir.File(QStringLiteral("bin")));
        FSync.emplace(QStringLiteral("nuvsync"), sync, QStringList{"--headless", "--home", FShop}, FShop,
                      FEnv);
        ASSERT_TRUE(FSync->Start());
        ASSERT_TRUE(WaitForLine(FSync->OutFile(), QRegularExpression(QStringLiteral("ID表同步结束")), 60000,
                                &FSync->Process())
                        .hasMatch())
            << FSync->OutSinceStart().toStdString();
    }

    void TearDown() override {
        if (FSync) FSync->Stop(60000);
        if (FHq) FHq->Stop(10000);
        for (std::optional<QProcess>* sim : {&FSim, &FEditor}) {
            if (!*sim) continue;
            (*sim)->kill();
            (*sim)->waitForFinished(10000);
        }
        if (HasFailure()) {
            // What the programs said last helps to find the cause.
            for (TChild* child : {FSync ? &*FSync : nullptr, FHq ? &*FHq : nullptr}) {
                if (!child) continue;
                const QString out = QString::fromUtf8(ReadFileBytes(child->OutFile()));
                std::cout << "--- last lines of " << child->OutFile().toStdString() << "\n"
                          << out.right(4000).toStdString() << "\n--- errors\n"
                          << QString::fromUtf8(ReadFileBytes(child->ErrFile())).right(3000).toStdString()
                          << std::endl;
            }
        }
    }

    void Ctl(const QStringList& aArgs, TProgramRun* aRun = nullptr) {
        const TProgramRun r = RunProgram(Program(NUVCTL_PATH), aArgs, FDir.Path(), FEnv);
        ASSERT_EQ(r.ExitCode, 0) << aArgs.join(' ').toStdString() << ": " << r.Err.toStdString();
        if (aRun) *aRun = r;
    }

    // Headquarters' shop, goods and base-table list, and the shop installed with the same rows.
    void WriteBaseData() {
        db::TSqlConnection hq;
        hq.Open(SqliteParams(FHqDb));
        hq.Exec(QStringLiteral("insert into T_SHOP (F_ID, F_NAME) values ('S01', '一号店')"));
        const char* const goods[][4] = {
            {"G001", "足疗60分钟", "128.0000", "1"}, {"G002", "全身推拿90分钟", "198.0000", "1"},
            {"G003", "中式修脚", "68.0000", "1"},    {"G004", "精油SPA", "288.0000", "1"},
            {"G005", "洗浴门票", "58.0000", "0"},    {"G006", "采耳", "38.0000", "1"},
            {"G007", "拔罐", "48.0000", "1"},        {"G008", "果盘", "35.0000", "0"},
            {"G009", "啤酒", "15.0000", "0"},        {"G010", "面部护理", "168.0000", "1"}};
        for (const auto& g : goods)
            hq.Exec(
                QStringLiteral("insert into T_GOODS (F_ID, F_NAME, F_PRICE, F_ISTIME) values (:id, :name, "
                               ":price, :time)"),
                {{QStringLiteral("id"), QString::fromUtf8(g[0])},
                 {QStringLiteral("name"), QString::fromUtf8(g[1])},
                 {QStringLiteral("price"), QString::fromUtf8(g[2])},
                 {QStringLiteral("time"), QString::fromUtf8(g[3]).toInt()}});
        hq.Exec(
            QStringLiteral("insert into T_SYN_BASETABLE (F_TABLENAME, F_ISFILTERSHOPID, F_PRIORITY) "
                           "values ('T_GOODS', 0, 10), ('T_SHOP', 0, 20)"));
        hq.Exec(
            QStringLiteral("insert into T_WORKERQUEUEPARAMETER (F_ID, F_SHOPID, F_VALUE) values "
                           "('LastSynDateTime', 'S01', NULL)"));
        db::TSqlConnection shop;
        shop.Open(SqliteParams(FShopDb));
        for (const char* table : {"T_SYN_BASETABLE", "T_SHOP", "T_GOODS", "T_WORKERQUEUEPARAMETER"}) {
            QSqlQuery rows = hq.QueryRaw(QStringLiteral("select * from ") + QString::fromLatin1(table));
            while (rows.next()) {
                const QSqlRecord record = rows.record();
                QStringList columns, marks;
                db::TSqlParams params;
                for (int i = 0; i < record.count(); ++i) {
                    columns << record.fieldName(i);
                    marks << QStringLiteral(":p%1").arg(i);
                    params.push_back({QStringLiteral("p%1").arg(i), record.value(i)});
                }
                shop.Exec(QStringLiteral("insert into %1 (%2) values (%3)")
                              .arg(QString::fromLatin1(table), columns.join(','), marks.join(',')),
                          params);
            }
        }
    }

    // Starts headquarters and points the proxy at its new port.
    bool StartHq() {
        if (!FHq->Start()) return false;
        const QRegularExpressionMatch match = WaitForLine(
            FHq->OutFile(), QRegularExpression(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)$")),
            30000, &FHq->Process(), FHq->OutOffset());
        if (!match.hasMatch()) {
            ADD_FAILURE() << "nuvhq did not start: " << ReadFileBytes(FHq->ErrFile()).toStdString();
            return false;
        }
        FHqPort = match.captured(1).toInt();
        if (FProxy) FProxy->SetTargetPort(FHqPort);
        return true;
    }

    int Uniform(int aFrom, int aTo) { return std::uniform_int_distribution<int>(aFrom, aTo)(FRandom); }

    // Keeps the run going while the test waits: the simulator's bursts one after the other, and the
    // programs started again when they end on their own (a shop program that cannot reach headquarters at
    // start-up stops, as its service manager would then start it again). Crashes are failures.
    void Tend() {
        if (FSim && FSim->state() != QProcess::NotRunning) FSim->waitForFinished(0);
        if (FSim && FSim->state() == QProcess::NotRunning) {
            const QString out = QString::fromUtf8(FSim->readAllStandardOutput());
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("^checkouts: (\\d+)"), QRegularExpression::MultilineOption)
                    .match(out);
            EXPECT_TRUE(FSim->exitStatus() == QProcess::NormalExit && FSim->exitCode() == 0 && m.hasMatch())
                << "nuvsim write failed: " << FSim->readAllStandardError().toStdString();
            FWritten += m.hasMatch() ? m.captured(1).toInt() : 0;
            FSim.reset();
            FNextBurst = TSteady::now() + std::chrono::milliseconds(Uniform(0, 4000));
        }
        if (!FSim && FBurstsStarted < kBursts && TSteady::now() >= FNextBurst) {
            FSim.emplace();
            FSim->setProcessEnvironment(FEnv);
            DieWithTest(*FSim);
            FSim->setWorkingDirectory(FDir.Path());
            // A cashier's pace with the wall clock; each burst settles its pre-checkouts at its end.
            FSim->start(Program(NUVSIM_PATH),
                        {"write", "--database", FShopDb, "--shop", kShop, "--checkouts",
                         QString::number(kCheckouts / kBursts), "--rate", "1500", "--seed",
                         QString::number(FSeed % 100000 + static_cast<std::uint64_t>(FBurstsStarted)),
                         "--settle-all"});
            EXPECT_TRUE(FSim->waitForStarted(10000));
            ++FBurstsStarted;
        }
        if (FHq && !FHq->Running()) {
            ADD_FAILURE() << "nuvhq ended on its own: exit code " << FHq->Process().exitCode() << ", "
                          << (FHq->Process().exitStatus() == QProcess::CrashExit ? "crashed" : "exited");
            StartHq();
        }
        if (FSync && !FSync->Running()) {
            const bool crashed = FSync->Process().exitStatus() == QProcess::CrashExit;
            const int code = FSync->Process().exitCode();
            EXPECT_FALSE(crashed) << "nuvsync crashed: " << FSync->OutSinceStart().right(3000).toStdString();
            EXPECT_TRUE(crashed || code == 1) << "nuvsync ended with exit code " << code;
            ++FSyncOwnExits;
            std::cout << "  nuvsync ended on its own (exit code " << code << "), started again" << std::endl;
            QThread::msleep(500);
            FSync->Start();
        }
    }

    void Wait(int aMs) {
        const auto until = TSteady::now() + std::chrono::milliseconds(aMs);
        while (TSteady::now() < until) {
            Tend();
            QThread::msleep(100);
        }
    }

    bool SimulatorDone() const { return FBurstsStarted == kBursts && !FSim; }

    // A cashier correcting waiting bills the whole time the cashiers write: each edit must reach
    // headquarters like the rest of the checkout.
    void StartEditor() {
        FEditor.emplace();
        FEditor->setProcessEnvironment(FEnv);
        DieWithTest(*FEditor);
        FEditor->setWorkingDirectory(FDir.Path());
        FEditor->start(Program(NUVSIM_PATH),
                       {"edit", "--database", FShopDb, "--shop", kShop, "--seconds", "900", "--interval",
                        "100", "--each", "5", "--seed", QString::number(FSeed % 100000 + 77)});
        EXPECT_TRUE(FEditor->waitForStarted(10000));
    }
    void StopEditor() {
        ASSERT_TRUE(FEditor);
        ::kill(static_cast<pid_t>(FEditor->processId()), SIGTERM);
        EXPECT_TRUE(FEditor->waitForFinished(30000));
        const QString out = QString::fromUtf8(FEditor->readAllStandardOutput());
        EXPECT_TRUE(FEditor->exitStatus() == QProcess::NormalExit && FEditor->exitCode() == 0)
            << "nuvsim edit failed: " << FEditor->readAllStandardError().toStdString();
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^edits: (\\d+) \\(checkouts edited: (\\d+)"),
                               QRegularExpression::MultilineOption)
                .match(out);
        FEdits = m.hasMatch() ? m.captured(1).toInt() : 0;
        FEdited = m.hasMatch() ? m.captured(2).toInt() : 0;
        std::cout << "  " << out.trimmed().toStdString() << std::endl;
        FEditor.reset();
    }

    // A trigger at headquarters makes every insert into T_CONSUME fail until the shop program has met it,
    // then goes: the checkout being saved must leave nothing behind and come again on a later run.
    void InjectFault() {
        db::TSqlConnection hq;
        hq.Open(SqliteParams(FHqDb));
        const qint64 from = QFileInfo(FSync->OutFile()).size();
        hq.Exec(
            QStringLiteral("create trigger TR_CHAOS_FAULT before insert on T_CONSUME begin "
                           "select raise(abort, 'injected fault'); end"));
        const auto start = TSteady::now();
        while (SecondsSince(start) < 40) {
            Wait(200);
            QFile file(FSync->OutFile());
            if (file.open(QIODevice::ReadOnly) && file.seek(std::min(from, file.size()))) {
                const QString text = QString::fromUtf8(file.readAll());
                // The refused save's line carries headquarters' message.
                const QString marker = QStringLiteral("injected fault");
                if (text.contains(marker)) {
                    FFaultsHit = static_cast<int>(text.count(marker));
                    const qsizetype at = text.lastIndexOf(QLatin1Char('\n'), text.indexOf(marker)) + 1;
                    FFaultText = text.mid(at, 300).section(QLatin1Char('\n'), 0, 0);
                    break;
                }
            }
        }
        // Still failing: what headquarters holds now was saved whole or not at all.
        FPartialSaves = std::max(FPartialSaves, PartialSaves());
        hq.Exec(QStringLiteral("drop trigger TR_CHAOS_FAULT"));
        std::cout << "  fault: T_CONSUME inserts failed for " << SecondsSince(start)
                  << " s; lines reporting it: " << FFaultsHit << " (" << FFaultText.toStdString() << ")"
                  << std::endl;
    }

    enum class TEvent { Cut, Stall, Reset, KillSync, KillHq, Fault };

    void RunEvent(TEvent aEvent) {
        switch (aEvent) {
            case TEvent::Cut:
                ++FCuts;
                std::cout << "  cut (" << FProxy->CutOpenConnections() << " connections)" << std::endl;
                break;
            case TEvent::Reset:
                ++FResets;
                std::cout << "  reset (" << FProxy->ResetOpenConnections() << " connections)" << std::endl;
                break;
            case TEvent::Stall: {
                ++FStalls;
                const int ms = Uniform(2000, 12000);
                const bool close = Uniform(0, 1) == 1;
                FProxy->Stall();
                Wait(ms);
                if (close) FProxy->CutOpenConnections();
                FProxy->Resume();
                std::cout << "  stall " << ms << " ms, then " << (close ? "closed" : "resumed") << std::endl;
                break;
            }
            case TEvent::KillSync: {
                ++FSyncKills;
                const bool busy = WaitForUploads(5000);
                // Every other kill comes while headquarters' answers are held back: a save it committed
                // is then most likely not yet marked in the shop.
                const bool held = FSyncKills % 2 == 0;
                if (held) {
                    // Somewhere in the calls of the next checkout: its read, its save or its mark.
                    QThread::msleep(static_cast<unsigned long>(Uniform(0, 40)));
                    FProxy->StallReplies();
                    QThread::msleep(700);
                }
                FSync->Kill();
                const int unmarked = SavedButUnmarked();
                FSavedButUnmarked += unmarked;
                if (held) FProxy->Resume();
                std::cout << "  nuvsync killed" << (busy ? " while uploading" : "")
                          << (held ? ", answers held" : "") << "; " << unmarked
                          << " checkout(s) saved at headquarters but not marked in the shop" << std::endl;
                QThread::msleep(static_cast<unsigned long>(Uniform(0, 2000)));
                FSync->Start();
                break;
            }
            case TEvent::KillHq: {
                ++FHqKills;
                const bool busy = WaitForUploads(5000);
                FHq->Kill();
                std::cout << "  nuvhq killed" << (busy ? " while the shop uploaded" : "") << std::endl;
                QThread::msleep(static_cast<unsigned long>(Uniform(0, 3000)));
                StartHq();
                break;
            }
            case TEvent::Fault:
                InjectFault();
                break;
        }
    }

    struct TCounts {
        int Written = 0;
        int AtHq = 0;
        int Complete = 0;
        int Verified = 0;
        int Duplicates = 0;
        QStringList Problems;
    };

    // Compares both databases row by row (every column both sides have) and the marks on either side.
    TCounts Compare() {
        TCounts c;
        db::TSqlConnection shop, hq;
        shop.Open(SqliteParams(FShopDb));
        hq.Open(SqliteParams(FHqDb));
        const TRows shopCheckouts = ReadRows(shop, QStringLiteral("T_CHECKOUT"));
        const TRows hqCheckouts = ReadRows(hq, QStringLiteral("T_CHECKOUT"));
        std::map<QString, TRows> shopRows, hqRows;
        for (const TChildTable& t : kChildTables) {
            shopRows[QString::fromLatin1(t.Table)] = ReadRows(shop, QString::fromLatin1(t.Table));
            hqRows[QString::fromLatin1(t.Table)] = ReadRows(hq, QString::fromLatin1(t.Table));
        }
        // The receipts of the shop's checkouts, by checkout, to reach the rows that hang from receipts.
        std::map<QString, QString> checkoutOfReceipt;
        for (const auto& [id, row] : shopRows[QStringLiteral("T_RECEIVE")])
            checkoutOfReceipt[id] = row.at(QStringLiteral("F_CHECKOUTID")).toString();
        // Marks the shop sets and the upload writes differently at headquarters are checked on their own.
        const std::set<QString> skipCheckout{QStringLiteral("F_ISDATAUPLOAD"), QStringLiteral("F_ISCHECKED")};
        std::map<QString, QStringList> problemsOf;
        for (const auto& [id, row] : shopCheckouts) {
            ++c.Written;
            if (row.at(QStringLiteral("F_ISDATAUPLOAD")).toInt() == 1 &&
                row.at(QStringLiteral("F_ISCHECKED")).toInt() == 1)
                ++c.Verified;
            else
                problemsOf[id] << QStringLiteral("shop marks F_ISDATAUPLOAD=%1 F_ISCHECKED=%2")
                                      .arg(row.at(QStringLiteral("F_ISDATAUPLOAD")).toString(),
                                           row.at(QStringLiteral("F_ISCHECKED")).toString());
            const auto at = hqCheckouts.find(id);
            if (at == hqCheckouts.end()) {
                problemsOf[id] << QStringLiteral("not at headquarters");
                continue;
            }
            ++c.AtHq;
            const QStringList differ = Differences(row, at->second, skipCheckout);
            if (!differ.isEmpty())
                problemsOf[id] << QStringLiteral("T_CHECKOUT differs: ") + differ.join("; ");
            if (at->second.at(QStringLiteral("F_ISDATAUPLOAD")).toInt() != 1)
                problemsOf[id] << QStringLiteral("headquarters' F_ISDATAUPLOAD=") +
                                      at->second.at(QStringLiteral("F_ISDATAUPLOAD")).toString();
        }
        for (const auto& [id, row] : hqCheckouts)
            if (!shopCheckouts.count(id)) {
                ++c.Duplicates;
                problemsOf[id] << QStringLiteral("at headquarters only");
            }
        for (const TChildTable& t : kChildTables) {
            const QString table = QString::fromLatin1(t.Table);
            const QString parent = QString::fromLatin1(t.Parent);
            const auto checkoutOf = [&](const TRow& aRow) {
                const QString key = aRow.count(parent) ? aRow.at(parent).toString() : QString();
                if (!t.ByReceipt) return key;
                const auto it = checkoutOfReceipt.find(key);
                return it == checkoutOfReceipt.end() ? QString() : it->second;
            };
            for (const auto& [id, row] : shopRows[table]) {
                const QString checkout = checkoutOf(row);
                if (checkout.isEmpty()) continue;  // an open receipt's rows: not a checkout's yet
                const auto at = hqRows[table].find(id);
                if (at == hqRows[table].end()) {
                    problemsOf[checkout] << table + QStringLiteral(" ") + id + QStringLiteral(" missing");
                    continue;
                }
                const QStringList differ = Differences(row, at->second, {});
                if (!differ.isEmpty())
                    problemsOf[checkout] << table + QStringLiteral(" ") + id + QStringLiteral(" differs: ") +
                                                differ.join("; ");
            }
            // Rows at headquarters that hang from one of the shop's checkouts but that the shop lacks.
            for (const auto& [id, row] : hqRows[table]) {
                if (shopRows[table].count(id)) continue;
                const QString key = row.count(parent) ? row.at(parent).toString() : QString();
                const bool ours =
                    t.ByReceipt ? checkoutOfReceipt.count(key) > 0 : shopCheckouts.count(key) > 0;
                if (!ours) continue;
                ++c.Duplicates;
                problemsOf[t.ByReceipt ? checkoutOfReceipt[key] : key]
                    << table + QStringLiteral(" ") + id + QStringLiteral(" at headquarters only");
            }
        }
        for (const auto& [id, row] : shopCheckouts) {
            const auto it = problemsOf.find(id);
            const bool atHq = hqCheckouts.count(id) > 0;
            const bool rowsRight = it == problemsOf.end() ||
                                   std::all_of(it->second.begin(), it->second.end(), [](const QString& p) {
                                       return p.startsWith(QStringLiteral("shop marks"));
                                   });
            if (atHq && rowsRight) ++c.Complete;
        }
        for (const auto& [id, problems] : problemsOf)
            c.Problems << id + QStringLiteral(": ") + problems.join(" | ");
        return c;
    }

    // Headquarters' receipts of checkouts it holds as uploaded (mark 1) whose consumption lines differ in
    // number from the shop's: a save that was applied in part. A bundle is one transaction, so there must
    // never be any, whatever broke in the middle of a save. The lines the editing cashier adds and takes
    // away again ("-E" in their keys) reach headquarters with the checkout's next upload: not counted.
    int PartialSaves() {
        db::TSqlConnection hq;
        hq.Open(SqliteParams(FHqDb));
        hq.QueryRaw(QStringLiteral("attach database '%1' as shop").arg(FShopDb));
        QSqlQuery q = hq.QueryRaw(QStringLiteral(
            "select count(*) from T_CHECKOUT c join T_RECEIVE r on r.F_CHECKOUTID = c.F_ID "
            "where c.F_ISDATAUPLOAD = 1 and (select count(*) from T_CONSUME x where x.F_RECEIVEID = r.F_ID "
            "and x.F_ID not like '%-E%') <> (select count(*) from shop.T_CONSUME y where y.F_RECEIVEID = "
            "r.F_ID "
            "and y.F_ID not like '%-E%')"));
        return q.next() ? q.value(0).toInt() : -1;
    }

    // The shop program's logged errors by kind (numbers blanked), most frequent first: what the faults
    // looked like from the shop.
    void PrintShopErrors() {
        std::map<QString, int> kinds;
        const QString folder = FShop + QStringLiteral("/log");
        static const QRegularExpression error(QStringLiteral("^\\S+ \\S+ \\S+ (ERROR|EXC|EXCOS)\\b(.*)$"));
        static const QRegularExpression digits(QStringLiteral("\\d+"));
        for (const QString& name : QDir(folder).entryList(QDir::Files)) {
            const QString text = QString::fromUtf8(ReadFileBytes(folder + QLatin1Char('/') + name));
            for (const QString& line : text.split(QLatin1Char('\n'))) {
                const QRegularExpressionMatch m = error.match(line.trimmed());
                if (m.hasMatch())
                    ++kinds[m.captured(2).trimmed().replace(digits, QStringLiteral("#")).left(110)];
            }
        }
        std::vector<std::pair<int, QString>> sorted;
        for (const auto& [kind, count] : kinds) sorted.emplace_back(count, kind);
        std::sort(sorted.rbegin(), sorted.rend());
        std::cout << "shop program errors logged, by kind:" << std::endl;
        for (std::size_t i = 0; i < std::min<std::size_t>(12, sorted.size()); ++i)
            std::cout << "  " << sorted[i].first << " x " << sorted[i].second.toStdString() << std::endl;
    }

    // The members' accounts: each checkout changes headquarters' copy once, with its first arrival. The
    // cashier changed the shop's copy by the same amounts, except that top-ups (in the balance log) raise
    // only the shop's balance and bills on credit raise only headquarters' credit. Time cards likewise.
    QStringList CompareMembers() {
        QStringList problems;
        db::TSqlConnection hq;
        hq.Open(SqliteParams(FHqDb));
        hq.QueryRaw(QStringLiteral("attach database '%1' as shop").arg(FShopDb));
        QSqlQuery q = hq.QueryRaw(QStringLiteral(
            "select s.F_ID, "
            "s.F_CONSUMETOTALTIME, h.F_CONSUMETOTALTIME, s.F_CONSUMETOTALMONEY, h.F_CONSUMETOTALMONEY, "
            "s.F_INTEGRAL, h.F_INTEGRAL, "
            "s.F_CANCOSTMONEY - coalesce((select sum(m.F_MONEY) from shop.T_MONEYLOG m where m.F_CLIENTID = "
            "s.F_ID and m.F_TYPE = '充值'), 0), h.F_CANCOSTMONEY, "
            "coalesce(s.F_CREDITMONEY, 0) + coalesce((select sum(c.F_GATHERING) from shop.T_CHECKOUT c where "
            "c.F_CLIENTID = s.F_ID and exists (select 1 from shop.T_CREDIT r where r.F_CHECKOUTID = "
            "c.F_ID)), "
            "0), coalesce(h.F_CREDITMONEY, 0) "
            "from shop.T_CLIENT s left join T_CLIENT h on h.F_ID = s.F_ID"));
        const char* const names[] = {"F_CONSUMETOTALTIME", "F_CONSUMETOTALMONEY", "F_INTEGRAL",
                                     "F_CANCOSTMONEY", "F_CREDITMONEY"};
        while (q.next()) {
            ++FMembersCompared;
            for (int i = 0; i < 5; ++i) {
                const QVariant shop = q.value(1 + 2 * i), hqValue = q.value(2 + 2 * i);
                if (!SameValue(QVariant(shop.toDouble()), QVariant(hqValue.toDouble())) || hqValue.isNull())
                    problems << QStringLiteral("member %1 %2: expected %3, headquarters %4")
                                    .arg(q.value(0).toString(), QString::fromLatin1(names[i]),
                                         shop.toString(), hqValue.toString());
            }
        }
        QSqlQuery cards = hq.QueryRaw(QStringLiteral(
            "select s.F_MEMBERID, s.F_GOODSID, s.F_AMOUNT, (select sum(h.F_AMOUNT) from T_MEMBERBYTIME h "
            "where "
            "h.F_MEMBERID = s.F_MEMBERID and h.F_GOODSID = s.F_GOODSID) from (select F_MEMBERID, F_GOODSID, "
            "sum(F_AMOUNT) as F_AMOUNT from shop.T_MEMBERBYTIME group by F_MEMBERID, F_GOODSID) s"));
        while (cards.next() && ++FCardsCompared)
            if (std::fabs(cards.value(2).toDouble() - cards.value(3).toDouble()) > 1e-6)
                problems << QStringLiteral("time card %1/%2: shop %3, headquarters %4")
                                .arg(cards.value(0).toString(), cards.value(1).toString(),
                                     cards.value(2).toString(), cards.value(3).toString());
        return problems;
    }

    // Waits until the shop program reports a checkout saved at headquarters (an upload in course); false
    // when none came within aMs.
    bool WaitForUploads(int aMs) {
        const qint64 from = QFileInfo(FSync->OutFile()).size();
        const auto start = TSteady::now();
        while (SecondsSince(start) * 1000 < aMs) {
            QFile file(FSync->OutFile());
            if (file.open(QIODevice::ReadOnly) && file.seek(std::min(from, file.size())) &&
                QString::fromUtf8(file.readAll()).contains(QStringLiteral("上传成功")))
                return true;
            Tend();
            QThread::msleep(20);
        }
        return false;
    }

    // Final checkouts headquarters holds as uploaded that the shop has not marked yet: the window between
    // headquarters' commit and the shop's mark.
    int SavedButUnmarked() {
        db::TSqlConnection hq;
        hq.Open(SqliteParams(FHqDb));
        hq.QueryRaw(QStringLiteral("attach database '%1' as shop").arg(FShopDb));
        QSqlQuery q = hq.QueryRaw(QStringLiteral(
            "select count(*) from T_CHECKOUT h join shop.T_CHECKOUT s on s.F_ID = h.F_ID where "
            "h.F_ISDATAUPLOAD = 1 and s.F_ISDATAUPLOAD <> 1"));
        return q.next() ? q.value(0).toInt() : -1;
    }

    int VerifiedInShop() {
        db::TSqlConnection shop;
        shop.Open(SqliteParams(FShopDb));
        return shop
            .SelectOne(QStringLiteral("select count(*) from T_CHECKOUT where F_ISDATAUPLOAD = 1 and "
                                      "F_ISCHECKED = 1"))
            .toInt();
    }
    int CheckoutsInShop() {
        db::TSqlConnection shop;
        shop.Open(SqliteParams(FShopDb));
        return shop.SelectOne(QStringLiteral("select count(*) from T_CHECKOUT")).toInt();
    }

    TempDir FDir;
    std::uint64_t FSeed = 0;
    std::mt19937_64 FRandom;
    QProcessEnvironment FEnv;
    QString FShop, FHqDb, FShopDb, FConfig;
    std::optional<TChild> FHq;
    std::optional<TChild> FSync;
    std::optional<TTcpProxy> FProxy;
    std::optional<QProcess> FSim;
    std::optional<QProcess> FEditor;
    int FEdits = 0, FEdited = 0;
    int FHqPort = 0;
    int FBurstsStarted = 0;
    TSteady::time_point FNextBurst = TSteady::now();
    int FWritten = 0;
    int FCuts = 0, FStalls = 0, FResets = 0, FSyncKills = 0, FHqKills = 0, FSyncOwnExits = 0;
    int FFaultsHit = 0;
    int FPartialSaves = 0;
    int FSavedButUnmarked = 0;
    int FMembersCompared = 0;
    int FCardsCompared = 0;
    QString FFaultText;
};

TEST_F(ShopFlowChaos, EveryCheckoutArrivesOnceWithAllItsRows) {
    const auto start = TSteady::now();
    // The faults in a seeded order; the database fault early, while the cashiers still write.
    std::vector<TEvent> events;
    for (const auto& [event, count] : std::initializer_list<std::pair<TEvent, int>>{{TEvent::Cut, 4},
                                                                                    {TEvent::Stall, 4},
                                                                                    {TEvent::Reset, 4},
                                                                                    {TEvent::KillSync, 3},
                                                                                    {TEvent::KillHq, 3}})
        events.insert(events.end(), static_cast<std::size_t>(count), event);
    std::shuffle(events.begin(), events.end(), FRandom);
    events.insert(events.begin() + Uniform(2, static_cast<int>(events.size()) / 3), TEvent::Fault);

    StartEditor();
    for (const TEvent event : events) {
        Wait(Uniform(1500, 4500));
        std::cout << "[" << static_cast<int>(SecondsSince(start)) << " s, " << CheckoutsInShop()
                  << " checkouts written, " << VerifiedInShop() << " verified]";
        RunEvent(event);
        FPartialSaves = std::max(FPartialSaves, PartialSaves());
    }
    std::cout << "[" << static_cast<int>(SecondsSince(start)) << " s] faults done; the cashiers finish"
              << std::endl;
    while (!SimulatorDone() && SecondsSince(start) < 400) Wait(200);
    ASSERT_TRUE(SimulatorDone()) << "the simulator did not finish";
    StopEditor();

    // No more faults: the shop program carries up what is left.
    const auto catchUp = TSteady::now();
    int verified = 0;
    while (SecondsSince(catchUp) < kCatchUpSeconds) {
        verified = VerifiedInShop();
        if (verified == FWritten) break;
        Wait(2000);
    }
    std::cout << "[" << static_cast<int>(SecondsSince(start)) << " s] caught up in "
              << static_cast<int>(SecondsSince(catchUp)) << " s: " << verified << " of " << FWritten
              << " verified" << std::endl;
    // The shop program still ends cleanly after all that. A copy restarted a moment ago is let reach its
    // first pass first: a signal before its start-up has run is the default, abrupt end of any program.
    for (int i = 0; i < 600 && !FSync->OutSinceStart().contains(QStringLiteral("ID表同步结束")); ++i)
        QThread::msleep(100);
    EXPECT_TRUE(FSync->Stop(60000)) << "nuvsync did not end on SIGTERM";
    EXPECT_EQ(FSync->Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(FSync->Process().exitCode(), 0);
    FSync.reset();

    PrintShopErrors();
    const TCounts c = Compare();
    std::cout << "checkouts written:            " << c.Written << " (simulator reported " << FWritten << ")\n"
              << "at headquarters:              " << c.AtHq << "\n"
              << "complete (all rows, equal):   " << c.Complete << "\n"
              << "verified (marks 1/1):         " << c.Verified << "\n"
              << "rows at headquarters only:    " << c.Duplicates << "\n"
              << "cuts " << FCuts << ", stalls " << FStalls << ", resets " << FResets << ", nuvsync kills "
              << FSyncKills << ", nuvhq kills " << FHqKills << ", nuvsync start-up exits " << FSyncOwnExits
              << ", database fault injected once (" << FFaultsHit << " refusal line(s))\n"
              << "cashier's edits of waiting checkouts: " << FEdits << " on " << FEdited << " checkouts\n"
              << "partial saves seen:           " << FPartialSaves << "\n"
              << "saved but unmarked at a kill: " << FSavedButUnmarked << "\n"
              << "run time " << static_cast<int>(SecondsSince(start)) << " s" << std::endl;
    const QStringList members = CompareMembers();
    std::cout << "member account values wrong: " << members.size() << " (" << FMembersCompared
              << " members and " << FCardsCompared << " time cards compared)" << std::endl;
    EXPECT_GT(FMembersCompared, 0);
    for (int i = 0; i < std::min<int>(20, static_cast<int>(members.size())); ++i)
        std::cout << "MEMBER " << members[i].toStdString() << std::endl;
    EXPECT_TRUE(members.isEmpty()) << "member accounts at headquarters differ from their checkouts";
    for (int i = 0; i < std::min<int>(20, static_cast<int>(c.Problems.size())); ++i)
        std::cout << "PROBLEM " << c.Problems[i].left(600).toStdString() << std::endl;
    EXPECT_EQ(FWritten, kCheckouts);
    EXPECT_EQ(c.Written, kCheckouts);
    EXPECT_EQ(c.AtHq, c.Written);
    EXPECT_EQ(c.Complete, c.Written);
    EXPECT_EQ(c.Verified, c.Written);
    EXPECT_EQ(c.Duplicates, 0);
    EXPECT_TRUE(c.Problems.isEmpty()) << c.Problems.size() << " checkouts with problems";
    EXPECT_GE(FFaultsHit, 1) << "the database fault met no upload";
    EXPECT_EQ(FPartialSaves, 0) << "headquarters held a checkout saved in part";
    EXPECT_GT(FEdits, 0) << "the cashier edited no waiting checkout";
}

}  // namespace
}  // namespace nuv::test
