// The Voice Chase page's drawing: level themes, card texts, the cached arena,
// the mouth frames and their morph, and reference images of the run states.
#include "editor/GamePage.h"

#include <TalveryBrand.h>

#include <algorithm>

namespace talvery
{
namespace
{
using ui::BreakMaze;
using Direction = BreakMaze::Direction;
using test::GamePage;
namespace breakMouth = ui::breakMouth;

// Backdrop fill colour; the run-progress test looks for ink against this colour, so anything
// painted in it counts as empty.
const juce::Colour backdropColour { 0xFF0E171D };

// The page over a plain panel, as the overlay shows it.
struct Backdrop : juce::Component
{
    // Takes the page's bounds and then holds the page as a child, so painting the panel paints the
    // page over the plain fill.
    explicit Backdrop (juce::Component& page)
    {
        setBounds (page.getBounds());
        addAndMakeVisible (page);
    }
    // Detaches the page before the panel is destroyed, so the page is not left with this
    // short-lived panel as its parent.
    ~Backdrop() override { removeAllChildren(); }
    void paint (juce::Graphics& g) override { g.fillAll (backdropColour); }
};

// Wraps the game in a Backdrop on the stack and renders that; the page is released again when the
// backdrop goes out of scope at return.
juce::Image snapshot (GamePage& page)
{
    Backdrop backdrop (page.game);
    return test::paint (backdrop);
}

// The embedded mouth sheet, loaded through the image cache; the pose test expects 384 by 128,
// three 128-pixel squares side by side.
juce::Image brandSheet()
{
    return juce::ImageCache::getFromMemory (TalveryBrand::voicechasemouthv1_png, TalveryBrand::voicechasemouthv1_pngSize);
}

// Splits each packed ARGB pixel into four 8-bit fields by shifting 0, 8, 16 and 24, and fails on
// the first field that differs by more than tolerance. Only the first rows rows and a's width are
// scanned. For example, tolerance 1 accepts 0x80 against 0x81 but not against 0x82.
bool samePixels (const juce::Image& a, const juce::Image& b, int rows, int tolerance)
{
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y).getARGB();
            const auto q = b.getPixelAt (x, y).getARGB();
            for (int shift = 0; shift < 32; shift += 8)
                if (std::abs (static_cast<int> ((p >> shift) & 0xff) - static_cast<int> ((q >> shift) & 0xff)) > tolerance)
                    return false;
        }
    return true;
}

// Level 11 returning to the first name shows the ten-level cycle; level 0 and level -5 both give
// the first theme.
TEST (BreakGameDrawing, ThemesRepeatEveryTenLevels)
{
    EXPECT_STREQ (ui::gameTheme (10).name, "OBSIDIAN RETURN");
    EXPECT_STREQ (ui::gameTheme (11).name, "OPAL OVERTURE");
    EXPECT_STREQ (ui::gameTheme (0).name, "OPAL OVERTURE") << "levels below 1 read as 1";
    EXPECT_STREQ (ui::gameTheme (-5).name, "OPAL OVERTURE");
    // c2 is the colour that the arena test expects to find in open cells.
    EXPECT_EQ (ui::gameTheme (10).c2, juce::Colour (0xFF14222A));

    // Counting distinct names proves that levels 1 to 10 give ten different themes, and each of
    // them recurs ten levels later.
    juce::StringArray names;
    for (int level = 1; level <= 10; ++level)
    {
        names.addIfNotAlreadyThere (ui::gameTheme (level).name);
        EXPECT_STREQ (ui::gameTheme (level + 10).name, ui::gameTheme (level).name);
    }
    EXPECT_EQ (names.size(), 10);
}

