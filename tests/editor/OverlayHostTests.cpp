// The page host: panels, titles and the layout engine over every kind, stage
// controls, keys reaching the game, stopping sounds, idle syncs, and the
// settings and noise-reduction pages with their status texts.
#include "support/AllocationCounter.h"
#include "support/BrowserLockFile.h"
#include "support/EditorHarness.h"
#include "support/EditorWindow.h"

#include <gtest/gtest.h>

namespace talvery
{
namespace
{
using Kind = ui::Overlay::Kind;

// One overlay on its own over a processor and a state copy, counting the calls
// it makes to its callbacks.
struct Host
{
    // Builds one overlay of the given kind, numbered as the tests use them from 1 to 12, centred
    // by default in a 1280 x 800 canvas like the editor's.
    explicit Host (int kind, int width = 1280, int height = 800)
    {
        // Reads the browser preferences from the test's own preferences folder before the overlay
        // exists, so the overlay is built over them.
        processor.browserPreferences.load (preferences.file);
        // Of the six callbacks, three are observed: an edit bumps edits, a close bumps closes, and
        // a reset appends its section in call order; the rest do nothing.
        overlay = std::make_unique<ui::Overlay> (
            (Kind) kind, state, processor, [this] (ui::Key, float) { ++edits; }, [] (int) {},
            [this] { ++closes; }, [this] (ui::Section s) { resets.push_back (s); }, [] (int) {},
            [] (const Preset&) {});
        // The fixed look goes in before the first setBounds lays the overlay out, so every
        // measured rectangle comes from that look.
        overlay->setLookAndFeel (&look);
        overlay->setBounds (0, 0, width, height);
    }

    ~Host()
    {
        // A test may already have destroyed the overlay itself, as the F11 test does, so the look
        // is only detached from one that still exists.
        if (overlay != nullptr)
            overlay->setLookAndFeel (nullptr);
        overlay.reset(); // a preset browser saves its preferences as it goes
    }

    // A missing ID fails the current test through EXPECT_NE but still returns a reference, a
    // shared empty component, so later checks report wrong bounds or visibility instead of
    // dereferencing null.
    juce::Component& byId (const juce::String& id)
    {
        auto* c = test::findById (*overlay, id);
        EXPECT_NE (c, nullptr) << id;
        static juce::Component none;
        return c != nullptr ? *c : none;
    }

    // When the ID is missing or is not a Label, the returned marker text names the ID, so the
    // failing comparison shows which control was wrong.
    juce::String labelText (const juce::String& id)
    {
        auto* label = dynamic_cast<juce::Label*> (&byId (id));
        return label != nullptr ? label->getText() : juce::String ("<no label " + id + ">");
    }

