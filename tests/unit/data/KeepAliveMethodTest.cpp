// The keep-alive ping of the remote pool calls a method the program must know to send it: a shop program
// links no server, and an unknown method would fail every ping (dropping each idle connection and making
// a new session at headquarters every few seconds).
#include "TestEngine.h"
#include "data/DSConnectPoolUnt.h"
#include "data/EngineContextUnt.h"
#include "platform/rpc/RpcCatalogue.h"

#include <gtest/gtest.h>

namespace nuv {
namespace {

TEST(KeepAliveMethod, KnownToAProgramWithARemotePoolAndNoServer) {
    TEngineContext context;
    context.DSKeepConnection = false;
    const TDSConnectionPool pool(context);
    EXPECT_EQ(pool.Count(), 0);
    const rpc::TMethodDef* method = rpc::MethodCatalogue().Find("TConnectAliveRule.CheckSum");
    ASSERT_NE(method, nullptr);
}

}  // namespace
}  // namespace nuv
