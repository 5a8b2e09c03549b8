// The Voice Chase page's run flow without a desktop: keys, steps and their
// timing, the replay, the level-clear wait and the sound effect of each step.
#include "editor/GamePage.h"
#include "support/MazeReplay.h"

#include <functional>

namespace talvery
{
namespace
{
using ui::BreakMaze;
using Direction = BreakMaze::Direction;
using test::GamePage;

// One row of the key table: the key, the setup before the press, whether keyPressed should report
// the key as taken, and a check that also receives how many times toggleFullscreen ran.
struct KeyCase
{
    const char* what;
    juce::KeyPress key;
    std::function<void (GamePage&)> setUp;
    bool taken;
    std::function<void (const GamePage&, int toggles)> check;
};

// A direction must both set wantedDirection and end the wait for start; turning alone is not
// enough.
void turnedTo (Direction d, const GamePage& page)
{
    EXPECT_EQ (page.game.maze.wantedDirection, d);
    EXPECT_FALSE (page.game.waitingForStart) << "the first direction starts the run";
}

TEST (BreakGameKeys, TakesMovesAndRunKeysAndLeavesTheRest)
{
    using KP = juce::KeyPress;
    const auto nothing = [] (GamePage&) {};
    const auto running = [] (GamePage& p) { p.start(); };
    const auto scorePanel = [] (GamePage& p) { p.game.scoreEntry = true; };
    const auto fullscreen = [] (GamePage& p) { p.game.setFullscreenPresentation (true); };
    const auto stillWaiting = [] (const GamePage& p, int) { EXPECT_TRUE (p.game.waitingForStart); };
    const auto noToggle = [] (const GamePage&, int toggles) { EXPECT_EQ (toggles, 0); };
    const auto oneToggle = [] (const GamePage&, int toggles) { EXPECT_EQ (toggles, 1); };
    const auto left = [] (const GamePage& p, int) { turnedTo (Direction::left, p); };
    const auto right = [] (const GamePage& p, int) { turnedTo (Direction::right, p); };
    const auto up = [] (const GamePage& p, int) { turnedTo (Direction::up, p); };
    const auto down = [] (const GamePage& p, int) { turnedTo (Direction::down, p); };

    // Letters in either case and the arrows map A left, D right, W up and S down. Shift is
    // accepted, but Ctrl, Alt or Command with an arrow is refused and the run keeps waiting. With
    // the score panel open, moves and Enter are refused, while F11, and Escape in full screen,
    // still toggle.
    const KeyCase cases[] {
        { "A", KP ('A'), nothing, true, left },
        { "a", KP ('a'), nothing, true, left },
        { "Left", KP (KP::leftKey), nothing, true, left },
        { "D", KP ('D'), nothing, true, right },
        { "Right", KP (KP::rightKey), nothing, true, right },
        { "W", KP ('W'), nothing, true, up },
        { "w", KP ('w'), nothing, true, up },
        { "Up", KP (KP::upKey), nothing, true, up },
        { "S", KP ('S'), nothing, true, down },
        { "s", KP ('s'), nothing, true, down },
        { "Down", KP (KP::downKey), nothing, true, down },
        { "Shift+a", KP ('a', juce::ModifierKeys::shiftModifier, 'A'), nothing, true, left },
        { "Ctrl+Left", KP (KP::leftKey, juce::ModifierKeys::ctrlModifier, 0), nothing, false, stillWaiting },
        { "Alt+Left", KP (KP::leftKey, juce::ModifierKeys::altModifier, 0), nothing, false, stillWaiting },
        { "Command+Up", KP (KP::upKey, juce::ModifierKeys::commandModifier, 0), nothing, false, stillWaiting },
        { "x", KP ('x'), nothing, false, stillWaiting },
        { "a with the score panel open", KP ('a'), scorePanel, false, stillWaiting },
        { "Enter with the score panel open", KP (KP::returnKey), scorePanel, false, stillWaiting },
        { "F11 with the score panel open", KP (KP::F11Key), scorePanel, true, oneToggle },
        { "Escape in full screen with the score panel open", KP (KP::escapeKey),
          [] (GamePage& p) { p.game.scoreEntry = true; p.game.setFullscreenPresentation (true); }, true, oneToggle },
        { "Enter on a fresh run starts it heading right", KP (KP::returnKey), nothing, true,
          [] (const GamePage& p, int) {
              turnedTo (Direction::right, p);
              EXPECT_EQ (p.game.maze.direction, Direction::right);
          } },
        { "Space on a fresh run starts it", KP (KP::spaceKey), nothing, true, right },
        { "Enter while running", KP (KP::returnKey), running, false,
          [] (const GamePage& p, int) { EXPECT_FALSE (p.game.maze.paused); } },
        { "Space while running uses the equipment", KP (KP::spaceKey), running, true,
          [] (const GamePage& p, int) { EXPECT_TRUE (p.game.equipmentPressed); } },
        { "P while running pauses", KP ('p'), running, true, [] (const GamePage& p, int) { EXPECT_TRUE (p.game.maze.paused); } },
        { "Enter while paused resumes", KP (KP::returnKey), [] (GamePage& p) { p.start(); p.game.setPaused (true); }, true,
          [] (const GamePage& p, int) { EXPECT_FALSE (p.game.maze.paused); } },
        { "Enter with the records open", KP (KP::returnKey), [] (GamePage& p) { p.game.recordsVisible = true; }, true,
          stillWaiting },
        { "P while waiting closes the records", KP ('P'), [] (GamePage& p) { p.game.recordsVisible = true; }, true,
          [] (const GamePage& p, int) {
              EXPECT_FALSE (p.game.recordsVisible);
              EXPECT_TRUE (p.game.waitingForStart);
          } },
        { "F11", KP (KP::F11Key), nothing, true, oneToggle },
        { "Escape in the overlay is the host's", KP (KP::escapeKey), nothing, false, noToggle },
        { "Escape in full screen", KP (KP::escapeKey), fullscreen, true, oneToggle },
    };

    // Every case gets a fresh page whose toggleFullscreen only counts calls, so a check sees just
    // the toggles caused by its one key.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        GamePage page;
        int toggles = 0;
        page.game.toggleFullscreen = [&toggles] { ++toggles; };
        c.setUp (page);
        EXPECT_EQ (page.game.keyPressed (c.key), c.taken);
        c.check (page, toggles);
    }
}

TEST (BreakGameFlow, StepsComeAtTheLevelsIntervalAndPauseStopsThem)
{
    struct Case
    {
        int level;
        int speedMs;
        int interval;
    };
    // Level 1 steps every 140 ms and level 5 every 120; levels 12 and 40 both give 85, so the
    // interval stops falling by level 12. A running speed timer gives two thirds of the plain
    // interval rounded down: 140 becomes 93 and 85 becomes 56.
    for (const auto& c : { Case { 1, 0, 140 }, Case { 1, 5000, 93 }, Case { 5, 0, 120 }, Case { 12, 0, 85 },
                           Case { 40, 0, 85 }, Case { 40, 3000, 56 } })
    {
        SCOPED_TRACE (testing::Message() << "level " << c.level << ", speed " << c.speedMs);
        GamePage page;
        page.game.maze.level = c.level;
        page.start();
        page.game.maze.speedMs = c.speedMs;
        EXPECT_EQ (page.game.stepInterval(), c.interval);

        // Advancing to one millisecond short records nothing. Advancing to exactly the interval
        // records one replay character and moves lastStepTime to that time.
        const auto started = page.game.lastStepTime;
        page.game.advance (started + c.interval - 1);
        EXPECT_TRUE (page.game.replay.empty()) << "no step before the interval";
        page.game.advance (started + c.interval);
        EXPECT_EQ (page.game.replay.size(), 1u);
        EXPECT_EQ (page.game.lastStepTime, started + c.interval);
    }

    GamePage page;
    page.start();
    page.step();
    page.game.setPaused (true);
    // The maze is copied before the 10-second advance, so equality proves the pause froze all maze
    // state, not just the replay.
    const auto maze = page.game.maze;
    page.game.advance (page.game.lastStepTime + 10000.0);
    EXPECT_EQ (page.game.replay.size(), 1u) << "a paused run records nothing";
    EXPECT_TRUE (page.game.maze == maze);
}

TEST (BreakGameFlow, TheReplayRecordsEveryStepAndReplaysToThePagesMaze)
{
    GamePage page;
    page.start();

    // First step: up with the equipment.
    page.game.keyPressed (juce::KeyPress ('w'));
    page.game.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey));
    page.step();
    ASSERT_EQ (page.game.replay, "6");
    EXPECT_FALSE (page.game.equipmentPressed) << "a step consumes the equipment press";

    // A few hundred steps of changing keys, deaths included.
    juce::Random random (7);
    const juce::KeyPress moves[] { juce::KeyPress ('a'), juce::KeyPress ('d'), juce::KeyPress ('w'), juce::KeyPress ('s') };
    for (int i = 0; i < 400 && ! page.game.maze.gameOver && ! page.game.maze.levelCleared; ++i)
    {
        if (random.nextInt (4) == 0)
            page.game.keyPressed (moves[random.nextInt (4)]);
        if (random.nextInt (9) == 0)
        {
            page.game.maze.equipment = BreakMaze::pulse;
            page.game.maze.pulseShots = 3;
            page.game.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey));
        }
        // Direction and press are read before the step, because the step consumes the equipment
        // press.
        const auto before = page.game.replay.size();
        const auto wanted = page.game.replayDirection;
        const auto equipment = page.game.equipmentPressed;
        page.step();
        ASSERT_EQ (page.game.replay.size(), before + 1);
        EXPECT_EQ (page.game.replay.back(), static_cast<char> ('0' + wanted + (equipment ? 4 : 0)));
    }

    // The stocks above were set by hand, which no replay can know; a run
    // played by keys alone replays to the page's maze.
    GamePage clean;
    clean.start();
    // A run of keys alone, seeded with 11, must reach more than 100 steps; replaying it from
    // GamePage::seed must reproduce the page's maze exactly.
    juce::Random again (11);
    for (int i = 0; i < 600 && ! clean.game.maze.gameOver && ! clean.game.maze.levelCleared; ++i)
    {
        if (again.nextInt (3) == 0)
            clean.game.keyPressed (moves[again.nextInt (4)]);
        if (again.nextInt (7) == 0)
            clean.game.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey));
        clean.step();
    }
    ASSERT_GT (clean.game.replay.size(), 100u);
    EXPECT_TRUE (test::playReplay (GamePage::seed, clean.game.replay) == clean.game.maze);
}

