// The dialogue page's jobs and auditions: one job at a time, takes added and
// recorded into lines, CSV and WAV summaries, exports with their progress and
// cancellation, the audition and mix sets, and previous exports whose paths
// leave their folder.
#include "editor/DialoguePageFixture.h"
#include "recording/DialogueExport.h"
#include "support/SpecialFiles.h"

#include <atomic>
#include <stdexcept>

namespace talvery::test
{
namespace
{
using Job = ui::DialoguePanel::Job;

// The separator that the page's summaries and audition statuses put between their parts; it is
// built from explicit UTF-8 bytes so the expected text does not depend on the source file's
// encoding.
const juce::String dot = juce::String::fromUTF8 (" \xc2\xb7 ");
// Most attach refusals below expect this sentence followed by " Check " and the capture folder's
// full path.
const juce::String notCompleted = "Recording did not complete.";
// Expected both with the engine stopped and with a take recording, so those two refusals share one
// status.
const juce::String engineStopped = "Start the audio engine and stop recording before auditioning.";
// Tail of every "Playing ..." status for the three-version audition set, e.g. "Playing Dry" +
// auditionEnd.
const juce::String auditionEnd = dot + "matched levels" + dot + "preview up to 30 s plus tail";
// Tail of every "Playing ..." status for the mix set, whose versions are Previous, New and
// Background.
const juce::String mixEnd = dot + "same background, original voice balance";

// True only for a non-empty run of lowercase hex digits, so an uppercase or empty suffix fails;
// used on the part of generated folder names after their fixed prefix.
bool hexDigits (const juce::String& s) { return s.isNotEmpty() && s.containsOnly ("0123456789abcdef"); }

// Adds to the page fixture what is needed to drive the page's worker from the test thread: ticking
// the timer by hand, holding jobs at their checkpoints, and building sessions that already have
// takes.
struct JobPage : DialoguePage
{
    // Releasing first ends a hold the test left on, so a job spinning in its checkpoint is not
    // kept waiting on `held` while the fixture tears down.
    ~JobPage() { release(); }

    ui::DialoguePanel& panel() { return *page; }
    recording::StudioSession& document() { return processor.studioSession; }
    // Calls the timer callback directly, so hand-backs, status updates and attach starts happen
    // exactly when a test asks for them rather than on a real timer.
    void tick() { page->timerCallback(); }

    // Waits for the job's thread to end, then ticks: the hand-back.
    void finishJob()
    {
        // A finished thread alone is not enough: only the tick moves the result into the page and
        // clears the active job, which the last check confirms.
        EXPECT_TRUE (waitFor ([this] { return ! page->worker.isThreadRunning(); }));
        tick();
        EXPECT_EQ (page->activeJob, Job::none);
    }

    // Holds the page's jobs, at their start and at each check for a stop, while
    // `condition` holds and the page has not asked them to stop. A job that
    // ends at once is otherwise handed back by the very call that started it.
    void holdWhile (std::function<bool()> condition)
    {
        // The worker is captured by reference and the condition by value; the checkpoint runs
        // inside the job, which is why every condition passed in reads atomics (`held`, `shown`,
        // `progressDone`). threadShouldExit lets a cancel or the page's destruction break the
        // wait.
        page->worker.checkpoint = [&worker = page->worker, condition = std::move (condition)] {
            while (condition() && ! worker.threadShouldExit())
                juce::Thread::sleep (1);
        };
    }

    // Holds the page's jobs until `release`.
    void hold()
    {
        // Set before the checkpoint is installed, so a job started right after this call already
        // sees the hold.
        held = true;
        holdWhile ([this] { return held.load(); });
    }
    void release() { held = false; }
    // Atomic because the test thread writes it while the job reads it in the checkpoint loop.
    std::atomic<bool> held { false };

    // Ticks until the status reads `text` (at most 60 s); false when it never did.
    bool tickUntil (const juce::String& text)
    {
        // 60000 rounds with a 1 ms sleep each give the 60 s bound; the loop also stops once no job
        // is active, so a job that ended before showing `text` yields false instead of spinning.
        for (int i = 0; i < 60000 && page->activeJob != Job::none; ++i)
        {
            tick();
            // Checked right after each tick, since the tick is what copies the job's progress into
            // the status.
            if (status() == text)
                return true;
            juce::Thread::sleep (1);
        }
        return false;
    }

    // Runs audio blocks into the take once its writer is ready for them.
    void record (int blocks)
    {
        auto& recorder = processor.takeRecorder;
        ASSERT_TRUE (waitFor ([&] { return recorder.state.load() == 2; }));
        // Blocks are run only after the wait, so they reach the take; the check after them
        // requires at least one frame to have been published.
        window.processBlocks (blocks);
        EXPECT_GT (recorder.publishedFrames.load(), 0u);
    }

    // A mono 48 kHz test WAV of `seconds` in the temp folder, used as the source for added takes.
    juce::File source (const juce::String& name, double seconds) { return writeTestWav (folder.temp.file (name), 48000.0, 1, seconds); }

    // The sample's two characters and `count` lines, each with one take of
    // `seconds`, saved as "Dock.tvsession" and opened with line 1 selected.
    juce::File openWithTakes (int count, double seconds)
    {
        // The sample's lines are replaced by `count` new ones with ids from hexName (i + 1) and
        // speakers alternating hero, guard, hero, so a count of 3 gives two hero lines and one
        // guard line.
        auto session = rt::sampleSession();
        session.lines.clear();
        for (int i = 0; i < count; ++i)
            session.lines.push_back (rt::sampleLine (rt::hexName (i + 1), i % 2 == 0 ? rt::heroId : rt::guardId,
                                                     "Line " + juce::String (i + 1)));
        const auto file = folder.file ("Dock.tvsession");
        // Saved before any take is added, since addDialogueTake works against the session file as
        // well as the session in memory.
        EXPECT_TRUE (recording::saveDialogueSession (file, session).wasOk());
        const auto take = source ("take.wav", seconds);
        // The same WAV becomes the single take of every line.
        for (int i = 0; i < count; ++i)
            EXPECT_TRUE (recording::addDialogueTake (file, session, i, take, {}).wasOk());
        page->openSession (file);
        return file;
    }

