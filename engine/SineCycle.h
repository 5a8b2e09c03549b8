#pragma once

#include <numbers>

namespace talvery::dsp
{
// sin (2 pi p) for a phase p in [0, 1): folded onto a quarter cycle, then the
// odd Taylor series through x^21 (error below 1e-15, a few ulp), several
// times cheaper than the library's sin in the oscillators that call it once
// or twice a sample.
inline double sineCycle (double p) noexcept
{
    constexpr double twoPi = 2.0 * std::numbers::pi;
    double r = p >= 0.5 ? p - 1.0 : p; // -0.5 .. 0.5, exact
    if (r > 0.25)
        r = 0.5 - r;
    else if (r < -0.25)
        r = -0.5 - r;
    const double x = twoPi * r;
    const double x2 = x * x;
    double s = 1.0 / 51090942171709440000.0; // 1/21!
    s = s * x2 - 1.0 / 121645100408832000.0; // 1/19!
    s = s * x2 + 1.0 / 355687428096000.0;    // 1/17!
    s = s * x2 - 1.0 / 1307674368000.0;      // 1/15!
    s = s * x2 + 1.0 / 6227020800.0;         // 1/13!
    s = s * x2 - 1.0 / 39916800.0;           // 1/11!
    s = s * x2 + 1.0 / 362880.0;             // 1/9!
    s = s * x2 - 1.0 / 5040.0;               // 1/7!
    s = s * x2 + 1.0 / 120.0;                // 1/5!
    s = s * x2 - 1.0 / 6.0;                  // 1/3!
    return x + x * x2 * s;
}
} // namespace talvery::dsp
