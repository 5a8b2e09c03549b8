/*
 * Lays out the Voice Layers panel and keeps it in step with the shared State. Slider edits go
 * through the WidgetBank to onChange, and the power button sends one key through onChange. A
 * preset click or a reset builds a changed copy of the state and hands the whole copy to onState.
 * sync() copies the state back into the children without notifications, and paintOverChildren
 * draws the chosen type's description under the sliders.
 */
#include "editor/VoiceLayerRack.h"

namespace talvery::ui
{
namespace
{
    // Index k here is also the index into labels, sliders and the tooltip list, so all four must
    // keep the same order.
    constexpr std::array<Key, 3> sliderKeys { voiceLayerMix, voiceLayerFocus, voiceLayerReactivity };

    // Clamps the stored mode into the presets' range so it can always index them: 7 gives 4 and -1
    // gives 0.
    int typeOf (const State& state) noexcept
    {
        return juce::jlimit (0, (int) VoiceLayerRack::presets.size() - 1, (int) state[voiceLayerMode]);
    }
} // namespace

const std::array<VoiceLayerRack::Preset, 5> VoiceLayerRack::presets { {
    { "Iron Resonance", "Speech excites several narrow metallic resonances.", 75.0f, 52.0f, 67.0f },
    { "Hollow Breath", "Speech shapes a stereo noise layer for whispers and airy voices.", 82.0f, 65.0f, 55.0f },
    { "Subharmonic", "Voiced notes drive a synthesized undertone an octave below.", 72.0f, 35.0f, 68.0f },
    { "Swarm", "Three moving copies per side make a single performance feel like a group.", 78.0f, 68.0f, 67.0f },
    { "Pulse Circuit", "Speech intensity drives two offset electronic pulses.", 88.0f, 46.0f, 70.0f },
} };

VoiceLayerRack::VoiceLayerRack (State& s, std::function<void (Key, float)> change,
                                std::function<void (const State&)> replace)
    : state (s), module ("Voice Layers", violet), bank (s), onChange (std::move (change)),
      onState (std::move (replace))
{
    setComponentID ("ui.voice_layers");
    addAndMakeVisible (module);
    module.reset.setComponentID ("ui.reset.voice_layers");
    // Resets a copy and sends it as one whole state, not as an edit per key.
    module.reset.onClick = [this] {
        auto copy = state;
        copy.reset (static_cast<Section> (23));
        if (onState)
            onState (copy);
    };

    bank.onChange = [this] (Key key, float value) {
        if (onChange)
            onChange (key, value);
    };

    module.addAndMakeVisible (power);
    buttonStyle (power, "Layer OFF", "ui.voice.layer.enabled");
    power.setTooltip ("Enable or bypass the parallel character layer.");
    power.onClick = [this] {
        // Below 0.5 counts as off, so off sends 1 and on sends 0.
        if (onChange)
            onChange (voiceLayerEnabled, state[voiceLayerEnabled] < 0.5f ? 1.0f : 0.0f);
    };

    for (std::size_t k = 0; k < presetButtons.size(); ++k)
    {
        auto& button = presetButtons[k];
        module.addAndMakeVisible (button);
        buttonStyle (button, presets[k].name, "ui.voice.layer.mode." + juce::String (k));
        button.setTooltip (presets[k].description);
        // k is captured by value so each button keeps its own index after the loop ends.
        button.onClick = [this, k] { choosePreset ((int) k); };
    }

    static constexpr std::array<const char*, 3> tooltips {
        "Balance the new layer against the original processed speech.",
        "Change resonance colour, breath spectrum, overtones, swarm spread or pulse rate.",
        "Change how strongly the layer responds to the source performance.",
    };
    for (std::size_t k = 0; k < labels.size(); ++k)
    {
        auto& label = labels[k];
        label.setText (juce::String::fromUTF8 (spec (sliderKeys[k]).name), juce::dontSendNotification);
        label.setFont (font (11.0f, false));
        label.setColour (juce::Label::textColourId, skinColour (6));
        label.setInterceptsMouseClicks (false, false);
        module.addAndMakeVisible (label);

        module.addAndMakeVisible (sliders[k]);
        bank.bind (sliders[k], sliderKeys[k]);
        sliders[k].setTooltip (tooltips[k]);
    }

    sync();
}

VoiceLayerRack::~VoiceLayerRack() = default;

void VoiceLayerRack::choosePreset (int type)
{
    // Clicking the type that is already on sends nothing, so slider values changed since the
    // preset was chosen are kept. With the layer off, the same click turns it on and loads the
    // preset's values again.
    if ((int) state[voiceLayerMode] == type && state[voiceLayerEnabled] >= 0.5f)
        return;

    // The whole preset is one edit.
    const auto& preset = presets[(std::size_t) type];
    auto copy = state;
    copy.set (voiceLayerMode, (float) type);
    copy.set (voiceLayerMix, preset.mix);
    copy.set (voiceLayerFocus, preset.tone);
    copy.set (voiceLayerReactivity, preset.response);
    copy.set (voiceLayerEnabled, 1.0f);
    if (onState)
        onState (copy);
}

void VoiceLayerRack::sync()
{
    bank.sync();

    const bool on = state[voiceLayerEnabled] >= 0.5f;
    power.setButtonText (on ? "Layer ON" : "Layer OFF");
    power.setToggleState (on, juce::dontSendNotification);

    // Casts without clamping, so a mode outside 0 to 4 lights no button, while paintOverChildren
    // clamps it.
    const int type = (int) state[voiceLayerMode];
    for (std::size_t k = 0; k < presetButtons.size(); ++k)
        presetButtons[k].setToggleState (type == (int) k, juce::dontSendNotification);

    repaint();
}

void VoiceLayerRack::resized()
{
    const int w = getWidth();
    // W is the width inside a 12 px margin on each side. For a width of 624, W is 600: preset
    // columns are 120 wide at x 12, 132 and so on, 115 wide each. Slider columns are 200 wide, 188
    // wide each.
    const int W = std::max (w - 24, 0);
    module.setBounds (getLocalBounds());
    // Sits 208 px in from the right edge, at every width.
    power.setBounds (w - 208, 9, 108, 23);
    for (int k = 0; k < (int) presetButtons.size(); ++k)
        presetButtons[(std::size_t) k].setBounds (12 + k * (W / 5), 42, W / 5 - 5, 28);
    for (int k = 0; k < (int) sliders.size(); ++k)
    {
        labels[(std::size_t) k].setBounds (12 + k * (W / 3), 80, W / 3 - 12, 18);
        sliders[(std::size_t) k].setBounds (12 + k * (W / 3), 98, W / 3 - 12, 26);
    }
}

void VoiceLayerRack::paintOverChildren (juce::Graphics& g)
{
    // Draws at y 132, below the sliders, which end at 98 + 26 = 124.
    text (g, presets[(std::size_t) typeOf (state)].description,
          { 12.0f, 132.0f, (float) (getWidth() - 24), 19.0f }, 10.0f, skinColour (6),
          juce::Justification::centredLeft);
}
} // namespace talvery::ui
