#include "core/FactoryPresets.h"
#include "effects/SceneEngine.h"
#include "engine/VocalEngine.h"

#include "support/BenchSignals.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

// The multi-person scene at 48 kHz with eight Live lanes on factory preset 0,
// in 512-sample blocks. "core_share" is the seconds of one core spent per
// second of audio; "ms_per_s" the same in milliseconds. The scene's own work
// is the difference between sceneEightLanes and eightEnginesPerSample, which
// ticks eight bare engines in the scene's per-sample order on the same inputs.
namespace
{
using namespace talvery;

constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr int lanes = 8;
using Inputs = std::array<float, scene::laneCount>;

ui::State laneState()
{
    ui::State state = ui::factoryState (0);
    state.set (ui::engineLatencyMode, 1.0f);
    return state;
}

void report (benchmark::State& bench)
{
    bench.SetItemsProcessed (bench.iterations() * block);
    talvery::bench::reportCoreShare (bench, block, rate);
    bench.counters["ms_per_s"] = benchmark::Counter (static_cast<double> (bench.iterations()) * block / rate / 1000.0,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Each lane hears the voice at its own offset, as in tickEightLiveEngines.
struct LaneInputs
{
    std::vector<float> voice = talvery::bench::harmonicVoice (rate);
    std::size_t position = 0;

    Inputs next() noexcept
    {
        Inputs in {};
        for (std::size_t e = 0; e < lanes; ++e)
            in[e] = voice[(position + e * 4801) % voice.size()];
        position = position + 1 == voice.size() ? 0 : position + 1;
        return in;
    }
};

// Out of line so that callgrind can count one block of each
// (--toggle-collect=*sceneBlock* and --toggle-collect=*bareBlock*).
[[gnu::noinline]] void sceneBlock (scene::Engine& engine, LaneInputs& inputs)
{
    engine.setHostTempo (120.0);
    for (int i = 0; i < block; ++i)
    {
        float l = 0.0f, r = 0.0f;
        std::array<float, 2> dry {};
        engine.tick (inputs.next(), l, r, false, 0.0f, false, 1.0f, &dry);
        benchmark::DoNotOptimize (l);
        benchmark::DoNotOptimize (r);
        benchmark::DoNotOptimize (dry);
    }
}

[[gnu::noinline]] void bareBlock (std::vector<std::unique_ptr<dsp::VocalEngine>>& engines, LaneInputs& inputs)
{
    for (int i = 0; i < block; ++i)
    {
        const Inputs in = inputs.next();
        for (std::size_t e = 0; e < lanes; ++e)
        {
            float l = in[e], r = in[e];
            benchmark::DoNotOptimize (engines[e]->tick (l, r, 0.0f, false, false));
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }
    }
}

void sceneEightLanes (benchmark::State& bench)
{
    scene::Settings settings;
    settings.enabled = true;
    settings.count = lanes;
    std::array<ui::State, scene::laneCount> states;
    states.fill (laneState());
    const std::array<Parameters, scene::laneCount> parameters {};
    auto engine = std::make_unique<scene::Engine>();
    if (! engine->prepare (rate, settings, states, parameters))
    {
        bench.SkipWithError ("prepare failed");
        return;
    }
    LaneInputs inputs;
    for (auto _ : bench)
        sceneBlock (*engine, inputs);
    report (bench);
}
BENCHMARK (sceneEightLanes)->Unit (benchmark::kMicrosecond);

void eightEnginesPerSample (benchmark::State& bench)
{
    std::vector<std::unique_ptr<dsp::VocalEngine>> engines;
    for (int e = 0; e < lanes; ++e)
    {
        engines.push_back (std::make_unique<dsp::VocalEngine>());
        if (! engines.back()->prepare (rate, laneState(), {}))
        {
            bench.SkipWithError ("prepare failed");
            return;
        }
    }
    LaneInputs inputs;
    for (auto _ : bench)
        bareBlock (engines, inputs);
    report (bench);
}
BENCHMARK (eightEnginesPerSample)->Unit (benchmark::kMicrosecond);
} // namespace
