// The cashier simulator's rows. Keys are built from the checkout's key ("S01CO000000042-R1-C2-W1") so that
// every row of a checkout can be told from its id, and numbering goes on after an earlier run.
#include "SimCashierUnt.h"

#include <QVariant>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "platform/db/SqlConnection.h"

namespace nuv::sim {

namespace {

// Surname and given-name pools; a member or booking name joins one draw from each.
const QStringList kSurnames = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵",   "周",   "吴",   "徐",
                               "孙", "马", "朱", "胡", "郭", "何", "林", "欧阳", "司马", "诸葛", "上官"};
const QStringList kGiven = {"伟",   "芳", "娜", "秀英", "敏",   "静",   "丽",   "强",   "磊",
                            "军",   "洋", "勇", "艳",   "杰",   "娟",   "涛",   "明",   "超",
                            "秀兰", "霞", "平", "刚",   "桂英", "晓燕", "子涵", "浩然", "一诺"};
// Remarks as cashiers type them: quotes of every kind, full-width punctuation, a backslash.
const QStringList kRemarks = {"客人说\"水温太烫\"，已调整", "O'Neil 先生的朋友",  "'VIP' 老客户，送果盘",
                              "要求“按重一点”；加钟",       "生日客人 🎂 免茶位",  "备注：\\ 前台转交",
                              "叫钟 2 次，客人满意",        "刷卡机故障，改现金", "100% 满意'"};
// Cashier names for the checkout's F_USERNAME.
const QStringList kCashiers = {"收银员小王", "收银员李娜", "前台张敏", "店长刘强", "夜班陈静"};
// Work types written to each worker-queue statistics row.
const QStringList kWorkTypes = {"轮钟", "点钟", "加钟"};
// Texts for the consultation rows written for members' service lines.
const QStringList kCaseTexts = {"肩颈僵硬，建议每周两次", "足底反射区：肾、胃敏感", "皮肤偏干，补水护理",
                                "腰部旧伤，力度放轻"};

// A goods item of the simulated shop; only Service and Bath decide which extra rows a line gets.
struct TGoods {
    const char* ID;
    const char* Name;
    // 1280000 is 128.0000.
    std::int64_t Price;  // 1/10000
    bool Service;        // done by a worker (commission, queue statistics)
    bool Bath;
};
// Cards use only the first four entries (G001 always, then one of G002..G004); only G005 is a bath
// line.
const std::array<TGoods, 10> kGoods = {{
    {"G001", "足疗60分钟", 1280000, true, false},
    {"G002", "全身推拿90分钟", 1980000, true, false},
    {"G003", "中式修脚", 680000, true, false},
    {"G004", "精油SPA", 2880000, true, false},
    {"G005", "洗浴门票", 580000, false, true},
    {"G006", "采耳", 380000, true, false},
    {"G007", "拔罐", 480000, true, false},
    {"G008", "果盘", 350000, false, false},
    {"G009", "啤酒", 150000, false, false},
    {"G010", "面部护理", 1680000, true, false},
}};
// Picked for free tea rows and for billed tea rows.
const QStringList kTeas = {"T001", "T002", "T003"};  // house teas (free or billed)

// A null of string type, so the driver binds NULL for the column.
QVariant Null() {
    return QVariant(QMetaType::fromType<QString>());
}

// Zero-pads on the left without cutting: Pad(42, 9) is "000000042", and Pad(1234, 2) stays "1234".
QString Pad(std::int64_t aValue, int aWidth) {
    return QString::number(aValue).rightJustified(aWidth, u'0');
}

// Every write and edit in a run follows from this starting state, so the same seed gives the same
// rows.
std::uint64_t Mix(std::uint64_t aValue) {
    // splitmix64: spreads a seed and a counter into an unrelated starting state.
    aValue += 0x9E3779B97F4A7C15ULL;
    aValue = (aValue ^ (aValue >> 30)) * 0xBF58476D1CE4E5B9ULL;
    aValue = (aValue ^ (aValue >> 27)) * 0x94D049BB133111EBULL;
    return aValue ^ (aValue >> 31);
}

// Depends only on the text, so a shop ID always gives the same member seed in every process and at
// headquarters.
std::uint64_t TextHash(const QString& aText) {
    std::uint64_t h = 1469598103934665603ULL;
    for (const QChar c : aText) h = (h ^ c.unicode()) * 1099511628211ULL;
    return h;
}

// Hundredths to two decimals: 12345 gives "123.45" and -5 gives "-0.05".
QString DecimalOf(std::int64_t aHundredths) {
    const QString sign = aHundredths < 0 ? QStringLiteral("-") : QString();
    const std::int64_t v = aHundredths < 0 ? -aHundredths : aHundredths;
    return sign + QString::number(v / 100) + u'.' + Pad(v % 100, 2);
}

// ("S01", 7) gives "S01M00007".
QString MemberId(const QString& aShop, int aIndex) {
    return aShop + QStringLiteral("M") + Pad(aIndex, 5);
}

// The members of a shop do not depend on the run's seed: every run and headquarters see the same ones.
struct TMember {
    QString ID;
    QString Name;
    std::int64_t Balance;  // 1/10000
    // Hundredths of a percent: 8333 is 83.33%, 10000 is full price.
    int RebatePercent;
    QString Phone;
    QDate Birthday;
    QString Remark;                                       // empty: NULL
    std::vector<std::pair<QString, std::int64_t>> Cards;  // time cards: goods, times left (whole)
};

// Seeded from the shop ID alone, drawing in a fixed order per member, so member i comes out the
// same whatever the count: raising --members keeps the existing members and only adds new ones.
std::vector<TMember> ShopMembers(const TSimOptions& aOptions) {
    std::mt19937_64 rnd(Mix(TextHash(aOptions.ShopID)));
    auto below = [&](int aBound) { return static_cast<int>(rnd() % static_cast<std::uint64_t>(aBound)); };
    std::vector<TMember> members;
    for (int i = 1; i <= aOptions.Members; ++i) {
        TMember m;
        m.ID = MemberId(aOptions.ShopID, i);
        m.Name = kSurnames.at(below(kSurnames.size())) + kGiven.at(below(kGiven.size()));
        // The fixed name replaces the drawn one after the draws, so the random stream and every
        // later member stay the same.
        if (i % 7 == 3) m.Name = QStringLiteral("安娜·O'Neil");
        // 2000..29999 whole units plus 0..9999 ten-thousandths: draws 5000 and 1234 give 70001234,
        // which is 7000.1234.
        m.Balance = (2000 + below(28000)) * 10000LL + below(10000);
        // Hundredths of a percent; odd rebates give money with four decimals.
        static const int kRebates[] = {10000, 9500, 8800, 8333, 6667};
        m.RebatePercent = kRebates[below(5)];
        m.Phone = QStringLiteral("13") + Pad(below(1000000000), 9);
        // The day stops at 28, so every month gives a valid date.
        m.Birthday = QDate(1960 + below(45), 1 + below(12), 1 + below(28));
        if (below(3) == 0) m.Remark = kRemarks.at(below(kRemarks.size()));
        // 0 to 2 cards: the first is always G001 and a second is one of G002..G004, so one member
        // never holds two cards for the same goods; each has 10, 20 or 30 uses.
        const int cards = below(3);
        for (int c = 0; c < cards; ++c) {
            const TGoods& g = kGoods.at(static_cast<std::size_t>(c == 0 ? 0 : 1 + below(3)));
            m.Cards.emplace_back(QString::fromLatin1(g.ID), 10 + 10 * below(3));
        }
        members.push_back(std::move(m));
    }
    return members;
}

// When the start is not before the end, the hours run past midnight: with 10:00 to 02:00, 23:00
// and 01:59 are open and 02:00 to 09:59 are closed. Equal start and end make every time open.
bool InBusinessHours(const QTime& aTime, const TSimOptions& aOptions) {
    const QTime s = aOptions.BusinessStart, e = aOptions.BusinessEnd;
    if (s >= e) return aTime >= s || aTime < e;
    return aTime >= s && aTime < e;
}

}  // namespace

