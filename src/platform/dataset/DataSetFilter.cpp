/*
 * Compiles a filter text into a tree of TFilterExpr nodes that test a row's values by field index.
 * TLexer cuts the text into tokens on demand. TParser reads them by recursive descent: 'or' binds
 * loosest, then 'and', then 'not' and parentheses. It resolves each field name to its index and
 * converts each literal to its field's type once, at compile time, so matching a row only compares
 * values. Errors from both stages surface through TLexer::Fail as EDataSetError, with the filter
 * text and a 1-based position.
 */
#include "platform/dataset/DataSetFilter.h"

#include "platform/dataset/DataSetError.h"
#include "platform/dataset/FieldValueRules.h"

namespace nuv::dataset::detail {
namespace {

enum class TTokenKind { End, Name, Text, Number, Op, LParen, RParen };

struct TToken {
    TTokenKind Kind = TTokenKind::End;
    QString Text;
    int Pos = 0;
};

class TLexer {
  public:
    explicit TLexer(const QString& aText) : FText(aText) {}

    TToken Next() {
        while (FPos < FText.size() && FText[FPos].isSpace()) ++FPos;
        TToken t;
        t.Pos = static_cast<int>(FPos);
        // At the end of the text an End token comes back with its position at the text's length,
        // which is where a "missing ')'" error then points.
        if (FPos >= FText.size()) return t;
        const QChar c = FText[FPos];
        if (c == u'(' || c == u')') {
            t.Kind = c == u'(' ? TTokenKind::LParen : TTokenKind::RParen;
            ++FPos;
            return t;
        }
        if (c == u'\'') {
            t.Kind = TTokenKind::Text;
            ++FPos;
            for (;;) {
                if (FPos >= FText.size()) Fail(t.Pos, QStringLiteral("unterminated text"));
                if (FText[FPos] == u'\'') {
                    // Two quotes in a row stand for one quote inside the text, so 'it''s' gives
                    // it's. A lone quote closes the text.
                    if (FPos + 1 < FText.size() && FText[FPos + 1] == u'\'') {
                        t.Text.append(u'\'');
                        FPos += 2;
                        continue;
                    }
                    ++FPos;
                    break;
                }
                t.Text.append(FText[FPos++]);
            }
            return t;
        }
        // Bracketed or double-quoted names may hold spaces or words that would otherwise be
        // keywords. The name runs to the first matching close, with no escape for it inside.
        if (c == u'[' || c == u'"') {
            const QChar close = c == u'[' ? u']' : u'"';
            t.Kind = TTokenKind::Name;
            const qsizetype end = FText.indexOf(close, FPos + 1);
            if (end < 0) Fail(t.Pos, QStringLiteral("unterminated field name"));
            t.Text = FText.mid(FPos + 1, end - FPos - 1);
            FPos = end + 1;
            return t;
        }
        // A sign or dot starts a number only when a digit or dot follows it, so "-5" and ".5" are
        // numbers, while a lone '-' falls through to the operator check and fails there.
        if (c.isDigit() || ((c == u'-' || c == u'+' || c == u'.') && FPos + 1 < FText.size() &&
                            (FText[FPos + 1].isDigit() || FText[FPos + 1] == u'.'))) {
            t.Kind = TTokenKind::Number;
            t.Text.append(FText[FPos++]);
            // Digits, dots, e or E, and a sign right after e or E are gathered without checking
            // their form, so "1e-3" is one token. The text is converted only later, when the
            // literal is fitted to its field.
            while (FPos < FText.size() && (FText[FPos].isDigit() || FText[FPos] == u'.' ||
                                           FText[FPos] == u'e' || FText[FPos] == u'E' ||
                                           ((FText[FPos] == u'-' || FText[FPos] == u'+') &&
                                            (FText[FPos - 1] == u'e' || FText[FPos - 1] == u'E'))))
                t.Text.append(FText[FPos++]);
            return t;
        }
        // Keywords such as and, or, not, is, null, true and false are lexed as plain names and
        // told apart by the parser.
        if (c.isLetter() || c == u'_') {
            t.Kind = TTokenKind::Name;
            while (FPos < FText.size() && (FText[FPos].isLetterOrNumber() || FText[FPos] == u'_'))
                t.Text.append(FText[FPos++]);
            return t;
        }
        // Two-character operators are tried first, so "<=" is not split into "<" followed by "=".
        static const char* const kOps[] = {"<>", "!=", "<=", ">=", "=", "<", ">"};
        for (const char* op : kOps) {
            const QLatin1String o(op);
            if (QStringView(FText).sliced(FPos).startsWith(o)) {
                t.Kind = TTokenKind::Op;
                t.Text = o;
                FPos += o.size();
                return t;
            }
        }
        // Fail never returns, so no token is needed after it.
        Fail(t.Pos, QStringLiteral("unexpected '%1'").arg(c));
    }

