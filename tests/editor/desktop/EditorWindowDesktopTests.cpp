// The plug-in window on a (virtual) desktop: its stored scale and fit to screen
// measured against a real display.
#include "core/Processor.h"
#include "editor/EditorImpl.h"
#include "editor/WindowManager.h"
#include "support/BrowserLockFile.h"
#include "support/EditorHarness.h"
#include "support/TempFolder.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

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

// A window manager stood in: the work area it publishes, and its hold on the
// size of every window (maximised or full screen) while `held` is set.
struct ScopedWindowManager
{
    ScopedWindowManager() : saved (window::windowManager())
    {
        window::windowManager().workArea = [this] { return workArea; };
        window::windowManager().holdsSize = [this] (juce::ComponentPeer&) { return held; };
    }

    ~ScopedWindowManager() { window::windowManager() = saved; }

    // Places the window as a window manager does: on the server, which JUCE then follows.
    static void place (juce::Component& window, juce::Rectangle<int> bounds)
    {
        auto* display = XOpenDisplay (nullptr);
        ASSERT_NE (display, nullptr);
        XMoveResizeWindow (display, (::Window) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle(),
                           bounds.getX(), bounds.getY(), (unsigned) bounds.getWidth(), (unsigned) bounds.getHeight());
        XCloseDisplay (display);
    }

    std::optional<juce::Rectangle<int>> workArea;
    bool held = false;
    window::WindowManager saved;
};

// A laptop screen with a 40-pixel panel at its bottom or top: the first fit
// sizes the window for the work area, title bar and notice included, and moves
// it off the panel by the least distance; the next refresh leaves it there.
TEST (DesktopEditorWindow, TheFirstFitKeepsTheWindowOffThePanel)
{
    ScopedDisplay screen (laptopScreens[0]);
    for (const auto work : { juce::Rectangle<int> (0, 0, 1366, 728), juce::Rectangle<int> (0, 40, 1366, 728) })
    {
        SCOPED_TRACE (work.toString());
        ScopedWindowManager manager;
        manager.workArea = work;
        WrappedWindow wrapped (notice, false, 1.0f, true, std::nullopt);
        auto& window = *wrapped.window;
        auto& editor = *wrapped.editor;
        ASSERT_TRUE (test::pumpUntil ([&] { return editor.getWidth() < 1280 && work.contains (window.getBounds()); }))
            << window.getBounds().toString();

        // The fit's room is the work area less 24 pixels and what the window adds around the editor.
        const auto extra = window.getBounds().getBottomRight() - editor.getScreenBounds().getBottomRight()
                         + editor.getScreenPosition() - window.getPosition();
        const double fit = std::min ((work.getWidth() - 24 - extra.x) / 1280.0, (work.getHeight() - 24 - extra.y) / 800.0);
        const float expected = (float) std::floor (fit * 100.0 + 0.0001) / 100.0f;
        EXPECT_EQ (editor.getHeight(), juce::roundToInt (expected * 800.0f));
        EXPECT_EQ (editor.impl->zoom.getText(), "Fit to screen  " + juce::String (juce::roundToInt (expected * 100.0f)) + "%");
        EXPECT_EQ (window.getY(), work.getY()) << "moved off the panel, no further";
        EXPECT_FALSE (editor.impl->zoom.isItemEnabled (3)) << "100% does not fit above the panel";

        const auto fitted = window.getBounds();
        test::pumpMessages (600); // the next refresh of the fit
        EXPECT_EQ (window.getBounds(), fitted);
    }

    // In a host's window (here: the editor on the desktop by itself) the fit
    // measures the display as before: the room below (100, 100) down to 768 less 20.
    ScopedWindowManager manager;
    manager.workArea = juce::Rectangle<int> (0, 0, 1366, 728);
    DesktopWindow hosted (0.75f, true);
    hosted.editor->refreshInterfaceScale();
    EXPECT_EQ (hosted.editor->getScreenBounds(), juce::Rectangle<int> (100, 100, 1037, 648));
}

