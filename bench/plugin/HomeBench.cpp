/*
 * Times the Home page's drawing work into offscreen ARGB images: the artwork with its halo cached,
 * a fresh halo on each paint, the lens pad with advancing particles, and a full editor tick
 * followed by a paint. Every benchmark reads back one pixel through DoNotOptimize so the paint
 * cannot be dropped. The editor benchmark swaps the shared Editor::environment clock and
 * visibility test for fixed lambdas. It restores the saved copy only after the editor has been
 * destroyed.
 */
#include "core/Processor.h"
#include "editor/EditorImpl.h"
#include "editor/LensPad.h"
#include "editor/Obsidian.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
using namespace talvery;

// The artwork over the whole canvas with the halo already rendered (Home).
void BM_ArtworkPaintCachedHalo (benchmark::State& state)
{
    ui::Look look;
    ui::ObsidianArtwork artwork;
    juce::Image image (juce::Image::ARGB, 1280, 800, true);
    double time = 0.0;
    for (auto _ : state)
    {
        juce::Graphics g (image);
        // Time moves 1/30 s per iteration, one frame at 30 fps, so particles and motion advance as
        // on screen.
        time += 1.0 / 30.0;
        artwork.paint (g, time, 0.3f, 0, true, 4.0, 1.0f);
        benchmark::DoNotOptimize (image.getPixelAt (640, 400));
    }
}
BENCHMARK (BM_ArtworkPaintCachedHalo)->Unit (benchmark::kMillisecond);

// The artwork when every paint brings a new halo time: one halo render each.
void BM_ArtworkPaintHaloRender (benchmark::State& state)
{
    ui::Look look;
    ui::ObsidianArtwork artwork;
    juce::Image image (juce::Image::ARGB, 1280, 800, true);
    double haloTime = 0.0;
    for (auto _ : state)
    {
        juce::Graphics g (image);
        haloTime += 1.0 / 30.0;
        // haloTime changes on every call, so no cached halo can be reused and each paint renders
        // it anew.
        artwork.paintStudioHalo (g, {}, ui::SkinId::granat, haloTime, true, 1.0f);
        benchmark::DoNotOptimize (image.getPixelAt (640, 400));
    }
}
BENCHMARK (BM_ArtworkPaintHaloRender)->Unit (benchmark::kMillisecond);

// The lens pad at its Home size with cached layers and running particles.
void BM_LensPadPaintCachedLayers (benchmark::State& state)
{
    ui::Look look;
    ui::State values;
    values.set (ui::vectorEnabled, 1.0f);
    ui::LensPad pad (values);
    // The pad and the image share one size, 680 by 496, so the pixel read below is the pad's
    // centre.
    pad.setSize (680, 496);
    juce::Image image (juce::Image::ARGB, 680, 496, true);
    double time = 10.0;
    for (auto _ : state)
    {
        time += 1.0 / 30.0;
        pad.advance (time, 0.3f, 0);
        juce::Graphics g (image);
        pad.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (340, 248));
    }
}
BENCHMARK (BM_LensPadPaintCachedLayers)->Unit (benchmark::kMillisecond);

// One timer tick of the Home page at motion 0 followed by a full paint.
void BM_HomeTickAndPaint (benchmark::State& state)
{
    ui::Look look;
    Processor processor;
    const auto folder = juce::File::createTempFile ("talvery-bench");
    processor.browserPreferences.load (folder.getChildFile ("preset-browser.json"));
    auto& environment = Editor::environment();
    // environment is shared by every editor; the copy is put back at the end so later benchmarks
    // see the real clock and visibility test.
    const auto saved = environment;
    double ms = 1.0e6;
    // The clock starts at 1e6 ms and the lambda holds ms by reference, so each 33 ms step below
    // reaches the editor.
    environment.milliseconds = [&ms] { return ms; };
    environment.showing = [] (const Editor&) { return true; };
    {
        // The editor lives in its own block so it is destroyed before the environment is restored.
        Editor editor (processor, folder.getChildFile ("appearance-skin.txt"));
        // With its timer stopped, the editor ticks only through the explicit timerCallback calls
        // in the loop.
        editor.stopTimer();
        juce::Image image (juce::Image::ARGB, 1280, 800, true);
        for (auto _ : state)
        {
            ms += 33.0;
            processor.meters.push ({ 0.25f, 0.125f });
            // Each iteration pushes 400 frames of a 0.2-amplitude sine, 0.05 radians per frame, on
            // the left channel only.
            for (int i = 0; i < 400; ++i)
                pushInputScopeFrame (processor.inputScope, { 0.2f * std::sin ((float) i * 0.05f), 0.0f });
            editor.timerCallback();
            juce::Graphics g (image);
            editor.paintEntireComponent (g, true);
            benchmark::DoNotOptimize (image.getPixelAt (4, 796));
        }
    }
    environment = saved;
    folder.deleteRecursively();
}
BENCHMARK (BM_HomeTickAndPaint)->Unit (benchmark::kMillisecond);
} // namespace
