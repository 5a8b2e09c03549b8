// Cost of one voice of pulse shifting: two pitch-synchronous shifters (left
// and right) sharing an epoch cache, shifted +7 semitones through the owner's
// callback, on a voice gliding between 150 and 300 Hz at 48 kHz, with pitch
// frames from one detector as the engine hands them over.
//
// Reported per 64-sample block: the mean (the benchmark time), the worst
// block, and the mean as a share of one core in real time. A grain is written
// whole in one tick in the studio profile, so single samples are uneven by
// design; blocks show what a host sees.

#include "engine/PitchDetector.h"
#include "engine/PitchSynchronous.h"
#include "tests/engine/PssSignals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
using talvery::dsp::PitchDetector;
using talvery::dsp::PitchFrame;
using talvery::dsp::PitchSynchronous;

constexpr double rate = 48000.0;
// Timing is per 64-sample block, 1.333 ms of audio at 48 kHz, which is the denominator of the core
// percentages.
constexpr std::size_t blockSize = 64;

// Precomputed input shared by every case: the voice, plus for each sample the detector's frame and
// whether push produced one. This keeps detection cost out of the timed shifters.
struct Material
{
    std::vector<float> voice;
    std::vector<PitchFrame> frames;  // frame produced on each sample
    std::vector<bool> hasFrame;
};

const Material& material()
{
    // Built once, on first use, by a static initialiser, so generating 20 s of voice and running
    // detection over it happen outside any timing.
    static const Material m = [] {
        Material out;
        const auto count = static_cast<std::size_t> (20.0 * rate);
        talvery::test::pss::HarmonicSource source (rate);
        out.voice.resize (count);
        for (std::size_t i = 0; i < count; ++i)
        {
            const double t = static_cast<double> (i) / rate;
            // 150..300 Hz glide with a little vibrato.
            const double f0 = 212.1 * std::exp2 (0.5 * std::sin (2.0 * 3.14159265358979 * 0.2 * t))
                            * (1.0 + 0.01 * std::sin (2.0 * 3.14159265358979 * 5.5 * t));
            out.voice[i] = source.next (f0);
        }
        PitchDetector detector;
        detector.prepare (talvery::dsp::voicePitchConfig (rate));
        out.frames.resize (count);
        out.hasFrame.resize (count);
        for (std::size_t i = 0; i < count; ++i)
        {
            PitchFrame frame;
            out.hasFrame[i] = detector.push (out.voice[i], frame);
            out.frames[i] = frame;
        }
        return out;
    }();
    return m;
}

// Returns the same control on every call, with 7.0 in its first field. The context pointer and the
// two other arguments are ignored.
PitchSynchronous::Control plusSeven (void*, double, float)
{
    return { 7.0, 0.0, true, false };
}

