#pragma once

// The maze's documented arithmetic, read again for the tests: the generator
// step and the layout hash, so a test can predict draws and hashes without
// asking the maze.

#include "game/BreakMaze.h"

#include <cstdint>

namespace talvery::ui::testing
{
// xorshift32 (13, 17, 5): one draw.
inline std::uint32_t xorshift (std::uint32_t s)
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// FNV-1a, 64 bits, this game's offset basis, one byte (0 or 1) per cell.
inline std::uint64_t fnvOfWalls (const BreakMaze& maze)
{
    std::uint64_t h = 0x14650FB0739D0383ull;
    for (const bool w : maze.walls)
        h = (h ^ (w ? 1u : 0u)) * 0x100000001B3ull;
    return h;
}
} // namespace talvery::ui::testing
