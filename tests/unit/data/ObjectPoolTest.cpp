// The generic pool under the three pools: ownership (every object destroyed once), scoped loans,
// temporary objects, the bound, giving back twice, failed factories, and visits of the free objects.
#include "data/ObjectPoolUnt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace nuv {
namespace {

std::atomic<int> GAlive{0};

struct TThing {
    TThing() { ++GAlive; }
    ~TThing() { --GAlive; }
    TThing(const TThing&) = delete;
    TThing& operator=(const TThing&) = delete;
    int Visits = 0;
};

class ObjectPool : public ::testing::Test {
  protected:
    void SetUp() override { GAlive = 0; }
    void TearDown() override {
        FPool.reset();
        EXPECT_EQ(GAlive.load(), 0);  // nothing leaked, nothing destroyed twice (a double delete would crash)
    }
    TObjectPool<TThing>& Pool() {
        if (!FPool)
            FPool = std::make_unique<TObjectPool<TThing>>(
                [this]() -> std::unique_ptr<TThing> {
                    if (FFail) throw std::runtime_error("cannot make one");
                    return std::make_unique<TThing>();
                },
                [this] { return FLimits; });
        return *FPool;
    }
    TPoolLimits FLimits{2, 0};
    bool FFail = false;
    std::unique_ptr<TObjectPool<TThing>> FPool;
};

TEST_F(ObjectPool, LendGoesRoundTheFreeListAndLendRecentTakesTheLastOneBack) {
    Pool().Fill();
    const std::vector<TThing*> free = Pool().FreeList();
    ASSERT_EQ(free.size(), 2u);
    for (int round = 0; round < 3; ++round) {
        auto loan = Pool().LendRecent();
        EXPECT_EQ(loan.Get(), free[1]) << "one borrower after another meets the same object";
    }
    {
        auto first = Pool().Lend();
        EXPECT_EQ(first.Get(), free[0]);
        auto second = Pool().LendRecent();
        EXPECT_EQ(second.Get(), free[1]);
        auto third = Pool().LendRecent();
        EXPECT_TRUE(third.Temporary());
    }
    EXPECT_EQ(Pool().Count(), 2);
}

TEST_F(ObjectPool, LoansGiveBackAndTemporaryObjectsLiveOnlyForTheirLoan) {
    Pool().Fill();
    EXPECT_EQ(Pool().FreeCount(), 2);
    {
        auto a = Pool().Lend();
        auto b = Pool().Lend();
        auto c = Pool().Lend();
        EXPECT_FALSE(a.Temporary() || b.Temporary());
        EXPECT_TRUE(c.Temporary());
        EXPECT_EQ(Pool().Count(), 3);
        EXPECT_EQ(Pool().LentCount(), 2);
        EXPECT_EQ(GAlive.load(), 3);
    }
    EXPECT_EQ(Pool().Count(), 2);
    EXPECT_EQ(Pool().FreeCount(), 2);
    EXPECT_EQ(GAlive.load(), 2);

    // A loan released is given back by hand; twice is refused.
    TThing* kept = Pool().Lend().Release();
    EXPECT_EQ(Pool().Return(kept), TObjectPool<TThing>::TReturn::Kept);
    EXPECT_EQ(Pool().Return(kept), TObjectPool<TThing>::TReturn::NotLent);
    EXPECT_EQ(Pool().Count(), 2);

    // Coming back to a full free list destroys it; a discarded one is destroyed as well.
    auto a = Pool().Lend();
    auto b = Pool().Lend();
    FLimits.KeepFree = 1;
    a.Reset();
    EXPECT_EQ(Pool().Return(b.Release()), TObjectPool<TThing>::TReturn::Destroyed);
    EXPECT_EQ(Pool().Count(), 1);
    Pool().Lend().Discard();
    EXPECT_EQ(Pool().Count(), 0);
    EXPECT_EQ(GAlive.load(), 0);
}

TEST_F(ObjectPool, TheBoundAndAFailingFactoryKeepTheCountRight) {
    FLimits = {3, 2};
    Pool().Fill();  // stops at the bound below the size
    EXPECT_EQ(Pool().FreeCount(), 2);
    auto a = Pool().Lend();
    auto b = Pool().Lend();
    EXPECT_FALSE(Pool().Lend());  // refused, never waits
    EXPECT_EQ(Pool().AddFree(10), nullptr);

    FLimits.MaxCount = 0;
    FFail = true;
    EXPECT_THROW(Pool().Lend(), std::runtime_error);
    EXPECT_THROW(Pool().Fill(), std::runtime_error);
    EXPECT_EQ(Pool().Count(), 2);
    FFail = false;
    EXPECT_THROW(Pool().Fill([](TThing&) { throw std::runtime_error("prepare failed"); }),
                 std::runtime_error);
    EXPECT_EQ(Pool().Count(), 2);
}

TEST_F(ObjectPool, VisitsLendEachFreeObjectAndPutItBackEvenAfterAnError) {
    Pool().Fill();
    const std::vector<TThing*> before = Pool().FreeList();
    Pool().VisitFree([&](TObjectPool<TThing>::TLoan& aLoan) {
        ++aLoan->Visits;
        EXPECT_EQ(Pool().FreeCount(), 1);  // out of the free list while visited
        auto other = Pool().Lend();        // borrowers still get one, without waiting
        EXPECT_TRUE(other);
    });
    EXPECT_EQ(Pool().FreeList(), (std::vector<TThing*>{before[1], before[0]}));  // one visit reverses it
    EXPECT_EQ(before[0]->Visits, 1);
    EXPECT_EQ(before[1]->Visits, 1);

    EXPECT_THROW(Pool().VisitFree([](TObjectPool<TThing>::TLoan&) { throw std::runtime_error("stop"); }),
                 std::runtime_error);
    EXPECT_EQ(Pool().FreeCount(), 2);

    // A discarded visit is replaced by AddFree while fewer than the given number exist.
    Pool().VisitFree([&](TObjectPool<TThing>::TLoan& aLoan) {
        aLoan.Discard();
        EXPECT_NE(Pool().AddFree(2), nullptr);
    });
    EXPECT_EQ(Pool().Count(), 2);
    EXPECT_EQ(Pool().FreeCount(), 2);
}

TEST_F(ObjectPool, BorrowersOnSeveralThreads) {
    Pool().Fill();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this] {
            for (int i = 0; i < 500; ++i) {
                auto first = Pool().Lend();
                auto second = Pool().Lend();
                EXPECT_NE(first.Get(), second.Get());
            }
        });
    }
    Pool().VisitFree([](TObjectPool<TThing>::TLoan& aLoan) { ++aLoan->Visits; });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(Pool().Count(), 2);
    EXPECT_EQ(Pool().FreeCount(), 2);
    EXPECT_EQ(Pool().LentCount(), 0);
}

}  // namespace
}  // namespace nuv
