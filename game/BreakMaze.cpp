/*
 * Runs a grid maze chase on a 19 x 15 grid: the player eats lips while two echoes chase it, with
 * pickups, paired border doors, pulse shots and timed barriers. restart seeds the run and calls
 * newLevel, which builds the walls (the fixed firstMap on level 1, a seeded backtracker maze after
 * that), cuts doors, places lips and pickups and resets positions. Each step call advances one
 * tick of stepMs milliseconds. A tick runs timers, then requested equipment, shots, the player
 * move, pickups, echo moves on their own clock, collisions and the level-clear check. Event fields
 * are reset at the start of each step, so they describe only the latest tick. All movement goes
 * through route, so doors work as passages for the player, for shots and for the echoes'
 * pathfinding alike.
 */
#include "game/BreakMaze.h"

#include "engine/Noise.h"

#include <algorithm>
#include <cstdlib>

namespace talvery::ui
{
namespace
{
using Point = BreakMaze::Point;
using Direction = BreakMaze::Direction;
using Door = BreakMaze::Door;

// Paired entry by entry with allDirections: left with right, up with down.
constexpr Direction opposites[4] { Direction::right, Direction::left, Direction::down, Direction::up };
// Fixed neighbour order; moveEchoes starts it at a random offset.
constexpr Direction allDirections[4] { Direction::left, Direction::right, Direction::up, Direction::down };

// The unsigned cast makes negative values invalid too, so only 0 to 3 pass.
constexpr bool valid (Direction d) noexcept { return static_cast<unsigned> (d) < 4u; }

// An invalid direction has no step and no opposite: it stays where it is.
constexpr Direction opposite (Direction d) noexcept { return valid (d) ? opposites[static_cast<int> (d)] : d; }

// Moves one cell using the class's step tables, with no bounds check, so the result can lie off
// the grid.
constexpr Point stepFrom (Point p, Direction d) noexcept
{
    if (! valid (d))
        return p;
    return { p.x + BreakMaze::stepX[static_cast<int> (d)], p.y + BreakMaze::stepY[static_cast<int> (d)] };
}

// Manhattan distance, used for door spacing and for picking the farthest corner.
constexpr int distance (Point a, Point b) noexcept { return std::abs (a.x - b.x) + std::abs (a.y - b.y); }

// The cell just inside the wall from a door: a left door at (0, 3) gives (1, 3).
constexpr Point innerCell (const Door& door) noexcept { return stepFrom (door.cell, opposite (door.side)); }

// Score additions stay at or below the cap without signed overflow.
constexpr int addScore (int score, int points) noexcept { return std::min (score, BreakMaze::maxScore - points) + points; }

// Advances the given state in place, so each state variable (rng or a local level seed) is its own
// stream of draws.
std::uint32_t draw (std::uint32_t& state) noexcept { return dsp::Noise::step (state); }

// The fixed level-1 layout, one string per row with '#' for wall, read only through wall().
constexpr const char* firstMap[BreakMaze::rows] {
    "###################", "#........#........#", "#.##.###.#.###.##.#", "#.................#", "#.##.#.#####.#.##.#",
    "#....#...#...#....#", "####.###.#.###.####", "#.................#", "####.#.#####.#.####", "#....#...#...#....#",
    "#.##.###.#.###.##.#", "#..#...........#..#", "##.#.#.#####.#.#.##", "#....#.......#....#", "###################",
};

// FNV-1a in 64 bits over the wall bytes, with this game's own offset basis.
std::uint64_t layoutHash (const std::array<bool, BreakMaze::cellCount>& walls) noexcept
{
    std::uint64_t hash = 0x14650FB0739D0383ull;
    for (const bool w : walls)
    {
        // Each cell feeds one byte, 1 for wall and 0 for open, so the hash depends on the wall
        // pattern in cell order.
        hash ^= w ? 1u : 0u;
        hash *= 0x100000001B3ull;
    }
    return hash;
}

// A door on its wall's span: the corners and any inner cell never work as doors.
constexpr bool onSpan (const Door& door) noexcept
{
    const auto [x, y] = door.cell;
    // A left door at (0, 0) fails because y must be 1 to 13.
    switch (door.side)
    {
        case Direction::left: return x == 0 && y >= 1 && y <= 13;
        case Direction::right: return x == 18 && y >= 1 && y <= 13;
        case Direction::up: return y == 0 && x >= 1 && x <= 17;
        case Direction::down: return y == 14 && x >= 1 && x <= 17;
    }
    return false;
}

// The 24 border slots doors are drawn from.
constexpr Door doorSlot (int q) noexcept
{
    // Slots 0-4 are left at y 3..11, 5-9 right at y 3..11, 10-16 top at x 3..15 and 17-23 bottom
    // at x 3..15, all on odd coordinates so their inner cells are lattice cells of generate; q =
    // 12 gives (7, 0) facing up.
    if (q <= 4)
        return { { 0, 2 * q + 3 }, Direction::left };
    if (q <= 9)
        return { { 18, 2 * q - 7 }, Direction::right };
    if (q <= 16)
        return { { 2 * q - 17, 0 }, Direction::up };
    return { { 2 * q - 31, 14 }, Direction::down };
}

// Eating the lip on any of these grants power, and eaten or shot echoes go to the one farthest
// from the player.
constexpr std::array<Point, 4> corners { { { 17, 13 }, { 17, 1 }, { 1, 13 }, { 1, 1 } } };
// Echoes start on corners, which is also where power lips lie.
constexpr Point echoHome0 { 17, 13 };
constexpr Point echoHome1 { 17, 1 };
} // namespace

// Builds a level straight away; restart reseeds the run and rebuilds it.
BreakMaze::BreakMaze() noexcept { newLevel(); }

// Reads the fixed first map, not the current walls; newLevel copies it in on level 1.
bool BreakMaze::wall (int x, int y) noexcept
{
    // Outside the grid nothing is open.
    if (x < 0 || x >= columns || y < 0 || y >= rows)
        return true;
    return firstMap[y][x] == '#';
}

void BreakMaze::clearEvents() noexcept
{
    eventCell = { 1, 1 };
    pickupTaken = 0;
    pulseHits = 0;
    echoesEaten = 0;
    lipEaten = false;
    powerLipEaten = false;
    died = false;
}

void BreakMaze::openCell (Point p) noexcept
{
    // Writes off the grid are ignored, so carving code can step past edges without checks.
    if (insideGrid (p))
        walls[(size_t) cellIndex (p.x, p.y)] = false;
}

// Off-grid points count as closed.
bool BreakMaze::isOpen (Point p) const noexcept { return insideGrid (p) && ! walls[(size_t) cellIndex (p.x, p.y)]; }

bool BreakMaze::activeBarrierAt (Point p) const noexcept
{
    // Only barriers with time left block; expired slots keep their old cell.
    return std::any_of (barriers.begin(), barriers.end(), [p] (const Barrier& b) { return b.msLeft >= 1 && b.at == p; });
}

// The start of a level and of each life: everyone home, nothing in flight,
// the start shield up.
void BreakMaze::resetPositions() noexcept
{
    shieldMs = shieldAfterStartMs;
    player = { 1, 1 };
    echoes = { echoHome0, echoHome1 };
    for (auto& shot : pulses)
        shot.active = false;
    for (auto& barrier : barriers)
        barrier.msLeft = 0;
    // Echoes wait a full interval before their first move after a death or a new level.
    echoClockMs = 0;
}

BreakMaze::Point BreakMaze::farthestCorner() const noexcept
{
    // The strict comparison keeps the earliest of tied corners; from the start cell (1, 1), (17,
    // 13) wins at distance 28.
    Point best = corners[0];
    for (const auto& corner : corners)
        if (distance (corner, player) > distance (best, player))
            best = corner;
    return best;
}

void BreakMaze::restart (std::uint32_t seed) noexcept
{
    score = 0;
    lives = 3;
    level = 1;
    paused = gameOver = levelCleared = false;
    // A zero seed becomes defaultSeed; runSeed fixes each level's layout and doors, while rng
    // drives pickups and echo choices during play.
    runSeed = rng = seed == 0 ? defaultSeed : seed;
    layoutCount = 0;
    // Clears the layout history, so repeat checks cover only this run.
    layoutHashes.fill (0);
    newLevel();
}

void BreakMaze::newLevel() noexcept
{
    clearEvents();

    if (level == 1)
    {
        for (int i = 0; i < cellCount; ++i)
            walls[(size_t) i] = wall (i % columns, i / columns);
    }
    else
    {
        // Mixes the level into runSeed; if the mix would give zero, 1 is used instead.
        const std::uint32_t h = static_cast<std::uint32_t> (level) * 0x9E3779B9u;
        std::uint32_t s = runSeed == h ? 1u : runSeed ^ h;
        // Only the last 128 layouts are remembered; up to 16 tries look for one not among them,
        // and if every try repeats, the sixteenth is kept.
        const int known = layoutCount >= 1 ? std::min (layoutCount, 128) : 0;
        for (int attempt = 0; attempt < 16; ++attempt)
        {
            generate (draw (s));
            const auto hash = layoutHash (walls);
            if (std::find (layoutHashes.begin(), layoutHashes.begin() + known, hash) == layoutHashes.begin() + known)
                break;
        }
    }

    generateDoors();

    // Records this level's final walls, doors included, in the 128-entry ring.
    layoutHashes[(size_t) (layoutCount % 128)] = layoutHash (walls);
    layoutCount += 1;

    items.fill (none);
    int open = 0;
    for (int i = 0; i < cellCount; ++i)
    {
        lips[(size_t) i] = ! walls[(size_t) i];
        open += lips[(size_t) i] ? 1 : 0;
    }
    // The start cell gets no lip, hence open - 1.
    lips[(size_t) cellIndex (1, 1)] = false;
    lipsLeft = open - 1;

    // Starts heading right unless the cell to the right is a wall; on generated levels (2, 1) is a
    // signature cell, closed unless bit 8 of level - 2 is set.
    direction = wantedDirection = walls[(size_t) cellIndex (2, 1)] ? Direction::down : Direction::right;

    pulseCooldownMs = 0;
    speedMs = cloakMs = pulseShots = barrierStock = clearBonus = 0;
    equipment = none;
    powerMs = 0;
    equipmentRequested = false;
    // Must follow the grid build; it also clears the previous level's shots and barriers.
    resetPositions();

    // Pickups: at most one of each kind, drawn in kind order from the open cells
    // of the inner rows, each drawn cell replaced by the last remaining one.
    std::array<int, cellCount> candidates {};
    int n = 0;
    // On the 19-column grid, indices 63 to 263 span (6, 3) to (16, 13); the coordinate test then
    // drops the border columns.
    for (int i = 63; i <= 263; ++i)
    {
        const int x = i % columns, y = i / columns;
        if (! walls[(size_t) i] && y >= 3 && y <= 13 && x >= 1 && x <= 17)
            candidates[(size_t) n++] = i;
    }
    // With n = 10, kind 1 draws from 10 cells, kind 2 from 9, and so on; with fewer than four
    // candidates the later kinds are skipped.
    for (int k = 1; k <= std::min (n, 4); ++k)
    {
        const int remaining = n - k + 1;
        const auto j = (size_t) (draw (rng) % static_cast<std::uint32_t> (remaining));
        items[(size_t) candidates[j]] = k;
        candidates[j] = candidates[(size_t) (remaining - 1)];
    }
}

void BreakMaze::generate (std::uint32_t seed) noexcept
{
    // Only this local state is used, so the same seed and level always carve the same walls.
    std::uint32_t s = seed;
    walls.fill (true);
    openCell ({ 1, 1 });

    // Depth-first backtracker on the 9 x 7 lattice of odd cells.
    constexpr int latticeColumns = 9, latticeRows = 7;
    std::array<bool, latticeColumns * latticeRows> visited {};
    // Each lattice cell is pushed once, so 63 slots are enough.
    std::array<Point, latticeColumns * latticeRows> stack {};
    int depth = 0;
    // Maps an odd cell to its lattice slot: (1, 1) to 0 and (17, 13) to 6 * 9 + 8 = 62.
    const auto latticeIndex = [] (Point p) { return (p.y / 2) * latticeColumns + p.x / 2; };
    visited[(size_t) latticeIndex ({ 1, 1 })] = true;
    stack[(size_t) depth++] = { 1, 1 };

    while (depth > 0)
    {
        const Point top = stack[(size_t) (depth - 1)];
        std::array<Direction, 4> choices {};
        std::uint32_t count = 0;
        for (const auto d : allDirections)
        {
            // Neighbours lie two cells away, so the cell between them is the wall to knock out.
            const Point next = stepFrom (stepFrom (top, d), d);
            if (next.x >= 1 && next.x <= 17 && next.y >= 1 && next.y <= 13 && ! visited[(size_t) latticeIndex (next)])
                choices[count++] = d;
        }
        if (count == 0)
        {
            // Dead end: backtrack to the previous cell.
            --depth;
            continue;
        }
        const auto d = choices[draw (s) % count];
        const Point between = stepFrom (top, d);
        const Point next = stepFrom (between, d);
        openCell (between);
        openCell (next);
        visited[(size_t) latticeIndex (next)] = true;
        stack[(size_t) depth++] = next;
    }

    // Extra openings make loops; only connectors between lattice cells, never pillars.
    for (int i = 0; i < 18; ++i)
    {
        // x falls in 1..17 and y in 1..13; an odd x + y means one odd and one even coordinate (a
        // connector), so even-even pillars are skipped and odd-odd cells are already open.
        const int x = static_cast<int> (draw (s) % 17u) + 1;
        const int y = static_cast<int> (draw (s) % 13u) + 1;
        if ((x + y) % 2 == 1)
            openCell ({ x, y });
    }

    // Rows 3 and 11 are opened end to end as two full corridors.
    for (int x = 1; x <= 17; ++x)
    {
        openCell ({ x, 3 });
        openCell ({ x, 11 });
    }
    // Odd columns of rows 2 and 12 join those corridors to rows 1 and 13.
    for (int x = 1; x <= 17; x += 2)
    {
        openCell ({ x, 2 });
        openCell ({ x, 12 });
    }

    // The level number, in binary, in fourteen cells of rows 13 and 1 (open = 1).
    const auto signature = static_cast<std::uint32_t> (level - 2);
    for (int k = 0; k < 14; ++k)
    {
        // Bits 0 to 7 go to even x 2..16 on row 13, and bits 8 to 13 to x 2..12 on row 1.
        const Point cell = k < 8 ? Point { 2 + 2 * k, 13 } : Point { 2 + 2 * (k - 8), 1 };
        walls[(size_t) cellIndex (cell.x, cell.y)] = ((signature >> k) & 1u) == 0;
    }
}

void BreakMaze::generateDoors() noexcept
{
    doors.fill (Door {});
    doorCount = 0;
    doorTransits = 0;
    lastDoorPair = -1;

    // Level 1 and every fourth level after it get no doors, the next two levels one pair each, and
    // the fourth two pairs; the + 4 keeps the index non-negative.
    constexpr int targets[4] { 0, 2, 2, 4 };
    const int target = targets[((level - 1) % 4 + 4) % 4];
    const std::uint32_t t = (static_cast<std::uint32_t> (level) * 0x85EBCA6Bu) ^ runSeed;
    // A seed stream of its own, apart from the layout seed; a zero result is replaced by 1.
    std::uint32_t s = t == 0x51ED270Bu ? 1u : t ^ 0x51ED270Bu;

    // Random pairs come first, for up to 64 tries; a draw of the same slot twice fails the
    // same-side rule.
    for (int attempt = 0; attempt < 64 && doorCount < target; ++attempt)
    {
        const int a = static_cast<int> (draw (s) % 24u);
        const int b = static_cast<int> (draw (s) % 24u);
        appendDoors (doorSlot (a), doorSlot (b));
    }
    // If the random tries fall short, every slot pair is tried in order, so the target is met
    // whenever any pair still fits.
    for (int a = 0; a < 24 && doorCount < target; ++a)
        for (int b = a + 1; b < 24 && doorCount < target; ++b)
            appendDoors (doorSlot (a), doorSlot (b));
}

bool BreakMaze::appendDoors (Door a, Door b) noexcept
{
    // Stops once four doors exist, and rejects both doors on one side.
    if (doorCount < 0 || doorCount > 2 || a.side == b.side)
        return false;
    const Point innerA = innerCell (a), innerB = innerCell (b);
    // Inner cells must be at least 5 apart, from each other and from every existing door: left (0,
    // 3) and top (3, 0) give (1, 3) and (3, 1), distance 4, rejected.
    if (distance (innerA, innerB) < 5)
        return false;
    for (int i = 0; i < doorCount; ++i)
    {
        const Point existing = innerCell (doors[(size_t) i]);
        if (distance (innerA, existing) < 5 || distance (innerB, existing) < 5)
            return false;
    }
    // Partners sit at indices 2p and 2p + 1, which route pairs up with i ^ 1.
    for (const auto& door : { a, b })
    {
        doors[(size_t) doorCount++] = door;
        const auto inward = opposite (door.side);
        Point cell = door.cell;
        // The door cell itself stays a wall, while the three cells inward are opened so the door
        // leads into the maze.
        for (int i = 0; i < 3; ++i)
        {
            cell = stepFrom (cell, inward);
            openCell (cell);
        }
    }
    return true;
}

BreakMaze::Move BreakMaze::route (Point from, Direction d) const noexcept
{
    // An invalid direction gives a closed move, so no caller steps.
    if (! valid (d))
        return { { 1, 1 }, Direction::right, false, false, -1 };

    const Point target = stepFrom (from, d);
    // Only a cell of the outer wall can be a working door.
    const bool border = target.x == 0 || target.x == columns - 1 || target.y == 0 || target.y == rows - 1;
    // Only whole pairs count: a count of 3 uses 2.
    const int usable = border ? std::clamp (doorCount, 0, 4) & ~1 : 0;
    for (int i = 0; i < usable; ++i)
    {
        const auto& door = doors[(size_t) i];
        // A door is taken only when moving into its cell in the direction it faces.
        if (! (door.cell == target && door.side == d && onSpan (door)))
            continue;
        const auto& partner = doors[(size_t) (i ^ 1)];
        if (! onSpan (partner))
            continue;
        // The mover comes out one cell inside the partner door, heading away from its wall; a
        // blocked exit falls back to the plain move into the door cell.
        const auto heading = opposite (partner.side);
        const Point exit = stepFrom (partner.cell, heading);
        if (isOpen (exit))
            return { exit, heading, true, true, i / 2 };
    }
    return { target, d, isOpen (target), false, -1 };
}

void BreakMaze::activateEquipment() noexcept
{
    if (equipment == pulse)
    {
        auto slot = std::find_if (pulses.begin(), pulses.end(), [] (const PulseShot& shot) { return ! shot.active; });
        // A request with no shot, with cooldown running or with no free slot is dropped.
        if (pulseShots >= 1 && pulseCooldownMs == 0 && slot != pulses.end())
        {
            *slot = { player, direction, true };
            pulseShots -= 1;
            pulseCooldownMs = pulseCooldown;
        }
        // When shots run out, equipment switches to barriers if any are held.
        if (pulseShots == 0)
            equipment = barrierStock > 0 ? block : none;
    }
    else if (equipment == block)
    {
        if (barrierStock >= 1 && valid (direction))
        {
            // The barrier goes on the cell behind the player, against its heading.
            const Point target = stepFrom (player, opposite (direction));
            auto slot = std::find_if (barriers.begin(), barriers.end(), [] (const Barrier& b) { return b.msLeft < 1; });
            if (isOpen (target) && ! activeBarrierAt (target) && slot != barriers.end())
            {
                *slot = { target, barrierMs };
                barrierStock -= 1;
            }
        }
        // When barriers run out, equipment switches to pulse if shots remain.
        if (barrierStock == 0)
            equipment = pulseShots > 0 ? pulse : none;
    }
}

void BreakMaze::moveEchoes() noexcept
{
    // Breadth-first distances from the player; doors count as passages, active
    // barriers as walls.
    constexpr int unreached = cellCount;
    std::array<bool, cellCount> blocked {};
    for (const auto& barrier : barriers)
        if (barrier.msLeft >= 1 && insideGrid (barrier.at))
            blocked[(size_t) cellIndex (barrier.at.x, barrier.at.y)] = true;
    std::array<int, cellCount> distances;
    distances.fill (unreached);
    std::array<Point, cellCount> queue;
    int head = 0, tail = 0;
    // An off-grid player leaves every distance at unreached.
    if (insideGrid (player))
    {
        distances[(size_t) cellIndex (player.x, player.y)] = 0;
        queue[(size_t) tail++] = player;
    }
    while (head < tail)
    {
        const Point cell = queue[(size_t) head++];
        const int next = distances[(size_t) cellIndex (cell.x, cell.y)] + 1;
        for (const auto d : allDirections)
        {
            const auto m = route (cell, d);
            // m.open implies m.to is on the grid, so the index is in range; blocked cells get no
            // distance and stop the search there.
            if (! m.open || blocked[(size_t) cellIndex (m.to.x, m.to.y)])
                continue;
            auto& to = distances[(size_t) cellIndex (m.to.x, m.to.y)];
            if (to == unreached)
            {
                to = next;
                queue[(size_t) tail++] = m.to;
            }
        }
    }

    for (auto& echo : echoes)
    {
        // A cloaked player leaves the echoes wandering: the first open way from a
        // random start. Otherwise they chase, or flee while power lasts.
        const auto r = static_cast<int> (draw (rng) & 3u);
        const bool flee = powerMs > 0;
        Point winner = echo;
        // Chasing starts above unreached, so even a move to an unreached cell beats staying;
        // fleeing starts at -1, so any open move is taken. With no open move the echo stays put.
        int best = flee ? -1 : unreached + 1;
        for (int i = 0; i < 4; ++i)
        {
            const auto m = route (echo, allDirections[(r + i) & 3]);
            if (! m.open || blocked[(size_t) cellIndex (m.to.x, m.to.y)])
                continue;
            if (cloakMs > 0)
            {
                winner = m.to;
                break;
            }
            const int dist = distances[(size_t) cellIndex (m.to.x, m.to.y)];
            if (flee ? dist > best : dist < best)
            {
                best = dist;
                winner = m.to;
            }
        }
        echo = winner;
    }
}

void BreakMaze::hitEchoes (PulseShot& shot) noexcept
{
    for (auto& echo : echoes)
    {
        // Only the first echo on the shot's cell is hit, and the shot ends.
        if (echo == shot.at)
        {
            score = addScore (score, 75);
            pulseHits += 1;
            echo = farthestCorner();
            shot.active = false;
            return;
        }
    }
}

int BreakMaze::stepMs() const noexcept
{
    // Level 1 ticks every 140 ms, dropping 5 per level to a floor of 85 from level 12; speed cuts
    // this to two thirds, 140 to 93 with integer division.
    const int base = std::max (85, 145 - 5 * level);
    return speedMs >= 1 ? 2 * base / 3 : base;
}

void BreakMaze::step() noexcept
{
    clearEvents();
    if (paused || gameOver || levelCleared)
    {
        // A pending request is discarded, not kept for after the pause.
        equipmentRequested = false;
        return;
    }

    // base, not dt, sets the echo interval below, so speed makes the player faster than the
    // echoes.
    const int base = std::max (85, 145 - 5 * level);
    const int dt = stepMs();

    for (int* timer : { &powerMs, &shieldMs, &speedMs, &cloakMs, &pulseCooldownMs })
        *timer = std::max (0, *timer - dt);
    for (auto& barrier : barriers)
        barrier.msLeft = std::max (0, barrier.msLeft - dt);

    // These snapshots let the collision check catch the player and an echo swapping cells in one
    // step.
    const Point playerBefore = player;
    const auto echoesBefore = echoes;

    if (equipmentRequested)
        activateEquipment();
    equipmentRequested = false;

    for (auto& shot : pulses)
    {
        // Shots move two cells per step, checking for echoes after each, and end at the first
        // closed move.
        for (int move = 0; move < 2 && shot.active; ++move)
        {
            const auto m = route (shot.at, shot.heading);
            if (! m.open)
            {
                shot.active = false;
                break;
            }
            shot.at = m.to;
            shot.heading = m.heading;
            hitEchoes (shot);
        }
    }

    // A queued turn is taken once its way is open; otherwise the player keeps its heading and
    // stops at walls.
    if (route (player, wantedDirection).open)
        direction = wantedDirection;
    if (const auto m = route (player, direction); m.open)
    {
        player = m.to;
        if (m.throughDoor)
        {
            // Leaving a door sets both headings inward from the partner door.
            direction = wantedDirection = m.heading;
            doorTransits += 1;
            lastDoorPair = m.doorPair;
        }
    }
    eventCell = player;

    const auto here = (size_t) cellIndex (player.x, player.y);
    if (lips[here])
    {
        lips[here] = false;
        lipEaten = true;
        score = addScore (score, 10);
        lipsLeft -= 1;
        // Lips on the four corners are power lips.
        if (std::find (corners.begin(), corners.end(), player) != corners.end())
        {
            powerMs = powerLipMs;
            powerLipEaten = true;
        }
    }

    // Read and cleared on every step; a cell without a pickup yields none.
    pickupTaken = items[here];
    switch (pickupTaken)
    {
        case speed: speedMs = speedPickupMs; break;
        case cloak: cloakMs = cloakPickupMs; break;
        case pulse:
            // Adds 5 shots without passing maxPulseShots; the same capping adds 2 barriers below.
            pulseShots = std::min (pulseShots, maxPulseShots - 5) + 5;
            equipment = pulse;
            break;
        case block:
            barrierStock = std::min (barrierStock, maxBarrierStock - 2) + 2;
            equipment = block;
            break;
        default: break;
    }
    items[here] = none;

    echoClockMs += dt;
    // Echoes move once per 2 * base ms: at level 1 that is every 280 ms, so every second normal
    // step, or every third step with speed (93 * 3 = 279 falls short).
    if (echoClockMs >= 2 * base)
    {
        echoClockMs -= 2 * base;
        moveEchoes();
    }

    // Checked again after the echoes move, catching an echo that walked onto a shot.
    for (auto& shot : pulses)
        if (shot.active)
            hitEchoes (shot);

    for (size_t i = 0; i < echoes.size(); ++i)
    {
        auto& echo = echoes[i];
        // swapped catches the player and an echo passing through each other.
        const bool swapped = echo == playerBefore && player == echoesBefore[i];
        if (! (echo == player || swapped))
            continue;
        // While power lasts, a touched echo is eaten; without power, shield or cloak makes contact
        // harmless.
        if (powerMs > 0)
        {
            score = addScore (score, 100);
            echoesEaten += 1;
            echo = farthestCorner();
        }
        else if (shieldMs == 0 && cloakMs == 0)
        {
            resetPositions();
            died = true;
            lives -= 1;
            if (lives <= 0)
                gameOver = true;
            // resetPositions has moved everyone, so the remaining echoes need no check.
            break;
        }
    }

    // A death that ends the game blocks the clear; otherwise the clear is checked even in a step
    // where a life was lost.
    if (lipsLeft == 0 && ! gameOver)
    {
        levelCleared = true;
        clearBonus = 250 * level;
        score = std::min (score, maxScore - clearBonus) + clearBonus;
        // Clearing the last level ends the game.
        if (level >= lastLevel)
            gameOver = true;
    }
}
} // namespace talvery::ui
