/*
 * Serves as the Character & Scene panel: it edits the character identity, its variation settings,
 * the scene and the export options held in processor.studioSession.game, and hands previews,
 * renders, variant generation, batches and profile files to the owning FileStudio. Control
 * callbacks write into that game document. sync copies the document back into the controls with
 * `updating` set, and every callback checks that flag, so these programmatic updates never write
 * back. The constructor makes sure a valid identity exists, reads the scene from the interface
 * state, then fills the recipes and syncs. updateActivity follows live scenario changes through
 * interfaceGeneration, and resized and paint share the same column arithmetic.
 */
#include "studio/GameDesigner.h"

#include "core/LocaleFreeString.h"
#include "core/Processor.h"
#include "editor/FileDialogs.h"
#include "editor/Style.h"
#include "effects/ScenarioSettings.h"
#include "recording/CharacterGenerator.h"
#include "recording/CharacterIdentity.h"
#include "studio/FileStudio.h"

#include <algorithm>

namespace talvery::ui
{
namespace
{
// Eight names for combo ids 1..8, which are stored as game.family 0..7.
const juce::StringArray familyNames { "Human", "Military", "Robot", "Creature", "Alien", "Horror", "Cartoon", "Retro" };

// idsFrom (1, 4) gives {1, 2, 3, 4}.
juce::Array<int> idsFrom (int first, int count)
{
    juce::Array<int> ids;
    for (int i = 0; i < count; ++i)
        ids.add (first + i);
    return ids;
}

float sliderValue (const juce::Slider& slider) { return static_cast<float> (slider.getValue()); }
} // namespace

GameDesigner::GameDesigner (Processor& p, FileStudio& owner, juce::Slider& tailSlider, juce::Label& notice)
    : processor (p), studio (owner), tail (tailSlider), tailNotice (notice)
{
    build();
    setComponentID ("ui.game_designer");

    auto& design = processor.studioSession.game;
    // Only when no valid identity exists: the current voice is captured as "My character" in the
    // "Custom" family.
    if (! design.identity.valid())
        design.identity = recording::captureIdentity (processor.capturePreset ("Current voice"), "My character", "Custom");

    // The scenario keys are read whether or not the live scenario is switched on.
    design.scene = game::scenarioOf (processor.getInterfaceState());
    // Remembers the generation, so updateActivity reacts only to later interface changes.
    seenGeneration = processor.interfaceGeneration.load();

    fillRecipes();
    sync();
}

GameDesigner::~GameDesigner() = default;

//==============================================================================
void GameDesigner::makeButton (juce::TextButton& button, const juce::String& text, const juce::String& id,
                               std::function<void()> onClick)
{
    addAndMakeVisible (button);
    buttonStyle (button, text, id);
    // Clicks that arrive while updating is set are ignored.
    button.onClick = [this, onClick = std::move (onClick)] {
        if (! updating)
            onClick();
    };
}

void GameDesigner::makeToggle (juce::ToggleButton& toggle, const juce::String& text, const juce::String& id)
{
    addAndMakeVisible (toggle);
    toggle.setButtonText (text);
    toggle.setName (text);
    toggle.setComponentID (id);
    toggle.setWantsKeyboardFocus (true);
    // Every toggle goes through changed, which reads all the controls at once.
    toggle.onClick = [this] { changed(); };
}

void GameDesigner::makeSlider (ParameterSlider& slider, const juce::String& id, const juce::String& label)
{
    addAndMakeVisible (slider);
    slider.setComponentID (id);
    slider.setName (label);
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 54, 24);
    // All sliders run 0..100 in steps of 1; changed stores the value as is.
    slider.setRange (0.0, 100.0, 1.0);
    slider.setTextValueSuffix (" %");
    keepCursorVisible (slider);
    slider.onValueChange = [this] { changed(); };
}

void GameDesigner::makeChoice (juce::ComboBox& box, const juce::String& id, const juce::String& label,
                               const juce::StringArray& texts, const juce::Array<int>& ids)
{
    addAndMakeVisible (box);
    box.setComponentID (id);
    box.setName (label);
    // Texts and ids are paired by index, so ids needs at least as many entries as texts.
    for (int i = 0; i < texts.size(); ++i)
        box.addItem (texts[i], ids[i]);
}

