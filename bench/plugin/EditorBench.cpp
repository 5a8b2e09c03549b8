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

// The window sized for a window scale in percent, as the window sizes itself.
void sizeForScale (Editor& editor, std::int64_t percent)
{
    const auto scale = (double) percent / 100.0;
    editor.impl->applyingSize = true;
    editor.setSize ((int) std::lround (1280 * scale), (int) std::lround (800 * scale));
    editor.impl->applyingSize = false;
}

// What a host does with the window's dirty region: one paint into its image.
// Kept out of line so callgrind can count it alone (--toggle-collect).
[[gnu::noinline]] void paintWindow (Editor& editor, juce::Image& image, const juce::RectangleList<int>& dirty)
{
    juce::Graphics g (image);
    g.reduceClipRegion (dirty);
    editor.paintEntireComponent (g, true);
    benchmark::DoNotOptimize (image.getPixelAt (4, image.getHeight() - 4));
}

// The first paint of a window, out of line so that callgrind collecting in
// `paintWindow` counts only the paints that follow it. It keeps its own body:
// a body shared with `paintWindow` lets the compiler fold the two into one.
[[gnu::noinline]] void firstPaint (Editor& editor, juce::Image& image, const juce::RectangleList<int>& dirty)
{
    juce::Graphics g (image);
    g.reduceClipRegion (dirty);
    editor.paintEntireComponent (g, true);
}

// One full paint of one page (argument 0) at a window scale in percent (argument 1).
void BM_EditorPagePaint (benchmark::State& state)
{
    Host host;
    Editor editor (host.processor, skinFile (host));
    editor.impl->showPage ((Editor::Impl::Page) state.range (0));
    sizeForScale (editor, state.range (1));
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    const juce::RectangleList<int> everything (image.getBounds());
    // The first paints make what later paints reuse (the halo, its still layer, the lens layers).
    for (int settle = 0; settle < 2; ++settle)
        firstPaint (editor, image, everything);
    for (auto _ : state)
        paintWindow (editor, image, everything);
}
BENCHMARK (BM_EditorPagePaint)
    ->ArgsProduct ({ benchmark::CreateDenseRange (0, 13, 1), { 100, 111, 150, 200 } })
    ->Unit (benchmark::kMillisecond);

// The timer's step of a showing window, then the paint of what it asked to
// have repainted, as a host paints it (the union of the regions).
[[gnu::noinline]] void haloTick (Editor& editor, juce::Image& image, juce::RectangleList<int>& dirty, double& ms)
{
    dirty.clear();
    ms += 1000.0 / 30.0;
    editor.timerCallback();
    paintWindow (editor, image, dirty);
}

// One halo tick of the idle Home page at the default look (Animation
// "Ambient", light 55 %), at a window scale in percent (argument 0): the
// halo region every tick, the home band, the status lines every 15th tick.
void BM_EditorHaloTick (benchmark::State& state)
{
    Host host;
    auto& environment = Editor::environment();
    const auto saved = environment;
    double ms = 1.0e6;
    juce::RectangleList<int> dirty;
    environment.milliseconds = [&ms] { return ms; };
    environment.showing = [] (const Editor&) { return true; };
    environment.repainted = [&dirty] (juce::Rectangle<int> area) { dirty.add (area); };
    {
        Editor editor (host.processor, skinFile (host));
        sizeForScale (editor, state.range (0));
        // A size of the user's own: the window keeps it through its ticks (200 % is above the zoom menu's range).
        editor.impl->customSize = true;
        juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
        // The window as it first shows: a whole paint, then the halo clock
        // starts; two settling ticks.
        firstPaint (editor, image, juce::RectangleList<int> (image.getBounds()));
        editor.timerCallback();
        for (int settle = 0; settle < 2; ++settle)
        {
            dirty.clear();
            ms += 1000.0 / 30.0;
            editor.timerCallback();
            firstPaint (editor, image, dirty);
        }
        for (auto _ : state)
            haloTick (editor, image, dirty, ms);
        state.counters["repaintedPixels"] = (double) dirty.getBounds().getWidth() * dirty.getBounds().getHeight();
    }
    environment = saved;
}
BENCHMARK (BM_EditorHaloTick)->Arg (100)->Arg (111)->Arg (150)->Arg (200)->Unit (benchmark::kMillisecond);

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
