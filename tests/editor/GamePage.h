#pragma once

// A Voice Chase page for headless tests: a fake millisecond clock, the test
// look, a fixed seed, records in memory only and no running timer (tests call
// the timer themselves).
#include "game/BreakGame.h"
#include "support/EditorHarness.h"

namespace talvery::test
{
struct GamePage
{
    static constexpr std::uint32_t seed = 0x5EED1234u;

    explicit GamePage (bool animate = false, int width = 692, int height = 658)
        : game (animate, [this] { return nowMs; })
    {
        game.stopTimer();
        game.setLookAndFeel (&look);
        game.setBounds (0, 0, width, height);
        // Records in memory: the page never writes the user's own file here.
        game.records = ui::GameRecords {};
        game.nickname.setText ("Player", juce::dontSendNotification);
        restart (seed);
    }

    ~GamePage() { game.setLookAndFeel (nullptr); }

    // A new run from `runSeed`, as the online start does it.
    void restart (std::uint32_t runSeed)
    {
        game.maze.restart (runSeed);
        game.replay.clear();
        game.restartVisuals();
    }

    // Starts the run heading right and keeps it at the level-1 map's start.
    void start()
    {
        game.turn (ui::BreakMaze::Direction::right);
        ASSERT_FALSE (game.waitingForStart);
    }

    // One step, exactly one interval after the last.
    void step()
    {
        nowMs = game.lastStepTime + game.stepInterval();
        game.advance (nowMs);
    }

    // Removes the lip of a cell, keeping the count right.
    void dropLip (int x, int y)
    {
        auto& lip = game.maze.lips[static_cast<size_t> (ui::BreakMaze::cellIndex (x, y))];
        if (lip)
            --game.maze.lipsLeft;
        lip = false;
    }

    double nowMs = 10000.0;
    FixedLook look;
    ui::BreakGame game;
};
} // namespace talvery::test
