#include "engine/VocalEngine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
using namespace talvery;

constexpr double rate = 48000.0;
constexpr int block = 512;

std::vector<float> voiceLikeInput()
{
    std::vector<float> x (static_cast<std::size_t> (rate));
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const double t = static_cast<double> (i) / rate;
        x[i] = static_cast<float> (0.3 * std::sin (2.0 * M_PI * 180.0 * t) + 0.1 * std::sin (2.0 * M_PI * 360.0 * t));
    }
    return x;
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
    const auto input = voiceLikeInput();
    std::size_t position = 0;
    for (auto _ : bench)
    {
        for (int i = 0; i < block; ++i)
        {
            float l = input[position], r = input[position];
            position = position + 1 == input.size() ? 0 : position + 1;
            benchmark::DoNotOptimize (engine->tick (l, r, 0.0f, false, false));
            benchmark::DoNotOptimize (l);
        }
    }
    bench.SetItemsProcessed (bench.iterations() * block);
    bench.counters["realtime_x"] = benchmark::Counter (static_cast<double> (bench.iterations()) * block / rate,
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK (tickDefaultState)->Unit (benchmark::kMicrosecond);

// A voice-like tone with ten harmonics, so the shifters find real epochs.
std::vector<float> harmonicVoice()
{
    std::vector<float> x (static_cast<std::size_t> (rate));
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        double v = 0.0;
        for (int k = 1; k <= 10; ++k)
            v += std::sin (2.0 * M_PI * 190.0 * k * static_cast<double> (i) / rate) / k;
        x[i] = static_cast<float> (0.25 * v);
    }
    return x;
}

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
    const auto input = harmonicVoice();
    std::size_t position = 0;
    for (auto _ : bench)
    {
        for (int i = 0; i < block; ++i)
        {
            float l = input[position], r = input[position];
            position = position + 1 == input.size() ? 0 : position + 1;
            benchmark::DoNotOptimize (engine->tick (l, r, 0.0f, false, false));
            benchmark::DoNotOptimize (l);
        }
    }
    bench.SetItemsProcessed (bench.iterations() * block);
    bench.counters["core_share"] = benchmark::Counter (static_cast<double> (bench.iterations()) * block / rate,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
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
