#include "editor/Editor.h"

#include "core/FactoryPresets.h"
#include "core/Processor.h"
#include "editor/EditorImpl.h"
#include "editor/StartupScreen.h"

#include <cmath>

namespace talvery
{
namespace
{
// Canvas regions the timer repaints.
const juce::Rectangle<float> haloRegion { 0.0f, 0.0f, 1280.0f, 749.0f };
const juce::Rectangle<float> homeBandRegion { 328.0f, 134.0f, 672.0f, 26.0f };
const juce::Rectangle<float> statusRegion { 0.0f, 751.0f, 350.0f, 47.0f };

// `appearance.glow` v to the halo intensity g.
float glowOf (float v) noexcept
{
    return v <= 55.0f ? v / 55.0f : 1.0f + 0.3f * (v - 55.0f) / 45.0f;
}

juce::String noteName (int note)
{
    if (note < 0 || note > 127)
        return "--";
    return juce::String (ui::notes[(std::size_t) (note % 12)]) + juce::String (note / 12 - 1);
}
} // namespace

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
// Stand-ins of the brand header, logo, stage panel and voice layer rack.

namespace ui
{
    BrandHeader::BrandHeader() : colour (colourAt (0.0, 2)) { setInterceptsMouseClicks (false, false); }
    BrandHeader::~BrandHeader() = default;
    juce::Colour BrandHeader::colourAt (double, int) { return blue(); }
    void BrandHeader::paint (juce::Graphics&) {}

    AnimatedLogo::AnimatedLogo() = default;
    AnimatedLogo::~AnimatedLogo() = default;

    void AnimatedLogo::setArtwork (juce::Image artwork)
    {
        if (! artwork.isValid())
            return;
        source = std::move (artwork);
        offsets.assign ((std::size_t) source.getWidth(), Offset {});
    }

    void AnimatedLogo::advance (float inputPeak, int newMotion, double newTime)
    {
        level = std::isfinite (inputPeak) ? juce::jlimit (0.0f, 1.0f, inputPeak) : 0.0f;
        motion = newMotion;
        time = newTime;
    }

    void AnimatedLogo::updateWarp() {}

    void AnimatedLogo::paint (juce::Graphics& g)
    {
        updateWarp();
        if (source.isValid())
            g.drawImage (source, getLocalBounds().toFloat(), juce::RectanglePlacement::centred);
    }

    VoiceLayerRack::VoiceLayerRack (State& s, std::function<void (Key, float)> change,
                                    std::function<void (const State&)> replace)
        : state (s), onChange (std::move (change)), onState (std::move (replace))
    {
        sync();
    }

    VoiceLayerRack::~VoiceLayerRack() = default;
    void VoiceLayerRack::sync() {}
    void VoiceLayerRack::paintOverChildren (juce::Graphics&) {}
    void VoiceLayerRack::resized() {}
} // namespace ui

Editor::Impl::StageControls::StageControls()
{
    ui::buttonStyle (talk, "Talk", "ui.stage.talk");
    ui::buttonStyle (bleep, "Bleep", "ui.stage.bleep");
    for (std::size_t i = 0; i < 2; ++i)
    {
        ui::buttonStyle (store[i], "Store HIT " + juce::String (i + 1), "ui.stage.store." + juce::String (i + 1));
        ui::buttonStyle (recall[i], "HIT " + juce::String (i + 1), "ui.stage.recall." + juce::String (i + 1));
        addAndMakeVisible (store[i]);
        addAndMakeVisible (recall[i]);
    }
    talk.setClickingTogglesState (true);
    addAndMakeVisible (talk);
    addAndMakeVisible (bleep);
    addAndMakeVisible (status);
}

Editor::Impl::StageControls::~StageControls() = default;

void Editor::Impl::StageControls::paint (juce::Graphics& g)
{
    ui::surface (g, getLocalBounds().toFloat(), ui::blue(), 7.0f);
}

void Editor::Impl::StageControls::resized() {}

Editor::Impl::BrandLogo::BrandLogo()
{
    setComponentID ("ui.brand.logo");
    getProperties().set ("contextMenu", "Take a little break");
}

Editor::Impl::BrandLogo::~BrandLogo() = default;

void Editor::Impl::BrandLogo::mouseDown (const juce::MouseEvent& event)
{
    if (! event.mods.isPopupMenu())
        return;
    juce::PopupMenu menu;
    menu.addItem ("Take a little break", [safe = juce::Component::SafePointer<BrandLogo> (this)] {
        if (safe != nullptr && safe->onBreak)
            safe->onBreak();
    });
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this));
}

