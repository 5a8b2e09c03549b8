#pragma once

// The splash shown over the first window of a processor: the wordmark over a
// soft glow, the talking opal lips, a tag line and the maker's name. It goes
// after 1.15 s of display, or at once on a click, Escape, Return or Space.

#include "editor/Brand.h"

#include <functional>

namespace talvery::ui
{
class StartupScreen : public juce::Component
{
public:
    static constexpr double displaySeconds = 1.15;

    StartupScreen();
    ~StartupScreen() override;

    // One step: `now` in seconds, whether the window shows, the look's motion.
    // The clocks stand still while the window is hidden.
    void advance (double now, bool showing, int motion);

    // True once dismissed or shown for 1.15 s.
    bool complete() const;

    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    // Called once, on the first step while the window shows.
    std::function<void()> onShown;

    const AnimatedLogo& getLogo() const noexcept { return logo; }
    double getElapsed() const noexcept { return elapsed; }
    double getAnimationClock() const noexcept { return animClock; }
    // The glow's pulse, 0 to 1 (0.5 under motion 2).
    float pulse() const noexcept;
    // The design's scale and offset in the current size.
    juce::AffineTransform designTransform() const noexcept;

private:
    AnimatedLogo logo;
    juce::Typeface::Ptr typeface;
    juce::Font titleFont;
    bool dismissed = false;
    bool wasShowing = false;
    bool started = false;
    double lastNow = 0.0;
    double elapsed = 0.0;
    double animClock = 0.0;
    std::int32_t motion = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StartupScreen)
};
} // namespace talvery::ui
