// The plug-in window on a (virtual) desktop: its stored scale and fit to screen
// measured against a real display.
#include "core/Processor.h"
#include "editor/EditorImpl.h"
#include "support/BrowserLockFile.h"
#include "support/EditorHarness.h"
#include "support/TempFolder.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <optional>

namespace talvery
{
namespace
{
struct DesktopWindow
{
    DesktopWindow (float scale, bool fit)
    {
        EXPECT_TRUE (processor.browserPreferences.load (folder.child ("preset-browser.json")).wasOk());
        processor.browserPreferences.uiScale = scale;
        processor.browserPreferences.fitToScreen = fit;
        editor = std::make_unique<Editor> (processor, folder.child ("appearance-skin.txt"));
        editor->setTopLeftPosition (100, 100);
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        test::pumpMessages (100);
    }

    ~DesktopWindow()
    {
        editor->removeFromDesktop();
        processor.editorBeingDeleted (editor.get());
        editor.reset();
        test::browserLockFile (processor.browserPreferences.file).deleteFile();
    }

    juce::Rectangle<int> userArea() const
    {
        const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (editor->getScreenBounds());
        return display != nullptr ? display->userArea : juce::Rectangle<int>();
    }

    test::TempFolder folder;
    ui::Look look;
    Processor processor;
    std::unique_ptr<Editor> editor;
};

TEST (DesktopEditorWindow, StoredScaleAndFitToScreen)
{
    DesktopWindow window (0.75f, false);
    auto& editor = *window.editor;
    ASSERT_NE (editor.getPeer(), nullptr);
    EXPECT_EQ (editor.getWidth(), 960);
    EXPECT_EQ (editor.getHeight(), 600);
    editor.refreshInterfaceScale();
    EXPECT_EQ (editor.getWidth(), 960) << "a stored scale that fits stays";
    EXPECT_EQ (editor.impl->zoom.getText(), "75%");

    // Fit to screen grows the window to the room right and below its corner, never past the user area.
    editor.impl->zoomSelected (window::fitToScreenId);
    test::pumpMessages (50);
    const auto area = window.userArea();
    ASSERT_FALSE (area.isEmpty());
    EXPECT_TRUE (area.contains (editor.getScreenBounds())) << editor.getScreenBounds().toString() << " in " << area.toString();
    EXPECT_GT (editor.getWidth(), 960);
    const float s = window::canvasScale (editor.getWidth(), editor.getHeight());
    EXPECT_EQ (editor.impl->zoom.getSelectedId(), window::fitToScreenId);
    EXPECT_EQ (editor.impl->zoom.getText(), "Fit to screen  " + juce::String (juce::roundToInt (s * 100.0f)) + "%");
    EXPECT_EQ (editor.impl->zoom.getItemText (7), editor.impl->zoom.getText());

    // The items that do not fit are disabled; a refresh at the fitted size changes nothing.
    const auto fitted = editor.getBounds();
    editor.refreshInterfaceScale();
    EXPECT_EQ (editor.getBounds(), fitted);
    for (const auto& option : Editor::Impl::scaleOptions)
        EXPECT_EQ (editor.impl->zoom.isItemEnabled (option.id), option.scale <= s + 0.011f) << option.label;
}

TEST (DesktopEditorWindow, AStoredScaleTooLargeForTheScreenShowsTheRealPercent)
{
    DesktopWindow window (1.5f, false);
    auto& editor = *window.editor;
    editor.setTopLeftPosition (600, 400);
    test::pumpMessages (50);
    editor.refreshInterfaceScale();
    test::pumpMessages (50);
    EXPECT_TRUE (window.userArea().contains (editor.getScreenBounds())) << editor.getScreenBounds().toString();
    const float s = window::canvasScale (editor.getWidth(), editor.getHeight());
    EXPECT_LT (s, 1.5f);
    EXPECT_FALSE (window.processor.browserPreferences.fitToScreen);
    EXPECT_EQ (window.processor.browserPreferences.uiScale, 1.5f) << "the stored choice stays";
    EXPECT_EQ (editor.impl->zoom.getText(), "Fit to screen  " + juce::String (juce::roundToInt (s * 100.0f)) + "%");
}

// The editor inside a desktop window of its own, as the Standalone app holds
// it: a title bar and border around it and, above it, a notice strip of
// `notice` pixels. The holder fits the editor into the room it gets, within the
// editor's limits, and takes the size the editor gives itself, as the app's does.
struct WrappedWindow
{
    struct Holder final : juce::Component
    {
        Holder (Editor& e, int n) : editor (e), notice (n) { addAndMakeVisible (editor); }

