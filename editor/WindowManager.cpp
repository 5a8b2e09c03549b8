#include "editor/WindowManager.h"

#include <algorithm>
#include <vector>

#if JUCE_LINUX
 #include <X11/Xatom.h>
 #include <X11/Xlib.h>
 #include <X11/Xutil.h>
#endif

namespace talvery::window
{
#if JUCE_LINUX
namespace
{
// A connection of its own: JUCE's is not reachable. Properties live on the
// server, so any connection reads what the window manager wrote. One for the
// process, opened at the first reading (a drag-resize reads at every step) and
// closed at exit; message thread only.
struct Connection
{
    ~Connection()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    ::Display* display = nullptr;
};

::Display* serverDisplay()
{
    static Connection connection;
    if (connection.display == nullptr)
        connection.display = XOpenDisplay (nullptr);
    return connection.display;
}

// Up to `count` items of the 32-bit property `name` of `type`, as Xlib hands
// them over (one long each); nothing when the property is missing or of another form.
std::vector<long> property (::Display* display, ::Window window, const char* name, Atom type, long count)
{
    std::vector<long> values;
    const Atom atom = XInternAtom (display, name, True);
    if (atom == None)
        return values;

    Atom actualType = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty (display, window, atom, 0, count, False, type, &actualType, &format, &items, &remaining, &data) == Success
        && actualType == type && format == 32 && data != nullptr)
    {
        const auto* first = reinterpret_cast<const long*> (data);
        values.assign (first, first + items);
    }
    if (data != nullptr)
        XFree (data);
    return values;
}

std::optional<juce::Rectangle<int>> readWorkArea()
{
    auto* display = serverDisplay();
    if (display == nullptr)
        return std::nullopt;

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

bool readHoldsSize (juce::ComponentPeer& peer)
{
    auto* display = serverDisplay();
    if (display == nullptr)
        return false;

    const auto window = (::Window) (juce::pointer_sized_uint) peer.getNativeHandle();
    const auto states = property (display, window, "_NET_WM_STATE", XA_ATOM, 64);
    for (const char* name : { "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_STATE_FULLSCREEN" })
    {
        const Atom atom = XInternAtom (display, name, True);
        if (atom != None && std::find (states.begin(), states.end(), (long) atom) != states.end())
            return true;
    }
    return false;
}
} // namespace

WindowManager& windowManager()
{
    static WindowManager manager { readWorkArea, readHoldsSize };
    return manager;
}

bool hintSizeLimits (juce::ComponentPeer& peer, const juce::ComponentBoundsConstrainer& limits)
{
    auto* display = serverDisplay();
    if (display == nullptr)
        return true; // no display to tell: nothing will change that

    const auto window = (::Window) (juce::pointer_sized_uint) peer.getNativeHandle();
    const double factor = peer.getPlatformScaleFactor();
    const auto physical = [factor] (int size) { return std::max (1, (int) (factor * size)); };
    const int minW = physical (limits.getMinimumWidth()), minH = physical (limits.getMinimumHeight());
    const int maxW = physical (limits.getMaximumWidth()), maxH = physical (limits.getMaximumHeight());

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
        XFlush (display); // the connection stays open: send it now
    }
    return present;
}
#else
WindowManager& windowManager()
{
    static WindowManager manager { [] { return std::optional<juce::Rectangle<int>>(); },
                                   [] (juce::ComponentPeer&) { return false; } };
    return manager;
}

bool hintSizeLimits (juce::ComponentPeer&, const juce::ComponentBoundsConstrainer&) { return true; }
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
} // namespace talvery::window
