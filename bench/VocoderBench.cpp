#include "core/ControlRegistry.h"
#include "core/State.h"
#include "effects/Vocoder.h"
#include "engine/MidiControl.h"
#include "support/BenchSignals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

// The whole vocoder module as the engine drives it, one second of 48 kHz per
// iteration, with its configure calls every 32 samples.
namespace
{
using namespace talvery;

constexpr double rate = 48000.0;

struct Setup
{
    int classicBands;
    int speechBands;
    bool speechBank;
    float tract;
    float style;
    float model;
};

void run (benchmark::State& state, const Setup& setup)
{
    const auto voice = bench::harmonicVoice (rate);
    auto vocoder = std::make_unique<dsp::Vocoder>();
    vocoder->prepare (rate);
    ui::State s;
    s.set (ui::ensembleEnabled, 1.0f);
    s.set (ui::ensembleTab, 1.0f);
    s.set (ui::vocoderTract, setup.tract);
    s.set (ui::vocoderCarrierStyle, setup.style);
    s.set (ui::carrierModel, setup.model);
    dsp::MidiChord chord;
    chord.notes = { 57, 61, 64 };
    chord.count = 3;
    chord.newest = 57;
    auto configure = [&] {
        vocoder->configure (setup.classicBands, 10.0f, 80.0f);
        vocoder->configureSpeech (setup.speechBands, 10.0f, 80.0f, 100.0f, 100.0f, 8000.0f, 0.0f, setup.speechBank);
    };
    // Settle the bank glide and the talk box's first analysis before timing.
    for (std::size_t i = 0; i < voice.size(); ++i)
    {
        if (i % 32 == 0)
            configure();
        benchmark::DoNotOptimize (vocoder->tick (voice[i], 0.0f, 0, 0, 0.1f, 0.25f, chord, 440.0, &s, 190.0f));
    }

    using clock = std::chrono::steady_clock;
    double worstBlock = 0.0;
    for (auto _ : state)
        for (std::size_t start = 0; start < voice.size(); start += 64)
        {
            const auto begin = clock::now();
            const std::size_t end = std::min (voice.size(), start + 64);
            for (std::size_t i = start; i < end; ++i)
            {
                if (i % 32 == 0)
                    configure();
                float y = vocoder->tick (voice[i], 0.0f, 0, 0, 0.1f, 0.25f, chord, 440.0, &s, 190.0f);
                benchmark::DoNotOptimize (y);
            }
            worstBlock = std::max (worstBlock, std::chrono::duration<double, std::micro> (clock::now() - begin).count());
        }
    bench::reportCoreShare (state, static_cast<double> (voice.size()), rate);
    state.counters["worst_block_us"] = worstBlock;
}

// Classic bank of 32 channels on the internal synth, legacy carrier.
void vocoderClassic32 (benchmark::State& state) { run (state, { 32, 24, false, 0.0f, 0.0f, 0.0f }); }

// Everything at once: speech bank of 100 channels, talk box, dual-saw drone
// with the VOSIM pulse model on a three-note chord.
void vocoderFull (benchmark::State& state) { run (state, { 32, 100, true, 100.0f, 2.0f, 1.0f }); }

BENCHMARK (vocoderClassic32)->Unit (benchmark::kMillisecond);
BENCHMARK (vocoderFull)->Unit (benchmark::kMillisecond);
} // namespace
