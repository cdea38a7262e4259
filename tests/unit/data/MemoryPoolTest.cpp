// The in-memory dataset pool and a rule's in-memory module: emptying on return, temporary modules,
// identifiers, nesting and sharing between rules.
#include "TestEngine.h"
#include "data/CdsDSSMUnt.h"
#include "data/EngineContextUnt.h"
#include "data/MemoryDataPoolUnt.h"
#include "data/ServerDefineUnt.h"
#include "platform/dataset/DataSetError.h"
#include "util/NuvException.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace nuv {
namespace {

// SetUp resets the pool settings, fills the pool and installs it on the engine. TearDown
// uninstalls it before the fixture's members, FPool among them, are destroyed, so the engine holds
// no pointer to a destroyed pool, and it resets the settings so a test that changes them cannot
// leak them into the next.
class MemoryPool : public ::testing::Test {
  protected:
    void SetUp() override {
        Engine().PoolSettings = TPoolSettings{};
        FPool.Init();
        Engine().SetMemoryPool(&FPool);
    }
    void TearDown() override {
        Engine().SetMemoryPool(nullptr);
        Engine().PoolSettings = TPoolSettings{};
    }
    TTestEngine FEngine;
    TMemoryDataPool FPool;
};

TEST_F(MemoryPool, ModuleComesBackWithEveryDatasetClosedAndEmpty) {
    TCdsDSSM* module = FPool.Lock();
    ASSERT_NE(module, nullptr);
    module->cdsAutoID.Open();
    module->cdsAutoID.AppendRecord({"AUTO1", 1, 10, "yyyyMMdd", "", "001"});
    module->cdsAutoID.AppendRecord({"AUTO2", 1, 11});
    // cdsTemp is given the same rows, so two datasets carry data when the module goes back.
    module->cdsTemp.SetData(module->cdsAutoID.DataPacket());
    FPool.Unlock(module);

    // The pool hands out its first free module; go round the free list to meet this one again.
    for (int i = 0; i < Engine().PoolSettings.LocalPoolSize; ++i) {
        TCdsDSSM* again = FPool.Lock();
        for (dataset::TMemDataSet* cds : again->DataSets()) {
            // Every dataset of every module handed out is closed, whichever module it is.
            EXPECT_FALSE(cds->Active()) << cds->Name().toStdString();
        }
        if (again == module) {
            again->cdsAutoID.Open();
            EXPECT_EQ(again->cdsAutoID.RecordCount(), 0);
            // The module filled above comes back with no records and no pending changes.
            EXPECT_EQ(again->cdsAutoID.ChangeCount(), 0);
        }
        FPool.Unlock(again);
    }
}

TEST_F(MemoryPool, ThirdBorrowerGetsATemporaryModuleThatIsDestroyedOnReturn) {
    // After Init with default settings the pool holds two modules.
    EXPECT_EQ(FPool.Count(), 2);
    TCdsDSSM* a = FPool.Lock();
    TCdsDSSM* b = FPool.Lock();
    TCdsDSSM* c = FPool.Lock();
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->Tag, 0);
    EXPECT_EQ(b->Tag, 0);
    // Pooled modules carry Tag 0 and the temporary one Tag 5. The temporary one counts in Count
    // but not in UsedCount, and giving it back destroys it, which brings Count back to 2.
    EXPECT_EQ(c->Tag, 5);
    EXPECT_EQ(FPool.Count(), 3);
    EXPECT_EQ(FPool.FreeCount(), 0);
    EXPECT_EQ(FPool.UsedCount(), 2);
    FPool.Unlock(c);
    FPool.Unlock(b);
    FPool.Unlock(a);
    EXPECT_EQ(FPool.Count(), 2);
    EXPECT_EQ(FPool.FreeCount(), 2);
    EXPECT_EQ(FPool.UsedCount(), 0);

    // Giving back nullptr is ignored.
    FPool.Unlock(nullptr);
    EXPECT_EQ(FPool.Count(), 2);
}

TEST_F(MemoryPool, BoundRefusesModulesBeyondIt) {
    // The bound counts the temporary module too: 2 pooled plus 1 temporary reaches 3, so a fourth
    // Lock returns nullptr.
    Engine().PoolSettings.MaxPoolCount = 3;
    TCdsDSSM* a = FPool.Lock();
    TCdsDSSM* b = FPool.Lock();
    TCdsDSSM* c = FPool.Lock();
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(FPool.Lock(), nullptr);
    FPool.Unlock(c);
    FPool.Unlock(b);
    FPool.Unlock(a);
    EXPECT_EQ(FPool.Count(), 2);
}

TEST_F(MemoryPool, ModuleGivenBackTwiceIsNotTakenTwice) {
    TCdsDSSM* a = FPool.Lock();
    FPool.Unlock(a);
    FPool.Unlock(a);
    // The second Unlock of the same module does not add it to the free list again, so FreeCount
    // stays 2, not 3.
    EXPECT_EQ(FPool.FreeCount(), 2);
    EXPECT_EQ(FPool.Count(), 2);
}

