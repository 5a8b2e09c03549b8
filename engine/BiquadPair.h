#pragma once

#include "engine/Biquad.h"

#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

namespace talvery::dsp
{
// The four-lane helpers below are inline and run inside the AVX2 clones; no
// call passes their vectors across an ABI boundary.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// Two lanes of doubles, left and right, for stereo sections run side by side.
using StereoLanes = double __attribute__ ((vector_size (16)));
// Four lanes of doubles: two stereo sections side by side.
using QuadLanes = double __attribute__ ((vector_size (32)));

// Their bits, for the magnitude.
using StereoBits = std::int64_t __attribute__ ((vector_size (16)));
using QuadBits = std::int64_t __attribute__ ((vector_size (32)));

// A GCC vector of doubles.
template <typename V>
concept DoubleLanes = std::same_as<std::remove_cvref_t<decltype (std::declval<V>()[0])>, double>
                      && (sizeof (V) == 16 || sizeof (V) == 32);

// Sections stepped together, one per lane. Each lane performs the scalar
// Biquad::step's operations in the same order, so each output and state is
// bit for bit what its own Biquad would hold; a step of all lanes costs about
// what one scalar step does.
template <DoubleLanes V>
struct BiquadLanes
{
    V b0 = V {} + 1.0;
    V b1 {};
    V b2 {};
    V a1 {};
    V a2 {};
    V z1 {};
    V z2 {};

    void clear() noexcept
    {
        z1 = V {};
        z2 = V {};
    }

    // Biquad::step on every lane, the 1e-25 state flush included.
    V step (V x) noexcept
    {
        const V y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        z1 = flushBelow (z1, 1.0e-25);
        z2 = flushBelow (z2, 1.0e-25);
        return y;
    }

    // |v| < limit becomes exactly 0, lane by lane (a NaN stays).
    static V flushBelow (V v, double limit) noexcept
    {
        return magnitude (v) < limit ? V {} : v;
    }

    static V magnitude (V v) noexcept
    {
        using Bits = std::conditional_t<sizeof (V) == 16, StereoBits, QuadBits>;
        const Bits bits = reinterpret_cast<Bits> (v) & std::numeric_limits<std::int64_t>::max();
        return reinterpret_cast<V> (bits);
    }
};

// Two sections (left and right) stepped together. The coefficients are copied
// from designed Biquads (`take`), which keep the design cache.
struct BiquadPair : BiquadLanes<StereoLanes>
{
    // Takes the coefficients of two designed sections; keeps the state.
    void take (const Biquad& left, const Biquad& right) noexcept
    {
        b0 = StereoLanes { left.b0, right.b0 };
        b1 = StereoLanes { left.b1, right.b1 };
        b2 = StereoLanes { left.b2, right.b2 };
        a1 = StereoLanes { left.a1, right.a1 };
        a2 = StereoLanes { left.a2, right.a2 };
    }
};

// Two stereo pairs side by side: lanes 0-1 the first, 2-3 the second.
struct BiquadQuad : BiquadLanes<QuadLanes>
{
    static QuadLanes join (StereoLanes low, StereoLanes high) noexcept
    {
        return __builtin_shufflevector (low, high, 0, 1, 2, 3);
    }
    static StereoLanes low (QuadLanes v) noexcept { return __builtin_shufflevector (v, v, 0, 1); }
    static StereoLanes high (QuadLanes v) noexcept { return __builtin_shufflevector (v, v, 2, 3); }

    // Takes both pairs' coefficients and states.
    BiquadQuad (const BiquadPair& first, const BiquadPair& second) noexcept
    {
        b0 = join (first.b0, second.b0);
        b1 = join (first.b1, second.b1);
        b2 = join (first.b2, second.b2);
        a1 = join (first.a1, second.a1);
        a2 = join (first.a2, second.a2);
        z1 = join (first.z1, second.z1);
        z2 = join (first.z2, second.z2);
    }

    // Hands the states back to the pairs.
    void split (BiquadPair& first, BiquadPair& second) const noexcept
    {
        first.z1 = low (z1);
        first.z2 = low (z2);
        second.z1 = high (z1);
        second.z2 = high (z2);
    }
};

// The engine's sample guard on both lanes of doubles: non-finite values and
// those below 1e-20 in magnitude become 0, the rest is held within +-16.
inline StereoLanes guardedLanes (StereoLanes x) noexcept
{
    const StereoLanes a = BiquadPair::magnitude (x);
    const StereoLanes high { 16.0, 16.0 }, low { -16.0, -16.0 };
    // std::clamp's selects; a NaN is cleared by the mask.
    const StereoLanes below = high < x ? high : x;
    const StereoLanes held = low > below ? low : below;
    return a >= 1.0e-20 && a <= std::numeric_limits<double>::max() ? held : StereoLanes {};
}

// The same guard on four lanes.
inline QuadLanes guardedLanes (QuadLanes x) noexcept
{
    const QuadLanes a = BiquadQuad::magnitude (x);
    const QuadLanes held = x < -16.0 ? QuadLanes {} - 16.0 : (16.0 < x ? QuadLanes {} + 16.0 : x);
    return a >= 1.0e-20 && a <= std::numeric_limits<double>::max() ? held : QuadLanes {};
}
#pragma GCC diagnostic pop
} // namespace talvery::dsp
