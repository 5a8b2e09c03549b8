#pragma once

// The "Spatial FX" panel: four tabs (delay, reverb, modulation, drive) over the
// spatial-rack keys of the state, a rack switch, a switch for the selected
// tab's effect, the delay/reverb routing and a Reset. Choosing a delay
// character or a reverb character recalls its starting values and hands the
// whole new state over as one edit. Message thread only.

#include "core/State.h"
#include "editor/Controls.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace talvery::ui
{
class SpatialRack : public juce::Component
{
public:
    struct Tab
    {
        const char* label;
        const char* id;
        Key enable;
    };

    // Delay, Reverb, Modulation, Drive.
    static const std::array<Tab, 4> pages;

    // A registry row's name above its bound slider.
    class SliderCell : public juce::Component
    {
    public:
        explicit SliderCell (const Spec& row);

        void resized() override;

        juce::Label label;
        ParameterSlider slider;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SliderCell)
    };

    // `onEdit` takes one key's edit; `onReplace` a whole new state (a recall or a Reset).
    SpatialRack (State& state, std::function<void (Key, float)> onEdit, std::function<void (const State&)> onReplace);
    ~SpatialRack() override;

    // Brings the bound controls, tabs and toggle texts up to the state.
    void sync();

    // The bank's change callback: one key's edit, or a character recall.
    void changed (Key key, float value);

    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;

    State& state;
    std::function<void (Key, float)> onEdit;
    std::function<void (const State&)> onReplace;
    Module module;
    WidgetBank bank;
    std::array<juce::TextButton, 4> tabs;
    juce::TextButton rackButton;
    juce::TextButton effectButton;
    Choice* routingChoice = nullptr;
    // Each tab's controls in slot order (slots 0-4 the first row, 5-9 the second).
    std::array<std::array<juce::Component*, 10>, 4> controls {};
    std::vector<std::unique_ptr<SliderCell>> cells;
    int selectedTab = 0;

private:
    SliderCell& slider (Key key);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpatialRack)
};
} // namespace talvery::ui