TEST (BreakGameDrawing, CardAndLineTexts)
{
    BreakMaze maze;
    maze.level = 10;
    maze.clearBonus = 2500;
    const auto card = ui::gameClearCard (maze);
    EXPECT_EQ (card[0], "BEAUTIFUL RUN");
    EXPECT_EQ (card[1], "LEVEL 10 COMPLETE");
    EXPECT_EQ (card[2], "+2500 BONUS POINTS");
    // Level 10 names its successor, level 11, whose theme wraps back to the first name.
    EXPECT_EQ (card[3], "Next: OPAL OVERTURE / new maze");

    // Doors come in pairs: no doors reads NO DOORS, and four doors read PAIRED DOORS 2.
    EXPECT_EQ (ui::gameTitleLine (maze), "VOICE CHASE   /   OBSIDIAN RETURN   /   NO DOORS");
    maze.doorCount = 4;
    EXPECT_EQ (ui::gameTitleLine (maze), "VOICE CHASE   /   OBSIDIAN RETURN   /   PAIRED DOORS 2");

    // The flag pairs select cards: (true, false) gives the waiting card, (false, true) the
    // finished run, and (false, false) the paused card, whose third line is empty.
    EXPECT_EQ (ui::gameStatusCard (true, false)[0], "READY");
    EXPECT_EQ (ui::gameStatusCard (true, false)[2], "Press Enter or a direction to start.");
    EXPECT_EQ (ui::gameStatusCard (false, true)[0], "RUN COMPLETE");
    EXPECT_EQ (ui::gameStatusCard (false, true)[1], "New game starts another round.");
    EXPECT_EQ (ui::gameStatusCard (false, false)[1], "Press Enter or P to resume.");
    EXPECT_TRUE (ui::gameStatusCard (false, false)[2].isEmpty());

    // Times round up to whole seconds; the shield is not shown before the start.
    BreakMaze state;
    // 4900 ms rounds up to 5 s, 1960 ms to 2 s, and a single millisecond to 1 s; every item ends
    // with three spaces, the last one included.
    state.powerMs = 4900;
    state.shieldMs = 1960;
    state.speedMs = 1;
    state.pulseShots = 7;
    EXPECT_EQ (ui::gameStateLine (state, false), "POWER 5s   SHIELD 2s   SPEED 1s   PULSE 7   ");
    EXPECT_EQ (ui::gameStateLine (state, true), "POWER 5s   SPEED 1s   PULSE 7   ");
    BreakMaze quiet;
    // With the shield cleared, only the cloak timer and the barrier stock remain; the stock is
    // labelled BLOCK.
    quiet.shieldMs = 0;
    quiet.cloakMs = 6000;
    quiet.barrierStock = 2;
    EXPECT_EQ (ui::gameStateLine (quiet, false), "CLOAK 6s   BLOCK 2   ");
    quiet.cloakMs = 0;
    quiet.barrierStock = 0;
    // With every timer and stock at zero, the line is empty rather than a run of spaces.
    EXPECT_TRUE (ui::gameStateLine (quiet, false).isEmpty());
}

// For each level the maze is regenerated and the cached arena rebuilt; the image width is the
// float arena width rounded up.
TEST (BreakGameDrawing, TheArenaImageShowsTheLevelsBackgroundInOpenCells)
{
    for (const int level : { 1, 4, 10 })
    {
        SCOPED_TRACE (level);
        GamePage page;
        page.game.maze.level = level;
        page.game.maze.newLevel();
        page.game.restartVisuals();
        const auto& image = page.game.arenaImage;
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), static_cast<int> (std::ceil (page.game.arena.getWidth())));

        // The arena is 19 cells wide. The sample is cell (1,1) with a quarter cell trimmed from
        // each side, so it stays off the cell's edges. For example, an arena 380 wide gives a cell
        // of 20 and a sample square from 25 to 35 on both axes.
        const auto cell = page.game.arena.getWidth() / 19.0f;
        const auto centre = juce::Rectangle<float> (cell, cell, cell, cell).reduced (cell / 4.0f).toNearestInt();
        std::array<std::vector<int>, 3> channels;
        for (int y = centre.getY(); y < centre.getBottom(); ++y)
            for (int x = centre.getX(); x < centre.getRight(); ++x)
            {
                const auto p = image.getPixelAt (x, y);
                channels[0].push_back (p.getRed());
                channels[1].push_back (p.getGreen());
                channels[2].push_back (p.getBlue());
            }
        const auto c2 = ui::gameTheme (level).c2;
        const int expected[] { c2.getRed(), c2.getGreen(), c2.getBlue() };
        // nth_element puts each channel's median in the middle slot, so a few pixels of other ink
        // in the sample cannot move it; it must be within 4 of the theme colour.
        for (size_t c = 0; c < 3; ++c)
        {
            auto& v = channels[c];
            std::nth_element (v.begin(), v.begin() + static_cast<long> (v.size() / 2), v.end());
            EXPECT_NEAR (v[v.size() / 2], expected[c], 4) << "channel " << c;
        }

        // A wall cell is lighter than the open cell beside it.
        const auto wall = image.getPixelAt (static_cast<int> (cell * 2.5f), static_cast<int> (cell * 2.5f));
        EXPECT_GT (wall.getBrightness(), image.getPixelAt (static_cast<int> (cell * 1.5f), static_cast<int> (cell * 1.5f)).getBrightness())
            << "cell (2,2) is a wall on every level";
    }
}

