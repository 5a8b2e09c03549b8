/*
 * Times the pitch detector over a minute of synthetic gliding voice at three sample rates, MIDI
 * chord lookups and event handling, and one correction frame with the per-sample lookups that
 * follow it. The detector is reset each iteration, and the voiced frames it reports are averaged
 * per iteration alongside a core-percentage counter. The MIDI cases keep a MidiControl on the heap
 * and feed it alternating note-on and note-off messages. The correction case drives Correction
 * with pitch mode 2 and a fixed 223 Hz voiced frame whose centre advances 240 samples per
 * iteration.
 */
#include "core/State.h"
#include "engine/Correction.h"
#include "engine/MidiControl.h"
#include "engine/PitchDetector.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

using namespace talvery;

namespace
{
// A gliding harmonic tone with a little noise: the detector's cost does not
// depend on the content, but voiced frames exercise every branch.
std::vector<float> testSignal (double rate, double seconds)
{
    const auto length = static_cast<std::size_t> (rate * seconds);
    std::vector<float> out (length);
    double phase = 0.0;
    std::uint32_t noise = 0x1234567u;
    for (std::size_t i = 0; i < length; ++i)
    {
        const double t = static_cast<double> (i) / rate;
        // The pitch glides between 110 Hz and 110 x 2^1.5 ≈ 311 Hz over a 20-second sine cycle. At
        // t = 0 the sine is 0, giving 110 x 2^0.75 ≈ 185 Hz.
        const double hz = 110.0 * std::pow (2.0, 1.5 * (0.5 + 0.5 * std::sin (2.0 * std::numbers::pi * 0.05 * t)));
        phase += 2.0 * std::numbers::pi * hz / rate;
        double v = 0.0;
        // Six harmonics at amplitude 1/k are summed and then scaled by 0.2. The added noise stays
        // within ±0.0005.
        for (int k = 1; k <= 6; ++k)
            v += std::sin (k * phase) / k;
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        out[i] = static_cast<float> (0.2 * v) + 0.001f * (static_cast<float> (noise) * 2.3283064e-10f - 0.5f);
    }
    return out;
}

void BM_PitchDetector60s (benchmark::State& state)
{
    const double rate = static_cast<double> (state.range (0));
    const auto signal = testSignal (rate, 60.0);
    dsp::PitchDetector detector;
    dsp::PitchConfig config;
    config.sampleRate = rate;
    detector.prepare (config);
    std::int64_t voiced = 0;
    for (auto _ : state)
    {
        // Resetting on every pass makes each iteration process the same minute from the same
        // start, so the voiced count per iteration stays comparable.
        detector.reset();
        dsp::PitchFrame frame;
        for (const float s : signal)
            if (detector.push (s, frame))
                voiced += frame.voiced ? 1 : 0;
        benchmark::DoNotOptimize (frame);
    }
    state.counters["voiced"] = static_cast<double> (voiced) / static_cast<double> (state.iterations());
    // Share of one core while running in real time, in percent:
    // 100 x seconds spent / (60 s of audio x iterations).
    state.counters["core_percent"] = benchmark::Counter (0.6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_PitchDetector60s)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond);

void BM_MidiChordAt (benchmark::State& state)
{
    auto midi = std::make_unique<dsp::MidiControl>();
    // Fills snapshotCapacity events 16 samples apart, alternating note-on (0x90) and note-off
    // (0x80) across 16 channels and 128 note numbers at velocity 100.
    for (std::uint64_t i = 0; i < dsp::MidiControl::snapshotCapacity; ++i)
        midi->event (16 * i, (i % 2 == 0 ? 0x90 : 0x80) | static_cast<int> (i % 16), static_cast<int> (i % 128), 100);
    const double span = 16.0 * static_cast<double> (dsp::MidiControl::snapshotCapacity);
    double t = 0.0;
    for (auto _ : state)
    {
        // Stepping 7919 samples and wrapping within the filled span spreads lookups over the whole
        // history instead of repeating one snapshot.
        t += 7919.0;
        if (t > span)
            t -= span;
        benchmark::DoNotOptimize (midi->chordAt (t));
    }
}
BENCHMARK (BM_MidiChordAt);

void BM_MidiEvent (benchmark::State& state)
{
    auto midi = std::make_unique<dsp::MidiControl>();
    std::uint64_t t = 0;
    for (auto _ : state)
    {
        // t is also the event time, one sample later on each call. Odd t turns a note on and even
        // t turns one off, on four channels and 32 note numbers.
        ++t;
        // Sixteen notes sounding on average: the rebuild walks them all.
        midi->event (t, ((t & 1) != 0 ? 0x90 : 0x80) | static_cast<int> (t % 4), static_cast<int> ((t * 7) % 32), 100);
    }
}
BENCHMARK (BM_MidiEvent);

void BM_CorrectionFrameAndAt (benchmark::State& state)
{
    auto midi = std::make_unique<dsp::MidiControl>();
    auto correction = std::make_unique<dsp::Correction>();
    ui::State ui;
    ui.set (ui::pitchMode, 2.0f);
    dsp::PitchFrame frame;
    frame.voiced = true;
    frame.hz = 223.0f;
    std::uint64_t centre = 0;
    double sum = 0.0;
    for (auto _ : state)
    {
        // One frame and the 240 per-sample lookups that follow it at 48 kHz.
        centre += 240;
        frame.centreSample = centre;
        correction->frame (frame, ui, *midi, 48000.0);
        for (std::uint64_t k = 0; k < 240; ++k)
            sum += correction->at (static_cast<double> (centre + k) - 2880.0).semitones;
    }
    benchmark::DoNotOptimize (sum);
}
BENCHMARK (BM_CorrectionFrameAndAt);
} // namespace
