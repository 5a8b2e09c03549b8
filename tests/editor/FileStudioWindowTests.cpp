// The file studio with live audio: takes recorded through the processor's
// blocks, the looping audition around jobs, and the studio as the window's
// embedded page (its IDs in the census, its playback across page switches).
#include "editor/StudioFixture.h"
#include "support/EditorCensus.h"

#include <regex>

namespace talvery::test
{
namespace
{
using StudioTab = ui::FileStudio::Page;

TEST (FileStudioTakes, ATakeRunsFromPreparingToSavedAndJoinsTheHistory)
{
    StudioPage s;
    s.window.prepare();
    s.page->showPage (StudioTab::files);
    auto& recorder = s.processor.takeRecorder;
    std::atomic<bool> writersMayStart { false };
    // Holds the recorder before its writers start until the test allows it, so the "Preparing"
    // line can be seen across a tick.
    recorder.beforeWriting = [&writersMayStart] {
        while (! writersMayStart.load())
            juce::Thread::sleep (1);
    };

    click (s.page->record);
    EXPECT_EQ (s.page->status.getText(), "Preparing two WAV writers...");
    s.page->timerCallback(); // starting: the line stays
    EXPECT_EQ (s.page->status.getText(), "Preparing two WAV writers...");
    // While starting, Record shows as on but is disabled, so a second press cannot begin another
    // take.
    EXPECT_TRUE (s.page->record.getToggleState());
    EXPECT_FALSE (s.page->record.isEnabled());

    writersMayStart = true;
    ASSERT_TRUE (waitFor ([&recorder] { return recorder.state.load() == 2; }));
    s.window.processBlocks (10); // 5120 frames at 48 kHz
    s.page->timerCallback();
    // 5120 frames at 48 kHz are about 0.107 s, shown as 0.1 of the 600 s limit.
    EXPECT_EQ (s.page->status.getText(), "RECORDING  0.1 / 600 s  |  DRY pre-gain + final WET (includes PDC)");

    // Holding the writer keeps the take from finishing, so the "Finalising" line can be seen on
    // the tick.
    recorder.holdWriter = true;
    click (s.page->stop);
    s.page->timerCallback();
    EXPECT_EQ (s.page->status.getText(), "Finalising WAV files...");
    recorder.holdWriter = false;
    ASSERT_TRUE (waitFor ([&recorder] { return recorder.state.load() == 4; }));
    s.page->timerCallback();
    EXPECT_EQ (s.page->status.getText(), "Take saved: DRY.wav + WET.wav. Select either from history.");

    const auto take = recorder.folder;
    // The take folder sits directly in the studio folder and carries the same 24-character stamp
    // as versions.
    EXPECT_EQ (take.getParentDirectory(), s.folder.get());
    EXPECT_TRUE (std::regex_match (take.getFileName().toStdString(),
                                   std::regex ("^Take-[0-9]{8}-[0-9]{6}-[0-9a-f]{8}$")))
        << take.getFileName();
    for (const auto* name : { "DRY.wav", "WET.wav", "take.json" })
        EXPECT_TRUE (take.getChildFile (name).existsAsFile()) << name;
    // The history lists the two wavs but not take.json; items are sorted because the listing order
    // is not fixed.
    juce::StringArray items;
    for (int i = 0; i < s.page->history.getNumItems(); ++i)
        items.add (s.page->history.getItemText (i));
    items.sort (false);
    EXPECT_EQ (items.joinIntoString (", "),
               take.getFileName() + " / DRY.wav, " + take.getFileName() + " / WET.wav");

    // A page built later shows that outcome once.
    s.page.reset();
    ui::FileStudio later (s.processor, s.folder.get());
    // The timer is stopped so the manual tick below is the only one that can show the outcome.
    later.stopTimer();
    later.timerCallback();
    EXPECT_EQ (later.status.getText(), "Take saved: DRY.wav + WET.wav. Select either from history.");
}

TEST (FileStudioTakes, ATakeIsRefusedWhileAFilePlaysAndForMoreThanTwoChannels)
{
    {
        StudioPage s;
        s.window.prepare();
        // A file already playing makes Record refuse, and the recorder never becomes busy.
        ASSERT_TRUE (s.processor.filePlayer.play (clipOf (4800), { 0, 4800 }, false, false));
        click (s.page->record);
        EXPECT_EQ (s.page->status.getText(), "Stop file audition before starting a take.");
        EXPECT_FALSE (s.processor.takeRecorder.busy());
    }
    {
        StudioPage s;
        auto& processor = s.processor;
        auto layout = processor.getBusesLayout();
        // Three input channels are accepted as a layout by the processor, yet the take refuses
        // anything beyond stereo.
        layout.inputBuses.getReference (0) = juce::AudioChannelSet::discreteChannels (3);
        ASSERT_TRUE (processor.checkBusesLayoutSupported (layout));
        ASSERT_TRUE (processor.setBusesLayout (layout));
        processor.prepareToPlay (48000.0, 512);
        click (s.page->record);
        EXPECT_EQ (s.page->status.getText(), "Start the host audio engine first (8-192 kHz, mono/stereo).");
        EXPECT_FALSE (processor.takeRecorder.busy());
    }
}

TEST (FileStudioTakes, ALoopingAuditionPausesForAJobAndResumesAfterItsHandBack)
{
    StudioPage s;
    s.window.prepare();
    s.document().clip = clipOf (48000);
    s.document().selection = { 0, 48000 };
    s.document().loopAudition = true;
    auto& player = s.processor.filePlayer;

    // With loopAudition set and a clip and selection in place, the tick starts a looping audition
    // through the effects.
    s.page->timerCallback();
    ASSERT_NE (player.state.load(), 0);
    EXPECT_TRUE (player.loop);
    EXPECT_TRUE (player.throughEffects);

    // A backing-track analysis leaves the loop running.
    s.page->startJob ([] {}, true);
    s.window.processBlocks (4);
    EXPECT_NE (player.state.load(), 0);
    s.finishJob();

    // A normal step job stops the loop; four blocks are enough for its fade-out to reach silence.
    s.startSteps (1);
    s.window.processBlocks (4); // the 5 ms fade-out
    EXPECT_EQ (player.state.load(), 0);
    s.page->timerCallback();
    EXPECT_EQ (player.state.load(), 0); // not during the job

    s.allowed = 1;
    s.finishJob(); // the hand-back
    EXPECT_FALSE (s.page->isJobActive());
    // The first tick after the hand-back restarts the loop, and loopAudition was never cleared.
    s.page->timerCallback();
    EXPECT_NE (player.state.load(), 0);
    EXPECT_TRUE (s.document().loopAudition);
}

//==============================================================================
ui::FileStudio* studioOf (Editor& editor)
{
    // Finds the embedded studio by component ID; null if the ID is missing or the component is not
    // a FileStudio.
    return dynamic_cast<ui::FileStudio*> (findById (editor, "ui.file_studio"));
}

TEST (FileStudioWindow, TheCensusFindsTheStudiosIdsOnItsFirstTabsAndTheFilesTabHasItsOwn)
{
    ScopedEnvironment environment;
    Window window;
    auto& editor = window.open();
    editor.stopTimer();
    const auto census = takeCensus (editor);
    // Each of these IDs must be recorded on the gameVoiceStudio page while the studio shows its
    // first tab.
    for (const auto* id : { "ui.files.tab.designer", "ui.files.tab.files", "ui.files.tab.session", "ui.files.stop",
                            "ui.files.import", "ui.files.audition_source", "ui.scenario.preview_voice",
                            "ui.files.listen", "ui.files.tail" })
    {
        const auto* control = census.find (id);
        ASSERT_NE (control, nullptr) << id;
        EXPECT_EQ (control->pages.count (Editor::Impl::Page::gameVoiceStudio), 1u) << id;
    }

    auto& impl = window.impl();
    impl.showPage (Editor::Impl::Page::gameVoiceStudio);
    auto* studio = studioOf (editor);
    ASSERT_NE (studio, nullptr);
    studio->stopTimer();
    // With the Files tab shown and collected on its own, every control needs an ID, none may
    // repeat, no plain menu box may appear, and the sorted IDs must match the list exactly.
    studio->showPage (StudioTab::files);
    Census files;
    detail::collect (*studio, editor, Editor::Impl::Page::gameVoiceStudio, files);
    EXPECT_EQ (files.controlsWithoutId().joinIntoString (", "), "");
    EXPECT_EQ (files.duplicateIds().joinIntoString (", "), "");
    EXPECT_EQ (files.plainMenuBoxes.joinIntoString (", "), "") << "a pick reported a message late";
    juce::StringArray ids;
    for (const auto& c : files.controls)
        ids.add (c.component->getComponentID());
    ids.sort (false);
    EXPECT_EQ (ids.joinIntoString (" "),
               "ui.files.all ui.files.analyse_key ui.files.apply_key ui.files.batch ui.files.batch_folder "
               "ui.files.drag ui.files.export ui.files.folder ui.files.history ui.files.import ui.files.normalise "
               "ui.files.play ui.files.play_fx ui.files.play_tonic ui.files.record ui.files.render "
               "ui.files.silence ui.files.stop ui.files.tab.designer ui.files.tab.files ui.files.tab.session "
               "ui.files.tail ui.files.trim ui.files.voice_explorer");
}

TEST (FileStudioWindow, TheEmbeddedStudioKeepsPlayingAcrossPagesAndStopsWhenTheHostStopsAuditions)
{
    ScopedEnvironment environment;
    Window window;
    auto& editor = window.open();
    editor.stopTimer();
    auto& impl = window.impl();
    // Opening the file-studio overlay switches to the gameVoiceStudio page, and the studio fills
    // its host ui.page.11.
    impl.open (ui::Overlay::Kind::fileStudio, nullptr);
    EXPECT_EQ (impl.page, Editor::Impl::Page::gameVoiceStudio);
    auto* studio = studioOf (editor);
    ASSERT_NE (studio, nullptr);
    auto* host = findById (editor, "ui.page.11");
    ASSERT_NE (host, nullptr);
    EXPECT_EQ (studio->getBounds(), host->getLocalBounds());

    auto& document = window.processor->studioSession;
    document.loopAudition = true;
    // Cleared first, so any fade request caused by the page switch would show.
    window.processor->filePlayer.fadeOutRequested = false;
    // Leaving the page hides the host but neither ends the loop nor asks for a fade.
    impl.showPage (Editor::Impl::Page::home);
    EXPECT_FALSE (host->isVisible());
    EXPECT_TRUE (document.loopAudition);
    EXPECT_FALSE (window.processor->filePlayer.fadeOutRequested.load());

    auto* overlay = dynamic_cast<ui::Overlay*> (host);
    ASSERT_NE (overlay, nullptr);
    // The host's stopAudition clears loopAudition and requests the player's fade-out.
    overlay->stopAudition();
    EXPECT_FALSE (document.loopAudition);
    EXPECT_TRUE (window.processor->filePlayer.fadeOutRequested.load());
}
} // namespace
} // namespace talvery::test
