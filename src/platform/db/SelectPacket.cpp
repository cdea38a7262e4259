/*
 * Turns query results into data packets, and checks and runs query texts that arrive from outside.
 * SelectPacket and SelectRows first find the one table a plain statement reads (SingleSourceTable)
 * and load its metadata. They then run the statement on a kept query and hand it to ReadRows,
 * which builds the fields with ResultFields and converts each value with ValueFromDb. ReadPacket
 * and SelectPacketWithin collect those rows in a deque before building the packet, so the fields'
 * final sizes are known first. ValueToDb goes the other way, for binding. SingleSelectProblem and
 * PlainSelectProblem are token-level checks that run before SelectPacketReadOnly or a shop's
 * query.
 */
#include "platform/db/SelectPacket.h"

#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>

#include <deque>

#include "platform/dataset/DataSetError.h"
#include "platform/db/SqlConnection.h"
#include "platform/db/SqlLexer.h"
#include "platform/db/SqliteRows.h"
#include "platform/db/StatementInterrupt.h"

namespace nuv::db {

using dataset::TFieldDef;
using dataset::TFieldDefs;
using dataset::TFieldType;
using dataset::TValue;

namespace {

// PostgreSQL "numeric" and ODBC SQL_DECIMAL/SQL_NUMERIC: exact numbers of an expression column.
bool IsExactNumeric(TDriverKind aKind, const QSqlField& aField) {
    if (aKind == TDriverKind::PostgreSQL) return aField.typeID() == 1700;
    if (aKind == TDriverKind::SqlServer) return aField.typeID() == 2 || aField.typeID() == 3;
    return false;
}

// For a column with no catalogue entry. Unsigned and short integer types widen to Integer. Any
// type not listed, such as text or a type unknown to the switch, becomes String, so the column can
// still be read.
TFieldType FieldTypeOfMeta(const QMetaType& aType) {
    switch (aType.id()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Short:
        case QMetaType::UShort:
            return TFieldType::Integer;
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            return TFieldType::LargeInt;
        case QMetaType::Double:
        case QMetaType::Float:
            return TFieldType::Float;
        case QMetaType::Bool:
            return TFieldType::Boolean;
        case QMetaType::QDateTime:
            return TFieldType::DateTime;
        case QMetaType::QDate:
            return TFieldType::Date;
        case QMetaType::QTime:
            return TFieldType::Time;
        case QMetaType::QByteArray:
            return TFieldType::Blob;
        default:
            return TFieldType::String;
    }
}

// Only the first 60 characters of the raw value go into the message, so a long text or binary
// value does not swell the exception.
[[noreturn]] void BadValue(const QVariant& aRaw, TFieldType aType) {
    throw EDbException(QStringLiteral("the database value '%1' is not a valid %2")
                           .arg(aRaw.toString().left(60), dataset::FieldTypeName(aType)));
}

}  // namespace

// Int16 is the only kind that gives SmallInt. Unknown breaks out of the switch, and the return
// after it also catches any value outside the listed kinds.
TFieldType FieldTypeOfKind(TColumnKind aKind) {
    switch (aKind) {
        case TColumnKind::String:
            return TFieldType::String;
        case TColumnKind::Int16:
            return TFieldType::SmallInt;
        case TColumnKind::Int32:
            return TFieldType::Integer;
        case TColumnKind::Int64:
            return TFieldType::LargeInt;
        case TColumnKind::Bool:
            return TFieldType::Boolean;
        case TColumnKind::Float:
            return TFieldType::Float;
        case TColumnKind::Currency:
            return TFieldType::Currency;
        case TColumnKind::Decimal:
            return TFieldType::Decimal;
        case TColumnKind::Date:
            return TFieldType::Date;
        case TColumnKind::Time:
            return TFieldType::Time;
        case TColumnKind::DateTime:
            return TFieldType::DateTime;
        case TColumnKind::Blob:
            return TFieldType::Blob;
        case TColumnKind::Memo:
            return TFieldType::Memo;
        case TColumnKind::Unknown:
            break;
    }
    return TFieldType::String;
}

// A missing and a null variant both give a null value. Otherwise the target type picks the branch,
// and within it the driver's own type id picks the conversion: native Qt types are used directly,
// and text is trimmed and parsed. For date, time and date-time fields, text that is empty after
// trimming reads as null rather than failing.
TValue ValueFromDb(const QVariant& aRaw, TFieldType aType) {
    if (!aRaw.isValid() || aRaw.isNull()) return {};
    const int id = aRaw.typeId();
    const bool isText = id == QMetaType::QString;
    switch (aType) {
        case TFieldType::String:
        case TFieldType::Memo:
            return TValue(aRaw.toString());
        case TFieldType::Blob:
            return TValue(aRaw.toByteArray());
        case TFieldType::DateTime: {
            if (id == QMetaType::QDateTime) return TValue::FromQDateTime(aRaw.toDateTime());
            // A QDate in a date-time field becomes that day at midnight.
            if (id == QMetaType::QDate) return TValue(dataset::TDateTime(aRaw.toDate(), QTime(0, 0)));
            const QString s = aRaw.toString().trimmed();
            if (s.isEmpty()) return {};
            if (const auto dt = dataset::TDateTime::Parse(s)) return TValue(*dt);
            BadValue(aRaw, aType);
        }
        case TFieldType::Date: {
            if (id == QMetaType::QDate) return TValue(aRaw.toDate());
            if (id == QMetaType::QDateTime) return TValue(aRaw.toDateTime().date());
            const QString s = aRaw.toString().trimmed();
            if (s.isEmpty()) return {};
            // Only the first ten characters are parsed as the date. Anything after them must begin
            // with a space or 'T', so a date followed by " 12:00" or "T12:00" keeps its date part,
            // while a date followed by another character is refused.
            if (const auto d = dataset::ParseDate(s.left(10));
                d && (s.size() == 10 || s[10] == u' ' || s[10] == u'T'))
                return TValue(*d);
            BadValue(aRaw, aType);
        }
        case TFieldType::Time: {
            if (id == QMetaType::QTime) return TValue(aRaw.toTime());
            if (id == QMetaType::QDateTime) return TValue(aRaw.toDateTime().time());
            const QString s = aRaw.toString().trimmed();
            if (s.isEmpty()) return {};
            if (const auto t = dataset::ParseTime(s)) return TValue(*t);
            BadValue(aRaw, aType);
        }
        case TFieldType::Currency:
            // Money held as a REAL, as SQLite stores it, goes through FromDouble. Text must parse
            // as a whole or the read fails. Any other type is read through toLongLong and
            // FromInteger.
            if (id == QMetaType::Double || id == QMetaType::Float)
                return TValue(dataset::TCurrency::FromDouble(aRaw.toDouble()));
            if (isText) {
                if (const auto c = dataset::TCurrency::Parse(aRaw.toString())) return TValue(*c);
                BadValue(aRaw, aType);
            }
            return TValue(dataset::TCurrency::FromInteger(aRaw.toLongLong()));
        case TFieldType::Decimal:
            if (id == QMetaType::Double || id == QMetaType::Float)
                return TValue(dataset::TDecimal::FromDouble(aRaw.toDouble()));
            // Unlike the currency branch, decimal text is trimmed before parsing.
            if (isText) {
                if (const auto d = dataset::TDecimal::Parse(aRaw.toString().trimmed())) return TValue(*d);
                BadValue(aRaw, aType);
            }
            return TValue(dataset::TDecimal::FromInteger(aRaw.toLongLong()));
        case TFieldType::Boolean:
            // Text is trimmed and lowered, then matched against the listed spellings: " Yes "
            // gives true, while "2" fails the read. Non-text values go through QVariant::toBool.
            if (isText) {
                const QString s = aRaw.toString().trimmed().toLower();
                if (s == u"1" || s == u"t" || s == u"true" || s == u"y" || s == u"yes") return TValue(true);
                if (s == u"0" || s == u"f" || s == u"false" || s == u"n" || s == u"no") return TValue(false);
                BadValue(aRaw, aType);
            }
            return TValue(aRaw.toBool());
        case TFieldType::Float: {
            bool ok = false;
            // The ok flag makes text that is not a number fail the read instead of giving 0.
            const double d = aRaw.toDouble(&ok);
            if (!ok) BadValue(aRaw, aType);
            return TValue(d);
        }
        case TFieldType::SmallInt:
        case TFieldType::Integer:
        case TFieldType::LargeInt: {
            // Doubles and text are converted by the packet's own ConvertTo, so its rules decide
            // rounding and range. Its EDataSetError is turned into the EDbException of BadValue.
            // All three integer widths are held as a 64-bit value here.
            if (id == QMetaType::Double || id == QMetaType::Float || isText) {
                // A REAL or a text in an integer column (SQLite keeps what it is given): the packet decides.
                try {
                    return TValue::FromVariant(aRaw).ConvertTo(aType);
                } catch (const dataset::EDataSetError&) {
                    BadValue(aRaw, aType);
                }
            }
            bool ok = false;
            const qlonglong v = aRaw.toLongLong(&ok);
            if (!ok) BadValue(aRaw, aType);
            return TValue(static_cast<std::int64_t>(v));
        }
    }
    // Reached only for a field type that the switch does not list; the variant is taken over as it
    // is.
    return TValue::FromVariant(aRaw);
}

QVariant ValueToDb(const TSqlConnection& aConn, const TValue& aValue, TColumnKind aKind) {
    const bool sqlServer = aConn.Kind() == TDriverKind::SqlServer;
    const bool sqlite = aConn.Kind() == TDriverKind::SQLite;
    // ODBC needs a typed null. All the integer kinds and Bool share an int null. A date-time null
    // is typed as QDateTime only on SQL Server, because the other drivers bind date-times as text
    // (see below).
    if (aValue.IsNull()) {
        // A typed null, so that ODBC knows what it binds.
        switch (aKind) {
            case TColumnKind::Int16:
            case TColumnKind::Int32:
            case TColumnKind::Int64:
            case TColumnKind::Bool:
                return QVariant(QMetaType::fromType<int>());
            case TColumnKind::Float:
                return QVariant(QMetaType::fromType<double>());
            case TColumnKind::Blob:
                return QVariant(QMetaType::fromType<QByteArray>());
            case TColumnKind::DateTime:
                return sqlServer ? QVariant(QMetaType::fromType<QDateTime>())
                                 : QVariant(QMetaType::fromType<QString>());
            default:
                return QVariant(QMetaType::fromType<QString>());
        }
    }
    // Integers always go out as qlonglong. Bool is a bool on SQL Server and 0/1 elsewhere.
    // Currency is a double on SQLite and exact text elsewhere, and Decimal is always text. Date,
    // time and date-time are native Qt values on SQL Server and formatted text on the other
    // drivers.
    switch (aKind) {
        case TColumnKind::String:
        case TColumnKind::Memo:
            return aValue.AsString();
        case TColumnKind::Int16:
        case TColumnKind::Int32:
        case TColumnKind::Int64:
            return QVariant::fromValue<qlonglong>(aValue.AsInteger());
        case TColumnKind::Bool:
            return sqlServer ? QVariant(aValue.AsBoolean()) : QVariant(aValue.AsBoolean() ? 1 : 0);
        case TColumnKind::Float:
            return aValue.AsFloat();
        case TColumnKind::Currency:
            return sqlite ? QVariant(aValue.AsCurrency().ToDouble())
                          : QVariant(aValue.AsCurrency().ToString());
        case TColumnKind::Decimal:
            return aValue.AsDecimal().ToString();
        case TColumnKind::Date:
            return sqlServer ? QVariant(aValue.AsDate()) : QVariant(dataset::FormatDate(aValue.AsDate()));
        case TColumnKind::Time:
            return sqlServer ? QVariant(aValue.AsTime()) : QVariant(dataset::FormatTime(aValue.AsTime()));
        case TColumnKind::DateTime:
            return sqlServer ? QVariant(aValue.AsQDateTime()) : QVariant(aValue.AsDateTime().ToString());
        case TColumnKind::Blob:
            return aValue.AsBytes();
        case TColumnKind::Unknown:
            break;
    }
    // Only the Unknown kind reaches here; its conversion is left to the connection's ToDbValue.
    return aConn.ToDbValue(aValue.ToVariant());
}

QString SingleSourceTable(const QString& aSql) {
    using detail::TTokenKind;
    // Tokenized as SQL Server text with blanks dropped. The first FROM at parenthesis depth 0 is
    // taken, so a FROM inside a sub-select in the column list is passed over.
    const auto all = detail::Tokenize(aSql, TDriverKind::SqlServer);
    std::vector<detail::TToken> t;
    for (const auto& tok : all)
        if (!tok.IsBlank()) t.push_back(tok);
    if (t.empty() || !t[0].IsWord("select")) return {};
    int depth = 0;
    size_t from = 0;
    for (size_t i = 1; i < t.size(); ++i) {
        if (t[i].IsPunct('('))
            ++depth;
        else if (t[i].IsPunct(')'))
            --depth;
        else if (depth == 0 && t[i].IsWord("from")) {
            from = i;
            break;
        }
    }
    // No FROM, or nothing after it: no single table.
    if (!from || from + 1 >= t.size()) return {};
    size_t i = from + 1;
    // A word starting with '@' is a variable, not a table name.
    auto isName = [&](size_t k) {
        return k < t.size() && (t[k].Kind == TTokenKind::QIdent ||
                                (t[k].Kind == TTokenKind::Word && !t[k].Text.startsWith(u'@')));
    };
    auto nameOf = [&](size_t k) {
        return t[k].Kind == TTokenKind::QIdent ? detail::UnquoteIdent(t[k].Text) : t[k].Text;
    };
    if (!isName(i)) return {};
    QString table = nameOf(i);
    // schema.table: the last part names the table.
    while (i + 2 < t.size() && t[i + 1].IsPunct('.') && isName(i + 2)) {
        i += 2;
        table = nameOf(i);
    }
    ++i;
    // The words that end the FROM part. Anything else left after the optional alias and hint, such
    // as a comma, JOIN or a parenthesis, means there is more than one source, and the result is
    // empty.
    static const char* const kEnds[] = {"where", "group",  "order", "having",
                                        "union", "option", "for",   "limit"};
    auto isEnd = [&](size_t k) {
        if (k >= t.size() || t[k].IsPunct(';')) return true;
        for (const char* w : kEnds)
            if (t[k].IsWord(w)) return true;
        return false;
    };
    if (!isEnd(i) && t[i].IsWord("as")) ++i;
    // A join word is not taken as an alias, so "from T_X left join T_Y ..." stops at LEFT and
    // gives an empty name.
    if (!isEnd(i) && isName(i) && !t[i].IsWord("join") && !t[i].IsWord("inner") && !t[i].IsWord("left") &&
        !t[i].IsWord("right") && !t[i].IsWord("cross") && !t[i].IsWord("full") && !t[i].IsWord("with"))
        ++i;
    // "with (nolock)" hints of SQL Server keep the statement a single-table read.
    if (!isEnd(i) && t[i].IsWord("with") && i + 1 < t.size() && t[i + 1].IsPunct('(')) {
        while (i < t.size() && !t[i].IsPunct(')')) ++i;
        ++i;
    }
    return isEnd(i) ? table : QString();
}

namespace {

// The fields of an executed query's result (see SelectPacket).
TFieldDefs ResultFields(TSqlConnection& aConn, QSqlQuery& aQuery, const QString& aTable) {
    const QSqlRecord rec = aQuery.record();
    const int n = rec.count();
    TFieldDefs defs;
    defs.reserve(n);
    const TCatalogHints* hints = CatalogHints();
    for (int i = 0; i < n; ++i) {
        const QSqlField f = rec.field(i);
        // The driver's table name wins. The table of a single-table statement applies only to
        // columns that the driver does not assign to a table.
        const QString table = f.tableName().isEmpty() ? aTable : f.tableName();
        const TTableMeta* meta = table.isEmpty() ? nullptr : aConn.FindTable(table);
        const TColumnMeta* col = meta ? meta->Column(f.name()) : nullptr;
        TFieldDef def;
        if (col) {
            def.Name = col->Name;
            def.DataType = FieldTypeOfKind(col->Kind);
            def.Size = col->Kind == TColumnKind::String ? col->Size : 0;
            // Digits belong to exact numbers only: a text column's length read as its precision would
            // make a long text column (a parameter's value) unsendable.
            const bool exact = col->Kind == TColumnKind::Decimal || col->Kind == TColumnKind::Currency;
            def.Precision = exact ? col->Precision : 0;
            def.Scale = exact ? col->Scale : 0;
            // Required only when the database cannot fill the value itself: NOT NULL without
            // auto-increment or a default.
            def.Required = col->NotNull && !col->AutoIncrement && !col->HasDefault;
            def.Key = col->PrimaryKey;
        } else {
            def.Name = f.name();
            def.DataType =
                IsExactNumeric(aConn.Kind(), f) ? TFieldType::Decimal : FieldTypeOfMeta(f.metaType());
            TColumnHint h;
            // On PostgreSQL, a column with no catalogue entry may still be renamed and retyped
            // from the catalogue hints. The lookup uses the column name alone, with an empty
            // table.
            if (aConn.Kind() == TDriverKind::PostgreSQL && hints && hints->Column({}, def.Name, h)) {
                def.Name = h.Name;
                def.DataType = FieldTypeOfKind(h.Kind);
            }
        }
        // A result may name a column twice (a join); the packet needs distinct names.
        const QString base = def.Name;
        // A second "F_ID" becomes "F_ID_1" and a third "F_ID_2". The loop also steps past a
        // suffixed name that is already in use.
        for (int k = 1; dataset::IndexOfField(defs, def.Name) >= 0; ++k)
            def.Name = base + u'_' + QString::number(k);
        defs.push_back(def);
    }
    return defs;
}

// The rest of an executed query, a row at a time (see SelectRows).
TFieldDefs ReadRows(TSqlConnection& aConn, QSqlQuery& aQuery, const QString& aTable,
                    const TFieldsSink& aOnFields, const TRowSink& aOnRow) {
    TFieldDefs defs = ResultFields(aConn, aQuery, aTable);
    const int n = static_cast<int>(defs.size());
    // The fields are reported before next() is called, so an empty result still reports them.
    if (aOnFields) aOnFields(defs);
    // SQLite works the rows out as they are read: a cancel of the call stops the reading too.
    const TStatementInterrupt interrupt(aConn, aQuery.lastQuery());
    bool firstRow = true;
    while (aQuery.next()) {
        std::vector<TValue> values(n);
        for (int i = 0; i < n; ++i) {
            values[i] = ValueFromDb(aQuery.value(i), defs[i].DataType);
            // Sizes only grow, and only for bounded string fields (size 0 is left alone). A
            // size-10 field that meets a 14-character value becomes size 14 in the fields
            // returned. Rows already passed to aOnRow are not revisited.
            if (defs[i].DataType == TFieldType::String && defs[i].Size > 0 && !values[i].IsNull() &&
                values[i].StringRef().size() > defs[i].Size)
                defs[i].Size = static_cast<int>(values[i].StringRef().size());
        }
        aOnRow(dataset::TRowValues(std::move(values)));
        // SQLite: the rest straight from the statement, without a QVariant per value.
        if (firstRow && CanReadSqliteRows(aQuery, defs.size())) {
            ReadSqliteRows(aConn, aQuery, defs, aOnRow);
            break;
        }
        firstRow = false;
    }
    // next() returns false both at the end and on failure, so the error is checked once after the
    // loop.
    if (aQuery.lastError().isValid()) aConn.RaiseError(QStringLiteral("fetch failed"), aQuery.lastError());
    return defs;
}

}  // namespace

dataset::TDataPacket ReadPacket(TSqlConnection& aConn, QSqlQuery& aQuery, const QString& aTable) {
    // Rows first: SQLite does not hold strings to their declared length, and a longer value must widen the
    // field rather than fail the read. Kept in blocks rather than one growing array: the blocks of one read
    // are reused by the next, where a large array would be new memory every time it grows.
    std::deque<dataset::TRowValues> rows;
    // No fields callback is passed. The fields are taken from the return value, after every row
    // has had its chance to widen them.
    TFieldDefs defs = ReadRows(aConn, aQuery, aTable, {},
                               [&](dataset::TRowValues&& aRow) { rows.push_back(std::move(aRow)); });
    dataset::TDataPacket packet(std::move(defs));
    packet.ReserveRows(rows.size());
    for (auto& r : rows) packet.AddRow(std::move(r));
    return packet;
}

QString PlainSelectProblem(const QString& aSql) {
    std::vector<detail::TToken> t;
    // Any comment token refuses the text outright. Blanks are dropped, and so are trailing
    // semicolons.
    for (const auto& tok : detail::Tokenize(aSql, TDriverKind::SqlServer)) {
        if (tok.Kind == detail::TTokenKind::Comment)
            return QStringLiteral("comments are not accepted in a query");
        if (!tok.IsBlank()) t.push_back(tok);
    }
    while (!t.empty() && t.back().IsPunct(';')) t.pop_back();
    const auto isName = [](const detail::TToken& aTok) {
        return aTok.Kind == detail::TTokenKind::Word || aTok.Kind == detail::TTokenKind::QIdent;
    };
    std::size_t k = 0;
    const auto word = [&](const char* aWord) { return k < t.size() && t[k].IsWord(aWord); };
    if (!word("select")) return QStringLiteral("only a plain SELECT of one table is accepted");
    ++k;
    // An optional TOP must be followed by a number token.
    if (word("top")) {
        ++k;
        if (k >= t.size() || t[k].Kind != detail::TTokenKind::Number)
            return QStringLiteral("TOP needs a number");
        ++k;
    }
    // The columns: "*", names, or count(*) / count(name), each with an optional alias.
    for (;;) {
        if (k < t.size() && t[k].IsPunct('*')) {
            ++k;
        } else if (word("count") && k + 1 < t.size() && t[k + 1].IsPunct('(')) {
            k += 2;
            // count() with an empty argument list passes too, because the argument token is
            // optional here.
            if (k < t.size() && (t[k].IsPunct('*') || isName(t[k]))) ++k;
            if (k >= t.size() || !t[k].IsPunct(')')) return QStringLiteral("count takes * or a column");
            ++k;
        } else if (k < t.size() && isName(t[k]) && !word("from")) {
            ++k;
            while (k + 1 < t.size() && t[k].IsPunct('.') && isName(t[k + 1])) k += 2;
        } else {
            return QStringLiteral("only columns and count are accepted before FROM");
        }
        if (word("as")) ++k;
        if (k < t.size() && isName(t[k]) && !word("from")) ++k;
        if (k < t.size() && t[k].IsPunct(',')) {
            ++k;
            continue;
        }
        break;
    }
    if (!word("from")) return QStringLiteral("FROM was expected");
    ++k;
    if (k >= t.size() || !isName(t[k])) return QStringLiteral("one table was expected after FROM");
    ++k;
    // A dot after the table name means schema.table, which is refused.
    if (k < t.size() && t[k].IsPunct('.')) return QStringLiteral("a table of another schema is not accepted");
    if (word("as")) ++k;
    // An alias is skipped unless the word is WHERE or ORDER.
    if (k < t.size() && isName(t[k]) && !word("where") && !word("order")) ++k;
    // The conditions and the order: columns, literals, comparisons and logic words; no function calls.
    static const char* const kAllowed[] = {"where",   "and",  "or",    "not", "in",  "is",  "null",
                                           "between", "like", "order", "by",  "asc", "desc"};
    for (; k < t.size(); ++k) {
        const detail::TToken& tok = t[k];
        switch (tok.Kind) {
            case detail::TTokenKind::String:
            case detail::TTokenKind::Number:
            case detail::TTokenKind::QIdent:
                continue;
            case detail::TTokenKind::Word: {
                // A word directly followed by "(" is a function call. IN is the one exception,
                // since its value list needs the parenthesis.
                if (k + 1 < t.size() && t[k + 1].IsPunct('(') && !tok.IsWord("in"))
                    return QStringLiteral("the function \"%1\" is not accepted in a query")
                        .arg(tok.Text.left(40));
                bool keyword = false;
                for (const char* w : kAllowed) keyword = keyword || tok.IsWord(w);
                // Any other word is a column name (F_...) or a word that has no place here.
                if (!keyword && !tok.Text.startsWith(QLatin1String("F_"), Qt::CaseInsensitive))
                    return QStringLiteral("\"%1\" is not accepted in a query").arg(tok.Text.left(40));
                continue;
            }
            case detail::TTokenKind::Punct:
                // Only one-character tokens from this set pass; any longer token the lexer gives
                // is refused. The semicolons left here are not trailing ones, so they are refused
                // too.
                if (tok.Text.size() == 1 && QStringLiteral("(),=<>!.+-").contains(tok.Text)) continue;
                return QStringLiteral("\"%1\" is not accepted in a query").arg(tok.Text.left(10));
            default:
                return QStringLiteral("\"%1\" is not accepted in a query").arg(tok.Text.left(40));
        }
    }
    return {};
}

QString SingleSelectProblem(const QString& aSql) {
    // Looser than PlainSelectProblem: functions, joins and sub-queries are allowed. Statement
    // words are matched as word tokens only, so the same words inside string literals do not
    // count.
    const auto all = detail::Tokenize(aSql, TDriverKind::SqlServer);
    std::vector<detail::TToken> t;
    for (const auto& tok : all)
        if (!tok.IsBlank()) t.push_back(tok);
    while (!t.empty() && t.back().IsPunct(';')) t.pop_back();
    // WITH ... SELECT reads as a SELECT does; a data-modifying WITH meets the statement words below.
    if (t.empty() || !(t.front().IsWord("select") || t.front().IsWord("with")))
        return QStringLiteral("only a SELECT statement is accepted");
    // Words that start or smuggle in another statement; SQL Server needs no ";" between statements.
    static const char* const kWords[] = {
        "insert",   "update",     "delete",         "merge",     "drop",        "create",  "alter",
        "truncate", "exec",       "execute",        "grant",     "revoke",      "deny",    "declare",
        "set",      "into",       "waitfor",        "shutdown",  "backup",      "restore", "dbcc",
        "bulk",     "openrowset", "opendatasource", "openquery", "xp_cmdshell", "copy",    "call",
        "do",       "lock",       "vacuum",         "attach",    "detach",      "pragma",  "reindex",
        "analyze",  "commit",     "rollback",       "begin",     "savepoint",   "release", "use",
        "go"};
    for (const auto& tok : t) {
        // Trailing semicolons were dropped above, so any semicolon left means a second statement.
        if (tok.IsPunct(';')) return QStringLiteral("only one statement is accepted");
        if (tok.Kind == detail::TTokenKind::Param) return QStringLiteral("parameters are not accepted here");
        for (const char* w : kWords)
            if (tok.IsWord(w)) return QStringLiteral("\"%1\" is not accepted in a query").arg(tok.Text);
    }
    return {};
}

std::unique_ptr<TSqlConnection> OpenReadOnlyConnection(const TSqlConnection& aConn) {
    aConn.CheckThread();
    if (!aConn.IsOpen()) throw EDbException(QStringLiteral("the database connection is not open"));
    // The parameters are copied so that aConn's own stay unchanged. CreateIfMissing is off, so a
    // vanished file fails the open rather than being created empty.
    TConnectParams params = aConn.Params();
    if (params.Kind != TDriverKind::SQLite)
        throw EDbException(QStringLiteral("a read-only connection of its own is made for SQLite only"));
    if (params.Database == u":memory:" || params.Database.isEmpty())
        throw EDbException(QStringLiteral("an in-memory database cannot be opened a second time read-only"));
    params.ReadOnly = true;
    params.CreateIfMissing = false;
    auto conn = std::make_unique<TSqlConnection>();
    conn->SetOnError(aConn.OnError());
    conn->SetStatementFaults(aConn.StatementFaults());
    conn->Open(params);
    // The row scope is set after Open, on the new connection, so scoped reads stay confined there
    // too.
    conn->SetRowScope(aConn.RowScope());
    return conn;
}

dataset::TDataPacket SelectPacketReadOnly(TSqlConnection& aConn, const QString& aSql) {
    const QString problem = SingleSelectProblem(aSql);
    if (!problem.isEmpty()) throw EBadInput(problem + QStringLiteral(": ") + aSql.left(200));
    // SQL Server gets only the text check and runs on aConn as SelectPacket would.
    switch (aConn.Kind()) {
        case TDriverKind::PostgreSQL: {
            // The transaction is never committed: it ends with the return, after the packet has
            // been read.
            TTransaction tx(aConn);  // rolled back: nothing is kept
            aConn.ExecNative(QStringLiteral("SET TRANSACTION READ ONLY"));
            return SelectPacket(aConn, aSql);
        }
        case TDriverKind::SQLite: {
            // The read-only connection lives only for the read and is closed when the packet is
            // returned.
            const std::unique_ptr<TSqlConnection> readOnly = OpenReadOnlyConnection(aConn);
            return SelectPacket(*readOnly, aSql);
        }
        case TDriverKind::SqlServer:
            break;
    }
    return SelectPacket(aConn, aSql);
}

dataset::TDataPacket SelectPacket(TSqlConnection& aConn, const QString& aSql, const TSqlParams& aParams) {
    // The table's metadata is read before the statement runs, not in the middle of reading its rows.
    const QString table = SingleSourceTable(aSql);
    if (!table.isEmpty()) aConn.FindTable(table);
    // The lease is held until ReadPacket has read every row.
    const TSqlConnection::TQueryLease q = aConn.QueryKept(aSql, aParams);
    return ReadPacket(aConn, *q, table);
}

dataset::TDataPacket SelectPacketWithin(TSqlConnection& aConn, const QString& aSql, const TSqlParams& aParams,
                                        std::size_t aMaxRows, std::size_t aMaxBytes) {
    std::deque<dataset::TRowValues> rows;
    std::size_t bytes = 0;
    TFieldDefs defs = SelectRows(aConn, aSql, aParams, {}, [&](dataset::TRowValues&& aRow) {
        // Estimated memory: the row's block and the row object, plus two bytes per UTF-16
        // character of each string, plus the size of each blob.
        bytes += aRow.BlockBytes() + sizeof(dataset::TRowValues);
        for (const TValue& v : aRow) {
            if (v.Kind() == dataset::TValueKind::String)
                bytes += static_cast<std::size_t>(v.StringRef().size()) * 2;
            if (v.Kind() == dataset::TValueKind::Blob) bytes += static_cast<std::size_t>(v.BytesRef().size());
        }
        // The count is checked before the row is kept. With aMaxRows 100, the 101st row throws;
        // with 0, the first row does. The exception leaves SelectRows and ends the read.
        if (rows.size() >= aMaxRows)
            throw EBadInput(QStringLiteral("the query returns more than %1 rows").arg(aMaxRows));
        // The byte total includes the current row, so the row that crosses the bound throws. The
        // message shows the bound in whole megabytes, rounded down.
        if (bytes > aMaxBytes)
            throw EBadInput(QStringLiteral("the query's answer is larger than %1 MB").arg(aMaxBytes >> 20));
        rows.push_back(std::move(aRow));
    });
    dataset::TDataPacket packet(std::move(defs));
    packet.ReserveRows(rows.size());
    for (auto& r : rows) packet.AddRow(std::move(r));
    return packet;
}

TFieldDefs SelectRows(TSqlConnection& aConn, const QString& aSql, const TSqlParams& aParams,
                      const TFieldsSink& aOnFields, const TRowSink& aOnRow) {
    const QString table = SingleSourceTable(aSql);
    if (!table.isEmpty()) aConn.FindTable(table);
    const TSqlConnection::TQueryLease q = aConn.QueryKept(aSql, aParams);
    return ReadRows(aConn, *q, table, aOnFields, aOnRow);
}

dataset::TDataPacket SelectNoRows(TSqlConnection& aConn, const QString& aTable) {
    // Table refuses a name that is not in the catalogue. Otherwise the name as the catalogue
    // spells it, upper-cased, is the cache key, so every spelling of one table shares an entry.
    const TTableMeta& table = aConn.Table(aTable);
    const QString key = table.Name.toUpper();
    if (const dataset::TFieldDefs* fields = aConn.KeptSelectAllFields(key))
        return dataset::TDataPacket(*fields);
    // Spelt as the callers' plain reads spell it, so that the fields come out the same way.
    dataset::TDataPacket rows =
        SelectPacket(aConn, QStringLiteral("select * from ") + table.Name + QStringLiteral(" where 1 = 0"));
    aConn.KeepSelectAllFields(key, rows.Fields());
    return rows;
}

}  // namespace nuv::db
