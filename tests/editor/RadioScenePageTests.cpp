// The radio-scene page as the window embeds it: its signal, disconnect and
// variant controls, the status line, the preview's refusals, and previews on
// the virtual output (or with no output device at all).
#include "support/EditorHarness.h"
#include "support/EditorWindow.h"
#include "support/VirtualOutput.h"

#include <gtest/gtest.h>

namespace talvery
{
namespace
{
using Kind = ui::Overlay::Kind;

// Expected preview status while a preview runs; every successful preview in these tests, whichever
// of the three buttons, reports this same text.
const juce::String playingText ("Playing current selection on Windows shared output. No microphone.");
// Expected preview status after an edit to a setting the running preview depends on has stopped it
// (see the stopping cases in the preview test).
const juce::String changedText ("Settings changed. Press Preview again to hear the new filter/selection.");

// The window with its radio-scene page open (window page 9).
struct RadioPage
{
    // Opens the window first, then the radio-scene overlay; only after both does embeddedPages[1]
    // hold the page, so the pointer must be taken last. The page stays owned by the window.
    RadioPage()
    {
        window.open();
        window.impl().open (Kind::radioScene, nullptr);
        page = window.impl().embeddedPages[1].get();
    }

    template <typename Control>
    Control& get (const juce::String& id)
    {
        // Looks the control up by component id and casts it to the requested type; a missing id or
        // a wrong type both throw with the id, so the test fails with a readable name instead of
        // dereferencing null.
        auto* c = dynamic_cast<Control*> (test::findById (*page, id));
        if (c == nullptr)
            throw std::runtime_error ("no " + id.toStdString());
        return *c;
    }

    juce::ComboBox& menu (const juce::String& id) { return get<juce::ComboBox> (id); }
    juce::String previewStatus() { return get<juce::Label> ("ui.radio_scene.preview_status").getText(); }
    juce::String radioStatus() { return get<juce::Label> ("ui.radio_scene.status").getText(); }
    // A fresh copy of the processor's interface state at call time, so callers re-read it after
    // each edit or pick.
    ui::State state() const { return window.processor->getInterfaceState(); }

    // An edit as the window applies it, then the page's tick.
    void edit (ui::Key key, float value)
    {
        // The window's own edit path writes the key; the explicit sync then stands in for the
        // page's timer tick so its controls and labels show the new value.
        window.impl().edit (key, value);
        page->sync();
    }

    // Picks a menu item as a user does; returns the undo entries it made.
    std::size_t pick (const juce::String& id, int itemId)
    {
        auto& undo = window.impl().undoStack;
        // Clearing first makes the returned size count only the entries this one pick created.
        undo.clear();
        // Synchronous notification runs the combo's change handler before sync and before the undo
        // stack is counted.
        menu (id).setSelectedId (itemId, juce::sendNotificationSync);
        page->sync();
        return undo.size();
    }

    // The numeric suffix picks the preview button: the refusal cases tie 0 to the opening signal,
    // 1 to the closing signal and 2 to the background.
    void preview (int which) { test::click (get<juce::Button> ("ui.radio_scene.preview." + juce::String (which))); }

    // Declared first, so the environment is built before the window and torn down after it.
    test::ScopedEnvironment environment;
    test::Window window;
    ui::Overlay* page = nullptr;
};

TEST (RadioScenePage, SignalPicksWriteTheOverrideFirstAndOnlyWhatChanges)
{
    // Each case names an item by its zero-based menu index, the protocol and base values the pick
    // must leave, and the number of undo entries it must make.
    RadioPage radio;
    struct Case
    {
        const char* name;
        bool closing;
        int item;
        float protocol, base;
        std::size_t edits;
    };
    // In sequence, from the default opening signal "Tactical transmission".
    const Case cases[] {
        { "Roger beep", false, 14, 4, 0, 2 },
        { "Squelch tail", false, 15, 5, 0, 1 },
        { "Handheld radio", false, 2, 0, 2, 2 },
        { "Telephone", false, 3, 0, 3, 1 },
        { "None", false, 0, 0, 0, 1 },
        { "PTT release tone", true, 18, 8, 0, 2 },
        { "Deep carrier", true, 10, 0, 10, 2 },
    };
    // Cases run in order, so each edit count depends on the case before. Roger beep from the
    // default makes two (protocol 0 to 4, base to 0); Squelch tail then makes one (protocol 4 to
    // 5, base already 0); Handheld radio two (protocol 5 to 0, base 0 to 2); Telephone one (base 2
    // to 3); None one (base 3 to 0).
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto id = c.closing ? "ui.radio.scene.end" : "ui.radio.scene.start";
        EXPECT_EQ (radio.menu (id).getItemText (c.item), c.name);
        // Combo ids are one-based, so item index 14 is picked with id 15.
        EXPECT_EQ (radio.pick (id, c.item + 1), c.edits);
        const auto state = radio.state();
        EXPECT_EQ (state[c.closing ? ui::radioSceneEndProtocol : ui::radioSceneStartProtocol], c.protocol);
        EXPECT_EQ (state[c.closing ? ui::radioSceneEnd : ui::radioSceneStart], c.base);
        EXPECT_EQ (radio.menu (id).getSelectedId(), c.item + 1);
    }