    juce::File exportsFolder()
    {
        // Calling this again returns the same folder; createDirectory's result is not checked, so
        // an existing folder is fine.
        const auto f = folder.temp.file ("exports");
        f.createDirectory();
        return f;
    }
};

// Covers the page's gate on jobs (a recording take or a running job refuses a new one), how
// failures and exceptions become the status, and how addTake selects, saves and caps a line's
// takes.
TEST (DialogueJobs, JobsRunOneAtATimeAndAnAddedTakeIsSelectedAndSaved)
{
    JobPage s;
    const auto file = s.openSample();
    auto& page = s.panel();
    auto& recorder = s.processor.takeRecorder;
    std::atomic<bool> ran { false };

    // A take being recorded refuses every job.
    ASSERT_TRUE (recorder.start (s.folder.temp.file ("Take-x"), 48000.0, 2, 0, {}).wasOk());
    // run returns false and never calls the job; `ran` is checked only later, after every refusal
    // in this part.
    EXPECT_FALSE (page.run (Job::importCsv, [&] { ran = true; }));
    recorder.stop();
    // Stopping is asynchronous; the job below would otherwise still be refused by the busy
    // recorder.
    ASSERT_TRUE (waitFor ([&] { return ! recorder.busy(); }));

    // A running job refuses the next until it is handed back; its failure is shown.
    std::atomic<bool> release { false };
    // The job spins on `release` so the page stays busy while its busy state is checked; the
    // jobResult it sets is what the hand-back shows.
    ASSERT_TRUE (page.run (Job::matchWavs, [&] {
        while (! release)
            juce::Thread::sleep (1);
        page.jobResult = juce::Result::fail ("Held back.");
    }));
    EXPECT_EQ (s.status(), "Working...");
    // While a job runs, "Cancel job" is shown and creating a new session is disabled.
    EXPECT_TRUE (page.cancelButton.isVisible());
    EXPECT_FALSE (page.newButton.isEnabled());
    EXPECT_FALSE (page.run (Job::importCsv, [&] { ran = true; }));
    release = true;
    s.finishJob();
    EXPECT_EQ (s.status(), "Held back.");
    EXPECT_FALSE (page.cancelButton.isVisible());
    EXPECT_FALSE (ran);
    // The failed job saved nothing: the page's generation still equals the one on disk.
    EXPECT_EQ (page.session.generation, s.read (file).generation);

    // What a job throws becomes its failure sentence.
    const struct
    {
        std::function<void()> job;
        const char* message;
    } throwing[] {
        { [] { throw std::runtime_error ("Disk on fire."); }, "Disk on fire." },
        { [] { throw 7; }, "Dialogue operation failed." },
    };
    // A std::exception gives its what() text; anything else thrown gives the generic sentence. The
    // session keeps its two sample lines either way.
    for (const auto& c : throwing)
    {
        ASSERT_TRUE (page.run (Job::importCsv, c.job));
        s.finishJob();
        EXPECT_EQ (s.status(), c.message);
        EXPECT_EQ (page.session.lines.size(), 2u);
    }

    // A take for line 2 while line 1 is selected: line 2 is selected, its take chosen, its approval withdrawn.
    page.sync (0);
    const auto wav = s.source ("hello.wav", 0.2);
    // Neither a missing file nor row 2, past the session's two lines, leaves a job active, and row
    // 1 later shows only the one take added below.
    page.addTake (s.folder.temp.file ("missing.wav"), 1);
    page.addTake (wav, 2);
    EXPECT_EQ (page.activeJob, Job::none);
    // Without the hold, a quick job could be handed back by addTake itself and "Working..." would
    // never be seen.
    s.hold();
    page.addTake (wav, 1);
    EXPECT_EQ (s.status(), "Working...");
    s.release();
    s.finishJob();
    EXPECT_EQ (s.status(), "Take added, selected and saved in the session.");
    EXPECT_EQ (page.lines.getSelectedRow(), 1);
    const auto& added = s.line (1);
    ASSERT_EQ (added.takes.size(), 1);
    EXPECT_EQ (added.selectedTake, 0);
    EXPECT_EQ (added.revision, 2);
    EXPECT_FALSE (added.approved);
    EXPECT_TRUE (recording::dialogueTakePath (file, added.takes[0]).existsAsFile());
    // Compares the session read back from disk with the page's copy in full.
    rt::expectSameSession (s.read (file), page.session);

    // A line with 32 takes refuses adding and recording alike.
    auto full = page.session;
    full.lines[0].takes.clear();
    for (int k = 0; k < 32; ++k)
        full.lines[0].takes.add (rt::hexName (0x100 + k) + ".wav");
    full.lines[0].selectedTake = 0;
    ASSERT_TRUE (page.commit (full, 0));
    page.addTake (wav, -1);
    s.finishJob();
    EXPECT_EQ (s.status(), "This line already has 32 takes.");
    EXPECT_EQ (s.line (0).takes.size(), 32);
    // With the engine prepared, the cap is what refuses recording; clearing the status first shows
    // the repeated sentence comes from toggleRecording.
    s.window.prepare();
    page.showStatus ({});
    page.toggleRecording();
    EXPECT_EQ (s.status(), "This line already has 32 takes.");
    EXPECT_FALSE (recorder.busy());
    // A refused recording leaves no capture behind for a later tick to attach.
    EXPECT_TRUE (s.document().capture.sessionFile.isEmpty());
}

// Follows a take recorded into the second line: the capture the page records, stopping it, the
// attach that starts on a later tick, and a capture that outlives the page that started it.
TEST (DialogueJobs, ARecordingIntoALineIsAttachedOnceTheRecorderIsIdle)
{
    JobPage s;
    const auto file = s.openWithTakes (2, 0.2);
    s.window.prepare();
    auto& page = s.panel();
    auto& recorder = s.processor.takeRecorder;
    auto& capture = s.document().capture;

    // Row 1, the second line, becomes the target of the recording.
    page.sync (1);
    page.toggleRecording();
    EXPECT_EQ (s.status(), "Recording into the selected line. The dry take will attach when you stop.");
    ASSERT_TRUE (recorder.busy());
    const juce::File folder (capture.folder);
    // The capture folder sits in "Dock.takes" next to the session file and is named "Capture-"
    // plus lowercase hex digits: 8 + 32 = 40 characters.
    EXPECT_EQ (folder.getParentDirectory(), file.getSiblingFile ("Dock.takes"));
    EXPECT_TRUE (folder.getFileName().startsWith ("Capture-"));
    EXPECT_EQ (folder.getFileName().length(), 40);
    EXPECT_TRUE (hexDigits (folder.getFileName().substring (8)));
    // The capture keeps the session path, the line id and the session id; the next test shows an
    // attach comparing them with the shown session.
    EXPECT_EQ (capture.sessionFile, file.getFullPathName());
    EXPECT_EQ (capture.lineId, s.line (1).id);
    EXPECT_EQ (capture.sessionId, page.session.id);
    EXPECT_EQ (recorder.presetAtStart, "Dialogue " + s.line (1).id);
    EXPECT_EQ (page.recordButton.getButtonText(), "Stop recording");
    s.record (20);

    // "Stop recording" ends the take only; a second "Record into line" meanwhile starts nothing.
    page.toggleRecording();
    ASSERT_TRUE (waitFor ([&] { return ! recorder.busy(); }));
    EXPECT_EQ (s.line (1).takes.size(), 1);
    page.toggleRecording();
    EXPECT_FALSE (recorder.busy());
    // The pending capture still points at the same folder, so the second toggle neither recorded
    // nor replaced it.
    EXPECT_EQ (capture.folder, folder.getFullPathName());

    s.hold();
    // The first tick after the recorder is idle starts the attach; the hold keeps it running long
    // enough to read its status.
    s.tick();
    EXPECT_EQ (s.status(), "Attaching the recorded take...");
    s.release();
    s.finishJob();
    EXPECT_EQ (s.status(), "Take added, selected and saved in the session.");
    // A saved take empties the whole capture, so no later tick attaches it again.
    EXPECT_TRUE (capture.sessionFile.isEmpty() && capture.folder.isEmpty());
    EXPECT_EQ (page.lines.getSelectedRow(), 1);
    EXPECT_EQ (s.line (1).takes.size(), 2);
    // The new take is the second one and is selected: index 1.
    EXPECT_EQ (s.line (1).selectedTake, 1);
    EXPECT_EQ (s.read (file).lines[1].takes, s.line (1).takes);

    // The capture outlives the page: a take started on one page, ended by the
    // file studio's "Stop" (which stops the recorder), is attached by the next page.
    page.sync (0);
    page.toggleRecording();
    ASSERT_TRUE (recorder.busy());
    s.record (10);
    // open builds a new page, which finds the pending capture for its session and still offers to
    // stop recording.
    s.open();
    EXPECT_EQ (capture.sessionFile, file.getFullPathName());
    EXPECT_EQ (s.page->recordButton.getButtonText(), "Stop recording");
    // Stopping the recorder directly leaves the attach to the new page's next tick.
    recorder.stop();
    ASSERT_TRUE (waitFor ([&] { return ! recorder.busy(); }));
    s.tick();
    s.finishJob();
    EXPECT_EQ (s.status(), "Take added, selected and saved in the session.");
    // The new page selects the line the take was recorded into.
    EXPECT_EQ (s.page->lines.getSelectedRow(), 0);
    EXPECT_EQ (s.line (0).takes.size(), 2);
    EXPECT_TRUE (capture.sessionFile.isEmpty());
}

// Recording is refused, with a sentence saying why, while the engine is not prepared or the file
// player is auditioning; with no line selected it is ignored.
TEST (DialogueJobs, RecordingNeedsTheEngineRunningAndThePlayerIdle)
{
    JobPage s;
    s.openWithTakes (1, 0.2);
    auto& page = s.panel();
    auto& recorder = s.processor.takeRecorder;

    page.toggleRecording();
    EXPECT_EQ (s.status(), "Start the host audio engine and provide input before recording.");
    EXPECT_FALSE (recorder.busy());

    s.window.prepare();
    // The player is busy with a 4800-frame clip, so only the audition blocks recording here.
    ASSERT_TRUE (s.processor.filePlayer.play (clipOf (4800), { 0, 4800 }, false, true));
    page.toggleRecording();
    EXPECT_EQ (s.status(), "Stop the file audition before recording a take.");
    EXPECT_FALSE (recorder.busy());
    s.processor.filePlayer.stop (true);

    // With no line selected nothing happens at all.
    page.sync (-1);
    // A marker status proves that toggleRecording with no selection writes nothing at all.
    page.showStatus ("unchanged");
    page.toggleRecording();
    EXPECT_EQ (s.status(), "unchanged");
    EXPECT_FALSE (recorder.busy());
    EXPECT_TRUE (s.document().capture.sessionFile.isEmpty());
}

// Feeds hand-made capture folders to the attach and checks each refusal, the size limit on
// take.json, special files in its place, pages destroyed mid-attach and captures for another
// session.
TEST (DialogueJobs, AnAttachNeedsTheSameSessionACompleteRecordingAndItsLine)
{
    JobPage s;
    const auto file = s.openWithTakes (1, 0.2);
    auto& capture = s.document().capture;
    const auto lineId = s.line (0).id;
    const auto sessionId = s.panel().session.id;

    // A take.json of exactly `size` bytes: a complete record padded with spaces.
    const auto record = [] (const juce::String& members, int size) {
        // Builds "{" + members, then spaces, then "}"; with members of 40 characters and size 100
        // that is 41 + 58 + 1 = 100 characters, and size 0 adds no spaces at all.
        auto text = "{" + members;
        return text + juce::String::repeatedString (" ", std::max (0, size - text.length() - 1)) + "}";
    };
    // Schema 1, a positive frame count and an empty error; padded to 16383 bytes this is accepted,
    // at 16384 it is refused.
    const juce::String complete = "\"schema\": 1, \"frames\": 4800, \"error\": \"\"";
    const struct
    {
        const char* what;
        juce::String takeJson;
        bool dry;
        juce::String sessionId, lineId, message;
    } cases[] {
        { "a replaced session", record (complete, 0), true, rt::hexName (77), lineId,
          "The original dialogue session is no longer at this path." },
        { "a line no longer there", record (complete, 0), true, sessionId, rt::hexName (78),
          "The recorded line is no longer in the session." },
        { "take.json of 16384 bytes", record (complete, 16384), true, sessionId, lineId, notCompleted },
        { "an error", record ("\"schema\": 1, \"frames\": 4800, \"error\": \"Disk full.\"", 0), true, sessionId, lineId,
          notCompleted },
        { "no frames", record ("\"schema\": 1, \"error\": \"\"", 0), true, sessionId, lineId, notCompleted },
        { "no frame recorded", record ("\"schema\": 1, \"frames\": 0, \"error\": \"\"", 0), true, sessionId, lineId,
          notCompleted },
        { "another schema", record ("\"schema\": 2, \"frames\": 4800, \"error\": \"\"", 0), true, sessionId, lineId,
          notCompleted },
        { "no take.json", {}, true, sessionId, lineId, notCompleted },
        // Not strict JSON: JUCE's parser read each of these as a complete record.
        { "schema 2^64 + 1", record ("\"schema\": 18446744073709551617, \"frames\": 4800, \"error\": \"\"", 0), true, sessionId,
          lineId, notCompleted },
        { "a single-quoted error", record ("\"schema\": 1, \"frames\": 4800, \"error\": ''", 0), true, sessionId, lineId, notCompleted },
        { "text after the record", record (complete, 0) + " {}", true, sessionId, lineId, notCompleted },
        { "a leading zero", record ("\"schema\": 01, \"frames\": 4800, \"error\": \"\"", 0), true, sessionId, lineId, notCompleted },
        { "-.5", record (complete + ", \"x\": -.5", 0), true, sessionId, lineId, notCompleted },
        { "NaN", record (complete + ", \"x\": NaN", 0), true, sessionId, lineId, notCompleted },
        { "an exponent past int", record (complete + ", \"x\": 1.2e4294967296", 0), true, sessionId, lineId, notCompleted },
        { "1500 levels behind a single-quoted quote", record (complete + ", \"x\": '\"', \"y\": " + juce::String::repeatedString ("[", 1500)
                                                              + juce::String::repeatedString ("]", 1500) + ", \"z\": '\"'", 0),
          true, sessionId, lineId, notCompleted },
        { "no DRY.wav", record (complete, 0), false, sessionId, lineId, notCompleted },
        { "take.json of 16383 bytes", record (complete, 16383), true, sessionId, lineId, {} },
    };
    // Numbers each capture folder, so no case reuses another's files.
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The recorder's own last take is another folder: the attach reads take.json.
        const auto folder = file.getSiblingFile ("Dock.takes").getChildFile ("Capture-" + rt::hexName (++n));
        ASSERT_TRUE (folder.createDirectory().wasOk());
        if (c.takeJson.isNotEmpty())
        {
            ASSERT_TRUE (folder.getChildFile ("take.json").replaceWithText (c.takeJson, false, false, "\n"));
        }
        if (c.dry)
            writeTestWav (folder.getChildFile ("DRY.wav"), 48000.0, 1, 0.1);
        const auto takes = s.line (0).takes.size();
        // Set directly in the document, as a recording would leave it: session file, folder, line
        // id, session id.
        capture = { file.getFullPathName(), folder.getFullPathName(), c.lineId, c.sessionId };
        // With the recorder idle and the capture naming this session, the tick starts the attach.
        s.tick();
        s.finishJob();
        // While the page lives, the capture is emptied whether the attach succeeds or fails, so a
        // refused take is not retried on every tick.
        EXPECT_TRUE (capture.sessionFile.isEmpty());
        if (c.message.isEmpty())
        {
            EXPECT_EQ (s.status(), "Take added, selected and saved in the session.");
            EXPECT_EQ (s.line (0).takes.size(), takes + 1);
            continue;
        }
        // A refusal is the reason followed by " Check " and the capture folder's path, pointing at
        // the files left in place.
        EXPECT_EQ (s.status(), c.message + " Check " + folder.getFullPathName());
        EXPECT_EQ (s.line (0).takes.size(), takes);
        // A refused attach deletes nothing: DRY.wav exists exactly when the case wrote it.
        EXPECT_EQ (folder.getChildFile ("DRY.wav").existsAsFile(), c.dry);
    }

