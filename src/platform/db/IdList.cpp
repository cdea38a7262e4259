/*
 * Turns a textual list of single-quoted IDs into values, and those values into numbered named
 * placeholders. ParseIdList walks the text with one index, alternating between a quoted value and
 * a comma, with blanks skipped around both. InListParams then names each value by prefix and
 * position and appends the name/value pairs to the caller's parameter list.
 */
#include "platform/db/IdList.h"

#include "platform/db/DbError.h"

namespace nuv::db {

namespace {
[[noreturn]] void Refuse(qsizetype aPos, const QString& aWhat) {
    throw EBadInput(QStringLiteral("invalid ID list at character %1: %2").arg(aPos + 1).arg(aWhat));
}
}  // namespace

QStringList ParseIdList(const QString& aText) {
    QStringList out;
    const qsizetype n = aText.size();
    qsizetype i = 0;
    auto skipBlanks = [&]() {
        while (i < n && aText[i].isSpace()) ++i;
    };
    skipBlanks();
    if (i == n) return out;
    for (;;) {
        if (aText[i] != u'\'') Refuse(i, QStringLiteral("a quoted ID was expected"));
        QString value;
        ++i;
        for (;;) {
            // Running off the end inside a value is reported at the text's last character.
            if (i >= n) Refuse(n - 1, QStringLiteral("the closing quote is missing"));
            if (aText[i] == u'\'') {
                // A doubled quote adds one quote and stays inside the value, so 'a''b' gives a'b.
                if (i + 1 < n && aText[i + 1] == u'\'') {
                    value += u'\'';
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            value += aText[i++];
        }
        out << value;
        skipBlanks();
        if (i == n) return out;
        if (aText[i] != u',') Refuse(i, QStringLiteral("a comma was expected"));
        ++i;
        skipBlanks();
        if (i == n) Refuse(n - 1, QStringLiteral("an ID was expected after the comma"));
    }
}

QString InListParams(const QStringList& aIds, TSqlParams& aParams, const QString& aPrefix) {
    if (aIds.isEmpty()) return QStringLiteral("NULL");
    QString out;
    for (qsizetype i = 0; i < aIds.size(); ++i) {
        const QString name = aPrefix + QString::number(i);
        if (i) out += QStringLiteral(", ");
        out += u':' + name;
        aParams.push_back({name, aIds[i]});
    }
    return out;
}

}  // namespace nuv::db
