/*
 * Turns SQL Server text into SQLite or PostgreSQL text by tokenizing it and walking the tokens
 * with TRenderer, which rewrites "top N", GetDate/CURRENT_TIMESTAMP, DateDiff, bracketed
 * identifiers and N'' literals and copies every other token unchanged. TRenderer holds the token
 * vector by reference and calls itself on each parenthesized range, so a subquery's LIMIT stays
 * inside its own parentheses. SplitScript tokenizes in the connection's dialect, cuts the text at
 * GO lines or at semicolons, then tokenizes each piece again to drop pieces that hold only blanks
 * and comments. The quoting helpers wrap text and double the quote character inside it.
 */
#include "platform/db/SqlDialect.h"

#include <optional>

#include "platform/db/SqlLexer.h"

namespace nuv::db {

using detail::TToken;
using detail::TTokenKind;
using TTokens = std::vector<TToken>;

namespace {

// The date parts DateDiff can translate; any other part leaves the call for the database to
// report.
enum class TDatePart { Second, Minute, Hour, Day };

// Accepts the part as a bare word, a quoted identifier or a string literal; for example 'MI' loses
// its quotes, becomes "mi" and gives Minute. Any other token kind gives nullopt.
std::optional<TDatePart> DatePartOf(const TToken& t) {
    QString p = t.Text;
    if (t.Kind == TTokenKind::QIdent)
        p = detail::UnquoteIdent(p);
    else if (t.Kind == TTokenKind::String)
        p = p.mid(1, p.size() - 2);
    else if (t.Kind != TTokenKind::Word)
        return std::nullopt;
    p = p.trimmed().toLower();
    if (p == u"s" || p == u"ss" || p == u"second") return TDatePart::Second;
    if (p == u"mi" || p == u"n" || p == u"minute") return TDatePart::Minute;
    if (p == u"hh" || p == u"hour") return TDatePart::Hour;
    if (p == u"d" || p == u"dd" || p == u"day") return TDatePart::Day;
    return std::nullopt;
}

// Index of the next token that is not blank, from aFrom (aEnd when none).
size_t NextSolid(const TTokens& t, size_t aFrom, size_t aEnd) {
    while (aFrom < aEnd && t[aFrom].IsBlank()) ++aFrom;
    return aFrom;
}

// Index of the ")" matching the "(" at aOpen, or aEnd when unbalanced.
size_t MatchParen(const TTokens& t, size_t aOpen, size_t aEnd) {
    // The token at aOpen is the "(", so depth becomes 1 there, and the loop returns at the ")"
    // that brings it back to 0.
    int depth = 0;
    for (size_t i = aOpen; i < aEnd; ++i) {
        if (t[i].IsPunct('('))
            ++depth;
        else if (t[i].IsPunct(')') && --depth == 0)
            return i;
    }
    return aEnd;
}

class TRenderer {
  public:
    TRenderer(const TTokens& aTokens, TDriverKind aKind) : T(aTokens), FKind(aKind) {}

