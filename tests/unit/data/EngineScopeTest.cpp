// Several shops in one process: a thread that runs a shop's engine context sees that shop's program
// folder, installation id and database location, nested scopes restore the outer shop's, and other threads
// keep the process's.
#include "TestSupport.h"
#include "config/AppPaths.h"
#include "config/NuvAppInfoUnt.h"
#include "data/EngineContextUnt.h"

#include <gtest/gtest.h>

#include <thread>

namespace nuv {
namespace {

using test::ScopedEnv;

TEST(EngineScope, ShopFolderAndInstallationFollowTheContextOfTheThread) {
    const ScopedEnv home("NUVSYNC_HOME", "/tmp/process-home");
    const ScopedEnv installation("NUVSYNC_INSTALLATION_ID", "PROCESS-PC");
    TEngineContext a, b, plain;
    a.ProgramFolder = "/tmp/shops/S0001/";
    a.InstallationID = "FLEET-PC-0001";
    b.ProgramFolder = "/tmp/shops/S0002";  // without the trailing slash
    b.InstallationID = "FLEET-PC-0002";
    a.DataBaseFile = "/tmp/shops/S0001/shop.db";
    b.DataBaseFile = "10.0.0.9:SHOP2";

    EXPECT_EQ(ProgramFolder(), "/tmp/process-home/");
    EXPECT_EQ(InstallationID(), "PROCESS-PC");
    {
        TEngineScope outer(a);
        EXPECT_EQ(ProgramFolder(), "/tmp/shops/S0001/");
        EXPECT_EQ(ProgramFile("System.ini"), "/tmp/shops/S0001/System.ini");
        EXPECT_EQ(InstallationID(), "FLEET-PC-0001");
        EXPECT_EQ(DataBaseFile(), "/tmp/shops/S0001/shop.db");
        {
            TEngineScope inner(b);
            EXPECT_EQ(ProgramFolder(), "/tmp/shops/S0002/");
            EXPECT_EQ(InstallationID(), "FLEET-PC-0002");
            EXPECT_EQ(DataBaseFile(), "10.0.0.9:SHOP2");
            // Another thread meanwhile runs no shop: the process's values, and no database location.
            QString otherFolder, otherId, otherDatabase = "unset";
            std::thread([&] {
                otherFolder = ProgramFolder();
                otherId = InstallationID();
                otherDatabase = DataBaseFile();
            }).join();
            EXPECT_EQ(otherFolder, "/tmp/process-home/");
            EXPECT_EQ(otherId, "PROCESS-PC");
            EXPECT_EQ(otherDatabase, "");
            {
                // A context without its own values (the shop program's, headquarters' workers) runs with
                // the process's.
                TEngineScope none(plain);
                EXPECT_EQ(ProgramFolder(), "/tmp/process-home/");
                EXPECT_EQ(InstallationID(), "PROCESS-PC");
            }
            EXPECT_EQ(ProgramFolder(), "/tmp/shops/S0002/");
        }
        EXPECT_EQ(ProgramFolder(), "/tmp/shops/S0001/");
        EXPECT_EQ(InstallationID(), "FLEET-PC-0001");
        EXPECT_EQ(DataBaseFile(), "/tmp/shops/S0001/shop.db");
    }
    EXPECT_EQ(ProgramFolder(), "/tmp/process-home/");
    EXPECT_EQ(InstallationID(), "PROCESS-PC");
    EXPECT_EQ(DataBaseFile(), "");

    // A thread that runs one context for its whole life, and then none.
    std::thread([&] {
        TEngineContext::SetCurrent(&a);
        EXPECT_EQ(ProgramFolder(), "/tmp/shops/S0001/");
        EXPECT_EQ(InstallationID(), "FLEET-PC-0001");
        TEngineContext::SetCurrent(nullptr);
        EXPECT_EQ(ProgramFolder(), "/tmp/process-home/");
        EXPECT_EQ(InstallationID(), "PROCESS-PC");
    }).join();
}

}  // namespace
}  // namespace nuv
