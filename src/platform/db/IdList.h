// ID lists that arrive as text ("'A','B','C'") from remote calls: parsed into values and bound, never
// placed into SQL as they came. Any thread.
#pragma once

#include <QString>
#include <QStringList>

#include "platform/db/SqlParams.h"

namespace nuv::db {

// Parses single-quoted values separated by commas (blanks around them allowed, '' inside a value is one
// quote). An empty or blank text is an empty list. Anything else (a bare word, a missing quote, a trailing
// comma, text after a value) throws EBadInput naming the position.
QStringList ParseIdList(const QString& aText);

// The inside of "in (...)" for these IDs as named parameters (":aPrefix0, :aPrefix1, ..."), appending the
// values to aParams. An empty list gives "NULL", so that "in (NULL)" matches no row.
QString InListParams(const QStringList& aIds, TSqlParams& aParams,
                     const QString& aPrefix = QStringLiteral("id"));

}  // namespace nuv::db
