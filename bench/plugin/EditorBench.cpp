#include "core/Processor.h"
#include "editor/EditorImpl.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

namespace
{
using namespace talvery;

// A processor whose browser preferences are bound to a temporary file, so the
// window reads no user file and writes none.
struct Host
{
    Host()
    {
        processor.browserPreferences.load (folder.getChildFile ("preset-browser.json"));
    }

    ~Host() { folder.deleteRecursively(); }

    juce::File folder = juce::File::createTempFile ("talvery-bench");
    ui::Look look; // keeps the typefaces alive between windows
    Processor processor;
};

juce::File skinFile (const Host& host) { return host.folder.getChildFile ("appearance-skin.txt"); }

// Constructor to the first paint into an image, at 1.0, headless.
void BM_EditorOpenToFirstPaint (benchmark::State& state)
{
    Host host;
    juce::Image image (juce::Image::ARGB, 1280, 800, true);
    for (auto _ : state)
    {
        Editor editor (host.processor, skinFile (host));
        juce::Graphics g (image);
        editor.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (4, 796));
    }
}
BENCHMARK (BM_EditorOpenToFirstPaint)->Unit (benchmark::kMillisecond);

// The first Chinese, Japanese or Korean text measured after the interface
// typefaces are made (no look alive before): the CJK face is read then, once.
void BM_FirstCjkText (benchmark::State& state)
{
    const auto names = juce::String::fromUTF8 ("李雷 東京 서울");
    for (auto _ : state)
    {
        ui::Look look;
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize (ui::font (16.0f, false).getStringWidthFloat (names));
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK (BM_FirstCjkText)->UseManualTime()->Unit (benchmark::kMillisecond);

// One timer tick of a showing window that repaints nothing (motion 2, the
// status lines' 15th tick skipped by the counter).
void BM_EditorTickWithoutRepaint (benchmark::State& state)
{
    Host host;
    auto& environment = Editor::environment();
    const auto saved = environment;
    double ms = 1.0e6;
    environment.milliseconds = [&ms] { return ms; };
    environment.showing = [] (const Editor&) { return true; };
    Editor editor (host.processor, skinFile (host));
    editor.impl->edit (ui::appearanceMotion, 2.0f);
    for (auto _ : state)
    {
        if ((editor.impl->tickCount + 1) % 15 == 0)
            editor.impl->tickCount += 1;
        ms += 33.0;
        host.processor.meters.push ({ 0.25f, 0.125f });
        editor.timerCallback();
    }
    environment = saved;
}
BENCHMARK (BM_EditorTickWithoutRepaint)->Unit (benchmark::kMicrosecond);

// One full paint of the window at 1.0.
void BM_EditorFullPaint (benchmark::State& state)
{
    Host host;
    Editor editor (host.processor, skinFile (host));
    juce::Image image (juce::Image::ARGB, 1280, 800, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (4, 796));
    }
}
BENCHMARK (BM_EditorFullPaint)->Unit (benchmark::kMillisecond);

// One full paint of one page (argument 0) at a window scale in percent (argument 1).
void BM_EditorPagePaint (benchmark::State& state)
{
    Host host;
    Editor editor (host.processor, skinFile (host));
    editor.impl->showPage ((Editor::Impl::Page) state.range (0));
    const auto scale = (double) state.range (1) / 100.0;
    const int w = (int) std::lround (1280 * scale), h = (int) std::lround (800 * scale);
    editor.impl->applyingSize = true;
    editor.setSize (w, h);
    editor.impl->applyingSize = false;
    juce::Image image (juce::Image::ARGB, w, h, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (4, h - 4));
    }
}
BENCHMARK (BM_EditorPagePaint)
    ->ArgsProduct ({ benchmark::CreateDenseRange (0, 13, 1), { 100, 150 } })
    ->Unit (benchmark::kMillisecond);
// The first open of an embedded page: its creation, the page switch and the relayout.
void BM_EditorFirstEmbeddedOpen (benchmark::State& state)
{
    Host host;
    Editor editor (host.processor, skinFile (host));
    editor.stopTimer();
    for (auto _ : state)
    {
        state.PauseTiming();
        editor.impl->showPage (Editor::Impl::Page::home);
        editor.impl->embeddedPages[1].reset();
        state.ResumeTiming();
        editor.impl->open (ui::Overlay::Kind::radioScene, nullptr);
    }
}
BENCHMARK (BM_EditorFirstEmbeddedOpen)->Unit (benchmark::kMillisecond);

// A repeated open of an embedded page that exists: the page switch only.
void BM_EditorRepeatedEmbeddedOpen (benchmark::State& state)
{
    Host host;
    Editor editor (host.processor, skinFile (host));
    editor.stopTimer();
    editor.impl->open (ui::Overlay::Kind::radioScene, nullptr);
    for (auto _ : state)
    {
        state.PauseTiming();
        editor.impl->showPage (Editor::Impl::Page::home);
        state.ResumeTiming();
        editor.impl->open (ui::Overlay::Kind::radioScene, nullptr);
    }
}
BENCHMARK (BM_EditorRepeatedEmbeddedOpen)->Unit (benchmark::kMillisecond);

// Closing the modal overlay, with the window sync it runs.
void BM_EditorCloseOverlay (benchmark::State& state)
{
    Host host;
    Editor editor (host.processor, skinFile (host));
    editor.stopTimer();
    editor.impl->open (ui::Overlay::Kind::settings, nullptr);
    for (auto _ : state)
    {
        state.PauseTiming();
        editor.impl->overlay->setVisible (true);
        state.ResumeTiming();
        editor.impl->closeOverlay();
    }
}
BENCHMARK (BM_EditorCloseOverlay)->Unit (benchmark::kMillisecond);
} // namespace
