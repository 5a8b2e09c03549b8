/*
 * Builds and runs the pages the editor shows over its window, either as a dimmed modal panel or
 * embedded as a full-window page. Each kind either places its own controls from design rectangles
 * or hosts one component: the preset browser, the file studio or the game. Overlay forwards every
 * call to its Impl, which the constructors create and build at once. The widget bank owns the
 * controls and sends edits through the edit callback, while the recorded rectangles let layOut
 * scale x and width to the panel later. Long pages move their controls into a scrolled content
 * component. sync, run on each idle tick, refreshes bound controls and rebuilds a status text only
 * when the published engine values behind it have changed.
 */
#include "pages/Overlay.h"

#include "core/ControlRegistry.h"
#include "core/Processor.h"
#include "core/ToolPresets.h"
#include "editor/Controls.h"
#include "editor/Editor.h"
#include "game/BreakGame.h"
#include "pages/AdaptiveTonePanel.h"
#include "pages/PitchScope.h"
#include "pages/PresetBrowser.h"
#include "pages/RadioPreview.h"
#include "studio/FileStudio.h"

#include <algorithm>
#include <array>
#include <cmath>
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

    // The button form of the same guard: an unchanged caption never reaches setButtonText, so an
    // idle tick causes no repaint.
    void setIfChanged (juce::Button& button, const juce::String& text)
    {
        if (button.getButtonText() != text)
            button.setButtonText (text);
    }

    // Width and height are the largest panel size in pixels; layOut shrinks either one to keep the
    // panel 18 px clear of each window edge.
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

    // Looks up the kind's entry by its value minus one. Any value outside 1-11 falls back to the
    // fourth entry, so kind 12 gets a 740 x 820 panel with the sound design title, matching the
    // page that build() makes for it.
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

    // Used twice: settings() draws the headings from these titles at x + 12, y + 7, and paintModal
    // draws the boxes. Moving a box here moves its heading with it. x and width scale with the
    // panel, y and height never do.
    constexpr std::array<GroupBox, 4> settingsGroups { {
        { "Audio processing", 24, 90, 692, 240 },
        { "Appearance", 24, 344, 340, 215 },
        { "Tuning & Vector", 376, 344, 340, 215 },
        { "Restore defaults", 24, 574, 692, 89 },
    } };

    // The tooltip of every carrier control that updateCarrierControls disables; it is cleared
    // again when the control is enabled.
    const char* const carrierTooltip =
        "Not used by this carrier mode. Choose a pitched drone/tone-burst model for pitch controls; disable Follow "
        "voice to set a fixed note.";

    // The key's display name from its spec, used as the slider caption and as the default toggle
    // text.
    juce::String nameOf (Key key) { return juce::String::fromUTF8 (spec (key).name); }
} // namespace

//==============================================================================
class Overlay::Impl
{
public:
    using Rect = juce::Rectangle<int>;

    // Stores the references and callbacks the pages use and builds nothing; the Overlay
    // constructors call build right after. lane is -1 except for a per-voice preset browser.
    Impl (Overlay& host, Kind k, int voiceLane, State& s, Processor& p, EditCallback change,
          std::function<void (int)> recipe, std::function<void()> close, std::function<void (Section)> reset,
          std::function<void (int)> toolPreset, std::function<void (const Preset&)> userPreset)
        : owner (host), kind (k), lane (voiceLane), state (s), processor (p), onLoadRecipe (std::move (recipe)),
          onLoadPreset (std::move (userPreset)), onClose (std::move (close)), onReset (std::move (reset)),
          onToolPreset (std::move (toolPreset)), onChange (std::move (change)), bank (s)
    {
        // Controls created by the bank report edits through the same callback as the page code.
        // onChange is declared before bank, so it has already been moved in when this copy is
        // made.
        bank.onChange = onChange;
    }

    // Runs exactly one page builder for the kind, moves the controls of scrolling pages into
    // content, then syncs every control from the state. factoryIndex is used only by the per-voice
    // preset browser.
    void build (int factoryIndex);

    //==========================================================================
    // Builders: every widget is owned by the bank, parented to the overlay and
    // placed with its design rectangle.
    template <typename Control, typename... Arguments>
    Control& make (Rect design, Arguments&&... arguments)
    {
        // The bank creates and owns the control with the overlay as its parent. For scrolling
        // pages, build later re-parents it into content.
        auto& made = bank.make<Control> (owner, std::forward<Arguments> (arguments)...);
        place (made, design);
        return made;
    }

    // Only records the component and its design rectangle. Nothing gets bounds until layOut, so
    // vocalTools can still shift the rectangles after creating the controls.
    void place (juce::Component& c, Rect design) { placements.push_back ({ &c, design }); }

    // A page text: 16-point bold for a heading, otherwise 12-point, coloured with skin colours 5
    // and 6.
    juce::Label& label (const juce::String& text, Rect design, bool heading);
    // A caption above a bound slider; carrier keys are also remembered for enabling.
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

    // Control pages
    void modulation();
    void voiceDesign();
    void performanceControls();
    void creativeLab();
    // Two sliders a row, left then right, 330 wide, at the rows' y.
    void sliderRows (std::initializer_list<Key> keys, std::initializer_list<int> rows, int height);

    // Radio-scene section
    void radioSceneControls (int offset);
    void updateRadioScene();
    void chooseSignal (bool closing);
    void toggleVariant (int group, int index);
    void chooseDisconnect();
    void previewRadio (int which);
    void stopRadioPreview();

    // Vocal tools
    void vocalTools();
    void updateTools();
    void stopReference();
    void toggleReference();
    void chooseToolPreset();
    void applyToolPreset();
    void toggleLearn();
    void togglePractice();
    void tapTempo();
    // Page code's edits: a key is written only when its value changes.
    void edit (Key key, float value);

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
    // True for the kinds whose content sits in the viewport; the answer depends only on the kind.
    bool scrolling() const noexcept;
    int contentHeight() const noexcept;
    void layOut();
    void placeIn (int originX, int originY, int width, int yShift);
    void paintModal (juce::Graphics& g);
    void stopAudition();
    void sync();

    Overlay& owner;
    const Kind kind;
    // -1 for every page except a per-voice preset browser, where it names the voice lane (shown to
    // the user as lane + 1).
    const int lane;
    // Set by setEmbeddedPage. It switches layOut and paint between the full-window page and the
    // dimmed modal panel.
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
    // Processor block counter when Learn was clicked. updateNoise shows the waiting texts until
    // the counter moves past this value.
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
    // Empty means the next updateNoise rebuilds the status text whatever the values; learnNoise
    // and the waiting branch reset it for that reason.
    std::optional<NoiseWords> shownNoise;

    // Radio-scene section
    juce::Label* radioStatus = nullptr;

    // Shared by the radio-scene previews and the A4 reference tone; stopRadioPreview and
    // stopReference both close its output.
    RadioPreview preview;

    juce::Label* previewStatus = nullptr;
    bool previewPlaying = false;
    Choice* openingSignal = nullptr;
    Choice* closingSignal = nullptr;
    Choice* disconnectChoice = nullptr;
    // Filled by radioSceneControls. Entries stay null on pages without the radio-scene section,
    // which updateRadioScene checks before use.
    std::array<juce::ToggleButton*, 10> openingVariants {};
    std::array<juce::ToggleButton*, 10> closingVariants {};

    // The published words the radio status shows, so an idle tick rebuilds no text.
    struct RadioWords
    {
        bool enabled;
        std::int32_t phase;
        float silence, hold;
        std::int32_t closingCue;
        bool operator== (const RadioWords&) const = default;
    };
    std::optional<RadioWords> shownRadio;

    // Vocal tools
    PitchScope* pitchScope = nullptr;
    juce::Label* pitchStatusLabel = nullptr;
    juce::Label* pitchGuideLabel = nullptr;
    juce::TextButton* referenceButton = nullptr;
    juce::TextButton* practiceButton = nullptr;
    juce::Label* practiceLabel = nullptr;
    juce::Label* tempoLabel = nullptr;
    juce::TextButton* learnCcButton = nullptr;  // the noise section's button is `learnButton`
    juce::TextButton* applyPresetButton = nullptr;
    MenuBox* toolPresetBox = nullptr;
    juce::Label* presetDescription = nullptr;
    AdaptiveTonePanel* tonePanel = nullptr;
    bool practising = false;
    bool tapActive = false;
    bool referencePlaying = false;
    bool notePresent = false;
    bool learning = false;
    // The controller word read when CC learn started. Only a later word whose bits above the low 8
    // differ counts as a new controller event.
    std::int32_t learnBase = 0;
    // Block counter of the last pitch frame added to the scope and the practice counts; each
    // counter value is used once.
    std::uint64_t lastSequence = 0;
    int lastNote = 0;
    double lastDeviation = 0.0;
    // Clock time in milliseconds of that frame. The pitch guide falls back to its prompt 400 ms
    // after it.
    double lastFrameTime = 0.0;
    // Practice totals since the last start: voiced frames, frames within 15 ct, and the sum of
    // absolute deviations in cents.
    std::uint64_t practiceFrames = 0, practiceInTune = 0;
    double practiceDeviationSum = 0.0;
    // A ring of the last four accepted tap intervals in milliseconds, written at tapIndex.
    // tapCount, at most 4, says how many are valid.
    std::array<double, 4> tapTimes {};
    std::uint64_t tapCount = 0, tapIndex = 0;
    double lastTapTime = 0.0;
    bool tapped = false;  // a tap was accepted since the page was built

    // The words the vocal tools' texts show, so an idle tick rebuilds no text.
    struct ToolsWords
    {
        bool guide;
        int note;
        double deviation;
        bool practising;
        std::uint64_t frames, inTune;
        double deviationSum;
        int status;
        float correction, expander, rms, duck, guard, tempoInUse;
        bool tapActive;
        // The fxTempo value from the state, shown as the tapped fallback BPM; this is not the Impl
        // flag of the same name.
        float tapped;
        bool operator== (const ToolsWords&) const = default;
    };
    std::optional<ToolsWords> shownTools;

    EditCallback onChange;
    WidgetBank bank;
    // Scrolled by the viewport, which does not own it. On scrolling pages the placed controls
    // become its children in build.
    juce::Component content;
    juce::Viewport viewport;
    // Set only on the performance page by setStageControls. As a SafePointer it reads null once
    // the adopted component is deleted, and title and layOut then fall back to the normal page.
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

    // The panel rectangle from the last layOut in overlay coordinates, or the whole bounds when
    // embedded. paintModal draws it and panelBounds returns it.
    Rect panel;

    struct Placement
    {
        juce::Component* component;
        Rect design;
    };
    // Every placed control with its design rectangle, in creation order. placeIn and layOut read
    // them, and contentHeight uses them on the vocal tools page.
    std::vector<Placement> placements;

    struct CarrierControl
    {
        Key key;
        juce::Component* component;
    };
    // The carrier sliders that slider() recorded; updateCarrierControls enables them from the
    // carrier style, model and follow setting.
    std::vector<CarrierControl> carrierControls;

    std::unique_ptr<PresetBrowser> presetBrowser;
    std::unique_ptr<FileStudio> fileStudio;
    std::unique_ptr<BreakGame> game;
    std::unique_ptr<GameFullscreenWindow> fullscreenWindow;
    // True while the game sits in fullscreenWindow; layOut then leaves the game's bounds alone.
    bool gameFullscreen = false;
};

