// Catch-up after a week offline: N waiting checkouts (3 receipts, 6 consumption lines, 6 commission lines and
// 2 payments each) uploaded and verified by the checkout job against a headquarters server on 127.0.0.1
// (in this process, over SQLite and, with NUV_TEST_PG, PostgreSQL). Prints checkouts/s for the upload and
// for the verification, the process's resident memory before and at its peak, and, as the baseline, the
// time to insert the same rows straight into headquarters' database in one transaction per checkout.
// Each database is measured twice: first without the guards against a lost edit (the upload's mark by key
// alone, the check by counts alone), then with them (the mark only while the checkout is as it was read,
// the check comparing a digest of every value), and the cost of the guards is printed as a ratio.
// Usage: bench_catchup [checkouts, default 10000]
#include "HqFixture.h"
#include "TestSupport.h"
#include "data/EngineContextUnt.h"
#include "jobs/BusinessDataRuleUnt.h"
#include "sync/SynServerRuleUnt.h"
#include "util/HeapTuningUnt.h"
#include "util/ProcessStatusUnt.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace nuv;
using Clock = std::chrono::steady_clock;

// CPU seconds (user + system) of the whole process so far: shop and headquarters alike.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string first;
    file >> first;
    return first;
}

double Since(Clock::time_point aStart) {
    return std::chrono::duration<double>(Clock::now() - aStart).count();
}

// One checkout's rows, written through aConn (the shop's database, or headquarters' for the baseline).
void WriteCheckout(db::TSqlConnection& aConn, int aIndex, int aState) {
    const QString C = QStringLiteral("CO%1").arg(aIndex, 6, 10, QLatin1Char('0'));
    QStringList receipts;
    for (int r = 1; r <= 3; ++r) receipts << C + "-R" + QString::number(r);
    aConn.Exec(
        "insert into T_CHECKOUT (F_ID, F_SHOPID, F_DATETIME, F_RECEIVEID, F_EFFECT, F_TYPE, F_GATHERING, "
        "F_GATHERINGSUM, F_ISDATAUPLOAD, F_ISCHECKED) values (:id, 'S1', '2026-03-04 12:00:00', :r, '有效', "
        "'现金', 300.5, 320.25, :state, 0)",
        {{"id", C}, {"r", receipts.join(' ')}, {"state", aState}});
    for (const QString& R : receipts) {
        aConn.Exec(
            "insert into T_RECEIVE (F_ID, F_SHOPID, F_CHECKOUTID, F_DATETIME, F_REMARK) values (:id, 'S1', "
            ":c, '2026-03-04 11:00:00', '包间')",
            {{"id", R}, {"c", C}});
        for (int k = 1; k <= 2; ++k) {
            const QString K = R + "-K" + QString::number(k);
            aConn.Exec(
                "insert into T_CONSUME (F_ID, F_RECEIVEID, F_SHOPID, F_GOODSID, F_PRICE, F_AMOUNT, F_MONEY, "
                "F_ISTIME) values (:id, :r, 'S1', 'G1', 88.8888, 1, 88.8888, 0)",
                {{"id", K}, {"r", R}});
            aConn.Exec(
                "insert into T_CONSUMEWORKER (F_ID, F_RECEIVEID, F_CONSUMEID, F_SHOPID, F_WORKERID, "
                "F_COMMISSION) values (:id, :r, :k, 'S1', 'E1', 12.3456)",
                {{"id", R + "-W" + QString::number(k)}, {"r", R}, {"k", K}});
        }
    }
    aConn.Exec(
        "insert into T_CHECKOUTPAYMENT (F_ID, F_CHECKOUTID, F_SHOPID, F_TYPE, F_GATHERING) values "
        "(:p1, :c, 'S1', '现金', 200.5), (:p2, :c2, 'S1', '微信', 100)",
        {{"p1", C + "-P1"}, {"c", C}, {"p2", C + "-P2"}, {"c2", C}});
}

const char* const kTables[] = {"T_CHECKOUT", "T_RECEIVE", "T_CONSUME", "T_CONSUMEWORKER",
                               "T_CHECKOUTPAYMENT"};

struct TTimes {
    double Upload = 0;
    double Verify = 0;
};