        void resized() override
        {
            const juce::ScopedValueSetter<bool> scope (fitting, true);
            editor.setBoundsConstrained (getLocalBounds().withTrimmedTop (notice));
        }

        void childBoundsChanged (juce::Component*) override
        {
            if (! fitting)
                setSize (editor.getWidth(), editor.getHeight() + notice);
        }

        Editor& editor;
        int notice;
        bool fitting = false;
    };

    // The window opens at `position`, or without one centred on the main
    // display for the size it has before the editor's first fit, as the app's does.
    WrappedWindow (int notice, bool nativeTitleBar, float scale = 0.75f, bool fit = false,
                   std::optional<juce::Point<int>> position = juce::Point<int> (40, 40))
    {
        EXPECT_TRUE (processor.browserPreferences.load (folder.child ("preset-browser.json")).wasOk());
        processor.browserPreferences.uiScale = scale;
        processor.browserPreferences.fitToScreen = fit;
        editor = std::make_unique<Editor> (processor, folder.child ("appearance-skin.txt"));
        holder = std::make_unique<Holder> (*editor, notice);
        holder->setSize (editor->getWidth(), editor->getHeight() + notice);
        window = std::make_unique<juce::DocumentWindow> ("Talvery", juce::Colours::grey, juce::DocumentWindow::closeButton);
        window->setUsingNativeTitleBar (nativeTitleBar);
        window->setResizable (true, false);
        window->setContentNonOwned (holder.get(), true);
        if (! position.has_value())
            position = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.getCentre()
                     - juce::Point<int> (window->getWidth() / 2, window->getHeight() / 2);
        window->setTopLeftPosition (*position);
        window->setVisible (true);
        test::pumpMessages (100);
    }

    ~WrappedWindow()
    {
        window.reset();
        holder.reset();
        processor.editorBeingDeleted (editor.get());
        editor.reset();
        test::browserLockFile (processor.browserPreferences.file).deleteFile();
    }

    // The window's size limits as its constrainer gives them.
    juce::Rectangle<int> largest() const
    {
        auto* c = window->getConstrainer();
        return c != nullptr ? juce::Rectangle<int> (c->getMaximumWidth(), c->getMaximumHeight()) : juce::Rectangle<int>();
    }

