#pragma once

#include "engine/Biquad.h"

#include <cstdint>
#include <limits>

namespace talvery::dsp
{
// Two lanes of doubles, left and right, for stereo sections run side by side.
using StereoLanes = double __attribute__ ((vector_size (16)));

// Two sections (left and right) stepped together. Each lane performs the
// scalar Biquad::step's operations in the same order, so each output and
// state is bit for bit what its own Biquad would hold; a stereo step costs
// about what one scalar step does. The coefficients are copied from designed
// Biquads (`take`), which keep the design cache.
struct BiquadPair
{
    StereoLanes b0 { 1.0, 1.0 };
    StereoLanes b1 {};
    StereoLanes b2 {};
    StereoLanes a1 {};
    StereoLanes a2 {};
    StereoLanes z1 {};
    StereoLanes z2 {};

    // Takes the coefficients of two designed sections; keeps the state.
    void take (const Biquad& left, const Biquad& right) noexcept
    {
        b0 = StereoLanes { left.b0, right.b0 };
        b1 = StereoLanes { left.b1, right.b1 };
        b2 = StereoLanes { left.b2, right.b2 };
        a1 = StereoLanes { left.a1, right.a1 };
        a2 = StereoLanes { left.a2, right.a2 };
    }

    void clear() noexcept
    {
        z1 = StereoLanes {};
        z2 = StereoLanes {};
    }

    // Biquad::step on both lanes, the 1e-25 state flush included.
    StereoLanes step (StereoLanes x) noexcept
    {
        const StereoLanes y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        z1 = flushBelow (z1, 1.0e-25);
        z2 = flushBelow (z2, 1.0e-25);
        return y;
    }

    // |v| < limit becomes exactly 0, lane by lane (a NaN stays).
    static StereoLanes flushBelow (StereoLanes v, double limit) noexcept
    {
        return magnitude (v) < limit ? StereoLanes {} : v;
    }

    static StereoLanes magnitude (StereoLanes v) noexcept
    {
        using Bits = std::int64_t __attribute__ ((vector_size (16)));
        const Bits bits = reinterpret_cast<Bits> (v) & std::numeric_limits<std::int64_t>::max();
        return reinterpret_cast<StereoLanes> (bits);
    }
};

// The engine's sample guard on both lanes of doubles: non-finite values and
// those below 1e-20 in magnitude become 0, the rest is held within +-16.
inline StereoLanes guardedLanes (StereoLanes x) noexcept
{
    const StereoLanes a = BiquadPair::magnitude (x);
    // minpd (h, x) is h < x ? h : x and maxpd (l, m) is l > m ? l : m: the
    // hold within +-16 in one instruction each; they differ from the selects
    // only for a NaN, which the mask clears.
    const StereoLanes held = __builtin_ia32_maxpd (StereoLanes { -16.0, -16.0 },
                                                   __builtin_ia32_minpd (StereoLanes { 16.0, 16.0 }, x));
    return a >= 1.0e-20 && a <= std::numeric_limits<double>::max() ? held : StereoLanes {};
}
} // namespace talvery::dsp
