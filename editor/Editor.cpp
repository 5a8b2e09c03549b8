/*
 * Builds and runs the plugin's main window: Editor owns an Impl that creates every control, lays
 * them out in canvas units (1280 by 800 in layout) and scales them to the window with one shared
 * transform. Sound changes follow one path. remember saves an undo entry, Impl's state changes,
 * and writeThrough hands the state to the Processor, records its generation and resyncs every
 * control. A 30 Hz timer calls tick, which follows skins, stage controls, deferred scale saves,
 * outside state changes, meters, the halo and animations, and stops audio features while the
 * window is hidden. Window size flows from resized and refreshInterfaceScale through the window
 * helpers and the size limits kept in Impl.
 */
#include "editor/Editor.h"

#include "core/FactoryPresets.h"
#include "core/Processor.h"
#include "core/ToolPresets.h"
#include "editor/EditorImpl.h"
#include "editor/StartupScreen.h"
#include "editor/TransformedImage.h"
#include "editor/WindowManager.h"

#include <cmath>
#include <functional>
#include <tuple>

namespace talvery
{
namespace
{
// Canvas regions the timer repaints.
const juce::Rectangle<float> haloRegion { 0.0f, 0.0f, 1280.0f, 749.0f };
// The band just under the workspace divider at y 134. It is repainted on each tick while Home
// shows with full motion.
const juce::Rectangle<float> homeBandRegion { 328.0f, 134.0f, 672.0f, 26.0f };
// The left part of the footer, holding the version, processing and message lines drawn by paint.
// It is repainted every fifteenth tick.
const juce::Rectangle<float> statusRegion { 0.0f, 751.0f, 350.0f, 47.0f };

// `appearance.glow` v to the halo intensity g.
float glowOf (float v) noexcept
{
    // The mapping is piecewise linear. 0 to 55 maps to 0 to 1, then the slope drops so that 100
    // reaches 1.3. For example, 27.5 gives 0.5 and 77.5 gives 1 + 0.3 * 22.5 / 45 = 1.15.
    return v <= 55.0f ? v / 55.0f : 1.0f + 0.3f * (v - 55.0f) / 45.0f;
}

// Builds a note name plus an octave number, with octave -1 for notes 0 to 11. For example, 60
// reads ui::notes[0] with octave 60 / 12 - 1 = 4, and 69 reads index 9 with octave 4. Numbers
// outside 0 to 127 print "--".
juce::String noteName (int note)
{
    if (note < 0 || note > 127)
        return "--";
    return juce::String (ui::notes[(std::size_t) (note % 12)]) + juce::String (note / 12 - 1);
}
} // namespace

// One process-wide table of functions: the clock, the peer-and-showing test, the showing test, the
// VST3 test, and a repaint observer that starts null. Impl reads time and visibility only through
// this table, so replacing its functions changes what every window's timer and size code see.
Editor::Environment& Editor::environment()
{
    static Environment environment {
        [] { return juce::Time::getMillisecondCounterHiRes(); },
        [] (const Editor& e) { return e.getPeer() != nullptr && e.isShowing(); },
        [] (const Editor& e) { return e.isShowing(); },
        [] (const Processor& p) { return p.wrapperType == juce::AudioProcessor::wrapperType_VST3; },
        nullptr,
    };
    return environment;
}

//==============================================================================
// The window's state

Editor::Impl::Impl (Editor& e, Processor& p, juce::File file)
    : editor (e), processor (p), skinFile (std::move (file)), skin (ui::skinOf (ui::detail::selectedSkin)),
      state (p.getInterfaceState()),
      pitchModule ("Pitch & Scale", ui::blue), vectorModule ("Vector Voice Morphing", ui::violet),
      voiceModule ("Voice & Formant", ui::violet), harmonyModule ("Harmony / Vocoder", ui::blue),
      characterModule ("Character & Creative", ui::amber), effectsModule ("Vocal FX Rack", ui::blue), pad (state),
      bank (state)
{
    using Kind = ui::Overlay::Kind;

    // Every button made here is a child of the editor itself, not of a box. It is styled with its
    // caption and component ID, and the click action is moved into onClick.
    const auto makeButton = [this] (juce::TextButton& button, const juce::String& text, const juce::String& id,
                                    std::function<void()> click) {
        editor.addAndMakeVisible (button);
        ui::buttonStyle (button, text, id);
        button.onClick = std::move (click);
    };
    // Marks a button for the page-tab look through its component properties, with a 15 point font
    // size.
    const auto pageTab = [] (juce::TextButton& button) {
        button.getProperties().set ("pageTab", true);
        button.getProperties().set ("fontSize", 15.0);
    };
    // A whole new state through the edit sequence (the racks' replace callbacks).
    const auto replaceState = [this] (const ui::State& replacement) {
        // The old state is pushed for undo before it is replaced. The generation is read after
        // setInterfaceState, so tick's comparison does not reload this window's own write. resized
        // and repaint then rerun layout and painting for the new values.
        remember();
        state = replacement;
        processor.setInterfaceState (state);
        lastGeneration = processor.interfaceGeneration.load (std::memory_order_acquire);
        sync();
        editor.resized();
        editor.repaint();
    };
    // Single-key edits from the bank, the racks and Home all go through edit, so each one gets its
    // own undo entry.
    const auto editKey = [this] (ui::Key key, float value) { edit (key, value); };

    // The look rounds the tip's corners: what lies under them must show.
    tooltips.setOpaque (false);

    // The A/B compare slot starts as the sound at opening.
    compareSlot = { state, processor.snapshot(), processor.currentPresetName, processor.currentPresetUuid };
    // Taking the generation now means tick reloads the state only if it changes after the window
    // opened.
    lastGeneration = processor.interfaceGeneration.load (std::memory_order_acquire);

    // The preset browser's preferences; a failure to read them becomes the status message.
    const auto browserResult = processor.ensureBrowserPreferences();
    // Only a failure touches statusMessage; a success leaves it empty as constructed.
    if (browserResult.failed())
        statusMessage = browserResult.getErrorMessage();

    // The window-size menu.
    editor.addAndMakeVisible (zoom);
    zoom.setComponentID ("ui.header.zoom");
    zoom.setName ("Window size");
    zoom.setTooltip ("Set window size. Fit to screen uses the current display.");
    // Each fixed scale option becomes an item under its own id, and fit to screen follows after a
    // separator. refreshInterfaceScale later enables only the options that fit the display.
    for (const auto& option : scaleOptions)
        zoom.addItem (option.label, option.id);
    zoom.addSeparator();
    zoom.addItem ("Fit to screen", window::fitToScreenId);
    // zoomSelected ignores id 0, so text shown through setText triggers nothing.
    zoom.onChange = [this] { zoomSelected (zoom.getSelectedId()); };

    // The system's animation setting.
    animationsEnabled = ui::systemAnimationEnabled();

    // The harmony box's column captions.
    for (auto [label, text] : { std::pair { &intervalLabel, "Interval" }, std::pair { &levelLabel, "Level" },
                                std::pair { &panLabel, "Pan" } })
    {
        label->setText (text, juce::dontSendNotification);
        label->setFont (ui::font (10.0f, false));
        label->setJustificationType (juce::Justification::centred);
        // The captions take no clicks, so the harmony controls beneath them stay reachable.
        label->setInterceptsMouseClicks (false, false);
        harmonyModule.addAndMakeVisible (*label);
    }

    // The module pages scroll in the workspace, which holds the six module boxes.
    workspace.setComponentID ("ui.workspace");
    viewport.setComponentID ("ui.viewport");
    // The viewport is added hidden; layout shows it only on module pages 1 to 7.
    editor.addChildComponent (viewport);
    // false means the viewport does not own the workspace, which is an Impl member. The destructor
    // detaches it again before members are destroyed.
    viewport.setViewedComponent (&workspace, false);
    // Only vertical scrolling is offered, which the 1194-unit Full Chain workspace needs inside a
    // 443-unit viewport.
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (10);
    for (auto* box : { &pitchModule, &vectorModule, &voiceModule, &harmonyModule, &characterModule, &effectsModule })
        workspace.addAndMakeVisible (*box);

    // The header buttons, and the stage controls' actions after Stage.
    makeButton (previousPreset, "<", "ui.header.previous", [this] {
        // Steps from the factory index held in the state, even after a user preset has loaded.
        // loadRecipe clamps the result into the catalogue.
        loadRecipe (ui::adjacentFactoryPreset ((int) state[ui::factoryIndex], false));
    });
    previousPreset.setTooltip ("Previous preset in the factory catalog.");
    makeButton (nextPreset, ">", "ui.header.next", [this] {
        loadRecipe (ui::adjacentFactoryPreset ((int) state[ui::factoryIndex], true));
    });
    nextPreset.setTooltip ("Next preset in the factory catalog.");
    makeButton (library, "Library", "ui.header.browser", [this] { open (Kind::presetBrowser, &library); });
    makeButton (compare, "A / B", "ui.header.compare", [this] { swapCompare(); });
    makeButton (undo, "Undo", "ui.header.undo", [this] { undoLast(); });
    makeButton (settings, "Settings", "ui.header.settings", [this] { open (Kind::settings, nullptr); });
    settings.setTooltip ("Audio processing, tuning and appearance preferences.");
    makeButton (stageButton, "Stage", "ui.header.stage", [this] { open (Kind::performance, &stageButton); });
    stageButton.setTooltip ("Open HIT slots, Talk and momentary Bleep.");
    // Two HIT slots, each with a store and a recall button that pass their slot index on.
    for (std::size_t i = 0; i < 2; ++i)
    {
        stage.store[i].onClick = [this, i] { storeStageHit (i); };
        stage.recall[i].onClick = [this, i] { recallStageHit (i); };
    }
    stage.talk.onClick = [this] { talkClicked(); };
    // onStateChange fires on press and on release, which a momentary Bleep needs; onClick would
    // only fire after release.
    stage.bleep.onStateChange = [this] { bleepChanged(); };
    makeButton (vocalTools, "Vocal Tools", "ui.header.vocal_tools", [this] { open (Kind::vocalTools, nullptr); });
    makeButton (radioScene, "Radio Scene FX", "ui.header.radio_scene", [this] { open (Kind::radioScene, nullptr); });
    makeButton (noiseReduction, "Noise Reduction", "ui.header.noise",
                [this] { open (Kind::noiseReduction, nullptr); });
    makeButton (resetSound, "Reset sound", "ui.header.reset_sound",
                [this] { resetSection (static_cast<ui::Section> (4)); });
    resetSound.setTooltip ("Restore all sound controls and Input/Output Gain. Device, appearance and MIDI "
                           "preferences and the processing mode stay as they are. Undo restores the previous sound.");
    makeButton (creativeLab, "Creative Lab", "ui.header.creative_lab", [this] { open (Kind::creativeLab, nullptr); });
    makeButton (gameVoiceStudio, "Game Voice Studio", "ui.header.file_studio",
                [this] { open (Kind::fileStudio, nullptr); });
    makeButton (stopAudition, "Stop file audition", "ui.header.stop_file", [this] { stopFileAudition(); });
    stopAudition.setTooltip ("End the file audition and return to the host input. Recording is unaffected.");
    // Stays hidden until tick sees the file player running or a loop audition active.
    stopAudition.setVisible (false);

    // Bypass follows its host parameter.
    makeButton (bypass, "Bypass", "audio.global.bypass", [] {});
    bypass.setClickingTogglesState (true);
    bypassAttachment = std::make_unique<juce::ButtonParameterAttachment> (
        *processor.parameterTree.getParameter ("global.bypass"), bypass);

    // The preset selector; sync puts the current preset's name on it.
    makeButton (presetSelector, "Browse presets", "ui.recipe.selector",
                [this] { open (Kind::presetBrowser, &presetSelector); });
    presetSelector.getProperties().set ("browsePreset", true);
    presetSelector.setTooltip ("Search and browse factory sounds and your saved presets.");

    // The brand logo and header; the mouth artwork arrives with the brand resources.
    editor.addAndMakeVisible (logo);
    editor.addAndMakeVisible (header);
    logo.setComponentID ("ui.brand.logo");
    logo.getProperties().set ("contextMenu", "Take a little break");
    logo.onBreak = [this] { editor.showBreakGame(); };
    logo.repaint();

    // Input and output gain, bound to their host parameters.
    audioSlider (inputGain, "Input Gain", "audio.input.gain_db");
    audioSlider (outputGain, "Output Gain", "audio.output.gain_db");
    auto& tree = processor.parameterTree;
    inputGainAttachment = std::make_unique<juce::SliderParameterAttachment> (*tree.getParameter ("input.gain_db"),
                                                                              inputGain);
    outputGainAttachment = std::make_unique<juce::SliderParameterAttachment> (*tree.getParameter ("output.gain_db"),
                                                                               outputGain);

    // The meters, and the dry/wet and width sliders through the bank.
    editor.addAndMakeVisible (inputMeter);
    editor.addAndMakeVisible (outputMeter);
    editor.addAndMakeVisible (mix);
    editor.addAndMakeVisible (width);
    // Moving a bank slider arrives here as a single-key edit through edit.
    bank.onChange = editKey;
    bank.bind (mix, ui::masterMix);
    bank.bind (width, ui::masterWidth);

    // The six boxes' contents, then the racks, then the Reset buttons.
    buildModuleRows (*this);
    // Both racks get editKey for single changes and replaceState for whole-state replacements, so
    // either path records undo.
    spatialRack = std::make_unique<ui::SpatialRack> (state, editKey, replaceState);
    voiceLayers = std::make_unique<ui::VoiceLayerRack> (state, editKey, replaceState);
    workspace.addAndMakeVisible (*spatialRack);
    workspace.addAndMakeVisible (*voiceLayers);
    // Each box's Reset button passes a section number to resetSection. None of 5 to 10 hits a
    // special case in its switch, so these buttons only reset the state.
    for (auto [box, word, section] : { std::tuple { &pitchModule, "pitch", 5 }, std::tuple { &vectorModule, "vector", 7 },
                                       std::tuple { &voiceModule, "voice", 6 },
                                       std::tuple { &harmonyModule, "ensemble", 8 },
                                       std::tuple { &characterModule, "character", 9 },
                                       std::tuple { &effectsModule, "fx", 10 } })
    {
        box->reset.setComponentID (juce::String ("ui.reset.") + word);
        // The section is captured by value, so each button keeps its own number after the loop
        // ends.
        box->reset.onClick = [this, s = static_cast<ui::Section> (section)] { resetSection (s); };
    }

    // Home; its vector pad sets x and y in one edit.
    home = std::make_unique<ui::ObsidianDashboard> (state, editKey, [this] (float x, float y) {
        remember();
        state.set (ui::vectorX, x);
        state.set (ui::vectorY, y);
        processor.setInterfaceState (state);
        lastGeneration = processor.interfaceGeneration.load (std::memory_order_acquire);
        sync();
        editor.resized();
        editor.repaint();
    });
    home->onSoundDesign = [this] { open (Kind::soundDesign, nullptr); };
    editor.addAndMakeVisible (*home);
    // Home spans the whole canvas, so it goes behind the header, tabs and strip controls.
    home->toBack();

    // The navigation buttons.
    makeButton (homeTab, "Home", "ui.nav.home", [this] { showPage (Page::home); });
    // Reopens whichever module page was shown last; showPage keeps lastModulePage up to date.
    makeButton (voiceTab, "Voice", "ui.workspace.voice", [this] { showPage (lastModulePage); });
    makeButton (toolsTab, "Effects & Tools", "ui.workspace.effects", [this] {
        // lastToolPage minus gameVoiceStudio indexes embeddedKinds. A remembered page with an
        // entry there is reopened through open, which builds its panel on first use. Any other
        // tool page is shown directly.
        const int slot = (int) lastToolPage - (int) Page::gameVoiceStudio;
        if (slot >= 0 && slot < (int) embeddedKinds.size())
            open (embeddedKinds[(std::size_t) slot], nullptr);
        else
            showPage (lastToolPage);
    });
    makeButton (multiPersonTab, "Multi-Person Scene", "ui.header.multi_person", [this] { openMultiPerson(); });
    multiPersonTab.setTooltip ("Route multiple inputs through independent voice presets.");
    static constexpr std::array<const char*, 6> moduleTexts { "Pitch & Scale", "Voice & Formant", "Vector",
                                                              "Harmony / Vocoder", "Character", "Vocal FX" };
    // Tab i gets the component ID ui.nav.(i + 1) and opens modulePages[i], so moduleTexts,
    // moduleTabs and modulePages share one order.
    for (std::size_t i = 0; i < moduleTabs.size(); ++i)
        makeButton (moduleTabs[i], moduleTexts[i], "ui.nav." + juce::String (i + 1),
                    [this, i] { showPage (modulePages[i]); });
    makeButton (fullChainTab, "Full Chain", "ui.nav.all", [this] { showPage (Page::fullChain); });
    fullChainTab.setTooltip ("All voice and vocal FX controls in one view.");

    // The page tabs' look, also for the six header buttons that open a page; Home, Voice and Effects &
    // Tools are not page tabs.
    for (auto& tab : moduleTabs)
        pageTab (tab);
    // Full Chain and the header buttons that open pages get the page-tab look too; Home, Voice and
    // Effects & Tools do not.
    for (auto* tab : { &radioScene, &vocalTools, &gameVoiceStudio, &multiPersonTab, &creativeLab, &noiseReduction,
                       &fullChainTab })
        pageTab (*tab);

    // The gain and dry/wet boxes show their value below, editable.
    for (auto [slider, decimals] : { std::pair { &inputGain, 1 }, std::pair { &outputGain, 1 }, std::pair { &mix, 0 } })
    {
        slider->getProperties().set ("obsidian", true);
        slider->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 246, 24);
        slider->setNumDecimalPlacesToDisplay (decimals);
    }
    // The attachments format with the parameter's own text; these boxes show their decimals instead.
    inputGain.textFromValueFunction = nullptr;
    outputGain.textFromValueFunction = nullptr;
    // Redraws the text now, so the boxes show the new decimal format at once instead of after the
    // next value change.
    inputGain.updateText();
    outputGain.updateText();