//==============================================================================
void Overlay::Impl::build (int factoryIndex)
{
    // The overlay itself and its Close button.
    owner.setComponentID ("ui.overlay");
    // Focus traversal stays inside the overlay, and the overlay can take focus itself, so
    // keyPressed sees Escape even when no child holds the focus.
    owner.setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    owner.setWantsKeyboardFocus (true);
    buttonStyle (closeButton, "Close", "ui.dialog.close");
    // Close only calls onClose; closing and deleting the overlay is left to the owner of that
    // callback.
    closeButton.onClick = [this] {
        if (onClose)
            onClose();
    };
    owner.addAndMakeVisible (closeButton);

    // The page's own controls.
    switch ((int) kind)
    {
        // One builder per kind. The numbers given to noiseControls and radioSceneControls are the
        // y at which those sections start on a page of their own.
        case (int) Kind::presetBrowser: buildPresetBrowser (factoryIndex); break;
        case (int) Kind::fileStudio: buildFileStudio(); break;
        case (int) Kind::game: buildGame(); break;
        case (int) Kind::settings: settings(); break;
        case (int) Kind::noiseReduction: noiseControls (105); break;
        case (int) Kind::modulation: modulation(); break;
        case (int) Kind::performance: performanceControls(); break;
        case (int) Kind::radioScene: radioSceneControls (20); break;
        case (int) Kind::creativeLab: creativeLab(); break;
        case (int) Kind::soundDesign: voiceDesign(); break;
        case (int) Kind::vocalTools: vocalTools(); break;
        default:
            // Any kind outside the table is the sound design page.
            if ((int) kind < 1 || (int) kind > 11)
                voiceDesign();
            break;
    }

    // Only scrolling kinds get the viewport. addChildComponent moves each placed control from the
    // overlay into content without changing its visibility, so layOut then positions it in content
    // coordinates.
    if (scrolling())
    {
        viewport.setComponentID ("ui.tools.viewport");
        // false: the viewport must not delete content, which is a member of Impl.
        viewport.setViewedComponent (&content, false);
        // Vertical scroll bar only; placeIn sizes content to the viewport width minus the bar, so
        // nothing scrolls sideways.
        viewport.setScrollBarsShown (true, false);
        owner.addAndMakeVisible (viewport);
        for (const auto& p : placements)
            content.addChildComponent (p.component);
    }

    // Every control from the state.
    bank.sync();
    // After bank.sync, so the enabled carrier controls match the style and model values just
    // loaded.
    updateCarrierControls();
}

void Overlay::Impl::buildPresetBrowser (int factoryIndex)
{
    // A negative lane makes the main browser, which loads recipes and user presets. Otherwise a
    // picker for that lane opens at factoryIndex and reports through the recipe callback, which
    // the lane constructor of Overlay fills with its pick callback.
    if (lane < 0)
        presetBrowser = std::make_unique<PresetBrowser> (processor, onLoadRecipe, onLoadPreset);
    else
        presetBrowser = std::make_unique<PresetBrowser> (processor, lane, factoryIndex, onLoadRecipe);
    owner.addAndMakeVisible (*presetBrowser);
}

void Overlay::Impl::buildFileStudio()
{
    // Opened with an empty juce::File, so no file is preset.
    fileStudio = std::make_unique<FileStudio> (processor, juce::File());
    owner.addAndMakeVisible (*fileStudio);
}

void Overlay::Impl::syncPresetBrowser()
{
    // Only the main browser animates its emblem; a per-voice picker gets no clock.
    auto* browser = presetBrowser.get();
    // Nothing to do without a browser or for a per-voice picker (lane 0 or more).
    if (browser == nullptr || browser->lane >= 0)
        return;
    // The browser's animation clock in seconds from the environment's millisecond clock.
    browser->animationTime = Editor::environment().milliseconds() / 1000.0;
    // Mode 2 whenever the system disables animation, whatever is stored; otherwise the stored
    // appearanceMotion value.
    browser->animationMode = systemAnimationEnabled() ? (int) state[appearanceMotion] : 2;
    // Only in mode 0 are the selected row and a 130 x 28 strip 140 px from the right edge at y 74
    // repainted on each sync, which is what advances their animation.
    if (browser->animationMode == 0)
    {
        browser->list.repaintRow (browser->list.getSelectedRow());
        browser->repaint (browser->getWidth() - 140, 74, 130, 28);
    }
}

void Overlay::Impl::buildGame()
{
    // The game keeps the keys: the Close button takes no focus.
    closeButton.setWantsKeyboardFocus (false);
    // A click on Close does not take focus either, so the game keeps it after the click.
    closeButton.setMouseClickGrabsKeyboardFocus (false);
    // The game animates only with motion 0 and system animation enabled; the other motion values
    // turn its animation off.
    const bool animate = (int) state[appearanceMotion] == 0 && systemAnimationEnabled();
    game = std::make_unique<BreakGame> (animate);
    owner.addAndMakeVisible (*game);

    // Posted, never run inside the game's key handler; a request that arrives
    // after the overlay is gone does nothing.
    juce::Component::SafePointer<Overlay> weak (&owner);
    // Captures only a SafePointer, never Impl itself, so a call queued just before the overlay is
    // deleted finds weak null and does nothing.
    game->toggleFullscreen = [weak] {
        juce::MessageManager::callAsync ([weak] {
            if (weak != nullptr)
                weak->impl->toggleGameFullscreen();
        });
    };
}

bool Overlay::Impl::hasPage() const noexcept
{
    // Control-page kinds always have a page. Hosted kinds count only once their component exists,
    // and out-of-range kinds build the sound design page.
    switch ((int) kind)
    {
        case (int) Kind::settings:
        case (int) Kind::modulation:
        case (int) Kind::soundDesign:
        case (int) Kind::vocalTools:
        case (int) Kind::noiseReduction:
        case (int) Kind::radioScene:
        case (int) Kind::performance:
        case (int) Kind::creativeLab: return true;
        default: return (int) kind < 1 || (int) kind > 11 || hostedComponent() != nullptr;
    }
}

juce::Component* Overlay::Impl::hostedComponent() const noexcept
{
    // At most one of these exists for a kind; the result is null on every control page.
    if (presetBrowser != nullptr)
        return presetBrowser.get();
    if (fileStudio != nullptr)
        return fileStudio.get();
    return game.get();
}

bool Overlay::Impl::scrolling() const noexcept
{
    // The hosted kinds lay out their component directly, and settings, modulation, noise reduction
    // and performance are fixed pages. Sound design, vocal tools, radio scene, creative lab and
    // any out-of-range kind scroll.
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
    // Fixed heights for radio scene (last control bottom 729 + 50) and creative lab. Vocal tools
    // computes its height because its rows are shifted after creation.
    switch ((int) kind)
    {
        case (int) Kind::radioScene: return 779;
        case (int) Kind::creativeLab: return 1244;
        case (int) Kind::vocalTools:
        {
            // The lowest bottom edge of any placed control plus 44 px. The noise section, placed
            // at 2196 and shifted by 196, decides it.
            int lowest = 0;
            for (const auto& p : placements)
                lowest = std::max (lowest, p.design.getBottom());
            return lowest + 44;
        }
        // The sound design page and any out-of-range kind. Its radio section starts at 2000 and
        // ends at 2709, leaving 75 px below.
        default: return 2784;
    }
}

//==============================================================================
juce::Label& Overlay::Impl::label (const juce::String& text, Rect design, bool heading)
{
    // Built through make, so the label is placed with its rectangle like any control.
    auto& made = make<juce::Label> (design);
    made.setText (text, juce::dontSendNotification);
    made.setFont (font (heading ? 16.0f : 12.0f, heading));
    // A text longer than its line wraps onto the next in the normal font; JUCE
    // would rather squeeze it onto one line in a narrowed one.
    made.setMinimumHorizontalScale (1.0f);
    made.setColour (juce::Label::textColourId, skinColour (heading ? 5 : 6));
    return made;
}

ParameterSlider& Overlay::Impl::slider (Key key, Rect design)
{
    // The caption takes the top 18 px and the slider starts 21 px down with the rest of the
    // height. A 52 px row gives a 31 px slider; a height under 21 gives 0.
    label (nameOf (key), design.withHeight (18), false);
    auto& made = bank.line (owner, key);
    place (made, { design.getX(), design.getY() + 21, design.getWidth(), std::max (design.getHeight() - 21, 0) });
    // Keys vocoderDroneRoot through vocoderDroneNoise in key order, plus carrierPulseFormant, are
    // tracked for updateCarrierControls.
    if ((key >= vocoderDroneRoot && key <= vocoderDroneNoise) || key == carrierPulseFormant)
        carrierControls.push_back ({ key, &made });
    return made;
}

Choice& Overlay::Impl::choice (Key key, const juce::StringArray& itemTexts, Rect design)
{
    // The bank binds the menu to the key, so selections become edits and sync shows the stored
    // value.
    auto& made = bank.choice (owner, key, itemTexts);
    place (made, design);
    return made;
}

// A button that clears one section through onReset. It does not touch controls; they follow once
// the next sync reads the reset state.
juce::TextButton& Overlay::Impl::resetButton (const juce::String& text, const juce::String& id, Section section,
                                              Rect design)
{
    auto& made = make<juce::TextButton> (design);
    buttonStyle (made, text, id);
    // Clearing noiseLearnPending first stops updateNoise from holding the waiting texts after the
    // profile is reset.
    made.onClick = [this, section] {
        // A pending noise measurement ends with the profile it would replace.
        if (section == Section::noise)
            noiseLearnPending = false;
        if (onReset)
            onReset (section);
    };
    return made;
}

// Uses the key's name unless text is given; the bank binds the toggle state to the key.
juce::ToggleButton& Overlay::Impl::toggle (Key key, Rect design, const juce::String& text)
{
    auto& made = make<juce::ToggleButton> (design, text.isEmpty() ? nameOf (key) : text);
    bank.bind (made, key);
    return made;
}

//==============================================================================
void Overlay::Impl::updateCarrierControls()
{
    // Nothing to do on pages without carrier sliders; only the sound design page records them.
    if (carrierControls.empty())
        return;
    // Style and model are menu values read as integers; follow counts as on from 0.5 up.
    const int style = (int) state[vocoderCarrierStyle];
    const int model = (int) state[carrierModel];
    const bool follow = state[carrierFollowVoice] >= 0.5f;
    static const juce::String unused (carrierTooltip);

    for (const auto& c : carrierControls)
    {
        // Example: model 0, style 2, follow off enables root, interval, motion and noise and
        // disables pulse formant. Model 1 with follow on disables everything but pulse formant.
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
        // Only controls that accept tooltips get the explanation; the enabled state is set for
        // every one.
        if (auto* tip = dynamic_cast<juce::SettableTooltipClient*> (c.component))
            tip->setTooltip (enabled ? juce::String() : unused);
    }
}

