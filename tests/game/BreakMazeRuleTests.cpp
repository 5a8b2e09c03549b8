/*
 * Table-driven rule tests for the maze. Each Rule pairs a play function with a check: play builds
 * a hand-set state, usually from arena() or the level-2 layout, and steps it, and check asserts on
 * the result. rules() gathers cases by topic: doors, lips and power, eating echoes, death, the
 * score cap, pulse shots, barriers, stocks and equipment, echo choices, time slices, the echo
 * clock, level clears and frozen steps. HandSetStates runs every case under SCOPED_TRACE so a
 * failure names its rule. Helpers edit walls, lips and items through cellIndex.
 */
#include "game/BreakMaze.h"

#include "MazeChecks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace talvery::ui
{
namespace
{
using Direction = BreakMaze::Direction;
using Point = BreakMaze::Point;
using Item = BreakMaze::Item;
using testing::xorshift;

// Three of the four interior corners of arena(), whose border walls lie at x 0 and 18 and y 0 and
// 14. The fourth corner, (1,1), is written out where it is used.
constexpr Point corner1313 { 17, 13 }, corner171 { 17, 1 }, corner113 { 1, 13 };

// wall defaults to true. Passing false opens a cell, which arena() does for every non-border cell.
void setWall (BreakMaze& m, Point p, bool wall = true) { m.walls[(size_t) BreakMaze::cellIndex (p.x, p.y)] = wall; }
void putLip (BreakMaze& m, Point p) { m.lips[(size_t) BreakMaze::cellIndex (p.x, p.y)] = true; }
void putItem (BreakMaze& m, Point p, int kind) { m.items[(size_t) BreakMaze::cellIndex (p.x, p.y)] = kind; }

// An empty walled room at level 1: no lips, no items, no shield, the player at
// (9,7) heading right, the echoes at home. Echoes move only when a case primes
// their clock, so one step leaves them where the case put them.
BreakMaze arena()
{
    // Every cell is written, the border as wall and the rest as open, so nothing of a generated
    // layout survives.
    BreakMaze m;
    for (int y = 0; y < BreakMaze::rows; ++y)
        for (int x = 0; x < BreakMaze::columns; ++x)
            setWall (m, { x, y }, x == 0 || y == 0 || x == 18 || y == 14);
    m.lips.fill (false);
    m.items.fill (0);
    // With fifty lips left, eating one never clears the level. The clearing cases set lipsLeft to
    // 1 instead.
    m.lipsLeft = 50;
    // No shield, so echo contact counts from the first step.
    m.shieldMs = 0;
    m.player = { 9, 7 };
    m.direction = m.wantedDirection = Direction::right;
    return m;
}

// The echoes move in the coming step (level 1, no Speed).
void primeEchoes (BreakMaze& m) { m.echoClockMs = 140; }

// The player at `p` cannot move: a wall on the cell it heads for.
void pinPlayer (BreakMaze& m, Point p)
{
    // Heading up into the wall placed above keeps the player on p, so the distances the echoes
    // measure stay fixed during the step.
    m.player = p;
    m.direction = m.wantedDirection = Direction::up;
    setWall (m, { p.x, p.y - 1 });
}

// Takes the state by value, so each case's starting state is left unchanged and the advanced copy
// is returned.
BreakMaze stepped (BreakMaze m, int steps = 1)
{
    for (int i = 0; i < steps; ++i)
        m.step();
    return m;
}

// The rng states whose first draw starts an echo's search at left, right, up, down.
const std::uint32_t startsAt[4] { 4, 1, 2, 3 };

// Index d follows the same order as startsAt: 0 left, 1 right, 2 up, 3 down.
Point neighbour (Point p, int d)
{
    const int dx[4] { -1, 1, 0, 0 }, dy[4] { 0, 0, -1, 1 };
    return { p.x + dx[d], p.y + dy[d] };
}

// play builds and steps a state and may carry its own expectations. check asserts on what play
// returned.
struct Rule
{
    std::string name;
    std::function<BreakMaze()> play;
    std::function<void (const BreakMaze&)> check;
};

// Cases are rebuilt on each call. Every play and check captures copies, so they outlive this
// function's locals.
std::vector<Rule> rules()
{
    std::vector<Rule> r;

    // Doors, on the worked example's level 2: door 0 at (13,14) on the bottom wall, door 1 at (15,0) on the top.
    const auto levelTwo = [] {
        // restart followed by newLevel at level 2 builds the layout with the two doors. The long
        // shield keeps echo contact from cutting the door cases short.
        BreakMaze m;
        m.restart (0x1234ABCDu);
        m.level = 2;
        m.newLevel();
        m.shieldMs = 100000;
        return m;
    };
    r.push_back ({ "walking down into door 0 comes out under door 1",
                   [=] {
                       auto m = levelTwo();
                       m.player = { 13, 13 };
                       m.wantedDirection = Direction::down;
                       // From (13,13) heading down, the player enters door 0 on the bottom wall
                       // and leaves at (15,1), the cell inside door 1. It keeps heading down, away
                       // from the top wall.
                       return stepped (m);
                   },
                   [] (const BreakMaze& m) {
                       EXPECT_EQ (m.player, (Point { 15, 1 }));
                       EXPECT_EQ (m.direction, Direction::down);
                       EXPECT_EQ (m.wantedDirection, Direction::down);
                       EXPECT_EQ (m.doorTransits, 1);
                       EXPECT_EQ (m.lastDoorPair, 0);
                       EXPECT_EQ (m.eventCell, (Point { 15, 1 }));
                   } });
    r.push_back ({ "and back up through door 1",
                   [=] {
                       auto m = levelTwo();
                       m.player = { 15, 1 };
                       m.direction = m.wantedDirection = Direction::up;
                       // Starting at 4 shows doorTransits counts up from its current value rather
                       // than being set.
                       m.doorTransits = 4;
                       return stepped (m);
                   },
                   [] (const BreakMaze& m) {
                       EXPECT_EQ (m.player, (Point { 13, 13 }));
                       EXPECT_EQ (m.direction, Direction::up);
                       EXPECT_EQ (m.doorTransits, 5);
                   } });
    r.push_back ({ "a door whose exit is walled up is a wall",
                   [=] {
                       auto m = levelTwo();
                       // Walling (15,1) leaves door 0 without an open exit, so the move is refused
                       // and no door pair is recorded (-1).
                       setWall (m, { 15, 1 });
                       m.player = { 13, 13 };
                       m.wantedDirection = Direction::down;
                       return stepped (m);
                   },
                   [] (const BreakMaze& m) {
                       EXPECT_EQ (m.player, (Point { 13, 13 }));
                       EXPECT_EQ (m.doorTransits, 0);
                       EXPECT_EQ (m.lastDoorPair, -1);
                   } });
    r.push_back ({ "an echo chases through a door",
                   [=] {
                       auto m = levelTwo();
                       m.player = { 15, 2 };
                       m.direction = m.wantedDirection = Direction::left; // (14,2) is a wall
                       // Echo 0 stands on door 0's inside cell. The expected (15,1) shows its move
                       // goes through the door pair just as the player's does.
                       m.echoes = { Point { 13, 13 }, Point { 1, 13 } };
                       m.echoClockMs = 135; // level 2: the echoes move in this step
                       return stepped (m);
                   },
                   [] (const BreakMaze& m) {
                       EXPECT_EQ (m.player, (Point { 15, 2 }));
                       EXPECT_EQ (m.echoes[0], (Point { 15, 1 }));
                   } });

    r.push_back ({ "a door onto a side wall turns the player",
                   [] {
                       auto m = arena();
                       // Door 0 faces left on the left wall and door 1 faces up on the top wall.
                       // Leaving at (9,1) turns the heading from left to down, away from door 1's
                       // wall.
                       m.doors[0] = { { 0, 7 }, Direction::left };
                       m.doors[1] = { { 9, 0 }, Direction::up };
                       m.doorCount = 2;
                       m.player = { 1, 7 };
                       m.direction = m.wantedDirection = Direction::left;
                       return stepped (m);
                   },
                   [] (const BreakMaze& m) {
                       EXPECT_EQ (m.player, (Point { 9, 1 }));
                       EXPECT_EQ (m.direction, Direction::down);
                       EXPECT_EQ (m.wantedDirection, Direction::down);
                       EXPECT_EQ (m.lastDoorPair, 0);
                   } });
    // Doors off their wall's span are not doors: one inside the room, whose
    // exit would be open, neither takes the player in nor lets it out.
    for (const auto& [name, entered, partner, from, heading] :
         { std::tuple { "entering a door off its span", BreakMaze::Door { { 5, 5 }, Direction::left },
                        BreakMaze::Door { { 9, 0 }, Direction::up }, Point { 6, 5 }, Direction::left },
           std::tuple { "a partner off its span", BreakMaze::Door { { 0, 3 }, Direction::left },
                        BreakMaze::Door { { 5, 5 }, Direction::left }, Point { 1, 3 }, Direction::left } })
        r.push_back ({ name,
                       [=, entered = entered, partner = partner, from = from, heading = heading] {
                           // Structured bindings cannot be named in a lambda capture before C++20,
                           // which is why these loops use init-captures such as from = from.
                           auto m = arena();
                           m.doors[0] = entered;
                           m.doors[1] = partner;
                           m.doorCount = 2;
                           // Walling (5,5) makes the in-room door look like any wall cell. The
                           // player must stay on from with no transit, whichever of the pair lies
                           // off its span.
                           setWall (m, { 5, 5 });
                           m.player = from;
                           m.direction = m.wantedDirection = heading;
                           return stepped (m);
                       },
                       [=, from = from] (const BreakMaze& m) {
                           EXPECT_EQ (m.player, from);
                           EXPECT_EQ (m.doorTransits, 0);
                       } });

    // Lips and power.
    for (const auto& [from, heading, lip] : { std::tuple { Point { 17, 2 }, Direction::up, corner171 },
                                              std::tuple { Point { 1, 12 }, Direction::down, corner113 },
                                              std::tuple { Point { 16, 13 }, Direction::right, corner1313 } })
        r.push_back ({ "the lip at (" + std::to_string (lip.x) + "," + std::to_string (lip.y) + ") gives power",
                       [=, from = from, heading = heading, lip = lip] {
                           // Each case starts one cell from a corner lip, heading into it, with
                           // the echoes at (5,5) and (5,9), away from the path.
                           auto m = arena();
                           m.player = from;
                           m.direction = m.wantedDirection = heading;
                           m.echoes = { Point { 5, 5 }, Point { 5, 9 } };
                           putLip (m, lip);
                           return stepped (m);
                       },
                       [] (const BreakMaze& m) {
                           EXPECT_EQ (m.powerMs, 4900);
                           EXPECT_TRUE (m.powerLipEaten);
                           EXPECT_TRUE (m.lipEaten);
                           EXPECT_EQ (m.score, 10);
                           EXPECT_EQ (m.lipsLeft, 49);
                       } });
    r.push_back ({ "an ordinary lip scores 10 and gives no power",
                   [] {
                       auto m = arena();
                       // (10,7) is the cell the arena player enters on its first step right, so
                       // the lip is eaten in this step.
                       putLip (m, { 10, 7 });
                       return stepped (m);
                   },
                   [] (const BreakMaze& m) {
                       EXPECT_TRUE (m.lipEaten);
                       EXPECT_FALSE (m.powerLipEaten);
                       EXPECT_EQ (m.powerMs, 0);
                       EXPECT_EQ (m.score, 10);
                       EXPECT_FALSE (m.lips[(size_t) BreakMaze::cellIndex (10, 7)]);
                   } });

    // Eating echoes: the farthest corner from the player, a later corner only when strictly farther.
    for (const auto& [from, corner] : { std::pair { Point { 9, 7 }, corner113 }, // (1,13) and (1,1) tie
                                        std::pair { Point { 2, 11 }, corner171 },
                                        std::pair { Point { 2, 3 }, corner1313 },
                                        std::pair { Point { 14, 11 }, Point { 1, 1 } } })
        r.push_back ({ "with power an echo on the player is eaten, from (" + std::to_string (from.x) + "," + std::to_string (from.y) + ")",
                       [=, from = from] {
                           // Corner distances are taken after the player's step. From (9,7) it
                           // ends on (10,7), which is 15 from both (1,1) and (1,13) and 13 from
                           // the right-hand corners. The expected (1,13) wins that tie.
                           auto m = arena();
                           m.player = from;
                           m.direction = m.wantedDirection = Direction::right;
                           // The echo sits on the cell the player walks into. The clock is not
                           // primed, so the echo is still there when they meet.
                           m.echoes[0] = { from.x + 1, from.y };
                           m.powerMs = 3000;
                           // The score is 40 before the step, and the expected 140 puts an eaten
                           // echo at 100 points.
                           m.score = 40;
                           return stepped (m);
                       },
                       [=, corner = corner] (const BreakMaze& m) {
                           EXPECT_EQ (m.score, 140);
                           EXPECT_EQ (m.echoesEaten, 1);
                           EXPECT_EQ (m.echoes[0], corner);
                           EXPECT_EQ (m.lives, 3);
                       } });

    // A swap: the echo's only way out is the player's cell, while the player walks into the echo's.
    const auto corridorSwap = [] (int powerMs) {
        // The player at (9,7) moves right to (10,7). The echo is walled right, up and down, so it
        // can only move left to (9,7). The two cross rather than end on one cell, and the swap
        // must still count as contact.
        auto m = arena();
        m.echoes[0] = { 10, 7 };
        for (const Point p : { Point { 11, 7 }, Point { 10, 6 }, Point { 10, 8 } })
            setWall (m, p);
        m.powerMs = powerMs;
        primeEchoes (m);
        return stepped (m);
    };
    r.push_back ({ "with power an echo swapping cells with the player is eaten",
                   [=] { return corridorSwap (3000); },
                   [] (const BreakMaze& m) {
                       EXPECT_EQ (m.player, (Point { 10, 7 }));
                       EXPECT_EQ (m.echoesEaten, 1);
                       EXPECT_EQ (m.score, 100);
                       // From (10,7), the corners (1,1) and (1,13) tie at 15, and (1,13) is
                       // expected again.
                       EXPECT_EQ (m.echoes[0], corner113);
                   } });
    r.push_back ({ "without power a swap kills",
                   [=] { return corridorSwap (0); },
                   [] (const BreakMaze& m) {
                       EXPECT_TRUE (m.died);
                       EXPECT_EQ (m.lives, 2);
                   } });

    // Death: one life for both echoes, positions reset, stocks kept.
    const auto bothEchoesAhead = [] (int lives, int shieldMs, int cloakMs) {
        auto m = arena();
        m.lives = lives;
        // Both echoes wait on (10,7), the cell the player enters. Losing a single life shows that
        // two contacts at once cost one.
        m.echoes = { Point { 10, 7 }, Point { 10, 7 } };
        m.shieldMs = shieldMs;
        m.cloakMs = cloakMs;
        m.pulseShots = 4;
        m.barrierStock = 2;
        m.equipment = Item::pulse;
        // A live shot and a standing barrier are set so the death reset can be seen clearing them,
        // while the stocks and the equipment choice carry over.
        m.pulses[2] = { { 3, 3 }, Direction::down, true };
        m.barriers[1] = { { 5, 5 }, 3000 };
        // 100 ms plus the 140 ms level-1 slice stays below the 280 the echo clock cases imply. The
        // echoes therefore hold still on (10,7).
        m.echoClockMs = 100;
        return stepped (m);
    };
    r.push_back ({ "both echoes on the player cost one life",
                   [=] { return bothEchoesAhead (3, 0, 0); },
                   [] (const BreakMaze& m) {
                       EXPECT_TRUE (m.died);
                       EXPECT_EQ (m.lives, 2);
                       EXPECT_FALSE (m.gameOver);
                       EXPECT_EQ (m.player, (Point { 1, 1 }));
                       EXPECT_EQ (m.echoes[0], corner1313);
                       EXPECT_EQ (m.echoes[1], corner171);
                       EXPECT_EQ (m.shieldMs, 1960);
                       EXPECT_EQ (m.echoClockMs, 0);
                       for (const auto& shot : m.pulses)
                           EXPECT_FALSE (shot.active);
                       for (const auto& barrier : m.barriers)
                           EXPECT_EQ (barrier.msLeft, 0);
                       EXPECT_EQ (m.pulseShots, 4);
                       EXPECT_EQ (m.barrierStock, 2);
                       EXPECT_EQ (m.equipment, Item::pulse);
                       EXPECT_EQ (m.direction, Direction::right);
                       EXPECT_EQ (m.wantedDirection, Direction::right);
                   } });
    r.push_back ({ "the last life ends the run",
                   [=] { return bothEchoesAhead (1, 0, 0); },
                   [] (const BreakMaze& m) {
                       EXPECT_EQ (m.lives, 0);
                       EXPECT_TRUE (m.gameOver);
                   } });
    for (const auto& [name, shield, cloak] : { std::tuple { "a shield", 500, 0 }, std::tuple { "a cloak", 0, 500 } })
        r.push_back ({ std::string (name) + " keeps the player alive",
                       [=, shield = shield, cloak = cloak] { return bothEchoesAhead (3, shield, cloak); },
                       [] (const BreakMaze& m) {
                           // Either timer at 500 outlasts the step, so the player and both echoes
                           // share (10,7) and nothing is lost.
                           EXPECT_FALSE (m.died);
                           EXPECT_EQ (m.lives, 3);
                           EXPECT_EQ (m.player, (Point { 10, 7 }));
                           EXPECT_EQ (m.echoes[0], (Point { 10, 7 }));
                           EXPECT_EQ (m.pulseShots, 4);
                       } });

    // The score cap.
    const auto nearCap = [] (int score, auto&& arrange) {
        auto m = arena();
        m.score = score;
        arrange (m);
        return stepped (m);
    };
    // 99,999,995 plus a 10-point lip would be 100,000,005, but the score stops at 100,000,000.
    r.push_back ({ "a lip at 99,999,995 reaches the cap", [=] { return nearCap (99'999'995, [] (BreakMaze& m) { putLip (m, { 10, 7 }); }); },
                   [] (const BreakMaze& m) { EXPECT_EQ (m.score, 100'000'000); } });
    r.push_back ({ "an echo eaten at 99,999,950 reaches the cap",
                   [=] {
                       // 99,999,950 plus 100 for the echo would pass the cap by 50.
                       return nearCap (99'999'950, [] (BreakMaze& m) {
                           m.echoes[0] = { 10, 7 };
                           m.powerMs = 1000;
                       });
                   },
                   [] (const BreakMaze& m) { EXPECT_EQ (m.score, 100'000'000); } });
    r.push_back ({ "a pulse hit at 99,999,990 reaches the cap",
                   [=] {
                       // The shot at (10,3) heading down meets the echo at (10,4) in this step.
                       // Its 75 points would overshoot the cap by 65.
                       return nearCap (99'999'990, [] (BreakMaze& m) {
                           m.pulses[0] = { { 10, 3 }, Direction::down, true };
                           m.echoes[0] = { 10, 4 };
                       });
                   },
                   [] (const BreakMaze& m) {
                       EXPECT_EQ (m.score, 100'000'000);
                       EXPECT_EQ (m.pulseHits, 1);
                   } });
    r.push_back ({ "a clear bonus stops at the cap",
                   [=] {
                       return nearCap (99'999'000, [] (BreakMaze& m) {
                           // Clearing level 9 adds a bonus of 250 × 9 = 2250. clearBonus keeps the
                           // full amount even though the score only reaches the cap.
                           m.level = 9;
                           m.lipsLeft = 1;
                           putLip (m, { 10, 7 });
                       });
                   },
                   [] (const BreakMaze& m) {
                       EXPECT_EQ (m.score, 100'000'000);
                       EXPECT_EQ (m.clearBonus, 2250);
                   } });

    // Pulse shots.
    const auto fire = [] (Point echo) {
        // The player at (3,7) heads right and fires. Where the echo stands decides whether the hit
        // lands in the same step.
        auto m = arena();
        m.player = { 3, 7 };
        m.equipment = Item::pulse;
        m.pulseShots = 3;
        m.echoes[0] = echo;
        m.equipmentRequested = true;
        return stepped (m);
    };
    r.push_back ({ "a shot hits an echo two cells away in the step it is fired",
                   [=] { return fire ({ 5, 7 }); },
                   [] (const BreakMaze& m) {
                       EXPECT_EQ (m.pulseHits, 1);
                       EXPECT_EQ (m.score, 75);
                       EXPECT_EQ (m.echoes[0], corner1313) << "farthest from (3,7), where the player stood";
                       EXPECT_FALSE (m.pulses[0].active);
                       EXPECT_EQ (m.pulseShots, 2);
                       // The 250 ms cooldown is expected exactly as set, not yet reduced by this
                       // step's slice.
                       EXPECT_EQ (m.pulseCooldownMs, 250);
                       EXPECT_FALSE (m.equipmentRequested);
                   } });
    r.push_back ({ "a shot moves two cells a step",
                   [=] { return fire ({ 6, 7 }); },
                   [] (const BreakMaze& m) {
                       EXPECT_EQ (m.pulseHits, 0);
                       EXPECT_TRUE (m.pulses[0].active);
                       EXPECT_EQ (m.pulses[0].at, (Point { 5, 7 }));
                       EXPECT_EQ (m.pulses[0].heading, Direction::right);
                       // The echo is unmoved because the clock was not primed and the shot stopped
                       // at (5,7).
                       EXPECT_EQ (m.echoes[0], (Point { 6, 7 }));
                   } });
    r.push_back ({ "a shot ends at a wall",
                   [] {
                       auto m = arena();
                       // Two cells right from (16,7) would reach (18,7), the border wall, so the
                       // shot ends.
                       m.pulses[3] = { { 16, 7 }, Direction::right, true };
                       return stepped (m);
                   },
                   [] (const BreakMaze& m) { EXPECT_FALSE (m.pulses[3].active); } });
    r.push_back ({ "an echo stepping onto a shot is hit",
                   [] {
                       auto m = arena();
                       m.pulses[1] = { { 5, 5 }, Direction::right, true };
                       // The shot from (5,5) heading right and the echo leaving (8,5) to the left
                       // both pass (7,5) in this step. The expected hit shows that this meeting
                       // counts.
                       m.echoes[0] = { 8, 5 }; // its only way out is left, onto the shot
                       for (const Point p : { Point { 9, 5 }, Point { 8, 4 }, Point { 8, 6 } })
                           setWall (m, p);
                       primeEchoes (m);
                       return stepped (m);
                   },
                   [] (const BreakMaze& m) {
                       EXPECT_EQ (m.pulseHits, 1);
                       EXPECT_FALSE (m.pulses[1].active);
                       EXPECT_EQ (m.echoes[0], (Point { 1, 13 })) << "farthest from the player at (10,7)";
                   } });
    for (const auto& [steps, fired] : { std::pair { 2, 1 }, std::pair { 3, 2 } })
        r.push_back ({ "pulses requested in " + std::to_string (steps) + " steps in a row",
                       [=, steps = steps] {
                           auto m = arena();
                           m.player = { 3, 7 };
                           m.equipment = Item::pulse;
                           m.pulseShots = 5;
                           // Every step clears the request, so it is set again before each one.
                           for (int i = 0; i < steps; ++i)
                           {
                               m.equipmentRequested = true;
                               // The 250 ms cooldown outlasts one 140 ms step but not two. Shots
                               // fire in steps 1 and 3, never in step 2, matching the 1 and 2
                               // shots expected.
                               m.step();
                           }
                           return m;
                       },
                       [=, fired = fired] (const BreakMaze& m) { EXPECT_EQ (m.pulseShots, 5 - fired) << "a second pulse waits 250 ms"; } });

    // Barriers.
    const auto placeBarrier = [] (auto&& arrange) {
        auto m = arena();
        // Block equipment with three in stock. arrange moves the player or fills barrier slots
        // before the request.
        m.equipment = Item::block;
        m.barrierStock = 3;
        arrange (m);
        m.equipmentRequested = true;
        return stepped (m);
    };
    r.push_back ({ "a barrier goes on the cell behind the player", [=] { return placeBarrier ([] (BreakMaze&) {}); },
                   [] (const BreakMaze& m) {
                       // The player at (9,7) heading right leaves (8,7) behind as it moves to
                       // (10,7). The barrier takes slot 0, the first free one.
                       EXPECT_EQ (m.barriers[0].at, (Point { 8, 7 }));
                       EXPECT_EQ (m.barriers[0].msLeft, 7000);
                       EXPECT_EQ (m.barrierStock, 2);
                       EXPECT_EQ (m.player, (Point { 10, 7 }));
                   } });
    // From (1,7) heading right, the cell behind is (0,7), the border wall, so the stock stays at
    // 3.
    r.push_back ({ "never onto a wall", [=] { return placeBarrier ([] (BreakMaze& m) { m.player = { 1, 7 }; }); },
                   [] (const BreakMaze& m) {
                       EXPECT_EQ (m.barrierStock, 3);
                       for (const auto& b : m.barriers)
                           EXPECT_EQ (b.msLeft, 0);
                   } });
    r.push_back ({ "never onto an active barrier",
                   [=] { return placeBarrier ([] (BreakMaze& m) { m.barriers[2] = { { 8, 7 }, 500 }; }); },
                   [] (const BreakMaze& m) {
                       EXPECT_EQ (m.barrierStock, 3);
                       EXPECT_EQ (m.barriers[0].msLeft, 0);
                   } });
    r.push_back ({ "an expired barrier's cell takes a new one",
                   [=] { return placeBarrier ([] (BreakMaze& m) { m.barriers[2] = { { 8, 7 }, 100 }; }); },
                   [] (const BreakMaze& m) {
                       EXPECT_EQ (m.barrierStock, 2);
                       EXPECT_EQ (m.barriers[0].msLeft, 7000);
                   } });
    r.push_back ({ "not when all four are standing",
                   [=] {
                       // All four slots stay live for the whole step, leaving no slot to fill.
                       return placeBarrier ([] (BreakMaze& m) {
                           for (int i = 0; i < 4; ++i)
                               m.barriers[(size_t) i] = { { 2 + i, 2 }, 1000 };
                       });
                   },
                   [] (const BreakMaze& m) { EXPECT_EQ (m.barrierStock, 3); } });
    // In a corridor cut by a barrier, every cell on the echo's side is out of reach
    // (all equally far), so only the barrier rule keeps it from stepping right first.
    r.push_back ({ "no echo enters a barrier",
                   [] {
                       auto m = arena();
                       pinPlayer (m, { 12, 7 });
                       // Row 7 is walled above and below except at x 12. pinPlayer's wall closes
                       // (12,6), so (12,8) is the only way from the corridor into the room.
                       for (int x = 1; x <= 17; ++x)
                           if (x != 12)
                           {
                               setWall (m, { x, 6 });
                               setWall (m, { x, 8 });
                           }
                       m.echoes[0] = { 9, 7 };
                       m.barriers[0] = { { 10, 7 }, 5000 };
                       // startsAt[1] starts the echo's search at right, toward the barrier. Only
                       // the barrier rule can then send it left to (8,7).
                       m.rng = startsAt[1];
                       primeEchoes (m);
                       return stepped (m);
                   },
                   [] (const BreakMaze& m) { EXPECT_EQ (m.echoes[0], (Point { 8, 7 })); } });

    // Stocks and equipment.
    for (const auto& [kind, shots, stock, wantShots, wantStock] :
         { std::tuple { 3, 0, 0, 5, 0 }, std::tuple { 3, 10, 1, 12, 1 }, std::tuple { 3, 12, 0, 12, 0 },
           std::tuple { 4, 0, 0, 0, 2 }, std::tuple { 4, 2, 5, 2, 6 }, std::tuple { 4, 0, 6, 0, 6 } })
        r.push_back ({ std::string (kind == 3 ? "a Pulse pickup" : "a Block pickup") + " with " + std::to_string (shots) + " shots and "
                           + std::to_string (stock) + " barriers",
                       [=, kind = kind, shots = shots, stock = stock] {
                           // Expected rows: Pulse (3) adds 5 shots up to 12, so 10 becomes 12, not
                           // 15. Block (4) adds 2 barriers up to 6. Either pickup becomes the
                           // equipment and leaves the cell empty.
                           auto m = arena();
                           m.pulseShots = shots;
                           m.barrierStock = stock;
                           putItem (m, { 10, 7 }, kind);
                           return stepped (m);
                       },
                       [=, kind = kind, wantShots = wantShots, wantStock = wantStock] (const BreakMaze& m) {
                           EXPECT_EQ (m.pulseShots, wantShots);
                           EXPECT_EQ (m.barrierStock, wantStock);
                           EXPECT_EQ (m.equipment, kind);
                           EXPECT_EQ (m.pickupTaken, kind);
                           EXPECT_EQ (m.items[(size_t) BreakMaze::cellIndex (10, 7)], 0);
                       } });
    for (const auto& [kind, field] : { std::pair { 1, "speed" }, std::pair { 2, "cloak" } })
        r.push_back ({ std::string ("a ") + field + " pickup",
                       [=, kind = kind] {
                           // Speed sets 7000 ms and cloak sets 6000 ms. Neither changes the
                           // equipment, which stays 0.
                           auto m = arena();
                           putItem (m, { 10, 7 }, kind);
                           return stepped (m);
                       },
                       [=, kind = kind] (const BreakMaze& m) {
                           EXPECT_EQ (m.speedMs, kind == 1 ? 7000 : 0);
                           EXPECT_EQ (m.cloakMs, kind == 2 ? 6000 : 0);
                           EXPECT_EQ (m.equipment, 0);
                           EXPECT_EQ (m.pickupTaken, kind);
                       } });
    for (const auto& [equipment, shots, stock, after] : { std::tuple { 3, 1, 2, 4 }, std::tuple { 3, 1, 0, 0 }, std::tuple { 4, 3, 1, 3 },
                                                          std::tuple { 4, 0, 1, 0 }, std::tuple { 3, 2, 2, 3 } })
        r.push_back ({ "equipment " + std::to_string (equipment) + " used with " + std::to_string (shots) + " shots and "
                           + std::to_string (stock) + " barriers",
                       [=, equipment = equipment, shots = shots, stock = stock] {
                           // Rows read as equipment, shots, stock, then the expected equipment.
                           // Pulse using its last shot switches to Block if barriers remain (3,1,2
                           // → 4) and to 0 if not. Block using its last barrier switches to Pulse
                           // if shots remain (4,3,1 → 3). With shots still left (3,2,2), the
                           // equipment stays 3.
                           auto m = arena();
                           m.equipment = equipment;
                           m.pulseShots = shots;
                           m.barrierStock = stock;
                           m.equipmentRequested = true;
                           return stepped (m);
                       },
                       [=, after = after] (const BreakMaze& m) { EXPECT_EQ (m.equipment, after); } });

    // Echo choices from a random start: the player pinned at (8,3); from (9,7) left and up
    // are 4 away, right and down 6.
    const Point chaseDirections[4] { { 8, 7 }, { 9, 6 }, { 9, 6 }, { 8, 7 } };
    // The expected cells fit a search that runs from the start direction onward in left, right,
    // up, down order, wrapping round, and keeps the first best. Chasing from right meets right at
    // 6 and then up at 4, so (9,6) beats left. Fleeing from up meets up at 4 and then down at 6,
    // giving (9,8).
    const Point fleeDirections[4] { { 10, 7 }, { 10, 7 }, { 9, 8 }, { 9, 8 } };
    const auto echoChoice = [] (int start, int powerMs, int cloakMs) {
        auto m = arena();
        // Pinned at (8,3), the player keeps every distance fixed for the step.
        pinPlayer (m, { 8, 3 });
        m.echoes[0] = { 9, 7 };
        m.rng = startsAt[start];
        m.powerMs = powerMs;
        m.cloakMs = cloakMs;
        // Under cloak the start direction is walled, and the expected cell is simply the next
        // direction in that order. Start 1 walls right and expects up (9,6), 4 from the player,
        // where fleeing by distance would pick down at 6.
        if (cloakMs > 0)
            setWall (m, neighbour ({ 9, 7 }, start));
        primeEchoes (m);
        return stepped (m);
    };
    for (int start = 0; start < 4; ++start)
    {
        r.push_back ({ "chasing, search from " + std::to_string (start), [=] { return echoChoice (start, 0, 0); },
                       [=] (const BreakMaze& m) { EXPECT_EQ (m.echoes[0], chaseDirections[start]); } });
        r.push_back ({ "fleeing, search from " + std::to_string (start), [=] { return echoChoice (start, 3000, 0); },
                       [=] (const BreakMaze& m) { EXPECT_EQ (m.echoes[0], fleeDirections[start]); } });
        r.push_back ({ "cloaked, search from " + std::to_string (start) + " blocked", [=] { return echoChoice (start, 3000, 3000); },
                       [=] (const BreakMaze& m) { EXPECT_EQ (m.echoes[0], neighbour ({ 9, 7 }, (start + 1) & 3)); } });
    }
    r.push_back ({ "distances lead round barriers",
                   [] {
                       // Through (11,7) the cell (10,7) is 3 from the player; round the barrier
                       // it is 5, level with (9,6), which the search from up reaches first.
                       auto m = arena();
                       pinPlayer (m, { 13, 7 });
                       // The barrier at (11,7) cuts the straight route, so distances are measured
                       // around it.
                       m.barriers[0] = { { 11, 7 }, 5000 };
                       m.echoes[0] = { 9, 7 };
                       m.rng = startsAt[2];
                       primeEchoes (m);
                       return stepped (m);
                   },
                   [] (const BreakMaze& m) { EXPECT_EQ (m.echoes[0], (Point { 9, 6 })); } });
    r.push_back ({ "an echo with nowhere to go stays, but still draws",
                   [] {
                       auto m = arena();
                       // Echo 1 is walled in on all four sides at (5,5), while echo 0 stays at its
                       // home cell.
                       m.echoes[1] = { 5, 5 };
                       for (int d = 0; d < 4; ++d)
                           setWall (m, neighbour ({ 5, 5 }, d));
                       m.rng = 99;
                       primeEchoes (m);
                       return stepped (m);
                   },
                   [] (const BreakMaze& m) {
                       EXPECT_EQ (m.echoes[1], (Point { 5, 5 }));
                       // Two xorshift draws from 99, one for each echo: the boxed echo still
                       // consumes its draw, so later random choices stay in step.
                       EXPECT_EQ (m.rng, xorshift (xorshift (99)));
                   } });

    // Slices, read from the power timer.
    for (const auto& [level, speed, slice] : { std::tuple { 1, false, 140 }, std::tuple { 11, false, 90 }, std::tuple { 12, false, 85 },
                                               std::tuple { 9999, false, 85 }, std::tuple { 1, true, 93 }, std::tuple { 12, true, 56 } })
        r.push_back ({ "slice at level " + std::to_string (level) + (speed ? " with Speed" : ""),
                       [=, level = level, speed = speed] {
                           // Each row's slice is read as 1000 minus powerMs: 140 at level 1, 90 at
                           // 11, and 85 at both 12 and 9999. Under Speed the slices are 93 and 56,
                           // two thirds of 140 and 85 rounded down.
                           auto m = arena();
                           m.level = level;
                           m.speedMs = speed ? 1 : 0;
                           m.powerMs = 1000;
                           // cloakMs 50 and speedMs 1 are shorter than any slice, so both are
                           // expected to clamp to 0 rather than go negative.
                           m.cloakMs = 50;
                           return stepped (m);
                       },
                       [=, slice = slice] (const BreakMaze& m) {
                           EXPECT_EQ (m.powerMs, 1000 - slice);
                           EXPECT_EQ (m.cloakMs, 0) << "timers stop at 0";
                           EXPECT_EQ (m.speedMs, 0);
                       } });

    // Echo clock: which of the steps move the echoes.
    for (const auto& [speed, steps, moves] : { std::tuple { false, 6, std::string ("010101") }, std::tuple { true, 7, std::string ("0001001") } })
        r.push_back ({ speed ? "echoes under Speed" : "echoes move every second step",
                       [=, speed = speed, steps = steps, moves = moves] {
                           auto m = arena();
                           // Pinned with a long shield, the player neither moves nor dies, so only
                           // the echo clock changes echo positions.
                           pinPlayer (m, { 2, 2 });
                           m.shieldMs = 100000;
                           m.speedMs = speed ? 100000 : 0;
                           std::string seen;
                           for (int i = 0; i < steps; ++i)
                           {
                               const auto before = m.echoes;
                               m.step();
                               // A step is marked 1 when either echo moved.
                               seen += m.echoes == before ? '0' : '1';
                           }
                           // Without Speed the echoes move on steps 2, 4 and 6. Under Speed they
                           // move on 4 and 7, which fits a 280 ms clock fed 93 ms steps with the
                           // remainder kept: 279, then 372 (92 left), then 185, 278 and 371.
                           EXPECT_EQ (seen, moves);
                           return m;
                       },
                       [] (const BreakMaze&) {} });

    // Clearing levels.
    for (const auto& [level, over] : { std::pair { 9998, false }, std::pair { 9999, true } })
        r.push_back ({ "clearing level " + std::to_string (level),
                       [=, level = level] {
                           // Eating the last lip at level 9998 or 9999 clears the level with a 250
                           // × level bonus, e.g. 2,499,750 at 9999, plus the lip's 10. Only 9999
                           // also ends the game.
                           auto m = arena();
                           m.level = level;
                           m.lipsLeft = 1;
                           putLip (m, { 10, 7 });
                           return stepped (m);
                       },
                       [=, level = level, over = over] (const BreakMaze& m) {
                           EXPECT_TRUE (m.levelCleared);
                           EXPECT_EQ (m.lipsLeft, 0);
                           EXPECT_EQ (m.clearBonus, 250 * level);
                           EXPECT_EQ (m.score, 10 + 250 * level);
                           EXPECT_EQ (m.gameOver, over);
                       } });

    // A frozen step changes nothing but the equipment request.
    for (const auto& [name, freeze] : { std::pair { "paused", &BreakMaze::paused }, std::pair { "over", &BreakMaze::gameOver },
                                        std::pair { "cleared", &BreakMaze::levelCleared } })
        r.push_back ({ std::string ("a step while ") + name,
                       [=, freeze = freeze] {
                           auto m = arena();
                           // m.*freeze sets the flag named by the member pointer, so one body
                           // covers paused, gameOver and levelCleared.
                           m.*freeze = true;
                           m.speedMs = m.powerMs = m.shieldMs = 500;
                           putLip (m, { 10, 7 });
                           primeEchoes (m);
                           m.equipment = Item::pulse;
                           m.pulseShots = 2;
                           m.equipmentRequested = true;
                           // The expected state is the whole maze with only the request cleared.
                           // The timers, the primed echo clock, the lip and the shots must all
                           // stay as they were.
                           auto expected = m;
                           expected.equipmentRequested = false;
                           m.step();
                           EXPECT_TRUE (m == expected);
                           return m;
                       },
                       [] (const BreakMaze& m) { EXPECT_FALSE (m.equipmentRequested); } });
    return r;
}

TEST (BreakMazeRules, HandSetStates)
{
    // rules() is called once. Each case's play runs before its check, and SCOPED_TRACE tags any
    // failure with the rule's name.
    for (const auto& rule : rules())
    {
        SCOPED_TRACE (rule.name);
        rule.check (rule.play());
    }
}
} // namespace
} // namespace talvery::ui
