// Cost of the spectral voice at 48 kHz for each studio window
// (N = 5760, 2880, 1920), on a stereo voice-like input whose side is not
// silent, so mid and side both run the stretch's full schedule.
//
// - one voice at +7 semitones with formant -2 and a pitch hint (peak path);
// - one formant-only voice at (0, -3) with no hint (pass B's neighbour path);
// - ten voices with distinct shifts, ticked in turn sample by sample as the
//   engine does, measured together.
//
// Reported per 32-sample chunk: the share of one core (mean, 99th percentile,
// worst) and p99 / mean.

#include "engine/SpectralVoice.h"
#include "support/BenchSignals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace
{
using talvery::dsp::SpectralVoice;

constexpr double rate = 48000.0;
constexpr std::size_t chunk = 32;

struct Shift
{
    double pitch, formant;
    bool hinted;
};

void runVoices (benchmark::State& state, const std::vector<Shift>& shifts)
{
    const int N = static_cast<int> (state.range (0));
    std::vector<std::unique_ptr<SpectralVoice>> voices;
    for (std::size_t v = 0; v < shifts.size(); ++v)
    {
        voices.push_back (std::make_unique<SpectralVoice>());
        if (! voices.back()->prepare (rate, N, static_cast<int> (v)))
        {
            state.SkipWithError ("prepare failed");
            return;
        }
    }
    const std::vector<float> left = talvery::bench::harmonicVoice (rate);
    const std::vector<float> right = talvery::bench::voiceLikeInput (rate);
    std::size_t position = 0;
    float sink = 0.0f;
    std::vector<double> times;
    times.reserve (static_cast<std::size_t> (state.max_iterations));

    const auto run = [&] {
        const auto begin = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < chunk; ++i)
        {
            if (++position == left.size())
                position = 0;
            const float l0 = left[position], r0 = 0.6f * left[position] + 0.3f * right[position % right.size()];
            for (std::size_t v = 0; v < voices.size(); ++v)
            {
                float l = l0, r = r0;
                voices[v]->tick (l, r, shifts[v].pitch, shifts[v].formant, 220.0f, shifts[v].hinted);
                sink += l + r;
            }
        }
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - begin).count();
    };

    // Past the start-up and the 5 ms fade-in.
    for (int i = 0; i < 3 * N / static_cast<int> (chunk); ++i)
        run();

    for (auto _ : state)
    {
        const double seconds = run();
        state.SetIterationTime (seconds);
        if (times.size() < times.capacity())
            times.push_back (seconds);
    }
    benchmark::DoNotOptimize (sink);

    talvery::bench::reportChunkTimes (state, times, static_cast<double> (chunk) / rate);
}

void shiftedVoice (benchmark::State& state)
{
    runVoices (state, { { 7.0, -2.0, true } });
}

void formantOnlyVoice (benchmark::State& state)
{
    runVoices (state, { { 0.0, -3.0, false } });
}

void tenVoices (benchmark::State& state)
{
    runVoices (state, { { 7.0, -2.0, true }, { -5.0, 0.0, true }, { 12.0, 3.0, true }, { -12.0, -4.0, true },
                        { 4.0, 0.0, false }, { 0.0, -3.0, false }, { 3.0, 2.0, true }, { -7.0, 5.0, true },
                        { 19.0, 0.0, true }, { -2.0, -1.0, false } });
}
} // namespace

// 30 s of audio per window: many blocks, every phase of the schedule.
BENCHMARK (shiftedVoice)->Name ("SpectralVoice/shifted")->Arg (5760)->Arg (2880)->Arg (1920)->UseManualTime()->Iterations (45000);
BENCHMARK (formantOnlyVoice)->Name ("SpectralVoice/formantOnly")->Arg (5760)->Arg (2880)->Arg (1920)->UseManualTime()->Iterations (45000);
BENCHMARK (tenVoices)->Name ("SpectralVoice/tenVoices")->Arg (5760)->Arg (2880)->Arg (1920)->UseManualTime()->Iterations (15000);