//==============================================================================
void Overlay::Impl::settings()
{
    // Every group box heading comes from settingsGroups, 12 px in and 7 px down from its box, with
    // 24 px less width.
    for (const auto& box : settingsGroups)
        label (box.title, { box.x + 12, box.y + 7, std::max (box.width - 24, 0), 27 }, true);

    // The four processing choices sit in the audio processing box, two a row, 54 px apart.
    choice (engineLatencyMode, items ({ "Studio", "Live / 20 ms base" }), { 39, 130, 320, 45 });
    choice (engineDetailMode, items ({ "Legacy", "Refined" }), { 379, 130, 320, 45 });
    choice (enginePitchMethod, items ({ "Pulse - Studio 60 ms", "Smooth - selected Studio window" }),
            { 39, 184, 320, 45 });
    choice (engineStudioWindow, items ({ "Deep / 120 ms", "Balanced / 60 ms", "Fast / 40 ms" }),
            { 379, 184, 320, 45 });
    label ("Live uses Pulse. With Smooth, shorter Studio windows lower latency and reduce low-pitch precision.",
           { 36, 237, 665, 21 }, false);
    label ("Switching processing mode briefly mutes audio and releases held notes.", { 36, 258, 665, 21 }, false);

    // Empty until updateProcessing fills it at the end of this builder and on each sync.
    processingStatus = &label ({}, { 36, 284, 665, 42 }, false);
    processingStatus->setComponentID ("ui.settings.processing_status");
    processingStatus->setFont (font (15.0f, true));
    processingStatus->setColour (juce::Label::textColourId, skinColour (7));

    juce::StringArray skinNames;
    for (const auto& palette : skinPalettes)
        skinNames.add (juce::String::fromUTF8 (palette.name));
    // Not bound to a key: the skin menu's onChange goes through selectSkinFromChoice and the
    // owner's onSelectSkin.
    skinChoice = &make<Choice> (Rect { 39, 383, 310, 45 }, "Skin", skinNames, "ui.appearance.skin");
    skinChoice->menu.setTooltip ("Choose the appearance used by Talvery.");

    // Holds the error message of the last failed skin change and is cleared by the next success.
    skinHint = &label ({}, { 39, 532, 310, 22 }, false);
    skinHint->setColour (juce::Label::textColourId, skinColour (9));

    // Motion is read by syncPresetBrowser and buildGame to decide whether they animate.
    choice (appearanceMotion, items ({ "Ambient", "Interaction only", "Off" }), { 39, 431, 310, 45 });
    slider (appearanceGlow, { 39, 479, 310, 52 });
    slider (tuningA4, { 391, 384, 310, 52 });
    toggle (vectorLevelComp, { 391, 447, 310, 28 }, "Vector level compensation");
    resetButton ("Reset settings", "ui.reset.settings", Section::settings, { 39, 616, 153, 30 });
    resetButton ("Reset MIDI preferences", "ui.reset.midi", Section::midi, { 202, 616, 192, 30 });

    // showSelectedSkin sets the menu without notification, so this handler runs only on a user
    // choice.
    skinChoice->menu.onChange = [this] { selectSkinFromChoice(); };
    showSelectedSkin();

    updateProcessing();
}

// Ignores ids outside 1-skinCount and does nothing without an onSelectSkin callback. The menu id
// is the skin index + 1.
void Overlay::Impl::selectSkinFromChoice()
{
    const int id = skinChoice->menu.getSelectedId();
    if (id < 1 || id > skinCount || ! owner.onSelectSkin)
        return;
    // An ok result has an empty error message, so a successful change clears the hint.
    const auto result = owner.onSelectSkin (skinOf (id - 1));
    // A failure stays under the choice until the next skin change.
    skinHint->setText (result.getErrorMessage(), juce::dontSendNotification);
    // Puts the menu back on the skin in use, so after a failure it no longer shows the rejected
    // pick.
    showSelectedSkin();
}

// Safe to call on every page: without the settings page skinChoice is null and nothing happens.
void Overlay::Impl::showSelectedSkin()
{
    // The skin actually in use, whatever the user last picked.
    if (skinChoice != nullptr)
        skinChoice->menu.setSelectedId ((int) skinOf (detail::selectedSkin) + 1, juce::dontSendNotification);
}

