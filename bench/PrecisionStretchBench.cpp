// Cost of the two-channel precision stretch as the spectral voice runs it
// (split computation, silent-channel skipping and snapshots on, a pitch and
// formant shift set so every block carries the full schedule), with the
// identity spectrum in place of the spectral steps, on a stereo voice-like
// input at 48 kHz, for each studio window (N = 5760, 2880, 1920).
//
// Reported: steps per sample (mean, max) and the share of one core spent
// per 32-sample chunk (mean, 99th percentile, worst).

#include "engine/PrecisionStretch.h"
#include "support/BenchSignals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
using talvery::spectral::PrecisionStretch;

constexpr double rate = 48000.0;
constexpr std::size_t chunk = 32;

void runStretch(benchmark::State& state)
{
    const int N = static_cast<int>(state.range(0));
    const int I = N / 5;
    PrecisionStretch stretch;
    stretch.configure(2, 4 * I, I, true);
    stretch.skipSilentChannels = true;
    stretch.snapshotsEnabled = true;
    stretch.setIdentitySpectrum(true);
    stretch.transposeFactor = std::exp2(4.0f / 12.0f);
    stretch.tonalityLimit = 1.0f;
    stretch.formantFactor = std::exp2(-2.0f / 12.0f);
    stretch.formantFactorInverse = 1.0f / stretch.formantFactor;
    stretch.formantCompensation = true;
    stretch.reset(0);

    const std::vector<float> left = talvery::bench::harmonicVoice(rate);
    const std::vector<float> right = talvery::bench::voiceLikeInput(rate);
    std::size_t position = 0;
    float sink = 0.0f;
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(state.max_iterations));
    std::uint64_t steps = 0, samples = 0, maxSteps = 0;

    const auto run = [&](bool measure) {
        const auto begin = std::chrono::steady_clock::now();
        std::uint64_t chunkSteps = 0, chunkMax = 0;
        for (std::size_t i = 0; i < chunk; ++i)
        {
            if (++position == left.size())
                position = 0;
            float in[2] = { left[position], 0.5f * right[position] };
            float out[2];
            const float* inputs[2] = { &in[0], &in[1] };
            float* outputs[2] = { &out[0], &out[1] };
            stretch.process(inputs, outputs, 1);
            sink += out[0] + out[1];
            chunkSteps += stretch.stepsInLastSample();
            chunkMax = std::max(chunkMax, stretch.stepsInLastSample());
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        if (measure)
        {
            steps += chunkSteps;
            samples += chunk;
            maxSteps = std::max(maxSteps, chunkMax);
        }
        return seconds;
    };

    // Past the start-up blocks.
    for (int i = 0; i < 3 * N / static_cast<int>(chunk); ++i)
        run(false);

    for (auto _ : state)
    {
        const double seconds = run(true);
        state.SetIterationTime(seconds);
        if (times.size() < times.capacity())
            times.push_back(seconds);
    }
    benchmark::DoNotOptimize(sink);

    state.counters["steps_mean"] = static_cast<double>(steps) / static_cast<double>(std::max<std::uint64_t>(samples, 1));
    state.counters["steps_max"] = static_cast<double>(maxSteps);
    talvery::bench::reportChunkTimes(state, times, static_cast<double>(chunk) / rate);
}
} // namespace

// 120 s of audio per window: many blocks, every phase of the schedule.
BENCHMARK(runStretch)->Name("PrecisionStretch/window")->Arg(5760)->Arg(2880)->Arg(1920)->UseManualTime()->Iterations(180000);
