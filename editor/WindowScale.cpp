#include "editor/WindowScale.h"

#include "editor/WindowManager.h"

#include <algorithm>
#include <cmath>

namespace talvery::window
{
namespace
{
int nearest (double v) noexcept { return (int) std::lround (v); }
} // namespace

std::optional<float> scaleOfItem (int id) noexcept
{
    for (const auto& option : scaleOptions)
        if (option.id == id)
            return option.scale;
    return std::nullopt;
}

float maximumScale (const Geometry& g)
{
    if (! g.hasPeer || ! g.hasDisplay || ! (g.windowScale.x > 0.0f) || ! (g.windowScale.y > 0.0f))
        return 1.5f;

    const double availableW = std::max (0, g.userArea.getWidth() - 24);
    const double availableH = std::max (0, g.userArea.getHeight() - 24);

    double extraW = 0.0, extraH = 0.0;
    if (g.resizeCallback)
    {
        extraH = 86.0 * g.topLevelScale.y;
    }
    else
    {
        extraW = std::max (0.0, g.topLevelSize.x * (double) g.topLevelScale.x - g.editorSize.x * (double) g.windowScale.x);
        extraH = std::max (0.0, g.topLevelSize.y * (double) g.topLevelScale.y - g.editorSize.y * (double) g.windowScale.y);
    }

    if (g.frame.has_value())
    {
        extraW += g.frame->getLeftAndRight() * (double) g.topLevelScale.x;
        extraH += g.frame->getTopAndBottom() * (double) g.topLevelScale.y;
    }

    double gw = (availableW - extraW) / g.windowScale.x;
    double gh = (availableH - extraH) / g.windowScale.y;

    if (! g.resizeCallback && g.userArea.reduced (12).contains (g.globalTopLeft))
    {
        const double roomW = (g.userArea.getRight() - g.globalTopLeft.x - 20) / (double) g.windowScale.x;
        const double roomH = (g.userArea.getBottom() - g.globalTopLeft.y - 20) / (double) g.windowScale.y;
        if (roomW >= 320.0 && roomH >= 250.0)
        {
            gw = std::min (gw, roomW);
            gh = std::min (gh, roomH);
        }
    }

    if (! std::isfinite (gw) || ! (gw > 0.0) || ! std::isfinite (gh) || ! (gh > 0.0))
        return 1.0f;

    const double fit = std::min ({ gw / canvasWidth, gh / canvasHeight, 1.5 });
    return (float) std::max (std::floor (fit * 100.0 + 0.0001) / 100.0, 0.01);
}

bool optionEnabled (float scale, float m) noexcept { return scale <= m + 0.001f; }

std::optional<juce::Point<int>> targetSize (float m, juce::Point<int> current, const Flags& flags)
{
    const float c = canvasScale (current.x, current.y);
    float target = m;
    if (flags.customSize)
    {
        if (! flags.hasPeer || c <= m + 0.011f)
            return std::nullopt;
    }
    else if (! (flags.fitToScreen && flags.onScreen))
    {
        target = std::min (m, flags.interfaceScale);
    }

    const juce::Point<int> size { nearest (target * (double) canvasWidth), nearest (target * (double) canvasHeight) };
    if (std::abs (size.x - current.x) <= 1 && std::abs (size.y - current.y) <= 1)
        return std::nullopt;
    return size;
}

Label windowLabel (float s, bool customSize, bool fitToScreen, float interfaceScale)
{
    const auto percent = juce::String (nearest (s * 100.0)) + "%";
    Label label;
    label.fitText = "Fit to screen";
    if (customSize)
    {
        label.text = "Custom  " + percent;
    }
    else if (fitToScreen || s < interfaceScale - 0.011f)
    {
        label.fitText = "Fit to screen  " + percent;
        label.selectedId = fitToScreenId;
        label.text = label.fitText;
    }
    else
    {
        for (const auto& option : scaleOptions)
            if (std::abs (option.scale - s) <= 0.001f)
            {
                label.selectedId = option.id;
                label.text = option.label;
            }
        if (label.selectedId == 0)
            label.text = "Custom  " + percent;
    }
    return label;
}

float canvasScale (int width, int height) noexcept
{
    return std::min ((float) width / (float) canvasWidth, (float) height / (float) canvasHeight);
}

juce::AffineTransform canvasTransform (int width, int height) noexcept
{
    const float s = canvasScale (width, height);
    return juce::AffineTransform::scale (s).translated ((width - canvasWidth * s) / 2.0f, (height - canvasHeight * s) / 2.0f);
}

juce::Point<int> moveInside (juce::Rectangle<int> bounds, juce::Rectangle<int> area) noexcept
{
    // Right and bottom first, so a window larger than the area ends at its left and top.
    const auto axis = [] (int start, int size, int areaStart, int areaSize) {
        return std::max (areaStart, std::min (start, areaStart + areaSize - size)) - start;
    };
    return { axis (bounds.getX(), bounds.getWidth(), area.getX(), area.getWidth()),
             axis (bounds.getY(), bounds.getHeight(), area.getY(), area.getHeight()) };
}

namespace
{
// Long enough for JUCE to have flushed its own requests for the window.
constexpr int hintDelayMs = 200;
} // namespace

WrapperLimits::WrapperLimits (juce::Component& e) : editor (e) {}

WrapperLimits::~WrapperLimits() { release(); }

void WrapperLimits::follow()
{
    // The editor on the desktop by itself, or in a host's window, keeps its own limits.
    auto* window = dynamic_cast<juce::ResizableWindow*> (editor.getTopLevelComponent());
    if (window != wrapper)
    {
        release();
        wrapper = window;
        placed = false;
        desktopSized = false;
        centred = false;
        ownSizes.clear();
        endLeave();
        if (wrapper != nullptr)
        {
            wrapper->addComponentListener (this);
            rememberOwnSize();
        }
    }
    apply();
}

void WrapperLimits::keepInside (juce::Rectangle<int> userArea, bool resized)
{
    auto* peer = wrapper != nullptr ? wrapper->getPeer() : nullptr;
    if (peer == nullptr || (placed && ! resized) || desktopSized || wrapper->isFullScreen() || wrapper->isMinimised())
        return;

    placed = true;
    const auto move = moveInside (outerBounds(), userArea);
    if (move != juce::Point<int>())
        wrapper->setTopLeftPosition (wrapper->getPosition() + move);
}

void WrapperLimits::sizeByWindow()
{
    desktopSized = false;
    endLeave();
    auto* peer = wrapper != nullptr ? wrapper->getPeer() : nullptr;
    const auto held = peer != nullptr ? managerHolds() : HeldState();
    if (! held.any())
        return;

    leaveHeldState (*peer, held);
    // Its answer tells whether the manager let the window go.
    if (askManager())
        leave = Leave::state;
    else
        endLeave();
}

HeldState WrapperLimits::managerHolds() const
{
    auto held = heldState (*wrapper->getPeer());
    // JUCE leaves a full screen of its own as it resizes the window.
    if (wrapper->isFullScreen())
        held.fullScreen = false;
    return held;
}

bool WrapperLimits::askManager()
{
    if (behind == nullptr)
    {
        behind = std::make_unique<juce::Component>();
        behind->setSize (8, 8);
        behind->addToDesktop (0);
        behind->addComponentListener (this);
    }
    auto* peer = behind->getPeer();
    return peer != nullptr && askBehind (*peer);
}

void WrapperLimits::followManager()
{
    auto* peer = wrapper != nullptr ? wrapper->getPeer() : nullptr;
    if (peer == nullptr || leave == Leave::none)
        return;

    // The manager has handled every request of the window's, and JUCE holds
    // the window as the manager left it.
    const juce::Point<int> size (wrapper->getWidth(), wrapper->getHeight());
    if (leave == Leave::state && ! managerHolds().any())
    {
        // Let go: the window takes its own size from where it stands again,
        // the place the manager put it back at.
        leave = Leave::none;
        desktopSized = false;
        if (fit != nullptr)
            fit();
        askedSize = { wrapper->getWidth(), wrapper->getHeight() };
        if (askedSize != size && askManager())
            leave = Leave::answer;
        else
            endLeave();
        return;
    }

    // The manager kept its state, or answered the size the window asked for
    // with another: the window is as the manager holds it.
    const bool granted = leave == Leave::answer && size == askedSize;
    endLeave();
    if (! granted)
    {
        desktopSized = true;
        ownSizes.clear();
        if (keptByManager != nullptr)
            keptByManager();
    }
}

void WrapperLimits::endLeave()
{
    leave = Leave::none;
    // An answer still on its way is no answer of the next wait's, which asks
    // through a window of its own. This one goes once JUCE has finished
    // reporting its resize.
    if (behind != nullptr)
    {
        behind->removeComponentListener (this);
        retired = std::move (behind);
        triggerAsyncUpdate();
    }
}

void WrapperLimits::handleAsyncUpdate() { retired.reset(); }

void WrapperLimits::EditorLimits::checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                                               const juce::Rectangle<int>& limits, bool top, bool left, bool bottom, bool right)
{
    if (owner.wrapper != nullptr && ! owner.dragging())
    {
        // No drag of the window's own asked for this size: it came from the desktop.
        if (bounds.getWidth() == owner.editor.getWidth() && bounds.getHeight() == owner.editor.getHeight())
            return;

        owner.resizedByDesktop = true;
        // The manager answering a window-size choice: the editor fills where
        // it puts the window, and the size is judged once it has answered.
        if (owner.leave != Leave::none)
            return;
        switch (owner.echoOfOwnSize())
        {
            case Echo::older: // the window manager is still on its way to the window's newest size
                bounds.setSize (owner.editor.getWidth(), owner.editor.getHeight());
                break;
            case Echo::none: // the window manager's own size, which the editor fills as it is
                owner.desktopSized = true;
                owner.ownSizes.clear();
                break;
            case Echo::newest:
                break;
        }
        return;
    }

    if (owner.wrapper != nullptr)
    {
        owner.desktopSized = false;
        owner.endLeave();
    }
    juce::ComponentBoundsConstrainer::checkBounds (bounds, previous, limits, top, left, bottom, right);
}

