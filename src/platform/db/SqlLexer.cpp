/*
 * Splits SQL text into a flat list of typed tokens in one left-to-right pass, and undoes the
 * quoting of quoted identifiers. Tokenize looks at the current character and the one after it to
 * pick a branch. Each branch finds where its token ends and appends the exact source text, so
 * joining the Text of every token gives back the input. The driver kind only changes how "[" and
 * "$" are read. UnquoteIdent works on the Text of a QIdent token.
 */
#include "platform/db/SqlLexer.h"

namespace nuv::db::detail {

bool TToken::IsWord(const char* aLower) const {
    // Compared against a Latin-1 literal without regard to case, so IsWord("select") also matches
    // "SELECT" and "Select".
    return Kind == TTokenKind::Word && Text.compare(QLatin1String(aLower), Qt::CaseInsensitive) == 0;
}

namespace {

bool IsWordStart(QChar c) {
    return c.isLetter() || c == u'_' || c == u'@' || c == u'#';
}
bool IsWordPart(QChar c) {
    return c.isLetterOrNumber() || c == u'_' || c == u'@' || c == u'#' || c == u'$';
}

// Index just past a quoted run that starts at aPos with aOpen and ends with aClose, where a doubled aClose
// stands for one character.
qsizetype QuotedEnd(QStringView s, qsizetype aPos, QChar aClose) {
    // Scanning starts just after the opening character at aPos. On "'it''s'" the doubled quote is
    // skipped in one step, and the result is 7, the index after the final quote.
    qsizetype i = aPos + 1;
    while (i < s.size()) {
        if (s[i] == aClose) {
            if (i + 1 < s.size() && s[i + 1] == aClose) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    // With no closing character the run takes the rest of the text.
    return s.size();
}

}  // namespace

std::vector<TToken> Tokenize(QStringView s, TDriverKind aKind) {
    std::vector<TToken> out;
    qsizetype i = 0;
    const qsizetype n = s.size();
    auto push = [&](TTokenKind k, qsizetype from, qsizetype to) {
        out.push_back({k, s.mid(from, to - from).toString()});
    };
    while (i < n) {
        const QChar c = s[i];
        // A null QChar past the end makes every test on next false, so a lone trailing "-", "/" or
        // ":" becomes Punct.
        const QChar next = i + 1 < n ? s[i + 1] : QChar();
        qsizetype j = i + 1;
        if (c.isSpace()) {
            while (j < n && s[j].isSpace()) ++j;
            push(TTokenKind::Space, i, j);
        } else if (c == u'-' && next == u'-') {
            while (j < n && s[j] != u'\n') ++j;
            push(TTokenKind::Comment, i, j);
        } else if (c == u'/' && next == u'*') {
            j = i + 2;
            while (j + 1 < n && !(s[j] == u'*' && s[j + 1] == u'/')) ++j;
            j = j + 1 < n ? j + 2 : n;
            push(TTokenKind::Comment, i, j);
        } else if (c == u'\'') {
            push(TTokenKind::String, i, QuotedEnd(s, i, u'\''));
        } else if (c == u'"') {
            push(TTokenKind::QIdent, i, QuotedEnd(s, i, u'"'));
        } else if (c == u'`') {
            push(TTokenKind::QIdent, i, QuotedEnd(s, i, u'`'));
        } else if (c == u'[' && aKind != TDriverKind::PostgreSQL) {
            push(TTokenKind::QIdent, i, QuotedEnd(s, i, u']'));
        } else if (c == u'[' && aKind == TDriverKind::PostgreSQL) {
            // PostgreSQL uses brackets for arrays, but the system's SQL Server text may still bracket a name:
            // a bracketed plain name is an identifier, anything else a bracket.
            qsizetype k = i + 1;
            while (k < n && (IsWordPart(s[k]) || s[k] == u' ')) ++k;
            // Only a run of word characters and spaces that starts with a word-start character and
            // closes with "]" counts as a name. "[Order Date]" is a QIdent, while "[1]" gives a
            // one-character Punct "[".
            if (k < n && s[k] == u']' && k > i + 1 && IsWordStart(s[i + 1]))
                push(TTokenKind::QIdent, i, k + 1);
            else
                push(TTokenKind::Punct, i, j);
        } else if (c == u':' && next == u':') {
            // Taking "::" whole keeps the name after a cast, as in "x::int", from being read as a
            // :param.
            push(TTokenKind::Punct, i, i + 2);
        } else if (c == u':' && i + 1 < n && (next.isLetter() || next == u'_')) {
            // ":F_ID" becomes one Param token. ":1" fails the letter test above and ends as Punct
            // ":".
            j = i + 1;
            while (j < n && (s[j].isLetterOrNumber() || s[j] == u'_')) ++j;
            push(TTokenKind::Param, i, j);
        } else if (c == u'$' && aKind == TDriverKind::PostgreSQL &&
                   (next == u'$' || next.isLetter() || next == u'_')) {
            // $tag$ ... $tag$; "$1" is not a dollar quote.
            qsizetype k = i + 1;
            while (k < n && (s[k].isLetterOrNumber() || s[k] == u'_')) ++k;
            if (k < n && s[k] == u'$') {
                // The tag includes both dollar signs. For "$fn$ body $fn$" it is "$fn$", and the
                // token ends just past its second occurrence. "$$" gives the tag "$$", and a
                // missing closing tag takes the rest of the text.
                const QStringView tag = s.mid(i, k - i + 1);
                const qsizetype close = s.indexOf(tag, k + 1);
                j = close < 0 ? n : close + tag.size();
                push(TTokenKind::Dollar, i, j);
            } else {
                // "$name" without a closing "$" yields only the "$" as Punct, and the name is read
                // as a Word on the next pass.
                push(TTokenKind::Punct, i, j);
            }
        } else if (c.isDigit() || (c == u'.' && next.isDigit())) {
            while (j < n && (s[j].isDigit() || s[j] == u'.')) ++j;
            // An exponent is taken only when a digit follows the optional sign. "1.5e-3" is one
            // Number, while "1e" gives Number "1" and then the Word "e".
            if (j < n && (s[j] == u'e' || s[j] == u'E')) {
                qsizetype k = j + 1;
                if (k < n && (s[k] == u'+' || s[k] == u'-')) ++k;
                if (k < n && s[k].isDigit()) {
                    j = k;
                    while (j < n && s[j].isDigit()) ++j;
                }
            }
            push(TTokenKind::Number, i, j);
        } else if ((c == u'N' || c == u'n') && next == u'\'') {
            // N'...' is one Unicode string literal.
            push(TTokenKind::String, i, QuotedEnd(s, i + 1, u'\''));
        } else if (IsWordStart(c)) {
            while (j < n && IsWordPart(s[j])) ++j;
            push(TTokenKind::Word, i, j);
        } else {
            // A surrogate pair goes out as one two-unit Punct, so a character outside the BMP is
            // never split.
            if (c.isHighSurrogate() && j < n) ++j;
            push(TTokenKind::Punct, i, j);
        }
        // Advancing by the token's length makes the next pass start right after it. The +1 keeps
        // the loop moving should a token come out empty.
        i = out.back().Text.isEmpty() ? i + 1 : i + out.back().Text.size();
    }
    return out;
}

QString UnquoteIdent(const QString& aQIdent) {
    // One character or none cannot hold both delimiters and is returned unchanged.
    if (aQIdent.size() < 2) return aQIdent;
    const QChar open = aQIdent.front();
    const QChar close = open == u'[' ? QChar(u']') : open;
    // When the closing delimiter is missing, as in an unterminated "\"abc", only the opening one
    // is dropped.
    QString inner = aQIdent.mid(1, aQIdent.back() == close ? aQIdent.size() - 2 : aQIdent.size() - 1);
    // "[a]]b]" gives "a]b", and "\"x\"\"y\"" gives x"y.
    inner.replace(QString(2, close), QString(close));
    return inner;
}

}  // namespace nuv::db::detail
