/*
 * Runs the adaptive-tone box. A press arms the processor's tone capture, and a 12 Hz timer polls
 * it until a measurement arrives or the deadline passes. The measurement becomes a suggestion,
 * shown as a status line plus tone and dynamics lines. The input gain and capture sample rate are
 * stored with the suggestion, and applySuggestion compares them with the live setup before writing
 * anything. `capturing`, `hasPreview` and the Apply button's enabled state are the flags shared by
 * the buttons, the timer, visibility changes and the destructor.
 */
#include "pages/AdaptiveTonePanel.h"

#include "core/ControlRegistry.h"
#include "core/Processor.h"
#include "editor/Controls.h"
#include "editor/Editor.h"
#include "editor/Style.h"

#include <cmath>

namespace talvery::ui
{
namespace
{
    // Milliseconds from the editor environment; the capture deadline is set and checked against
    // this same clock.
    double now() { return Editor::environment().milliseconds(); }

    // Shared look for the three text labels: a 15-point font, no horizontal squeezing, and mouse
    // clicks passed through to the panel.
    void setUpLabel (juce::Label& label, int colour)
    {
        label.setFont (font (15.0f, false));
        label.setMinimumHorizontalScale (1.0f);
        label.setInterceptsMouseClicks (false, false);
        label.setColour (juce::Label::textColourId, skinColour (colour));
    }