WrapperLimits::Echo WrapperLimits::echoOfOwnSize()
{
    // A window manager works through a window's requests within moments.
    constexpr double echoMs = 2000.0;
    const double now = juce::Time::getMillisecondCounterHiRes();
    ownSizes.erase (std::remove_if (ownSizes.begin(), ownSizes.end(), [now] (const OwnSize& o) { return now - o.at > echoMs; }),
                    ownSizes.end());

    const juce::Point<int> size (wrapper->getWidth(), wrapper->getHeight());
    for (auto o = ownSizes.rbegin(); o != ownSizes.rend(); ++o)
        if (o->size == size)
            return o == ownSizes.rbegin() ? Echo::newest : Echo::older;
    return Echo::none;
}

bool WrapperLimits::dragging() const
{
    // The editor's corner and the window's border are the window's own handles.
    const auto grabbed = [] (const juce::Component& parent) {
        for (auto* child : parent.getChildren())
            if ((dynamic_cast<juce::ResizableCornerComponent*> (child) != nullptr
                 || dynamic_cast<juce::ResizableBorderComponent*> (child) != nullptr)
                && child->isMouseButtonDown())
                return true;
        return false;
    };
    return grabbed (editor) || (wrapper != nullptr && grabbed (*wrapper));
}

juce::Rectangle<int> WrapperLimits::outerBounds() const
{
    // The window with its native frame, as a window manager places it.
    auto bounds = wrapper->getScreenBounds();
    if (auto* peer = wrapper->getPeer())
        if (const auto frame = peer->getFrameSizeIfPresent())
            bounds = frame->addedTo (bounds);
    return bounds;
}

