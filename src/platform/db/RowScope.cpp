/*
 * Confines one SQL statement to the rows a shop may reach, by checking it and rewriting its text.
 * TScoper tokenizes the statement and keeps the indexes of the tokens that are not spaces or
 * comments. It holds one output piece per token, which the checks replace, extend or clear, and
 * the result is those pieces joined. Run chooses by the first word: in a read, each FROM-list
 * table with Own or OwnAndShared reach becomes a filtered sub-select; UPDATE and DELETE get the
 * shop condition joined to their WHERE; INSERT has each new row's shop value compared with the
 * shop. Every refusal throws ERowScope.
 */
#include "platform/db/RowScope.h"

#include <QSet>

#include <vector>

#include "platform/db/SqlLexer.h"

namespace nuv::db {

using detail::TToken;
using detail::TTokenKind;

namespace {

[[noreturn]] void Refuse(const QString& aWhy) {
    throw ERowScope(aWhy);
}

// Words that may follow a table name in FROM without being its alias.
bool EndsTableName(const TToken& aToken) {
    static const QSet<QString> words = {
        QStringLiteral("where"),     QStringLiteral("join"),        QStringLiteral("inner"),
        QStringLiteral("left"),      QStringLiteral("right"),       QStringLiteral("full"),
        QStringLiteral("cross"),     QStringLiteral("outer"),       QStringLiteral("natural"),
        QStringLiteral("on"),        QStringLiteral("using"),       QStringLiteral("group"),
        QStringLiteral("order"),     QStringLiteral("having"),      QStringLiteral("limit"),
        QStringLiteral("offset"),    QStringLiteral("union"),       QStringLiteral("except"),
        QStringLiteral("intersect"), QStringLiteral("window"),      QStringLiteral("fetch"),
        QStringLiteral("for"),       QStringLiteral("returning"),   QStringLiteral("set"),
        QStringLiteral("values"),    QStringLiteral("select"),      QStringLiteral("from"),
        QStringLiteral("with"),      QStringLiteral("when"),        QStringLiteral("then"),
        QStringLiteral("else"),      QStringLiteral("end"),         QStringLiteral("and"),
        QStringLiteral("or"),        QStringLiteral("not"),         QStringLiteral("into"),
        QStringLiteral("default"),   QStringLiteral("lateral"),     QStringLiteral("apply"),
        QStringLiteral("option"),    QStringLiteral("tablesample"), QStringLiteral("output")};
    // Compared lower-cased, so case does not matter; a quoted identifier is never one of these
    // words.
    return aToken.Kind == TTokenKind::Word && words.contains(aToken.Text.toLower());
}

// Statement words that never belong inside a read.
bool IsWriteWord(const TToken& aToken) {
    // Run and the write paths refuse these anywhere in the range they check, sub-queries included;
    // a quoted identifier with the same text is not a Word and passes.
    static const QSet<QString> words = {
        QStringLiteral("insert"), QStringLiteral("update"),  QStringLiteral("delete"),
        QStringLiteral("merge"),  QStringLiteral("into"),    QStringLiteral("truncate"),
        QStringLiteral("drop"),   QStringLiteral("create"),  QStringLiteral("alter"),
        QStringLiteral("exec"),   QStringLiteral("execute"), QStringLiteral("attach"),
        QStringLiteral("detach"), QStringLiteral("pragma"),  QStringLiteral("vacuum"),
        QStringLiteral("grant"),  QStringLiteral("revoke"),  QStringLiteral("copy"),
        QStringLiteral("call"),   QStringLiteral("reindex")};
    return aToken.Kind == TTokenKind::Word && words.contains(aToken.Text.toLower());
}

bool IsIdent(const TToken& aToken) {
    // Any quoted identifier counts; a bare word counts unless it ends a table name, so "as" does
    // count, which the alias checks rely on.
    return aToken.Kind == TTokenKind::QIdent || (aToken.Kind == TTokenKind::Word && !EndsTableName(aToken));
}

QString IdentText(const TToken& aToken) {
    return aToken.Kind == TTokenKind::QIdent ? detail::UnquoteIdent(aToken.Text) : aToken.Text;
}

// The default schema names under which the catalogue's tables live.
bool IsDefaultSchema(const QString& aName, TDriverKind aKind) {
    // A two-part name passes TableName only with the driver's default schema: public.orders passes
    // on PostgreSQL, while main.orders there is refused.
    switch (aKind) {
        case TDriverKind::SQLite:
            return aName.compare(QLatin1String("main"), Qt::CaseInsensitive) == 0;
        case TDriverKind::PostgreSQL:
            return aName.compare(QLatin1String("public"), Qt::CaseInsensitive) == 0;
        case TDriverKind::SqlServer:
            return aName.compare(QLatin1String("dbo"), Qt::CaseInsensitive) == 0;
    }
    return false;
}

QString ReachText(TRowReach aReach) {
    switch (aReach) {
        case TRowReach::None:
            return QStringLiteral("none");
        case TRowReach::Own:
            return QStringLiteral("its own");
        case TRowReach::OwnAndShared:
            return QStringLiteral("its own and the chain-wide");
        case TRowReach::All:
            return QStringLiteral("every");
    }
    return {};
}

class TScoper {
  public:
    // Builds the list of significant tokens and, before any rewriting, refuses nested comments,
    // prefixed strings and "?" parameters.
    TScoper(const QString& aSql, const TSqlParams& aParams, const TRowScope& aScope, TDriverKind aKind)
        : FTokens(detail::Tokenize(aSql, aKind)), FParams(aParams), FScope(aScope), FKind(aKind) {
        for (int i = 0; i < static_cast<int>(FTokens.size()); ++i) {
            const TToken& t = FTokens[static_cast<std::size_t>(i)];
            if (t.Kind == TTokenKind::Comment) {
                // Block comments nest on PostgreSQL but not here: a comment inside one could hide text.
                if (t.Text.indexOf(QLatin1String("/*"), 2) >= 0)
                    Refuse(QStringLiteral("a comment inside a comment is not accepted"));
                continue;
            }
            if (t.Kind == TTokenKind::Space) continue;
            // E'...' and U&'...' read backslashes and escapes where this tokenizer does not.
            if (t.Kind == TTokenKind::String && i > 0 &&
                FTokens[static_cast<std::size_t>(i - 1)].Kind == TTokenKind::Word)
                Refuse(QStringLiteral("a prefixed string literal is not accepted"));
            if (t.Kind == TTokenKind::Punct && t.Text == QLatin1String("?"))
                Refuse(QStringLiteral("positional parameters are not accepted in a confined statement"));
            FSig.push_back(i);
        }
        // One statement: a single trailing ";" at most.
        for (std::size_t k = 0; k < FSig.size(); ++k) {
            if (!Sig(static_cast<int>(k)).IsPunct(';')) continue;
            if (k + 1 != FSig.size()) Refuse(QStringLiteral("only one statement is accepted"));
            FDropped = FSig[k];
            FSig.pop_back();
        }
        if (FSig.empty()) Refuse(QStringLiteral("the statement is empty"));
        // FOut starts as the tokens' own text, so spaces and comments pass through unchanged into
        // the result.
        FOut.reserve(FTokens.size());
        for (const TToken& t : FTokens) FOut.push_back(t.Text);
        // The trailing ";" is dropped: a condition may be appended after the last word.
        if (FDropped >= 0) FOut[static_cast<std::size_t>(FDropped)].clear();
    }

