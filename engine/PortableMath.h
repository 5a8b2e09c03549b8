#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

// The maths functions on the audio path whose C-library versions round
// differently from one CPU to another: glibc's tanhf, atan2f and exp2 give
// other last bits on arm64 than on x86-64 (one build fuses multiply-adds, the
// other does not). These are written with IEEE additions, multiplications,
// divisions and square roots only, so every CPU gives the same bits, and the
// project is compiled without contraction. Inline, no allocation.
namespace talvery::dsp
{
namespace portableMathDetail
{
// 2^(j / 64), j = 0 .. 63, as the nearest double and what it leaves over.
inline constexpr double exp2Steps[64][2] = {
    { 0x1.0000000000000p+0, 0x0.0p+0 },
    { 0x1.02c9a3e778061p+0, -0x1.19083535b085dp-56 },
    { 0x1.059b0d3158574p+0, 0x1.d73e2a475b465p-55 },
    { 0x1.0874518759bc8p+0, 0x1.186be4bb284ffp-57 },
    { 0x1.0b5586cf9890fp+0, 0x1.8a62e4adc610bp-54 },
    { 0x1.0e3ec32d3d1a2p+0, 0x1.03a1727c57b53p-59 },
    { 0x1.11301d0125b51p+0, -0x1.6c51039449b3ap-54 },
    { 0x1.1429aaea92de0p+0, -0x1.32fbf9af1369ep-54 },
    { 0x1.172b83c7d517bp+0, -0x1.19041b9d78a76p-55 },
    { 0x1.1a35beb6fcb75p+0, 0x1.e5b4c7b4968e4p-55 },
    { 0x1.1d4873168b9aap+0, 0x1.e016e00a2643cp-54 },
    { 0x1.2063b88628cd6p+0, 0x1.dc775814a8495p-55 },
    { 0x1.2387a6e756238p+0, 0x1.9b07eb6c70573p-54 },
    { 0x1.26b4565e27cddp+0, 0x1.2bd339940e9d9p-55 },
    { 0x1.29e9df51fdee1p+0, 0x1.612e8afad1255p-55 },
    { 0x1.2d285a6e4030bp+0, 0x1.0024754db41d5p-54 },
    { 0x1.306fe0a31b715p+0, 0x1.6f46ad23182e4p-55 },
    { 0x1.33c08b26416ffp+0, 0x1.32721843659a6p-54 },
    { 0x1.371a7373aa9cbp+0, -0x1.63aeabf42eae2p-54 },
    { 0x1.3a7db34e59ff7p+0, -0x1.5e436d661f5e3p-56 },
    { 0x1.3dea64c123422p+0, 0x1.ada0911f09ebcp-55 },
    { 0x1.4160a21f72e2ap+0, -0x1.ef3691c309278p-58 },
    { 0x1.44e086061892dp+0, 0x1.89b7a04ef80d0p-59 },
    { 0x1.486a2b5c13cd0p+0, 0x1.3c1a3b69062f0p-56 },
    { 0x1.4bfdad5362a27p+0, 0x1.d4397afec42e2p-56 },
    { 0x1.4f9b2769d2ca7p+0, -0x1.4b309d25957e3p-54 },
    { 0x1.5342b569d4f82p+0, -0x1.07abe1db13cadp-55 },
    { 0x1.56f4736b527dap+0, 0x1.9bb2c011d93adp-54 },
    { 0x1.5ab07dd485429p+0, 0x1.6324c054647adp-54 },
    { 0x1.5e76f15ad2148p+0, 0x1.ba6f93080e65ep-54 },
    { 0x1.6247eb03a5585p+0, -0x1.383c17e40b497p-54 },
    { 0x1.6623882552225p+0, -0x1.bb60987591c34p-54 },
    { 0x1.6a09e667f3bcdp+0, -0x1.bdd3413b26456p-54 },
    { 0x1.6dfb23c651a2fp+0, -0x1.bbe3a683c88abp-57 },
    { 0x1.71f75e8ec5f74p+0, -0x1.16e4786887a99p-55 },
    { 0x1.75feb564267c9p+0, -0x1.0245957316dd3p-54 },
    { 0x1.7a11473eb0187p+0, -0x1.41577ee04992fp-55 },
    { 0x1.7e2f336cf4e62p+0, 0x1.05d02ba15797ep-56 },
    { 0x1.82589994cce13p+0, -0x1.d4c1dd41532d8p-54 },
    { 0x1.868d99b4492edp+0, -0x1.fc6f89bd4f6bap-54 },
    { 0x1.8ace5422aa0dbp+0, 0x1.6e9f156864b27p-54 },
    { 0x1.8f1ae99157736p+0, 0x1.5cc13a2e3976cp-55 },
    { 0x1.93737b0cdc5e5p+0, -0x1.75fc781b57ebcp-57 },
    { 0x1.97d829fde4e50p+0, -0x1.d185b7c1b85d1p-54 },
    { 0x1.9c49182a3f090p+0, 0x1.c7c46b071f2bep-56 },
    { 0x1.a0c667b5de565p+0, -0x1.359495d1cd533p-54 },
    { 0x1.a5503b23e255dp+0, -0x1.d2f6edb8d41e1p-54 },
    { 0x1.a9e6b5579fdbfp+0, 0x1.0fac90ef7fd31p-54 },
    { 0x1.ae89f995ad3adp+0, 0x1.7a1cd345dcc81p-54 },
    { 0x1.b33a2b84f15fbp+0, -0x1.2805e3084d708p-57 },
    { 0x1.b7f76f2fb5e47p+0, -0x1.5584f7e54ac3bp-56 },
    { 0x1.bcc1e904bc1d2p+0, 0x1.23dd07a2d9e84p-55 },
    { 0x1.c199bdd85529cp+0, 0x1.11065895048ddp-55 },
    { 0x1.c67f12e57d14bp+0, 0x1.2884dff483cadp-54 },
    { 0x1.cb720dcef9069p+0, 0x1.503cbd1e949dbp-56 },
    { 0x1.d072d4a07897cp+0, -0x1.cbc3743797a9cp-54 },
    { 0x1.d5818dcfba487p+0, 0x1.2ed02d75b3707p-55 },
    { 0x1.da9e603db3285p+0, 0x1.c2300696db532p-54 },
    { 0x1.dfc97337b9b5fp+0, -0x1.1a5cd4f184b5cp-54 },
    { 0x1.e502ee78b3ff6p+0, 0x1.39e8980a9cc8fp-55 },
    { 0x1.ea4afa2a490dap+0, -0x1.e9c23179c2893p-54 },
    { 0x1.efa1bee615a27p+0, 0x1.dc7f486a4b6b0p-54 },
    { 0x1.f50765b6e4540p+0, 0x1.9d3e12dd8a18bp-54 },
    { 0x1.fa7c1819e90d8p+0, 0x1.74853f3a5931ep-55 },
};
} // namespace portableMathDetail

// 2^x, correctly rounded for all but about 0.2 % of inputs, one ULP off for
// those: x = k + j / 64 + g with |g| <= 1 / 128, 2^g - 1 from its Taylor series
// to g^6 (the first omitted term is below 2^-64), times 2^(j / 64) held in two
// parts, then scaled by 2^k through the exponent bits.
inline double portableExp2 (double x) noexcept
{
    if (x != x)
        return x + x;
    if (x >= 1024.0)
        return std::numeric_limits<double>::infinity();
    if (x < -1080.0)
        return 0.0;
    // Adding and taking away 1.5 x 2^52 rounds to the nearest integer.
    constexpr double shifter = 0x1.8p52;
    const double scaled = x * 64.0;
    const double m = (scaled + shifter) - shifter;
    const double g = (scaled - m) * (1.0 / 64.0);
    // (ln 2)^n / n!, n = 1 .. 6.
    double q = 0x1.430912f86c787p-13;
    q = 0x1.5d87fe78a6731p-10 + g * q;
    q = 0x1.3b2ab6fba4e77p-7 + g * q;
    q = 0x1.c6b08d704a0c0p-5 + g * q;
    q = 0x1.ebfbdff82c58fp-3 + g * q;
    q = 0x1.62e42fefa39efp-1 + g * q;
    q = g * q;
    const auto steps = static_cast<std::int64_t> (m);
    const double* step = portableMathDetail::exp2Steps[steps & 63];
    const double p = step[0] + (step[1] + step[0] * q);
    const std::int64_t k = steps >> 6; // floor (m / 64)
    const auto power = [] (std::int64_t e) { return std::bit_cast<double> (static_cast<std::uint64_t> (e + 1023) << 52); };
    if (k > 1023)
        return p * power (1023) * 2.0;
    if (k < -1022)
        return p * power (k + 1000) * 0x1p-1000; // one rounding, into the subnormals
    return p * power (k);
}

// tanh of a float, evaluated in double as 1 - 2 / (e^2|x| + 1): the correctly
// rounded value for all floats but 108, where it is one ULP off.
inline float portableTanh (float x) noexcept
{
    const double a = std::abs (static_cast<double> (x));
    if (! (a < 9.1)) // tanh rounds to +-1 from 9.02 on; a NaN stays one
        return a == a ? std::copysign (1.0f, x) : x;
    if (a < 0x1p-12) // x^3 / 3 is below half an ULP of x
        return x;
    constexpr double twoOverLn2 = 2.0 / std::numbers::ln2;
    const double e = portableExp2 (a * twoOverLn2);
    return static_cast<float> (std::copysign (1.0 - 2.0 / (e + 1.0), static_cast<double> (x)));
}

// atan2 (y, x) of floats, with the C library's values at zeros, infinities
// and NaNs, evaluated in double: atan of the smaller over the larger
// magnitude, brought to |v| <= tan (pi / 16) by two angle-difference steps
// (around 1 and around tan (pi / 8)), then its series to v^21.
inline float portableAtan2 (float y, float x) noexcept
{
    if (x != x || y != y)
        return x + y;
    double ax = std::abs (static_cast<double> (x));
    double ay = std::abs (static_cast<double> (y));
    constexpr double inf = std::numeric_limits<double>::infinity();
    if (ax == inf && ay == inf)
        ax = ay = 1.0;
    constexpr double pi = std::numbers::pi;
    constexpr double tanEighth = 0x1.a827999fcef32p-2; // tan (pi / 8)
    constexpr double tanSixteenth = 0.19891236737965800691;
    double angle = 0.0; // in [0, pi / 2]
    if (ay != 0.0)
    {
        const bool steep = ay > ax;
        const double t = steep ? ax / ay : ay / ax; // 0 .. 1
        double base = 0.0;
        double u = t;
        if (t > tanEighth)
        {
            u = (t - 1.0) / (t + 1.0); // -tan (pi / 8) .. 0
            base = pi / 4.0;
        }
        double v = u;
        if (u > tanSixteenth)
        {
            v = (u - tanEighth) / (1.0 + u * tanEighth);
            base += pi / 8.0;
        }
        else if (u < -tanSixteenth)
        {
            v = (u + tanEighth) / (1.0 - u * tanEighth);
            base -= pi / 8.0;
        }
        const double z = v * v;
        double s = 1.0 / 21.0;
        s = -1.0 / 19.0 + z * s;
        s = 1.0 / 17.0 + z * s;
        s = -1.0 / 15.0 + z * s;
        s = 1.0 / 13.0 + z * s;
        s = -1.0 / 11.0 + z * s;
        s = 1.0 / 9.0 + z * s;
        s = -1.0 / 7.0 + z * s;
        s = 1.0 / 5.0 + z * s;
        s = -1.0 / 3.0 + z * s;
        const double small = base + (v + v * (z * s));
        angle = steep ? pi / 2.0 - small : small;
    }
    if (std::signbit (x))
        angle = pi - angle;
    return static_cast<float> (std::copysign (angle, static_cast<double> (y)));
}
} // namespace talvery::dsp
