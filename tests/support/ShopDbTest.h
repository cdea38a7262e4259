// A shop folder with its tables and a local pool in place, for each database the tests run on.
// Test thread only.
#pragma once

#include <gtest/gtest.h>
#include "TestEngine.h"

#include <memory>

#include "ShopFolder.h"
#include "data/DBPoolUnt.h"
#include "data/EngineContextUnt.h"
#include "data/MemoryDataPoolUnt.h"

namespace nuv::test {

// Each test, per driver kind, gets a shop folder with its tables plus a local and a memory pool
// set in the engine context that FEngine provides.
class TShopDbTest : public ::testing::TestWithParam<db::TDriverKind> {
  protected:
    // Built before SetUp runs and destroyed after TearDown, so Engine() has a context during both.
    TTestEngine FEngine;

    void SetUp() override {
        // A PostgreSQL case without a server stops here, before any folder or database is made.
        if (GetParam() == db::TDriverKind::PostgreSQL) NUV_REQUIRE_PG();
        // Resets pool settings so values left by an earlier test do not carry over.
        Engine().PoolSettings = TPoolSettings{};
        FShop = std::make_unique<TShopFolder>(GetParam());
        FShop->CreateTables();
        FPool = std::make_unique<TDBPool>();
        FPool->Init();
        Engine().SetLocalPool(FPool.get());
        FMemoryPool = std::make_unique<TMemoryDataPool>();
        FMemoryPool->Init();
        Engine().SetMemoryPool(FMemoryPool.get());
    }
    void TearDown() override {
        // The engine lets go of the pools before they are destroyed, so it never points at a freed
        // pool.
        Engine().SetMemoryPool(nullptr);
        Engine().SetLocalPool(nullptr);
        FMemoryPool.reset();
        FPool.reset();
        FShop.reset();
        Engine().PoolSettings = TPoolSettings{};
    }

    std::unique_ptr<TShopFolder> FShop;
    std::unique_ptr<TDBPool> FPool;
    std::unique_ptr<TMemoryDataPool> FMemoryPool;
};

inline std::string DbKindParamName(const ::testing::TestParamInfo<db::TDriverKind>& aInfo) {
    return DriverTestName(aInfo.param);
}

// Runs the suite once on SQLite and once on PostgreSQL, with the kind's name as the suffix of each
// test name.
#define NUV_INSTANTIATE_ON_DATABASES(Suite)                                                               \
    INSTANTIATE_TEST_SUITE_P(                                                                             \
        Db, Suite, ::testing::Values(::nuv::db::TDriverKind::SQLite, ::nuv::db::TDriverKind::PostgreSQL), \
        ::nuv::test::DbKindParamName)

}  // namespace nuv::test