    TScopedStatement Run() {
        const TToken& first = Sig(0);
        int k = 0;
        // The base level, which Walk expects to be the only one left when it ends.
        FLevels.push_back({});
        if (first.IsWord("select") || first.IsWord("with")) {
            // Every significant token is checked, sub-queries and CTE bodies included, before the
            // walk confines the tables.
            for (int i = 0; i < Count(); ++i)
                if (IsWriteWord(Sig(i)))
                    Refuse(QStringLiteral("\"%1\" is not accepted in a read").arg(Sig(i).Text.left(30)));
            Walk(0, Count());
        } else if (first.IsWord("delete")) {
            k = 1;
            if (k < Count() && Sig(k).IsWord("from")) ++k;
            k = WriteTarget(k, TVerb::Delete);
            if (k < Count() && Sig(k).IsWord("using"))
                Refuse(QStringLiteral("DELETE ... USING is not accepted"));
            ConfineWhere(k, TVerb::Delete);
        } else if (first.IsWord("update")) {
            k = WriteTarget(1, TVerb::Update);
            // WriteTarget has already stepped over an alias, so SET must come next.
            if (k >= Count() || !Sig(k).IsWord("set")) Refuse(QStringLiteral("UPDATE without SET"));
            CheckAssignments(k + 1);
            // ConfineWhere starts at the SET list too, so sub-queries in the assigned values are
            // walked as reads and write words there are refused.
            ConfineWhere(k + 1, TVerb::Update);
        } else if (first.IsWord("insert")) {
            if (Count() < 2 || !Sig(1).IsWord("into")) Refuse(QStringLiteral("INSERT without INTO"));
            k = WriteTarget(2, TVerb::Insert);
            CheckInsert(k);
        } else {
            Refuse(QStringLiteral("\"%1\" statements are not accepted").arg(first.Text.left(30)));
        }
        TScopedStatement out;
        out.UsesShop = FUsesShop;
        for (const QString& piece : FOut) out.Sql += piece;
        return out;
    }

