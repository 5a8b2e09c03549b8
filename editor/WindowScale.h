#pragma once

// The window-size decisions of the editor as pure functions of what the window
// measured: display area, global scales, frame borders and its flags. The window
// gathers the measurements; these functions decide.

#include "editor/WindowManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace talvery::window
{
inline constexpr int canvasWidth = 1280;
inline constexpr int canvasHeight = 800;
inline constexpr int fitToScreenId = 100;

// The editor's resize limits in pixels: 25 % to 150 % of the canvas.
inline constexpr int smallestWidth = 320, smallestHeight = 200;
inline constexpr int largestWidth = 1920, largestHeight = 1200;

struct ScaleOption
{
    int id;
    float scale;
    const char* label;
};

// The zoom menu's items in menu order; the ids are what the menu reports.
inline constexpr std::array<ScaleOption, 7> scaleOptions { {
    { 6, 0.5f, "50%" },
    { 7, 0.6f, "60%" },
    { 1, 0.75f, "75%" },
    { 2, 0.9f, "90%" },
    { 3, 1.0f, "100%" },
    { 4, 1.25f, "125%" },
    { 5, 1.5f, "150%" },
} };

// The scale of zoom item `id` (1-7), or nothing for any other id.
std::optional<float> scaleOfItem (int id) noexcept;

// What the window knows about where it sits.
struct Geometry
{
    bool hasPeer = false;
    bool hasDisplay = false;
    juce::Rectangle<int> userArea;             // the display's user area, global pixels
    juce::Point<float> windowScale { 1, 1 };   // (sx, sy): global pixels per editor pixel
    juce::Point<float> topLevelScale { 1, 1 }; // (tx, ty) of the top-level window
    juce::Point<int> editorSize;
    juce::Point<int> topLevelSize;
    std::optional<juce::BorderSize<int>> frame; // the native frame, when the peer reports one
    juce::Point<int> globalTopLeft;             // the editor's top-left corner, global pixels
    bool resizeCallback = false;
};

// The largest scale that fits: two decimals rounded down, 1.5 at most; 1.5 when
// nothing can be measured, 1.0 when the room is nonsense.
float maximumScale (const Geometry& geometry);

// Whether a zoom option of `scale` is offered under the maximum `m`.
bool optionEnabled (float scale, float m) noexcept;

struct Flags
{
    bool customSize = false;
    bool fitToScreen = true;
    bool onScreen = false;
    bool hasPeer = false;
    float interfaceScale = 1.0f;
};

// The size the window should take, or nothing when it stays as it is (within
// one pixel of the target, or a custom size that fits).
std::optional<juce::Point<int>> targetSize (float m, juce::Point<int> currentSize, const Flags& flags);

// The zoom menu's appearance for the scale `s`: the item to select (0 for
// none, with `text` shown instead), and the text of item 100.
struct Label
{
    int selectedId = 0;
    juce::String text;
    juce::String fitText;
};

Label windowLabel (float s, bool customSize, bool fitToScreen, float interfaceScale);

// s = min(width / 1280, height / 800).
float canvasScale (int width, int height) noexcept;

// Scale by s and centre the canvas in a window of the given size.
juce::AffineTransform canvasTransform (int width, int height) noexcept;

// The least move that brings `bounds` inside `area`: none for bounds already
// inside. Bounds larger than the area keep their top-left corner in it, where a
// window's title bar is.
juce::Point<int> moveInside (juce::Rectangle<int> bounds, juce::Rectangle<int> area) noexcept;

// Gives the desktop window that wraps the editor (the Standalone's) the editor's
// resize limits plus what the window adds around it: title bar, border, notices
// and the native frame. A drag of the window then stops where the editor does,
// and the window manager learns the largest size, so a maximised window ends at
// the editor's largest size instead of leaving an empty margin. JUCE tells the
// window manager itself for a window with a native title bar; on Linux, for one
// that draws its own, these limits are written into the window's size hints
// before the window is first shown and shortly after each move or resize (JUCE
// clears them whenever it places it).
//
// Until the desktop first shows that window, the editor fits it to the screen
// after each move or resize JUCE gives it as it builds it and, for a window
// JUCE placed as a new one, centres it in the user area, so its first frame
// already fits: a window manager never has to clamp or maximise it.
//
// A size the desktop gives the window (the window manager maximised, tiled,
// restored or clamped it, or showed it full screen) is the window's: the
// editor fills it as it is, answers with no size of its own, and nothing here
// moves or resizes the window until the window's own change (a drag of its
// corner or border, or a window-size choice). A window the manager holds
// maximised or full screen keeps the manager's size whatever it asks for, so
// a window-size choice there first asks the manager to let it go; the sizes
// the manager gives on the way are not judged until it has answered, and a
// size it answers with other than the one asked for is the manager's. In a
// host's window nothing of this applies.
class WrapperLimits final : private juce::ComponentListener, private juce::Timer, private juce::AsyncUpdater
{
public:
    explicit WrapperLimits (juce::Component& editor);
    ~WrapperLimits() override;

    // Finds the wrapping window again; call when the editor's parents change.
    void follow();

    // Moves the wrapping window, frame included, by the least distance that
    // brings it inside `userArea`: after the editor changed its size, and once
    // for a window newly found, whose remembered place may lie off every screen.
    // A window the desktop sized, and a minimised one, are the desktop's to place.
    void keepInside (juce::Rectangle<int> userArea, bool resized);

    // Whether a desktop window of the plug-in's own (the Standalone's) wraps the editor.
    bool wrapped() const noexcept { return wrapper != nullptr; }

    // Whether the window's size is the one the desktop last gave it, or the
    // manager has yet to answer a window-size choice: the window then
    // requests no size until its own change, or until the manager has.
    bool sizedByDesktop() const noexcept { return desktopSized || leave != Leave::none; }

    // The window's own change (a window-size choice): it sizes itself again,
    // at once, or through `fit` once the window manager has let it go from
    // the maximised or full-screen state it held it in (asked here).
    void sizeByWindow();

    // Whether the manager has yet to answer a window-size choice made in a
    // state it held the window in: the choice the editor stored stands meanwhile.
    bool leaving() const noexcept { return leave != Leave::none; }

    // Whether the resize reaching the editor now is the manager's, before it
    // has answered a window-size choice: no size of the user's yet.
    bool answering() const noexcept { return resizedByDesktop && leave != Leave::none; }

    // Fits the editor to the screen (the editor's refresh of its scale):
    // called while the wrapping window is built, before it is shown, and once
    // the manager has let the window go.
    std::function<void()> fit;

    // Called when the manager answered a window-size choice with a size of
    // its own (it kept its state, tiled or clamped the window): the size the
    // editor fills counts as the user's, as any size the desktop gives.
    std::function<void()> keptByManager;

    // Whether `fit` runs now for a window about to be shown.
    bool fittingBeforeShown() const noexcept { return fitting; }

    // The editor's size limits and fixed aspect ratio (set them here), which
    // hold for the window's own drags and give way to a size the desktop gives.
    juce::ComponentBoundsConstrainer& editorLimits() noexcept { return editorConstrainer; }

private:
    struct EditorLimits final : juce::ComponentBoundsConstrainer
    {
        explicit EditorLimits (WrapperLimits& o) : owner (o) {}
        void checkBounds (juce::Rectangle<int>&, const juce::Rectangle<int>&, const juce::Rectangle<int>&,
                          bool, bool, bool, bool) override;
        WrapperLimits& owner;
    };

    void componentMovedOrResized (juce::Component&, bool, bool) override;
    void componentBeingDeleted (juce::Component&) override;
    void timerCallback() override;
    void handleAsyncUpdate() override;
    void apply();
    void release();
    bool dragging() const;
    juce::Rectangle<int> outerBounds() const;
    void rememberOwnSize();
    bool openedAsNew() const;
    void fitBeforeShown();
    HeldState managerHolds() const;
    bool askManager();
    void followManager();
    void endLeave();

    // Sizes the window gave itself lately, newest last. A window manager still
    // working through them reports them back one after another, and JUCE then
    // takes the window's size as it stands at each report: those are no sizes
    // of the desktop's.
    struct OwnSize
    {
        juce::Point<int> size;
        double at; // milliseconds
    };
    enum class Echo
    {
        none,   // a size of the desktop's
        newest, // the window's own latest size
        older,  // one the window has since replaced
    };
    Echo echoOfOwnSize();

    // Where a window-size choice in a state the manager held stands: waiting
    // for the manager to handle the request to let the window go, then for
    // its answer to the size the window asked for.
    enum class Leave
    {
        none,
        state,
        answer,
    };

    juce::Component& editor;
    juce::ResizableWindow* wrapper = nullptr;
    EditorLimits editorConstrainer { *this };
    bool placed = false;
    bool fitting = false;
    bool centred = false;
    bool desktopSized = false;
    bool resizedByDesktop = false; // during one resize of the window
    std::vector<OwnSize> ownSizes;
    Leave leave = Leave::none;
    juce::Point<int> askedSize;
    // A window of the app's own that is never shown, resized behind the
    // window's requests: JUCE reports it resized once the manager has
    // handled them, and has by then followed all the manager did before.
    std::unique_ptr<juce::Component> behind, retired;
};

} // namespace talvery::window