    // Renders tokens [aBegin, aEnd), a range balanced in parentheses. A "top N" of a select at this level
    // becomes a LIMIT placed before the trailing blanks of the statement (at ";" or at the range end).
    QString Range(size_t aBegin, size_t aEnd) {
        QString out;
        // The count of a "top" seen at this nesting level, still waiting to be written as a LIMIT.
        QString limit;
        auto flushLimit = [&]() {
            if (limit.isEmpty()) return;
            // The LIMIT goes before trailing blanks, so "select a from t  " with a pending 5
            // becomes "select a from t LIMIT 5  ".
            qsizetype keep = out.size();
            while (keep > 0 && out[keep - 1].isSpace()) --keep;
            out.insert(keep, QStringLiteral(" LIMIT ") + limit);
            limit.clear();
        };
        for (size_t i = aBegin; i < aEnd; ++i) {
            const TToken& tok = T[i];
            if (tok.IsPunct('(')) {
                // The inner range is rendered separately, so its "top" becomes a LIMIT inside
                // these parentheses. When the "(" is unbalanced, close is aEnd, no ")" is added
                // and the loop ends.
                const size_t close = MatchParen(T, i, aEnd);
                out += u'(' + Range(i + 1, close);
                if (close < aEnd) out += u')';
                i = close;
            } else if (tok.IsPunct(';')) {
                // Each statement of a multi-statement text gets its own LIMIT before its ";".
                flushLimit();
                out += tok.Text;
            } else if (tok.IsWord("select")) {
                out += tok.Text;
                i = SelectTop(i, aEnd, out, limit);
            } else if (tok.IsWord("getdate") || tok.IsWord("current_timestamp")) {
                // getdate counts as the function only when "(" and ")" follow with only blanks
                // between; current_timestamp is always replaced.
                size_t last = i;
                if (tok.IsWord("getdate")) {
                    const size_t open = NextSolid(T, i + 1, aEnd);
                    const size_t close =
                        open < aEnd && T[open].IsPunct('(') ? NextSolid(T, open + 1, aEnd) : aEnd;
                    if (close < aEnd && T[close].IsPunct(')')) last = close;
                }
                if (last == i && tok.IsWord("getdate")) {
                    out += tok.Text;  // a column or alias of that name, not the function
                } else {
                    out += Now();
                    i = last;
                }
            } else if (tok.IsWord("datediff")) {
                i = DateDiff(i, aEnd, out);
            } else if (tok.Kind == TTokenKind::QIdent && tok.Text.startsWith(u'[')) {
                QString name = detail::UnquoteIdent(tok.Text);
                // PostgreSQL keeps unquoted names in lower case; SQL Server brackets do not mark case.
                if (FKind == TDriverKind::PostgreSQL) name = name.toLower();
                out += u'"' + name.replace(u'"', QStringLiteral("\"\"")) + u'"';
            } else if (tok.Kind == TTokenKind::String &&
                       (tok.Text.startsWith(u'N') || tok.Text.startsWith(u'n'))) {
                // Dropping the prefix turns N'abc' into 'abc'.
                out += tok.Text.mid(1);
            } else {
                out += tok.Text;
            }
        }
        flushLimit();
        return out;
    }

  private:
    QString Now() const {
        return FKind == TDriverKind::SQLite ? QStringLiteral("datetime('now','localtime')")
                                            : QStringLiteral("LOCALTIMESTAMP");
    }

    // After "select" at aSelect: drops "top N" / "top (N)" (keeping DISTINCT/ALL) and sets aLimit.
    // Returns the index of the last token consumed.
    size_t SelectTop(size_t aSelect, size_t aEnd, QString& aOut, QString& aLimit) {
        // With "select distinct top (10) a", k reaches "top", count becomes "10", the output gets
        // "select distinct " and the index returned lets "a" follow that single space.
        size_t k = NextSolid(T, aSelect + 1, aEnd);
        if (k < aEnd && (T[k].IsWord("distinct") || T[k].IsWord("all"))) k = NextSolid(T, k + 1, aEnd);
        if (k >= aEnd || !T[k].IsWord("top")) return aSelect;
        const size_t n = NextSolid(T, k + 1, aEnd);
        size_t last = n;
        QString count;
        if (n < aEnd && T[n].Kind == TTokenKind::Number) {
            count = T[n].Text;
        } else if (n < aEnd && T[n].IsPunct('(')) {
            const size_t inner = NextSolid(T, n + 1, aEnd);
            const size_t close = inner < aEnd ? NextSolid(T, inner + 1, aEnd) : aEnd;
            if (inner < aEnd && T[inner].Kind == TTokenKind::Number && close < aEnd &&
                T[close].IsPunct(')')) {
                count = T[inner].Text;
                last = close;
            }
        }
        // Returning aSelect consumes nothing past "select", so the caller copies the following
        // tokens as they are.
        if (count.isEmpty()) return aSelect;  // "top" of another form: left for the database to judge
        for (size_t i = aSelect + 1; i < k; ++i) aOut += T[i].Text;  // blanks and DISTINCT/ALL
        // Exactly one space separates the kept words from the rest of the select, since the blanks
        // after the count are skipped below.
        if (aOut.isEmpty() || !aOut.back().isSpace()) aOut += u' ';
        aLimit = count;
        size_t after = last + 1;
        while (after < aEnd && T[after].Kind == TTokenKind::Space) ++after;
        return after - 1;
    }