  private:
    enum class TVerb { Read, Insert, Update, Delete };

    // The state of one parenthesis level during Walk. SawSelect lets a FROM open a table list, and
    // InFrom lasts until a clause word. ExpectRef marks the next token as a table reference,
    // InWith makes commas separate CTE definitions, and Ctes holds the names defined at this
    // level.
    struct TLevel {
        bool SawSelect = false;
        bool InFrom = false;
        bool ExpectRef = false;
        bool InWith = false;
        QStringList Ctes;
    };

    // Count, Sig and Out take a position k among significant tokens; Out gives that token's output
    // piece, so edits land at its place in the text.
    int Count() const { return static_cast<int>(FSig.size()); }
    const TToken& Sig(int k) const {
        return FTokens[static_cast<std::size_t>(FSig[static_cast<std::size_t>(k)])];
    }
    QString& Out(int k) { return FOut[static_cast<std::size_t>(FSig[static_cast<std::size_t>(k)])]; }

    // Searches only the levels still open, so a CTE defined inside a parenthesised query is
    // forgotten once that parenthesis closes.
    bool IsCte(const QString& aName) const {
        for (const TLevel& level : FLevels)
            if (level.Ctes.contains(aName, Qt::CaseInsensitive)) return true;
        return false;
    }

    // Every condition put into the text goes through here, so UsesShop tells the caller that the
    // shop parameter must be bound.
    QString Condition(const QString& aColumn, TRowReach aReach) {
        FUsesShop = true;
        return ScopeCondition(aColumn, aReach);
    }

    // Reads a table name at k: the index after it, the name in aName. Refuses what is not a plain table of
    // the default schema.
    int TableName(int k, QString& aName, bool& aCte, bool aColumnsMayFollow = false) {
        if (k >= Count() || !IsIdent(Sig(k))) Refuse(QStringLiteral("a table name was expected"));
        QStringList parts{IdentText(Sig(k))};
        int end = k + 1;
        // Dotted parts are collected while a dot is followed by an identifier: "public.orders x"
        // on PostgreSQL gives aName "orders" and returns the index of x.
        while (end + 1 < Count() && Sig(end).IsPunct('.') && IsIdent(Sig(end + 1))) {
            parts << IdentText(Sig(end + 1));
            end += 2;
        }
        // A name followed by "(" is a table function, except for INSERT, where the "(" opens the
        // column list.
        if (end < Count() && Sig(end).IsPunct('(') && !aColumnsMayFollow)
            Refuse(QStringLiteral("the function \"%1\" is not accepted as a table")
                       .arg(parts.join(u'.').left(60)));
        // More than two parts, such as db.schema.t, is always out of reach.
        if (parts.size() > 2 || (parts.size() == 2 && !IsDefaultSchema(parts.front(), FKind)))
            Refuse(QStringLiteral("\"%1\" is out of reach").arg(parts.join(u'.').left(60)));
        aName = parts.back();
        aCte = parts.size() == 1 && IsCte(aName);
        return end;
    }