// 2 marks an open pre-checkout; FinalizePreCheckout later turns it into 0 for a guest or 5 for a
// member, the two values WaitingCheckouts and EditCheckout treat as waiting for upload.
int UploadMark(TCheckoutKind aKind) {
    switch (aKind) {
        case TCheckoutKind::NonMember:
            return 0;
        case TCheckoutKind::Member:
            return 5;
        case TCheckoutKind::PreMember:
        case TCheckoutKind::PreNonMember:
            return 2;
    }
    // Reached only for a value outside the four named kinds.
    return 0;
}

// The table is upper-cased as Insert stores it, so "T_BathAmount" and "T_BATHAMOUNT" find the same
// IDs; an unknown table gives an empty list.
QStringList TWrittenCheckout::Ids(const QString& aTable) const {
    const auto it = Rows.find(aTable.toUpper());
    return it == Rows.end() ? QStringList() : it->second;
}

// An invalid Start leaves FClock invalid, and Now() then gives the wall clock.
TSimCashier::TSimCashier(db::TSqlConnection& aConn, TSimOptions aOptions)
    : FConn(aConn), FOptions(std::move(aOptions)), FRandom(Mix(FOptions.Seed)), FClock(FOptions.Start) {}

std::uint64_t TSimCashier::Next() {
    return FRandom();
}

// A bound of 0 or 1 returns 0 without drawing, so picking from a one-entry list does not move the
// stream on.
int TSimCashier::Below(int aBound) {
    // The modulo keeps runs identical on every standard library (distributions are not portable).
    return aBound <= 1 ? 0 : static_cast<int>(Next() % static_cast<std::uint64_t>(aBound));
}

// Chance(0) is never true and Chance(100) always is.
bool TSimCashier::Chance(int aPercent) {
    return Below(100) < aPercent;
}

QString TSimCashier::Pick(const QStringList& aList) {
    return aList.at(Below(static_cast<int>(aList.size())));
}

// Units of 1/10000 to four decimals: 1280000 gives "128.0000" and -2500 gives "-0.2500".
QString TSimCashier::Money(std::int64_t aUnits) const {
    const QString sign = aUnits < 0 ? QStringLiteral("-") : QString();
    const std::int64_t v = aUnits < 0 ? -aUnits : aUnits;
    return sign + QString::number(v / 10000) + u'.' + Pad(v % 10000, 4);
}

// Without a simulated clock: the current time cut to whole seconds. With one: each call moves the
// clock on 1 to 9 minutes (60 + 0..479 s).
QDateTime TSimCashier::Now() {
    if (!FClock.isValid()) {
        const QDateTime now = QDateTime::currentDateTime();
        return QDateTime(now.date(), QTime(now.time().hour(), now.time().minute(), now.time().second()));
    }
    FClock = FClock.addSecs(60 + Below(8 * 60));
    if (!InBusinessHours(FClock.time(), FOptions)) {
        // Closed: the next checkout comes when the shop opens again (the same calendar day when the
        // day ended after midnight, else the next one).
        QDate day = FClock.date();
        // Example with 10:00 to 02:00: 01:58 plus 5 minutes is 02:03, before the start, so the
        // clock goes to 10:00 of the same date. With 10:00 to 22:00, 22:03 is after the start, so
        // it goes to the next day. Either way it adds up to 599 s.
        if (FClock.time() >= FOptions.BusinessStart) day = day.addDays(1);
        FClock = QDateTime(day, FOptions.BusinessStart).addSecs(Below(600));
    }
    return FClock;
}

QString TSimCashier::Remark() {
    return Pick(kRemarks);
}

QString TSimCashier::PersonName() {
    return Pick(kSurnames) + Pick(kGiven);
}

// 50% guest bills, 35% member bills, 8% member pre-checkouts and 7% guest pre-checkouts.
TCheckoutKind TSimCashier::RandomKind() {
    const int r = Below(100);
    if (r < 50) return TCheckoutKind::NonMember;
    if (r < 85) return TCheckoutKind::Member;
    if (r < 93) return TCheckoutKind::PreMember;
    return TCheckoutKind::PreNonMember;
}

// Columns come in the map's sorted order, each bound by name. The row must hold F_ID (at() raises
// otherwise), which is recorded under the upper-cased table for the counts and for Ids().
void TSimCashier::Insert(TWrittenCheckout& aOut, const QString& aTable,
                         const std::map<QString, QVariant>& aRow) {
    QStringList columns, markers;
    db::TSqlParams params;
    for (const auto& [name, value] : aRow) {
        columns << name;
        markers << u':' + name;
        params.push_back({name, value});
    }
    FConn.Exec(QStringLiteral("insert into %1 (%2) values (%3)")
                   .arg(aTable, columns.join(QStringLiteral(", ")), markers.join(QStringLiteral(", "))),
               params);
    aOut.Rows[aTable.toUpper()] << aRow.at(QStringLiteral("F_ID")).toString();
}

// The same IDs ShopMembers gives, without drawing their other values.
QStringList TSimCashier::MemberIds() const {
    QStringList ids;
    for (int i = 1; i <= FOptions.Members; ++i) ids << MemberId(FOptions.ShopID, i);
    return ids;
}

