// The plug-in window on a (virtual) desktop: its stored scale and fit to screen
// measured against a real display.
// GoogleTest first: X11's macros (None) would rename its types.
#include <gtest/gtest.h>
// JUCE's own X connection: what the window wrote on it, read in its order.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "core/Processor.h"
#include "editor/EditorImpl.h"
#include "editor/WindowManager.h"
#include "support/BrowserLockFile.h"
#include "support/EditorHarness.h"
#include "support/TempFolder.h"

// The call a plug-in host's run loop reaches JUCE's handlers through.
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace talvery
{
namespace
{
// The editor as the plug-in shows it: on the desktop by itself, or in `host`,
// a window of a host's, as the VST3 wrapper places it there.
struct DesktopWindow
{
    DesktopWindow (float scale, bool fit, ::Window host = 0)
    {
        EXPECT_TRUE (processor.browserPreferences.load (folder.child ("preset-browser.json")).wasOk());
        processor.browserPreferences.uiScale = scale;
        processor.browserPreferences.fitToScreen = fit;
        editor = std::make_unique<Editor> (processor, folder.child ("appearance-skin.txt"));
        if (host != 0)
            editor->addToDesktop (0, (void*) host);
        else
        {
            editor->setTopLeftPosition (100, 100);
            editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        }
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
    // display for the size it has before the editor's first fit, as the app's
    // does. With `clampTo`, a window manager clamps the frame it is first shown
    // with into that area, as metacity, marco and muffin do.
    WrappedWindow (int notice, bool nativeTitleBar, float scale = 0.75f, bool fit = false,
                   std::optional<juce::Point<int>> position = juce::Point<int> (40, 40),
                   std::optional<juce::Rectangle<int>> clampTo = std::nullopt)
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

        // What the desktop is given to show first: the window's place and size
        // on the server when JUCE maps it, read from the server's own reports.
        auto* display = juce::XWindowSystem::getInstance()->getDisplay();
        XSync (display, False);
        auto* watcher = XOpenDisplay (nullptr);
        XSelectInput (watcher, handle(), StructureNotifyMask);
        XWindowAttributes attributes {};
        XGetWindowAttributes (watcher, handle(), &attributes);
        mapped = { attributes.x, attributes.y, attributes.width, attributes.height };
        XSizeHints hints {};
        long supplied = 0;
        if (XGetWMNormalHints (watcher, handle(), &hints, &supplied) != 0 && (hints.flags & PMaxSize) != 0)
            hintedAtShow = juce::Point<int> (hints.max_width, hints.max_height);

        window->setVisible (true);
        XSync (display, False);
        XSync (watcher, False);
        for (XEvent event; XCheckWindowEvent (watcher, handle(), StructureNotifyMask, &event) && event.type != MapNotify;)
            if (event.type == ConfigureNotify)
                mapped = { event.xconfigure.x, event.xconfigure.y, event.xconfigure.width, event.xconfigure.height };
        XCloseDisplay (watcher);

        if (clampTo.has_value() && ! clampTo->contains (mapped))
        {
            auto clamped = mapped.withSize (std::min (mapped.getWidth(), clampTo->getWidth()),
                                            std::min (mapped.getHeight(), clampTo->getHeight()));
            clamped += window::moveInside (clamped, *clampTo);
            XMoveResizeWindow (display, handle(), clamped.getX(), clamped.getY(), (unsigned) clamped.getWidth(),
                               (unsigned) clamped.getHeight());
        }
        test::pumpMessages (100);
    }

    ::Window handle() const { return (::Window) (juce::pointer_sized_uint) window->getPeer()->getNativeHandle(); }

    ~WrappedWindow()
    {
        window.reset();
        holder.reset();
        processor.editorBeingDeleted (editor.get());
        editor.reset();
        test::browserLockFile (processor.browserPreferences.file).deleteFile();
    }

    // Whether the editor fills what lies below the window's title bar and the notice.
    bool editorFills() const
    {
        return holder->getBounds() == window->getContentComponentBorder().subtractedFrom (window->getLocalBounds())
            && editor->getBounds() == holder->getLocalBounds().withTrimmedTop (holder->notice);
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
    juce::Rectangle<int> mapped;
    std::optional<juce::Point<int>> hintedAtShow;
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
        // ignores the hint): the window keeps it, the editor fills it, and the
        // limits do not grow with the room.
        auto* display = XOpenDisplay (nullptr);
        ASSERT_NE (display, nullptr);
        XResizeWindow (display, wrapped.handle(), 2400, 1500);
        XCloseDisplay (display);
        const juce::Rectangle<int> filled (0, notice, 2400 - border.getLeftAndRight(), 1500 - border.getTopAndBottom() - notice);
        ASSERT_TRUE (test::pumpUntil ([&] { return window.getWidth() == 2400 && wrapped.editor->getBounds() == filled; }))
            << window.getBounds().toString() << ", editor " << wrapped.editor->getBounds().toString();
        test::pumpMessages (300);
        EXPECT_EQ (window.getHeight(), 1500);
        EXPECT_EQ (wrapped.editor->getBounds(), filled) << wrapped.editor->getBounds().toString();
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

// A window manager stood in: the work area it publishes; what it does to a
// window goes through the X server, as a real one's does.
struct ScopedWindowManager
{
    ScopedWindowManager() : saved (window::windowManager())
    {
        window::windowManager().workArea = [this] { return workArea; };
    }

    ~ScopedWindowManager() { window::windowManager() = saved; }

    // Places the window as a window manager does: on the server, which JUCE
    // then follows. On `on`, or on a connection of its own.
    static void place (juce::Component& window, juce::Rectangle<int> bounds, Display* on = nullptr)
    {
        auto* display = on != nullptr ? on : XOpenDisplay (nullptr);
        ASSERT_NE (display, nullptr);
        XMoveResizeWindow (display, (::Window) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle(),
                           bounds.getX(), bounds.getY(), (unsigned) bounds.getWidth(), (unsigned) bounds.getHeight());
        if (on == nullptr)
            XCloseDisplay (display);
        else
            XFlush (display);
    }

    // Publishes the window's state (`_NET_WM_STATE`) as a window manager does.
    static void publishState (juce::Component& window, const std::vector<const char*>& names, Display* on = nullptr)
    {
        auto* display = on != nullptr ? on : XOpenDisplay (nullptr);
        ASSERT_NE (display, nullptr);
        std::vector<long> atoms;
        for (const auto* name : names)
            atoms.push_back ((long) XInternAtom (display, name, False));
        XChangeProperty (display, (::Window) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle(),
                         XInternAtom (display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (atoms.data()), (int) atoms.size());
        if (on == nullptr)
            XCloseDisplay (display);
        else
            XFlush (display);
    }

    std::optional<juce::Rectangle<int>> workArea;
    window::WindowManager saved;
};

// A new window (no remembered place) on laptop and desktop screens, with a
// 40-pixel panel at the bottom or top or none: the frame the desktop first
// shows is already fitted to the work area, title bar and notice included, and
// centred in it, with its largest size hinted. A window manager that clamps a
// new window into the work area (metacity, marco and muffin do) finds nothing
// to clamp, so "Fit to screen" stays, and the next refresh leaves the window.
TEST (DesktopEditorWindow, TheFirstFrameFitsTheWorkArea)
{
    struct Case
    {
        juce::Rectangle<int> screen;
        std::optional<juce::Rectangle<int>> work;
    };
    const Case cases[] {
        { { 0, 0, 1366, 768 }, juce::Rectangle<int> (0, 0, 1366, 728) },
        { { 0, 0, 1366, 768 }, juce::Rectangle<int> (0, 40, 1366, 728) },
        { { 0, 0, 1366, 768 }, std::nullopt },
        { { 0, 0, 1280, 720 }, juce::Rectangle<int> (0, 0, 1280, 680) },
        { { 0, 0, 1280, 720 }, std::nullopt },
        { { 0, 0, 1536, 864 }, juce::Rectangle<int> (0, 0, 1536, 824) },
        { { 0, 0, 1920, 1080 }, juce::Rectangle<int> (0, 0, 1920, 1040) },
    };
    for (const auto& c : cases)
    {
        const auto work = c.work.value_or (c.screen);
        SCOPED_TRACE (c.screen.toString() + " work " + work.toString());
        ScopedDisplay screen (c.screen);
        ScopedWindowManager manager;
        manager.workArea = c.work;
        WrappedWindow wrapped (notice, false, 1.0f, true, std::nullopt, work);
        auto& window = *wrapped.window;
        auto& editor = *wrapped.editor;

        const auto first = wrapped.mapped;
        EXPECT_TRUE (work.contains (first)) << "first shown at " << first.toString();
        EXPECT_NEAR (first.getX() - work.getX(), work.getRight() - first.getRight(), 1) << first.toString();
        EXPECT_NEAR (first.getY() - work.getY(), work.getBottom() - first.getBottom(), 1) << first.toString();
        EXPECT_TRUE (wrapped.hintedAtShow.has_value()) << "the largest size hinted before it is shown";

        // The fit's room is the work area less 24 pixels and what the window
        // adds around the editor; where the window stands may take a hundredth
        // or so more (the fit grows a window only towards the free side).
        const int extraW = first.getWidth() - editor.getWidth(), extraH = first.getHeight() - editor.getHeight();
        const double room = std::min ((work.getWidth() - 24 - extraW) / 1280.0, (work.getHeight() - 24 - extraH) / 800.0);
        const float s = window::canvasScale (editor.getWidth(), editor.getHeight());
        EXPECT_LE (s, room + 0.001);
        EXPECT_GE (s, room - 0.02);

        test::pumpMessages (700); // the next refresh of the fit
        EXPECT_EQ (window.getBounds(), first) << window.getBounds().toString();
        EXPECT_TRUE (wrapped.processor.browserPreferences.fitToScreen);
        EXPECT_FALSE (editor.impl->customSize);
        EXPECT_EQ (editor.impl->zoom.getSelectedId(), window::fitToScreenId);
        EXPECT_EQ (editor.impl->zoom.getText(), "Fit to screen  " + juce::String (juce::roundToInt (s * 100.0f)) + "%");
    }

    // In a host's window (here: the editor on the desktop by itself) the fit
    // measures the display as before: the room below (100, 100) down to 768 less 20.
    ScopedDisplay screen (laptopScreens[0]);
    ScopedWindowManager manager;
    manager.workArea = juce::Rectangle<int> (0, 0, 1366, 728);
    DesktopWindow hosted (0.75f, true);
    hosted.editor->refreshInterfaceScale();
    EXPECT_EQ (hosted.editor->getScreenBounds(), juce::Rectangle<int> (100, 100, 1037, 648));
}

// A window manager still working through the window's own requests reports
// an earlier size back before the newest (JUCE takes the window's size as it
// stands at each report): it is the window's own, not the desktop's, and the
// first fit stays as it is.
TEST (DesktopEditorWindow, TheWindowsOwnEarlierSizeReportedLateChangesNothing)
{
    ScopedDisplay screen (laptopScreens[0]);
    ScopedWindowManager manager;
    manager.workArea = juce::Rectangle<int> (0, 0, 1366, 728);
    WrappedWindow wrapped (notice, false, 1.0f, true, std::nullopt);
    auto& window = *wrapped.window;
    auto& editor = *wrapped.editor;
    const auto fitted = editor.getBounds();
    // The window as JUCE first sized it, for the editor at its stored 100 %.
    const auto unfitted = window.getBounds().withSizeKeepingCentre (window.getWidth() - editor.getWidth() + 1280,
                                                                     window.getHeight() - editor.getHeight() + 800);
    ASSERT_LT (editor.getWidth(), 1280) << "the first fit resized the window";

    ScopedWindowManager::place (window, unfitted);
    ASSERT_TRUE (test::pumpUntil ([&] { return window.getBounds() == unfitted; })) << window.getBounds().toString();
    EXPECT_EQ (editor.getBounds(), fitted) << editor.getBounds().toString();
    ScopedWindowManager::place (window, wrapped.mapped);
    ASSERT_TRUE (test::pumpUntil ([&] { return window.getBounds() == wrapped.mapped; })) << window.getBounds().toString();
    test::pumpMessages (700); // the next refresh of the fit

    EXPECT_EQ (window.getBounds(), wrapped.mapped) << window.getBounds().toString();
    EXPECT_EQ (editor.getBounds(), fitted) << editor.getBounds().toString();
    EXPECT_FALSE (editor.impl->customSize);
    EXPECT_TRUE (wrapped.processor.browserPreferences.fitToScreen);
    EXPECT_EQ (editor.impl->zoom.getSelectedId(), window::fitToScreenId);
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
// since removed): it comes back by the least move before it is shown, at the
// size it has. An editor in a window of a host's (here: the editor on the desktop by
// itself) stays where the host put it.
TEST (DesktopEditorWindow, AWindowRememberedOffTheScreenComesBackAtStart)
{
    for (const auto area : laptopScreens)
    {
        SCOPED_TRACE (area.toString());
        ScopedDisplay screen (area);
        WrappedWindow wrapped (notice, false, 0.75f, false, juce::Point<int> (3000, -200));
        auto& window = *wrapped.window;
        EXPECT_TRUE (area.contains (wrapped.mapped)) << "brought back before it is shown: " << wrapped.mapped.toString();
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

// The canvas whole inside the editor and centred in it, with the window's
// colour on both sides.
void expectCanvasCentred (Editor& editor)
{
    const auto canvas = juce::Rectangle<float> (0, 0, 1280, 800).transformedBy (editor.impl->zoom.getTransform());
    const auto local = editor.getLocalBounds().toFloat();
    EXPECT_TRUE (local.expanded (0.01f).contains (canvas)) << canvas.toString() << " in " << local.toString();
    EXPECT_NEAR (canvas.getX() - local.getX(), local.getRight() - canvas.getRight(), 1.0f);
    EXPECT_NEAR (canvas.getY() - local.getY(), local.getBottom() - canvas.getBottom(), 1.0f);

    // The window's colour beside the canvas: left and right of a wide editor, above and below a tall one.
    const auto picture = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    const int w = editor.getWidth(), h = editor.getHeight();
    const bool wide = w * 800 > h * 1280;
    for (const auto at : { wide ? juce::Point<int> (1, h / 2) : juce::Point<int> (w / 2, 1),
                           wide ? juce::Point<int> (w - 2, h / 2) : juce::Point<int> (w / 2, h - 2) })
        EXPECT_EQ (picture.getPixelAt (at.x, at.y).getARGB(), ui::skinColour (0).getARGB()) << at.toString();
}

// What a window manager does to the window: it maximises it, shows it full
// screen (on a screen larger than the editor's largest size too) or tiles it,
// and restores it, each a configure and, but for the tile, a state it publishes
// before or after the configure (xfwm4 always after, mutter and muffin after
// on restore), with time between the two for every refresh of the window.
// The window keeps each size the manager gives it and answers none with a size
// of its own: the editor fills what lies below the title bar and the notice,
// with the canvas centred in it, and the footer on the screen. Restored, the
// window stands where it stood, at its size. A window-size choice, the
// window's own change, sizes it again.
TEST (DesktopEditorWindow, ASizeTheWindowManagerGivesIsKept)
{
    enum class Order
    {
        stateFirst,
        configureFirst,
    };
    struct Case
    {
        const char* what;
        juce::Rectangle<int> screen;
        std::optional<juce::Rectangle<int>> work;
        juce::Rectangle<int> given;
        std::vector<const char*> state;
        Order order;
    };
    const std::vector<const char*> maximised { "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ" };
    const Case cases[] {
        { "maximised above a panel, the state first", { 0, 0, 1366, 768 }, juce::Rectangle<int> (0, 0, 1366, 728),
          { 0, 0, 1366, 728 }, maximised, Order::stateFirst },
        { "maximised above a panel, the configure first", { 0, 0, 1366, 768 }, juce::Rectangle<int> (0, 0, 1366, 728),
          { 0, 0, 1366, 728 }, maximised, Order::configureFirst },
        { "maximised, the configure first", { 0, 0, 1920, 1080 }, std::nullopt, { 0, 0, 1920, 1080 }, maximised,
          Order::configureFirst },
        { "full screen beyond the largest size", { 0, 0, 2560, 1440 }, std::nullopt, { 0, 0, 2560, 1440 },
          { "_NET_WM_STATE_FULLSCREEN" }, Order::stateFirst },
        { "tiled to the left half, no state", { 0, 0, 1920, 1080 }, juce::Rectangle<int> (0, 0, 1920, 1040),
          { 0, 0, 960, 1040 }, {}, Order::configureFirst },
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
        const auto editorBefore = editor.getBounds();
        ASSERT_EQ (editor.getWidth(), 960);

        const auto fills = [&wrapped] { return wrapped.editorFills(); };
        // The manager's two steps in its order, the window given time to answer after each.
        const auto manage = [&] (juce::Rectangle<int> bounds, const std::vector<const char*>& state, Order order) {
            for (const bool configure : { order == Order::configureFirst, order != Order::configureFirst })
            {
                if (configure)
                {
                    ScopedWindowManager::place (window, bounds);
                    EXPECT_TRUE (test::pumpUntil ([&] { return window.getBounds() == bounds && fills(); }))
                        << window.getBounds().toString() << ", editor " << editor.getBounds().toString();
                }
                else if (! c.state.empty()) // a tile publishes no state
                {
                    ScopedWindowManager::publishState (window, state);
                }
                const auto shown = window.getBounds();
                test::pumpMessages (600); // the refreshes and the window's look at its hints
                EXPECT_EQ (window.getBounds(), shown)
                    << (configure ? "after the configure: " : "after the state: ") << window.getBounds().toString();
            }
        };

        manage (c.given, c.state, c.order);
        EXPECT_EQ (window.getBounds(), c.given) << window.getBounds().toString();
        EXPECT_TRUE (fills()) << "editor " << editor.getBounds().toString();
        expectCanvasCentred (editor);
        EXPECT_TRUE (c.given.contains (editor.impl->zoom.getScreenBounds())) << "the footer on screen";
        editor.refreshInterfaceScale();
        test::pumpMessages (50);
        EXPECT_EQ (window.getBounds(), c.given) << window.getBounds().toString();

        // Restored: the state taken back in the same order as it was given.
        manage (before, {}, c.order);
        EXPECT_EQ (window.getBounds(), before) << window.getBounds().toString();
        EXPECT_EQ (editor.getBounds(), editorBefore) << editor.getBounds().toString();

        editor.impl->zoomSelected (7);
        EXPECT_TRUE (test::pumpUntil ([&] { return editor.getWidth() == 768 && editor.getHeight() == 480 && fills(); }))
            << "a choice of the window's own sizes it: editor " << editor.getBounds().toString();
        EXPECT_EQ (window.getWidth() - editor.getWidth(), before.getWidth() - editorBefore.getWidth());
        EXPECT_EQ (window.getHeight() - editor.getHeight(), before.getHeight() - editorBefore.getHeight());
    }
}

// A window manager stood in that holds the window maximised or full screen.
// Like a real one it holds the root window's redirect: it hears the window's
// requests (the state message, every configure) and handles them in the
// order they were sent, answering each configure as ICCCM asks. A window it
// does not manage is configured as asked. The held window keeps the
// manager's size while the state holds, and is answered with a synthetic
// ConfigureNotify. Asked to let the window go, the manager puts it back
// where it stood and drops the state, the one before the other; or, as a
// tiling manager does, puts it in a tile of its own and keeps that size
// whatever the window asks for; or keeps the state, as metacity keeps a
// side tile.
struct HoldingManager
{
    enum class Answer
    {
        letsGo,
        tiles,
        keepsState,
    };

    HoldingManager (juce::Component& w, Answer a) : window (w), answer (a), connection (XOpenDisplay (nullptr))
    {
        if (connection == nullptr)
            return; // the test fails on it
        XSelectInput (connection, DefaultRootWindow (connection), SubstructureRedirectMask | SubstructureNotifyMask);
        XSync (connection, False);
    }

    ~HoldingManager()
    {
        if (connection != nullptr)
            XCloseDisplay (connection);
    }

    ::Window handle() const { return (::Window) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle(); }

    // Its own requests pass its redirect.
    void place (juce::Rectangle<int> bounds) { ScopedWindowManager::place (window, bounds, connection); }
    void publishState() { ScopedWindowManager::publishState (window, state, connection); }

    void hold (const std::vector<const char*>& names, juce::Rectangle<int> bounds)
    {
        restored = window.getBounds();
        state = names;
        place (bounds);
        publishState();
    }

    // The held window as it stands: told to the window, changing nothing.
    void keepSize()
    {
        ::Window root = 0;
        int x = 0, y = 0;
        unsigned int width = 0, height = 0, border = 0, depth = 0;
        XGetGeometry (connection, handle(), &root, &x, &y, &width, &height, &border, &depth);
        XEvent event {};
        event.xconfigure.type = ConfigureNotify;
        event.xconfigure.event = event.xconfigure.window = handle();
        event.xconfigure.x = x;
        event.xconfigure.y = y;
        event.xconfigure.width = (int) width;
        event.xconfigure.height = (int) height;
        XSendEvent (connection, handle(), False, StructureNotifyMask, &event);
        XFlush (connection);
    }

    void letGo (const XClientMessageEvent& message)
    {
        const auto before = state.size();
        state.erase (std::remove_if (state.begin(), state.end(),
                                     [&] (const char* name) {
                                         const auto atom = (long) XInternAtom (connection, name, False);
                                         return atom == message.data.l[1] || atom == message.data.l[2];
                                     }),
                     state.end());
        if (state.size() == before)
            return;
        const auto put = answer == Answer::tiles ? tile : restored;
        if (! stateFirst)
            place (put);
        publishState();
        if (stateFirst)
            place (put);
        tiled = answer == Answer::tiles;
    }

    // Answers the requests that have reached it: call while the window waits.
    void serve()
    {
        const auto netState = XInternAtom (connection, "_NET_WM_STATE", False);
        while (XPending (connection) > 0)
        {
            XEvent event;
            XNextEvent (connection, &event);
            if (event.type == ConfigureRequest)
            {
                const auto& request = event.xconfigurerequest;
                if (request.window == handle() && (! state.empty() || tiled))
                {
                    keepSize();
                    continue;
                }
                XWindowChanges changes {};
                changes.x = request.x;
                changes.y = request.y;
                changes.width = request.width;
                changes.height = request.height;
                XConfigureWindow (connection, request.window, (unsigned) request.value_mask & (CWX | CWY | CWWidth | CWHeight), &changes);
                XFlush (connection);
            }
            else if (event.type == ClientMessage && event.xclient.window == handle() && event.xclient.message_type == netState)
            {
                ++requests;
                // Only a removal is asked for here.
                if (event.xclient.data.l[0] == 0 && answer != Answer::keepsState)
                    letGo (event.xclient);
            }
        }
    }

    juce::Component& window;
    Answer answer;
    Display* connection;
    std::vector<const char*> state;
    juce::Rectangle<int> restored, tile;
    bool stateFirst = false, tiled = false;
    int requests = 0;
};

// The names in the window's `_NET_WM_STATE` as the server holds it.
std::vector<std::string> stateOnServer (juce::Component& window)
{
    std::vector<std::string> names;
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        ADD_FAILURE() << "no display";
        return names;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty (display, (::Window) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle(),
                            XInternAtom (display, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format, &count,
                            &after, &data)
            == Success
        && data != nullptr)
    {
        for (unsigned long i = 0; i < count; ++i)
            if (auto* name = XGetAtomName (display, reinterpret_cast<const Atom*> (data)[i]))
            {
                names.emplace_back (name);
                XFree (name);
            }
        XFree (data);
    }
    XCloseDisplay (display);
    return names;
}

// The sockets the process holds: its connections to the X server among them.
int openSockets()
{
    int sockets = 0;
    for (const auto& entry : juce::File ("/proc/self/fd").findChildFiles (juce::File::findFiles, false))
        if (entry.getNativeLinkedTarget().startsWith ("socket:"))
            ++sockets;
    return sockets;
}

// A window the manager holds maximised (both ways or one) or full screen
// takes a window-size choice: it asks the manager to let it go (JUCE's one
// request for the maximised states) and, once the manager has handled that,
// takes the chosen size where the manager put it back, whichever the manager
// answers first, the place or the state. Until the manager has answered, its
// sizes are no sizes of the user's: the choice stays stored and the box shows
// it. A manager that keeps its state, or answers the size asked for with one
// of its own, leaves the window as it holds it: the editor fills it, and the
// box and the stored scale say what it is, as for any size the manager gives.
// The manager's own maximise counts as the user's. No connection of the
// window's is left open.
TEST (DesktopEditorWindow, AWindowSizeChoiceLeavesTheManagersHeldState)
{
    const juce::Rectangle<int> screenArea (0, 0, 1366, 768), work (0, 0, 1366, 728);
    const juce::Point<int> position (40, 20);
    const std::vector<const char*> maximised { "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ" };
    using Answer = HoldingManager::Answer;
    struct Case
    {
        const char* what;
        std::vector<const char*> state;
        Answer answer;
        bool stateFirst;
    };
    const Case cases[] {
        { "maximised, put back before the state goes", maximised, Answer::letsGo, false },
        { "maximised vertically, the state gone first", { "_NET_WM_STATE_MAXIMIZED_VERT" }, Answer::letsGo, true },
        { "full screen, put back before the state goes", { "_NET_WM_STATE_FULLSCREEN" }, Answer::letsGo, false },
        { "full screen, let go into a tile that keeps its size", { "_NET_WM_STATE_FULLSCREEN" }, Answer::tiles, true },
        { "maximised vertically, the state kept", { "_NET_WM_STATE_MAXIMIZED_VERT" }, Answer::keepsState, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScopedDisplay screen (screenArea);
        ScopedWindowManager manager;
        manager.workArea = work;
        WrappedWindow wrapped (notice, false, 0.6f, false, position);
        auto& window = *wrapped.window;
        auto& editor = *wrapped.editor;
        test::pumpMessages (600); // the first refresh
        const auto before = window.getBounds();
        ASSERT_EQ (editor.getWidth(), 768);

        const auto held = c.state.front() == std::string ("_NET_WM_STATE_FULLSCREEN") ? screenArea
                         : c.state.size() == 1 ? juce::Rectangle<int> (before.getX(), work.getY(), before.getWidth(), work.getHeight())
                                               : work;
        HoldingManager holding (window, c.answer);
        ASSERT_NE (holding.connection, nullptr);
        holding.stateFirst = c.stateFirst;
        holding.tile = work.withWidth (work.getWidth() / 2);
        holding.hold (c.state, held);
        ASSERT_TRUE (test::pumpUntil ([&] { return window.getBounds() == held && wrapped.editorFills(); }))
            << window.getBounds().toString();
        EXPECT_TRUE (editor.impl->customSize) << "the manager's own size counts as the user's";
        const int sockets = openSockets();

        editor.impl->zoomSelected (1); // 75%
        EXPECT_EQ (editor.impl->zoom.getText(), "75%") << "the choice shows while the manager answers";
        EXPECT_TRUE (test::pumpUntil ([&] {
            holding.serve();
            return ! editor.impl->wrapperLimits.leaving() && wrapped.editorFills();
        })) << "the manager answered: window " << window.getBounds().toString() << ", editor " << editor.getBounds().toString();
        EXPECT_EQ (holding.requests, 1);

        const auto checkAnswer = [&] {
            EXPECT_TRUE (wrapped.editorFills()) << "window " << window.getBounds().toString() << ", editor " << editor.getBounds().toString();
            const auto stateNow = stateOnServer (window);
            for (const auto* left : c.state)
                EXPECT_EQ (std::count (stateNow.begin(), stateNow.end(), std::string (left)), c.answer == Answer::keepsState ? 1 : 0)
                    << left;
            const auto& preferences = wrapped.processor.browserPreferences;
            if (c.answer == Answer::letsGo)
            {
                EXPECT_EQ (editor.getWidth(), 960);
                EXPECT_EQ (editor.getHeight(), 600);
                EXPECT_EQ (window.getPosition(), before.getPosition()) << "back where it stood: " << window.getBounds().toString();
                EXPECT_TRUE (work.contains (window.getBounds())) << window.getBounds().toString();
                EXPECT_FALSE (editor.impl->customSize);
                EXPECT_FALSE (preferences.fitToScreen);
                EXPECT_EQ (preferences.uiScale, 0.75f);
                EXPECT_EQ (editor.impl->zoom.getSelectedId(), 1);
                EXPECT_EQ (editor.impl->zoom.getText(), "75%");
            }
            else
            {
                // The window as the manager holds it, its scale the user's.
                EXPECT_EQ (window.getBounds(), c.answer == Answer::tiles ? holding.tile : held) << window.getBounds().toString();
                const float s = window::canvasScale (editor.getWidth(), editor.getHeight());
                EXPECT_TRUE (editor.impl->customSize);
                EXPECT_FALSE (preferences.fitToScreen);
                EXPECT_FLOAT_EQ (preferences.uiScale, s);
                EXPECT_EQ (editor.impl->zoom.getText(), "Custom  " + juce::String (juce::roundToInt (s * 100.0f)) + "%");
            }
            EXPECT_EQ (openSockets(), sockets) << "a connection left open";
        };
        checkAnswer();

        test::pumpMessages (700); // the refreshes and the window's look at its hints
        holding.serve();
        test::pumpMessages (50);
        checkAnswer();
    }
}

// How a user picks in a menu box: opens its menu with a click or a screen
// reader's press, or steps to the next item with an arrow key on the box.
enum class Pick
{
    click,
    accessibilityPress,
    arrowKey,
};

// Picks the item with `id` in `box` as a user does. From the menu: the arrow
// keys reach the item and Return picks it; `refresh` then runs ahead of
// anything the pick posted, as the window's tick can on a busy machine. With
// an arrow key on the box (one step to `id`), `refresh` runs before the
// message loop does. Returns once everything posted until then has run.
void pickInMenuBox (juce::Component& window, juce::ComboBox& box, int id, Pick pick, const std::function<void()>& refresh)
{
    ASSERT_TRUE (test::giveFocus (window, box, true)) << "a menu closes itself in a process without focus";
    std::vector<int> ids; // what the menu's arrow keys step through, in order
    for (int i = 0; i < box.getNumItems(); ++i)
        if (box.isItemEnabled (box.getItemId (i)))
            ids.push_back (box.getItemId (i));
    const auto position = [&ids] (int item) { return (int) (std::find (ids.begin(), ids.end(), item) - ids.begin()); };
    const int from = position (box.getSelectedId()), to = position (id);
    ASSERT_LT (to, (int) ids.size()) << "no enabled item " << id;

    if (pick == Pick::arrowKey)
    {
        ASSERT_EQ (std::abs (to - from), 1) << "one step";
        ASSERT_TRUE (window.getPeer()->handleKeyPress (juce::KeyPress (to > from ? juce::KeyPress::downKey : juce::KeyPress::upKey)));
        refresh();
    }
    else
    {
        if (pick == Pick::accessibilityPress)
        {
            auto* handler = box.getAccessibilityHandler();
            ASSERT_NE (handler, nullptr);
            ASSERT_TRUE (handler->getActions().invoke (juce::AccessibilityActionType::press));
        }
        else
        {
            // A click on the box's centre, through the window as the desktop sends it.
            auto* peer = window.getPeer();
            const auto at = peer->globalToLocal (box.getScreenBounds().getCentre().toFloat());
            for (const auto mods : { juce::ModifierKeys(), juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), juce::ModifierKeys() })
                peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                        juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                        juce::Time::currentTimeMillis());
        }
        juce::Component* menu = nullptr;
        ASSERT_TRUE (test::pumpUntil ([&menu] { return (menu = juce::Component::getCurrentlyModalComponent()) != nullptr; }))
            << "the menu opens";
        // The menu opens on the selected item; with none, the first Down highlights the first item.
        for (int steps = from < (int) ids.size() ? to - from : to + 1; steps != 0; steps += steps > 0 ? -1 : 1)
            menu->keyPressed (juce::KeyPress (steps > 0 ? juce::KeyPress::downKey : juce::KeyPress::upKey));
        menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        // The menu's answer is posted: the refresh is posted behind it.
        auto refreshed = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([refresh, refreshed] { refresh(); *refreshed = true; });
        ASSERT_TRUE (test::pumpUntil ([refreshed] { return *refreshed; }));
        EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr) << "the menu closed";
    }
    auto settled = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([settled] { *settled = true; });
    ASSERT_TRUE (test::pumpUntil ([settled] { return *settled; }));
}

// A pick in a menu box takes effect and stays shown, also when the page's
// refresh from the state runs between the pick and what the pick posts: the
// refresh shows what is stored, so the pick is stored by then.
TEST (DesktopEditorWindow, APickInAMenuBoxOutlivesTheNextRefresh)
{
    const juce::Rectangle<int> screenArea (0, 0, 1366, 768), work (0, 0, 1366, 728);
    enum class Box
    {
        animation,     // Settings, a control bound to the state
        openingSignal, // Radio Scene FX, a box its page sets from the state
        windowSize,
    };
    struct Case
    {
        const char* what;
        Box box;
        int id;
        Pick pick;
        bool heldMaximised;
    };
    const Case cases[] {
        { "Settings, \"Animation\": \"Off\" from the menu", Box::animation, 3, Pick::click, false },
        { "Settings, \"Animation\": \"Off\" from the menu a screen reader opened", Box::animation, 3, Pick::accessibilityPress, false },
        { "Settings, \"Animation\": Down on the box", Box::animation, 2, Pick::arrowKey, false },
        { "Radio Scene FX, \"Opening signal\": \"Telephone\" from the menu", Box::openingSignal, 4, Pick::click, false },
        { "window size: \"75%\" from the menu", Box::windowSize, 1, Pick::click, false },
        { "window size in a maximised window: \"75%\" from the menu", Box::windowSize, 1, Pick::click, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScopedDisplay screen (screenArea);
        ScopedWindowManager manager;
        manager.workArea = work;
        WrappedWindow wrapped (notice, false, 0.6f, false, juce::Point<int> (40, 20));
        auto& window = *wrapped.window;
        auto& editor = *wrapped.editor;
        auto& impl = *editor.impl;
        test::pumpMessages (600); // the first refresh
        const auto& preferences = wrapped.processor.browserPreferences;

        std::optional<HoldingManager> holding;
        if (c.heldMaximised)
        {
            holding.emplace (window, HoldingManager::Answer::letsGo);
            ASSERT_NE (holding->connection, nullptr);
            holding->hold ({ "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ" }, work);
            ASSERT_TRUE (test::pumpUntil ([&] { return window.getBounds() == work && wrapped.editorFills(); }));
            ASSERT_TRUE (impl.customSize);
        }

        juce::ComboBox* box = &impl.zoom;
        std::function<void()> refresh = [&editor] { editor.refreshInterfaceScale(); };
        std::function<float()> stored = [&preferences] { return preferences.fitToScreen ? 0.0f : preferences.uiScale; };
        float expected = 0.75f;
        if (c.box != Box::windowSize)
        {
            const auto kind = c.box == Box::animation ? ui::Overlay::Kind::settings : ui::Overlay::Kind::radioScene;
            const auto key = c.box == Box::animation ? ui::appearanceMotion : ui::radioSceneStart;
            impl.open (kind, nullptr);
            ui::Overlay* page = kind == ui::Overlay::Kind::settings ? impl.overlay.get()
                                                                    : impl.embeddedPages[(std::size_t) Editor::Impl::embeddedSlot (kind)].get();
            ASSERT_NE (page, nullptr);
            box = dynamic_cast<juce::ComboBox*> (test::findById (*page, "ui." + juce::String (ui::spec (key).id)));
            ASSERT_NE (box, nullptr);
            refresh = [page] { page->sync(); };
            stored = [&impl, key] { return impl.processor.getInterfaceState()[key]; };
            expected = (float) (c.id - 1);
        }
        ASSERT_NE (box->getSelectedId(), c.id);

        pickInMenuBox (window, *box, c.id, c.pick, refresh);
        EXPECT_EQ (stored(), expected) << "the pick is stored";
        EXPECT_EQ (box->getSelectedId(), c.id) << box->getText();
        EXPECT_EQ (box->getText(), box->getItemText (box->indexOfItemId (c.id)));

        if (c.box == Box::windowSize)
        {
            EXPECT_TRUE (test::pumpUntil ([&] {
                if (holding)
                    holding->serve();
                return ! impl.wrapperLimits.leaving() && wrapped.editorFills() && editor.getWidth() == 960;
            })) << "the window takes the size: " << window.getBounds().toString();
            EXPECT_EQ (editor.getHeight(), 600);
            EXPECT_FALSE (impl.customSize);
        }
        refresh();
        EXPECT_EQ (stored(), expected);
        EXPECT_EQ (box->getSelectedId(), c.id) << box->getText();
    }
}

// A menu box whose framework box no longer has its text as its one child
// falls back to the framework's own menu, whose pick is reported a message
// late: it says so with an assertion, so a change of the framework shows.
TEST (DesktopEditorWindow, AMenuBoxFallingBackToTheFrameworksMenuAsserts)
{
    struct Assertions final : juce::Logger
    {
        void logMessage (const juce::String& message) override
        {
            if (message.startsWith ("JUCE Assertion failure"))
                failures.add (message);
        }
        juce::StringArray failures;
    };

    ui::MenuBox box;
    box.addItemList ({ "One", "Two" }, 1);
    box.setBounds (100, 100, 160, 24);
    box.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    box.setVisible (true);
    ASSERT_EQ (box.getNumChildComponents(), 1);
    box.removeChildComponent (0);

    auto* const saved = juce::Logger::getCurrentLogger();
    Assertions assertions;
    juce::Logger::setCurrentLogger (&assertions);
    ASSERT_TRUE (box.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    const bool shown = test::pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() != nullptr; });
    juce::Logger::setCurrentLogger (saved);

    EXPECT_TRUE (shown) << "the framework's menu opens all the same";
    ASSERT_EQ (assertions.failures.size(), 1);
    EXPECT_TRUE (assertions.failures[0].contains ("Controls.cpp")) << assertions.failures[0];
    juce::PopupMenu::dismissAllActiveMenus();
    EXPECT_TRUE (test::pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));
}

// The window's own drag of the editor's corner, after a size the window
// manager gave: the editor keeps the canvas's shape within its limits, and the
// window follows it.
TEST (DesktopEditorWindow, ADragOfTheCornerKeepsTheCanvasShape)
{
    ScopedDisplay screen ({ 0, 0, 1920, 1080 });
    WrappedWindow wrapped (notice, false, 0.75f, false, juce::Point<int> (40, 20));
    auto& window = *wrapped.window;
    auto& editor = *wrapped.editor;
    test::pumpMessages (600);
    const juce::Point<int> extra (window.getWidth() - editor.getWidth(), window.getHeight() - editor.getHeight());

    const juce::Rectangle<int> tiled (0, 0, 960, 1040);
    ScopedWindowManager::place (window, tiled);
    ASSERT_TRUE (test::pumpUntil ([&] { return window.getBounds() == tiled && editor.getHeight() == 1040 - extra.y; }))
        << window.getBounds().toString();

    juce::ResizableCornerComponent* corner = nullptr;
    for (auto* child : editor.getChildren())
        if (auto* c = dynamic_cast<juce::ResizableCornerComponent*> (child))
            corner = c;
    ASSERT_NE (corner, nullptr);
    auto* peer = window.getPeer();
    const auto grab = peer->globalToLocal (corner->getScreenBounds().getCentre().toFloat());
    const auto send = [&] (juce::Point<float> at, juce::ModifierKeys mods) {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::Time::currentTimeMillis());
    };
    send (grab, {});
    send (grab, juce::ModifierKeys::leftButtonModifier);
    send (grab + juce::Point<float> (-120.0f, -400.0f), juce::ModifierKeys::leftButtonModifier);
    send (grab + juce::Point<float> (-120.0f, -400.0f), {});
    test::pumpMessages (50);

    EXPECT_NEAR (editor.getWidth(), editor.getHeight() * 1.6, 1.0) << editor.getBounds().toString();
    EXPECT_LT (editor.getWidth(), 960 - extra.x);
    EXPECT_EQ (juce::Point<int> (window.getWidth(), window.getHeight()), juce::Point<int> (editor.getWidth(), editor.getHeight()) + extra)
        << "the window follows the editor: " << window.getBounds().toString();
}

// The window manager's words as the X server holds them: the work area of the
// current desktop on the root window.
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

// Runs the message loop as a plug-in host's run loop does (Ardour's watch with
// G_IO_IN): the descriptors JUCE registered are polled, and each readable one
// goes to its handler through the call the VST3 wrapper's `onFDIsSet` makes.
bool runHostLoopUntil (const std::function<bool()>& condition, int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return condition();
        std::vector<pollfd> descriptors;
        for (const int fd : juce::LinuxEventLoopInternal::getRegisteredFds())
            descriptors.push_back ({ fd, POLLIN, 0 });
        if (::poll (descriptors.data(), (nfds_t) descriptors.size(), 10) > 0)
            for (const auto& d : descriptors)
                if (d.revents != 0)
                    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (d.fd);
    }
    return true;
}

// A click in `peer`'s window at `at` (the window's own pixels), as the
// server delivers it to the client that made the window.
void sendClick (Display* connection, juce::ComponentPeer& peer, juce::Point<int> at)
{
    const auto window = (::Window) (juce::pointer_sized_uint) peer.getNativeHandle();
    for (const int type : { ButtonPress, ButtonRelease })
    {
        XEvent event {};
        event.xbutton.type = type;
        event.xbutton.display = connection;
        event.xbutton.window = window;
        event.xbutton.root = DefaultRootWindow (connection);
        event.xbutton.time = CurrentTime;
        event.xbutton.x = at.x;
        event.xbutton.y = at.y;
        event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        event.xbutton.button = Button1;
        event.xbutton.same_screen = True;
        ASSERT_NE (XSendEvent (connection, window, False, NoEventMask, &event), 0);
    }
}

// The centre of `c` in its window's own pixels.
juce::Point<int> windowPixelsOf (juce::Component& c)
{
    auto* peer = c.getPeer();
    const auto local = peer->getComponent().getLocalPoint (&c, c.getLocalBounds().getCentre());
    return (local.toDouble() * peer->getPlatformScaleFactor()).roundToInt();
}

// Has a request that waits for its reply read everything the server sent JUCE
// into Xlib's queue, as the window's own reads do, leaving the socket empty.
// The events queued then.
int readIntoXlibsQueue()
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    XSync (display, False);
    pollfd socket { ConnectionNumber (display), POLLIN, 0 };
    EXPECT_EQ (::poll (&socket, 1, 0), 0) << "nothing left on the socket to wake JUCE's handler";
    return XEventsQueued (display, QueuedAlready);
}

// A click, or the window manager's resize, that a request on JUCE's connection
// read into Xlib's queue with no byte left on the socket, takes effect with no
// further X traffic: in the Standalone's window and message loop, and in the
// plug-in's editor in a host's window, run as a host's run loop runs it.
TEST (DesktopEditorWindow, AnEventReadIntoXlibsQueueIsHandledWithoutFurtherTraffic)
{
    enum class Event
    {
        clickOnVoiceTab,
        managersResize,
    };
    struct Case
    {
        const char* what;
        bool hosted;
        Event event;
    };
    const Case cases[] {
        { "Standalone: a click on the \"Voice\" tab", false, Event::clickOnVoiceTab },
        { "Standalone: the window manager resizes the window", false, Event::managersResize },
        { "plug-in in a host's window: a click on the \"Voice\" tab", true, Event::clickOnVoiceTab },
    };
    auto* connection = XOpenDisplay (nullptr); // the desktop's: the host's or the window manager's
    ASSERT_NE (connection, nullptr);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::optional<WrappedWindow> standalone;
        std::optional<DesktopWindow> hosted;
        ::Window host = 0;
        if (c.hosted)
        {
            host = XCreateSimpleWindow (connection, DefaultRootWindow (connection), 60, 60, 1100, 700, 0, 0, 0);
            XMapWindow (connection, host);
            XSync (connection, False);
            hosted.emplace (0.75f, false, host);
        }
        else
        {
            standalone.emplace (notice, false);
        }
        Editor& editor = c.hosted ? *hosted->editor : *standalone->editor;
        auto* peer = editor.getPeer();
        ASSERT_NE (peer, nullptr);
        // Nothing else reaches JUCE's connection from here on: no animation repaints, and the
        // window's hints, written 200 ms after its last change, are written.
        editor.stopTimer();
        test::pumpMessages (700);

        std::function<bool()> handled;
        if (c.event == Event::clickOnVoiceTab)
        {
            auto* voice = test::findById (editor, "ui.workspace.voice");
            ASSERT_NE (voice, nullptr);
            ASSERT_EQ (editor.impl->page, Editor::Impl::Page::home);
            sendClick (connection, *peer, windowPixelsOf (*voice));
            handled = [&editor] { return editor.impl->page != Editor::Impl::Page::home; };
        }
        else
        {
            const auto resized = standalone->window->getBounds().withSize (1100, 740);
            ScopedWindowManager::place (*standalone->window, resized, connection);
            handled = [&standalone, resized] {
                return standalone->window->getBounds() == resized && standalone->editorFills();
            };
        }
        XSync (connection, False); // the server has handed the event to JUCE's socket
        ASSERT_GE (readIntoXlibsQueue(), 1) << "the event waits in Xlib's queue";
        ASSERT_FALSE (handled());

        // Far longer than the check takes; a handler left waiting for the socket never gets there.
        constexpr int bound = 5000;
        EXPECT_TRUE (c.hosted ? runHostLoopUntil (handled, bound) : test::pumpUntil (handled, bound));
        if (c.event == Event::clickOnVoiceTab)
        {
            EXPECT_EQ (editor.impl->page, Editor::Impl::Page::pitchAndScale);
        }

        standalone.reset();
        hosted.reset();
        if (host != 0)
            XDestroyWindow (connection, host);
        XSync (connection, False);
    }
    XCloseDisplay (connection);
}
} // namespace
} // namespace talvery
