// The stage panel and the ways of moving between whole sounds: HIT slots, A/B,
// Undo and catalogue stepping, and the multi-person launch with its per-voice
// preset browser.
#include "core/FactoryPresets.h"
#include "support/EditorHarness.h"
#include "support/EditorWindow.h"
#include "support/HostParameters.h"

#include <gtest/gtest.h>

namespace talvery
{
namespace
{
using Page = Editor::Impl::Page;
using Kind = ui::Overlay::Kind;

using Shell = test::OpenedWindow;

// Everything a listener hears of the plug-in, as the processor holds it.
struct Sound
{
    ui::State state;
    Parameters parameters;
    juce::String presetName, presetUuid;
};

Sound soundOf (const Processor& p)
{
    return { p.getInterfaceState(), p.snapshot(), p.currentPresetName, p.currentPresetUuid };
}

::testing::AssertionResult sameSound (const Sound& a, const Sound& b)
{
    for (const auto& row : ui::specifications())
        if (a.state[row.key] != b.state[row.key])
            return ::testing::AssertionFailure() << row.id << ": " << a.state[row.key] << " vs " << b.state[row.key];
    const auto near = [] (float x, float y) { return std::abs (x - y) < 1.0e-3f; };
    if (! near (a.parameters.inputGainDb, b.parameters.inputGainDb)
        || ! near (a.parameters.outputGainDb, b.parameters.outputGainDb) || a.parameters.bypass != b.parameters.bypass)
        return ::testing::AssertionFailure() << "foundation parameters differ: in " << a.parameters.inputGainDb << "/"
                                             << b.parameters.inputGainDb << ", out " << a.parameters.outputGainDb
                                             << "/" << b.parameters.outputGainDb << ", bypass " << a.parameters.bypass
                                             << "/" << b.parameters.bypass;
    if (a.presetName != b.presetName || a.presetUuid != b.presetUuid)
        return ::testing::AssertionFailure() << "preset strings differ: \"" << a.presetName << "\" \"" << a.presetUuid
                                             << "\" vs \"" << b.presetName << "\" \"" << b.presetUuid << "\"";
    return ::testing::AssertionSuccess();
}

// A recall changes the sound as one undo entry while a store leaves the stack alone, and the slots
// belong to one editor instance only.
TEST (StageControls, HitSlotsStoreTheProcessorsSoundAndRecallItAsOneUndoStep)
{
    Shell shell;
    auto& impl = shell.impl();
    auto& processor = shell.processor();

    // Slots start empty: nothing to recall.
    for (auto& recall : impl.stage.recall)
        EXPECT_FALSE (recall.isEnabled());
    // Recalling an empty slot must neither change the sound nor push an undo entry.
    const auto untouched = soundOf (processor);
    impl.recallStageHit (0);
    EXPECT_TRUE (sameSound (soundOf (processor), untouched));
    EXPECT_TRUE (impl.undoStack.empty());

    // The sound to store: -6 dB in, +3 dB out, a mix the host moved after the window's last read.
    processor.setFoundationParameters ({ -6.0f, 3.0f, false });
    // The editor sets mix to 30, then the host moves it to 35 behind the window's back; the assert
    // below proves the window still holds 30 when the store happens.
    impl.edit (ui::masterMix, 30.0f);
    processor.currentPresetName = "Stage voice";
    processor.currentPresetUuid = "uuid-stage";
    test::setHostParameter (processor, "master.mix", 35.0f);
    ASSERT_EQ (impl.state[ui::masterMix], 30.0f);

    const auto stored = soundOf (processor);
    // The depth is taken here so the store can be shown to add no undo entry.
    const auto depth = impl.undoStack.size();
    test::click (impl.stage.store[0]);
    ASSERT_TRUE (impl.hitSlots[0].has_value());
    EXPECT_EQ (impl.hitSlots[0]->state[ui::masterMix], 35.0f) << "the processor's sound, not the window's copy";
    EXPECT_EQ (impl.undoStack.size(), depth);
    EXPECT_TRUE (sameSound (soundOf (processor), stored));
    EXPECT_EQ (impl.stage.status.getText(), "Stored HIT 1");
    EXPECT_TRUE (impl.stage.recall[0].isEnabled());
    EXPECT_FALSE (impl.stage.recall[1].isEnabled());

    // Move on: other gains, bypass, a preference, the three session keys, another preset, Talk on.
    impl.edit (ui::masterMix, 80.0f);
    // The glow key must be a preference for the recall check below to expect it to survive the
    // recall.
    ASSERT_TRUE (ui::isPreferenceKey (ui::appearanceGlow));
    impl.edit (ui::appearanceGlow, 12.0f);
    // 1 minus x differs from x for any x other than 0.5, so this session key surely differs from
    // the stored sound.
    impl.edit (ui::enginePitchMethod, 1.0f - stored.state[ui::enginePitchMethod]);
    // Picks 0 or 2, whichever the stored window is not, so the value surely changes.
    impl.edit (ui::engineStudioWindow, stored.state[ui::engineStudioWindow] == 2.0f ? 0.0f : 2.0f);
    impl.edit (ui::masterPeakGuard, 1.0f - stored.state[ui::masterPeakGuard]);
    // Foundation values after the store: -12 dB in, -9 dB out, bypass on.
    processor.setFoundationParameters ({ -12.0f, -9.0f, true });
    processor.currentPresetName = "Later";
    processor.currentPresetUuid = "uuid-later";
    // Talk is turned on so the recall can be shown to turn it off.
    test::click (impl.stage.talk);
    ASSERT_TRUE (processor.talkActive.load());

    const auto before = soundOf (processor);
    const auto depthBefore = impl.undoStack.size();
    test::click (impl.stage.recall[0]);
    const auto after = soundOf (processor);

    // The expected state is the stored one with the preferences and the three session keys taken
    // from the sound before the recall, since a recall keeps these.
    auto expected = stored.state;
    expected.preservePreferencesFrom (before.state);
    for (const auto key : { ui::enginePitchMethod, ui::engineStudioWindow, ui::masterPeakGuard })
        expected.set (key, before.state[key]);
    // Foundation parameters mix the two sounds: input gain -12 and bypass stay from before, output
    // gain +3 comes from the slot, and the preset strings come from the slot.
    EXPECT_TRUE (sameSound (after, { expected, { -12.0f, 3.0f, true }, "Stage voice", "uuid-stage" }));
    EXPECT_EQ (after.state[ui::appearanceGlow], 12.0f);
    // The window's copy must follow the processor after the recall.
    EXPECT_EQ (impl.state, after.state);
    // A recall ends Talk both on the panel and in the processor, and the Stage button's toggle
    // goes off.
    EXPECT_FALSE (impl.stage.talk.getToggleState());
    EXPECT_FALSE (processor.talkActive.load());
    EXPECT_FALSE (impl.stageButton.getToggleState());
    EXPECT_EQ (impl.stage.status.getText(), "Recalled HIT 1");
    EXPECT_EQ (impl.undoStack.size(), depthBefore + 1);

    // Undo goes back to the sound before the recall, preset strings included.
    test::click (impl.undo);
    EXPECT_TRUE (sameSound (soundOf (processor), before));

    // The slots live as long as the window.
    shell.window.open();
    shell.editor().stopTimer();
    EXPECT_FALSE (shell.impl().hitSlots[0].has_value());
    EXPECT_FALSE (shell.impl().hitSlots[1].has_value());
    EXPECT_EQ (shell.impl().stageStatus, "HIT slots are available while this editor is open.");
}

TEST (StageControls, CompareSwapsWithTheOpeningSoundWithoutAnUndoEntry)
{
    Shell shell;
    auto& impl = shell.impl();
    auto& processor = shell.processor();
    // The opening sound is taken before any edit; it is what Compare's B side must equal.
    const auto opening = soundOf (processor);

    impl.edit (ui::masterMix, 10.0f);
    // Kept for the last check, where undo from B must land here.
    const auto afterFirstEdit = soundOf (processor);
    impl.edit (ui::masterMix, 20.0f);
    processor.setFoundationParameters ({ 4.0f, -5.0f, true });
    processor.currentPresetName = "Edited";
    const auto edited = soundOf (processor);
    const auto depth = impl.undoStack.size();

    // The first click shows B, the opening sound, including foundation parameters and preset
    // strings, and the window's state follows the processor.
    test::click (impl.compare);
    EXPECT_TRUE (sameSound (soundOf (processor), opening));
    EXPECT_EQ (impl.state, processor.getInterfaceState());
    EXPECT_EQ (impl.statusMessage, "Comparison B - vocal processing snapshot");
    EXPECT_EQ (impl.undoStack.size(), depth);

    // The second click brings back A, the edited sound.
    test::click (impl.compare);
    EXPECT_TRUE (sameSound (soundOf (processor), edited));
    EXPECT_EQ (impl.statusMessage, "Comparison A - vocal processing snapshot");
    EXPECT_EQ (impl.undoStack.size(), depth);

    // Undo after a swap returns to the sound before the last edit, not across the swap.
    test::click (impl.compare);
    test::click (impl.undo);
    EXPECT_EQ (soundOf (processor).state, afterFirstEdit.state);
}

TEST (StageControls, UndoWalksBackFortyEditsAndNoFurther)
{
    Shell shell;
    auto& impl = shell.impl();
    auto& processor = shell.processor();

    // An empty stack: nothing changes, no message.
    const auto opening = soundOf (processor);
    // Undo on an empty stack changes nothing and leaves the status empty.
    test::click (impl.undo);
    EXPECT_TRUE (sameSound (soundOf (processor), opening));
    EXPECT_EQ (impl.statusMessage, "");

    // 41 edits set mix to 1, 2, ... 41; the stack holds only undoLimit entries, so the entry that
    // would restore the opening mix is dropped.
    for (int i = 1; i <= 41; ++i)
        impl.edit (ui::masterMix, (float) i);
    ASSERT_EQ (impl.undoStack.size(), Editor::Impl::undoLimit);

    // After k clicks mix is 41 - k, so the fortieth click reaches 1, the value of the oldest kept
    // edit.
    for (int k = 1; k <= 40; ++k)
    {
        test::click (impl.undo);
        ASSERT_EQ (processor.getInterfaceState()[ui::masterMix], (float) (41 - k)) << "click " << k;
    }
    const auto oldest = soundOf (processor);
    // A forty-first undo finds the stack empty: the sound and the status stay as they were.
    test::click (impl.undo);
    EXPECT_TRUE (sameSound (soundOf (processor), oldest));
    EXPECT_EQ (oldest.state[ui::masterMix], 1.0f);
    EXPECT_EQ (impl.statusMessage, "");
}

TEST (StageControls, TalkAndBleepFollowThePanel)
{
    Shell shell;
    auto& impl = shell.impl();
    auto& processor = shell.processor();
    auto& bleep = impl.stage.bleep;
    // These set the Bleep button's state directly, as a press held and then let go would.
    const auto hold = [&] { bleep.setState (juce::Button::buttonDown); };
    const auto release = [&] { bleep.setState (juce::Button::buttonNormal); };

    // The Stage button shows the panel so Talk can be clicked.
    test::click (impl.stageButton);
    test::click (impl.stage.talk);
    EXPECT_TRUE (processor.talkActive.load());
    EXPECT_EQ (impl.stage.status.getText(), "Talk on");
    EXPECT_TRUE (impl.stageButton.getToggleState());

    // A Talk left on survives pages and overlays.
    impl.showPage (Page::pitchAndScale);
    impl.open (Kind::settings, nullptr);
    impl.closeOverlay();
    impl.open (Kind::radioScene, nullptr);
    shell.editor().timerCallback();
    EXPECT_TRUE (processor.talkActive.load());
    EXPECT_TRUE (impl.stageButton.getToggleState());

    // The panel is shown again and Talk is clicked a second time to turn it off.
    test::click (impl.stageButton);
    test::click (impl.stage.talk);
    EXPECT_FALSE (processor.talkActive.load());
    EXPECT_EQ (impl.stage.status.getText(), "Full vocal chain restored");
    EXPECT_FALSE (impl.stageButton.getToggleState());

    // Held and released on the shown panel.
    hold();
    EXPECT_TRUE (processor.bleepActive.load());
    release();
    EXPECT_FALSE (processor.bleepActive.load());

    // Each of these ends a held Bleep.
    const std::pair<const char*, std::function<void()>> enders[] {
        { "opening an overlay", [&] { impl.open (Kind::settings, nullptr); } },
        { "closing the overlay", [&] { impl.closeOverlay(); } },
        { "hiding the window", [&] {
             shell.environment.showing = false;
             shell.editor().timerCallback();
         } },
    };
    for (const auto& [what, end] : enders)
    {
        // The Stage button is clicked and showing is set before each hold so Bleep starts active,
        // as the assert checks.
        test::click (impl.stageButton);
        shell.environment.showing = true;
        hold();
        ASSERT_TRUE (processor.bleepActive.load()) << what;
        end();
        EXPECT_FALSE (processor.bleepActive.load()) << what;
        release();
    }

    // A panel that is not shown does not bleep.
    shell.environment.showing = true;
    // With the overlay closed the panel is not on screen, so a hold must leave bleepActive false.
    impl.closeOverlay();
    hold();
    EXPECT_FALSE (processor.bleepActive.load());
    release();

    test::click (impl.stageButton);
    test::click (impl.stage.talk);
    hold();
    ASSERT_TRUE (processor.bleepActive.load());
    // Closing the window ends both a held Bleep and Talk.
    shell.window.close();
    EXPECT_FALSE (processor.bleepActive.load());
    EXPECT_FALSE (processor.talkActive.load());
}

TEST (StageControls, MultiPersonModeTurnsThePanelOff)
{
    Shell shell;
    auto& impl = shell.impl();
    auto& processor = shell.processor();

    // Slot 2 stored, Talk on and Bleep held, all before multi-person starts.
    test::click (impl.stageButton);
    test::click (impl.stage.store[1]);
    test::click (impl.stage.talk);
    impl.stage.bleep.setState (juce::Button::buttonDown);
    ASSERT_TRUE (processor.bleepActive.load());

    // Multi-person is flagged only on the processor; the editor acts on it at its next timer tick.
    processor.multiPersonActive.store (true);
    shell.editor().timerCallback();
    EXPECT_FALSE (impl.stage.isEnabled());
    EXPECT_FALSE (impl.stage.talk.getToggleState());
    EXPECT_FALSE (impl.stageButton.getToggleState());
    EXPECT_FALSE (processor.talkActive.load());
    EXPECT_FALSE (processor.bleepActive.load());
    EXPECT_EQ (impl.stage.status.getText(), "Stage controls are available for the single-vocal chain.");

    // Held through the change, pressed again: still no Bleep.
    impl.stage.bleep.setState (juce::Button::buttonNormal);
    impl.stage.bleep.setState (juce::Button::buttonDown);
    EXPECT_FALSE (processor.bleepActive.load());
    impl.stage.bleep.setState (juce::Button::buttonNormal);

    // Store and recall are refused.
    impl.edit (ui::masterMix, 55.0f);
    const auto sound = soundOf (processor);
    const auto depth = impl.undoStack.size();
    impl.storeStageHit (0);
    EXPECT_FALSE (impl.hitSlots[0].has_value());
    impl.recallStageHit (1);
    EXPECT_TRUE (sameSound (soundOf (processor), sound));
    EXPECT_EQ (impl.undoStack.size(), depth);

    // After multi-person ends the panel is enabled again but Talk stays off; it is not turned back
    // on.
    processor.multiPersonActive.store (false);
    shell.editor().timerCallback();
    EXPECT_TRUE (impl.stage.isEnabled());
    EXPECT_FALSE (impl.stage.talk.getToggleState());
    EXPECT_FALSE (processor.talkActive.load());
    EXPECT_NE (impl.stage.status.getText(), "Stage controls are available for the single-vocal chain.");
}

TEST (StageControls, PanelTextsAndLayout)
{
    // A standalone panel, outside any editor, to check its children and layout alone.
    Editor::Impl::StageControls stage;
    EXPECT_EQ (stage.getComponentID(), "ui.stage.controls");

    struct Row
    {
        juce::Component* child;
        const char* text;
        const char* id;
        const char* tooltip;
    };
    const juce::String recallTip = "Recall the sound saved in this slot.";
    const juce::String storeTip = "Save the current sound in this slot for this editor session.";
    // The loop below checks child i against rows[i], so this array also fixes the children's
    // order.
    const Row rows[] {
        { &stage.recall[0], "HIT 1", "ui.stage.hit.1", recallTip.toRawUTF8() },
        { &stage.store[0], "Store 1", "ui.stage.store.1", storeTip.toRawUTF8() },
        { &stage.recall[1], "HIT 2", "ui.stage.hit.2", recallTip.toRawUTF8() },
        { &stage.store[1], "Store 2", "ui.stage.store.2", storeTip.toRawUTF8() },
        { &stage.talk, "Talk", "ui.stage.talk",
          "Keep vocal cleanup, EQ, compression and de-essing. Click again to resume the full chain." },
        { &stage.bleep, "Hold to bleep", "ui.stage.bleep", "Replace the vocal with a steady tone while held." },
        { &stage.status, "", "", "" },
    };
    ASSERT_EQ (stage.getNumChildComponents(), 7);
    for (int i = 0; i < 7; ++i)
    {
        const auto& row = rows[i];
        EXPECT_EQ (stage.getChildComponent (i), row.child) << "child " << i;
        EXPECT_EQ (row.child->getComponentID(), row.id);
        // Only TextButton children have their text and tooltip checked; the status row's empty
        // strings are then unused.
        if (auto* button = dynamic_cast<juce::TextButton*> (row.child))
        {
            EXPECT_EQ (button->getButtonText(), row.text);
            EXPECT_EQ (button->getTooltip(), row.tooltip);
        }
    }
    // Talk toggles on each click, and Bleep fires on mouse down so a hold acts at once.
    EXPECT_TRUE (stage.talk.getClickingTogglesState());
    EXPECT_TRUE (stage.bleep.getTriggeredOnMouseDown());

    // 200 x 100: W 168, q 42; a slot column keeps 34, store 16 and HIT 13 with a gap of 5.
    stage.setSize (200, 100);
    EXPECT_EQ (stage.recall[0].getBounds(), juce::Rectangle<int> (16, 16, 13, 42));
    EXPECT_EQ (stage.store[0].getBounds(), juce::Rectangle<int> (34, 16, 16, 42));
    EXPECT_EQ (stage.recall[1].getBounds(), juce::Rectangle<int> (58, 16, 13, 42));
    EXPECT_EQ (stage.store[1].getBounds(), juce::Rectangle<int> (76, 16, 16, 42));
    EXPECT_EQ (stage.talk.getBounds(), juce::Rectangle<int> (100, 16, 34, 42));
    EXPECT_EQ (stage.bleep.getBounds(), juce::Rectangle<int> (142, 16, 42, 42));
    EXPECT_EQ (stage.status.getBounds(), juce::Rectangle<int> (16, 70, 168, 14));

    // Too small for anything: empty bounds, never negative.
    stage.setSize (0, 0);
    for (auto* child : stage.getChildren())
    {
        EXPECT_TRUE (child->getBounds().isEmpty()) << child->getComponentID();
        EXPECT_GE (child->getWidth(), 0);
        EXPECT_GE (child->getHeight(), 0);
    }
}

TEST (StageControls, StageAndPerformanceOpenThePerformancePage)
{
    Shell shell;
    auto& impl = shell.impl();

    // The Stage button opens a performance overlay and moves the panel into it.
    test::click (impl.stageButton);
    ASSERT_NE (impl.overlay, nullptr);
    EXPECT_EQ (impl.overlay->kind, Kind::performance);
    EXPECT_EQ (impl.stage.getParentComponent(), impl.overlay.get());
    EXPECT_EQ (impl.stage.status.getText(), "HIT slots are available while this editor is open.");

    // Opening the performance kind through open() gives the same kind of overlay but leaves the
    // panel without a parent.
    impl.open (Kind::performance, nullptr);
    ASSERT_NE (impl.overlay, nullptr);
    EXPECT_EQ (impl.overlay->kind, Kind::performance);
    EXPECT_EQ (impl.stage.getParentComponent(), nullptr);
}

TEST (PresetStepping, ArrowsStepTheCatalogueAsUndoableLoads)
{
    Shell shell;
    auto& impl = shell.impl();

    // Each case puts the factory index at from and expects one arrow click to load to, with its
    // uuid, as one undo entry.
    const struct
    {
        juce::Button* arrow;
        float from;
        int to;
    } cases[] { { &impl.nextPreset, 290.0f, 291 }, { &impl.previousPreset, 291.0f, 290 } };
    for (const auto& c : cases)
    {
        // Only the window's state is set, so the arrows are shown to step from the window's index.
        impl.state.set (ui::factoryIndex, c.from);
        const auto depth = impl.undoStack.size();
        test::click (*c.arrow);
        EXPECT_EQ ((int) shell.processor().getInterfaceState()[ui::factoryIndex], c.to) << c.from;
        EXPECT_EQ (shell.processor().currentPresetUuid, PresetStore::factory (c.to).uuid) << c.from;
        EXPECT_EQ (impl.undoStack.size(), depth + 1) << c.from;
    }

    // The preset selector opens the browser and is kept as the overlay's invoker.
    test::click (impl.presetSelector);
    ASSERT_NE (impl.overlay, nullptr);
    EXPECT_EQ (impl.overlay->kind, Kind::presetBrowser);
    EXPECT_EQ (impl.overlayInvoker.getComponent(), &impl.presetSelector);
}

TEST (MultiPersonLaunch, OneSharedPageAndAPerVoiceBrowser)
{
    Shell shell;
    auto& impl = shell.impl();
    auto& processor = shell.processor();

    // The tab builds the multi-person page as a child of the editor, with the editor's look and
    // feel.
    test::click (impl.multiPersonTab);
    ASSERT_NE (impl.multiPerson, nullptr);
    auto* page = impl.multiPerson.get();
    EXPECT_EQ (impl.page, Page::multiPersonScene);
    EXPECT_TRUE (page->isVisible());
    EXPECT_EQ (page->getParentComponent(), &shell.editor());
    EXPECT_EQ (&page->getLookAndFeel(), &impl.look);
    // Each showing refreshes the page once, which the count after the second showing checks.
    const auto refreshes = page->refreshCount;
    EXPECT_GE (refreshes, 1);

    impl.showPage (Page::home);
    EXPECT_FALSE (page->isVisible());
    test::click (impl.multiPersonTab);
    EXPECT_EQ (impl.multiPerson.get(), page) << "built once";
    EXPECT_TRUE (page->isVisible());
    EXPECT_EQ (page->refreshCount, refreshes + 1);

    // Four voices: a pick lands only on a lane below the voice count.
    page->countBox.setSelectedId (4, juce::sendNotificationSync);
    ASSERT_EQ (page->draft.count, 4u);
    const auto draftBefore = page->draft;

    // A per-voice browser replaces the open modal overlay.
    impl.open (Kind::settings, nullptr);
    juce::Component::SafePointer<ui::Overlay> settings (impl.overlay.get());
    juce::TextButton anchor;
    page->addAndMakeVisible (anchor);
    // Lanes are zero-based here; the title names lane 3 as Voice 4.
    page->requestBrowse (3, anchor);
    EXPECT_EQ (settings.getComponent(), nullptr);
    ASSERT_NE (impl.overlay, nullptr);
    EXPECT_EQ (impl.overlay->title(), "Preset Browser / Voice 4");
    EXPECT_EQ (impl.overlayInvoker.getComponent(), &anchor);
    EXPECT_EQ (&impl.overlay->getLookAndFeel(), &impl.look);

    // A pick changes lane 3 of the draft only; the window's sound and undo stay.
    const auto sound = soundOf (processor);
    const auto editorState = impl.state;
    const auto depth = impl.undoStack.size();
    // The pick goes to the draft's lane 3, not to the processor, the window's state or the undo
    // stack.
    impl.overlay->requestRecipe (117);
    EXPECT_EQ (page->draft.lanes[3].preset, 117u);
    for (std::size_t lane = 0; lane < scene::laneCount; ++lane)
        if (lane != 3)
        {
            EXPECT_EQ (page->draft.lanes[lane].preset, draftBefore.lanes[lane].preset) << lane;
        }
    EXPECT_FALSE (impl.overlay->isVisible());
    EXPECT_TRUE (sameSound (soundOf (processor), sound));
    EXPECT_EQ (impl.state, editorState);
    EXPECT_EQ (impl.undoStack.size(), depth);

    // Close without a pick: nothing chosen.
    const auto draftPicked = page->draft;
    // Closing without a pick leaves every lane as it was.
    page->requestBrowse (5, anchor);
    impl.overlay->requestClose();
    EXPECT_FALSE (impl.overlay->isVisible());
    EXPECT_EQ (page->draft.lanes, draftPicked.lanes);
    // The local anchor is detached from the page before it goes out of scope.
    page->removeChildComponent (&anchor);
}

// The panel as the performance page adopts it, against reference images.
TEST (StageControlsReference, AdoptedPanelMatchesItsReferences)
{
    // The skin and the motion setting are pinned so the paints can be compared against the stored
    // images.
    test::ScopedSkin skin (0);
    Shell shell;
    auto& impl = shell.impl();
    impl.edit (ui::appearanceMotion, 2.0f);

    test::click (impl.stageButton);
    test::click (impl.stage.store[0]);
    test::click (impl.stage.talk);
    ASSERT_FALSE (impl.stage.getBounds().isEmpty());
    EXPECT_TRUE (test::matchesReference (test::paint (impl.stage), "stage-panel"));

    shell.processor().multiPersonActive.store (true);
    // updateStageControls applies the multi-person flag at once, without waiting for a timer tick.
    impl.updateStageControls();
    EXPECT_TRUE (test::matchesReference (test::paint (impl.stage), "stage-panel-multi-person"));
}
} // namespace
} // namespace talvery