    // The reference points into FScope, the caller's object, so it stays valid for the whole call;
    // a table with no reach entry is refused.
    const TTableReach& ReachOf(const QString& aTable) const {
        const TTableReach* reach = FScope.Reach(aTable);
        if (!reach)
            Refuse(QStringLiteral("table %1 is out of reach of shop %2").arg(aTable.left(60), FScope.Shop()));
        return *reach;
    }

    // A table read in FROM or JOIN at k: confined to its rows. Returns the index after the name.
    int ReadRef(int k) {
        while (k < Count() && (Sig(k).IsWord("lateral") || Sig(k).IsWord("only"))) ++k;
        // A "(" here is a sub-query, which Walk enters as a new level.
        if (k >= Count() || Sig(k).IsPunct('(')) return k;
        QString table;
        bool cte = false;
        const int end = TableName(k, table, cte);
        // A CTE is not confined here; its body, earlier in the text, is walked as a read.
        if (cte) return end;
        const TTableReach& reach = ReachOf(table);
        if (reach.Read == TRowReach::None)
            Refuse(QStringLiteral("shop %1 may not read table %2").arg(FScope.Shop(), table.left(60)));
        if (reach.Read == TRowReach::All) return end;
        // An alias follows when the next significant token is AS or an identifier; without one,
        // the table's name is added after the sub-select so that qualified column references still
        // resolve.
        bool alias = false;
        if (end < Count()) {
            const TToken& next = Sig(end);
            alias = next.IsWord("as") || (IsIdent(next) && !next.IsWord("as"));
        }
        QString original;
        // The name's raw tokens, dots and any spaces included, are gathered into the first piece
        // and the rest are cleared. With Own reach and shop column F_SHOPID, "from orders where"
        // becomes "from (select * from orders where F_SHOPID = <shop parameter>) orders where".
        for (int i = FSig[static_cast<std::size_t>(k)]; i <= FSig[static_cast<std::size_t>(end - 1)]; ++i) {
            original += FTokens[static_cast<std::size_t>(i)].Text;
            if (i != FSig[static_cast<std::size_t>(k)]) FOut[static_cast<std::size_t>(i)].clear();
        }
        Out(k) = QStringLiteral("(select * from ") + original + QStringLiteral(" where ") +
                 Condition(reach.ShopColumn, reach.Read) + QStringLiteral(")") +
                 (alias ? QString() : QStringLiteral(" ") + table);
        return end;
    }

    // The generic walk over [aFrom, aTo): levels of parentheses, CTE names, and the table references of
    // every FROM list.
    void Walk(int aFrom, int aTo) {
        for (int k = aFrom; k < aTo;) {
            TLevel& level = FLevels.back();
            const TToken& t = Sig(k);
            // ExpectRef applies to the very next significant token only; a "(" there falls through
            // to open a level for the sub-query.
            if (level.ExpectRef) {
                level.ExpectRef = false;
                if (!t.IsPunct('(')) {
                    k = ReadRef(k);
                    continue;
                }
            }
            if (t.IsPunct('(')) {
                FLevels.push_back({});
                ++k;
                continue;
            }
            // A ")" with only the base level open is refused rather than popping that level.
            if (t.IsPunct(')')) {
                if (FLevels.size() < 2) Refuse(QStringLiteral("unbalanced parentheses"));
                FLevels.pop_back();
                ++k;
                continue;
            }
            // The first CTE name follows WITH [RECURSIVE]. Later names follow commas while InWith
            // is set on this level, including commas met after a CTE body's ")" brings the walk
            // back here.
            if (t.IsWord("with")) {
                level.InWith = true;
                ++k;
                if (k < aTo && Sig(k).IsWord("recursive")) ++k;
                k = CteName(k);
                continue;
            }
            if (level.InWith && t.IsPunct(',') && FLevels.size() >= 1) {
                k = CteName(k + 1);
                continue;
            }
            // A SELECT starts a new query at this level and ends any WITH list.
            if (t.IsWord("select")) {
                level.SawSelect = true;
                level.InFrom = false;
                level.InWith = false;
            } else if (t.IsWord("from")) {
                // "IS DISTINCT FROM" is a comparison, not a FROM clause.
                const bool distinct = k > 0 && Sig(k - 1).IsWord("distinct");
                if (level.SawSelect && !distinct) {
                    level.InFrom = true;
                    level.ExpectRef = true;
                }
            } else if (t.IsWord("join") || t.IsWord("apply")) {
                // JOIN and APPLY are accepted only where a FROM list is open at the same level.
                if (!level.InFrom) Refuse(QStringLiteral("JOIN outside a FROM list"));
                level.ExpectRef = true;
            } else if (t.IsPunct(',')) {
                if (level.InFrom) level.ExpectRef = true;
            } else if (t.IsWord("where") || t.IsWord("group") || t.IsWord("order") || t.IsWord("having") ||
                       t.IsWord("limit") || t.IsWord("offset") || t.IsWord("union") || t.IsWord("except") ||
                       t.IsWord("intersect") || t.IsWord("window") || t.IsWord("fetch") ||
                       t.IsWord("returning")) {
                level.InFrom = false;
            }
            ++k;
        }
        // More than one level left means an unclosed "("; an expected reference at the end means
        // input like "select * from".
        if (FLevels.size() != 1) Refuse(QStringLiteral("unbalanced parentheses"));
        if (FLevels.back().ExpectRef) Refuse(QStringLiteral("a table name was expected at the end"));
    }

