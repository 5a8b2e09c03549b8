#pragma once

// Helpers of the editor tests: headless painting, pixel reads, look-ups by
// component ID and comparison with committed reference images.

#include "editor/Style.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace talvery::test
{
// Paints a component and its children into a new ARGB image with the software
// renderer (no display needed).
juce::Image paint (juce::Component& component, float scale = 1.0f);

// The pixel at (x, y), unpremultiplied.
juce::Colour pixel (const juce::Image& image, int x, int y);

// True when any channel (alpha included) differs by more than `tolerance`.
bool differs (juce::Colour a, juce::Colour b, int tolerance = 2);

// How many pixels satisfy `predicate`.
int countPixels (const juce::Image& image, const std::function<bool (juce::Colour)>& predicate);

// The smallest rectangle holding every pixel that differs from `background`
// (empty when none does).
juce::Rectangle<int> inkBounds (const juce::Image& image, juce::Colour background, int tolerance = 2);

// How many pixels differ from the same pixel of `other` (images of one size).
int countDifferences (const juce::Image& a, const juce::Image& b, int tolerance = 2);

// `length` characters that no face of the interface font has (plane 16's private
// use): each draws as the primary face's ".notdef" box, what a text drawn with
// glyphs missing looks like.
juce::String withoutGlyphs (int length);

// The text a paint of the component draws, in drawing order: a new run starts
// at every colour or fill change. Whitespace draws no glyphs, so runs carry no
// spaces ("Hard Tune" reads "HardTune").
juce::StringArray drawnTexts (juce::Component& component);

// A glyph a paint drew: its character, the start of its baseline (in the
// coordinates the paint drew in) and its font's height and horizontal scale.
struct DrawnGlyph
{
    juce::juce_wchar character = 0;
    juce::Point<float> origin;
    float height = 0.0f;
    float horizontalScale = 1.0f;
};

// The glyphs one paint of the component draws, in drawing order; without
// `children`, only what the component paints itself (its paint and paint over
// children).
std::vector<DrawnGlyph> drawnGlyphs (juce::Component& component, bool children);

// The first component in the tree (root included, depth first) whose
// component ID is `id`, or nullptr.
juce::Component* findById (juce::Component& root, const juce::String& id);

// Compares `image` with the committed reference "<name>.png". A pixel differs
// when a channel differs by more than 2. On a mismatch the actual image and a
// difference image go to the build folder. With TALVERY_UPDATE_SNAPSHOTS=1 in
// the environment the reference is rewritten instead (review it like code).
::testing::AssertionResult matchesReference (const juce::Image& image, const juce::String& name);

// Selects a skin for the lifetime of the object and restores the previous one.
class ScopedSkin
{
public:
    explicit ScopedSkin (int skin);
    ~ScopedSkin();

private:
    std::int32_t previous;
};

// A look as reference images use it: a fixed clock and motion 2 (static).
struct FixedLook : ui::Look
{
    FixedLook()
    {
        clock = 12.0;
        motion = 2;
    }
};

// Clicks a button as a user does (`triggerClick`) and delivers the pending
// messages, the click among them.
void click (juce::Button& button);

// Delivers the messages already posted (async updates, parameter changes).
void deliverMessages();

// Runs the message loop for `milliseconds` (desktop tests: window events,
// focus changes, async updates).
void pumpMessages (int milliseconds);

// Runs the message loop until `condition` holds, for at most `milliseconds`;
// false when it never held (desktop tests: a state the window system brings
// about, which a loaded machine delays).
bool pumpUntil (const std::function<bool()>& condition, int milliseconds = generousWaitMs);

// Gives `c` the keyboard focus on a virtual desktop, bringing `window` to the
// front and retrying while the display settles (as long as a loaded machine
// needs); true once `c` (or, with `orChild`, one of its children) has it.
bool giveFocus (juce::Component& window, juce::Component& c, bool orChild);
} // namespace talvery::test
