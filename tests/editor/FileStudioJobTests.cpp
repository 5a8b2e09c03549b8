// The file studio's job model (one job at a time, progress, cancel, the
// hand-back on the tick), its output names and its take and version history.
#include "editor/StudioFixture.h"

#include <unistd.h>

#include <regex>
#include <stdexcept>

namespace talvery::test
{
namespace
{
using Page = ui::FileStudio::Page;

TEST (FileStudioJobs, ASecondJobIsDroppedWhileOneRunsAndBeforeItsHandBack)
{
    StudioPage s;
    s.startSteps (1);
    EXPECT_TRUE (s.page->isJobActive());
    EXPECT_EQ (s.page->status.getText(), "Working...");

    std::atomic<int> strayRuns { 0 };
    // First refusal: a job is running, so this lambda must never run; strayRuns counts any run of
    // a dropped job, late or not.
    s.page->startJob ([&strayRuns] { ++strayRuns; }, false); // while it runs
    s.allowed = 1;
    // Waits until the worker has set done and its thread has ended, so the job is finished on the
    // thread but the timer has not yet handed it back.
    ASSERT_TRUE (waitFor ([&s] { return s.page->worker.done.load() && ! s.page->worker.isThreadRunning(); }));
    // Second refusal: isJobActive stays true between the thread ending and the hand-back, so a job
    // offered in that gap is dropped as well.
    s.page->startJob ([&strayRuns] { ++strayRuns; }, false); // finished, not handed back yet
    EXPECT_TRUE (s.page->isJobActive());

    // Calling the timer by hand performs the hand-back: the active flag clears, the job's message
    // becomes the status line and the step's output joins the history.
    s.page->timerCallback();
    EXPECT_FALSE (s.page->isJobActive());
    // Zero shows that both dropped lambdas were discarded rather than queued to run after the
    // first job.
    EXPECT_EQ (strayRuns.load(), 0);
    EXPECT_EQ (s.page->status.getText(), "Steps finished.");
    EXPECT_TRUE (s.inHistory (s.folder.child ("Batch/step-0.wav")));

    // Once handed back, the page takes the next job.
    s.page->startJob ([&strayRuns] { ++strayRuns; }, false);
    // finishJob waits for and hands back this third job, which the idle page accepted, so the
    // count reaches exactly one.
    s.finishJob();
    EXPECT_EQ (strayRuns.load(), 1);
}

TEST (FileStudioJobs, ProgressLineAndCancelKeepFinishedFiles)
{
    StudioPage s;
    s.page->showPage (Page::files);
    // Five steps with allowed at zero: none can finish until the test raises the allowance.
    s.startSteps (5);
    EXPECT_TRUE (s.page->cancel.isVisible());
    // Letting exactly two steps through means step-0 and step-1 exist and the progress line should
    // read 2 / 5.
    s.allowed = 2;
    ASSERT_TRUE (waitFor ([&s] { return s.page->worker.progressDone.load() == 2; }));
    // The progress line is only rewritten on the tick, so the tick runs after progressDone reaches
    // 2.
    s.page->timerCallback();
    EXPECT_EQ (s.page->status.getText(), "Rendering 2 / 5 - Cancel keeps completed files.");

    // Looked up by component ID, the way the census sees it, so the check covers the button a user
    // would press.
    auto* cancel = dynamic_cast<juce::Button*> (findById (*s.page, "ui.files.cancel"));
    ASSERT_NE (cancel, nullptr);
    EXPECT_TRUE (cancel->isEnabled());
    // Cancel and then the hand-back: the job stops before step 2, so step-2.wav must never appear.
    click (*cancel);
    s.finishJob();

    EXPECT_FALSE (s.page->isJobActive());
    EXPECT_FALSE (s.page->cancel.isVisible());
    EXPECT_EQ (s.page->status.getText(), "Cancelled.");
    // Both steps that completed before the cancel survive on disk and in the history.
    for (int i = 0; i < 2; ++i)
    {
        const auto file = s.folder.child ("Batch/step-" + juce::String (i) + ".wav");
        EXPECT_TRUE (file.existsAsFile());
        EXPECT_TRUE (s.inHistory (file));
    }
    EXPECT_FALSE (s.folder.child ("Batch/step-2.wav").exists());
}

TEST (FileStudioJobs, AnEscapingExceptionBecomesTheMessageAndSetSlotsAreStillHandedBack)
{
    // One row per kind of throw: a std::exception puts its what() after the prefix, while any
    // other thrown value gives the fixed sentence about preserved source files.
    const struct
    {
        std::function<void()> fail;
        const char* message;
    } cases[] {
        { [] { throw std::runtime_error ("disk full"); }, "File operation failed: disk full" },
        { [] { throw 42; }, "File operation failed; source files preserved." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        StudioPage s;
        const auto exported = s.folder.child ("Versions/export.wav");
        const auto extra = s.folder.child ("extra.txt");
        auto& w = s.page->worker;
        // The job fills output, newExport and outputs before throwing and message after it, so the
        // run shows the throw skips the message while the slots already set still take effect.
        s.page->startJob (
            [&w, exported, extra, fail = c.fail] {
                exported.getParentDirectory().createDirectory();
                exported.replaceWithText ("wav");
                extra.replaceWithText ("extra");
                w.output = exported;
                w.newExport = true;
                w.outputs.push_back (extra);
                fail();
                w.message = "not reached";
            },
            false);
        s.finishJob();
        EXPECT_EQ (s.page->status.getText(), c.message);
        // Though the job threw, lastExport takes the export set before the throw and the extra
        // output still reaches the history.
        EXPECT_EQ (s.document().lastExport, exported.getFullPathName());
        EXPECT_TRUE (s.inHistory (extra));
    }
}

TEST (FileStudioJobs, KeepDocumentLeavesTheClipButOutputsAndExportsArrive)
{
    StudioPage s;
    auto original = std::make_shared<recording::AudioClip>();
    original->audio.setSize (1, 480);
    original->name = "original";
    // Document state that must survive, because the job below sets keepDocument.
    s.document().clip = original;
    s.document().selection = { 10, 20 };
    s.document().currentFile = s.folder.child ("original.wav").getFullPathName();

    const auto version = s.folder.child ("Versions/rendered.wav");
    const auto companion = s.folder.child ("Versions/rendered.tvpreset");
    auto& w = s.page->worker;
    s.page->startJob (
        [&w, version, companion] {
            auto rendered = std::make_shared<recording::AudioClip>();
            rendered->audio.setSize (2, 960);
            // The rendered clip is placed in the worker, but keepDocument tells the hand-back not
            // to move it into the document.
            w.clip = rendered;
            version.getParentDirectory().createDirectory();
            version.replaceWithText ("wav");
            companion.replaceWithText ("preset");
            w.output = version;
            w.keepDocument = true;
            w.newExport = true;
            w.outputs.push_back (companion);
            w.message = "Rendered.";
        },
        false);
    s.finishJob();

    // Clip, selection and current file are unchanged; only lastExport, the history and the status
    // line take the job's results.
    EXPECT_EQ (s.document().clip, original);
    EXPECT_EQ (s.document().selection, juce::Range<int> (10, 20));
    EXPECT_EQ (s.document().currentFile, s.folder.child ("original.wav").getFullPathName());
    EXPECT_EQ (s.document().lastExport, version.getFullPathName());
    EXPECT_TRUE (s.inHistory (companion));
    EXPECT_EQ (s.page->status.getText(), "Rendered.");
}

TEST (FileStudioJobs, ALoadedProfileAndScenarioReachTheDesignAndTheLiveState)
{
    StudioPage s;
    auto live = s.processor.getInterfaceState();
    live.set (ui::vectorEnabled, 1.0f); // an effect tail longer than the render tail
    s.processor.setInterfaceState (live);

    // Takes the first radio-scene parameter whose range is not empty, so moving it to the opposite
    // extreme is a real change; Key(0) remains only if no row qualifies.
    auto radioKey = ui::Key (0);
    for (const auto& row : ui::specifications())
        if (ui::belongsTo (row.key, ui::Section::radioScene) && row.maximum > row.minimum)
        {
            radioKey = row.key;
            break;
        }
    auto profile = recording::captureIdentity (s.processor.capturePreset ("Hero voice"), "Hero", "Custom");
    auto& voice = profile.voice.state;
    // Returns the extreme that differs from the live value: the maximum, unless the live value
    // already equals the maximum, then the minimum. For a 0..1 row at 0 it gives 1, at 1 it gives
    // 0.
    const auto other = [] (const ui::State& state, ui::Key key) {
        const auto& row = ui::spec (key);
        return state[key] == row.maximum ? row.minimum : row.maximum;
    };
    voice.set (ui::spaceReverbMix, other (live, ui::spaceReverbMix));
    voice.set (ui::voiceLayerMix, other (live, ui::voiceLayerMix));
    voice.set (radioKey, other (live, radioKey));
    voice.set (ui::pitchRoot, other (live, ui::pitchRoot));
    recording::IdentityVariation variation;
    variation.strength = 40.0f;
    game::ScenarioSettings cave = game::scenarioPreset (game::Scenario::cave);

    auto& w = s.page->worker;
    s.page->startJob (
        [&w, profile, variation, cave] {
            w.profile = { profile, variation };
            w.profileLoaded = true;
            w.scenario = cave;
            w.scenarioLoaded = true;
            w.message = "Profile and scene loaded.";
        },
        false);
    s.finishJob();

    const auto& design = s.document().game;
    EXPECT_EQ (design.identity.id, profile.id);
    EXPECT_EQ (design.variation.strength, 40.0f);
    EXPECT_EQ (design.scene, cave);
    const auto after = s.processor.getInterfaceState();
    // Each voice value that was moved away from the live state must now be the live value.
    for (const auto key : { ui::spaceReverbMix, ui::voiceLayerMix, radioKey })
        EXPECT_EQ (after[key], voice[key]) << ui::spec (key).id;
    EXPECT_EQ (after[ui::pitchRoot], voice[ui::pitchRoot]); // the character's voice, through the preview
    const double effect = s.processor.getTailLengthSeconds();
    // After the load, the tail control follows the processor's effect tail within 0.05 s, and the
    // document's renderTail holds that same value.
    EXPECT_NEAR (s.page->tail.getValue(), effect, 0.05);
    EXPECT_EQ (s.document().renderTail, s.page->tail.getValue());
    EXPECT_EQ (s.page->status.getText(), "Profile and scene loaded.");
}

TEST (FileStudioJobs, DestructionEndsARunningJobThatPollsCancelAndKeepsItsFiles)
{
    StudioPage s;
    const auto first = s.folder.child ("first.wav");
    // Set so the test can see destruction turn the looping audition off.
    s.document().loopAudition = true;
    auto& w = s.page->worker;
    s.page->startJob (
        [&w, first] {
            first.replaceWithText ("done");
            // This job ends only when asked to exit, so the page's destructor has to request the
            // exit for reset to return at all.
            while (! w.threadShouldExit())
                juce::Thread::sleep (1);
            w.message = "Cancelled.";
        },
        false);
    // Waiting for the file proves the job is running before the page is destroyed.
    ASSERT_TRUE (waitFor ([&first] { return first.existsAsFile(); }));

    s.page.reset(); // returns once the job saw the exit request
    EXPECT_TRUE (first.existsAsFile());
    // Destroying the page clears the document's loopAudition flag.
    EXPECT_FALSE (s.document().loopAudition);
}

TEST (FileStudioJobs, AJobIsDroppedWhileTheWorkerThreadStillRuns)
{
    // The thread running on its own, outside the page's bookkeeping: the page never runs two.
    StudioPage s;
    std::atomic<bool> release { false };
    // The job is placed on the worker and its thread started directly, bypassing startJob, so the
    // page's own active flag stays false while the thread runs.
    s.page->worker.job = [&release] {
        while (! release.load())
            juce::Thread::sleep (1);
    };
    ASSERT_TRUE (s.page->worker.startThread());
    bool ran = false;
    // startJob must notice the running thread and drop this job even though isJobActive is false.
    s.page->startJob ([&ran] { ran = true; }, false);
    EXPECT_FALSE (s.page->isJobActive());
    release = true;
    // Releasing the stray job lets the thread end; ran staying false shows the dropped job was not
    // run afterwards.
    EXPECT_TRUE (waitFor ([&s] { return ! s.page->worker.isThreadRunning(); }));
    EXPECT_FALSE (ran);
}

//==============================================================================
TEST (FileStudioNames, VersionsCarryAStampOfDateTimeAndUuid)
{
    StudioPage s;
    const auto a = s.page->newVersion ("take");
    const auto b = s.page->newVersion ("take");
    EXPECT_EQ (a.getParentDirectory(), s.folder.child ("Versions"));
    // Two versions made within the same second still differ through the trailing hex group of the
    // stamp.
    EXPECT_NE (a, b); // one second, two names

    // The stamp is eight digits, a dash, six digits, a dash and eight lowercase hex digits: 24
    // characters before ".wav".
    const std::regex stamped ("^take-([0-9]{8}-[0-9]{6}-[0-9a-f]{8})\\.wav$");
    std::smatch match;
    const auto name = a.getFileName().toStdString();
    ASSERT_TRUE (std::regex_match (name, match, stamped)) << name;

    // A long name keeps its first 100 characters; characters a file name cannot hold go.
    const auto longName = juce::String::repeatedString ("abcdefghij", 12);
    const auto cut = s.page->newVersion (longName).getFileName();
    EXPECT_TRUE (cut.startsWith (longName.substring (0, 100) + "-")) << cut;
    // 100 kept characters, the dash, the 24-character stamp (8 + 1 + 6 + 1 + 8) and the 4
    // characters of ".wav".
    EXPECT_EQ (cut.length(), 100 + 1 + 24 + 4);
    // The slash and the colon are removed, leaving "abc" before the stamp.
    EXPECT_TRUE (s.page->newVersion ("a/b:c").getFileName().startsWith ("abc-"));
    EXPECT_FALSE (s.folder.child ("Versions").exists()); // the writer creates it
}

TEST (FileStudioNames, TheDefaultStudioFolderIsNotCreatedByThePage)
{
    ui::Look look;
    Processor processor;
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    {
        // An empty folder makes the page fall back to the path under the user's documents folder.
        ui::FileStudio page (processor, juce::File());
        EXPECT_EQ (page.studioFolder(), documents.getChildFile ("Fenwood Mark House/Talvery/Audio"));
    }
    // The page only computes that path; not even its top folder is created on disk.
    EXPECT_FALSE (documents.getChildFile ("Fenwood Mark House").exists());
}

//==============================================================================
TEST (FileStudioHistory, ListsParentAndFileNameAndSelectsTheCurrentFileWithoutLoading)
{
    StudioPage s;
    const auto take = s.folder.child ("Take-1/DRY.wav");
    writeTestWav (take, 48000.0, 1, 0.1);
    // Neither the json nor the txt file is a wav, so only DRY.wav enters the history.
    s.folder.child ("Take-1/take.json").replaceWithText ("{}");
    s.folder.child ("Versions/NOTES.txt").create();
    s.page->refreshHistory();
    ASSERT_EQ (s.document().history.size(), 1u);
    EXPECT_EQ (s.page->history.getItemText (0), "Take-1 / DRY.wav");
    // Selected ID 0 means the refresh selects nothing while no file is current.
    EXPECT_EQ (s.page->history.getSelectedId(), 0);

    // The import runs as a job, and finishJob hands it back.
    s.page->importFile (take);
    s.finishJob();
    EXPECT_EQ (s.page->status.getText(), "Loaded DRY.wav");
    // The refill after the load selects the loaded entry and starts nothing.
    EXPECT_EQ (s.page->history.getSelectedId(), 1);
    // The refill after the load still holds the single entry.
    EXPECT_EQ (s.page->history.getNumItems(), 1);
    EXPECT_FALSE (s.page->isJobActive());
}

TEST (FileStudioHistory, OneRefreshTakesAtMost512Wavs)
{
    StudioPage s (true);
    // 600 empty wav files are more than the cap, so both the document's list and the combo box
    // stop at 512.
    for (int i = 0; i < 600; ++i)
        s.folder.child ("Batch/v" + juce::String (i) + ".wav").create();
    s.page->refreshHistory();
    EXPECT_EQ (s.document().history.size(), 512u);
    EXPECT_EQ (s.page->history.getNumItems(), 512);
}

TEST (FileStudioHistory, ADeletedEntryStaysAndChoosingItFailsWithTheLoadersSentence)
{
    StudioPage s;
    const auto kept = writeTestWav (s.folder.child ("kept.wav"), 48000.0, 2, 0.1);
    const auto gone = writeTestWav (s.folder.child ("gone.wav"), 48000.0, 2, 0.1);
    s.page->refreshHistory();
    s.page->importFile (kept);
    s.finishJob();
    const auto clip = s.document().clip;
    ASSERT_NE (clip, nullptr);

    // After the file is deleted, the refresh still lists it, so the entry can still be chosen.
    gone.deleteFile();
    s.page->refreshHistory();
    const auto& h = s.document().history;
    const auto at = std::find (h.begin(), h.end(), gone.getFullPathName());
    ASSERT_NE (at, h.end());
    EXPECT_EQ (s.page->history.getNumItems(), 2);

    // Combo box IDs are list index plus one; a synchronous notification starts the load job before
    // setSelectedId returns.
    s.page->history.setSelectedId (static_cast<int> (at - h.begin()) + 1, juce::sendNotificationSync);
    EXPECT_TRUE (s.page->isJobActive());
    s.finishJob();
    EXPECT_EQ (s.page->status.getText(), "Unsupported or unreadable audio file.");
    // The failed load leaves the earlier clip, its current file and its full-length selection
    // untouched.
    EXPECT_EQ (s.document().clip, clip);
    EXPECT_EQ (s.document().currentFile, kept.getFullPathName());
    EXPECT_EQ (s.document().selection, juce::Range<int> (0, clip->audio.getNumSamples()));
}

TEST (FileStudioHistory, LinkLoopsAndLinksToLargeTreesEndTheWalk)
{
    {
        SCOPED_TRACE ("a folder linking back to its parent");
        StudioPage s;
        writeTestWav (s.folder.child ("a.wav"), 48000.0, 1, 0.01);
        writeTestWav (s.folder.child ("sub/b.wav"), 48000.0, 1, 0.01);
        // Two loops inside sub: "back" links to the studio folder and "up" links to its parent
        // through a relative "..".
        ASSERT_TRUE (s.folder.get().createSymbolicLink (s.folder.child ("sub/back"), false));
        ASSERT_EQ (::symlink ("..", s.folder.child ("sub/up").getFullPathName().toRawUTF8()), 0);
        s.page->refreshHistory();
        std::vector<juce::String> expected { s.folder.child ("a.wav").getFullPathName(),
                                             s.folder.child ("sub/b.wav").getFullPathName() };
        auto history = s.document().history;
        std::sort (history.begin(), history.end());
        EXPECT_EQ (history, expected);
        // The walk does not follow the loops: each wav is listed once and at most 10 entries are
        // visited.
        EXPECT_LE (s.page->historyEntriesVisited, 10);
    }
    {
        SCOPED_TRACE ("a link to a tree of 30,000 files");
        // A tree of 30,000 non-wav files reached only through a link.
        TempFolder tree (true);
        for (int i = 0; i < 30000; ++i)
            tree.child ("f" + juce::String (i) + ".txt").create();
        StudioPage s;
        ASSERT_TRUE (tree.get().createSymbolicLink (s.folder.child ("big"), false));
        s.page->refreshHistory();
        // The walk stops at exactly historyEntryLimit visits, and since nothing seen was a wav the
        // history stays empty.
        EXPECT_EQ (s.page->historyEntriesVisited, ui::FileStudio::historyEntryLimit);
        EXPECT_TRUE (s.document().history.empty());
    }
}

TEST (FileStudioHistory, AMissingStudioFolderKeepsTheListAsItIs)
{
    StudioPage s;
    // A stale entry set by hand, pointing outside the studio folder.
    s.document().history = { "/elsewhere/Take-1/DRY.wav" };
    s.folder.get().deleteRecursively();
    s.page->refreshHistory();
    // With the studio folder gone nothing is visited, and the combo box keeps the existing entry,
    // shown as parent / file name.
    EXPECT_EQ (s.page->historyEntriesVisited, 0);
    ASSERT_EQ (s.page->history.getNumItems(), 1);
    EXPECT_EQ (s.page->history.getItemText (0), "Take-1 / DRY.wav");
}
} // namespace
} // namespace talvery::test