TEST (BreakGameDrawing, TheLipsCacheHoldsLipsAndLosesEatenOnes)
{
    GamePage page;
    auto& game = page.game;
    const auto cell = game.arena.getWidth() / 19.0f;
    // Cell rectangles carry no arena offset, because collectiblesImage coordinates start at the
    // arena's corner.
    const auto square = [cell] (int x, int y) {
        return juce::Rectangle<float> (static_cast<float> (x) * cell, static_cast<float> (y) * cell, cell, cell)
            .getSmallestIntegerContainer();
    };
    // Counts pixels with any alpha, so any drawn ink counts, however faint.
    const auto inked = [&game] (juce::Rectangle<int> r) {
        return test::countPixels (game.collectiblesImage.getClippedImage (r), [] (juce::Colour c) { return c.getAlpha() > 0; });
    };

    // Lips are drawn, pickups are found and left to paint, walls stay clear.
    EXPECT_GT (inked (square (2, 1)), 0);
    EXPECT_GT (inked (square (17, 1)), inked (square (16, 1))) << "a power lip is drawn larger";
    EXPECT_EQ (inked (square (2, 2)), 0) << "a wall";
    // pickupCells is indexed by kind minus one, for kinds 1 to 4; each cell holds that kind in
    // maze.items yet has no ink in the cache.
    for (int kind = 1; kind <= 4; ++kind)
    {
        const auto p = game.pickupCells[static_cast<size_t> (kind - 1)];
        EXPECT_EQ (game.maze.items[static_cast<size_t> (BreakMaze::cellIndex (p.x, p.y))], kind);
        EXPECT_EQ (inked (square (p.x, p.y)), 0) << "kind " << kind;
    }

    // One step from the start at (1,1) eats the lip at (2,1): only that lip's ink goes, lipCell
    // records it, and the move animation starts from the old cell.
    page.start();
    page.step();
    ASSERT_TRUE (game.maze.lipEaten);
    EXPECT_EQ (inked (square (2, 1)), 0) << "the eaten lip is erased";
    EXPECT_GT (inked (square (3, 1)), 0);
    EXPECT_EQ (game.lipCell, (BreakMaze::Point { 2, 1 }));
    EXPECT_TRUE (game.moveAnimating);
    EXPECT_EQ (game.playerOrigin, juce::Point<float> (1.0f, 1.0f));
}

// The strip checked sits 6 pixels below the arena, 16 tall and as wide as the arena. A page 140
// wide gives an arena under 150 with no ink there; a page 160 wide gives an arena of at least 150
// with ink.
TEST (BreakGameDrawing, TheRunProgressNeedsAnArenaOf150Pixels)
{
    for (const auto& [width, drawn] : { std::pair { 140, false }, std::pair { 160, true } })
    {
        SCOPED_TRACE (width);
        GamePage page (false, width, 800);
        page.start();
        const auto image = snapshot (page);
        const auto& arena = page.game.arena;
        EXPECT_EQ (arena.getWidth() >= 150.0f, drawn);
        const auto strip = juce::Rectangle<float> (arena.getX(), arena.getBottom() + 6.0f, arena.getWidth(), 16.0f).toNearestInt();
        const auto ink = test::inkBounds (image.getClippedImage (strip), backdropColour);
        EXPECT_EQ (! ink.isEmpty(), drawn) << ink.toString();
    }
}

