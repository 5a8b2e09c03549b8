// JUCE's X connection is reached through its window system, declared only with the X headers.
#ifdef __linux__
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "editor/WindowManager.h"

#include <algorithm>
#include <vector>

#if JUCE_LINUX
 // JUCE's own way into a descriptor's handler, the one its VST3 wrapper calls for a host's run loop.
 #include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

namespace talvery::window
{
#if JUCE_LINUX
namespace
{
// JUCE's own connection: the one its windows live on, opened wherever JUCE
// opened it (":0.0" with DISPLAY unset).
::Display* serverDisplay()
{
    auto* system = juce::XWindowSystem::getInstance();
    return system != nullptr ? system->getDisplay() : nullptr;
}

// Up to `count` items of the 32-bit property `name` of `type`, as Xlib hands
// them over (one long each); nothing when the property is missing or of another form.
std::vector<long> property (::Display* display, ::Window window, const char* name, Atom type, long count)
{
    std::vector<long> values;
    const Atom atom = juce::XWindowSystemUtilities::Atoms::getIfExists (display, name);
    if (atom == None)
        return values;

    juce::XWindowSystemUtilities::GetXProperty read (display, window, atom, 0, count, false, type);
    if (read.success && read.actualType == type && read.actualFormat == 32 && read.data != nullptr)
    {
        const auto* first = reinterpret_cast<const long*> (read.data);
        values.assign (first, first + read.numItems);
    }
    return values;
}

::Window windowOf (juce::ComponentPeer& peer) { return (::Window) (juce::pointer_sized_uint) peer.getNativeHandle(); }

std::optional<juce::Rectangle<int>> readWorkArea()
{
    auto* display = serverDisplay();
    if (display == nullptr)
        return std::nullopt;

    const juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto root = DefaultRootWindow (display);
    // A window manager with one desktop may leave the current one unpublished.
    const auto current = property (display, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL, 1);
    const long desktop = current.empty() ? 0 : current.front();
    constexpr long mostDesktops = 1024, largest = 1 << 20;
    if (desktop < 0 || desktop >= mostDesktops)
        return std::nullopt;

    const auto areas = property (display, root, "_NET_WORKAREA", XA_CARDINAL, 4 * (desktop + 1));
    if ((long) areas.size() < 4 * (desktop + 1))
        return std::nullopt;

    const long* area = areas.data() + 4 * desktop;
    const auto sensible = [] (long v) { return v > -largest && v < largest; };
    if (! sensible (area[0]) || ! sensible (area[1]) || ! (area[2] > 0 && area[2] < largest) || ! (area[3] > 0 && area[3] < largest))
        return std::nullopt;
    return juce::Rectangle<int> ((int) area[0], (int) area[1], (int) area[2], (int) area[3]);
}
} // namespace

WindowManager& windowManager()
{
    static WindowManager manager { readWorkArea };
    return manager;
}

bool hintSizeLimits (juce::ComponentPeer& peer, const juce::ComponentBoundsConstrainer& limits)
{
    auto* display = serverDisplay();
    if (display == nullptr)
        return true; // no display to tell: nothing will change that

    const auto window = windowOf (peer);
    const double factor = peer.getPlatformScaleFactor();
    const auto physical = [factor] (int size) { return std::max (1, (int) (factor * size)); };
    const int minW = physical (limits.getMinimumWidth()), minH = physical (limits.getMinimumHeight());
    const int maxW = physical (limits.getMaximumWidth()), maxH = physical (limits.getMaximumHeight());

    const juce::XWindowSystemUtilities::ScopedXLock lock;
    XSizeHints hints {};
    long supplied = 0;
    if (XGetWMNormalHints (display, window, &hints, &supplied) == 0)
        hints = {};
    const bool present = (hints.flags & (PMinSize | PMaxSize)) == (PMinSize | PMaxSize)
                      && hints.min_width == minW && hints.min_height == minH
                      && hints.max_width == maxW && hints.max_height == maxH;
    if (! present)
    {
        hints.flags |= PMinSize | PMaxSize;
        hints.min_width = minW;
        hints.min_height = minH;
        hints.max_width = maxW;
        hints.max_height = maxH;
        XSetWMNormalHints (display, window, &hints);
        XFlush (display); // before the window is shown, or before the next event JUCE waits for
    }
    return present;
}
HeldState heldState (juce::ComponentPeer& peer)
{
    HeldState held;
    auto* display = serverDisplay();
    if (display == nullptr)
        return held;

    const juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto states = property (display, windowOf (peer), "_NET_WM_STATE", XA_ATOM, 64);
    const auto holds = [&states, display] (const char* name) {
        const Atom atom = juce::XWindowSystemUtilities::Atoms::getIfExists (display, name);
        return atom != None && std::find (states.begin(), states.end(), (long) atom) != states.end();
    };
    held.maximisedVertically = holds ("_NET_WM_STATE_MAXIMIZED_VERT");
    held.maximisedHorizontally = holds ("_NET_WM_STATE_MAXIMIZED_HORZ");
    held.fullScreen = holds ("_NET_WM_STATE_FULLSCREEN");
    return held;
}

void leaveHeldState (juce::ComponentPeer& peer, HeldState state)
{
    auto* display = serverDisplay();
    if (display == nullptr)
        return;

    const auto window = windowOf (peer);
    if (state.maximisedVertically || state.maximisedHorizontally)
        juce::XWindowSystem::getInstance()->setMaximised (window, false);

    const juce::XWindowSystemUtilities::ScopedXLock lock;
    if (state.fullScreen)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = juce::XWindowSystemUtilities::Atoms::getCreating (display, "_NET_WM_STATE");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 0; // remove
        event.xclient.data.l[1] = (long) juce::XWindowSystemUtilities::Atoms::getCreating (display, "_NET_WM_STATE_FULLSCREEN");
        event.xclient.data.l[3] = 1; // from an application
        XSendEvent (display, DefaultRootWindow (display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }
    XFlush (display); // JUCE's loop may sleep before it next writes
}

bool askBehind (juce::ComponentPeer& peer)
{
    auto* display = serverDisplay();
    if (display == nullptr)
        return false;

    // Another size than the one JUCE has, in physical pixels wide enough to
    // stay apart at any scale: JUCE reports a change only.
    XWindowChanges changes {};
    changes.width = peer.getBounds().getWidth() * peer.getPlatformScaleFactor() < 24.0 ? 48 : 8;
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    XConfigureWindow (display, windowOf (peer), CWWidth, &changes);
    XFlush (display);
    return true;
}

EventQueueWatch::EventQueueWatch() { startTimer (10); }

// Relies on JUCE 7.0.5's X code: `XWindowSystem::getDisplay` is its one
// connection, and the handler it registers for the connection's descriptor
// (`XWindowSystem::initialiseXDisplay`) takes events from Xlib's queue while
// `XPending` finds any, reading the socket only once the queue is empty;
// `LinuxEventLoopInternal::invokeEventLoopCallbackForFd` calls that handler,
// as the VST3 wrapper's `onFDIsSet` does for a host.
void EventQueueWatch::timerCallback()
{
    // Without creating it: once JUCE has closed its connection there is none.
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;
    // QueuedAlready reads nothing from the socket (a read here could strand
    // what it read just the same) and takes Xlib's display lock itself.
    if (display != nullptr && XEventsQueued (display, QueuedAlready) > 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (ConnectionNumber (display));
}
#else
WindowManager& windowManager()
{
    static WindowManager manager { [] { return std::optional<juce::Rectangle<int>>(); } };
    return manager;
}

bool hintSizeLimits (juce::ComponentPeer&, const juce::ComponentBoundsConstrainer&) { return true; }

HeldState heldState (juce::ComponentPeer&) { return {}; }

void leaveHeldState (juce::ComponentPeer&, HeldState) {}

bool askBehind (juce::ComponentPeer&) { return false; }

// Elsewhere the platform's own loop reads its window events: nothing to watch.
EventQueueWatch::EventQueueWatch() = default;

void EventQueueWatch::timerCallback() {}
#endif

juce::Rectangle<int> userArea (const juce::Displays& displays, const juce::Displays::Display& display,
                               std::optional<juce::Rectangle<int>> workArea)
{
    if (workArea.has_value())
    {
        const auto onDisplay = displays.physicalToLogical (*workArea, &display).getIntersection (display.totalArea);
        if (! onDisplay.isEmpty())
            return onDisplay;
    }
    return display.userArea;
}

const juce::Displays::Display* displayFor (juce::Rectangle<int> bounds)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = displays.getDisplayForRect (bounds);
    return display != nullptr ? display : displays.getPrimaryDisplay();
}

std::optional<juce::Rectangle<int>> desktopUserArea (juce::Rectangle<int> bounds)
{
    const auto* display = displayFor (bounds);
    if (display == nullptr)
        return std::nullopt;
    return userArea (juce::Desktop::getInstance().getDisplays(), *display, windowManager().workArea());
}
} // namespace talvery::window
