#include "editor/Style.h"
#include "game/BreakGame.h"

#include <TalveryBrand.h>

#include <benchmark/benchmark.h>

namespace
{
using talvery::ui::BreakGame;
using talvery::ui::BreakMaze;
namespace breakMouth = talvery::ui::breakMouth;

// A page of the given size with its timer stopped, a fixed seed and a clock
// the benchmark moves; the run is under way on a level with doors.
struct Page
{
    Page (int width, int height, bool animate = true) : game (animate, [this] { return ms; })
    {
        game.stopTimer();
        game.setLookAndFeel (&look);
        game.setBounds (0, 0, width, height);
        game.maze.restart (BreakMaze::defaultSeed);
        game.maze.level = 4;
        game.maze.newLevel();
        game.restartVisuals();
        game.turn (BreakMaze::Direction::right);
    }

    ~Page() { game.setLookAndFeel (nullptr); }

    double ms = 1.0e6;
    talvery::ui::Look look;
    BreakGame game;
};

// The whole page into a 1280 x 800 image with the software renderer, mid-step
// with every animation on.
void BM_BreakGamePaint (benchmark::State& state)
{
    Page page (1280, 800);
    for (int i = 0; i < 6; ++i)
    {
        page.ms = page.game.lastStepTime + page.game.stepInterval();
        page.game.advance (page.ms);
    }
    page.game.lastAdvanceTime += 60.0;
    juce::Image image (juce::Image::ARGB, 1280, 800, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g (image);
        page.game.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (640, 400));
    }
}
BENCHMARK (BM_BreakGamePaint)->Unit (benchmark::kMillisecond);

// The cached walls, background and lips for a 1280 x 800 page.
void BM_BreakGameRebuildArena (benchmark::State& state)
{
    Page page (1280, 800);
    for (auto _ : state)
    {
        page.game.rebuildArena();
        benchmark::DoNotOptimize (page.game.arenaImage.getPixelAt (10, 10));
    }
}
BENCHMARK (BM_BreakGameRebuildArena)->Unit (benchmark::kMillisecond);

// The 25 mouth frames from the brand's sheet (decoded once, outside the loop).
void BM_BreakMouthExpressions (benchmark::State& state)
{
    const auto sheet = juce::ImageCache::getFromMemory (TalveryBrand::voicechasemouthv1_png, TalveryBrand::voicechasemouthv1_pngSize);
    for (auto _ : state)
    {
        auto frames = breakMouth::expressions (sheet);
        benchmark::DoNotOptimize (frames[13].getPixelAt (64, 64));
    }
}
BENCHMARK (BM_BreakMouthExpressions)->Unit (benchmark::kMillisecond);

// The work of one timer tick that takes a step (controls, replay, maze step,
// bookkeeping), without painting; the run starts again when it ends.
void BM_BreakGameTickWithStep (benchmark::State& state)
{
    Page page (1280, 800);
    for (auto _ : state)
    {
        if (! page.game.running() || page.game.replay.size() >= 8000)
        {
            state.PauseTiming();
            page.game.newRun();
            page.game.turn (BreakMaze::Direction::right);
            state.ResumeTiming();
        }
        page.ms = page.game.lastStepTime + page.game.stepInterval();
        page.game.advance (page.ms);
        benchmark::DoNotOptimize (page.game.maze.score);
    }
}
BENCHMARK (BM_BreakGameTickWithStep)->Unit (benchmark::kMicrosecond);
} // namespace