//==============================================================================
// The window's state

Editor::Impl::Impl (Editor& e, Processor& p, juce::File file)
    : editor (e), processor (p), skinFile (std::move (file)), skin (ui::skinOf (ui::detail::selectedSkin)),
      state (p.getInterfaceState()),
      pitchModule ("Pitch & Scale", ui::blue), vectorModule ("Vector Voice Morphing", ui::violet),
      voiceModule ("Voice & Formant", ui::violet), harmonyModule ("Harmony / Vocoder", ui::blue),
      characterModule ("Character & Creative", ui::amber), effectsModule ("Vocal FX Rack", ui::amber), pad (state),
      bank (state)
{
    const auto browserResult = processor.ensureBrowserPreferences();
    if (browserResult.failed())
        statusMessage = browserResult.getErrorMessage();

    compareSlot = { state, processor.snapshot(), processor.currentPresetName, processor.currentPresetUuid };
    lastGeneration = processor.interfaceGeneration.load (std::memory_order_acquire);

    home = std::make_unique<ui::ObsidianDashboard> (
        state, [this] (ui::Key key, float value) { edit (key, value); },
        [this] (float x, float y) {
            remember();
            state.set (ui::vectorX, x);
            state.set (ui::vectorY, y);
            processor.setInterfaceState (state);
            lastGeneration = processor.interfaceGeneration.load (std::memory_order_acquire);
            sync();
            editor.resized();
            editor.repaint();
        });
    editor.addAndMakeVisible (*home);
    home->toBack();

    workspace.setComponentID ("ui.workspace");
    viewport.setComponentID ("ui.viewport");
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (10);
    viewport.setViewedComponent (&workspace, false);
    editor.addChildComponent (viewport);

    editor.addAndMakeVisible (header);
    editor.addAndMakeVisible (logo);

    ui::buttonStyle (stopAudition, "Stop file audition", "ui.header.stop_audition");
    ui::buttonStyle (gameVoiceStudio, "Game Voice Studio", "ui.header.studio");
    editor.addChildComponent (stopAudition);
    editor.addAndMakeVisible (gameVoiceStudio);

    zoom.setComponentID ("ui.header.zoom");
    zoom.setName ("Window size");
    zoom.setTooltip ("Set window size. Fit to screen uses the current display.");
    for (const auto& option : scaleOptions)
        zoom.addItem (option.label, option.id);
    zoom.addSeparator();
    zoom.addItem ("Fit to screen", window::fitToScreenId);
    zoom.onChange = [this] { zoomSelected (zoom.getSelectedId()); };
    editor.addAndMakeVisible (zoom);

    analysis.setComponentID ("ui.pitch.analysis");
    analysis.setInterceptsMouseClicks (false, false);
    editor.addAndMakeVisible (analysis);
    editor.addAndMakeVisible (inputMeter);
    editor.addAndMakeVisible (outputMeter);

    bank.onChange = [this] (ui::Key key, float value) { edit (key, value); };
    bank.bind (mix, ui::masterMix);
    bank.bind (width, ui::masterWidth);
    bank.bind (vectorX, ui::vectorX);
    bank.bind (vectorY, ui::vectorY);
    for (auto* slider : { &mix, &width, &vectorX, &vectorY })
        workspace.addAndMakeVisible (*slider);

    auto& tree = processor.parameterTree;
    for (auto [slider, id] : { std::pair { &inputGain, "input.gain_db" }, std::pair { &outputGain, "output.gain_db" } })
    {
        slider->setComponentID (juce::String ("audio.") + id);
        workspace.addAndMakeVisible (*slider);
    }
    inputGainAttachment = std::make_unique<juce::SliderParameterAttachment> (*tree.getParameter ("input.gain_db"), inputGain);
    outputGainAttachment = std::make_unique<juce::SliderParameterAttachment> (*tree.getParameter ("output.gain_db"), outputGain);
    ui::buttonStyle (bypass, "Bypass", "audio.global.bypass");
    bypass.setClickingTogglesState (true);
    bypassAttachment = std::make_unique<juce::ButtonParameterAttachment> (*tree.getParameter ("global.bypass"), bypass);
    editor.addAndMakeVisible (bypass);

    spatialRack = std::make_unique<ui::SpatialRack> (
        state, [this] (ui::Key key, float value) { edit (key, value); },
        [this] (const ui::State& replacement) {
            remember();
            state = replacement;
            processor.setInterfaceState (state);
            lastGeneration = processor.interfaceGeneration.load (std::memory_order_acquire);
            sync();
            editor.resized();
            editor.repaint();
        });
    voiceLayers = std::make_unique<ui::VoiceLayerRack> (
        state, [this] (ui::Key key, float value) { edit (key, value); },
        [this] (const ui::State& replacement) {
            remember();
            state = replacement;
            processor.setInterfaceState (state);
            lastGeneration = processor.interfaceGeneration.load (std::memory_order_acquire);
            sync();
            editor.resized();
            editor.repaint();
        });

    skin = ui::skinOf (ui::detail::selectedSkin);
    animationsEnabled = ui::systemAnimationEnabled();
    sync();
}