    // A take.json that is a FIFO, a device, a folder or a socket is no record,
    // and the attach job says so at once.
    for (const auto kind : refusedSpecialFiles)
    {
        SCOPED_TRACE (nameOf (kind));
        const auto folder = file.getSiblingFile ("Dock.takes").getChildFile ("Capture-" + rt::hexName (++n));
        ASSERT_TRUE (folder.createDirectory().wasOk());
        ASSERT_TRUE (makeSpecialFile (kind, folder.getChildFile ("take.json")));
        writeTestWav (folder.getChildFile ("DRY.wav"), 48000.0, 1, 0.1);
        capture = { file.getFullPathName(), folder.getFullPathName(), lineId, sessionId };
        // The time bound shows that a take.json which is not a regular file is refused rather than
        // waited on.
        EXPECT_LT (timeOf ([&] {
                       s.tick();
                       s.finishJob();
                   }),
                   refusalTime);
        // Refused with the same sentence as an incomplete record.
        EXPECT_EQ (s.status(), notCompleted + " Check " + folder.getFullPathName());
    }

    // A page destroyed before it took back a finished attach: a saved take
    // empties the capture, a failed one leaves it for the next page.
    for (const bool completes : { true, false })
    {
        // The completing round also writes DRY.wav; the other has only take.json, so its attach
        // fails.
        SCOPED_TRACE (completes);
        const auto folder = file.getSiblingFile ("Dock.takes").getChildFile ("Capture-" + rt::hexName (++n));
        ASSERT_TRUE (folder.createDirectory().wasOk());
        ASSERT_TRUE (folder.getChildFile ("take.json").replaceWithText (record (complete, 0)));
        if (completes)
            writeTestWav (folder.getChildFile ("DRY.wav"), 48000.0, 1, 0.1);
        const auto takes = s.read (file).lines[0].takes.size();
        capture = { file.getFullPathName(), folder.getFullPathName(), lineId, sessionId };
        s.hold(); // else an attach that fails at once is handed back by the tick that starts it
        s.tick();
        // The tick started the attach, which the hold keeps running until the release.
        ASSERT_EQ (s.page->activeJob, Job::attachRecordedTake);
        s.release();
        // Waits for the job to end without ticking, so this page never takes it back.
        ASSERT_TRUE (waitFor ([&] { return s.page->worker.done.load() && ! s.page->worker.isThreadRunning(); }));
        // Replaces the page before any tick could hand the finished job back.
        s.open();
        EXPECT_EQ (capture.sessionFile.isEmpty(), completes);
        EXPECT_EQ (s.read (file).lines[0].takes.size(), takes + (completes ? 1 : 0));
        // Cleared so the next round, and the final check, start from no capture.
        capture = {};
    }

