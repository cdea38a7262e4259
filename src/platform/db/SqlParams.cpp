#include "platform/db/SqlParams.h"

#include "platform/db/DbError.h"
#include "platform/db/SqlLexer.h"

#include <QHash>

namespace nuv::db {

TSqlParams MakeParams(const QVariantList& aNames, const QVariantList& aValues) {
    TSqlParams out;
    out.reserve(aNames.size());
    for (qsizetype i = 0; i < aNames.size(); ++i) {
        QString name = aNames[i].toString().trimmed();
        if (name.startsWith(u':')) name.remove(0, 1);
        if (name.isEmpty()) throw EBadInput(QStringLiteral("parameter %1 has no name").arg(i + 1));
        out.push_back({name, i < aValues.size() ? aValues[i] : QVariant()});
    }
    return out;
}

TBoundSql BindNamed(const QString& aSql, const TSqlParams& aParams) {
    TBoundSql out;
    if (aParams.isEmpty() && !aSql.contains(u':')) {
        out.Sql = aSql;
        return out;
    }
    // The text is lexed as SQL Server text: brackets and double quotes are names, '...' literals.
    const auto tokens = detail::Tokenize(aSql, TDriverKind::SqlServer);
    out.Sql.reserve(aSql.size());
    // A long list (an ID list bound value by value) is looked up through an index of the first parameter of
    // each name: a text naming hundreds of parameters costs as many lookups, not their square.
    constexpr qsizetype kIndexFrom = 16;
    QHash<QString, qsizetype> index;
    if (aParams.size() >= kIndexFrom) {
        index.reserve(aParams.size());
        for (qsizetype i = 0; i < aParams.size(); ++i) {
            const QString key = aParams[i].Name.toCaseFolded();
            if (!index.contains(key)) index.insert(key, i);
        }
    }
    for (const auto& tok : tokens) {
        if (tok.Kind != detail::TTokenKind::Param) {
            out.Sql += tok.Text;
            continue;
        }
        const QString name = tok.Text.mid(1);
        const TSqlParam* found = nullptr;
        if (!index.isEmpty()) {
            const auto at = index.constFind(name.toCaseFolded());
            if (at != index.cend()) found = &aParams[*at];
        } else {
            for (const auto& p : aParams)
                if (p.Name.compare(name, Qt::CaseInsensitive) == 0) {
                    found = &p;
                    break;
                }
        }
        if (!found) throw EBadInput(QStringLiteral("no value for the parameter :%1").arg(name));
        out.Sql += u'?';
        out.Values.push_back(found->Value);
    }
    return out;
}

}  // namespace nuv::db
