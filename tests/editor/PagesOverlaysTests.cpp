// Pages and overlays of the window: embedded and modal presentation, key
// routing, the page host's edit, preset, recipe, reset and skin paths, the game
// shortcut and closing.
#include "core/FactoryPresets.h"
#include "core/ToolPresets.h"
#include "editor/StartupScreen.h"
#include "support/EditorHarness.h"
#include "support/EditorWindow.h"

#include <gtest/gtest.h>

namespace talvery
{
namespace
{
using Page = Editor::Impl::Page;
using Kind = ui::Overlay::Kind;

using Shell = test::OpenedWindow;

const juce::KeyPress escape { juce::KeyPress::escapeKey };

// Two presentations are covered. Embedded kinds become pages in the editor with no modal overlay,
// and modal kinds become the one overlay over whatever page is shown. Every open, of either
// presentation, must clear the home visualisation and Bleep flags.
TEST (PagesAndOverlays, EachKindOpensInItsPresentation)
{
    Shell shell;
    auto& editor = shell.editor();
    auto& impl = shell.impl();
    auto& processor = shell.processor();
    // Sets both processor flags to true before each open, so a false reading afterwards can only
    // come from the open itself.
    const auto raiseFlags = [&] {
        processor.inputScope.homeVisualisationActive.store (true);
        processor.bleepActive.store (true);
    };

    struct Embedded
    {
        // One embedded case: the overlay kind to open, the page it must switch to, and the
        // embeddedPages slot that must hold its component.
        int kind, page, slot;
    };
    // Every case keeps page equal to 8 + slot. For example, kind 5 lands on page 10 and fills slot
    // 2. The visibility sweep below checks the same mapping from the page side.
    for (const auto& e : { Embedded { 5, 10, 2 }, Embedded { 6, 12, 4 }, Embedded { 8, 9, 1 },
                           Embedded { 10, 11, 3 }, Embedded { 11, 8, 0 } })
    {
        SCOPED_TRACE (e.kind);
        raiseFlags();
        impl.open ((Kind) e.kind, nullptr);
        EXPECT_FALSE (processor.inputScope.homeVisualisationActive.load());
        EXPECT_FALSE (processor.bleepActive.load());
        EXPECT_EQ ((int) impl.page, e.page);
        // The component must already exist in its slot after the first open, and its ID is
        // "ui.page." followed by the kind number, for example "ui.page.5".
        auto* made = impl.embeddedPages[(std::size_t) e.slot].get();
        ASSERT_NE (made, nullptr);
        EXPECT_EQ (made->getComponentID(), "ui.page." + juce::String (e.kind));
        EXPECT_EQ (made->getParentComponent(), &editor);
        EXPECT_TRUE (made->isVisible());
        // An embedded open leaves no modal overlay behind.
        EXPECT_EQ (impl.overlay, nullptr);

        // Going home and opening the same kind again must reuse the component built the first
        // time: the pointer stays the same and the page is shown again.
        impl.showPage (Page::home);
        impl.open ((Kind) e.kind, nullptr);
        EXPECT_EQ (impl.embeddedPages[(std::size_t) e.slot].get(), made) << "made once";
        EXPECT_TRUE (made->isVisible());
    }

    // An embedded page is visible on its own page only.
    for (int p = 0; p <= 13; ++p)
    {
        // Sweeps pages 0 to 13 after the loop above has built all five slots, since every slot is
        // dereferenced here. A slot's component is visible only on page 8 + slot, so pages 0 to 7
        // and 13 show none of them.
        impl.showPage ((Page) p);
        for (std::size_t slot = 0; slot < 5; ++slot)
            EXPECT_EQ (impl.embeddedPages[slot]->isVisible(), p == 8 + (int) slot) << "page " << p << " slot " << slot;
    }

    // The expected transform is derived from the editor's current size. The overlay keeps the
    // fixed 1280 by 800 canvas bounds checked below and is scaled by this transform.
    const auto transform = window::canvasTransform (editor.getWidth(), editor.getHeight());
    // A SafePointer reads null once its component is deleted, so it tells whether the previous
    // round's overlay still exists. It starts null for the first kind.
    juce::Component::SafePointer<ui::Overlay> previous;
    for (const int kind : { 1, 2, 3, 4, 7, 9 })
    {
        SCOPED_TRACE (kind);
        // Each modal opens over the pitch-and-scale page, and that must still be the page
        // afterwards: opening a modal kind does not change pages.
        impl.showPage (Page::pitchAndScale);
        raiseFlags();
        impl.open ((Kind) kind, nullptr);
        EXPECT_FALSE (processor.inputScope.homeVisualisationActive.load());
        EXPECT_FALSE (processor.bleepActive.load());
        ASSERT_NE (impl.overlay, nullptr);
        EXPECT_EQ ((int) impl.overlay->kind, kind);
        EXPECT_EQ (impl.overlay->getComponentID(), "ui.overlay");
        EXPECT_EQ (impl.overlay->getBounds(), juce::Rectangle<int> (0, 0, 1280, 800));
        EXPECT_EQ (impl.overlay->getTransform(), transform);
        EXPECT_EQ (impl.overlay->getParentComponent(), &editor);
        EXPECT_TRUE (impl.overlay->isVisible());
        EXPECT_EQ (impl.page, Page::pitchAndScale);
        // Only deletion nulls the SafePointer. So this shows that opening a new modal kind deleted
        // the overlay that the previous round had merely hidden.
        EXPECT_EQ (previous, nullptr) << "the modal it replaced is deleted";
        previous = impl.overlay.get();

        // Switching pages hides the modal overlay and ends a held Bleep.
        processor.bleepActive.store (true);
        // The flag was raised again after the open cleared it, so this page switch alone must
        // clear it.
        impl.showPage (Page::vector);
        EXPECT_FALSE (impl.overlay->isVisible());
        EXPECT_FALSE (processor.bleepActive.load());
    }
}

// The workspace Effects button returns to the most recent tool page. Before any has been opened,
// it goes to the vocal effects page.
TEST (PagesAndOverlays, EffectsAndToolsReturnsToTheLastToolPage)
{
    Shell shell;
    auto& impl = shell.impl();
    auto& effects = dynamic_cast<juce::Button&> (*test::findById (shell.editor(), "ui.workspace.effects"));

    test::click (effects);
    EXPECT_EQ (impl.page, Page::vocalFx) << "before any tool page";
    // Opening the creative lab kind makes it the last tool page. Going home first shows the
    // button's target is remembered, not taken from the page on screen.
    impl.open (Kind::creativeLab, nullptr);
    impl.showPage (Page::home);
    test::click (effects);
    EXPECT_EQ (impl.page, Page::creativeLab);
    EXPECT_TRUE (impl.embeddedPages[3]->isVisible());
}

// Keys are routed to a visible modal overlay first, then to the visible embedded page, then to
// nothing; the editor itself consumes none.
TEST (PagesAndOverlays, KeysReachTheFirstVisibleOverlayOnly)
{
    Shell shell;
    auto& editor = shell.editor();
    auto& impl = shell.impl();
    // Ctrl+Z is included to show the window has no undo shortcut of its own at this level.
    const juce::KeyPress undoKey ('z', juce::ModifierKeys::ctrlModifier, 0);
    const juce::KeyPress letter ('a');

    // None visible: nothing is consumed, the window has no shortcuts of its own.
    for (const auto& key : { escape, undoKey, letter })
        EXPECT_FALSE (editor.keyPressed (key)) << key.getTextDescription();
    EXPECT_EQ (impl.page, Page::home);

    // The modal overlay over an embedded page sees Escape first and hides; the page stays.
    impl.open (Kind::vocalTools, nullptr);
    impl.open (Kind::settings, nullptr);
    // A plain letter is not consumed even with both the page and the modal visible.
    EXPECT_FALSE (editor.keyPressed (letter));
    EXPECT_TRUE (editor.keyPressed (escape));
    // Escape hid the modal without deleting it, so the pointer is still set.
    ASSERT_NE (impl.overlay, nullptr);
    EXPECT_FALSE (impl.overlay->isVisible());
    EXPECT_EQ (impl.page, Page::vocalTools);

    // Then the embedded page: Escape returns to Home.
    EXPECT_TRUE (editor.keyPressed (escape));
    EXPECT_EQ (impl.page, Page::home);
    EXPECT_FALSE (impl.embeddedPages[2]->isVisible());
    // Once nothing is visible, neither Escape nor Ctrl+Z is consumed.
    EXPECT_FALSE (editor.keyPressed (escape));
    EXPECT_FALSE (editor.keyPressed (undoKey));
}

// With the VST3 environment flag set, the opened editor has a startup screen, and that screen must
// take keys before any overlay.
TEST (PagesAndOverlays, TheStartupScreenSeesKeysFirst)
{
    test::ScopedEnvironment environment;
    environment.vst3 = true;
    test::Window window;
    auto& editor = window.open();
    editor.stopTimer();
    ASSERT_NE (editor.startup, nullptr);
    auto& impl = window.impl();
    impl.open (Kind::settings, nullptr);

    // Escape is consumed and the startup screen reports complete, yet the settings overlay stays
    // visible. So the key went to the startup screen, not the overlay.
    EXPECT_TRUE (editor.keyPressed (escape));
    EXPECT_TRUE (impl.overlay->isVisible()) << "the splash took the key";
    EXPECT_TRUE (editor.startup->complete());
}

// What an edit path must leave behind: one undo entry holding the sound before,
// and the processor already holding the window's state.
struct Before
{
    // Binds to the shell's window and processor and copies the window state, parameter snapshot,
    // preset name, uuid and undo depth. impl and processor are declared first, so they are bound
    // before the copies read through them.
    explicit Before (Shell& shell)
        : impl (shell.impl()), processor (shell.processor()), state (impl.state), parameters (processor.snapshot()),
          name (processor.currentPresetName), uuid (processor.currentPresetUuid), depth (impl.undoStack.size())
    {
    }