    test::TempFolder folder;
    ui::Look look;
    Processor processor;
    std::unique_ptr<Editor> editor;
    std::unique_ptr<Holder> holder;
    std::unique_ptr<juce::DocumentWindow> window;
};

// The largest window is the editor at 150 % plus what the window adds around
// it: a request to grow past it leaves no room beside the editor, and a size
// the desktop forces on the window does not widen the limits.
TEST (DesktopEditorWindow, TheWrappingWindowsLargestSizeFollowsTheLargestScale)
{
    for (const int notice : { 0, 30 })
    {
        SCOPED_TRACE (notice);
        WrappedWindow wrapped (notice, false);
        auto& window = *wrapped.window;
        ASSERT_NE (window.getPeer(), nullptr);
        const auto border = window.getContentComponentBorder();
        ASSERT_GT (border.getTop(), border.getBottom()) << "a title bar above";
        const juce::Rectangle<int> largest (1920 + border.getLeftAndRight(), 1200 + notice + border.getTopAndBottom());
        EXPECT_EQ (wrapped.largest(), largest);

        window.setBoundsConstrained (window.getBounds().withSize (4000, 2600));
        test::pumpMessages (50);
        EXPECT_EQ (window.getWidth(), largest.getWidth());
        EXPECT_EQ (window.getHeight(), largest.getHeight());
        EXPECT_EQ (wrapped.editor->getBounds(), juce::Rectangle<int> (0, notice, 1920, 1200));
        EXPECT_EQ (wrapped.holder->getLocalBounds().withTrimmedTop (notice), wrapped.editor->getBounds()) << "no margin";

        // The desktop may still force a larger size (a window manager that
        // ignores the hint): the editor stays at its largest and the limits do
        // not grow with the empty room.
        auto* display = XOpenDisplay (nullptr);
        ASSERT_NE (display, nullptr);
        XResizeWindow (display, (::Window) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle(), 2400, 1500);
        XCloseDisplay (display);
        ASSERT_TRUE (test::pumpUntil ([&window] { return window.getWidth() == 2400; }));
        EXPECT_EQ (wrapped.editor->getWidth(), 1920);
        EXPECT_EQ (wrapped.largest(), largest);
    }
}

// The window manager reads the largest size from the window's size hints:
// JUCE fills them from the window's limits for a native title bar, the editor
// for a title bar JUCE draws. Every move clears and writes them anew.
TEST (DesktopEditorWindow, TheLargestSizeReachesTheWindowManager)
{
    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    for (const bool nativeTitleBar : { true, false })
    {
        SCOPED_TRACE (nativeTitleBar ? "native title bar" : "drawn title bar");
        WrappedWindow wrapped (30, nativeTitleBar);
        auto& window = *wrapped.window;
        ASSERT_NE (window.getPeer(), nullptr);
        const auto handle = (::Window) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle();
        const auto present = window.getPeer()->getFrameSizeIfPresent();
        const auto frame = present ? *present : juce::BorderSize<int>();
        const auto border = window.getContentComponentBorder().addedTo (frame);
        const juce::Point<int> largest (1920 + border.getLeftAndRight(), 1200 + 30 + border.getTopAndBottom());
        EXPECT_EQ (wrapped.largest(), juce::Rectangle<int> (largest.x, largest.y));

        const auto hintedMaximum = [display, handle]() -> std::optional<juce::Point<int>> {
            XSizeHints hints {};
            long supplied = 0;
            if (XGetWMNormalHints (display, handle, &hints, &supplied) == 0 || (hints.flags & PMaxSize) == 0)
                return std::nullopt;
            return juce::Point<int> (hints.max_width, hints.max_height);
        };
        for (int move = 0; move < 2; ++move)
        {
            window.setTopLeftPosition (window.getX() + 10, window.getY());
            const juce::Point<int> expected (largest.x - frame.getLeftAndRight(), largest.y - frame.getTopAndBottom());
            EXPECT_TRUE (test::pumpUntil ([&] { return hintedMaximum() == expected; }))
                << "hinted " << (hintedMaximum() ? hintedMaximum()->toString() : juce::String ("nothing"))
                << ", expected " << expected.toString();
        }
    }
    XCloseDisplay (display);
}

// A smaller screen than the virtual display's: JUCE reports one display with
// this area until the end of the scope. JUCE reads its displays again only when
// a desktop setting changes, which the virtual display never sends.
struct ScopedDisplay
{
    explicit ScopedDisplay (juce::Rectangle<int> area) : saved (displays().displays)
    {
        auto display = saved.getFirst();
        display.totalArea = display.userArea = area;
        display.topLeftPhysical = area.getTopLeft();
        display.isMain = true;
        displays().displays = { display };
    }

    ~ScopedDisplay() { displays().displays = saved; }

    static juce::Displays& displays() { return const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays()); }