    [[noreturn]] void Fail(int aPos, const QString& aWhat) const {
        throw EDataSetError(
            QStringLiteral("filter \"%1\": %2 at position %3").arg(FText, aWhat).arg(aPos + 1));
    }

  private:
    // A reference, not a copy: the text must outlive the lexer, which holds while Compile runs.
    const QString& FText;
    qsizetype FPos = 0;
};

enum class TCompare { Eq, Ne, Lt, Le, Gt, Ge };

class TIsNull : public TFilterExpr {
  public:
    TIsNull(int aField, bool aWantNull) : FField(aField), FWantNull(aWantNull) {}
    bool Matches(const std::vector<TValue>& aRow) const override {
        // One node serves both forms: "is null" wants true from IsNull and "is not null" wants
        // false.
        return aRow[static_cast<std::size_t>(FField)].IsNull() == FWantNull;
    }

  private:
    int FField;
    bool FWantNull;
};

class TComparison : public TFilterExpr {
  public:
    TComparison(int aField, TCompare aOp, TValue aValue)
        : FField(aField), FOp(aOp), FValue(std::move(aValue)) {}
    bool Matches(const std::vector<TValue>& aRow) const override {
        const TValue& v = aRow[static_cast<std::size_t>(FField)];
        // A null on either side makes every operator false, <> included, so "F_A <> 'x'" leaves
        // out rows whose F_A is null.
        if (v.IsNull() || FValue.IsNull()) return false;
        const int c = TValue::Compare(v, FValue);
        switch (FOp) {
            case TCompare::Eq:
                return c == 0;
            case TCompare::Ne:
                return c != 0;
            case TCompare::Lt:
                return c < 0;
            case TCompare::Le:
                return c <= 0;
            case TCompare::Gt:
                return c > 0;
            case TCompare::Ge:
                return c >= 0;
        }
        return false;
    }

  private:
    int FField;
    TCompare FOp;
    TValue FValue;
};

class TLogical : public TFilterExpr {
  public:
    TLogical(bool aAnd, std::unique_ptr<TFilterExpr> a, std::unique_ptr<TFilterExpr> b)
        : FAnd(aAnd), FA(std::move(a)), FB(std::move(b)) {}
    bool Matches(const std::vector<TValue>& aRow) const override {
        // Both operators short-circuit, so the right side is not evaluated once the left settles
        // the result.
        return FAnd ? (FA->Matches(aRow) && FB->Matches(aRow)) : (FA->Matches(aRow) || FB->Matches(aRow));
    }

  private:
    bool FAnd;
    std::unique_ptr<TFilterExpr> FA, FB;
};

class TNot : public TFilterExpr {
  public:
    explicit TNot(std::unique_ptr<TFilterExpr> a) : FA(std::move(a)) {}
    bool Matches(const std::vector<TValue>& aRow) const override { return !FA->Matches(aRow); }

  private:
    std::unique_ptr<TFilterExpr> FA;
};

class TParser {
  public:
    // The constructor reads the first token, so FTok is always the token not yet consumed, and a
    // lexing error can already raise here.
    TParser(const QString& aText, const TFieldDefs& aFields) : FLexer(aText), FFields(aFields) { Advance(); }

    std::unique_ptr<TFilterExpr> ParseAll() {
        auto e = ParseOr();
        // Tokens left after a complete expression, as in "F_A = 1 F_B", are refused rather than
        // ignored.
        if (FTok.Kind != TTokenKind::End)
            FLexer.Fail(FTok.Pos, QStringLiteral("unexpected '%1'").arg(FTok.Text));
        return e;
    }

  private:
    void Advance() { FTok = FLexer.Next(); }
    bool IsKeyword(const char* aWord) const {
        return FTok.Kind == TTokenKind::Name &&
               FTok.Text.compare(QLatin1String(aWord), Qt::CaseInsensitive) == 0;
    }

    std::unique_ptr<TFilterExpr> ParseOr() {
        auto left = ParseAnd();
        // Each further 'or' wraps what came before, so "a or b or c" becomes ((a or b) or c).
        while (IsKeyword("or")) {
            Advance();
            left = std::make_unique<TLogical>(false, std::move(left), ParseAnd());
        }
        return left;
    }