TEST (BreakGameFlow, AtTheReplayLimitAnOrdinaryRunPlaysOnAndARankedRunEnds)
{
    GamePage ordinary;
    ordinary.start();
    // The replay is filled to replayLimit. An ordinary run still steps and changes the maze, but
    // nothing more is recorded.
    ordinary.game.replay.assign (ui::BreakGame::replayLimit, '1');
    const auto before = ordinary.game.maze;
    ordinary.step();
    EXPECT_EQ (ordinary.game.replay.size(), static_cast<size_t> (ui::BreakGame::replayLimit));
    EXPECT_FALSE (ordinary.game.maze == before) << "the run plays on";
    EXPECT_FALSE (ordinary.game.maze.gameOver);
    EXPECT_FALSE (ordinary.game.onlineRun);
    EXPECT_FALSE (ordinary.game.scoreEntry);

    GamePage ranked;
    ranked.start();
    ranked.game.replay.assign (ui::BreakGame::replayLimit, '1');
    // A ranked run with a score refuses the step at the limit. It ends the run, sets the message
    // and opens the score panel.
    ranked.game.onlineRun = true;
    ranked.game.maze.score = 40;
    const auto player = ranked.game.maze.player;
    ranked.step();
    EXPECT_TRUE (ranked.game.maze.gameOver);
    EXPECT_EQ (ranked.game.maze.player, player) << "the step itself does not happen";
    EXPECT_EQ (ranked.game.onlineMessage, "Ranked run complete: replay limit reached.");
    EXPECT_TRUE (ranked.game.scoreEntry) << "the score panel opens";
    EXPECT_EQ (ranked.game.replay.size(), static_cast<size_t> (ui::BreakGame::replayLimit));
}
} // namespace
} // namespace talvery

