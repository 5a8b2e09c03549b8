#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

namespace talvery::dsp
{
// Four floats side by side in the lanes of one SSE2 register.
using FourLanes = float __attribute__ ((vector_size (16)));
using FourMasks = std::int32_t __attribute__ ((vector_size (16)));

inline FourLanes loadLanes (const float* p) noexcept
{
    FourLanes v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

inline void storeLanes (float* p, FourLanes v) noexcept { std::memcpy (p, &v, sizeof v); }

// flushTiny on each lane: below 1e-20 in magnitude becomes +0 (a NaN stays).
inline FourLanes flushedLanes (FourLanes x) noexcept
{
    const FourMasks magnitude = reinterpret_cast<FourMasks> (x) & 0x7fffffff;
    return reinterpret_cast<FourLanes> (magnitude) < 1.0e-20f ? FourLanes {} : x;
}
} // namespace talvery::dsp
