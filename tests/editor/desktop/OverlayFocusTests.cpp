// Keyboard focus around the window's overlays, on a real (virtual) desktop:
// Escape returns focus to the control that opened a modal page, and the game
// takes focus once it shows.
#include "core/Processor.h"
#include "editor/EditorImpl.h"
#include "support/DesktopEditor.h"
#include "support/EditorHarness.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace talvery
{
namespace
{
using Kind = ui::Overlay::Kind;
using Page = Editor::Impl::Page;

using test::DesktopEditor;

// A single Escape key press, shared by the tests below.
const juce::KeyPress escape { juce::KeyPress::escapeKey };

TEST (DesktopOverlayFocus, EscapeOnTheBrowserReturnsFocusToLibrary)
{
    DesktopEditor window;
    auto& impl = window.impl();
    ASSERT_TRUE (window.focus (impl.library)) << "the virtual display gave no keyboard focus";

    // Clicking the library button opens the preset browser as the overlay, with the library as its
    // invoker.
    test::click (impl.library);
    ASSERT_NE (impl.overlay, nullptr);
    EXPECT_EQ (impl.overlay->kind, Kind::presetBrowser);
    test::pumpMessages (30);
    // Focus reaches the overlay asynchronously, so the condition is polled while messages are
    // pumped.
    EXPECT_TRUE (test::pumpUntil ([&] { return impl.overlay->hasKeyboardFocus (true); })) << "the browser takes the focus";

    // `press` returns whether the key was handled; Escape hides the overlay and hands focus back
    // to the invoker.
    EXPECT_TRUE (window.press (escape));
    EXPECT_FALSE (impl.overlay->isVisible());
    // After this, with no overlay open, a second Escape is expected to go unhandled.
    EXPECT_TRUE (test::pumpUntil ([&] { return impl.library.hasKeyboardFocus (false); }));

    // With nothing open the window takes no keys.
    EXPECT_FALSE (window.press (escape));
}

TEST (DesktopOverlayFocus, AHiddenOrDeletedInvokerGetsNoFocus)
{
    DesktopEditor window;
    auto& impl = window.impl();

    // Hidden invoker.
    impl.open (Kind::presetBrowser, &impl.library);
    ASSERT_TRUE (window.focus (*impl.overlay));
    // A hidden invoker is skipped: Escape is still handled, but focus is not given back to it.
    impl.library.setVisible (false);
    EXPECT_TRUE (window.press (escape));
    EXPECT_FALSE (impl.library.hasKeyboardFocus (false));
    // The library is made visible again so the window is back to normal for the next case.
    impl.library.setVisible (true);

    // Deleted invoker.
    auto opener = std::make_unique<juce::TextButton> ("Opener");
    window.editor->addAndMakeVisible (*opener);
    impl.open (Kind::settings, opener.get());
    ASSERT_TRUE (window.focus (*impl.overlay));
    // Deleting the opener while the settings page is open must leave the stored invoker reading
    // null, not dangling.
    opener.reset();
    EXPECT_TRUE (window.press (escape));
    EXPECT_FALSE (impl.overlay->isVisible());
    EXPECT_EQ (impl.overlayInvoker.getComponent(), nullptr);
}

TEST (DesktopOverlayFocus, EscapeOnEmbeddedVocalToolsShowsHome)
{
    DesktopEditor window;
    auto& impl = window.impl();
    // Vocal tools open as an embedded page, switching `page`, rather than as an overlay; the test
    // treats `embeddedPages[2]` as that page.
    impl.open (Kind::vocalTools, nullptr);
    ASSERT_EQ (impl.page, Page::vocalTools);
    ASSERT_TRUE (window.focus (*impl.embeddedPages[2]));

    // Escape on the embedded page switches back to the home page and hides the embedded page.
    EXPECT_TRUE (window.press (escape));
    EXPECT_EQ (impl.page, Page::home);
    EXPECT_FALSE (impl.embeddedPages[2]->isVisible());
}

TEST (DesktopOverlayFocus, TheGameTakesFocusWhenItShows)
{
    DesktopEditor window;
    ASSERT_TRUE (window.focus (window.impl().library)) << "the virtual display gave no keyboard focus";
    window.editor->showBreakGame();
    auto* game = window.impl().overlay->findChildWithID ("ui.break.game");
    ASSERT_NE (game, nullptr);
    // Focus is handed to the game by a posted call, so right after `showBreakGame` the game must
    // not have it yet.
    EXPECT_FALSE (game->hasKeyboardFocus (false)) << "not before the posted call arrives";
    EXPECT_TRUE (test::pumpUntil ([game] { return game->hasKeyboardFocus (false); }));
}

TEST (DesktopOverlayFocus, F11MovesTheGameIntoFullScreenAndBackKeepingFocus)
{
    DesktopEditor window;
    window.editor->showBreakGame();
    test::pumpMessages (60);
    auto* overlay = window.impl().overlay.get();
    ASSERT_NE (overlay, nullptr);
    auto* game = overlay->findChildWithID ("ui.break.game");
    ASSERT_NE (game, nullptr);
    ASSERT_TRUE (window.focus (*game)) << "the virtual display gave no keyboard focus";

    // F11 moves the game into a separate full-screen window; that happens after messages are
    // processed, hence the pumping and polling.
    EXPECT_TRUE (window.press (juce::KeyPress (juce::KeyPress::F11Key)));
    test::pumpMessages (300);
    ASSERT_TRUE (test::pumpUntil ([] { return test::gameFullscreenWindow() != nullptr; }));
    auto* screen = test::gameFullscreenWindow();
    EXPECT_TRUE (screen->isParentOf (game));
    EXPECT_TRUE (overlay->isVisible()) << "F11 never closes the overlay";
    // The full-screen window must cover the whole area of the display holding the overlay, not
    // just its user area.
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (overlay->getScreenBounds());
    ASSERT_NE (display, nullptr);
    EXPECT_TRUE (test::pumpUntil ([&] { return screen->getScreenBounds() == display->totalArea; }))
        << screen->getScreenBounds().toString() << " on " << display->totalArea.toString();
    EXPECT_TRUE (test::pumpUntil ([game] { return game->hasKeyboardFocus (false); })) << "the game keeps the focus in its new window";

    // Escape in full screen is the game's: it comes back and keeps the focus.
    ASSERT_NE (screen->getPeer(), nullptr);
    // In full screen the key goes straight to the full-screen window's peer; Escape is handled
    // there and moves the game back under the overlay.
    EXPECT_TRUE (screen->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)));
    test::pumpMessages (300);
    EXPECT_TRUE (test::pumpUntil ([] { return test::gameFullscreenWindow() == nullptr; }));
    EXPECT_EQ (game->getParentComponent(), overlay);
    EXPECT_TRUE (overlay->isVisible());
    EXPECT_TRUE (test::pumpUntil ([game] { return game->hasKeyboardFocus (false); }));
}

TEST (DesktopOverlayFocus, AFullScreenRequestForADeletedOverlayDoesNothing)
{
    DesktopEditor window;
    window.editor->showBreakGame();
    test::pumpMessages (30);
    auto* game = window.impl().overlay->findChildWithID ("ui.break.game");
    ASSERT_NE (game, nullptr);
    // The F11 key is consumed, but full screen is requested later, by which time the overlay is
    // deleted; no full-screen window must appear.
    EXPECT_TRUE (game->keyPressed (juce::KeyPress (juce::KeyPress::F11Key)));
    window.impl().overlay.reset();
    test::pumpMessages (60);
    EXPECT_EQ (test::gameFullscreenWindow(), nullptr);
}
} // namespace
} // namespace talvery
