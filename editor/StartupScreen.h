#pragma once

// The splash shown over the first window of a processor.
//
// Stand-in: final interface and timing (dismissal, 1.15 s of display, `onShown`
// once); the artwork, wordmark and logo arrive with the brand resources.

#include "editor/Style.h"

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
    void advance (double now, bool showing, int motion);

    // True once dismissed or shown for 1.15 s.
    bool complete() const;

    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    std::function<void()> onShown;

private:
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
