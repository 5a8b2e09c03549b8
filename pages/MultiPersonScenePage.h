#pragma once

// The "Multi-Person Scene" page: edits a draft of the processor's multi-person
// settings (scene switch, voice count and per lane the host input, factory
// preset, trim, pan and mute), shows routing, levels, cost against the budget
// and one status sentence, and hands the draft to the processor only on
// "Apply scene". Message thread only.

#include "editor/Controls.h"
#include "effects/SceneSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>

namespace talvery
{
class Processor;
}

namespace talvery::ui
{
class MultiPersonScenePage : public juce::Component
{
public:
    using BrowseCallback = std::function<void (int lane, int factoryIndex, juce::Component& anchor)>;

    // One row of controls; lanes are shown to the user as 1-8.
    struct LaneControls
    {
        juce::Label nameLabel;
        juce::Label routingLabel;
        juce::Label levelLabel;
        MenuBox inputBox;
        juce::Slider trimSlider;
        juce::Slider panSlider;
        PeakMeter meter;
        juce::TextButton presetButton;
        juce::TextButton muteButton;
    };

    MultiPersonScenePage (Processor& processor, BrowseCallback onBrowse);
    ~MultiPersonScenePage() override;

    // Follows the processor's settings while the draft is clean and updates
    // every dynamic text, colour, enabled state and meter.
    void refresh();

    // Stores a factory preset (0-352) in a draft lane below the voice count.
    void selectFactoryPreset (int lane, int index);

    // What a click on the lane's preset button does, with another anchor.
    void requestBrowse (int lane, juce::Component& anchor);

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The pan box's text: "C", or "L " / "R " and the whole percent.
    static juce::String panText (double percent);
    // Typed pan text: "C", "L n", "R n" (any case, spaces optional) or a plain number.
    static double panValue (const juce::String& text);

    Processor& processor;
    BrowseCallback onBrowse;
    scene::Settings applied;
    scene::Settings draft;
    std::array<LaneControls, scene::laneCount> lanes;
    juce::TextButton enableButton;
    juce::TextButton applyButton;
    juce::TextButton revertButton;
    MenuBox countBox;
    juce::Label monitorLabel;
    juce::Label budgetLabel;
    juce::Label statusLabel;
    juce::String applyError;
    std::int32_t draftCost = -1;
    bool draftDirty = false;

    // Calls of `refresh` so far.
    std::int64_t refreshCount = 0;

private:
    void loadControls();
    void draftChanged (bool recost);
    void applyDraft();
    void revertDraft();
    void showPreset (int lane);
    bool differsFromApplied() const noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultiPersonScenePage)
};
} // namespace talvery::ui