    // The tab reads "Radio Scene"; its name stays "Radio Scene FX".
    radioScene.setButtonText ("Radio Scene");

    // The skin in use, then every control from the state.
    skin = ui::skinOf (ui::detail::selectedSkin);
    // The first sync fills every control from the state copied from the processor in the
    // initialiser list.
    sync();
}

// Range -24 to 24 dB in 0.01 steps, with double-click returning to 0 dB and keyboard focus
// allowed. The caller adds the parameter attachment afterwards.
void Editor::Impl::audioSlider (juce::Slider& slider, const juce::String& name, const juce::String& id)
{
    ui::keepCursorVisible (slider);
    editor.addAndMakeVisible (slider);
    slider.setRange (-24.0, 24.0, 0.01);
    slider.setName (name);
    slider.setComponentID (id);
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 76, 23);
    slider.setTextValueSuffix (" dB");
    slider.setDoubleClickReturnValue (true, 0.0);
    slider.setWantsKeyboardFocus (true);
    slider.setTooltip (name + " - connected to audio and host automation");
}

// Clears the Talk, Bleep and Home scope flags so the audio side stops them once no window drives
// them. It ends any modal loop of the overlay and detaches the workspace before the members are
// destroyed.
Editor::Impl::~Impl()
{
    processor.talkActive.store (false, std::memory_order_release);
    processor.bleepActive.store (false, std::memory_order_release);
    processor.inputScope.homeVisualisationActive.store (false, std::memory_order_release);
    if (overlay != nullptr && overlay->isCurrentlyModal (false))
        overlay->exitModalState (0);
    viewport.setViewedComponent (nullptr, false);
}

