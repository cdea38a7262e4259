/*
 * Each public method passes its arguments to Call together with its kXxx descriptor, which names
 * the matching Do form that does the local work. The clock form reads the time from the database
 * or the local clock. The look-up deciphers a serial and queries T_COMPUTERLIST. The day snapshot
 * sums member balances and time-card values for a shop and writes them into one T_EVERYSINGLEDAY
 * row per business day, as start or end columns.
 */
#include "sync/SystemRuleUnt.h"

#include "config/NuvDesUnt.h"
#include "data/DBHelperUnt.h"
#include "data/EngineContextUnt.h"
#include "data/RemoteCallUnt.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/db/SqlValues.h"
#include "platform/rpc/RpcCommand.h"
#include "sync/RuleSqlUnt.h"
#include "util/DateFormatUnt.h"
#include "util/NuvClock.h"
#include "util/NuvLoggerUnt.h"

#include <QDateTime>

namespace nuv {

QString TSystemRule::SynchDateTime() {
    return Call(*this, kSynchDateTime);
}

QString TSystemRule::DoSynchDateTime() {
    // The local clock skips the database round trip entirely.
    if (FContext->UseLocalClock) return NowText();
    // Our dialects all render GetDate() as the database's local time.
    const QVariant now = TDBHelperRule::SelectOne(this, QStringLiteral("select GetDate() as F_DateTime"), {},
                                                  {}, rt::DateTime);
    QDateTime value = now.toDateTime();
    // Some drivers hand the value back as text rather than a date-time, so it is parsed instead of
    // converted.
    if (now.typeId() == QMetaType::QString) value = db::ParseDbDateTime(now.toString());
    // A null or unparseable value falls back to the local clock, so the caller always gets a
    // formatted time.
    if (!value.isValid()) return NowText();
    return DateTimeText(value);
}

QString TSystemRule::GetShopIDFromComputerList(const QString& aSerialNumber) {
    return Call(*this, kGetShopIDFromComputerList, aSerialNumber);
}

QString TSystemRule::DoGetShopIDFromComputerList(const QString& aSerialNumber) {
    // An empty serial answers empty without attempting to decipher or query.
    if (aSerialNumber.isEmpty()) return {};
    QString installationId;
    try {
        installationId = VardDecryText(aSerialNumber, SettingsKey());
    } catch (const std::exception& e) {
        // The failure is logged at info level and answered like an unlisted computer.
        LogInfo(QStringLiteral("TSystemRule.GetShopIDFromComputerList"), e);
        return {};
    }
    // A serial that deciphers to nothing also answers empty, so no row is sought by an empty
    // installation id.
    if (installationId.isEmpty()) return {};
    const QVariant shop = TDBHelperRule::SelectOne(
        this,
        QStringLiteral("select F_SHOPID from T_COMPUTERLIST where F_INSTALLATIONID = :F_INSTALLATIONID"),
        {QStringLiteral("F_INSTALLATIONID")}, {installationId}, rt::String);
    // A fixed-width shop column pads with blanks; the registry and the shop list use the bare id.
    return shop.toString().trimmed();
}

bool TSystemRule::UpdateEverySignelDay(const QString& aShopId, bool aIsLogined) {
    return Call(*this, kUpdateEverySignelDay, aShopId, aIsLogined);
}

// For example, with start "08:00" and end "02:00", start is after end, so the day runs past
// midnight. At 01:30, not after end, this gives yesterday; at 03:00 it gives today. With "09:00"
// to "22:00", or any unparseable time, it is always today. Equal start and end count as past
// midnight, and a time exactly equal to end still gives yesterday.
QDate TSystemRule::BusinessDay(const QString& aStartTime, const QString& aEndTime, const QDateTime& aNow) {
    const QTime start = ParseTimeText(aStartTime);
    const QTime end = ParseTimeText(aEndTime);
    const QDate today = aNow.date();
    if (!start.isValid() || !end.isValid() || start < end) return today;
    return aNow.time() > end ? today : today.addDays(-1);
}

bool TSystemRule::DoUpdateEverySignelDay(const QString& aShopId, bool aIsLogined) {
    try {
        // The application clock, not the database's, decides the business day and the fallback
        // maximum below.
        const QDateTime now = Clock().Now();
        const QDate day = BusinessDay(FContext->SystemParameters.BusinessStartTime,
                                      FContext->SystemParameters.BusinessEndTime, now);
        const QString dayText = DateText(day);

        TDynamicVariantArray names;
        TDynamicVariantArray values;
        // The filter text and the names and values arrays travel together as one parameterised
        // condition.
        const QString filter =
            QStringLiteral(" where ") + ShopFilter(aShopId, names, values) + QLatin1Char(' ');
        // The member joins name F_SHOPID on both tables: the members' shop decides.
        TDynamicVariantArray joinNames;
        // The join queries get their own parameter list because their condition is built
        // separately, with the T_CLIENT. qualifier.
        TDynamicVariantArray joinValues;
        const QString joinFilter = QStringLiteral(" where T_CLIENT.") +
                                   ShopFilter(aShopId, joinNames, joinValues) + QLatin1Char(' ');

        const QVariant maxDate = TDBHelperRule::SelectOne(
            this, QStringLiteral("select max(F_DATE) as F_MAXDATE from T_EVERYSINGLEDAY ") + filter, names,
            values, rt::Null);
        // When the table has no row for the filter, now's calendar date is taken as the maximum.
        QString maxText = DateText(now.date());
        if (maxDate.isValid() && !maxDate.isNull()) {
            // A text value keeps only its first ten characters, the yyyy-MM-dd part, before
            // parsing.
            const QDate d = maxDate.typeId() == QMetaType::QString
                                ? ParseDateText(maxDate.toString().left(10))
                                : maxDate.toDate();
            if (d.isValid()) maxText = DateText(d);
        }
        // Both sides are yyyy-MM-dd, so text order is date order. A recorded day later than the
        // business day stops the call with false before anything is read or written.
        if (maxText > dayText) return false;

        TDynamicVariantArray rowNames = names;
        TDynamicVariantArray rowValues = values;
        rowNames.append(QStringLiteral("F_DATE"));
        // F_DATE is appended to a copy of the filter's parameters, so the total queries below
        // still use the shop condition alone.
        rowValues.append(day);
        dataset::TMemDataSet cds;
        cds.SetData(SelectPacket(QStringLiteral("select *  from T_EVERYSINGLEDAY ") + filter +
                                     QStringLiteral(" and F_DATE = :F_DATE"),
                                 rowNames, rowValues));

        // A null sum, as when no member matches, yields a zero amount. Otherwise the text is
        // parsed exactly first, and the double conversion is only the fallback.
        const auto total = [&](const QString& aSql, bool aJoin) {
            const QVariant v =
                TDBHelperRule::SelectOne(this, aSql + (aJoin ? joinFilter : filter),
                                         aJoin ? joinNames : names, aJoin ? joinValues : values, rt::Null);
            if (!v.isValid() || v.isNull()) return dataset::TCurrency();
            return dataset::TCurrency::Parse(v.toString())
                .value_or(dataset::TCurrency::FromDouble(v.toDouble()));
        };
        const dataset::TCurrency money = total(
            QStringLiteral(
                "select cast(sum(F_CANCOSTMONEY) as decimal(15, 2)) as F_TOTALCANCOSTMONEY from T_CLIENT "),
            false);
        const dataset::TCurrency timeMoney =
            total(QStringLiteral(
                      "select cast(sum(F_PRICE * F_AMOUNT)  as decimal(15, 2)) as F_TOTALTIMEMONEY from "
                      "T_MEMBERBYTIME inner join T_CLIENT on (T_CLIENT.F_ID = T_MEMBERBYTIME.F_MEMBERID ) "),
                  true);
        const dataset::TCurrency factMoney =
            total(QStringLiteral("select cast(sum(F_CANCOSTMONEY * F_REBATE / 100) as decimal(15, 2)) as "
                                 "F_TOTALFACTBALANCE from T_CLIENT "),
                  false);
        const dataset::TCurrency timeCount =
            total(QStringLiteral(
                      "select cast(sum(F_AMOUNT)  as decimal(15, 2)) as F_TOTALTIMECOUNT from "
                      "T_MEMBERBYTIME inner join T_CLIENT on (T_CLIENT.F_ID = T_MEMBERBYTIME.F_MEMBERID ) "),
                  true);

        // Log-in records the F_START columns and exit records the F_END columns.
        const QString prefix = aIsLogined ? QStringLiteral("F_START") : QStringLiteral("F_END");
        // Writes the four prefix columns, or zeros with aZero. TIMECOUNT is a decimal column, so
        // the count is converted from the currency total.
        const auto setTotals = [&](const QString& aPrefix, bool aZero) {
            cds.FieldByName(aPrefix + QStringLiteral("MONEY"))
                .SetAsCurrency(aZero ? dataset::TCurrency() : money);
            cds.FieldByName(aPrefix + QStringLiteral("TIMEMONEY"))
                .SetAsCurrency(aZero ? dataset::TCurrency() : timeMoney);
            cds.FieldByName(aPrefix + QStringLiteral("FACTMONEY"))
                .SetAsCurrency(aZero ? dataset::TCurrency() : factMoney);
            cds.FieldByName(aPrefix + QStringLiteral("TIMECOUNT"))
                .SetAsDecimal(dataset::TDecimal::FromCurrency(aZero ? dataset::TCurrency() : timeCount));
        };
        if (!cds.IsEmpty()) {
            cds.First();
            // The start snapshot is taken once per day. A second log-in on a marked row succeeds
            // without touching it, while every exit overwrites the end columns.
            if (aIsLogined && cds.FieldByName(u"F_ISSTARTMARK").AsInteger() == 1) return true;
            cds.Edit();
            if (aIsLogined) cds.FieldByName(u"F_ISSTARTMARK").SetAsInteger(1);
            setTotals(prefix, false);
            cds.Post();
        } else {
            // A new row gets totals on the side being recorded and zeros on the other. For
            // example, at exit F_START* are 0, F_END* hold the totals, and F_ISSTARTMARK is 0.
            cds.Append();
            cds.FieldByName(u"F_DATE").SetAsDate(day);
            if (!aShopId.isEmpty()) cds.FieldByName(u"F_SHOPID").SetAsString(aShopId);
            cds.FieldByName(u"F_ISSTARTMARK").SetAsInteger(aIsLogined ? 1 : 0);
            setTotals(QStringLiteral("F_START"), !aIsLogined);
            setTotals(QStringLiteral("F_END"), aIsLogined);
            cds.Post();
        }
        // When posting recorded no change, nothing is sent to the database.
        if (cds.ChangeCount() == 0) return true;
        // Starting at -1 means that a Save which never sets the count is reported as a failure.
        int errorCount = -1;
        QString message;
        TDBHelperRule::Save(this, {QStringLiteral("T_EVERYSINGLEDAY")}, {cds.Delta()}, errorCount, message);
        if (errorCount != 0) LogError(QStringLiteral("TSystemRule.UpdateEverySignelDay:") + message);
        return errorCount == 0;
    } catch (const std::exception& e) {
        // Any exception is logged and reported as false, so the caller sees a failure rather than
        // an error.
        LogError(QStringLiteral("TSystemRule.UpdateEverySignelDay"), e);
        return false;
    }
}

}  // namespace nuv