    // A CTE definition at k ("name [(columns)] AS (..."): its name joins the names of the current level.
    int CteName(int k) {
        if (k >= Count() || !IsIdent(Sig(k))) return k;
        const QString name = IdentText(Sig(k));
        // A CTE may not stand in for a table of the catalogue: a reference before its definition would
        // read the real table unconfined.
        if (FScope.Reach(name))
            Refuse(QStringLiteral("the name %1 of a WITH query is a table's").arg(name.left(60)));
        FLevels.back().Ctes << name;
        return k + 1;
    }

    // The table an INSERT, UPDATE or DELETE writes, at k; its reach for the verb is checked. Returns the
    // index after the name and its alias.
    int WriteTarget(int k, TVerb aVerb) {
        QString table;
        bool cte = false;
        int end = TableName(k, table, cte, aVerb == TVerb::Insert);
        if (cte) Refuse(QStringLiteral("writing through a WITH query is not accepted"));
        // FTarget and FTargetName are read by the later checks of the statement's values and
        // WHERE.
        FTarget = &ReachOf(table);
        FTargetName = table;
        const TRowReach reach = aVerb == TVerb::Insert   ? FTarget->Insert
                                : aVerb == TVerb::Update ? FTarget->Update
                                                         : FTarget->Delete;
        if (reach == TRowReach::None)
            Refuse(QStringLiteral("shop %1 may not %2 rows of table %3")
                       .arg(FScope.Shop(),
                            aVerb == TVerb::Insert   ? QStringLiteral("add")
                            : aVerb == TVerb::Update ? QStringLiteral("change")
                                                     : QStringLiteral("delete"),
                            table.left(60)));
        // UPDATE and DELETE may alias the target: "as x" skips two tokens, and a bare identifier
        // other than SET skips one. For "delete from orders o where", the index of where is
        // returned.
        if (aVerb != TVerb::Insert && end < Count() &&
            (Sig(end).IsWord("as") || (IsIdent(Sig(end)) && !Sig(end).IsWord("set"))))
            end += Sig(end).IsWord("as") ? 2 : 1;
        return end;
    }

    // The value of a single-token expression for the shop column: true when known (null: aNull).
    bool TokenValue(const TToken& aToken, bool& aNull, QString& aValue) const {
        // Only NULL, a string literal with an optional N prefix, or a bound named parameter has a
        // known value; numbers and expressions return false.
        aNull = false;
        if (aToken.IsWord("null")) {
            aNull = true;
            return true;
        }
        if (aToken.Kind == TTokenKind::String) {
            QString s = aToken.Text;
            if (s.startsWith(u'N') || s.startsWith(u'n')) s.remove(0, 1);
            // The quotes are cut off and doubled quotes undone, so 'a''b' gives a'b.
            aValue = s.mid(1, s.size() - 2).replace(QStringLiteral("''"), QStringLiteral("'"));
            return true;
        }
        if (aToken.Kind == TTokenKind::Param) {
            // The parameter's name is the text after its first character, matched
            // case-insensitively against aParams. The first match wins, and a null or invalid
            // value counts as NULL.
            const QString name = aToken.Text.mid(1);
            for (const TSqlParam& p : FParams) {
                if (p.Name.compare(name, Qt::CaseInsensitive) != 0) continue;
                aNull = p.Value.isNull() || !p.Value.isValid();
                aValue = aNull ? QString() : p.Value.toString();
                return true;
            }
        }
        return false;
    }

