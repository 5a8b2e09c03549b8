/*
 * Replaces global operator new/delete and, outside sanitizer builds, the C malloc family, so tests
 * can measure what the calling thread allocates. Every new variant goes through allocate and every
 * delete variant through release, which bump thread_local counters. The malloc wrappers forward to
 * glibc's __libc_ entry points and add or subtract each block's usable size in a thread_local byte
 * total with a running peak. The scope classes snapshot these thread_local values when constructed
 * and later report differences, so each figure covers only the owning thread.
 */
#include "support/AllocationCounter.h"

#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// Sanitizers install their own malloc, so the byte-counting wrappers are left out and
// HeapPeakScope reports zero.
#define TALVERY_COUNT_HEAP_BYTES 0
#else
#define TALVERY_COUNT_HEAP_BYTES 1
#include <malloc.h>
#endif

namespace
{
thread_local std::uint64_t allocationsOnThread = 0;
thread_local std::uint64_t deallocationsOnThread = 0;

void* allocate (std::size_t size, std::size_t alignment)
{
    ++allocationsOnThread;
    // A zero-byte request still gets a distinct non-null block, as operator new must return one.
    if (size == 0)
        size = 1;
    void* p = nullptr;
    if (alignment > alignof (std::max_align_t))
    {
        // aligned_alloc wants a size that is a multiple of the alignment: size 100 with alignment
        // 64 rounds to 128.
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
    // Deleting nullptr does nothing and is not counted, so deallocations match real blocks.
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
    // The nothrow forms turn allocate's bad_alloc into nullptr; the allocation count has already
    // been bumped by then.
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

#if TALVERY_COUNT_HEAP_BYTES
// The executable's malloc family stands in front of glibc's for the whole
// process (shared libraries included) and keeps the calling thread's bytes.
extern "C" {
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);
}

namespace
{
thread_local std::int64_t heapBytesOnThread = 0;
thread_local std::int64_t heapPeakOnThread = 0;

void* took (void* p) noexcept
{
    if (p != nullptr)
    {
        // Adds the usable size rather than the requested one, so giving can later subtract exactly
        // the same amount, read from the block itself.
        heapBytesOnThread += static_cast<std::int64_t> (malloc_usable_size (p));
        if (heapBytesOnThread > heapPeakOnThread)
            heapPeakOnThread = heapBytesOnThread;
    }
    return p;
}

void giving (void* p) noexcept
{
    if (p != nullptr)
        heapBytesOnThread -= static_cast<std::int64_t> (malloc_usable_size (p));
}
} // namespace

extern "C" {
void* malloc (std::size_t size) { return took (__libc_malloc (size)); }
void* calloc (std::size_t n, std::size_t size) { return took (__libc_calloc (n, size)); }
void* realloc (void* p, std::size_t size)
{
    // The old block's size is read before realloc, since p may be freed afterwards. On success it
    // is removed and the new block added: 1 MiB grown to 2 MiB nets +1 MiB.
    const auto before = p != nullptr ? static_cast<std::int64_t> (malloc_usable_size (p)) : 0;
    void* q = __libc_realloc (p, size);
    if (q == nullptr && size != 0)
        return nullptr; // p is untouched
    heapBytesOnThread -= before;
    return took (q);
}
void free (void* p)
{
    giving (p);
    __libc_free (p);
}
void* memalign (std::size_t alignment, std::size_t size) { return took (__libc_memalign (alignment, size)); }
// Goes through __libc_memalign like memalign, so aligned blocks are counted the same way.
void* aligned_alloc (std::size_t alignment, std::size_t size) { return took (__libc_memalign (alignment, size)); }
int posix_memalign (void** out, std::size_t alignment, std::size_t size)
{
    // The alignment must be a power of two no smaller than a pointer; the bit test clears the
    // lowest set bit, so 4096 passes and 24 fails.
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = took (p);
    return 0;
}
}
#endif

namespace talvery::test
{
#if TALVERY_COUNT_HEAP_BYTES
// Resets the thread's peak to the current total, so peakBytes reports only growth from here. A
// second scope on the same thread resets it again.
HeapPeakScope::HeapPeakScope() noexcept : start (heapBytesOnThread) { heapPeakOnThread = heapBytesOnThread; }
std::int64_t HeapPeakScope::peakBytes() const noexcept { return heapPeakOnThread - start; }
bool HeapPeakScope::counting() noexcept { return true; }
#else
HeapPeakScope::HeapPeakScope() noexcept : start (0) {}
std::int64_t HeapPeakScope::peakBytes() const noexcept { return 0; }
bool HeapPeakScope::counting() noexcept { return false; }
#endif

std::uint64_t threadAllocationCount() noexcept { return allocationsOnThread; }
std::uint64_t threadDeallocationCount() noexcept { return deallocationsOnThread; }

// Snapshots both thread totals; allocations and deallocations subtract these snapshots from the
// live counters.
AllocationScope::AllocationScope() noexcept
    : startAllocations (allocationsOnThread), startDeallocations (deallocationsOnThread)
{
}

AllocationScope::~AllocationScope() = default;

std::uint64_t AllocationScope::allocations() const noexcept { return allocationsOnThread - startAllocations; }
std::uint64_t AllocationScope::deallocations() const noexcept { return deallocationsOnThread - startDeallocations; }
} // namespace talvery::test
