/*
 * Checks that a maze run depends only on its seed and its turn string. Equal inputs give equal
 * states, a changed seed changes the result, and copies taken mid-run continue as the original
 * did. A run steered live and recorded also replays exactly. randomTurns and steer make the turn
 * strings, and steer ranks its moves with nearestLip's breadth-first search. A last test plays
 * thousands of turns and hundreds of new levels inside an allocation-counting scope.
 */
#include "game/BreakMaze.h"

#include "support/AllocationCounter.h"
#include "support/MazeReplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <stdexcept>
#include <string>

namespace talvery::ui
{
namespace
{
using Direction = BreakMaze::Direction;
using Point = BreakMaze::Point;

// Each character is '0' plus a draw modulo 8, so only '0' to '7' appear, and a given seed always
// gives the same string.
std::string randomTurns (std::uint32_t seed, std::size_t count)
{
    std::mt19937 gen (seed);
    std::string turns;
    for (std::size_t i = 0; i < count; ++i)
        turns += static_cast<char> ('0' + gen() % 8);
    return turns;
}

// Steps to the nearest lip from `from`, by the maze's own moves (doors included).
int nearestLip (const BreakMaze& m, Point from)
{
    // The three arrays run in parallel. A cell is marked when it is queued, so it enters at most
    // once and cellCount slots always suffice.
    std::array<int, BreakMaze::cellCount> seen {};
    std::array<Point, BreakMaze::cellCount> queue;
    std::array<int, BreakMaze::cellCount> depth;
    int head = 0, tail = 0;
    seen[(size_t) BreakMaze::cellIndex (from.x, from.y)] = 1;
    queue[(size_t) tail] = from;
    depth[(size_t) tail++] = 0;
    while (head < tail)
    {
        const Point cell = queue[(size_t) head];
        const int d = depth[(size_t) head++];
        if (m.lips[(size_t) BreakMaze::cellIndex (cell.x, cell.y)])
            return d;
        for (int k = 0; k < 4; ++k)
        {
            const auto move = m.route (cell, static_cast<Direction> (k));
            auto& mark = seen[(size_t) BreakMaze::cellIndex (move.to.x, move.to.y)];
            if (move.open && ! mark)
            {
                mark = 1;
                queue[(size_t) tail] = move.to;
                depth[(size_t) tail++] = d + 1;
            }
        }
    }
    // When no lip is reachable, cellCount exceeds any real depth, so the lip term ranks that move
    // lowest.
    return BreakMaze::cellCount;
}

// A player that keeps away from the echoes, heads for lips and uses its
// equipment now and then, so a long run clears levels, passes doors and fires.
char steer (const BreakMaze& m, std::mt19937& gen)
{
    int best = 0, bestScore = -1'000'000;
    for (int d = 0; d < 4; ++d)
    {
        const auto move = m.route (m.player, static_cast<Direction> (d));
        if (! move.open)
            continue;
        int danger = 99;
        for (const auto& echo : m.echoes)
            danger = std::min (danger, std::abs (echo.x - move.to.x) + std::abs (echo.y - move.to.y));
        // Worked example without power: the nearest echo 2 away and a lip 3 steps away give 200 -
        // 30 plus noise of 0 to 6. Danger past 4 earns nothing more, and with power only the lip
        // term and the noise count.
        const int score = (m.powerMs > 0 ? 0 : std::min (danger, 4) * 100) - nearestLip (m, move.to) * 10 + (int) (gen() % 7);
        // The strict comparison keeps the lower direction on ties. With no open route, best stays
        // 0.
        if (score > bestScore)
        {
            bestScore = score;
            best = d;
        }
    }
    // Adds 4 on about one step in twelve, which keeps the character within randomTurns' '0' to
    // '7'.
    return static_cast<char> ('0' + best + (gen() % 12 == 0 ? 4 : 0));
}

TEST (BreakMazeReplay, RandomTurnsReplayAlike)
{
    const auto turns = randomTurns (2024, 10000);
    const auto a = test::playReplay (0x1234ABCDu, turns);
    const auto b = test::playReplay (0x1234ABCDu, turns);
    EXPECT_TRUE (a == b);
    EXPECT_TRUE (a.gameOver) << "random turns lose every life long before the end";
    EXPECT_GT (a.score, 0);
    EXPECT_FALSE (a == test::playReplay (0x1234ABCEu, turns)) << "the seed matters";

    // A copy taken part way through a run continues as the original.
    auto original = test::playReplay (0x1234ABCDu, turns.substr (0, 40));
    ASSERT_FALSE (original.gameOver);
    auto copy = original;
    test::playTurns (original, turns.substr (40));
    test::playTurns (copy, turns.substr (40));
    EXPECT_TRUE (original == copy);
    // Forty turns, then the rest in a second call, must end as the full replay a did.
    EXPECT_TRUE (original == a);

    // '8' is outside the range both generators produce, and the replay must reject it.
    EXPECT_THROW (test::playReplay (1, "0128"), std::invalid_argument);
}

// A steered run of 10,000 steps with lives to spare, recorded as the page
// records it, then replayed from the seed on a fresh maze.
TEST (BreakMazeReplay, RecordedRunReplaysExactly)
{
    constexpr std::uint32_t seed = 0x1234ABCDu;
    // A million lives keep the run going for all 10,000 turns. The replay must set the same count
    // to match.
    constexpr int lives = 1'000'000;
    std::mt19937 gen (seed);
    BreakMaze played;
    played.restart (seed);
    played.lives = lives;
    std::string replay;
    BreakMaze halfway;
    int doorTransits = 0, pulseHits = 0, echoesEaten = 0, pickups = 0, deaths = 0, powerLips = 0;
    for (int i = 0; i < 10000; ++i)
    {
        // The snapshot is taken before turn 5000 is played, so replaying from index 5000 covers
        // exactly the turns it has not seen.
        if (i == 5000)
            halfway = played;
        const char turn = steer (played, gen);
        replay += turn;
        const int transitsBefore = played.doorTransits;
        test::playTurns (played, std::string_view (&turn, 1));
        // doorTransits is compared with its value before the turn. The other fields are read after
        // each single turn and summed.
        doorTransits += played.doorTransits > transitsBefore ? 1 : 0;
        pulseHits += played.pulseHits;
        echoesEaten += played.echoesEaten;
        pickups += played.pickupTaken != 0 ? 1 : 0;
        deaths += played.died ? 1 : 0;
        powerLips += played.powerLipEaten ? 1 : 0;
    }
    // The run covered the rules it is meant to replay.
    EXPECT_GE (played.level, 10);
    EXPECT_GT (doorTransits, 0);
    EXPECT_GT (pulseHits, 0);
    EXPECT_GT (echoesEaten, 0);
    EXPECT_GT (pickups, 20);
    EXPECT_GT (deaths, 0);
    EXPECT_GT (powerLips, 0);
    EXPECT_FALSE (played.gameOver);

    BreakMaze replayed;
    replayed.restart (seed);
    replayed.lives = lives;
    test::playTurns (replayed, replay);
    EXPECT_TRUE (replayed == played);

    test::playTurns (halfway, std::string_view (replay).substr (5000));
    EXPECT_TRUE (halfway == played);
}

TEST (BreakMazeReplay, StepAndNewLevelAllocateNothing)
{
    const auto turns = randomTurns (7, 10000);
    BreakMaze maze;
    maze.restart (99);
    maze.lives = 1'000'000;
    std::uint64_t allocations = 0;
    {
        // The count covers everything up to the allocations() read, including restart, and it is
        // read before the scope closes.
        test::AllocationScope scope;
        test::playTurns (maze, turns);
        for (int level = 2; level <= 300; ++level)
        {
            maze.level = level;
            maze.newLevel();
            maze.speedMs = 7000;
            maze.equipment = BreakMaze::pulse;
            maze.pulseShots = 12;
            for (int i = 0; i < 4; ++i)
            {
                maze.equipmentRequested = true;
                maze.step();
            }
        }
        maze.restart (5);
        allocations = scope.allocations();
    }
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (maze.level, 1);
}
} // namespace
} // namespace talvery::ui