// Time and visibility come only from environment(), so its functions decide what the timer and
// size code see.
double Editor::Impl::now() const { return environment().milliseconds(); }
bool Editor::Impl::showing() const { return environment().showing (editor); }
bool Editor::Impl::onScreen() const { return environment().onScreen (editor); }

// Returns appearanceMotion clamped to 0 to 2, or 2 while system animations are off. tick runs the
// halo and the Home band only at 0, and stops the Home scope at 2.
int Editor::Impl::motionMode() const
{
    return animationsEnabled ? juce::jlimit (0, 2, (int) state[ui::appearanceMotion]) : 2;
}

// Takes one snapshot of the processor's status per paint, so processingLine and messageLine judge
// the same values.
Editor::Impl::StatusReadouts Editor::Impl::readouts() const
{
    StatusReadouts r;
    r.setupFailed = processor.processingSetupFailed();
    r.sampleRate = processor.hostSampleRate.load (std::memory_order_acquire);
    r.pending = processor.processingModePending();
    r.scene = processor.multiPersonActive.load (std::memory_order_acquire);
    r.appliedConfiguration = processor.appliedConfiguration.load (std::memory_order_acquire);
    r.latencySamples = processor.getLatencySamples();
    r.carrierFallback = processor.carrierFallback.load (std::memory_order_acquire);
    return r;
}

// The checks run from failure, to unprepared, to pending. The latency figure is only computed with
// a positive sample rate, and !(x > 0) also catches NaN. For example, 480 samples at 48000 Hz in
// live mode reads "Live: 10.0 ms PDC".
juce::String Editor::Impl::processingLine (const StatusReadouts& r)
{
    if (r.setupFailed)
        return "Processing setup failed";
    if (! (r.sampleRate > 0.0))
        return "Audio not prepared";
    if (r.pending)
        return "Applying processing mode...";

    // Bit 0 of the configuration word is the live processing mode, bit 1 the peak guard.
    juce::String line = r.scene ? "Scene Live: " : ((r.appliedConfiguration & 1) != 0 ? "Live: " : "Studio: ");
    line << juce::String (r.latencySamples * 1000.0 / r.sampleRate, 1) << " ms PDC";
    if ((r.appliedConfiguration & 2) != 0)
        line << "  |  Guard";
    return line;
}

// Without a scene, the carrier fallback outranks the status. With a scene, pages numbered up to
// Full Chain get the scene note. Otherwise the status passes through, and an empty status lets
// paint centre the processing line lower.
juce::String Editor::Impl::messageLine (const StatusReadouts& r, Page page, const juce::String& status)
{
    if (! r.scene && r.carrierFallback)
        return "External carrier unavailable - aligned lead fallback";
    if (r.scene && (int) page <= (int) Page::fullChain)
        return "Scene uses presets from Multi-Person Scene";
    return status;
}

// Asks the artwork which pixels the halo will cover opaquely at the current window transform and
// glow, so Editor::paint can leave them unfilled.
juce::Rectangle<int> Editor::Impl::haloCover (juce::Graphics& g)
{
    return artwork.haloCover (g, window::canvasTransform (editor.getWidth(), editor.getHeight()),
                              glowOf (state[ui::appearanceGlow]));
}

void Editor::Impl::paint (juce::Graphics& g)
{
    const auto colour = [] (int role) { return ui::skinColour (role); };
    const auto label = [&] (const char* text, juce::Rectangle<float> area, float size, int role) {
        ui::text (g, text, area, size, colour (role), juce::Justification::centredLeft);
    };
    const int p = (int) page;

    // 1 In window units: the halo is drawn at the window's own pixels.
    const float v = state[ui::appearanceGlow];
    const auto canvas = window::canvasTransform (editor.getWidth(), editor.getHeight());
    // Home's level feeds the halo, with 0 before Home exists. The halo runs on haloTime, while
    // animationTime stops moving while an overlay covers the window.
    artwork.paint (g, canvas, animationTime, home != nullptr ? home->level : 0.0f, motionMode(), page == Page::home,
                   haloTime, glowOf (v));
    // Everything after this draws in canvas units through the same transform as the children.
    g.addTransform (canvas);

    // 2 The workspace band.
    g.setColour (colour (1));
    g.fillRect (0.0f, 92.0f, 1280.0f, 42.0f);
    label ("WORKSPACE", { 34.0f, 100.0f, 84.0f, 27.0f }, 11.0f, 6);
    g.setColour (colour (4));
    g.fillRect (34.0f, 134.0f, 1212.0f, 1.0f);
    g.fillRect (1014.0f, 101.0f, 1.0f, 25.0f);
    label ("PRESET", { 606.0f, 3.0f, 150.0f, 15.0f }, 10.0f, 6);

    // 3 The page band.
    if (p != (int) Page::home && p != (int) Page::gameVoiceStudio && p != (int) Page::multiPersonScene)
    {
        g.setColour (colour (1).withMultipliedAlpha (0.67f));
        g.fillRect (0.0f, 135.0f, 1280.0f, 35.0f);
        label ("PAGES", { 34.0f, 138.0f, 84.0f, 27.0f }, 12.0f, 5);
        g.setColour (colour (4));
        g.fillRect (34.0f, 169.0f, 1212.0f, 1.0f);
    }

    // 4 The sound strip under the module pages.
    if (p >= 1 && p <= 7)
    {
        g.setColour (colour (1));
        g.fillRoundedRectangle (24.0f, 626.0f, 1232.0f, 81.0f, 6.0f);
        const std::array<const char*, 4> captions { "INPUT GAIN", "OUTPUT GAIN", "WET / DRY MIX", "STEREO WIDTH" };
        const std::array<float, 4> xs { 34.0f, 337.0f, 640.0f, 943.0f };
        for (std::size_t i = 0; i < captions.size(); ++i)
            label (captions[i], { xs[i], 627.0f, 280.0f, 17.0f }, 11.0f, 6);
    }

    // 5 The footer.
    g.setColour (colour (4));
    g.fillRect (34.0f, 749.0f, 1212.0f, 1.0f);
    label ("SOUND", { 366.0f, 763.0f, 62.0f, 28.0f }, 11.0f, 6);
    label ("WINDOW SIZE", { 960.0f, 762.0f, 105.0f, 29.0f }, 11.0f, 6);

    // 6 The message and processing lines.
    const auto r = readouts();
    const auto message = messageLine (r, page, statusMessage);
    // With a message, the processing line moves up to 753 to leave room for the message at 773;
    // otherwise it sits at 761.
    const float y = message.isNotEmpty() ? 753.0f : 761.0f;
    ui::text (g, juce::String (JucePlugin_VersionString) + "  /  " + processingLine (r), { 34.0f, y, 322.0f, 20.0f },
              11.0f, colour (6), juce::Justification::centredLeft);
    if (message.isNotEmpty())
        ui::text (g, message, { 34.0f, 773.0f, 322.0f, 17.0f }, 10.0f, colour (9), juce::Justification::centredLeft);
}