    // A page showing another session leaves the capture alone.
    capture = { s.folder.temp.file ("Other.tvsession").getFullPathName(), s.folder.temp.file ("x").getFullPathName(),
                lineId, sessionId };
    // The capture names another session file, so the tick starts nothing and leaves it in place.
    s.tick();
    EXPECT_EQ (s.page->activeJob, Job::none);
    EXPECT_FALSE (capture.sessionFile.isEmpty());
}

// Imports two CSV sheets into a new session and then matches a folder of WAVs to its lines,
// checking each summary sentence and that page and file agree.
TEST (DialogueJobs, CsvImportAndWavMatchingSummaries)
{
    JobPage s;
    auto& page = s.panel();
    // A new, empty session file; its path is read back from the page.
    page.createSession (s.folder.file ("Script.tvsession"));
    const auto file = page.sessionFile;
    const auto sheet = [&] (const juce::String& name, const juce::String& text) {
        const auto csv = s.folder.temp.file (name);
        EXPECT_TRUE (csv.replaceWithText (text, false, false, "\n"));
        return csv;
    };
    // The second sheet changes P1's text and adds P3 and P4: 2 added, 1 revised.
    const auto first = sheet ("first.csv", "id,character,text,locale\nP1,Vale,Hold on.,en\nP2,Vale,Go.,en\n");
    const auto second =
        sheet ("second.csv", "id,character,text,locale\nP1,Vale,Hold on now.,en\nP2,Vale,Go.,en\nP3,Ash,Wait.,en\n"
                             "P4,Ash,Run.,en\n");

    page.importCsv (first);
    s.finishJob();
    EXPECT_EQ (s.status(), "CSV saved" + dot + "2 added" + dot + "0 revised.");
    page.importCsv (second);
    s.finishJob();
    EXPECT_EQ (s.status(), "CSV saved" + dot + "2 added" + dot + "1 revised.");
    EXPECT_EQ (page.session.lines.size(), 4u);
    // After an import, row 0 is selected.
    EXPECT_EQ (page.lines.getSelectedRow(), 0);
    rt::expectSameSession (s.read (file), page.session);

    // The same sheet again changes nothing and saves nothing.
    const auto bytes = file.loadFileAsString();
    page.importCsv (second);
    s.finishJob();
    EXPECT_EQ (s.status(), "CSV checked" + dot + "0 added" + dot + "0 revised. Nothing to save.");
    EXPECT_EQ (file.loadFileAsString(), bytes);

    // A failed import changes neither the session nor the selection.
    page.sync (2);
    const auto before = page.session.generation;
    const auto broken = sheet ("broken.csv", "name,words\nx,y\n");
    auto copy = page.session;
    recording::DialogueImportSummary unused;
    // The expected refusal comes from importDialogueCsv run on a copy, so the test does not fix
    // its wording.
    const auto refusal = recording::importDialogueCsv (broken, file, copy, unused, {}).getErrorMessage();
    ASSERT_TRUE (refusal.isNotEmpty());
    page.importCsv (broken);
    s.finishJob();
    EXPECT_EQ (s.status(), refusal);
    EXPECT_EQ (page.session.generation, before);
    EXPECT_EQ (page.lines.getSelectedRow(), 2);

    // Three of the four lines find their WAV; the report names the fourth.
    const auto wavs = s.folder.temp.file ("wavs");
    // P1.wav, P2_en.wav and p3.EN.wav match despite locale suffixes and case; P4 has no WAV and is
    // reported by id and locale.
    for (const auto* name : { "P1.wav", "P2_en.wav", "p3.EN.wav" })
        writeTestWav (wavs.getChildFile (name), 48000.0, 1, 0.1);
    page.matchWavs (wavs);
    s.finishJob();
    EXPECT_EQ (s.status(), "WAVs matched: 3" + dot + "missing: 1" + dot + "ambiguous: 0" + dot + "already assigned: 0"
                               + dot + "check P4 / en");
    // Matching keeps the selection on row 2.
    EXPECT_EQ (page.lines.getSelectedRow(), 2);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (s.line (i).takes.size(), 1) << i;
    rt::expectSameSession (s.read (file), page.session);

    // With P4.wav present only P4 is matched; the three lines that already have a take count as
    // already assigned.
    writeTestWav (wavs.getChildFile ("P4.wav"), 48000.0, 1, 0.1);
    page.matchWavs (wavs);
    s.finishJob();
    EXPECT_EQ (s.status(), "WAVs matched: 1" + dot + "missing: 0" + dot + "ambiguous: 0" + dot + "already assigned: 3");
}

// Runs the three export kinds used here, 0 for the whole session, 1 for the selected line as an
// update and 2 for the lines revised since a previous export, checking progress, folder names and
// manifests.
TEST (DialogueJobs, ExportsShowTheirProgressAndNameTheirFolder)
{
    JobPage s;
    // A short tail keeps each render of the 2 s takes short.
    s.document().renderTail = 0.25;
    const auto file = s.openWithTakes (2, 2.0);
    auto& page = s.panel();
    const auto into = s.exportsFolder();

    // "Export line update..." with no line selected does nothing.
    page.sync (-1);
    // With no selection, choosing a line update opens no chooser, and exportTo starts nothing and
    // writes nothing into the folder.
    page.chooseExport (1);
    EXPECT_TRUE (page.chooser == nullptr);
    page.exportTo (into, 1);
    EXPECT_EQ (page.activeJob, Job::none);
    EXPECT_EQ (into.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // The whole session, mono: progress per line, then the folder. The export
    // waits after its first line until a tick has shown it.
    std::atomic<bool> shown { false };
    // The job waits once progressDone is 1 until `shown` is set, so "Rendering 1 / 2" stays up
    // long enough for tickUntil to see it.
    s.holdWhile ([&] { return page.progressDone.load() == 1 && ! shown; });
    page.exportTo (into, 0);
    EXPECT_TRUE (s.tickUntil ("Rendering 1 / 2")) << s.status();
    shown = true;
    s.finishJob();
    const auto exported = page.exportFolder;
    EXPECT_EQ (s.status(), "Export ready" + dot + exported.getFullPathName());
    EXPECT_EQ (exported.getParentDirectory(), into);
    EXPECT_TRUE (exported.getFileName().startsWith ("Talvery-Session-"));
    // "Talvery-Session-" is 16 characters, followed by 8 lowercase hex digits: 24 in all.
    EXPECT_EQ (exported.getFileName().length(), 24);
    EXPECT_TRUE (hexDigits (exported.getFileName().substring (16)));
    const auto manifest = juce::JSON::parse (exported.getChildFile ("session_export.json"));
    EXPECT_EQ (manifest["mode"].toString(), "initial");
    ASSERT_EQ (manifest["entries"].size(), 2);
    // With no output chosen yet, the entries are mono.
    EXPECT_EQ (static_cast<int> (manifest["entries"][0]["channels"]), 1);

    // The selected line as an update, in stereo.
    page.sync (1);
    // Output id 2 gives stereo: the update's entry has 2 channels.
    page.output.setSelectedId (2);
    page.exportTo (into, 1);
    s.finishJob();
    const auto update = page.exportFolder;
    EXPECT_EQ (s.status(), "Export ready" + dot + update.getFullPathName());
    EXPECT_TRUE (update.getFileName().startsWith ("Talvery-Line-Update-"));
    // "Talvery-Line-Update-" is 20 characters plus 8 hex digits: 28.
    EXPECT_TRUE (hexDigits (update.getFileName().substring (20)) && update.getFileName().length() == 28);
    const auto updateManifest = juce::JSON::parse (update.getChildFile ("session_export.json"));
    EXPECT_EQ (updateManifest["mode"].toString(), "update");
    ASSERT_EQ (updateManifest["entries"].size(), 1);
    EXPECT_EQ (updateManifest["entries"][0]["lineId"].toString(), s.line (1).id);
    EXPECT_EQ (static_cast<int> (updateManifest["entries"][0]["channels"]), 2);

    // The changes since the full export: the line revised since.
    page.setMixFiles (exported.getChildFile ("session_export.json"), {});
    page.text.setText ("New words", false);
    page.saveDetails (false);
    page.exportTo (into, 2);
    s.finishJob();
    EXPECT_EQ (s.status(), "1 revised lines ready" + dot + page.exportFolder.getFullPathName());
    EXPECT_TRUE (page.exportFolder.getFileName().startsWith ("Talvery-Line-Update-"));
    EXPECT_EQ (page.revisedCount, 1);
    // The text change was saved: disk and page have the same generation.
    EXPECT_EQ (s.read (file).generation, page.session.generation);
}

// Cancels a three-line export after its first line, checks what is left on disk, then shows the
// page can export again and can be destroyed mid-export.
TEST (DialogueJobs, ACancelledExportPublishesNoManifestAndKeepsWhatItFinished)
{
    JobPage s;
    s.document().renderTail = 0.25;
    s.openWithTakes (3, 2.0);
    auto& page = s.panel();
    const auto into = s.exportsFolder();

    // The checkpoint holds after the first line until the cancel makes threadShouldExit true.
    s.holdWhile ([&] { return page.progressDone.load() == 1; }); // until the cancel
    page.exportTo (into, 0);
    ASSERT_TRUE (s.tickUntil ("Rendering 1 / 3"));
    page.cancelButton.onClick();
    s.finishJob();
    // Cleared, or a later job would stall in the checkpoint once its progress reached 1.
    page.worker.checkpoint = nullptr;
    const auto cancelled = page.exportFolder;
    // Either cancellation sentence is accepted.
    EXPECT_TRUE (s.status() == "Cancelled. No import manifest was published." || s.status() == "Cancelled.") << s.status();
    EXPECT_FALSE (cancelled.getChildFile ("session_export.json").exists());
    // Audio rendered before the cancel is kept: at least one WAV in Audio.
    EXPECT_GE (cancelled.getChildFile ("Audio").getNumberOfChildFiles (juce::File::findFiles, "*.wav"), 1);
    EXPECT_FALSE (page.cancelButton.isVisible());

    // The page stays usable: the next export is not cancelled.
    page.sync (1);
    page.exportTo (into, 1);
    s.finishJob();
    EXPECT_EQ (s.status(), "Export ready" + dot + page.exportFolder.getFullPathName());

    // Destroying the page mid-export returns once the job sees the request.
    const auto manifests = [&] { return into.findChildFiles (juce::File::findFiles, true, "session_export.json").size(); };
    // Manifests are counted across the whole exports folder, recursively, before the last export.
    const auto published = manifests();
    // This hold only ends when the page's destruction asks the job to stop.
    s.holdWhile ([&] { return page.progressDone.load() >= 1; });
    page.exportTo (into, 0);
    ASSERT_EQ (page.activeJob, Job::exportDialogue);
    // Waits for the first line, so the page is destroyed in the middle of the export.
    ASSERT_TRUE (waitFor ([&] { return page.progressDone.load() >= 1; }));
    s.page.reset();
    // The destroyed export published no manifest.
    EXPECT_EQ (manifests(), published);
}

// Renders the three audition versions of a line once, switches between them while playing, notices
// a stop made elsewhere, restarts from the kept set and drops it when another line is selected.
TEST (DialogueAuditions, ASetIsRenderedOnceAndSwitchedWhilePlaying)
{
    JobPage s;
    s.openWithTakes (2, 0.5);
    s.window.prepare();
    auto& page = s.panel();
    auto& player = s.processor.filePlayer;
    auto& document = s.document();
    // Set so the test can see that starting an audition turns looping off.
    document.loopAudition = true;

    s.hold();
    page.preview (0, false);
    // With its second argument false, preview renders the Dry, Character and Character + scene set
    // as a job.
    EXPECT_EQ (s.status(), "Preparing three audition versions...");
    EXPECT_EQ (page.activeJob, Job::preview);
    EXPECT_TRUE (document.dialoguePreview);
    EXPECT_FALSE (document.loopAudition);
    // A second request of the same set while it renders waits for it.
    page.preview (1, false);
    // Requests made while the set renders are kept in pendingPreview; the last one wins, so asking
    // for 1 then 0 ends with Dry playing.
    EXPECT_EQ (page.pendingPreview, 1);
    page.preview (0, false);
    s.release();
    s.finishJob();
    // All three versions were rendered.
    ASSERT_NE (page.clips[2], nullptr);
    EXPECT_EQ (s.status(), "Playing Dry" + auditionEnd);
    EXPECT_NE (player.state.load(), 0);
    EXPECT_TRUE (page.dryButton.getToggleState());
    EXPECT_TRUE (page.stopButton.isEnabled());

    // "Character" while "Dry" plays switches at once, without a job.
    const auto set = page.clips;
    page.preview (1, false);
    EXPECT_EQ (page.activeJob, Job::none);
    // The player is asked to switch to version 1 instead of starting a new clip.
    EXPECT_EQ (player.requestedComparison.load(), 1);
    EXPECT_EQ (s.status(), "Playing Character" + auditionEnd);
    EXPECT_TRUE (page.voiceButton.getToggleState());
    EXPECT_FALSE (page.dryButton.getToggleState());
    s.window.processBlocks (4);
    EXPECT_NE (player.state.load(), 0);

    // Stopped elsewhere (the editor clears the flag and fades the player out): noticed on the next tick.
    document.dialoguePreview = false;
    player.stop (false);
    s.tick();
    EXPECT_EQ (s.status(), "Audition stopped.");
    // After the stop previewMode is -1 and no version button stays on.
    EXPECT_EQ (page.previewMode, -1);
    EXPECT_FALSE (page.voiceButton.getToggleState());
    s.window.processBlocks (4);
    ASSERT_EQ (player.state.load(), 0);

    // The kept set starts the next clip once the player is idle, still without a job.
    page.preview (2, false);
    EXPECT_EQ (page.activeJob, Job::none);
    s.window.processBlocks (2);
    s.tick();
    EXPECT_EQ (s.status(), "Playing Character + scene" + auditionEnd);
    EXPECT_TRUE (page.voiceSceneButton.getToggleState());
    // Same clip pointers: the set was reused.
    EXPECT_TRUE (page.clips == set);

    // "Stop" ends it; another line drops the set.
    page.stopButton.onClick();
    EXPECT_FALSE (document.dialoguePreview);
    // Selecting another line drops the rendered set.
    page.lines.selectRow (1);
    EXPECT_EQ (page.clips[0], nullptr);
}

// The audition refuses with the engine stopped, while a take records and, for the mix set, without
// both a previous export and an existing background WAV.
TEST (DialogueAuditions, RefusalsSayWhatIsMissing)
{
    JobPage s;
    s.openWithTakes (1, 0.3);
    auto& page = s.panel();
    // An empty file in a folder named like a session export serves as the previous export here.
    const auto json = s.folder.temp.file ("Talvery-Session-00000000/session_export.json");
    json.create();
    const auto bed = writeTestWav (s.folder.temp.file ("bed.wav"), 48000.0, 2, 0.5);

    page.preview (0, false);
    EXPECT_EQ (s.status(), engineStopped);

    s.window.prepare();
    // Recording blocks the audition with the same sentence as a stopped engine.
    ASSERT_TRUE (s.processor.takeRecorder.start (s.folder.temp.file ("Take-x"), 48000.0, 2, 0, {}).wasOk());
    page.preview (2, false);
    EXPECT_EQ (s.status(), engineStopped);
    s.processor.takeRecorder.stop();
    ASSERT_TRUE (waitFor ([&] { return ! s.processor.takeRecorder.busy(); }));

    // A missing background, a missing previous export, and a background path with no file each
    // give the same sentence.
    for (const auto& [previous, mix] : { std::pair { json, juce::File() }, std::pair { juce::File(), bed },
                                         std::pair { json, s.folder.temp.file ("gone.wav") } })
    {
        page.setMixFiles (previous, mix);
        // Cleared so each round's sentence is written afresh.
        page.showStatus ({});
        page.preview (0, true);
        EXPECT_EQ (s.status(), "Choose a previous export and a game background WAV.");
    }
    // No refusal started a job or marked an audition as playing.
    EXPECT_EQ (page.activeJob, Job::none);
    EXPECT_FALSE (s.document().dialoguePreview);
}

// Builds a baseline from a real export of the one line, renders the mix set with its tail capped,
// and refuses baselines whose WAVs lie outside their export folder.
TEST (DialogueAuditions, TheMixSetFollowsTheCappedTailAndRefusesBaselinesThatLeaveTheirFolder)
{
    JobPage s;
    const auto file = s.openWithTakes (1, 0.5);
    s.window.prepare();
    auto& page = s.panel();
    auto& document = s.document();

    const auto base = s.folder.temp.file ("base");
    // A real export gives a manifest and Audio folder to use as the previous export.
    ASSERT_TRUE (recording::exportDialogueSession (file, page.session, base, -1, true, 0.25, {}, {}).wasOk());
    const auto manifest = base.getChildFile ("session_export.json");
    const auto bed = writeTestWav (s.folder.temp.file ("bed.wav"), 48000.0, 2, 3.0);
    page.setMixFiles (manifest, bed);

    document.renderTail = 3.0;
    s.hold();
    page.preview (0, true);
    ASSERT_EQ (page.activeJob, Job::preview);
    s.release();
    s.finishJob();
    EXPECT_EQ (s.status(), "Playing Previous in mix" + mixEnd);
    EXPECT_TRUE (page.beforeButton.getToggleState());
    // A requested tail of 3 s is rendered with a 2 s tail.
    EXPECT_EQ (page.previewTail, 2.0);

    // Tails of 2 s and more are the same set.
    document.renderTail = 5.0;
    // 5 s also caps to 2 s, so the kept set plays version 1 without a job.
    page.preview (1, true);
    EXPECT_EQ (page.activeJob, Job::none);
    EXPECT_EQ (s.status(), "Playing New in mix" + mixEnd);

    // A tail below 2 s renders the set again.
    document.renderTail = 1.0;
    s.hold();
    page.preview (2, true);
    EXPECT_EQ (page.activeJob, Job::preview);
    // 1 s is below the cap and used as it is, so the set is rendered again.
    EXPECT_EQ (page.previewTail, 1.0);
    s.window.processBlocks (2);
    s.release();
    s.finishJob();
    EXPECT_EQ (s.status(), "Playing Background" + mixEnd);
    EXPECT_TRUE (page.bedButton.getToggleState());
    // Stopped, with blocks run so the player is idle before the next previews.
    page.stopPreview();
    s.window.processBlocks (2);

    // Previous exports whose WAVs lie outside their folder: nothing outside is used.
    const auto entryWav = [&] (const juce::String& wav) {
        auto root = juce::JSON::parse (manifest);
        root["entries"][0].getDynamicObject()->setProperty ("wav", wav);
        const auto copy = s.folder.temp.file ("bad-" + juce::String (wav.hashCode64())).getChildFile ("session_export.json");
        copy.getParentDirectory().createDirectory();
        EXPECT_TRUE (copy.replaceWithText (juce::JSON::toString (root)));
        return copy;
    };
    const auto outside = s.folder.temp.file ("outside.wav");
    // A real rendered WAV copied outside, so only its location makes it wrong.
    base.getChildFile ("Audio").findChildFiles (juce::File::findFiles, false, "*.wav")[0].copyFileTo (outside);
    // A relative path that climbs out and an absolute path are both refused, by the preview and by
    // an export of the lines revised since the baseline.
    for (const auto& wav : { juce::String ("../outside.wav"), outside.getFullPathName() })
    {
        SCOPED_TRACE (wav);
        page.setMixFiles (entryWav (wav), bed);
        page.preview (0, true);
        s.finishJob();
        EXPECT_EQ (s.status(), "Invalid line in previous export.");
        EXPECT_EQ (page.clips[0], nullptr);
        EXPECT_FALSE (document.dialoguePreview);
        // Export kind 2 reads the same baseline and refuses it with the same sentence.
        page.exportTo (s.exportsFolder(), 2);
        s.finishJob();
        EXPECT_EQ (s.status(), "Invalid line in previous export.");
    }

    // An Audio folder that links outside the export.
    const auto linked = s.folder.temp.file ("linked");
    ASSERT_TRUE (linked.createDirectory().wasOk());
    ASSERT_TRUE (manifest.copyFileTo (linked.getChildFile ("session_export.json")));
    const auto elsewhere = s.folder.temp.file ("elsewhere");
    ASSERT_TRUE (base.getChildFile ("Audio").copyDirectoryTo (elsewhere));
    ASSERT_TRUE (elsewhere.createSymbolicLink (linked.getChildFile ("Audio"), false));
    page.setMixFiles (linked.getChildFile ("session_export.json"), bed);
    page.preview (0, true);
    s.finishJob();
    // Refused with the sentence for a missing or differing baseline WAV instead of using the
    // linked files.
    EXPECT_EQ (s.status(), "The baseline WAV is missing or differs from its manifest.");
    EXPECT_EQ (page.clips[0], nullptr);
}

// A preview cancelled by its button or by selecting another row adopts no clips and plays nothing,
// and the next preview plays normally.
TEST (DialogueAuditions, ACancelledPreviewPlaysNothingAndTheNextIsNotCancelled)
{
    JobPage s;
    s.openWithTakes (2, 0.5);
    s.window.prepare();
    auto& page = s.panel();

    // "Cancel job", and a row change, each end the render; nothing is adopted or played.
    for (const auto& cancel : std::initializer_list<std::function<void()>> { [&] { page.cancelButton.onClick(); },
                                                                             [&] { page.lines.selectRow (1); } })
    {
        // Row 0 is selected again each round, since the second round's cancel selects row 1.
        page.sync (0);
        s.hold(); // until the cancel
        page.preview (0, false);
        ASSERT_EQ (page.activeJob, Job::preview);
        cancel();
        s.release();
        s.finishJob();
        EXPECT_EQ (s.status(), "Preview cancelled.");
        EXPECT_EQ (page.clips[0], nullptr);
        // A tick after the hand-back shows nothing starts later either.
        s.tick();
        EXPECT_EQ (s.processor.filePlayer.state.load(), 0);
        EXPECT_FALSE (s.document().dialoguePreview);
    }

    // No hold: the preview plays Dry, so the cancel did not carry over.
    page.preview (0, false);
    s.finishJob();
    EXPECT_EQ (s.status(), "Playing Dry" + auditionEnd);
}
} // namespace
} // namespace talvery::test
