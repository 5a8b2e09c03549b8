#pragma once

// The window's state: every widget of the plug-in window, in construction
// order. Message thread only.

#include "core/Parameters.h"
#include "core/State.h"
#include "editor/Brand.h"
#include "editor/Controls.h"
#include "editor/Editor.h"
#include "editor/Obsidian.h"
#include "editor/ModuleRows.h"
#include "editor/Style.h"
#include "editor/VoiceLayerRack.h"
#include "editor/WindowScale.h"
#include "pages/MultiPersonScenePage.h"
#include "pages/Overlay.h"
#include "pages/SpatialRack.h"

#include <array>
#include <optional>
#include <vector>

namespace talvery
{
struct Editor::Impl
{
    enum class Page : std::int32_t
    {
        home = 0,
        pitchAndScale,
        voiceAndFormant,
        vector,
        harmonyVocoder,
        character,
        vocalFx,
        fullChain,
        gameVoiceStudio,
        radioScene,
        vocalTools,
        creativeLab,
        noiseReduction,
        multiPersonScene
    };

    // What undo, A/B and the HIT slots restore.
    struct Snapshot
    {
        ui::State state;
        Parameters parameters;
        juce::String presetName;
        juce::String presetUuid;
    };

    static constexpr const auto& scaleOptions = window::scaleOptions;
    static constexpr std::size_t undoLimit = 40;

    // The performer's panel: two HIT slots (recall and store), Talk and a
    // momentary Bleep, with a status line. Shown by the performance page when
    // the header's "Stage" button opens it.
    class StageControls : public juce::Component
    {
    public:
        StageControls();
        ~StageControls() override;

        void paint (juce::Graphics& g) override;
        void resized() override;

        std::array<juce::TextButton, 2> recall, store;
        juce::TextButton talk, bleep;
        juce::Label status;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StageControls)
    };

    // The window's logo, with the context menu that opens the game.
    class BrandLogo : public ui::AnimatedLogo
    {
    public:
        BrandLogo();
        ~BrandLogo() override;

        void mouseDown (const juce::MouseEvent& event) override;

        std::function<void()> onBreak;
    };

    Impl (Editor& editor, Processor& processor, juce::File skinFile);
    ~Impl();

    // Canvas painting and layout; `g` is in window units and `paint` applies
    // the canvas transform itself (the halo is drawn at window pixels).
    void paint (juce::Graphics& g);
    // Where this paint's halo covers the window with opaque pixels (window units).
    juce::Rectangle<int> haloCover (juce::Graphics& g);
    void layout();

    // Keeps the zoom menu's text in step with the real scale, without notifications.
    void updateWindowLabel (float s);
    // A size of the user's own at the scale `s`: a drag, or one the window manager gave.
    void takeCustomSize (float s);

    // The page of module tab k, and the pages of the five embedded slots.
    static constexpr std::array<Page, 6> modulePages { Page::pitchAndScale, Page::voiceAndFormant, Page::vector,
                                                       Page::harmonyVocoder, Page::character, Page::vocalFx };
    static constexpr std::array<Page, 5> embeddedPageOfSlot { Page::gameVoiceStudio, Page::radioScene,
                                                              Page::vocalTools, Page::creativeLab,
                                                              Page::noiseReduction };
    // The overlay kind of each embedded page 8-12.
    static constexpr std::array<ui::Overlay::Kind, 5> embeddedKinds {
        ui::Overlay::Kind::fileStudio, ui::Overlay::Kind::radioScene, ui::Overlay::Kind::vocalTools,
        ui::Overlay::Kind::creativeLab, ui::Overlay::Kind::noiseReduction
    };

    // The embedded slot of a kind, or -1 for a kind that opens modally.
    static int embeddedSlot (ui::Overlay::Kind kind) noexcept;

    // Shows one page: page memory, overlay and embedded page visibility, relayout.
    void showPage (Page newPage);

    // Shows a page of the overlay host: embedded kinds as their window page
    // (created on first use), the others as the modal overlay. Focus returns to
    // `invoker` (may be null) when the modal overlay closes.
    void open (ui::Overlay::Kind kind, juce::Component* invoker);

    // Takes `panel` as the modal overlay over the whole canvas and focuses it.
    void showOverlay (std::unique_ptr<ui::Overlay> panel, juce::Component* invoker);