void GameDesigner::build()
{
    addAndMakeVisible (name);
    name.setComponentID ("ui.identity.name");
    name.setName ("Character name");
    name.setInputRestrictions (80);
    // The name is stored trimmed, and the preview is reapplied so the preset name follows it.
    name.onTextChange = [this] {
        if (updating)
            return;
        processor.studioSession.game.identity.name = text::trim (name.getText());
        studio.invalidatePreview();
        repaint();
    };

    makeButton (capture, "Capture current voice", "ui.identity.capture", [this] { captureVoice(); });
    makeButton (saveProfile, "Save profile...", "ui.identity.save", [this] { chooseSave(); });
    makeButton (loadProfile, "Load profile...", "ui.identity.load", [this] { chooseLoad(); });

    makeChoice (family, "ui.identity.family", "Voice family", familyNames, idsFrom (1, 8));
    family.onChange = [this] {
        if (updating || family.getSelectedId() < 1)
            return;
        auto& game = processor.studioSession.game;
        // Id 1..8 becomes family 0..7. The recipe resets to the first, the list is refilled, and
        // selectRecipe rebuilds the identity.
        game.family = family.getSelectedId() - 1;
        game.recipe = 0;
        fillRecipes();
        selectRecipe();
    };
    makeChoice (recipe, "ui.identity.recipe", "Voice recipe", {}, {});
    recipe.onChange = [this] {
        if (updating || recipe.getSelectedId() < 1)
            return;
        processor.studioSession.game.recipe = recipe.getSelectedId() - 1;
        selectRecipe();
    };

    makeButton (useRecipe, "Use selected recipe", "ui.identity.use_recipe", [this] { selectRecipe(); });
    makeButton (reapply, "Reapply character", "ui.identity.apply", [this] { studio.invalidatePreview(); });

    makeToggle (lockPitch, "Pitch lock", "ui.identity.lock_pitch");
    makeToggle (lockFormant, "Formant lock", "ui.identity.lock_formant");
    makeToggle (lockAnatomy, "Anatomy lock", "ui.identity.lock_anatomy");
    makeToggle (varyTone, "Tone", "ui.identity.vary_tone");
    makeToggle (varyTexture, "Texture", "ui.identity.vary_texture");
    makeToggle (varySpace, "Width", "ui.identity.vary_space");
    makeToggle (varyLevel, "Level", "ui.identity.vary_level");

    makeSlider (strength, "ui.identity.strength", "Identity strength");
    strength.setTooltip ("100% freezes timbre. Pitch/formant/anatomy locks always apply. Allowed level and stereo width "
                         "can still vary. Engine, carrier, vector voices and routing never change between variants.");

    // Ids 1..10 become Scenario values 0..9 in environmentChosen.
    makeChoice (environment, "ui.scenario.type", "Environment", items (game::scenarioNames), idsFrom (1, 10));
    environment.onChange = [this] { environmentChosen(); };
    makeSlider (amount, "ui.scenario.amount", "Scene mix");
    makeSlider (distance, "ui.scenario.distance", "Distance");
    distance.setTooltip ("Distance approximation: high-frequency absorption and level falloff, mapped from 0 to 40 "
                         "metres. No HRTF positioning.");
    makeSlider (occlusion, "ui.scenario.occlusion", "Occlusion");
    makeSlider (room, "ui.scenario.room", "Room");
    makeSlider (signal, "ui.scenario.signal", "Signal quality");
    signal.setTooltip ("Space radio signal quality: deterministic packet dropout and quantisation. Used only in Space "
                       "radio.");
    makeButton (saveScene, "Save scene", "ui.scenario.save", [this] { chooseSaveScene(); });
    makeButton (loadScene, "Load scene", "ui.scenario.load", [this] { chooseLoadScene(); });

    juce::StringArray countTexts;
    juce::Array<int> countIds;
    // Each count is its own id, so 8 gives "8 variants" with id 8, and count.onChange stores the
    // id directly.
    for (const auto n : variantCounts)
    {
        countTexts.add (juce::String (n) + " variants");
        countIds.add (n);
    }
    makeChoice (count, "ui.identity.count", "Variant count", countTexts, countIds);
    count.onChange = [this] {
        if (! updating && count.getSelectedId() > 0)
            processor.studioSession.game.count = count.getSelectedId();
    };

    makeSlider (diversity, "ui.identity.diversity", "Variant diversity");

    addAndMakeVisible (seed);
    seed.setComponentID ("ui.identity.seed");
    seed.setName ("Variant seed");
    // Ten digits are enough for 4294967295; seedEdited clamps anything larger.
    seed.setInputRestrictions (10, "0123456789");
    seed.onTextChange = [this] { seedEdited(); };

    makeButton (render, "Render voice + scene", "ui.scenario.render", [this] { studio.renderCharacterScene(); });
    render.setTooltip ("Render the loaded selection with this character and scene into one WAV.");
    makeButton (generate, "Generate variants", "ui.identity.generate", [this] {
        const auto& game = processor.studioSession.game;
        studio.generateIdentityVariants (game.count, game.seed);
    });
    generate.setTooltip ("Generate repeatable variants of the loaded audio using this character and scene.");
    makeButton (batch, "Batch dialogue...", "ui.identity.batch", [this] { chooseBatch(); });
    batch.setTooltip ("Choose dialogue audio files to render with the same character and scene.");

    makeChoice (target, "ui.engine.target", "Export target",
                items ({ "Generic WAV24", "Unity", "Unreal", "Unity + Unreal" }), idsFrom (1, 4));
    target.setTooltip ("Unity/Unreal: engine-safe automatic names,48kHz PCM16 with deterministic dither, "
                       "character/scenario catalog and editor importers. Generic preserves the existing source-rate "
                       "PCM24 workflow.");
    target.onChange = [this] {
        // Id 1..4 is stored as target 0..3.
        if (! updating && target.getSelectedId() > 0)
            processor.studioSession.game.exportOptions.target = target.getSelectedId() - 1;
    };
    makeChoice (layout, "ui.engine.layout", "Export channels", items ({ "Mono / 3D", "Stereo" }), idsFrom (1, 2));
    layout.onChange = [this] {
        // Id 1 means mono, id 2 stereo.
        if (! updating && layout.getSelectedId() > 0)
            processor.studioSession.game.exportOptions.mono = layout.getSelectedId() == 1;
    };

    addAndMakeVisible (pack);
    pack.setComponentID ("ui.engine.pack");
    pack.setName ("Pack name");
    pack.setInputRestrictions (80);
    pack.setTooltip ("Dialogue pack name used in the generated engine catalog and asset folder.");
    pack.onTextChange = [this] {
        if (! updating)
            processor.studioSession.game.exportOptions.packName = pack.getText();
    };

    addAndMakeVisible (locale);
    locale.setComponentID ("ui.engine.locale");
    locale.setName ("Language");
    locale.setInputRestrictions (24, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-");
    locale.setTooltip ("Locale tag, for example en, pl-PL, or und for unspecified.");
    locale.onTextChange = [this] {
        if (! updating)
            processor.studioSession.game.exportOptions.locale = locale.getText();
    };
}

//==============================================================================
void GameDesigner::sync()
{
    auto& game = processor.studioSession.game;
    updating = true;

    // Only when the identity id changed: family becomes the index whose gameFamilies name equals
    // identity.family, and recipe the column whose table name equals the voice name, with the last
    // match winning. With no match, the previous family and recipe stay.
    if (game.identity.id != seenIdentity)
    {
        seenIdentity = game.identity.id;
        for (std::size_t i = 0; i < recording::gameFamilies.size(); ++i)
        {
            if (game.identity.family != juce::String::fromUTF8 (recording::gameFamilies[i]))
                continue;
            game.family = static_cast<std::int32_t> (i);
            for (std::size_t j = 0; j < 4; ++j)
                if (game.identity.voice.name == juce::String::fromUTF8 (recording::gameRecipeTable[i][j]))
                    game.recipe = static_cast<std::int32_t> (j);
        }
    }

    // setText with false sends no change message; updating also covers the other controls'
    // callbacks.
    name.setText (game.identity.name, false);
    seed.setText (juce::String (game.seed), false);
    family.setSelectedId (game.family + 1, juce::dontSendNotification);
    // fillRecipes restores updating to its own entry value, so sync's flag stays set.
    fillRecipes();
    environment.setSelectedId (static_cast<int> (game.scene.type) + 1, juce::dontSendNotification);
    count.setSelectedId (game.count, juce::dontSendNotification);
    strength.setValue (game.variation.strength, juce::dontSendNotification);
    diversity.setValue (game.variation.diversity, juce::dontSendNotification);
    const auto& v = game.variation;
    for (auto [toggle, on] : { std::pair { &lockPitch, v.lockPitch }, std::pair { &lockFormant, v.lockFormant },
                               std::pair { &lockAnatomy, v.lockAnatomy }, std::pair { &varyTone, v.varyTone },
                               std::pair { &varyTexture, v.varyTexture }, std::pair { &varySpace, v.varySpace },
                               std::pair { &varyLevel, v.varyLevel } })
        toggle->setToggleState (on, juce::dontSendNotification);
    const auto& scene = game.scene;
    for (auto [slider, value] : { std::pair { &amount, scene.amount }, std::pair { &distance, scene.distance },
                                  std::pair { &occlusion, scene.occlusion }, std::pair { &room, scene.room },
                                  std::pair { &signal, scene.signal } })
        slider->setValue (value, juce::dontSendNotification);
    // Signal quality is editable only for the space radio scene.
    signal.setEnabled (scene.type == game::Scenario::spaceRadio);

    updating = false;
    repaint();

    // The export controls are set in a second guarded pass, after the repaint request.
    updating = true;
    target.setSelectedId (game.exportOptions.target + 1, juce::dontSendNotification);
    layout.setSelectedId (game.exportOptions.mono ? 1 : 2, juce::dontSendNotification);
    pack.setText (game.exportOptions.packName, false);
    locale.setText (game.exportOptions.locale, false);
    updating = false;
}

void GameDesigner::fillRecipes()
{
    // Saves and restores the flag instead of clearing it, so calling this from sync or an onChange
    // does not end their guard early.
    const bool previous = updating;
    updating = true;
    const auto& game = processor.studioSession.game;
    recipe.clear (juce::dontSendNotification);
    // Family is clamped to 0..7 for the table row; items get ids 1..4 for recipes 0..3.
    const auto row = static_cast<std::size_t> (std::clamp (game.family, 0, 7));
    // The recipe presets carry their table names.
    for (int j = 0; j < 4; ++j)
        recipe.addItem (juce::String::fromUTF8 (recording::gameRecipeTable[row][static_cast<std::size_t> (j)]), j + 1);
    recipe.setSelectedId (game.recipe + 1, juce::dontSendNotification);
    updating = previous;
}

juce::String GameDesigner::typedNameOr (const juce::String& fallback) const
{
    const auto typed = name.getText();
    // Returns the typed text untrimmed when it has any non-space character; blank or all-space
    // text gives the fallback.
    return text::trim (typed).isNotEmpty() ? typed : fallback;
}

void GameDesigner::selectRecipe()
{
    auto& game = processor.studioSession.game;
    // Builds the identity from the chosen family and recipe, keeping a typed name over the
    // preset's own, then reapplies the preview and syncs the controls.
    const auto preset = recording::gameCharacterRecipe (game.family, game.recipe);
    game.identity = recording::captureIdentity (preset, typedNameOr (preset.name),
                                                juce::String::fromUTF8 (recording::gameFamilies[static_cast<std::size_t> (game.family)]));
    studio.invalidatePreview();
    sync();
}

void GameDesigner::captureVoice()
{
    // Replaces the identity with the current voice, keeping a typed name, in the "Custom" family.
    processor.studioSession.game.identity = recording::captureIdentity (
        processor.capturePreset ("Captured current voice"), typedNameOr ("My character"), "Custom");
    studio.invalidatePreview();
    sync();
}

void GameDesigner::changed()
{
    if (updating)
        return;
    // Reads all seven toggles and five scene sliders plus strength and diversity in one pass,
    // whichever control fired.
    auto& game = processor.studioSession.game;
    auto& v = game.variation;
    v.strength = sliderValue (strength);
    v.diversity = sliderValue (diversity);
    v.lockPitch = lockPitch.getToggleState();
    v.lockFormant = lockFormant.getToggleState();
    v.lockAnatomy = lockAnatomy.getToggleState();
    v.varyTone = varyTone.getToggleState();
    v.varyTexture = varyTexture.getToggleState();
    v.varySpace = varySpace.getToggleState();
    v.varyLevel = varyLevel.getToggleState();
    auto& scene = game.scene;
    scene.amount = sliderValue (amount);
    scene.distance = sliderValue (distance);
    scene.occlusion = sliderValue (occlusion);
    scene.room = sliderValue (room);
    scene.signal = sliderValue (signal);
    studio.invalidatePreview();
    repaint();
}

void GameDesigner::environmentChosen()
{
    if (updating || environment.getSelectedId() < 1)
        return;
    // Replaces the whole scene with the environment's preset, discarding earlier slider edits; the
    // tail is then raised if the effect needs more, and sync shows the preset values.
    processor.studioSession.game.scene =
        game::scenarioPreset (static_cast<game::Scenario> (environment.getSelectedId() - 1));
    studio.invalidatePreview();
    studio.ensureScenarioTail();
    sync();
}

void GameDesigner::seedEdited()
{
    if (updating)
        return;
    // Clamped into the uint32 range: "9999999999" becomes 4294967295, and empty text gives 0.
    const auto typed = seed.getText().getLargeIntValue();
    processor.studioSession.game.seed = static_cast<std::uint32_t> (std::clamp<juce::int64> (typed, 0, 4294967295LL));
}

//==============================================================================
bool GameDesigner::followLiveScenario()
{
    const auto live = game::scenarioOf (processor.getInterfaceState());
    auto& scene = processor.studioSession.game.scene;
    // Returns true only when the live scenario keys differ from the document's scene, which is
    // then replaced.
    if (live == scene)
        return false;
    scene = live;
    return true;
}

void GameDesigner::updateActivity()
{
    // Acts only when interfaceGeneration moved since the last call.
    if (const auto generation = processor.interfaceGeneration.load(); generation != seenGeneration)
    {
        seenGeneration = generation;
        if (followLiveScenario())
            sync();
    }

    // A peak above 0.0005 sets the hold to 8; otherwise it counts down by 1 per call, stopping at
    // 0. So "No live input" appears only after 8 quiet calls in a row.
    inputHold = processor.blockInputPeak.load (std::memory_order_relaxed) > 0.0005f ? 8 : std::max (0, inputHold - 1);

    const auto& document = processor.studioSession;
    // Render and Generate need a clip and a non-empty selection.
    const bool selected = document.clip != nullptr && ! document.selection.isEmpty();
    render.setEnabled (selected);
    generate.setEnabled (selected);

    // The first matching case sets the sentence: closed audio, bypass, multi-person, pending mode,
    // then the input or file messages.
    if (! (processor.hostSampleRate.load() > 0.0))
        activitySentence = "Audio is closed. Start your audio device or DAW to audition.";
    else if (processor.snapshot().bypass)
        activitySentence = "Global bypass is on. Turn it off to hear the character and scene.";
    else if (processor.multiPersonActive.load())
        activitySentence = "Multi-Person Scene is active. Turn it off to audition this character.";
    else if (processor.processingModePending())
        activitySentence = "Applying voice configuration...";
    else if (! document.previewFromFile)
    {
        if (inputHold == 0)
            activitySentence = "No live input detected. Enable input monitoring or select a loaded file.";
        else if (processor.getInterfaceState()[scenarioEnabled] < 0.5f && ! document.game.scene.bypassed())
            activitySentence = "Live input. Choose Character + scene to hear the selected environment.";
        else
            activitySentence = "Live input detected.";
    }
    else if (document.clip != nullptr)
        activitySentence = (processor.filePlayer.state.load (std::memory_order_acquire) != 0 ? "Looping  " : "Loaded  ")
                           + document.clip->name;
    else
        activitySentence = "Import a file, then choose Character only or Character + scene.";
}

//==============================================================================
void GameDesigner::openChooser (const juce::String& title, const juce::File& initial, const juce::String& patterns,
                                int modes, std::function<void (GameDesigner&, const juce::FileChooser&)> onResult)
{
    // The chooser is kept as a member for as long as the async dialog is open; the SafePointer
    // drops the result if the designer was deleted.
    chooser = makeFileChooser (title, initial, patterns);
    chooser->launchAsync (modes, [page = juce::Component::SafePointer<GameDesigner> (this),
                                  onResult = std::move (onResult)] (const juce::FileChooser& c) {
        if (page != nullptr)
            onResult (*page, c);
    });
}

void GameDesigner::chooseNewFile (const juce::String& title, const juce::File& initial, const juce::String& extension,
                                  void (FileStudio::*save) (const juce::File&))
{
    // No overwrite question: the writers never replace an existing file.
    openChooser (title, initial, "*." + extension,
                 juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                 [extension, save] (GameDesigner& page, const juce::FileChooser& c) {
                     // An empty result is a cancel; the extension is forced onto any name typed.
                     if (const auto file = c.getResult(); file != juce::File())
                         (page.studio.*save) (file.withFileExtension (extension));
                 });
}

void GameDesigner::chooseExisting (const juce::String& title, const juce::String& patterns,
                                   void (FileStudio::*load) (const juce::File&))
{
    openChooser (title, {}, patterns, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                 [load] (GameDesigner& page, const juce::FileChooser& c) {
                     // Only an existing file is handed to the studio.
                     if (const auto file = c.getResult(); file.existsAsFile())
                         (page.studio.*load) (file);
                 });
}

void GameDesigner::chooseSave()
{
    // Suggests the identity's legal name plus ".tvcharacter" in the user's documents folder.
    chooseNewFile ("Save character profile as a new file",
                   juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                       .getChildFile (juce::File::createLegalFileName (processor.studioSession.game.identity.name)
                                      + ".tvcharacter"),
                   "tvcharacter", &FileStudio::saveIdentityProfile);
}

void GameDesigner::chooseLoad()
{
    chooseExisting ("Load character identity", "*.tvcharacter", &FileStudio::loadIdentityProfile);
}

void GameDesigner::chooseSaveScene() { chooseNewFile ("Save scenario", {}, "tvscene", &FileStudio::saveScenarioProfile); }

void GameDesigner::chooseLoadScene()
{
    chooseExisting ("Load scenario", "*.tvscene;*.json", &FileStudio::loadScenarioProfile);
}

void GameDesigner::chooseBatch()
{
    openChooser ("Dialogue files for this character (up to 64 files / 256 outputs)", {},
                 "*.wav;*.mp3;*.flac;*.aif;*.aiff",
                 juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                     | juce::FileBrowserComponent::canSelectMultipleItems,
                 [] (GameDesigner& page, const juce::FileChooser& c) {
                     // Count and seed are read when the dialog returns, not when it opened.
                     const auto files = c.getResults();
                     if (files.isEmpty())
                         return;
                     const auto& game = page.processor.studioSession.game;
                     page.studio.renderIdentityBatch (files, game.count, game.seed);
                 });
}

//==============================================================================
void GameDesigner::resized()
{
    // b is each upper column's width, with a 10 gap; o is each of five export cells. With w 1000,
    // b is 495 and o is 188, so the cells start at 12, 208, 404, 600 and 796.
    const int w = getWidth();
    const int b = (w - 10) / 2;
    const int o = (w - 56) / 5;

    name.setBounds (73, 40, b - 232, 28);
    capture.setBounds (b - 151, 40, 139, 28);
    saveProfile.setBounds (b - 190, 6, 82, 25);
    loadProfile.setBounds (b - 100, 6, 88, 25);
    family.setBounds (73, 76, 126, 28);
    recipe.setBounds (207, 76, b - 219, 28);
    useRecipe.setBounds (73, 112, (b - 93) / 2, 26);
    const int reapplyX = useRecipe.getRight() + 8;
    // Width is held at 0 or more on narrow layouts.
    reapply.setBounds (reapplyX, 112, std::max (0, b - 12 - reapplyX), 26);

    // Three equal lock cells across b - 24.
    const int e = (b - 24) / 3;
    int k = 0;
    for (auto* lock : { &lockPitch, &lockFormant, &lockAnatomy })
        lock->setBounds (12 + k++ * e, 192, e, 25);
    varyTone.setBounds (60, 218, 72, 24);
    varyTexture.setBounds (132, 218, 85, 24);
    varySpace.setBounds (217, 218, 76, 24);
    varyLevel.setBounds (293, 218, 76, 24);
    strength.setBounds (88, 239, b - 100, 25);

    // Scene controls start 118 past the column edge, leaving room for captions drawn at b + 22.
    environment.setBounds (b + 118, 40, w - b - 130, 28);
    saveScene.setBounds (w - 177, 6, 78, 25);
    loadScene.setBounds (w - 91, 6, 79, 25);
    k = 0;
    // Five slider rows, 34 apart from y 77.
    for (auto* slider : { &amount, &distance, &occlusion, &room, &signal })
        slider->setBounds (b + 118, 77 + 34 * k++, w - b - 130, 27);

    count.setBounds (12, 316, 111, 28);
    diversity.setBounds (195, 316, w / 2 - 325, 27);
    seed.setBounds (w / 2 - 84, 316, 68, 28);
    // Three action buttons share the right half less 28, with 8 between them.
    const int actionWidth = (w - w / 2 - 28) / 3;
    k = 0;
    for (auto* button : { &render, &generate, &batch })
        button->setBounds (w / 2 + k++ * (actionWidth + 8), 315, actionWidth, 30);

    // The export row's last cell holds the studio's render tail, with its notice below.
    k = 0;
    for (juce::Component* c : std::initializer_list<juce::Component*> { &target, &layout, &locale, &pack, &tail })
    {
        // Cells are only placed for components parented here, since tail and tailNotice belong to
        // the studio; k still advances, so each cell keeps its column.
        if (c->getParentComponent() == this)
            c->setBounds (12 + k * (o + 8), 375, o, 28);
        ++k;
    }
    if (tailNotice.getParentComponent() == this)
        tailNotice.setBounds (12, 404, w - 24, 12);
}

void GameDesigner::paint (juce::Graphics& g)
{
    const int w = getWidth();
    // The same b and o as resized, so the captions line up with the controls.
    const int b = (w - 10) / 2;
    const int o = (w - 56) / 5;
    const auto fw = static_cast<float> (w);
    const auto fb = static_cast<float> (b);
    const auto caption = skinColour (6);
    const auto left = juce::Justification::centredLeft;
    const auto captionAt = [&] (const juce::String& words, float x, float y, float width, float height, float size = 12.0f) {
        text (g, words, { x, y, width, height }, size, caption, left);
    };

    // Character column in violet, scene column and the export band in blue.
    surface (g, { 0.0f, 0.0f, fb, 268.0f }, violet(), 7.0f);
    surface (g, { fb + 10.0f, 0.0f, fw - fb - 10.0f, 268.0f }, blue(), 7.0f);
    surface (g, { 0.0f, 276.0f, fw, 140.0f }, blue(), 7.0f);
    // Title widths shrink with the columns and never go below 0.
    text (g, "Character", { 12.0f, 6.0f, std::max (0.0f, fb - 202.0f), 25.0f }, 16.0f, violet(), left);
    text (g, "Scene", { fb + 22.0f, 6.0f, std::max (0.0f, fw - fb - 199.0f), 25.0f }, 16.0f, blue(), left);
    text (g, "Variants & export", { 12.0f, 282.0f, 240.0f, 25.0f }, 16.0f, blue(), left);

    const auto& game = processor.studioSession.game;
    captionAt ("Name", 12.0f, 40.0f, 58.0f, 28.0f);
    captionAt ("Recipe", 12.0f, 76.0f, 58.0f, 28.0f);
    captionAt ("Base voice  " + game.identity.voice.name, 12.0f, 140.0f, fb - 24.0f, 22.0f);
    g.setColour (caption.withAlpha (0.35f));
    g.drawHorizontalLine (168, 12.0f, fb - 12.0f);
    captionAt ("Character consistency", 12.0f, 172.0f, fb - 24.0f, 18.0f, 13.0f);
    captionAt ("Vary", 12.0f, 218.0f, 46.0f, 24.0f);
    captionAt ("Strength", 12.0f, 239.0f, 74.0f, 25.0f);

    const float sceneX = fb + 22.0f;
    captionAt ("Environment", sceneX, 40.0f, 94.0f, 28.0f);
    int k = 0;
    for (const auto* words : { "Scene mix", "Distance", "Occlusion", "Room", "Signal quality" })
        captionAt (words, sceneX, 77.0f + 34.0f * static_cast<float> (k++), 94.0f, 27.0f);
    // The scene's recommended tail, with one decimal.
    captionAt ("Suggested render tail  " + juce::String (game::recommendedTail (game.scene), 1) + " s", sceneX, 241.0f,
               fw - fb - 44.0f, 22.0f);

    captionAt ("Diversity", 130.0f, 316.0f, 63.0f, 28.0f);
    captionAt ("Seed", static_cast<float> (w / 2 - 122), 316.0f, 36.0f, 28.0f);
    k = 0;
    // Captions sit 22 above the export cells, at the same x values.
    for (const auto* words : { "Target", "Channels", "Language", "Pack name", "Render tail" })
        captionAt (words, static_cast<float> (12 + k++ * (o + 8)), 353.0f, static_cast<float> (o), 20.0f);
}
} // namespace talvery::ui
