#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdlib>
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

// Keeps the compiler from dropping an allocation whose block is never used.
void* escape (void* p)
{
    asm volatile ("" : : "g"(p) : "memory");
    return p;
}

TEST (AllocationCounter, HeapPeakKeepsTheMostHeldAtOnceThroughEveryAllocator)
{
    if (! talvery::test::HeapPeakScope::counting())
        GTEST_SKIP() << "a sanitizer owns malloc";
    constexpr std::int64_t mib = 1 << 20;
    talvery::test::HeapPeakScope scope;
    // C allocations, as a C library makes them, count as well as operator new.
    void* a = escape (std::malloc (3 * mib));
    void* b = escape (std::calloc (1, mib));
    b = escape (std::realloc (b, 2 * mib));
    EXPECT_GE (scope.peakBytes(), 5 * mib);
    EXPECT_LT (scope.peakBytes(), 6 * mib);
    std::free (a);
    std::free (b);
    auto big = std::make_unique<char[]> (static_cast<std::size_t> (4 * mib));
    escape (big.get());
    big.reset();
    void* aligned = nullptr;
    ASSERT_EQ (posix_memalign (&aligned, 4096, static_cast<std::size_t> (mib)), 0);
    std::free (escape (aligned));
    // Freed memory lowers what is held, not the peak.
    EXPECT_GE (scope.peakBytes(), 5 * mib);
    EXPECT_LT (scope.peakBytes(), 6 * mib);
    talvery::test::HeapPeakScope after;
    EXPECT_EQ (after.peakBytes(), 0);
}
} // namespace
