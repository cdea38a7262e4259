// The method catalogue as the contract between the shop and headquarters, and the parameter accessors.
#include "data/RemoteServeUnt.h"
#include "hq/HqBusinessHandlersUnt.h"
#include "hq/HqSyncHandlersUnt.h"
#include "platform/rpc/RpcCatalogue.h"
#include "platform/rpc/RpcDispatcher.h"
#include "platform/rpc/RpcError.h"
#include "platform/rpc/RpcParams.h"
#include "sync/SyncMethodsUnt.h"

#include <gtest/gtest.h>

namespace nuv::rpc {
namespace {

// A dispatch table with every synchronization method bound, as nuvhq builds it.
void ServeAll(TRpcDispatcher& aDispatcher) {
    // Three sources bind handlers into one table: the sync handlers, the business handlers, and
    // CheckSum on its own through Serve. The next test needs these three together to cover each
    // catalogue entry exactly once.
    nuv::hq::RegisterSyncHandlers(aDispatcher);
    nuv::hq::RegisterBusinessHandlers(aDispatcher);
    nuv::Serve(aDispatcher, kCheckSum);
}

TEST(MethodCatalogue, EveryDeclaredMethodIsServedExactlyOnce) {
    TRpcDispatcher complete;
    ServeAll(complete);
    // CheckServesCatalogue throws if any declared method has no handler. The Commands comparison
    // also rules out handlers for commands the catalogue does not declare.
    EXPECT_NO_THROW(complete.CheckServesCatalogue());
    EXPECT_EQ(complete.Commands(), MethodCatalogue().Commands());

    // Serving a method twice is refused, never skipped.
    EXPECT_THROW(nuv::Serve(complete, nuv::kGetServerMaxUpdateIndex), ENuvException);

    // A method left unserved is named at start-up.
    TRpcDispatcher partial;
    // Only CheckSum is bound here, so every other catalogue method is unserved. The check must
    // throw, and its message must name an unserved method while leaving out the served one.
    nuv::Serve(partial, kCheckSum);
    try {
        partial.CheckServesCatalogue();
        // This is reached only if the check returned without throwing.
        FAIL() << "no error";
    } catch (const ENuvException& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("TSynServerRule.GetServerMaxUpdateIndex")))
            << e.Message().toStdString();
        EXPECT_FALSE(e.Message().contains(QStringLiteral("TConnectAliveRule.CheckSum")));
    }
}

TEST(MethodCatalogue, SignaturesReadAsTheyAreListed) {
    // RequireMethod looks the name up in the global catalogue and throws for an unknown name.
    // MethodSignature renders the result as "Name(inputs) -> result; outputs".
    const auto signature = [](const char* aCommand) {
        return MethodSignature(RequireMethod(QString::fromLatin1(aCommand)));
    };
    // Kinds, the out-parameters and their order come from the local form; names from the declaration.
    EXPECT_EQ(signature("TSynServerRule.GetServerMaxUpdateIndex"),
              QStringLiteral("TSynServerRule.GetServerMaxUpdateIndex(aTable: text, aShopID: text) -> int32; "
                             "oDateTime: text"));
    // Two out-parameters follow the semicolon, comma-separated, in declaration order, and a packet
    // kind prints as "data packet".
    EXPECT_EQ(
        signature("TBatchSynServerRule.BatchSynAutoID"),
        QStringLiteral("TBatchSynServerRule.BatchSynAutoID(pvShopId: text, pvLocalData: data packet) -> "
                       "data packet; oErrorCount: int32, oMessage: text"));
    // A method with no inputs, no result and no outputs renders as empty parentheses and "none",
    // with no trailing semicolon.
    EXPECT_EQ(signature("TSynServerRule.UpdateSysBaseTables"),
              QStringLiteral("TSynServerRule.UpdateSysBaseTables() -> none"));
    EXPECT_EQ(signature("TShopRule.GetAll"),
              QStringLiteral("TShopRule.GetAll(aIsReGet: Boolean) -> data packet"));
    // Names are matched exactly, case included.
    EXPECT_EQ(MethodCatalogue().Find(QStringLiteral("tsynserverrule.getservermaxmodifylogindex")), nullptr);
    // A parameter marked secret is masked by InputsForLog, as the last test shows.
    EXPECT_TRUE(RequireMethod(QStringLiteral("TSystemRule.GetShopIDFromComputerList"))
                    .IsSecret(QStringLiteral("aSerialNumber")));
}

