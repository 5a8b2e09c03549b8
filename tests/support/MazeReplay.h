#pragma once

// Plays a Voice Chase replay string as the game page does: one step per
// character, the next level built after a step that clears one.

#include "game/BreakMaze.h"

#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace talvery::test
{
// Plays `turns` on `maze` from where it stands. Each character '0'..'7' is the
// wanted direction plus 4 when the equipment was used; any other throws
// std::invalid_argument before that step.
inline void playTurns (ui::BreakMaze& maze, std::string_view turns)
{
    for (const char c : turns)
    {
        if (c < '0' || c > '7')
            throw std::invalid_argument ("replay characters are '0' to '7'");
        maze.wantedDirection = static_cast<ui::BreakMaze::Direction> ((c - '0') & 3);
        maze.equipmentRequested = c >= '4';
        maze.step();
        if (maze.levelCleared && ! maze.gameOver)
        {
            maze.level += 1;
            maze.levelCleared = false;
            maze.newLevel();
        }
    }
}

// A run from `seed` after restart, played through `turns`.
inline ui::BreakMaze playReplay (std::uint32_t seed, std::string_view turns)
{
    ui::BreakMaze maze;
    maze.restart (seed);
    playTurns (maze, turns);
    return maze;
}
} // namespace talvery::test
