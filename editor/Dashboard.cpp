/*
 * Builds the home page and feeds it once per editor tick. Each MacroFader is one registry row's
 * horizontal slider with a painted caption. InputOscilloscope empties the scope transport on every
 * update into a 1024-frame ring and draws 256 auto-scaled points per channel. ObsidianDashboard
 * wires the faders, corner, mode and power buttons to its two callbacks and never writes the state
 * itself. `sync` copies the state back into them without notifications, and `advance` smooths the
 * input level before passing it and the time to the scope and lens.
 */
#include "editor/Dashboard.h"

#include "core/ControlRegistry.h"
#include "editor/Controls.h"

#include <cmath>

namespace talvery::ui
{
namespace
{
    // The millisecond counter as seconds; the oscilloscope's clock when `now` is empty.
    double counterSeconds() { return juce::Time::getMillisecondCounterHiRes() / 1000.0; }

    // The registry id as text, used to build the component IDs below.
    juce::String idOf (Key key) { return juce::String (spec (key).id); }

} // namespace

//==============================================================================
MacroFader::MacroFader (Key k) : key (k)
{
    const auto& row = spec (key);
    const auto name = juce::String::fromUTF8 (row.name);

    keepCursorVisible (slider);
    // IDs here sit under "ui.lens.", apart from the widget bank's "ui." + id form.
    slider.setComponentID ("ui.lens." + idOf (key));
    slider.setName (name);
    slider.getProperties().set ("obsidian", true);
    slider.getProperties().set ("largeReadout", true);
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setNormalisableRange (rangeOf (row));
    // Starts at the row's default without a notification; `ObsidianDashboard::sync` later sets the
    // state's value the same way.
    slider.setValue (row.defaultValue, juce::dontSendNotification);
    slider.setTextBoxStyle (juce::Slider::TextBoxAbove, false, 230, 57);
    slider.setTextValueSuffix (juce::String::fromUTF8 (row.unit));
    // A fractional step shows one decimal (step 0.1 reads "1.5"), a whole step none.
    slider.setNumDecimalPlacesToDisplay (row.step < 1.0f ? 1 : 0);
    slider.setDoubleClickReturnValue (true, row.defaultValue);
    slider.setWantsKeyboardFocus (true);
    slider.setTooltip (name + " / host automation. Voice must be enabled. Double-click resets.");
    addAndMakeVisible (slider);
}

// The slider fills the width below the 28-pixel caption band painted by `paint`.
void MacroFader::resized() { slider.setBounds (0, 28, juce::jmax (0, getWidth()), 89); }

void MacroFader::paint (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth());
    // A half-transparent hairline along the top edge separates stacked faders.
    g.setColour (skinColour (4).withAlpha (0.5f));
    g.fillRect (0.0f, 0.0f, w, 1.0f);
    text (g, juce::String::fromUTF8 (spec (key).name).toUpperCase(), { 0.0f, 9.0f, w, 19.0f }, 14.0f, skinColour (6),
          juce::Justification::centredLeft);
}

//==============================================================================
InputOscilloscope::InputOscilloscope() : now (counterSeconds)
{
    setComponentID ("ui.lens.scope");
    setTitle ("Input oscilloscope / pre-gain stereo / visual auto scale");
    setInterceptsMouseClicks (false, false);
}

int InputOscilloscope::traceSlot (int i) const noexcept
{
    // Trace point i reads slot writeIndex + 512 + 2i, so the 256 points cover the last 512 frames
    // at every second frame, oldest on the left. With writeIndex 0, point 0 reads slot 512 and
    // point 255 reads slot 1022.
    return static_cast<int> ((writeIndex + 512u + 2u * static_cast<std::uint64_t> (i)) % historySize);
}

