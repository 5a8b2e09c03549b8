/*
 * Builds the engine in place on zero-filled, suitably aligned heap memory, counts each successful
 * build, and frees it through a matching aligned delete.
 */
#include "engine/EngineAllocation.h"

#include "engine/VocalEngine.h"

#include <atomic>
#include <cstring>
#include <new>

namespace talvery::dsp
{
namespace
{
// At least the default new alignment, and the same value must reach both the aligned new and the
// aligned delete.
constexpr std::align_val_t engineAlignment { alignof (VocalEngine) > __STDCPP_DEFAULT_NEW_ALIGNMENT__
                                                 ? alignof (VocalEngine)
                                                 : __STDCPP_DEFAULT_NEW_ALIGNMENT__ };

std::atomic<std::uint64_t> allocationCount { 0 };
} // namespace

void EngineDeleter::operator() (VocalEngine* engine) const noexcept
{
    if (engine == nullptr)
        return;
    // The destructor runs explicitly because the object was placement-constructed, and its storage
    // came from aligned new.
    engine->~VocalEngine();
    ::operator delete (engine, engineAlignment);
}

// No byte of the engine, padding included, is ever indeterminate.
EnginePointer allocateEngine()
{
    void* memory = ::operator new (sizeof (VocalEngine), engineAlignment);
    // Zeroing before construction leaves padding and any member the constructor skips at 0.
    std::memset (memory, 0, sizeof (VocalEngine));
    try
    {
        EnginePointer engine (new (memory) VocalEngine());
        // Counted only once construction has succeeded.
        allocationCount.fetch_add (1, std::memory_order_relaxed);
        return engine;
    }
    catch (...)
    {
        ::operator delete (memory, engineAlignment);
        // The raw memory is freed before the exception passes on, since no deleter owns it yet.
        throw;
    }
}

std::uint64_t enginesAllocated() noexcept
{
    return allocationCount.load (std::memory_order_relaxed);
}
} // namespace talvery::dsp
