#include "pages/Overlay.h"

#include "core/ControlRegistry.h"
#include "core/Processor.h"
#include "editor/Controls.h"
#include "game/BreakGame.h"
#include "studio/FileStudio.h"

#include <array>
#include <optional>
#include <vector>

namespace talvery::ui
{
namespace
{
    // Status texts change only when their words do: no repaint on an idle tick.
    void setIfChanged (juce::Label& label, const juce::String& text)
    {
        if (label.getText() != text)
            label.setText (text, juce::dontSendNotification);
    }

    void setIfChanged (juce::Button& button, const juce::String& text)
    {
        if (button.getButtonText() != text)
            button.setButtonText (text);
    }

    struct KindInfo
    {
        int width, height;
        const char* title;
    };

    // Panel size and title by kind 1-11; any other kind is the sound design page.
    constexpr std::array<KindInfo, 11> kinds { {
        { 1140, 800, "Preset Browser" },
        { 740, 680, "Application settings" },
        { 740, 470, "Modulation & MIDI assignments" },
        { 740, 820, "Sound Design: Vocoder / Radio / Liquid" },
        { 740, 820, "Vocal Tools & Pitch Monitor" },
        { 740, 520, "Noise Reduction" },
        { 740, 800, "Take a little break" },
        { 740, 880, "Radio Scene FX" },
        { 740, 520, "Voice Performance" },
        { 740, 820, "Creative Lab / Digital / Orbital / Aftervoice" },
        { 1000, 800, "Game Voice Studio / Recorder" },
    } };

    const KindInfo& infoOf (Overlay::Kind kind) noexcept
    {
        const int k = (int) kind;
        return kinds[(std::size_t) (k >= 1 && k <= 11 ? k - 1 : 3)];
    }

    // Page builders place controls on a page of this many design units; x and
    // width scale to the real width, y and height never do.
    constexpr int designWidth = 740;

    // The settings page's group boxes, in design coordinates.
    struct GroupBox
    {
        const char* title;
        int x, y, width, height;
    };

    constexpr std::array<GroupBox, 4> settingsGroups { {
        { "Audio processing", 24, 90, 692, 240 },
        { "Appearance", 24, 344, 340, 215 },
        { "Tuning & Vector", 376, 344, 340, 215 },
        { "Restore defaults", 24, 574, 692, 89 },
    } };

    const char* const carrierTooltip =
        "Not used by this carrier mode. Choose a pitched drone/tone-burst model for pitch controls; disable Follow "
        "voice to set a fixed note.";

    juce::String nameOf (Key key) { return juce::String::fromUTF8 (spec (key).name); }

    // The radio-scene preview player until its page exists: it never plays.
    struct RadioPreview
    {
        bool playing = false;
        void close() noexcept {}
    };
} // namespace

//==============================================================================
class Overlay::Impl
{
public:
    using Rect = juce::Rectangle<int>;

    Impl (Overlay& host, Kind k, int voiceLane, State& s, Processor& p, EditCallback change,
          std::function<void (int)> recipe, std::function<void()> close, std::function<void (Section)> reset,
          std::function<void (int)> toolPreset, std::function<void (const Preset&)> userPreset)
        : owner (host), kind (k), lane (voiceLane), state (s), processor (p), onLoadRecipe (std::move (recipe)),
          onLoadPreset (std::move (userPreset)), onClose (std::move (close)), onReset (std::move (reset)),
          onToolPreset (std::move (toolPreset)), onChange (std::move (change)), bank (s)
    {
        bank.onChange = onChange;
    }

    void build (int factoryIndex);

    //==========================================================================
    // Builders: every widget is owned by the bank, parented to the overlay and
    // placed with its design rectangle.
    template <typename Control, typename... Arguments>
    Control& make (Rect design, Arguments&&... arguments)
    {
        auto& made = bank.make<Control> (owner, std::forward<Arguments> (arguments)...);
        place (made, design);
        return made;
    }

    void place (juce::Component& c, Rect design) { placements.push_back ({ &c, design }); }

    juce::Label& label (const juce::String& text, Rect design, bool heading);
    ParameterSlider& slider (Key key, Rect design);
    Choice& choice (Key key, const juce::StringArray& itemTexts, Rect design);
    juce::TextButton& resetButton (const juce::String& text, const juce::String& id, Section section, Rect design);
    juce::ToggleButton& toggle (Key key, Rect design, const juce::String& text = {});

    //==========================================================================
    // Pages
    void settings();
    void updateProcessing();
    void selectSkinFromChoice();
    void showSelectedSkin();
    void noiseControls (int offset);
    void learnNoise();
    void updateNoise();
    void updateCarrierControls();