TEST(MethodCatalogue, RefusesDuplicatesAndMalformedEntries) {
    TMethodCatalogue catalogue;
    // This is the only entry that is accepted: one text input and an int32 result.
    catalogue.Add({QStringLiteral("TA.M"), {{QStringLiteral("a"), TParamKind::Text}}, TParamKind::Int32, {}});
    // A second entry with an existing name is refused rather than replacing the first.
    EXPECT_THROW(catalogue.Add({QStringLiteral("TA.M"), {}, std::nullopt, {}}), ENuvException);
    // Names must have the "Class.Method" form, so a name without a dot is refused.
    EXPECT_THROW(catalogue.Add({QStringLiteral("NoDot"), {}, std::nullopt, {}}), ENuvException);
    // One name used as both an input and an out-parameter is refused.
    EXPECT_THROW(catalogue.Add({QStringLiteral("TA.N"),
                                {{QStringLiteral("a"), TParamKind::Text}},
                                std::nullopt,
                                {{QStringLiteral("a"), TParamKind::Int32}}}),
                 ENuvException);
    // When a method has a result, an input may not take the result slot's name (kReturnParameter).
    EXPECT_THROW(catalogue.Add({QStringLiteral("TA.R"),
                                {{QString::fromLatin1(kReturnParameter), TParamKind::Text}},
                                TParamKind::Text,
                                {}}),
                 ENuvException);
    // The four refused entries left nothing behind, so the count is still one.
    EXPECT_EQ(catalogue.Count(), 1);
    try {
        // RequireMethod searches the global catalogue, not the local one built above.
        RequireMethod(QStringLiteral("TNoSuchRule.Method"));
        FAIL();
    } catch (const ERpcError& e) {
        EXPECT_EQ(e.Code(), TRpcErrorCode::InvalidCall);
        EXPECT_TRUE(e.Message().contains(QStringLiteral("TNoSuchRule.Method")));
    }
}

TEST(RpcParams, AccessorsCheckTheDeclaredKindAndNameTheParameter) {
    // Parameters are laid out as inputs first, then the result slot, then outputs. That gives four
    // here: indices 0 and 1 are inputs, 2 is ReturnParameter and 3 is oMaxLogIndex.
    TRpcParams params(*MethodCatalogue().Find(QStringLiteral("TSynServerRule.GetServerModifyLogByTables")));
    ASSERT_EQ(params.Count(), 4);
    EXPECT_EQ(params.At(2).Name(), QStringLiteral("ReturnParameter"));
    EXPECT_EQ(params.At(2).Direction(), TParamDirection::Result);
    EXPECT_EQ(params.At(3).Direction(), TParamDirection::Output);

    params.ParamByName(QStringLiteral("aCurLogIndex")).SetAsInt32(7);
    EXPECT_EQ(params.ParamByName(QStringLiteral("aCurLogIndex")).GetAsInt32(), 7);
    try {
        // Each setter checks the declared kind, so an int32 parameter refuses text even when the
        // text reads as a number.
        params.ParamByName(QStringLiteral("aCurLogIndex")).SetAsString(QStringLiteral("7"));
        FAIL();
    } catch (const ERpcError& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("parameter \"aCurLogIndex\" is of kind int32 and cannot be set as text"));
    }
    EXPECT_THROW(params.ParamByName(QStringLiteral("oMaxLogIndex")).GetAsString(), ERpcError);
    try {
        // Lookup is case-sensitive: "aShopId" does not match the declared "aShopID". The error
        // names both the parameter and the method.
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
    // A 500-character text is logged as its first 200 characters plus a three-character marker, so
    // the line is 5 + 200 + 3 = 208 characters long.
    members.ParamByName(QStringLiteral("aIDs")).SetAsString(QString(500, QLatin1Char('x')));
    EXPECT_EQ(members.InputsForLog().size(), QStringLiteral("aIDs=").size() + 200 + 3);

    TRpcParams sum(*MethodCatalogue().Find(QStringLiteral("TConnectAliveRule.CheckSum")));
    // An input that was never set is logged as "null", and entries are joined with ", " in
    // declaration order.
    sum.ParamByName(QStringLiteral("a")).SetAsInt32(1);
    EXPECT_EQ(sum.InputsForLog(), QStringLiteral("a=1, b=null"));
}

}  // namespace
}  // namespace nuv::rpc
