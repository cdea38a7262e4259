/*
 * Answers the reminder queries of the shop program. Each rule method forwards its arguments as a
 * remote call, and its Do form at the server selects rows or a count from one table, mostly
 * limited to the shop by ShopFilter and to a window of dates. Plain windows go to SQL as between
 * bounds, which include both ends. Anniversary windows such as birthdays and commemorations are
 * matched in memory by month and day instead, so such a window can pass the year's end. Days
 * counted from today follow the program's Clock, so a replaced clock moves them.
 */
#include "sync/AwokeRulesUnt.h"

#include "data/RemoteCallUnt.h"
#include "platform/db/SqlValues.h"
#include "sync/RuleSqlUnt.h"
#include "util/NuvClock.h"

#include <functional>

namespace nuv {
namespace {

// Takes the day of Clock().Now(), so every window counted from today follows the clock in use.
QDate Today() {
    return Clock().Now().date();
}

// Gives day texts such as 2026-03-04, used as between bounds and as input to MonthDayOf.
QString DayText(const QDate& aDate) {
    return aDate.toString(QStringLiteral("yyyy-MM-dd"));
}

// "MM-DD" of a bound such as "03-04", "0304" or a whole date "2026-03-04".
QString MonthDayOf(const QString& aText) {
    // Four characters with no dash are read as MMDD, and ten or more as a date whose characters 5
    // to 9 are MM-DD. Any other text comes back trimmed as given. For example, "0304" gives
    // "03-04" and "2026-03-04 10:00" gives "03-04".
    const QString t = aText.trimmed();
    if (t.size() == 4 && !t.contains(QLatin1Char('-'))) return t.left(2) + QLatin1Char('-') + t.right(2);
    if (t.size() >= 10) return t.mid(5, 5);
    return t;
}

// Whether a month-day lies in the window; a window that passes the year's end (12-28 to 01-03) wraps.
bool InMonthDayWindow(const QString& aMonthDay, const QString& aStart, const QString& aEnd) {
    const QString start = MonthDayOf(aStart);
    const QString end = MonthDayOf(aEnd);
    // MM-DD texts compare as text in calendar order because both parts have two digits. With start
    // <= end the window is plain: 03-01 to 03-31 holds 03-04. Otherwise it wraps, so 12-28 to
    // 01-03 holds 12-30 and 01-02 but not 06-01. Equal bounds hold that one day only.
    if (start <= end) return aMonthDay >= start && aMonthDay <= end;
    return aMonthDay >= start || aMonthDay <= end;
}

// The rows of aPacket whose date column's month-day lies in the window (nulls never do).
dataset::TDataPacket ByMonthDay(const dataset::TDataPacket& aPacket, const char16_t* aColumn,
                                const QString& aStart, const QString& aEnd) {
    // The result keeps aPacket's fields, and each matching row is copied whole.
    dataset::TDataPacket result(aPacket.Fields());
    const int column = aPacket.FieldIndex(aColumn);
    for (int row = 0; row < aPacket.RowCount(); ++row) {
        const dataset::TValue value = aPacket.Value(row, column);
        if (value.IsNull()) continue;
        // Only the first ten characters are read, so a date-time such as 2026-03-04 10:00:00 takes
        // the date branch of MonthDayOf and counts as 03-04.
        const QString monthDay = MonthDayOf(value.AsString().left(10));
        if (InMonthDayWindow(monthDay, aStart, aEnd)) {
            result.AddRow(aPacket.Rows()[static_cast<std::size_t>(row)].Values);
        }
    }
    return result;
}

// Rows of a table of the shop (shop filtering) with aColumn between two bound texts.
dataset::TDataPacket ShopRowsBetween(const QString& aTable, const QString& aShopID, const QString& aColumn,
                                     const QString& aFrom, const QString& aTo, const QString& aMore = {}) {
    // These names and values are the window's bounds. ShopFilter is given the same arrays, so the
    // parameters of its shop condition travel with them into one SelectPacket.
    TDynamicVariantArray names{QStringLiteral("aFrom"), QStringLiteral("aTo")};
    TDynamicVariantArray values{aFrom, aTo};
    const QString shop = ShopFilter(aShopID, names, values);
    // aMore is placed after the shop condition. Every caller here passes it starting with " and ".
    return SelectPacket(QStringLiteral("select * from ") + aTable + QStringLiteral(" where ") + aColumn +
                            QStringLiteral(" between :aFrom and :aTo and ") + shop + aMore,
                        names, values);
}

dataset::TDataPacket RowsBetween(const QString& aTable, const QString& aColumn, const QString& aFrom,
                                 const QString& aTo) {
    // Uses the same between window with no shop condition, for tables that are read across all
    // shops.
    return SelectPacket(QStringLiteral("select * from ") + aTable + QStringLiteral(" where ") + aColumn +
                            QStringLiteral(" between :aFrom and :aTo"),
                        {QStringLiteral("aFrom"), QStringLiteral("aTo")}, {aFrom, aTo});
}

// The latest value of a date-time column of the shop's rows; invalid when there is none.
QDateTime LatestOf(const QString& aTable, const QString& aShopId) {
    // max over no rows yields null, and an invalid QDateTime is returned for it. A driver that
    // returns text rather than a date-time gets it parsed with ParseDbDateTime.
    TDynamicVariantArray names, values;
    const QString shop = ShopFilter(aShopId, names, values);
    const QVariant value = TDBHelperRule::SelectOne(
        nullptr, QStringLiteral("select max(F_DATETIME) from ") + aTable + QStringLiteral(" where ") + shop,
        names, values, rt::Null);
    if (!value.isValid() || value.isNull()) return {};
    if (value.typeId() == QMetaType::QDateTime) return value.toDateTime();
    return db::ParseDbDateTime(value.toString());
}

// Reads every birthday of the shop and filters in memory, because a window that wraps the year
// cannot be one between. Rows without a birthday never count, since ByMonthDay skips nulls.
std::int32_t BirthdayCount(const QString& aTable, const QString& aStartMmDd, const QString& aEndMmDd,
                           const QString& aShopID) {
    TDynamicVariantArray names, values;
    const QString shop = ShopFilter(aShopID, names, values);
    const dataset::TDataPacket rows = SelectPacket(
        QStringLiteral("select F_ID, F_BIRTHDAY from ") + aTable + QStringLiteral(" where ") + shop, names,
        values);
    return ByMonthDay(rows, u"F_BIRTHDAY", aStartMmDd, aEndMmDd).RowCount();
}

}  // namespace

// --- Remote forms ---------------------------------------------------------------------------------------

TPacketVariant TArrearageRule::GetAwokeVArrearageByShopID(const QString& aStartDate, const QString& aEndDate,
                                                          const QString& aShopID) {
    // Each remote form only hands its arguments, in the order of its own parameters, to Call with
    // the matching remote method. The work is done by the Do form of the same name further down.
    return Call(*this, kGetAwokeVArrearageByShopID, aStartDate, aEndDate, aShopID);
}
TPacketVariant TCardChangeRule::GetAwokeBetweenDate(const QString& aStartDate, const QString& aEndDate,
                                                    std::int32_t aDay, const QString& aShopId) {
    return Call(*this, kCardChangeGetAwokeBetweenDate, aStartDate, aEndDate, aDay, aShopId);
}
TPacketVariant TMemberIdeaRule::GetAwokeByBetweenDate(const QString& aStartDate, const QString& aEndDate,
                                                      const QString& aShopID) {
    return Call(*this, kMemberIdeaGetAwokeByBetweenDate, aStartDate, aEndDate, aShopID);
}
TPacketVariant TWorkerLeaveRule::GetAwokeLeaveAwokeByDay(std::int32_t aDay, const QString& aShopID) {
    return Call(*this, kGetAwokeLeaveAwokeByDay, aDay, aShopID);
}
std::int32_t TClientRule::GetAWokeVBirthDayAwokeCount(const QString& aStartMmDd, const QString& aEndMmDd,
                                                      const QString& aLunaryStartMmDd,
                                                      const QString& aLunaryEndMmDd, const QString& aShopID) {
    return Call(*this, kGetAWokeVBirthDayAwokeCount, aStartMmDd, aEndMmDd, aLunaryStartMmDd, aLunaryEndMmDd,
                aShopID);
}
TPacketVariant TClientRule::GetAwokeCommemoratebyDate(const QString& aStartDate, const QString& aEndDate) {
    return Call(*this, kGetAwokeCommemoratebyDate, aStartDate, aEndDate);
}
TPacketVariant TClientRule::GetAwokeVByBetweenDate(const QString& astartDate, const QString& aendDate,
                                                   const QString& aShopId, std::int32_t aConsumeCount) {
    return Call(*this, kGetAwokeVByBetweenDate, astartDate, aendDate, aShopId, aConsumeCount);
}
TPacketVariant TClientRule::GetAwokeClientMaturebyDate(const QString& aStartDate, const QString& aEndDate) {
    return Call(*this, kGetAwokeClientMaturebyDate, aStartDate, aEndDate);
}
std::int32_t TClientRule::GetAworkNotComeDaysByClientCount(const QString& aLastStartDate,
                                                           const QString& aLastEndDate,
                                                           const QString& aShopId) {
    return Call(*this, kGetAworkNotComeDaysByClientCount, aLastStartDate, aLastEndDate, aShopId);
}
TPacketVariant TClientVisitRule::GetAwokeVByNextDateShopID(const QString& aDate, const QString& aShopID) {
    return Call(*this, kGetAwokeVByNextDateShopID, aDate, aShopID);
}
TPacketVariant TDyeBurnRule::GetAworkByBetweenDate(const QString& aShopID, const QString& aStartDate,
                                                   const QString& aEndDate) {
    return Call(*this, kDyeBurnGetAworkByBetweenDate, aShopID, aStartDate, aEndDate);
}
TPacketVariant TExpensesRule::GetAworkDataByAwoke(const QString& aShopID, std::int32_t aDay) {
    return Call(*this, kExpensesGetAworkDataByAwoke, aShopID, aDay);
}
QDateTime TCheckOutRule::GetLastCheckOutDateTime(const QString& aShopId) {
    // The result is invalid when the shop has no checkout rows, as LatestOf returns for an empty
    // max.
    return Call(*this, kGetLastCheckOutDateTime, aShopId);
}
QDateTime TSupplementRule::GetLastSupplementDateTime(const QString& aShopId) {
    return Call(*this, kGetLastSupplementDateTime, aShopId);
}
QString TNoticeRule::GetAwokeShowData(const QString& aShopId, const QString& aNowTime, const QString& aType) {
    return Call(*this, kGetAwokeShowData, aShopId, aNowTime, aType);
}
std::int32_t TClientPromotionRule::GetAworkPromotion(const QString& aShopID) {
    return Call(*this, kGetAworkPromotion, aShopID);
}
QString TMonthRule::GetCurMonth(const QString& aShopID) {
    return Call(*this, kGetCurMonth, aShopID);
}
TPacketVariant TStorageRule::GetAworkStorageMonth(const QString& aMonth, const QString& aShopID) {
    return Call(*this, kGetAworkStorageMonth, aMonth, aShopID);
}
TPacketVariant TTalkRule::GetAwokeDataByAwoke(const QString& aShopID, std::int32_t aDay) {
    return Call(*this, kTalkGetAwokeDataByAwoke, aShopID, aDay);
}
std::int32_t TWorkerRule::GetVBirthDayAwokeCount(const QString& aStartMmDd, const QString& aEndMmDd,
                                                 const QString& aLunaryStartMmDd,
                                                 const QString& aLunaryEndMmDd, const QString& aShopID) {
    return Call(*this, kGetVBirthDayAwokeCount, aStartMmDd, aEndMmDd, aLunaryStartMmDd, aLunaryEndMmDd,
                aShopID);
}
TPacketVariant TWorkerRule::GetAwokeWorkerCommemoratebyDate(const QString& aStartDate,
                                                            const QString& aEndDate, const QString& aShopID) {
    return Call(*this, kGetAwokeWorkerCommemoratebyDate, aStartDate, aEndDate, aShopID);
}
std::int32_t TWorkerRule::GetWorkerYearCountByShopId(const QString& aID) {
    return Call(*this, kGetWorkerYearCountByShopId, aID);
}
TPacketVariant TWorkerDimissionRule::GetAwokeBetweenDate(const QString& aStartDate, const QString& aEndDate) {
    return Call(*this, kWorkerDimissionGetAwokeBetweenDate, aStartDate, aEndDate);
}

// --- Local forms (docs/reminder-selections.md says what each count or row set means) ---------------------

TPacketVariant TArrearageRule::DoGetAwokeVArrearageByShopID(const QString& aStartDate,
                                                            const QString& aEndDate, const QString& aShopID) {
    // Credits of the shop in the window that are not paid off yet.
    return ShopRowsBetween(QStringLiteral("T_CREDIT"), aShopID, QStringLiteral("F_DATETIME"), aStartDate,
                           aEndDate, QStringLiteral(" and F_CREDITMONEY > coalesce(F_GATHERING, 0)"));
}

TPacketVariant TCardChangeRule::DoGetAwokeBetweenDate(const QString& aStartDate, const QString& aEndDate,
                                                      std::int32_t aDay, const QString& aShopId) {
    // The window's end is moved aDay days on (the reminder looks ahead that far).
    QString end = aEndDate;
    const QDate endDate = QDate::fromString(aEndDate.left(10), QStringLiteral("yyyy-MM-dd"));
    // For example, an end of 2026-03-04 23:59:59 with aDay 3 becomes 2026-03-07 23:59:59, and the
    // time part is kept. An end whose first ten characters are not a yyyy-MM-dd day is used
    // unchanged.
    if (endDate.isValid()) end = DayText(endDate.addDays(aDay)) + aEndDate.mid(10);
    return ShopRowsBetween(QStringLiteral("T_CARDCHANGE"), aShopId, QStringLiteral("F_DATETIME"), aStartDate,
                           end);
}

TPacketVariant TMemberIdeaRule::DoGetAwokeByBetweenDate(const QString& aStartDate, const QString& aEndDate,
                                                        const QString& aShopID) {
    // Selects member ideas of the shop dated in the window that are still open.
    return ShopRowsBetween(QStringLiteral("T_MEMBERIDEA"), aShopID, QStringLiteral("F_DATETIME"), aStartDate,
                           aEndDate, QStringLiteral(" and F_ISHANDLED = 0"));
}

TPacketVariant TWorkerLeaveRule::DoGetAwokeLeaveAwokeByDay(std::int32_t aDay, const QString& aShopID) {
    // Selects leaves ending from today through aDay days on, both days included. A negative aDay
    // puts the lower bound above the upper one, so between selects nothing.
    const QDate today = Today();
    return ShopRowsBetween(QStringLiteral("T_WORKERLEAVE"), aShopID, QStringLiteral("F_ENDDATE"),
                           DayText(today), DayText(today.addDays(aDay)));
}

// Counts clients of the shop whose birthday's month-day lies in the window, including a window
// that wraps over the year's end.
std::int32_t TClientRule::DoGetAWokeVBirthDayAwokeCount(const QString& aStartMmDd, const QString& aEndMmDd,
                                                        const QString& /*aLunaryStartMmDd*/,
                                                        const QString& /*aLunaryEndMmDd*/,
                                                        const QString& aShopID) {
    // Birthdays are kept by the solar calendar: the lunar window has nothing to select.
    return BirthdayCount(QStringLiteral("T_CLIENT"), aStartMmDd, aEndMmDd, aShopID);
}

TPacketVariant TClientRule::DoGetAwokeCommemoratebyDate(const QString& aStartDate, const QString& aEndDate) {
    // Reads the commemorations of all clients, with no shop condition, and matches them by
    // month-day, so a date from any year counts on its anniversary.
    return ByMonthDay(SelectPacket(QStringLiteral("select * from T_CLIENTCOMMEMORATE")), u"F_DATE",
                      aStartDate, aEndDate);
}

TPacketVariant TClientRule::DoGetAwokeVByBetweenDate(const QString& astartDate, const QString& aendDate,
                                                     const QString& aShopId, std::int32_t aConsumeCount) {
    // Selects clients whose last visit lies in the window and who have consumed at least
    // aConsumeCount times, shop condition appended last.
    TDynamicVariantArray names{QStringLiteral("aFrom"), QStringLiteral("aTo"),
                               QStringLiteral("aConsumeCount")};
    TDynamicVariantArray values{astartDate, aendDate, aConsumeCount};
    const QString shop = ShopFilter(aShopId, names, values);
    return SelectPacket(QStringLiteral("select * from T_CLIENT where F_LASTDATE between :aFrom and :aTo and "
                                       "F_CONSUMETOTALTIME >= :aConsumeCount and ") +
                            shop,
                        names, values);
}

TPacketVariant TClientRule::DoGetAwokeClientMaturebyDate(const QString& aStartDate, const QString& aEndDate) {
    // Selects cards of all shops maturing in the window, because this query takes no shop
    // parameter.
    return RowsBetween(QStringLiteral("T_CLIENTCARD"), QStringLiteral("F_MATUREDATE"), aStartDate, aEndDate);
}

std::int32_t TClientRule::DoGetAworkNotComeDaysByClientCount(const QString& aLastStartDate,
                                                             const QString& aLastEndDate,
                                                             const QString& aShopId) {
    // The count is the number of the shop's clients whose last visit lies in the window, taken
    // from the selected rows.
    return ShopRowsBetween(QStringLiteral("T_CLIENT"), aShopId, QStringLiteral("F_LASTDATE"), aLastStartDate,
                           aLastEndDate)
        .RowCount();
}

TPacketVariant TClientVisitRule::DoGetAwokeVByNextDateShopID(const QString& aDate, const QString& aShopID) {
    // Only the day of aDate is used. For example, 2026-03-04 10:30 gives the bounds 2026-03-04
    // 00:00:00 and 2026-03-04 23:59:59.
    const QString day = aDate.left(10);
    return ShopRowsBetween(QStringLiteral("T_CLIENTVISIT"), aShopID, QStringLiteral("F_NEXTDATE"),
                           day + QStringLiteral(" 00:00:00"), day + QStringLiteral(" 23:59:59"));
}

TPacketVariant TDyeBurnRule::DoGetAworkByBetweenDate(const QString& aShopID, const QString& aStartDate,
                                                     const QString& aEndDate) {
    // Here aShopID comes first, before the window, unlike most of the rules in this file.
    return ShopRowsBetween(QStringLiteral("T_DYEBURN"), aShopID, QStringLiteral("F_NEXTDATE"), aStartDate,
                           aEndDate);
}

TPacketVariant TExpensesRule::DoGetAworkDataByAwoke(const QString& aShopID, std::int32_t aDay) {
    const QDate today = Today();
    // Selects unpaid expenses due from today through aDay days on.
    return ShopRowsBetween(QStringLiteral("T_EXPENSES"), aShopID, QStringLiteral("F_PAYDATE"), DayText(today),
                           DayText(today.addDays(aDay)), QStringLiteral(" and F_ISPAID = 0"));
}

QDateTime TCheckOutRule::DoGetLastCheckOutDateTime(const QString& aShopId) {
    return LatestOf(QStringLiteral("T_CHECKOUT"), aShopId);
}

QDateTime TSupplementRule::DoGetLastSupplementDateTime(const QString& aShopId) {
    return LatestOf(QStringLiteral("T_SUPPLEMENT"), aShopId);
}

QString TNoticeRule::DoGetAwokeShowData(const QString& aShopId, const QString& aNowTime,
                                        const QString& aType) {
    // The notices of the type in force at aNowTime, for this shop or for every shop, newest first, one per
    // line.
    TDynamicVariantArray names{QStringLiteral("aType"), QStringLiteral("aNow1"), QStringLiteral("aNow2")};
    // aNowTime is bound under two names, one for each comparison, so each placeholder has its own
    // parameter.
    TDynamicVariantArray values{aType, aNowTime, aNowTime};
    QString shop = QStringLiteral("F_SHOPID is null");
    // Without a shop id only chain-wide notices (null F_SHOPID) are read. With one, the shop's
    // notices are read as well.
    if (!aShopId.isEmpty()) {
        shop = QStringLiteral("(F_SHOPID is null or F_SHOPID = :aShopId)");
        names << QStringLiteral("aShopId");
        values << aShopId;
    }
    const dataset::TDataPacket rows = SelectPacket(
        QStringLiteral(
            "select F_CONTENT from T_NOTICE where F_TYPE = :aType and F_STARTDATETIME <= :aNow1 and "
            "F_ENDDATETIME >= :aNow2 and ") +
            shop + QStringLiteral(" order by F_STARTDATETIME desc, F_ID"),
        names, values);
    QStringList texts;
    for (int row = 0; row < rows.RowCount(); ++row) texts << rows.Value(row, 0).AsString();
    // With no notice in force the result is an empty string.
    return texts.join(QStringLiteral("\r\n"));
}

std::int32_t TClientPromotionRule::DoGetAworkPromotion(const QString& aShopID) {
    TDynamicVariantArray names, values;
    const QString shop = ShopFilter(aShopID, names, values);
    // Counts the shop's promotions whose F_STATE is 0. An empty result converts to 0.
    return TDBHelperRule::SelectOne(
               this, QStringLiteral("select count(*) from T_CLIENTPROMOTION where F_STATE = 0 and ") + shop,
               names, values, rt::Integer)
        .toInt();
}

QString TMonthRule::DoGetCurMonth(const QString& aShopID) {
    TDynamicVariantArray names, values;
    const QString shop = ShopFilter(aShopID, names, values);
    const QString name =
        TDBHelperRule::SelectOne(
            this, QStringLiteral("select F_NAME from T_MONTHFINANCIAL where F_IsCurMonth = 1 and ") + shop,
            names, values, rt::String)
            .toString();
    // When the shop has no current month of its own, the chain-wide row with a null F_SHOPID is
    // read instead. An empty text means neither exists.
    if (!name.isEmpty()) return name;
    return TDBHelperRule::SelectOne(
               this,
               QStringLiteral(
                   "select F_NAME from T_MONTHFINANCIAL where F_IsCurMonth = 1 and F_SHOPID is null"),
               {}, {}, rt::String)
        .toString();
}

TPacketVariant TStorageRule::DoGetAworkStorageMonth(const QString& aMonth, const QString& aShopID) {
    TDynamicVariantArray names{QStringLiteral("aMonth")};
    TDynamicVariantArray values{aMonth};
    const QString shop = ShopFilter(aShopID, names, values);
    // Selects storage lines of the month whose amount is below their minimum amount.
    return SelectPacket(
        QStringLiteral("select * from T_STORAGE where F_MONTH = :aMonth and F_AMOUNT < F_MINAMOUNT and ") +
            shop,
        names, values);
}

TPacketVariant TTalkRule::DoGetAwokeDataByAwoke(const QString& aShopID, std::int32_t aDay) {
    const QDate today = Today();
    return ShopRowsBetween(QStringLiteral("T_TALK"), aShopID, QStringLiteral("F_AWOKEDATE"), DayText(today),
                           DayText(today.addDays(aDay)));
}

std::int32_t TWorkerRule::DoGetVBirthDayAwokeCount(const QString& aStartMmDd, const QString& aEndMmDd,
                                                   const QString& /*aLunaryStartMmDd*/,
                                                   const QString& /*aLunaryEndMmDd*/,
                                                   const QString& aShopID) {
    return BirthdayCount(QStringLiteral("T_WORKER"), aStartMmDd, aEndMmDd, aShopID);
}

TPacketVariant TWorkerRule::DoGetAwokeWorkerCommemoratebyDate(const QString& aStartDate,
                                                              const QString& aEndDate,
                                                              const QString& aShopID) {
    TDynamicVariantArray names, values;
    const QString shop = ShopFilter(aShopID, names, values);
    return ByMonthDay(
        SelectPacket(QStringLiteral("select * from T_WORKERCOMMEMORATE where ") + shop, names, values),
        u"F_DATE", aStartDate, aEndDate);
}

std::int32_t TWorkerRule::DoGetWorkerYearCountByShopId(const QString& aID) {
    // Staff of the shop whose entry anniversary is today (entered in an earlier year).
    TDynamicVariantArray names{QStringLiteral("aType")};
    TDynamicVariantArray values{QStringLiteral("入职")};
    const QString shop = ShopFilter(aID, names, values);
    const QDate today = Today();
    // A window from today to today keeps the rows whose month-day is today's, from any year.
    const dataset::TDataPacket rows = ByMonthDay(
        SelectPacket(QStringLiteral("select * from T_WORKERCOMMEMORATE where F_TYPE = :aType and ") + shop,
                     names, values),
        u"F_DATE", DayText(today), DayText(today));
    int count = 0;
    const int date = rows.FieldIndex(u"F_DATE");
    for (int row = 0; row < rows.RowCount(); ++row) {
        // The year is the first four characters, so a row dated in the current year is not an
        // anniversary. For example, on 2026-03-04 a date of 2020-03-04 counts and 2026-03-04 does
        // not.
        if (rows.Value(row, date).AsString().left(4).toInt() < today.year()) ++count;
    }
    return count;
}

TPacketVariant TWorkerDimissionRule::DoGetAwokeBetweenDate(const QString& aStartDate,
                                                           const QString& aEndDate) {
    // Selects dimissions of all shops dated in the window, with no shop condition.
    return RowsBetween(QStringLiteral("T_WORKERDIMISSION"), QStringLiteral("F_DATE"), aStartDate, aEndDate);
}

}  // namespace nuv
