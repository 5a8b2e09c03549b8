/*
 * Checks BreakMaze level generation: an exact level 2 board, the fixed level 1 that restart()
 * builds, rules every generated level up to 300 must keep, the signature cells that spell level −
 * 2 in binary, and the ring of recent layout hashes that makes newLevel() redraw a layout it has
 * already seen. Helpers read the wall grid through cellIndex(), step inward from a door against
 * its side, and measure Manhattan distance. The repeat test rebuilds the candidate layouts itself
 * with xorshift and generate() from the level seed, so it depends on newLevel() drawing its seeds
 * in that order.
 */
#include "game/BreakMaze.h"

#include "MazeChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <string>
#include <vector>

namespace talvery::ui
{
namespace
{
using Direction = BreakMaze::Direction;
using Point = BreakMaze::Point;
using testing::fnvOfWalls;
using testing::xorshift;

// No range check: this reads the flat wall array, so x and y must lie inside the grid.
bool isWall (const BreakMaze& maze, int x, int y) { return maze.walls[(size_t) BreakMaze::cellIndex (x, y)]; }

std::vector<std::string> wallRows (const BreakMaze& maze)
{
    std::vector<std::string> rows;
    for (int y = 0; y < BreakMaze::rows; ++y)
    {
        std::string row;
        for (int x = 0; x < BreakMaze::columns; ++x)
            row += isWall (maze, x, y) ? '#' : '.';
        rows.push_back (row);
    }
    return rows;
}

int openCells (const BreakMaze& maze) { return (int) std::count (maze.walls.begin(), maze.walls.end(), false); }

// Moves to the next level the way runs are stepped throughout: raise level, clear levelCleared,
// build.
void nextLevel (BreakMaze& maze)
{
    maze.level += 1;
    maze.levelCleared = false;
    maze.newLevel();
}

// Stepping inward goes opposite to the door's side: a door on the left side moves +x, one on the
// top moves +y.
Point inward (const BreakMaze::Door& door, int steps)
{
    switch (door.side)
    {
        case Direction::left: return { door.cell.x + steps, door.cell.y };
        case Direction::right: return { door.cell.x - steps, door.cell.y };
        case Direction::up: return { door.cell.x, door.cell.y + steps };
        case Direction::down: return { door.cell.x, door.cell.y - steps };
    }
    return door.cell;
}

int manhattan (Point a, Point b) { return std::abs (a.x - b.x) + std::abs (a.y - b.y); }

// For seed 0x1234ABCD, level 2 has 130 open cells, 129 lips (one fewer) and two doors, at (13,14)
// down and (15,0) up. Level 2 is the second layout, so layoutCount is 2.
TEST (BreakMazeLevels, SeedOneTwoThreeFourLevelTwoMatchesTheWorkedExample)
{
    BreakMaze maze;
    maze.restart (0x1234ABCDu);
    nextLevel (maze);

    const std::vector<std::string> expected {
        "###################", "#.#.#.#.#.#.#.....#", "#.#.#.#.#.#.#.#.#.#", "#.................#", "#.#########.#.#.###",
        "#...#.......#.#...#", "###.#.#####.#####.#", "#.#...#.#...#.....#", "#.#####.#.###.###.#", "#...#.....#...#...#",
        "###.#.#######.#.###", "#.................#", "#.#.#.#.#.#.#.#.#.#", "#.#.#.#.#.#.#.#.#.#", "###################",
    };
    EXPECT_EQ (wallRows (maze), expected);
    ASSERT_EQ (maze.doorCount, 2);
    EXPECT_EQ (maze.doors[0], (BreakMaze::Door { { 13, 14 }, Direction::down }));
    EXPECT_EQ (maze.doors[1], (BreakMaze::Door { { 15, 0 }, Direction::up }));
    EXPECT_EQ (openCells (maze), 130);
    EXPECT_EQ (maze.lipsLeft, 129);
    EXPECT_EQ ((int) std::count (maze.lips.begin(), maze.lips.end(), true), 129);
    EXPECT_EQ (maze.direction, Direction::down) << "(2,1) is a wall";
    EXPECT_EQ (maze.layoutCount, 2);
}

// restart(0), restart(0x1234ABCD) and a new maze must be equal, even though one was first given a
// changed score, lives, level, flags and ring. So restart() resets all of them.
TEST (BreakMazeLevels, RestartBuildsTheFixedFirstLevel)
{
    BreakMaze zero, standard, fresh;
    zero.score = 5000;
    zero.lives = 1;
    zero.level = 7;
    zero.gameOver = zero.paused = zero.levelCleared = true;
    zero.layoutHashes.fill (42);
    zero.layoutCount = 90;
    zero.restart (0);
    standard.restart (0x1234ABCDu);
    EXPECT_EQ (zero, standard) << "seed 0 plays as 0x1234ABCD";
    EXPECT_EQ (zero, fresh) << "a new maze is a restarted one";

    EXPECT_EQ (zero.runSeed, 0x1234ABCDu);
    EXPECT_EQ (zero.score, 0);
    EXPECT_EQ (zero.lives, 3);
    EXPECT_EQ (zero.level, 1);
    EXPECT_EQ (zero.layoutCount, 1);
    // Only ring slot 0 holds a hash, level 1's; every other slot is 0.
    EXPECT_EQ (zero.layoutHashes[0], fnvOfWalls (zero));
    EXPECT_TRUE (std::all_of (zero.layoutHashes.begin() + 1, zero.layoutHashes.end(), [] (auto h) { return h == 0; }));

    for (int y = 0; y < BreakMaze::rows; ++y)
        for (int x = 0; x < BreakMaze::columns; ++x)
        {
            EXPECT_EQ (isWall (zero, x, y), BreakMaze::wall (x, y)) << x << "," << y;
            // Every open cell except the start (1,1) holds a lip.
            EXPECT_EQ (zero.lips[(size_t) BreakMaze::cellIndex (x, y)], ! BreakMaze::wall (x, y) && ! (x == 1 && y == 1));
        }
    // wall() reports any coordinate outside the 19 × 15 grid as a wall.
    EXPECT_TRUE (BreakMaze::wall (-1, 3)) << "outside the grid nothing is open";
    EXPECT_TRUE (BreakMaze::wall (19, 3));
    EXPECT_TRUE (BreakMaze::wall (3, 15));
    EXPECT_EQ (zero.lipsLeft, openCells (zero) - 1);
    EXPECT_EQ (zero.direction, Direction::right);
    EXPECT_EQ (zero.wantedDirection, Direction::right);
    EXPECT_EQ (zero.player, (Point { 1, 1 }));
    EXPECT_EQ (zero.echoes[0], (Point { 17, 13 }));
    EXPECT_EQ (zero.echoes[1], (Point { 17, 1 }));
    EXPECT_EQ (zero.shieldMs, 1960);
    EXPECT_EQ (zero.doorCount, 0);

    BreakMaze other;
    other.restart (1);
    // Seeds change the pickups but not level 1's walls.
    EXPECT_EQ (other.walls, zero.walls) << "level 1 never depends on the seed";
    EXPECT_NE (other.items, zero.items) << "its pickups do";
}

// Every generated level of several runs, checked against the rules a board must keep.
TEST (BreakMazeLevels, GeneratedLevelsKeepTheirInvariants)
{
    // 10622634 is included because its level 4 places the second door pair by the ordered scan.
    for (const std::uint32_t seed : { 1u, 0x1234ABCDu, 0xFFFFFFFFu, 0x0BADF00Du, 10622634u })
    {
        BreakMaze maze;
        maze.restart (seed);
        for (int level = 2; level <= 300; ++level)
        {
            nextLevel (maze);
            SCOPED_TRACE ("seed " + std::to_string (seed) + " level " + std::to_string (level));

            // Rows 3 and 11 are open from x 1 to 17, and the border is solid.
            for (int x = 1; x <= 17; ++x)
                ASSERT_FALSE (isWall (maze, x, 3) || isWall (maze, x, 11)) << "x " << x;
            for (int x = 0; x < BreakMaze::columns; ++x)
                ASSERT_TRUE (isWall (maze, x, 0) && isWall (maze, x, 14));
            for (int y = 0; y < BreakMaze::rows; ++y)
                ASSERT_TRUE (isWall (maze, 0, y) && isWall (maze, 18, y));

            // The signature, read back after the doors were cut.
            int signature = 0;
            // Signature bits 0-7 are cells (2,13) to (16,13) and bits 8-13 are (2,1) to (12,1),
            // each set when the cell is open. Level 5 gives 3, so (2,13) and (4,13) are open.
            for (int k = 0; k < 14; ++k)
            {
                const Point cell = k < 8 ? Point { 2 + 2 * k, 13 } : Point { 2 + 2 * (k - 8), 1 };
                if (! isWall (maze, cell.x, cell.y))
                    signature |= 1 << k;
            }
            ASSERT_EQ (signature, level - 2);

            // The pair count cycles with (level − 1) % 4: level 2 gives 1 pair, level 5 none,
            // level 4 two.
            const int pairs[4] { 0, 1, 1, 2 };
            ASSERT_EQ (maze.doorCount, 2 * pairs[(level - 1) % 4]);
            for (int i = 0; i < maze.doorCount; ++i)
            {
                const auto& door = maze.doors[(size_t) i];
                // Doors come in pairs, 0 with 1 and 2 with 3, so i ^ 1 is the partner.
                const auto& partner = maze.doors[(size_t) (i ^ 1)];
                EXPECT_NE (door.side, partner.side);
                // Partners face different sides, and every door's first inner cell is at least 5
                // steps from every other door's.
                EXPECT_GE (manhattan (inward (door, 1), inward (partner, 1)), 5);
                EXPECT_TRUE (isWall (maze, door.cell.x, door.cell.y));
                for (int s = 1; s <= 3; ++s)
                    EXPECT_FALSE (isWall (maze, inward (door, s).x, inward (door, s).y)) << "door " << i << " step " << s;
                for (int j = 0; j < maze.doorCount; ++j)
                {
                    if (j != i)
                    {
                        EXPECT_GE (manhattan (inward (door, 1), inward (maze.doors[(size_t) j], 1)), 5);
                    }
                }
            }

            // Each kind 1 to 4 appears exactly once, on an open cell with index 63 to 263, that is
            // from (6,3) to (16,13) in row order.
            int kinds[5] {};
            for (int i = 0; i < BreakMaze::cellCount; ++i)
                if (const int item = maze.items[(size_t) i]; item != 0)
                {
                    ASSERT_TRUE (item >= 1 && item <= 4);
                    ++kinds[item];
                    EXPECT_TRUE (i >= 63 && i <= 263) << i;
                    EXPECT_FALSE (maze.walls[(size_t) i]);
                }
            for (int k = 1; k <= 4; ++k)
                EXPECT_EQ (kinds[k], 1) << "kind " << k;

            // The newest ring slot, (layoutCount − 1) % 128, holds this level's hash. Since
            // restart() counts level 1, layoutCount equals level.
            EXPECT_EQ (maze.layoutHashes[(size_t) ((maze.layoutCount - 1) % 128)], fnvOfWalls (maze));
            EXPECT_EQ (maze.layoutCount, level);
            EXPECT_EQ (maze.lipsLeft, openCells (maze) - 1);
            // Direction is down exactly when (2,1), signature bit 8, is a wall.
            EXPECT_EQ (maze.direction, isWall (maze, 2, 1) ? Direction::down : Direction::right);
        }
    }
}

TEST (BreakMazeLevels, SignatureCellsOfChosenLevels)
{
    struct Case
    {
        int level;
        std::vector<Point> open; // signature cells that must be open; the other twelve or so are walls
    };
    const Case cases[] {
        { 2, {} },
        { 3, { { 2, 13 } } },
        { 5, { { 2, 13 }, { 4, 13 } } },
        { 258, { { 2, 1 } } },
        { 9999, { { 2, 13 }, { 6, 13 }, { 8, 13 }, { 2, 1 }, { 4, 1 }, { 6, 1 }, { 12, 1 } } }, // 9997
    };
    BreakMaze maze;
    maze.restart (77);
    for (const auto& c : cases)
    {
        // The level is set directly, not stepped, so the signature depends on the level alone.
        maze.level = c.level;
        maze.newLevel();
        for (int k = 0; k < 14; ++k)
        {
            const Point cell = k < 8 ? Point { 2 + 2 * k, 13 } : Point { 2 + 2 * (k - 8), 1 };
            const bool open = std::find (c.open.begin(), c.open.end(), cell) != c.open.end();
            EXPECT_EQ (isWall (maze, cell.x, cell.y), ! open) << "level " << c.level << " cell " << cell.x << "," << cell.y;
        }
        // Levels 258 and 9999 set bit 8, which opens (2,1), so they start facing right.
        EXPECT_EQ (maze.direction, c.level == 258 || c.level == 9999 ? Direction::right : Direction::down);
    }
}

// The repeat test: a layout already in the ring is drawn again, the 16th
// attempt stands whatever it is, and ring slots beyond layoutCount are ignored.
TEST (BreakMazeLevels, RepeatedLayoutsAreDrawnAgain)
{
    BreakMaze base;
    base.restart (0x5EEDu);
    base.level = 5; // no doors, so the hash before and after cutting them agree

    // The sixteen candidates, from the documented level seed.
    std::vector<std::uint64_t> candidate;
    std::vector<std::array<bool, BreakMaze::cellCount>> layouts;
    // The level seed is runSeed ^ (level × 0x9E3779B9). Each candidate advances it once by
    // xorshift before generate().
    std::uint32_t s = base.runSeed ^ (5u * 0x9E3779B9u);
    for (int k = 0; k < 16; ++k)
    {
        s = xorshift (s);
        BreakMaze scratch = base;
        scratch.generate (s);
        candidate.push_back (fnvOfWalls (scratch));
        layouts.push_back (scratch.walls);
    }
    // The sixteen hashes are distinct, so a stored hash names one candidate.
    ASSERT_EQ (std::set<std::uint64_t> (candidate.begin(), candidate.end()).size(), 16u);

    struct Case
    {
        const char* name;
        std::vector<std::pair<int, int>> ring; // (slot, candidate) stored before the build
        int layoutCount;
        int expected; // candidate used
    };
    // newLevel() takes the first candidate whose hash is not among the first min(layoutCount, 128)
    // ring slots, and the 16th stands regardless. For example, a ring holding 2, 0, 1 rejects
    // candidates 0 to 2, so 3 is used.
    const Case cases[] {
        { "empty ring", {}, 0, 0 },
        { "first repeats", { { 0, 0 } }, 1, 1 },
        { "first three repeat", { { 0, 2 }, { 1, 0 }, { 2, 1 } }, 3, 3 },
        { "a later candidate in the ring does not matter", { { 0, 1 } }, 1, 0 },
        { "slots at or past layoutCount are not read", { { 0, 0 } }, 0, 0 },
        { "slot 5 of 5 is not read", { { 5, 0 } }, 5, 0 },
        { "all sixteen repeat: the last stands",
          { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 3 }, { 4, 4 }, { 5, 5 }, { 6, 6 }, { 7, 7 },
            { 8, 8 }, { 9, 9 }, { 10, 10 }, { 11, 11 }, { 12, 12 }, { 13, 13 }, { 14, 14 }, { 15, 15 } },
          16, 15 },
        { "a wrapped ring reads all 128 slots", { { 127, 0 } }, 500, 1 },
        { "127 layouts leave slot 127 unread", { { 127, 0 } }, 127, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        BreakMaze maze = base;
        maze.layoutHashes.fill (0);
        for (const auto& [slot, k] : c.ring)
            maze.layoutHashes[(size_t) slot] = candidate[(size_t) k];
        maze.layoutCount = c.layoutCount;
        maze.newLevel();
        EXPECT_EQ (maze.walls, layouts[(size_t) c.expected]);
        // The new hash goes in slot layoutCount % 128; for 500 that is slot 116.
        EXPECT_EQ (maze.layoutHashes[(size_t) (c.layoutCount % 128)], candidate[(size_t) c.expected]);
        EXPECT_EQ (maze.layoutCount, c.layoutCount + 1);
    }

    // Building one doorless level twice in a run draws a different layout.
    BreakMaze twice = base;
    twice.newLevel();
    const auto first = twice.walls;
    twice.newLevel();
    EXPECT_NE (twice.walls, first);
    EXPECT_EQ (twice.walls, layouts[1]);
}
} // namespace
} // namespace talvery::ui
