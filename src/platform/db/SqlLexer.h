// A small SQL tokenizer shared by the dialect renderer, the parameter binder and the script splitter.
// Internal to the database layer. Any thread.
#pragma once

#include <QString>
#include <QStringView>

#include <vector>

#include "platform/db/ConnectParams.h"

namespace nuv::db::detail {

enum class TTokenKind {
    Space,    // blanks and line ends
    Comment,  // -- to the line end, /* ... */
    Word,     // identifier or keyword (also @var and #temp)
    Number,
    String,  // '...' with '' inside
    QIdent,  // "...", [...], `...`
    Param,   // :name
    Dollar,  // $tag$ ... $tag$ (PostgreSQL)
    Punct    // any other single character ("::" is one token)
};

struct TToken {
    TTokenKind Kind;
    QString Text;

    bool IsWord(const char* aLower) const;  // a Word equal to aLower, case-insensitive
    bool IsPunct(char aChar) const {
        return Kind == TTokenKind::Punct && Text.size() == 1 && Text[0] == QChar(aChar);
    }
    bool IsBlank() const { return Kind == TTokenKind::Space || Kind == TTokenKind::Comment; }
};

// Never fails: an unterminated literal or comment runs to the end of the text.
std::vector<TToken> Tokenize(QStringView aSql, TDriverKind aKind);

// The text of the identifier inside a QIdent token (brackets or quotes removed, doubled quotes undone).
QString UnquoteIdent(const QString& aQIdent);

}  // namespace nuv::db::detail
