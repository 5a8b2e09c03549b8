// The window logo's context menu on a (virtual) desktop: a real pop-up menu,
// answered with the keyboard as a user would.
#include "editor/EditorImpl.h"
#include "support/EditorHarness.h"

#include <gtest/gtest.h>

namespace talvery
{
namespace
{
// Puts a BrandLogo on the desktop as a temporary window of its own, with the fixture's look, and
// counts each onBreak call in breaks.
struct LogoOnDesktop
{
    LogoOnDesktop()
    {
        logo = std::make_unique<Editor::Impl::BrandLogo>();
        logo->setLookAndFeel (&look);
        logo->setBounds (100, 100, 88, 84);
        logo->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        logo->setVisible (true);
        logo->onBreak = [this] { ++breaks; };
        // Gives the new peer time to appear before any click.
        test::pumpMessages (50);
    }

    ~LogoOnDesktop()
    {
        // Any menu still open is closed and its window given time to go before the logo and the
        // look are destroyed.
        juce::PopupMenu::dismissAllActiveMenus();
        test::pumpMessages (20);
        // A test may already have reset the logo, detaching the look itself.
        if (logo != nullptr)
            logo->setLookAndFeel (nullptr);
    }

    void click (bool popup)
    {
        // A menu closes itself when no window of the process has focus.
        logo->setWantsKeyboardFocus (true);
        logo->grabKeyboardFocus();
        const auto mods = popup ? juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier) : juce::ModifierKeys();
        const juce::Point<float> at { 40.0f, 40.0f };
        // The press goes straight to the logo's mouseDown at (40, 40), not through the peer; only
        // the right-button modifier tells the two kinds of click apart.
        logo->mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods, 0.0f, 0.0f,
                                           0.0f, 0.0f, 0.0f, logo.get(), logo.get(), juce::Time::getCurrentTime(), at,
                                           juce::Time::getCurrentTime(), 1, false));
        test::pumpMessages (50);
    }

    // The open menu's window, or nullptr.
    juce::Component* menu() const
    {
        auto& desktop = juce::Desktop::getInstance();
        // Walks back from the last desktop component; the first showing one that is not the logo
        // is taken as the menu.
        for (int i = desktop.getNumComponents(); --i >= 0;)
            if (auto* c = desktop.getComponent (i); c != logo.get() && c->isShowing())
                return c;
        return nullptr;
    }

    // Highlights the first item and presses Return.
    static void chooseFirst (juce::Component& window)
    {
        // With nothing highlighted yet, one Down reaches the first item.
        window.keyPressed (juce::KeyPress (juce::KeyPress::downKey));
        window.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    }

    ui::Look look;
    std::unique_ptr<Editor::Impl::BrandLogo> logo;
    int breaks = 0;
};
} // namespace

TEST (DesktopBrandLogo, RightClickOffersABreakLeftClickDoesNothing)
{
    LogoOnDesktop desk;
    desk.click (false);
    EXPECT_EQ (desk.menu(), nullptr);
    // False here means no menu was open for the left click to have shown.
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());

    desk.click (true);
    auto* menu = desk.menu();
    ASSERT_NE (menu, nullptr);
    LogoOnDesktop::chooseFirst (*menu);
    test::pumpMessages (50);
    // The choice reaches onBreak through the message loop, so it is awaited.
    EXPECT_TRUE (test::pumpUntil ([&] { return desk.breaks > 0; }));
    EXPECT_EQ (desk.breaks, 1);
    EXPECT_EQ (desk.menu(), nullptr);
}

TEST (DesktopBrandLogo, DismissingOrLosingTheLogoCallsNothing)
{
    LogoOnDesktop desk;
    desk.click (true);
    ASSERT_NE (desk.menu(), nullptr);
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    test::pumpMessages (50);
    EXPECT_EQ (desk.breaks, 0);

    desk.click (true);
    auto* menu = desk.menu();
    ASSERT_NE (menu, nullptr);
    desk.logo->setLookAndFeel (nullptr);
    desk.logo.reset(); // gone before the answer
    // The menu outlives its logo, and its answer must then call nothing.
    LogoOnDesktop::chooseFirst (*menu);
    test::pumpMessages (50);
    EXPECT_EQ (desk.breaks, 0);
}
} // namespace talvery