// Places every child in canvas units; the editor-wide transform from resized scales them. Page
// numbers pick the groups: 1 to 7 use the viewport, 1 to 5 and 7 light the Voice tab, and 6 and 9
// to 12 light the Effects & Tools tab.
void Editor::Impl::layout()
{
    const int p = (int) page;
    const bool modulePage = p >= 1 && p <= 7;
    const bool voiceGroup = (p >= 1 && p <= 5) || p == 7;
    const bool toolGroup = p == 6 || (p >= 9 && p <= 12);

    // Fixed regions.
    home->setBounds (0, 0, 1280, 800);
    home->setVisible (page == Page::home);
    logo.setBounds (18, 0, 88, 84);
    header.setBounds (299, 18, 259, 50);
    previousPreset.setBounds (570, 20, 28, 30);
    presetSelector.setBounds (606, 20, 344, 30);
    nextPreset.setBounds (958, 20, 28, 30);
    library.setBounds (1024, 30, 100, 36);
    bypass.setBounds (1137, 30, 109, 36);

    // Top-row x positions pair with the widths below, leaving an 8-unit gap between each of the
    // first six: for example, 124 + 91 + 8 = 223.
    const std::array<std::pair<juce::TextButton*, int>, 7> topRow { {
        { &homeTab, 124 }, { &voiceTab, 223 }, { &toolsTab, 337 }, { &gameVoiceStudio, 485 },
        { &multiPersonTab, 677 }, { &stageButton, 854 }, { &settings, 1030 } } };
    const std::array<int, 7> topWidths { 91, 106, 140, 184, 169, 149, 102 };
    for (std::size_t i = 0; i < topRow.size(); ++i)
        topRow[i].first->setBounds (topRow[i].second, 99, topWidths[i], 29);

    const std::array<juce::TextButton*, 6> voiceTabs { &moduleTabs[0], &moduleTabs[1], &moduleTabs[2],
                                                       &moduleTabs[3], &moduleTabs[4], &fullChainTab };
    const std::array<juce::TextButton*, 5> toolTabs { &moduleTabs[5], &radioScene, &vocalTools, &creativeLab,
                                                      &noiseReduction };
    // The voice and tool rows share the same slots, 151 units apart, and only one group is visible
    // at a time. Slot 5 sits at 124 + 755 = 879.
    for (std::size_t k = 0; k < voiceTabs.size(); ++k)
    {
        voiceTabs[k]->setBounds (124 + 151 * (int) k, 137, 145, 29);
        voiceTabs[k]->setVisible (voiceGroup);
    }
    for (std::size_t k = 0; k < toolTabs.size(); ++k)
    {
        toolTabs[k]->setBounds (124 + 151 * (int) k, 137, 145, 29);
        toolTabs[k]->setVisible (toolGroup);
    }

    viewport.setBounds (24, 177, 1232, 443);
    viewport.setVisible (modulePage);
    // Slot 0 starts at y 142 with height 600, like the multi-person page, and uses the area where
    // the page row would be. The other slots start at 177, under the row.
    for (std::size_t slot = 0; slot < embeddedPages.size(); ++slot)
        if (embeddedPages[slot] != nullptr)
            embeddedPages[slot]->setBounds (slot == 0 ? juce::Rectangle<int> (24, 142, 1232, 600)
                                                      : juce::Rectangle<int> (24, 177, 1232, 565));
    if (multiPerson != nullptr)
        multiPerson->setBounds (24, 142, 1232, 600);
    // The overlay covers the whole canvas, so it stays in front of every page.
    if (overlay != nullptr)
        overlay->setBounds (0, 0, 1280, 800);

    compare.setBounds (426, 763, 58, 28);
    undo.setBounds (490, 763, 62, 28);
    resetSound.setBounds (558, 763, 94, 28);
    stopAudition.setBounds (724, 763, 152, 28);
    zoom.setBounds (1070, 761, 166, 31);

    // The sound strip: under the workspace on the module pages, at its home places on Home.
    if (page == Page::home)
    {
        inputGain.setBounds (34, 482, 250, 48);
        outputGain.setBounds (34, 561, 250, 48);
        mix.setBounds (1006, 580, 240, 48);
        inputMeter.setBounds (34, 533, 250, 3);
        outputMeter.setBounds (34, 612, 250, 3);
    }
    else
    {
        inputGain.setBounds (34, 640, 280, 49);
        outputGain.setBounds (337, 640, 280, 49);
        mix.setBounds (640, 640, 280, 49);
        inputMeter.setBounds (34, 692, 280, 3);
        outputMeter.setBounds (337, 692, 280, 3);
    }
    width.setBounds (943, 640, 280, 49);
    for (auto* c : std::initializer_list<juce::Component*> { &inputGain, &outputGain, &mix, &inputMeter, &outputMeter })
        c->setVisible (p <= 7);
    width.setVisible (modulePage);

    // Toggle states.
    homeTab.setToggleState (page == Page::home, juce::dontSendNotification);
    voiceTab.setToggleState (voiceGroup, juce::dontSendNotification);
    toolsTab.setToggleState (toolGroup, juce::dontSendNotification);
    gameVoiceStudio.setToggleState (page == Page::gameVoiceStudio, juce::dontSendNotification);
    multiPersonTab.setToggleState (page == Page::multiPersonScene, juce::dontSendNotification);
    // Each row tab lights only on its own page; the header group tabs above light for their whole
    // group.
    const std::array<std::pair<juce::TextButton*, Page>, 11> rowPages { {
        { &moduleTabs[0], Page::pitchAndScale }, { &moduleTabs[1], Page::voiceAndFormant },
        { &moduleTabs[2], Page::vector }, { &moduleTabs[3], Page::harmonyVocoder },
        { &moduleTabs[4], Page::character }, { &fullChainTab, Page::fullChain }, { &moduleTabs[5], Page::vocalFx },
        { &radioScene, Page::radioScene }, { &vocalTools, Page::vocalTools }, { &creativeLab, Page::creativeLab },
        { &noiseReduction, Page::noiseReduction } } };
    for (auto [button, itsPage] : rowPages)
        button->setToggleState (page == itsPage, juce::dontSendNotification);

    // The workspace: every box on Full Chain, else the page's own box, centred.
    workspace.setSize (1218, page == Page::fullChain ? 1194 : 440);
    std::array<juce::Component*, 8> parts { &pitchModule, &vectorModule, &voiceModule, &harmonyModule,
                                            &characterModule, &effectsModule, spatialRack.get(), voiceLayers.get() };
    if (page == Page::fullChain)
    {
        // Places pair with parts by index: the six boxes first, then the spatial rack and the
        // voice layers.
        const std::array<juce::Rectangle<int>, 8> places { {
            { 12, 8, 346, 355 }, { 370, 8, 441, 355 }, { 823, 8, 383, 355 }, { 12, 375, 799, 228 },
            { 823, 375, 383, 228 }, { 12, 615, 1194, 151 }, { 12, 778, 1194, 235 }, { 12, 1025, 1194, 157 } } };
        for (std::size_t i = 0; i < parts.size(); ++i)
        {
            parts[i]->setBounds (places[i]);
            parts[i]->setVisible (true);
        }
    }
    else
    {
        // Everything is hidden first, so only the page's own box, plus its rack, shows.
        for (auto* part : parts)
            part->setVisible (false);
        // Pages 1-6 by box: Pitch & Scale, Voice & Formant, Vector, Harmony / Vocoder, Character, Vocal FX.
        const std::array<juce::Component*, 6> boxOfPage { &pitchModule, &voiceModule, &vectorModule, &harmonyModule,
                                                          &characterModule, &effectsModule };
        if (p >= 1 && p <= 6)
        {
            // Pages 4 and 6 get wide 1160 boxes, the others 780. Heights are 355 for pages 1 to 3,
            // 228 for 4 and 5, and 151 for 6. Centring gives x = (1218 - 1160) / 2 = 29 for page 4
            // and (1218 - 780) / 2 = 219 for page 1.
            const int w = (p == 4 || p == 6) ? 1160 : 780;
            const int h = p <= 3 ? 355 : (p <= 5 ? 228 : 151);
            const int x = (1218 - w) / 2;
            // Page p uses box p - 1, so page 3 shows the vector box while the Full Chain order
            // puts voice third.
            auto* box = boxOfPage[(std::size_t) p - 1];
            box->setBounds (x, 8, w, h);
            box->setVisible (true);
            if (page == Page::vocalFx)
            {
                // The Vocal FX box ends at 8 + 151 = 159, so the rack starts 12 units below it at
                // 171.
                spatialRack->setBounds (x, 171, 1160, 235);
                spatialRack->setVisible (true);
            }
            if (page == Page::character)
            {
                // The Character box ends at 8 + 228 = 236, and the voice layers start at 248.
                voiceLayers->setBounds (x, 248, 780, 157);
                voiceLayers->setVisible (true);
            }
        }
    }

    // Inside the boxes.
    layoutModuleRows (*this);
}

