#pragma once

// The Voice Chase game page, as the overlay host sees it: a focusable surface
// that asks its host to move it into or out of full screen. Message thread only.
//
// Stand-in: the maze, its drawing, sound and score flow join this class; the
// host-facing members below keep their names and meaning.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace talvery::ui
{
class BreakGame : public juce::Component
{
public:
    // `animate`: whether the page may animate (the host decides).
    explicit BreakGame (bool animate);
    ~BreakGame() override;

    // F11, and Escape while in full screen, call `toggleFullscreen` and are taken.
    bool keyPressed (const juce::KeyPress& key) override;
    void paint (juce::Graphics& g) override;

    // Called by the host after it moved the page between windows.
    void setFullscreenPresentation (bool fullscreen);
    bool isFullscreenPresentation() const noexcept { return fullscreenPresentation; }

    // Set by the host: asks it to enter or leave full screen.
    std::function<void()> toggleFullscreen;
    // Set by the host while it moves the page between windows.
    bool hostMoving = false;
    const bool animate;

private:
    bool fullscreenPresentation = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BreakGame)
};
} // namespace talvery::ui