void runVoice (benchmark::State& state, PitchSynchronous::Profile profile)
{
    const Material& m = material();
    PitchSynchronous::EpochCache cache;
    PitchSynchronous left, right;
    for (auto* s : { &left, &right })
    {
        // Both shifters get the same callback and one shared epoch cache. prepare gets 0.0 where
        // the own-detector case passes 7.0.
        s->prepare (rate, 0.0, 0.0, true, profile, 0);
        s->setCallback (&plusSeven, nullptr);
        s->setEpochCache (&cache);
    }

    std::size_t position = 0;
    std::uint64_t clockOffset = 0;
    double worst = 0.0, total = 0.0;
    std::uint64_t blocks = 0;
    float sink = 0.0f;
    std::vector<double> times;
    // Reserved to max_iterations, which is the 150000 set at registration. The capacity check
    // below keeps push_back from ever reallocating inside the timed loop.
    times.reserve (static_cast<std::size_t> (state.max_iterations));
    std::size_t worstPosition = 0;

    // Warm up past the latency and the first grains.
    for (std::size_t i = 0; i < 9600; ++i, ++position)
    {
        // 9600 samples (0.2 s) run untimed. The right shifter gets 0.8 x the voice as its first
        // input and the unscaled voice as its second, the same as in the timed loop.
        const PitchFrame* f = m.hasFrame[position] ? &m.frames[position] : nullptr;
        sink += left.tick (m.voice[position], m.voice[position], f);
        sink += right.tick (0.8f * m.voice[position], m.voice[position], f);
    }

    for (auto _ : state)
    {
        // When a block would run past the end, the position wraps and clockOffset grows by the
        // samples consumed. This keeps frame sample positions rising across passes, as they would
        // on a continuous clock.
        if (position + blockSize > m.voice.size())
        {
            clockOffset += position;
            position = 0;
        }
        const auto begin = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < blockSize; ++i, ++position)
        {
            const float x = m.voice[position];
            PitchFrame frame;
            const PitchFrame* f = nullptr;
            if (m.hasFrame[position])
            {
                // The stored frame is copied before the offset is added, so the shared material is
                // never altered.
                frame = m.frames[position];
                frame.centreSample += clockOffset;
                frame.newestSample += clockOffset;
                f = &frame;
            }
            sink += left.tick (x, x, f);
            sink += right.tick (0.8f * x, x, f);
        }
        const auto end = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double> (end - begin).count();
        // With UseManualTime, the reported time is exactly the measured span of the 64 ticks,
        // leaving out the wrap check and the bookkeeping.
        state.SetIterationTime (seconds);
        // The check runs before worst is updated, and position is already past the block, so
        // worstPosition marks the end of the slowest block.
        if (seconds > worst)
            worstPosition = position;
        worst = std::max (worst, seconds);
        total += seconds;
        ++blocks;
        if (times.size() < times.capacity())
            times.push_back (seconds);
    }
    benchmark::DoNotOptimize (sink);

    std::sort (times.begin(), times.end());
    auto percentile = [&] (double p) {
        // Picks the sorted time at index p x count, clamped to the last entry. With 150000 times,
        // p = 0.99 gives index 148500 and p = 0.999 gives 149850. An empty list yields 0.
        return times.empty() ? 0.0 : times[std::min (times.size() - 1, static_cast<std::size_t> (p * static_cast<double> (times.size())))];
    };
    const double blockSeconds = static_cast<double> (blockSize) / rate;
    state.counters["mean_us"] = 1e6 * total / static_cast<double> (blocks);
    state.counters["p99_us"] = 1e6 * percentile (0.99);
    state.counters["p999_us"] = 1e6 * percentile (0.999);
    state.counters["worst_us"] = 1e6 * worst;
    state.counters["worst_at"] = static_cast<double> (worstPosition);
    // Mean block time divided by block duration: a 13.3 µs mean against 1333 µs of audio is 1 %.
    state.counters["core_pct"] = 100.0 * (total / static_cast<double> (blocks)) / blockSeconds;
    state.counters["worst_core_pct"] = 100.0 * worst / blockSeconds;
    state.counters["unavailable"] = static_cast<double> (left.unavailableReads() + right.unavailableReads());
}

void BM_PulseVoiceLive (benchmark::State& state) { runVoice (state, PitchSynchronous::Profile::Live); }
void BM_PulseVoiceStudio (benchmark::State& state) { runVoice (state, PitchSynchronous::Profile::Studio); }

// One shifter tracking pitch itself (its own detector), for comparison.
void BM_PulseShifterOwnDetector (benchmark::State& state)
{
    const Material& m = material();
    PitchSynchronous s;
    // This shifter gets 7.0 through prepare, has no callback or cache, and is ticked with a null
    // frame throughout.
    s.prepare (rate, 7.0, 0.0, false, PitchSynchronous::Profile::Live, 0);
    std::size_t position = 0;
    float sink = 0.0f;
    double worst = 0.0, total = 0.0;
    std::uint64_t blocks = 0;
    for (auto _ : state)
    {
        // Wraps without any clock offset, since no external frames carry sample positions here.
        if (position + blockSize > m.voice.size())
            position = 0;
        const auto begin = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < blockSize; ++i, ++position)
            sink += s.tick (m.voice[position], m.voice[position], nullptr);
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - begin).count();
        state.SetIterationTime (seconds);
        worst = std::max (worst, seconds);
        total += seconds;
        ++blocks;
    }
    benchmark::DoNotOptimize (sink);
    const double blockSeconds = static_cast<double> (blockSize) / rate;
    state.counters["mean_us"] = 1e6 * total / static_cast<double> (blocks);
    state.counters["worst_us"] = 1e6 * worst;
    state.counters["core_pct"] = 100.0 * (total / static_cast<double> (blocks)) / blockSeconds;
}
} // namespace

// Each case runs exactly 150000 blocks, 200 s of audio or about ten passes over the 20-second
// material.
BENCHMARK (BM_PulseVoiceLive)->UseManualTime()->Iterations (150000);
BENCHMARK (BM_PulseVoiceStudio)->UseManualTime()->Iterations (150000);
BENCHMARK (BM_PulseShifterOwnDetector)->UseManualTime()->Iterations (150000);
