#pragma once

// The "Voice Layers" panel: switches the parallel character layer, picks one of
// five layer types by a one-click preset and offers its mix, tone and response.
// Message thread only.

#include "core/State.h"
#include "editor/Controls.h"

#include <array>
#include <functional>

namespace talvery::ui
{
class VoiceLayerRack : public juce::Component
{
public:
    struct Preset
    {
        const char* name;
        const char* description;
        float mix, tone, response;  // voice.layer.mix, voice.layer.focus, voice.layer.reactivity
    };

    // Indexed by the layer type (voice.layer.mode).
    static const std::array<Preset, 5> presets;

    VoiceLayerRack (State& state, std::function<void (Key, float)> onChange,
                    std::function<void (const State&)> onState);
    ~VoiceLayerRack() override;

    // Brings every child up to the state, without notifications.
    void sync();

    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;

    State& state;
    Module module;
    WidgetBank bank;
    juce::TextButton power;
    std::array<juce::TextButton, 5> presetButtons;
    std::array<juce::Label, 3> labels;
    std::array<ParameterSlider, 3> sliders;

private:
    void choosePreset (int type);

    std::function<void (Key, float)> onChange;
    std::function<void (const State&)> onState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VoiceLayerRack)
};
} // namespace talvery::ui