// Sets the size menu to match scale s: an exact item when one matches, free text otherwise. The
// fit-to-screen item's text is refreshed each time.
void Editor::Impl::updateWindowLabel (float s)
{
    auto& preferences = processor.browserPreferences;
    // Until the window manager has answered a choice made in its maximised or
    // full-screen state, the window is not at the chosen scale: the box shows the choice.
    if (wrapperLimits.leaving() && ! preferences.fitToScreen)
        s = preferences.uiScale;
    // A selectedId of 0 means no item matches, for example a dragged custom size, so the box shows
    // the label text without sending a change.
    const auto label = window::windowLabel (s, customSize, preferences.fitToScreen, preferences.uiScale);
    zoom.changeItemText (window::fitToScreenId, label.fitText);
    if (label.selectedId != 0)
        zoom.setSelectedId (label.selectedId, juce::dontSendNotification);
    else
        zoom.setText (label.text, juce::dontSendNotification);
}

// Marks the size as the user's own. Only while the window is on screen does it become the stored
// preference, clamped to 0.5 to 1.5. The file write waits 550 ms, so tick writes once when a drag
// settles instead of on every resize.
void Editor::Impl::takeCustomSize (float s)
{
    customSize = true;
    if (onScreen())
    {
        processor.browserPreferences.fitToScreen = false;
        processor.browserPreferences.uiScale = juce::jlimit (0.5f, 1.5f, s);
        scaleSaveDeadline = now() + 550.0;
    }
}

// A menu choice ends the custom size, stores either fit to screen or the item's scale, and saves
// at once. refreshInterfaceScale then resizes the window to match.
void Editor::Impl::zoomSelected (int id)
{
    if (id == 0)
        return;
    customSize = false;
    // A choice of the window's own: it sizes the window again, after a size the desktop gave.
    wrapperLimits.sizeByWindow();
    auto& preferences = processor.browserPreferences;
    preferences.fitToScreen = id == window::fitToScreenId;
    // An item with no scale, such as fit to screen, leaves the stored uiScale as it was.
    if (const auto scale = window::scaleOfItem (id))
        preferences.uiScale = *scale;
    // The immediate save replaces any deferred save left over from a drag.
    scaleSaveDeadline = 0.0;
    saveScale();
    editor.refreshInterfaceScale();
}

// scaleSaves counts every write attempt. A failed save puts its error into the status line.
void Editor::Impl::saveScale()
{
    ++scaleSaves;
    const auto result = processor.browserPreferences.save();
    if (result.failed())
        statusMessage = result.getErrorMessage();
}

// Maps a canvas rectangle to window pixels, rounding outward, so a partly covered pixel is still
// repainted. The environment's observer, if set, sees the same area.
void Editor::Impl::repaintCanvas (juce::Rectangle<float> region)
{
    const auto area = region.transformedBy (window::canvasTransform (editor.getWidth(), editor.getHeight()))
                          .getSmallestIntegerContainer();
    if (auto& observer = environment().repainted)
        observer (area);
    editor.repaint (area);
}

// An undo entry holds the state, the foundation parameters and the preset identity. At undoLimit
// the oldest entry is dropped first, so the stack never grows past the limit.
void Editor::Impl::remember()
{
    if (undoStack.size() >= undoLimit)
        undoStack.erase (undoStack.begin());
    undoStack.push_back ({ state, processor.snapshot(), processor.currentPresetName, processor.currentPresetUuid });
}

// The usual single-change path: an undo entry first, then the write-through to the processor and
// controls.
void Editor::Impl::edit (ui::Key key, float value)
{
    remember();
    state.set (key, value);
    writeThrough();
}

// Pushes Impl's state into the look, bank, rows, racks, Home, tooltip, preset name, analysis line,
// pad and overlay. It does not lay anything out, so callers that can change visibility call
// resized after it.
void Editor::Impl::sync()
{
    ++syncCount;
    const float v = state[ui::appearanceGlow];
    const int m = motionMode();
    look.clock = now() / 1000.0;
    look.motion = m;
    look.glow = v / 100.0f;

    bank.sync();
    syncModuleRows (*this);
    spatialRack->sync();
    voiceLayers->sync();
    if (home != nullptr)
    {
        home->setHaloFrame (haloTime, glowOf (v));
        home->sync();
    }

    // The Noise Reduction button's tip tells whether it is on.
    noiseReduction.setTooltip (state[ui::inputNoiseEnabled] > 0.5f ? "Open Noise Reduction (currently on)."
                                                                   : "Open Noise Reduction (currently off).");

    // The preset selector names the current preset, else the factory entry the state holds.
    auto presetName = processor.currentPresetName;
    // An empty preset name means a factory sound. A stored index past either end of the catalogue
    // shows the first or last entry.
    if (presetName.isEmpty())
    {
        const auto entries = ui::factoryEntries();
        const auto index = (std::size_t) juce::jlimit (0, (int) entries.size() - 1, (int) state[ui::factoryIndex]);
        presetName = juce::String::fromUTF8 (entries[index].name);
    }
    presetSelector.setButtonText (presetName);
    presetSelector.setTitle ("Browse presets. Current preset: " + presetName);

    // The pitch summary is shown in place of a target note while the processor reports none.
    updateAnalysis (ui::pitchSummary (state, rows.scale->menu.getText()));

    pad.glow = v / 100.0f;
    pad.repaint();

    if (overlay != nullptr)
        overlay->sync();
}

// Reads pitch, target note and clarity from the audio side and builds the analysis line. For
// example, 440 Hz with A4 at 440 gives n = 69; with target 72 and pitch amount 50, h = (72 - 69) *
// 50 / 100 = 1.5.
void Editor::Impl::updateAnalysis (const juce::String& fallback)
{
    const float p = processor.inputPitchHz.load (std::memory_order_acquire);
    const int t = processor.targetNote.load (std::memory_order_acquire);
    const float periodicity = processor.inputClarity.load (std::memory_order_acquire);

    juce::String input = "--";
    double h = 0.0;
    if (std::isfinite (p) && p > 0.0f)
    {
        const double n = 12.0 * std::log2 (p / (double) state[ui::tuningA4]) + 69.0;
        input = noteName ((int) std::lround (n));
        if (t >= 0 && state[ui::pitchEnabled] > 0.5f)
            h = (t - n) * state[ui::pitchAmount] / 100.0;
    }
    const double l = state[ui::voiceEnabled] > 0.5f ? state[ui::voicePitch] : 0.0f;

    juce::String text = "IN " + input + "    TARGET " + (t >= 0 ? noteName (t) : fallback);
    if (std::abs (h + l) > 24.0)
        text << " [limit]";
    // A NaN or infinite clarity shows 0; otherwise the value is clamped to 0 to 1, so 0.42 reads
    // 42%.
    const float shown = std::isfinite (periodicity) ? juce::jlimit (0.0f, 1.0f, periodicity) : 0.0f;
    text << "    PERIODICITY " << (int) std::lround (shown * 100.0f) << "%";
    analysis.setText (text, juce::dontSendNotification);
}

// Maps an overlay kind to its embedded-page slot, or to -1 for kinds that open as overlays. The
// table starts at kind value 5, so lower kinds and those past its seven entries are overlays.
int Editor::Impl::embeddedSlot (ui::Overlay::Kind kind) noexcept
{
    static constexpr std::array<int, 7> slots { 2, 4, -1, 1, -1, 3, 0 };
    const int k = (int) kind - 5;
    return k >= 0 && k < (int) slots.size() ? slots[(std::size_t) k] : -1;
}

