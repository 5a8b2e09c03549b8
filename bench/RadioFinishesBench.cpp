/*
 * Times the comms, radio finish and digital voice modules, each on and off. Each iteration pushes
 * the whole voice-like input through one module in stereo, with the right channel at 0.8 times the
 * left. Comms is configured from a UI state reapplied every 32 samples. The radio finish gets a UI
 * state on each tick along with a gated trigger. The digital voice takes a fixed parameter struct.
 * Core share is reported against the input length, so it covers one pass through the input.
 */
#include "core/State.h"
#include "effects/Comms.h"
#include "effects/DigitalVoice.h"
#include "effects/RadioFinish.h"
#include "support/BenchSignals.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

// One second of 48 kHz stereo per iteration, driven as the voice engine drives
// each module. Target when on: at most 2 ms per second (core_share 0.002);
// off and settled: close to nothing.
namespace
{
using namespace talvery;

constexpr double rate = 48000.0;

ui::State commsState (bool on)
{
    ui::State s;
    s.set (ui::commsEnabled, on ? 1.0f : 0.0f);
    return s;
}

void comms (benchmark::State& run, bool on)
{
    const auto input = bench::voiceLikeInput (rate);
    const auto s = commsState (on);
    dsp::Comms module;
    module.sampleRate = rate;
    module.reset();
    std::uint64_t n = 0;
    for (auto _ : run)
    {
        for (float x : input)
        {
            // n carries over between iterations, so configure keeps its 32-sample spacing wherever
            // an iteration begins.
            if (n++ % 32 == 0)
                module.configure (s);
            float l = x, r = 0.8f * x;
            module.tick (l, r);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }
    }
    bench::reportCoreShare (run, static_cast<double> (input.size()), rate);
}

void radioFinish (benchmark::State& run, bool on)
{
    const auto input = bench::voiceLikeInput (rate);
    ui::State s;
    s.set (ui::radioTexture, on ? 60.0f : 0.0f);
    s.set (ui::radioSquelch, on ? 100.0f : 0.0f);
    dsp::RadioFinish module;
    module.prepare (rate);
    std::size_t i = 0;
    for (auto _ : run)
    {
        for (float x : input)
        {
            // The trigger pauses every 0.25 s, so the gate opens and closes.
            const float trigger = (i++ / 12000) % 2 == 0 ? x : 0.0f;
            float l = x, r = 0.8f * x;
            module.tick (l, r, trigger, s);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }
    }
    bench::reportCoreShare (run, static_cast<double> (input.size()), rate);
}

void digital (benchmark::State& run, bool on)
{
    const auto input = bench::voiceLikeInput (rate);
    // Only the first field switches between on and off; the other values stay fixed so the runs
    // are comparable.
    const dsp::DigitalVoiceParameters p { on, 8.0f, 12000.0f, 100.0f, true };
    dsp::DigitalVoice module;
    module.sampleRate = rate;
    module.reset();
    for (auto _ : run)
    {
        for (float x : input)
        {
            float l = x, r = 0.8f * x;
            module.tick (l, r, p);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }
    }
    bench::reportCoreShare (run, static_cast<double> (input.size()), rate);
}

BENCHMARK_CAPTURE (comms, on, true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (comms, off, false)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (radioFinish, on, true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (radioFinish, off, false)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (digital, on, true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (digital, off, false)->Unit (benchmark::kMillisecond);
} // namespace
