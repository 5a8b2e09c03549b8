#include "core/FactoryPresets.h"
#include "effects/Effects.h"

#include "support/BenchSignals.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

// The studio effects stage on its own, a stereo voice at 48 kHz.
// "core_share" x 1000 is the milliseconds of one core per second of audio.
namespace
{
using namespace talvery;

constexpr double rate = 48000.0;
constexpr int block = 512;

void runEffects (benchmark::State& bench, const ui::State& state)
{
    auto fx = std::make_unique<dsp::Effects>();
    fx->prepare (rate);
    const auto input = talvery::bench::harmonicVoice (rate);
    std::size_t position = 0;
    for (auto _ : bench)
    {
        for (int i = 0; i < block; ++i)
        {
            float l = input[position], r = 0.8f * input[position];
            position = position + 1 == input.size() ? 0 : position + 1;
            fx->tick (l, r, state, 0.0f);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }
    }
    bench.SetItemsProcessed (bench.iterations() * block);
    talvery::bench::reportCoreShare (bench, block, rate);
}

// Factory preset 0: the polish (EQ, compressor, de-esser) and the reverb.
void effectsPresetZero (benchmark::State& bench) { runEffects (bench, ui::factoryState (0)); }
BENCHMARK (effectsPresetZero)->Unit (benchmark::kMicrosecond);

void effectsEverythingOn (benchmark::State& bench)
{
    ui::State state;
    for (const auto k : { ui::fxEqEnabled, ui::fxCompEnabled, ui::fxDeessEnabled, ui::fxSatEnabled, ui::fxChorusEnabled,
                          ui::fxDelayEnabled, ui::fxReverbEnabled, ui::fxDelaySync })
        state.set (k, 1.0f);
    state.set (ui::fxWetDuck, 50.0f);
    state.set (ui::fxCompThreshold, -30.0f);
    runEffects (bench, state);
}
BENCHMARK (effectsEverythingOn)->Unit (benchmark::kMicrosecond);

// Every switch off: the polish sections, the echo ring and the reverb still run.
void effectsEverythingOff (benchmark::State& bench)
{
    ui::State state;
    for (const auto k : { ui::fxEqEnabled, ui::fxCompEnabled, ui::fxDeessEnabled, ui::fxSatEnabled, ui::fxChorusEnabled,
                          ui::fxDelayEnabled, ui::fxReverbEnabled })
        state.set (k, 0.0f);
    runEffects (bench, state);
}
BENCHMARK (effectsEverythingOff)->Unit (benchmark::kMicrosecond);

// The memory one Effects holds once prepared (each scene lane has one), in bytes.
void effectsMemory (benchmark::State& bench)
{
    const auto sampleRate = static_cast<double> (bench.range (0));
    auto fx = std::make_unique<dsp::Effects>();
    fx->prepare (sampleRate);
    std::size_t samples = 0;
    for (std::size_t c = 0; c < 2; ++c)
    {
        samples += fx->chorusRings[c].size() + fx->echoRings[c].size() + fx->preDelayRings[c].size();
        for (const auto& ring : fx->combRings[c])
            samples += ring.size();
        for (const auto& ring : fx->allPassRings[c])
            samples += ring.size();
    }
    for (auto _ : bench)
        benchmark::DoNotOptimize (samples);
    bench.counters["bytes"] = static_cast<double> (sizeof (dsp::Effects) + samples * sizeof (float));
}
BENCHMARK (effectsMemory)->Arg (48000)->Arg (192000)->Iterations (1);
} // namespace