// The sheet is converted to ARGB so its pixels compare field by field with the frames.
TEST (BreakGameDrawing, ThePoseFramesAreTheSheetsCrops)
{
    const auto sheet = brandSheet().convertedToFormat (juce::Image::ARGB);
    ASSERT_EQ (sheet.getWidth(), 384);
    ASSERT_EQ (sheet.getHeight(), 128);
    // Frames run 12 per pose, so poses 0 to 2 sit at indices 0, 12 and 24. Each must equal its
    // 128-pixel crop at x = pose × 128 exactly, with tolerance 0.
    const auto& frames = breakMouth::expressions();
    for (int pose = 0; pose < 3; ++pose)
    {
        SCOPED_TRACE (pose);
        const auto& frame = frames[static_cast<size_t> (pose * 12)];
        ASSERT_EQ (frame.getBounds(), juce::Rectangle<int> (0, 0, 128, 128));
        EXPECT_EQ (frame.getFormat(), juce::Image::ARGB);
        EXPECT_TRUE (samePixels (frame, sheet.getClippedImage ({ pose * 128, 0, 128, 128 }), 128, 0));
    }
    // Every entry is valid, the in-between frames as well as the poses.
    for (const auto& frame : frames)
        EXPECT_TRUE (frame.isValid());
    // The poses differ, so the frames between them do too.
    EXPECT_FALSE (samePixels (frames[0], frames[6], 128, 1));
    EXPECT_FALSE (samePixels (frames[6], frames[12], 128, 1));
}

TEST (BreakGameDrawing, MorphBlendsThePacked32BitPixels)
{
    // A 128-square image filled with one colour, so every pixel of the morph should equal the
    // colour interpolated by t, within 1 per channel.
    const auto uniform = [] (juce::Colour colour) {
        juce::Image image (juce::Image::ARGB, 128, 128, false);
        image.clear (image.getBounds(), colour);
        return image;
    };
    const auto a = juce::Colour (0xFF204060);
    const auto b = juce::Colour (0xFFE0C0A0);
    // Both segments are tried; on uniform inputs they must give the same blend.
    for (const unsigned long segment : { 0ul, 1ul })
        for (const float t : { 0.0f, 0.25f, 0.5f, 1.0f })
        {
            SCOPED_TRACE (testing::Message() << "segment " << segment << ", t " << t);
            const auto out = breakMouth::morph (uniform (a), uniform (b), segment, t);
            ASSERT_EQ (out.getBounds(), juce::Rectangle<int> (0, 0, 128, 128));
            const auto expected = uniform (a.interpolatedWith (b, t));
            EXPECT_TRUE (samePixels (out, expected, 128, 1));
        }

    // At the ends the morph gives its inputs back (rows 0-126; row 127 is
    // always read between rows 126 and 127).
    const auto& frames = breakMouth::expressions();
    // Only 127 rows are compared, for the reason given in the comment above.
    EXPECT_TRUE (samePixels (breakMouth::morph (frames[0], frames[12], 0, 0.0f), frames[0], 127, 1));
    EXPECT_TRUE (samePixels (breakMouth::morph (frames[0], frames[12], 0, 1.0f), frames[12], 127, 1));
    EXPECT_TRUE (samePixels (breakMouth::morph (frames[12], frames[24], 1, 0.0f), frames[12], 127, 1));
    EXPECT_TRUE (samePixels (breakMouth::morph (frames[12], frames[24], 1, 1.0f), frames[24], 127, 1));
}

TEST (BreakGameDrawing, ASheetOfAnotherSizeDrawsNoMouthButEverythingElse)
{
    // The sheet drawn into a canvas one column short of 384 makes expressions return frames that
    // are all invalid.
    juce::Image narrow (juce::Image::ARGB, 383, 128, true);
    {
        juce::Graphics g (narrow);
        g.drawImageAt (brandSheet(), 0, 0);
    }
    const auto frames = breakMouth::expressions (narrow);
    for (const auto& frame : frames)
        EXPECT_FALSE (frame.isValid());

    GamePage page;
    const auto withMouth = snapshot (page);
    // frames is declared before page, so it outlives the pointer the game holds.
    page.game.mouthFrames = &frames;
    const auto without = snapshot (page);

    // The mouth box is cell (1,1) in page coordinates, grown by a tenth of a cell on each side; a
    // cell of 20 gives 2 pixels per side, 24 in all.
    const auto cell = page.game.arena.getWidth() / 19.0f;
    const auto mouth = juce::Rectangle<float> (page.game.arena.getX() + cell, page.game.arena.getY() + cell, cell, cell)
                           .expanded (0.1f * cell)
                           .getSmallestIntegerContainer();
    EXPECT_GT (test::countDifferences (withMouth.getClippedImage (mouth), without.getClippedImage (mouth)), 0);
    // Clearing the box on copies of both snapshots must leave identical images, proving the frames
    // affect nothing outside it.
    juce::Image outside = without.createCopy();
    juce::Image reference = withMouth.createCopy();
    outside.clear (mouth);
    reference.clear (mouth);
    EXPECT_EQ (test::countDifferences (outside, reference), 0) << "only the mouth is missing";
}