void InputOscilloscope::update (InputScopeTransport& transport, bool active)
{
    // Always drained, so the ring never stays full while nobody watches.
    const auto n = readInputScope (transport, scratch);

    // Only a change of `active` flips `idle` and repaints, so the caption switches once.
    if (idle == active)
    {
        idle = ! active;
        repaint();
    }

    // While inactive the drained frames are dropped and the history keeps its last contents.
    if (! active)
        return;

    const auto time = now ? now() : counterSeconds();

    if (n > 0)
    {
        auto largest = 0.0f;

        for (std::size_t i = 0; i < n; ++i)
        {
            const auto frame = scratch[i];
            // `writeIndex` counts every frame ever written; its remainder picks the ring slot, so
            // the oldest frame is overwritten.
            history[static_cast<size_t> (writeIndex % historySize)] = frame;
            ++writeIndex;
            // The batch peak is the largest magnitude over both channels.
            largest = juce::jmax (largest, std::abs (frame.left), std::abs (frame.right));
        }

        lastDataTime = time;
        peak = largest;
    }
    else
    {
        // After 0.3 s without frames the trace is zeroed, and stays flat while the silence lasts.
        if (time - lastDataTime > 0.3)
            history.fill ({});

        // Without new frames the peak decays by a fifth per update, which lets the gain climb
        // back.
        peak *= 0.8f;
    }

    // The gain aims to put the peak near 0.65: peak 0.1 gives 6.5, peak 0.001 gives 650, clamped
    // to 128. Peaks at or below 0.00025 aim for 1.
    const auto target = peak > 0.00025f ? juce::jlimit (1.0f, 128.0f, 0.65f / peak) : 1.0f;
    // Each update moves the gain 12% of the way to its target, so the scale eases rather than
    // jumps.
    gain += (target - gain) * 0.12f;
    repaint();
}

void InputOscilloscope::paint (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth()), h = static_cast<float> (getHeight());

    text (g, idle ? "INPUT / STATIC - MOTION OFF" : "INPUT / PRE-GAIN / AUTO SCALE", { 0.0f, 0.0f, w, 14.0f }, 10.0f,
          skinColour (6), juce::Justification::centred);

    const auto outline = skinColour (4);
    // Transparent at both ends, 40% alpha between 20% and 80% of the width, so the baseline fades
    // out at the sides.
    juce::ColourGradient base (outline.withAlpha (0.0f), 0.0f, 0.0f, outline.withAlpha (0.0f), w, 0.0f, false);
    base.addColour (0.2, outline.withAlpha (0.4f));
    base.addColour (0.8, outline.withAlpha (0.4f));
    g.setGradientFill (base);
    // The baseline at 65% of the height is the zero line of both traces.
    g.fillRect (0.0f, 0.65f * h, w, 1.0f);

    for (int side = 0; side < 2; ++side)
    {
        juce::Path trace;

        for (int i = 0; i < tracePoints; ++i)
        {
            const auto& frame = history[static_cast<size_t> (traceSlot (i))];
            // Scaled samples are clamped to ±1 so the trace stays inside its band.
            const auto s = juce::jlimit (-1.0f, 1.0f, (side == 0 ? frame.left : frame.right) * gain);
            // Point 255 lands at the right edge. The amplitude is 0.42 × (h − 18): at the scope's
            // height of 34, ±6.72 pixels around 22.1.
            const juce::Point<float> p (w * static_cast<float> (i) / 255.0f, 0.65f * h - 0.42f * (h - 18.0f) * s);

            if (i == 0)
                trace.startNewSubPath (p);
            else
                trace.lineTo (p);
        }

        // The left channel draws brighter than the right.
        const auto colour = side == 0 ? skinColour (7).withAlpha (0.95f) : skinColour (8).withAlpha (0.65f);
        juce::ColourGradient stroke (colour.withAlpha (0.0f), 0.0f, 0.0f, colour.withAlpha (0.0f), w, 0.0f, false);
        stroke.addColour (0.18, colour);
        stroke.addColour (0.82, colour);
        g.setGradientFill (stroke);
        g.strokePath (trace, juce::PathStrokeType (1.15f));
    }
}

