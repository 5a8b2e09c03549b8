/*
 * Benchmarks loading, exporting and overview-building for recording clips over a minute of
 * synthetic stereo voice. A lazily built Fixtures singleton writes that minute once as 24-bit WAV
 * and FLAC into its own temporary folder, and the load cases decode those files on every
 * iteration. The export case writes into the same folder, and peaks works on ten tiled minutes.
 * Each case reports realtime_x, seconds of audio handled per wall-clock second.
 */
#include "recording/AudioClip.h"

#include "support/BenchSignals.h"
#include "support/StudioBench.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <benchmark/benchmark.h>

#include <memory>

namespace
{
constexpr double rate = 48000.0;

// 60 s of 48 kHz stereo voice-like audio (the right channel a little quieter).
juce::AudioBuffer<float> minuteOfStereo()
{
    return talvery::bench::tiledStereo (talvery::bench::voiceLikeInput (rate), static_cast<int> (60.0 * rate), 0.8f);
}

// The fixture files live for the whole run in a temporary folder.
struct Fixtures
{
    Fixtures()
    {
        folder.createDirectory();
        const auto audio = minuteOfStereo();
        juce::WavAudioFormat wav;
        juce::FlacAudioFormat flac;
        write (wav, wavFile, audio);
        write (flac, flacFile, audio);
    }
    ~Fixtures() { folder.deleteRecursively(); }

    static void write (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& audio)
    {
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate, 2, 24, {}, 0));
        // If no writer is made, the stream is still owned by its unique_ptr and is freed on
        // return. Once a writer exists it owns the stream, hence the release.
        if (writer == nullptr)
            return;
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    // The Uuid suffix gives each run its own folder, so deleteRecursively only removes this run's
    // files.
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("talvery-bench-" + juce::Uuid().toString());
    juce::File wavFile = folder.getChildFile ("minute.wav");
    juce::File flacFile = folder.getChildFile ("minute.flac");
};

Fixtures& fixtures()
{
    // A function-local static, so the files are written on first use, before any timing, and
    // deleted at program exit.
    static Fixtures instance;
    return instance;
}

void loadMinute (benchmark::State& state, const juce::File& file)
{
    juce::String error;
    for (auto _ : state)
    {
        auto clip = talvery::recording::load (file, error, {}, 0);
        if (clip == nullptr)
        {
            // A failed load stops the case with the loader's message rather than timing an empty
            // loop.
            state.SkipWithError (error.toRawUTF8());
            return;
        }
        benchmark::DoNotOptimize (clip.get());
    }
    // kIsRate divides by elapsed seconds: for example, 20 iterations in 2 s give 20 × 60 / 2 =
    // 600, that is 600 times realtime.
    state.counters["realtime_x"] = benchmark::Counter (static_cast<double> (state.iterations()) * 60.0, benchmark::Counter::kIsRate);
}

// Decoding a minute of 24-bit stereo WAV into a clip with its overview.
void loadWavMinute (benchmark::State& state)
{
    loadMinute (state, fixtures().wavFile);
}
BENCHMARK (loadWavMinute)->Unit (benchmark::kMillisecond)->MinTime (1.0);

// The same minute from 24-bit FLAC.
void loadFlacMinute (benchmark::State& state)
{
    loadMinute (state, fixtures().flacFile);
}
BENCHMARK (loadFlacMinute)->Unit (benchmark::kMillisecond)->MinTime (1.0);

// Exporting a minute of stereo as a new 24-bit WAV: the partial file, the
// checked flush to disk and the exclusive rename.
void exportWavMinute (benchmark::State& state)
{
    const auto clip = std::make_shared<talvery::recording::AudioClip>();
    clip->audio = minuteOfStereo();
    clip->name = "minute";
    const auto destination = fixtures().folder.getChildFile ("export.wav");
    for (auto _ : state)
    {
        const auto result = talvery::recording::exportWav (*clip, destination, {}, 24);
        if (result.failed())
        {
            state.SkipWithError (result.getErrorMessage().toRawUTF8());
            return;
        }
        // Deleting the export between iterations makes every export create a new file; pausing
        // keeps the deletion out of the timing.
        state.PauseTiming();
        destination.deleteFile();
        state.ResumeTiming();
    }
    state.counters["realtime_x"] = benchmark::Counter (static_cast<double> (state.iterations()) * 60.0, benchmark::Counter::kIsRate);
}
BENCHMARK (exportWavMinute)->Unit (benchmark::kMillisecond)->MinTime (1.0);

// The overview of a 10-minute stereo clip.
void peaksTenMinutes (benchmark::State& state)
{
    talvery::recording::AudioClip clip;
    const auto minute = minuteOfStereo();
    // Ten minutes of 48 kHz audio, 10 × 2,880,000 = 28,800,000 frames per channel.
    clip.audio.setSize (2, 10 * minute.getNumSamples());
    for (int m = 0; m < 10; ++m)
        for (int c = 0; c < 2; ++c)
            clip.audio.copyFrom (c, m * minute.getNumSamples(), minute, c, 0, minute.getNumSamples());
    for (auto _ : state)
    {
        // The result lands in clip.overview, which DoNotOptimize keeps live.
        talvery::recording::peaks (clip);
        benchmark::DoNotOptimize (clip.overview.data());
    }
    state.counters["realtime_x"] = benchmark::Counter (static_cast<double> (state.iterations()) * 600.0, benchmark::Counter::kIsRate);
}
BENCHMARK (peaksTenMinutes)->Unit (benchmark::kMillisecond)->MinTime (1.0);
} // namespace
