// Keyboard focus around the window's overlays, on a real (virtual) desktop:
// Escape returns focus to the control that opened a modal page, and the game
// takes focus once it shows.
#include "core/Processor.h"
#include "editor/EditorImpl.h"
#include "support/EditorHarness.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace talvery
{
namespace
{
using Kind = ui::Overlay::Kind;
using Page = Editor::Impl::Page;

struct DesktopEditor
{
    DesktopEditor()
    {
        EXPECT_TRUE (processor.browserPreferences.load (folder.child ("preset-browser.json")).wasOk());
        processor.browserPreferences.uiScale = 0.75f;
        editor = std::make_unique<Editor> (processor, folder.child ("appearance-skin.txt"));
        editor->setTopLeftPosition (80, 80);
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        editor->toFront (true);
        test::pumpMessages (120);
    }

    ~DesktopEditor()
    {
        if (editor == nullptr)
            return;
        editor->removeFromDesktop();
        processor.editorBeingDeleted (editor.get());
        editor.reset();
    }

    Editor::Impl& impl() { return *editor->impl; }

    // Sends a key as the desktop does: to the focused component, then up its parents.
    bool press (const juce::KeyPress& key)
    {
        const bool taken = editor->getPeer()->handleKeyPress (key);
        test::pumpMessages (20);
        return taken;
    }

    // Gives `c` the focus, retrying while the virtual display settles.
    bool focus (juce::Component& c)
    {
        for (int attempt = 0; attempt < 40 && ! c.hasKeyboardFocus (true); ++attempt)
        {
            editor->toFront (true);
            c.grabKeyboardFocus();
            test::pumpMessages (25);
        }
        return c.hasKeyboardFocus (true);
    }

    test::TempFolder folder;
    ui::Look look;
    Processor processor;
    std::unique_ptr<Editor> editor;
};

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
