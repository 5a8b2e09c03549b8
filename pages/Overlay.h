#pragma once

// The overlay host: one page of the overlay subsystem, shown modally over the
// window or embedded as a window page. Message thread only.
//
// Stand-in: the pages themselves arrive with the overlay subsystem; this host
// has its final interface and shows an empty page with the page's kind.

#include "core/PresetStore.h"
#include "core/State.h"
#include "editor/Style.h"

#include <functional>

namespace talvery
{
class Processor;
}

namespace talvery::ui
{
class Overlay : public juce::Component
{
public:
    // 1-4, 7 and 9 open modally; 5, 6, 8, 10 and 11 are embedded window pages.
    enum class Kind : std::int32_t
    {
        presetBrowser = 1,
        settings = 2,
        modulation = 3,
        soundDesign = 4,
        vocalTools = 5,
        noiseReduction = 6,
        game = 7,
        radioScene = 8,
        performance = 9,
        creativeLab = 10,
        fileStudio = 11
    };

    using EditCallback = std::function<void (Key, float)>;

    // A page of `kind` over the editor's state copy.
    Overlay (Kind kind, State& state, Processor& processor, EditCallback onEdit, std::function<void (int)> onRecipe,
             std::function<void()> onClose, std::function<void (Section)> onReset,
             std::function<void (int)> onToolPreset, std::function<void (const Preset&)> onUserPreset);

    // The preset browser for one voice of the multi-person scene.
    Overlay (State& state, Processor& processor, int lane, int factoryIndex, std::function<void (int)> onPick,
             std::function<void()> onClose);

    ~Overlay() override;

    // The settings page's skin choice; the window assigns it after construction.
    std::function<juce::Result (SkinId)> onSkinChoice;

    void setEmbeddedPage (bool embedded);
    void setStageControls (juce::Component& controls);
    void focusContent();
    void stopAudition();
    void sync();
    bool keyPressed (const juce::KeyPress& key) override;
    void paint (juce::Graphics& g) override;

    const Kind kind;

private:
    State& state;
    Processor& processor;
    EditCallback onEdit;
    std::function<void (int)> onRecipe;
    std::function<void()> onClose;
    std::function<void (Section)> onReset;
    std::function<void (int)> onToolPreset;
    std::function<void (const Preset&)> onUserPreset;
    std::function<void (int)> onPick;
    int lane = -1;
    int factoryIndex = -1;
    bool embedded = false;
    juce::Component::SafePointer<juce::Component> stageControls;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Overlay)
};
} // namespace talvery::ui