Editor::Impl::~Impl()
{
    processor.talkActive.store (false, std::memory_order_release);
    processor.bleepActive.store (false, std::memory_order_release);
    processor.inputScope.homeVisualisationActive.store (false, std::memory_order_release);
    if (overlay != nullptr && overlay->isCurrentlyModal (false))
        overlay->exitModalState (0);
    viewport.setViewedComponent (nullptr, false);
}

double Editor::Impl::now() const { return environment().milliseconds(); }
bool Editor::Impl::showing() const { return environment().showing (editor); }
bool Editor::Impl::onScreen() const { return environment().onScreen (editor); }

int Editor::Impl::motionMode() const
{
    return animationsEnabled ? juce::jlimit (0, 2, (int) state[ui::appearanceMotion]) : 2;
}

void Editor::Impl::paint (juce::Graphics& g)
{
    const float v = state[ui::appearanceGlow];
    artwork.paint (g, animationTime, home != nullptr ? home->level : 0.0f, motionMode(), page == Page::home, haloTime,
                   glowOf (v));
    if (statusMessage.isNotEmpty())
        ui::text (g, statusMessage, { 16.0f, 770.0f, 330.0f, 20.0f }, 14.0f, ui::skinColour (6),
                  juce::Justification::centredLeft);
}

void Editor::Impl::layout()
{
    // Provisional placement until the canvas layout arrives with the header and pages.
    home->setBounds (0, 0, 1280, 800);
    viewport.setBounds (24, 177, 1232, 560);
    workspace.setSize (1222, 560);
    logo.setBounds (18, 0, 88, 84);
    header.setBounds (299, 18, 259, 50);
    zoom.setBounds (1120, 18, 136, 30);
    bypass.setBounds (1030, 18, 80, 30);
    gameVoiceStudio.setBounds (860, 18, 160, 30);
    stopAudition.setBounds (860, 54, 160, 30);
    analysis.setBounds (360, 760, 560, 24);
    inputMeter.setBounds (940, 766, 140, 12);
    outputMeter.setBounds (1100, 766, 140, 12);
}

