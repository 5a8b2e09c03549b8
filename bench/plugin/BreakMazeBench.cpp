#include "engine/Noise.h"
#include "game/BreakMaze.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace
{
using talvery::ui::BreakMaze;
using Direction = BreakMaze::Direction;

// The heaviest step: Speed on, the echoes due to move (a breadth-first search over
// every open cell, doors and active barriers checked on each move), all six shots
// flying and four barriers standing, in an open room with two door pairs.
BreakMaze heaviestStep()
{
    BreakMaze m;
    for (int y = 0; y < BreakMaze::rows; ++y)
        for (int x = 0; x < BreakMaze::columns; ++x)
            m.walls[(size_t) BreakMaze::cellIndex (x, y)] = x == 0 || y == 0 || x == 18 || y == 14;
    m.doors = { BreakMaze::Door { { 0, 3 }, Direction::left }, BreakMaze::Door { { 18, 11 }, Direction::right },
                BreakMaze::Door { { 3, 0 }, Direction::up }, BreakMaze::Door { { 15, 14 }, Direction::down } };
    m.doorCount = 4;
    m.player = { 9, 7 };
    m.echoes = { BreakMaze::Point { 1, 13 }, BreakMaze::Point { 17, 1 } };
    for (int i = 0; i < 6; ++i)
        m.pulses[(size_t) i] = { { 2 + 2 * i, 2 }, Direction::down, true };
    for (int i = 0; i < 4; ++i)
        m.barriers[(size_t) i] = { { 2 + 4 * i, 12 }, 5000 };
    m.speedMs = 5000;
    m.shieldMs = 5000;
    m.lipsLeft = 100;
    m.echoClockMs = 2 * 140 - 93; // level 1 with Speed: the echoes move in this step
    return m;
}

// Times `call` on a fresh copy of `start` each iteration.
template <typename Call>
void fromEachTime (benchmark::State& state, const BreakMaze& start, Call call)
{
    BreakMaze m = start;
    for (auto _ : state)
    {
        m = start;
        call (m);
        benchmark::DoNotOptimize (m);
    }
}

void breakMazeStepWorstCase (benchmark::State& state) { fromEachTime (state, heaviestStep(), [] (BreakMaze& m) { m.step(); }); }
BENCHMARK (breakMazeStepWorstCase)->Unit (benchmark::kMicrosecond)->MinTime (0.5);

// The copy each iteration above makes, to subtract.
void breakMazeCopy (benchmark::State& state) { fromEachTime (state, heaviestStep(), [] (BreakMaze&) {}); }
BENCHMARK (breakMazeCopy)->Unit (benchmark::kMicrosecond)->MinTime (0.5);

std::uint64_t wallHash (const BreakMaze& m)
{
    std::uint64_t h = 0x14650FB0739D0383ull;
    for (const bool w : m.walls)
        h = (h ^ (w ? 1u : 0u)) * 0x100000001B3ull;
    return h;
}

// The heaviest level build: all sixteen layouts already in the ring, and a run
// (seed 10622634, level 4) whose 64 random door tries fall short of two pairs,
// so the ordered pair scan runs too.
BreakMaze heaviestLevel()
{
    BreakMaze m;
    m.restart (10622634u);
    m.level = 4;
    std::uint32_t s = m.runSeed ^ (4u * 0x9E3779B9u);
    for (int k = 0; k < 16; ++k)
    {
        talvery::dsp::Noise::step (s);
        BreakMaze scratch = m;
        scratch.generate (s);
        m.layoutHashes[(size_t) k] = wallHash (scratch);
    }
    m.layoutCount = 16;
    return m;
}

void breakMazeNewLevelWorstCase (benchmark::State& state) { fromEachTime (state, heaviestLevel(), [] (BreakMaze& m) { m.newLevel(); }); }
BENCHMARK (breakMazeNewLevelWorstCase)->Unit (benchmark::kMicrosecond)->MinTime (0.5);

// An ordinary level build: first layout taken, random door tries succeed.
void breakMazeNewLevelTypical (benchmark::State& state)
{
    BreakMaze start;
    start.restart (0x1234ABCDu);
    start.level = 8;
    fromEachTime (state, start, [] (BreakMaze& m) { m.newLevel(); });
}
BENCHMARK (breakMazeNewLevelTypical)->Unit (benchmark::kMicrosecond)->MinTime (0.5);
} // namespace
