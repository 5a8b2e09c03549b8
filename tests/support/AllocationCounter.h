#pragma once

#include <cstdint>

namespace talvery::test
{
// Counts heap allocations made on the calling thread while it is alive.
// The test executables replace global operator new/delete, so every
// allocation in the process goes through the counter.
class AllocationScope
{
public:
    AllocationScope() noexcept;
    ~AllocationScope();
    AllocationScope (const AllocationScope&) = delete;
    AllocationScope& operator= (const AllocationScope&) = delete;

    std::uint64_t allocations() const noexcept;
    std::uint64_t deallocations() const noexcept;

private:
    std::uint64_t startAllocations;
    std::uint64_t startDeallocations;
};

// The most heap memory the calling thread held at once while the scope was
// alive, beyond what it held when the scope began: every malloc, calloc,
// realloc and aligned allocation (so C libraries and JUCE's HeapBlock are
// counted as well as operator new), measured as usable block sizes. Memory
// freed on another thread than the one that took it skews the figure, so
// measure single-threaded work. One scope at a time on a thread. Under a
// sanitizer, which owns malloc, nothing is counted and `counting()` is false.
class HeapPeakScope
{
public:
    HeapPeakScope() noexcept;
    HeapPeakScope (const HeapPeakScope&) = delete;
    HeapPeakScope& operator= (const HeapPeakScope&) = delete;

    std::int64_t peakBytes() const noexcept;
    static bool counting() noexcept;

private:
    std::int64_t start;
};

// Running totals on the calling thread since it started.
std::uint64_t threadAllocationCount() noexcept;
std::uint64_t threadDeallocationCount() noexcept;
} // namespace talvery::test