TTimes Run(db::TDriverKind aKind, int aCount, const TBusinessDataRule::TSafeguards& aGuards) {
    test::THqFixture fixture(aKind);
    Engine().SetCurrentShop("S1", "一店");
    const std::string label = std::string(aKind == db::TDriverKind::SQLite ? "SQLite" : "PostgreSQL") +
                              (aGuards.ConditionalMark ? " guarded" : " unguarded");
    const char* name = label.c_str();

    // Baseline: the same rows straight into headquarters' database, one transaction per checkout.
    auto start = Clock::now();
    for (int i = 0; i < aCount; ++i) {
        fixture.Hq().StartTransaction();
        WriteCheckout(fixture.Hq(), i, 1);
        fixture.Hq().Commit();
    }
    const double baseline = Since(start);
    for (const char* table : kTables) fixture.HqExec(QStringLiteral("delete from ") + table);

    fixture.Shop().StartTransaction();
    for (int i = 0; i < aCount; ++i) WriteCheckout(fixture.Shop(), i, 0);
    fixture.Shop().Commit();
    const long rssBefore = ProcessStatusValue("VmRSS");

    // The price of one remote call and of one local read, for reading the figures below.
    {
        TSynServerRule probe;
        auto t = Clock::now();
        for (int i = 0; i < 500; ++i) probe.CheckIsUploadByServerByClient(QStringLiteral("NONE"));
        const double remote = Since(t) / 500;
        t = Clock::now();
        for (int i = 0; i < 500; ++i) probe.GetCheckoutDataForUpLoad(QStringLiteral("CO000001"));
        const double local = Since(t) / 500;
        std::printf("%-10s one remote call %.2f ms, one local read %.2f ms\n", name, remote * 1000,
                    local * 1000);
    }
    TBusinessDataRule rule;
    rule.SafeguardsForTests = aGuards;
    long lines = 0;
    // Resident memory after the first tenth of the checkouts (three screen lines each), to set against the
    // end: a catch-up must not grow with the backlog.
    long rssAtTenth = -1;
    // The time of each tenth of the upload (three screen lines a checkout): a catch-up must not slow down as
    // the tables fill.
    std::vector<double> tenths;
    Clock::time_point tenthStart;
    rule.OnDisplayBusinessDataLog = [&lines, &rssAtTenth, &tenths, &tenthStart, aCount](const QString&) {
        ++lines;
        if (lines == 3L * std::max(1, aCount / 10)) rssAtTenth = ProcessStatusValue("VmRSS");
        if (lines % (3L * std::max(1, aCount / 10)) == 0 && tenths.size() < 10) {
            tenths.push_back(Since(tenthStart));
            tenthStart = Clock::now();
        }
    };
    start = Clock::now();
    tenthStart = start;
    const double cpuStart = CpuSeconds();
    rule.UpLoadBusinessData(businesstype::kNonMemberCheckout);
    const double upload = Since(start);
    const double uploadCpu = CpuSeconds() - cpuStart;
    const long rssAfterUpload = ProcessStatusValue("VmRSS");
    start = Clock::now();
    const double verifyCpuStart = CpuSeconds();
    rule.CheckUpLoadBusinessData(businesstype::kNonMemberCheckout);
    const double verify = Since(start);
    const double verifyCpu = CpuSeconds() - verifyCpuStart;

    const int atHq = fixture.HqValue("select count(*) from T_CHECKOUT where F_ISDATAUPLOAD = 1").toInt();
    const int linesAtHq = fixture.HqValue("select count(*) from T_CONSUMEWORKER").toInt();
    const int verified =
        fixture.Shop()
            .SelectOne("select count(*) from T_CHECKOUT where F_ISDATAUPLOAD = 1 and F_ISCHECKED = 1")
            .toInt();
    std::printf(
        "%-10s checkouts %d: upload %.1f s (%.0f checkouts/s), verify %.1f s (%.0f checkouts/s), "
        "total %.1f s\n",
        name, aCount, upload, aCount / upload, verify, aCount / verify, upload + verify);
    std::printf(
        "%-10s upload CPU (shop and headquarters together) %.2f ms per checkout, verify CPU %.2f ms; load "
        "average %s\n",
        name, uploadCpu * 1000 / aCount, verifyCpu * 1000 / aCount, LoadAverage().c_str());
    std::printf("%-10s each tenth of the upload (s):", name);
    for (const double tenth : tenths) std::printf(" %.1f", tenth);
    std::printf("\n");
    std::printf(
        "%-10s baseline (same rows straight into headquarters, one transaction each): %.1f s "
        "(%.0f checkouts/s); upload+verify / baseline = %.1fx\n",
        name, baseline, aCount / baseline, (upload + verify) / baseline);
    std::printf(
        "%-10s at headquarters: %d checkouts, %d commission lines; verified in the shop: %d; screen "
        "lines %ld\n",
        name, atHq, linesAtHq, verified, lines);
    std::printf(
        "%-10s RSS before %ld kB, after a tenth of the upload %ld kB, after all of it %ld kB, peak so far "
        "%ld kB "
        "(shop and headquarters in one process)\n",
        name, rssBefore, rssAtTenth, rssAfterUpload, ProcessStatusValue("VmHWM"));
    std::fflush(stdout);
    return {upload, verify};
}

// Both ways on one database, the guards' cost set against the run without them.
void Compare(db::TDriverKind aKind, int aCount) {
    const TTimes before = Run(aKind, aCount, {.ConditionalMark = false, .ContentCheck = false});
    const TTimes after = Run(aKind, aCount, {});
    const double total = (after.Upload + after.Verify) / (before.Upload + before.Verify);
    std::printf(
        "%-10s guards against a lost edit: upload %.1f s -> %.1f s (%.2fx), verify %.1f s -> %.1f s (%.2fx), "
        "catch-up %.1f s -> %.1f s (%+.1f%%)\n",
        aKind == db::TDriverKind::SQLite ? "SQLite" : "PostgreSQL", before.Upload, after.Upload,
        after.Upload / before.Upload, before.Verify, after.Verify, after.Verify / before.Verify,
        before.Upload + before.Verify, after.Upload + after.Verify, (total - 1) * 100);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // The heap as nuvhq and nuvsync set it up.
    nuv::TuneHeapForServer();
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    Compare(db::TDriverKind::SQLite, count);
    if (!test::PgConnInfo().isEmpty()) {
        Compare(db::TDriverKind::PostgreSQL, count);
    } else {
        std::printf("PostgreSQL: skipped (NUV_TEST_PG not set)\n");
    }
    return 0;
}
