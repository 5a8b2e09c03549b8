#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace
{
TEST (AllocationCounter, CatchesAnAllocationOnThisThread)
{
    talvery::test::AllocationScope scope;
    auto p = std::make_unique<std::vector<int>> (100);
    EXPECT_GE (scope.allocations(), 2u);
    p.reset();
    EXPECT_GE (scope.deallocations(), 2u);
}

TEST (AllocationCounter, IgnoresOtherThreadsAndPlainArithmetic)
{
    talvery::test::AllocationScope scope;
    std::vector<int>* fromOtherThread = nullptr;
    // The thread object itself allocates its state on this thread; count only after it.
    std::thread worker ([&] { fromOtherThread = new std::vector<int> (10); });
    worker.join();
    const auto afterThread = scope.allocations();
    volatile double x = 0.0;
    for (int i = 0; i < 1000; ++i)
        x = x + i * 0.5;
    EXPECT_EQ (scope.allocations(), afterThread);
    delete fromOtherThread;
}
} // namespace
