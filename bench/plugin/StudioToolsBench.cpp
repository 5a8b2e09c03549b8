// The file studio's long tools as the user meets them: a backing-track key
// analysis of a 10-minute file, a batch of 10 s clips, and the time from
// "Cancel job" to the hand-back.
#include "support/BenchSignals.h"
#include "support/StudioBench.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
using namespace talvery;
using bench::Studio;
using Clock = std::chrono::steady_clock;

// 10 minutes of 44.1 kHz stereo: a I-IV-V-I cadence of four-harmonic tones, 2 s per
// chord, computed once (8 s) and repeated.
juce::File tenMinuteBacking (const juce::File& folder)
{
    constexpr double rate = 44100.0;
    const auto cycle = bench::chordCycle (rate, 2.0, { { 60, 64, 67 }, { 65, 69, 72 }, { 67, 71, 74 }, { 60, 64, 67 } });
    const auto audio = bench::tiledStereo (cycle, static_cast<int> (600.0 * rate), 0.875f);
    const auto file = folder.getChildFile ("backing.wav");
    bench::writeWav (file, audio, rate, 16);
    return file;
}

// `count` clips of 10 s of 48 kHz stereo voice-like audio.
juce::Array<juce::File> tenSecondClips (const juce::File& folder, int count)
{
    const auto audio = bench::tiledStereo (bench::voiceLikeInput (48000.0), 480000, 0.8f);
    juce::Array<juce::File> files;
    for (int i = 0; i < count; ++i)
    {
        files.add (folder.getChildFile ("in/clip" + juce::String (i) + ".wav"));
        files.getReference (i).getParentDirectory().createDirectory();
        bench::writeWav (files.getReference (i), audio, 48000.0, 16);
    }
    return files;
}

// From `analyseBackingFile` to the end of the analysis (the hand-back follows at the next tick).
void BM_StudioBackingKeyTenMinutesStereo (benchmark::State& state)
{
    Studio studio;
    const auto file = tenMinuteBacking (studio.folder);
    for (auto _ : state)
    {
        const auto start = Clock::now();
        studio.page->analyseBackingFile (file);
        state.SetIterationTime (studio.finish (start));
        if (! studio.page->backingKey.valid)
            state.SkipWithError (studio.page->keyResult.getText().toRawUTF8());
    }
}
BENCHMARK (BM_StudioBackingKeyTenMinutesStereo)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);

// Four 10 s clips through the default settings with the default 3 s tail, into
// the studio folder: files per second.
void BM_StudioBatchTenSecondClips (benchmark::State& state)
{
    Studio studio;
    const auto files = tenSecondClips (studio.folder, 4);
    for (auto _ : state)
    {
        const auto start = Clock::now();
        studio.page->renderBatch (files, {});
        state.SetIterationTime (studio.finish (start));
    }
    state.counters["files_per_s"] =
        benchmark::Counter (static_cast<double> (state.iterations()) * files.size(), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_StudioBatchTenSecondClips)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (2);

// "Cancel job" 50 ms into a batch of 10 s clips (mid-render) to the hand-back.
void BM_StudioBatchCancelToHandBack (benchmark::State& state)
{
    Studio studio;
    const auto files = tenSecondClips (studio.folder, 2);
    for (auto _ : state)
    {
        studio.page->renderBatch (files, {});
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        const auto start = Clock::now();
        studio.page->worker.signalThreadShouldExit(); // what "Cancel job" does
        state.SetIterationTime (studio.finish (start));
    }
}
BENCHMARK (BM_StudioBatchCancelToHandBack)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (10);

// "Cancel job" 5 ms into the key analysis of the 10-minute file (which takes
// some 30 ms whole) to the hand-back.
void BM_StudioBackingKeyCancelToHandBack (benchmark::State& state)
{
    Studio studio;
    const auto file = tenMinuteBacking (studio.folder);
    for (auto _ : state)
    {
        studio.page->analyseBackingFile (file);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        const auto start = Clock::now();
        studio.page->worker.signalThreadShouldExit();
        state.SetIterationTime (studio.finish (start));
    }
}
BENCHMARK (BM_StudioBackingKeyCancelToHandBack)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (10);
} // namespace