    // The override goes first: undoing the base step leaves the protocol tone already named.
    radio.pick ("ui.radio.scene.start", 3);  // "Handheld radio"
    // From Handheld radio (protocol 0, base 2), Roger beep writes protocol 4 and base 0 as two
    // entries. Undoing the last restores base 2 and leaves protocol 4, which is only possible if
    // the protocol entry came first.
    EXPECT_EQ (radio.pick ("ui.radio.scene.start", 15), 2u);  // "Roger beep"
    radio.window.impl().undoLast();
    EXPECT_EQ (radio.state()[ui::radioSceneStartProtocol], 4.0f);
    EXPECT_EQ (radio.state()[ui::radioSceneStart], 2.0f);
}

TEST (RadioScenePage, DisconnectAndVariantBoxesFollowTheirKeys)
{
    RadioPage radio;
    const juce::String disconnect ("ui.radio_scene.disconnect");
    // Only the hold key is set here; with no short hold the disconnect menu shows the hold, as
    // item id 7 for a hold of 4.
    radio.edit (ui::radioSceneHold, 4.0f);
    EXPECT_EQ (radio.menu (disconnect).getSelectedId(), 7);

    // One entry: the short hold becomes 2 while the hold stays 4, and the menu now shows the short
    // hold rather than the hold.
    EXPECT_EQ (radio.pick (disconnect, 2), 1u);  // "0.50 s"
    EXPECT_EQ (radio.state()[ui::radioSceneShortHold], 2.0f);
    EXPECT_EQ (radio.state()[ui::radioSceneHold], 4.0f);
    EXPECT_EQ (radio.menu (disconnect).getSelectedId(), 2);

    // Two entries: the short hold is cleared to 0 and the hold set to 3, so the menu falls back to
    // showing the hold.
    EXPECT_EQ (radio.pick (disconnect, 6), 2u);  // "3 s"
    EXPECT_EQ (radio.state()[ui::radioSceneShortHold], 0.0f);
    EXPECT_EQ (radio.state()[ui::radioSceneHold], 3.0f);
    EXPECT_EQ (radio.menu (disconnect).getSelectedId(), 6);
    EXPECT_EQ (radio.menu (disconnect).getText(), "3 s");

    // A box writes its bit; the mask sets the boxes.
    const auto box = [&] (int group, int i) -> juce::Button& {
        return radio.get<juce::Button> ("ui.radio_scene.variant." + juce::String (group) + "." + juce::String (i));
    };
    // The opening mask starts with all ten bits set (1023); box 3 clears bit 3 (value 8), leaving
    // 1015.
    test::click (box (0, 3));
    EXPECT_EQ (radio.state()[ui::radioSceneOpenVariants], 1023.0f - 8.0f);
    // Box 0 of the closing group clears bit 0 (1023 to 1022); the second click sets it again.
    test::click (box (1, 0));
    EXPECT_EQ (radio.state()[ui::radioSceneCloseVariants], 1022.0f);
    test::click (box (1, 0));
    EXPECT_EQ (radio.state()[ui::radioSceneCloseVariants], 1023.0f);

    // 0b1000000101 has bits 0, 2 and 9 set, so only those three opening boxes must be ticked after
    // sync.
    radio.edit (ui::radioSceneOpenVariants, 0b1000000101);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (box (0, i).getToggleState(), i == 0 || i == 2 || i == 9) << i;
    // Tooltips count from one: box index 4 is variant 5.
    EXPECT_EQ (box (0, 4).getTooltip(), "Include variant 5 in this cue's shuffle. Empty selection mutes the cue.");
}

TEST (RadioScenePage, StatusNamesThePhaseHoldAndLastClosingVariant)
{
    // Phase, silence seconds and closing cue are stored straight into the processor; closing is a
    // zero-based index with -1 for none.
    struct Case
    {
        bool enabled;
        std::int32_t phase;
        float silence;
        int shortHold;
        std::int32_t closing;
        const char* text;
    };
    // Phases -3 and 0 both read as idle, phase 7 reads like phase 3. Silence is shown to one
    // decimal (0.37 as 0.4, 1.26 as 1.3); short hold 2 shows the limit as 0.50 s, short hold 0 as
    // 2.00 s. Closing index 4 is shown as variant 5, and -1 leaves that part out. A disabled scene
    // overrides everything else.
    const Case cases[] {
        { true, -3, 0.0f, 0, -1, "Idle: waiting for speech" },
        { true, 0, 0.0f, 0, -1, "Idle: waiting for speech" },
        { true, 1, 0.0f, 0, 4, "Transmitting | last closing variant 5" },
        { true, 2, 0.37f, 2, 2, "Waiting for disconnect | 0.4 / 0.50 s | last closing variant 3" },
        { true, 2, 1.26f, 0, -1, "Waiting for disconnect | 1.3 / 2.00 s" },
        { true, 3, 0.0f, 0, 9, "Closing signal | last closing variant 10" },
        { true, 7, 0.0f, 0, -1, "Closing signal" },
        { false, 0, 0.0f, 0, -1, "Radio Scene FX is OFF" },
    };
    // One page serves all cases; each case rewrites every input it reads, so nothing carries over
    // from the one before.
    RadioPage radio;
    auto& processor = *radio.window.processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        radio.edit (ui::radioSceneEnabled, c.enabled ? 1.0f : 0.0f);
        radio.edit (ui::radioSceneShortHold, (float) c.shortHold);
        // These stores play the role of the audio side; the label only picks them up on the sync
        // below.
        processor.radioPhase.store (c.phase);
        processor.radioPhaseSeconds.store (c.silence);
        processor.radioClosingCue.store (c.closing);
        radio.page->sync();
        EXPECT_EQ (radio.radioStatus(), c.text);
    }
}