// Returns on pages without the status label; only the settings page creates it.
void Overlay::Impl::updateProcessing()
{
    if (processingStatus == nullptr)
        return;

    // The published values are read with acquire loads into one struct. Equal values skip all text
    // building, and setIfChanged guards the label a second time.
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
    // Precedence: setup failure, then idle (rate 0 or below), then a pending mode change, and only
    // then the full line.
    if (words.failed)
        status = "Audio setup failed. Restart audio or reload the plug-in.";
    else if (rate <= 0.0)
        status = "Audio engine idle";
    else if (words.pending)
        status = "Applying processing configuration...";
    else
    {
        const auto applied = words.applied;
        // Multi-person mode overrides the rest. Otherwise bit 0 of the applied configuration means
        // Live; bit 1 below means peak guard on.
        const char* mode = words.multiPerson ? "Multi-Person Scene (Live)" : (applied & 1) != 0 ? "Live" : "Studio";
        const int samples = words.latency;
        // Example: 960 samples at 48000 Hz gives 960 * 1000 / 48000 = 20.0 ms, and the second line
        // reads 48.0 kHz.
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
    // o is the y of the first row: 105 on the noise reduction page, 2196 on the vocal tools page,
    // which shifts it further by 196.
    toggle (inputNoiseEnabled, { 24, o, 330, 28 });
    resetButton ("Reset NR + clear profile", "ui.reset.noise", Section::noise, { 454, o, 250, 28 });
    slider (inputNoiseAmount, { 24, o + 45, 330, 52 });
    slider (inputNoiseSensitivity, { 374, o + 45, 330, 52 });

    // learnButton and noiseStatus are the sentinels updateNoise needs; both exist whenever this
    // section is built.
    learnButton = &make<juce::TextButton> (Rect { 24, o + 116, 330, 34 });
    buttonStyle (*learnButton, "Learn noise (1 second)", "ui.noise.learn");
    learnButton->onClick = [this] { learnNoise(); };

    // 72 px high for two lines: the state sentence and the reduction in dB.
    noiseStatus = &label ({}, { 374, o + 107, 330, 72 }, false);
    noiseStatus->setComponentID ("ui.noise.status");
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

// A click while a request is still waiting for audio, or while the processor reports state 1
// (measuring), cancels instead of starting.
void Overlay::Impl::learnNoise()
{
    // A click while waiting for audio or while measuring cancels.
    const bool cancel = noiseLearnPending || processor.noiseLearnState.load() == 1;
    // After a cancel nothing is pending; after a start the page waits until the block counter
    // moves past this baseline.
    noiseLearnPending = ! cancel;
    noiseLearnBaseline = processor.blockCounter.load (std::memory_order_acquire);
    // Command 2 cancels and command 1 starts a measurement.
    processor.sendNoiseCommand (cancel ? 2 : 1);
    // Forces the next updateNoise to rebuild its text, which replaces the text set here once the
    // processor reports.
    shownNoise.reset();
    noiseStatus->setText (cancel ? "Measurement cancelled"
                                 : "Waiting for audio: leave only background noise for 1 second.",
                          juce::dontSendNotification);
}

void Overlay::Impl::updateNoise()
{
    // Returns on pages without the noise section.
    if (noiseStatus == nullptr)
        return;


    // Built once and reused, so the setIfChanged comparisons on each tick allocate no new strings.
    static const juce::String waitingButton ("Waiting for audio - click to cancel");
    static const juce::String waitingStatus ("Waiting for audio. Start DAW playback or manually enable Standalone "
                                             "monitoring. Leave only background noise.");
    static const juce::String measuringButton ("Measuring... click to cancel");
    static const juce::String learnText ("Learn noise (1 second)");

    // While no audio block has run since the click, the processor has not seen the request; the
    // button and status show the waiting texts.
    if (noiseLearnPending)
    {
        if (processor.blockCounter.load (std::memory_order_acquire) == noiseLearnBaseline)
        {
            setIfChanged (*learnButton, waitingButton);
            setIfChanged (*noiseStatus, waitingStatus);
            shownNoise.reset();
            return;
        }
        // Once the counter has moved, the processor's own learn state takes over.
        noiseLearnPending = false;
    }

    // The button says measuring only in state 1, so it is the cancel button only while a
    // measurement runs.
    const int s = processor.noiseLearnState.load (std::memory_order_acquire);
    setIfChanged (*learnButton, s == 1 ? measuringButton : learnText);

    // An idle tick with the same words builds no text.
    const NoiseWords words { s, processor.noiseLearnProgress.load (std::memory_order_acquire),
                             processor.noiseReductionDb.load (std::memory_order_acquire),
                             state[privateNoiseReady] > 0.5f };
    // The ready flag comes from the state, not the processor, so a loaded profile updates the text
    // too.
    if (shownNoise == words)
        return;
    shownNoise = words;

    juce::String status;
    // State 1 shows progress as a percentage (0.5 gives 50). States 3, 4 and 5 report a kept
    // profile. Any other state reports whether a profile is ready.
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
    // The reduction line is added in every state.
    status << "\nReduction: " << juce::String (words.reductionDb, 1) << " dB";
    setIfChanged (*noiseStatus, status);
}

//==============================================================================
namespace
{
    // The radio-scene signal choices: items 1-10 are the scene's own cue
    // families (also the background beds), 11-18 protocol tones.
    constexpr std::array<const char*, 19> signalNames { "None",
                                                        "Tactical transmission",
                                                        "Handheld radio",
                                                        "Telephone",
                                                        "Shortwave",
                                                        "Synthetic street",
                                                        "Synthetic airport",
                                                        "Synthetic battlefield",
                                                        "Synthetic factory",
                                                        "Geiger",
                                                        "Deep carrier",
                                                        "Talk permit / TPT",
                                                        "Digital ID burst",
                                                        "Classic multitone ID",
                                                        "Roger beep",
                                                        "Squelch tail",
                                                        "Star status burst",
                                                        "Fleet call burst",
                                                        "PTT release tone" };

    // The radioSceneVariation menu items in order.
    constexpr std::array<const char*, 11> variationNames { "Shuffle 10 / no repeats",
                                                           "Variant 1",
                                                           "Variant 2",
                                                           "Variant 3",
                                                           "Variant 4",
                                                           "Variant 5",
                                                           "Variant 6",
                                                           "Variant 7",
                                                           "Variant 8",
                                                           "Variant 9",
                                                           "Variant 10" };

    // The "End after silence" lengths by item id 1-8: ids 1-3 are quarters of a
    // second (`radio.scene.short_hold`), ids 4-8 whole seconds (`radio.scene.hold`).
    constexpr std::array<const char*, 8> disconnectNames { "0.25 s", "0.50 s", "0.75 s", "1 s",
                                                           "2 s",    "3 s",    "4 s",    "5 s" };

    // Indexed by the processor's radio phase, clamped to 0-3 in updateRadioScene.
    constexpr const char* radioPhaseTexts[] { "Idle: waiting for speech", "Transmitting", "Waiting for disconnect",
                                              "Closing signal" };

    // The keys a playing preview was rendered from: the radio scene's and the
    // four that shape the cue filter.
    const std::vector<Key>& previewKeys()
    {
        // Built once on first use by scanning every key for the radio-scene section, then adding
        // the four comms keys.
        static const std::vector<Key> keys = [] {
            std::vector<Key> result;
            for (std::uint32_t k = 0; k < keyCount; ++k)
                if (belongsTo ((Key) k, Section::radioScene))
                    result.push_back ((Key) k);
            // These four shape the cue filter, so a change to them also stops the preview.
            for (const auto k : { commsLowcut, commsHighcut, commsFocus, commsPresence })
                result.push_back (k);
            return result;
        }();
        return keys;
    }

    // Shown when the section is built and when a preview stops without a message.
    const char* const previewIdle = "Preview uses checked variants, boost and radio filter. Output only.";
    const char* const previewPlayingText = "Playing current selection on Windows shared output. No microphone.";
} // namespace

// Writes only a value that differs from the state, and only when an edit callback exists; the
// per-voice browser has none.
void Overlay::Impl::edit (Key key, float value)
{
    if (state[key] != value && onChange)
        onChange (key, value);
}

// Places keys two a row: even indexes at x 24, odd at x 374, row i / 2. Example: three keys with
// rows {96, 158} give (24, 96), (374, 96), (24, 158). rows needs at least half the keys, rounded
// up.
void Overlay::Impl::sliderRows (std::initializer_list<Key> keys, std::initializer_list<int> rows, int height)
{
    int i = 0;
    for (const auto key : keys)
    {
        slider (key, { i % 2 == 0 ? 24 : 374, rows.begin()[i / 2], 330, height });
        ++i;
    }
}

//==============================================================================
void Overlay::Impl::modulation()
{
    // Reset sits below the fourth route, whose row starts at 151 + 3 * 61 = 334.
    resetButton ("Reset modulation", "ui.reset.modulation", Section::modulation, { 24, 411, 200, 27 });
    label ("Four local modulation routes. LFO 1: 0.35 Hz; LFO 2: 0.11 Hz; MIDI: select the CC in Vocal Tools.",
           { 24, 95, 680, 34 }, false);
    const auto sources = items ({ "LFO 1", "LFO 2", "Envelope", "MIDI CC", "Velocity" });
    const auto targets = items ({ "Vector X", "Vector Y", "Pitch", "Formant", "FX blend", "Character depth" });
    for (int n = 0; n < 4; ++n)
    {
        // Route n uses three consecutive keys from mod1Source + 3n: source, target and amount.
        const int y = 151 + 61 * n;
        const auto first = (int) mod1Source + 3 * n;
        choice ((Key) first, sources, { 24, y, 205, 47 });
        choice ((Key) (first + 1), targets, { 246, y, 205, 47 });
        slider ((Key) (first + 2), { 474, y, 230, 49 });
    }
}

void Overlay::Impl::performanceControls()
{
    // A fixed page; setStageControls hides all of these controls when stage controls are adopted.
    toggle (performanceEnabled, { 24, 110, 330, 28 }, "Enable Performance");
    choice (performanceMode, items ({ "System overload", "Pitch dive", "Ring break" }), { 24, 165, 330, 52 });
    // The bank's dial is placed directly, so it has no caption label.
    place (bank.dial (owner, performanceAmount), { 420, 105, 210, 210 });
    slider (performanceBreakup, { 374, 325, 330, 52 });
    label ("Automate the Performance knob for expressive synthetic breaks. Overload rises up to 16 semitones; Dive "
           "drops two octaves; Ring break adds metallic modulation. Breakup controls digital corruption.",
           { 24, 260, 330, 112 }, false);
    label ("Off / 0% is transparent. No added noise or franchise audio. This effect changes timing intentionally; "
           "audition it with the mix.",
           { 24, 387, 680, 50 }, false);
    resetButton ("Performance defaults", "ui.performance.defaults", Section::performance, { 24, 450, 220, 28 });
}

void Overlay::Impl::creativeLab()
{
    // Fixed design heights; contentHeight returns 1244 for this page.
    label ("DIGITAL VOICE", { 24, 10, 450, 26 }, true);
    resetButton ("Reset digital", "ui.reset.digital", Section::digital, { 530, 10, 174, 27 });
    toggle (digitalEnabled, { 24, 50, 330, 28 });
    toggle (digitalCompanding, { 374, 50, 330, 28 });
    // Three keys: bits and rate share the row at 96, mix starts the row at 158.
    sliderRows ({ digitalBits, digitalRate, digitalMix }, { 96, 158 }, 52);
    label ("Word length and filtered sample-rate reduction. Grit is intentional; no noise is added in silence.",
           { 24, 220, 680, 48 }, false);

    label ("ORBITAL SHIFT", { 24, 294, 450, 26 }, true);
    resetButton ("Reset orbital", "ui.reset.orbital", Section::orbital, { 530, 294, 174, 27 });
    toggle (orbitalEnabled, { 24, 334, 330, 28 });
    sliderRows ({ orbitalShift, orbitalDelay, orbitalFeedback, orbitalMix, orbitalStereo }, { 380, 442, 504 }, 52);
    label ("Single-sideband frequency shift with a filtered feedback delay. This changes harmonic spacing, not "
           "musical pitch. Stereo sets opposite sidebands.",
           { 24, 576, 680, 58 }, false);

    label ("AFTERVOICE / PHRASE MEMORY", { 24, 662, 450, 26 }, true);
    resetButton ("Reset aftervoice", "ui.reset.aftervoice", Section::aftervoice, { 530, 662, 174, 27 });
    toggle (aftervoiceEnabled, { 24, 704, 330, 28 });
    sliderRows ({ aftervoiceMix, aftervoiceWindow, aftervoicePitch, aftervoiceDecay, aftervoiceThreshold,
                  aftervoiceOrbit },
                { 750, 812, 874 }, 52);
    label ("Captures the processed end of a phrase and releases a pitched, orbiting memory after a pause. A new "
           "phrase fades the answer. Set threshold below your quiet words and above room noise. No initial-silence "
           "sound or raw voice layer.",
           { 24, 952, 680, 78 }, false);
    label ("Talkbox and VOSIM / Pulsar carriers: Voice design in Harmony / Vocoder. Each module has its own wet mix; "
           "the main Dry / Wet controls the complete sound.",
           { 24, 1106, 680, 64 }, false);
}

void Overlay::Impl::voiceDesign()
{
    // The sound design page: vocoder, comms, carrier, radio finish, liquid and tract rows, then
    // the radio-scene section.
    resetButton ("Reset vocoder", "ui.reset.vocoder", Section::ensemble, { 530, 7, 174, 27 });
    label ("VOCODER / MODULATOR", { 24, 10, 450, 24 }, true);
    choice (vocoderSource, items ({ "Aligned input (legacy)", "Shifted lead" }), { 24, 43, 330, 47 });
    choice (vocoderDesign, items ({ "Legacy bank", "Speech / RMS bank" }), { 374, 43, 330, 47 });
    sliderRows ({ vocoderBandwidth, vocoderLow, vocoderHigh, vocoderTilt, vocoderUnvoiced, vocoderBlend },
                { 105, 165, 225 }, 49);
    choice (vocoderSpeechBands, items ({ "8", "16", "24", "32", "48", "64" }), { 24, 285, 330, 47 });

    resetButton ("Reset radio", "ui.reset.comms", Section::comms, { 350, 355, 165, 24 });
    label ("COMMS / RADIO", { 24, 355, 310, 24 }, true);
    toggle (commsEnabled, { 530, 355, 174, 24 }, "Comms enabled");
    sliderRows ({ commsLowcut, commsHighcut, commsFocus, commsPresence, commsDrive, commsThreshold, commsRatio,
                  commsRelease, commsLevel, commsBlend },
                { 395, 455, 515, 575, 635 }, 49);

    label ("PROCEDURAL CARRIER / SPEECH DETAIL", { 24, 719, 470, 26 }, true);
    choice (vocoderCarrierStyle,
            items ({ "Legacy carrier selector", "Shaped noise", "Dual saw drone", "Dual pulse drone",
                     "Glass / noise drone" }),
            { 24, 757, 330, 47 });
    choice (vocoderSpeechDensity, items ({ "Use Speech bands", "80", "96", "100" }), { 374, 757, 330, 47 });
    // The first four keys here are carrier controls, recorded by slider() for enabling.
    sliderRows ({ vocoderDroneRoot, vocoderDroneInterval, vocoderDroneMotion, vocoderDroneNoise, vocoderSpeechSnap,
                  vocoderSpeechNarrow },
                { 822, 884, 946 }, 52);

    label ("RADIO FINISH", { 24, 1018, 450, 26 }, true);
    slider (radioTexture, { 24, 1056, 330, 52 });
    slider (radioSquelch, { 374, 1056, 330, 52 });
    slider (radioThreshold, { 24, 1118, 330, 52 });
    toggle (masterFinalMono, { 374, 1130, 330, 28 });

    label ("LIQUID VOICE / METALLIC DESCENT", { 24, 1192, 450, 26 }, true);
    resetButton ("Reset liquid", "ui.reset.liquid", Section::liquid, { 530, 1192, 174, 27 });
    toggle (liquidEnabled, { 24, 1230, 330, 28 });
    label ("Late granular texture; the dry path remains aligned. Phrase-driven descent with no independent noise "
           "source.",
           { 374, 1225, 330, 54 }, false);
    sliderRows ({ liquidBlend, liquidGrain, liquidShift, liquidMetal, liquidFeedback, liquidMotion },
                { 1295, 1357, 1419 }, 52);
    label ("Legacy excitation uses Carrier / Wave on the main page. Other excitation styles are procedural and do not "
           "require MIDI. Peak guard and final output controls: Vocal Tools.",
           { 24, 1495, 680, 55 }, false);

    label ("TRACT TALKBOX / NEW CARRIERS", { 24, 1570, 680, 28 }, true);
    slider (vocoderTract, { 24, 1612, 330, 52 });
    // Follow voice turns off the root drone slider in updateCarrierControls.
    toggle (carrierFollowVoice, { 374, 1620, 330, 28 });
    choice (carrierModel, items ({ "Classic oscillators", "VOSIM tone bursts", "Pulsar tone bursts" }),
            { 24, 1678, 330, 47 });
    // Pulse formant is enabled only for the tone-burst models.
    slider (carrierPulseFormant, { 374, 1678, 330, 52 });
    label ("Enable Vocoder on the main page. Tract blends causal LPC resynthesis with the band vocoder. Follow voice "
           "tracks the input melody; otherwise pulse models follow held MIDI or the root drone. No direct source is "
           "injected by Tract.",
           { 24, 1748, 680, 76 }, false);
    slider (carrierArticulation, { 24, 1836, 680, 52 });
    label ("Noise excitation follows actual high-frequency consonant energy; no source waveform or independent noise "
           "bed.",
           { 24, 1898, 680, 45 }, false);

    label ("TRANSMISSION FX / OPTIONAL", { 24, 1960, 680, 28 }, true);
    // The radio-scene section at y 2000, ending at 2709, inside the page height of 2784.
    radioSceneControls (2000);
}

//==============================================================================
void Overlay::Impl::radioSceneControls (int o)
{
    // o is the section's y: 20 on its own page, 2000 on the sound design page.
    toggle (radioSceneEnabled, { 24, o, 330, 28 });
    resetButton ("Reset radio scene", "ui.reset.radio_scene", Section::radioScene, { 474, o, 230, 28 });

    const auto signals = items (signalNames);
    // The same id pattern the bank uses for bound controls: "ui." plus the key's spec id.
    const auto idOf = [] (Key key) { return "ui." + juce::String::fromUTF8 (spec (key).id); };
    // The signal menus are not bound. chooseSignal splits the pick between the base key and the
    // protocol key, and updateRadioScene shows the signal in effect.
    openingSignal = &make<Choice> (Rect { 24, o + 42, 330, 47 }, nameOf (radioSceneStart), signals,
                                   idOf (radioSceneStart));
    closingSignal = &make<Choice> (Rect { 374, o + 42, 330, 47 }, nameOf (radioSceneEnd), signals,
                                   idOf (radioSceneEnd));
    openingSignal->menu.onChange = [this] { chooseSignal (false); };
    closingSignal->menu.onChange = [this] { chooseSignal (true); };

    // The background offers only "None" and the ten cue families, the first 11 names.
    choice (radioSceneBackground, items (std::span (signalNames).first (11)), { 24, o + 103, 330, 47 });
    choice (radioSceneVariation, items (variationNames), { 374, o + 103, 330, 47 });
    label ("Opening variants / checked only", { 24, o + 159, 330, 22 }, false);
    label ("Closing variants / checked only", { 374, o + 159, 330, 22 }, false);

    // Ten toggles per group, five a row 65 px apart, the second row 25 px lower. Variant index 7
    // sits at x0 + 130, y o + 207.
    for (int group = 0; group < 2; ++group)
    {
        auto& toggles = group == 0 ? openingVariants : closingVariants;
        const int x0 = group == 0 ? 24 : 374;
        for (int i = 0; i < 10; ++i)
        {
            auto& t = make<juce::ToggleButton> (Rect { x0 + 65 * (i % 5), o + 182 + (i >= 5 ? 25 : 0), 63, 24 },
                                                 juce::String (i + 1));
            t.setComponentID ("ui.radio_scene.variant." + juce::String (group) + "." + juce::String (i));
            t.setTooltip ("Include variant " + juce::String (i + 1)
                          + " in this cue's shuffle. Empty selection mutes the cue.");
            t.onClick = [this, group, i] { toggleVariant (group, i); };
            // Kept so toggleVariant can read the new state and updateRadioScene can set the boxes
            // from the masks.
            toggles[(std::size_t) i] = &t;
        }
    }

    toggle (radioSceneBeepFilter, { 24, o + 241, 330, 28 }, "Radio filter on beeps")
        .setTooltip ("OFF: direct synthesized cue. ON: radio low/high cut and focus. Vocal effects are excluded; "
                     "master gain, mix and peak guard still apply to the output.");
    toggle (radioSceneCleanBeeps, { 374, o + 241, 330, 28 });
    slider (radioSceneBeepBoost, { 24, o + 280, 330, 52 });
    // Also not bound: chooseDisconnect writes one of two hold keys from the menu id.
    disconnectChoice = &make<Choice> (Rect { 374, o + 280, 330, 52 }, "End after silence", items (disconnectNames),
                                      "ui.radio_scene.disconnect");
    disconnectChoice->menu.onChange = [this] { chooseDisconnect(); };
    slider (radioSceneCueLevel, { 24, o + 340, 330, 52 });
    slider (radioSceneThreshold, { 374, o + 340, 330, 52 });
    slider (radioSceneBedLevel, { 24, o + 400, 330, 52 });
    slider (radioSceneDensity, { 374, o + 400, 330, 52 });
    slider (radioSceneDuck, { 24, o + 460, 330, 52 });
    toggle (radioSceneBackgroundEnabled, { 374, o + 476, 330, 28 });

    // Filled by updateRadioScene from the phase the processor publishes.
    radioStatus = &label ({}, { 24, o + 518, 680, 40 }, false);
    radioStatus->setComponentID ("ui.radio_scene.status");
    radioStatus->setFont (font (13.0f, false));
    radioStatus->setColour (juce::Label::textColourId, amber());

    label ("Unchecked filter = direct synthesized cue; checked = radio bandwidth/focus.\n"
           "Signals are procedural, not original recordings. Master output controls still apply.\n"
           "Checked variants only. Clean beeps removes hiss/clicks; background is separate.",
           { 24, o + 564, 680, 60 }, false);

    // Which 0, 1 and 2 stand for opening, closing and background; it is passed on to the preview's
    // play.
    const char* const previewTexts[] { "Preview opening", "Preview closing", "Preview background" };
    for (int which = 0; which < 3; ++which)
    {
        auto& button = make<juce::TextButton> (Rect { 24 + 170 * which, o + 632, 162, 30 });
        buttonStyle (button, previewTexts[which], "ui.radio_scene.preview." + juce::String (which));
        button.setTooltip ("Audition the selected pool, clean mode, filter and level; output only.");
        button.onClick = [this, which] { previewRadio (which); };
    }
    auto& stop = make<juce::TextButton> (Rect { 544, o + 632, 160, 30 });
    buttonStyle (stop, "Stop", "ui.radio_scene.preview.stop");
    stop.onClick = [this] { stopRadioPreview(); };

    previewStatus = &label (previewIdle, { 24, o + 669, 680, 40 }, false);
    previewStatus->setComponentID ("ui.radio_scene.preview_status");
    // Removing the colour lets the look and feel's label text colour apply.
    previewStatus->removeColour (juce::Label::textColourId); // the look's text colour

    updateRadioScene();
}

void Overlay::Impl::chooseSignal (bool closing)
{
    const auto& menu = (closing ? closingSignal : openingSignal)->menu;
    // Nothing selected counts as id 1 (None). Ids 12-19 are protocol tones, so id 13 gives k 12,
    // protocol 2 and base 0, while id 5 gives protocol 0 and base 4.
    const int k = std::max (menu.getSelectedId(), 1) - 1;
    // The override first: the base alone never names a protocol tone.
    edit (closing ? radioSceneEndProtocol : radioSceneStartProtocol, k >= 11 ? (float) (k - 10) : 0.0f);
    edit (closing ? radioSceneEnd : radioSceneStart, k >= 11 ? 0.0f : (float) k);
}

void Overlay::Impl::toggleVariant (int group, int index)
{
    const Key key = group == 0 ? radioSceneOpenVariants : radioSceneCloseVariants;
    const auto& toggles = group == 0 ? openingVariants : closingVariants;
    // The mask is the state value read as an integer; bit i is variant i + 1.
    const int mask = (int) state[key];
    const int bit = 1 << index;
    const bool on = toggles[(std::size_t) index]->getToggleState();
    // Example: mask 5 with variant index 1 switched on gives 7; mask 5 with index 2 switched off
    // gives 1.
    edit (key, (float) (on ? (mask | bit) : (mask & ~bit)));
}

void Overlay::Impl::chooseDisconnect()
{
    // Ids 1-3 are quarter-second holds and ids 4-8 whole seconds.
    const int id = disconnectChoice->menu.getSelectedId();
    if (id < 1 || id > 8)
        return;
    // Ids 1-3 write the short hold as 1-3 quarters. Id 6 writes short hold 0 and hold 3, which
    // reads "3 s"; id 4 writes hold 1, "1 s".
    edit (radioSceneShortHold, id < 4 ? (float) id : 0.0f);
    if (id >= 4)
        edit (radioSceneHold, (float) (id - 3));
}

void Overlay::Impl::stopRadioPreview()
{
    // Closes the shared output whether or not a preview is playing.
    preview.closeOutput();
    previewPlaying = false;
    if (previewStatus != nullptr)
        previewStatus->setText ("Preview stopped.", juce::dontSendNotification);
}

void Overlay::Impl::previewRadio (int which)
{
    // An empty result means playback started; any other text is the reason it did not, shown in
    // place of the playing text.
    const auto text = preview.play (state, which);
    previewPlaying = text.isEmpty();
    previewStatus->setText (previewPlaying ? juce::String (previewPlayingText) : text, juce::dontSendNotification);
}

void Overlay::Impl::updateRadioScene()
{
    // The disconnect menu: the short hold when one is set, else the hold.
    if (disconnectChoice != nullptr)
    {
        // The inverse of chooseDisconnect: short hold 3 selects id 3; short hold 0 with hold 2
        // selects id 5, "2 s".
        const int shortHold = (int) state[radioSceneShortHold];
        disconnectChoice->menu.setSelectedId (shortHold >= 1 ? shortHold : (int) state[radioSceneHold] + 3,
                                              juce::dontSendNotification);
    }

    // The variant boxes from their masks.
    for (int group = 0; group < 2; ++group)
    {
        const auto& toggles = group == 0 ? openingVariants : closingVariants;
        // Bits 0-9 of each mask set the ten boxes without notification, so no edit is sent back.
        const int mask = (int) state[group == 0 ? radioSceneOpenVariants : radioSceneCloseVariants];
        for (int i = 0; i < 10; ++i)
            if (auto* t = toggles[(std::size_t) i])
                t->setToggleState (((mask >> i) & 1) != 0, juce::dontSendNotification);
    }

    // The preview watch: exact comparison with what the buffer was rendered from.
    if (previewPlaying)
    {
        const auto& keys = previewKeys();
        // The buffer keeps the state it was rendered from; any radio-scene or cue-filter key that
        // now differs stops playback.
        const bool changed = std::any_of (keys.begin(), keys.end(),
                                          [this] (Key k) { return preview.renderedState[k] != state[k]; });
        // A closed output or a finished buffer also ends the watch, with the finished message.
        if (changed || ! preview.outputOpen || preview.finished.load())
        {
            preview.closeOutput();
            previewPlaying = false;
            if (previewStatus != nullptr)
                previewStatus->setText (changed ? "Settings changed. Press Preview again to hear the new "
                                                  "filter/selection."
                                                : "Preview finished.",
                                        juce::dontSendNotification);
        }
    }

    // The signal menus show the signals in effect.
    if (openingSignal != nullptr)
        openingSignal->menu.setSelectedId (effectiveSignal (state, false) + 1, juce::dontSendNotification);
    if (closingSignal != nullptr)
        closingSignal->menu.setSelectedId (effectiveSignal (state, true) + 1, juce::dontSendNotification);

    // The status line.
    if (radioStatus == nullptr)
        return;
    const int shortHold = (int) state[radioSceneShortHold];
    // The hold shown is the short hold in seconds when set (3 gives 0.75), else the whole-second
    // hold. A negative phase counts as idle.
    const RadioWords words { state[radioSceneEnabled] > 0.5f,
                             std::max (processor.radioPhase.load (std::memory_order_acquire), 0),
                             processor.radioPhaseSeconds.load (std::memory_order_acquire),
                             shortHold >= 1 ? (float) shortHold * 0.25f : state[radioSceneHold],
                             processor.radioClosingCue.load (std::memory_order_acquire) };
    // An idle tick with the same words builds no text.
    if (shownRadio == words)
        return;
    shownRadio = words;

    // Phases above 3 show the closing text; when the scene is off the phase text is replaced.
    juce::String status (words.enabled ? radioPhaseTexts[std::min (words.phase, 3)] : "Radio Scene FX is OFF");
    // Phase 2 adds elapsed silence against the hold, for example "1.2 / 2.00 s".
    if (words.phase == 2)
        status << " | " << juce::String (words.silence, 1) << " / " << juce::String (words.hold, 2) << " s";
    // A negative cue means none yet; variant indexes are shown from 1.
    if (words.closingCue >= 0)
        status << " | last closing variant " << (words.closingCue + 1);
    setIfChanged (*radioStatus, status);
}

//==============================================================================
namespace
{
    // Restored after a successful start, replacing an earlier error tooltip.
    const char* const referenceTooltip = "Play a short reference tone at the current A4 tuning.";
    // Both the button's idle caption and the value updateTools restores when learning ends.
    const char* const learnText = "Learn modulation CC";

    // Milliseconds from the editor environment, used for tap intervals and the pitch guide
    // timeout.
    double toolsClock() { return Editor::environment().milliseconds(); }

    // Indexed by the processor's pitch status; updateTools maps anything outside 1-3 to entry 0.
    constexpr const char* pitchStatusWords[] { "Unvoiced / no accepted F0", "Accepted", "Outside F0 range",
                                               "Below confidence gate" };
} // namespace

// Built in two passes. The first places rows at their first-pass y, then a translation opens gaps:
// 100 px above y 240 and 196 px below. The second adds the guide, practice and tool presets into
// those gaps, then the noise section, and opens 196 px at 938 for the tone panel.
void Overlay::Impl::vocalTools()
{
    // First pass, in the coordinates before the rows of the pitch guide, the
    // practice controls and the tool presets open.
    label ("Pitch focus & expression", { 24, 3, 470, 27 }, true);
    resetButton ("Reset pitch", "ui.reset.pitch_tools", Section::pitch, { 530, 3, 174, 27 });
    // Besides drawing frames, pitchScope is the sentinel that makes updateTools return on other
    // pages.
    pitchScope = &make<PitchScope> (Rect { 24, 38, 680, 145 });
    pitchStatusLabel = &label ({}, { 24, 187, 680, 52 }, false);
    // Seven keys into four rows; the consonant guard alone on the last row leaves the right half
    // for the label below.
    sliderRows ({ pitchFocusLow, pitchFocusHigh, pitchTolerance, pitchHysteresis, pitchFocusConfidence,
                  pitchExpression, voiceConsonantGuard },
                { 246, 308, 370, 432 }, 52);
    label ("Retain bends and vibrato while correcting the note centre. Consonant guard preserves high-frequency lead "
           "articulation.",
           { 374, 432, 330, 62 }, false);

    label ("Input cleanup", { 24, 508, 680, 27 }, true);
    resetButton ("Reset input", "ui.reset.input", Section::input, { 530, 508, 174, 27 });
    slider (inputHighpass, { 24, 543, 330, 52 });
    toggle (inputExpanderEnabled, { 374, 554, 330, 28 });
    sliderRows ({ inputExpanderThreshold, inputExpanderRange }, { 605 }, 52);
    slider (inputExpanderRelease, { 24, 667, 330, 52 });
    label ("0 Hz disables the input high-pass. Expander: stereo linked, 2 ms open, 30 ms hold, bounded range. FX "
           "tails stay downstream.",
           { 374, 664, 330, 62 }, false);

    label ("Mix, tempo & ambience", { 24, 742, 680, 27 }, true);
    toggle (masterRmsMatch, { 24, 783, 330, 28 });
    slider (fxWetDuck, { 374, 776, 330, 52 });
    toggle (fxDelaySync, { 24, 848, 330, 28 });
    choice (fxDelayDivision,
            items ({ "1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "1/4 dotted", "1/8 dotted", "1/8 triplet" }),
            { 374, 838, 330, 47 });
    slider (fxTempo, { 24, 903, 330, 52 });
    // The first pass puts the tap button at 903; both shifts bring it to 1295.
    auto& tap = make<juce::TextButton> (Rect { 374, 903, 160, 30 });
    buttonStyle (tap, "Tap tempo", "ui.tools.tap_tempo");
    tap.setTooltip ("Tap at least twice to set fallback BPM. Host tempo takes priority.");
    tap.onClick = [this] { tapTempo(); };
    tempoLabel = &label ({}, { 374, 936, 330, 38 }, false);
    tempoLabel->setComponentID ("ui.tools.tempo_status");
    tempoLabel->setFont (font (15.0f, false));

    label ("MIDI performance", { 24, 982, 680, 27 }, true);
    juce::StringArray channels { "Omni" };
    for (int c = 1; c <= 16; ++c)
        channels.add ("Channel " + juce::String (c));
    choice (midiChannel, channels, { 24, 1018, 330, 47 });
    slider (midiModCc, { 374, 1018, 330, 52 });
    // learnCcButton is separate from the noise section's learnButton; toggleLearn and updateTools
    // use this one.
    learnCcButton = &make<juce::TextButton> (Rect { 24, 1092, 330, 32 });
    buttonStyle (*learnCcButton, learnText, "ui.tools.learn_cc");
    learnCcButton->onClick = [this] { toggleLearn(); };
    auto& panic = make<juce::TextButton> (Rect { 374, 1092, 330, 32 });
    buttonStyle (panic, "MIDI panic", "ui.tools.panic");
    // Only raises the processor's flag; the processor handles the panic itself.
    panic.onClick = [this] { processor.panicRequest.store (true); };
    label ("CC learn listens to the selected channel and active host/Standalone MIDI input. RMS comparison uses a "
           "+/-12 dB gain limit. Set final level with Output Gain.",
           { 24, 1140, 680, 60 }, false);

    label ("Character detail & final output", { 24, 1218, 470, 27 }, true);
    resetButton ("Reset output", "ui.reset.master", Section::master, { 530, 1218, 174, 27 });
    sliderRows ({ voiceFormantLift, harmonyFineSpread }, { 1259 }, 52);
    toggle (masterPeakGuard, { 24, 1333, 330, 28 });
    slider (masterPeakCeiling, { 374, 1321, 330, 52 });
    toggle (masterFinalMono, { 24, 1400, 330, 28 });
    label ("Peak guard: stereo-linked sample peaks, +3 ms PDC. Raw bypass stays unprocessed with matched latency. "
           "Changing the guard briefly mutes audio. This is not a true-peak limiter.",
           { 24, 1444, 680, 68 }, false);

    // Open the rows: 100 px above y 240, 196 px from there down.
    for (auto& p : placements)
        p.design.translate (0, p.design.getY() < 240 ? 100 : 196);

    // Second pass: the pitch guide and practice rows, then the tool presets.
    pitchGuideLabel = &label ({}, { 24, 343, 290, 30 }, true);
    // The guide sits at 343, in the gap between the status label (moved to 287) and the first
    // slider row (moved to 442).
    pitchGuideLabel->setComponentID ("ui.tools.pitch_guide");
    referenceButton = &make<juce::TextButton> (Rect { 326, 343, 134, 32 });
    buttonStyle (*referenceButton, "Play A4", "ui.tools.pitch_reference");
    referenceButton->setTooltip (referenceTooltip);
    referenceButton->onClick = [this] { toggleReference(); };
    practiceButton = &make<juce::TextButton> (Rect { 474, 343, 230, 32 });
    buttonStyle (*practiceButton, "Start pitch practice", "ui.tools.pitch_practice");
    practiceButton->onClick = [this] { togglePractice(); };
    // The practice line from updateTools; the first slider row below it starts at 442.
    practiceLabel = &label ({}, { 24, 380, 680, 42 }, false);
    practiceLabel->setComponentID ("ui.tools.pitch_practice_status");
    practiceLabel->setFont (font (15.0f, false));

    // Placed after the first shift, so y 3 stays: it fills the 100 px opened above the pitch
    // heading, which moved to 103.
    toolPresetBox = &make<MenuBox> (Rect { 24, 3, 310, 30 });
    toolPresetBox->setComponentID ("ui.tools.presets");
    toolPresetBox->setTextWhenNothingSelected ("Choose a tool preset...");
    // Menu ids start at 1 and follow the toolPresets() order; preset index = id - 1.
    int id = 1;
    for (const auto& preset : toolPresets())
        toolPresetBox->addItem (juce::String::fromUTF8 (preset.name), id++);
    toolPresetBox->onChange = [this] { chooseToolPreset(); };
    applyPresetButton = &make<juce::TextButton> (Rect { 344, 3, 110, 30 });
    buttonStyle (*applyPresetButton, "Apply", "ui.tools.apply_preset");
    applyPresetButton->onClick = [this] { applyToolPreset(); };
    resetButton ("Set tools to defaults", "ui.reset.tools", Section::tools, { 474, 3, 230, 30 });
    presetDescription = &label ("Tool presets change only their stated section; your main sound, gains and measured "
                                "noise profile are preserved.",
                                { 24, 42, 680, 50 }, false);
    presetDescription->setComponentID ("ui.tools.preset_description");

    // Second-pass rows start at 1726, below the output section's last label, which the first shift
    // moved to 1640.
    toggle (voiceStrictCharacter, { 24, 1726, 680, 28 });
    label ("Strict character uses synthesised consonants. Natural correction retains articulation through "
           "processed-band energy protection.",
           { 24, 1764, 680, 52 }, false);
    label ("Natural identity: register & timbre", { 24, 1836, 680, 28 }, true);
    toggle (voiceRegisterEnabled, { 24, 1878, 330, 28 });
    sliderRows ({ voiceRegisterHz, voiceRegisterAmount, voiceTimbreBody, voiceTimbreNasal, voiceIdentityTract },
                { 1928, 1986, 2051 }, 52);
    label ("Couples vocal-tract size to the requested register. Zero retains the source tract; increase for stronger "
           "identity shaping.",
           { 374, 2051, 330, 54 }, false);
    label ("Transposes the median voiced register (up to 18 semitones), preserving pitch inflections. Combine with "
           "Formant, Brightness and modulation for source-dependent identities.",
           { 24, 2111, 680, 62 }, false);
    // The noise section at 2196; the following shift moves it to 2392, which sets the page height.
    noiseControls (2196);

    // Open the row of the adaptive tone panel.
    for (auto& p : placements)
        if (p.design.getY() >= 938)
            p.design.translate (0, 196);
    // Every placement at 938 or lower down moves 196 px first, so the tempo heading that reached
    // 938 ends at 1134 and the panel fills 938-1114.
    tonePanel = &make<AdaptiveTonePanel> (Rect { 24, 938, 680, 176 }, processor);

    // Fills the status texts once; later updates come from sync.
    updateTools();
}

void Overlay::Impl::stopReference()
{
    // Does nothing unless the reference tone is playing, so stopAudition can call it on any page.
    if (! referencePlaying)
        return;
    preview.closeOutput();
    referencePlaying = false;
    if (referenceButton != nullptr)
        referenceButton->setButtonText ("Play A4");
}

void Overlay::Impl::toggleReference()
{
    // A second click stops the tone.
    if (referencePlaying)
    {
        stopReference();
        return;
    }
    // The tone follows the state's A4 tuning; an empty result means it started.
    const auto error = preview.playReference ((double) state[tuningA4]);
    if (error.isEmpty())
    {
        referencePlaying = true;
        referenceButton->setButtonText ("Stop A4");
        referenceButton->setTooltip (referenceTooltip);
    }
    else
    {
        // Keeps the button text and reports the reason in the tooltip only.
        referenceButton->setTooltip ("A4 playback unavailable: " + error);
    }
}

void Overlay::Impl::chooseToolPreset()
{
    // Only shows the description; nothing is applied until Apply.
    const int id = toolPresetBox->getSelectedId();
    if (id <= 0 || id > (int) toolPresets().size())
        return;
    presetDescription->setText ("Selected - press Apply. "
                                    + juce::String::fromUTF8 (toolPresets()[(std::size_t) id - 1].description),
                                juce::dontSendNotification);
    // Selecting another preset turns the button from Reapply back to Apply.
    applyPresetButton->setButtonText ("Apply");
}

void Overlay::Impl::applyToolPreset()
{
    // The same id check as chooseToolPreset.
    const int id = toolPresetBox->getSelectedId();
    if (id <= 0 || id > (int) toolPresets().size())
        return;
    // Applying goes through the owner's callback; the page itself changes no keys.
    if (onToolPreset)
        onToolPreset (id - 1);
    presetDescription->setText ("Last applied: " + toolPresetBox->getText() + ". "
                                    + juce::String::fromUTF8 (toolPresets()[(std::size_t) id - 1].description),
                                juce::dontSendNotification);
    applyPresetButton->setButtonText ("Reapply");
}

void Overlay::Impl::toggleLearn()
{
    // A second click cancels. The base is read on both start and cancel, so only a controller
    // event after the click is learned.
    learning = ! learning;
    learnBase = processor.lastControllerWord.load (std::memory_order_acquire);
    learnCcButton->setButtonText (learning ? "Waiting for CC - click to cancel" : learnText);
}

void Overlay::Impl::togglePractice()
{
    // Starting clears the totals and skips the block already seen. Finishing keeps them, so the
    // line shows the result.
    practising = ! practising;
    if (practising)
    {
        practiceFrames = practiceInTune = 0;
        practiceDeviationSum = 0.0;
        lastSequence = processor.blockCounter.load (std::memory_order_acquire);
    }
    practiceButton->setButtonText (practising ? "Finish pitch practice" : "Start pitch practice");
    updateTools();
}

void Overlay::Impl::tapTempo()
{
    // A non-finite clock reading is ignored.
    const double t = toolsClock();
    if (! std::isfinite (t))
        return;

    // The first tap always starts a measurement: the clock's origin is no tap.
    const double d = t - lastTapTime;
    // A restart on the first tap, after more than 3 s, or when the clock went backwards; the tap
    // only marks the time.
    if (! tapped || d > 3000.0 || d < 0.0)
    {
        tapped = true;
        lastTapTime = t;
        tapCount = tapIndex = 0;
        tapActive = false;
    }
    else if (d < 200.0)
    {
        // Under 200 ms after the last tap: no tapped tempo.
        tapActive = false;
    }
    else
    {
        // The mean of the last four intervals is the tapped tempo.
        tapTimes[(std::size_t) tapIndex] = d;
        // Only accepted taps move lastTapTime, so a bounce under 200 ms does not shorten the next
        // interval.
        lastTapTime = t;
        tapIndex = (tapIndex + 1) % 4;
        // tapIndex wraps over four slots and tapCount stops at 4, so the sum covers at most the
        // four latest intervals.
        tapCount = std::min<std::uint64_t> (tapCount + 1, 4);
        double sum = 0.0;
        for (std::uint64_t i = 0; i < tapCount; ++i)
            sum += tapTimes[(std::size_t) i];
        tapActive = true;
        // BPM is 60000 ms over the mean interval. Taps 500 ms apart give 1 * 60000 / 500 = 120; a
        // further 480 ms interval gives 2 * 60000 / 980, about 122.4.
        if (onChange)
            onChange (fxTempo, (float) ((double) tapCount * 60000.0 / sum));
    }
    // The tools page, whose tempo lines show the tap.
    updateTools();
}

void Overlay::Impl::updateTools()
{
    // Returns on pages without the vocal tools.
    if (pitchScope == nullptr)
        return;

    // A reference tone that ended stops.
    if (referencePlaying && (! preview.outputOpen || preview.finished.load()))
        stopReference();

    // A new controller event moves the count above the low 8 bits.
    const auto controller = (std::uint32_t) processor.lastControllerWord.load (std::memory_order_acquire);
    // The low 8 bits carry the CC number that becomes midiModCc. Example: base 0x0305 and new word
    // 0x0407 learn CC 7.
    if (learning && (controller >> 8) != ((std::uint32_t) learnBase >> 8))
    {
        learning = false;
        setIfChanged (*learnCcButton, learnText);
        if (onChange)
            onChange (midiModCc, (float) (controller & 0xFFu));
    }

    // A new block's pitch: the scope, the nearest note and the practice counts.
    const auto sequence = processor.blockCounter.load (std::memory_order_acquire);
    const int status = processor.pitchStatus.load (std::memory_order_relaxed);
    const double now = toolsClock();
    // Each new block value adds one scope point and at most one practice frame; a repeated value
    // adds nothing.
    if (sequence != lastSequence)
    {
        lastSequence = sequence;
        const float hz = processor.inputPitchHz.load();
        const std::int32_t target = processor.targetNote.load();
        const float clarity = processor.inputClarity.load();
        const float a4 = state[tuningA4];

        PitchScope::Point point;
        // Pitch as a fractional MIDI note against the state's A4, or -1 when no pitch was found.
        point.pitch = hz > 0.0f ? 69.0f + 12.0f * std::log2 (hz / a4) : -1.0f;
        point.target = (float) target;
        point.clarity = clarity;
        point.status = status;
        pitchScope->add (point);
        lastFrameTime = now;

        notePresent = false;
        // A note is read only for accepted frames (status 1) with a finite positive pitch and a
        // usable A4.
        if (status == 1 && std::isfinite (hz) && hz > 0.0f && std::isnormal (a4) && a4 > 0.0f)
        {
            const double n = 69.0 + 12.0 * std::log2 ((double) hz / (double) a4);
            // Notes from -0.5 to below 127.5 round to 0-127.
            if (n >= -0.5 && n < 127.5)
            {
                // Deviation in cents from the nearest note. Example: 452 Hz at A4 440 gives note
                // 69.466, so note 69 and +46.6 ct.
                lastNote = std::max ((int) std::round (n), 0);
                lastDeviation = (n - lastNote) * 100.0;
                notePresent = true;
            }
        }
        // Absolute deviations are summed, so sharp and flat frames do not cancel in the mean.
        if (practising && notePresent)
        {
            practiceDeviationSum += std::abs (lastDeviation);
            ++practiceFrames;
            if (std::abs (lastDeviation) <= 15.0)
                ++practiceInTune;
        }
    }

    // An idle tick with the same words builds no text.
    const bool guide = notePresent && now - lastFrameTime < 400.0;
    // The guide's note and deviation count only while it shows, so values that stay hidden do not
    // force a rebuild.
    const ToolsWords words { guide,
                             guide ? lastNote : 0,
                             guide ? lastDeviation : 0.0,
                             practising,
                             practiceFrames,
                             practiceInTune,
                             practiceDeviationSum,
                             processor.pitchStatus.load(),
                             processor.correctionCents.load(),
                             processor.expanderReductionDb.load(),
                             processor.rmsMatchDb.load(),
                             processor.wetDuckDb.load(),
                             processor.peakGuardDb.load(),
                             processor.tempoInUse.load(),
                             tapActive,
                             state[fxTempo] };
    // Exact comparison, floats and doubles included: any change in any readout rebuilds all four
    // texts.
    if (shownTools == words)
        return;
    shownTools = words;

    // The pitch guide.
    if (words.guide)
    {
        // The 15 ct window is the same one the practice count uses.
        const bool inTune = std::abs (words.deviation) <= 15.0;
        juce::String line;
        // Name from notes[note % 12] and octave note / 12 - 1: note 69 gives notes[9] and octave
        // 4.
        line << notes[(std::size_t) (words.note % 12)] << (words.note / 12 - 1) << "   "
             << (words.deviation >= 0.0 ? "+" : "") << juce::String (words.deviation, 1) << " ct   "
             << (inTune ? "In tune" : words.deviation < 0.0 ? "Flat" : "Sharp");
        setIfChanged (*pitchGuideLabel, line);
        pitchGuideLabel->setColour (juce::Label::textColourId, skinColour (inTune ? 7 : 9));
    }
    else
    {
        setIfChanged (*pitchGuideLabel, "Sing a steady note");
        pitchGuideLabel->setColour (juce::Label::textColourId, skinColour (6));
    }

    // The practice line.
    juce::String practice;
    // Example: deviations 10, -20 and 5 ct give a sum of 35 and a mean of 11.7 ct; two of three
    // frames are in tune.
    if (words.frames > 0)
        practice << (words.practising ? "Practising  /  " : "Result  /  ")
                 << generalNumber ((double) words.inTune * 100.0 / (double) words.frames)
                 << "% within 15 ct  /  Mean deviation "
                 << juce::String (words.deviationSum / (double) words.frames, 1) << " ct";
    else
        practice = words.practising ? "Listening for voiced notes"
                                    : "Measures input pitch against the nearest semitone.";
    setIfChanged (*practiceLabel, practice);

    // The engine's readouts.
    juce::String readouts;
    // The peak guard value is shown negated, as gain reduction.
    readouts << pitchStatusWords[words.status >= 1 && words.status <= 3 ? words.status : 0] << " | correction "
             << juce::String (words.correction, 1) << " ct\nInput expander GR " << juce::String (words.expander, 1)
             << " dB | RMS match " << juce::String (words.rms, 1) << " dB | wet duck "
             << juce::String (words.duck, 1) << " dB | peak guard " << juce::String (-words.guard, 1) << " dB GR";
    setIfChanged (*pitchStatusLabel, readouts);

    // The tempo lines.
    juce::String tempo;
    // The second line shows the stored fxTempo only while the last tap was accepted.
    tempo << "Active " << juce::String (words.tempoInUse, 1) << " BPM\n"
          << (words.tapActive ? "Tapped fallback " + juce::String (words.tapped, 1) + " BPM"
                              : juce::String ("Tap twice to set fallback BPM"));
    setIfChanged (*tempoLabel, tempo);
}

//==============================================================================
void Overlay::Impl::sync()
{
    // The preset browser.
    syncPresetBrowser();
    // The controls, and which carrier controls apply.
    bank.sync();
    // After bank.sync, so enabling follows the values just shown. Each update below returns at
    // once on pages that lack its section.
    updateCarrierControls();
    // The skin menu.
    showSelectedSkin();
    // The status texts.
    updateProcessing();
    updateTools();
    updateNoise();
    updateRadioScene();
}

// Ends every sound or capture the page may have started; each step checks its own state, so it is
// harmless on any kind.
void Overlay::Impl::stopAudition()
{
    // The vocal tools' reference tone.
    stopReference();
    // An adaptive tone analysis ends when its page is no longer seen.
    if (tonePanel != nullptr && tonePanel->isCapturing())
        tonePanel->toggleCapture();
    // A hosted file studio.
    if (fileStudio != nullptr)
        fileStudio->stopPlayback();
    // The radio-scene preview.
    if (previewPlaying)
        stopRadioPreview();
}

//==============================================================================
void Overlay::Impl::placeIn (int originX, int originY, int width, int yShift)
{
    // x and width scale by width / 740 with integer division; y moves by yShift and height stays.
    // Example: at width 1000, x 374 and width 330 become 505 and 445.
    for (const auto& p : placements)
    {
        const auto& d = p.design;
        p.component->setBounds (originX + d.getX() * width / designWidth, originY + d.getY() - yShift,
                                d.getWidth() * width / designWidth, d.getHeight());
    }
}

void Overlay::Impl::layOut()
{
    // Runs on every resize and after fullscreen changes.
    const auto bounds = owner.getLocalBounds();
    // Embedded pages fill the overlay. Scrolling ones go into the viewport at full width, fixed
    // ones are placed with the missing 80 px header removed.
    if (embedded)
    {
        // Embedded in the window: the page fills it, with no panel and no Close button.
        panel = bounds;
        closeButton.setVisible (false);
        // Of the hosted components, only the file studio is sized here.
        if (fileStudio != nullptr)
            fileStudio->setBounds (bounds);
        if (scrolling())
        {
            viewport.setBounds (bounds);
            // Content is as wide as the viewport minus its bar, as tall as contentHeight.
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

    // A centred panel, the kind's size at most, 18 units clear of each edge.
    const auto& info = infoOf (kind);
    // The performance page with adopted stage controls uses a fixed 250 px panel height.
    const bool adopted = kind == Kind::performance && stageControls != nullptr;
    // Example: in a 1280 x 720 window a 740 x 820 kind gives w 740, h 684, x 270, y 18, and Close
    // at 925, 45.
    const int w = std::min (bounds.getWidth() - 36, info.width);
    const int h = std::min (bounds.getHeight() - 36, adopted ? 250 : info.height);
    const int x = bounds.getX() + bounds.getWidth() / 2 - w / 2;
    const int y = bounds.getY() + bounds.getHeight() / 2 - h / 2;
    panel = { x, y, w, h };
    // Close, top right.
    closeButton.setBounds (x + w - 85, y + 27, 62, 27);

    // Adopted stage controls take precedence over the rest. Hosted, scrolling and fixed pages are
    // exclusive.
    auto* hosted = hostedComponent();
    if (adopted)
    {
        // The stage controls, adopted by the performance page.
        stageControls->setBounds (x + 24, y + 86, std::max (w - 48, 0), std::max (h - 48, 62) - 62);
    }
    else if (hosted != nullptr)
    {
        // A hosted page under the header. While the game is in its full-screen window it is not laid out here.
        if (! (hosted == game.get() && gameFullscreen))
            hosted->setBounds (x + 24, y + 82, std::max (w - 48, 0), std::max (h - 48, 58) - 58);
    }
    else if (scrolling())
    {
        // A scrolling page under the header.
        viewport.setBounds (x, y + 79, w, h - 92);
        // The viewport starts 79 px below the panel top and ends 13 px above its bottom.
        const int contentWidth = w - viewport.getScrollBarThickness();
        content.setSize (contentWidth, contentHeight());
        placeIn (0, 0, contentWidth, 0);
    }
    else
    {
        // A fixed page: its design scaled to the panel's width.
        const float s = (float) w / (float) designWidth;
        // Fixed pages scale x and width with a float factor and truncate; y and height keep design
        // values below the panel top.
        for (const auto& p : placements)
        {
            const auto& d = p.design;
            // Example: a 600 px panel gives s 0.81, so design x 374 lands 303 px into the panel.
            p.component->setBounds (x + (int) (s * (float) d.getX()), y + d.getY(), (int) (s * (float) d.getWidth()),
                                    d.getHeight());
        }
    }
}

// Drawn only when not embedded; paint calls it before the children.
void Overlay::Impl::paintModal (juce::Graphics& g)
{
    const auto p = panel.toFloat();
    // The dimmed window and the panel.
    g.fillAll (juce::Colours::black.withAlpha (0.67f));
    // Drawn for every kind; the game page then covers it with its own dark panel.
    surface (g, p, blue(), 10.0f);
    if (kind == Kind::game)
    {
        // The game's dark panel.
        g.setColour (juce::Colour (0xFF0E131Au));
        g.fillRoundedRectangle (p, 10.0f);
        g.setColour (juce::Colour (0xFF304252u));
        g.drawRoundedRectangle (p.reduced (0.5f), 10.0f, 1.0f);
    }
    else
    {
        // The header band.
        g.setGradientFill (juce::ColourGradient (skinColour (2).brighter (0.1f), p.getX(), p.getY(), skinColour (1),
                                                 p.getRight(), p.getBottom(), false));
        // A 72 px band at the panel top behind the maker's line and the title.
        g.fillRoundedRectangle (p.withHeight (72.0f), 9.0f);
    }

    // The maker's line (not on Settings) and the title.
    const float textWidth = p.getWidth() - 140.0f;
    // Text width stops 140 px short of the right edge to leave room for Close.
    if (kind != Kind::settings)
        text (g, "FENWOOD MARK HOUSE & TONE MILL", { p.getX() + 24.0f, p.getY() + 12.0f, textWidth, 15.0f }, 10.0f,
              skinColour (6), juce::Justification::centredLeft);
    // Settings has no maker's line, so its title sits 8 px higher.
    const float titleY = p.getY() + (kind == Kind::settings ? 24.0f : 32.0f);
    text (g, owner.title(), { p.getX() + 24.0f, titleY, textWidth, 28.0f }, 21.0f, skinColour (5),
          juce::Justification::centredLeft);

    // The Settings page's group boxes.
    if (kind == Kind::settings)
    {
        // Same scaling as the fixed-page layout in layOut, so the boxes line up with the controls
        // placed in them.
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
    // Queued from the game's key handler or the window's close button; a missing game makes it a
    // no-op.
    if (game == nullptr)
        return;

    // The focus stays where it was across the move.
    juce::Component::SafePointer<juce::Component> focused (juce::Component::getCurrentlyFocusedComponent());
    // Flags the game for the duration of the move; it is cleared at the end whichever way the game
    // moved.
    game->hostMoving = true;

    if (fullscreenWindow != nullptr)
    {
        // Back into the overlay.
        fullscreenWindow->clearContentComponent();
        // The window no longer holds the game, so resetting the window below leaves the game
        // alive, back in the overlay.
        fullscreenWindow->setLookAndFeel (nullptr);
        owner.addAndMakeVisible (*game);
        // gameFullscreen is cleared before layOut, so layOut sizes the game again.
        fullscreenWindow.reset();
        gameFullscreen = false;
        game->setFullscreenPresentation (false);
        layOut();
    }
    else
    {
        // Into a full-screen window on the overlay's display.
        gameFullscreen = true;
        // gameFullscreen is set first, so any layOut during the move leaves the game's bounds
        // alone.
        fullscreenWindow = std::make_unique<GameFullscreenWindow>();
        fullscreenWindow->setLookAndFeel (&owner.getLookAndFeel());
        // Closing the window runs the game's toggle, which queues this function again to move the
        // game back.
        fullscreenWindow->onCloseRequest = game->toggleFullscreen;
        // Non-owned content: the game stays owned by Impl while shown in the window.
        fullscreenWindow->setContentNonOwned (game.get(), false);

        // The display that holds the overlay; without an intersecting display the window covers
        // the overlay's own screen bounds.
        const auto screenBounds = owner.getScreenBounds();
        const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (screenBounds);
        const auto area = display != nullptr && display->totalArea.intersects (screenBounds) ? display->totalArea
                                                                                             : screenBounds;
        // Bounds are set before and after entering full screen, so the window covers the chosen
        // display either way.
        fullscreenWindow->setBounds (area);
        fullscreenWindow->setVisible (true);
        fullscreenWindow->setFullScreen (true);
        fullscreenWindow->setBounds (area);
        fullscreenWindow->toFront (true);
        game->setFullscreenPresentation (true);
    }

    // The focus returns to the game.
    if (focused != nullptr && (focused == game.get() || game->isParentOf (focused)) && focused->isShowing())
        focused->grabKeyboardFocus();
    else if (game->isShowing())
        game->grabKeyboardFocus();
    // Focus first returns to whatever had it inside the game, else to the game if showing.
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
    // A regular page: lane -1 and factory index -1.
    impl->build (-1);
}

// The per-voice preset picker: the pick callback takes the recipe slot, and there are no edit,
// reset, tool-preset or user-preset callbacks.
Overlay::Overlay (State& s, Processor& p, int voiceLane, int index, std::function<void (int)> pick,
                  std::function<void()> close)
    : kind (Kind::presetBrowser),
      impl (std::make_unique<Impl> (*this, Kind::presetBrowser, voiceLane, s, p, nullptr, std::move (pick),
                                    std::move (close), nullptr, nullptr, nullptr))
{
    impl->build (index);
}

// Leaves modal state first, then destroys Impl and its controls while the overlay itself is still
// whole.
Overlay::~Overlay()
{
    if (isCurrentlyModal (false))
        exitModalState (0);
    impl.reset();
    // Dropped after Impl, so the callback cannot be reached from a half-destroyed overlay.
    onSelectSkin = nullptr;
}

// The per-voice picker shows lane + 1, so lane 0 is Voice 1; adopted stage controls rename the
// performance page.
juce::String Overlay::title() const
{
    if (kind == Kind::presetBrowser && impl->lane >= 0)
        return "Preset Browser / Voice " + juce::String (impl->lane + 1);
    if (kind == Kind::performance && impl->stageControls != nullptr)
        return "Stage Performance";
    return infoOf (kind).title;
}

// Empty until the first layOut.
juce::Rectangle<int> Overlay::panelBounds() const noexcept { return impl->panel; }

bool Overlay::isEmbedded() const noexcept { return impl->embedded; }

// Switching mode also switches the component id and reruns the layout and paint.
void Overlay::setEmbeddedPage (bool shouldEmbed)
{
    impl->embedded = shouldEmbed;
    impl->closeButton.setVisible (! shouldEmbed);
    // Embedded ids carry the kind number, "ui.page." plus the kind.
    setComponentID (shouldEmbed ? "ui.page." + juce::String ((int) kind) : juce::String ("ui.overlay"));
    resized();
    repaint();
}

// Only the performance page adopts stage controls; for other kinds the call does nothing.
void Overlay::setStageControls (juce::Component& controls)
{
    if (kind != Kind::performance)
        return;
    impl->stageControls = &controls;
    // Hides all the page's own controls; layOut then sizes only the adopted component.
    for (const auto& p : impl->placements)
        p.component->setVisible (false);
    addAndMakeVisible (controls);
    resized();
    repaint();
}

// Does nothing while hidden. The browser puts focus in its search field, any other page takes it
// on the overlay.
void Overlay::focusContent()
{
    if (! isShowing())
        return;
    if (impl->presetBrowser != nullptr)
        impl->presetBrowser->focusSearch();
    else
        grabKeyboardFocus();
}

// Counts the calls, then stops the page's sounds.
void Overlay::stopAudition()
{
    ++stopAuditionCount;
    impl->stopAudition();
}

// Counts the calls, then refreshes the page.
void Overlay::sync()
{
    ++syncCount;
    impl->sync();
}

// The game gets the key first, so Escape reaches the close request only when the game does not use
// it.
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

// Also runs when an ancestor hides the overlay. Only an embedded page with a file studio keeps
// playing.
void Overlay::visibilityChanged()
{
    // A page that stops showing stops its sounds; the file studio's playback survives a page switch.
    if (! isShowing() && ! (impl->embedded && impl->fileStudio != nullptr))
        stopAudition();
}

// All layout lives in Impl::layOut.
void Overlay::resized() { impl->layOut(); }

// Modal pages paint the dimmed window and panel. Embedded ones paint the page background, plus the
// title when there is no page yet.
void Overlay::paint (juce::Graphics& g)
{
    if (! impl->embedded)
    {
        impl->paintModal (g);
        return;
    }
    // The embedded file studio covers the overlay, so nothing is painted beneath it.
    if (impl->fileStudio != nullptr)
        return;  // the file studio paints itself
    g.fillAll (skinColour (0));
    if (! impl->hasPage())
        text (g, title(), { 24.0f, 8.0f, (float) std::max (getWidth() - 48, 0), 28.0f }, 21.0f, skinColour (5),
              juce::Justification::centredLeft);
}

// Only a visible viewport on a scrolling page gets the fade.
void Overlay::paintOverChildren (juce::Graphics& g)
{
    if (! impl->scrolling() || ! impl->viewport.isVisible())
        return;

    // Content that scrolls under the bottom edge fades out over 22 px.
    const auto v = impl->viewport.getBounds();
    // The fade takes the bottom 22 px; below 23 px it takes the whole height. Example: height 600
    // gives a band from 578 to 600 with the last 5 px solid.
    const int top = v.getY() + (v.getHeight() < 23 ? 0 : v.getHeight() - 22);
    const int band = std::max (v.getHeight() - (top - v.getY()), 0);
    const int solid = top + band - 5;
    const int width = std::max (v.getWidth() - impl->viewport.getScrollBarThickness(), 0);
    const auto deep = skinColour (1);

    // Transparent at the top, 95 % at 0.7 of the way, opaque at the solid line; the scroll bar
    // column stays clear.
    juce::ColourGradient fade (deep.withAlpha (0.0f), 0.0f, (float) top, deep, 0.0f, (float) solid, false);
    fade.addColour (0.7, deep.withAlpha (0.95f));
    g.setGradientFill (fade);
    g.fillRect (v.getX(), top, width, band);
    g.setColour (deep);
    g.fillRect (v.getX(), solid, width, std::max (top + band - solid, 0));
}

// Forwards an edit without the value check that Impl::edit makes.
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

// Without a callback every skin counts as accepted.
juce::Result Overlay::requestSkin (SkinId skin)
{
    return onSelectSkin ? onSelectSkin (skin) : juce::Result::ok();
}

//==============================================================================
GameFullscreenWindow::GameFullscreenWindow()
    : juce::DocumentWindow ("Voice Chase / F11 or Escape to return", skinColour (1),
                            juce::DocumentWindow::closeButton, true)
{
    // Used by the game's full-screen mode; toggleGameFullscreen sizes and shows it.
    setComponentID ("ui.break.fullscreen.window");
    setUsingNativeTitleBar (false);
    // A fixed, non-resizable window with a 30 px custom title bar.
    setTitleBarHeight (30);
    setResizable (false, false);
    setMouseCursor (juce::MouseCursor::NormalCursor);
    // When the desktop activates the window later, the focus goes on to the game inside.
    setWantsKeyboardFocus (false);
}

// Clears the callback first, so nothing calls it while the window is being destroyed.
GameFullscreenWindow::~GameFullscreenWindow() { onCloseRequest = nullptr; }

// The close button does not delete the window; onCloseRequest moves the game back, and that
// deletes the window.
void GameFullscreenWindow::closeButtonPressed()
{
    if (onCloseRequest)
        onCloseRequest();
}
} // namespace talvery::ui