    test::PreferencesFolder preferences;
    test::FixedLook look;
    Processor processor;
    ui::State state;
    std::unique_ptr<ui::Overlay> overlay;
    // Counts edit callbacks; the idle-sync test requires this to stay 0.
    int edits = 0;
    int closes = 0;
    // Records each reset callback's section, in the order they arrive.
    std::vector<ui::Section> resets;
};

// Checks, per kind, the centred panel, the title, the close button at the panel's top right, and
// what changes once the kind is embedded as a page.
TEST (OverlayHost, EveryKindHasItsPanelAndTitle)
{
    struct Case
    {
        int kind, width, height;
        const char* title;
    };
    // Modal over the 1280 x 800 canvas: a panel taller than 764 is cut to it.
    const Case cases[] {
        { 1, 1140, 764, "Preset Browser" },
        { 2, 740, 680, "Application settings" },
        { 3, 740, 470, "Modulation & MIDI assignments" },
        { 4, 740, 764, "Sound Design: Vocoder / Radio / Liquid" },
        { 5, 740, 764, "Vocal Tools & Pitch Monitor" },
        { 6, 740, 520, "Noise Reduction" },
        { 7, 740, 764, "Take a little break" },
        { 8, 740, 764, "Radio Scene FX" },
        { 9, 740, 520, "Voice Performance" },
        { 10, 740, 764, "Creative Lab / Digital / Orbital / Aftervoice" },
        { 11, 1000, 764, "Game Voice Studio / Recorder" },
        { 12, 740, 764, "Sound Design: Vocoder / Radio / Liquid" },
    };
    // A fresh Host per case, so no layout or state carries from one kind into the next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.kind);
        Host host (c.kind);
        const auto panel = host.overlay->panelBounds();
        // The panel is centred on (640, 400): for kind 2, x = 640 - 370 = 270 and y = 400 - 340 =
        // 60, giving (270, 60, 740, 680).
        EXPECT_EQ (panel, juce::Rectangle<int> (640 - c.width / 2, 400 - c.height / 2, c.width, c.height));
        EXPECT_EQ (host.overlay->title(), c.title);
        // The close button hangs off the panel's corner: for kind 2 the right edge is 1010, so it
        // sits at (925, 87), 62 x 27.
        EXPECT_EQ (host.byId ("ui.dialog.close").getBounds(),
                   juce::Rectangle<int> (panel.getRight() - 85, panel.getY() + 27, 62, 27));

        // Embedded, the panel is the whole component, the close button is hidden, and the
        // component ID becomes "ui.page." plus the kind number.
        host.overlay->setEmbeddedPage (true);
        EXPECT_EQ (host.overlay->panelBounds(), host.overlay->getLocalBounds());
        EXPECT_FALSE (host.byId ("ui.dialog.close").isVisible());
        EXPECT_EQ (host.overlay->getComponentID(), "ui.page." + juce::String (c.kind));
    }
}

TEST (OverlayHost, ANarrowWindowScalesWidthsOnlyAndTruncates)
{
    // At 700 px wide only the width shrinks: the panel keeps 18 px each side (700 - 36 = 664)
    // while its height 680 and y 60 stay as on the 800-tall canvas.
    Host settings (2, 700, 800);
    EXPECT_EQ (settings.overlay->panelBounds(), juce::Rectangle<int> (18, 60, 664, 680));
    // The close button keeps its offsets from the panel: 682 - 85 = 597 and 60 + 27 = 87.
    EXPECT_EQ (settings.byId ("ui.dialog.close").getBounds(), juce::Rectangle<int> (597, 87, 62, 27));
    // The latency combo box is measured through its parent, the row that holds it.
    auto* latency = settings.byId ("ui.engine.latency_mode").getParentComponent();
    EXPECT_EQ (latency->getBounds(), juce::Rectangle<int> (52, 190, 287, 45));

    // The noise page modal, and embedded in a window slot 80 px higher (no header).
    Host noise (6);
    // Modal, the noise panel is (270, 140, 740, 520), so the toggle sits 24 px in from the panel's
    // left edge at x = 294.
    EXPECT_EQ (noise.byId ("ui.input.noise.enabled").getBounds(), juce::Rectangle<int> (294, 245, 330, 28));
    noise.overlay->setEmbeddedPage (true);
    // 1232 x 565 is the embedded slot size; the same page is measured again in it.
    noise.overlay->setBounds (0, 0, 1232, 565);
    EXPECT_EQ (noise.byId ("ui.input.noise.enabled").getBounds(), juce::Rectangle<int> (39, 25, 549, 28));
    // A slider sits 21 px under its caption and keeps its height.
    EXPECT_EQ (noise.byId ("ui.input.noise.amount").getBounds(), juce::Rectangle<int> (39, 91, 549, 31));
}

TEST (OverlayHost, ScrollingKindsSizeTheirContent)
{
    // Expected content heights per kind; kinds 4 and 12, which share a title, also share a height
    // of 2784.
    const std::pair<int, int> heights[] { { 8, 779 }, { 10, 1244 }, { 4, 2784 }, { 12, 2784 }, { 5, 2779 } };
    for (const auto& [kind, height] : heights)
    {
        SCOPED_TRACE (kind);
        Host host (kind);
        auto* viewport = dynamic_cast<juce::Viewport*> (&host.byId ("ui.tools.viewport"));
        ASSERT_NE (viewport, nullptr);
        const auto panel = host.overlay->panelBounds();
        // The viewport sits 79 px under the panel top and ends 13 px above its bottom: kind 8's
        // panel (270, 18, 740, 764) gives (270, 97, 740, 672).
        EXPECT_EQ (viewport->getBounds(), juce::Rectangle<int> (panel.getX(), panel.getY() + 79, panel.getWidth(),
                                                                panel.getHeight() - 92));
        auto* content = viewport->getViewedComponent();
        ASSERT_NE (content, nullptr);
        EXPECT_EQ (content->getHeight(), height);
        // The content is as wide as the viewport less its vertical scroll bar, so only vertical
        // scrolling can occur.
        EXPECT_EQ (content->getWidth(), panel.getWidth() - viewport->getScrollBarThickness());

        // Embedded, the viewport fills the page; the content keeps its height and only its width
        // follows the new 1232 px.
        host.overlay->setEmbeddedPage (true);
        host.overlay->setBounds (0, 0, 1232, 565);
        EXPECT_EQ (viewport->getBounds(), host.overlay->getLocalBounds());
        EXPECT_EQ (content->getHeight(), height);
        EXPECT_EQ (content->getWidth(), 1232 - viewport->getScrollBarThickness());
    }

    // Pages that place their controls directly have no viewport.
    for (const int kind : { 2, 3, 6, 9 })
        EXPECT_EQ (test::findById (*Host (kind).overlay, "ui.tools.viewport"), nullptr) << kind;
}

TEST (OverlayHost, OnlyThePerformancePageAdoptsStageControlsWhileTheyExist)
{
    Host performance (9);
    auto controls = std::make_unique<juce::Component>();
    // Adopting the controls makes them a visible child, renames the page, and shrinks the panel to
    // 250 tall, so y = 400 - 125 = 275.
    performance.overlay->setStageControls (*controls);
    EXPECT_EQ (controls->getParentComponent(), performance.overlay.get());
    EXPECT_TRUE (controls->isVisible());
    EXPECT_EQ (performance.overlay->title(), "Stage Performance");
    EXPECT_EQ (performance.overlay->panelBounds(), juce::Rectangle<int> (270, 275, 740, 250));
    // The controls fill the panel less margins: 270 + 24 = 294, 275 + 86 = 361, 740 - 48 = 692,
    // 250 - 110 = 140.
    EXPECT_EQ (controls->getBounds(), juce::Rectangle<int> (294, 361, 692, 140));

    // Nothing tells the overlay the controls are gone; the next layout alone must bring back the
    // 520-tall Voice Performance panel.
    controls.reset();
    performance.overlay->resized();
    EXPECT_EQ (performance.overlay->title(), "Voice Performance");
    EXPECT_EQ (performance.overlay->panelBounds().getHeight(), 520);

    // Settings, noise and break pages ignore stage controls: no reparenting and an unchanged
    // panel.
    for (const int kind : { 2, 6, 7 })
    {
        Host other (kind);
        juce::Component stray;
        const auto panel = other.overlay->panelBounds();
        other.overlay->setStageControls (stray);
        EXPECT_EQ (stray.getParentComponent(), nullptr) << kind;
        EXPECT_EQ (other.overlay->panelBounds(), panel) << kind;
    }
}

TEST (OverlayHost, TheGameTakesF11AndTheOverlayEscape)
{
    Host host (7);
    // findChildWithID searches direct children only, so the game must be a child of the overlay
    // itself.
    auto* game = host.overlay->findChildWithID ("ui.break.game");
    ASSERT_NE (game, nullptr);
    // The game fills kind 7's panel (270, 18, 740, 764) less margins: 24 px at the sides, 82 above
    // and 24 below.
    EXPECT_EQ (game->getBounds(), juce::Rectangle<int> (294, 100, 692, 658));
    EXPECT_FALSE (host.byId ("ui.dialog.close").getWantsKeyboardFocus());

    // F11 is the game's: the overlay never closes on it. The request is posted;
    // once the overlay is gone, delivering it does nothing.
    EXPECT_TRUE (host.overlay->keyPressed (juce::KeyPress (juce::KeyPress::F11Key)));
    EXPECT_EQ (host.closes, 0);
    // The overlay is torn down by hand, look first as the Host destructor does, while the posted
    // F11 request is still pending.
    host.overlay->setLookAndFeel (nullptr);
    host.overlay.reset();
    test::deliverMessages();
    // Delivering the stale request leaves no top-level component on the desktop.
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), 0);

    // In the overlay the game leaves Escape to it; other keys are nobody's.
    Host again (7);
    // An unhandled key returns false so it can travel on to other components.
    EXPECT_FALSE (again.overlay->keyPressed (juce::KeyPress ('x')));
    // Escape is consumed and reaches the close callback exactly once.
    EXPECT_TRUE (again.overlay->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (again.closes, 1);
}

