// nuvctl lunar: the lunar month and day ("MMDD") of Gregorian dates, as the reminder windows use them.
#include <QDate>
#include <QRegularExpression>

#include "CtlCommand.h"
#include "jobs/LunarCalendarUnt.h"

namespace nuv::ctl {
namespace {

// A "YYYY-MM-DD" date the table covers; an empty text, or the reason it is refused.
QString DateProblem(const QString& aArg, QDate& oDate) {
    static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (!shape.match(aArg).hasMatch()) return QStringLiteral("not a date of the form YYYY-MM-DD");
    oDate = QDate::fromString(aArg, QStringLiteral("yyyy-MM-dd"));
    if (!oDate.isValid()) return QStringLiteral("no such day");
    if (!LunarDateOf(oDate)) {
        return QStringLiteral("outside the lunar table (%1 to %2)")
            .arg(FirstLunarTableDate().toString(QStringLiteral("yyyy-MM-dd")),
                 LastLunarTableDate().toString(QStringLiteral("yyyy-MM-dd")));
    }
    return {};
}

int RunLunar(const QStringList& aArgs) {
    if (aArgs.isEmpty()) {
        Err(QStringLiteral("usage: nuvctl lunar YYYY-MM-DD..."));
        return 2;
    }
    // Every argument is checked before anything is printed, so each output line belongs to its argument.
    QList<QDate> dates;
    bool bad = false;
    for (const QString& arg : aArgs) {
        QDate date;
        const QString problem = DateProblem(arg, date);
        if (!problem.isEmpty()) {
            Err(QStringLiteral("nuvctl lunar: '%1': %2").arg(arg.left(40), problem));
            bad = true;
        }
        dates << date;
    }
    if (bad) return 1;
    for (const QDate& date : dates) Out(LunarMmDd(date));
    return 0;
}

const TCtlRegistrar kLunar(
    QStringLiteral("lunar"),
    QStringLiteral("lunar YYYY-MM-DD...     print the lunar month and day (MMDD) of each date"), RunLunar);

}  // namespace
}  // namespace nuv::ctl