    void CheckShopValue(int aFrom, int aTo, TRowReach aReach, const char* aWhat) {
        bool isNull = false;
        QString value;
        // The value must be exactly one token, so an expression such as 'S1' || '' is refused even
        // when it equals the shop.
        if (aTo - aFrom != 1 || !TokenValue(Sig(aFrom), isNull, value))
            Refuse(QStringLiteral("the %1 of %2 in table %3 must be a plain value")
                       .arg(QLatin1String(aWhat), FTarget->ShopColumn, FTargetName.left(60)));
        if (!ShopValueInReach(aReach, isNull, value, FScope.Shop()))
            Refuse(QStringLiteral("shop %1 may not write %2 = %3 into table %4 (it may write %5 rows)")
                       .arg(FScope.Shop(), FTarget->ShopColumn,
                            isNull ? QStringLiteral("NULL") : QStringLiteral("\"%1\"").arg(value.left(40)),
                            FTargetName.left(60), ReachText(aReach)));
    }

    bool IsShopColumn(const TToken& aToken) const {
        return IsIdent(aToken) && !FTarget->ShopColumn.isEmpty() &&
               IdentText(aToken).compare(FTarget->ShopColumn, Qt::CaseInsensitive) == 0;
    }

    // The SET list from k to the WHERE: an assignment of the shop column must keep the row in reach.
    void CheckAssignments(int k) {
        // Runs i up to Count() so the last item is judged at the statement's end. Only top-level
        // commas and WHERE end an item, so commas inside a function call do not.
        int depth = 0;
        int itemStart = k;
        for (int i = k; i <= Count(); ++i) {
            const bool end = i == Count() || (depth == 0 && (Sig(i).IsWord("where") || Sig(i).IsPunct(',')));
            if (i < Count() && depth == 0 && (Sig(i).IsWord("from") || Sig(i).IsWord("returning")))
                Refuse(QStringLiteral("UPDATE ... %1 is not accepted").arg(Sig(i).Text.toUpper()));
            if (end) {
                // "column = value"; a qualified column ("t.F_SHOPID") names its last part.
                int c = itemStart;
                while (c + 2 < i && Sig(c + 1).IsPunct('.')) c += 2;
                if (c < i && IsShopColumn(Sig(c))) {
                    if (c + 1 >= i || !Sig(c + 1).IsPunct('='))
                        Refuse(QStringLiteral("a malformed SET list"));
                    // With reach All any new shop value is allowed, so the value is not read.
                    if (FTarget->Update != TRowReach::All)
                        CheckShopValue(c + 2, i, FTarget->Update, "new value");
                }
                if (i == Count() || Sig(i).IsWord("where")) break;
                itemStart = i + 1;
                continue;
            }
            if (Sig(i).IsPunct('(')) ++depth;
            if (Sig(i).IsPunct(')')) --depth;
        }
    }

