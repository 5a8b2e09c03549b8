#pragma once

#include <cstdint>
#include <memory>

namespace talvery::dsp
{
class VocalEngine;

// The engine is one large plain object built on zero-filled memory, so it is
// freed the matching way.
struct EngineDeleter
{
    void operator() (VocalEngine* engine) const noexcept;
};

using EnginePointer = std::unique_ptr<VocalEngine, EngineDeleter>;

// A constructed, unprepared engine on the heap. Throws std::bad_alloc when
// the memory is not there. Never called on the audio thread.
EnginePointer allocateEngine();

// How many engines allocateEngine has built in this process: lets a test see
// that a refusal came before any engine existed.
std::uint64_t enginesAllocated() noexcept;
} // namespace talvery::dsp