void Editor::Impl::showPage (Page newPage)
{
    // Page memory: the tool group, then the module group; Home, Game Voice Studio
    // and Multi-Person Scene are in neither.
    const int p = (int) newPage;
    // The page memory serves the Voice and Effects & Tools buttons, which reopen the last page of
    // their group.
    if (p == 6 || (p >= 9 && p <= 12))
        lastToolPage = newPage;
    else if (p != 0 && p != 8 && p != 13)
        lastModulePage = newPage;
    page = newPage;
    // Home gets the current halo frame at once rather than on the next tick.
    if (page == Page::home && home != nullptr)
        home->setHaloFrame (haloTime, glowOf (state[ui::appearanceGlow]));

    // An open overlay hides, and Bleep lets go.
    if (overlay != nullptr)
    {
        processor.bleepActive.store (false, std::memory_order_release);
        overlay->setVisible (false);
    }

    // Of the embedded pages and the multi-person page, only the current one shows.
    for (std::size_t slot = 0; slot < embeddedPages.size(); ++slot)
        if (embeddedPages[slot] != nullptr)
            embeddedPages[slot]->setVisible (page == embeddedPageOfSlot[slot]);
    if (multiPerson != nullptr)
        multiPerson->setVisible (page == Page::multiPersonScene);

    // Home's visualisation waits for the next tick; the page starts at its top.
    processor.inputScope.homeVisualisationActive.store (false, std::memory_order_release);
    // Each page opens scrolled to the top, then layout and painting follow the new page.
    viewport.setViewPosition (0, 0);
    editor.resized();
    editor.repaint();
}

// Kinds with an embedded slot build their panel once, keep it, and switch to its page. All other
// kinds replace the overlay with a new panel. Either way, Bleep and the Home scope stop first.
void Editor::Impl::open (ui::Overlay::Kind kind, juce::Component* invoker)
{
    processor.inputScope.homeVisualisationActive.store (false, std::memory_order_release);
    processor.bleepActive.store (false, std::memory_order_release);

    if (const int slot = embeddedSlot (kind); slot >= 0)
    {
        auto& embedded = embeddedPages[(std::size_t) slot];
        if (embedded == nullptr)
        {
            // Closing an embedded page returns to Home; closing an overlay panel goes to
            // closeOverlay.
            embedded = createPanel (kind, [this] { showPage (Page::home); });
            embedded->setEmbeddedPage (true);
            editor.addAndMakeVisible (*embedded);
        }
        showPage (embeddedPageOfSlot[(std::size_t) slot]);
        embedded->toFront (false);
        return;
    }

    // The old overlay is destroyed before the new panel is built, so only one exists at a time.
    overlay.reset();
    auto panel = createPanel (kind, [this] { closeOverlay(); });
    // Only Stage passes the stage controls into the panel, refreshed first so they show current
    // states.
    if (invoker != nullptr && invoker == &stageButton)
    {
        updateStageControls();
        panel->setStageControls (stage);
    }
    showOverlay (std::move (panel), invoker);
}

// The overlay takes canvas bounds plus the window transform, so it lines up with the scaled
// children. toFront(true) brings it forward and focusContent puts focus inside it. A null panel
// leaves no overlay but still records the invoker.
void Editor::Impl::showOverlay (std::unique_ptr<ui::Overlay> panel, juce::Component* invoker)
{
    overlay = std::move (panel);
    overlayInvoker = invoker;
    if (overlay == nullptr)
        return;
    editor.addAndMakeVisible (*overlay);
    overlay->setBounds (0, 0, canvasWidth, canvasHeight);
    overlay->setTransform (window::canvasTransform (editor.getWidth(), editor.getHeight()));
    overlay->toFront (true);
    overlay->focusContent();
}

// Hides the overlay but keeps the object, and resyncs so the main controls show edits made inside
// it. Focus goes back to the button that opened it, if that button is still showing.
void Editor::Impl::closeOverlay()
{
    if (overlay == nullptr)
        return;
    processor.bleepActive.store (false, std::memory_order_release);
    if (overlay->isCurrentlyModal (false))
        overlay->exitModalState (0);
    overlay->setVisible (false);
    sync();
    if (overlayInvoker != nullptr && overlayInvoker->isShowing())
        overlayInvoker->grabKeyboardFocus();
    overlayInvoker = nullptr;
}

// Routes the panel's edits, recipes, resets, tool presets and user presets into Impl's own paths,
// so changes made in a panel share the undo stack. The panel uses Impl's look.
std::unique_ptr<ui::Overlay> Editor::Impl::createPanel (ui::Overlay::Kind kind, std::function<void()> onClose)
{
    auto panel = std::make_unique<ui::Overlay> (
        kind, state, processor, [this] (ui::Key key, float value) { edit (key, value); },
        [this] (int index) { loadRecipe (index); }, std::move (onClose),
        [this] (ui::Section section) { resetSection (section); }, [this] (int index) { applyToolPreset (index); },
        [this] (const Preset& preset) { loadUserPreset (preset); });
    panel->onSelectSkin = [this] (ui::SkinId choice) { return selectSkin (choice); };
    panel->setLookAndFeel (&look);
    return panel;
}

// The generation is read after setInterfaceState, so tick does not treat this write as an outside
// change.
void Editor::Impl::writeThrough()
{
    processor.setInterfaceState (state);
    lastGeneration = processor.interfaceGeneration.load (std::memory_order_acquire);
    sync();
    editor.resized();
    editor.repaint();
}

void Editor::Impl::applyToolPreset (int index)
{
    remember();
    ui::applyToolPreset (state, index);
    statusMessage = "Tool preset applied - Undo available";
    writeThrough();
}

// preservePreferencesFrom keeps the session's preferences in the new state. Only the output gain
// is taken from the preset's parameters.
void Editor::Impl::loadUserPreset (const Preset& preset)
{
    remember();
    auto next = preset.state;
    next.preservePreferencesFrom (state);
    state = next;
    // The sound's output level comes with the preset; the input gain and bypass belong to the session.
    auto parameters = processor.snapshot();
    parameters.outputGainDb = preset.parameters.outputGainDb;
    processor.setFoundationParameters (parameters);
    processor.currentPresetName = preset.name;
    processor.currentPresetUuid = preset.uuid;
    statusMessage = "User preset: " + preset.name;
    writeThrough();
}

// The index is clamped, then the factory state replaces the sound while keeping preferences. The
// name is cleared so sync shows the catalogue name, and the UUID marks the factory entry.
void Editor::Impl::loadRecipe (int index)
{
    // Every look-up below reads the catalogue by this index: keep it inside it.
    index = juce::jlimit (0, ui::factoryPresetCount - 1, index);
    remember();
    auto next = ui::factoryState (index);
    next.preservePreferencesFrom (state);
    state = next;

    processor.currentPresetName = {};
    processor.currentPresetUuid = PresetStore::factory (index).uuid;

    const auto entries = ui::factoryEntries();
    // The status names the entry the new state's factory index points at, while midiRequired is
    // read at the clamped index.
    const auto shown = (std::size_t) juce::jlimit (0, (int) entries.size() - 1, (int) state[ui::factoryIndex]);
    statusMessage = juce::String::fromUTF8 (entries[shown].name)
                    + (entries[(std::size_t) index].midiRequired ? " - send MIDI notes" : " - factory sound");

    // The first six recipes keep the user's gains; the others bring their own output trim.
    if (index >= 6)
    {
        auto parameters = processor.snapshot();
        parameters.outputGainDb = ui::factoryOutputDb (index);
        processor.setFoundationParameters (parameters);
    }
    writeThrough();
}

void Editor::Impl::resetSection (ui::Section section)
{
    remember();
    state.reset (section);

    // The snapshot is taken before the switch, so the input and output cases change one gain and
    // keep the rest.
    auto parameters = processor.snapshot();
    switch ((int) section)
    {
        case 3: // noise reduction: the audio thread clears the learnt profile
            processor.sendNoiseCommand (3);
            break;
        case 4: // the whole sound
            processor.setFoundationParameters (Parameters {});
            processor.currentPresetName = {};
            processor.currentPresetUuid = {};
            break;
        case 13: // input processing
            parameters.inputGainDb = 0.0f;
            processor.setFoundationParameters (parameters);
            break;
        case 15: // MIDI
            processor.panicRequest.store (true, std::memory_order_release);
            break;
        case 17: // output
            parameters.outputGainDb = 0.0f;
            processor.setFoundationParameters (parameters);
            break;
        default:
            break;
    }

    statusMessage = "Defaults restored - Undo is available";
    writeThrough();
}

// The preference file is written first; a failed write returns its error and applies nothing.
juce::Result Editor::Impl::selectSkin (ui::SkinId newSkin)
{
    // The file first: a skin that cannot be kept is not applied.
    if (const auto saved = ui::saveSkinPreference (skinFile, newSkin); saved.failed())
        return saved;

    const auto chosen = ui::skinOf ((int) newSkin);
    // Setting the process-wide selection lets other windows' ticks pick up the skin.
    ui::detail::selectedSkin = (std::int32_t) chosen;
    if (chosen != skin)
    {
        const auto previous = skin;
        skin = chosen;
        look.refreshSkinColours();
        // The previous skin is passed so components can move from its colours to the new ones.
        ui::refreshComponentSkin (editor, previous);
        ++skinRefreshes;
        editor.repaint();
    }
    return juce::Result::ok();
}

