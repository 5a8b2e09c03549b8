#pragma once

// The "Character & Scene" tab of the file studio: edits the design session of
// the studio document (a game character, its scenario, variants and export
// options), starts the studio's character operations and composes the
// activity sentence the studio shows while the tab is open. Message thread only.

#include "editor/Controls.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>

namespace talvery
{
class Processor;
}

namespace talvery::ui
{
class FileStudio;

class GameDesigner : public juce::Component
{
public:
    // The studio's render-tail slider and its notice label are placed on this
    // page while the tab shows; the page never owns them.
    GameDesigner (Processor& processor, FileStudio& studio, juce::Slider& tail, juce::Label& tailNotice);
    ~GameDesigner() override;

    // Writes the design session into the page's controls, without notifications.
    void sync();

    // Every studio tick: follows the live scenario, the input activity, the
    // enabling of the render buttons and the activity sentence.
    void updateActivity();

    void resized() override;
    void paint (juce::Graphics& g) override;

    // What the studio's selection line shows while this tab is open.
    juce::String activitySentence;

    // Ticks left for which live input counts as present.
    std::int32_t inputHold = 0;

    // The controls, public for the page's tests; only their handlers write the session.
    TextField name;
    juce::TextButton capture, saveProfile, loadProfile;
    MenuBox family, recipe;
    juce::TextButton useRecipe, reapply;
    juce::ToggleButton lockPitch, lockFormant, lockAnatomy, varyTone, varyTexture, varySpace, varyLevel;
    ParameterSlider strength;
    MenuBox environment;
    ParameterSlider amount, distance, occlusion, room, signal;
    juce::TextButton saveScene, loadScene;
    MenuBox count;
    ParameterSlider diversity;
    TextField seed;
    juce::TextButton render, generate, batch;
    MenuBox target, layout;
    TextField pack, locale;

    // The one open file dialog of the page; opening another replaces it.
    std::unique_ptr<juce::FileChooser> chooser;

    // The variant counts the count choice offers; each item's id is its count.
    static constexpr std::int32_t variantCounts[] { 1, 10, 25, 50, 100 };

private:
    void build();
    void makeButton (juce::TextButton& button, const juce::String& text, const juce::String& id,
                     std::function<void()> onClick);
    void makeToggle (juce::ToggleButton& toggle, const juce::String& text, const juce::String& id);
    void makeSlider (ParameterSlider& slider, const juce::String& id, const juce::String& label);
    void makeChoice (juce::ComboBox& box, const juce::String& id, const juce::String& label,
                     const juce::StringArray& texts, const juce::Array<int>& ids);

    void fillRecipes();
    void selectRecipe();
    void captureVoice();
    void changed();
    void environmentChosen();
    void seedEdited();

    // The name as typed when it is not blank, else `fallback`.
    juce::String typedNameOr (const juce::String& fallback) const;

    // Opens an asynchronous file dialog; `onResult` runs only while the page exists.
    void openChooser (const juce::String& title, const juce::File& initial, const juce::String& patterns, int modes,
                      std::function<void (GameDesigner&, const juce::FileChooser&)> onResult);
    // A save dialog whose result, with `extension` set, goes to `save`.
    void chooseNewFile (const juce::String& title, const juce::File& initial, const juce::String& extension,
                        void (FileStudio::*save) (const juce::File&));
    // An open dialog whose existing file goes to `load`.
    void chooseExisting (const juce::String& title, const juce::String& patterns,
                         void (FileStudio::*load) (const juce::File&));
    void chooseSave();
    void chooseLoad();
    void chooseSaveScene();
    void chooseLoadScene();
    void chooseBatch();

    // Takes the live scenario fields into the design session; true when one changed.
    bool followLiveScenario();

    Processor& processor;
    FileStudio& studio;
    juce::Slider& tail;
    juce::Label& tailNotice;
    std::int32_t seenGeneration = 0;
    juce::String seenIdentity;
    bool updating = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GameDesigner)
};
} // namespace talvery::ui