    // Hides the modal overlay (kept until the next one opens) and refocuses its invoker.
    void closeOverlay();

    // A new page of `kind` wired to the window's edit, recipe, reset, preset and skin paths.
    std::unique_ptr<ui::Overlay> createPanel (ui::Overlay::Kind kind, std::function<void()> onClose);

    // Factory preset `index` (clamped to 0-352) with the user's preferences kept.
    void loadRecipe (int index);

    // Restores one section's defaults, with the section's extra effects on the processor.
    void resetSection (ui::Section section);

    void applyToolPreset (int index);
    void loadUserPreset (const Preset& preset);

    // Saves the skin preference and, only when that worked, selects and applies the skin.
    juce::Result selectSkin (ui::SkinId newSkin);

    // The tail of every edit: hands the state to the processor, re-syncs, relayouts.
    void writeThrough();

    // Swaps the sound with the compare slot (no undo entry).
    void swapCompare();

    // Restores the newest undo entry; nothing when the stack is empty. No redo.
    void undoLast();

    // Shows the multi-person page, built on the first visit.
    void openMultiPerson();

    // The preset browser of one multi-person lane as the modal overlay; focus
    // returns to `anchor` when it closes.
    void openVoicePresets (int lane, int preset, juce::Component& anchor);

    // HIT slot 0 or 1: store the processor's sound, or recall it (one undo entry).
    void storeStageHit (std::size_t slot);
    void recallStageHit (std::size_t slot);

    // The Talk button's click (after it toggled) and the Bleep button's state changes.
    void talkClicked();
    void bleepChanged();

    // The stage panel and every parent up to the window visible, and the window showing.
    bool stageShowing() const;

    // Ends a file audition of the studio pages: back to the host input, the recorder untouched.
    void stopFileAudition();

    // Sets up one foundation slider bound to a host gain parameter.
    void audioSlider (juce::Slider& slider, const juce::String& name, const juce::String& id);

    // The processor's readouts that the status lines show.
    struct StatusReadouts
    {
        bool setupFailed = false;
        // The rate of the last prepare, as the Settings page reads it: 0 until one and after a release,
        // whatever JUCE's own rate says (a Standalone sets it before any device opens).
        double sampleRate = 0.0;
        bool pending = false;
        bool scene = false;                 // a scene engine is installed
        std::int32_t appliedConfiguration = 0;
        int latencySamples = 0;
        bool carrierFallback = false;
    };

    StatusReadouts readouts() const;

    // The footer's processing line.
    static juce::String processingLine (const StatusReadouts& r);

    // The footer's message line: the carrier fallback, the scene notice, or the status message.
    static juce::String messageLine (const StatusReadouts& r, Page page, const juce::String& status);

    // The zoom menu's change handler for the selected item id.
    void zoomSelected (int id);

    // One 30 Hz step: skin, state re-read, meters, analysis, animation, repaints.
    void tick();

    // Pushes the state before an edit onto the undo stack (40 entries at most).
    void remember();

    // Writes the whole state copy into every control of the window.
    void sync();

    // Rewrites the pitch analysis line; `fallback` stands in for a missing target.
    void updateAnalysis (const juce::String& fallback);

    // The one path of every edit: undo snapshot, write-through, re-sync, relayout.
    void edit (ui::Key key, float value);

    // Panel enablement, Talk in multi-person mode, the "Stage" light, the recall buttons and the status line.
    void updateStageControls();

    // Saves the browser preferences; a failure becomes the status message.
    void saveScale();

    // Repaints a canvas region, mapped to whole window pixels (rounded outwards).
    void repaintCanvas (juce::Rectangle<float> region);

    // The motion mode: `appearance.motion`, or 2 without system animation.
    int motionMode() const;

    double now() const;
    bool showing() const;
    bool onScreen() const;

