#pragma once

// Small checks and signals that many DSP tests share: the sample rates they
// sweep, a bit-exact sample compare, a plain sine, a voice-like tone and an
// RMS measure.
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

// `seconds` of a sine at hz, starting at phase 0.
inline std::vector<float> sineWave (double rate, double hz, double amplitude, double seconds)
{
    std::vector<float> x (static_cast<std::size_t> (seconds * rate));
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float> (amplitude * std::sin (2.0 * std::numbers::pi * hz * static_cast<double> (i) / rate));
    return x;
}

// RMS of x from sample `from` (by default the whole of it) to the end.
inline double rms (const std::vector<float>& x, std::size_t from = 0)
{
    double sum = 0.0;
    for (std::size_t i = from; i < x.size(); ++i)
        sum += static_cast<double> (x[i]) * x[i];
    return std::sqrt (sum / static_cast<double> (x.size() - from));
}

// Sample i of a voice-like tone at hz: ten harmonics falling at 6 dB per octave.
inline float voiceToneSample (double hz, double rate, int i)
{
    double v = 0.0;
    for (int k = 1; k <= 10; ++k)
        v += std::sin (2.0 * std::numbers::pi * hz * k * i / rate) / k;
    return static_cast<float> (0.25 * v);
}
} // namespace talvery::test
