#include "core/State.h"
#include "effects/SpatialFX.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

// The spatial rack on one second of 48 kHz stereo per iteration; "ms_per_s"
// is the milliseconds of one core spent per second of audio.
namespace
{
using namespace talvery;

constexpr double rate = 48000.0;
constexpr std::size_t second = 48000;

std::vector<float> voice()
{
    std::vector<float> x (second);
    for (std::size_t i = 0; i < second; ++i)
    {
        double v = 0.0;
        for (int h = 1; h <= 8; ++h)
            v += 0.2 / h * std::sin (2.0 * std::numbers::pi * 150.0 * h * static_cast<double> (i) / rate);
        // Phrases: half a second of voice, then a quarter of silence.
        x[i] = (i % 36000) < 24000 ? static_cast<float> (v) : 0.0f;
    }
    return x;
}

void setMsPerSecond (benchmark::State& bench)
{
    bench.counters["ms_per_s"] = benchmark::Counter (static_cast<double> (bench.iterations()) / 1000.0,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void runRack (benchmark::State& bench, const ui::State& state)
{
    auto fx = std::make_unique<dsp::SpatialFX>();
    fx->prepare (rate);
    fx->configure (state, 120.0);
    fx->reset();
    const auto x = voice();
    for (auto _ : bench)
    {
        for (std::size_t i = 0; i < second; ++i)
        {
            float l = x[i], r = 0.9f * x[i];
            fx->tick (l, r);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }
    }
    setMsPerSecond (bench);
}

void spatialRackAllOn (benchmark::State& bench)
{
    ui::State s;
    s.set (ui::spaceEnabled, 1.0f);
    s.set (ui::spaceDriveEnabled, 1.0f);
    s.set (ui::spaceModEnabled, 1.0f);
    s.set (ui::spaceModMode, static_cast<float> (bench.range (0)));
    runRack (bench, s);
}
// Argument: the modulation character (dimension, phaser, flanger).
BENCHMARK (spatialRackAllOn)->DenseRange (0, 2)->Unit (benchmark::kMillisecond);

void spatialRackOff (benchmark::State& bench)
{
    runRack (bench, ui::State {});
}
BENCHMARK (spatialRackOff)->Unit (benchmark::kMillisecond);

// A reset after a second of sound; its cost must not grow with the rings
// (15 s of stereo delay at the given rate).
void spatialRackReset (benchmark::State& bench)
{
    const auto r = static_cast<double> (bench.range (0));
    auto fx = std::make_unique<dsp::SpatialFX>();
    fx->prepare (r);
    ui::State s;
    s.set (ui::spaceEnabled, 1.0f);
    fx->configure (s, 120.0);
    for (int i = 0; i < 4800; ++i)
    {
        float l = 0.1f, rr = 0.1f;
        fx->tick (l, rr);
    }
    for (auto _ : bench)
    {
        fx->reset();
        benchmark::DoNotOptimize (fx->running);
    }
    std::size_t bytes = sizeof (dsp::SpatialFX);
    const auto add = [&bytes] (const auto& rings)
    {
        for (const auto& ring : rings)
            bytes += ring.size() * sizeof (float);
    };
    add (fx->delayRings);
    add (fx->preDelayRings);
    add (fx->diffuserRings);
    add (fx->networkRings);
    bytes += (fx->modulation.dimensionRing.size() + fx->modulation.flangerRings[0].size()
              + fx->modulation.flangerRings[1].size())
             * sizeof (float);
    bench.counters["rack_MiB"] = static_cast<double> (bytes) / (1024.0 * 1024.0);
}
BENCHMARK (spatialRackReset)->Arg (48000)->Arg (192000);
} // namespace
