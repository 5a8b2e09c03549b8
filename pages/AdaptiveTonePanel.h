#pragma once

// The "Adaptive Tone" box of the vocal tools page: has the processor's
// adaptive-tone capture record five seconds of dry input, shows the settings
// `dsp::suggestAdaptiveTone` makes of it, and on "Apply settings" writes the
// suggested groups, each with its module switched on, in one state change.
// Message thread only; the capture's state word is its one link to the audio
// thread.

#include "engine/AdaptiveToneSuggestion.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace talvery
{
class Processor;
}

namespace talvery::ui
{
class AdaptiveTonePanel : public juce::Component, public juce::Timer
{
public:
    explicit AdaptiveTonePanel (Processor& processor);
    ~AdaptiveTonePanel() override;

    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    // Arms a capture, or cancels the running one.
    void toggleCapture();
    void clearPreview();
    void showPreview (const dsp::AdaptiveToneSuggestion& shown);
    // Writes the shown suggestion, unless the audio setup changed since the analysis.
    void applySuggestion();

    // "+1.2 dB", "-0.7 dB", "0.0 dB".
    static juce::String signedDb (float x);

    // 12 Hz while capturing: collects a finished capture or ends at the deadline.
    void timerCallback() override;

    bool isCapturing() const noexcept { return capturing; }

    // The capture must finish within this many milliseconds.
    static constexpr double captureDeadlineMs = 10000.0;

private:
    void endCapture();
    void showStatus (const juce::String& text);

    Processor& processor;
    juce::TextButton measureButton;
    juce::TextButton applyButton;
    juce::Label statusLabel;
    juce::Label toneLabel;
    juce::Label dynamicsLabel;
    dsp::AdaptiveToneSuggestion suggestion;
    bool hasPreview = false;
    float gainAtAnalysis = 0.0f;
    double rateAtAnalysis = 0.0;
    double deadline = 0.0;
    bool capturing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AdaptiveTonePanel)
};
} // namespace talvery::ui
