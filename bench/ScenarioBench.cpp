/*
 * Times the realtime game scenario on a looped voice-like input. A helper builds and prepares a
 * scenario for the given settings. Two benchmarks tick it sample by sample, and a third only
 * re-applies unchanged settings. All setup runs outside the timed loop.
 */
#include "effects/RealtimeScenario.h"
#include "support/BenchSignals.h"

#include <benchmark/benchmark.h>

#include <memory>

// One second of 48 kHz stereo per iteration through the realtime scenario;
// "core_share" is the share of one core that real time takes.
namespace
{
using namespace talvery;

constexpr double rate = 48000.0;

// Order of setup: set the sample rate, prepare each processor with an empty second argument, then
// configure and settle before any timed tick.
std::unique_ptr<game::RealtimeScenario> preparedScenario (game::ScenarioSettings settings)
{
    auto scenario = std::make_unique<game::RealtimeScenario>();
    scenario->sampleRate = rate;
    for (auto& processor : scenario->processors)
        processor.prepare (rate, {});
    scenario->configure (settings);
    scenario->settle();
    return scenario;
}

void runScenario (benchmark::State& bench, game::ScenarioSettings settings)
{
    auto scenario = preparedScenario (settings);
    const auto input = talvery::bench::voiceLikeInput (rate);
    for (auto _ : bench)
    {
        for (const float x : input)
        {
            // The right channel is 0.7 of the left, so the two channels are not identical.
            float l = x, r = 0.7f * x;
            scenario->tick (l, r);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }
    }
    talvery::bench::reportCoreShare (bench, static_cast<double> (input.size()), rate);
}

void scenarioCaveRoom70 (benchmark::State& bench)
{
    runScenario (bench, game::scenarioPreset (game::Scenario::cave));
}
BENCHMARK (scenarioCaveRoom70)->Unit (benchmark::kMillisecond);

void scenarioBypassed (benchmark::State& bench)
{
    runScenario (bench, game::ScenarioSettings {});
}
BENCHMARK (scenarioBypassed)->Unit (benchmark::kMillisecond);

// The engine hands the same settings in every block: 1000 blocks of 48 samples.
void scenarioConfigureUnchanged (benchmark::State& bench)
{
    // The same preset object is passed every time, so each configure call sees settings equal to
    // the current ones.
    const auto cave = game::scenarioPreset (game::Scenario::cave);
    auto scenario = preparedScenario (cave);
    for (auto _ : bench)
    {
        for (int block = 0; block < 1000; ++block)
        {
            scenario->configure (cave);
            benchmark::ClobberMemory();
        }
    }
    // 1000 blocks of 48 samples are 48000 samples, so this counts one iteration as one second of
    // audio, like the other benchmarks.
    talvery::bench::reportCoreShare (bench, 48000.0, rate);
}
BENCHMARK (scenarioConfigureUnchanged)->Unit (benchmark::kMicrosecond);
} // namespace
