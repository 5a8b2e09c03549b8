#pragma once

// Small checks and signals that many DSP tests share: the sample rates they
// sweep, a bit-exact sample compare, a plain sine and an RMS measure.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace talvery::test
{
// The host rates every module is checked at.
inline constexpr double rates[] = { 44100.0, 48000.0, 96000.0 };

// True when the two samples have the same bits (so -0 differs from +0, and a
// NaN equals only the same NaN).
inline bool sameBits (float a, float b)
{
    return std::bit_cast<std::uint32_t> (a) == std::bit_cast<std::uint32_t> (b);
}
} // namespace talvery::test
