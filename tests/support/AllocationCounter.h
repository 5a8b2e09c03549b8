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

// Running totals on the calling thread since it started.
std::uint64_t threadAllocationCount() noexcept;
std::uint64_t threadDeallocationCount() noexcept;
} // namespace talvery::test
