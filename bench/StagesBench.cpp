/*
 * Times single voice-processing stages, and a chain of four of them, on one second of synthetic
 * stereo voice. makeSignal builds a 150 Hz tone with eight partials plus seeded Gaussian noise. It
 * is either mono or has a quieter right channel with its own noise. Each stage is prepared once
 * outside the timed loop, and the noise reducer also gets a measured noise profile first. The
 * perSample template runs the shared loop: it copies each sample into l and r, hands the stage the
 * dry values and the index, and reports core%.
 */
#include "core/State.h"
#include "engine/AdaptiveToneCapture.h"
#include "engine/ConsonantProtector.h"
#include "engine/InputCleanup.h"
#include "engine/NoiseReducer.h"
#include "engine/PeakGuard.h"
#include "engine/RmsMatcher.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

// Every benchmark processes one second of 48 kHz stereo per iteration; the
// "core%" counter is the share of one core that real time would take.
namespace
{
using namespace talvery;

constexpr double rate = 48000.0;
constexpr std::size_t second = 48000;

struct Signal
{
    std::vector<float> left, right;
};

// Voice-like stereo test signal: two detuned harmonic tones in noise.
Signal makeSignal(bool mono)
{
    Signal s{std::vector<float>(second), std::vector<float>(second)};
    // Fixed seed 1 makes the signal identical in every run and every benchmark.
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    for (std::size_t i = 0; i < second; ++i)
    {
        const double t = static_cast<double>(i) / rate;
        float v = 0.0f;
        for (int h = 1; h <= 8; ++h)
            v += 0.2f / static_cast<float>(h) * static_cast<float>(std::sin(2.0 * M_PI * 150.0 * h * t));
        s.left[i] = v + noise(rng);
        // In stereo the right channel is 0.8 of the tone plus its own noise draw, so the channels
        // differ.
        s.right[i] = mono ? s.left[i] : 0.8f * v + noise(rng);
    }
    return s;
}

void setCorePercent(benchmark::State& bench)
{
    // The counter is iterations/100 per second, inverted, which gives 100 × seconds per iteration:
    // 5 ms per one-second iteration reads 0.5, meaning 0.5 % of a core.
    bench.counters["core%"] =
        benchmark::Counter(static_cast<double>(bench.iterations()) / 100.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void noiseReduction(benchmark::State& bench, bool mono)
{
    const auto signal = makeSignal(mono);
    auto reducer = std::make_unique<dsp::NoiseReducer>();
    reducer->prepare(rate, true);
    // A measured profile, so that the gain rule runs in full.
    std::mt19937 rng(2);
    // The profile noise comes from its own generator with seed 2, so it is independent of the test
    // signal's noise.
    std::normal_distribution<float> noise(0.0f, 0.01f);
    reducer->startMeasurement();
    for (std::size_t i = 0; i < second + 1024; ++i)
    {
        float l = noise(rng), r = noise(rng);
        reducer->tick(l, r);
    }
    // The floor gain is set after the measurement and before reset, all before timing starts.
    reducer->setFloorGain(dsp::NoiseReducer::floorGainForAmount(12.0f));
    reducer->reset();
    // Only the stereo variant ticks this unequal pair; the mono-fed variant keeps identical
    // channels through the timed loop.
    if (!mono)
    {
        float l = 0.1f, r = 0.2f; // leave the mono path for good
        reducer->tick(l, r);
    }
    for (auto _ : bench)
    {
        for (std::size_t i = 0; i < second; ++i)
        {
            float l = signal.left[i], r = signal.right[i];
            reducer->tick(l, r);
            benchmark::DoNotOptimize(l);
            benchmark::DoNotOptimize(r);
        }
    }
    setCorePercent(bench);
}

void noiseReductionStereo(benchmark::State& bench) { noiseReduction(bench, false); }
void noiseReductionMonoFed(benchmark::State& bench) { noiseReduction(bench, true); }
BENCHMARK(noiseReductionStereo)->Unit(benchmark::kMillisecond);
BENCHMARK(noiseReductionMonoFed)->Unit(benchmark::kMillisecond);

void fourStages(benchmark::State& bench)
{
    const auto signal = makeSignal(false);
    dsp::InputCleanup cleanup;
    dsp::ConsonantProtector protector;
    dsp::RmsMatcher matcher;
    dsp::PeakGuard guard;
    cleanup.prepare(rate);
    protector.prepare(rate);
    matcher.prepare(rate);
    guard.prepare(rate, true);
    ui::State state;
    state.set(ui::inputHighpass, 80.0f);
    state.set(ui::inputExpanderEnabled, 1.0f);
    for (auto _ : bench)
    {
        for (std::size_t i = 0; i < second; ++i)
        {
            float l = signal.left[i], r = signal.right[i];
            // The stages overwrite l and r in place, so dl and dr keep the dry input for the
            // protector and the matcher.
            const float dl = l, dr = r;
            cleanup.tick(l, r, state);
            // (i & 4096) != 0 flips every 4096 samples, about 85 ms at 48 kHz: false for 0 to
            // 4095, true for 4096 to 8191, and so on.
            protector.tick(l, r, dl, dr, 50.0f, (i & 4096) != 0);
            // The matcher's reference is the dry signal scaled by 1.5.
            matcher.tick(l, r, dl * 1.5f, dr * 1.5f, true);
            guard.tick(l, r, -1.0f);
            benchmark::DoNotOptimize(l);
            benchmark::DoNotOptimize(r);
        }
    }
    setCorePercent(bench);
}
BENCHMARK(fourStages)->Unit(benchmark::kMillisecond);

void peakGuardAlone(benchmark::State& bench)
{
    const auto signal = makeSignal(false);
    dsp::PeakGuard guard;
    guard.prepare(rate, true);
    for (auto _ : bench)
    {
        for (std::size_t i = 0; i < second; ++i)
        {
            // The input is scaled by 4 so that the guard gets louder peaks; the first partial's
            // 0.2 amplitude becomes 0.8.
            float l = signal.left[i] * 4.0f, r = signal.right[i] * 4.0f;
            guard.tick(l, r, -1.0f);
            benchmark::DoNotOptimize(l);
            benchmark::DoNotOptimize(r);
        }
    }
    setCorePercent(bench);
}
BENCHMARK(peakGuardAlone)->Unit(benchmark::kMillisecond);

void toneCapture(benchmark::State& bench)
{
    const auto signal = makeSignal(false);
    auto capture = std::make_unique<dsp::AdaptiveToneCapture>();
    for (auto _ : bench)
    {
        capture->arm(); // every second a fresh capture (a capture is five seconds)
        // The second is fed in 512-sample chunks, with the last count clamped: 48000 = 93 × 512 +
        // 384, so the final call gets 384 samples.
        for (std::size_t start = 0; start < second; start += 512)
            capture->capture(rate, signal.left.data() + start, signal.right.data() + start,
                             static_cast<int>(std::min<std::size_t>(512, second - start)));
    }
    setCorePercent(bench);
}
BENCHMARK(toneCapture)->Unit(benchmark::kMillisecond);
} // namespace

namespace
{
template <typename Body>
void perSample(benchmark::State& bench, Body body)
{
    const auto signal = makeSignal(false);
    for (auto _ : bench)
    {
        for (std::size_t i = 0; i < second; ++i)
        {
            float l = signal.left[i], r = signal.right[i];
            // The stage gets l and r by reference, plus the untouched input values and the sample
            // index, so a body can use them as dry copies or as a timing source.
            body(l, r, signal.left[i], signal.right[i], i);
            benchmark::DoNotOptimize(l);
            benchmark::DoNotOptimize(r);
        }
    }
    setCorePercent(bench);
}

void inputCleanupAlone(benchmark::State& bench)
{
    dsp::InputCleanup cleanup;
    cleanup.prepare(rate);
    ui::State state;
    state.set(ui::inputHighpass, 80.0f);
    state.set(ui::inputExpanderEnabled, 1.0f);
    perSample(bench, [&](float& l, float& r, float, float, std::size_t) { cleanup.tick(l, r, state); });
}
BENCHMARK(inputCleanupAlone)->Unit(benchmark::kMillisecond);

void consonantProtectorAlone(benchmark::State& bench)
{
    dsp::ConsonantProtector protector;
    protector.prepare(rate);
    perSample(bench, [&](float& l, float& r, float dl, float dr, std::size_t i) {
        protector.tick(l, r, dl, dr, 50.0f, (i & 4096) != 0);
    });
}
BENCHMARK(consonantProtectorAlone)->Unit(benchmark::kMillisecond);

void rmsMatcherAlone(benchmark::State& bench)
{
    dsp::RmsMatcher matcher;
    matcher.prepare(rate);
    perSample(bench, [&](float& l, float& r, float dl, float dr, std::size_t) { matcher.tick(l, r, dl * 1.5f, dr * 1.5f, true); });
}
BENCHMARK(rmsMatcherAlone)->Unit(benchmark::kMillisecond);
} // namespace
