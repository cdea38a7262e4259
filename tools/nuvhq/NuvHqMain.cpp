// nuvhq: the headquarters server. Serves the server methods to the shops over gRPC, and the fleet page and
// metrics over HTTP when [Web] Port is set, until SIGTERM or SIGINT.
#include "hq/HqConfigUnt.h"
#include "hq/HqRuleHandlersUnt.h"
#include "hq/HqServerUnt.h"
#include "hq/HqWebUnt.h"
#include "platform/db/SqlConnection.h"
#include "schema/SchemaHints.h"
#include "schema/SchemaUpgrade.h"
#include "util/HeapTuningUnt.h"
#include "util/NuvException.h"
#include "util/NuvLoggerUnt.h"

#include <QCoreApplication>
#include <QStringList>

#include <pthread.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {
void Print(FILE* aStream, const QString& aLine) {
    std::fputs(aLine.toUtf8().constData(), aStream);
    std::fputc('\n', aStream);
    std::fflush(aStream);
}

// With prepared statements on, nuvhq cannot work through a pooler that hands every transaction whichever
// server connection is free (pgbouncer in transaction mode): a statement prepared on one is missing on the
// next. Two connections of this process that get the same server process tell such a pooler; nothing else
// gives them one.
void RefuseTransactionPooler(const nuv::hq::THqConfig& aConfig, nuv::db::TSqlConnection& aCheck) {
    using namespace nuv;
    const db::TConnectParams params = aConfig.DatabaseParams();
    if (params.Kind != db::TDriverKind::PostgreSQL || !params.PreparedStatements) return;
    const QString pid = QStringLiteral("select pg_backend_pid()");
    const QVariant first = aCheck.SelectOne(pid);
    db::TSqlConnection second;
    second.Open(params);
    const QVariant other = second.SelectOne(pid);
    second.Close();
    if (first.isValid() && first == other)
        throw ENuvException(
            QStringLiteral("the headquarters database is reached through a connection pooler that gives each "
                           "transaction another server connection (pgbouncer in transaction mode): prepared "
                           "statements do not survive there; set [Database] PreparedStatements=0 in %1, or "
                           "use the pooler's session mode")
                .arg(aConfig.FileName));
}

int Usage() {
    Print(stderr, QStringLiteral("usage: nuvhq --config FILE"));
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    nuv::TuneHeapForServer();
    // Every thread inherits the blocked signals, so that only sigwait below receives them and the server
    // stops in an orderly way instead of dying mid-call.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() != 2 || args.at(0) != QLatin1String("--config")) return Usage();
    const QString configFile = args.at(1);

    using namespace nuv;
    try {
        const hq::THqConfig config = hq::THqConfig::Load(configFile);
        TNuvLogger::InitSynLog();
        // A fault that fails every shop's calls (the database away) is one line a minute with a count,
        // not one per call.
        TNuvLogger::CountRepeatsByKind(60 * 1000);
        schema::InstallSchemaHints();
        // Before anything reads the database, so that the operator sees why it cannot be opened (a missing
        // SQLite file is never created here: the database is made with "nuvctl schema init").
        db::TSqlConnection check;
        try {
            db::TConnectParams params = config.DatabaseParams();
            params.CreateIfMissing = false;
            check.Open(params);
        } catch (const std::exception& e) {
            throw ENuvException(
                QStringLiteral("cannot open the headquarters database: %1").arg(ExceptionMessage(e)));
        }
        RefuseTransactionPooler(config, check);
        // A database made by an earlier version gets the keys the counters rely on before any call.
        try {
            for (const QString& line : schema::UpgradeSchema(check, schema::TRole::Hq)) {
                LogInfo(QStringLiteral("nuvhq: ") + line);
                Print(stderr, QStringLiteral("nuvhq: ") + line);
            }
        } catch (const std::exception& e) {
            throw ENuvException(QStringLiteral("cannot bring the headquarters database up to date: %1")
                                    .arg(ExceptionMessage(e)));
        }
        check.Close();
        hq::THqServer server(config);
        hq::InstallRuleHandlers(server);
        for (const QString& warning : config.StartWarnings())
            Print(stderr, QStringLiteral("nuvhq: warning: %1").arg(warning));
        // The page's listener opens before the shops' one: a refused [Web] setting stops the start
        // before any shop is served.
        std::unique_ptr<hq::THqWebServer> web;
        if (config.WebEnabled) {
            web = std::make_unique<hq::THqWebServer>(server, config.WebOptions());
            web->Start();
        }
        server.Start();
        const QString address = QStringLiteral("%1:%2").arg(server.Host()).arg(server.Port());
        LogInfo(QStringLiteral("nuvhq listening on %1").arg(address));
        Print(stdout, QStringLiteral("listening on %1").arg(address));
        if (web) {
            LogInfo(QStringLiteral("nuvhq fleet page on %1").arg(web->Url()));
            Print(stdout, QStringLiteral("fleet page on %1").arg(web->Url()));
        }

        int signal = 0;
        sigwait(&stopSignals, &signal);
        LogInfo(QStringLiteral("nuvhq stopping (signal %1)").arg(signal));
        // The page reads the server's state: it goes first.
        if (web) web->Stop();
        const bool ended = server.Stop(5000, true);
        Print(stdout, QStringLiteral("stopped"));
        if (!ended) {
            // A call cancelled at the grace still holds its worker: leave without waiting for it (the
            // database rolls back what it had not committed).
            LogError(QStringLiteral("nuvhq: a call was still running after the grace; exiting without it"));
            TNuvLogger::Shutdown();
            std::_Exit(0);
        }
        TNuvLogger::Shutdown();
        return 0;
    } catch (const std::exception& e) {
        Print(stderr, QStringLiteral("nuvhq: %1").arg(ExceptionMessage(e)));
        LogError(QStringLiteral("nuvhq failed"), e);
        TNuvLogger::Shutdown();
        return 1;
    }
}
