#include "core/FactoryPresets.h"
#include "recording/AudioClip.h"

#include "support/BenchSignals.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
constexpr double rate = 48000.0;
constexpr double seconds = 10.0;

// 10 s of 48 kHz mono voice: a ten-harmonic tone, so the shifters find epochs.
std::shared_ptr<talvery::recording::AudioClip> tenSecondClip()
{
    const auto second = talvery::bench::harmonicVoice (rate);
    auto clip = std::make_shared<talvery::recording::AudioClip>();
    clip->sampleRate = rate;
    clip->name = "bench";
    clip->audio.setSize (1, static_cast<int> (seconds * rate));
    for (int i = 0; i < clip->audio.getNumSamples(); ++i)
        clip->audio.setSample (0, i, second[static_cast<std::size_t> (i) % second.size()]);
    return clip;
}

// One whole render per iteration, engine set-up included; "x_realtime" is
// seconds of audio rendered per second of CPU.
void renderTenSeconds (benchmark::State& state, const talvery::ui::State& voice)
{
    const auto clip = tenSecondClip();
    for (auto _ : state)
    {
        juce::String error;
        auto result = talvery::recording::render (*clip, { 0, clip->audio.getNumSamples() }, voice, {}, 0.0, error, {}, {}, {}, 0.0);
        if (result == nullptr)
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }
        benchmark::DoNotOptimize (result.get());
    }
    state.counters["x_realtime"] = benchmark::Counter (seconds, benchmark::Counter::kIsIterationInvariantRate);
}

// The registry defaults in the Live processing mode.
void renderLive (benchmark::State& state)
{
    talvery::ui::State voice;
    voice.set (talvery::ui::engineLatencyMode, 1.0f);
    renderTenSeconds (state, voice);
}
BENCHMARK (renderLive)->Unit (benchmark::kMillisecond)->Iterations (2);

// Factory preset 0: the Studio mode on the spectral voice.
void renderStudioPreset (benchmark::State& state)
{
    renderTenSeconds (state, talvery::ui::factoryState (0));
}
BENCHMARK (renderStudioPreset)->Unit (benchmark::kMillisecond)->Iterations (2);
} // namespace