//==============================================================================
ObsidianDashboard::ObsidianDashboard (State& s, std::function<void (Key, float)> change,
                                      std::function<void (float, float)> vector)
    : lens (s), macros { MacroFader (voicePitch), MacroFader (voiceFormant), MacroFader (voiceBrightness) },
      state (s), onChange (std::move (change)), onVector (std::move (vector))
{
    setName ("Voice overview");
    setComponentID ("ui.lens.home");
    // The page ignores clicks itself but lets its children take them.
    setInterceptsMouseClicks (false, true);

    // The lens reports moves through the same vector callback as the corners.
    lens.onVector = onVector;
    addAndMakeVisible (lens);
    addAndMakeVisible (scope);

    for (auto& macro : macros)
    {
        // Capturing `macro` by reference is sound because the array is a member and never moves.
        macro.slider.onValueChange = [this, &macro] {
            if (onChange)
                onChange (macro.key, static_cast<float> (macro.slider.getValue()));
        };
        addAndMakeVisible (macro);
    }

    for (int k = 0; k < 4; ++k)
    {
        auto& corner = corners[static_cast<size_t> (k)];
        buttonStyle (corner, {}, "ui.lens.corner." + juce::String (k));
        corner.getProperties().set ("quiet", true);
        corner.getProperties().set ("fontSize", 18.0);
        corner.setTooltip ("Select this vector corner. Edit scene assignments in Vector.");
        // Corners 0..3 map to (0,0), (100,0), (0,100), (100,100); y grows downwards, so 2 and 3
        // are the bottom pair.
        corner.onClick = [this, k] {
            if (onVector)
                onVector ((k == 1 || k == 3) ? 100.0f : 0.0f, k >= 2 ? 100.0f : 0.0f);
        };
        addAndMakeVisible (corner);
    }

    const auto power = [this] (juce::TextButton& button, const char* text, Key key) {
        buttonStyle (button, text, "ui.lens.power." + idOf (key));
        button.onClick = [this, key] {
            if (onChange)
                onChange (key, state[key] <= 0.5f ? 1.0f : 0.0f);
        };
        addAndMakeVisible (button);
    };
    power (voicePower, "Voice", voiceEnabled);
    power (pitchPower, "Pitch", pitchEnabled);

    // A mode button's index is the value it sends for `pitchMode`.
    static constexpr const char* modeNames[] { "Natural", "Scale Lock", "Hard Tune", "Fixed", "MIDI" };

    for (int i = 0; i < 5; ++i)
    {
        auto& mode = modes[static_cast<size_t> (i)];
        buttonStyle (mode, modeNames[i], "ui.lens.mode." + juce::String (i));
        mode.getProperties().set ("quiet", true);
        mode.onClick = [this, i] {
            if (onChange)
                onChange (pitchMode, static_cast<float> (i));
        };
        addAndMakeVisible (mode);
    }

    power (vectorPower, "Vector", vectorEnabled);

    buttonStyle (soundDesign, "Sound design", "ui.lens.design");
    soundDesign.onClick = [this] {
        if (onSoundDesign)
            onSoundDesign();
    };
    addAndMakeVisible (soundDesign);

    // Runs last, once every button exists, so the first paint shows the state.
    sync();
}

ObsidianDashboard::~ObsidianDashboard() = default;

void ObsidianDashboard::sync()
{
    for (auto& macro : macros)
        macro.slider.setValue (state[macro.key], juce::dontSendNotification);

    // The cast truncates; a value outside 0..4 lights no mode button.
    const auto mode = static_cast<int> (state[pitchMode]);

    for (int i = 0; i < 5; ++i)
        modes[static_cast<size_t> (i)].setToggleState (mode == i, juce::dontSendNotification);

    static constexpr const char* letters[] { "A", "B", "C", "D" };
    static constexpr Key scenes[] { sceneA, sceneB, sceneC, sceneD };
    const auto weights = state.weights();
    const auto& names = VectorPad::sceneNames();

    for (int k = 0; k < 4; ++k)
    {
        // An out-of-range scene value is clamped to the first or last name.
        const auto scene = juce::jlimit (0, names.size() - 1, static_cast<int> (state[scenes[k]]));
        // Gives text such as "A   name   25%", the weight shown as a whole percent.
        corners[static_cast<size_t> (k)].setButtonText (
            juce::String (letters[k]) + "   " + names[scene] + "   "
            + juce::String (weights[static_cast<size_t> (k)] * 100.0f, 0) + "%");
    }

    const auto power = [this] (juce::TextButton& button, const char* text, Key key) {
        // The same 0.5 threshold the click handler uses, so label and toggle agree.
        const auto on = state[key] > 0.5f;
        button.setButtonText (juce::String (text) + (on ? " ON" : " OFF"));
        button.setToggleState (on, juce::dontSendNotification);
    };
    power (voicePower, "Voice", voiceEnabled);
    power (pitchPower, "Pitch", pitchEnabled);
    power (vectorPower, "Vector", vectorEnabled);

    // The lens draws from the state, so it repaints here too.
    lens.repaint();
}