    // "DateDiff(part, a, b)": the number of part boundaries from a to b, as SQL Server counts them.
    size_t DateDiff(size_t aWord, size_t aEnd, QString& aOut) {
        const size_t open = NextSolid(T, aWord + 1, aEnd);
        if (open >= aEnd || !T[open].IsPunct('(')) {
            aOut += T[aWord].Text;
            return aWord;
        }
        const size_t close = MatchParen(T, open, aEnd);
        std::vector<std::pair<size_t, size_t>> args;
        int depth = 0;
        size_t start = open + 1;
        // Commas split arguments only at depth 0 inside the call, so a comma inside a nested call
        // stays in its argument.
        for (size_t i = open + 1; i < close; ++i) {
            if (T[i].IsPunct('('))
                ++depth;
            else if (T[i].IsPunct(')'))
                --depth;
            else if (T[i].IsPunct(',') && depth == 0) {
                args.push_back({start, i});
                start = i + 1;
            }
        }
        args.push_back({start, close});
        std::optional<TDatePart> part;
        // The part must be one solid token, with nothing but blanks around it in the first
        // argument.
        if (args.size() == 3) {
            const size_t p = NextSolid(T, args[0].first, args[0].second);
            if (p < args[0].second && NextSolid(T, p + 1, args[0].second) == args[0].second)
                part = DatePartOf(T[p]);
        }
        // A call with the wrong argument count, an unknown part or no matching ")" is copied as
        // the bare word; the tokens after it are then handled as usual.
        if (!part || close >= aEnd) {
            // Not a form we know: the database reports it.
            aOut += T[aWord].Text;
            return aWord;
        }
        // Both arguments are rendered recursively, so a GetDate() or bracketed name inside them is
        // translated as well.
        const QString a = Range(args[1].first, args[1].second).trimmed();
        const QString b = Range(args[2].first, args[2].second).trimmed();
        aOut += FKind == TDriverKind::SQLite ? SqliteDiff(*part, a, b) : PgDiff(*part, a, b);
        return close;
    }

    static QString SqliteDiff(TDatePart aPart, const QString& a, const QString& b) {
        // Counts midnights crossed: from 23:59 on one day to 00:01 on the next gives 1, because
        // only the dates are compared.
        if (aPart == TDatePart::Day)
            return QStringLiteral(
                       "(CAST(julianday(date(%2)) AS INTEGER) - CAST(julianday(date(%1)) AS INTEGER))")
                .arg(a, b);
        const QString secs = QStringLiteral("CAST(strftime('%s', %1) AS INTEGER)");
        // Counts boundaries by integer division of epoch seconds: a minute diff from 10:59:59 to
        // 11:00:00 gives 659 - 659 = 0 with 39599/60 = 659 and 39600/60 = 660, so 660 - 659 = 1.
        const int unit = aPart == TDatePart::Second ? 1 : aPart == TDatePart::Minute ? 60 : 3600;
        if (unit == 1) return u'(' + secs.arg(b) + QStringLiteral(" - ") + secs.arg(a) + u')';
        return QStringLiteral("(%1 / %3 - %2 / %3)").arg(secs.arg(b), secs.arg(a), QString::number(unit));
    }

    static QString PgDiff(TDatePart aPart, const QString& a, const QString& b) {
        // Subtracting two PostgreSQL dates gives a whole number of days.
        if (aPart == TDatePart::Day) return QStringLiteral("((%2)::date - (%1)::date)").arg(a, b);
        const int unit = aPart == TDatePart::Second ? 1 : aPart == TDatePart::Minute ? 60 : 3600;
        // floor of epoch divided by the unit marks the boundary the time lies in; the difference
        // of the two is cast to bigint.
        const QString e = QStringLiteral("floor(extract(epoch from (%1)::timestamp) / %2)");
        return QStringLiteral("(%1 - %2)::bigint").arg(e.arg(b).arg(unit), e.arg(a).arg(unit));
    }

    const TTokens& T;
    TDriverKind FKind;
};

// Statements of a SQL Server script: the batches between lines that hold only "GO".
QStringList SplitBatches(const TTokens& t) {
    QStringList out;
    QString cur;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i].IsWord("go")) {
            // Alone on its line: only blanks (no line end) between the previous line end and the word, and
            // nothing but blanks or a comment until the next line end.
            bool lineStart = cur.isEmpty() || cur.lastIndexOf(u'\n') >= 0;
            if (lineStart) {
                const qsizetype nl = cur.lastIndexOf(u'\n');
                for (qsizetype k = nl + 1; k < cur.size(); ++k)
                    if (!cur[k].isSpace()) lineStart = false;
            }
            size_t j = i + 1;
            bool lineEnd = true;
            // Blanks without a line end and comments may follow GO; the first blank holding a line
            // end, or the end of the tokens, completes the line.
            for (; j < t.size(); ++j) {
                if (t[j].Kind == TTokenKind::Space) {
                    if (t[j].Text.contains(u'\n')) break;
                } else if (t[j].Kind != TTokenKind::Comment) {
                    lineEnd = false;
                    break;
                }
            }
            if (lineStart && lineEnd) {
                out << cur;
                cur.clear();
                // The loop's increment also moves past token j, so the line end after GO is
                // dropped together with the word.
                i = j < t.size() ? j : t.size();
                continue;
            }
        }
        cur += t[i].Text;
    }
    // The last batch is added even when empty; SplitScript later drops pieces without content.
    out << cur;
    return out;
}