void Editor::Impl::updateWindowLabel (float s)
{
    const auto label = window::windowLabel (s, customSize, processor.browserPreferences.fitToScreen,
                                            processor.browserPreferences.uiScale);
    zoom.changeItemText (window::fitToScreenId, label.fitText);
    if (label.selectedId != 0)
        zoom.setSelectedId (label.selectedId, juce::dontSendNotification);
    else
        zoom.setText (label.text, juce::dontSendNotification);
}

void Editor::Impl::zoomSelected (int id)
{
    if (id == 0)
        return;
    customSize = false;
    auto& preferences = processor.browserPreferences;
    preferences.fitToScreen = id == window::fitToScreenId;
    if (const auto scale = window::scaleOfItem (id))
        preferences.uiScale = *scale;
    scaleSaveDeadline = 0.0;
    saveScale();
    editor.refreshInterfaceScale();
}

void Editor::Impl::saveScale()
{
    ++scaleSaves;
    const auto result = processor.browserPreferences.save();
    if (result.failed())
        statusMessage = result.getErrorMessage();
}

void Editor::Impl::repaintCanvas (juce::Rectangle<float> region)
{
    const auto area = region.transformedBy (window::canvasTransform (editor.getWidth(), editor.getHeight()))
                          .getSmallestIntegerContainer();
    if (auto& observer = environment().repainted)
        observer (area);
    editor.repaint (area);
}

void Editor::Impl::remember()
{
    if (undoStack.size() >= undoLimit)
        undoStack.erase (undoStack.begin());
    undoStack.push_back ({ state, processor.snapshot(), processor.currentPresetName, processor.currentPresetUuid });
}

void Editor::Impl::edit (ui::Key key, float value)
{
    remember();
    state.set (key, value);
    processor.setInterfaceState (state);
    lastGeneration = processor.interfaceGeneration.load (std::memory_order_acquire);
    sync();
    editor.resized();
    editor.repaint();
}

void Editor::Impl::sync()
{
    ++syncCount;
    const float v = state[ui::appearanceGlow];
    const int m = motionMode();
    look.clock = now() / 1000.0;
    look.motion = m;
    look.glow = v / 100.0f;

    bank.sync();
    spatialRack->sync();
    voiceLayers->sync();
    if (home != nullptr)
    {
        home->setHaloFrame (haloTime, glowOf (v));
        home->sync();
    }

    updateAnalysis ({});

    pad.glow = v / 100.0f;
    pad.repaint();

    if (overlay != nullptr)
        overlay->sync();
}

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
    const float shown = std::isfinite (periodicity) ? juce::jlimit (0.0f, 1.0f, periodicity) : 0.0f;
    text << "    PERIODICITY " << (int) std::lround (shown * 100.0f) << "%";
    analysis.setText (text, juce::dontSendNotification);
}

void Editor::Impl::updateStageControls()
{
    stage.status.setText (stageStatus, juce::dontSendNotification);
}

