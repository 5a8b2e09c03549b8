#include "support/StudioBench.h"
#include "studio/GameDesigner.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>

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
} // namespace
