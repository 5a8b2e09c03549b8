#include "recording/EngineExport.h"

#include "support/BenchSignals.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
// `seconds` of stereo voice-like audio at `rate` (the right channel a little quieter).
std::shared_ptr<talvery::recording::AudioClip> stereoClip (double rate, double seconds)
{
    const auto second = talvery::bench::voiceLikeInput (rate);
    const int length = static_cast<int> (seconds * rate);
    auto clip = std::make_shared<talvery::recording::AudioClip>();
    clip->sampleRate = rate;
    clip->name = "bench";
    clip->audio.setSize (2, length);
    for (int i = 0; i < length; ++i)
    {
        const float x = second[static_cast<std::size_t> (i) % second.size()];
        clip->audio.setSample (0, i, x);
        clip->audio.setSample (1, i, 0.8f * x);
    }
    return clip;
}

// A minute of stereo at the source rate to 48 kHz stereo: the table, the
// resampler (71 taps at 44.1 kHz, 139 at 96 kHz per output sample and
// channel) and the dither. "realtime_x": seconds of audio per second of work.
void engineAudioMinute (benchmark::State& state)
{
    const double rate = static_cast<double> (state.range (0));
    const auto clip = stereoClip (rate, 60.0);
    for (auto _ : state)
    {
        float gain = 0.0f;
        juce::String error;
        const auto out = talvery::recording::engineAudio (*clip, false, 1202, gain, error, {});
        if (out == nullptr)
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }
        benchmark::DoNotOptimize (out->audio.getReadPointer (0));
    }
    state.counters["realtime_x"] = benchmark::Counter (static_cast<double> (state.iterations()) * 60.0, benchmark::Counter::kIsRate);
}
BENCHMARK (engineAudioMinute)->Arg (44100)->Arg (96000)->Unit (benchmark::kMillisecond)->MinTime (2.0);

// The 192 kHz filter table alone (275 taps x 2048 phases): four source samples
// give one output sample, so the conversion is all table.
void engineTable192k (benchmark::State& state)
{
    const auto clip = stereoClip (192000.0, 4.0 / 192000.0);
    for (auto _ : state)
    {
        float gain = 0.0f;
        juce::String error;
        const auto out = talvery::recording::engineAudio (*clip, true, 1202, gain, error, {});
        benchmark::DoNotOptimize (out.get());
    }
}
BENCHMARK (engineTable192k)->Unit (benchmark::kMillisecond)->MinTime (1.0);
} // namespace