// Static so that `seed` can write the same members into the headquarters database. A member whose
// F_ID exists is skipped with its cards, and it all happens in one transaction.
TSimCounts TSimCashier::WriteMembers(db::TSqlConnection& aConn, const TSimOptions& aOptions) {
    TSimCounts written;
    db::TTransaction tx(aConn);
    // Time-card keys come from the automatic-ID counter when the database keeps one, so that numbers the
    // counter hands out later do not collide with these.
    const QString counterSql =
        QStringLiteral("select F_VALUE from T_AUTOID where F_ID = 'T_MEMBERBYTIME' and F_SHOPID is null");
    QVariant maxAuto = aConn.SelectOne(QStringLiteral("select max(F_AUTOID) from T_MEMBERBYTIME"));
    int nextCard = maxAuto.isNull() || !maxAuto.isValid() ? 1 : maxAuto.toInt() + 1;
    const QVariant counter = aConn.SelectOne(counterSql);
    // The higher of the table's largest key plus 1 and the counter plus 1: a largest key of 12 and
    // a counter of 40 give 41.
    if (counter.isValid() && !counter.isNull()) nextCard = std::max(nextCard, counter.toInt() + 1);
    maxAuto = aConn.SelectOne(QStringLiteral("select max(F_AUTOID) from T_CLIENT"));
    int nextClient = maxAuto.isNull() || !maxAuto.isValid() ? 1 : maxAuto.toInt() + 1;
    for (const TMember& m : ShopMembers(aOptions)) {
        const QVariant have =
            aConn.SelectOne(QStringLiteral("select count(*) from T_CLIENT where F_ID = :F_ID"),
                            {{QStringLiteral("F_ID"), m.ID}});
        if (have.toInt() > 0) continue;
        const std::int64_t units = m.Balance;
        // The same text Money() makes; Money() needs an instance and this method is static.
        const QString money = QString::number(units / 10000) + u'.' + Pad(units % 10000, 4);
        aConn.Exec(
            QStringLiteral(
                "insert into T_CLIENT (F_AUTOID, F_ID, F_NAME, F_SHOPID, F_CARDTYPEID, F_MOVETEL, "
                "F_CANCOSTMONEY, F_REBATE, F_INTEGRAL, F_CREDITMONEY, F_CONSUMETOTALMONEY, "
                "F_CONSUMETOTALTIME, F_FIRSTDATE, F_LASTDATE, F_BIRTHDAY, F_VerificationWord, F_REMARK) "
                "values (:F_AUTOID, :F_ID, :F_NAME, :F_SHOPID, :F_CARDTYPEID, :F_MOVETEL, :F_CANCOSTMONEY, "
                ":F_REBATE, '0.00', '0.0000', '0.0000', 0, :F_FIRSTDATE, :F_LASTDATE, :F_BIRTHDAY, "
                ":F_VerificationWord, :F_REMARK)"),
            {{QStringLiteral("F_AUTOID"), nextClient++},
             {QStringLiteral("F_ID"), m.ID},
             {QStringLiteral("F_NAME"), m.Name},
             {QStringLiteral("F_SHOPID"), aOptions.ShopID},
             {QStringLiteral("F_CARDTYPEID"),
              m.RebatePercent == 10000 ? QStringLiteral("CT01") : QStringLiteral("CT02")},
             {QStringLiteral("F_MOVETEL"), m.Phone},
             {QStringLiteral("F_CANCOSTMONEY"), money},
             {QStringLiteral("F_REBATE"), DecimalOf(m.RebatePercent)},
             {QStringLiteral("F_FIRSTDATE"), QVariant(QMetaType::fromType<QDateTime>())},
             {QStringLiteral("F_LASTDATE"), QVariant(QMetaType::fromType<QDateTime>())},
             {QStringLiteral("F_BIRTHDAY"), m.Birthday},
             {QStringLiteral("F_VerificationWord"), Null()},
             {QStringLiteral("F_REMARK"), m.Remark.isEmpty() ? Null() : QVariant(m.Remark)}});
        ++written[QStringLiteral("T_CLIENT")];
        for (const auto& [goods, times] : m.Cards) {
            std::int64_t price = 0;
            for (const TGoods& g : kGoods)
                if (goods == QLatin1String(g.ID)) price = g.Price * 85 / 100;
            aConn.Exec(
                QStringLiteral("insert into T_MEMBERBYTIME (F_AUTOID, F_MEMBERID, F_GOODSID, F_PRICE, "
                               "F_AMOUNT, F_SHOPID, F_REMARK) values (:F_AUTOID, :F_MEMBERID, "
                               ":F_GOODSID, :F_PRICE, :F_AMOUNT, :F_SHOPID, :F_REMARK)"),
                {{QStringLiteral("F_AUTOID"), nextCard++},
                 {QStringLiteral("F_MEMBERID"), m.ID},
                 {QStringLiteral("F_GOODSID"), goods},
                 {QStringLiteral("F_PRICE"), QString::number(price / 10000) + u'.' + Pad(price % 10000, 4)},
                 {QStringLiteral("F_AMOUNT"), DecimalOf(times * 100)},
                 {QStringLiteral("F_SHOPID"), aOptions.ShopID},
                 {QStringLiteral("F_REMARK"), QStringLiteral("次卡")}});
            ++written[QStringLiteral("T_MEMBERBYTIME")];
        }
    }
    // Moved only when cards were written and the counter row exists; the "F_VALUE < :v" guard
    // never lowers it.
    if (written.count(QStringLiteral("T_MEMBERBYTIME")) && counter.isValid() && !counter.isNull())
        aConn.Exec(
            QStringLiteral("update T_AUTOID set F_VALUE = :v where F_ID = 'T_MEMBERBYTIME' and F_SHOPID is "
                           "null and F_VALUE < :v"),
            {{QStringLiteral("v"), nextCard - 1}});
    tx.Commit();
    return written;
}

// Static like WriteMembers: rooms, hand brands and worker-queue entries with keys made from the
// shop ID, each written only when its key is missing, in one transaction.
TSimCounts TSimCashier::WriteShopState(db::TSqlConnection& aConn, const TSimOptions& aOptions) {
    TSimCounts written;
    const QString shop = aOptions.ShopID;
    db::TTransaction tx(aConn);
    auto missing = [&](const char* aTable, const QString& aId) {
        return aConn
                   .SelectOne(QStringLiteral("select count(*) from %1 where F_ID = :F_ID")
                                  .arg(QLatin1String(aTable)),
                              {{QStringLiteral("F_ID"), aId}})
                   .toInt() == 0;
    };
    static const QStringList kRoomTypes = {"足疗房", "双人间", "VIP套房", "休息大厅"};
    for (int i = 1; i <= kRooms; ++i) {
        const QString id = QStringLiteral("%1-RM%2").arg(shop, Pad(i, 2));
        if (!missing("T_ROOM", id)) continue;
        // Example: room 3 is named from 103, gets the fourth type (3 % 4 = 3), and takes 20
        // persons; other rooms take 2 when odd and 1 when even.
        aConn.Exec(QStringLiteral("insert into T_ROOM (F_ID, F_NAME, F_SHOPID, F_TYPE, F_STATE, F_AMOUNT, "
                                  "F_CHECKINAMOUNT, F_REMARK) values (:F_ID, :n, :s, :t, 0, :a, 0, NULL)"),
                   {{QStringLiteral("F_ID"), id},
                    {QStringLiteral("n"), QStringLiteral("%1号房").arg(Pad(100 + i, 3))},
                    {QStringLiteral("s"), shop},
                    {QStringLiteral("t"), kRoomTypes.at(i % kRoomTypes.size())},
                    {QStringLiteral("a"), i % kRoomTypes.size() == 3 ? 20 : 1 + i % 2}});
        ++written[QStringLiteral("T_ROOM")];
    }
    for (int i = 1; i <= kHandBrands; ++i) {
        const QString id = QStringLiteral("%1-HB%2").arg(shop, Pad(i, 3));
        if (!missing("T_HANDBRAND", id)) continue;
        aConn.Exec(
            QStringLiteral("insert into T_HANDBRAND (F_ID, F_NAME, F_SHOPID, F_STATE, F_REMARK) values "
                           "(:F_ID, :n, :s, 0, NULL)"),
            {{QStringLiteral("F_ID"), id},
             {QStringLiteral("n"), QStringLiteral("手牌%1").arg(Pad(i, 3))},
             {QStringLiteral("s"), shop}});
        ++written[QStringLiteral("T_HANDBRAND")];
    }
    for (int i = 1; i <= kWorkers; ++i) {
        const QString id = QStringLiteral("%1-WQ%2").arg(shop, Pad(i, 3));
        if (!missing("T_WORKERQUEUE", id)) continue;
        // Queue entries start in order 1..kWorkers; the first 20 get one headship and the rest the
        // other, and entry 1 is on watch.
        aConn.Exec(
            QStringLiteral("insert into T_WORKERQUEUE (F_ID, F_SHOPID, F_WORKERID, F_HEADSHIPID, F_INDEX, "
                           "F_STATE, F_ISTHEWATCH, F_LASTDATETIME, F_REMARK) values (:F_ID, :s, :w, :h, :i, "
                           "0, :watch, NULL, NULL)"),
            {{QStringLiteral("F_ID"), id},
             {QStringLiteral("s"), shop},
             {QStringLiteral("w"), QStringLiteral("%1-W%2").arg(shop, Pad(i, 3))},
             {QStringLiteral("h"), i <= 20 ? QStringLiteral("HS-技师") : QStringLiteral("HS-修脚师")},
             {QStringLiteral("i"), i},
             {QStringLiteral("watch"), i == 1 ? 1 : 0}});
        ++written[QStringLiteral("T_WORKERQUEUE")];
    }
    tx.Commit();
    return written;
}