    // The WHERE of an UPDATE or DELETE, searched from k at the statement's level: confined to the rows in
    // reach, and its own sub-queries walked as reads.
    void ConfineWhere(int k, TVerb aVerb) {
        const TRowReach reach = aVerb == TVerb::Update ? FTarget->Update : FTarget->Delete;
        int where = -1;
        int depth = 0;
        // Depth counts parentheses, so words inside sub-queries are left to Walk; the first WHERE
        // at depth 0 is the statement's own.
        for (int i = k; i < Count(); ++i) {
            if (Sig(i).IsPunct('(')) ++depth;
            if (Sig(i).IsPunct(')')) --depth;
            if (depth != 0) continue;
            if (where < 0 && Sig(i).IsWord("where")) where = i;
            if (Sig(i).IsWord("order") || Sig(i).IsWord("limit") || Sig(i).IsWord("returning") ||
                Sig(i).IsWord("option") || Sig(i).IsWord("output") || Sig(i).IsWord("from"))
                Refuse(QStringLiteral("%1 in this statement is not accepted").arg(Sig(i).Text.toUpper()));
        }
        for (int i = k; i < Count(); ++i)
            if (IsWriteWord(Sig(i)))
                Refuse(QStringLiteral("\"%1\" is not accepted here").arg(Sig(i).Text.left(30)));
        // Sub-queries in the SET list and the WHERE are confined as reads before the target's own
        // condition is added.
        Walk(k, Count());
        if (reach == TRowReach::All) return;
        const QString condition = Condition(FTarget->ShopColumn, reach);
        if (where < 0) {
            // The condition goes onto the last significant token's piece, before any trailing
            // comment, so a closing line comment cannot swallow it.
            Out(Count() - 1) += QStringLiteral(" where ") + condition;
        } else {
            if (where + 1 >= Count()) Refuse(QStringLiteral("WHERE without a condition"));
            // The existing condition is wrapped in parentheses: "where a = 1 or b = 2" becomes
            // "where (a = 1 or b = 2) and F_SHOPID = <shop parameter>", so its OR cannot reach
            // rows outside the shop.
            Out(where + 1).prepend(u'(');
            Out(Count() - 1) += QStringLiteral(") and ") + condition;
        }
    }

    // The rows an INSERT adds, from k (after the table name): each one's shop column must be in reach.
    void CheckInsert(int k) {
        const TRowReach reach = FTarget->Insert;
        // shopIndex is the shop column's position in the column list, or -1 when it is not listed;
        // columns counts the listed names.
        int shopIndex = -1;
        int columns = 0;
        if (k < Count() && Sig(k).IsPunct('(')) {
            ++k;
            for (; k < Count() && !Sig(k).IsPunct(')'); ++k) {
                if (Sig(k).IsPunct(',')) continue;
                if (!IsIdent(Sig(k))) Refuse(QStringLiteral("a malformed column list"));
                if (IsShopColumn(Sig(k))) shopIndex = columns;
                ++columns;
            }
            if (k >= Count()) Refuse(QStringLiteral("a malformed column list"));
            ++k;
        }
        const auto checkDefault = [&] {
            if (reach != TRowReach::All && !ShopValueInReach(reach, true, QString(), FScope.Shop()))
                Refuse(QStringLiteral("shop %1 may only add rows of its own to table %2 (%3 is missing)")
                           .arg(FScope.Shop(), FTargetName.left(60), FTarget->ShopColumn));
        };
        // DEFAULT VALUES is judged as a NULL shop value, so it passes only with a reach that takes
        // NULL, or All.
        if (k < Count() && Sig(k).IsWord("default")) {
            checkDefault();
            return;
        }
        if (k >= Count() || !Sig(k).IsWord("values")) {
            // INSERT ... SELECT: the new rows cannot be judged here.
            if (reach != TRowReach::All)
                Refuse(QStringLiteral("INSERT into table %1 must list its values").arg(FTargetName.left(60)));
            // The SELECT is still walked as a read, so its own tables are confined.
            for (int i = k; i < Count(); ++i)
                if (IsWriteWord(Sig(i)))
                    Refuse(QStringLiteral("\"%1\" is not accepted here").arg(Sig(i).Text));
            Walk(k, Count());
            return;
        }
        // Without a column list, the shop value's position is unknown.
        if (shopIndex < 0 && columns == 0 && reach != TRowReach::All)
            Refuse(QStringLiteral("INSERT into table %1 must name its columns").arg(FTargetName.left(60)));
        // A column list without the shop column is judged as NULL, like DEFAULT VALUES.
        if (shopIndex < 0) checkDefault();
        ++k;
        // Tuples "(v, v, ...)" separated by commas; a value is read at the shop column's position.
        int i = k;
        while (i < Count()) {
            if (!Sig(i).IsPunct('(')) break;
            int depth = 1;
            int column = 0;
            int valueStart = i + 1;
            int j = i + 1;
            // Each value ends at a comma at depth 1 or at the tuple's closing ")" (depth 0). With
            // shopIndex 0, "('S1', 5), (:s, 6)" checks 'S1' and :s; a shopIndex of -1 never
            // matches.
            for (; j < Count() && depth > 0; ++j) {
                const TToken& t = Sig(j);
                if (t.IsPunct('(')) ++depth;
                if (t.IsPunct(')')) --depth;
                if ((depth == 1 && t.IsPunct(',')) || depth == 0) {
                    if (column == shopIndex && reach != TRowReach::All)
                        CheckShopValue(valueStart, j, reach, "value");
                    ++column;
                    valueStart = j + 1;
                }
            }
            if (depth != 0) Refuse(QStringLiteral("unbalanced parentheses"));
            i = j;
            if (i < Count() && Sig(i).IsPunct(',')) {
                ++i;
                continue;
            }
            break;
        }
        // After the values only "ON CONFLICT ... DO NOTHING" (a row that exists stays as it is).
        if (i < Count()) {
            bool nothing = false;
            if (Sig(i).IsWord("on") && i + 1 < Count() && Sig(i + 1).IsWord("conflict")) {
                // DO NOTHING must be the last two tokens, so ON CONFLICT ... DO UPDATE is refused.
                for (int j = i; j + 1 < Count(); ++j)
                    if (Sig(j).IsWord("do") && Sig(j + 1).IsWord("nothing") && j + 2 == Count())
                        nothing = true;
            }
            if (!nothing)
                Refuse(
                    QStringLiteral("\"%1\" after the values of an INSERT is not accepted").arg(Sig(i).Text));
        }
        // A SELECT or write word anywhere from VALUES on is refused, ON CONFLICT part included.
        for (int j = k; j < Count(); ++j)
            if (IsWriteWord(Sig(j)) || Sig(j).IsWord("select"))
                Refuse(
                    QStringLiteral("\"%1\" inside the values of an INSERT is not accepted").arg(Sig(j).Text));
    }

