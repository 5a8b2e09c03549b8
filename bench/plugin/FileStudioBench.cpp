#include "core/Processor.h"
#include "studio/FileStudio.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace
{
using namespace talvery;

// A studio page over its own processor and a temporary studio folder holding
// `wavs` small WAV files, with its timer stopped.
struct Studio
{
    explicit Studio (int wavs)
    {
        folder.createDirectory();
        for (int i = 0; i < wavs; ++i)
            folder.getChildFile ("Take-" + juce::String (i / 2) + (i % 2 == 0 ? "/DRY.wav" : "/WET.wav")).create();
        page = std::make_unique<ui::FileStudio> (processor, folder);
        page->stopTimer();
        page->setSize (1008, 800);
    }

    ~Studio()
    {
        page.reset();
        folder.deleteRecursively();
    }

    juce::File folder = juce::File::createTempFile ("talvery-studio-bench");
    ui::Look look;
    Processor processor;
    std::unique_ptr<ui::FileStudio> page;
};

// One 10 Hz tick with nothing to hand back and no take running: atomics, label texts, enabling.
void BM_FileStudioIdleTick (benchmark::State& state)
{
    Studio studio (512);
    studio.page->showPage (ui::FileStudio::Page::files);
    for (auto _ : state)
        studio.page->timerCallback();
}
BENCHMARK (BM_FileStudioIdleTick)->Unit (benchmark::kMicrosecond);

// A refresh that walks 512 WAV files (256 take folders) and refills the box with all of them.
void BM_FileStudioRefreshHistory512 (benchmark::State& state)
{
    Studio studio (512);
    for (auto _ : state)
    {
        state.PauseTiming();
        studio.processor.studioSession.history.clear();
        state.ResumeTiming();
        studio.page->refreshHistory();
    }
    state.counters["entries"] = studio.page->historyEntriesVisited;
}
BENCHMARK (BM_FileStudioRefreshHistory512)->Unit (benchmark::kMillisecond);

// From "Cancel job" during the load of a 60 s stereo WAV to the end of the
// worker thread; the hand-back follows at the next tick, at most 100 ms later.
void BM_FileStudioCancelToThreadEnd (benchmark::State& state)
{
    Studio studio (0);
    const auto wav = studio.folder.getChildFile ("long.wav");
    {
        juce::AudioBuffer<float> audio (2, 48000 * 60);
        audio.clear();
        juce::WavAudioFormat format;
        auto stream = std::make_unique<juce::FileOutputStream> (wav);
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), 48000.0, 2, 24, {}, 0));
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    auto& page = *studio.page;
    for (auto _ : state)
    {
        page.importFile (wav);
        juce::Thread::sleep (5);
        const auto start = std::chrono::steady_clock::now();
        page.worker.signalThreadShouldExit(); // what "Cancel job" does
        while (page.worker.isThreadRunning())
            std::this_thread::yield();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime (std::chrono::duration<double> (end - start).count());
        page.timerCallback();
    }
}
BENCHMARK (BM_FileStudioCancelToThreadEnd)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (20);
} // namespace