void ObsidianDashboard::advance (InputScopeTransport& transport, float inputPeak, double time, int motion)
{
    // The first call assumes 1/30 s; later steps are clamped to 0..0.2 s, so a stall or a clock
    // going back cannot jump the level.
    const auto dt = lastTime > 0.0 ? juce::jlimit (0.0, 0.2, time - lastTime) : 1.0 / 30.0;
    lastTime = time;

    // Peaks map ×2.5 into 0..1 (0.2 gives 0.5); non-finite peaks count as silence.
    const auto target = juce::jlimit (0.0f, 1.0f, (std::isfinite (inputPeak) ? inputPeak : 0.0f) * 2.5f);
    // Rises use a 45 ms time constant and falls 240 ms.
    const auto tau = target <= level ? 0.24 : 0.045;
    // Exponential smoothing: at dt 1/30 s a rise covers about 52% of the gap per tick.
    level += static_cast<float> (1.0 - std::exp (-dt / tau)) * (target - level);

    // Motion 2 turns the scope idle, yet it still drains the transport.
    scope.update (transport, motion != 2);
    lens.advance (time, level, motion);
}

void ObsidianDashboard::setHaloFrame (double haloTime, float glow) { lens.setHaloFrame (haloTime, glow); }

void ObsidianDashboard::resized()
{
    // Fixed coordinates; this page does not scale with its size.
    lens.setBounds (310, 138, 680, 496);
    scope.setBounds (570, 54, 416, 34);

    for (int i = 0; i < 3; ++i)
        macros[static_cast<size_t> (i)].setBounds (1006, 169 + 125 * i, 240, 125);

    for (int k = 0; k < 4; ++k)
        corners[static_cast<size_t> (k)].setBounds (34, 263 + 34 * k, 250, 28);

    voicePower.setBounds (34, 654, 104, 29);
    pitchPower.setBounds (146, 654, 92, 29);

    for (int i = 0; i < 5; ++i)
        modes[static_cast<size_t> (i)].setBounds (250 + 91 * i, 654, 85, 29);

    vectorPower.setBounds (563, 618, 174, 27);
    soundDesign.setBounds (1110, 654, 136, 29);
}

// Static captions only; every control draws itself.
void ObsidianDashboard::paint (juce::Graphics& g)
{
    const auto c = [] (int role) { return skinColour (role); };
    const auto left = juce::Justification::centredLeft;

    g.setColour (c (5));
    g.setFont (font (29.0f, true));
    g.drawText ("Voice overview", juce::Rectangle<float> (34.0f, 147.0f, 265.0f, 40.0f), left, true);

    text (g, "VECTOR SCENES", { 34.0f, 209.0f, 250.0f, 20.0f }, 14.0f, c (7), left);
    text (g, "Drag the pad to blend these scenes.", { 34.0f, 232.0f, 250.0f, 20.0f }, 13.0f, c (6), left);
    text (g, "VOICE MACROS", { 1006.0f, 141.0f, 240.0f, 24.0f }, 14.0f, c (7), left);
    text (g, "INPUT GAIN", { 34.0f, 461.0f, 240.0f, 20.0f }, 14.0f, c (6), left);
    text (g, "OUTPUT GAIN", { 34.0f, 540.0f, 240.0f, 20.0f }, 14.0f, c (6), left);
    text (g, "WET / DRY MIX", { 1006.0f, 561.0f, 240.0f, 20.0f }, 14.0f, c (6), left);
    text (g, "MODULES", { 34.0f, 630.0f, 204.0f, 20.0f }, 12.0f, c (7), left);
    text (g, "PITCH MODE", { 250.0f, 630.0f, 204.0f, 20.0f }, 12.0f, c (7), left);
}
} // namespace talvery::ui
