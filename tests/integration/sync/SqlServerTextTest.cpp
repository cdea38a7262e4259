// The business statements as SQL Server receives them: the catalogue's methods run against a real nuvhq
// (its reads and deletes at headquarters) and on the shop's database (the local forms and the shop's own
// members), and every statement they send is taken as written (SQL Server text, which the SQL Server dialect
// passes on verbatim) and checked for T-SQL shape.
#include <gtest/gtest.h>
#include "TestEngine.h"

#include "HqFixture.h"
#include "data/EngineContextUnt.h"
#include "jobs/BusinessDataRuleUnt.h"
#include "jobs/SynMicroPayUnt.h"
#include "jobs/SynMoneyLogUnt.h"
#include "jobs/SynUploadUpdateLogUnt.h"
#include "platform/db/SqlDialect.h"
#include "platform/db/SqlLexer.h"
#include "platform/db/StatementFaults.h"
#include "sync/AwokeRulesUnt.h"
#include "sync/SynServerRuleUnt.h"
#include "util/NuvException.h"

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace nuv::test {
namespace {

using db::detail::TToken;
using db::detail::TTokenKind;

// A statement exactly as the written-statement hook reported it: the text and the parameters bound
// to it.
struct TStatement {
    QString Text;
    db::TSqlParams Params;
};

// Words of SQLite and PostgreSQL that SQL Server does not know (or reads differently), and functions that
// it spells otherwise (LEN, SUBSTRING, ISNULL, GetDate(), DateDiff...).
const char* const kForeignWords[] = {
    "limit",        "ilike",        "returning",    "glob",         "regexp",   "pragma",    "true",
    "false",        "nulls",        "interval",     "substr",       "strftime", "julianday", "ifnull",
    "length",       "instr",        "printf",       "date_trunc",   "to_char",  "to_date",   "localtimestamp",
    "current_date", "current_time", "group_concat", "autoincrement"};
// Words that are T-SQL types or parts but SQLite/PostgreSQL functions when called.
const char* const kForeignCalls[] = {"date", "datetime", "time", "now", "extract", "random", "trim"};

// The finding names the offending token, for example Problem(token "limit", "not T-SQL") gives:
// not T-SQL at "limit".
QString Problem(const TToken& aToken, const QString& aWhat) {
    return aWhat + QStringLiteral(" at \"") + aToken.Text + u'"';
}

// Why the text is no T-SQL statement of the system's shape, or empty. The checked identifiers of the
// catalogue come quoted for the connection's dialect ("T_X" here, [T_X] on SQL Server): double quotes pass.
QString TsqlProblem(const TStatement& aStatement) {
    // Blank tokens are dropped so that neighbours such as "top" and "5", or a word and its "(",
    // sit next to each other.
    std::vector<TToken> t;
    for (const TToken& tok : db::detail::Tokenize(aStatement.Text, db::TDriverKind::SqlServer))
        if (!tok.IsBlank()) t.push_back(tok);
    bool fetch = false;
    // A first pass only notes whether FETCH occurs anywhere in the statement. OFFSET is then
    // accepted whenever the statement has one, wherever it stands.
    for (const TToken& tok : t) fetch = fetch || tok.IsWord("fetch");
    for (size_t i = 0; i < t.size(); ++i) {
        const TToken& tok = t[i];
        // A word counts as called when "(" follows it. So "date" in cast(F_A as date) passes,
        // while date(F_A) fails.
        const bool called = i + 1 < t.size() && t[i + 1].IsPunct('(');
        // The first finding is returned, so each statement reports at most one problem.
        for (const char* word : kForeignWords)
            if (tok.IsWord(word)) return Problem(tok, QStringLiteral("not T-SQL"));
        for (const char* word : kForeignCalls)
            if (called && tok.IsWord(word)) return Problem(tok, QStringLiteral("no T-SQL function"));
        if (tok.IsWord("offset") && !fetch) return Problem(tok, QStringLiteral("OFFSET without FETCH"));
        // "||" is recognised as two "|" tokens in a row, and either order of the check's
        // conditions leaves a lone "|" alone.
        if (tok.IsPunct('|') && i + 1 < t.size() && t[i + 1].IsPunct('|'))
            return Problem(tok, QStringLiteral("|| concatenation (T-SQL: +)"));
        // The lexer yields "::" as a single punctuation token, which is why this compares the
        // whole text.
        if (tok.Kind == TTokenKind::Punct && tok.Text == u"::")
            return Problem(tok, QStringLiteral(":: cast"));
        // Quoted identifiers in double quotes or brackets pass, and only backtick quoting is
        // refused.
        if (tok.Kind == TTokenKind::QIdent && tok.Text.startsWith(u'`'))
            return Problem(tok, QStringLiteral("backtick quoting"));
        if (tok.Kind == TTokenKind::Dollar) return Problem(tok, QStringLiteral("dollar quoting"));
        // TOP must be followed by a number or "(": "top 1" and "top (5)" pass, while "top F_ID"
        // fails.
        if (tok.IsWord("top")) {
            const bool counted =
                i + 1 < t.size() && (t[i + 1].Kind == TTokenKind::Number || t[i + 1].IsPunct('('));
            if (!counted) return Problem(tok, QStringLiteral("TOP without a count"));
        }
        // Text outside ASCII in a literal must be N'...', or SQL Server reads it in the database's code page.
        if (tok.Kind == TTokenKind::String && !tok.Text.startsWith(u'N') && !tok.Text.startsWith(u'n')) {
            for (const QChar c : tok.Text)
                if (c.unicode() >= 0x80) return Problem(tok, QStringLiteral("a Unicode literal without N"));
        }
        // A parameter token such as ":id" loses its first character. The rest is matched
        // case-insensitively against the bound names: ":id" with {"id", 1} passes, and ":missing"
        // fails.
        if (tok.Kind == TTokenKind::Param) {
            const QString name = tok.Text.mid(1);
            const bool bound = std::any_of(
                aStatement.Params.begin(), aStatement.Params.end(),
                [&](const db::TSqlParam& p) { return p.Name.compare(name, Qt::CaseInsensitive) == 0; });
            if (!bound) return Problem(tok, QStringLiteral("a parameter without a value"));
        }
    }
    // An empty string means the statement raised no finding.
    return {};
}

// The texts that a value reached as a literal (it should have been bound).
bool HasLiteral(const TStatement& aStatement, const QString& aValue) {
    // Every string literal is searched for the value as a substring, so a value of "R1" also
    // matches inside 'R10'.
    for (const TToken& tok : db::detail::Tokenize(aStatement.Text, db::TDriverKind::SqlServer)) {
        if (tok.Kind != TTokenKind::String) continue;
        if (tok.Text.contains(aValue)) return true;
    }
    return false;
}

// Each text is checked with one parameter, "id", bound. That lets ":id" pass and ":missing" fail;
// the rest of the cases test syntax alone.
TEST(TsqlShape, TellsForeignSyntaxFromTheSystemsText) {
    const struct {
        const char* Sql;
        bool Ok;
    } cases[] = {
        {"select top 1 * from T_X where F_ID = :id order by F_ID", true},
        {"select top (5) F_ID from [T_X] where F_NAME like N'%店%'", true},
        {"select cast(F_A as date), substring(F_B, 1, 2) + '-' from \"T_X\"", true},
        {"select * from T_X order by F_ID offset 5 rows fetch next 5 rows only", true},
        {"select * from T_X limit 1", false},
        {"select F_A || F_B from T_X", false},
        {"select * from T_X where F_A ilike 'a%'", false},
        {"select substr(F_A, 1, 2) from T_X", false},
        {"select * from T_X where date(F_A) = '2026-03-04'", false},
        {"select F_A::int from T_X", false},
        {"select * from T_X where F_NAME = '店'", false},
        {"select * from T_X where F_ID = :missing", false},
        {"select * from T_X where F_FLAG = true", false},
        {"select ifnull(F_A, 0) from T_X", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sql);
        const QString problem = TsqlProblem({QString::fromUtf8(c.Sql), {{"id", 1}}});
        EXPECT_EQ(problem.isEmpty(), c.Ok) << problem.toStdString();
    }
}

// Both the shop's and headquarters' written-statement hooks append to FSeen under FLock. Every
// statement sent on either side is therefore collected in one list, which Take drains.
class SqlServerText : public ::testing::Test {
  protected:
    void SetUp() override {
        F.emplace(db::TDriverKind::SQLite);
        const auto keep = [this](const QString& aSql, const db::TSqlParams& aParams) {
            std::lock_guard<std::mutex> guard(FLock);
            FSeen.push_back({aSql, aParams});
        };
        F->ShopFaults().SetWritten(keep);
        F->HqFaults().SetWritten(keep);
    }
    // The hooks are cleared before the fixture is destroyed, so no statement issued during
    // teardown is recorded after the test.
    void TearDown() override {
        F->ShopFaults().SetWritten({});
        F->HqFaults().SetWritten({});
        F.reset();
    }

    // std::exchange hands back everything collected and leaves FSeen empty in one step under the
    // lock.
    std::vector<TStatement> Take() {
        std::lock_guard<std::mutex> guard(FLock);
        return std::exchange(FSeen, {});
    }

    std::optional<THqFixture> F;
    std::mutex FLock;
    std::vector<TStatement> FSeen;
};

// One group of catalogue calls, with the values that must arrive bound and the fragments that at
// least one of its statements must contain.
struct TCase {
    const char* Name;
    std::function<void(TSynServerRule&)> Run;
    // Values given to the method that must reach the database bound, never as literals.
    QStringList Bound;
    // Fragments that some statement of the case holds (the T-SQL form it must keep).
    QStringList Required;
};

const QString kStart = "2026-03-04 00:00:00";
const QString kEnd = "2026-03-04 23:59:59";
// A shop ID outside ASCII, so any path that writes it as a literal without N is caught by
// TsqlProblem.
const QString kShop = QString::fromUtf8("店一");

// For each case the collected statements are checked three ways. Each must pass TsqlProblem, come
// through the SQL Server dialect's Render unchanged, and contain none of the Bound values inside a
// literal. Each Required fragment must also appear in at least one statement.
TEST_F(SqlServerText, TheCataloguesStatementsAreTsql) {
    const std::vector<TCase> cases = {
        // Checkout upload and verification: headquarters' selections and counts.
        {"upload checks",
         [](TSynServerRule& r) {
             r.CheckIsUploadByServer("CO1");
             r.CheckIsUploadByServerByClient("CO1");
             r.CheckOutIsUpLoad("W1");
             r.ReceiveIsUpLoad("R1");
             r.GetReceiveCheckOutCountByServer("CO1");
             r.GetConsumeCheckOutCountByServer("CO1");
             r.GetConsumeWorkerCheckOutCountByServer("CO1");
             r.GetSatisfyCountByServer("W1");
             r.GetDestineCountByServer("D1");
         },
         {"CO1", "W1", "R1", "D1"},
         {"select count(*) from T_CHECKOUT where F_ID = :aCheckoutId"}},
        {"verification counts of a batch",
         [](TSynServerRule& r) { r.GetCheckoutCountsByServer("'CO1','CO2'"); },
         {"CO1", "CO2"},
         {}},
        {"verification digests of a batch, and the upload's mark that reads the checkout again",
         [this](TSynServerRule& r) {
             // The same checkout, receive, consume and worker rows go into both databases, so
             // digests on both sides have rows to read.
             for (db::TSqlConnection* conn : {&F->Hq(), &F->Shop()}) {
                 const db::TSqlParams p = {{"s", kShop}, {"c", "CO1"}, {"r", "R1"}, {"k", "K1"}, {"w", "W1"}};
                 conn->Exec(
                     "insert into T_CHECKOUT (F_ID, F_SHOPID, F_ISDATAUPLOAD, F_ISCHECKED) values (:c, :s, "
                     "0, 0)",
                     p);
                 conn->Exec("insert into T_RECEIVE (F_ID, F_SHOPID, F_CHECKOUTID) values (:r, :s, :c)", p);
                 conn->Exec("insert into T_CONSUME (F_ID, F_RECEIVEID, F_SHOPID) values (:k, :r, :s)", p);
                 conn->Exec(
                     "insert into T_CONSUMEWORKER (F_ID, F_RECEIVEID, F_CONSUMEID, F_SHOPID) values (:w, "
                     ":r, :k, :s)",
                     p);
             }
             TPacketVariant columns;
             // The local digest columns drive the server-side request, and the columns it reports
             // back are passed to the local form.
             r.GetCheckoutDigestsByServer(kShop, "'CO1','CO2'", r.GetCheckoutDigestColumnsByLocal(), columns);
             r.GetCheckoutDigestsByLocal("'CO1','CO2'", columns);
             // A fresh digest of CO1 is read so MarkUploadIfUnchanged gets a matching value. The
             // waiting state 0 equals the seeded F_ISDATAUPLOAD, so the conditional update is
             // sent.
             const TPacketVariant read = r.GetCheckoutDigestsByLocal("'CO1'", std::nullopt);
             r.MarkUploadIfUnchanged("CO1", 0, read->Value(0, u"F_DIGEST").AsString());
         },
         {kShop, "CO1", "CO2"},
         {"update T_CHECKOUT set F_ISDATAUPLOAD = 1 where F_ID = :aCheckoutId and F_ISDATAUPLOAD = "
          ":aWaitingState",
          "select * from T_WORKERQUEUESTATISTICS where F_CONSUMEWORKERID in (:i0)"}},
        {"business-day windows",
         [](TSynServerRule& r) {
             r.GetTodayCheckoutCountByServer(kShop, kStart, kEnd);
             r.GetReceiveCountByByCheckoutServer(kShop, kStart, kEnd);
             r.GetMonthGratistconsumeCountByServer(kShop, kStart, kEnd);
             r.GetTodayCheckoutDataByServerForUpLoad(kShop, kStart, kEnd);
             r.GetCheckoutIdsByServer(kShop, kStart, kEnd);
             r.GetReceiveIdsByServer(kShop, kStart, kEnd);
             r.GetGratistconsumeByServer(kShop, kStart, kEnd);
             r.GetPreMemberCheckoutDataByServerForUpLoad(kShop);
             r.GetPreNonMemberCheckoutDataByServerForUpLoad(kShop);
             r.GetNotCheckoutDataByServer(kShop);
         },
         {kShop, kStart, kEnd},
         {}},
        {"rows of one checkout for its upload",
         [](TSynServerRule& r) {
             r.GetCheckoutDataByServerForUpLoad("CO1");
             r.GetReceiveDataForUpLoadByServerByID("R1");
             r.GetReceiveDataForUpLoadByServerByCheckoutID("CO1");
             r.GetCheckoutPaymentDataByServerForUpLoad("CO1");
             r.GetCreditDataForUpLoadByServer("CO1");
             r.GetCheckoutRowsForUpLoadByServer("CO1", std::nullopt);
             r.GetReceivePrepayFromRemote("'R1'");
         },
         {"CO1", "R1"},
         {}},
        {"rows by ID list",
         [](TSynServerRule& r) {
             r.GetConsumeDataByServerForUpLoad("'R1','R2'");
             r.GetGratistConsumeDataByServerForUpLoad("'R1','R2'");
             r.GetTeaBillDataByServerForUpLoad("'R1','R2'");
             r.GetConsumeWorkerDataByServerForUpLoad("'R1','R2'");
             r.GetBathAmountDataByServerForUpLoad("'K1','K2'");
             r.GetCCHDataByServerForUpLoad("'K1','K2'");
             r.GetOverNightAmountDataByServerForUpLoad("'K1','K2'");
             r.GetWQSDataByServerForUpLoad("'W1'");
             r.GetWQSHDataByServerForUpLoad("'W1'");
             r.GetTicketDataForUpLoadByServer("'T1','T2'");
             r.GetWeiXinPayDataForUpLoadByServer("'X1'");
             // ID lists arrive as quoted comma-separated text. The Required fragment "in (:aIDS0,
             // :aIDS1)" shows they are split into one bound parameter per ID.
             r.GetMergeDataByServerByTable("T_TICKET", "F_CHECKOUTID", "'CO1'", "'T1'");
             r.GetDataByServerByTableByIDSByReceiveId("T_CONSUME", "F_ID", "'K1'", "R1");
         },
         {"R1", "R2", "K1", "K2", "W1", "T1", "T2", "X1", "CO1"},
         {"in (:aIDS0, :aIDS1)"}},
        {"base-table reads",
         [](TSynServerRule& r) {
             r.GetServerDataByTableName("T_GOODS");
             r.GetServerDataByTableNameAndShopID("T_ROOM", kShop);
             r.GetSynServerDataByTableAndKey("T_GOODS", "F_ID", "G1");
             r.GetCheckShopSynServerDataByTableAndKey("T_ROOM", "F_ID", "RM1", kShop);
             r.GetDataForServerByTable("T_TICKET", "F_CHECKOUTID", "CO1");
             r.GetDataForUpLoadByServerByTable("T_TICKET", "F_CHECKOUTID", "CO1");
             r.GetRoomDataByServer(kShop);
             r.GetHandBrandDataByServer(kShop);
             r.GetWorkerQueueDataByShopIDByServer(kShop);
             r.GetClientByServerByID("C1");
             r.GetMemberByTimeByForUpload("'C1'");
         },
         {kShop, "G1", "RM1", "CO1", "C1"},
         {}},
        {"deletes by key and ID list",
         [](TSynServerRule& r) {
             r.DelDataByServerByTableByID("T_TICKET", "F_ID", "T1");
             r.DelDataByServerByTableByIDS("T_CONSUME", "F_RECEIVEID", "'R1','R3'");
             r.DeleteWorkerQueueDataByServer(kShop);
             r.DeleteSatisfyCardDataByServer(kShop);
             r.DelDataByLocalByTableByID("T_TICKET", "F_ID", "T1");
             r.DelDataByLocalByTableByIDS("T_CONSUME", "F_RECEIVEID", "'R1','R3'");
             r.DeleteWorkerQueueDataByLocal(kShop);
             // The count 5 appears as a plain number after TOP, which the Required fragment
             // "(select top 5 F_ID from T_UPDATELOG" pins.
             r.DeleteUpdateLogByLocal(kShop, 5);
         },
         {"T1", "R1", "R3", kShop},
         {"delete from", "(select top 5 F_ID from T_UPDATELOG"}},
        // The shop's old checkouts go as one script of literals: Unicode ones must stay Unicode.
        {"deletes of old checkouts",
         [](TSynServerRule& r) { r.DeleteCheckOutDataByDateTimeForLocal(kShop, "2026-01-01 00:00:00"); },
         {},
         {"F_SHOPID = N'" + kShop + "'"}},
        {"reminders",
         [](TSynServerRule& r) {
             r.LoadServerAworkCheckoutData(kShop, true);
             r.LoadServerDisposeData(kShop, "2026-03");
             r.LoadServerAwokeArrearageData(kStart, kEnd, kShop);
             r.LoadServerAwokeCardChangeData(kStart, kEnd, 3, kShop);
             r.LoadServerAwokeMemberIdeaData(kStart, kEnd, kShop);
             r.LoadServerAwokeWorkerLeaveData(3, kShop);
             r.LoadServerAworkClientBirthdayData("03-01", "03-07", "01-20", "01-27", kShop);
             r.LoadServerAworkClientCommemorateData("2026-03-04", "2026-03-10");
             r.LoadServerAworkClientConsumeCountData(kStart, kEnd, kShop, 3);
             r.LoadServerAworkClientMatureData("2026-03-01", "2026-03-31");
             r.LoadServerAworkClientNotComeDaysData(kStart, kEnd, kShop);
             r.LoadServerAworkClientVisitData("2026-03-05", kShop);
             r.LoadServerAworkDyeBurnData(kShop, kStart, kEnd);
             r.LoadServerAworkExpensesData(kShop, 7);
             r.LoadServerAworkLastCheckOutDateTimeData(kShop);
             r.LoadServerAworkLastSupplementDateTimeData(kShop);
             r.LoadServerAworkNoticeData(kShop, kStart, QString::fromUtf8("公告"));
             r.LoadServerAworkPromotionData(kShop);
             r.LoadServerAworkStorageLessData(kShop);
             r.LoadServerAworkTalkData(kShop, 3);
             r.LoadServerAworkWorkerBirthdayData("03-04", "03-04", "", "", kShop);
             r.LoadServerAworkWorkerCommemorateData("03-04", "03-05", kShop);
             r.LoadServerAworkWorkerDimissionData("2026-03-01", "2026-03-04");
             r.LoadServerAworkWorkerYearData(kShop);
         },
         {kShop, kStart, kEnd, QString::fromUtf8("公告"), "2026-03"},
         {}},
        {"the shop's selections to upload",
         [](TSynServerRule& r) {
             r.GetNonMemberCheckoutDataForUpLoad();
             r.GetPreMemberCheckoutDataForUpLoad();
             r.GetMemberCheckoutDataForUnChecked();
             r.GetSatisfyCardDataForUnChecked();
             r.GetCheckoutDataForUpLoad("CO1");
             r.GetReceiveDataForUpLoad("CO1");
             r.GetConsumeDataForUpLoad("'R1'");
             r.GetTicketDataForUpLoadByLocal("CO1");
             r.GetTodayCheckoutCountByLocal(kShop, kStart, kEnd);
             r.GetCheckoutIdsByLocal(kShop, kStart, kEnd);
             r.GetCheckoutCountsByLocal("'CO1','CO2'");
             r.MarkCheckedList("'CO1','CO2'");
             r.MarkUpload("CO1");
         },
         {kShop, "CO1", "CO2", "R1"},
         {}},
    };
    // One rule serves all cases, so a connection set up by one case is reused by the next.
    TSynServerRule rule;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Statements left over from seeding or from the previous case are discarded.
        Take();
        // A thrown call is recorded as a failure, but the statements sent before it are still
        // checked.
        try {
            c.Run(rule);
        } catch (const std::exception& e) {
            ADD_FAILURE() << ExceptionMessage(e).toStdString();
        }
        const std::vector<TStatement> seen = Take();
        // Without this, a case that sent nothing would pass every check below.
        EXPECT_FALSE(seen.empty()) << "no statement ran";
        for (const TStatement& s : seen) {
            SCOPED_TRACE(s.Text.toStdString());
            const QString problem = TsqlProblem(s);
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
            // The SQL Server dialect must pass the text on verbatim, so what was checked is what
            // SQL Server receives.
            EXPECT_EQ(db::TSqlDialect(db::TDriverKind::SqlServer).Render(s.Text), s.Text);
            for (const QString& value : c.Bound)
                EXPECT_FALSE(HasLiteral(s, value)) << "a literal of " << value.toStdString();
        }
        // Fragments are matched as case-insensitive substrings over all statements of the case.
        for (const QString& fragment : c.Required) {
            const bool held = std::any_of(seen.begin(), seen.end(), [&](const TStatement& s) {
                return s.Text.contains(fragment, Qt::CaseInsensitive);
            });
            EXPECT_TRUE(held) << "no statement holds " << fragment.toStdString();
        }
    }
}

// The upload jobs outside the catalogue pick the shop's rows by its ID: a Chinese ID must reach SQL Server
// as a Unicode literal.
TEST_F(SqlServerText, TheUploadJobsPickTheShopsRowsByAUnicodeLiteral) {
    // The changed-bills job picks rows by the engine's current shop rather than kShop, so its
    // expected ID is read here.
    const QString current = TEngineContext::Require().CurrentShopID();
    const struct {
        const char* Name;
        std::function<void()> Run;
        QString Shop;
    } jobs[] = {
        {"money log", [] { TUploadMoneyLog().UploadData(kShop); }, kShop},
        {"micro-pay", [] { TSynMicroPay().UploadData(kShop); }, kShop},
        {"update log", [] { TUploadUpdateLog().UploadData(kShop); }, kShop},
        {"changed bills", [] { TBusinessDataRule().DownLoadChangedBillData(); }, current},
    };
    for (const auto& job : jobs) {
        SCOPED_TRACE(job.Name);
        Take();
        try {
            job.Run();
        } catch (const std::exception& e) {
            ADD_FAILURE() << ExceptionMessage(e).toStdString();
        }
        const std::vector<TStatement> seen = Take();
        // Every statement of a job must pass TsqlProblem. Bound values are not checked here,
        // because these jobs are expected to write the shop ID as a literal.
        for (const TStatement& s : seen) EXPECT_EQ(TsqlProblem(s), QString()) << s.Text.toStdString();
        EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const TStatement& s) {
            // The shop ID must appear as an N-prefixed literal in an equality on F_SHOPID.
            return s.Text.contains("F_SHOPID = N'" + job.Shop + "'");
        })) << "no statement picks the shop's rows";
    }
}

}  // namespace
}  // namespace nuv::test
