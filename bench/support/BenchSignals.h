#pragma once

// Inputs and counters the benchmarks share.
#include <benchmark/benchmark.h>

#include <algorithm>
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
// From the seconds each chunk of `chunkSeconds` of audio took (sorted here):
// the share of one core on average, at the 99th percentile and at worst, and
// how far the 99th percentile stands above the mean.
inline void reportChunkTimes (benchmark::State& state, std::vector<double>& times, double chunkSeconds)
{
    double total = 0.0;
    for (double t : times)
        total += t;
    std::sort (times.begin(), times.end());
    const double mean = times.empty() ? 0.0 : total / static_cast<double> (times.size());
    const double p99 = times.empty() ? 0.0 : times[std::min (times.size() - 1, times.size() * 99 / 100)];
    state.counters["core_pct"] = 100.0 * mean / chunkSeconds;
    state.counters["p99_core_pct"] = 100.0 * p99 / chunkSeconds;
    state.counters["worst_core_pct"] = times.empty() ? 0.0 : 100.0 * times.back() / chunkSeconds;
    state.counters["p99_over_mean"] = mean > 0.0 ? p99 / mean : 0.0;
}
} // namespace talvery::bench