// Must run before any WriteCheckout: member checkouts raise when their member is missing from
// T_CLIENT.
void TSimCashier::PrepareShop() {
    for (const auto& [table, rows] : WriteMembers(FConn, FOptions)) FCounts[table] += rows;
    for (const auto& [table, rows] : WriteShopState(FConn, FOptions)) FCounts[table] += rows;
    // Go on after the checkouts of an earlier run; their count also moves the random stream on, so a
    // second run does not repeat the first one's bills.
    const QString prefix = FOptions.ShopID + QStringLiteral("CO");
    // The maximum text is also the highest number because the sequence is padded to nine digits:
    // "S01CO000000042" gives 42.
    const QVariant last =
        FConn.SelectOne(QStringLiteral("select max(F_ID) from T_CHECKOUT where F_ID like :p"),
                        {{QStringLiteral("p"), prefix + u'%'}});
    if (last.isValid() && !last.isNull()) FSequence = last.toString().mid(prefix.size()).toLongLong();
    // Only reseeded when earlier checkouts exist, so a fresh database keeps the stream made from
    // the seed alone.
    if (FSequence > 0) FRandom.seed(Mix(FOptions.Seed ^ Mix(static_cast<std::uint64_t>(FSequence))));
    // The simulated clock does not run back behind the shop's latest checkout.
    if (FClock.isValid()) {
        const QVariant latest =
            FConn.SelectOne(QStringLiteral("select max(F_DATETIME) from T_CHECKOUT where F_SHOPID = :s"),
                            {{QStringLiteral("s"), FOptions.ShopID}});
        const QDateTime at = latest.isValid() && !latest.isNull()
                                 ? FConn.FromDbValue(latest, db::TColumnKind::DateTime).toDateTime()
                                 : QDateTime();
        // The clock is only moved forward, so new checkouts never come before the shop's latest
        // one.
        if (at.isValid() && at > FClock) FClock = at;
    }
}

// Settles the shop's oldest open pre-checkout (by time, then ID) in one transaction: frees its
// rooms and hand brands, marks it waiting for upload (5 for a member, 0 for a guest) and moves its
// receipts onto it. Returns its ID, or empty with nothing changed when none is open.
QString TSimCashier::FinalizePreCheckout() {
    db::TTransaction tx(FConn);
    const db::TSqlParams shop = {{QStringLiteral("s"), FOptions.ShopID}};
    QSqlQuery open =
        FConn.Query(QStringLiteral("select F_ID, F_CLIENTID from T_CHECKOUT where F_SHOPID = :s and "
                                   "F_ISDATAUPLOAD = 2 order by F_DATETIME, F_ID"),
                    shop);
    if (!open.next()) return {};
    const QString id = open.value(0).toString();
    // A member bill has a client ID that is neither null nor empty.
    const bool member = !open.value(1).isNull() && !open.value(1).toString().isEmpty();
    // The select is finished before the updates run on the same connection.
    open.finish();
    FConn.Exec(QStringLiteral(
                   "update T_ROOM set F_STATE = 0, F_CHECKINAMOUNT = 0 where F_ID in (select F_ROOMID from "
                   "T_RECEIVE where F_PRIORCHECKOUTID = :F_ID)"),
               {{QStringLiteral("F_ID"), id}});
    FConn.Exec(QStringLiteral(
                   "update T_HANDBRAND set F_STATE = 0 where F_ID in (select F_HANDBRANDID from T_RECEIVE "
                   "where F_PRIORCHECKOUTID = :F_ID)"),
               {{QStringLiteral("F_ID"), id}});
    // The "F_ISDATAUPLOAD = 2" guard leaves the row alone when it was already settled.
    FConn.Exec(
        QStringLiteral("update T_CHECKOUT set F_ISDATAUPLOAD = :m, F_ISCHECKED = 0 where F_ID = :F_ID and "
                       "F_ISDATAUPLOAD = 2"),
        {{QStringLiteral("m"), member ? 5 : 0}, {QStringLiteral("F_ID"), id}});
    // Converted receipts name their bill and no longer a prior one (the upload refuses a bill whose
    // receipts are still half converted).
    FConn.Exec(
        QStringLiteral("update T_RECEIVE set F_CHECKOUTID = :F_ID, F_PRIORCHECKOUTID = NULL, F_UPDATETIME = "
                       ":t where F_PRIORCHECKOUTID = :F_ID"),
        {{QStringLiteral("F_ID"), id}, {QStringLiteral("t"), FClock.isValid() ? FClock : Now()}});
    tx.Commit();
    ++FSettled;
    return id;
}

QString TSimCashier::MaybeFinalizePreCheckout(int aPercent) {
    return Chance(aPercent) ? FinalizePreCheckout() : QString();
}

// Settled bills still waiting for upload (marks 0 and 5), oldest first; open pre-checkouts are
// left out.
QStringList TSimCashier::WaitingCheckouts() {
    QSqlQuery q = FConn.Query(
        QStringLiteral(
            "select F_ID from T_CHECKOUT where F_SHOPID = :s and F_ISDATAUPLOAD in (0, 5) order by "
            "F_DATETIME, F_ID"),
        {{QStringLiteral("s"), FOptions.ShopID}});
    QStringList ids;
    while (q.next()) ids << q.value(0).toString();
    return ids;
}

