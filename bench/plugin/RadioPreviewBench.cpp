// The radio-scene preview on the message thread: one offline render (a cue,
// and the 4 s background bed), and the radio page's tick while a preview
// plays on the virtual output (the preview watch compares the rendered state
// every tick) against the same tick with nothing playing.
#include "core/Processor.h"
#include "pages/Overlay.h"
#include "pages/RadioPreview.h"
#include "support/VirtualOutput.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace talvery;

void BM_RadioPreviewRender (benchmark::State& state)
{
    ui::State settings;
    settings.set (ui::radioSceneStartProtocol, 4);  // Roger beep
    settings.set (ui::radioSceneBeepFilter, 1);
    settings.set (ui::radioSceneBackground, 7);  // synthetic battlefield
    settings.set (ui::radioSceneBackgroundEnabled, 1);
    const int which = (int) state.range (0);
    std::size_t samples = 0;
    for (auto _ : state)
    {
        const auto b = ui::RadioPreview::render (settings, which, 3);
        samples = b.size();
        benchmark::DoNotOptimize (b.data());
    }
    state.counters["samples"] = (double) samples;
}
BENCHMARK (BM_RadioPreviewRender)->Arg (0)->Arg (2)->Unit (benchmark::kMillisecond);

void BM_RadioPageSync (benchmark::State& state)
{
    test::ScopedVirtualOutput output;
    ui::Look look;
    Processor processor;
    processor.hostSampleRate.store (48000.0);
    ui::State copy;
    copy.set (ui::radioSceneBackgroundEnabled, 1);
    ui::Overlay page (
        ui::Overlay::Kind::radioScene, copy, processor, [] (ui::Key, float) {}, [] (int) {}, [] {},
        [] (ui::Section) {}, [] (int) {}, [] (const Preset&) {});
    page.setEmbeddedPage (true);
    page.setBounds (0, 0, 1232, 565);

    const bool playing = state.range (0) != 0;
    if (playing)
    {
        auto* preview = dynamic_cast<juce::Button*> (page.findChildWithID ("ui.radio_scene.preview.2"));
        for (auto* c : page.getChildren())
            if (preview == nullptr)
                if (auto* viewport = dynamic_cast<juce::Viewport*> (c))
                    preview = dynamic_cast<juce::Button*> (
                        viewport->getViewedComponent()->findChildWithID ("ui.radio_scene.preview.2"));
        if (preview == nullptr || ! preview->onClick)
        {
            state.SkipWithError ("no preview button");
            return;
        }
        preview->onClick();
        if (! output.isRunning())
        {
            state.SkipWithError ("the preview did not start");
            return;
        }
    }
    // The device is never pulled: the preview stays playing for every tick.
    for (auto _ : state)
        page.sync();
    if (playing && ! output.isRunning())
        state.SkipWithError ("the preview stopped during the run");
}
BENCHMARK (BM_RadioPageSync)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
} // namespace