    std::unique_ptr<TFilterExpr> ParseAnd() {
        auto left = ParseFactor();
        // Because ParseOr calls ParseAnd for each operand, "a or b and c" is read as a or (b and
        // c).
        while (IsKeyword("and")) {
            Advance();
            left = std::make_unique<TLogical>(true, std::move(left), ParseFactor());
        }
        return left;
    }

    std::unique_ptr<TFilterExpr> ParseFactor() {
        if (IsKeyword("not")) {
            Advance();
            // 'not' takes only the next factor, so "not a and b" is (not a) and b. Parentheses are
            // needed to negate more.
            return std::make_unique<TNot>(ParseFactor());
        }
        if (FTok.Kind == TTokenKind::LParen) {
            Advance();
            auto e = ParseOr();
            if (FTok.Kind != TTokenKind::RParen) FLexer.Fail(FTok.Pos, QStringLiteral("missing ')'"));
            Advance();
            return e;
        }
        return ParseCondition();
    }

    std::unique_ptr<TFilterExpr> ParseCondition() {
        if (FTok.Kind != TTokenKind::Name) FLexer.Fail(FTok.Pos, QStringLiteral("a field name is expected"));
        // The name is turned into an index here, so an unknown field fails at compile time and
        // never while matching rows.
        const int field = IndexOfField(FFields, FTok.Text);
        if (field < 0) FLexer.Fail(FTok.Pos, QStringLiteral("unknown field '%1'").arg(FTok.Text));
        Advance();
        if (IsKeyword("is")) {
            Advance();
            bool wantNull = true;
            if (IsKeyword("not")) {
                wantNull = false;
                Advance();
            }
            if (!IsKeyword("null")) FLexer.Fail(FTok.Pos, QStringLiteral("'null' is expected"));
            Advance();
            return std::make_unique<TIsNull>(field, wantNull);
        }
        if (FTok.Kind != TTokenKind::Op) FLexer.Fail(FTok.Pos, QStringLiteral("an operator is expected"));
        const QString op = FTok.Text;
        // Only the seven operators the lexer knows can reach this point, so the last branch can
        // only be ">=".
        const TCompare cmp = op == QLatin1String("=")                                   ? TCompare::Eq
                             : (op == QLatin1String("<>") || op == QLatin1String("!=")) ? TCompare::Ne
                             : op == QLatin1String("<")                                 ? TCompare::Lt
                             : op == QLatin1String("<=")                                ? TCompare::Le
                             : op == QLatin1String(">")                                 ? TCompare::Gt
                                                                                        : TCompare::Ge;
        Advance();
        TValue literal;
        // The literal's position is kept before Advance moves on, so a conversion error below
        // points at the literal and not past it.
        const int literalPos = FTok.Pos;
        if (FTok.Kind == TTokenKind::Text || FTok.Kind == TTokenKind::Number) {
            // Numbers are kept as text so that the conversion below turns them straight into the
            // field's type; 10 and '10' thus give the same literal for an integer field.
            literal = TValue(FTok.Text);
        } else if (IsKeyword("true") || IsKeyword("false")) {
            literal = TValue(IsKeyword("true"));
        } else if (IsKeyword("null")) {
            literal = TValue();  // "= null" matches nothing, as in SQL
        } else {
            FLexer.Fail(FTok.Pos, QStringLiteral("a value is expected"));
        }
        Advance();
        TFieldDef def = FFields[static_cast<std::size_t>(field)];
        // Only this copy of the definition changes; the dataset's own field keeps its size.
        def.Size = 0;  // a longer literal simply matches nothing
        try {
            literal = FitToField(literal, def);
        } catch (const EDataSetError& e) {
            // A literal that does not convert, such as 'abc' compared with an integer field, is
            // reported as a filter error at the literal's position.
            FLexer.Fail(literalPos, e.Message());
        }
        return std::make_unique<TComparison>(field, cmp, std::move(literal));
    }

    TLexer FLexer;
    const TFieldDefs& FFields;
    TToken FTok;
};

}  // namespace

std::unique_ptr<TFilterExpr> TFilterExpr::Compile(const QString& aText, const TFieldDefs& aFields) {
    // The parser lives only for this call; the returned tree keeps field indexes and converted
    // literals, not the text or the field list.
    TParser parser(aText, aFields);
    return parser.ParseAll();
}

}  // namespace nuv::dataset::detail
