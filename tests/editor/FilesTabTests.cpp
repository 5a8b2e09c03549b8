// The file studio's frame and its "Files & Recorder" tab: import, drop, the
// waveform, auditions, the tail notice, tab switches, enabling, layout and drawing.
#include "editor/StudioFixture.h"
#include "recording/ClipFixtures.h"
#include "studio/GameDesigner.h"

#include <cmath>

namespace talvery::test
{
namespace
{
using Page = ui::FileStudio::Page;

// Builds a mouse event at horizontal position x and a fixed y of 10, with the given component as
// both target and originator, now as both event and press time, one click and no modifiers. The
// press position equals the event position, so a drag built here carries no start point of its
// own; the waveform tests depend on the waveform remembering where mouseDown happened.
juce::MouseEvent mouseAt (juce::Component& component, float x)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> position (x, 10.0f);
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, {},
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
                             now, position, now, 1, false);
}

TEST (FilesTab, ALoadSelectsTheWholeClipAndAFailureKeepsTheDocument)
{
    StudioPage s;
    s.page->showPage (Page::files);
    // Before any import, the selection label shows the import prompt in place of clip details.
    EXPECT_EQ (s.page->selection.getText(), "Import or drop a WAV, MP3, FLAC or AIFF file.");
    const auto voice = writeTestWav (s.folder.child ("in/voice.wav"), 48000.0, 2, 1.0);
    // The import runs as a page job: status, document and history only change once finishJob has
    // run it.
    s.page->importFile (voice);
    s.finishJob();

    EXPECT_EQ (s.page->status.getText(), "Loaded voice.wav");
    // The label reads name, rate / channels, then the selection in seconds. Here 48000 samples at
    // 48000 Hz give 0.000 - 1.000 s, and the shown name drops the .wav extension.
    EXPECT_EQ (s.page->selection.getText(), "voice  |  48000 Hz / 2 ch  |  selection 0.000 - 1.000 s");
    EXPECT_EQ (s.document().selection, juce::Range<int> (0, 48000));
    EXPECT_EQ (s.document().currentFile, voice.getFullPathName());
    EXPECT_TRUE (s.inHistory (voice));
    // Kept so the failed import below can be shown to leave the very same clip object in the
    // document.
    const auto clip = s.document().clip;

    // "Select all" after a click made the selection empty.
    s.page->waveform.mouseDown (mouseAt (s.page->waveform, 100.0f));
    // A press with no drag leaves an empty selection at the pressed sample.
    EXPECT_TRUE (s.document().selection.isEmpty());
    click (s.page->selectAll);
    EXPECT_EQ (s.document().selection, juce::Range<int> (0, 48000));

    // A .wav name over text content, so the extension check passes and the decode fails.
    const auto bad = s.folder.child ("in/bad.wav");
    bad.replaceWithText ("not audio");
    s.page->importFile (bad);
    s.finishJob();
    EXPECT_EQ (s.page->status.getText(), "Unsupported or unreadable audio file.");
    // On failure, the clip pointer, the current file and the label all keep the earlier load's
    // values.
    EXPECT_EQ (s.document().clip, clip);
    EXPECT_EQ (s.document().currentFile, voice.getFullPathName());
    EXPECT_EQ (s.page->selection.getText(), "voice  |  48000 Hz / 2 ch  |  selection 0.000 - 1.000 s");
}

TEST (FilesTab, AnMp3ImportsAtItsRateChannelsAndLength)
{
    StudioPage s;
    s.page->showPage (Page::files);
    const auto mp3 = s.folder.child ("in/gate guard.mp3");
    mp3.getParentDirectory().createDirectory();
    // Writes 48000 samples at 32000 Hz, which is 1.5 s. The trailing arguments are handed to the
    // encoder as given.
    ASSERT_TRUE (recording::testing::encodeMp3 (mp3, recording::testing::musicAudio (2, 48000, 32000.0), 32000.0,
                                                { "-b", "96", "-m", "j" }));
    s.page->importFile (mp3);
    s.finishJob();

    EXPECT_EQ (s.page->status.getText(), "Loaded gate guard.mp3");
    // The label uses the file's own rate of 32000 Hz, and 48000 / 32000 gives 1.500 s.
    EXPECT_EQ (s.page->selection.getText(), "gate guard  |  32000 Hz / 2 ch  |  selection 0.000 - 1.500 s");
    ASSERT_NE (s.document().clip, nullptr);
    // The decoded sample count matches the 48000 samples that were written.
    EXPECT_EQ (s.document().clip->audio.getNumSamples(), 48000);
    EXPECT_EQ (s.document().currentFile, mp3.getFullPathName());
}

