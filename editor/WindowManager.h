#pragma once

// What the desktop's window manager publishes about the screen and the
// window, the size hints the editor writes for it, and its requests to the
// manager. On Linux it is read from and written to the X server (EWMH
// properties and messages) through JUCE's own connection, which JUCE 7 does
// not do itself: its displays' user areas are the whole screens there.
// Elsewhere nothing is read and JUCE's own user areas stand. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

namespace talvery::window
{
struct WindowManager
{
    // The work area of the current desktop (the screen less its panels and
    // docks) in physical pixels, or nothing where none is published.
    std::function<std::optional<juce::Rectangle<int>>()> workArea;
};

// The process-wide window manager with the real readings; tests stand in their own.
WindowManager& windowManager();

// The user area of `display`: the part of `workArea` (physical pixels) that
// lies on it, in the displays' logical pixels; the display's own user area
// where there is no work area or none of it lies on the display.
juce::Rectangle<int> userArea (const juce::Displays& displays, const juce::Displays::Display& display,
                               std::optional<juce::Rectangle<int>> workArea);

// The display that holds the most of `bounds`, else the main display; nullptr when there is none.
const juce::Displays::Display* displayFor (juce::Rectangle<int> bounds);

// The user area of the display that holds `bounds` as the window manager
// leaves it to a desktop window of our own: its work area there. Nothing when
// there is no display.
std::optional<juce::Rectangle<int>> desktopUserArea (juce::Rectangle<int> bounds);

// Writes the limits' minimum and maximum size, in the peer's physical pixels,
// into its window's size hints, keeping what else the hints hold. True when
// the hints already held them, or when there is no window system to tell.
bool hintSizeLimits (juce::ComponentPeer& peer, const juce::ComponentBoundsConstrainer& limits);

// The states (`_NET_WM_STATE`) in which the window manager gives a window a
// size of its own, whatever size the window asks for.
struct HeldState
{
    bool maximisedVertically = false;
    bool maximisedHorizontally = false;
    bool fullScreen = false;

    bool any() const noexcept { return maximisedVertically || maximisedHorizontally || fullScreen; }
};

// The states the window manager holds the peer's window in; none where
// nothing can be read.
HeldState heldState (juce::ComponentPeer& peer);

// Asks the window manager to let the peer's window go from `state`: JUCE's
// own request for the maximised states, the same request for full screen
// (JUCE sends that one only for a full screen of its own).
void leaveHeldState (juce::ComponentPeer& peer, HeldState state);

// Hands the X events waiting in Xlib's queue of JUCE's connection to JUCE's
// own handler for that connection. JUCE reads events only when the
// connection's socket turns readable, but any request that waits for a reply
// (a property read, a pointer query, the paint path's check for its
// completions) reads every event that arrived before the reply into Xlib's
// queue and leaves the socket empty: a click, a key or a resize would then
// wait for the next byte from the server, the next motion of the pointer. A
// 10 ms message-thread timer checks the queue without reading the socket and
// hands what waits to the handler, the way a plug-in host's run loop calls it,
// so JUCE's locking and order stand. One for the process, running while any
// holder lives (hold it through `juce::SharedResourcePointer`); the editors
// hold it, so it stops before JUCE closes the connection.
class EventQueueWatch final : private juce::Timer
{
public:
    EventQueueWatch();

private:
    void timerCallback() override;
};

// Asks the window manager to resize the peer's window, one that is never
// shown, behind every request sent so far on JUCE's connection. A manager
// handles a client's requests in the order they were sent, so JUCE reports
// the window resized only once the manager has handled all that came before.
// False where there is no window system to ask.
bool askBehind (juce::ComponentPeer& peer);
} // namespace talvery::window