// The canvas whole inside the editor and centred in it, with the window's
// colour on both sides.
void expectCanvasCentred (Editor& editor)
{
    const auto canvas = juce::Rectangle<float> (0, 0, 1280, 800).transformedBy (editor.impl->zoom.getTransform());
    const auto local = editor.getLocalBounds().toFloat();
    EXPECT_TRUE (local.expanded (0.01f).contains (canvas)) << canvas.toString() << " in " << local.toString();
    EXPECT_NEAR (canvas.getX() - local.getX(), local.getRight() - canvas.getRight(), 1.0f);
    EXPECT_NEAR (canvas.getY() - local.getY(), local.getBottom() - canvas.getBottom(), 1.0f);

    const auto picture = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    for (const int x : { 1, editor.getWidth() - 2 })
        EXPECT_EQ (picture.getPixelAt (x, editor.getHeight() / 2).getARGB(), ui::skinColour (0).getARGB()) << "column " << x;
}

// The window manager maximises the window, or shows it full screen on a screen
// larger than the editor's largest size: the window keeps that size through
// every refresh and zoom choice, the editor fills what lies below the title bar
// and the notice, and the canvas stands centred in it. Restored, the window
// stands where it stood, at its size.
TEST (DesktopEditorWindow, AWindowTheWindowManagerHoldsKeepsItsSize)
{
    struct Case
    {
        const char* what;
        juce::Rectangle<int> screen;
        std::optional<juce::Rectangle<int>> work;
        juce::Rectangle<int> held;
    };
    const Case cases[] {
        { "maximised above a panel", { 0, 0, 1366, 768 }, juce::Rectangle<int> (0, 0, 1366, 728), { 0, 0, 1366, 728 } },
        { "full screen", { 0, 0, 1920, 1080 }, std::nullopt, { 0, 0, 1920, 1080 } },
        { "full screen beyond the largest size", { 0, 0, 2560, 1440 }, std::nullopt, { 0, 0, 2560, 1440 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScopedDisplay screen (c.screen);
        ScopedWindowManager manager;
        manager.workArea = c.work;
        WrappedWindow wrapped (notice, false, 0.75f, false, juce::Point<int> (40, 20));
        auto& window = *wrapped.window;
        auto& editor = *wrapped.editor;
        test::pumpMessages (600); // the first refresh
        const auto before = window.getBounds();
        EXPECT_EQ (editor.getWidth(), 960);
        const auto editorBefore = editor.getBounds();

        manager.held = true;
        ScopedWindowManager::place (window, c.held);
        const auto fills = [&] {
            return window.getBounds() == c.held
                && wrapped.holder->getBounds() == window.getContentComponentBorder().subtractedFrom (window.getLocalBounds())
                && editor.getBounds() == wrapped.holder->getLocalBounds().withTrimmedTop (notice);
        };
        ASSERT_TRUE (test::pumpUntil (fills)) << window.getBounds().toString() << ", editor " << editor.getBounds().toString();
        expectCanvasCentred (editor);
        EXPECT_TRUE (c.held.contains (editor.impl->zoom.getScreenBounds())) << "the footer on screen";

        editor.refreshInterfaceScale();
        for (const int id : { 5, window::fitToScreenId, 6 })
            editor.impl->zoomSelected (id);
        test::pumpMessages (600); // the timer's refreshes, and the window's second look at the hold
        EXPECT_EQ (window.getBounds(), c.held);
        EXPECT_TRUE (fills()) << "editor " << editor.getBounds().toString();
        expectCanvasCentred (editor);

        manager.held = false;
        ScopedWindowManager::place (window, before);
        ASSERT_TRUE (test::pumpUntil ([&] { return window.getBounds() == before; })) << window.getBounds().toString();
        test::pumpMessages (600);
        EXPECT_EQ (window.getBounds(), before);
        EXPECT_EQ (editor.getBounds(), editorBefore);
    }
}

// The window manager's words as the X server holds them: the work area of the
// current desktop on the root window, and the state of a window.
TEST (DesktopEditorWindow, TheWindowManagersWordsAreReadFromTheServer)
{
    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const auto root = DefaultRootWindow (display);
    const auto atom = [display] (const char* name) { return XInternAtom (display, name, False); };
    const auto setCardinals = [&] (::Window w, const char* name, Atom type, std::vector<long> values) {
        XChangeProperty (display, w, atom (name), type, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (values.data()), (int) values.size());
        XSync (display, False);
    };
    const auto clearRoot = [&] {
        XDeleteProperty (display, root, atom ("_NET_CURRENT_DESKTOP"));
        XDeleteProperty (display, root, atom ("_NET_WORKAREA"));
        XSync (display, False);
    };

    struct AreaCase
    {
        const char* what;
        std::optional<long> desktop;
        std::vector<long> areas;
        std::optional<juce::Rectangle<int>> expected;
    };
    const AreaCase areaCases[] {
        { "nothing published", std::nullopt, {}, std::nullopt },
        { "one desktop, no current one", std::nullopt, { 0, 0, 1366, 728 }, juce::Rectangle<int> (0, 0, 1366, 728) },
        { "the current of two desktops", 1, { 0, 0, 1920, 1040, 0, 40, 1920, 1040 }, juce::Rectangle<int> (0, 40, 1920, 1040) },
        { "a current desktop with no area", 2, { 0, 0, 1920, 1040, 0, 40, 1920, 1040 }, std::nullopt },
        { "an empty area", 0, { 0, 0, 0, 1040 }, std::nullopt },
        { "a cut-off area", 0, { 0, 0, 1920 }, std::nullopt },
    };
    for (const auto& c : areaCases)
    {
        SCOPED_TRACE (c.what);
        clearRoot();
        if (c.desktop.has_value())
            setCardinals (root, "_NET_CURRENT_DESKTOP", XA_CARDINAL, { *c.desktop });
        if (! c.areas.empty())
            setCardinals (root, "_NET_WORKAREA", XA_CARDINAL, c.areas);
        EXPECT_EQ (window::windowManager().workArea(), c.expected);
    }
    clearRoot();

    juce::Component shown;
    shown.setBounds (40, 40, 200, 100);
    shown.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    shown.setVisible (true);
    auto* peer = shown.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto handle = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    const std::pair<std::vector<const char*>, bool> states[] {
        { {}, false },
        { { "_NET_WM_STATE_ABOVE" }, false },
        { { "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ" }, true },
        { { "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_MAXIMIZED_HORZ" }, true },
        { { "_NET_WM_STATE_FULLSCREEN" }, true },
    };
    for (const auto& [names, held] : states)
    {
        SCOPED_TRACE (names.empty() ? "no state" : names.back());
        std::vector<long> atoms;
        for (const auto* name : names)
            atoms.push_back ((long) atom (name));
        setCardinals (handle, "_NET_WM_STATE", XA_ATOM, atoms);
        EXPECT_EQ (window::windowManager().holdsSize (*peer), held);
    }
    shown.removeFromDesktop();
    XCloseDisplay (display);
}

// The work area is in the server's pixels: a display drawn at twice the scale
// takes half of it, and a display takes only the part that lies on it.
TEST (DesktopEditorWindow, TheUserAreaIsTheWorkAreaOnTheDisplay)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    juce::Displays::Display doubled;
    doubled.totalArea = doubled.userArea = { 0, 0, 960, 540 };
    doubled.topLeftPhysical = { 0, 0 };
    doubled.scale = 2.0;
    juce::Displays::Display beside;
    beside.totalArea = beside.userArea = { 960, 0, 1280, 720 };
    beside.topLeftPhysical = { 1920, 0 };
    beside.scale = 1.0;

    struct Case
    {
        const juce::Displays::Display& display;
        std::optional<juce::Rectangle<int>> work;
        juce::Rectangle<int> expected;
    };
    const Case cases[] {
        { doubled, std::nullopt, { 0, 0, 960, 540 } },
        { doubled, juce::Rectangle<int> (0, 0, 1920, 1040), { 0, 0, 960, 520 } },
        { doubled, juce::Rectangle<int> (0, 80, 1920, 1000), { 0, 40, 960, 500 } },
        { doubled, juce::Rectangle<int> (3000, 0, 200, 200), { 0, 0, 960, 540 } },
        { beside, juce::Rectangle<int> (0, 0, 3200, 680), { 960, 0, 1280, 680 } },
        { beside, juce::Rectangle<int> (0, 0, 1920, 1040), { 960, 0, 1280, 720 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (window::userArea (displays, c.display, c.work), c.expected)
            << (c.work ? c.work->toString() : juce::String ("none")) << " on " << c.display.totalArea.toString();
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