// Clears the loop and dialogue preview flags and stops the file player; recording is not touched
// here.
void Editor::Impl::stopFileAudition()
{
    processor.studioSession.loopAudition = false;
    processor.studioSession.dialoguePreview = false;
    processor.filePlayer.stop (false);
}

// Runs 30 times a second from timerCallback. The tick counts below assume that rate.
void Editor::Impl::tick()
{
    // A skin chosen in any window of the process.
    if (const auto selected = ui::skinOf (ui::detail::selectedSkin); selected != skin)
    {
        const auto previous = skin;
        skin = selected;
        look.refreshSkinColours();
        ui::refreshComponentSkin (editor, previous);
        ++skinRefreshes;
        editor.repaint();
    }

    // The stage panel.
    if (stageShowing() || stage.talk.getToggleState())
        updateStageControls();

    const double ms = now();

    // A pending scale save.
    if (scaleSaveDeadline > 0.0 && ms >= scaleSaveDeadline)
    {
        scaleSaveDeadline = 0.0;
        saveScale();
    }

    // Once the window has been on screen, hiding it stops its sounds.
    if (editor.getPeer() != nullptr)
        beenOnScreen = true;

    // File audition and recording indications.
    stopAudition.setVisible (processor.filePlayer.state.load (std::memory_order_acquire) != 0
                             || processor.studioSession.loopAudition);
    gameVoiceStudio.setButtonText (processor.takeRecorder.busy() ? "Game Voice Studio / REC" : "Game Voice Studio");

    // A state change from outside the window.
    if (processor.interfaceGeneration.load (std::memory_order_acquire) != lastGeneration)
    {
        state = processor.getInterfaceState();
        lastGeneration = processor.interfaceGeneration.load (std::memory_order_acquire);
        sync();
        editor.resized();
    }

    if (! showing())
    {
        // A hidden window holds nothing the user cannot see.
        processor.bleepActive.store (false, std::memory_order_release);
        haloRunning = false;
        processor.inputScope.homeVisualisationActive.store (false, std::memory_order_release);
        // Auditions stop on hiding only after the window has had a peer.
        if (beenOnScreen)
        {
            if (overlay != nullptr)
                overlay->stopAudition();
            for (auto& embedded : embeddedPages)
                if (embedded != nullptr)
                    embedded->stopAudition();
        }
        return;
    }

    // A shown window: the interface scale every half second, the system's animation setting every second.
    ++tickCount;
    // 15 ticks at 30 Hz is half a second, and 30 ticks is one second.
    if (tickCount % 15 == 0)
        editor.refreshInterfaceScale();
    if (tickCount % 30 == 0)
        animationsEnabled = ui::systemAnimationEnabled();

    const int m = motionMode();
    const float v = state[ui::appearanceGlow];
    const float g = glowOf (v);
    // The overlay's visibility is taken once, so the scope, halo and animation checks below agree
    // within one tick.
    const bool overlayVisible = overlay != nullptr && overlay->isVisible();

    // The pages in view follow the state and the processor.
    if (overlay != nullptr && overlay->isVisible())
        overlay->sync();
    for (auto& embedded : embeddedPages)
        if (embedded != nullptr && embedded->isVisible())
            embedded->sync();
    if (multiPerson != nullptr && multiPerson->isVisible())
        multiPerson->refresh();

    // The pitch analysis line and the level meters.
    updateAnalysis ({});
    // Takes the peaks gathered since the last tick; the input peak also drives the logo and Home.
    const auto peaks = processor.meters.take();
    inputMeter.feed (peaks.input);
    outputMeter.feed (peaks.output);

    // Home's input scope runs while Home shows, uncovered and not static.
    processor.inputScope.homeVisualisationActive.store (page == Page::home && ! overlayVisible && m != 2,
                                                        std::memory_order_release);

    // The look's clock, motion and glow for this frame.
    const double seconds = ms / 1000.0;
    look.clock = seconds;
    look.motion = m;
    look.glow = v / 100.0f;

    // The halo: a stall advances it by one frame's worth only.
    if (std::isfinite (seconds) && g > 0.0f && m == 0 && ! overlayVisible)
    {
        if (haloRunning)
        {
            const double dt = seconds - lastHaloTime;
            lastHaloTime = seconds;
            if (dt > 0.0)
            {
                haloTime += std::min (dt, 0.085);
                repaintCanvas (haloRegion);
            }
        }
        else
        {
            lastHaloTime = seconds;
            haloRunning = true;
        }
    }
    else
    {
        // haloTime keeps its value, so the halo resumes where it stopped.
        haloRunning = false;
    }

    // Home draws the same halo frame.
    if (page == Page::home && home != nullptr)
        home->setHaloFrame (haloTime, g);

    // The logo, Home's traces and the header colour move while no overlay covers them.
    if (! overlayVisible)
    {
        animationTime = seconds;
        logo.advance (peaks.input, m, seconds);
        if (page == Page::home && home != nullptr)
            home->advance (processor.inputScope, peaks.input, seconds, m);
        // The header colour is checked every third tick, 10 times a second, and repainted only
        // when it changes.
        if (tickCount % 3 == 0)
        {
            const auto colour = ui::BrandHeader::colourAt (seconds, m);
            if (colour != header.colour)
            {
                header.colour = colour;
                header.repaint();
            }
        }
        if (m == 0 && page == Page::home)
            repaintCanvas (homeBandRegion);
    }

    // The status lines, twice a second.
    if (tickCount % 15 == 0)
        repaintCanvas (statusRegion);
}

//==============================================================================
// The window

Editor::Editor (Processor& processorToShow, juce::File skinPreferenceFile)
    : juce::AudioProcessorEditor (processorToShow)
{
    // A default-constructed file means the standard preference file. If that is also empty, the
    // global skin selection is left as it is.
    if (skinPreferenceFile == juce::File())
        skinPreferenceFile = ui::skinPreferenceFile();
    if (skinPreferenceFile != juce::File())
        ui::detail::selectedSkin = (std::int32_t) ui::skinOf ((int) ui::loadSkinPreference (skinPreferenceFile));

    // Impl builds every child here, before the look and the button caches below are applied to
    // them.
    impl = std::make_unique<Impl> (*this, processorToShow, skinPreferenceFile);
    // Read before the size limits apply: the first constrained resize stores its own scale.
    const float s = processorToShow.editorScale;

    // The look goes on after the children exist: JUCE tells no child added later.
    setLookAndFeel (&impl->look);

    // Buttons stand still over the moving halo: each is kept as a picture at
    // the window's pixels and copied on the halo's ticks.
    std::function<void (juce::Component&)> keepButtons = [&] (juce::Component& parent) {
        for (auto* child : parent.getChildren())
        {
            if (auto* button = dynamic_cast<juce::TextButton*> (child))
                button->setCachedComponentImage (
                    new ui::WindowPixelCache (*button, [&look = impl->look, button] { return look.followsClock (*button); }));

            keepButtons (*child);
        }
    };
    keepButtons (*this);
    setOpaque (true);
    // The limits give way while the desktop holds the Standalone's window at a size of its own.
    auto& sizeLimits = impl->wrapperLimits.editorLimits();
    // The 1.6 aspect ratio matches the 1280 by 800 canvas used by layout.
    sizeLimits.setSizeLimits (window::smallestWidth, window::smallestHeight, window::largestWidth, window::largestHeight);
    sizeLimits.setFixedAspectRatio (1.6);
    setConstrainer (&sizeLimits);
    setResizable (true, true);
    // The Standalone's first frame fits the screen before the desktop shows it.
    impl->wrapperLimits.fit = [this] { refreshInterfaceScale(); };
    // The window manager kept the window at a size of its own after a window-size choice.
    impl->wrapperLimits.keptByManager = [this] {
        const float kept = window::canvasScale (getWidth(), getHeight());
        impl->takeCustomSize (kept);
        impl->updateWindowLabel (kept);
    };

    // applyingSize tells resized that this size is the code's own, not a user drag to store as a
    // custom size.
    impl->applyingSize = true;
    setSize ((int) std::lround (s * canvasWidth), (int) std::lround (s * canvasHeight));
    impl->applyingSize = false;

    // The startup screen shows only in VST3, and only until the processor records it as shown, so
    // reopening the editor skips it.
    if (environment().vst3 (processorToShow) && ! processorToShow.startupShown)
    {
        startup = std::make_unique<ui::StartupScreen>();
        startup->onShown = [&processorToShow] { processorToShow.startupShown = true; };
        addAndMakeVisible (*startup);
        startup->setBounds (getLocalBounds());
        startup->toFront (false);
    }

    // The timer drives tick and the startup animation. Tick counts of 3, 15 and 30 assume 30 Hz.
    startTimerHz (30);
}

