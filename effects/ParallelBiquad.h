#pragma once

#include <array>
#include <cmath>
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
        const double x[2] { x0, x1 };
        double y[2];
        for (int l = 0; l < 2; ++l)
        {
            y[l] = b0[l] * x[l] + z1[l];
            const double n1 = b1[l] * x[l] - a1[l] * y[l] + z2[l];
            const double n2 = b2[l] * x[l] - a2[l] * y[l];
            z1[l] = std::fabs (n1) < 1.0e-25 ? 0.0 : n1;
            z2[l] = std::fabs (n2) < 1.0e-25 ? 0.0 : n2;
        }
        return { clampedSample (y[0]), clampedSample (y[1]) };
    }

    // Lane 0 alone, for the odd channel left over at the end of a bank.
    float tickFirst (float x) noexcept
    {
        const double y = b0[0] * x + z1[0];
        const double n1 = b1[0] * x - a1[0] * y + z2[0];
        const double n2 = b2[0] * x - a2[0] * y;
        z1[0] = std::fabs (n1) < 1.0e-25 ? 0.0 : n1;
        z2[0] = std::fabs (n2) < 1.0e-25 ? 0.0 : n2;
        return clampedSample (y);
    }

    // The clamped-sample rule on the float output, written without branches
    // (it runs on every section output): not finite or below 1e-20 in
    // magnitude gives 0, anything else is held within +-16.
    static float clampedSample (double y) noexcept
    {
        const float v = static_cast<float> (y);
        const float a = std::fabs (v);
        const float limited = std::fmin (std::fmax (v, -16.0f), 16.0f);
        return (a >= 1.0e-20f && a <= std::numeric_limits<float>::max()) ? limited : 0.0f;
    }
};
} // namespace talvery::dsp