void Editor::Impl::tick()
{
    // 1. A skin chosen in any window of the process.
    if (const auto selected = ui::skinOf (ui::detail::selectedSkin); selected != skin)
    {
        const auto previous = skin;
        skin = selected;
        look.refreshSkinColours();
        ui::refreshComponentSkin (editor, previous);
        editor.repaint();
    }

    // 2. The stage panel.
    if (stage.isShowing() || stage.talk.getToggleState())
        updateStageControls();

    const double ms = now();

    // 3. A pending scale save.
    if (scaleSaveDeadline > 0.0 && ms >= scaleSaveDeadline)
    {
        scaleSaveDeadline = 0.0;
        saveScale();
    }

    // 4.
    if (editor.getPeer() != nullptr)
        beenOnScreen = true;

    // 5. File audition and recording indications.
    stopAudition.setVisible (processor.filePlayer.state.load (std::memory_order_acquire) != 0
                             || processor.studioSession.loopAudition);
    gameVoiceStudio.setButtonText (processor.takeRecorder.busy() ? "Game Voice Studio / REC" : "Game Voice Studio");

    // 6. A state change from outside the window.
    if (processor.interfaceGeneration.load (std::memory_order_acquire) != lastGeneration)
    {
        state = processor.getInterfaceState();
        lastGeneration = processor.interfaceGeneration.load (std::memory_order_acquire);
        sync();
        editor.resized();
    }

    if (! showing())
    {
        // 8. A hidden window holds nothing the user cannot see.
        processor.bleepActive.store (false, std::memory_order_release);
        haloRunning = false;
        processor.inputScope.homeVisualisationActive.store (false, std::memory_order_release);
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

    // 7.1
    ++tickCount;
    if (tickCount % 15 == 0)
        editor.refreshInterfaceScale();
    if (tickCount % 30 == 0)
        animationsEnabled = ui::systemAnimationEnabled();

    const int m = motionMode();
    const float v = state[ui::appearanceGlow];
    const float g = glowOf (v);
    const bool overlayVisible = overlay != nullptr && overlay->isVisible();

    // 7.2
    if (overlay != nullptr && overlay->isVisible())
        overlay->sync();
    for (auto& embedded : embeddedPages)
        if (embedded != nullptr && embedded->isVisible())
            embedded->sync();
    if (multiPerson != nullptr && multiPerson->isVisible())
        multiPerson->refresh();

    // 7.3, 7.4
    updateAnalysis ({});
    const auto peaks = processor.meters.take();
    inputMeter.feed (peaks.input);
    outputMeter.feed (peaks.output);

    // 7.5
    processor.inputScope.homeVisualisationActive.store (page == Page::home && ! overlayVisible && m != 2,
                                                        std::memory_order_release);

    // 7.6
    const double seconds = ms / 1000.0;
    look.clock = seconds;
    look.motion = m;
    look.glow = v / 100.0f;

    // 7.7 The halo: a stall advances it by one frame's worth only.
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
        haloRunning = false;
    }

    // 7.8
    if (page == Page::home && home != nullptr)
        home->setHaloFrame (haloTime, g);

    // 7.9
    if (! overlayVisible)
    {
        animationTime = seconds;
        logo.advance (peaks.input, m, seconds);
        if (page == Page::home && home != nullptr)
            home->advance (processor.inputScope, peaks.input, seconds, m);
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

    // 7.10
    if (tickCount % 15 == 0)
        repaintCanvas (statusRegion);
}

//==============================================================================
// The window

Editor::Editor (Processor& processorToShow, juce::File skinPreferenceFile)
    : juce::AudioProcessorEditor (processorToShow)
{
    if (skinPreferenceFile == juce::File())
        skinPreferenceFile = ui::skinPreferenceFile();
    if (skinPreferenceFile != juce::File())
        ui::detail::selectedSkin = (std::int32_t) ui::skinOf ((int) ui::loadSkinPreference (skinPreferenceFile));

    impl = std::make_unique<Impl> (*this, processorToShow, skinPreferenceFile);
    // Read before the size limits apply: the first constrained resize stores its own scale.
    const float s = processorToShow.editorScale;

    // The look goes on after the children exist: JUCE tells no child added later.
    setLookAndFeel (&impl->look);
    setOpaque (true);
    setResizable (true, true);
    setResizeLimits (320, 200, 1920, 1200);
    if (auto* sizeLimits = getConstrainer())
        sizeLimits->setFixedAspectRatio (1.6);

    impl->applyingSize = true;
    setSize ((int) std::lround (s * canvasWidth), (int) std::lround (s * canvasHeight));
    impl->applyingSize = false;

    if (environment().vst3 (processorToShow) && ! processorToShow.startupShown)
    {
        startup = std::make_unique<ui::StartupScreen>();
        startup->onShown = [&processorToShow] { processorToShow.startupShown = true; };
        addAndMakeVisible (*startup);
        startup->setBounds (getLocalBounds());
        startup->toFront (false);
    }

    startTimerHz (30);
}

Editor::~Editor()
{
    stopTimer();
    if (impl->scaleSaveDeadline > 0.0)
    {
        impl->scaleSaveDeadline = 0.0;
        impl->saveScale();
    }
    setLookAndFeel (nullptr);
    impl.reset();
    startup.reset();
}

void Editor::paint (juce::Graphics& g)
{
    g.fillAll (ui::skinColour (0));
    g.addTransform (window::canvasTransform (getWidth(), getHeight()));
    impl->paint (g);
}

void Editor::resized()
{
    const float s = window::canvasScale (getWidth(), getHeight());
    if (! (s > 0.0f) || impl == nullptr)
        return;

    auto& p = impl->processor;
    const bool changed = getWidth() != impl->lastWidth || getHeight() != impl->lastHeight;
    if (! impl->applyingSize && (impl->lastWidth != 0 || impl->lastHeight != 0) && changed)
    {
        // The user dragged the window to a size of their own.
        impl->customSize = true;
        if (impl->onScreen())
        {
            p.browserPreferences.fitToScreen = false;
            p.browserPreferences.uiScale = juce::jlimit (0.5f, 1.5f, s);
            impl->scaleSaveDeadline = impl->now() + 550.0;
        }
    }

    impl->lastWidth = getWidth();
    impl->lastHeight = getHeight();
    impl->layout();
    p.editorScale = s;
    impl->updateWindowLabel (s);

    const auto transform = window::canvasTransform (getWidth(), getHeight());
    for (auto* child : getChildren())
    {
        if (child == startup.get())
            child->setBounds (getLocalBounds());
        else if (dynamic_cast<juce::ResizableCornerComponent*> (child) == nullptr)
            child->setTransform (transform);
    }
}

void Editor::setScaleFactor (float newScale)
{
    if (impl != nullptr)
        impl->applyingSize = true;
    juce::AudioProcessorEditor::setScaleFactor (newScale);
    if (impl != nullptr)
        impl->applyingSize = false;
    refreshInterfaceScale();
}

void Editor::refreshInterfaceScale()
{
    if (impl == nullptr)
        return;

    window::Geometry geometry;
    auto* peer = getPeer();
    geometry.hasPeer = peer != nullptr;
    geometry.resizeCallback = resizeRequest != nullptr;
    geometry.editorSize = { getWidth(), getHeight() };

    if (peer != nullptr)
    {
        const auto& displays = juce::Desktop::getInstance().getDisplays();
        const auto* display = displays.getDisplayForRect (getScreenBounds());
        if (display == nullptr)
            display = displays.getPrimaryDisplay();

        const auto measure = [] (const juce::Component& c) {
            const auto origin = c.localPointToGlobal (juce::Point<float>());
            return juce::Point<float> (origin.getDistanceFrom (c.localPointToGlobal (juce::Point<float> (128.0f, 0.0f))) / 128.0f,
                                       origin.getDistanceFrom (c.localPointToGlobal (juce::Point<float> (0.0f, 128.0f))) / 128.0f);
        };

        if (display != nullptr)
        {
            geometry.hasDisplay = true;
            geometry.userArea = display->userArea;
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
    sizeFlags.onScreen = impl->onScreen();
    sizeFlags.hasPeer = peer != nullptr;
    sizeFlags.interfaceScale = impl->processor.browserPreferences.uiScale;

    const auto target = window::targetSize (m, { getWidth(), getHeight() }, sizeFlags);
    if (! target.has_value())
    {
        impl->updateWindowLabel (window::canvasScale (getWidth(), getHeight()));
        return;
    }

    impl->applyingSize = true;
    if (resizeRequest)
        resizeRequest (target->x, target->y);
    else
        setSize (target->x, target->y);
    impl->applyingSize = false;
}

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
