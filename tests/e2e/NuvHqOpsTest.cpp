// Operating a chain, end to end: two real nuvhq instances on one headquarters database (a SQLite file),
// simulated shops on each (nuvsim fleet), Debian's Prometheus scraping both with the shipped alert rules,
// and headless Chromium on the fleet page and a shop's page. Each instance's page shows the shops the
// other served; the series are in Prometheus; a shop that stops raises "NuvShopOffline"; the pages draw
// the history (screenshots in build/.../screenshots/ops-*.png for a person to look at). Its own processes
// only, on loopback.
#include "ProgramRun.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <tuple>

namespace nuv::test {
namespace {

using namespace std::chrono_literals;
using TSteady = std::chrono::steady_clock;

// The chain user. It logs in to the fleet pages and is the basic-auth user Prometheus scrapes
// with; its password is written to the file Prometheus reads.
constexpr char kAdmin[] = "hqadmin";
constexpr char kAdminPassword[] = "adm-Secret-7";
// Created on each instance's config with adduser, next to the admin.
constexpr char kShopUser[] = "shop01";
constexpr char kShopPassword[] = "demo-secret";

// The body of a GET over HTTP/1.0 (read to the close); empty when the status is not 200.
QByteArray HttpGet(int aPort, const QByteArray& aTarget, bool aLogin = true, int* aStatus = nullptr) {
    // Only loopback is used. If the connect fails within 5 s, the result is empty and any status
    // out-parameter is left unchanged.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(aPort));
    if (!socket.waitForConnected(5000)) return {};
    // HTTP/1.0 makes the server close the connection after the answer, so reading until disconnect
    // gets the whole response.
    QByteArray request = "GET " + aTarget + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
    // Pages on nuvhq take the admin's basic credentials. Calls to Prometheus pass aLogin=false.
    if (aLogin)
        request += "Authorization: Basic " + (QByteArray(kAdmin) + ':' + kAdminPassword).toBase64() + "\r\n";
    socket.write(request + "\r\n");
    QByteArray answer;
    // Polls in 200 ms steps until the peer closes, stopping after 20 s at most.
    const auto deadline = TSteady::now() + 20s;
    while (socket.state() == QAbstractSocket::ConnectedState && TSteady::now() < deadline) {
        socket.waitForReadyRead(200);
        answer += socket.readAll();
    }
    answer += socket.readAll();
    // The status is the three digits after "HTTP/1.0 ", bytes 9 to 11; "HTTP/1.0 404 Not Found"
    // gives 404. An empty answer gives 0.
    const int status = answer.mid(9, 3).toInt();
    if (aStatus) *aStatus = status;
    const qsizetype body = answer.indexOf("\r\n\r\n");
    // The body starts after the first blank line. A non-200 status or no header end gives an empty
    // array, which Json turns into an empty object.
    return status == 200 && body >= 0 ? answer.mid(body + 4) : QByteArray();
}

QJsonObject Json(const QByteArray& aBody) {
    // Invalid JSON, or JSON that is not an object, gives an empty QJsonObject, so callers see
    // missing keys rather than errors.
    return QJsonDocument::fromJson(aBody).object();
}

struct TInstance {
    // Stopped at the end of the test with Stop().
    TChild Child;
    // The port nuvhq serves shops on, from the "listening on" line.
    int Port = 0;
    // The port of the fleet page and /metrics, from the "fleet page on" line.
    int WebPort = 0;
};

// The shops of an instance's /api/fleet by id.
std::map<QString, QJsonObject> FleetShops(int aWebPort) {
    // An id that appears twice keeps the last object. A failed request gives an empty map, so
    // lookups with at() would throw.
    std::map<QString, QJsonObject> out;
    for (const QJsonValue& v : Json(HttpGet(aWebPort, "/api/fleet")).value(QStringLiteral("shops")).toArray())
        out[v.toObject().value(QStringLiteral("id")).toString()] = v.toObject();
    return out;
}

// The alerts Prometheus holds now, as "name shop state" lines.
QStringList Alerts(int aPort) {
    // Prometheus's API takes no login here. Each alert becomes "alertname shop state", for example
    // "NuvShopOffline S0003 firing".
    QStringList out;
    const QJsonObject answer = Json(HttpGet(aPort, "/api/v1/alerts", false));
    for (const QJsonValue& v :
         answer.value(QStringLiteral("data")).toObject().value(QStringLiteral("alerts")).toArray()) {
        const QJsonObject a = v.toObject();
        const QJsonObject labels = a.value(QStringLiteral("labels")).toObject();
        out << QStringLiteral("%1 %2 %3")
                   .arg(labels.value(QStringLiteral("alertname")).toString(),
                        labels.value(QStringLiteral("shop")).toString(),
                        a.value(QStringLiteral("state")).toString());
    }
    return out;
}

// The results of an instant query: one "labels=value" text per series.
QStringList Query(int aPort, const QString& aQuery) {
    // The PromQL text is percent-encoded as the value of the query parameter.
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("query"), aQuery);
    const QJsonObject answer =
        Json(HttpGet(aPort, "/api/v1/query?" + query.toString(QUrl::FullyEncoded).toUtf8(), false));
    QStringList out;
    for (const QJsonValue& v :
         answer.value(QStringLiteral("data")).toObject().value(QStringLiteral("result")).toArray()) {
        const QJsonObject r = v.toObject();
        QStringList labels;
        const QJsonObject metric = r.value(QStringLiteral("metric")).toObject();
        // job, instance and __name__ are dropped so the text does not depend on ports. For "up",
        // no labels remain, and each series is "" + "=" + "1", which is "=1".
        for (auto it = metric.begin(); it != metric.end(); ++it)
            if (it.key() != QLatin1String("job") && it.key() != QLatin1String("instance") &&
                it.key() != QLatin1String("__name__"))
                labels << it.key() + u'=' + it.value().toString();
        // An instant vector's value is [timestamp, "text"]; element 1 is the value as a string.
        out << labels.join(u',') + u'=' + r.value(QStringLiteral("value")).toArray().at(1).toString();
    }
    // Sorting makes the order stable: instance_name=hq-a comes before hq-b, and shops come in id
    // order.
    out.sort();
    return out;
}

TEST(NuvHqOps, TwoInstancesPrometheusAlertsAndThePagesInChromium) {
    // Both tools are looked up on PATH. If either is missing, the test stops here.
    const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    const QString prometheus = QStandardPaths::findExecutable(QStringLiteral("prometheus"));
    ASSERT_FALSE(promtool.isEmpty() || prometheus.isEmpty())
        << "Debian's prometheus is not installed (scripts/install-deps installs it)";
    // NUV_SOURCE_DIR comes from the build, so the shipped rule and config files are the ones
    // checked and loaded.
    const QString shipped = QStringLiteral(NUV_SOURCE_DIR "/packaging/prometheus");
    TempDir dir;
    // All children get the same environment, built from this installation id.
    const QProcessEnvironment environment = ProgramEnvironment(QStringLiteral("PC-E2E-OPS"));

    // The shipped rules and configuration as promtool reads them.
    for (const QStringList& check : {QStringList{"check", "rules", shipped + "/nuvhq-alerts.yml"},
                                     QStringList{"check", "config", shipped + "/prometheus.yml"}}) {
        // promtool must accept the shipped alert rules and the shipped configuration before any
        // process starts.
        const TProgramRun r = RunProgram(promtool, check, dir.Path(), environment, 60000);
        EXPECT_EQ(r.ExitCode, 0) << check.join(u' ').toStdString() << "\n"
                                 << r.Out.toStdString() << r.Err.toStdString();
    }

    // Headquarters: one SQLite file with three shops, two nuvhq on it.
    const QString hqDb = dir.File(QStringLiteral("hq.db"));
    // The schema comes first; fleet-setup then fills the same file with three shops, which gets up
    // to 120 s.
    TProgramRun r = RunProgram(QStringLiteral(NUVCTL_PATH),
                               {"schema", "init", "--role", "hq", "--driver", "sqlite", "--database", hqDb},
                               dir.Path(), environment, 60000);
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    r = RunProgram(QStringLiteral(NUVSIM_PATH), {"fleet-setup", "--database", hqDb, "--shops", "3"},
                   dir.Path(), environment, 120000);
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    TInstance instances[2];
    // Each name is both the config file name and the InstanceName. The fleet pages report it as
    // lastSeenBy and as the instance_name label.
    const char* const names[] = {"hq-a", "hq-b"};
    for (int i = 0; i < 2; ++i) {
        // Both configs point at the same SQLite file and use Port=0. FlushSeconds=1,
        // OfflineMinutes=1, OnlineSeconds=30 and RefreshSeconds=2 keep the test within minutes.
        const QString config = dir.File(QStringLiteral("%1.ini").arg(QLatin1String(names[i])));
        WriteFileBytes(
            config,
            "[Database]\r\nDriver=SQLITE\r\nDatabase=" + hqDb.toUtf8() +
                "\r\n[Listen]\r\nHost=127.0.0.1\r\nPort=0\r\nInstanceName=" + names[i] +
                "\r\n[Auth]\r\nChainUsers=" + kAdmin +
                "\r\n[Fleet]\r\nFlushSeconds=1\r\n[Web]\r\nPort=0\r\nOfflineMinutes=1\r\nOnlineSeconds=30\r\n"
                "RefreshSeconds=2\r\n");
        // Adduser runs against each instance's own config, once for the admin and once for the
        // shop user.
        for (const auto& [user, password] :
             {std::pair{kAdmin, kAdminPassword}, std::pair{kShopUser, kShopPassword}}) {
            r = RunProgram(QStringLiteral(NUVCTL_PATH),
                           {"hq", "adduser", "--config", config, "--user", user, "--password", password},
                           dir.Path(), environment, 60000);
            ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
        }
        QProcess& p = instances[i].Child.Process;
        p.setProcessEnvironment(environment);
        p.setWorkingDirectory(dir.Path());
        p.start(QStringLiteral(NUVHQ_PATH), {QStringLiteral("--config"), config});
        ASSERT_TRUE(p.waitForStarted(10000));
        QString banner;
        // Reads stdout until both banner lines are in, the listening line and the fleet page line.
        while (banner.count(QLatin1Char('\n')) < 2 && p.waitForReadyRead(30000))
            banner += QString::fromUtf8(p.readAllStandardOutput());
        // The two lines must come in this order, one right after the other. Group 1 is the shop
        // port and group 2 is the web port.
        const QRegularExpressionMatch m =
            QRegularExpression(
                QStringLiteral(
                    "listening on 127\\.0\\.0\\.1:(\\d+)\\nfleet page on http://127\\.0\\.0\\.1:(\\d+)/"))
                .match(banner);
        ASSERT_TRUE(m.hasMatch()) << banner.toStdString();
        instances[i].Port = m.captured(1).toInt();
        instances[i].WebPort = m.captured(2).toInt();
    }

    // Prometheus: both instances every second, with the shipped rules.
    const int promPort = FreePort();
    // The admin password is written to a file because the generated prometheus.yml points at it
    // with password_file.
    WriteFileBytes(dir.File(QStringLiteral("prom.pw")), kAdminPassword);
    // Prometheus scrapes both web ports every second and evaluates the shipped rules every second,
    // with the admin's basic credentials.
    WriteFileBytes(dir.File(QStringLiteral("prometheus.yml")),
                   "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\nrule_files:\n  - " +
                       (shipped + QStringLiteral("/nuvhq-alerts.yml")).toUtf8() +
                       "\nscrape_configs:\n  - job_name: nuvhq\n    basic_auth:\n      username: " + kAdmin +
                       "\n      password_file: " + dir.File(QStringLiteral("prom.pw")).toUtf8() +
                       "\n    static_configs:\n      - targets: [\"127.0.0.1:" +
                       QByteArray::number(instances[0].WebPort) +
                       "\", \"127.0.0.1:" + QByteArray::number(instances[1].WebPort) + "\"]\n");
    TChild prom;
    prom.Process.setWorkingDirectory(dir.Path());
    // Prometheus's merged output goes to prometheus.log, its storage to a tsdb folder in the temp
    // dir, and it listens on the free port.
    prom.Process.setProcessChannelMode(QProcess::MergedChannels);
    prom.Process.setStandardOutputFile(dir.File(QStringLiteral("prometheus.log")));
    prom.Process.start(prometheus,
                       {QStringLiteral("--config.file=") + dir.File(QStringLiteral("prometheus.yml")),
                        QStringLiteral("--storage.tsdb.path=") + dir.File(QStringLiteral("tsdb")),
                        QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(promPort)});
    ASSERT_TRUE(prom.Process.waitForStarted(10000));

    // The shops: S0001 and S0002 on hq-a for the whole test, S0003 on hq-b for a short while.
    const auto fleet = [&](TChild& aChild, int aFirst, int aShops, int aPort, const char* aMinutes,
                           const char* aWork) {
        // Each fleet's merged output goes to <work>.out, and its --work folder is dir/<work>. This
        // keeps the two fleets' files apart.
        aChild.Process.setProcessEnvironment(environment);
        aChild.Process.setWorkingDirectory(dir.Path());
        aChild.Process.setProcessChannelMode(QProcess::MergedChannels);
        aChild.Process.setStandardOutputFile(dir.File(QString::fromLatin1(aWork) + QStringLiteral(".out")));
        // --first and --shops pick the shop ids; with first 3 and shops 1 that is S0003. --hq is
        // the instance's shop port, and --minutes is how long the fleet runs.
        aChild.Process.start(QStringLiteral(NUVSIM_PATH),
                             {"fleet", "--shops", QString::number(aShops), "--first", QString::number(aFirst),
                              "--hq", QStringLiteral("127.0.0.1:%1").arg(aPort), "--minutes",
                              QString::fromLatin1(aMinutes), "--drain", "20", "--ramp", "1", "--rate", "720",
                              "--report", "10", "--work", dir.File(QString::fromLatin1(aWork))});
        // Returns only whether the process started; the fleet keeps running in the background.
        return aChild.Process.waitForStarted(10000);
    };
    TChild steady, brief;
    // S0001 and S0002 run on hq-a for 4 minutes, so they are still running when the alert check
    // ends.
    ASSERT_TRUE(fleet(steady, 1, 2, instances[0].Port, "4", "steady"));
    // S0003 runs on hq-b for 0.4 minutes (24 s). Its stop is what the NuvShopOffline check below
    // waits for.
    ASSERT_TRUE(fleet(brief, 3, 1, instances[1].Port, "0.4", "brief"));

    // Each instance's page shows all three shops online, whichever instance serves them.
    const auto allOnline = [&](int aWebPort) {
        // A shop counts only if it is listed with online > 0 and callsLastHour > 0. All three must
        // count.
        const std::map<QString, QJsonObject> shops = FleetShops(aWebPort);
        int online = 0;
        for (const char* id : {"S0001", "S0002", "S0003"}) {
            const auto it = shops.find(QString::fromLatin1(id));
            if (it != shops.end() && it->second.value(QStringLiteral("online")).toInt() > 0 &&
                it->second.value(QStringLiteral("callsLastHour")).toInt() > 0)
                ++online;
        }
        return online == 3;
    };
    // Polls both pages once a second for up to 60 s. On failure both raw fleet answers are
    // printed.
    bool seen = false;
    for (const auto deadline = TSteady::now() + 60s; !seen && TSteady::now() < deadline;
         std::this_thread::sleep_for(1s))
        seen = allOnline(instances[0].WebPort) && allOnline(instances[1].WebPort);
    ASSERT_TRUE(seen) << "hq-a: " << HttpGet(instances[0].WebPort, "/api/fleet").toStdString()
                      << "\nhq-b: " << HttpGet(instances[1].WebPort, "/api/fleet").toStdString();
    {
        const std::map<QString, QJsonObject> shops = FleetShops(instances[0].WebPort);
        // Read from hq-a, yet S0003 reports hq-b, the instance that served it.
        EXPECT_EQ(shops.at(QStringLiteral("S0003")).value(QStringLiteral("lastSeenBy")).toString(),
                  QStringLiteral("hq-b"));
        // Sessions live in the database: hq-a counts those S0003 opened on hq-b.
        EXPECT_GT(shops.at(QStringLiteral("S0003")).value(QStringLiteral("sessions")).toInt(), 0);
        EXPECT_EQ(shops.at(QStringLiteral("S0001")).value(QStringLiteral("lastSeenBy")).toString(),
                  QStringLiteral("hq-a"));
        // Each instance lists both instances, since both run on one database.
        const QJsonArray listed =
            Json(HttpGet(instances[1].WebPort, "/api/fleet")).value(QStringLiteral("instances")).toArray();
        EXPECT_EQ(listed.size(), 2);
    }

    // The shops report their backlog and jobs within a business run or two; the history has this hour.
    QJsonObject shopPage;
    // Polls S0003's page on hq-a for up to 60 s, until the shop has reported at least one job.
    for (const auto deadline = TSteady::now() + 60s; TSteady::now() < deadline;
         std::this_thread::sleep_for(1s)) {
        shopPage = Json(HttpGet(instances[0].WebPort, "/api/shop?shop=S0003"));
        if (!shopPage.value(QStringLiteral("jobs")).toArray().isEmpty()) break;
    }
    EXPECT_FALSE(shopPage.value(QStringLiteral("jobs")).toArray().isEmpty())
        << QJsonDocument(shopPage).toJson().toStdString();
    EXPECT_FALSE(shopPage.value(QStringLiteral("shop")).toObject().value(QStringLiteral("waiting")).isNull());
    EXPECT_EQ(shopPage.value(QStringLiteral("shop")).toObject().value(QStringLiteral("computer")).toString(),
              QStringLiteral("FLEET-PC-0003"));
    EXPECT_FALSE(shopPage.value(QStringLiteral("shop"))
                     .toObject()
                     .value(QStringLiteral("version"))
                     .toString()
                     .isEmpty())
        << "the shop's program tells its version with its report";
    // range=24h gives one row per hour, 24 in all; the last row is the current hour and must
    // already have calls.
    const QJsonArray hours = Json(HttpGet(instances[1].WebPort, "/api/history?range=24h"))
                                 .value(QStringLiteral("hours"))
                                 .toArray();
    ASSERT_EQ(hours.size(), 24);
    EXPECT_GT(hours.last().toObject().value(QStringLiteral("calls")).toInt(), 0);
    // The checkouts per hour count those the shops uploaded today, as the fleet's rows do.
    {
        // Sums one integer key over rows; a missing key counts 0.
        const auto sum = [](const QJsonArray& aRows, const char* aKey) {
            qint64 total = 0;
            for (const QJsonValue& v : aRows) total += v.toObject().value(QLatin1String(aKey)).toInteger();
            return total;
        };
        qint64 today = 0, charted = 0;
        // Polls every 2 s for up to 60 s, until both the fleet's checkoutsToday total and the
        // chart's checkouts are positive.
        for (const auto deadline = TSteady::now() + 60s; TSteady::now() < deadline;
             std::this_thread::sleep_for(2s)) {
            today = sum(
                Json(HttpGet(instances[1].WebPort, "/api/fleet")).value(QStringLiteral("shops")).toArray(),
                "checkoutsToday");
            charted = sum(Json(HttpGet(instances[1].WebPort, "/api/history?range=24h"))
                              .value(QStringLiteral("hours"))
                              .toArray(),
                          "checkouts");
            if (today > 0 && charted > 0) break;
        }
        EXPECT_GT(today, 0);
        EXPECT_GT(charted, 0) << "the fleet counted " << today << " checkouts today";
    }
    // range=7d gives 7 × 24 = 168 hourly rows, here filtered to S0001.
    EXPECT_EQ(Json(HttpGet(instances[1].WebPort, "/api/history?range=7d&shop=S0001"))
                  .value(QStringLiteral("hours"))
                  .toArray()
                  .size(),
              168);
    // An unknown shop must give 404 and an unsupported range 400. HttpGet returns an empty body
    // then and reports the status through the pointer.
    int status = 0;
    HttpGet(instances[0].WebPort, "/api/shop?shop=NOPE", true, &status);
    EXPECT_EQ(status, 404);
    HttpGet(instances[0].WebPort, "/api/history?range=1y", true, &status);
    EXPECT_EQ(status, 400);

    // The pages in a real browser, with the login it keeps, while the shops run.
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    // ADD_FAILURE records the failure without leaving the test, so the Prometheus and alert checks
    // still run without Chromium.
    if (chromium.isEmpty()) {
        ADD_FAILURE() << "chromium is not installed (scripts/install-deps installs it)";
    } else {
        // One profile folder serves every browse call.
        TempDir profile;
        // The URL carries the admin's credentials. The first arg fills %1 and %2, and the second
        // fills %3 with the web port.
        const QString base = QStringLiteral("http://%1:%2@127.0.0.1:%3/")
                                 .arg(kAdmin, kAdminPassword)
                                 .arg(instances[0].WebPort);
        // --virtual-time-budget=6000 lets the page's scripts run before the dump or screenshot. A
        // browser still running after 120 s is killed, and the call counts as failed.
        const auto browse = [&](const QString& aUrl, const QStringList& aExtra, QByteArray* aOut) {
            QProcess browser;
            QStringList args{QStringLiteral("--headless"),
                             QStringLiteral("--no-sandbox"),
                             QStringLiteral("--disable-gpu"),
                             QStringLiteral("--hide-scrollbars"),
                             QStringLiteral("--no-first-run"),
                             QStringLiteral("--user-data-dir=") + profile.Path(),
                             QStringLiteral("--virtual-time-budget=6000")};
            // Extra flags come before the URL, which Chromium takes as the page to open.
            args << aExtra << aUrl;
            browser.start(chromium, args);
            const bool ended = browser.waitForFinished(120000);
            if (aOut) *aOut = browser.readAllStandardOutput();
            if (!ended) browser.kill();
            return ended && browser.exitCode() == 0;
        };
        QByteArray dom;
        // The fleet page's DOM must show the shop served by hq-b, an SVG chart and the other
        // instance's name.
        ASSERT_TRUE(browse(base, {QStringLiteral("--dump-dom")}, &dom));
        EXPECT_TRUE(dom.contains("S0003")) << dom.constData();
        EXPECT_TRUE(dom.contains("<svg")) << "the history charts are drawn";
        EXPECT_TRUE(dom.contains("hq-b")) << "the instances are listed";
        // The shop page must show the computer name and the SynBusinessData job, with no "cannot
        // be shown" text.
        ASSERT_TRUE(browse(base + QStringLiteral("shop?shop=S0003"), {QStringLiteral("--dump-dom")}, &dom));
        EXPECT_TRUE(dom.contains("FLEET-PC-0003")) << dom.constData();
        EXPECT_TRUE(dom.contains("SynBusinessData")) << "the jobs' last runs";
        EXPECT_TRUE(dom.contains("<svg"));
        EXPECT_FALSE(dom.contains("cannot be shown"));
        // NUV_BINARY_DIR comes from the build; screenshots stay there after the temp dirs are
        // gone.
        const QString folder = QStringLiteral(NUV_BINARY_DIR) + QStringLiteral("/screenshots");
        QDir().mkpath(folder);
        // Three pages, each at the given "width,height". The phone-width one is 390 pixels wide.
        for (const auto& [name, page, size] :
             {std::tuple{"ops-fleet.png", QString(), "1280,1000"},
              std::tuple{"ops-shop.png", QStringLiteral("shop?shop=S0003"), "1280,1300"},
              std::tuple{"ops-shop-phone.png", QStringLiteral("shop?shop=S0001"), "390,1400"}}) {
            const QString file = folder + QLatin1Char('/') + QString::fromLatin1(name);
            // Removing the old file first makes the size check see only this run's screenshot; a
            // shot over 5000 bytes counts as drawn.
            QFile::remove(file);
            EXPECT_TRUE(browse(
                base + page,
                {QStringLiteral("--screenshot=") + file, QStringLiteral("--window-size=") + size}, nullptr));
            EXPECT_GT(QFileInfo(file).size(), 5000) << name;
        }
    }

    // Prometheus has the series of both instances and of every shop.
    QStringList info;
    // Polls for up to 30 s until Prometheus has one nuvhq_instance_info series from each instance.
    for (const auto deadline = TSteady::now() + 30s; TSteady::now() < deadline;
         std::this_thread::sleep_for(1s)) {
        info = Query(promPort, QStringLiteral("nuvhq_instance_info"));
        if (info.size() == 2) break;
    }
    ASSERT_EQ(info.size(), 2) << info.join(u'\n').toStdString();
    EXPECT_TRUE(info.at(0).startsWith(QStringLiteral("instance_name=hq-a,"))) << info.at(0).toStdString();
    // Both targets are up. With job and instance dropped, each series reads "=1".
    EXPECT_EQ(Query(promPort, QStringLiteral("up")),
              QStringList({QStringLiteral("=1"), QStringLiteral("=1")}));
    // Each shop has 2 last-seen series, one from each instance's /metrics, because both read the
    // same database.
    EXPECT_EQ(Query(promPort, QStringLiteral("count by (shop) (nuvhq_shop_last_seen_timestamp_seconds)")),
              QStringList({QStringLiteral("shop=S0001=2"), QStringLiteral("shop=S0002=2"),
                           QStringLiteral("shop=S0003=2")}));
    // The inner count groups by shop and the outer one counts the groups: 3 shops report waiting
    // checkouts.
    EXPECT_EQ(Query(promPort, QStringLiteral("count(count by (shop) (nuvhq_shop_checkouts_waiting))")),
              QStringList({QStringLiteral("=3")}));
    EXPECT_FALSE(Query(promPort, QStringLiteral("sum(nuvhq_calls_total)")).isEmpty());

    // S0003 stops: within a minute (OfflineMinutes) and the rules' evaluation, the alert fires for it and
    // for no other shop.
    ASSERT_TRUE(brief.Process.waitForFinished(120000));
    // The timer starts once the brief fleet has exited, which it must do within 120 s.
    const auto stopped = TSteady::now();
    QStringList alerts;
    bool fired = false;
    // Reads the alerts every 2 s, for at most 150 s after S0003 stopped.
    while (!fired && TSteady::now() - stopped < 150s) {
        std::this_thread::sleep_for(2s);
        alerts = Alerts(promPort);
        fired = alerts.contains(QStringLiteral("NuvShopOffline S0003 firing"));
    }
    ASSERT_TRUE(fired) << alerts.join(u'\n').toStdString();
    // Prints how long the alert took, for a person reading the test output.
    std::printf("[ figures ] NuvShopOffline fired %lld s after S0003 stopped\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::seconds>(TSteady::now() - stopped).count()));
    // No NuvShopOffline alert may name a shop other than S0003.
    for (const QString& a : alerts)
        EXPECT_FALSE(a.startsWith(QStringLiteral("NuvShopOffline S000")) &&
                     !a.contains(QStringLiteral("S0003")))
            << a.toStdString();
    // Read from hq-b: S0003, which it served, is now offline.
    const std::map<QString, QJsonObject> shops = FleetShops(instances[1].WebPort);
    EXPECT_EQ(shops.at(QStringLiteral("S0003")).value(QStringLiteral("online")).toInt(), 0);
    // Online counts S0001's sessions on hq-a, which hq-b reads in the database.
    EXPECT_GT(shops.at(QStringLiteral("S0001")).value(QStringLiteral("online")).toInt(), 0);

    // Stops the remaining fleet and Prometheus first, then both instances; each instance must have
    // exited with code 0.
    steady.Stop();
    prom.Stop();
    for (TInstance& i : instances) {
        i.Child.Stop();
        EXPECT_EQ(i.Child.Process.exitCode(), 0);
    }
}

}  // namespace
}  // namespace nuv::test
