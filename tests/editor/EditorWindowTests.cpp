// The plug-in window without a desktop: scaling, persistence, the edit path,
// the timer and the canvas transform.
#include "core/Processor.h"
#include "editor/EditorImpl.h"
#include "editor/StartupScreen.h"
#include "support/BrowserLockFile.h"
#include "support/EditorHarness.h"
#include "support/EditorWindow.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace talvery
{
namespace
{
using test::ScopedEnvironment;
using test::Window;

// Builds a rectangle at the origin from the editor's width and height, so the tests compare only
// the size against two-argument rectangles such as (1280, 800).
juce::Rectangle<int> size (const Editor& e) { return { e.getWidth(), e.getHeight() }; }

TEST (EditorWindow, OpensAtTheStoredScaleWithTheCanvasLabelled)
{
    ScopedEnvironment environment;
    Window window;
    auto& editor = window.open();
    // A fresh environment stores no scale, so the window opens at scale 1, the full 1280 by 800
    // canvas.
    EXPECT_EQ (size (editor), juce::Rectangle<int> (1280, 800));
    // Fit to screen is on until the user picks a size.
    EXPECT_EQ (window.impl().zoom.getSelectedId(), window::fitToScreenId);
    EXPECT_EQ (window.impl().zoom.getText(), "Fit to screen  100%");
    EXPECT_EQ (&editor.getLookAndFeel(), &window.impl().look);
    EXPECT_TRUE (editor.isResizable());
    // 1.6 is 1280 / 800, so every resize keeps the canvas proportions; the maximum height of 1200
    // is 800 times 1.5, the largest scale among the zoom items.
    EXPECT_EQ (editor.getConstrainer()->getFixedAspectRatio(), 1.6);
    EXPECT_EQ (editor.getConstrainer()->getMinimumWidth(), 320);
    EXPECT_EQ (editor.getConstrainer()->getMaximumHeight(), 1200);
    EXPECT_TRUE (editor.isTimerRunning());
    // The later tests mirror this 33 ms interval by advancing environment.ms by 33 before each
    // timerCallback.
    EXPECT_EQ (editor.getTimerInterval(), 33);
    EXPECT_EQ (editor.startup, nullptr);
    EXPECT_EQ (test::findById (editor, "ui.header.zoom"), &window.impl().zoom);
    EXPECT_EQ (window.impl().zoom.getName(), "Window size");
    EXPECT_EQ (window.impl().zoom.getNumItems(), 8);
    // Items are listed in order of scale, so index 6 reads 150% although the id that selects 1.5
    // is 5 (see the scales array in the next test).
    EXPECT_EQ (window.impl().zoom.getItemText (6), "150%");
    // Id 3 selects scale 1.0, and the fit-to-screen label gives way to the plain percentage.
    window.impl().zoomSelected (3);
    EXPECT_EQ (window.impl().zoom.getSelectedId(), 3);
    EXPECT_EQ (window.impl().zoom.getText(), "100%");
    EXPECT_EQ (window.impl().zoom.getItemText (7), "Fit to screen");
    EXPECT_EQ (window.impl().stageStatus, "HIT slots are available while this editor is open.");
    // The comparison slot starts as a copy of the processor's interface state at the moment the
    // window opens.
    EXPECT_TRUE (window.impl().compareSlot.state == window.processor->getInterfaceState());
}

TEST (EditorWindow, ZoomItemsStoreTheirScaleAndSaveAtOnce)
{
    ScopedEnvironment environment;
    Window window;
    auto& editor = window.open();
    auto& impl = window.impl();
    auto& preferences = window.processor->browserPreferences;

    // Indexed by id minus one: ids 1 to 7 select these scales, id 0 selects nothing and the
    // fit-to-screen id turns fitting back on.
    const float scales[] { 0.75f, 0.9f, 1.0f, 1.25f, 1.5f, 0.5f, 0.6f };
    for (int id = 1; id <= 7; ++id)
    {
        // Both flags are set before each pick, so the assertions prove that every zoom item clears
        // both of them.
        preferences.fitToScreen = true;
        impl.customSize = true;
        const auto saves = impl.scaleSaves;
        impl.zoomSelected (id);
        const float s = scales[id - 1];
        EXPECT_EQ (preferences.uiScale, s) << id;
        EXPECT_FALSE (preferences.fitToScreen) << id;
        EXPECT_FALSE (impl.customSize) << id;
        // Each pick writes the preferences file once, straight away, unlike the delayed save that
        // follows a drag.
        EXPECT_EQ (impl.scaleSaves, saves + 1) << id;
        // No peer: the maximum is 1.5, so the window takes the chosen scale.
        EXPECT_EQ (size (editor), juce::Rectangle<int> (juce::roundToInt (s * 1280), juce::roundToInt (s * 800))) << id;
        EXPECT_EQ (impl.zoom.getSelectedId(), id);
        EXPECT_FLOAT_EQ ((float) window.savedPreferences()["uiScale"], s) << id;
        EXPECT_FALSE ((bool) window.savedPreferences()["fitToScreen"]) << id;
    }

    // Turning fit-to-screen back on leaves the last explicit scale, 0.6, in memory while the file
    // records the flag.
    impl.zoomSelected (window::fitToScreenId);
    EXPECT_TRUE (preferences.fitToScreen);
    EXPECT_EQ (preferences.uiScale, 0.6f);
    EXPECT_TRUE ((bool) window.savedPreferences()["fitToScreen"]);

    const auto saves = impl.scaleSaves;
    const auto before = window.processor->browserPreferences.file.loadFileAsString();
    preferences.fitToScreen = false;
    // Id 0, which a JUCE combo box reports when nothing is selected, changes nothing: no save, and
    // the file on disk keeps exactly its earlier text.
    impl.zoomSelected (0);
    EXPECT_EQ (impl.scaleSaves, saves);
    EXPECT_FALSE (preferences.fitToScreen);
    EXPECT_EQ (window.processor->browserPreferences.file.loadFileAsString(), before);
}

TEST (EditorWindow, UserDragsMakeACustomSizeSavedAfterTheLastDrag)
{
    ScopedEnvironment environment;
    // With onScreen set, resizes count as the user's own choice; the next test covers the
    // off-screen case.
    environment.onScreen = true;
    Window window;
    auto& editor = window.open();
    auto& impl = window.impl();
    auto& preferences = window.processor->browserPreferences;
    ASSERT_TRUE (preferences.fitToScreen);

    // 1100 by 688 and 1000 by 625 both keep the 1.6 ratio, so the constrainer lets them through
    // unchanged.
    editor.setSize (1100, 688);
    environment.ms += 300.0;
    editor.setSize (1000, 625);
    EXPECT_EQ (impl.zoom.getSelectedId(), 0);
    // 1000 / 1280 = 0.78125, shown rounded as 78%; the stored preference and the processor's
    // editor scale both take the exact value.
    EXPECT_EQ (impl.zoom.getText(), "Custom  78%");
    EXPECT_FALSE (preferences.fitToScreen);
    EXPECT_EQ (preferences.uiScale, 0.78125f);
    EXPECT_EQ (window.processor->editorScale, 0.78125f);

    // 550 ms after the first drag the second one has moved the deadline on.
    environment.ms += 260.0;
    // 260 ms after the last drag nothing is written yet, while at 550 ms the single save has
    // happened, so the deadline lies between the two.
    editor.timerCallback();
    EXPECT_EQ (impl.scaleSaves, 0);
    EXPECT_FALSE (preferences.file.existsAsFile());
    environment.ms += 290.0;
    editor.timerCallback();
    EXPECT_EQ (impl.scaleSaves, 1);
    EXPECT_FLOAT_EQ ((float) window.savedPreferences()["uiScale"], 0.78125f);
    // Forty more ticks, about 1.3 s, prove that the save is not repeated and that the refresh does
    // not snap the window back to a zoom item.
    for (int i = 0; i < 40; ++i)
    {
        environment.ms += 33.0;
        editor.timerCallback();
    }
    EXPECT_EQ (impl.scaleSaves, 1);
    EXPECT_EQ (size (editor), juce::Rectangle<int> (1000, 625)) << "the periodic refresh keeps a custom size";
    EXPECT_EQ (impl.zoom.getText(), "Custom  78%");

    // 480 / 1280 = 0.375: the editor scale follows the width exactly while the stored scale
    // records 0.5, and the label shows the editor scale, 38%.
    editor.setSize (480, 300);
    EXPECT_EQ (preferences.uiScale, 0.5f);
    EXPECT_EQ (window.processor->editorScale, 0.375f);
    EXPECT_EQ (impl.zoom.getText(), "Custom  38%");

    // A zoom item ends the custom size.
    impl.zoomSelected (3);
    EXPECT_FALSE (impl.customSize);
    // Id 3 is scale 1.0, so the window returns to the full canvas size.
    EXPECT_EQ (size (editor), juce::Rectangle<int> (1280, 800));
    EXPECT_EQ (impl.zoom.getText(), "100%");
}

TEST (EditorWindow, ResizesOffScreenOrByTheWindowItselfAreNotUserChoices)
{
    ScopedEnvironment environment;
    Window window;
    auto& editor = window.open();
    auto& preferences = window.processor->browserPreferences;
    preferences.fitToScreen = true;
    editor.setSize (1000, 625); // off screen: a custom size, but nothing stored
    EXPECT_TRUE (window.impl().customSize);
    EXPECT_TRUE (preferences.fitToScreen);
    EXPECT_EQ (preferences.uiScale, 1.0f);
    // A zero deadline means no delayed save has been scheduled for this resize.
    EXPECT_EQ (window.impl().scaleSaveDeadline, 0.0);

    // The host's display scale resizes under the guard.
    window.open();
    // The check is on the reopened editor: a scale change made by the host must leave customSize
    // false.
    window.editor->setScaleFactor (1.25f);
    EXPECT_FALSE (window.impl().customSize);
}

TEST (EditorWindow, ScalePersistsThroughThePreferencesAndNewWindows)
{
    ScopedEnvironment environment;
    Window window;
    window.open();
    window.impl().zoomSelected (1);
    window.close();
    // Id 1 is 0.75, written at once, and the next window opens at 960 by 600, which is 0.75 × 1280
    // by 0.75 × 800.
    EXPECT_FLOAT_EQ ((float) window.savedPreferences()["uiScale"], 0.75f);
    EXPECT_EQ (size (window.open()), juce::Rectangle<int> (960, 600));

    // The destructor flushes a pending save.
    environment.onScreen = true;
    window.editor->setSize (1000, 625);
    ASSERT_GT (window.impl().scaleSaveDeadline, 0.0);
    window.close();
    // 0.78125 is the 1000-pixel width over 1280; the close wrote it even though the save deadline
    // had not yet passed.
    EXPECT_FLOAT_EQ ((float) window.savedPreferences()["uiScale"], 0.78125f);
    EXPECT_EQ (size (window.open()), juce::Rectangle<int> (1000, 625));
}

TEST (EditorWindow, AFailedSaveBecomesTheStatusMessage)
{
    ScopedEnvironment environment;
    test::TempFolder blocked;
    // A plain file named prefs sits where a folder is needed, so preset-browser.json cannot be
    // written inside it.
    ASSERT_TRUE (blocked.child ("prefs").replaceWithText ("a file where the folder should be"));
    Window window (blocked.child ("prefs").getChildFile ("preset-browser.json"));
    window.open();
    window.impl().zoomSelected (4);
    EXPECT_EQ (window.processor->browserPreferences.uiScale, 1.25f) << "the scale stays in memory";
    EXPECT_TRUE (window.impl().statusMessage.isNotEmpty());
    // Calling save again on the same blocked path yields the same error text, and that text is
    // what the window shows.
    EXPECT_EQ (window.impl().statusMessage, window.processor->browserPreferences.save().getErrorMessage());

    // A preferences file that fails to load is reported when the window opens.
    test::TempFolder folder;
    // Unparseable JSON makes the load fail, and the window copies the preferences' lastError into
    // its status when it opens.
    ASSERT_TRUE (folder.child ("preset-browser.json").replaceWithText ("{ not json"));
    Window corrupt (folder.child ("preset-browser.json"));
    corrupt.open();
    EXPECT_TRUE (corrupt.impl().statusMessage.isNotEmpty());
    EXPECT_EQ (corrupt.impl().statusMessage, corrupt.processor->browserPreferences.lastError);
}

TEST (EditorWindow, EditsTakeOnePathAndKeepFortyUndoEntries)
{
    ScopedEnvironment environment;
    Window window;
    auto& editor = window.open();
    auto& impl = window.impl();
    ASSERT_EQ (impl.state[ui::masterMix], 100.0f);

    // Forty-one edits with values 0 to 40, one more than the undo stack keeps.
    for (int i = 0; i <= 40; ++i)
        impl.edit (ui::masterMix, (float) i);

    ASSERT_EQ (impl.undoStack.size(), 40u);
    // Each edit records the value before it, so the first edit's entry (100) is the one dropped
    // and entries 0 to 39 hold values 0 to 39.
    for (std::size_t j = 0; j < 40; ++j)
        EXPECT_EQ (impl.undoStack[j].state[ui::masterMix], (float) j) << "entry " << j << " holds the state before its edit";
    // Every undo entry carries the parameter set as well as the interface state.
    EXPECT_EQ (impl.undoStack.back().parameters.bypass, false);
    EXPECT_EQ (window.processor->getInterfaceState()[ui::masterMix], 40.0f);
    EXPECT_EQ (impl.mix.getValue(), 40.0);

    // The window does not re-read its own edit.
    const auto syncs = impl.syncCount;
    // The edits have already updated the window, so the next tick finds nothing new to sync.
    editor.timerCallback();
    EXPECT_EQ (impl.syncCount, syncs);

    // Host automation re-syncs on the next tick and the control shows it.
    auto* parameter = window.processor->parameterTree.getParameter ("master.mix");
    ASSERT_NE (parameter, nullptr);
    // Changing the parameter alone does not move the slider; the following tick pulls the value
    // in, exactly once.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (25.0f));
    EXPECT_EQ (impl.mix.getValue(), 40.0);
    editor.timerCallback();
    EXPECT_EQ (impl.syncCount, syncs + 1);
    EXPECT_EQ (impl.state[ui::masterMix], 25.0f);
    EXPECT_EQ (impl.mix.getValue(), 25.0);
    editor.timerCallback();
    EXPECT_EQ (impl.syncCount, syncs + 1);

    // A user change of a bound control goes through the same path.
    impl.mix.setValue (60.0, juce::sendNotificationSync);
    EXPECT_EQ (impl.undoStack.back().state[ui::masterMix], 25.0f);
    EXPECT_EQ (window.processor->getInterfaceState()[ui::masterMix], 60.0f);
    EXPECT_EQ (impl.syncCount, syncs + 2);
}

TEST (EditorWindow, TickFeedsMetersAnalysisAndOnlyTheAnimatedRegions)
{
    ScopedEnvironment environment;
    Window window;
    auto& editor = window.open();
    auto& impl = window.impl();
    auto& processor = *window.processor;
    // Canvas rectangles in 1280 by 800 coordinates; environment.count tallies the repaints whose
    // bounds equal one of them.
    const juce::Rectangle<int> halo (0, 0, 1280, 749), band (328, 134, 672, 26), status (0, 751, 350, 47);

    // Full motion: the scope feeds, the halo and the home band repaint.
    ASSERT_EQ (impl.state[ui::appearanceMotion], 0.0f);
    for (int i = 0; i < 30; ++i)
    {
        environment.ms += 33.0;
        editor.timerCallback();
    }
    EXPECT_TRUE (processor.inputScope.homeVisualisationActive.load());
    // The halo repaints on 29 of 30 ticks and its time has advanced by 29 steps of 33 ms, so the
    // first tick adds neither a repaint nor time.
    EXPECT_EQ (environment.count (halo), 29);
    EXPECT_EQ (environment.count (band), 30);
    // 30 ticks give two status repaints.
    EXPECT_EQ (environment.count (status), 2) << "every fifteenth tick";
    EXPECT_NEAR (impl.haloTime, 29 * 0.033, 1e-9);

    // A 2 s stall advances the halo by 85 ms only.
    const double before = impl.haloTime;
    // The per-tick step is capped, so a 2000 ms gap adds 0.085 s instead of 2 s.
    environment.ms += 2000.0;
    editor.timerCallback();
    EXPECT_NEAR (impl.haloTime - before, 0.085, 1e-12);

    // Motion 2: no scope feed, no halo, no home band; meters and the analysis line still run.
    impl.edit (ui::appearanceMotion, 2.0f);
    environment.repaints.clear();
    processor.inputPitchHz = 440.0f;
    processor.inputClarity = 0.5f;
    // The pushed meter levels and the pitch readouts feed the meter holds and the analysis line
    // over the next ticks.
    processor.meters.push ({ 0.5f, 0.25f });
    const double frozen = impl.haloTime;
    for (int i = 0; i < 30; ++i)
    {
        environment.ms += 33.0;
        editor.timerCallback();
    }
    EXPECT_FALSE (processor.inputScope.homeVisualisationActive.load());
    EXPECT_EQ (environment.count (halo), 0);
    EXPECT_EQ (environment.count (band), 0);
    EXPECT_EQ (environment.count (status), 2);
    // Only the two status repaints remain, so nothing else repaints under motion 2.
    EXPECT_EQ (environment.repaints.size(), 2u);
    EXPECT_EQ (impl.haloTime, frozen);
    EXPECT_GT (impl.inputMeter.getHold(), 0.0f);
    EXPECT_GT (impl.outputMeter.getHold(), 0.0f);
    EXPECT_TRUE (impl.analysis.getText().startsWith ("IN A4    TARGET "));
    EXPECT_TRUE (impl.analysis.getText().endsWith ("    PERIODICITY 50%"));
    EXPECT_EQ (impl.look.motion, 2);
    // The look-and-feel clock is the environment clock converted to seconds.
    EXPECT_DOUBLE_EQ (impl.look.clock, environment.ms / 1000.0);

    // Motion 1 stops the halo and the band but keeps the scope.
    impl.edit (ui::appearanceMotion, 1.0f);
    environment.repaints.clear();
    environment.ms += 33.0;
    editor.timerCallback();
    EXPECT_TRUE (processor.inputScope.homeVisualisationActive.load());
    EXPECT_EQ (environment.count (halo) + environment.count (band), 0);

    // Region repaints map through the canvas transform, rounding outwards.
    impl.edit (ui::appearanceMotion, 0.0f);
    // 640 / 1280 = 0.5 gives a 400-pixel canvas inside a 450-pixel window, centred with (450 -
    // 400) / 2 = 25 pixels above it.
    editor.setSize (640, 450); // s 0.5, canvas offset (0, 25)
    environment.repaints.clear();
    environment.ms += 33.0;
    editor.timerCallback();
    environment.ms += 33.0;
    editor.timerCallback();
    // Halo 0 × 0.5 + 25 = 25 to 749 × 0.5 + 25 = 399.5, rounded out to 400 for a height of 375;
    // the band maps to x 164, y 134 × 0.5 + 25 = 92, size 336 by 13.
    EXPECT_EQ (environment.count ({ 0, 25, 640, 375 }), 1) << "halo 0..749 -> 25..399.5";
    EXPECT_EQ (environment.count ({ 164, 92, 336, 13 }), 2) << "band";
}

TEST (EditorWindow, AHiddenWindowReleasesBleepAndTheScope)
{
    ScopedEnvironment environment;
    Window window;
    auto& editor = window.open();
    auto& processor = *window.processor;
    // One visible tick switches the scope on, so the hidden tick has something to release.
    editor.timerCallback();
    ASSERT_TRUE (processor.inputScope.homeVisualisationActive.load());
    processor.bleepActive = true;
    processor.talkActive = true;
    environment.showing = false;
    const auto ticks = window.impl().tickCount;
    // With the window hidden, the tick releases Bleep and the scope, stops the halo and does not
    // count the tick, while Talk stays on.
    editor.timerCallback();
    EXPECT_FALSE (processor.bleepActive.load());
    EXPECT_FALSE (processor.inputScope.homeVisualisationActive.load());
    EXPECT_FALSE (window.impl().haloRunning);
    EXPECT_EQ (window.impl().tickCount, ticks);

    // Closing the window clears Talk too.
    window.close();
    EXPECT_FALSE (processor.talkActive.load());
}

TEST (EditorWindow, HeaderIndicationsFollowThePlayerAndRecorder)
{
    ScopedEnvironment environment;
    Window window;
    auto& editor = window.open();
    auto& impl = window.impl();
    editor.timerCallback();
    EXPECT_FALSE (impl.stopAudition.isVisible());
    EXPECT_EQ (impl.gameVoiceStudio.getButtonText(), "Game Voice Studio");
    // Player state 1 or a looping studio audition each show the stop button; with both off it
    // hides again.
    window.processor->filePlayer.state = 1;
    editor.timerCallback();
    EXPECT_TRUE (impl.stopAudition.isVisible());
    window.processor->filePlayer.state = 0;
    window.processor->studioSession.loopAudition = true;
    editor.timerCallback();
    EXPECT_TRUE (impl.stopAudition.isVisible());
    window.processor->studioSession.loopAudition = false;
    editor.timerCallback();
    EXPECT_FALSE (impl.stopAudition.isVisible());
}

TEST (EditorWindow, ASkinChosenInOneWindowReachesAnotherWithinOneTick)
{
    ScopedEnvironment environment;
    Window first, second;
    first.open();
    second.open();
    // Both windows start on skin 0 and read it on one tick each.
    test::ScopedSkin skin (0);
    first.editor->timerCallback();
    second.editor->timerCallback();

    // selectedSkin is shared by all windows, so each one picks up the change on its own next tick.
    ui::detail::selectedSkin = 7; // what the settings page of the first window does
    first.editor->timerCallback();
    second.editor->timerCallback();
    EXPECT_EQ (first.impl().skin, ui::SkinId::ametyst);
    EXPECT_EQ (second.impl().skin, ui::SkinId::ametyst);
    const auto image = test::paint (*second.editor);
    // Pixel (4, 796) lies at the canvas's bottom-left; the palette's first colour with full alpha
    // must show there.
    EXPECT_FALSE (test::differs (test::pixel (image, 4, 796), juce::Colour (0xff000000u | ui::skinPalettes[7].colours[0])));
}

TEST (EditorWindow, AnalysisLineReadsThePitchReadouts)
{
    ScopedEnvironment environment;
    Window window;
    window.open();
    auto& impl = window.impl();
    auto& processor = *window.processor;

    struct Case
    {
        float hz;
        int target;
        float periodicity;
        const char* fallback;
        const char* expected;
    };
    // A target of -1 prints the fallback text, even when it is empty; 0 Hz, 30000 Hz and note 130
    // print --, and periodicity shows as a rounded percentage, so 0.333 gives 33%.
    const Case cases[] {
        { 440.0f, 60, 0.87f, "", "IN A4    TARGET C4    PERIODICITY 87%" },
        { 440.0f, 24, 0.87f, "", "IN A4    TARGET C1 [limit]    PERIODICITY 87%" }, // h = -33.75
        { 440.0f, 45, 0.5f, "", "IN A4    TARGET A2    PERIODICITY 50%" },         // h = -18: no limit
        { 0.0f, 60, 0.0f, "", "IN --    TARGET C4    PERIODICITY 0%" },
        { 0.0f, -1, 0.0f, "C Major", "IN --    TARGET C Major    PERIODICITY 0%" },
        { 261.63f, -1, 0.333f, "", "IN C4    TARGET     PERIODICITY 33%" },
        { 30000.0f, 130, 1.0f, "", "IN --    TARGET --    PERIODICITY 100%" },
    };
    for (const auto& c : cases)
    {
        processor.inputPitchHz = c.hz;
        processor.targetNote = c.target;
        processor.inputClarity = c.periodicity;
        impl.updateAnalysis (c.fallback);
        EXPECT_EQ (impl.analysis.getText(), c.expected);
    }

    // Pitch correction off: the correction does not count, the voice shift does.
    processor.inputPitchHz = 440.0f;
    processor.targetNote = 24;
    impl.state.set (ui::pitchEnabled, 0.0f);
    impl.updateAnalysis ({});
    // With correction off, the limit marker is dropped although the target is still C1.
    EXPECT_EQ (impl.analysis.getText(), "IN A4    TARGET C1    PERIODICITY 100%");
    impl.state.set (ui::pitchEnabled, 1.0f);
    impl.state.set (ui::voiceEnabled, 1.0f);
    impl.state.set (ui::voicePitch, 12.0f); // -33.75 + 12: within the limit
    impl.updateAnalysis ({});
    EXPECT_EQ (impl.analysis.getText(), "IN A4    TARGET C1    PERIODICITY 100%");
}

TEST (EditorWindow, TheSplashShowsOnceperProcessorInAVst3Host)
{
    ScopedEnvironment environment;
    Window window;
    EXPECT_EQ (window.open().startup, nullptr) << "not a VST3 host";

    environment.vst3 = true;
    auto& editor = window.open();
    ASSERT_NE (editor.startup, nullptr);
    // The splash covers the whole editor with no canvas transform.
    EXPECT_EQ (editor.startup->getBounds(), editor.getLocalBounds());
    EXPECT_EQ (editor.startup->getTransform(), juce::AffineTransform());
    // Above every child but the always-on-top ones (the corner resizer, the tooltip window).
    for (int i = editor.getIndexOfChildComponent (editor.startup.get()) + 1; i < editor.getNumChildComponents(); ++i)
        EXPECT_TRUE (editor.getChildComponent (i)->isAlwaysOnTop()) << editor.getChildComponent (i)->getName();
    // The splash bounds follow a resize.
    editor.setSize (640, 400);
    EXPECT_EQ (editor.startup->getBounds(), editor.getLocalBounds());
    EXPECT_FALSE (window.processor->startupShown);
    // The first tick marks the splash as shown on the processor, and that flag keeps later windows
    // of the same processor from showing it.
    editor.timerCallback();
    EXPECT_TRUE (window.processor->startupShown);
    // At most 40 ticks of 33 ms, 1.32 s, for the splash to remove itself.
    for (int i = 0; i < 40 && editor.startup != nullptr; ++i)
    {
        environment.ms += 33.0;
        editor.timerCallback();
    }
    EXPECT_EQ (editor.startup, nullptr) << "gone after 1.15 s";

    EXPECT_EQ (window.open().startup, nullptr) << "once per processor";
    Window other;
    // A new Window has its own processor, so its flag is still clear.
    EXPECT_NE (other.open().startup, nullptr);
}

TEST (EditorWindow, CanvasTransformMapsChildrenAndFillsTheWindow)
{
    ScopedEnvironment environment;
    Window window;
    auto& editor = window.open();
    test::ScopedSkin skin (0);

    struct Block : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::magenta); }
    } block;
    // The block is placed in canvas coordinates, and the editor's transform decides where it
    // lands.
    block.setBounds (24, 177, 1232, 443);
    editor.addAndMakeVisible (block);

    const auto isMagenta = [] (juce::Colour c) { return ! test::differs (c, juce::Colours::magenta, 2); };
    struct Case
    {
        int width, height;
        juce::Rectangle<int> covered;
    };
    const Case cases[] {
        { 1280, 900, { 24, 227, 1232, 443 } }, // s 1, offset (0, 50)
        { 640, 400, { 12, 88, 616, 222 } },   // s 0.5: y 88.5 .. 310, the half row drawn whole
        { 1280, 800, { 24, 177, 1232, 443 } },
    };
    for (const auto& c : cases)
    {
        editor.setSize (c.width, c.height);
        EXPECT_EQ (block.getBoundsInParent(), c.covered) << "the canvas rectangle, mapped";
        const auto image = test::paint (editor);
        // The magenta pixel count equals the mapped rectangle's area, so no row spills past it or
        // goes missing.
        EXPECT_EQ (test::countPixels (image, isMagenta), c.covered.getWidth() * c.covered.getHeight()) << c.width;
        EXPECT_TRUE (isMagenta (test::pixel (image, c.covered.getX(), c.covered.getY())));
        EXPECT_TRUE (isMagenta (test::pixel (image, c.covered.getRight() - 1, c.covered.getBottom() - 1)));
        // The pixel just left of the rectangle and the one a row below its bottom edge must not be
        // magenta.
        EXPECT_FALSE (isMagenta (test::pixel (image, c.covered.getX() - 1, c.covered.getY())));
        EXPECT_FALSE (isMagenta (test::pixel (image, c.covered.getX(), c.covered.getBottom() + 1)));
    }
    editor.removeChildComponent (&block);

    // The window's colour shows at the canvas's bottom-left corner in every skin.
    editor.setSize (1280, 800);
    for (int s = 0; s < ui::skinCount; ++s)
    {
        ui::detail::selectedSkin = s;
        // A tick applies the newly selected skin before the paint.
        editor.timerCallback();
        const auto image = test::paint (editor);
        EXPECT_FALSE (test::differs (test::pixel (image, 4, 796), juce::Colour (0xff000000u | ui::skinPalettes[(size_t) s].colours[0])))
            << ui::skinPalettes[(size_t) s].key;
    }
}

TEST (EditorWindow, OpensAndClosesFiftyTimes)
{
    ScopedEnvironment environment;
    test::PreferencesFolder preferences;
    Processor processor;
    // One processor with loaded preferences is reused, so every editor starts from the same state.
    ASSERT_TRUE (processor.browserPreferences.load (preferences.file).wasOk());
    for (int i = 0; i < 50; ++i)
    {
        // The test owns each editor from createEditorIfNeeded and deletes it itself.
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        ASSERT_NE (dynamic_cast<Editor*> (editor.get()), nullptr);
        auto& window = static_cast<Editor&> (*editor);
        for (int t = 0; t < 3; ++t)
        {
            environment.ms += 33.0;
            window.timerCallback();
        }
        // The processor is told before the deletion, as a host would tell it, so it can drop its
        // pointer to the editor.
        processor.editorBeingDeleted (editor.get());
        editor.reset();
    }
    // Once the last editor is gone, nothing keeps the scope feed on.
    EXPECT_FALSE (processor.inputScope.homeVisualisationActive.load());
}
} // namespace
} // namespace talvery