    // Called after the edit under test. It requires exactly one new undo entry holding the
    // captured sound and preset strings, and the processor already holding the window's state. It
    // also requires that the next tick leaves syncCount unchanged, so the window does not read the
    // state back.
    void check() const
    {
        // A failed ASSERT leaves check before back() is read, so an undo stack that did not grow
        // is never indexed.
        ASSERT_EQ (impl.undoStack.size(), depth + 1);
        const auto& entry = impl.undoStack.back();
        EXPECT_TRUE (entry.state == state);
        EXPECT_EQ (entry.parameters.inputGainDb, parameters.inputGainDb);
        EXPECT_EQ (entry.parameters.outputGainDb, parameters.outputGainDb);
        EXPECT_EQ (entry.parameters.bypass, parameters.bypass);
        EXPECT_EQ (entry.presetName, name);
        EXPECT_EQ (entry.presetUuid, uuid);

        EXPECT_TRUE (processor.getInterfaceState() == impl.state) << "written through";
        const auto syncs = impl.syncCount;
        impl.tick();
        EXPECT_EQ (impl.syncCount, syncs) << "no re-read on the next tick";
    }

    Editor::Impl& impl;
    Processor& processor;
    ui::State state;
    Parameters parameters;
    juce::String name, uuid;
    std::size_t depth;
};

// A session in progress: gains, bypass, a user preset and two preferences of the user.
void startSession (Shell& shell)
{
    // Leaves a non-default session: input gain 3 dB, output gain -2 dB and bypass on (the order
    // the snapshot fields are checked in), a user preset's name and uuid, and two preferences
    // changed through the window's own edit.
    auto& processor = shell.processor();
    processor.setFoundationParameters ({ 3.0f, -2.0f, true });
    processor.currentPresetName = "Mine";
    processor.currentPresetUuid = "uuid-mine";
    shell.impl().edit (ui::appearanceMotion, 1.0f);
    shell.impl().edit (ui::midiChannel, 5.0f);
}

// An edit of one control and a tool preset, both from an embedded page, must each leave exactly
// one undo step, as Before checks.
TEST (PagesAndOverlays, PageEditsAndToolPresetsAreOneUndoStep)
{
    Shell shell;
    auto& impl = shell.impl();
    startSession (shell);
    impl.open (Kind::vocalTools, nullptr);
    auto& page = *impl.embeddedPages[2];

    {
        Before before (shell);
        page.requestEdit (ui::masterMix, 37.0f);
        before.check();
        EXPECT_EQ (impl.state[ui::masterMix], 37.0f);
    }
    {
        Before before (shell);
        // The expected state is the captured state with tool preset 0 applied by the same
        // function, so only the page's request path is under test.
        page.requestToolPreset (0);
        before.check();
        auto expected = before.state;
        ui::applyToolPreset (expected, 0);
        EXPECT_TRUE (impl.state == expected);
        EXPECT_EQ (impl.statusMessage, "Tool preset applied - Undo available");
    }
}

// A user preset brings its sound and output gain, but the session's input gain, bypass and two
// preferences stay. The preset's motion 0 and MIDI channel 9 give way to the session's 1 and 5.
TEST (PagesAndOverlays, AUserPresetKeepsTheSessionGainsAndPreferences)
{
    Shell shell;
    auto& impl = shell.impl();
    auto& processor = shell.processor();
    startSession (shell);
    impl.open (Kind::presetBrowser, &impl.library);

    Preset preset;
    preset.uuid = "uuid-theirs";
    preset.name = "Their Voice";
    preset.state = ui::factoryState (40);
    preset.state.set (ui::appearanceMotion, 0.0f);
    preset.state.set (ui::midiChannel, 9.0f);
    // These are input 9 dB, output -6 dB and bypass off; after the load only the output of -6 dB
    // has been taken.
    preset.parameters = { 9.0f, -6.0f, false };

    Before before (shell);
    impl.overlay->requestUserPreset (preset);
    before.check();

    EXPECT_EQ (impl.state[ui::appearanceMotion], 1.0f);
    EXPECT_EQ (impl.state[ui::midiChannel], 5.0f);
    auto expected = preset.state;
    expected.preservePreferencesFrom (before.state);
    EXPECT_TRUE (impl.state == expected);
    const auto now = processor.snapshot();
    EXPECT_EQ (now.inputGainDb, 3.0f);
    EXPECT_EQ (now.outputGainDb, -6.0f);
    EXPECT_TRUE (now.bypass);
    EXPECT_EQ (processor.currentPresetName, "Their Voice");
    EXPECT_EQ (processor.currentPresetUuid, "uuid-theirs");
    EXPECT_EQ (impl.statusMessage, "User preset: Their Voice");
}

// A recipe loads a factory sound by index. Each case gives the requested index, the index that
// must load, and whether the output gain comes from the factory trim.
TEST (PagesAndOverlays, ARecipeLoadsTheFactorySoundAndItsTrim)
{
    Shell shell;
    auto& impl = shell.impl();
    auto& processor = shell.processor();
    impl.open (Kind::presetBrowser, nullptr);

    struct Case
    {
        int requested, index;
        bool trim;
    };
    // Out-of-range requests are clamped: -1 loads index 0 and 353 loads 352. With trim true, the
    // output gain must equal factoryOutputDb for that index; otherwise the session's -2 dB stays.
    for (const auto& c : { Case { 3, 3, false }, Case { 10, 10, true }, Case { -1, 0, false },
                           Case { 353, 352, true }, Case { 5, 5, false }, Case { 6, 6, true } })
    {
        SCOPED_TRACE (c.requested);
        // The session is restarted each round, so every recipe starts from the same gains,
        // preferences and user preset strings.
        startSession (shell);
        Before before (shell);
        impl.overlay->requestRecipe (c.requested);
        before.check();

        auto expected = ui::factoryState (c.index);
        expected.preservePreferencesFrom (before.state);
        EXPECT_TRUE (impl.state == expected);
        EXPECT_EQ (impl.state[ui::midiChannel], 5.0f);
        // A recipe clears the preset name but sets the uuid to the factory preset's.
        EXPECT_EQ (processor.currentPresetName, "");
        EXPECT_EQ (processor.currentPresetUuid, PresetStore::factory (c.index).uuid);

        const auto& entry = ui::factoryEntries()[(std::size_t) c.index];
        // The status is the entry's name followed by " - send MIDI notes" for MIDI entries and " -
        // factory sound" for the others.
        EXPECT_EQ (impl.statusMessage, juce::String::fromUTF8 (entry.name)
                                           + (entry.midiRequired ? " - send MIDI notes" : " - factory sound"));
        const auto now = processor.snapshot();
        EXPECT_EQ (now.inputGainDb, 3.0f);
        EXPECT_EQ (now.outputGainDb, c.trim ? ui::factoryOutputDb (c.index) : -2.0f);
        EXPECT_TRUE (now.bypass);
    }

    // A MIDI preset says so.
    const auto entries = ui::factoryEntries();
    // Loads the first MIDI entry through loadRecipe directly, so the MIDI suffix is seen whether
    // or not a case above is a MIDI entry. The ASSERT stops before the iterator is used when no
    // entry is flagged.
    const auto midi = std::find_if (entries.begin(), entries.end(), [] (const auto& e) { return e.midiRequired; });
    ASSERT_NE (midi, entries.end());
    impl.loadRecipe ((int) (midi - entries.begin()));
    EXPECT_TRUE (impl.statusMessage.endsWith (" - send MIDI notes"));
}

// Each case names a section to reset and the gains, bypass, preset strings and panic request
// expected after it. For example, section 4 brings both gains to 0 dB, turns bypass off and clears
// the name and uuid, while section 15 keeps all of them and raises the panic request.
TEST (PagesAndOverlays, SectionResetsAndTheirEffectsOnTheProcessor)
{
    Shell shell;
    auto& impl = shell.impl();
    auto& processor = shell.processor();
    impl.open (Kind::settings, nullptr);

    struct Case
    {
        int section;
        float input, output;
        bool bypass, stringsKept, panic;
    };
    for (const auto& c : { Case { 15, 3.0f, -2.0f, true, true, true }, Case { 4, 0.0f, 0.0f, false, false, false },
                           Case { 13, 0.0f, -2.0f, true, true, false }, Case { 17, 3.0f, 0.0f, true, true, false },
                           Case { 3, 3.0f, -2.0f, true, true, false }, Case { 5, 3.0f, -2.0f, true, true, false } })
    {
        SCOPED_TRACE (c.section);
        startSession (shell);
        // A master mix edit gives the state one more non-default value before the reset.
        impl.edit (ui::masterMix, 12.0f);
        // Cleared so that a true panic request afterwards can only come from the reset.
        processor.panicRequest.store (false);
        // Sequence and command are read before the reset. Section 3 must set the noise command to
        // (sequence + 1) * 4 + 3, so sequence 0 gives 7, and every other section must leave the
        // command as it was.
        const auto sequence = processor.noiseCommandSequence;
        const auto command = processor.noiseCommand.load();

        Before before (shell);
        impl.overlay->requestReset ((ui::Section) c.section);
        before.check();

        // The expected state is the captured one reset by the same State::reset, so only the
        // overlay's request path is under test.
        auto expected = before.state;
        expected.reset ((ui::Section) c.section);
        EXPECT_TRUE (impl.state == expected);
        EXPECT_EQ (impl.statusMessage, "Defaults restored - Undo is available");
        const auto now = processor.snapshot();
        EXPECT_EQ (now.inputGainDb, c.input);
        EXPECT_EQ (now.outputGainDb, c.output);
        EXPECT_EQ (now.bypass, c.bypass);
        EXPECT_EQ (processor.currentPresetName, c.stringsKept ? "Mine" : "");
        EXPECT_EQ (processor.currentPresetUuid, c.stringsKept ? "uuid-mine" : "");
        EXPECT_EQ (processor.panicRequest.load(), c.panic);
        if (c.section == 3)
            EXPECT_EQ (processor.noiseCommand.load(), (sequence + 1) * 4 + 3);
        else
            EXPECT_EQ (processor.noiseCommand.load(), command);
    }
}

// A skin is applied only after its choice is written to the skin file. A write failure returns a
// failed result and leaves the skin and the refresh count as they were.
TEST (PagesAndOverlays, ASkinIsAppliedOnlyOnceItsPreferenceIsSaved)
{
    test::ScopedSkin restore (0);
    Shell shell;
    auto& impl = shell.impl();
    impl.open (Kind::settings, nullptr);
    auto& page = *impl.overlay;

    // Saved, then applied and the window re-skinned once.
    EXPECT_TRUE (page.requestSkin (ui::SkinId::porcelana).wasOk());
    // The file holds the skin's name and a CRLF line ending; selectedSkin, impl.skin and exactly
    // one refresh follow the save.
    EXPECT_EQ (impl.skinFile.loadFileAsString(), "porcelana\r\n");
    EXPECT_EQ (ui::detail::selectedSkin, (int) ui::SkinId::porcelana);
    EXPECT_EQ (impl.skin, ui::SkinId::porcelana);
    EXPECT_EQ (impl.skinRefreshes, 1);

    // The skin in use: the file is rewritten, nothing recoloured.
    impl.skinFile.deleteFile();
    // With the file deleted, a request for the skin already in use writes the file again while the
    // refresh count stays at 1.
    EXPECT_TRUE (page.requestSkin (ui::SkinId::porcelana).wasOk());
    EXPECT_TRUE (impl.skinFile.existsAsFile());
    EXPECT_EQ (impl.skinRefreshes, 1);

    // A folder that cannot be made: the failure comes back and the skin stays.
    const auto blocker = shell.window.folder.child ("blocker");
    // blocker is made a plain file, so a skin file inside it has a parent that cannot be a folder,
    // and the save must fail.
    ASSERT_TRUE (blocker.replaceWithText ("a file, not a folder"));
    impl.skinFile = blocker.getChildFile ("appearance-skin.txt");
    const auto result = page.requestSkin (ui::SkinId::laguna);
    EXPECT_TRUE (result.failed());
    EXPECT_FALSE (result.getErrorMessage().isEmpty());
    EXPECT_EQ (ui::detail::selectedSkin, (int) ui::SkinId::porcelana);
    EXPECT_EQ (impl.skin, ui::SkinId::porcelana);
    EXPECT_EQ (impl.skinRefreshes, 1);
}

// closeOverlay with nothing open must not sync. requestClose on an open modal hides it, syncs
// once, ends Bleep and leaves overlayInvoker pointing at nothing.
TEST (PagesAndOverlays, ClosingHidesTheModalOverlayAndSyncsOnce)
{
    Shell shell;
    auto& impl = shell.impl();
    auto& processor = shell.processor();

    auto syncs = impl.syncCount;
    impl.closeOverlay();
    EXPECT_EQ (impl.syncCount, syncs) << "nothing to close";

    // The modal is opened with the settings component as its second argument; after closing,
    // overlayInvoker must no longer point at anything.
    impl.open (Kind::modulation, &impl.settings);
    auto* opened = impl.overlay.get();
    processor.bleepActive.store (true);
    syncs = impl.syncCount;
    opened->requestClose();
    // The overlay object stays owned after closing; as the first test shows, only a later modal
    // open replaces it.
    EXPECT_EQ (impl.overlay.get(), opened) << "hidden, not deleted";
    EXPECT_FALSE (opened->isVisible());
    EXPECT_EQ (impl.syncCount, syncs + 1);
    EXPECT_FALSE (processor.bleepActive.load());
    EXPECT_EQ (impl.overlayInvoker.getComponent(), nullptr);
}

// prepareToClose must stop the timer, remove the startup screen and clear the home visualisation
// flag. It must also stop auditions once on each of the two pages that count them and delete the
// modal overlay.
TEST (PagesAndOverlays, PrepareToCloseStopsEverything)
{
    test::ScopedEnvironment environment;
    environment.vst3 = true;
    test::Window window;
    auto& editor = window.open();
    auto& impl = window.impl();
    ASSERT_NE (editor.startup, nullptr);

    // The two embedded kinds fill slots 1 and 0, and the settings modal provides an overlay for
    // the close to delete.
    impl.open (Kind::radioScene, nullptr);
    impl.open (Kind::fileStudio, nullptr);
    impl.open (Kind::settings, nullptr);
    // Audition stop counts are read before closing, so each must grow by exactly one.
    const auto radioStops = impl.embeddedPages[1]->stopAuditionCount;
    const auto studioStops = impl.embeddedPages[0]->stopAuditionCount;
    window.processor->inputScope.homeVisualisationActive.store (true);

    editor.prepareToClose();
    EXPECT_FALSE (editor.isTimerRunning());
    EXPECT_EQ (editor.startup, nullptr);
    EXPECT_FALSE (window.processor->inputScope.homeVisualisationActive.load());
    EXPECT_EQ (impl.embeddedPages[1]->stopAuditionCount, radioStops + 1);
    EXPECT_EQ (impl.embeddedPages[0]->stopAuditionCount, studioStops + 1);
    EXPECT_EQ (impl.overlay, nullptr);
}

// Opening the performance kind leaves the stage controls where they are. Only the Stage button
// moves them into the overlay, retitles it and gives its panel a height of 250.
TEST (PagesAndOverlays, TheStageButtonHandsTheStageControlsToThePerformancePage)
{
    Shell shell;
    auto& impl = shell.impl();

    impl.open (Kind::performance, nullptr);
    EXPECT_NE (impl.stage.getParentComponent(), impl.overlay.get()) << "only the Stage button adopts them";
    EXPECT_EQ (impl.overlay->title(), "Voice Performance");

    test::click (impl.stageButton);
    ASSERT_NE (impl.overlay, nullptr);
    EXPECT_EQ (impl.stage.getParentComponent(), impl.overlay.get());
    EXPECT_TRUE (impl.stage.isVisible());
    EXPECT_EQ (impl.overlay->title(), "Stage Performance");
    EXPECT_EQ (impl.overlay->panelBounds().getHeight(), 250);

    // The next modal releases them without deleting them.
    impl.open (Kind::settings, nullptr);
    // The next modal takes them out of the overlay: their parent becomes null, while impl.stage
    // itself, a member of Impl, lives on.
    EXPECT_EQ (impl.stage.getParentComponent(), nullptr);
}

// Pending messages are delivered after the game has been deleted by another open, and after the
// whole window has closed. Either case passes when delivering them touches nothing that is gone.
TEST (PagesAndOverlays, TheGameFocusCallIsHarmlessOnceTheGameOrWindowIsGone)
{
    {
        Shell shell;
        shell.editor().showBreakGame();
        ASSERT_NE (shell.impl().overlay, nullptr);
        EXPECT_NE (shell.impl().overlay->findChildWithID ("ui.break.game"), nullptr);
        shell.impl().open (Kind::settings, nullptr); // deletes the game
        // The queued messages run only after the game is gone.
        test::deliverMessages();
    }
    {
        Shell shell;
        shell.editor().showBreakGame();
        // The window closes with the game still shown, before the queue is run.
        shell.window.close();
        test::deliverMessages();
    }
}
} // namespace
} // namespace talvery
