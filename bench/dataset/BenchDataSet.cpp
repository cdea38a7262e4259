// Speed of the data packet and the in-memory dataset on a member-like table. Figures are printed beside
// a baseline measured in the same run (memcpy of the same bytes; the same work on half the rows), so
// they compare across machines. Not a test: nothing here fails on a time.
#include <QCoreApplication>
#include <QStringList>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "platform/dataset/DataPacket.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/dataset/PacketDump.h"

using namespace nuv::dataset;

namespace {

// CPU time of this thread: the machine may be busy with other work, which wall time would count.
double ThreadSeconds() {
    // The call fills a timespec of whole seconds and nanoseconds spent on the CPU by the calling
    // thread alone.
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // The two parts are joined into one figure in seconds, e.g. tv_sec 2 and tv_nsec 500000000
    // give 2.5.
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Median thread CPU time of aRuns calls, in seconds.
double Measure(int aRuns, const std::function<void()>& aWork) {
    std::vector<double> times;
    for (int i = 0; i < aRuns; ++i) {
        const double start = ThreadSeconds();
        aWork();
        times.push_back(ThreadSeconds() - start);
    }
    std::sort(times.begin(), times.end());
    // The middle of the sorted times, e.g. index 3 of 7 runs; with an even count, size / 2 takes
    // the upper of the two middle values. aRuns must be at least 1, since one element is always
    // read.
    return times[times.size() / 2];
}

TFieldDefs MemberFields() {
    TFieldDef id("F_ID", TFieldType::String, 20, true);
    // F_ID is the only field marked as key; LocateFigures looks rows up by it.
    id.Key = true;
    // Sixteen fields in this order; MemberPacket's AddRow gives its values in the same order, so a
    // field added here needs a value there at the same place.
    return {id,
            TFieldDef("F_NAME", TFieldType::String, 50),
            TFieldDef("F_SEX", TFieldType::SmallInt),
            TFieldDef("F_BIRTHDAY", TFieldType::Date),
            TFieldDef("F_PHONE", TFieldType::String, 30),
            TFieldDef("F_CARDTYPEID", TFieldType::String, 10),
            TFieldDef("F_CANCOSTMONEY", TFieldType::Currency),
            TFieldDef("F_INTEGRAL", TFieldType::Integer),
            TFieldDef("F_CREDITMONEY", TFieldType::Currency),
            TFieldDef("F_CONSUMETOTALMONEY", TFieldType::Currency),
            TFieldDef("F_CONSUMETOTALTIME", TFieldType::Integer),
            TFieldDef("F_FIRSTDATE", TFieldType::DateTime),
            TFieldDef("F_LASTDATE", TFieldType::DateTime),
            TFieldDef("F_ISVALID", TFieldType::Boolean),
            TFieldDef("F_REMARK", TFieldType::String, 200),
            TFieldDef("F_SHOPID", TFieldType::String, 10)};
}

TDataPacket MemberPacket(int aRows) {
    // Fixed seed: every call gives the same rows, and the first 100,000 rows of a 200,000-row
    // packet equal the 100,000-row packet.
    std::mt19937 random(42);
    TDataPacket p(MemberFields());
    p.ReserveRows(std::size_t(aRows));
    const QString names[] = {QStringLiteral("张三"), QStringLiteral("李四"), QStringLiteral("王小明"),
                             QStringLiteral("Chen Mei")};
    for (int i = 0; i < aRows; ++i) {
        // The first date cycles over 3000 days from 2015-01-01 and the time over 30000 seconds
        // from 10:00, e.g. i = 3001 gives 2015-01-02 10:50:01.
        const TDateTime first(QDate(2015, 1, 1).addDays(i % 3000), QTime(10, 0).addSecs(i % 30000));
        // Keys are M plus eight zero-padded digits, one per row; the remark is set on every fifth
        // row and null otherwise; the last date is the first plus (i % 400) days in milliseconds.
        p.AddRow({QStringLiteral("M%1").arg(i, 8, 10, QLatin1Char('0')), names[i % 4], i % 2,
                  QDate(1960, 1, 1).addDays(random() % 20000),
                  QStringLiteral("138%1").arg(random() % 100000000, 8, 10, QLatin1Char('0')),
                  QStringLiteral("VIP%1").arg(i % 7),
                  TCurrency::FromUnits(std::int64_t(random() % 100000000)), int(random() % 100000),
                  TCurrency::FromUnits(0), TCurrency::FromUnits(std::int64_t(random() % 1000000000)),
                  int(random() % 500), first,
                  TDateTime::FromMsSince2000(first.MsSince2000() + 86400000LL * (i % 400)), true,
                  i % 5 == 0 ? TValue(QStringLiteral("老客户，喜欢足疗")) : TValue(), QStringLiteral("S01")});
    }
    return p;
}

void CodecFigures() {
    const int rows = 100000;
    const TDataPacket packet = MemberPacket(rows);
    QByteArray bytes;
    // bytes keeps the last run's encoding, which decode and the memcpy baseline then use, so
    // encode must be measured first.
    const double encode = Measure(7, [&] { bytes = packet.Encode(); });
    // The decoded packet is dropped inside the call, so its destruction is part of the time.
    const double decode = Measure(7, [&] { (void)TDataPacket::Decode(bytes); });
    std::vector<char> target(std::size_t(bytes.size()));
    const double copy = Measure(21, [&] {
        std::memcpy(target.data(), bytes.constData(), std::size_t(bytes.size()));
        // An empty asm that reads target and clobbers memory, so the copy counts as used and is
        // kept.
        asm volatile("" : : "r"(target.data()) : "memory");
    });
    std::printf("packet of %d member rows, %d fields: %.1f bytes/row (%.2f MB)\n", rows,
                int(MemberFields().size()), double(bytes.size()) / rows, bytes.size() / 1e6);
    // The ratio to the copy, e.g. encode 20 ms against memcpy 0.5 ms prints 40.0 x.
    std::printf("  encode  %8.2f ms  %6.2f M rows/s  %7.1f x memcpy of the same bytes\n", encode * 1e3,
                rows / encode / 1e6, encode / copy);
    std::printf("  decode  %8.2f ms  %6.2f M rows/s  %7.1f x memcpy of the same bytes\n", decode * 1e3,
                rows / decode / 1e6, decode / copy);
    // Bytes over seconds over 1e9, e.g. 8 MB in 1 ms prints 8.0 GB/s.
    std::printf("  memcpy  %8.3f ms  (%.1f GB/s)\n", copy * 1e3, bytes.size() / copy / 1e9);
}

void LinearFigures() {
    std::printf(
        "dataset load, dump, append and delta (linear in rows: the 200k/100k ratio should stay near 2)\n");
    double load[2], dump[2], append[2], delta[2];
    for (int k = 0; k < 2; ++k) {
        // k = 0 measures 100,000 rows and k = 1 200,000, filling index 0 and 1 of the four arrays.
        const int rows = 100000 * (k + 1);
        const TDataPacket packet = MemberPacket(rows);
        TMemDataSet ds;
        load[k] = Measure(5, [&] { ds.SetData(packet); });
        dump[k] = Measure(3, [&] { (void)DumpDataSet(ds); });
        // Row by row through Append, the fields and Post, as the jobs copy packets into datasets.
        TMemDataSet target;
        target.SetFieldDefs(packet.Fields());
        append[k] = Measure(3, [&] {
            target.CreateDataSet();
            for (const TPacketRow& row : packet.Rows()) {
                target.Append();
                for (int f = 0; f < packet.FieldCount(); ++f)
                    target.Fields(f).SetValue(row.Values[std::size_t(f)]);
                target.Post();
            }
        });
        // The delta is taken from target as the last append run left it.
        delta[k] = Measure(3, [&] { (void)target.Delta().Encode(); });
        std::printf("  %6d rows: load %7.2f ms  dump %7.2f ms  append+post %7.2f ms  delta+encode %7.2f ms\n",
                    rows, load[k] * 1e3, dump[k] * 1e3, append[k] * 1e3, delta[k] * 1e3);
    }
    // Near 2 means linear, e.g. 40 ms and 82 ms give 2.05; far above 2 points at work that grows
    // faster than the rows.
    std::printf("  ratio 200k/100k: load %.2f  dump %.2f  append+post %.2f  delta+encode %.2f\n",
                load[1] / load[0], dump[1] / dump[0], append[1] / append[0], delta[1] / delta[0]);
}

void LocateFigures() {
    std::printf("locate by key (hash index; ns per lookup should stay flat as rows double)\n");
    double perLookup[2];
    for (int k = 0; k < 2; ++k) {
        const int rows = 100000 * (k + 1);
        TMemDataSet ds;
        ds.SetData(MemberPacket(rows));
        std::vector<TValue> keys;
        std::mt19937 random(7);
        // Each key is drawn from 0 to rows - 1 in the same format as MemberPacket's keys, so each
        // names an existing row and found should be 200,000.
        for (int i = 0; i < 200000; ++i)
            keys.emplace_back(
                QStringLiteral("M%1").arg(int(random() % unsigned(rows)), 8, 10, QLatin1Char('0')));
        // One run of the first lookup, timed before the loop, so the index build it includes is
        // printed apart.
        const double build = Measure(1, [&] { ds.Locate("F_ID", keys[0]); });
        int found = 0;
        const double total = Measure(3, [&] {
            // Reset in each run, so found counts one pass over the keys and not the sum of three.
            found = 0;
            for (const TValue& key : keys) found += ds.Locate("F_ID", key) ? 1 : 0;
        });
        // Total seconds over 200,000 lookups, in nanoseconds, e.g. 20 ms gives 100 ns.
        perLookup[k] = total / double(keys.size()) * 1e9;
        std::printf("  %6d rows: %6.0f ns/lookup (%d of %zu found; first locate with index build %.1f ms)\n",
                    rows, perLookup[k], found, keys.size(), build * 1e3);
    }
    std::printf("  ratio 200k/100k: %.2f\n", perLookup[1] / perLookup[0]);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Optional words pick the parts: codec, linear, locate (all by default). Times are thread CPU time.
    const QStringList parts = app.arguments().mid(1);
    // No words selects every part; with "locate" alone only LocateFigures runs.
    auto wanted = [&](const char* aPart) { return parts.isEmpty() || parts.contains(QLatin1String(aPart)); };
    if (wanted("codec")) CodecFigures();
    if (wanted("linear")) LinearFigures();
    if (wanted("locate")) LocateFigures();
    return 0;
}