TEST (RadioScenePage, PreviewRefusalsSayWhatIsMissingAndPlayNothing)
{
    struct Case
    {
        const char* name;
        // Key and value pairs applied in order before the chosen preview is pressed; an empty list
        // tests the default settings.
        std::vector<std::pair<ui::Key, float>> edits;
        int which;
        const char* status;
    };
    // The background-off case has no edits, so it relies on the background being disabled by
    // default; the fixed-variant case sets variation 3 and clears only bit 2 (value 4) of the
    // closing mask.
    const Case cases[] {
        { "no background", { { ui::radioSceneBackground, 0 } }, 2, "Choose a signal or background first." },
        { "no opening signal", { { ui::radioSceneStart, 0 } }, 0, "Choose a signal or background first." },
        { "no closing signal", { { ui::radioSceneEnd, 0 } }, 1, "Choose a signal or background first." },
        { "background off", {}, 2, "Background is disabled. Enable it to audition." },
        { "no opening variant checked", { { ui::radioSceneOpenVariants, 0 } }, 0,
          "No selected variant: check a box or choose a checked fixed variant." },
        { "fixed variant unchecked", { { ui::radioSceneVariation, 3 }, { ui::radioSceneCloseVariants, 1023 - 4 } }, 1,
          "No selected variant: check a box or choose a checked fixed variant." },
        { "squelch tail with clean beeps", { { ui::radioSceneStartProtocol, 5 } }, 0,
          "No tonal content: choose a beep or turn Clean beeps off for noise effects." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh virtual output and page per case, so edits and start counts never leak between
        // cases; the output is declared first and outlives the page.
        test::ScopedVirtualOutput output;
        RadioPage radio;
        // The idle hint shown before any preview is pressed.
        EXPECT_EQ (radio.previewStatus(), "Preview uses checked variants, boost and radio filter. Output only.");
        for (const auto& [key, value] : c.edits)
            radio.edit (key, value);
        radio.preview (c.which);
        EXPECT_EQ (radio.previewStatus(), c.status);
        // A refusal must not start the virtual output even once.
        EXPECT_EQ (output.starts.load(), 0);
        // Stopping when nothing plays must keep the refusal text instead of switching to the
        // stopped message.
        radio.page->stopAudition();
        EXPECT_EQ (radio.previewStatus(), c.status) << "nothing was playing";
    }
}

TEST (RadioScenePage, APreviewPlaysUntilItEndsOrARelevantSettingMoves)
{
    test::ScopedVirtualOutput output;
    RadioPage radio;
    // Enabling the background lets the background preview play later; left off it is refused, as
    // the refusal test shows.
    radio.edit (ui::radioSceneBackgroundEnabled, 1.0f);

    radio.preview (0);
    EXPECT_EQ (radio.previewStatus(), playingText);
    ASSERT_TRUE (output.isRunning());
    // A tick while audio is still pending keeps the playing text.
    radio.page->sync();
    EXPECT_EQ (radio.previewStatus(), playingText);
    // Pulling audio from the virtual output is what advances the preview; the finished text and
    // the stopped device only appear on the next sync.
    ASSERT_TRUE (output.pull (376));  // 4 s and more
    radio.page->sync();
    EXPECT_EQ (radio.previewStatus(), "Preview finished.");
    EXPECT_FALSE (output.isRunning());

    struct Case
    {
        ui::Key key;
        float value;
        bool stops;
    };
    // Filter, presence, duck and scene keys stop a running preview; drive, texture, mix and pitch
    // leave it playing.
    const Case cases[] {
        { ui::commsFocus, 900, true },          { ui::commsLowcut, 400, true },
        { ui::commsHighcut, 3000, true },       { ui::commsPresence, 0, true },
        { ui::radioSceneDuck, 10, true },       { ui::radioSceneEnabled, 1, true },
        { ui::radioSceneShortHold, 1, true },   { ui::radioSceneCloseVariants, 1, true },
        { ui::commsDrive, 12, false },          { ui::radioTexture, 50, false },
        { ui::masterMix, 40, false },           { ui::pitchAmount, 20, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (ui::spec (c.key).id);
        // Each case starts a new background preview, so a stop in the case before does not affect
        // this one.
        radio.preview (2);
        ASSERT_EQ (radio.previewStatus(), playingText);
        // edit includes the page tick, so the status already reflects the change here.
        radio.edit (c.key, c.value);
        EXPECT_EQ (radio.previewStatus(), c.stops ? changedText : playingText);
        EXPECT_EQ (output.isRunning(), ! c.stops);
    }

    // Stop, and the window stopping the page's sounds.
    test::click (radio.get<juce::Button> ("ui.radio_scene.preview.stop"));
    // The stop button gives the stopped text and halts the device.
    EXPECT_EQ (radio.previewStatus(), "Preview stopped.");
    EXPECT_FALSE (output.isRunning());
    radio.preview (1);
    ASSERT_EQ (radio.previewStatus(), playingText);
    // The window's stop call on the page must end a preview the same way as the stop button.
    radio.page->stopAudition();
    EXPECT_EQ (radio.previewStatus(), "Preview stopped.");
    EXPECT_FALSE (output.isRunning());
    // Across every preview run in this test, the audio callback must not have allocated.
    EXPECT_EQ (output.callbackAllocations.load(), 0u);
}

TEST (RadioScenePage, WithoutAnOutputDeviceNoPreviewClaimsToPlay)
{
    // No virtual output is set up here, so no output device is available to the page.
    RadioPage radio;
    radio.edit (ui::radioSceneBackgroundEnabled, 1.0f);
    for (int which = 0; which < 3; ++which)
    {
        radio.preview (which);
        EXPECT_EQ (radio.previewStatus(), "No shared output-only device is open.") << which;
        // Neither a tick nor a stop may replace the no-device message with a finished or stopped
        // one.
        radio.page->sync();
        radio.page->stopAudition();
        EXPECT_EQ (radio.previewStatus(), "No shared output-only device is open.") << which;
    }
}
} // namespace
} // namespace talvery