    // An empty array joins to an empty string, which blanks the label it is written to.
    juce::String joined (const juce::StringArray& parts) { return parts.joinIntoString ("   |   "); }
} // namespace

AdaptiveTonePanel::AdaptiveTonePanel (Processor& p) : processor (p)
{
    setComponentID ("ui.adaptive_tone");

    buttonStyle (measureButton, "Analyze input", "ui.adaptive_tone.measure");
    // The same button also cancels: toggleCapture and endCapture swap its text between the two
    // roles.
    measureButton.onClick = [this] { toggleCapture(); };
    buttonStyle (applyButton, "Apply settings", "ui.adaptive_tone.apply");
    applyButton.onClick = [this] { applySuggestion(); };
    // Apply stays disabled until showPreview finds a suggestion with adjustments.
    applyButton.setEnabled (false);

    statusLabel.setComponentID ("ui.adaptive_tone.status");
    setUpLabel (statusLabel, 5);
    setUpLabel (toneLabel, 6);
    setUpLabel (dynamicsLabel, 6);
    statusLabel.setText ("Analyze five seconds of dry input to suggest vocal processing.", juce::dontSendNotification);

    for (auto* c : std::initializer_list<juce::Component*> { &measureButton, &applyButton, &statusLabel, &toneLabel,
                                                             &dynamicsLabel })
        addAndMakeVisible (c);
}

AdaptiveTonePanel::~AdaptiveTonePanel()
{
    // The timer stops first, so no later tick can collect from a capture that is being cancelled.
    stopTimer();
    // A capture the panel armed must not stay armed without it.
    if (capturing)
        processor.toneCapture.cancel();
}

void AdaptiveTonePanel::showStatus (const juce::String& text)
{
    statusLabel.setText (text, juce::dontSendNotification);
}

void AdaptiveTonePanel::endCapture()
{
    // Resets only the panel side. Callers cancel the processor's capture themselves, except after
    // a successful collect.
    capturing = false;
    stopTimer();
    measureButton.setButtonText ("Analyze input");
}

void AdaptiveTonePanel::toggleCapture()
{
    // A second press cancels the capture.
    if (capturing)
    {
        endCapture();
        processor.toneCapture.cancel();
        showStatus ("Analysis canceled.");
        return;
    }

    // A capture needs the main chain and a running engine.
    clearPreview();
    if (processor.multiPersonActive.load (std::memory_order_acquire))
    {
        showStatus ("Open the main vocal chain to analyze its input.");
        return;
    }
    // A host rate of zero or less means the engine is not running. A pending mode change or a
    // failed setup would not give a usable capture either.
    if (processor.hostSampleRate.load (std::memory_order_acquire) <= 0.0 || processor.processingModePending()
        || processor.processingSetupFailed())
    {
        showStatus ("Start the audio engine and select an input.");
        return;
    }

    processor.toneCapture.arm();
    capturing = true;
    // With captureDeadlineMs at 10000 and the timer at 12 Hz, the panel polls about 120 times
    // before giving up.
    deadline = now() + captureDeadlineMs;
    measureButton.setButtonText ("Cancel analysis");
    showStatus ("Speak or sing normally, then leave a short pause.");
    startTimerHz (12);
}

void AdaptiveTonePanel::timerCallback()
{
    // A tick that arrives after the capture ended only stops the timer.
    if (! capturing)
    {
        stopTimer();
        return;
    }

    dsp::AdaptiveToneCapture::Measurement measurement;
    // On success the capture has already delivered its result, so this path does not call cancel.
    if (processor.toneCapture.collect (measurement))
    {
        endCapture();
        // The gain and rate at measurement time are the reference applySuggestion later checks the
        // live setup against.
        gainAtAnalysis = processor.snapshot().inputGainDb;
        rateAtAnalysis = measurement.sampleRate;
        suggestion = dsp::suggestAdaptiveTone (measurement, gainAtAnalysis);
        hasPreview = true;
        showPreview (suggestion);
        return;
    }

    // Reached only while collect keeps failing. The capture is cancelled so the processor does not
    // stay armed past the deadline.
    if (now() >= deadline)
    {
        endCapture();
        processor.toneCapture.cancel();
        showStatus ("No complete input capture. Check audio routing and try again.");
    }
}

juce::String AdaptiveTonePanel::signedDb (float x)
{
    // Only positive values get a "+", so 1.23 gives "+1.2 dB", while negative values keep the
    // minus that juce::String writes.
    return (x > 0.0f ? "+" : "") + juce::String (x, 1) + " dB";
}

void AdaptiveTonePanel::showPreview (const dsp::AdaptiveToneSuggestion& shown)
{
    juce::StringArray tone, dynamics;
    // A near-clipping result is reported first. Any other status that is not madeSuggestion counts
    // as too little usable voice.
    if (shown.status == dsp::AdaptiveToneSuggestion::nearClipping)
        showStatus ("Dry input is near clipping. Lower the interface gain and retry.");
    else if (shown.status != dsp::AdaptiveToneSuggestion::madeSuggestion)
        showStatus ("Too little usable voice. Try a phrase followed by a pause.");
    else
    {
        juce::String line ("Peak " + juce::String (shown.peakDb, 1) + " dBFS");
        // Trims under 1 dB either way are left out of the status line; for example 0.6 is hidden
        // and -1.2 shows as "-1.2 dB".
        if (std::fabs (shown.trimDb) >= 1.0f)
            line << "   |   Suggested digital input trim change " << signedDb (shown.trimDb);
        // A suggestion with no adjustments still shows its peak, after the notice.
        showStatus (shown.hasAdjustments() ? line : "No adjustments suggested   |   " + line);

        // Each processor group is optional and adds a part only when the suggestion holds it.
        if (const auto& eq = shown.eq)
            tone.add ("EQ " + generalNumber (eq->lowCutHz) + " Hz, " + signedDb (eq->presenceDb) + " presence, "
                      + signedDb (eq->airDb) + " air");
        if (const auto& deEsser = shown.deEsser)
            tone.add ("De-esser " + generalNumber (deEsser->amountPercent) + "%");
        if (const auto& compressor = shown.compressor)
            dynamics.add ("Compressor " + generalNumber (compressor->thresholdDb) + " dB / "
                          + juce::String (compressor->ratio, 1) + ":1");
        if (const auto& expander = shown.expander)
            dynamics.add ("Expander " + generalNumber (expander->thresholdDb) + " dB");
    }
    // Both labels are written on every path, so the two failure statuses also clear older tone and
    // dynamics lines.
    toneLabel.setText (joined (tone), juce::dontSendNotification);
    dynamicsLabel.setText (joined (dynamics), juce::dontSendNotification);
    // Apply needs both a made suggestion and at least one adjustment.
    applyButton.setEnabled (shown.status == dsp::AdaptiveToneSuggestion::madeSuggestion && shown.hasAdjustments());
}

void AdaptiveTonePanel::clearPreview()
{
    hasPreview = false;
    toneLabel.setText ({}, juce::dontSendNotification);
    dynamicsLabel.setText ({}, juce::dontSendNotification);
    applyButton.setEnabled (false);
}

void AdaptiveTonePanel::applySuggestion()
{
    // A stale click after clearPreview, or a suggestion with nothing to change, does nothing.
    if (! hasPreview || ! suggestion.hasAdjustments())
        return;

    // A suggestion measured under another setup no longer holds.
    const bool setupChanged = processor.multiPersonActive.load (std::memory_order_acquire)
                              || processor.processingModePending()
                              || processor.hostSampleRate.load (std::memory_order_acquire) != rateAtAnalysis
                              || std::fabs (processor.snapshot().inputGainDb - gainAtAnalysis) > 0.05f;
    // The sample rate must match exactly, while gain may drift up to 0.05 dB: an analysis at -3.0
    // passes against -3.04 but fails against -3.1.
    if (setupChanged)
    {
        clearPreview();
        showStatus ("Audio setup changed. Analyze the input again.");
        return;
    }

    // Each suggested processor's values and its switch, in one state change.
    auto state = processor.getInterfaceState();
    // Each group's values are set before its enable switch, all on the local copy, so the
    // processor receives them in a single setInterfaceState.
    const auto write = [&state] (Key enable, std::initializer_list<std::pair<Key, float>> values) {
        for (const auto& [key, value] : values)
            state.set (key, value);
        state.set (enable, 1.0f);
    };
    if (const auto& eq = suggestion.eq)
        write (fxEqEnabled, { { fxEqLowcut, eq->lowCutHz }, { fxEqPresence, eq->presenceDb }, { fxEqAir, eq->airDb } });
    if (const auto& c = suggestion.compressor)
        write (fxCompEnabled,
               { { fxCompThreshold, c->thresholdDb }, { fxCompRatio, c->ratio }, { fxCompRelease, c->releaseMs } });
    if (const auto& d = suggestion.deEsser)
        write (fxDeessEnabled,
               { { fxDeessFrequency, d->frequencyHz }, { fxDeessAmount, d->amountPercent }, { fxDeessRange, d->rangeDb } });
    if (const auto& e = suggestion.expander)
        write (inputExpanderEnabled, { { inputExpanderThreshold, e->thresholdDb },
                                       { inputExpanderRange, e->rangeDb },
                                       { inputExpanderRelease, e->releaseMs } });
    // One call hands every suggested group to the processor together.
    processor.setInterfaceState (state);

    // Clearing hasPreview stops a second press from writing the same values again. The labels keep
    // showing what was applied.
    hasPreview = false;
    applyButton.setEnabled (false);
    showStatus ("Applied the displayed vocal processing settings.");
}

void AdaptiveTonePanel::visibilityChanged()
{
    // Hiding the panel during a capture goes through toggleCapture's cancel branch, which cancels
    // the processor capture and shows "Analysis canceled.".
    if (capturing && ! isVisible())
        toggleCapture();
}

void AdaptiveTonePanel::paint (juce::Graphics& g)
{
    // The half-pixel inset and one-pixel shrink keep the rectangle inside the component. std::max
    // stops a zero-size panel from giving a negative width.
    surface (g,
             { 0.5f, 0.5f, (float) std::max (getWidth() - 1, 0), (float) std::max (getHeight() - 1, 0) },
             skinColour (7), 8.0f);
    text (g, "Adaptive Tone", { 12.0f, 8.0f, 220.0f, 26.0f }, 17.0f, skinColour (5),
          juce::Justification::centredLeft);
}

void AdaptiveTonePanel::resized()
{
    auto area = getLocalBounds().reduced (12, 8);
    // The 31 px skipped here leave room for the "Adaptive Tone" title that paint draws from y 8 to
    // 34.
    area.removeFromTop (31);
    auto row = area.removeFromTop (32);
    measureButton.setBounds (row.removeFromLeft (150));
    row.removeFromLeft (10);
    applyButton.setBounds (row.removeFromLeft (150));
    area.removeFromTop (5);
    statusLabel.setBounds (area.removeFromTop (28));
    toneLabel.setBounds (area.removeFromTop (28));
    dynamicsLabel.setBounds (area.removeFromTop (28));
}
} // namespace talvery::ui