TEST_F(MemoryPool, BorrowersOnSeveralThreadsKeepTheListsConsistent) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this] {
            for (int i = 0; i < 500; ++i) {
                // Each loan gives its module back when it is destroyed. Four threads holding two
                // loans each ask for more than the two pooled modules, so temporary modules are
                // made and destroyed along the way.
                TCdsDSSMLoan first(&FPool);
                TCdsDSSMLoan second(&FPool);
                EXPECT_TRUE(first && second);
                EXPECT_NE(first.Get(), second.Get());
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(FPool.Count(), 2);
    EXPECT_EQ(FPool.FreeCount(), 2);
    EXPECT_EQ(FPool.UsedCount(), 0);
}

TEST(CdsDSSM, IdentifiersAreBracedGuidsAndNeverShared) {
    std::set<QString> seen;
    for (int i = 0; i < 50; ++i) {
        TCdsDSSM module;
        // 38 characters is a 36-character GUID plus its two braces, and each of the 50 identifiers
        // is new.
        EXPECT_EQ(module.identifier().size(), 38);
        EXPECT_TRUE(module.identifier().startsWith('{') && module.identifier().endsWith('}'));
        EXPECT_TRUE(seen.insert(module.identifier()).second);
    }
}

TEST(CdsDSSM, ShopDatasetAppliesItsDeclaredDefaultsAndRequiredFields) {
    TCdsDSSM module;
    dataset::TMemDataSet& shop = module.cdsShop;
    shop.Open();
    shop.Append();
    EXPECT_EQ(shop.FieldByName(u"F_CANVIP").AsInteger(), 0);
    EXPECT_EQ(shop.FieldByName(u"F_CANREBATE").AsInteger(), 0);
    EXPECT_EQ(shop.FieldByName(u"F_GENERALCARDTYPE").AsInteger(), 1);
    EXPECT_EQ(shop.FieldByName(u"F_GENERALGOODS").AsInteger(), 1);
    EXPECT_EQ(shop.FieldByName(u"F_NAME").Def().Label, "名称");
    shop.FieldByName(u"F_ID").SetAsString("001");
    // F_ID alone is not enough to post, because F_NAME is still empty.
    EXPECT_THROW(shop.Post(), dataset::EDataSetError);  // F_NAME is required
    shop.FieldByName(u"F_NAME").SetAsString("一号店");
    shop.Post();
    // Setting "AB" on F_CARDIDPREFIX is refused even after a successful post.
    EXPECT_THROW(shop.FieldByName(u"F_CARDIDPREFIX").SetAsString("AB"), dataset::EDataSetError);
}

class RuleMemoryCache : public MemoryPool {};

// InitMemoryCache counts how deeply it is nested. A second call takes no second module, only the
// release that matches the first call gives the module back, and a release with nothing held does
// nothing.
TEST_F(RuleMemoryCache, NestedTakesShareOneModuleAndOnlyTheOutermostReleaseGivesItBack) {
    TBaseRule rule;
    rule.InitMemoryCache();
    TCdsDSSM* module = rule.CdsDSSM();
    ASSERT_NE(module, nullptr);
    rule.InitMemoryCache();
    EXPECT_EQ(rule.CdsDSSM(), module);
    EXPECT_EQ(FPool.UsedCount(), 1);
    rule.ReleaseMemoryCache();
    EXPECT_EQ(rule.CdsDSSM(), module);
    EXPECT_EQ(FPool.UsedCount(), 1);
    rule.ReleaseMemoryCache();
    EXPECT_EQ(rule.CdsDSSM(), nullptr);
    EXPECT_EQ(FPool.UsedCount(), 0);
    rule.ReleaseMemoryCache();  // nothing held: nothing happens
    EXPECT_EQ(FPool.FreeCount(), 2);
}

TEST_F(RuleMemoryCache, SharedModuleIsNeverGivenBackByTheRuleThatShares) {
    TBaseRule owner;
    owner.InitMemoryCache();
    {
        // A rule built on another rule's module never gives that module back, however many
        // releases it makes. The module stays lent until the owner releases it.
        TBaseRule helper(nullptr, nullptr, owner.CdsDSSM());
        EXPECT_EQ(helper.CdsDSSM(), owner.CdsDSSM());
        helper.InitMemoryCache();
        helper.ReleaseMemoryCache();
        helper.ReleaseMemoryCache();
        EXPECT_EQ(helper.CdsDSSM(), owner.CdsDSSM());
    }
    EXPECT_EQ(FPool.UsedCount(), 1);
    owner.ReleaseMemoryCache();
    EXPECT_EQ(FPool.UsedCount(), 0);
}

TEST_F(RuleMemoryCache, RuleFreedWhileHoldingItsModuleGivesItBack) {
    {
        // Two Inits are still outstanding when the rule is destroyed, and destroying it returns
        // the module anyway.
        TBaseRule rule;
        rule.InitMemoryCache();
        rule.InitMemoryCache();
        EXPECT_EQ(FPool.UsedCount(), 1);
    }
    EXPECT_EQ(FPool.UsedCount(), 0);
    EXPECT_EQ(FPool.FreeCount(), 2);
}

TEST_F(RuleMemoryCache, NoModuleAvailableIsAClearError) {
    Engine().SetMemoryPool(nullptr);
    TBaseRule rule;
    // With no pool installed, the failure is raised and the rule is left holding no module.
    EXPECT_THROW(rule.InitMemoryCache(), ENuvException);
    EXPECT_EQ(rule.CdsDSSM(), nullptr);
}

}  // namespace
}  // namespace nuv
