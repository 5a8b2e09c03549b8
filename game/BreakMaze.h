#pragma once

// The whole rule set of Voice Chase as one plain value: a 19 x 15 maze where the
// mouth eats lips while two echoes hunt it. Deterministic: the run seed plus the
// wanted direction and the equipment flag of every step decide a run, which is
// what makes a replay string verifiable. No clock, no pointers, no allocation;
// copy it freely. Message thread only.

#include <array>
#include <cstdint>
#include <type_traits>

namespace talvery::ui
{
struct BreakMaze
{
    static constexpr int columns = 19;
    static constexpr int rows = 15;
    static constexpr int cellCount = columns * rows;
    static constexpr int maxScore = 100'000'000;
    static constexpr int lastLevel = 9999;
    static constexpr int maxPulseShots = 12;
    static constexpr int maxBarrierStock = 6;
    static constexpr int shieldAfterStartMs = 1960;
    static constexpr int powerLipMs = 4900;
    static constexpr int speedPickupMs = 7000;
    static constexpr int cloakPickupMs = 6000;
    static constexpr int barrierMs = 7000;
    static constexpr int pulseCooldown = 250;
    static constexpr std::uint32_t defaultSeed = 0x1234ABCDu;

    struct Point
    {
        int x = 1, y = 1;
        bool operator== (const Point&) const = default;
    };

    enum class Direction : int
    {
        left = 0,
        right = 1,
        up = 2,
        down = 3
    };

    // The cell step of each direction, indexed by its number.
    static constexpr int stepX[4] { -1, 1, 0, 0 };
    static constexpr int stepY[4] { 0, 0, -1, 1 };

    struct Door
    {
        Point cell;                       // a cell of the outer wall
        Direction side = Direction::left; // the wall it sits on
        bool operator== (const Door&) const = default;
    };

    struct PulseShot
    {
        Point at;
        Direction heading = Direction::right;
        bool active = false;
        bool operator== (const PulseShot&) const = default;
    };

    struct Barrier
    {
        Point at;
        int msLeft = 0; // active while at least 1
        bool operator== (const Barrier&) const = default;
    };

    // Item kinds; the equipment selector uses the same numbers (none, pulse, block).
    enum Item : int
    {
        none = 0,
        speed = 1,
        cloak = 2,
        pulse = 3,
        block = 4
    };

    // Where a move leads (route).
    struct Move
    {
        Point to;
        Direction heading = Direction::right;
        bool open = false;
        bool throughDoor = false;
        int doorPair = -1;
        bool operator== (const Move&) const = default;
    };

    Point player;
    std::array<Point, 2> echoes {};
    std::array<PulseShot, 6> pulses {};
    std::array<Barrier, 4> barriers {};
    std::array<Door, 4> doors {}; // in pairs (0,1) and (2,3)
    int doorCount = 0;
    int doorTransits = 0;
    int lastDoorPair = -1;
    int score = 0;
    int lives = 3;
    int level = 1;
    int lipsLeft = 0;
    int powerMs = 0;
    int shieldMs = 0;
    int speedMs = 0;
    int cloakMs = 0;
    int pulseShots = 0;
    int barrierStock = 0;
    int clearBonus = 0;
    int equipment = none;
    bool paused = false;
    bool gameOver = false;
    bool levelCleared = false;
    std::array<bool, cellCount> walls {};
    std::array<bool, cellCount> lips {};
    std::array<int, cellCount> items {};
    std::array<std::uint64_t, 128> layoutHashes {};
    Direction direction = Direction::right;
    Direction wantedDirection = Direction::right;

    // What the last step did.
    Point eventCell;
    int pickupTaken = 0;
    int pulseHits = 0;
    int echoesEaten = 0;
    bool lipEaten = false;
    bool powerLipEaten = false;
    bool died = false;

    int echoClockMs = 0;
    int pulseCooldownMs = 0;
    int layoutCount = 0;
    bool equipmentRequested = false;
    std::uint32_t runSeed = defaultSeed;
    std::uint32_t rng = defaultSeed;

    BreakMaze() noexcept;

    // A new run: score, lives and level reset, the layout ring emptied, level 1
    // built. A seed of 0 plays as defaultSeed.
    void restart (std::uint32_t seed) noexcept;

    // Builds the board of `level`; the caller raises `level` and clears
    // `levelCleared` first.
    void newLevel() noexcept;

    // One slice of game time, reading `wantedDirection` and `equipmentRequested`.
    void step() noexcept;

    // The game time one step covers at this level and Speed time, in ms.
    int stepMs() const noexcept;

    // Where a move from `from` in direction `d` leads, through a door when it
    // hits one whose partner opens inward. Barriers do not affect it.
    Move route (Point from, Direction d) const noexcept;

    // The fixed map of level 1; true (not open) outside the grid.
    static bool wall (int x, int y) noexcept;

    // The steps of newLevel and step, public for the tests.
    void generate (std::uint32_t seed) noexcept;
    void generateDoors() noexcept;
    bool appendDoors (Door a, Door b) noexcept;
    void activateEquipment() noexcept;
    void moveEchoes() noexcept;

    bool operator== (const BreakMaze&) const = default;

    static constexpr int cellIndex (int x, int y) noexcept { return y * columns + x; }
    static constexpr bool insideGrid (Point p) noexcept { return p.x >= 0 && p.x < columns && p.y >= 0 && p.y < rows; }

private:
    void clearEvents() noexcept;
    void resetPositions() noexcept;
    void openCell (Point p) noexcept;
    bool isOpen (Point p) const noexcept;
    bool activeBarrierAt (Point p) const noexcept;
    Point farthestCorner() const noexcept;
    void hitEchoes (PulseShot& shot) noexcept;
};

static_assert (std::is_trivially_copyable_v<BreakMaze>);
} // namespace talvery::ui