// Makes one random change to a waiting checkout in one transaction and returns a text naming it
// ("ID table column", or a line added or removed). Returns empty when the checkout no longer
// waits, and then FEdits does not grow.
QString TSimCashier::EditCheckout(const QString& aCheckoutId) {
    const auto S = [](const char* aName) { return QString::fromLatin1(aName); };
    const db::TSqlParams key = {{S("c"), aCheckoutId}};
    db::TTransaction tx(FConn);
    // Still waiting? The statement changes nothing but holds the checkout for this transaction.
    if (FConn.Exec(S("update T_CHECKOUT set F_ISDATAUPLOAD = F_ISDATAUPLOAD where F_ID = :c and "
                     "F_ISDATAUPLOAD in (0, 5)"),
                   key) <= 0)
        return {};
    // Tells member bills by a non-null client ID; case 1 below depends on it.
    const bool member =
        !FConn.SelectOne(S("select F_CLIENTID from T_CHECKOUT where F_ID = :c"), key).isNull();
    const auto ids = [&](const QString& aSql) {
        QSqlQuery q = FConn.Query(aSql, key);
        QStringList out;
        while (q.next()) out << q.value(0).toString();
        return out;
    };
    // The lists below are read once, so every attempt picks from the same rows: receipts, lines
    // not paid by card (F_ISTIME 0), lines an earlier edit added (IDs with "-E"), and commissions.
    const QStringList receipts = ids(S("select F_ID from T_RECEIVE where F_CHECKOUTID = :c order by F_ID"));
    const QString lineOf = S("F_RECEIVEID in (select F_ID from T_RECEIVE where F_CHECKOUTID = :c)");
    const QStringList lines =
        ids(S("select F_ID from T_CONSUME where F_ISTIME = 0 and ") + lineOf + S(" order by F_ID"));
    const QStringList added =
        ids(S("select F_ID from T_CONSUME where F_ID like '%-E%' and ") + lineOf + S(" order by F_ID"));
    const QStringList commissions =
        ids(S("select F_ID from T_CONSUMEWORKER where ") + lineOf + S(" order by F_ID"));
    // Not what was paid from the card or put on the account: those amounts feed the member's account.
    const QStringList payments =
        ids(QStringLiteral("select F_ID from T_CHECKOUTPAYMENT where F_CHECKOUTID = :c and F_TYPE not in "
                           "('储值卡', '挂账') order by F_ID"));
    // Sets one column of one row and returns the text that names the edit.
    const auto set = [&](const QString& aTable, const QString& aColumn, const QString& aId,
                         const QVariant& aValue) {
        FConn.Exec(QStringLiteral("update %1 set %2 = :v where F_ID = :id").arg(aTable, aColumn),
                   {{S("v"), aValue}, {S("id"), aId}});
        return aCheckoutId + u' ' + aTable + u' ' + aColumn;
    };
    // A new amount close to the old one, four decimals.
    const auto amount = [&](const QString& aTable, const QString& aColumn, const QString& aId) {
        const double old =
            FConn
                .SelectOne(QStringLiteral("select %1 from %2 where F_ID = :id").arg(aColumn, aTable),
                           {{S("id"), aId}})
                .toDouble();
        // Always raises the amount by 0.0001 to 9.9999: an old 128.0000 plus a draw of 500 gives
        // 1280000 + 1 + 500 = 1280501, written as "128.0501".
        const std::int64_t units = std::max<std::int64_t>(0, std::llround(old * 10000.0) + 1 + Below(99999));
        return set(aTable, aColumn, aId, Money(units));
    };
    QString done;
    // Each attempt draws one of seven edits, and an edit with nothing to work on (a member's
    // amount, no added lines) leaves done empty. After 8 empty attempts the remark below is set
    // instead.
    for (int attempt = 0; attempt < 8 && done.isEmpty(); ++attempt) {
        switch (Below(7)) {
            case 0:
                done = set(S("T_CHECKOUT"), S("F_REMARK"), aCheckoutId,
                           Remark() + QStringLiteral(" #") + QString::number(FEdits + 1));
                break;
            case 1:
                // What a member paid feeds the account at headquarters once: only a guest's bill changes.
                if (!member) done = amount(S("T_CHECKOUT"), S("F_GATHERING"), aCheckoutId);
                break;
            case 2:
                if (!lines.isEmpty()) done = amount(S("T_CONSUME"), S("F_MONEY"), Pick(lines));
                break;
            case 3:
                if (!commissions.isEmpty())
                    done = amount(S("T_CONSUMEWORKER"), S("F_COMMISSION"), Pick(commissions));
                break;
            case 4:
                if (!payments.isEmpty())
                    done = amount(S("T_CHECKOUTPAYMENT"), S("F_GATHERING"), Pick(payments));
                break;
            case 5: {
                if (receipts.isEmpty()) break;
                const QString receipt = Pick(receipts);
                // Names the new line after the receipt and the edit's number, so later edits find
                // it by "-E" and case 6 can take it away again.
                const QString id = receipt + QStringLiteral("-E") + QString::number(FEdits + 1);
                FConn.Exec(
                    S("insert into T_CONSUME (F_ID, F_RECEIVEID, F_SHOPID, F_GOODSID, F_PRICE, F_AMOUNT, "
                      "F_MONEY, F_ISTIME, F_DATETIME, F_REMARK) values (:id, :r, :s, 'G008', :p, 1, :p, "
                      "0, :t, :rm)"),
                    {{S("id"), id},
                     {S("r"), receipt},
                     {S("s"), FOptions.ShopID},
                     {S("p"), Money(350000)},
                     {S("t"), QDateTime::currentDateTime()},
                     {S("rm"), QStringLiteral("补单")}});
                done = aCheckoutId + QStringLiteral(" T_CONSUME +") + id;
                break;
            }
            case 6:
                if (!added.isEmpty()) {
                    const QString id = Pick(added);
                    FConn.Exec(S("delete from T_CONSUME where F_ID = :id"), {{S("id"), id}});
                    done = aCheckoutId + QStringLiteral(" T_CONSUME -") + id;
                }
                break;
        }
    }
    if (done.isEmpty()) done = set(S("T_CHECKOUT"), S("F_REMARK"), aCheckoutId, Remark());
    tx.Commit();
    ++FEdits;
    return done;
}

// Draws the kind first, so the kind is part of the random stream.
TWrittenCheckout TSimCashier::WriteCheckout() {
    return WriteCheckout(RandomKind());
}

