// The maths functions the engine computes itself so that every CPU gives the
// same samples: how close they stay to the true values and to the C library's,
// what they give at the edges, and the bits they give over fixed sweeps,
// which must be the same on every CPU and build (tools/check-aarch64.sh runs
// these tests for aarch64).
#include "core/Fnv1a.h"
#include "engine/PortableMath.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace talvery::dsp
{
namespace
{
// Distance in representable values (0 for equal values and for two NaNs).
template <typename T>
std::uint64_t ulpDistance (T a, T b)
{
    if (a == b || (std::isnan (a) && std::isnan (b)))
        return 0;
    using Bits = std::conditional_t<sizeof (T) == 4, std::int32_t, std::int64_t>;
    const auto ordered = [] (T v)
    {
        const auto i = std::bit_cast<Bits> (v);
        return i < 0 ? -static_cast<long double> (i & std::numeric_limits<Bits>::max()) : static_cast<long double> (i);
    };
    return static_cast<std::uint64_t> (std::fabs (ordered (a) - ordered (b)));
}

struct Worst
{
    std::uint64_t ulps = 0;
    std::string at;
    template <typename T>
    void take (T mine, T other, const std::string& where)
    {
        if (const auto d = ulpDistance (mine, other); d > ulps)
        {
            ulps = d;
            at = where;
        }
    }
};

std::string text (double x)
{
    char buffer[48];
    std::snprintf (buffer, sizeof buffer, "%a", x);
    return buffer;
}

// Every 97th float from 2^-14 to 10 (1.5 million), each with its sign flipped too.
template <typename F>
void forTanhSweep (F&& f)
{
    const auto first = std::bit_cast<std::uint32_t> (0x1p-14f), last = std::bit_cast<std::uint32_t> (10.0f);
    for (std::uint32_t u = first; u <= last; u += 97)
    {
        const float x = std::bit_cast<float> (u);
        f (x);
        f (-x);
    }
}

// A grid of y and x over magnitudes from 2^-20 to 2^20 and every sign (1.2 million pairs).
template <typename F>
void forAtan2Sweep (F&& f)
{
    std::vector<float> values;
    for (float v = 0x1p-20f; v < 0x1p20f; v *= 1.03f)
    {
        values.push_back (v);
        values.push_back (-v);
    }
    for (const float y : values)
        for (std::size_t i = 0; i < values.size(); i += 3)
            f (y, values[i]);
}

// Exponents of every size, the semitone ratios' range densely (1.4 million).
template <typename F>
void forExp2Sweep (F&& f)
{
    for (double x = -1074.0; x < 1024.0; x += 0.003141)
        f (x);
    for (double x = -2.0; x < 2.0; x += 0.00000571)
        f (x);
}

TEST (PortableMath, StaysWithinAnUlpOfTheTrueValueAndAFewOfTheLibrary)
{
    // tanh and atan2 against the C library's double versions rounded to
    // float, exp2 against its long double version: off by an ULP at most.
    // Against the C library's own float (or double) function, whose error
    // shows here too: glibc's tanhf is up to 2 ULP off and differs per CPU
    // by up to 3, its atan2f and exp2 by 1.
    Worst tanhTrue, tanhLibrary;
    forTanhSweep ([&] (float x)
    {
        const float mine = portableTanh (x);
        tanhTrue.take (mine, static_cast<float> (std::tanh (static_cast<double> (x))), text (x));
        tanhLibrary.take (mine, std::tanh (x), text (x));
    });
    EXPECT_LE (tanhTrue.ulps, 1u) << tanhTrue.at;
    EXPECT_LE (tanhLibrary.ulps, 3u) << tanhLibrary.at;

    Worst atanTrue, atanLibrary;
    forAtan2Sweep ([&] (float y, float x)
    {
        const float mine = portableAtan2 (y, x);
        const std::string where = text (y) + ", " + text (x);
        atanTrue.take (mine, static_cast<float> (std::atan2 (static_cast<double> (y), static_cast<double> (x))), where);
        atanLibrary.take (mine, std::atan2 (y, x), where);
    });
    EXPECT_LE (atanTrue.ulps, 1u) << atanTrue.at;
    EXPECT_LE (atanLibrary.ulps, 1u) << atanLibrary.at;

    Worst expTrue, expLibrary;
    std::size_t off = 0, count = 0;
    forExp2Sweep ([&] (double x)
    {
        const double mine = portableExp2 (x);
        const auto exact = static_cast<double> (std::exp2 (static_cast<long double> (x)));
        off += mine == exact ? 0 : 1;
        ++count;
        expTrue.take (mine, exact, text (x));
        expLibrary.take (mine, std::exp2 (x), text (x));
    });
    EXPECT_LE (expTrue.ulps, 1u) << expTrue.at;
    EXPECT_LE (expLibrary.ulps, 1u) << expLibrary.at;
    EXPECT_LT (off, count / 100) << "correctly rounded for all but a few inputs";
}

TEST (PortableMath, GiveTheLibraryValuesAtTheEdges)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float pi = 3.14159265358979f;
    const float denormal = std::numeric_limits<float>::denorm_min() * 3.0f;
    struct Tanh
    {
        float x, expected;
    };
    for (const auto c : { Tanh { 0.0f, 0.0f }, Tanh { -0.0f, -0.0f }, Tanh { denormal, denormal }, Tanh { -1.0e-5f, -1.0e-5f },
                          Tanh { 9.02f, 1.0f }, Tanh { -20.0f, -1.0f }, Tanh { 3.0e38f, 1.0f }, Tanh { inf, 1.0f },
                          Tanh { -inf, -1.0f } })
        EXPECT_EQ (std::bit_cast<std::uint32_t> (portableTanh (c.x)), std::bit_cast<std::uint32_t> (c.expected)) << c.x;
    EXPECT_TRUE (std::isnan (portableTanh (nan)));

    struct Atan2
    {
        float y, x, expected;
    };
    for (const auto c : { Atan2 { 0.0f, 1.0f, 0.0f }, Atan2 { -0.0f, 1.0f, -0.0f }, Atan2 { 0.0f, 0.0f, 0.0f },
                          Atan2 { 0.0f, -0.0f, pi }, Atan2 { -0.0f, -2.0f, -pi }, Atan2 { 1.0f, 0.0f, pi / 2 },
                          Atan2 { -1.0f, -0.0f, -pi / 2 }, Atan2 { inf, inf, pi / 4 }, Atan2 { -inf, -inf, -2.35619449019234492885f },
                          Atan2 { 5.0f, -inf, pi }, Atan2 { -inf, 5.0f, -pi / 2 }, Atan2 { 1.0f, 1.0f, pi / 4 },
                          Atan2 { denormal, 1.0f, denormal }, Atan2 { 1.0e-30f, -1.0f, pi } })
        EXPECT_EQ (std::bit_cast<std::uint32_t> (portableAtan2 (c.y, c.x)), std::bit_cast<std::uint32_t> (c.expected))
            << c.y << ", " << c.x;
    EXPECT_TRUE (std::isnan (portableAtan2 (nan, 1.0f)));
    EXPECT_TRUE (std::isnan (portableAtan2 (1.0f, nan)));

    struct Exp2
    {
        double x, expected;
    };
    constexpr double dinf = std::numeric_limits<double>::infinity();
    for (const auto c : { Exp2 { 0.0, 1.0 }, Exp2 { -0.0, 1.0 }, Exp2 { 1.0, 2.0 }, Exp2 { -1.0, 0.5 }, Exp2 { 10.0, 1024.0 },
                          Exp2 { 1023.0, 0x1p1023 }, Exp2 { 1024.0, dinf }, Exp2 { dinf, dinf }, Exp2 { -1022.0, 0x1p-1022 },
                          Exp2 { -1074.0, 0x1p-1074 }, Exp2 { -1080.0, 0.0 }, Exp2 { -dinf, 0.0 },
                          Exp2 { 0.5, 0x1.6a09e667f3bcdp+0 } })
        EXPECT_EQ (std::bit_cast<std::uint64_t> (portableExp2 (c.x)), std::bit_cast<std::uint64_t> (c.expected)) << text (c.x);
    EXPECT_TRUE (std::isnan (portableExp2 (std::numeric_limits<double>::quiet_NaN())));
}

// The bits over each sweep, kept: a build that fuses operations, or a C
// library call in place of the arithmetic, gives other bits somewhere.
TEST (PortableMath, SweepsGiveTheKeptBitsOnEveryCpu)
{
    std::vector<float> tanhs, atans;
    std::vector<double> exps;
    forTanhSweep ([&] (float x) { tanhs.push_back (portableTanh (x)); });
    forAtan2Sweep ([&] (float y, float x) { atans.push_back (portableAtan2 (y, x)); });
    forExp2Sweep ([&] (double x) { exps.push_back (portableExp2 (x)); });
    const auto sum = [] (const auto& values)
    { return fnv1a (reinterpret_cast<const std::uint8_t*> (values.data()), values.size() * sizeof (values[0])); };
    EXPECT_EQ (sum (tanhs), 0x0df3ffd9u);
    EXPECT_EQ (sum (atans), 0x7f731f79u);
    EXPECT_EQ (sum (exps), 0x40e40cbau);
}
} // namespace
} // namespace talvery::dsp