    // The stage controls: Talk, Bleep and the HIT slots' buttons.
    StageControls stage;
    // What the window shows and edits.
    Editor& editor;
    Processor& processor;
    // The skin preference file and the skin in use.
    juce::File skinFile;
    ui::SkinId skin;
    // The window's copy of the interface state: every control edits it first.
    ui::State state;
    // The look, the brand lettering and the halo painter.
    ui::Look look;
    ui::BrandHeader header;
    ui::ObsidianArtwork artwork;
    // Home.
    std::unique_ptr<ui::ObsidianDashboard> home;
    // The navigation buttons.
    std::array<juce::TextButton, 6> moduleTabs;
    juce::TextButton fullChainTab, homeTab, voiceTab, toolsTab, multiPersonTab;
    // The page, the page memory, the animation clocks, the window size and the pending scale save.
    Page page = Page::home;
    Page lastModulePage = Page::pitchAndScale;
    Page lastToolPage = Page::vocalFx;
    double animationTime = 0.0;
    double lastHaloTime = 0.0;
    bool haloRunning = false;
    double haloTime = 0.0;
    std::int32_t tickCount = 0;
    std::int32_t lastWidth = 0, lastHeight = 0;
    bool applyingSize = false;
    bool customSize = false;
    double scaleSaveDeadline = 0.0;
    window::WrapperLimits wrapperLimits { editor };
    // X events a request read into Xlib's queue reach the window without waiting for the next one.
    juce::SharedResourcePointer<window::EventQueueWatch> eventQueue;
    // The scrolling workspace of the module pages.
    juce::Component workspace;
    juce::Viewport viewport;
    // The six module boxes.
    ui::Module pitchModule, vectorModule, voiceModule, harmonyModule, characterModule, effectsModule;
    // The vector pad and the brand logo.
    ui::VectorPad pad;
    BrandLogo logo;
    // The header, footer and module-box buttons.
    juce::TextButton previousPreset, nextPreset, library, compare, undo, bypass, settings, stageButton, modulation,
        effectsOn, voiceDesign, vocalTools, resetSound, noiseReduction, radioScene, performance, creativeLab,
        gameVoiceStudio, stopAudition, presetSelector;
    // The window-size menu.
    ui::MenuBox zoom;
    // The gain, mix, width and vector sliders, the meters, Preserve formants and the pitch analysis line.
    ui::ParameterSlider inputGain, outputGain, mix, width, vectorX, vectorY;
    ui::PeakMeter inputMeter, outputMeter;
    juce::ToggleButton preserveFormants;
    juce::Label analysis;
    // The module pages' button and label rows.
    std::array<juce::TextButton, 5> pitchModes;
    std::array<juce::TextButton, 12> noteButtons;
    std::array<juce::TextButton, 6> voiceProfiles;
    std::array<juce::TextButton, 2> ensembleTabs;
    std::array<juce::TextButton, 8> characterTypes;
    std::array<juce::TextButton, 7> effectButtons;
    std::array<juce::Label, 4> voiceLabels;
    juce::Label xLabel, yLabel, intervalLabel, levelLabel, panLabel;
    // Owns and binds every registry-built control of the module pages.
    ui::WidgetBank bank;
    // The spatial and voice-layer racks.
    std::unique_ptr<ui::SpatialRack> spatialRack;
    std::unique_ptr<ui::VoiceLayerRack> voiceLayers;
    // The bank-built controls that layout and sync address one by one.
    ui::ModuleRows rows;
    // The modal overlay and what opened it (focus returns there), the embedded tool pages and the multi-person page.
    std::unique_ptr<ui::Overlay> overlay;
    juce::Component::SafePointer<juce::Component> overlayInvoker;
    std::array<std::unique_ptr<ui::Overlay>, 5> embeddedPages;
    std::unique_ptr<ui::MultiPersonScenePage> multiPerson;
    // The host-parameter attachments.
    std::unique_ptr<juce::SliderParameterAttachment> inputGainAttachment, outputGainAttachment;
    std::unique_ptr<juce::ButtonParameterAttachment> bypassAttachment;
    // Undo, the A/B compare slot and the HIT slots.
    std::vector<Snapshot> undoStack;
    Snapshot compareSlot;
    std::array<std::optional<Snapshot>, 2> hitSlots;
    // The stage status, the compare flag, what the ticks follow and the status message.
    juce::String stageStatus { "HIT slots are available while this editor is open." };
    bool comparing = false;
    bool beenOnScreen = false;
    std::int32_t lastGeneration = 0;
    juce::String statusMessage;
    // A child of the window: drawn by the window's look, and one window's tip
    // never shows over another's.
    juce::TooltipWindow tooltips { &editor, 650 };
    bool animationsEnabled = true;

    // Counters read by tests and benchmarks.
    std::int64_t syncCount = 0;
    std::int64_t scaleSaves = 0;
    std::int64_t skinRefreshes = 0;  // re-skins of the window's tree
};
} // namespace talvery
