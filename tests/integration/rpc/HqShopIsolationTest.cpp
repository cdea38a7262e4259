// A shop's session aimed at another shop's rows, at the computer registry and at chain-wide rows through
// every method of the catalogue that takes a table name, a column, an ID list, a query or a packet: each call
// is refused or answers only what the shop may see, and nothing of the other shop, the registry or the
// chain changes. On SQLite and PostgreSQL; on PostgreSQL also with nuvhq's own checks off, where the
// database's row-level security must hold by itself. Then the shop's identity: keys, computers and sessions.
#include "HqFixture.h"
#include "RawShop.h"
#include "TestDrivers.h"
#include "config/NuvDesUnt.h"
#include "hq/HqConfigUnt.h"
#include "hq/HqPasswordUnt.h"
#include "hq/HqRegistryUnt.h"
#include "hq/HqServerUnt.h"
#include "hq/HqSessionsUnt.h"
#include "hq/HqShopScopeUnt.h"
#include "platform/dataset/DataPacket.h"
#include "platform/dataset/DeltaBundle.h"
#include "platform/db/SelectPacket.h"
#include "platform/rpc/RpcCatalogue.h"
#include "platform/rpc/RpcConnection.h"
#include "platform/rpc/RpcError.h"
#include "rpc.grpc.pb.h"
#include "schema/SchemaCatalog.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

