#include "support/AllocationCounter.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace
{
thread_local std::uint64_t allocationsOnThread = 0;
thread_local std::uint64_t deallocationsOnThread = 0;

void* allocate (std::size_t size, std::size_t alignment)
{
    ++allocationsOnThread;
    if (size == 0)
        size = 1;
    void* p = nullptr;
    if (alignment > alignof (std::max_align_t))
    {
        const auto rounded = (size + alignment - 1) / alignment * alignment;
        p = std::aligned_alloc (alignment, rounded);
    }
    else
    {
        p = std::malloc (size);
    }
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void release (void* p) noexcept
{
    if (p == nullptr)
        return;
    ++deallocationsOnThread;
    std::free (p);
}
} // namespace

void* operator new (std::size_t size) { return allocate (size, alignof (std::max_align_t)); }
void* operator new[] (std::size_t size) { return allocate (size, alignof (std::max_align_t)); }
void* operator new (std::size_t size, std::align_val_t a) { return allocate (size, static_cast<std::size_t> (a)); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocate (size, static_cast<std::size_t> (a)); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size, alignof (std::max_align_t)); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size, alignof (std::max_align_t)); } catch (...) { return nullptr; }
}
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }

namespace talvery::test
{
std::uint64_t threadAllocationCount() noexcept { return allocationsOnThread; }
std::uint64_t threadDeallocationCount() noexcept { return deallocationsOnThread; }

AllocationScope::AllocationScope() noexcept
    : startAllocations (allocationsOnThread), startDeallocations (deallocationsOnThread)
{
}

AllocationScope::~AllocationScope() = default;

std::uint64_t AllocationScope::allocations() const noexcept { return allocationsOnThread - startAllocations; }
std::uint64_t AllocationScope::deallocations() const noexcept { return deallocationsOnThread - startDeallocations; }
} // namespace talvery::test
