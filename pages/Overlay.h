#pragma once

// The overlay host: one page of the overlay subsystem, shown modally over the
// window or embedded as a window page. It builds the page of its kind once,
// keeps every widget in step with the editor's state copy through `sync`, and
// hands every edit to the editor through its callbacks. Message thread only.
//
// A kind whose page is not built yet shows an empty panel with its title.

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
    // An empty result message means success.
    std::function<juce::Result (SkinId)> onSelectSkin;

    // True: a window page ("ui.page.<kind>", no Close button); false: modal ("ui.overlay").
    void setEmbeddedPage (bool embedded);

    // The performance page (kind 9) adopts the window's stage controls; other kinds ignore it.
    void setStageControls (juce::Component& controls);

    void focusContent();
    void stopAudition();
    void sync();

    // A hosted game sees every key first; Escape then closes the page.
    bool keyPressed (const juce::KeyPress& key) override;
    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;

    // The title the panel shows.
    juce::String title() const;

    // The panel's rectangle of the last layout.
    juce::Rectangle<int> panelBounds() const noexcept;

    bool isEmbedded() const noexcept;

    const Kind kind;

    // What the pages will call; used by the window's tests until the pages exist.
    void requestEdit (Key key, float value);
    void requestRecipe (int index);
    void requestClose();
    void requestReset (Section section);
    void requestToolPreset (int index);
    void requestUserPreset (const Preset& preset);
    juce::Result requestSkin (SkinId skin);

    // Calls of `sync` and `stopAudition` so far.
    std::int64_t syncCount = 0;
    std::int64_t stopAuditionCount = 0;

    // The page's private implementation: its builders, widgets and hosted components.
    class Impl;

private:
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Overlay)
};

// The desktop window the game moves into for full screen: JUCE's own title bar
// with only a close button, which calls `onCloseRequest`.
class GameFullscreenWindow : public juce::DocumentWindow
{
public:
    GameFullscreenWindow();
    ~GameFullscreenWindow() override;

    void closeButtonPressed() override;

    std::function<void()> onCloseRequest;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GameFullscreenWindow)
};
} // namespace talvery::ui
