// The Voice Chase page in the plug-in window on a virtual desktop: its timer
// with a fake clock, the host's move guards and keys in both presentations.
#include "core/Processor.h"
#include "editor/EditorImpl.h"
#include "game/BreakGame.h"
#include "support/DesktopEditor.h"
#include "support/EditorHarness.h"

#include <gtest/gtest.h>

namespace talvery
{
namespace
{
using Direction = ui::BreakMaze::Direction;

// The window with the game open, its timer stopped and a clock the test moves.
struct GameWindow
{
    // Opens the game in the editor's overlay and finds it by its ID; game stays null when either
    // is missing, which each test asserts first. The timer is stopped so only the test's own
    // timerCallback calls move the run, and the clock reads nowMs.
    GameWindow()
    {
        window.editor->showBreakGame();
        test::pumpMessages (60);
        if (window.impl().overlay != nullptr)
            game = dynamic_cast<ui::BreakGame*> (window.impl().overlay->findChildWithID ("ui.break.game"));
        if (game != nullptr)
        {
            game->stopTimer();
            game->clock = [this] { return nowMs; };
        }
    }

    test::DesktopEditor window;
    ui::BreakGame* game = nullptr;
    // The fake clock's time in milliseconds; tests move it forward.
    double nowMs = 50000.0;
};

TEST (DesktopBreakGame, ASlowFrameRunsAtMostThreeStepsThenDropsTheBacklog)
{
    GameWindow w;
    ASSERT_NE (w.game, nullptr);
    auto& game = *w.game;
    ASSERT_TRUE (game.isShowing());
    // The first turn starts the run and stamps the step time with the clock.
    game.turn (Direction::right);
    ASSERT_FALSE (game.waitingForStart);
    ASSERT_EQ (game.lastStepTime, w.nowMs);

    // 300 ms behind at 140 ms a step: two steps, the rest waits for the next tick.
    const auto start = w.nowMs;
    w.nowMs += 300.0;
    game.timerCallback();
    EXPECT_EQ (game.replay.size(), 2u);
    // The step time moves by whole steps, 2 x 140 = 280, so the 20 ms left over counts towards the
    // next tick.
    EXPECT_EQ (game.lastStepTime, start + 280.0);
    EXPECT_EQ (game.lastAdvanceTime, w.nowMs);

    // A one-second stall: exactly three steps, then the clock starts afresh.
    w.nowMs += 1000.0;
    game.timerCallback();
    // Now 20 + 1000 = 1020 ms are due, over seven steps; three run (2 + 3 = 5 in the replay) and
    // the step time jumps to now rather than to start + 700.
    EXPECT_EQ (game.replay.size(), 5u);
    EXPECT_EQ (game.lastStepTime, w.nowMs);
    EXPECT_EQ (game.lastAdvanceTime, w.nowMs);

    // Nothing is due right after.
    w.nowMs += 100.0;
    // 100 ms is under one 140 ms step.
    game.timerCallback();
    EXPECT_EQ (game.replay.size(), 5u);
}

TEST (DesktopBreakGame, APageNotShowingPausesOnTheNextTick)
{
    GameWindow w;
    ASSERT_NE (w.game, nullptr);
    auto& game = *w.game;
    game.turn (Direction::right);

    // Hidden while the host moves it: neither the focus loss nor the hiding pauses.
    game.hostMoving = true;
    w.window.impl().overlay->setVisible (false);
    test::pumpMessages (30);
    game.hostMoving = false;
    ASSERT_FALSE (game.isShowing());
    EXPECT_FALSE (game.maze.paused);

    // Marks the synth active so the pause can be seen to switch it off.
    game.audio.synth.active.store (true);
    // The page no longer shows, so this tick pauses instead of stepping and the replay stays
    // empty.
    game.timerCallback();
    EXPECT_TRUE (game.maze.paused);
    EXPECT_EQ (game.pauseButton.getButtonText(), "Resume");
    EXPECT_FALSE (game.audio.synth.active.load()) << "the sound words follow";
    EXPECT_TRUE (game.replay.empty());
}

TEST (DesktopBreakGame, WhileTheHostMovesThePageItIgnoresTimeFocusAndVisibility)
{
    GameWindow w;
    ASSERT_NE (w.game, nullptr);
    auto& game = *w.game;
    game.turn (Direction::right);
    // Gives the maze a pulse with shots so useEquipment registers a press that hiding may later
    // clear.
    game.maze.equipment = ui::BreakMaze::pulse;
    game.maze.pulseShots = 2;
    game.useEquipment();
    ASSERT_TRUE (game.equipmentPressed);

    game.hostMoving = true;
    // A new service state and a music change wait for the move to end.
    const auto seen = game.lastServiceChange;
    ASSERT_TRUE (game.client.configure (juce::String::fromUTF8 (ui::arcadeConfigBytes)));
    game.musicToggle.setToggleState (false, juce::dontSendNotification);
    // A full second past the last step still records no step during the move.
    game.advance (w.nowMs + 1000.0);
    game.focusLost (juce::Component::focusChangedDirectly);
    game.setVisible (false);
    game.setVisible (true);
    EXPECT_TRUE (game.replay.empty());
    EXPECT_EQ (game.lastServiceChange, seen);
    EXPECT_TRUE (game.audio.synth.music.load());
    EXPECT_FALSE (game.maze.paused);
    EXPECT_TRUE (game.equipmentPressed) << "hiding clears the press only outside a move";

    game.hostMoving = false;
    // Once the move ends, the same calls take effect in turn.
    game.focusLost (juce::Component::focusChangedDirectly);
    EXPECT_TRUE (game.maze.paused);
    game.setVisible (false);
    EXPECT_FALSE (game.equipmentPressed);
    game.setVisible (true);
    // The fixture stopped the timer, so a running timer shows that showing again restarted it.
    EXPECT_TRUE (game.isTimerRunning()) << "showing again restarts the timer";
}

TEST (DesktopBreakGame, KeysReachTheGameInTheOverlayAndInFullScreen)
{
    GameWindow w;
    ASSERT_NE (w.game, nullptr);
    auto& game = *w.game;
    // Keys go through the window's press helper, which needs real keyboard focus on the game.
    ASSERT_TRUE (w.window.focus (game)) << "the virtual display gave no keyboard focus";
    EXPECT_EQ (game.fullscreenButton.getButtonText(), "Fullscreen / F11");

    // 'w' steers up and, as the first input, also starts the run.
    EXPECT_TRUE (w.window.press (juce::KeyPress ('w')));
    EXPECT_EQ (game.maze.wantedDirection, Direction::up);
    EXPECT_FALSE (game.waitingForStart);

    EXPECT_TRUE (w.window.press (juce::KeyPress (juce::KeyPress::F11Key)));
    test::pumpMessages (300);
    // The move into the full-screen window happens through the message loop, so it is awaited
    // after a fixed pump.
    ASSERT_TRUE (test::pumpUntil ([] { return test::gameFullscreenWindow() != nullptr; }));
    auto* screen = test::gameFullscreenWindow();
    ASSERT_TRUE (screen->isParentOf (&game));
    EXPECT_TRUE (game.isFullscreenPresentation());
    EXPECT_EQ (game.fullscreenButton.getButtonText(), "Exit fullscreen / F11");
    EXPECT_FALSE (game.maze.paused) << "the move does not pause the run";

    ASSERT_NE (screen->getPeer(), nullptr);
    // In full screen the game's keys arrive at that window's own peer.
    EXPECT_TRUE (screen->getPeer()->handleKeyPress (juce::KeyPress ('s')));
    EXPECT_EQ (game.maze.wantedDirection, Direction::down);

    // Escape leaves full screen and puts the game back in the overlay.
    EXPECT_TRUE (screen->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)));
    test::pumpMessages (300);
    EXPECT_TRUE (test::pumpUntil ([] { return test::gameFullscreenWindow() == nullptr; }));
    EXPECT_EQ (game.getParentComponent(), w.window.impl().overlay.get());
    EXPECT_EQ (game.fullscreenButton.getButtonText(), "Fullscreen / F11");

