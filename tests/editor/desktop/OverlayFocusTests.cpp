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

const juce::KeyPress escape { juce::KeyPress::escapeKey };

TEST (DesktopOverlayFocus, EscapeOnTheBrowserReturnsFocusToLibrary)
{
    DesktopEditor window;
    auto& impl = window.impl();
    ASSERT_TRUE (window.focus (impl.library)) << "the virtual display gave no keyboard focus";

    test::click (impl.library);
    ASSERT_NE (impl.overlay, nullptr);
    EXPECT_EQ (impl.overlay->kind, Kind::presetBrowser);
    test::pumpMessages (30);
    EXPECT_TRUE (impl.overlay->hasKeyboardFocus (true)) << "the browser takes the focus";

    EXPECT_TRUE (window.press (escape));
    EXPECT_FALSE (impl.overlay->isVisible());
    EXPECT_TRUE (impl.library.hasKeyboardFocus (false));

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
    impl.library.setVisible (false);
    EXPECT_TRUE (window.press (escape));
    EXPECT_FALSE (impl.library.hasKeyboardFocus (false));
    impl.library.setVisible (true);

    // Deleted invoker.
    auto opener = std::make_unique<juce::TextButton> ("Opener");
    window.editor->addAndMakeVisible (*opener);
    impl.open (Kind::settings, opener.get());
    ASSERT_TRUE (window.focus (*impl.overlay));
    opener.reset();
    EXPECT_TRUE (window.press (escape));
    EXPECT_FALSE (impl.overlay->isVisible());
    EXPECT_EQ (impl.overlayInvoker.getComponent(), nullptr);
}

TEST (DesktopOverlayFocus, EscapeOnEmbeddedVocalToolsShowsHome)
{
    DesktopEditor window;
    auto& impl = window.impl();
    impl.open (Kind::vocalTools, nullptr);
    ASSERT_EQ (impl.page, Page::vocalTools);
    ASSERT_TRUE (window.focus (*impl.embeddedPages[2]));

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
    EXPECT_FALSE (game->hasKeyboardFocus (false)) << "not before the posted call arrives";
    test::pumpMessages (50);
    EXPECT_TRUE (game->hasKeyboardFocus (false));
}
} // namespace
} // namespace talvery