    juce::Array<juce::Displays::Display> saved;
};

// Laptop screens with the app's notice strip above the editor.
const juce::Rectangle<int> laptopScreens[] { { 0, 0, 1366, 768 }, { 0, 0, 1280, 720 } };
constexpr int notice = 30;

// The app centres its window for the editor at 100 %, taller than these
// screens, before the first fit shrinks the editor: the fitted window moves
// down (and right) just far enough to show its title bar.
TEST (DesktopEditorWindow, TheFirstFitBringsTheWholeWindowOntoALaptopScreen)
{
    for (const auto area : laptopScreens)
    {
        SCOPED_TRACE (area.toString());
        ScopedDisplay screen (area);
        WrappedWindow wrapped (notice, false, 1.0f, true, std::nullopt);
        auto& window = *wrapped.window;
        const auto opened = window.getBounds();
        ASSERT_LT (opened.getY(), area.getY()) << "the title bar starts above the screen: " << opened.toString();

        ASSERT_TRUE (test::pumpUntil ([&] { return wrapped.editor->getWidth() < 1280 && area.contains (window.getBounds()); }))
            << window.getBounds().toString();
        EXPECT_EQ (window.getX(), std::max (opened.getX(), area.getX()));
        EXPECT_EQ (window.getY(), area.getY());
        EXPECT_EQ (wrapped.editor->impl->zoom.getSelectedId(), window::fitToScreenId);
        const auto fitted = window.getBounds();
        test::pumpMessages (600); // the next refresh of the fit
        EXPECT_EQ (window.getBounds(), fitted);
    }
}

// A window the user placed inside the screen stays where it is when a zoom
// choice resizes it, right against the screen's corner too.
TEST (DesktopEditorWindow, AZoomChoiceKeepsAWindowInsideWhereItIs)
{
    ScopedDisplay screen (laptopScreens[0]);
    for (const auto position : { juce::Point<int> (0, 0), juce::Point<int> (120, 60) })
    {
        SCOPED_TRACE (position.toString());
        WrappedWindow wrapped (notice, false, 0.75f, false, position);
        auto& window = *wrapped.window;
        for (const int id : { 7, window::fitToScreenId, 1 })
        {
            SCOPED_TRACE (id);
            const auto before = window.getBounds();
            wrapped.editor->impl->zoomSelected (id);
            test::pumpMessages (50);
            EXPECT_NE (window.getBounds().getWidth(), before.getWidth()) << "the choice resizes the window";
            EXPECT_EQ (window.getPosition(), position);
            EXPECT_TRUE (laptopScreens[0].contains (window.getBounds())) << window.getBounds().toString();
        }
    }
}

// Where the app's window was last closed may lie off every screen (a screen
// since removed): at start it comes back by the least move, at the size it
// has. An editor in a window of a host's (here: the editor on the desktop by
// itself) stays where the host put it.
TEST (DesktopEditorWindow, AWindowRememberedOffTheScreenComesBackAtStart)
{
    for (const auto area : laptopScreens)
    {
        SCOPED_TRACE (area.toString());
        ScopedDisplay screen (area);
        WrappedWindow wrapped (notice, false, 0.75f, false, juce::Point<int> (3000, -200));
        auto& window = *wrapped.window;
        ASSERT_TRUE (test::pumpUntil ([&] { return area.contains (window.getBounds()); })) << window.getBounds().toString();
        EXPECT_EQ (window.getPosition(), juce::Point<int> (area.getRight() - window.getWidth(), area.getY()));
        EXPECT_EQ (wrapped.editor->getWidth(), 960) << "placed, not resized";
    }

    ScopedDisplay screen (laptopScreens[0]);
    DesktopWindow hosted (0.75f, false);
    hosted.editor->setTopLeftPosition (3000, -200);
    test::pumpMessages (50);
    hosted.editor->impl->zoomSelected (7);
    test::pumpMessages (600);
    EXPECT_EQ (hosted.editor->getWidth(), 768);
    EXPECT_EQ (hosted.editor->getPosition(), juce::Point<int> (3000, -200));
}

// Two windows of two plug-in instances: a hover over one window's control
// shows its tip once, in that window.
TEST (DesktopEditorWindow, OneHoverShowsOneTipInItsOwnWindow)
{
    DesktopWindow first (0.75f, false), second (0.75f, false);
    second.editor->setTopLeftPosition (1000, 450);
    auto* control = test::findById (*first.editor, "ui.header.previous");
    ASSERT_NE (control, nullptr);
    ASSERT_TRUE (test::giveFocus (*first.editor, *control, true)) << "tips show only in the active process";

    juce::Desktop::getInstance().getMainMouseSource().setScreenPosition (control->getScreenBounds().getCentre().toFloat());
    const auto& tips = first.editor->impl->tooltips;
    ASSERT_TRUE (test::pumpUntil ([&tips] { return tips.isVisible(); }));
    test::pumpMessages (400); // time enough for a second window to show its copy

    EXPECT_TRUE (tips.isVisible());
    EXPECT_EQ (tips.getParentComponent(), first.editor.get());
    EXPECT_TRUE (first.editor->getLocalBounds().contains (tips.getBounds()));
    EXPECT_FALSE (second.editor->impl->tooltips.isVisible());
}
} // namespace
} // namespace talvery
