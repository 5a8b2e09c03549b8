// The drawing of the Voice Chase page: header, arena, board pieces, cards and
// the text lines under the arena. Walls, background and lips are cached images
// rebuilt once per level or layout; paint draws vector shapes over them.
#include "game/BreakGame.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvery::ui
{
namespace
{
using Direction = BreakMaze::Direction;
using Point = BreakMaze::Point;

// Fixed palette drawn alongside the level theme's c0, c1 and c2 colours; unlike the theme, these
// stay the same on every level.
const juce::Colour valueText { 0xFFC7D7DA };
const juce::Colour labelText { 0xFFA0BAC2 };
const juce::Colour amberColour { 0xFFE7B98A };
const juce::Colour lavender { 0xFFB3A7E8 };
const juce::Colour ink { 0xFF0A161C };
const juce::Colour panelDark { 0xFF080F14 };
const juce::Colour cardFill { 0xFF101D23 };
const juce::Colour boxTop { 0xFF1A3037 };
const juce::Colour frameLine { 0xFF304A55 };
const juce::Colour echoCore { 0xFF10202C };
// One colour per door pair: drawDoors picks it with `pair & 1`, so pair 0 (badge A) takes the
// first entry and pair 1 (badge B) the second.
const std::array<juce::Colour, 2> doorColours { juce::Colour (0xFF55DFF5), juce::Colour (0xFFF18DCC) };

// The four cells whose lips are drawn larger in the cached collectibles image and get a pulsing
// glow in paint. The glow is shown only while that cell's lip is still uncollected.
constexpr std::array<Point, 4> powerCorners { { { 1, 1 }, { 17, 1 }, { 1, 13 }, { 17, 13 } } };
// Per-direction step offsets from the maze. Every use here indexes them with the direction value
// masked by 3.
constexpr const auto& stepX = BreakMaze::stepX;
constexpr const auto& stepY = BreakMaze::stepY;
constexpr float pi = juce::MathConstants<float>::pi;

Direction opposite (Direction d)
{
    // The table is indexed by the direction's integer value: 0 gives right, 1 gives left, 2 gives
    // down and 3 gives up. The `& 3` mask keeps any value inside the four entries.
    static constexpr Direction table[] { Direction::right, Direction::left, Direction::down, Direction::up };
    return table[static_cast<int> (d) & 3];
}

bool isPowerCorner (int x, int y)
{
    // Linear scan of the four corners; `rebuildCollectibles` calls it once for each lip cell when
    // choosing the lip size.
    return std::any_of (powerCorners.begin(), powerCorners.end(), [x, y] (Point p) { return p.x == x && p.y == y; });
}

// Whole seconds rounded up, so a timer never reads 0s while it still has time left. For example, 1
// ms and 1000 ms both give "1", and 1001 ms gives "2".
juce::String secondsLeft (int ms) { return juce::String ((ms + 999) / 1000); }

juce::Rectangle<float> centredSquare (juce::Point<float> centre, float side)
{
    // Square of side `side` centred on `centre`. Ellipse calls use it as their bounding box, so
    // `side` is a diameter, not a radius.
    return juce::Rectangle<float> (side, side).withCentre (centre);
}

juce::Path hexagon (juce::Point<float> centre, float radius)
{
    juce::Path path;
    for (int k = 0; k < 6; ++k)
    {
        // The first vertex is at 30° and each next one is 60° further on. With y pointing down,
        // vertices land straight above and below the centre, so the hexagon stands point-up.
        const auto a = pi / 6.0f + static_cast<float> (k) * pi / 3.0f;
        const juce::Point<float> p (centre.x + radius * std::cos (a), centre.y + radius * std::sin (a));
        if (k == 0)
            path.startNewSubPath (p);
        else
            path.lineTo (p);
    }
    // Closing the sub-path joins the sixth vertex back to the first, so both fillPath and
    // strokePath see a full outline.
    path.closeSubPath();
    return path;
}

// A small V pointing along `d`, its tip `reach` from the centre.
juce::Path chevron (juce::Point<float> centre, Direction d, float reach, float size)
{
    // `along` is the unit step for the direction and `across` is perpendicular to it. The two arms
    // start `size` behind the tip and `size` to either side of it. For example, direction right
    // with reach 0.3 cells puts the tip 0.3 cells right of the centre.
    const auto i = static_cast<int> (d) & 3;
    const juce::Point<float> along (static_cast<float> (stepX[i]), static_cast<float> (stepY[i]));
    const juce::Point<float> across (-along.y, along.x);
    const auto tip = centre + along * reach;
    juce::Path path;
    path.startNewSubPath (tip - along * size + across * size);
    path.lineTo (tip);
    path.lineTo (tip - along * size - across * size);
    return path;
}

void drawPickupIcon (juce::Graphics& g, int kind, juce::Point<float> c, float r)
{
    // `r` is the hexagon's radius (paint passes 0.34 cells). The stroke is 14% of r but never
    // thinner than 1.2 px, so small arenas keep visible icons.
    g.setColour (valueText.withAlpha (0.95f));
    const juce::PathStrokeType stroke (std::max (1.2f, r * 0.14f), juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    juce::Path path;
    // Kinds match the maze's item codes. Any other value falls to the default case and leaves the
    // hexagon blank.
    switch (kind)
    {
        case BreakMaze::speed: // lightning bolt
            path.startNewSubPath (c.x + 0.15f * r, c.y - 0.6f * r);
            path.lineTo (c.x - 0.25f * r, c.y + 0.05f * r);
            path.lineTo (c.x + 0.1f * r, c.y + 0.05f * r);
            path.lineTo (c.x - 0.15f * r, c.y + 0.6f * r);
            g.strokePath (path, stroke);
            break;
        case BreakMaze::cloak: // eye of two arcs with a pupil
            path.startNewSubPath (c.x - 0.6f * r, c.y);
            path.quadraticTo (c.x, c.y - 0.6f * r, c.x + 0.6f * r, c.y);
            path.quadraticTo (c.x, c.y + 0.6f * r, c.x - 0.6f * r, c.y);
            g.strokePath (path, stroke);
            g.fillEllipse (centredSquare (c, 0.32f * r));
            break;
        case BreakMaze::pulse: // ring with a cross
            // The ring's bounding square is 0.9r wide, so it sits inside the 1.2r-long cross arms.
            g.drawEllipse (centredSquare (c, 0.9f * r), stroke.getStrokeThickness());
            g.drawLine (c.x - 0.6f * r, c.y, c.x + 0.6f * r, c.y, stroke.getStrokeThickness());
            g.drawLine (c.x, c.y - 0.6f * r, c.x, c.y + 0.6f * r, stroke.getStrokeThickness());
            break;
        case BreakMaze::block: // rounded square with a cross
            g.drawRoundedRectangle (centredSquare (c, 0.9f * r), 0.18f * r, stroke.getStrokeThickness());
            g.drawLine (c.x - 0.45f * r, c.y, c.x + 0.45f * r, c.y, stroke.getStrokeThickness());
            g.drawLine (c.x, c.y - 0.45f * r, c.x, c.y + 0.45f * r, stroke.getStrokeThickness());
            break;
        default:
            break;
    }
}
} // namespace

//==============================================================================
juce::String gameTitleLine (const BreakMaze& maze)
{
    // Integer division counts complete pairs: 4 doors give "PAIRED DOORS 2", 3 give 1, and 0 or 1
    // give "NO DOORS".
    const auto pairs = maze.doorCount / 2;
    return juce::String ("VOICE CHASE   /   ") + gameTheme (maze.level).name
         + (pairs > 0 ? "   /   PAIRED DOORS " + juce::String (pairs) : juce::String ("   /   NO DOORS"));
}

std::array<juce::String, 4> gameClearCard (const BreakMaze& maze)
{
    // The last line looks ahead with the theme of `level + 1`, so it names the theme the next maze
    // will use rather than the current one.
    return { "BEAUTIFUL RUN", "LEVEL " + juce::String (maze.level) + " COMPLETE",
             "+" + juce::String (maze.clearBonus) + " BONUS POINTS",
             juce::String ("Next: ") + gameTheme (maze.level + 1).name + " / new maze" };
}

std::array<juce::String, 3> gameStatusCard (bool waitingForStart, bool gameOver)
{
    // Waiting for start takes priority over game over, and anything else counts as paused. Only
    // the ready card has a third line; paint skips the empty third string.
    if (waitingForStart)
        return { "READY", "Collect the lips. Power lips let you chase echoes.", "Press Enter or a direction to start." };
    if (gameOver)
        return { "RUN COMPLETE", "New game starts another round.", {} };
    return { "PAUSED", "Press Enter or P to resume.", {} };
}

juce::String gameStateLine (const BreakMaze& maze, bool waitingForStart)
{
    juce::String line;
    // Each active timer adds its name, the rounded-up seconds and three trailing spaces. Zero
    // timers are left out, so a page with no powers gets an empty line. For example, powerMs 2500
    // and speedMs 400 give "POWER 3s   SPEED 1s   ".
    const auto timed = [&line] (const char* name, int ms) {
        if (ms != 0)
            line << name << secondsLeft (ms) << "s   ";
    };
    timed ("POWER ", maze.powerMs);
    // The shield timer is hidden before the run starts, even when it is nonzero.
    if (! waitingForStart)
        timed ("SHIELD ", maze.shieldMs);
    timed ("SPEED ", maze.speedMs);
    timed ("CLOAK ", maze.cloakMs);
    if (maze.pulseShots != 0)
        line << "PULSE " << maze.pulseShots << "   ";
    if (maze.barrierStock != 0)
        line << "BLOCK " << maze.barrierStock << "   ";
    return line;
}

//==============================================================================
void BreakGame::rebuildArena()
{
    // With an arena under one pixel, nothing is rebuilt. Both cached images keep their previous
    // size and content until a later call finds a usable arena.
    if (arena.getWidth() < 1.0f || arena.getHeight() < 1.0f)
        return;

    const auto& theme = gameTheme (maze.level);
    // Rounding the pixel size up lets the image cover a fractional arena. The float `w` and `h`
    // are kept for the geometry so the cells line up with paint's `cell`.
    const auto width = static_cast<int> (std::ceil (arena.getWidth()));
    const auto height = static_cast<int> (std::ceil (arena.getHeight()));
    const auto w = arena.getWidth();
    const auto h = arena.getHeight();
    // Cell size comes from the width alone and is also used for the vertical positions, so cells
    // stay square.
    const auto cell = w / 19.0f;

    // Opaque RGB image, cleared on creation, drawn in arena-local coordinates. Paint blits it at
    // the rounded arena origin.
    arenaImage = juce::Image (juce::Image::RGB, width, height, true);
    juce::Graphics g (arenaImage);
    g.setGradientFill (juce::ColourGradient (theme.c2, 0.0f, 0.0f, panelDark, w, h, false));
    g.fillAll();

    // 26 faint specks at positions from fixed multipliers taken modulo the image size, so every
    // rebuild at the same size places them identically. For example, i = 0 gives (31, 7), and
    // every fourth speck is brighter.
    for (int i = 0; i < 26; ++i)
    {
        const auto x = static_cast<float> ((31 + 113 * i) % std::max (width, 1));
        const auto y = static_cast<float> ((7 + 197 * i) % std::max (height, 1));
        g.setColour (theme.c0.withAlpha (i % 4 == 0 ? 0.12f : 0.035f));
        g.fillEllipse (x, y, 1.2f, 1.2f);
    }

    g.setColour (theme.c0.withAlpha (0.025f));
    // Eleven concentric ellipses whose half-width runs from 0.12w up to 0.46w in 0.034w steps.
    // Each ellipse is 0.72 times as tall as it is wide, and all are centred in the image.
    for (int k = 0; k <= 10; ++k)
    {
        const auto r = w * (0.12f + 0.034f * static_cast<float> (k));
        g.drawEllipse (juce::Rectangle<float> (2.0f * r, 1.44f * r).withCentre ({ w / 2.0f, h / 2.0f }), 0.75f);
    }

    juce::Path outline;
    // True when a cell is not a wall. The walls array is indexed through `BreakMaze::cellIndex`,
    // the same layout the maze uses.
    const auto open = [this] (int x, int y) { return ! maze.walls[static_cast<size_t> (BreakMaze::cellIndex (x, y))]; };
    for (int y = 0; y < BreakMaze::rows; ++y)
        for (int x = 0; x < BreakMaze::columns; ++x)
        {
            if (open (x, y))
                continue;
            // Wall rectangle in image coordinates, with the origin at the arena's top-left corner.
            const juce::Rectangle<float> r (static_cast<float> (x) * cell, static_cast<float> (y) * cell, cell, cell);
            g.setGradientFill (juce::ColourGradient (theme.c0.withAlpha (0.16f), r.getTopLeft(), theme.c1.withAlpha (0.055f),
                                                     r.getBottomRight(), false));
            g.fillRect (r);
            g.setColour (juce::Colours::black.withAlpha (0.1f));
            // Darkens the bottom 32% of each wall block.
            g.fillRect (r.withTrimmedTop (r.getHeight() * 0.68f));

            // Every wall-to-open boundary becomes its own line segment in one shared path.
            // Stroking the path once after the loop keeps overlapping segments from stacking their
            // alpha.
            const auto edge = [&outline] (juce::Point<float> a, juce::Point<float> b) {
                outline.startNewSubPath (a);
                outline.lineTo (b);
            };
            // An edge is drawn only where a wall meets an open neighbour. The bounds checks skip
            // sides on the grid border, so the outer frame has no outline unless an open cell lies
            // beyond it.
            if (y > 0 && open (x, y - 1))
                edge (r.getTopLeft(), r.getTopRight());
            if (y < BreakMaze::rows - 1 && open (x, y + 1))
                edge (r.getBottomLeft(), r.getBottomRight());
            if (x > 0 && open (x - 1, y))
                edge (r.getTopLeft(), r.getBottomLeft());
            if (x < BreakMaze::columns - 1 && open (x + 1, y))
                edge (r.getTopRight(), r.getBottomRight());
        }

    // Three passes from wide and faint to thin and bright build the glow. The order matters: the
    // 1.2 px line must be painted last to stay crisp on top.
    for (const auto& [alpha, thickness] : { std::pair { 0.035f, 7.0f }, std::pair { 0.12f, 3.5f }, std::pair { 0.7f, 1.2f } })
    {
        g.setColour (theme.c0.withAlpha (alpha));
        g.strokePath (outline, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    // Recreated whenever the arena is rebuilt, so it always matches the arena image's size. It is
    // transparent ARGB so it can be laid over the doors.
    collectiblesImage = juce::Image (juce::Image::ARGB, width, height, true);
    rebuildCollectibles();
}

void BreakGame::rebuildCollectibles()
{
    // Has no effect until `rebuildArena` has created the image, for example before the first
    // layout.
    if (! collectiblesImage.isValid())
        return;

    collectiblesImage.clear (collectiblesImage.getBounds());
    // Reset so that positions from an earlier level don't survive. Paint draws a pickup only when
    // the maze still holds that kind at the stored cell, so the default cell draws nothing unless
    // the item is really there.
    pickupCells.fill ({ 1, 1 });
    const auto cell = arena.getWidth() / 19.0f;
    juce::Graphics g (collectiblesImage);
    g.setOpacity (0.92f);

    for (int y = 0; y < BreakMaze::rows; ++y)
        for (int x = 0; x < BreakMaze::columns; ++x)
        {
            const auto index = static_cast<size_t> (BreakMaze::cellIndex (x, y));
            if (maze.walls[index])
                continue;
            // Item codes 1 to 4 are pickups. Paint draws them live rather than from the cache, so
            // only their cells are recorded here and any lip under them is skipped. If two cells
            // hold the same kind, the one scanned last wins.
            if (const auto item = maze.items[index]; item >= 1 && item <= 4)
            {
                pickupCells[static_cast<size_t> (item - 1)] = { x, y };
                continue;
            }
            // Lips need the loaded lips image; without it the collectibles layer stays empty apart
            // from being cleared.
            if (! maze.lips[index] || ! lipsImage.isValid())
                continue;
            // Power-corner lips are drawn at 0.74 cells and ordinary lips at 0.48 cells, centred
            // in their cell.
            const auto size = (isPowerCorner (x, y) ? 0.74f : 0.48f) * cell;
            const juce::Point<float> centre ((static_cast<float> (x) + 0.5f) * cell, (static_cast<float> (y) + 0.5f) * cell);
            g.drawImage (lipsImage, centredSquare (centre, size), juce::RectanglePlacement::centred);
        }
}

//==============================================================================
void BreakGame::drawDoors (juce::Graphics& g)
{
    // Doors are drawn only when at least one full pair exists. At most four are drawn, and `i / 2`
    // groups them into pairs 0 and 1.
    if (maze.doorCount < 2)
        return;

    const auto cell = arena.getWidth() / 19.0f;
    const bool live = drawnLive();
    // While the game is live the animation follows `lastAdvanceTime`. When waiting, paused, over
    // or behind the records view, it freezes at `lastStepTime`, so frozen screens draw a steady
    // frame.
    const auto animationClock = live ? lastAdvanceTime : lastStepTime;
    const bool animated = animate && live;
    const auto centreOf = [this, cell] (Point p) {
        return juce::Point<float> (arena.getX() + (static_cast<float> (p.x) + 0.5f) * cell,
                                   arena.getY() + (static_cast<float> (p.y) + 0.5f) * cell);
    };

    juce::Graphics::ScopedSaveState state (g);
    // Clipped to the arena, since the 2.6-cell glow and the channel toward the inner cell can
    // reach past the arena's edge.
    g.reduceClipRegion (arena.getSmallestIntegerContainer());
    for (int i = 0; i < std::min (maze.doorCount, 4); ++i)
    {
        const auto& door = maze.doors[static_cast<size_t> (i)];
        const auto pair = i / 2;
        const auto colour = doorColours[static_cast<size_t> (pair & 1)];
        // `o` oscillates between 0 and 1 at 0.003 rad per ms, which is about a 2.1 s period.
        // Adding the pair number offsets the phase so the two pairs don't pulse in step. Without
        // animation it stays at 0.5.
        const auto o = animated ? 0.5f + 0.5f * std::sin (static_cast<float> (animationClock * 0.003) + static_cast<float> (pair)) : 0.5f;
        // Flash for the pair the player last went through. It fades linearly from 1 to 0 over 360
        // ms after `doorTime`; for example, 90 ms later gives 0.75. A `doorPair` of -1 matches no
        // pair, so nothing flashes.
        const auto r = pair == doorPair ? std::clamp (1.0f - static_cast<float> ((animationClock - doorTime) / 360.0), 0.0f, 1.0f) : 0.0f;
        const auto inward = opposite (door.side);
        // `inner` is the neighbouring cell one step away from the door's side. The channel and the
        // chevron point from the door toward this cell.
        const Point inner { door.cell.x + stepX[static_cast<int> (inward)], door.cell.y + stepY[static_cast<int> (inward)] };
        const auto doorCentre = centreOf (door.cell);
        const auto innerCentre = centreOf (inner);

        // A radial gradient (the last argument is true) centred on the inner cell, fading to
        // transparent 1.25 cells out. The flash `r` adds up to 0.15 extra alpha.
        g.setGradientFill (juce::ColourGradient (colour.withAlpha (0.15f + 0.035f * o + 0.15f * r), innerCentre,
                                                 colour.withAlpha (0.0f), innerCentre.translated (1.25f * cell, 0.0f), true));
        g.fillEllipse (centredSquare (innerCentre, 2.6f * cell));

        g.setColour (ink);
        // A wide dark stroke with a slightly narrower tinted stroke on top, so the channel shows a
        // thin dark rim.
        g.drawLine ({ doorCentre, innerCentre }, 0.64f * cell);
        g.setColour (colour.withAlpha (0.09f));
        g.drawLine ({ doorCentre, innerCentre }, 0.57f * cell);

        // A square 0.14 cells inside the door's cell. Its fill brightens with the same flash value
        // as the glow.
        const auto badge = centredSquare (doorCentre, cell).reduced (0.14f * cell);
        g.setColour (colour.withAlpha (0.12f + 0.18f * r));
        g.fillRect (badge);
        g.setColour (colour.withAlpha (0.85f));
        g.drawRect (badge, 1.0f);
        text (g, pair == 0 ? "A" : "B", badge, 13.0f, colour, juce::Justification::centred);

        g.setColour (colour.withAlpha (0.7f));
        // The chevron sits 0.3 cells from the inner cell's centre and points the way the door
        // leads into the maze.
        g.strokePath (chevron (innerCentre, inward, 0.3f * cell, 0.14f * cell), juce::PathStrokeType (1.5f));
    }
}

void BreakGame::drawRunProgress (juce::Graphics& g, juce::Colour colour)
{
    // The lip count and progress bar are left out when the arena is narrower than 150 px.
    if (arena.getWidth() < 150.0f)
        return;

    const auto y = arena.getBottom() + 4.0f;
    // The count label takes up to 100 px at the left; the bar is placed in the width remaining
    // after it.
    const auto box = std::min (arena.getWidth(), 100.0f);
    text (g, juce::String (maze.lipsLeft) + " lips left", { arena.getX(), y, box, 15.0f }, 11.0f, labelText,
          juce::Justification::centredLeft);

    const auto remaining = arena.getWidth() - box;
    const auto barWidth = std::min (arena.getWidth() * 0.28f, 180.0f);
    // The bar is centred in the remaining width when it fits; otherwise it starts right after the
    // label.
    const auto barX = arena.getX() + box + (barWidth < remaining ? (remaining - barWidth) / 2.0f : 0.0f);
    const juce::Rectangle<float> track (barX, y + 5.5f, barWidth, 4.0f);
    g.setColour (colour.withAlpha (0.16f));
    g.fillRoundedRectangle (track, 2.0f);
    // Fraction of this level's lips collected. The `max(…, 1)` avoids dividing by zero when no
    // start count was recorded. For example, 40 lips at start with 10 left gives 0.75; more lips
    // left than at start clamps to 0.
    const auto done = std::clamp (1.0f - static_cast<float> (maze.lipsLeft) / static_cast<float> (std::max (lipsAtLevelStart, 1)),
                                  0.0f, 1.0f);
    g.setColour (colour.withAlpha (0.82f));
    g.fillRoundedRectangle (track.withWidth (barWidth * done), 2.0f);

    const auto live = drawnLive();
    const auto room = arena.getRight() - track.getRight();
    // The flash text shows for 1400 ms of advance time after `flashTime`, only while live and only
    // when at least 135 px remain right of the bar.
    if (live && flashText.isNotEmpty() && lastAdvanceTime - flashTime < 1400.0 && room > 135.0f)
        text (g, flashText, { track.getRight() + 10.0f, y, room - 10.0f, 15.0f }, 11.0f, flashColour,
              juce::Justification::centredLeft);
}

//==============================================================================
std::vector<ArcadeClient::Row> BreakGame::boardRows() const
{
    std::vector<ArcadeClient::Row> rows;
    // The world board copies the client's last snapshot. Local boards are converted entry by entry
    // from the classic or the current records.
    if (worldBoard)
        rows = client.snapshot().rows;
    else
        for (const auto& entry : classicBoard ? records.classic : records.current)
            rows.push_back ({ entry.nick, entry.score, entry.level });
    // All three boards are capped at ten rows, which is all the records view lays out.
    if (rows.size() > 10)
        rows.resize (10);
    return rows;
}

juce::String BreakGame::recordsTitle() const
{
    // The world board wins over classic, and local is the fallback, matching the choice in
    // `boardRows`.
    return worldBoard ? "WORLD TOP 10" : classicBoard ? "CLASSIC TOP 10" : "LOCAL TOP 10";
}

std::array<juce::String, 2> BreakGame::recordsFooters() const
{
    const auto& board = classicBoard ? records.classic : records.current;
    // The world board shows the service's own message. A local board with no entries prompts for a
    // first run, whichever rule set is selected.
    const auto first = worldBoard      ? client.snapshot().message
                       : board.empty() ? juce::String ("Finish a run to set your first record.")
                       : classicBoard  ? juce::String ("Previous rules, before power-ups. Original scores preserved.")
                                       : juce::String ("Stored on this computer. No account required.");
    // The second footer depends only on whether the client has an endpoint, not on which board is
    // shown.
    return { first, client.hasEndpoint() ? "Sharing is optional. Your nickname and score become public."
                                         : "Online service has not been published yet." };
}

int BreakGame::localBest() const noexcept
{
    // Treats the first entry of the current-rules board as its best and returns the higher of that
    // and `sessionBest`. An empty board counts as 0, and classic records never count.
    return std::max (records.current.empty() ? 0 : records.current.front().score, sessionBest);
}

//==============================================================================
void BreakGame::drawRecords (juce::Graphics& g, const GameTheme& theme)
{
    // The panel sits 16 px inside the arena horizontally and 8 px vertically. Nothing is drawn if
    // that leaves no area.
    const auto panel = arena.reduced (16.0f, 8.0f);
    if (panel.isEmpty())
        return;
    g.setColour (panelDark.withAlpha (0.94f));
    g.fillRoundedRectangle (panel, 12.0f);
    g.setColour (frameLine);
    g.drawRoundedRectangle (panel, 12.0f, 1.0f);

    const auto x = panel.getX() + 18.0f;
    const auto width = panel.getWidth() - 36.0f;
    const auto top = panel.getY();
    text (g, recordsTitle(), { x, top + 16.0f, width, 26.0f }, 20.0f, theme.c0, juce::Justification::centredLeft);

    // Columns: badge and player from the left, level and score at the right.
    const juce::Rectangle<float> scoreColumn (x + width - 80.0f, 0.0f, 80.0f, 0.0f);
    // Columns are laid out from the right edge: score is 80 px flush right, and level is 65 px
    // ending 10 px before it. The player column fills from 36 px in to 8 px before level, never
    // below zero width.
    const juce::Rectangle<float> levelColumn (scoreColumn.getX() - 75.0f, 0.0f, 65.0f, 0.0f);
    const auto playerX = x + 36.0f;
    const auto playerWidth = std::max (levelColumn.getX() - 8.0f - playerX, 0.0f);
    const auto head = top + 48.0f;
    text (g, "PLAYER", { playerX, head, playerWidth, 16.0f }, 11.0f, labelText, juce::Justification::centredLeft);
    text (g, "LEVEL", { levelColumn.getX(), head, 65.0f, 16.0f }, 11.0f, labelText, juce::Justification::centred);
    text (g, "SCORE", { scoreColumn.getX(), head, 80.0f, 16.0f }, 11.0f, labelText, juce::Justification::centredRight);

    const auto rows = boardRows();
    for (size_t i = 0; i < rows.size(); ++i)
    {
        // Rows start 70 px below the panel top and repeat every 29 px, each 25 px tall. Ten rows
        // therefore end 356 px below the top.
        const auto y = top + 70.0f + 29.0f * static_cast<float> (i);
        const juce::Rectangle<float> line (x - 6.0f, y, width + 12.0f, 25.0f);
        g.setColour (juce::Colours::white.withAlpha (i % 2 == 0 ? 0.045f : 0.02f));
        g.fillRoundedRectangle (line, 6.0f);
        const auto badge = centredSquare ({ x + 11.0f, y + 12.5f }, 21.0f);
        // Ranks 1 to 3 get badges in the theme colour; the rest use the frame colour.
        const auto badgeColour = i < 3 ? theme.c0 : frameLine;
        g.setColour (badgeColour.withAlpha (0.3f));
        g.fillEllipse (badge);
        g.setColour (badgeColour);
        g.drawEllipse (badge, 1.0f);
        text (g, juce::String (static_cast<int> (i) + 1), badge, 11.0f, valueText, juce::Justification::centred);
        const auto& row = rows[i];
        text (g, row.nick, { playerX, y, playerWidth, 25.0f }, 14.0f, valueText, juce::Justification::centredLeft);
        text (g, juce::String (row.level), { levelColumn.getX(), y, 65.0f, 25.0f }, 14.0f, labelText, juce::Justification::centred);
        text (g, juce::String (row.score), { scoreColumn.getX(), y, 80.0f, 25.0f }, 14.0f, valueText,
              juce::Justification::centredRight);
    }

    const auto [first, second] = recordsFooters();
    text (g, first, { x, panel.getBottom() - 46.0f, width, 16.0f }, 11.0f, labelText, juce::Justification::centredLeft);
    text (g, second, { x, panel.getBottom() - 26.0f, width, 16.0f }, 11.0f, labelText, juce::Justification::centredLeft);
}

void BreakGame::drawScorePanel (juce::Graphics& g, const GameTheme& theme)
{
    // Width is the component width capped at 510, minus 20. The panel clamps a negative result to
    // zero. For example, a 400 px page gives a 380 px panel starting 190 px left of the arena
    // centre.
    const auto width = static_cast<float> (std::min (getWidth(), 510) - 20);
    // The int casts truncate the centre to whole pixels so the panel edges fall on pixel
    // boundaries.
    const auto centreX = static_cast<float> (static_cast<int> (arena.getCentreX()));
    const auto centreY = static_cast<float> (static_cast<int> (arena.getCentreY()));
    const juce::Rectangle<float> panel (centreX - std::floor (width / 2.0f), centreY - 110.0f, std::max (width, 0.0f), 220.0f);
    g.setGradientFill (juce::ColourGradient (theme.c0.darker (0.8f), panel.getTopLeft(), cardFill, panel.getBottomLeft(), false));
    g.fillRoundedRectangle (panel, 14.0f);
    g.setColour (theme.c0.withAlpha (0.55f));
    g.drawRoundedRectangle (panel, 14.0f, 1.0f);

    const auto x = panel.getX() + 20.0f;
    const auto w = std::max (panel.getWidth() - 40.0f, 0.0f);
    // Shows the finished run's score, with the score flow's `statusMessage` on the line below.
    text (g, "RUN COMPLETE / " + juce::String (maze.score) + " POINTS", { x, panel.getY() + 20.0f, w, 24.0f }, 20.0f, valueText,
          juce::Justification::centred);
    text (g, statusMessage, { x, panel.getY() + 49.0f, w, 18.0f }, 12.0f, theme.c0, juce::Justification::centred);
    text (g, "Local records stay on this computer.", { x, panel.getY() + 130.0f, w, 16.0f }, 11.0f, labelText,
          juce::Justification::centred);
}

//==============================================================================
void BreakGame::paint (juce::Graphics& g)
{
    const auto W = static_cast<float> (getWidth());
    const auto H = static_cast<float> (getHeight());
    const auto& theme = gameTheme (maze.level);
    const bool live = drawnLive();
    // Same clock choice as `drawDoors`, so doors, pickups and pieces animate together or freeze
    // together.
    const auto animationClock = live ? lastAdvanceTime : lastStepTime;
    const auto interval = static_cast<double> (stepInterval());
    // `k` is how far the pieces have moved from their previous cells toward their current cells:
    // the elapsed share of one step interval, clamped to 0–1. For example, 60 ms after a step with
    // a 120 ms interval gives 0.5. When not live, `k` is 1 and pieces sit on their cells.
    const auto k = live ? static_cast<float> (std::clamp ((animationClock - lastStepTime) / interval, 0.0, 1.0)) : 1.0f;
    const bool animated = animate && live;
    const auto cell = arena.getWidth() / 19.0f;
    // Converts cell coordinates, fractional during movement, to the centre of that cell in
    // component coordinates.
    const auto at = [this, cell] (juce::Point<float> c) {
        return juce::Point<float> (arena.getX() + (c.x + 0.5f) * cell, arena.getY() + (c.y + 0.5f) * cell);
    };
    // Sine pulse between 0 and 1, held at 0.5 when not animated. The offset lets each item pulse
    // out of phase with its neighbours.
    const auto pulse = [animated, animationClock] (double rate, float offset) {
        return animated ? 0.5f + 0.5f * std::sin (static_cast<float> (animationClock * rate) + offset) : 0.5f;
    };

    // 1 Header.
    const auto boxWidth = (W - 232.0f) / 4.0f;
    // Read once per paint so the header box and its text agree.
    const auto best = localBest();
    const std::array<const char*, 4> labels { "SCORE", "LIVES", "LEVEL", "LOCAL BEST" };
    const std::array<juce::String, 4> values { juce::String (maze.score), juce::String (maze.lives), juce::String (maze.level),
                                               juce::String (best) };
    for (size_t i = 0; i < 4; ++i)
    {
        // The four boxes share the width left after reserving 232 px on the right, each 6 px
        // narrower than its slot. On a page too narrow for a box, the fill is skipped but the
        // labels are still drawn with clamped width.
        const juce::Rectangle<float> box (static_cast<float> (i) * boxWidth, 0.0f, boxWidth - 6.0f, 50.0f);
        if (box.getWidth() > 0.0f)
        {
            g.setGradientFill (juce::ColourGradient (boxTop, 0.0f, 0.0f, cardFill, 0.0f, 50.0f, false));
            g.fillRoundedRectangle (box, 8.0f);
            g.setColour (frameLine.withAlpha (0.65f));
            g.drawRoundedRectangle (box.reduced (0.5f), 8.0f, 1.0f);
        }
        text (g, labels[i], { box.getX() + 10.0f, 4.0f, std::max (box.getWidth() - 12.0f, 0.0f), 15.0f }, 11.0f, labelText,
              juce::Justification::centredLeft);
        // The lives value is drawn in the theme's second colour; the other values use the plain
        // value colour.
        text (g, values[i], { box.getX() + 10.0f, 18.0f, std::max (box.getWidth() - 12.0f, 0.0f), 28.0f }, 24.0f,
              i == 1 ? theme.c1 : valueText, juce::Justification::centredLeft);
    }

    // 2 Title line.
    text (g, gameTitleLine (maze), { 0.0f, 54.0f, std::max (W - 165.0f, 0.0f), 21.0f }, 11.0f, labelText,
          juce::Justification::centredLeft);

    // 3 Arena frame, cached arena, doors, cached lips.
    if (arena.getWidth() >= 1.0f && arena.getHeight() >= 1.0f)
    {
        const auto frame = arena.expanded (5.0f);
        g.setColour (panelDark);
        g.fillRoundedRectangle (frame, 8.0f);
        g.setColour (frameLine);
        g.drawRoundedRectangle (frame, 8.0f, 1.0f);
        // Whole pixels: a fractional offset would resample both images on every paint.
        const auto left = juce::roundToInt (arena.getX());
        // Both cached images are blitted at the same rounded origin, so walls and lips stay
        // aligned.
        const auto top = juce::roundToInt (arena.getY());
        if (arenaImage.isValid())
            g.drawImageAt (arenaImage, left, top);
        // Doors go between the two cached layers so the lips cover the door glows and channels.
        drawDoors (g);
        if (collectiblesImage.isValid())
            g.drawImageAt (collectiblesImage, left, top);

        // 4 Pickups.
        const std::array<juce::Colour, 4> itemColours { amberColour, theme.c0, theme.c1, lavender };
        // A pickup is drawn only while the maze still holds that kind at its recorded cell. A
        // collected pickup therefore disappears at once, without rebuilding the collectibles
        // image.
        for (int kind = 1; kind <= 4; ++kind)
        {
            const auto p = pickupCells[static_cast<size_t> (kind - 1)];
            if (maze.items[static_cast<size_t> (BreakMaze::cellIndex (p.x, p.y))] != kind)
                continue;
            const auto colour = itemColours[static_cast<size_t> (kind - 1)];
            const auto c = at ({ static_cast<float> (p.x), static_cast<float> (p.y) });
            // The glow phase is offset by the cell's coordinates, so pickups in different cells
            // don't pulse in unison.
            const auto glow = pulse (0.003, static_cast<float> (p.x + p.y));
            g.setColour (colour.withAlpha (0.08f + 0.06f * glow));
            g.fillEllipse (centredSquare (c, 1.36f * cell));
            const auto hex = hexagon (c, 0.34f * cell);
            g.setGradientFill (juce::ColourGradient (colour.darker (0.2f), c.translated (-0.34f * cell, -0.34f * cell),
                                                     colour.darker (0.8f), c.translated (0.34f * cell, 0.34f * cell), false));
            g.fillPath (hex);
            g.setColour (colour);
            g.strokePath (hex, juce::PathStrokeType (1.3f));
            drawPickupIcon (g, kind, c, 0.34f * cell);
        }

        // 5 Power-lip glows.
        for (const auto corner : powerCorners)
        {
            if (! maze.lips[static_cast<size_t> (BreakMaze::cellIndex (corner.x, corner.y))])
                continue;
            g.setColour (theme.c1.withAlpha (0.12f + 0.12f * pulse (0.004, static_cast<float> (corner.x + corner.y))));
            g.fillEllipse (centredSquare (at ({ static_cast<float> (corner.x), static_cast<float> (corner.y) }), 0.84f * cell));
        }

        // 6 Barriers.
        for (const auto& barrier : maze.barriers)
        {
            // Spent barriers are skipped. In the last 1400 ms the outline dims to 0.45 alpha as a
            // warning.
            if (barrier.msLeft <= 0)
                continue;
            const auto square = centredSquare (at ({ static_cast<float> (barrier.at.x), static_cast<float> (barrier.at.y) }), cell);
            g.setColour (lavender.withAlpha (0.08f));
            g.fillRect (square.expanded (0.12f * cell));
            const auto inner = square.reduced (0.1f * cell);
            g.setGradientFill (juce::ColourGradient (lavender.withAlpha (0.5f), inner.getTopLeft(), theme.c0.withAlpha (0.1f),
                                                     inner.getBottomRight(), false));
            g.fillRect (inner);
            g.setColour (lavender.withAlpha (barrier.msLeft < 1400 ? 0.45f : 0.85f));
            g.drawRect (inner, 1.2f);
            g.drawLine ({ inner.getTopLeft(), inner.getBottomRight() }, 1.2f);
            g.drawLine ({ inner.getTopRight(), inner.getBottomLeft() }, 1.2f);
        }

        // 7 Pulse shots.
        for (const auto& shot : maze.pulses)
        {
            if (! shot.active)
                continue;
            // A live shot is drawn as a short trail from the cell one step behind it, along its
            // heading, to the cell it now occupies.
            const auto h = static_cast<int> (shot.heading) & 3;
            const auto to = at ({ static_cast<float> (shot.at.x), static_cast<float> (shot.at.y) });
            const auto from = at ({ static_cast<float> (shot.at.x - stepX[h]), static_cast<float> (shot.at.y - stepY[h]) });
            g.setColour (theme.c1.withAlpha (0.14f));
            g.drawLine ({ from, to }, 0.25f * cell);
            g.setColour (theme.c1);
            g.drawLine ({ from, to }, 2.0f);
            g.setColour (valueText);
            g.fillEllipse (centredSquare (to, 4.0f));
        }

        // 8 Echoes.
        for (size_t e = 0; e < 2; ++e)
        {
            const auto origin = echoOrigins[e];
            const auto target = juce::Point<float> (static_cast<float> (maze.echoes[e].x), static_cast<float> (maze.echoes[e].y));
            // Each echo glides from `echoOrigins` toward its current cell by the same `k` as the
            // mouth, so all pieces move in step.
            const auto c = at (origin + (target - origin) * k);
            // While power is active, both echoes are drawn as translucent first-theme-colour
            // bodies; otherwise each echo has its own colour.
            const auto colour = maze.powerMs > 0 ? theme.c0.withAlpha (0.45f) : (e == 0 ? theme.c1 : lavender);
            const auto body = 0.64f * cell;
            g.setColour (colour.withMultipliedAlpha (0.08f));
            g.fillEllipse (centredSquare (c, 1.2f * cell));
            g.setGradientFill (juce::ColourGradient (colour.brighter (0.3f), c.translated (0.0f, -body / 2.0f), colour.darker (0.35f),
                                                     c.translated (0.0f, body / 2.0f), false));
            g.fillEllipse (centredSquare (c, body));
            g.setColour (echoCore.withAlpha (0.75f));
            g.fillEllipse (centredSquare (c, body).reduced (0.22f * body));
            juce::Path ring;
            ring.addEllipse (juce::Rectangle<float> (body, 0.34f * body).withCentre ({ 0.0f, 0.0f }));
            // The ring turns at 0.0008 rad per ms when animated. The second echo keeps a 0.9 rad
            // offset so the two rings never line up.
            const auto spin = animated ? static_cast<float> (animationClock * 0.0008) + (e == 1 ? 0.9f : 0.0f) : (e == 1 ? 0.9f : 0.0f);
            g.setColour (colour.withMultipliedAlpha (0.85f));
            g.strokePath (ring, juce::PathStrokeType (1.2f), juce::AffineTransform::rotation (spin).translated (c));
            g.setColour (valueText);
            g.fillEllipse (centredSquare (c, 3.0f));
        }

        // 9 The mouth.
        {
            const auto target = juce::Point<float> (static_cast<float> (maze.player.x), static_cast<float> (maze.player.y));
            const auto c = at (playerOrigin + (target - playerOrigin) * k);
            const auto area = centredSquare (c, cell).expanded (0.08f * cell);
            // An aura appears while Speed, Cloak or Power runs, tinted by the first active one in
            // the order cloak, speed, power.
            if (maze.speedMs > 0 || maze.cloakMs > 0 || maze.powerMs > 0)
            {
                const auto tint = maze.cloakMs > 0 ? theme.c0 : maze.speedMs > 0 ? amberColour : theme.c1;
                g.setColour (tint.withAlpha (0.035f));
                for (const auto grow : { 0.12f, 0.24f, 0.36f })
                    g.fillEllipse (area.expanded (grow * cell));
                g.setColour (tint.withAlpha (0.5f));
                g.drawEllipse (area.expanded (0.12f * cell), 1.0f);
            }
            // While moving, the mouth opens and closes once per step, since sin(kπ) peaks halfway
            // through. Otherwise it rests slightly open at 0.15.
            const auto openness = animated && moveAnimating ? std::sin (k * pi) : 0.15f;
            // Cloak fades the mouth most (0.36). The shield fades it slightly (0.84), but only
            // when no cloak is running.
            const auto opacity = maze.cloakMs > 0 ? 0.36f : maze.shieldMs > 0 ? 0.84f : 1.0f;
            drawBreakMouth (g, *mouthFrames, area, openness, facingAngle, opacity);
            if (live && maze.shieldMs > 0)
            {
                g.setColour (theme.c0.withAlpha (0.62f));
                g.drawEllipse (area, 1.4f);
            }
            // When the queued direction differs from the current heading, a chevron outside the
            // mouth shows the turn that will happen next.
            if (live && replayDirection != static_cast<int> (maze.direction))
            {
                g.setColour (theme.c0.withAlpha (0.88f));
                g.strokePath (chevron (c, static_cast<Direction> (replayDirection & 3), 0.46f * cell + 0.12f * cell, 0.12f * cell),
                              juce::PathStrokeType (1.7f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            }
        }

        // 10 Effects.
        if (live && animationClock - deathTime < 480.0 && animationClock >= deathTime)
        {
            // The death ring runs for 480 ms after `deathTime`; the `>=` test keeps a future time
            // from drawing. When animated, the inset goes from 0.18 to -0.10 of a cell so the ring
            // grows past the cell while fading. Static drawing holds a 0.11 inset.
            const auto f = static_cast<float> ((animationClock - deathTime) / 480.0);
            const auto inset = animated ? 0.18f - 0.28f * f : 0.11f;
            g.setColour (amberColour.withAlpha ((1.0f - f) * 0.85f));
            g.drawEllipse (centredSquare (at ({ static_cast<float> (deathCell.x), static_cast<float> (deathCell.y) }), cell)
                               .reduced (inset * cell),
                           2.0f);
        }
        // For 180 ms after a lip is eaten, a copy of it flies from its cell to the moving mouth
        // while shrinking to nothing. Seven sparks spread one cell outward from the lip's cell.
        if (animated && animationClock - lipTime < 180.0 && animationClock >= lipTime)
        {
            const auto f = static_cast<float> ((animationClock - lipTime) / 180.0);
            const auto from = at ({ static_cast<float> (lipCell.x), static_cast<float> (lipCell.y) });
            const auto target = juce::Point<float> (static_cast<float> (maze.player.x), static_cast<float> (maze.player.y));
            const auto mouth = at (playerOrigin + (target - playerOrigin) * k);
            if (lipsImage.isValid())
                g.drawImage (lipsImage, centredSquare (from + (mouth - from) * f, 0.48f * cell * (1.0f - f)),
                             juce::RectanglePlacement::centred);
            g.setColour (theme.c1.withAlpha (1.0f - f));
            for (int s = 0; s < 7; ++s)
            {
                // Sparks are evenly spaced at 1/7 of a full turn apart.
                const auto a = static_cast<float> (s) * 2.0f * pi / 7.0f;
                g.fillEllipse (centredSquare (from + juce::Point<float> (std::cos (a), std::sin (a)) * (f * cell), 2.4f));
            }
        }

        // 11 Level-clear card.
        if (maze.levelCleared && ! maze.paused && ! panelOpen())
        {
            // The level-clear card is shown only when the level is cleared, the game is not paused
            // and neither the records view nor the score panel is open.
            g.setColour (panelDark.withAlpha (0.82f));
            g.fillRect (arena);
            if (animate)
                for (int j = 0; j < 24; ++j)
                {
                    // Each of the 24 particles starts at its own fraction of the cycle.
                    // `clearElapsedMs` over `levelClearWaitMs` advances the phase, so each
                    // particle travels outward and fades once per wait period.
                    const auto phase = static_cast<float> (j) / 24.0f + static_cast<float> (clearElapsedMs / levelClearWaitMs);
                    const auto f = phase - std::floor (phase);
                    const auto a = 2.399963f * static_cast<float> (j);
                    const auto radius = 0.4f * arena.getWidth() * f;
                    g.setColour ((j % 2 == 1 ? theme.c1 : theme.c0).withAlpha ((1.0f - f) * 0.5f));
                    g.fillEllipse (centredSquare (arena.getCentre() + juce::Point<float> (std::cos (a), std::sin (a)) * radius, 4.0f));
                }
            // The card is up to 440 px wide, 10 px clear of each arena side, never below zero, and
            // centred in the arena.
            const auto card = juce::Rectangle<float> (std::max (std::min (arena.getWidth() - 20.0f, 440.0f), 0.0f), 220.0f)
                                  .withCentre (arena.getCentre());
            g.setGradientFill (juce::ColourGradient (theme.c0.darker (0.8f), card.getTopLeft(), cardFill, card.getBottomLeft(), false));
            g.fillRoundedRectangle (card, 15.0f);
            g.setColour (theme.c0.withAlpha (0.55f));
            g.drawRoundedRectangle (card, 15.0f, 1.0f);
            const auto texts = gameClearCard (maze);
            const auto y = card.getY();
            text (g, texts[0], { card.getX(), y + 18.0f, card.getWidth(), 18.0f }, 11.0f, theme.c0, juce::Justification::centred);
            text (g, texts[1], { card.getX(), y + 38.0f, card.getWidth(), 36.0f }, 27.0f, valueText, juce::Justification::centred);
            text (g, texts[2], { card.getX(), y + 78.0f, card.getWidth(), 24.0f }, 16.0f, theme.c1, juce::Justification::centred);
            text (g, texts[3], { card.getX(), y + 106.0f, card.getWidth(), 20.0f }, 12.0f, labelText, juce::Justification::centred);
        }

        // 12 Status card.
        if ((waitingForStart || maze.paused || maze.gameOver) && ! panelOpen())
        {
            // A lighter dim than the clear card uses, with a card capped at 126 px tall and 8 px
            // clear of the arena top and bottom.
            g.setColour (panelDark.withAlpha (0.55f));
            g.fillRect (arena);
            const auto card = juce::Rectangle<float> (std::max (std::min (arena.getWidth() - 20.0f, 440.0f), 0.0f),
                                                      std::max (std::min (arena.getHeight() - 16.0f, 126.0f), 0.0f))
                                  .withCentre (arena.getCentre());
            g.setColour (cardFill);
            g.fillRoundedRectangle (card, 11.0f);
            g.setColour (frameLine);
            g.drawRoundedRectangle (card, 11.0f, 1.0f);
            const auto texts = gameStatusCard (waitingForStart, maze.gameOver);
            text (g, texts[0], { card.getX(), card.getY() + 14.0f, card.getWidth(), 32.0f }, 23.0f, valueText,
                  juce::Justification::centred);
            text (g, texts[1], { card.getX() + 8.0f, card.getY() + 52.0f, card.getWidth() - 16.0f, 20.0f }, 13.0f, labelText,
                  juce::Justification::centred);
            // Only the ready card has a start hint, drawn in the theme colour below the main line.
            if (texts[2].isNotEmpty())
                text (g, texts[2], { card.getX() + 8.0f, card.getY() + 80.0f, card.getWidth() - 16.0f, 20.0f }, 12.0f, theme.c0,
                      juce::Justification::centred);
        }
    }

    // 13 The records view and the score panel.
    if (recordsVisible)
        drawRecords (g, theme);
    // The score panel is drawn after the records view, so it sits on top if both are open.
    if (scoreEntry)
        drawScorePanel (g, theme);

    // 14 Text lines.
    const auto lineWidth = std::max (W - 114.0f, 0.0f);
    // The online message takes precedence over the local records message; nothing is drawn when
    // both are empty.
    const auto status = onlineMessage.isNotEmpty() ? onlineMessage : records.message;
    if (status.isNotEmpty())
        text (g, status, { 114.0f, H - 104.0f, lineWidth, 16.0f }, 10.0f, amberColour, juce::Justification::centredLeft);
    // The lip count and progress bar are drawn just below the arena frame, independent of the
    // fixed text lines measured from the page bottom.
    drawRunProgress (g, theme.c0);
    const auto state = gameStateLine (maze, waitingForStart);
    // With no timers or stocks running, the pickup legend takes the state line's place.
    if (state.isNotEmpty())
        text (g, state, { 114.0f, H - 127.0f, lineWidth, 16.0f }, 10.0f, theme.c0, juce::Justification::centredLeft);
    else
        text (g, "Collect: lightning = Speed / eye = Cloak / target = Pulse / grid = Block", { 114.0f, H - 127.0f, lineWidth, 16.0f },
              10.0f, labelText, juce::Justification::centredLeft);
    // The key hint sits 23 px above the bottom, indented 114 px like the lines above it.
    text (g, "ARROWS / WASD   MOVE    SPACE   EQUIPMENT    P   PAUSE    ESC   CLOSE", { 114.0f, H - 23.0f, lineWidth, 18.0f }, 11.0f,
          labelText, juce::Justification::centredLeft);
}
} // namespace talvery::ui