// Every kind is checked: after the first sync, repeated syncs on unchanged state must neither call
// the edit callback nor allocate.
TEST (OverlayHost, IdleSyncsMakeNoEditAndAllocateNothing)
{
    for (int kind = 1; kind <= 12; ++kind)
    {
        SCOPED_TRACE (kind);
        Host host (kind);
        // A running sample rate is set so status texts that depend on it are already in their
        // final form after the first sync.
        host.processor.hostSampleRate.store (48000.0);
        host.overlay->sync();  // the first sync writes the status texts
        std::uint64_t allocations = 0;
        {
            // Allocations are counted only inside this scope, around the hundred idle syncs.
            test::AllocationScope scope;
            for (int i = 0; i < 100; ++i)
                host.overlay->sync();
            allocations = scope.allocations();
        }
        EXPECT_EQ (host.edits, 0);
        EXPECT_EQ (allocations, 0u);
    }
}

// Uses a real editor window, since modal and embedded overlays are hidden by different paths.
TEST (OverlayHost, HidingAShownOverlayStopsItsSoundsOnce)
{
    test::ScopedEnvironment environment;
    test::Window window;
    window.open();
    auto& impl = window.impl();
    impl.open (Kind::settings, nullptr);
    auto& modal = *impl.overlay;
    // The count is taken as a baseline so only the stop caused by closing is measured.
    auto stops = modal.stopAuditionCount;
    impl.closeOverlay();
    EXPECT_EQ (modal.stopAuditionCount, stops + 1);

    // The noise reduction kind opens as an embedded page, held at index 4 of the window's pages,
    // not as the modal overlay.
    impl.open (Kind::noiseReduction, nullptr);
    auto& noise = *impl.embeddedPages[4];
    stops = noise.stopAuditionCount;
    // Switching to the home page hides the noise page, which must stop its sounds exactly once.
    impl.showPage (Editor::Impl::Page::home);
    EXPECT_EQ (noise.stopAuditionCount, stops + 1);
}

