#include "core/State.h"
#include "effects/LiquidVoice.h"
#include "effects/OrbitalShift.h"
#include "effects/VoicePerformance.h"

#include "support/BenchSignals.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

// The creative voices on their own, a stereo voice at 48 kHz.
// "core_share" x 1000 is the milliseconds of one core per second of audio.
namespace
{
using namespace talvery;

constexpr double rate = 48000.0;
constexpr int block = 512;

template <typename Module, typename Tick>
void runModule (benchmark::State& bench, Module& module, Tick tick)
{
    const auto input = talvery::bench::harmonicVoice (rate);
    std::size_t position = 0;
    for (auto _ : bench)
    {
        for (int i = 0; i < block; ++i)
        {
            float l = input[position], r = 0.8f * input[position];
            position = position + 1 == input.size() ? 0 : position + 1;
            tick (module, l, r);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }
    }
    bench.SetItemsProcessed (bench.iterations() * block);
    talvery::bench::reportCoreShare (bench, block, rate);
}

void liquid (benchmark::State& bench, bool on)
{
    ui::State state;
    state.set (ui::liquidEnabled, on ? 1.0f : 0.0f);
    auto module = std::make_unique<dsp::LiquidVoice>();
    module->prepare (rate);
    runModule (bench, *module, [&state] (dsp::LiquidVoice& m, float& l, float& r) { m.tick (l, r, state); });
}
void liquidOn (benchmark::State& bench) { liquid (bench, true); }
void liquidOff (benchmark::State& bench) { liquid (bench, false); }
BENCHMARK (liquidOn)->Unit (benchmark::kMicrosecond);
BENCHMARK (liquidOff)->Unit (benchmark::kMicrosecond);

void orbital (benchmark::State& bench, bool on)
{
    const dsp::OrbitalShiftParameters p { on, 70.0f, 80.0f, 25.0f, 30.0f, 100.0f };
    auto module = std::make_unique<dsp::OrbitalShift>();
    module->prepare (rate);
    runModule (bench, *module, [&p] (dsp::OrbitalShift& m, float& l, float& r) { m.tick (l, r, p); });
}
void orbitalOn (benchmark::State& bench) { orbital (bench, true); }
void orbitalOff (benchmark::State& bench) { orbital (bench, false); }
BENCHMARK (orbitalOn)->Unit (benchmark::kMicrosecond);
BENCHMARK (orbitalOff)->Unit (benchmark::kMicrosecond);

void performance (benchmark::State& bench, float amount, int mode, float breakup)
{
    auto module = std::make_unique<dsp::VoicePerformance>();
    module->sampleRate = rate;
    for (auto& line : module->lines)
        line.resize (static_cast<std::size_t> (0.12 * rate) + 4);
    module->reset();
    runModule (bench, *module, [=] (dsp::VoicePerformance& m, float& l, float& r) { m.tick (l, r, true, amount, mode, breakup); });
}
void performanceOverloadBreakup (benchmark::State& bench) { performance (bench, 80.0f, 0, 50.0f); }
void performanceRingBreak (benchmark::State& bench) { performance (bench, 100.0f, 2, 0.0f); }
void performanceAtZero (benchmark::State& bench) { performance (bench, 0.0f, 0, 0.0f); }
BENCHMARK (performanceOverloadBreakup)->Unit (benchmark::kMicrosecond);
BENCHMARK (performanceRingBreak)->Unit (benchmark::kMicrosecond);
BENCHMARK (performanceAtZero)->Unit (benchmark::kMicrosecond);
} // namespace