    std::vector<TToken> FTokens;
    // Indexes into FTokens of the significant tokens, without a dropped trailing ";".
    std::vector<int> FSig;
    // One output piece per entry of FTokens, at the same index.
    std::vector<QString> FOut;
    const TSqlParams& FParams;
    const TRowScope& FScope;
    TDriverKind FKind;
    std::vector<TLevel> FLevels;
    // Set by WriteTarget to an entry of FScope; null in a read.
    const TTableReach* FTarget = nullptr;
    QString FTargetName;
    bool FUsesShop = false;
    // The FTokens index of the dropped ";", or -1.
    int FDropped = -1;
};

}  // namespace

// Own gives "col = <shop>"; any other reach gives "(col = <shop> or col is null)", so rows without
// a shop value are included. With aPositional the shop is "?", otherwise the named
// kScopeShopParam.
QString ScopeCondition(const QString& aColumn, TRowReach aReach, bool aPositional) {
    const QString shop =
        aPositional ? QStringLiteral("?") : QStringLiteral(":") + QLatin1String(kScopeShopParam);
    if (aReach == TRowReach::Own) return aColumn + QStringLiteral(" = ") + shop;
    return QStringLiteral("(%1 = %2 or %1 is null)").arg(aColumn, shop);
}

bool ShopValueInReach(TRowReach aReach, bool aIsNull, const QString& aValue, const QString& aShop) {
    switch (aReach) {
        case TRowReach::None:
            return false;
        case TRowReach::All:
            return true;
        case TRowReach::OwnAndShared:
            // OwnAndShared takes NULL, and otherwise falls through to the Own comparison.
            if (aIsNull) return true;
            [[fallthrough]];
        case TRowReach::Own: {
            if (aIsNull) return false;
            QString value = aValue;
            while (value.endsWith(u' ')) value.chop(1);
            QString shop = aShop;
            while (shop.endsWith(u' ')) shop.chop(1);
            return !value.isEmpty() && value == shop;
        }
    }
    return false;
}

TScopedStatement ScopeStatement(const QString& aSql, const TSqlParams& aParams, const TRowScope& aScope,
                                TDriverKind aKind) {
    // A fresh scoper per call; it refers to aParams and aScope only while Run runs.
    return TScoper(aSql, aParams, aScope, aKind).Run();
}

}  // namespace nuv::db