//==============================================================================
TEST (SettingsPage, StatusLineNamesTheProcessingState)
{
    // `live` and `guard` are the host's processing mode and peak guard; the
    // applied word matches them unless `moved`.
    struct Case
    {
        const char* name;
        // Processing mode as stored by the processor; in these cases 4 reads as failed and 1 as a
        // rebuild in progress.
        std::int32_t mode;
        // Host sample rate; 0 with mode 0 reads as the engine being released.
        double rate;
        bool live, guard, moved, multiPerson;
        // Full expected text of the status label; a running engine shows two lines.
        const char* status;
    };
    const Case cases[] {
        { "failed beats all", 4, 0.0, false, false, true, false,
          "Audio setup failed. Restart audio or reload the plug-in." },
        { "failed while running", 4, 48000.0, true, false, false, true,
          "Audio setup failed. Restart audio or reload the plug-in." },
        { "released", 0, 0.0, false, false, true, false, "Audio engine idle" },
        { "rebuild requested", 1, 48000.0, false, false, false, false, "Applying processing configuration..." },
        { "configuration moved", 0, 48000.0, false, false, true, false, "Applying processing configuration..." },
        { "studio", 0, 48000.0, false, false, false, false,
          "Studio   /   Plug-in latency 20.0 ms (960 samples)   /   Peak guard off\n"
          "48.0 kHz   /   Host block up to 512 samples" },
        { "live with guard", 0, 44100.0, true, true, false, false,
          "Live   /   Plug-in latency 21.8 ms (960 samples)   /   Peak guard on\n"
          "44.1 kHz   /   Host block up to 512 samples" },
        { "scene", 0, 48000.0, false, false, false, true,
          "Multi-Person Scene (Live)   /   Plug-in latency 20.0 ms (960 samples)   /   Peak guard off\n"
          "48.0 kHz   /   Host block up to 512 samples" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Host host (2);
        auto& processor = host.processor;
        // Boolean parameters take their normalised value, 1 for on and 0 for off.
        processor.parameterTree.getParameter ("engine.latency_mode")->setValueNotifyingHost (c.live ? 1.0f : 0.0f);
        processor.parameterTree.getParameter ("master.peak_guard")->setValueNotifyingHost (c.guard ? 1.0f : 0.0f);
        // Read after both parameters are set, so the requested configuration reflects this case's
        // live and guard choices.
        const auto requested = processor.requestedProcessingConfiguration();
        processor.setLatencySamples (960);
        processor.hostBlockSize.store (512);
        processor.processingMode.store (c.mode);
        processor.hostSampleRate.store (c.rate);
        // XOR with 1 flips the lowest bit, giving a value that differs from the requested one,
        // which the page reports as still applying.
        processor.appliedConfiguration.store (c.moved ? requested ^ 1 : requested);
        processor.multiPersonActive.store (c.multiPerson);
        // Cases show the precedence: failure wins even at rate 0 and when moved; a released engine
        // wins over a moved configuration. Latency is samples over rate: 960 / 48000 = 20.0 ms,
        // 960 / 44100 = 21.8 ms.
        host.overlay->sync();
        EXPECT_EQ (host.labelText ("ui.settings.processing_status"), c.status);
    }
}

TEST (SettingsPage, ResetSettingsKeepsThePitchEngineAndStudioWindow)
{
    test::ScopedEnvironment environment;
    test::Window window;
    auto& editor = window.open();
    auto& impl = window.impl();
    // Sets two kept values, three values the reset restores, and a MIDI value that belongs to
    // another reset.
    for (const auto& [key, value] : { std::pair { ui::enginePitchMethod, 1.0f }, { ui::engineStudioWindow, 2.0f },
                                      { ui::engineLatencyMode, 1.0f }, { ui::appearanceMotion, 1.0f },
                                      { ui::tuningA4, 432.0f }, { ui::midiChannel, 3.0f } })
        impl.edit (key, value);

    // Opens settings the way a user does, through the header button, which fills impl.overlay.
    test::click (*dynamic_cast<juce::Button*> (test::findById (editor, "ui.header.settings")));
    ASSERT_NE (impl.overlay, nullptr);
    auto* reset = dynamic_cast<juce::Button*> (test::findById (*impl.overlay, "ui.reset.settings"));
    ASSERT_NE (reset, nullptr);
    test::click (*reset);

    // Values are read back from the processor, so the reset must have reached it and not only the
    // page.
    const auto state = window.processor->getInterfaceState();
    EXPECT_EQ (state[ui::enginePitchMethod], 1.0f);
    EXPECT_EQ (state[ui::engineStudioWindow], 2.0f);
    EXPECT_EQ (state[ui::midiChannel], 3.0f) << "MIDI preferences have their own reset";
    for (const auto key : { ui::engineLatencyMode, ui::appearanceMotion, ui::tuningA4 })
        EXPECT_EQ (state[key], ui::spec (key).defaultValue) << ui::spec (key).id;
    // The page shows the reset values.
    auto* latency = dynamic_cast<juce::ComboBox*> (test::findById (*impl.overlay, "ui.engine.latency_mode"));
    ASSERT_NE (latency, nullptr);
    // The combo box is re-read after the reset, showing the page was updated to the restored
    // default.
    EXPECT_EQ (latency->getSelectedId(), 1);
}

TEST (SettingsPage, ASkinThatCannotBeSavedShowsWhyAndKeepsTheSkinInUse)
{
    // Restores skin 0 when the test ends, since the chosen skin is held in shared state.
    test::ScopedSkin restore (0);
    test::ScopedEnvironment environment;
    test::Window window;
    auto& editor = window.open();
    auto& impl = window.impl();
    test::click (*dynamic_cast<juce::Button*> (test::findById (editor, "ui.header.settings")));
    ASSERT_NE (impl.overlay, nullptr);
    auto* skin = dynamic_cast<juce::ComboBox*> (test::findById (*impl.overlay, "ui.appearance.skin"));
    ASSERT_NE (skin, nullptr);
    // Combo IDs are skin indices plus one: ID 1 is skin 0 and ID 5 is skin 4.
    EXPECT_EQ (skin->getSelectedId(), 1);
    EXPECT_EQ (skin->getNumItems(), 10);
    EXPECT_EQ (skin->getItemText (2), juce::String::fromUTF8 ("Szałwia"));

    // Collects only labels that are direct children of the overlay.
    const auto texts = [&] {
        juce::StringArray result;
        for (auto* child : impl.overlay->getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                result.add (label->getText());
        return result;
    };

    // A plain file where the skin's folder should be.
    const auto blocker = window.folder.child ("blocker");
    ASSERT_TRUE (blocker.replaceWithText ("a file, not a folder"));
    impl.skinFile = blocker.getChildFile ("appearance-skin.txt");
    // The expected message is obtained by trying the same save directly before the combo box is
    // used.
    const auto failure = ui::saveSkinPreference (impl.skinFile, ui::SkinId::laguna).getErrorMessage();
    ASSERT_TRUE (failure.isNotEmpty());
    // Synchronous notification runs the save at once; on failure the page shows the message and
    // puts the selection back on the skin in use.
    skin->setSelectedId (2, juce::sendNotificationSync);
    EXPECT_TRUE (texts().contains (failure));
    EXPECT_EQ (skin->getSelectedId(), 1) << "the choice shows the skin in use";
    EXPECT_EQ (ui::detail::selectedSkin, 0);

    // A skin that saves clears the failure.
    impl.skinFile = window.folder.child ("appearance-skin.txt");
    // With a writable path, choosing ID 5 saves skin 4, selects it and removes the earlier
    // message.
    skin->setSelectedId (5, juce::sendNotificationSync);
    EXPECT_EQ (ui::detail::selectedSkin, 4);
    EXPECT_EQ (skin->getSelectedId(), 5);
    EXPECT_FALSE (texts().contains (failure));
}

//==============================================================================
struct NoisePage
{
    NoisePage()
    {
        // The test syncs the page itself: a tick of the window's timer slipping
        // into a click's message delivery would rewrite the status first.
        window.open().stopTimer();
        // Opens the noise page through the window, which places it in embedded page slot 4 as the
        // overlay test saw.
        window.impl().open (Kind::noiseReduction, nullptr);
        page = window.impl().embeddedPages[4].get();
        learn = dynamic_cast<juce::Button*> (test::findById (*page, "ui.noise.learn"));
        status = dynamic_cast<juce::Label*> (test::findById (*page, "ui.noise.status"));
        EXPECT_NE (learn, nullptr);
        EXPECT_NE (status, nullptr);
    }

    // Syncs the page n times directly, standing in for the stopped timer.
    void syncs (int n)
    {
        for (int i = 0; i < n; ++i)
            page->sync();
    }

    // Declared before the window, so the environment is set up before it and torn down after it.
    test::ScopedEnvironment environment;
    test::Window window;
    ui::Overlay* page = nullptr;
    juce::Button* learn = nullptr;
    juce::Label* status = nullptr;
};

TEST (NoisePage, LearningWaitsForAudioAndASecondClickCancels)
{
    NoisePage noise;
    auto& processor = *noise.window.processor;
    noise.window.prepare();
    EXPECT_EQ (noise.learn->getButtonText(), "Learn noise (1 second)");

    // The command packs a sequence number and a code as sequence * 4 + code; code 1 starts
    // learning.
    test::click (*noise.learn);
    EXPECT_EQ (processor.noiseCommand.load() % 4, 1);
    EXPECT_EQ (noise.status->getText(), "Waiting for audio: leave only background noise for 1 second.");
    // Thirty syncs with no audio change the button to offer cancelling and the status to explain
    // how to get audio flowing.
    noise.syncs (30);
    EXPECT_EQ (noise.learn->getButtonText(), "Waiting for audio - click to cancel");
    EXPECT_EQ (noise.status->getText(), "Waiting for audio. Start DAW playback or manually enable Standalone "
                                        "monitoring. Leave only background noise.");

    // One processed block moves the learn state to 1, measuring, so the texts switch to progress.
    noise.window.processBlocks (1);
    noise.syncs (1);
    EXPECT_EQ (processor.noiseLearnState.load(), 1);
    EXPECT_EQ (noise.learn->getButtonText(), "Measuring... click to cancel");
    EXPECT_TRUE (noise.status->getText().startsWith ("Measuring noise: ")) << noise.status->getText();

    // Code 2 cancels; the status says so at once, before any block runs.
    test::click (*noise.learn);
    EXPECT_EQ (processor.noiseCommand.load() % 4, 2);
    EXPECT_EQ (noise.status->getText(), "Measurement cancelled");
    noise.window.processBlocks (1);
    noise.syncs (1);
    EXPECT_EQ (noise.learn->getButtonText(), "Learn noise (1 second)");
    // After the next block and sync, the button is idle again and the status adds that the old
    // profile stayed, plus the reduction line.
    EXPECT_TRUE (noise.status->getText().startsWith ("Measurement cancelled. Previous profile kept.\nReduction: "));
}

TEST (NoisePage, TwoLearnsAndAResetRaiseTheSequenceThreeTimes)
{
    NoisePage noise;
    auto& processor = *noise.window.processor;
    // Baseline sequence, so the test holds whatever value the processor starts with.
    const auto sequence = processor.noiseCommandSequence;

    test::click (*noise.learn);  // start, waiting for audio
    test::click (*noise.learn);  // cancel
    // Each click raises the sequence by one; with a start sequence of 7 this is 9 * 4 + 2 = 38,
    // code 2 being cancel.
    EXPECT_EQ (processor.noiseCommand.load(), (sequence + 2) * 4 + 2);
    auto* reset = dynamic_cast<juce::Button*> (test::findById (*noise.page, "ui.reset.noise"));
    ASSERT_NE (reset, nullptr);
    test::click (*reset);
    EXPECT_EQ (processor.noiseCommandSequence, sequence + 3);
    // Reset raises the sequence once more and uses code 3.
    EXPECT_EQ (processor.noiseCommand.load(), (sequence + 3) * 4 + 3);

    // A reset ends a wait for audio: no block has run, yet the page is idle again.
    test::click (*noise.learn);
    noise.syncs (1);
    EXPECT_EQ (noise.learn->getButtonText(), "Waiting for audio - click to cancel");
    test::click (*reset);
    noise.syncs (1);
    EXPECT_EQ (noise.learn->getButtonText(), "Learn noise (1 second)");
}

TEST (NoisePage, StatusFollowsThePublishedMeasurement)
{
    struct Case
    {
        // Published learn state; 1 reads as measuring and 0, 3, 4 and 5 lead to the messages
        // below.
        std::int32_t state;
        float progress;
        bool ready;
        const char* first;
        const char* button;
    };
    const Case cases[] {
        { 1, 0.5f, false, "Measuring noise: 50", "Measuring... click to cancel" },
        { 1, 0.125f, false, "Measuring noise: 12.5", "Measuring... click to cancel" },
        { 3, 0.0f, true, "No measurable noise. Previous profile kept.", "Learn noise (1 second)" },
        { 4, 0.0f, true, "Input too loud. Measure noise without speech; previous profile kept.",
          "Learn noise (1 second)" },
        { 5, 0.0f, false, "Measurement cancelled. Previous profile kept.", "Learn noise (1 second)" },
        { 0, 0.0f, true, "Measured profile ready", "Learn noise (1 second)" },
        { 2, 0.0f, false, "No profile yet - measure background noise", "Learn noise (1 second)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.first);
        Host host (6);
        // The ready flag comes from the UI state, independent of the learn state the processor
        // publishes.
        host.state.set (ui::privateNoiseReady, c.ready ? 1.0f : 0.0f);
        host.processor.noiseLearnState.store (c.state);
        host.processor.noiseLearnProgress.store (c.progress);
        host.processor.noiseReductionDb.store (6.0f);
        host.overlay->sync();
        // Measuring shows the progress as a percentage, 0.5 as 50% and 0.125 as 12.5%; every state
        // gets the reduction line, here 6.0 dB.
        const juce::String expected = juce::String (c.first) + (c.state == 1 ? "%" : "") + "\nReduction: 6.0 dB";
        EXPECT_EQ (host.labelText ("ui.noise.status"), expected);
        auto* learn = dynamic_cast<juce::Button*> (&host.byId ("ui.noise.learn"));
        ASSERT_NE (learn, nullptr);
        EXPECT_EQ (learn->getButtonText(), c.button);
    }
}

//==============================================================================
TEST (OverlayHostReference, SettingsAndNoisePagesMatchTheirReferences)
{
    // Settings are painted with skin 0 and skin 4 and compared against a stored image for each.
    for (const int skin : { 0, 4 })
    {
        test::ScopedSkin selected (skin);
        Host host (2);
        host.processor.hostSampleRate.store (48000.0);
        host.processor.setLatencySamples (960);
        // Applied equals requested, so the status shows the running engine and not "Applying".
        host.processor.appliedConfiguration.store (host.processor.requestedProcessingConfiguration());
        host.overlay->sync();
        EXPECT_TRUE (test::matchesReference (test::paint (*host.overlay), "settings-skin-" + juce::String (skin)));
    }

    test::ScopedSkin selected (0);
    // The same 1232 x 565 embedded slot the layout test uses.
    Host noise (6, 1232, 565);
    noise.overlay->setEmbeddedPage (true);
    noise.overlay->sync();
    EXPECT_TRUE (test::matchesReference (test::paint (*noise.overlay), "noise-page-embedded"));
}
} // namespace
} // namespace talvery
