// The method catalogue as the contract between the shop and headquarters, and the parameter accessors.
#include "platform/rpc/RpcCatalogue.h"
#include "platform/rpc/RpcError.h"
#include "platform/rpc/RpcParams.h"

#include <gtest/gtest.h>

namespace nuv::rpc {
namespace {

QString Signature(const TMethodDef& aMethod) {
    auto list = [](const std::vector<TMethodParam>& aParams) {
        QStringList parts;
        for (const auto& p : aParams) parts << p.Name + QLatin1Char(':') + ParamKindName(p.Kind);
        return parts.join(QLatin1Char(','));
    };
    QString text = list(aMethod.Inputs) + QStringLiteral(" -> ") +
                   (aMethod.Result ? ParamKindName(*aMethod.Result) : QStringLiteral("none"));
    if (!aMethod.Outputs.empty()) text += QStringLiteral("; ") + list(aMethod.Outputs);
    return text;
}

TEST(MethodCatalogue, HoldsTheBaseMethodsWithTheirExactSignatures) {
    const struct {
        const char* Command;
        const char* Signature;
    } cases[] = {
        {"TSynServerRule.GetServerDataByTableName", "aTableName:text -> data packet"},
        {"TSynServerRule.GetServerDataByTableNameAndShopID", "aTableName:text,aShopID:text -> data packet"},
        {"TSynServerRule.GetServerMaxModifyLogIndex", " -> int32"},
        {"TSynServerRule.GetServerModifyLogByTables",
         "aShopID:text,aCurLogIndex:int32 -> data packet; oMaxLogIndex:int32"},
        {"TSynServerRule.GetServerMaxUpdateIndex", "aTable:text,aShopID:text -> int32; oDateTime:text"},
        {"TSynServerRule.GetDeleteIdsByServer", "aTableName:text,aMinUpdateIndex:int32 -> text"},
        {"TSynServerRule.GetSynServerDataByTableAndKey", "aTable:text,aPkey:text,aValue:text -> data packet"},
        {"TSynServerRule.GetCheckShopSynServerDataByTableAndKey",
         "aTable:text,aPkey:text,aValue:text,aShop:text -> data packet"},
        {"TSynServerRule.DeleteModifyDataByServer", "aShopID:text,aSysIndex:int32 -> Boolean"},
        {"TSynServerRule.GetSynBusinessByServer", "aTableName:text,aShopId:text -> data packet"},
        {"TSynServerRule.UpdateSysBaseTables", " -> none"},
        {"TSynServerRule.GetClientByServerByID", "aID:text -> data packet"},
        {"TSynServerRule.GetMemberByTimeByForUpload", "aIDs:text -> data packet"},
        {"TSynServerRule.UpdateLastSynDateTime", "aShopID:text -> none"},
        {"TSystemRule.SynchDateTime", " -> text"},
        {"TSystemRule.GetShopIDFromComputerList", "aSerialNumber:text -> text"},
        {"TShopRule.GetAll", "aIsReGet:Boolean -> data packet"},
        {"TAutoIDRule.GetNewAutoID", "aTable:int32,aCount:int32 -> int32"},
        {"TBatchSynServerRule.BatchSynAutoID",
         "pvShopId:text,pvLocalData:data packet -> data packet; oErrorCount:int32,oMessage:text"},
        {"TConnectAliveRule.CheckSum", "a:int32,b:int32 -> int32"},
    };
    for (const auto& c : cases) {
        const TMethodDef* method = MethodCatalogue().Find(QString::fromLatin1(c.Command));
        ASSERT_NE(method, nullptr) << c.Command;
        EXPECT_EQ(Signature(*method), QString::fromLatin1(c.Signature)) << c.Command;
    }
    // Names are matched exactly, case included.
    EXPECT_EQ(MethodCatalogue().Find(QStringLiteral("tsynserverrule.getservermaxmodifylogindex")), nullptr);
    EXPECT_TRUE(MethodCatalogue()
                    .Find(QStringLiteral("TSystemRule.GetShopIDFromComputerList"))
                    ->IsSecret(QStringLiteral("aSerialNumber")));
}

TEST(MethodCatalogue, RefusesDuplicatesAndMalformedEntries) {
    TMethodCatalogue catalogue;
    catalogue.Add({QStringLiteral("TA.M"), {{QStringLiteral("a"), TParamKind::Text}}, TParamKind::Int32, {}});
    EXPECT_THROW(catalogue.Add({QStringLiteral("TA.M"), {}, std::nullopt, {}}), ENuvException);
    EXPECT_THROW(catalogue.Add({QStringLiteral("NoDot"), {}, std::nullopt, {}}), ENuvException);
    EXPECT_THROW(catalogue.Add({QStringLiteral("TA.N"),
                                {{QStringLiteral("a"), TParamKind::Text}},
                                std::nullopt,
                                {{QStringLiteral("a"), TParamKind::Int32}}}),
                 ENuvException);
    EXPECT_THROW(catalogue.Add({QStringLiteral("TA.R"),
                                {{QString::fromLatin1(kReturnParameter), TParamKind::Text}},
                                TParamKind::Text,
                                {}}),
                 ENuvException);
    EXPECT_EQ(catalogue.Count(), 1);
    try {
        RequireMethod(QStringLiteral("TNoSuchRule.Method"));
        FAIL();
    } catch (const ERpcError& e) {
        EXPECT_EQ(e.Code(), TRpcErrorCode::InvalidCall);
        EXPECT_TRUE(e.Message().contains(QStringLiteral("TNoSuchRule.Method")));
    }
}

TEST(RpcParams, AccessorsCheckTheDeclaredKindAndNameTheParameter) {
    TRpcParams params(*MethodCatalogue().Find(QStringLiteral("TSynServerRule.GetServerModifyLogByTables")));
    ASSERT_EQ(params.Count(), 4);
    EXPECT_EQ(params.At(2).Name(), QStringLiteral("ReturnParameter"));
    EXPECT_EQ(params.At(2).Direction(), TParamDirection::Result);
    EXPECT_EQ(params.At(3).Direction(), TParamDirection::Output);

    params.ParamByName(QStringLiteral("aCurLogIndex")).SetAsInt32(7);
    EXPECT_EQ(params.ParamByName(QStringLiteral("aCurLogIndex")).GetAsInt32(), 7);
    try {
        params.ParamByName(QStringLiteral("aCurLogIndex")).SetAsString(QStringLiteral("7"));
        FAIL();
    } catch (const ERpcError& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("parameter \"aCurLogIndex\" is of kind int32 and cannot be set as text"));
    }
    EXPECT_THROW(params.ParamByName(QStringLiteral("oMaxLogIndex")).GetAsString(), ERpcError);
    try {
        params.ParamByName(QStringLiteral("aShopId"));
        FAIL();
    } catch (const ERpcError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("\"aShopId\"")));
        EXPECT_TRUE(e.Message().contains(QStringLiteral("GetServerModifyLogByTables")));
    }
    // An unset result reads as the kind's empty value.
    EXPECT_EQ(params.ParamByName(QStringLiteral("oMaxLogIndex")).GetAsInt32(), 0);
    EXPECT_TRUE(params.ParamByName(QStringLiteral("ReturnParameter")).GetAsPacket().isEmpty());
    EXPECT_EQ(params.ParamByName(QStringLiteral("ReturnParameter")).GetAsVariant().FieldCount(), 0);
}

TEST(RpcParams, LoggedInputsMaskSecretsAndShortenLongTexts) {
    TRpcParams ids(*MethodCatalogue().Find(QStringLiteral("TSystemRule.GetShopIDFromComputerList")));
    ids.ParamByName(QStringLiteral("aSerialNumber")).SetAsString(QStringLiteral("A1B2C3D4"));
    EXPECT_EQ(ids.InputsForLog(), QStringLiteral("aSerialNumber=***"));

    TRpcParams members(*MethodCatalogue().Find(QStringLiteral("TSynServerRule.GetMemberByTimeByForUpload")));
    members.ParamByName(QStringLiteral("aIDs")).SetAsString(QString(500, QLatin1Char('x')));
    EXPECT_EQ(members.InputsForLog().size(), QStringLiteral("aIDs=").size() + 200 + 3);

    TRpcParams sum(*MethodCatalogue().Find(QStringLiteral("TConnectAliveRule.CheckSum")));
    sum.ParamByName(QStringLiteral("a")).SetAsInt32(1);
    EXPECT_EQ(sum.InputsForLog(), QStringLiteral("a=1, b=null"));
}

}  // namespace
}  // namespace nuv::rpc
