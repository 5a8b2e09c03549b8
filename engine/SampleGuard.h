#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace talvery::dsp
{
// The guard every stage boundary applies: non-finite and vanishing values
// (below 1e-20 in magnitude) become 0, the rest is held within +-limit.
template <typename T>
inline T sanitise (T x, T limit = T (16)) noexcept
{
    if (! std::isfinite (x) || std::abs (x) < T (1.0e-20))
        return T (0);
    return std::clamp (x, -limit, limit);
}

// Flushes values that would otherwise decay into denormals.
inline float flushTiny (float x) noexcept { return std::abs (x) < 1.0e-20f ? 0.0f : x; }

// Bit-for-bit equality: tells +0 from -0 and a NaN from nothing but itself.
inline bool bitEqual (float a, float b) noexcept
{
    return std::bit_cast<std::uint32_t> (a) == std::bit_cast<std::uint32_t> (b);
}

inline bool bitEqual (double a, double b) noexcept
{
    return std::bit_cast<std::uint64_t> (a) == std::bit_cast<std::uint64_t> (b);
}
} // namespace talvery::dsp