// Statements separated by ";" (SQLite, PostgreSQL). SQLite trigger bodies (BEGIN ... END, with CASE ... END
// inside) keep their semicolons.
QStringList SplitSemicolons(const TTokens& t) {
    QStringList out;
    QString cur;
    bool trigger = false;  // the statement so far is CREATE [TEMP] TRIGGER
    int block = 0;         // BEGIN/CASE nesting inside a trigger
    int words = 0;
    for (const TToken& tok : t) {
        if (tok.Kind == TTokenKind::Word) {
            ++words;
            // TRIGGER among the first three words (CREATE [TEMP] TRIGGER) marks a trigger
            // statement, whose BEGIN and CASE open blocks that END closes.
            if (words <= 3 && tok.IsWord("trigger")) trigger = true;
            if (trigger && (tok.IsWord("begin") || tok.IsWord("case"))) ++block;
            if (trigger && tok.IsWord("end") && block > 0) --block;
        }
        // Semicolons inside an open trigger block stay in the statement text.
        if (tok.IsPunct(';') && block == 0) {
            out << cur;
            cur.clear();
            trigger = false;
            words = 0;
            continue;
        }
        cur += tok.Text;
    }
    out << cur;
    return out;
}

}  // namespace

QString TSqlDialect::Render(const QString& aSqlServerText) const {
    if (FKind == TDriverKind::SqlServer) return aSqlServerText;
    // Tokenized by SQL Server rules so that brackets and N'' literals are read as single tokens.
    const TTokens tokens = detail::Tokenize(aSqlServerText, TDriverKind::SqlServer);
    TRenderer r(tokens, FKind);
    return r.Range(0, tokens.size());
}

QString TSqlDialect::QuoteIdentifier(const QString& aName) const {
    if (FKind == TDriverKind::SqlServer) {
        QString n = aName;
        // A "]" inside the name is doubled, so "a]b" becomes [a]]b].
        return u'[' + n.replace(u']', QStringLiteral("]]")) + u']';
    }
    QString n = aName;
    return u'"' + n.replace(u'"', QStringLiteral("\"\"")) + u'"';
}

// Doubles each single quote: O'Brien becomes 'O''Brien'.
QString SqlQuoted(const QString& aText) {
    QString t;
    t.reserve(aText.size() + 2);
    t += u'\'';
    for (const QChar c : aText) {
        if (c == u'\'') t += u'\'';
        t += c;
    }
    t += u'\'';
    return t;
}

QString SqlUnicodeQuoted(const QString& aText) {
    return u'N' + SqlQuoted(aText);
}

QString TSqlDialect::QuoteString(const QString& aText) const {
    return FKind == TDriverKind::SqlServer ? u'N' + SqlQuoted(aText) : SqlQuoted(aText);
}

// Gives the same expressions that TRenderer::Now inserts for GetDate(); SQL Server falls through
// to GetDate().
QString TSqlDialect::CurrentDateTime() const {
    switch (FKind) {
        case TDriverKind::SQLite:
            return QStringLiteral("datetime('now','localtime')");
        case TDriverKind::PostgreSQL:
            return QStringLiteral("LOCALTIMESTAMP");
        case TDriverKind::SqlServer:
            break;
    }
    return QStringLiteral("GetDate()");
}

QStringList TSqlDialect::SplitScript(const QString& aScript) const {
    const TTokens tokens = detail::Tokenize(aScript, FKind);
    const QStringList parts =
        FKind == TDriverKind::SqlServer ? SplitBatches(tokens) : SplitSemicolons(tokens);
    QStringList out;
    for (const QString& p : parts) {
        // Drop statements that hold nothing but blanks and comments.
        bool solid = false;
        // Each piece is tokenized again to see whether any token is neither blank nor comment;
        // kept pieces are trimmed.
        for (const TToken& tok : detail::Tokenize(p, FKind))
            if (!tok.IsBlank()) {
                solid = true;
                break;
            }
        if (solid) out << p.trimmed();
    }
    return out;
}

}  // namespace nuv::db