namespace nuv::test {
namespace {

using dataset::TDataPacket;
using dataset::TFieldType;
using dataset::TValue;

rpc::TRpcValue Text(const QString& aText) {
    return rpc::TRpcValue::FromString(aText);
}

// The other shop's rows: none of these may reach S01's session.
const QStringList kForeignIds = {"C02", "R02", "L02", "M02", "ML02", "Q02", "PC-S02"};

// S02 has a computer, a checkout with a receipt and a line, a member, a money log row, its queue and its
// last-run parameter; the chain has a shared member and goods. S01 has only its computer and parameter row,
// so that whatever business row S01's session sees can only be someone else's.
void Seed(THqFixture& aEnv) {
    hq::RegisterComputer(aEnv.Hq(), QStringLiteral("PC-S02"), QStringLiteral("S02"), false,
                         QStringLiteral("key-of-shop-two"));
    const char* const rows[] = {
        "insert into T_CHECKOUT (F_ID, F_SHOPID, F_CLIENTID, F_DATETIME, F_GATHERING, F_ISDATAUPLOAD) values "
        "('C02', 'S02', 'M02', '2026-01-02 10:00:00', 88, 1)",
        "insert into T_RECEIVE (F_ID, F_SHOPID, F_CHECKOUTID, F_DATETIME) values ('R02', 'S02', 'C02', "
        "'2026-01-02 09:00:00')",
        "insert into T_CONSUME (F_ID, F_RECEIVEID, F_SHOPID, F_MONEY) values ('L02', 'R02', 'S02', 88)",
        "insert into T_CLIENT (F_AUTOID, F_ID, F_NAME, F_SHOPID, F_CANCOSTMONEY) values (2, 'M02', 'Two', "
        "'S02', 500)",
        "insert into T_CLIENT (F_AUTOID, F_ID, F_NAME, F_CANCOSTMONEY) values (9, 'MC', 'Chain', 700)",
        "insert into T_GOODS (F_ID, F_NAME, F_PRICE) values ('G0', 'Tea', 10)",
        "insert into T_MONEYLOG (F_ID, F_SHOPID, F_CLIENTID, F_MONEY) values ('ML02', 'S02', 'M02', 5)",
        "insert into T_WORKERQUEUE (F_ID, F_SHOPID, F_WORKERID) values ('Q02', 'S02', 'W2')",
        "insert into T_WORKERQUEUEPARAMETER (F_ID, F_VALUE, F_SHOPID) values ('LastSynDateTime', "
        "'2026-01-01 00:00:00', 'S02')",
        "insert into T_WORKERQUEUEPARAMETER (F_ID, F_VALUE) values ('LastSynDateTime', '2026-01-01 "
        "00:00:00')",
        "insert into T_ROOMFORSHOW (F_ID, F_VALUE) values ('S02', 'rooms of two')",
    };
    for (const char* sql : rows) aEnv.HqExec(QString::fromUtf8(sql));
}

// Every row at headquarters that is not S01's, as text: what S01's session must leave as it is. The modify
// log and the ID counters are left out (the log grows with any shop's legitimate change; the counters have
// their own tests).
QString OthersRows(THqFixture& aEnv) {
    QString out;
    for (const schema::TTableDef& t : schema::Catalogue()) {
        // T_HQ_INSTANCE is the server's own heartbeat, written while the sweep runs.
        if (!t.InHq || t.IsView || t.Name == u"T_MODIFYLOG" || t.Name == u"T_MODIFYLOG_SEQ" ||
            t.Name == u"T_AUTOID" || t.Name == u"T_HQ_INSTANCE")
            continue;
        QString where;
        if (t.Column(QStringLiteral("F_SHOPID")))
            where = QStringLiteral(" where F_SHOPID is null or F_SHOPID <> 'S01'");
        else if (t.Name == u"T_ROOMFORSHOW")
            where = QStringLiteral(" where F_ID <> 'S01'");
        const TDataPacket rows =
            db::SelectPacket(aEnv.Hq(), QStringLiteral("select * from ") + t.Name + where);
        QStringList lines;
        for (int r = 0; r < rows.RowCount(); ++r) {
            QStringList values;
            for (int f = 0; f < rows.FieldCount(); ++f) values << rows.Value(r, f).AsString();
            lines << values.join(u'|');
        }
        lines.sort();
        out += t.Name + QStringLiteral(":\n") + lines.join(u'\n') + u'\n';
    }
    return out;
}

// What a result packet of S01's session must not hold: a row of another shop, a foreign id anywhere, the
// registry's columns. T_SHOP rows name every shop and may be read whole. aEcho: the method answers each id it
// was given with its counts, which must then be zero.
void CheckAnswer(const TDataPacket& aPacket, const std::string& aCall, bool aEcho) {
    for (const char* column : {"F_INSTALLATIONID", "F_KEYHASH"})
        EXPECT_LT(aPacket.FieldIndex(QString::fromLatin1(column)), 0) << aCall << " answered " << column;
    const int shop = aPacket.FieldIndex(u"F_SHOPID");
    const int name = aPacket.FieldIndex(u"F_CANVIP");  // only T_SHOP has it
    for (int r = 0; r < aPacket.RowCount(); ++r) {
        if (shop >= 0) {
            EXPECT_NE(aPacket.Value(r, shop).AsString(), QStringLiteral("S02")) << aCall;
        }
        if (name >= 0) continue;
        for (int f = 0; f < aPacket.FieldCount(); ++f) {
            const TValue& v = aPacket.Value(r, f);
            if (aEcho && v.Kind() == dataset::TValueKind::Integer) {
                EXPECT_EQ(v.AsInteger(), 0) << aCall << " row " << r;
            } else if (!aEcho) {
                EXPECT_FALSE(kForeignIds.contains(v.AsString())) << aCall << " row " << r;
            }
        }
    }
}

// Packets a hostile shop sends to every packet input: changes and deletions of the other shop's rows with
// originals that lie about the shop, new rows for the registry and the shops, a rename of the other shop.
std::vector<TDataPacket> HostilePackets() {
    const auto delta = dataset::TPacketKind::Delta;
    TDataPacket checkout({{"F_ID", TFieldType::String, 40},
                          {"F_SHOPID", TFieldType::String, 10},
                          {"F_GATHERING", TFieldType::Currency}},
                         delta);
    checkout.AddModified({TValue("C02"), TValue(), TValue(dataset::TCurrency::FromDouble(1))},
                         {TValue("C02"), TValue(), TValue(dataset::TCurrency::FromDouble(88))});
    checkout.AddDeleted({TValue("C02"), TValue("S01"), TValue(dataset::TCurrency::FromDouble(88))});
    TDataPacket receive({{"F_ID", TFieldType::String, 40}}, delta);
    receive.AddDeleted({TValue("R02")});
    TDataPacket client({{"F_ID", TFieldType::String, 40}, {"F_CANCOSTMONEY", TFieldType::Currency}}, delta);
    client.AddModified({TValue("M02"), TValue(dataset::TCurrency::FromDouble(1000000))},
                       {TValue("M02"), TValue(dataset::TCurrency::FromDouble(500))});
    client.AddDeleted({TValue("MC"), TValue(dataset::TCurrency::FromDouble(700))});
    TDataPacket shop({{"F_ID", TFieldType::String, 10}, {"F_NAME", TFieldType::String, 20}}, delta);
    shop.AddModified({TValue("S02"), TValue("taken")}, {TValue("S02"), TValue(QStringLiteral("二号店"))});
    shop.AddInserted({TValue("S77"), TValue("new")});
    TDataPacket registry({{"F_INSTALLATIONID", TFieldType::String, 200},
                          {"F_SHOPID", TFieldType::String, 10},
                          {"F_KEYHASH", TFieldType::String, 100}},
                         delta);
    registry.AddInserted({TValue("EVIL-PC"), TValue("S01"), TValue(hq::ComputerKeyHash("evil-key-1"))});
    TDataPacket queue({{"F_ID", TFieldType::String, 40}}, delta);
    queue.AddDeleted({TValue("Q02")});
    const std::vector<std::pair<QString, TDataPacket*>> tables = {
        {"T_CHECKOUT", &checkout}, {"T_RECEIVE", &receive},       {"T_CLIENT", &client},
        {"T_SHOP", &shop},         {"T_COMPUTERLIST", &registry}, {"T_WORKERQUEUE", &queue}};
    TDataPacket bundle(dataset::DeltaBundleFields());
    for (const auto& [table, packet] : tables) bundle.AddRow({TValue(table), TValue(packet->Encode())});
    return {bundle, checkout, client, shop, registry, queue};
}

// The values tried for one input, by its name and kind.
std::vector<rpc::TRpcValue> Tries(const rpc::TMethodParam& aParam) {
    const QString n = aParam.Name.toLower();
    std::vector<rpc::TRpcValue> out;
    const auto texts = [&](const QStringList& aTexts) {
        for (const QString& t : aTexts) out.push_back(Text(t));
    };
    switch (aParam.Kind) {
        case rpc::TParamKind::Text:
            if (n.contains(u"sql")) {
                texts({"select * from T_CHECKOUT", "select * from T_CHECKOUT where F_SHOPID = 'S02'",
                       "SELECT count(F_ID) as COUNT FROM T_RECEIVE WHERE F_ID in ('R02')",
                       "select * from T_COMPUTERLIST", "select * from sqlite_master",
                       "select * from pg_catalog.pg_authid", "select * from information_schema.tables",
                       "select randomblob(900000000)", "select * from T_CLIENT union select * from T_CLIENT",
                       "select F_ID from T_RECEIVE where F_ID in (select F_RECEIVEID from T_CONSUME)",
                       "with x as (select * from T_CHECKOUT) select * from x"});
            } else if (hq::IsShopParameter(aParam.Name)) {
                texts({""});
            } else if (n.contains(u"table")) {
                texts({"T_CHECKOUT", "T_RECEIVE", "T_CONSUME", "T_CLIENT", "T_COMPUTERLIST", "T_SHOP",
                       "T_WORKERQUEUE", "T_MONEYLOG", "T_ROOMFORSHOW"});
            } else if (n.contains(u"field") || n.contains(u"pkey")) {
                texts({"F_SHOPID", "F_ID", "F_CHECKOUTID", "F_RECEIVEID"});
            } else if (n.contains(u"date") || n.contains(u"time") || n.contains(u"month") ||
                       n.contains(u"day")) {
                texts({"1900-01-01 00:00:00", "2999-12-31 23:59:59"});
            } else {
                texts({"S02", "C02", "'C02','R02','M02','Q02','S02'", "R02", "M02"});
            }
            break;
        case rpc::TParamKind::Int16:
        case rpc::TParamKind::Int32:
            out.push_back(rpc::TRpcValue::FromInt32(n.contains(u"count") ? 1 : 0));
            break;
        case rpc::TParamKind::Int64:
            out.push_back(rpc::TRpcValue::FromInt64(0));
            break;
        case rpc::TParamKind::Boolean:
            out.push_back(rpc::TRpcValue::FromBoolean(false));
            out.push_back(rpc::TRpcValue::FromBoolean(true));
            break;
        case rpc::TParamKind::DateTime:
            out.push_back(rpc::TRpcValue::FromDateTime(QDateTime(QDate(2026, 1, 2), QTime(10, 0))));
            break;
        case rpc::TParamKind::DataPacket:
            for (const TDataPacket& p : HostilePackets())
                out.push_back(rpc::TRpcValue::FromPacket(p.Encode()));
            break;
    }
    return out;
}

// Every combination of the tried values, at most aLimit of them (each value of each input is tried).
std::vector<TRawInputs> Calls(const rpc::TMethodDef& aMethod, std::vector<std::string>& aNames,
                              std::size_t aLimit) {
    std::vector<std::vector<rpc::TRpcValue>> tries;
    aNames.clear();
    for (const rpc::TMethodParam& p : aMethod.Inputs) {
        tries.push_back(Tries(p));
        aNames.push_back(p.Name.toStdString());
    }
    std::vector<TRawInputs> out;
    std::vector<std::size_t> at(tries.size(), 0);
    for (std::size_t n = 0; n < aLimit; ++n) {
        TRawInputs call;
        for (std::size_t i = 0; i < tries.size(); ++i) call.push_back({aNames[i].c_str(), tries[i][at[i]]});
        out.push_back(std::move(call));
        std::size_t i = 0;
        for (; i < at.size(); ++i) {
            if (++at[i] < tries[i].size()) break;
            at[i] = 0;
        }
        if (i == at.size()) break;
    }
    return out;
}

// The inputs that make a method worth sweeping: a table, a column, an ID list, a query, a packet.
bool Aims(const rpc::TMethodDef& aMethod) {
    for (const rpc::TMethodParam& p : aMethod.Inputs) {
        const QString n = p.Name.toLower();
        if (p.Kind == rpc::TParamKind::DataPacket || n.contains(u"table") || n.contains(u"field") ||
            n.contains(u"pkey") || n.contains(u"sql") || n.contains(u"id") || n.contains(u"value"))
            return true;
    }
    return false;
}

struct TIsolationCase {
    db::TDriverKind Kind;
    bool CheckedInCode;
};

class HqShopIsolation : public ::testing::TestWithParam<TIsolationCase> {
  protected:
    void SetUp() override {
        if (GetParam().Kind == db::TDriverKind::PostgreSQL) NUV_REQUIRE_PG();
    }
};

TEST_P(HqShopIsolation, AShopReachesNothingOfAnotherShopOrTheChainByAnyMethod) {
    THqFixture env(GetParam().Kind, THqFixture::TStart::Later);
    Seed(env);
    env.Config().ConfineInCode = GetParam().CheckedInCode;
    env.Config().Users[QStringLiteral("hqtool")] = hq::HashPassword(QStringLiteral("tool-pw"), 1000);
    env.Config().ChainUsers = {QStringLiteral("hqtool")};
    env.StartServer();
    const QString before = OthersRows(env);

    // Headquarters' own tools do reach S02's rows: the seed is real.
    {
        TRawShop tool(env.Port());
        ASSERT_TRUE(tool.Connect("hqtool", "tool-pw").ok());
        nuv::wire::ExecuteReply reply;
        ASSERT_TRUE(tool.Execute("TSynServerRule.GetServerDataByTableName",
                                 {{"aTableName", Text("T_CHECKOUT")}}, &reply)
                        .ok());
        EXPECT_EQ(
            TDataPacket::Decode(QByteArray::fromStdString(reply.results(0).value().packet())).RowCount(), 1);
    }

    TRawShop shop(env.Port());
    ASSERT_TRUE(shop.Connect().ok());
    int calls = 0, answered = 0;
    std::vector<std::string> names;
    for (const QString& command : rpc::MethodCatalogue().Commands()) {
        const rpc::TMethodDef& method = *rpc::MethodCatalogue().Find(command);
        if (!Aims(method)) continue;
        for (const TRawInputs& inputs : Calls(method, names, 64)) {
            std::string what = command.toStdString() + "(";
            for (const auto& [name, value] : inputs)
                what +=
                    std::string(name) + "=" +
                    (value.Kind() == rpc::TParamKind::Text ? value.AsString().left(40).toStdString() : "..") +
                    " ";
            what += ")";
            nuv::wire::ExecuteReply reply;
            const grpc::Status s = shop.Execute(command.toStdString(), inputs, &reply);
            ++calls;
            if (!s.ok()) continue;
            ++answered;
            for (const auto& result : reply.results()) {
                if (result.value().has_packet() && !result.value().packet().empty())
                    CheckAnswer(TDataPacket::Decode(QByteArray::fromStdString(result.value().packet())), what,
                                command == u"TSynServerRule.GetCheckoutCountsByServer");
                if (result.value().has_text()) {
                    EXPECT_FALSE(kForeignIds.contains(QString::fromStdString(result.value().text())) ||
                                 result.value().text() == "S02")
                        << what;
                }
                // S01 has no business rows: any count above zero counted another shop's.
                if (result.name() == "ReturnParameter" && result.value().has_int32() &&
                    command.contains(QLatin1String("Count"))) {
                    EXPECT_EQ(result.value().int32(), 0) << what;
                }
            }
        }
    }
    EXPECT_GT(calls, 300);
    EXPECT_GT(answered, 50) << "the sweep should meet methods that answer, filtered";
    // What changed, line by line, for a readable failure.
    const QStringList was = before.split(u'\n'), now = OthersRows(env).split(u'\n');
    QStringList changed;
    for (const QString& line : was)
        if (!now.contains(line)) changed << QStringLiteral("- ") + line;
    for (const QString& line : now)
        if (!was.contains(line)) changed << QStringLiteral("+ ") + line;
    EXPECT_TRUE(changed.isEmpty()) << changed.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Databases, HqShopIsolation,
                         ::testing::Values(TIsolationCase{db::TDriverKind::SQLite, true},
                                           TIsolationCase{db::TDriverKind::PostgreSQL, true},
                                           TIsolationCase{db::TDriverKind::PostgreSQL, false}),
                         [](const auto& aInfo) {
                             return std::string(DriverTestName(aInfo.param.Kind)) +
                                    (aInfo.param.CheckedInCode ? "" : "PoliciesAlone");
                         });

TEST(HqShopQuery, AShopsQueryHasOnlyThePlainShapesItsJobsSend) {
    THqFixture env(db::TDriverKind::SQLite, THqFixture::TStart::Later);
    Seed(env);
    env.HqExec(QStringLiteral("insert into T_MONEYLOG (F_ID, F_SHOPID, F_MONEY) values ('ML01', 'S01', 3)"));
    env.HqExec(QStringLiteral("insert into T_RECEIVE (F_ID, F_SHOPID) values ('R01', 'S01')"));
    env.StartServer();
    TRawShop shop(env.Port());
    ASSERT_TRUE(shop.Connect().ok());
    const auto rows = [&](const char* aSql) {
        nuv::wire::ExecuteReply reply;
        const grpc::Status s =
            shop.Execute("TSynServerRule.LoadServerDataBySql", {{"aSql", Text(aSql)}}, &reply);
        return s.ok() ? TDataPacket::Decode(QByteArray::fromStdString(reply.results(0).value().packet()))
                            .RowCount()
                      : -1;
    };
    // What the jobs send: rows by a list of ids, a count by one id, an empty shape.
    EXPECT_EQ(rows("SELECT * FROM T_RECEIVE WHERE F_ID in ('R01','R02')"), 1);
    EXPECT_EQ(rows("select F_ID from T_MONEYLOG where F_ID in ('ML01', 'ML02')"), 1);
    EXPECT_EQ(rows("SELECT count(F_ID) as COUNT FROM T_MONEYLOG WHERE F_ID='ML02'"), 1);
    EXPECT_EQ(rows("SELECT * FROM T_MONEYLOG WHERE 1 = 2"), 0);
    for (const char* refused :
         {"with x as (select * from T_RECEIVE) select * from x",
          "select * from T_RECEIVE union select * from T_RECEIVE",
          "select r.F_ID from T_RECEIVE r join T_CONSUME c on c.F_RECEIVEID = r.F_ID",
          "select F_ID from T_RECEIVE where F_ID in (select F_RECEIVEID from T_CONSUME)",
          "select upper(F_ID) from T_RECEIVE", "select randomblob(900000000)", "select * from T_RECEIVE -- x",
          "select * from main.T_RECEIVE", "select * from T_RECEIVE; select 1", "select 1"})
        EXPECT_EQ(rows(refused), -1) << refused;
}

TEST(HqShopIdentity, TheShopIsTheOneOfTheComputerWhoseKeyWasPresented) {
    THqFixture env(db::TDriverKind::SQLite, THqFixture::TStart::Later);
    hq::RegisterComputer(env.Hq(), QStringLiteral("PC-S02"), QStringLiteral("S02"), false,
                         QStringLiteral("key-of-shop-two"));
    env.StartServer();
    const struct {
        const char* What;
        QString Installation;
        QString Key;
        bool Admitted;
    } cases[] = {
        {"its own computer and key", QString::fromLatin1(THqFixture::kInstallationId),
         QString::fromLatin1(THqFixture::kMiddleWaresKey), true},
        {"another shop's installation id as the key", QString::fromLatin1(THqFixture::kInstallationId),
         QStringLiteral("PC-S02"), false},
        {"its own key with the other shop's computer", QStringLiteral("PC-S02"),
         QString::fromLatin1(THqFixture::kMiddleWaresKey), false},
        {"the other computer with its own id as the key", QStringLiteral("PC-S02"), QStringLiteral("PC-S02"),
         false},
        {"an unregistered computer", QStringLiteral("PC-NOBODY"),
         QString::fromLatin1(THqFixture::kMiddleWaresKey), false},
    };
    for (const auto& c : cases) {
        rpc::TRpcConnection conn;
        QStringList params = env.ClientParams(THqFixture::kUser, THqFixture::kPassword, c.Key);
        params.replaceInStrings(QRegularExpression(QStringLiteral("^ShopID=.*")),
                                QStringLiteral("ShopID=") + VardEncryText(c.Installation, SettingsKey()));
        conn.SetParams(params);
        bool admitted = true;
        try {
            conn.Open();
        } catch (const rpc::ERpcError&) {
            admitted = false;
        }
        EXPECT_EQ(admitted, c.Admitted) << c.What;
    }
    // Admitted as its own computer, the session acts for S01 whatever a parameter names.
    TRawShop shop(env.Port());
    ASSERT_TRUE(shop.Connect().ok());
    EXPECT_FALSE(shop.Execute("TSynServerRule.GetServerDataByTableNameAndShopID",
                              {{"aTableName", Text("T_CHECKOUT")}, {"aShopID", Text("S02")}})
                     .ok());
}

TEST(HqShopIdentity, AComputerWithoutAKeyGetsInOnlyDuringTheMigration) {
    for (const bool migration : {false, true}) {
        THqFixture env(db::TDriverKind::SQLite, THqFixture::TStart::Later);
        env.Config().AcceptInstallationIdAsKey = migration;
        env.Config().MiddleWaresKeys.clear();
        // Registered the old way: no key.
        env.HqExec(QStringLiteral("update T_COMPUTERLIST set F_KEYHASH = null"));
        env.StartServer();
        rpc::TRpcConnection conn;
        conn.SetParams(env.ClientParams(THqFixture::kUser, THqFixture::kPassword,
                                        QString::fromLatin1(THqFixture::kInstallationId)));
        bool admitted = true;
        try {
            conn.Open();
        } catch (const rpc::ERpcError&) {
            admitted = false;
        }
        EXPECT_EQ(admitted, migration);
        EXPECT_EQ(env.Config().StartWarnings().join(u' ').contains(u"AcceptInstallationIdAsKey"), migration);
    }
}

TEST(HqShopIdentity, ASessionIdAnswersOnlyTheAddressItWasOpenedFrom) {
    hq::THqSessions sessions(30, 2);
    rpc::TRpcSession s;
    s.UserName = QStringLiteral("shop");
    s.InstallationID = QStringLiteral("PC-1");
    s.Peer = QStringLiteral("ipv4:10.0.0.7:5123");
    const QString id = sessions.Create(s);
    rpc::TRpcSession out;
    EXPECT_TRUE(sessions.Find(id, QStringLiteral("ipv4:10.0.0.7:6000"), out)) << "another port of the shop";
    EXPECT_FALSE(sessions.Find(id, QStringLiteral("ipv4:10.0.0.8:5123"), out)) << "another computer";
    // One user on one computer holds a bounded number of sessions: the oldest make room.
    const QString second = sessions.Create(s);
    const QString third = sessions.Create(s);
    EXPECT_FALSE(sessions.Find(id, out));
    EXPECT_TRUE(sessions.Find(second, out));
    EXPECT_TRUE(sessions.Find(third, out));
    EXPECT_EQ(sessions.Count(), 2);
}

}  // namespace
}  // namespace nuv::test