    // Hosted components: the preset browser (kind 1), the file studio (kind 11)
    // and the game (kind 7).
    void buildPresetBrowser (int factoryIndex);
    void buildFileStudio();
    void buildGame();
    void syncPresetBrowser();
    void toggleGameFullscreen();

    // True once the kind's page is built; an unbuilt page shows its title.
    bool hasPage() const noexcept;
    juce::Component* hostedComponent() const noexcept;
    bool scrolling() const noexcept;
    int contentHeight() const noexcept;
    void layOut();
    void placeIn (int originX, int originY, int width, int yShift);
    void paintModal (juce::Graphics& g);
    void stopAudition();
    void sync();

    Overlay& owner;
    const Kind kind;
    const int lane;
    bool embedded = false;
    State& state;
    Processor& processor;
    std::function<void (int)> onLoadRecipe;
    std::function<void (const Preset&)> onLoadPreset;
    std::function<void()> onClose;
    std::function<void (Section)> onReset;
    std::function<void (int)> onToolPreset;

    // Noise section
    bool noiseLearnPending = false;
    std::uint64_t noiseLearnBaseline = 0;
    juce::TextButton* learnButton = nullptr;
    juce::Label* noiseStatus = nullptr;

    // The published words the status texts show, so an idle tick rebuilds no text.
    struct NoiseWords
    {
        int state;
        float progress, reductionDb;
        bool ready;
        bool operator== (const NoiseWords&) const = default;
    };
    std::optional<NoiseWords> shownNoise;

    RadioPreview preview;

    // Vocal tools: the 1 s reference tone
    bool referencePlaying = false;
    juce::TextButton* referenceButton = nullptr;

    EditCallback onChange;
    WidgetBank bank;
    juce::Component content;
    juce::Viewport viewport;
    juce::Component::SafePointer<juce::Component> stageControls;
    juce::TextButton closeButton;

    // Settings page
    juce::Label* processingStatus = nullptr;
    juce::Label* skinHint = nullptr;
    Choice* skinChoice = nullptr;

    struct ProcessingWords
    {
        bool failed;
        double rate;
        bool pending;
        std::int32_t applied;
        bool multiPerson;
        int latency, block;
        bool operator== (const ProcessingWords&) const = default;
    };
    std::optional<ProcessingWords> shownProcessing;

    Rect panel;

    struct Placement
    {
        juce::Component* component;
        Rect design;
    };
    std::vector<Placement> placements;

    struct CarrierControl
    {
        Key key;
        juce::Component* component;
    };
    std::vector<CarrierControl> carrierControls;