TEST (FilesTab, ADropTakesExactlyOneAudioFileAndNoneDuringAJob)
{
    StudioPage s;
    // None of these files exists while the drag is judged, so acceptance rests on the names alone.
    // a.wav is only written later, for the real drop.
    const auto wav = s.folder.child ("a.wav").getFullPathName();
    // Each row is a drag payload and whether the page takes it. The extension check ignores case
    // and looks only at the last extension, so take.wav.json is refused. Exactly one file is
    // needed, so two WAVs or an empty list are refused.
    const struct
    {
        juce::StringArray files;
        bool accepted;
    } cases[] {
        { { wav }, true },
        { { s.folder.child ("LOUD.WAV").getFullPathName() }, true },
        { { s.folder.child ("b.flac").getFullPathName() }, true },
        { { s.folder.child ("c.aiff").getFullPathName() }, true },
        { { s.folder.child ("d.mp3").getFullPathName() }, true },
        { { wav, s.folder.child ("e.wav").getFullPathName() }, false },
        { { s.folder.child ("notes.txt").getFullPathName() }, false },
        { { s.folder.child ("take.wav.json").getFullPathName() }, false },
        { {}, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (s.page->isInterestedInFileDrag (c.files), c.accepted) << c.files.joinIntoString (", ");

    writeTestWav (s.folder.child ("a.wav"), 48000.0, 1, 0.1);
    // The drop starts the same import job that importFile starts.
    s.page->filesDropped ({ wav }, 10, 10);
    EXPECT_TRUE (s.page->isJobActive());
    // While that job runs, even a valid single WAV is refused.
    EXPECT_FALSE (s.page->isInterestedInFileDrag ({ wav })); // during the job
    s.finishJob();
    EXPECT_EQ (s.document().currentFile, wav);
}

TEST (FilesTab, WaveformDragsAreClampedToTheClipAndAClickSelectsNothing)
{
    StudioPage s;
    s.page->showPage (Page::files);
    s.document().clip = clipOf (1000);
    auto& waveform = s.page->waveform;
    // The width is pinned because each x below becomes a sample as x / width * clip length.
    ASSERT_EQ (waveform.getWidth(), 969);

    // 484.5 / 969 = 0.5 of 1000 samples, so the press lands on sample 500 and the selection starts
    // empty there.
    waveform.mouseDown (mouseAt (waveform, 484.5f));
    EXPECT_EQ (s.document().selection, juce::Range<int> (500, 500));
    // A drag left of the waveform clamps to sample 0. The range is ordered low to high, with the
    // press point as its upper end.
    waveform.mouseDrag (mouseAt (waveform, -80.0f));
    EXPECT_EQ (s.document().selection, juce::Range<int> (0, 500));
    // A drag past the right edge clamps to 1000, the clip length, while the press point 500 stays
    // the anchor.
    waveform.mouseDrag (mouseAt (waveform, 5000.0f));
    EXPECT_EQ (s.document().selection, juce::Range<int> (500, 1000));
    // 500 / 48000 = 0.0104 s and 1000 / 48000 = 0.0208 s, shown to three decimals as 0.010 and
    // 0.021. The default clipOf name, rate and channels appear as "clip", 48000 Hz and 2 ch.
    EXPECT_EQ (s.page->selection.getText(), "clip  |  48000 Hz / 2 ch  |  selection 0.010 - 0.021 s");

    // A clip of no samples draws as no clip.
    s.document().clip = clipOf (0);
    EXPECT_TRUE (drawnTexts (waveform).contains ("Dropanaudiofilehere"));
    // With an empty clip, a press gives the range 0 - 0 whatever the x.
    waveform.mouseDown (mouseAt (waveform, 300.0f));
    EXPECT_EQ (s.document().selection, juce::Range<int> (0, 0));
}

TEST (FilesTab, AuditionsReportTheRecorderTheEngineAndThePlayer)
{
    StudioPage s;
    s.page->showPage (Page::files);
    s.document().clip = clipOf (4800);
    s.document().selection = { 0, 4800 };

    // Before prepare the host engine has not started, so any audition is refused with this status.
    click (s.page->playDry);
    EXPECT_EQ (s.page->status.getText(), "Start the host audio engine to audition files.");

    s.window.prepare();
    // The FX audition routes the file through the effect chain, which the player's throughEffects
    // flag records.
    click (s.page->playFx);
    EXPECT_EQ (s.page->status.getText(), "Audition through current FX - host input replaced during playback.");
    EXPECT_TRUE (s.processor.filePlayer.throughEffects);
    // While one audition plays, a second one is refused.
    click (s.page->playDry);
    EXPECT_EQ (s.page->status.getText(), "Stop the current audition before starting another.");

    s.processor.filePlayer.stop (true);
    // An empty selection leaves the status reading the same refusal as before.
    s.document().selection = { 100, 100 };
    click (s.page->playDry);
    EXPECT_EQ (s.page->status.getText(), "Stop the current audition before starting another.");

    // With the player stopped and a full selection, a running take alone refuses the audition.
    ASSERT_TRUE (s.processor.takeRecorder.start (s.folder.child ("Take-x"), 48000.0, 2, 0, {}).wasOk());
    s.document().selection = { 0, 4800 };
    click (s.page->playDry);
    EXPECT_EQ (s.page->status.getText(), "Stop recording before auditioning a file.");
    s.processor.takeRecorder.stop();

    // With no lastExport set, the drag-to-DAW button only reports what to do first.
    click (s.page->dragExport);
    EXPECT_EQ (s.page->status.getText(), "Export a WAV first, then drag it to the DAW.");
}

TEST (FilesTab, TheTailNoticeAppearsOnlyWhileTheEffectTailIsLongerThanTheSlider)
{
    StudioPage s;
    auto state = s.processor.getInterfaceState();
    state.set (ui::vectorEnabled, 1.0f); // an effect tail of several seconds
    s.processor.setInterfaceState (state);
    const double effect = s.processor.getTailLengthSeconds();
    ASSERT_GT (effect, 2.0);
    const double covering = std::ceil (effect * 10.0) / 10.0; // the first slider step at or above the tail

    // Below the effect tail, the notice shows the slider value and the tail rounded to one
    // decimal. At or above the tail it is empty. Going back to 1.0 shows it again, so each tick
    // recomputes the notice rather than latching it.
    const struct
    {
        double slider;
        juce::String notice;
    } cases[] {
        { 1.0, "Export tail: 1.0 s / effect ~" + juce::String (effect, 1) + " s. Remaining tail will be cut." },
        { covering, "" },
        { 180.0, "" },
        { 1.0, "Export tail: 1.0 s / effect ~" + juce::String (effect, 1) + " s. Remaining tail will be cut." },
    };
    for (const auto& c : cases)
    {
        // The synchronous notification stores the slider value into the document's renderTail
        // before the check.
        s.page->tail.setValue (c.slider, juce::sendNotificationSync);
        EXPECT_DOUBLE_EQ (s.document().renderTail, c.slider);
        // The notice is refreshed on the timer tick, so each case ticks before reading it.
        s.page->timerCallback();
        EXPECT_EQ (s.page->tailNotice.getText(), c.notice) << c.slider;
    }

    // A tail 0.03 s above a slider step: within the margin, no notice; one step lower, the notice.
    const double base = effect;
    // Finds the delay time that puts the total tail 0.03 s above a tenth. If the tail were 2.34 s,
    // its part above 2.3 is 40 ms. The delay then gets 230 - 40 = 190 ms, and the tail becomes
    // 2.53 s.
    const int extraMs = 230 - static_cast<int> (std::lround ((base - std::floor (base * 10.0) / 10.0) * 1000.0));
    state.set (ui::fxDelayEnabled, 1.0f);
    // Sync is off and feedback is zero, as the computed millisecond time expects. The ASSERT below
    // confirms the tail landed 0.03 s above the step.
    state.set (ui::fxDelaySync, 0.0f);
    state.set (ui::fxDelayFeedback, 0.0f);
    state.set (ui::fxDelayTime, static_cast<float> (extraMs));
    s.processor.setInterfaceState (state);
    const double longer = s.processor.getTailLengthSeconds();
    const double step = std::floor (longer * 10.0) / 10.0;
    ASSERT_NEAR (longer - step, 0.03, 1.0e-6);
    // In the example, the slider sits at 2.5 against a 2.53 s tail. That 0.03 s shortfall is
    // inside the margin, so no notice shows.
    s.page->tail.setValue (step, juce::sendNotificationSync);
    s.page->timerCallback();
    EXPECT_EQ (s.page->tailNotice.getText(), "");
    // One step lower, the shortfall exceeds the margin, and the notice names both values to one
    // decimal.
    s.page->tail.setValue (step - 0.1, juce::sendNotificationSync);
    s.page->timerCallback();
    EXPECT_EQ (s.page->tailNotice.getText(), "Export tail: " + juce::String (step - 0.1, 1) + " s / effect ~"
                                                 + juce::String (longer, 1) + " s. Remaining tail will be cut.");
}

TEST (FilesTab, OnlyLeavingOrEnteringTheDialogueTabStopsAuditions)
{
    StudioPage s;
    // arm raises both audition flags and clears the player's fade-out request, so a later stop
    // shows up as all three changing.
    const auto arm = [&s] {
        s.document().loopAudition = true;
        s.document().dialoguePreview = true;
        s.processor.filePlayer.fadeOutRequested = false;
    };
    const auto stopped = [&s] {
        return ! s.document().loopAudition && ! s.document().dialoguePreview
               && s.processor.filePlayer.fadeOutRequested.load();
    };

    arm();
    // The page starts on the designer tab. Neither it nor the files tab is the dialogue tab, so
    // this switch stops nothing.
    s.page->showPage (Page::files);
    EXPECT_EQ (s.page->currentPage(), Page::files);
    EXPECT_TRUE (s.document().loopAudition);
    EXPECT_FALSE (s.processor.filePlayer.fadeOutRequested.load());

    // Entering the dialogue tab clears both flags and requests a fade-out. The status line is
    // hidden on that tab.
    click (s.page->tabSession);
    EXPECT_EQ (s.page->currentPage(), Page::dialogue);
    EXPECT_TRUE (stopped());
    EXPECT_FALSE (s.page->status.isVisible());

    arm();
    // Leaving the dialogue tab for the designer stops auditions in the same way.
    click (s.page->tabDesigner);
    EXPECT_EQ (s.page->currentPage(), Page::designer);
    EXPECT_TRUE (stopped());

    arm();
    s.page->showPage (Page::designer); // no change, nothing stops
    EXPECT_TRUE (s.document().loopAudition);
}

TEST (FilesTab, TheDialogueTabWaitsForJobsAndFilesTabTakes)
{
    StudioPage s;
    // A job is left running, and showDialogue refuses to switch while it runs.
    s.startSteps (1);
    s.page->showDialogue();
    EXPECT_EQ (s.page->currentPage(), Page::designer);
    // Raising allowed to 1 before finishJob lets the started job complete.
    s.allowed = 1;
    s.finishJob();

    // A running take also keeps the page off the dialogue tab.
    ASSERT_TRUE (s.processor.takeRecorder.start (s.folder.child ("Take-x"), 48000.0, 2, 0, {}).wasOk());
    s.page->showDialogue();
    EXPECT_EQ (s.page->currentPage(), Page::designer);
    // A session file in the capture settings makes the running take count as one recorded into a
    // dialogue line.
    s.document().capture.sessionFile = s.folder.child ("lines.tvsession").getFullPathName();
    s.page->showDialogue(); // a take recorded into a dialogue line does not block
    EXPECT_EQ (s.page->currentPage(), Page::dialogue);
    s.processor.takeRecorder.stop();
}

TEST (FilesTab, TheEnablingFollowsRecordingJobsClipsAndPlayback)
{
    StudioPage s;
    s.window.prepare();
    s.page->showPage (Page::files);
    auto& p = *s.page;

    // Collects the ids of enabled controls in this list's fixed order, so the expected strings
    // follow this order, not the layout.
    const auto enabled = [&p] {
        juce::StringArray on;
        for (auto* c : std::initializer_list<juce::Component*> {
                 &p.record, &p.stop, &p.importButton, &p.selectAll, &p.playDry, &p.playTonic, &p.applyKey,
                 &p.dragExport, &p.tabSession, &p.history, &p.tail, &p.waveform, p.designer.get(),
                 &p.characterOnly, &p.generate, &p.folderButton, &p.voiceExplorer, &p.cancel })
            if (c->isEnabled())
                on.add (c->getComponentID());
        return on.joinIntoString (" ");
    };
    // These three stay enabled in every state below, including a running job.
    const juce::String always = "ui.files.folder ui.files.voice_explorer ui.files.cancel";

    // With no clip, only controls that need no audio are on. The characterOnly button carries the
    // id ui.scenario.preview_voice.
    p.timerCallback();
    EXPECT_EQ (enabled(), "ui.files.record ui.files.import ui.files.tab.session ui.files.history ui.files.tail "
                          "ui.files.waveform ui.game_designer ui.scenario.preview_voice " + always);

    // A clip with a full selection, a valid backing key and a lastExport that exists on disk turn
    // on select-all, play, tonic, key, drag and generate. Stop stays off because nothing is
    // playing.
    s.document().clip = clipOf (4800);
    s.document().selection = { 0, 4800 };
    p.backingKey.valid = true;
    const auto exported = s.folder.child ("export.wav");
    exported.replaceWithText ("wav");
    s.document().lastExport = exported.getFullPathName();
    p.timerCallback();
    EXPECT_EQ (enabled(), "ui.files.record ui.files.import ui.files.all ui.files.play ui.files.play_tonic "
                          "ui.files.apply_key ui.files.drag ui.files.tab.session ui.files.history ui.files.tail "
                          "ui.files.waveform ui.game_designer ui.scenario.preview_voice ui.files.generate " + always);

    // A dry play enables stop and disables the tonic button, while apply key stays on.
    ASSERT_TRUE (s.processor.filePlayer.play (s.document().clip, s.document().selection, false, false));
    p.timerCallback();
    EXPECT_TRUE (p.stop.isEnabled());
    EXPECT_FALSE (p.playTonic.isEnabled()); // playing
    EXPECT_TRUE (p.applyKey.isEnabled());
    s.processor.filePlayer.stop (true);

    // During a take, only stop, drag, history, tail, waveform and the three always-on controls
    // remain, and the record button shows as toggled on.
    ASSERT_TRUE (s.processor.takeRecorder.start (s.folder.child ("Take-x"), 48000.0, 2, 0, {}).wasOk());
    p.timerCallback();
    EXPECT_EQ (enabled(), "ui.files.stop ui.files.drag ui.files.history ui.files.tail ui.files.waveform " + always);
    EXPECT_TRUE (p.record.getToggleState());
    s.processor.takeRecorder.stop();
    // The recorder can stay busy after stop(), so the test waits before starting the job below.
    ASSERT_TRUE (waitFor ([&s] { return ! s.processor.takeRecorder.busy(); }));

    // A running job disables everything but the three, and shows cancel until the job finishes.
    s.startSteps (1);
    p.timerCallback();
    EXPECT_EQ (enabled(), always);
    EXPECT_TRUE (p.cancel.isVisible());
    s.allowed = 1;
    s.finishJob();
    EXPECT_FALSE (p.cancel.isVisible());
}

TEST (FilesTab, ControlsSitWhereTheTabPlacesThem)
{
    StudioPage s;
    s.page->showPage (Page::files);
    // The workspace is 1000 wide. The rectangles below use workspace coordinates, except the frame
    // rows at the end, which are on the page.
    ASSERT_EQ (s.page->workspace.getWidth(), 1000);
    EXPECT_EQ (s.page->workspace.getHeight(), 592);

    const struct
    {
        const char* id;
        juce::Rectangle<int> bounds;
    } cases[] {
        { "ui.files.history", { 747, 34, 236, 30 } },
        { "ui.files.waveform", { 14, 147, 969, 132 } },
        { "ui.files.play", { 14, 288, 154, 30 } },
        { "ui.files.normalise", { 828, 288, 155, 30 } },
        { "ui.files.record", { 14, 34, 142, 30 } },
        { "ui.files.apply_key", { 665, 371, 318, 30 } },
        { "ui.files.batch_folder", { 795, 474, 188, 30 } },
        { "ui.files.tail", { 94, 514, 202, 25 } },
        { "ui.files.voice_explorer", { 879, 557, 104, 27 } },
        // The frame: the tab row and the bottom row on the page itself.
        { "ui.files.tab.files", { 182, 0, 157, 29 } },
        { "ui.files.cancel", { s.page->getWidth() - 99, 772, 98, 26 } },
        { "ui.files.status", { 6, 770, s.page->getWidth() - 112, 30 } },
    };
    // Every id must be found on the page and sit at exactly its rectangle.
    for (const auto& c : cases)
    {
        auto* component = findById (*s.page, c.id);
        ASSERT_NE (component, nullptr) << c.id;
        EXPECT_EQ (component->getBounds(), c.bounds) << c.id;
    }
    // The viewport spans y 40 to 766, between the tab row and the bottom row at 770.
    EXPECT_EQ (s.page->viewport.getBounds(), juce::Rectangle<int> (0, 40, s.page->getWidth(), 726));
    EXPECT_TRUE (s.page->tabFiles.getToggleState());
    EXPECT_FALSE (s.page->tabDesigner.getToggleState());
}

TEST (FilesTab, TheVoiceExplorerButtonGrowsTheTabAndScrollsToItsBottom)
{
    StudioPage s;
    // A 500-high page makes the workspace taller than the viewport, so there is something to
    // scroll.
    s.page->setSize (s.page->getWidth(), 500);
    s.page->showPage (Page::files);
    EXPECT_FALSE (s.page->generate.isVisible());

    // Showing the explorer grows the workspace from 592 to 690. It then scrolls so the content
    // bottom meets the viewport bottom, a view y of content height minus viewport height.
    click (s.page->voiceExplorer);
    EXPECT_EQ (s.page->voiceExplorer.getButtonText(), "Hide controls");
    EXPECT_EQ (s.page->workspace.getHeight(), 690);
    EXPECT_TRUE (s.page->generate.isVisible());
    EXPECT_EQ (s.page->viewport.getViewPositionY(), 690 - s.page->viewport.getHeight());

    // Hiding the explorer shrinks the workspace back to 592, and the view again shows its bottom.
    click (s.page->voiceExplorer);
    EXPECT_EQ (s.page->voiceExplorer.getButtonText(), "Show controls");
    EXPECT_EQ (s.page->workspace.getHeight(), 592);
    EXPECT_FALSE (s.page->generate.isVisible());
    EXPECT_EQ (s.page->viewport.getViewPositionY(), 592 - s.page->viewport.getHeight());
}

TEST (FilesTab, TheDesignerTabShowsTheActivitySentence)
{
    StudioPage s;
    // The page starts on the designer tab, where the selection label shows the designer's activity
    // sentence. Unprepared audio gives the closed-audio sentence.
    s.page->timerCallback();
    EXPECT_EQ (s.page->selection.getText(), "Audio is closed. Start your audio device or DAW to audition.");
    // The tail slider is one component moved between tabs: the designer holds it on its own tab,
    // and the workspace holds it on the files tab.
    EXPECT_EQ (s.page->tail.getParentComponent(), s.page->designer.get());
    s.page->showPage (Page::files);
    EXPECT_EQ (s.page->tail.getParentComponent(), &s.page->workspace);
    EXPECT_EQ (s.page->selection.getText(), "Import or drop a WAV, MP3, FLAC or AIFF file.");
}

// The page over the window colour, as the embedded page host shows it.
struct Backdrop : juce::Component
{
    // Paints skin colour 0 under the page, so the reference image includes the window background.
    void paint (juce::Graphics& g) override { g.fillAll (ui::skinColour (0)); }
};

TEST (FilesTab, MatchesTheReferencesWithAClipAndWithTheVoiceExplorer)
{
    ScopedSkin skin (0);
    FixedLook look;
    StudioPage s;
    // The scroll bar thickness is added so the workspace inside the viewport keeps its 1000-pixel
    // width.
    s.page->setSize (1000 + s.page->viewport.getScrollBarThickness(), 800);
    Backdrop backdrop;
    backdrop.setSize (s.page->getWidth(), 800);
    backdrop.addAndMakeVisible (*s.page);
    backdrop.setLookAndFeel (&look);

    s.document().clip = clipOf (96000, "voice take");
    s.document().selection = { 24000, 60000 };
    s.page->showPage (Page::files);
    s.page->timerCallback();
    // Set by hand because no import runs here, and the status line is part of the reference image.
    s.page->status.setText ("Loaded voice take.wav", juce::dontSendNotification);
    EXPECT_TRUE (matchesReference (paint (backdrop), "file-studio-files"));

    click (s.page->voiceExplorer);
    EXPECT_TRUE (matchesReference (paint (backdrop), "file-studio-explorer"));
    // The page is detached and the look-and-feel cleared before the locals go out of scope.
    backdrop.removeChildComponent (s.page.get());
    backdrop.setLookAndFeel (nullptr);
}
} // namespace
} // namespace talvery::test
