#include "core/FactoryPresets.h"
#include "engine/VocalEngine.h"

#include "support/BenchSignals.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
using namespace talvery;

constexpr double rate = 48000.0;
constexpr int block = 512;

// Ticks one engine over the looped input, a block per iteration.
void runEngine (benchmark::State& bench, dsp::VocalEngine& engine, const std::vector<float>& input)
{
    std::size_t position = 0;
    for (auto _ : bench)
    {
        for (int i = 0; i < block; ++i)
        {
            float l = input[position], r = input[position];
            position = position + 1 == input.size() ? 0 : position + 1;
            benchmark::DoNotOptimize (engine.tick (l, r, 0.0f, false, false));
            benchmark::DoNotOptimize (l);
        }
    }
    bench.SetItemsProcessed (bench.iterations() * block);
}

// Seconds of audio per second of processing: the "items" counter divided by
// the sample rate (items_per_second / 48000).
void tickDefaultState (benchmark::State& bench)
{
    auto engine = std::make_unique<dsp::VocalEngine>();
    if (! engine->prepare (rate, ui::State {}, {}))
    {
        bench.SkipWithError ("prepare failed");
        return;
    }
    const auto input = talvery::bench::voiceLikeInput (rate);
    runEngine (bench, *engine, input);
    bench.counters["realtime_x"] = benchmark::Counter (static_cast<double> (bench.iterations()) * block / rate,
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK (tickDefaultState)->Unit (benchmark::kMicrosecond);

// Live mode at 48 kHz; "core_share" is the seconds of one core spent per
// second of audio (0.05 = 5 % of a core).
void tickLive (benchmark::State& bench, bool allSlots)
{
    ui::State state;
    state.set (ui::engineLatencyMode, 1.0f);
    state.set (ui::voicePitch, 3.0f);
    if (allSlots)
    {
        state.set (ui::vectorEnabled, 1.0f);
        state.set (ui::ensembleEnabled, 1.0f);
        state.set (ui::ensembleTab, 0.0f);
        state.set (ui::voiceDepth, 50.0f);
    }
    auto engine = std::make_unique<dsp::VocalEngine>();
    if (! engine->prepare (rate, state, {}))
    {
        bench.SkipWithError ("prepare failed");
        return;
    }
    const auto input = talvery::bench::harmonicVoice (rate);
    runEngine (bench, *engine, input);
    talvery::bench::reportCoreShare (bench, block, rate);
}

void tickLiveLeadOnly (benchmark::State& bench)
{
    tickLive (bench, false);
}
BENCHMARK (tickLiveLeadOnly)->Unit (benchmark::kMicrosecond);

void tickLiveTenSlots (benchmark::State& bench)
{
    tickLive (bench, true);
}
BENCHMARK (tickLiveTenSlots)->Unit (benchmark::kMicrosecond);

// Factory preset 0 in Live mode: the engine's own share with the effect
// modules as they stand.
ui::State liveFactoryState()
{
    ui::State state = ui::factoryState (0);
    state.set (ui::engineLatencyMode, 1.0f);
    return state;
}

void tickLiveFactoryPreset (benchmark::State& bench)
{
    auto engine = std::make_unique<dsp::VocalEngine>();
    if (! engine->prepare (rate, liveFactoryState(), {}))
    {
        bench.SkipWithError ("prepare failed");
        return;
    }
    const auto input = talvery::bench::harmonicVoice (rate);
    runEngine (bench, *engine, input);
    talvery::bench::reportCoreShare (bench, block, rate);
}
BENCHMARK (tickLiveFactoryPreset)->Unit (benchmark::kMicrosecond);

// Factory preset 0 as it stands: the studio mode's spectral shifter on its
// 120 ms window. The stretch runs even on an unshifted voice.
void tickStudioFactoryPreset (benchmark::State& bench)
{
    auto engine = std::make_unique<dsp::VocalEngine>();
    if (! engine->prepare (rate, ui::factoryState (0), {}))
    {
        bench.SkipWithError ("prepare failed");
        return;
    }
    if (! engine->spectralMode)
    {
        bench.SkipWithError ("factory preset 0 no longer runs the spectral shifter");
        return;
    }
    const auto input = talvery::bench::harmonicVoice (rate);
    runEngine (bench, *engine, input);
    talvery::bench::reportCoreShare (bench, block, rate);
}
BENCHMARK (tickStudioFactoryPreset)->Unit (benchmark::kMicrosecond);

// The multi-person budget: eight Live engines on factory preset 0, each
// running a block of 256 samples in turn, as the scene engine drives its
// lanes. "core_share" is the share of one core the eight take together.
void tickEightLiveEngines (benchmark::State& bench)
{
    constexpr int lanes = 8;
    constexpr int laneBlock = 256;
    std::vector<std::unique_ptr<dsp::VocalEngine>> engines;
    const auto state = liveFactoryState();
    for (int e = 0; e < lanes; ++e)
    {
        engines.push_back (std::make_unique<dsp::VocalEngine>());
        if (! engines.back()->prepare (rate, state, {}))
        {
            bench.SkipWithError ("prepare failed");
            return;
        }
    }
    const auto input = talvery::bench::harmonicVoice (rate);
    std::vector<float> left (laneBlock), right (laneBlock);
    std::size_t position = 0;
    for (auto _ : bench)
    {
        for (int e = 0; e < lanes; ++e)
        {
            auto& engine = *engines[static_cast<std::size_t> (e)];
            // Each lane hears the voice at its own offset.
            std::size_t p = (position + static_cast<std::size_t> (e) * 4801) % input.size();
            for (int i = 0; i < laneBlock; ++i)
            {
                left[static_cast<std::size_t> (i)] = right[static_cast<std::size_t> (i)] = input[p];
                p = p + 1 == input.size() ? 0 : p + 1;
            }
            for (int i = 0; i < laneBlock; ++i)
                benchmark::DoNotOptimize (engine.tick (left[static_cast<std::size_t> (i)],
                                                       right[static_cast<std::size_t> (i)], 0.0f, false, false));
            benchmark::DoNotOptimize (left.data());
        }
        position = (position + laneBlock) % input.size();
    }
    bench.SetItemsProcessed (bench.iterations() * laneBlock);
    talvery::bench::reportCoreShare (bench, laneBlock, rate);
}
BENCHMARK (tickEightLiveEngines)->Unit (benchmark::kMicrosecond);

void setStateUnchanged (benchmark::State& bench)
{
    auto engine = std::make_unique<dsp::VocalEngine>();
    const ui::State state;
    engine->prepare (rate, state, {});
    for (auto _ : bench)
        engine->setState (state, {});
}
BENCHMARK (setStateUnchanged);

void setStateChanged (benchmark::State& bench)
{
    auto engine = std::make_unique<dsp::VocalEngine>();
    ui::State a, b;
    b.set (ui::voicePitch, 5.0f);
    b.set (ui::voiceFormant, -2.0f);
    b.set (ui::masterMix, 80.0f);
    engine->prepare (rate, a, {});
    bool flip = false;
    for (auto _ : bench)
    {
        engine->setState (flip ? a : b, {});
        flip = ! flip;
    }
}
BENCHMARK (setStateChanged);
} // namespace
