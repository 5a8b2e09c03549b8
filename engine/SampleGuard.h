#pragma once

#include <algorithm>
#include <cmath>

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
} // namespace talvery::dsp
