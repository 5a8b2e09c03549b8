#pragma once

// Inputs and counters the benchmarks share.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace talvery::bench
{
// One second of a two-partial 180 Hz tone, looped by the benchmarks.
inline std::vector<float> voiceLikeInput (double rate)
{
    std::vector<float> x (static_cast<std::size_t> (rate));
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const double t = static_cast<double> (i) / rate;
        x[i] = static_cast<float> (0.3 * std::sin (2.0 * std::numbers::pi * 180.0 * t)
                                   + 0.1 * std::sin (2.0 * std::numbers::pi * 360.0 * t));
    }
    return x;
}

// One second of a 190 Hz tone with ten harmonics, so the shifters find real epochs.
inline std::vector<float> harmonicVoice (double rate)
{
    std::vector<float> x (static_cast<std::size_t> (rate));
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        double v = 0.0;
        for (int k = 1; k <= 10; ++k)
            v += std::sin (2.0 * std::numbers::pi * 190.0 * k * static_cast<double> (i) / rate) / k;
        x[i] = static_cast<float> (0.25 * v);
    }
    return x;
}

// "core_share": seconds of one core spent per second of audio (0.05 = 5 % of a core).
inline void reportCoreShare (benchmark::State& state, double samplesPerIteration, double rate)
{
    state.counters["core_share"] = benchmark::Counter (static_cast<double> (state.iterations()) * samplesPerIteration / rate,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace talvery::bench