    EXPECT_TRUE (w.window.press (juce::KeyPress ('a')));
    EXPECT_EQ (game.maze.wantedDirection, Direction::left);
    EXPECT_FALSE (game.maze.paused);
}
TEST (DesktopBreakGame, WithoutADeviceTypeGameOutputOffersOnlyTheSystemDefault)
{
    GameWindow w;
    ASSERT_NE (w.game, nullptr);
    auto& game = *w.game;
    // A pop-up closes itself while no window of the process has focus.
    ASSERT_TRUE (w.window.focus (game)) << "the virtual display gave no keyboard focus";
    // Without a device type no outputs are listed.
    EXPECT_TRUE (game.audio.availableOutputs().isEmpty());

    test::click (game.outputButton);
    test::pumpMessages (100);
    juce::Component* menu = nullptr;
    // Scans the desktop from the top down and keeps the last match, the lowest-index showing
    // window that is not the game's own.
    const auto findMenu = [&] {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = desktop.getNumComponents(); --i >= 0;)
            if (auto* c = desktop.getComponent (i); c != game.getTopLevelComponent() && c->isShowing())
                menu = c;
        return menu != nullptr;
    };
    ASSERT_TRUE (test::pumpUntil (findMenu)) << "the menu opened";
    juce::StringArray items;
    // Item texts come from the accessibility titles of the menu's visible children.
    for (auto* item : menu->getChildren())
        if (auto* handler = item->getAccessibilityHandler(); handler != nullptr && item->isVisible())
            items.add (handler->getTitle());
    EXPECT_EQ (items, juce::StringArray { "System default" });

    // Choosing it tries the device again and says why there is no sound.
    menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    // Down highlights the only item and Return picks it.
    menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    test::pumpMessages (100);
    EXPECT_TRUE (test::pumpUntil ([&] { return game.onlineMessage.startsWith ("Sound unavailable"); }));
    // An empty chosen output stands for the system default.
    EXPECT_TRUE (game.chosenOutput.isEmpty());
    EXPECT_EQ (game.onlineMessage, "Sound unavailable: No shared output-only device is open. / choose Game output");
    // Closes any menu still open so none outlives the window.
    juce::PopupMenu::dismissAllActiveMenus();
}

} // namespace
} // namespace talvery