// Writes one whole checkout in one transaction, finishing with the T_CHECKOUT row. FSequence grows
// only after the commit, so a write that raises leaves the next one to reuse its ID.
TWrittenCheckout TSimCashier::WriteCheckout(TCheckoutKind aKind) {
    TWrittenCheckout out;
    out.Kind = aKind;
    out.ID = FOptions.ShopID + QStringLiteral("CO") + Pad(FSequence + 1, 9);
    const bool member = aKind == TCheckoutKind::Member || aKind == TCheckoutKind::PreMember;
    const bool pre = aKind == TCheckoutKind::PreMember || aKind == TCheckoutKind::PreNonMember;
    const QDateTime at = Now();
    out.DateTime = at;
    const QString shop = FOptions.ShopID;
    const QString& c = out.ID;
    const auto S = [](const char* aName) { return QString::fromLatin1(aName); };
    // The percent is the chance of NULL: OrNull(70, x) is NULL 70% of the time.
    const auto OrNull = [&](int aPercent, const QVariant& aValue) {
        return Chance(aPercent) ? Null() : aValue;
    };

    db::TTransaction tx(FConn);

    // 10000 is 100%, so guests pay full price.
    int rebate = 10000;  // hundredths of a percent
    std::int64_t balance = 0;
    std::map<QString, std::int64_t> cards;  // goods -> times left (whole)
    if (member) {
        // Any of the shop's members is picked; balance, rebate and cards are read from the
        // database, so earlier checkouts' changes count.
        const std::vector<TMember> members = ShopMembers(FOptions);
        if (members.empty()) throw std::runtime_error("the shop has no members (see --members)");
        out.ClientID = members.at(static_cast<std::size_t>(Below(static_cast<int>(members.size())))).ID;
        const db::TSqlParams key = {{S("F_ID"), out.ClientID}};
        QSqlQuery q = FConn.Query(S("select F_CANCOSTMONEY, F_REBATE from T_CLIENT where F_ID = :F_ID"), key);
        if (!q.next()) throw std::runtime_error("member missing in T_CLIENT; run PrepareShop first");
        balance = std::llround(q.value(0).toDouble() * 10000.0);
        // The rebate text "83.33" gives 8333.
        rebate = static_cast<int>(std::lround(q.value(1).toDouble() * 100.0));
        QSqlQuery t =
            FConn.Query(S("select F_GOODSID, F_AMOUNT from T_MEMBERBYTIME where F_MEMBERID = :F_ID"), key);
        while (t.next()) cards[t.value(0).toString()] += static_cast<std::int64_t>(t.value(1).toDouble());
    }
    const QVariant client = member ? QVariant(out.ClientID) : Null();

    // A pre-checkout has one receipt; a settled bill has one 75% of the time, else 2 or 3.
    const int receipts = pre ? 1 : (Chance(75) ? 1 : 2 + Below(2));
    std::int64_t sum = 0;  // 1/10000
    QStringList receiptIds;
    for (int r = 1; r <= receipts; ++r) {
        const QString rid = c + QStringLiteral("-R") + QString::number(r);
        receiptIds << rid;
        // Receipts opened 45 minutes to 2 h 44 min before the checkout.
        const QDateTime opened = at.addSecs(-(45 * 60 + Below(120 * 60)));
        const QString room = QStringLiteral("%1-RM%2").arg(shop, Pad(1 + Below(kRooms), 2));
        const QString brand = QStringLiteral("%1-HB%2").arg(shop, Pad(1 + Below(kHandBrands), 3));
        // 85% of receipts have a room and 70% a hand brand.
        const bool hasRoom = !Chance(15), hasBrand = !Chance(30);
        const int persons = 1 + Below(3);
        Insert(out, S("T_RECEIVE"),
               {{S("F_ID"), rid},
                {S("F_SHOPID"), shop},
                {S("F_CHECKOUTID"), pre ? Null() : QVariant(c)},
                {S("F_PRIORCHECKOUTID"), pre ? QVariant(c) : Null()},
                {S("F_CLIENTID"), client},
                {S("F_ROOMID"), hasRoom ? QVariant(room) : Null()},
                {S("F_HANDBRANDID"), hasBrand ? QVariant(brand) : Null()},
                {S("F_DATETIME"), opened},
                {S("F_UPDATETIME"), at},
                {S("F_PERSONCOUNT"), persons},
                {S("F_REMARK"), OrNull(70, Remark())}});
        // A settled bill frees its room and hand brand; guests of a pre-checkout are still in.
        if (hasRoom)
            FConn.Exec(S("update T_ROOM set F_STATE = :st, F_CHECKINAMOUNT = :n where F_ID = :F_ID"),
                       {{S("st"), pre ? 1 : 0}, {S("n"), pre ? persons : 0}, {S("F_ID"), room}});
        if (hasBrand)
            FConn.Exec(S("update T_HANDBRAND set F_STATE = :st where F_ID = :F_ID"),
                       {{S("st"), pre ? 1 : 0}, {S("F_ID"), brand}});
        const int lines = 1 + Below(3);
        for (int l = 1; l <= lines; ++l) {
            const TGoods& g = kGoods.at(static_cast<std::size_t>(Below(static_cast<int>(kGoods.size()))));
            const QString goods = QString::fromLatin1(g.ID);
            const QString cid = rid + QStringLiteral("-C") + QString::number(l);
            // The chance is only drawn when the member has a use left, so the stream depends on
            // the card state.
            const bool onCard = member && cards[goods] >= 1 && Chance(70);
            // Amounts in hundredths: services by the hour or half hour, goods by the piece.
            const std::int64_t amount =
                onCard ? 100 : (g.Service ? (Chance(15) ? 150 : 100) : 100 * (1 + Below(3)));
            // Money keeps four decimals: price x amount x the member's rebate, rounded to 1/10000.
            const std::int64_t money = onCard ? 0 : (g.Price * amount * rebate + 500000) / 1000000;
            sum += money;
            if (onCard) {
                // The local count and the oldest card row with a use left (lowest F_AUTOID) each
                // lose one use.
                cards[goods] -= 1;
                FConn.Exec(
                    S("update T_MEMBERBYTIME set F_AMOUNT = F_AMOUNT - 1 where F_AUTOID = (select "
                      "min(F_AUTOID) "
                      "from T_MEMBERBYTIME where F_MEMBERID = :m and F_GOODSID = :g and F_AMOUNT >= 1)"),
                    {{S("m"), out.ClientID}, {S("g"), goods}});
            }
            Insert(out, S("T_CONSUME"),
                   {{S("F_ID"), cid},
                    {S("F_RECEIVEID"), rid},
                    {S("F_SHOPID"), shop},
                    {S("F_GOODSID"), goods},
                    {S("F_PRICE"), Money(g.Price)},
                    {S("F_AMOUNT"), DecimalOf(amount)},
                    {S("F_MONEY"), Money(money)},
                    {S("F_ISTIME"), onCard ? 1 : 0},
                    {S("F_TIMEMEMBERID"), onCard ? QVariant(out.ClientID) : Null()},
                    {S("F_DATETIME"), opened.addSecs(60 * l)},
                    {S("F_REMARK"), OrNull(80, Remark())}});
            if (g.Service) {
                const int workers = Chance(15) ? 2 : 1;
                for (int w = 1; w <= workers; ++w) {
                    const QString wid = cid + QStringLiteral("-W") + QString::number(w);
                    const QString worker = QStringLiteral("%1-W%2").arg(shop, Pad(1 + Below(kWorkers), 3));
                    // The worker goes to the end of the rotation.
                    FConn.Exec(
                        S("update T_WORKERQUEUE set F_INDEX = (select max(F_INDEX) from T_WORKERQUEUE where "
                          "F_SHOPID = :s) + 1, F_LASTDATETIME = :t where F_SHOPID = :s and F_WORKERID = :w"),
                        {{S("s"), shop}, {S("t"), at}, {S("w"), worker}});
                    // Commission: a share of the line, four decimals.
                    const std::int64_t commission =
                        (onCard ? g.Price : money) * (25 + Below(16)) / 100 / workers;
                    Insert(out, S("T_CONSUMEWORKER"),
                           {{S("F_ID"), wid},
                            {S("F_RECEIVEID"), rid},
                            {S("F_CONSUMEID"), cid},
                            {S("F_SHOPID"), shop},
                            {S("F_WORKERID"), worker},
                            {S("F_COMMISSION"), Money(commission)},
                            {S("F_DATETIME"), opened.addSecs(60 * l + 30)},
                            {S("F_REMARK"), OrNull(85, Remark())}});
                    Insert(out, S("T_WORKERQUEUESTATISTICS"),
                           {{S("F_ID"), wid + QStringLiteral("-Q")},
                            {S("F_CONSUMEWORKERID"), wid},
                            {S("F_RECEIVEID"), rid},
                            {S("F_SHOPID"), shop},
                            {S("F_WORKERID"), worker},
                            {S("F_DATETIME"), opened.addSecs(60 * l + 30)},
                            {S("F_TURNCOUNT"), 1},
                            {S("F_TYPE"), Pick(kWorkTypes)},
                            {S("F_REMARK"), Null()}});
                    // A rating follows 30% of a worker's lines; a score of 5 (70%, or a draw of 5)
                    // carries 5.0000, the others nothing.
                    if (Chance(30)) {
                        const int score = Chance(70) ? 5 : 1 + Below(5);
                        Insert(out, S("T_WORKERSATISFIED"),
                               {{S("F_ID"), wid + QStringLiteral("-S")},
                                {S("F_ConsumeWorkerID"), wid},
                                {S("F_SHOPID"), shop},
                                {S("F_WORKERID"), worker},
                                {S("F_SCORE"), score},
                                {S("F_MONEY"), Money(score == 5 ? 50000 : 0)},
                                {S("F_ISCHECKED"), 0},
                                {S("F_DATETIME"), at}});
                    }
                }
                // Only members' service lines get a consultation row, 25% of them.
                if (member && Chance(25)) {
                    Insert(out, S("T_CONSUMECASEHISTORY"),
                           {{S("F_ID"), cid + QStringLiteral("-H")},
                            {S("F_CONSUMEID"), cid},
                            {S("F_SHOPID"), shop},
                            {S("F_CLIENTID"), out.ClientID},
                            {S("F_CONTENT"), Pick(kCaseTexts)},
                            {S("F_DATETIME"), at}});
                }
            }
            if (g.Bath) {
                Insert(out, S("T_BathAmount"),
                       {{S("F_ID"), cid + QStringLiteral("-B")},
                        {S("F_CONSUMEID"), cid},
                        {S("F_SHOPID"), shop},
                        {S("F_AMOUNT"), DecimalOf(amount)},
                        {S("F_MONEY"), Money(money)},
                        {S("F_DATETIME"), at},
                        {S("F_REMARK"), Null()}});
                // Guests still in the bath after midnight pay the overnight fee.
                if (at.time() < FOptions.BusinessStart && FOptions.BusinessStart >= FOptions.BusinessEnd) {
                    const std::int64_t fee = 380000;
                    sum += fee;
                    Insert(out, S("T_OverNightAmount"),
                           {{S("F_ID"), cid + QStringLiteral("-N")},
                            {S("F_CONSUMEID"), cid},
                            {S("F_SHOPID"), shop},
                            {S("F_AMOUNT"), DecimalOf(100)},
                            {S("F_MONEY"), Money(fee)},
                            {S("F_DATETIME"), at},
                            {S("F_REMARK"), QStringLiteral("过夜费")}});
                }
            }
        }
        // Free tea (40% of receipts) is not added to the sum.
        if (Chance(40)) {
            Insert(out, S("T_GRATISTCONSUME"),
                   {{S("F_ID"), rid + QStringLiteral("-G")},
                    {S("F_RECEIVEID"), rid},
                    {S("F_SHOPID"), shop},
                    {S("F_GOODSID"), Pick(kTeas)},
                    {S("F_AMOUNT"), DecimalOf(100 * (1 + Below(3)))},
                    {S("F_DATETIME"), opened},
                    {S("F_REMARK"), OrNull(60, QStringLiteral("免费茶水"))}});
        }
        // A billed tea (20%): 18.0000 to 27.0000 a cup for 1 to 3 cups, added to the sum.
        if (Chance(20)) {
            const std::int64_t price = 180000 + 10000 * Below(10);
            const int cups = 1 + Below(3);
            sum += price * cups;
            Insert(out, S("T_TEABILL"),
                   {{S("F_ID"), rid + QStringLiteral("-T")},
                    {S("F_RECEIVEID"), rid},
                    {S("F_SHOPID"), shop},
                    {S("F_GOODSID"), Pick(kTeas)},
                    {S("F_AMOUNT"), DecimalOf(100 * cups)},
                    {S("F_PRICE"), Money(price)},
                    {S("F_MONEY"), Money(price * cups)},
                    {S("F_DATETIME"), opened}});
        }
        // A deposit of 10.0000 to 50.0000 (10% of receipts), not part of the sum.
        if (Chance(10)) {
            Insert(out, S("T_RECEIVE_PREPAY"),
                   {{S("F_ID"), rid + QStringLiteral("-P")},
                    {S("F_RECEIVEID"), rid},
                    {S("F_SHOPID"), shop},
                    {S("F_MONEY"), Money(100000 * (1 + Below(5)))},
                    {S("F_TYPE"), QStringLiteral("押金")},
                    {S("F_DATETIME"), opened},
                    {S("F_REMARK"), OrNull(50, Remark())}});
        }
        // A booking (10% of receipts); it names the drawn room even when the receipt has none.
        if (Chance(10)) {
            Insert(out, S("T_DESTINE"),
                   {{S("F_ID"), rid + QStringLiteral("-D")},
                    {S("F_SHOPID"), shop},
                    {S("F_ReceiveID"), rid},
                    {S("F_CLIENTID"), client},
                    {S("F_NAME"), PersonName()},
                    {S("F_PHONE"), OrNull(20, QStringLiteral("139") + Pad(Below(100000000), 8))},
                    {S("F_DESTINEDATETIME"), opened.addSecs(-3600 * (1 + Below(48)))},
                    {S("F_WORKERID"),
                     OrNull(40, QStringLiteral("%1-W%2").arg(shop, Pad(1 + Below(kWorkers), 3)))},
                    {S("F_ROOMID"), room},
                    {S("F_ISCHECKED"), 0},
                    {S("F_REMARK"), OrNull(60, Remark())}});
        }
    }

    // Payment. A voucher first lowers what is due.
    std::int64_t due = sum;
    // A voucher (10% of bills with a sum) takes off at most 20.0000, never more than the sum.
    if (Chance(10) && sum > 0) {
        const std::int64_t voucher = std::min<std::int64_t>(sum, 200000);
        due -= voucher;
        Insert(out, S("T_TICKET"),
               {{S("F_ID"), c + QStringLiteral("-K")},
                {S("F_CHECKOUTID"), c},
                {S("F_SHOPID"), shop},
                {S("F_TYPE"), QStringLiteral("代金券")},
                {S("F_CODE"), QStringLiteral("DJQ") + Pad(Below(100000000), 8)},
                {S("F_MONEY"), Money(voucher)},
                {S("F_DATETIME"), at}});
    }
    QStringList types;
    // The checkout's F_GATHERING is what was due after the voucher; F_GATHERINGSUM keeps the sum
    // before it.
    std::int64_t gathering = due;
    int paymentNo = 0;
    // Payments are numbered -P1, -P2… per checkout. Each type is added to the list that makes
    // F_TYPE, and only a member's card payment names the card.
    const auto Pay = [&](const QString& aType, std::int64_t aMoney, const QVariant& aBalance) {
        types << aType;
        Insert(
            out, S("T_CHECKOUTPAYMENT"),
            {{S("F_ID"), c + QStringLiteral("-P") + QString::number(++paymentNo)},
             {S("F_CHECKOUTID"), c},
             {S("F_SHOPID"), shop},
             {S("F_TYPE"), aType},
             {S("F_GATHERING"), Money(aMoney)},
             {S("F_CANCOSTMONEY"), aBalance},
             {S("F_VerificationWord"), Null()},
             {S("F_CARDID"), member && aType == QStringLiteral("储值卡") ? QVariant(out.ClientID) : Null()},
             {S("F_REMARK"), OrNull(90, Remark())}});
        // Scanned payments: the payment provider's record, and for WeiXin its own payment row.
        const bool weixin = aType == QStringLiteral("微信");
        // Only the two scanned types go on to write a provider record.
        if (!weixin && aType != QStringLiteral("支付宝")) return;
        // A fixed prefix per type followed by 18 random digits.
        const QString trade = (weixin ? QStringLiteral("42000") : QStringLiteral("2026")) +
                              Pad(Below(1000000000), 9) + Pad(Below(1000000000), 9);
        if (weixin) {
            Insert(out, S("T_WeiXinPay"),
                   {{S("F_ID"), c + QStringLiteral("-WX")},
                    {S("F_CheckOutID"), c},
                    {S("F_SHOPID"), shop},
                    {S("F_MONEY"), Money(aMoney)},
                    {S("F_TRADENO"), trade},
                    {S("F_STATE"), 1},
                    {S("F_DATETIME"), at}});
        }
        // The payment's number is part of the ID, so one checkout can hold several provider
        // records.
        Insert(out, S("T_MicroPay"),
               {{S("F_ID"), c + QStringLiteral("-MP") + QString::number(paymentNo)},
                {S("F_SHOPID"), shop},
                {S("F_CHECKOUTID"), c},
                {S("F_DATETIME"), at},
                {S("F_MONEY"), Money(aMoney)},
                {S("F_PAYTYPE"), aType},
                {S("F_TRADENO"), trade},
                {S("F_STATE"), 1},
                {S("F_UpdateState"), 0},
                {S("F_REMARK"), Null()}});
    };
    // The member's balance log: every top-up and card payment, waiting for upload (F_ISUPLOADED null).
    const auto MoneyLog = [&](const QString& aType, std::int64_t aMoney, std::int64_t aBalance) {
        // Numbered by the log rows this checkout has already written: a top-up is -ML1 and the
        // card payment after it -ML2.
        Insert(out, S("T_MONEYLOG"),
               {{S("F_ID"), c + QStringLiteral("-ML") + QString::number(out.Ids(S("T_MONEYLOG")).size() + 1)},
                {S("F_SHOPID"), shop},
                {S("F_CLIENTID"), out.ClientID},
                {S("F_DATETIME"), at},
                {S("F_TYPE"), aType},
                {S("F_MONEY"), Money(aMoney)},
                {S("F_BALANCE"), Money(aBalance)},
                {S("F_REMARK"), Null()},
                {S("F_ISUPLOADED"), QVariant(QMetaType::fromType<int>())}});
    };
    // At most one per checkout: both branches that call it pay the whole due at once.
    const auto Credit = [&](std::int64_t aMoney) {
        Insert(out, S("T_CREDIT"),
               {{S("F_ID"), c + QStringLiteral("-CR")},
                {S("F_CHECKOUTID"), c},
                {S("F_SHOPID"), shop},
                {S("F_CLIENTID"), client},
                {S("F_CREDITMONEY"), Money(aMoney)},
                {S("F_GATHERING"), Money(0)},
                {S("F_DATETIME"), at},
                {S("F_REMARK"), OrNull(50, QStringLiteral("挂账，月底结清"))}});
    };
    // The member branch always ends by adding the bill's sum to the member's totals, whatever way
    // it was paid.
    if (member) {
        // On the account (8% when something is due): the F_TYPE list is then set to both the card
        // type and the account type.
        if (Chance(8) && due > 0) {
            // The whole bill on the member's account.
            Credit(due);
            Pay(QStringLiteral("挂账"), due, Null());
            types = QStringList{QStringLiteral("储值卡"), QStringLiteral("挂账")};
        } else {
            // A top-up of 50000.0000 before the charge when the balance does not cover what is
            // due.
            if (balance < due) {
                // The cashier tops the card up before charging it.
                balance += 500000000;
                MoneyLog(QStringLiteral("充值"), 500000000, balance);
            }
            std::int64_t fromCard = due;
            std::int64_t rest = 0;
            // 15% of the time a third is paid another way: a due of 900000 gives 300000 in cash or
            // WeiXin and 600000 from the card.
            if (due > 0 && Chance(15)) {
                rest = due / 3;
                fromCard = due - rest;
            }
            balance -= fromCard;
            Pay(QStringLiteral("储值卡"), fromCard, Money(balance));
            MoneyLog(QStringLiteral("消费"), -fromCard, balance);
            if (rest > 0) Pay(Chance(50) ? QStringLiteral("现金") : QStringLiteral("微信"), rest, Null());
            // The new balance is written back, so the next checkout for this member reads it.
            FConn.Exec(S("update T_CLIENT set F_CANCOSTMONEY = :b where F_ID = :F_ID"),
                       {{S("b"), Money(balance)}, {S("F_ID"), out.ClientID}});
        }
        // Points are the whole units of the sum as hundredths: a sum of 1599936 gives 159, written
        // as "159.00". The sum, not the due after the voucher, counts.
        FConn.Exec(S("update T_CLIENT set F_INTEGRAL = F_INTEGRAL + :i, F_CONSUMETOTALMONEY = "
                     "F_CONSUMETOTALMONEY + :m, F_CONSUMETOTALTIME = F_CONSUMETOTALTIME + 1, F_FIRSTDATE = "
                     "coalesce(F_FIRSTDATE, :d), F_LASTDATE = :d where F_ID = :F_ID"),
                   {{S("i"), DecimalOf(sum / 10000 * 100)},
                    {S("m"), Money(sum)},
                    {S("d"), at},
                    {S("F_ID"), out.ClientID}});
    } else if (Chance(4) && due > 0) {
        Credit(due);
        Pay(QStringLiteral("挂账"), due, Null());
    } else {
        // Cash is listed twice, so it is picked 2 times in 5.
        static const QStringList kTypes = {"现金", "现金", "微信", "支付宝", "银联卡"};
        std::int64_t first = due;
        const QString firstType = Pick(kTypes);
        // 15% of dues above 1.0000 are split in half; an odd due of 10001 gives 5000 and then
        // 5001.
        if (due > 10000 && Chance(15)) first = due / 2;
        Pay(firstType, first, Null());
        QString secondType;
        if (first < due) {
            // The second payment is cash, or WeiXin when the first was cash, so the two types
            // always differ.
            secondType =
                firstType == QStringLiteral("现金") ? QStringLiteral("微信") : QStringLiteral("现金");
            Pay(secondType, due - first, Null());
        }
    }

    // The checkout row goes last, after every row it owns, in the same transaction.
    Insert(out, S("T_CHECKOUT"),
           {{S("F_ID"), c},
            {S("F_SHOPID"), shop},
            {S("F_CLIENTID"), client},
            {S("F_DATETIME"), at},
            // The receipts the cashier settled, blank-separated; the upload counts them.
            {S("F_RECEIVEID"), receiptIds.join(u' ')},
            {S("F_EFFECT"), OrNull(30, QStringLiteral("正常结账"))},
            {S("F_TYPE"), types.join(u'+')},
            {S("F_GATHERING"), Money(gathering)},
            {S("F_GATHERINGSUM"), Money(sum)},
            {S("F_INTEGRAL"), member ? QVariant(DecimalOf(sum / 10000 * 100)) : QVariant(DecimalOf(0))},
            {S("F_ISDATAUPLOAD"), UploadMark(aKind)},
            {S("F_ISCHECKED"), 0},
            {S("F_USERNAME"), Pick(kCashiers)},
            {S("F_REMARK"), OrNull(75, Remark())}});
    tx.Commit();

    // Moved on only after the commit, so the next checkout gets the next padded number.
    ++FSequence;
    // Per-table counts over the whole run, printed by `write` at the end.
    for (const auto& [table, ids] : out.Rows) FCounts[table] += static_cast<int>(ids.size());
    return out;
}

}  // namespace nuv::sim
