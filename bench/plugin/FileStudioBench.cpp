#include "support/StudioBench.h"
#include "recording/CharacterIdentity.h"
#include "studio/GameDesigner.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>

#include <sys/resource.h>

namespace
{
using namespace talvery;
using bench::Studio;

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
        bench::writeWav (wav, audio, 48000.0, 24);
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
// The designer writing its whole design session into its controls.
void BM_GameDesignerSync (benchmark::State& state)
{
    Studio studio (0);
    auto& designer = *studio.page->designer;
    for (auto _ : state)
        designer.sync();
}
BENCHMARK (BM_GameDesignerSync)->Unit (benchmark::kMicrosecond);

// "Render voice + scene" over a 10 s stereo selection with the "Cave" scene and
// its suggested tail: the render, the WAV and its three companions, to the hand-back.
void BM_CharacterRender10sCave (benchmark::State& state)
{
    Studio studio (0);
    auto clip = std::make_shared<recording::AudioClip>();
    clip->audio.setSize (2, 480000);
    for (int i = 0; i < clip->audio.getNumSamples(); ++i)
    {
        const float v = 0.3f * std::sin (static_cast<float> (i) * 0.031f) * std::sin (static_cast<float> (i) * 0.0002f);
        clip->audio.setSample (0, i, v);
        clip->audio.setSample (1, i, v);
    }
    clip->name = "line";
    auto& document = studio.processor.studioSession;
    document.clip = clip;
    document.selection = { 0, clip->audio.getNumSamples() };
    document.game.scene = game::scenarioPreset (game::Scenario::cave);
    auto& page = *studio.page;
    page.tail.setValue (game::recommendedTail (document.game.scene), juce::sendNotificationSync);

    for (auto _ : state)
    {
        page.renderCharacterScene();
        studio.finish (std::chrono::steady_clock::now());
    }
    state.counters["tailSeconds"] = page.tail.getValue();
    state.SetLabel (page.status.getText().toStdString());
}
BENCHMARK (BM_CharacterRender10sCave)->Unit (benchmark::kMillisecond)->Iterations (2);

// `seconds` of a beating tone at 48 kHz as a 24-bit WAV.
juce::File writeLine (const juce::File& file, double seconds, int channels)
{
    juce::AudioBuffer<float> audio (channels, static_cast<int> (48000.0 * seconds));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (c, i, 0.3f * std::sin (static_cast<float> (i) * 0.029f) * std::sin (static_cast<float> (i) * 0.0003f));
    bench::writeWav (file, audio, 48000.0, 24);
    return file;
}

// A studio with a designed character and no render tail, packing to `target`.
void designCharacter (Studio& studio, int target)
{
    auto& game = studio.processor.studioSession.game;
    game.identity = recording::captureIdentity (studio.processor.capturePreset ("Bench voice"), "Bench", "Custom");
    game.exportOptions = { target, "Bench Pack", "en-GB", true };
    studio.page->tail.setValue (0.0, juce::sendNotificationSync);
}

// One dialogue line of 3 s (a mono 48 kHz file) as one variant, from the start
// to the hand-back: load, render, (engine) conversion, WAV, preset, manifest
// and (engine) bundle. Argument: the export target, 0 generic or 3 both engines.
void BM_DialoguePackLine3s (benchmark::State& state)
{
    Studio studio (0);
    designCharacter (studio, static_cast<int> (state.range (0)));
    const auto line = writeLine (studio.folder.getChildFile ("line.wav"), 3.0, 1);
    for (auto _ : state)
    {
        studio.page->renderIdentityBatch ({ line }, 1, 1202);
        studio.finish (std::chrono::steady_clock::now());
    }
    state.SetLabel (studio.page->status.getText().upToFirstOccurrenceOf (":", false, false).toStdString());
}
BENCHMARK (BM_DialoguePackLine3s)->Arg (0)->Arg (3)->Unit (benchmark::kMillisecond)->Iterations (5);

double peakRssMiB()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return static_cast<double> (usage.ru_maxrss) / 1024.0;
}

// Peak memory of a pack of four 60 s stereo files, one variant each: the job
// holds one source and one render at a time, so the peak grows by about one
// source and one render (and the engine's own buffers), not by four. Run it
// alone (--benchmark_filter=BM_DialoguePackPeakMemory): the peak is the process's.
void BM_DialoguePackPeakMemory (benchmark::State& state)
{
    Studio studio (0);
    designCharacter (studio, 0);
    juce::Array<juce::File> lines;
    for (int i = 0; i < 4; ++i)
        lines.add (writeLine (studio.folder.getChildFile ("line" + juce::String (i) + ".wav"), 60.0, 2));
    const double before = peakRssMiB();
    for (auto _ : state)
    {
        studio.page->renderIdentityBatch (lines, 1, 1202);
        studio.finish (std::chrono::steady_clock::now());
    }
    const double oneSourceMiB = 2.0 * 48000.0 * 60.0 * 4.0 / (1024.0 * 1024.0);
    state.counters["peakGrowthMiB"] = peakRssMiB() - before;
    state.counters["oneSourceMiB"] = oneSourceMiB;
    state.counters["oneSourceAndRenderMiB"] = 2.0 * oneSourceMiB;
}
BENCHMARK (BM_DialoguePackPeakMemory)->Unit (benchmark::kMillisecond)->Iterations (1);

// From "Cancel job" inside the render of a 60 s line to the hand-back of the
// job with its manifest.
void BM_DialoguePackCancelToHandBack (benchmark::State& state)
{
    Studio studio (0);
    designCharacter (studio, 0);
    const auto line = writeLine (studio.folder.getChildFile ("long.wav"), 60.0, 2);
    auto& page = *studio.page;
    for (auto _ : state)
    {
        page.renderIdentityBatch ({ line }, 4, 1202);
        juce::Thread::sleep (300);
        const auto start = std::chrono::steady_clock::now();
        page.worker.signalThreadShouldExit(); // what "Cancel job" does
        state.SetIterationTime (studio.finish (start));
    }
    state.SetLabel (page.status.getText().fromLastOccurrenceOf (" - ", false, false).toStdString());
}
BENCHMARK (BM_DialoguePackCancelToHandBack)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);
} // namespace