Editor::~Editor()
{
    // The timer stops first, so no tick runs during teardown. A deferred scale save is then
    // written at once, not lost.
    stopTimer();
    if (impl->scaleSaveDeadline > 0.0)
    {
        impl->scaleSaveDeadline = 0.0;
        impl->saveScale();
    }
    // The look lives in Impl, so the editor lets go of it before Impl is destroyed.
    setLookAndFeel (nullptr);
    // The size limits live in Impl, which goes first.
    setResizable (false, false);
    setConstrainer (nullptr);
    impl.reset();
    startup.reset();
}

// Fills the skin's background around the halo's opaque area, then draws the canvas content over
// it.
void Editor::paint (juce::Graphics& g)
{
    {
        // The halo paints over its area with opaque pixels: the fill goes around it.
        juce::Graphics::ScopedSaveState saved (g);
        g.excludeClipRegion (impl->haloCover (g));
        g.fillAll (ui::skinColour (0));
    }

    impl->paint (g);
}

void Editor::resized()
{
    const float s = window::canvasScale (getWidth(), getHeight());
    // A zero or NaN scale, or no Impl yet, skips layout entirely.
    if (! (s > 0.0f) || impl == nullptr)
        return;

    auto& p = impl->processor;
    const bool changed = getWidth() != impl->lastWidth || getHeight() != impl->lastHeight;
    // A size counts as the user's own only when it changed, the code is not applying a size, the
    // wrapper is not answering a choice, and this is not the first size.
    if (! impl->applyingSize && ! impl->wrapperLimits.answering() && (impl->lastWidth != 0 || impl->lastHeight != 0) && changed)
        impl->takeCustomSize (s);

    impl->lastWidth = getWidth();
    impl->lastHeight = getHeight();
    impl->layout();
    // The scale is stored on the processor, so the next editor opens at it.
    p.editorScale = s;
    impl->updateWindowLabel (s);

    // The tooltip window places itself in window pixels, so it keeps no transform.
    const auto transform = window::canvasTransform (getWidth(), getHeight());
    // Every child except the tooltip window and the resize corner gets the canvas transform. The
    // startup screen keeps plain window bounds instead.
    for (auto* child : getChildren())
    {
        if (child == startup.get())
            child->setBounds (getLocalBounds());
        else if (child != &impl->tooltips && dynamic_cast<juce::ResizableCornerComponent*> (child) == nullptr)
            child->setTransform (transform);
    }
}

// A host scale change is applied as the code's own size, then the size is recomputed for the new
// scale.
void Editor::setScaleFactor (float newScale)
{
    if (impl != nullptr)
        impl->applyingSize = true;
    juce::AudioProcessorEditor::setScaleFactor (newScale);
    if (impl != nullptr)
        impl->applyingSize = false;
    refreshInterfaceScale();
}

// The wrapper limits re-attach when the editor moves into a different parent window.
void Editor::parentHierarchyChanged()
{
    juce::AudioProcessorEditor::parentHierarchyChanged();
    if (impl != nullptr)
        impl->wrapperLimits.follow();
}

// Measures the peer, display and scaling, enables only the size options up to the largest fitting
// scale, and resizes to the target if there is one. Otherwise it only refreshes the size label. A
// desktop-given size is kept.
void Editor::refreshInterfaceScale()
{
    if (impl == nullptr)
        return;

    // A size the desktop gave the Standalone's window is kept: nothing here
    // resizes or moves the window until its own change.
    const bool desktopSized = impl->wrapperLimits.sizedByDesktop();

    window::Geometry geometry;
    auto* peer = getPeer();
    geometry.hasPeer = peer != nullptr;
    geometry.resizeCallback = resizeRequest != nullptr;
    geometry.editorSize = { getWidth(), getHeight() };

    if (peer != nullptr)
    {
        const auto* display = window::displayFor (getScreenBounds());

        // Maps 128 local units along each axis to global space and divides by 128, giving the
        // effective scale per axis: 1.5 when the component is drawn at 150%.
        const auto measure = [] (const juce::Component& c) {
            const auto origin = c.localPointToGlobal (juce::Point<float>());
            return juce::Point<float> (origin.getDistanceFrom (c.localPointToGlobal (juce::Point<float> (128.0f, 0.0f))) / 128.0f,
                                       origin.getDistanceFrom (c.localPointToGlobal (juce::Point<float> (0.0f, 128.0f))) / 128.0f);
        };

        if (display != nullptr)
        {
            geometry.hasDisplay = true;
            // The Standalone's window keeps clear of the desktop's panels; a host's is the host's.
            geometry.userArea = impl->wrapperLimits.wrapped()
                                  ? window::desktopUserArea (getScreenBounds()).value_or (display->userArea)
                                  : display->userArea;
        }
        geometry.windowScale = measure (*this);
        auto* top = getTopLevelComponent();
        geometry.topLevelScale = measure (*top);
        geometry.topLevelSize = { top->getWidth(), top->getHeight() };
        geometry.globalTopLeft = localPointToGlobal (juce::Point<int>());
        if (const auto frame = peer->getFrameSizeIfPresent())
            geometry.frame = *frame;
    }

    const float m = window::maximumScale (geometry);
    for (const auto& option : Impl::scaleOptions)
        impl->zoom.setItemEnabled (option.id, window::optionEnabled (option.scale, m));

    window::Flags sizeFlags;
    sizeFlags.customSize = impl->customSize;
    sizeFlags.fitToScreen = impl->processor.browserPreferences.fitToScreen;
    // The Standalone's window fitted before it is shown is on the screen a moment later.
    sizeFlags.onScreen = impl->onScreen() || impl->wrapperLimits.fittingBeforeShown();
    sizeFlags.hasPeer = peer != nullptr;
    sizeFlags.interfaceScale = impl->processor.browserPreferences.uiScale;

    // No target means the current size stands, because the desktop sized the window or targetSize
    // found nothing to change.
    const auto target = desktopSized ? std::nullopt : window::targetSize (m, { getWidth(), getHeight() }, sizeFlags);
    if (! target.has_value())
        impl->updateWindowLabel (window::canvasScale (getWidth(), getHeight()));
    else
    {
        impl->applyingSize = true;
        // resizeRequest is used when it is set, otherwise setSize; applyingSize keeps resized from
        // storing the result as a custom size.
        if (resizeRequest)
            resizeRequest (target->x, target->y);
        else
            setSize (target->x, target->y);
        impl->applyingSize = false;
    }

    // A host places its own window; the Standalone's is kept on the display it was measured on.
    if (geometry.hasDisplay && ! resizeRequest)
        impl->wrapperLimits.keepInside (geometry.userArea, target.has_value());
}

// The startup screen sees keys first. Otherwise a visible overlay takes precedence over the
// embedded pages, which are tried in slot order.
bool Editor::keyPressed (const juce::KeyPress& key)
{
    if (startup != nullptr && startup->keyPressed (key))
        return true;

    // Only the first visible page sees the key: the modal overlay, then the embedded slots in order.
    ui::Overlay* target = nullptr;
    if (impl->overlay != nullptr && impl->overlay->isVisible())
        target = impl->overlay.get();
    for (auto& embedded : impl->embeddedPages)
        if (target == nullptr && embedded != nullptr && embedded->isVisible())
            target = embedded.get();
    if (target == nullptr)
        return false;
    // A key that reached the window from inside the page has been offered to it already.
    if (target->hasKeyboardFocus (true))
        return false;
    return target->keyPressed (key);
}

// Opens the game as an overlay. Its focus request is deferred through a SafePointer, so a game
// closed or destroyed before the call is skipped.
void Editor::showBreakGame()
{
    impl->open (ui::Overlay::Kind::game, nullptr);
    if (impl->overlay == nullptr)
        return;

    // The game takes focus once it is on screen; it may be closed, or the window gone, before then.
    if (auto* game = impl->overlay->findChildWithID ("ui.break.game"))
    {
        juce::Component::SafePointer<juce::Component> safe (game);
        juce::MessageManager::callAsync ([safe] {
            if (safe != nullptr && safe->isShowing())
                safe->grabKeyboardFocus();
        });
    }
}

// Stops the timer and the startup screen, the Home scope and every audition, then destroys the
// overlay before the window closes.
void Editor::prepareToClose()
{
    stopTimer();
    startup.reset();
    impl->processor.inputScope.homeVisualisationActive.store (false, std::memory_order_release);
    for (auto& embedded : impl->embeddedPages)
        if (embedded != nullptr)
            embedded->stopAudition();
    if (impl->overlay != nullptr)
    {
        impl->overlay->setVisible (false);
        impl->overlay.reset();
    }
}

// tick runs first. The startup screen then advances on the same clock, visibility and motion mode,
// and is destroyed once it reports completion.
void Editor::timerCallback()
{
    impl->tick();

    if (startup != nullptr)
    {
        startup->advance (environment().milliseconds() / 1000.0, impl->showing(), impl->motionMode());
        if (startup->complete())
            startup.reset();
    }
}
} // namespace talvery
