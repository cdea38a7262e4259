// Named statement parameters (":F_ID" in the SQL text, "F_ID" here) and their binding. Any thread.
#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>

namespace nuv::db {

struct TSqlParam {
    QString Name;  // as written after the colon, without it
    QVariant Value;
};
using TSqlParams = QList<TSqlParam>;

// Pairs two parallel lists of names and values (the helper's FieldName/Value arrays). The number of
// names decides how many parameters are made; a missing value is null. Throws EBadInput on an empty name.
TSqlParams MakeParams(const QVariantList& aNames, const QVariantList& aValues);

// A statement with its named parameters turned into positional "?" markers and the values in order.
struct TBoundSql {
    QString Sql;
    QVariantList Values;
};

// Replaces every ":name" outside string literals, quoted identifiers and comments by "?" and collects the
// values in order of appearance (a name may appear more than once). "::" (a PostgreSQL cast) is left alone.
// Names compare case-insensitively. Throws EBadInput when the text uses a name that aParams lacks.
TBoundSql BindNamed(const QString& aSql, const TSqlParams& aParams);

}  // namespace nuv::db