namespace talvery
{
namespace
{
using ui::BreakMaze;
using Direction = BreakMaze::Direction;
using test::GamePage;

// Leaves one lip on the level-1 board, right of the start, so the next step clears it.
void lastLipAhead (GamePage& page)
{
    auto& maze = page.game.maze;
    maze.lips.fill (false);
    maze.lips[static_cast<size_t> (BreakMaze::cellIndex (2, 1))] = true;
    // lipsLeft is a separate field from the lips array, so it is set to match the one lip left.
    maze.lipsLeft = 1;
}

TEST (BreakGameFlow, TheNextLevelWaitsForTheClearScreen)
{
    GamePage page;
    page.start();
    lastLipAhead (page);
    page.step();
    auto& game = page.game;
    ASSERT_TRUE (game.maze.levelCleared);
    // The clear wait starts at zero, with the button shown but disabled.
    EXPECT_EQ (game.clearElapsedMs, 0.0);
    EXPECT_TRUE (game.nextButton.isVisible());
    EXPECT_FALSE (game.nextButton.isEnabled());

    const auto cleared = game.lastAdvanceTime;
    struct Case
    {
        double at;
        const char* text;
        bool enabled;
    };
    // The button shows the seconds left before 2600 ms, rounded up: 2600 gives 3s at 0 ms, and 900
    // gives 1s at 1700 ms. Space is taken but changes nothing.
    for (const auto& c : { Case { 0.0, "Next level (3s)", false }, Case { 1700.0, "Next level (1s)", false } })
    {
        game.advance (cleared + c.at);
        EXPECT_EQ (game.nextButton.getButtonText(), c.text) << c.at;
        EXPECT_EQ (game.nextButton.isEnabled(), c.enabled) << c.at;
        EXPECT_TRUE (game.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
        EXPECT_EQ (game.maze.level, 1) << "Space does nothing before 2600 ms";
    }

    // Time spent paused does not count.
    game.setPaused (true);
    // While paused, 5000 ms of advance leaves clearElapsedMs at 1700 and hides the button.
    game.advance (game.lastAdvanceTime + 5000.0);
    EXPECT_EQ (game.clearElapsedMs, 1700.0);
    EXPECT_FALSE (game.nextButton.isVisible());
    game.setPaused (false);

    // Another 900 ms brings the elapsed time to 2600. The button then reads "Next level" and
    // enables, and Space moves to level 2 with the score kept. It resets replayDirection to the
    // maze's direction and lipsAtLevelStart to the new lip count.
    game.advance (game.lastAdvanceTime + 900.0);
    EXPECT_EQ (game.nextButton.getButtonText(), "Next level");
    EXPECT_TRUE (game.nextButton.isEnabled());
    const auto score = game.maze.score;
    EXPECT_TRUE (game.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_EQ (game.maze.level, 2);
    EXPECT_FALSE (game.maze.levelCleared);
    EXPECT_FALSE (game.nextButton.isVisible());
    EXPECT_EQ (game.maze.score, score);
    EXPECT_EQ (game.replayDirection, static_cast<int> (game.maze.direction));
    EXPECT_EQ (game.lipsAtLevelStart, game.maze.lipsLeft);

    // The new level steps on, recording into the same replay.
    const auto recorded = game.replay.size();
    page.step();
    EXPECT_EQ (game.replay.size(), recorded + 1);
}

TEST (BreakGameFlow, TheDirectionButtonsShowTheRecordedDirectionWhileRunning)
{
    GamePage page;
    auto& game = page.game;
    // Builds one character per direction button, in button order, "1" for a lit button; pressing
    // 'a' lights index 0.
    const auto lit = [&game] {
        juce::String on;
        for (const auto& b : game.directionButtons)
            on << (b.getToggleState() ? "1" : "0");
        return on;
    };
    EXPECT_EQ (lit(), "0000") << "waiting";
    test::click (game.directionButtons[3]);
    EXPECT_FALSE (game.waitingForStart) << "a direction button starts the run";
    EXPECT_EQ (lit(), "0001");
    game.keyPressed (juce::KeyPress ('a'));
    EXPECT_EQ (lit(), "1000");
    game.setPaused (true);
    EXPECT_EQ (lit(), "0000");
    game.setPaused (false);
    // Setting recordsVisible directly does not refresh the buttons, so updateDirections is called
    // before reading them.
    game.recordsVisible = true;
    game.updateDirections();
    EXPECT_EQ (lit(), "0000") << "a panel is open";
}

TEST (BreakGameFlow, ANewRunStartsAfresh)
{
    GamePage page;
    auto& game = page.game;
    page.start();
    for (int i = 0; i < 5; ++i)
        page.step();
    // Online state, a status message, open panels and a pending press are all set by hand, so the
    // restart must clear each one.
    game.onlineRun = true;
    game.ticket = "0123456789abcdef0123456789abcdef0123456789abcdef";
    game.scoreHandled = true;
    game.statusMessage = "Saved locally as Player";
    game.scoreEntry = true;
    game.nickname.setVisible (true);
    game.recordsVisible = true;
    game.equipmentPressed = true;
    const auto best = game.sessionBest;
    ASSERT_GT (best, 0);

    test::click (game.restartButton);
    EXPECT_TRUE (game.waitingForStart);
    EXPECT_TRUE (game.replay.empty());
    EXPECT_FALSE (game.onlineRun);
    EXPECT_TRUE (game.ticket.isEmpty());
    EXPECT_FALSE (game.scoreHandled);
    EXPECT_TRUE (game.statusMessage.isEmpty());
    EXPECT_FALSE (game.recordsVisible);
    EXPECT_FALSE (game.equipmentPressed);
    EXPECT_EQ (game.replayDirection, 1);
    EXPECT_EQ (game.maze.score, 0);
    EXPECT_EQ (game.maze.level, 1);
    EXPECT_EQ (game.pauseButton.getButtonText(), "Start");
    // sessionBest belongs to the page, not to a run, so a restart keeps it.
    EXPECT_EQ (game.sessionBest, best) << "the page's best survives runs";
    EXPECT_EQ (game.lipsAtLevelStart, game.maze.lipsLeft);
    EXPECT_FALSE (game.scoreEntry);
    EXPECT_FALSE (game.nickname.isVisible()) << "the panel's controls go with it";
    EXPECT_TRUE (game.pauseButton.isEnabled());

    // With an unhandled score, New game asks for the score first.
    page.start();
    // One step from a fresh run scores, so the restart is held back: newRunAfterScore is set and
    // the score panel opens, leaving the old run out of its wait.
    page.step();
    ASSERT_GT (game.maze.score, 0);
    test::click (game.restartButton);
    EXPECT_TRUE (game.newRunAfterScore);
    EXPECT_TRUE (game.scoreEntry);
    EXPECT_FALSE (game.waitingForStart);
}

TEST (BreakGameFlow, ClearingTheLastLevelEndsTheRun)
{
    GamePage page;
    page.start();
    auto& game = page.game;
    // The level is marked cleared on lastLevel with 3000 ms elapsed, past the 2600 ms wait. Enter
    // then ends the run instead of moving up a level.
    game.maze.level = BreakMaze::lastLevel;
    game.maze.levelCleared = true;
    game.maze.score = 10;
    game.clearElapsedMs = 3000.0;
    EXPECT_TRUE (game.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_TRUE (game.maze.gameOver);
    EXPECT_EQ (game.maze.level, BreakMaze::lastLevel);
    EXPECT_TRUE (game.scoreEntry) << "the score flow takes over";
}

// Level 2 of the documented seed: door 0 at (13,14) on the bottom wall leads
// to door 1 at (15,0), arriving on (15,1) heading down.
void atTheDoor (GamePage& page)
{
    auto& maze = page.game.maze;
    maze.restart (BreakMaze::defaultSeed);
    maze.level = 2;
    maze.newLevel();
    // The door pair is checked before relying on the cell positions in the comment above.
    ASSERT_EQ (maze.doorCount, 2);
    page.game.restartVisuals();
    page.start();
    // The player stands on (13,13) heading down onto door 0. replayDirection is set too, so the
    // recorded key agrees with the direction.
    maze.player = { 13, 13 };
    maze.wantedDirection = maze.direction = Direction::down;
    page.game.replayDirection = static_cast<int> (Direction::down);
    maze.shieldMs = 0;
}

TEST (BreakGameFlow, EachStepRequestsItsSoundAndFlash)
{
    const auto lavender = juce::Colour (0xFFB3A7E8);
    const auto amber = juce::Colour (0xFFE7B98A);
    struct Case
    {
        const char* what;
        std::function<void (GamePage&)> setUp;
        int effect;
        const char* flash;
        juce::Colour colour;
    };
    // Places echo 0 on a cell and removes the shield timer.
    const auto echoOn = [] (GamePage& p, int x, int y) {
        p.game.maze.echoes[0] = { x, y };
        p.game.maze.shieldMs = 0;
    };
    // Expected effects: 0 for nothing, 1 for a lip or a cleared echo, 2 for a death, 3 for a
    // clear, 4 for a pickup or power lip, 5 for a falling stock, and 6 for a door. When a step
    // both goes through the door and dies, 2 is the effect reported.
    const Case cases[] {
        { "door and death", [&] (GamePage& p) { atTheDoor (p); echoOn (p, 15, 1); }, 2, "Echo hit. Shield active.", amber },
        { "door", [] (GamePage& p) { atTheDoor (p); }, 6, "", {} },
        { "death", [&] (GamePage& p) { p.start(); echoOn (p, 2, 1); }, 2, "Echo hit. Shield active.", amber },
        { "pickup", [] (GamePage& p) {
              p.start();
              p.game.maze.items[static_cast<size_t> (BreakMaze::cellIndex (2, 1))] = BreakMaze::cloak;
          }, 4, "Cloak active", lavender },
        { "power lip", [] (GamePage& p) {
              p.start();
              p.game.maze.player = { 16, 1 };
          }, 4, "Power active / chase the echoes", lavender },
        { "a stock falling", [] (GamePage& p) {
              p.start();
              p.game.maze.equipment = BreakMaze::pulse;
              p.game.maze.pulseShots = 2;
              p.game.useEquipment();
          }, 5, "", {} },
        { "lip", [] (GamePage& p) { p.start(); }, 1, "", {} },
        { "echo eaten", [&] (GamePage& p) {
              p.start();
              p.dropLip (2, 1);
              echoOn (p, 2, 1);
              p.game.maze.powerMs = 3000;
          }, 1, "Echo cleared", lavender },
        { "pulse hit", [&] (GamePage& p) {
              p.start();
              p.dropLip (2, 1);
              echoOn (p, 6, 3);
              p.game.maze.pulses[0] = { { 4, 3 }, Direction::right, true };
          }, 1, "Echo cleared", lavender },
        { "clear", [] (GamePage& p) { p.start(); lastLipAhead (p); }, 3, "", {} },
        { "nothing", [] (GamePage& p) { p.start(); p.dropLip (2, 1); }, 0, "", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        GamePage page;
        c.setUp (page);
        // An ASSERT in atTheDoor only returns from that helper, so the test stops here on a fatal
        // failure.
        if (testing::Test::HasFatalFailure())
            return;
        // The effect is atomic, so it is zeroed before the step and read with exchange after it;
        // each case sees only its own step's request.
        page.game.audio.synth.effect.store (0);
        page.step();
        EXPECT_EQ (page.game.replay.size(), 1u);
        EXPECT_EQ (page.game.audio.synth.effect.exchange (0), c.effect);
        EXPECT_EQ (page.game.flashText, c.flash);
        // Colour and time are checked only when a flash was expected; the flash time must equal
        // the page's clock.
        if (*c.flash != 0)
        {
            EXPECT_EQ (page.game.flashColour, c.colour);
            EXPECT_EQ (page.game.flashTime, page.nowMs);
        }
    }
}
} // namespace
} // namespace talvery
