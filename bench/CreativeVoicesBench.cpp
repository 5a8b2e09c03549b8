/*
 * Times four creative voice modules one at a time on a looped stereo voice at 48 kHz, each with an
 * on case and an off, idle or zero-amount case. A shared template drives any module through a
 * per-sample callback in 512-sample blocks and reports samples per second and core share. Each
 * module's wrapper builds it on the heap, prepares it and supplies the parameters its tick takes.
 * The aftervoice cases run their own loop so they can gate the input into phrases. A separate case
 * primes one instance to the edge of starting a memory, then restores a copy before each iteration
 * and times only the 64-sample block that crosses that edge.
 */
#include "core/State.h"
#include "effects/Aftervoice.h"
#include "effects/LiquidVoice.h"
#include "effects/OrbitalShift.h"
#include "effects/VoicePerformance.h"

#include "support/BenchSignals.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

// The creative voices on their own, a stereo voice at 48 kHz.
// "core_share" x 1000 is the milliseconds of one core per second of audio.
namespace
{
using namespace talvery;

constexpr double rate = 48000.0;
constexpr int block = 512;

// The right channel is 0.8 times the left so the two channels differ. The read position wraps at
// the end of the input, so any iteration count keeps reading valid samples. The callback gets l
// and r by reference, and DoNotOptimize on both keeps the per-sample work from being dropped.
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
    // Items are samples, so items/s reads as samples processed per second.
    bench.SetItemsProcessed (bench.iterations() * block);
    talvery::bench::reportCoreShare (bench, block, rate);
}

void liquid (benchmark::State& bench, bool on)
{
    // The liquid voice is handed this UI state on every tick, so the lambda captures it by
    // reference and the on or off switch set here holds for the whole run.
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
    // Only the first field differs between the on and off cases; the other five values stay fixed
    // so the two runs are comparable.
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
    // Each delay line is sized to 0.12 s plus 4 samples (5764 at 48 kHz) before reset.
    for (auto& line : module->lines)
        line.resize (static_cast<std::size_t> (0.12 * rate) + 4);
    module->reset();
    // The lambda copies amount, mode and breakup by value. The third tick argument is true in
    // every case.
    runModule (bench, *module, [=] (dsp::VoicePerformance& m, float& l, float& r) { m.tick (l, r, true, amount, mode, breakup); });
}
void performanceOverloadBreakup (benchmark::State& bench) { performance (bench, 80.0f, 0, 50.0f); }
void performanceRingBreak (benchmark::State& bench) { performance (bench, 100.0f, 2, 0.0f); }
void performanceAtZero (benchmark::State& bench) { performance (bench, 0.0f, 0, 0.0f); }
BENCHMARK (performanceOverloadBreakup)->Unit (benchmark::kMicrosecond);
BENCHMARK (performanceRingBreak)->Unit (benchmark::kMicrosecond);
BENCHMARK (performanceAtZero)->Unit (benchmark::kMicrosecond);

// The aftervoice listening, and playing a memory (a phrase, then the pause
// that starts it, looped), per second of audio.
void aftervoice (benchmark::State& bench, bool enabled, bool phrases)
{
    // The same fixed parameter set is used by all three cases; only enabled and the phrase gating
    // change between them.
    const dsp::AftervoiceParameters p { enabled, 35.0f, 240.0f, 7.0f, 1.6f, -40.0f, 70.0f };
    auto module = std::make_unique<dsp::Aftervoice>();
    module->setSampleRate (rate);
    const auto input = talvery::bench::harmonicVoice (rate);
    std::size_t position = 0;
    for (auto _ : bench)
    {
        for (int i = 0; i < block; ++i)
        {
            // Phrases of 0.3 s and pauses of 0.7 s: a memory plays most of the pause.
            const bool voice = phrases && position < input.size() * 3 / 10;
            float l = voice ? input[position] : 0.0f, r = l;
            position = position + 1 == input.size() ? 0 : position + 1;
            module->tick (l, r, voice ? 0.5f : 0.0f, p);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }
    }
    bench.SetItemsProcessed (bench.iterations() * block);
    talvery::bench::reportCoreShare (bench, block, rate);
}
void aftervoicePhrases (benchmark::State& bench) { aftervoice (bench, true, true); }
void aftervoiceListening (benchmark::State& bench) { aftervoice (bench, true, false); }
// Disabled, but still fed phrases, so it sees the same input as aftervoicePhrases.
void aftervoiceOff (benchmark::State& bench) { aftervoice (bench, false, true); }
BENCHMARK (aftervoicePhrases)->Unit (benchmark::kMicrosecond);
BENCHMARK (aftervoiceListening)->Unit (benchmark::kMicrosecond);
BENCHMARK (aftervoiceOff)->Unit (benchmark::kMicrosecond);

// The worst 64-sample block: the one whose first tick starts a memory of the
// longest window (400 ms copied per channel). Argument: the sample rate.
void aftervoiceMemoryStartBlock (benchmark::State& bench)
{
    const auto sampleRate = static_cast<double> (bench.range (0));
    const dsp::AftervoiceParameters p { true, 35.0f, 400.0f, 7.0f, 1.6f, -40.0f, 70.0f };
    auto primed = std::make_unique<dsp::Aftervoice>();
    primed->setSampleRate (sampleRate);
    // Priming feeds one second of constant 0.3 marked as voice, then the same level marked as
    // silence. It stops when quietCount is one short of floor(0.1 s), i.e. at 4799 of 4800 at 48
    // kHz, so the next tick starts the memory.
    const auto quiet = static_cast<std::uint64_t> (std::floor (0.1 * sampleRate));
    for (std::size_t i = 0;; ++i)
    {
        float l = 0.3f, r = 0.3f;
        const bool voice = static_cast<double> (i) < sampleRate;
        primed->tick (l, r, voice ? 0.5f : 0.0f, p);
        if (! voice && primed->quietCount + 1 == quiet)
            break;
    }
    // The working instance is copy-assigned from the primed one before each block, with timing
    // paused. Every timed block therefore starts from the same state, one tick before the memory
    // begins.
    auto working = std::make_unique<dsp::Aftervoice> (*primed);
    for (auto _ : bench)
    {
        bench.PauseTiming();
        *working = *primed;
        bench.ResumeTiming();
        for (int i = 0; i < 64; ++i)
        {
            float l = 0.0f, r = 0.0f;
            working->tick (l, r, 0.0f, p);
            benchmark::DoNotOptimize (l);
        }
    }
    // A replayCount other than 1 after the run means the timed block did not start exactly one
    // memory, and the result is marked as an error.
    if (working->replayCount != 1)
        bench.SkipWithError ("the block did not start a memory");
}
BENCHMARK (aftervoiceMemoryStartBlock)->Arg (48000)->Arg (192000)->Unit (benchmark::kMicrosecond);
} // namespace
