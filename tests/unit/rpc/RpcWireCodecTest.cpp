// Values on the wire and the server's checks of an incoming call.
#include "platform/dataset/DataPacket.h"
#include "platform/rpc/RpcCatalogue.h"
#include "platform/rpc/RpcError.h"
#include "platform/rpc/RpcWireCodec.h"
#include "sync/SyncMethodsUnt.h"

#include <gtest/gtest.h>

#include <limits>

namespace nuv::rpc {
namespace {

// Each value goes to the wire, is serialized and parsed back, and must then compare equal to the
// original.
TEST(RpcWireCodec, EveryKindRoundTrips) {
    dataset::TFieldDefs fields;
    fields.push_back(dataset::TFieldDef(QStringLiteral("F_ID"), dataset::TFieldType::String, 10));
    dataset::TDataPacket packet(fields);
    packet.AddRow({dataset::TValue(QStringLiteral("A1"))});

    // The list covers the null value, an empty string, non-Latin text with quotes, integer
    // extremes of each width, both booleans, a date-time with milliseconds and an encoded packet.
    const TRpcValue values[] = {
        TRpcValue(),
        TRpcValue::FromString(QString()),
        TRpcValue::FromString(QStringLiteral("会员结账单 'x'")),
        TRpcValue::FromInt16(std::numeric_limits<std::int16_t>::min()),
        TRpcValue::FromInt32(-1),
        TRpcValue::FromInt32(std::numeric_limits<std::int32_t>::max()),
        TRpcValue::FromInt64(std::numeric_limits<std::int64_t>::min()),
        TRpcValue::FromBoolean(true),
        TRpcValue::FromBoolean(false),
        TRpcValue::FromDateTime(QDateTime(QDate(2026, 3, 29), QTime(2, 30, 15, 123))),
        TRpcValue::FromPacket(packet.Encode()),
    };
    for (const TRpcValue& value : values) {
        nuv::wire::Value wire;
        ValueToWire(value, wire);
        nuv::wire::Value decoded;
        // Parsing the serialized bytes tests the real encoding, not just the in-memory wire
        // object.
        ASSERT_TRUE(decoded.ParseFromString(wire.SerializeAsString()));
        // "p" is the parameter name passed to ValueFromWire.
        const TRpcValue back = ValueFromWire(decoded, QStringLiteral("p"));
        EXPECT_TRUE(back == value) << value.ToDisplayText().toStdString();
    }
    // Date-times display to the millisecond: 02:30:15.123.
    EXPECT_EQ(values[9].ToDisplayText(), QStringLiteral("2026-03-29 02:30:15.123"));
    // An invalid QDateTime is stored as null rather than as a date.
    EXPECT_EQ(TRpcValue::FromDateTime(QDateTime()).IsNull(), true);
}

// A request as a client might send it: (name, value) pairs.
TWireParams Request(std::initializer_list<std::pair<const char*, TRpcValue>> aParams) {
    // Pairs are added in the given order and repeats are kept, so a request can carry the same
    // name twice, as the "repeated" case needs.
    TWireParams out;
    for (const auto& [name, value] : aParams) {
        nuv::wire::Param* p = out.Add();
        p->set_name(name);
        ValueToWire(value, *p->mutable_value());
    }
    return out;
}

TEST(RpcWireCodec, BindInputsRefusesBadCallsNamingWhatIsWrong) {
    const TMethodDef& method =
        *MethodCatalogue().Find(QStringLiteral("TSynServerRule.GetServerModifyLogByTables"));
    const auto shop = TRpcValue::FromString(QStringLiteral("S01"));
    const auto index = TRpcValue::FromInt32(5);
    // Each case is a malformed request together with the exact message BindInputs must raise.
    const struct {
        const char* What;
        TWireParams Wire;
        const char* Message;
    } cases[] = {
        {"missing", Request({{"aShopID", shop}}),
         "server method \"TSynServerRule.GetServerModifyLogByTables\": parameter \"aCurLogIndex\" is "
         "missing"},
        {"unknown", Request({{"aShopID", shop}, {"aCurLogIndex", index}, {"aShopId", shop}}),
         "server method \"TSynServerRule.GetServerModifyLogByTables\" has no parameter \"aShopId\""},
        {"out-parameter sent as input",
         Request({{"aShopID", shop}, {"aCurLogIndex", index}, {"oMaxLogIndex", index}}),
         "server method \"TSynServerRule.GetServerModifyLogByTables\" has no parameter \"oMaxLogIndex\""},
        {"repeated", Request({{"aShopID", shop}, {"aCurLogIndex", index}, {"aShopID", shop}}),
         "server method \"TSynServerRule.GetServerModifyLogByTables\": parameter \"aShopID\" is given twice"},
        {"wrong kind",
         Request({{"aShopID", shop}, {"aCurLogIndex", TRpcValue::FromString(QStringLiteral("5"))}}),
         "server method \"TSynServerRule.GetServerModifyLogByTables\": parameter \"aCurLogIndex\" must be "
         "int32, not "
         "text"},
        {"wider integer", Request({{"aShopID", shop}, {"aCurLogIndex", TRpcValue::FromInt64(5)}}),
         "server method \"TSynServerRule.GetServerModifyLogByTables\": parameter \"aCurLogIndex\" must be "
         "int32, not "
         "int64"},
    };
    for (const auto& c : cases) {
        // A fresh TRpcParams per case keeps values bound in an earlier case from affecting the
        // next one.
        TRpcParams params(method);
        try {
            BindInputs(c.Wire, params);
            // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would return.
            ADD_FAILURE() << c.What << ": accepted";
        } catch (const ERpcError& e) {
            EXPECT_EQ(e.Code(), TRpcErrorCode::InvalidCall) << c.What;
            EXPECT_EQ(e.Message(), QString::fromUtf8(c.Message)) << c.What;
        }
    }

    TRpcParams params(method);
    // Inputs bind by name, not position, and an explicit null is accepted for a text input.
    BindInputs(Request({{"aCurLogIndex", index}, {"aShopID", TRpcValue()}}), params);
    EXPECT_TRUE(params.ParamByName(QStringLiteral("aShopID")).IsNull());
    EXPECT_EQ(params.ParamByName(QStringLiteral("aCurLogIndex")).GetAsInt32(), 5);
}

TEST(RpcWireCodec, Int16OutOfRangeIsRefused) {
    nuv::wire::Value wire;
    // The wire's int16 field can carry 40000, which is above 32767, so the decoder itself must
    // refuse it.
    wire.set_int16(40000);
    EXPECT_THROW(ValueFromWire(wire, QStringLiteral("p")), ERpcError);
}

TEST(RpcWireCodec, BindResultsKeepsAbsentResultsNullAndRefusesStrangers) {
    const TMethodDef& method = *MethodCatalogue().Find(QStringLiteral("TBatchSynServerRule.BatchSynAutoID"));
    TRpcParams params(method);
    // Only the two out-parameters are sent. The absent ReturnParameter stays null instead of being
    // refused.
    BindResults(
        Request({{"oErrorCount", TRpcValue::FromInt32(0)}, {"oMessage", TRpcValue::FromString("ok")}}),
        params);
    EXPECT_TRUE(params.ParamByName(QStringLiteral("ReturnParameter")).IsNull());
    EXPECT_EQ(params.ParamByName(QStringLiteral("oMessage")).GetAsString(), QStringLiteral("ok"));

    TRpcParams again(method);
    // An input name sent among the results is refused, as is an out-parameter of the wrong kind.
    EXPECT_THROW(BindResults(Request({{"pvShopId", TRpcValue::FromString("S1")}}), again), ERpcError);
    EXPECT_THROW(BindResults(Request({{"oErrorCount", TRpcValue::FromString("0")}}), again), ERpcError);
}

}  // namespace
}  // namespace nuv::rpc