    std::unique_ptr<juce::Component> presetBrowser;
    std::unique_ptr<FileStudio> fileStudio;
    std::unique_ptr<BreakGame> game;
    std::unique_ptr<GameFullscreenWindow> fullscreenWindow;
    bool gameFullscreen = false;
};

//==============================================================================
void Overlay::Impl::build (int factoryIndex)
{
    // 2
    owner.setComponentID ("ui.overlay");
    owner.setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    owner.setWantsKeyboardFocus (true);
    buttonStyle (closeButton, "Close", "ui.dialog.close");
    closeButton.onClick = [this] {
        if (onClose)
            onClose();
    };
    owner.addAndMakeVisible (closeButton);

    // 3
    switch ((int) kind)
    {
        case (int) Kind::presetBrowser: buildPresetBrowser (factoryIndex); break;
        case (int) Kind::fileStudio: buildFileStudio(); break;
        case (int) Kind::game: buildGame(); break;
        case (int) Kind::settings: settings(); break;
        case (int) Kind::noiseReduction: noiseControls (105); break;
        case (int) Kind::modulation:
        case (int) Kind::performance: break;
        default: break;
    }

    if (scrolling())
    {
        viewport.setComponentID ("ui.tools.viewport");
        viewport.setViewedComponent (&content, false);
        viewport.setScrollBarsShown (true, false);
        owner.addAndMakeVisible (viewport);
        for (const auto& p : placements)
            content.addChildComponent (p.component);
    }

    // 5
    bank.sync();
    updateCarrierControls();
}

void Overlay::Impl::buildPresetBrowser (int)
{
    // The preset browser (main, or per voice with `lane`) is built here and added as a visible child.
}

void Overlay::Impl::buildFileStudio()
{
    fileStudio = std::make_unique<FileStudio> (processor, juce::File());
    owner.addAndMakeVisible (*fileStudio);
}

void Overlay::Impl::syncPresetBrowser()
{
    // The main browser's animation clock and mode are handed over here.
}

void Overlay::Impl::buildGame()
{
    // The game keeps the keys: the Close button takes no focus.
    closeButton.setWantsKeyboardFocus (false);
    closeButton.setMouseClickGrabsKeyboardFocus (false);
    const bool animate = (int) state[appearanceMotion] == 0 && systemAnimationEnabled();
    game = std::make_unique<BreakGame> (animate);
    owner.addAndMakeVisible (*game);

    // Posted, never run inside the game's key handler; a request that arrives
    // after the overlay is gone does nothing.
    juce::Component::SafePointer<Overlay> weak (&owner);
    game->toggleFullscreen = [weak] {
        juce::MessageManager::callAsync ([weak] {
            if (weak != nullptr)
                weak->impl->toggleGameFullscreen();
        });
    };
}

bool Overlay::Impl::hasPage() const noexcept
{
    switch ((int) kind)
    {
        case (int) Kind::settings:
        case (int) Kind::noiseReduction: return true;
        default: return hostedComponent() != nullptr;
    }
}

juce::Component* Overlay::Impl::hostedComponent() const noexcept
{
    if (presetBrowser != nullptr)
        return presetBrowser.get();
    if (fileStudio != nullptr)
        return fileStudio.get();
    return game.get();
}

bool Overlay::Impl::scrolling() const noexcept
{
    switch ((int) kind)
    {
        case (int) Kind::presetBrowser:
        case (int) Kind::settings:
        case (int) Kind::modulation:
        case (int) Kind::noiseReduction:
        case (int) Kind::game:
        case (int) Kind::performance:
        case (int) Kind::fileStudio: return false;
        default: return true;
    }
}

int Overlay::Impl::contentHeight() const noexcept
{
    switch ((int) kind)
    {
        case (int) Kind::radioScene: return 779;
        case (int) Kind::creativeLab: return 1244;
        case (int) Kind::vocalTools:
        {
            int lowest = 0;
            for (const auto& p : placements)
                lowest = std::max (lowest, p.design.getBottom());
            return lowest + 44;
        }
        default: return 2784;
    }
}

//==============================================================================
juce::Label& Overlay::Impl::label (const juce::String& text, Rect design, bool heading)
{
    auto& made = make<juce::Label> (design);
    made.setText (text, juce::dontSendNotification);
    made.setFont (font (heading ? 16.0f : 12.0f, heading));
    made.setColour (juce::Label::textColourId, skinColour (heading ? 5 : 6));
    return made;
}

ParameterSlider& Overlay::Impl::slider (Key key, Rect design)
{
    label (nameOf (key), design.withHeight (18), false);
    auto& made = bank.line (owner, key);
    place (made, { design.getX(), design.getY() + 21, design.getWidth(), std::max (design.getHeight() - 21, 0) });
    if ((key >= vocoderDroneRoot && key <= vocoderDroneNoise) || key == carrierPulseFormant)
        carrierControls.push_back ({ key, &made });
    return made;
}

Choice& Overlay::Impl::choice (Key key, const juce::StringArray& itemTexts, Rect design)
{
    auto& made = bank.choice (owner, key, itemTexts);
    place (made, design);
    return made;
}

juce::TextButton& Overlay::Impl::resetButton (const juce::String& text, const juce::String& id, Section section,
                                              Rect design)
{
    auto& made = make<juce::TextButton> (design);
    buttonStyle (made, text, id);
    made.onClick = [this, section] {
        // A pending noise measurement ends with the profile it would replace.
        if (section == Section::noise)
            noiseLearnPending = false;
        if (onReset)
            onReset (section);
    };
    return made;
}

juce::ToggleButton& Overlay::Impl::toggle (Key key, Rect design, const juce::String& text)
{
    auto& made = make<juce::ToggleButton> (design, text.isEmpty() ? nameOf (key) : text);
    bank.bind (made, key);
    return made;
}

//==============================================================================
void Overlay::Impl::updateCarrierControls()
{
    if (carrierControls.empty())
        return;
    const int style = (int) state[vocoderCarrierStyle];
    const int model = (int) state[carrierModel];
    const bool follow = state[carrierFollowVoice] >= 0.5f;
    static const juce::String unused (carrierTooltip);

    for (const auto& c : carrierControls)
    {
        bool enabled = true;
        if (c.key == vocoderDroneRoot)
            enabled = (model >= 1 || style >= 2) && ! follow;
        else if (c.key == vocoderDroneInterval)
            enabled = model == 0 && style >= 2;
        else if (c.key == vocoderDroneMotion)
            enabled = model == 0 && style == 2;
        else if (c.key == vocoderDroneNoise)
            enabled = model == 0 && (style == 2 || style == 3);
        else if (c.key == carrierPulseFormant)
            enabled = model >= 1;
        c.component->setEnabled (enabled);
        if (auto* tip = dynamic_cast<juce::SettableTooltipClient*> (c.component))
            tip->setTooltip (enabled ? juce::String() : unused);
    }
}

//==============================================================================
void Overlay::Impl::settings()
{
    for (const auto& box : settingsGroups)
        label (box.title, { box.x + 12, box.y + 7, std::max (box.width - 24, 0), 27 }, true);

    choice (engineLatencyMode, items ({ "Studio", "Live / 20 ms base" }), { 39, 130, 320, 45 });
    choice (engineDetailMode, items ({ "Legacy", "Refined" }), { 379, 130, 320, 45 });
    choice (enginePitchMethod, items ({ "Pulse - Studio 60 ms", "Smooth - selected Studio window" }),
            { 39, 184, 320, 45 });
    choice (engineStudioWindow, items ({ "Deep / 120 ms", "Balanced / 60 ms", "Fast / 40 ms" }),
            { 379, 184, 320, 45 });
    label ("Live uses Pulse. With Smooth, shorter Studio windows lower latency and reduce low-pitch precision.",
           { 36, 237, 665, 21 }, false);
    label ("Switching processing mode briefly mutes audio and releases held notes.", { 36, 258, 665, 21 }, false);

    processingStatus = &make<juce::Label> (Rect { 36, 284, 665, 42 });
    processingStatus->setComponentID ("ui.settings.processing_status");
    processingStatus->setFont (font (15.0f, true));
    processingStatus->setColour (juce::Label::textColourId, skinColour (7));

    juce::StringArray skinNames;
    for (const auto& palette : skinPalettes)
        skinNames.add (juce::String::fromUTF8 (palette.name));
    skinChoice = &make<Choice> (Rect { 39, 383, 310, 45 }, "Skin", skinNames, "ui.appearance.skin");
    skinChoice->menu.setTooltip ("Choose the appearance used by Talvery.");

    skinHint = &make<juce::Label> (Rect { 39, 532, 310, 22 });
    skinHint->setFont (font (11.0f, false));
    skinHint->setColour (juce::Label::textColourId, skinColour (9));

    choice (appearanceMotion, items ({ "Ambient", "Interaction only", "Off" }), { 39, 431, 310, 45 });
    slider (appearanceGlow, { 39, 479, 310, 52 });
    slider (tuningA4, { 391, 384, 310, 52 });
    toggle (vectorLevelComp, { 391, 447, 310, 28 }, "Vector level compensation");
    resetButton ("Reset settings", "ui.reset.settings", Section::settings, { 39, 616, 153, 30 });
    resetButton ("Reset MIDI preferences", "ui.reset.midi", Section::midi, { 202, 616, 192, 30 });

    skinChoice->menu.onChange = [this] { selectSkinFromChoice(); };
    showSelectedSkin();

    updateProcessing();
}

void Overlay::Impl::selectSkinFromChoice()
{
    const int id = skinChoice->menu.getSelectedId();
    if (id < 1 || id > skinCount || ! owner.onSelectSkin)
        return;
    const auto result = owner.onSelectSkin (skinOf (id - 1));
    // A failure stays under the choice until the next skin change.
    skinHint->setText (result.getErrorMessage(), juce::dontSendNotification);
    showSelectedSkin();
}

void Overlay::Impl::showSelectedSkin()
{
    // The skin actually in use, whatever the user last picked.
    if (skinChoice != nullptr)
        skinChoice->menu.setSelectedId ((int) skinOf (detail::selectedSkin) + 1, juce::dontSendNotification);
}

void Overlay::Impl::updateProcessing()
{
    if (processingStatus == nullptr)
        return;

    const ProcessingWords words { processor.processingSetupFailed(),
                                  processor.hostSampleRate.load (std::memory_order_acquire),
                                  processor.processingModePending(),
                                  processor.appliedConfiguration.load (std::memory_order_acquire),
                                  processor.multiPersonActive.load (std::memory_order_acquire),
                                  processor.getLatencySamples(),
                                  processor.hostBlockSize.load (std::memory_order_acquire) };
    // An idle tick with the same words builds no text.
    if (shownProcessing == words)
        return;
    shownProcessing = words;

    juce::String status;
    const double rate = words.rate;
    if (words.failed)
        status = "Audio setup failed. Restart audio or reload the plug-in.";
    else if (rate <= 0.0)
        status = "Audio engine idle";
    else if (words.pending)
        status = "Applying processing configuration...";
    else
    {
        const auto applied = words.applied;
        const char* mode = words.multiPerson ? "Multi-Person Scene (Live)" : (applied & 1) != 0 ? "Live" : "Studio";
        const int samples = words.latency;
        status << mode << "   /   Plug-in latency " << juce::String ((double) samples * 1000.0 / rate, 1) << " ms ("
               << samples << " samples)   /   Peak guard " << ((applied & 2) != 0 ? "on" : "off") << "\n"
               << juce::String (rate / 1000.0, 1) << " kHz   /   Host block up to "
               << words.block << " samples";
    }
    setIfChanged (*processingStatus, status);
}

//==============================================================================
void Overlay::Impl::noiseControls (int o)
{
    toggle (inputNoiseEnabled, { 24, o, 330, 28 });
    resetButton ("Reset NR + clear profile", "ui.reset.noise", Section::noise, { 454, o, 250, 28 });
    slider (inputNoiseAmount, { 24, o + 45, 330, 52 });
    slider (inputNoiseSensitivity, { 374, o + 45, 330, 52 });

    learnButton = &make<juce::TextButton> (Rect { 24, o + 116, 330, 34 });
    buttonStyle (*learnButton, "Learn noise (1 second)", "ui.noise.learn");
    learnButton->onClick = [this] { learnNoise(); };

    noiseStatus = &make<juce::Label> (Rect { 374, o + 107, 330, 72 });
    noiseStatus->setComponentID ("ui.noise.status");
    noiseStatus->setFont (font (12.0f, false));
    noiseStatus->setColour (juce::Label::textColourId, skinColour (9));

    label ("Measure the background WITHOUT speaking or singing.\n"
           "Use the active host input; this button never opens a microphone.\n"
           "The measured profile is saved with the session, before Input Gain.\n"
           "ON adds FFT latency (10.7 ms at 48 kHz). ON/OFF briefly mutes audio.",
           { 24, o + 192, 680, 78 }, false);
    label ("Start around 9-12 dB. Strong reduction can colour consonants.\n"
           "Re-learn after changing microphone, room or hardware gain.\n"
           "NR does not remove another voice or repair clipped audio.",
           { 24, o + 278, 680, 65 }, false);

    updateNoise();
}

void Overlay::Impl::learnNoise()
{
    // A click while waiting for audio or while measuring cancels.
    const bool cancel = noiseLearnPending || processor.noiseLearnState.load() == 1;
    noiseLearnPending = ! cancel;
    noiseLearnBaseline = processor.blockCounter.load (std::memory_order_acquire);
    processor.sendNoiseCommand (cancel ? 2 : 1);
    shownNoise.reset();
    noiseStatus->setText (cancel ? "Measurement cancelled"
                                 : "Waiting for audio: leave only background noise for 1 second.",
                          juce::dontSendNotification);
}

void Overlay::Impl::updateNoise()
{
    if (noiseStatus == nullptr)
        return;


    static const juce::String waitingButton ("Waiting for audio - click to cancel");
    static const juce::String waitingStatus ("Waiting for audio. Start DAW playback or manually enable Standalone "
                                             "monitoring. Leave only background noise.");
    static const juce::String measuringButton ("Measuring... click to cancel");
    static const juce::String learnText ("Learn noise (1 second)");

    if (noiseLearnPending)
    {
        if (processor.blockCounter.load (std::memory_order_acquire) == noiseLearnBaseline)
        {
            setIfChanged (*learnButton, waitingButton);
            setIfChanged (*noiseStatus, waitingStatus);
            shownNoise.reset();
            return;
        }
        noiseLearnPending = false;
    }

    const int s = processor.noiseLearnState.load (std::memory_order_acquire);
    setIfChanged (*learnButton, s == 1 ? measuringButton : learnText);

    // An idle tick with the same words builds no text.
    const NoiseWords words { s, processor.noiseLearnProgress.load (std::memory_order_acquire),
                             processor.noiseReductionDb.load (std::memory_order_acquire),
                             state[privateNoiseReady] > 0.5f };
    if (shownNoise == words)
        return;
    shownNoise = words;

    juce::String status;
    switch (s)
    {
        case 1:
            status << "Measuring noise: " << juce::String (words.progress * 100.0f) << "%";
            break;
        case 5: status = "Measurement cancelled. Previous profile kept."; break;
        case 4: status = "Input too loud. Measure noise without speech; previous profile kept."; break;
        case 3: status = "No measurable noise. Previous profile kept."; break;
        default:
            status = words.ready ? "Measured profile ready" : "No profile yet - measure background noise";
            break;
    }
    status << "\nReduction: " << juce::String (words.reductionDb, 1) << " dB";
    setIfChanged (*noiseStatus, status);
}

//==============================================================================
void Overlay::Impl::sync()
{
    // 1
    syncPresetBrowser();
    // 2, 3
    bank.sync();
    updateCarrierControls();
    // 4
    showSelectedSkin();
    // 5
    updateProcessing();
    updateNoise();
}

void Overlay::Impl::stopAudition()
{
    // 1 The vocal tools' reference tone.
    if (referencePlaying)
    {
        preview.close();
        referencePlaying = false;
        if (referenceButton != nullptr)
            referenceButton->setButtonText ("Play A4");
    }
    // 2 A hosted file studio.
    if (fileStudio != nullptr)
        fileStudio->stopPlayback();
    // 3 The radio-scene preview.
    if (preview.playing)
    {
        preview.close();
        preview.playing = false;
    }
}

//==============================================================================
void Overlay::Impl::placeIn (int originX, int originY, int width, int yShift)
{
    for (const auto& p : placements)
    {
        const auto& d = p.design;
        p.component->setBounds (originX + d.getX() * width / designWidth, originY + d.getY() - yShift,
                                d.getWidth() * width / designWidth, d.getHeight());
    }
}

void Overlay::Impl::layOut()
{
    const auto bounds = owner.getLocalBounds();
    if (embedded)
    {
        // 1-4
        panel = bounds;
        closeButton.setVisible (false);
        if (fileStudio != nullptr)
            fileStudio->setBounds (bounds);
        if (scrolling())
        {
            viewport.setBounds (bounds);
            const int w = owner.getWidth() - viewport.getScrollBarThickness();
            content.setSize (w, contentHeight());
            placeIn (0, 0, w, 0);
        }
        else
        {
            // The 80 px of the missing header are removed.
            placeIn (0, 0, owner.getWidth(), 80);
        }
        return;
    }

    // 1
    const auto& info = infoOf (kind);
    const bool adopted = kind == Kind::performance && stageControls != nullptr;
    const int w = std::min (bounds.getWidth() - 36, info.width);
    const int h = std::min (bounds.getHeight() - 36, adopted ? 250 : info.height);
    const int x = bounds.getX() + bounds.getWidth() / 2 - w / 2;
    const int y = bounds.getY() + bounds.getHeight() / 2 - h / 2;
    panel = { x, y, w, h };
    // 2
    closeButton.setBounds (x + w - 85, y + 27, 62, 27);

    auto* hosted = hostedComponent();
    if (adopted)
    {
        // 3
        stageControls->setBounds (x + 24, y + 86, std::max (w - 48, 0), std::max (h - 48, 62) - 62);
    }
    else if (hosted != nullptr)
    {
        // 4 While the game is in its full-screen window it is not laid out here.
        if (! (hosted == game.get() && gameFullscreen))
            hosted->setBounds (x + 24, y + 82, std::max (w - 48, 0), std::max (h - 48, 58) - 58);
    }
    else if (scrolling())
    {
        // 5
        viewport.setBounds (x, y + 79, w, h - 92);
        const int contentWidth = w - viewport.getScrollBarThickness();
        content.setSize (contentWidth, contentHeight());
        placeIn (0, 0, contentWidth, 0);
    }
    else
    {
        // 6
        const float s = (float) w / (float) designWidth;
        for (const auto& p : placements)
        {
            const auto& d = p.design;
            p.component->setBounds (x + (int) (s * (float) d.getX()), y + d.getY(), (int) (s * (float) d.getWidth()),
                                    d.getHeight());
        }
    }
}

void Overlay::Impl::paintModal (juce::Graphics& g)
{
    const auto p = panel.toFloat();
    // 1, 2
    g.fillAll (juce::Colours::black.withAlpha (0.67f));
    surface (g, p, blue(), 10.0f);
    if (kind == Kind::game)
    {
        // 3
        g.setColour (juce::Colour (0xFF0E131Au));
        g.fillRoundedRectangle (p, 10.0f);
        g.setColour (juce::Colour (0xFF304252u));
        g.drawRoundedRectangle (p.reduced (0.5f), 10.0f, 1.0f);
    }
    else
    {
        // 4
        g.setGradientFill (juce::ColourGradient (skinColour (2).brighter (0.1f), p.getX(), p.getY(), skinColour (1),
                                                 p.getRight(), p.getBottom(), false));
        g.fillRoundedRectangle (p.withHeight (72.0f), 9.0f);
    }

    // 5, 6
    const float textWidth = p.getWidth() - 140.0f;
    if (kind != Kind::settings)
        text (g, "FENWOOD MARK HOUSE & TONE MILL", { p.getX() + 24.0f, p.getY() + 12.0f, textWidth, 15.0f }, 10.0f,
              skinColour (6), juce::Justification::centredLeft);
    const float titleY = p.getY() + (kind == Kind::settings ? 24.0f : 32.0f);
    text (g, owner.title(), { p.getX() + 24.0f, titleY, textWidth, 28.0f }, 21.0f, skinColour (5),
          juce::Justification::centredLeft);

    // 7
    if (kind == Kind::settings)
    {
        const float s = p.getWidth() / (float) designWidth;
        for (const auto& box : settingsGroups)
        {
            const juce::Rectangle<float> r { p.getX() + (float) box.x * s, p.getY() + (float) box.y,
                                             (float) box.width * s, (float) box.height };
            g.setColour (skinColour (3).withAlpha (0.55f));
            g.fillRoundedRectangle (r, 6.0f);
            g.setColour (skinColour (4).withAlpha (0.75f));
            g.drawRoundedRectangle (r.reduced (0.5f), 6.0f, 1.0f);
        }
    }
}

//==============================================================================
void Overlay::Impl::toggleGameFullscreen()
{
    if (game == nullptr)
        return;

    // 1
    juce::Component::SafePointer<juce::Component> focused (juce::Component::getCurrentlyFocusedComponent());
    game->hostMoving = true;

    if (fullscreenWindow != nullptr)
    {
        // 2
        fullscreenWindow->clearContentComponent();
        fullscreenWindow->setLookAndFeel (nullptr);
        owner.addAndMakeVisible (*game);
        fullscreenWindow.reset();
        gameFullscreen = false;
        game->setFullscreenPresentation (false);
        layOut();
    }
    else
    {
        // 3
        gameFullscreen = true;
        fullscreenWindow = std::make_unique<GameFullscreenWindow>();
        fullscreenWindow->setLookAndFeel (&owner.getLookAndFeel());
        fullscreenWindow->onCloseRequest = game->toggleFullscreen;
        fullscreenWindow->setContentNonOwned (game.get(), false);

        const auto screenBounds = owner.getScreenBounds();
        const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (screenBounds);
        const auto area = display != nullptr && display->totalArea.intersects (screenBounds) ? display->totalArea
                                                                                             : screenBounds;
        fullscreenWindow->setBounds (area);
        fullscreenWindow->setVisible (true);
        fullscreenWindow->setFullScreen (true);
        fullscreenWindow->setBounds (area);
        fullscreenWindow->toFront (true);
        game->setFullscreenPresentation (true);
    }

    // 4
    if (focused != nullptr && (focused == game.get() || game->isParentOf (focused)) && focused->isShowing())
        focused->grabKeyboardFocus();
    else if (game->isShowing())
        game->grabKeyboardFocus();
    game->hostMoving = false;
}

//==============================================================================
Overlay::Overlay (Kind k, State& s, Processor& p, EditCallback edit, std::function<void (int)> recipe,
                  std::function<void()> close, std::function<void (Section)> reset,
                  std::function<void (int)> toolPreset, std::function<void (const Preset&)> userPreset)
    : kind (k), impl (std::make_unique<Impl> (*this, k, -1, s, p, std::move (edit), std::move (recipe),
                                              std::move (close), std::move (reset), std::move (toolPreset),
                                              std::move (userPreset)))
{
    impl->build (-1);
}

Overlay::Overlay (State& s, Processor& p, int voiceLane, int index, std::function<void (int)> pick,
                  std::function<void()> close)
    : kind (Kind::presetBrowser),
      impl (std::make_unique<Impl> (*this, Kind::presetBrowser, voiceLane, s, p, nullptr, std::move (pick),
                                    std::move (close), nullptr, nullptr, nullptr))
{
    impl->build (index);
}

Overlay::~Overlay()
{
    if (isCurrentlyModal (false))
        exitModalState (0);
    impl.reset();
    onSelectSkin = nullptr;
}

juce::String Overlay::title() const
{
    if (kind == Kind::presetBrowser && impl->lane >= 0)
        return "Preset Browser / Voice " + juce::String (impl->lane + 1);
    if (kind == Kind::performance && impl->stageControls != nullptr)
        return "Stage Performance";
    return infoOf (kind).title;
}

juce::Rectangle<int> Overlay::panelBounds() const noexcept { return impl->panel; }

bool Overlay::isEmbedded() const noexcept { return impl->embedded; }

void Overlay::setEmbeddedPage (bool shouldEmbed)
{
    impl->embedded = shouldEmbed;
    impl->closeButton.setVisible (! shouldEmbed);
    setComponentID (shouldEmbed ? "ui.page." + juce::String ((int) kind) : juce::String ("ui.overlay"));
    resized();
    repaint();
}

void Overlay::setStageControls (juce::Component& controls)
{
    if (kind != Kind::performance)
        return;
    impl->stageControls = &controls;
    for (const auto& p : impl->placements)
        p.component->setVisible (false);
    addAndMakeVisible (controls);
    resized();
    repaint();
}

void Overlay::focusContent()
{
    if (isShowing())
        grabKeyboardFocus();
}

void Overlay::stopAudition()
{
    ++stopAuditionCount;
    impl->stopAudition();
}

void Overlay::sync()
{
    ++syncCount;
    impl->sync();
}

bool Overlay::keyPressed (const juce::KeyPress& key)
{
    if (impl->game != nullptr && impl->game->keyPressed (key))
        return true;
    if (key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        requestClose();
        return true;
    }
    return false;
}

void Overlay::visibilityChanged()
{
    // A page that stops showing stops its sounds; the file studio's playback survives a page switch.
    if (! isShowing() && ! (impl->embedded && impl->fileStudio != nullptr))
        stopAudition();
}

void Overlay::resized() { impl->layOut(); }

void Overlay::paint (juce::Graphics& g)
{
    if (! impl->embedded)
    {
        impl->paintModal (g);
        return;
    }
    if (impl->fileStudio != nullptr)
        return;  // the file studio paints itself
    g.fillAll (skinColour (0));
    if (! impl->hasPage())
        text (g, title(), { 24.0f, 8.0f, (float) std::max (getWidth() - 48, 0), 28.0f }, 21.0f, skinColour (5),
              juce::Justification::centredLeft);
}

void Overlay::paintOverChildren (juce::Graphics& g)
{
    if (! impl->scrolling() || ! impl->viewport.isVisible())
        return;

    // Content that scrolls under the bottom edge fades out over 22 px.
    const auto v = impl->viewport.getBounds();
    const int top = v.getY() + (v.getHeight() < 23 ? 0 : v.getHeight() - 22);
    const int band = std::max (v.getHeight() - (top - v.getY()), 0);
    const int solid = top + band - 5;
    const int width = std::max (v.getWidth() - impl->viewport.getScrollBarThickness(), 0);
    const auto deep = skinColour (1);

    juce::ColourGradient fade (deep.withAlpha (0.0f), 0.0f, (float) top, deep, 0.0f, (float) solid, false);
    fade.addColour (0.7, deep.withAlpha (0.95f));
    g.setGradientFill (fade);
    g.fillRect (v.getX(), top, width, band);
    g.setColour (deep);
    g.fillRect (v.getX(), solid, width, std::max (top + band - solid, 0));
}

void Overlay::requestEdit (Key key, float value)
{
    if (impl->onChange)
        impl->onChange (key, value);
}

void Overlay::requestRecipe (int index)
{
    if (impl->onLoadRecipe)
        impl->onLoadRecipe (index);
}

void Overlay::requestClose()
{
    if (impl->onClose)
        impl->onClose();
}

void Overlay::requestReset (Section section)
{
    if (impl->onReset)
        impl->onReset (section);
}

void Overlay::requestToolPreset (int index)
{
    if (impl->onToolPreset)
        impl->onToolPreset (index);
}

void Overlay::requestUserPreset (const Preset& preset)
{
    if (impl->onLoadPreset)
        impl->onLoadPreset (preset);
}

juce::Result Overlay::requestSkin (SkinId skin)
{
    return onSelectSkin ? onSelectSkin (skin) : juce::Result::ok();
}

//==============================================================================
GameFullscreenWindow::GameFullscreenWindow()
    : juce::DocumentWindow ("Voice Chase / F11 or Escape to return", skinColour (1),
                            juce::DocumentWindow::closeButton, true)
{
    setComponentID ("ui.break.fullscreen.window");
    setUsingNativeTitleBar (false);
    setTitleBarHeight (30);
    setResizable (false, false);
    setMouseCursor (juce::MouseCursor::NormalCursor);
    // When the desktop activates the window later, the focus goes on to the game inside.
    setWantsKeyboardFocus (false);
}

GameFullscreenWindow::~GameFullscreenWindow() { onCloseRequest = nullptr; }

void GameFullscreenWindow::closeButtonPressed()
{
    if (onCloseRequest)
        onCloseRequest();
}
} // namespace talvery::ui