void WrapperLimits::rememberOwnSize()
{
    constexpr std::size_t kept = 8;
    if (ownSizes.size() == kept)
        ownSizes.erase (ownSizes.begin());
    ownSizes.push_back ({ { wrapper->getWidth(), wrapper->getHeight() }, juce::Time::getMillisecondCounterHiRes() });
}

bool WrapperLimits::openedAsNew() const
{
    // JUCE's Standalone centres a window whose place it does not remember on
    // the main display (on Linux its whole screen), for the size it has
    // before its border is set: a few pixels off centre.
    constexpr int nearCentre = 8;
    const auto* main = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    return main != nullptr && wrapper->getBounds().getCentre().getDistanceFrom (main->userArea.getCentre()) <= nearCentre;
}

void WrapperLimits::fitBeforeShown()
{
    auto* peer = wrapper->getPeer();
    if (peer == nullptr || fit == nullptr || fitting)
        return;

    const juce::ScopedValueSetter<bool> inside (fitting, true);
    placed = false; // wherever JUCE put the window, it comes inside

    // Once JUCE placed the window as a new one, it stays centred through the
    // sizes JUCE gives it afterwards.
    centred = centred || openedAsNew();
    if (centred)
    {
        // Measured first from the user area's corner, where the fit may take
        // the whole area (a window grows only towards the free side), then
        // centred as a window manager centres a new window, and measured there
        // again until the size holds: the room the fit measures depends on
        // where the window stands.
        const auto moveOuter = [this] (auto place) {
            const auto outer = outerBounds();
            const auto area = desktopUserArea (outer);
            if (area.has_value())
                wrapper->setTopLeftPosition (wrapper->getPosition() + place (*area, outer) - outer.getPosition());
            return area.has_value();
        };
        const auto corner = [] (juce::Rectangle<int> area, juce::Rectangle<int>) { return area.getPosition(); };
        const auto centre = [] (juce::Rectangle<int> area, juce::Rectangle<int> outer) {
            return juce::Point<int> (area.getX() + (area.getWidth() - outer.getWidth()) / 2,
                                     area.getY() + (area.getHeight() - outer.getHeight()) / 2);
        };

        if (moveOuter (corner))
            fit();
        for (int pass = 0; pass < 4 && moveOuter (centre); ++pass)
        {
            const auto size = wrapper->getLocalBounds();
            fit();
            if (wrapper->getLocalBounds() == size)
                break;
        }
    }
    else
    {
        // A remembered place: kept, and brought inside by the least move.
        fit();
    }

    // The window manager reads the largest size as it first shows the window;
    // JUCE cleared it as it placed the window.
    if (auto* limits = wrapper->getConstrainer(); limits != nullptr && ! wrapper->isUsingNativeTitleBar())
        hintSizeLimits (*peer, *limits);
}

