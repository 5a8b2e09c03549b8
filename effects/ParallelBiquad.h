#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace talvery::dsp
{
// Two independent second-order sections stepped side by side. Each lane runs
// the same transposed direct form II recurrence as `Biquad` in 64-bit; the
// coefficients and states are stored lane by lane per coefficient (b0 of lane
// 0, b0 of lane 1, b1 of lane 0, ...) so that both lanes step together in one
// vector register. A fresh section passes both lanes unchanged.
//
// Inputs are expected finite (the owner guards its inputs once, not every
// section); outputs are clamped samples.
struct ParallelBiquad
{
    alignas (16) double b0[2] { 1.0, 1.0 };
    alignas (16) double b1[2] { 0.0, 0.0 };
    alignas (16) double b2[2] { 0.0, 0.0 };
    alignas (16) double a1[2] { 0.0, 0.0 };
    alignas (16) double a2[2] { 0.0, 0.0 };
    alignas (16) double z1[2] { 0.0, 0.0 };
    alignas (16) double z2[2] { 0.0, 0.0 };

    // Coefficients of one lane (normalised by a0); the states stay.
    void setLane (int lane, double nb0, double nb1, double nb2, double na1, double na2) noexcept
    {
        b0[lane] = nb0;
        b1[lane] = nb1;
        b2[lane] = nb2;
        a1[lane] = na1;
        a2[lane] = na2;
    }

    // Clears the running state of both lanes, keeps the coefficients.
    void clear() noexcept
    {
        z1[0] = z1[1] = 0.0;
        z2[0] = z2[1] = 0.0;
    }

    void clearLane (int lane) noexcept
    {
        z1[lane] = 0.0;
        z2[lane] = 0.0;
    }

    // One sample through both lanes: lane 0 takes x0, lane 1 takes x1.
    std::array<float, 2> tick (float x0, float x1) noexcept
    {
        const Lanes x { x0, x1 };
        const Lanes y = load (b0) * x + load (z1);
        store (z1, flushTiny (load (b1) * x - load (a1) * y + load (z2)));
        store (z2, flushTiny (load (b2) * x - load (a2) * y));
        const FloatLanes c = clampedLanes (y);
        return { c[0], c[1] };
    }

    // Lane 0 alone, for the odd channel left over at the end of a bank.
    float tickFirst (float x) noexcept
    {
        const double y = b0[0] * x + z1[0];
        const double n1 = b1[0] * x - a1[0] * y + z2[0];
        const double n2 = b2[0] * x - a2[0] * y;
        z1[0] = std::fabs (n1) >= 1.0e-25 ? n1 : 0.0;
        z2[0] = std::fabs (n2) >= 1.0e-25 ? n2 : 0.0;
        return clampedSample (y);
    }

    // The clamped-sample rule on the float output: not finite or below 1e-20
    // in magnitude gives 0, anything else is held within +-16.
    static float clampedSample (double y) noexcept
    {
        const float v = static_cast<float> (y);
        const float a = std::fabs (v);
        const float limited = std::fmin (std::fmax (v, -16.0f), 16.0f);
        return (a >= 1.0e-20f && a <= std::numeric_limits<float>::max()) ? limited : 0.0f;
    }

private:
    // Both lanes in one register: the compiler's vector extension (GCC and
    // Clang), so the same code maps onto SSE2 and NEON. Casts between vector
    // types of one size reinterpret the bits.
    using Lanes = double __attribute__ ((vector_size (16)));
    using Bits = std::int64_t __attribute__ ((vector_size (16)));
    using FloatLanes = float __attribute__ ((vector_size (8)));
    using FloatBits = std::int32_t __attribute__ ((vector_size (8)));

    static Lanes load (const double* p) noexcept
    {
        Lanes v;
        std::memcpy (&v, p, sizeof (v));
        return v;
    }
    static void store (double* p, Lanes v) noexcept { std::memcpy (p, &v, sizeof (v)); }

    // States below 1e-25 in magnitude become exactly 0 (so would a NaN
    // state, which finite inputs never make).
    static Lanes flushTiny (Lanes v) noexcept
    {
        const Lanes magnitude = (Lanes) ((Bits) v & INT64_MAX);
        return (Lanes) ((Bits) v & (Bits) (magnitude >= 1.0e-25));
    }

    // The clamped-sample rule on both lanes' float values, without branches:
    // 0 where the value is tiny or not finite (NaN fails every comparison),
    // else held within +-16.
    static FloatLanes clampedLanes (Lanes y) noexcept
    {
        const FloatLanes v = __builtin_convertvector (y, FloatLanes);
        const FloatLanes magnitude = (FloatLanes) ((FloatBits) v & INT32_MAX);
        const FloatBits keep = (magnitude >= 1.0e-20f) & (magnitude <= std::numeric_limits<float>::max());
        const FloatBits over = magnitude > 16.0f;
        const FloatBits limit = ((FloatBits) v & INT32_MIN) | (FloatBits) (FloatLanes { 16.0f, 16.0f });
        return (FloatLanes) (((limit & over) | ((FloatBits) v & ~over)) & keep);
    }
};
} // namespace talvery::dsp