TEST (BreakGameDrawing, WithoutAnimationsTheClockChangesNothing)
{
    for (const bool animate : { false, true })
    {
        SCOPED_TRACE (animate);
        GamePage page (animate);
        // Level 2 of the documented seed has doors and pickups, all of which pulse.
        page.game.maze.restart (BreakMaze::defaultSeed);
        page.game.maze.level = 2;
        page.game.maze.newLevel();
        page.game.restartVisuals();
        page.start();
        // Both clocks are fixed, so the two snapshots differ only in lastAdvanceTime, 1000 against
        // 1777 ms.
        page.game.lastStepTime = 0.0;
        page.game.lastAdvanceTime = 1000.0;
        const auto early = snapshot (page);
        page.game.lastAdvanceTime = 1777.0;
        const auto late = snapshot (page);
        EXPECT_EQ (test::countDifferences (early, late) == 0, ! animate);
    }
}

TEST (BreakGameDrawing, ReferenceImagesOfTheRunStates)
{
    // Each case below sets up a fresh page and compares its snapshot with the reference image of
    // the same name.
    test::ScopedSkin skin (0);
    struct Case
    {
        const char* name;
        std::function<void (GamePage&)> setUp;
    };
    const Case cases[] {
        { "game-ready", [] (GamePage&) {} },
        { "game-paused", [] (GamePage& p) {
              p.start();
              for (int i = 0; i < 12; ++i)
                  p.step();
              p.game.setPaused (true);
          } },
        { "game-run-complete", [] (GamePage& p) {
              p.start();
              for (int i = 0; i < 6; ++i)
                  p.step();
              // On the last life with no shield, echo 0 is placed on the cell ahead, or on the
              // player when that way is closed. The next step is then a hit that ends the run,
              // which the assertion confirms.
              p.game.maze.lives = 1;
              p.game.maze.shieldMs = 0;
              auto& maze = p.game.maze;
              const auto ahead = maze.route (maze.player, maze.direction);
              maze.echoes[0] = ahead.open ? ahead.to : maze.player;
              maze.echoClockMs = 0;
              p.step();
              ASSERT_TRUE (p.game.maze.gameOver);
          } },
        { "game-records", [] (GamePage& p) {
              p.game.records.current = { { 4210, 7, {}, "Ann" }, { 1200, 3, {}, "Bo_2" }, { 990, 2, {}, "C.J" },
                                         { 40, 1, {}, "Dee" } };
              p.game.setRecordsVisible (true);
          } },
        { "game-level-clear", [] (GamePage& p) {
              p.start();
              auto& maze = p.game.maze;
              maze.level = 10;
              maze.newLevel();
              p.game.restartVisuals();
              // Only the cell the player is about to enter keeps a lip, with the count set to
              // match. One step clears the level, and advancing 1200 ms draws the clear card
              // partway through its wait.
              maze.lips.fill (false);
              const auto ahead = maze.route (maze.player, maze.direction).to;
              maze.lips[static_cast<size_t> (BreakMaze::cellIndex (ahead.x, ahead.y))] = true;
              maze.lipsLeft = 1;
              p.step();
              ASSERT_TRUE (maze.levelCleared);
              p.game.advance (p.game.lastAdvanceTime + 1200.0);
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GamePage page;
        c.setUp (page);
        EXPECT_TRUE (test::matchesReference (snapshot (page), c.name));
    }
}
} // namespace
} // namespace talvery