void WrapperLimits::release()
{
    stopTimer();
    leave = Leave::none;
    cancelPendingUpdate();
    behind.reset();
    retired.reset();
    if (wrapper != nullptr)
        wrapper->removeComponentListener (this);
    wrapper = nullptr;
}

void WrapperLimits::componentMovedOrResized (juce::Component& component, bool, bool resized)
{
    if (&component == behind.get())
    {
        followManager();
        return;
    }

    // A resize that reached the editor through no size of the desktop's was the window's own.
    if (resized && ! resizedByDesktop)
        rememberOwnSize();
    resizedByDesktop = false;
    apply();

    // JUCE shows the window (and the desktop maps it) before it tells anyone
    // it became visible: each place and size JUCE gives the window as it
    // builds it is fitted at once.
    if (! wrapper->isVisible())
        fitBeforeShown();
}

void WrapperLimits::componentBeingDeleted (juce::Component& component)
{
    if (&component == wrapper)
        release();
}

void WrapperLimits::apply()
{
    auto* limits = wrapper != nullptr ? wrapper->getConstrainer() : nullptr;
    if (limits == nullptr)
        return;

    // What the window adds: everything above and left of the editor, and its own
    // border right and below (the editor fills the rest). Measured this way, not as
    // the window's size less the editor's, so a window the desktop stretched past
    // the editor cannot widen its own limits.
    const auto inWindow = wrapper->getLocalArea (&editor, editor.getLocalBounds());
    auto extra = juce::BorderSize<int> (inWindow.getY(), inWindow.getX(),
                                        wrapper->getContentComponentBorder().getBottom(),
                                        wrapper->getContentComponentBorder().getRight());
    // A native frame counts as part of the window, as the constrainer sees it.
    if (auto* peer = wrapper->getPeer())
        if (const auto frame = peer->getFrameSizeIfPresent())
            extra = extra.addedTo (*frame);

    const int minW = smallestWidth + extra.getLeftAndRight(), minH = smallestHeight + extra.getTopAndBottom();
    const int maxW = largestWidth + extra.getLeftAndRight(), maxH = largestHeight + extra.getTopAndBottom();
    if (limits->getMinimumWidth() != minW || limits->getMinimumHeight() != minH
        || limits->getMaximumWidth() != maxW || limits->getMaximumHeight() != maxH)
        limits->setSizeLimits (minW, minH, maxW, maxH);

    // JUCE clears the size hints of a window with a title bar of its own each time
    // it places it: write them again once JUCE has sent that placement.
    if (wrapper->getPeer() != nullptr && ! wrapper->isUsingNativeTitleBar())
        startTimer (hintDelayMs);
}

void WrapperLimits::timerCallback()
{
    auto* peer = wrapper != nullptr ? wrapper->getPeer() : nullptr;
    auto* limits = wrapper != nullptr ? wrapper->getConstrainer() : nullptr;
    // Looks again after writing, until the hints are seen to hold.
    if (peer == nullptr || limits == nullptr || wrapper->isUsingNativeTitleBar() || hintSizeLimits (*peer, *limits))
        stopTimer();
}
} // namespace talvery::window
