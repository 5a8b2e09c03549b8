// The dialogue page's jobs (adding and attaching takes, recording into a
// line, CSV import, WAV matching, exports), its auditions and the timer that
// takes their results back.

#include "core/JsonFiles.h"
#include "core/Processor.h"
#include "editor/FileDialogs.h"
#include "recording/DialogueExport.h"
#include "studio/DialoguePanel.h"
#include "studio/FileStudioParts.h"

#include <algorithm>
#include <limits>

namespace talvery::ui
{
namespace
{
// Status text that run shows when it starts a preview job; handBack later replaces it with the
// outcome.
const char* const preparing = "Preparing three audition versions...";
const char* const tooManyTakes = "This line already has 32 takes.";
const char* const notCompleted = "Recording did not complete.";

// The middle dot of the summaries, with one space either side.
juce::String dot() { return juce::String::fromUTF8 (" \xc2\xb7 "); }

// Names of the three clips of a set: the auditions, then the mix comparison.
const char* const clipNames[2][3] { { "Dry", "Character", "Character + scene" },
                                    { "Previous in mix", "New in mix", "Background" } };

// The recorder's own record of a take that ended in a folder it no longer
// reports: complete only when "take.json" is small, parses, and names at
// least one frame and no error.
bool takeCompleted (const juce::File& takeJson)
{
    // Fewer than 16384 bytes; a missing file or a folder fails the read too.
    juce::String text;
    if (json::readText (takeJson, 16383, text) != json::Read::ok)
        return false;
    const auto record = json::parseObject (text);
    if (! record.isObject())
        return false;
    const auto error = record.getProperty ("error", {});
    // The schema must be exactly 1, the frame count at least 1, and "error" must exist as a string
    // and be empty. A record without an "error" property yields a void value, which is not a
    // string, so the take counts as incomplete.
    return json::isIntegerIn (record.getProperty ("schema", {}), 1, 1)
           && json::isIntegerIn (record.getProperty ("frames", {}), 1, std::numeric_limits<std::int64_t>::max())
           && error.isString() && error.toString().isEmpty();
}

// The page's dialogs open in the session's folder, or in the documents folder with none open.
juce::File startFolder (const juce::File& sessionFile)
{
    return sessionFile != juce::File() ? sessionFile.getParentDirectory()
                                       : juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
}
} // namespace

//==============================================================================
bool DialoguePanel::run (Job job, std::function<void()> function)
{
    // run refuses a new job while another is active, while the recorder is busy, while the worker
    // thread is still alive, or when given no function. It returns false so callers can undo their
    // own setup: finishCapture drops the capture and preview calls stopPreview.
    if (activeJob != Job::none || processor.takeRecorder.busy() || worker.isThreadRunning() || function == nullptr)
        return false;
    // Every job except a preview stops the current audition before it starts.
    if (job != Job::preview)
        stopPreview();

    // The previous job's result, error, clips and counts are reset before the worker starts, so
    // handBack never reports leftovers from an earlier job.
    jobResult = juce::Result::ok();
    previewError.clear();
    jobClips = {};
    revisedCount = 0;
    progressTotal.store (0);
    progressDone.store (0);
    // handBack waits for this flag to become true again and for the thread to end, so it must be
    // false before the new thread starts.
    worker.done.store (false, std::memory_order_release);

    worker.job = std::move (function);

    // If the thread cannot start, the function is dropped and activeJob stays none, so the page
    // remains free for another attempt.
    if (! worker.startThread())
    {
        worker.job = nullptr;
        showStatus ("Could not start dialogue job.");
        return false;
    }
    // activeJob is set only once the thread is running; timerCallback and handBack rely on it to
    // know a result is pending.
    activeJob = job;
    showStatus (job == Job::preview              ? juce::String (preparing)
                : job == Job::attachRecordedTake ? juce::String ("Attaching the recorded take...")
                                                 : juce::String ("Working..."));
    // An immediate tick refreshes controls and status without waiting for the timer.
    timerCallback();
    return true;
}

//==============================================================================
void DialoguePanel::addTake (const juce::File& file, int row)
{
    // A negative row means the selected row, which is what chooseTake passes.
    const int index = row < 0 ? lines.getSelectedRow() : row;
    if (index < 0 || static_cast<std::size_t> (index) >= session.lines.size() || activeJob != Job::none
        || ! file.existsAsFile())
        return;
    // jobRow lets handBack select the line that received the take.
    jobRow = index;
    // The worker edits its own copy of the session and never touches session, which the UI keeps
    // using until handBack installs jobSession.
    run (Job::addTake, [this, file, index, copy = session, target = sessionFile]() mutable {
        jobSession = std::move (copy);
        jobResult = recording::addDialogueTake (target, jobSession, index, file, worker.cancelCallback());
    });
}

void DialoguePanel::chooseTake()
{
    chooser = makeFileChooser ("Add a recording to this line", startFolder (sessionFile), "*.wav;*.mp3;*.flac;*.aif;*.aiff");
    // The SafePointer turns the callback into a no-op if the page is deleted before the chooser
    // returns.
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [page = juce::Component::SafePointer<DialoguePanel> (this)] (const juce::FileChooser& c) {
                              const auto result = c.getResult();
                              if (page != nullptr && result.existsAsFile())
                                  page->addTake (result, -1);
                          });
}

//==============================================================================
void DialoguePanel::toggleRecording()
{
    auto& recorder = processor.takeRecorder;
    auto& capture = processor.studioSession.capture;
    const bool open = sessionFile != juce::File();

    // "Stop recording": the take is attached by a later tick once the recorder is idle.
    if (open && capture.sessionFile == sessionFile.getFullPathName() && recorder.busy())
    {
        recorder.stop();
        return;
    }
    // A recording starts only with a selected line, an open session, no job, an idle recorder and
    // no pending capture. A pending capture is cleared only by handBack after an attach job or by
    // a failed finishCapture.
    if (! selected() || ! open || activeJob != Job::none || recorder.busy() || capture.sessionFile.isNotEmpty())
        return;
    // A nonzero file player state blocks recording, so an audition and a capture never run
    // together.
    if (processor.filePlayer.state.load (std::memory_order_acquire) != 0)
    {
        showStatus ("Stop the file audition before recording a take.");
        return;
    }
    const double rate = processor.hostSampleRate.load();
    // Writing the rate check as ! (rate > 0.0) also rejects a NaN rate.
    if (processor.processingModePending() || processor.processingSetupFailed() || ! (rate > 0.0))
    {
        showStatus ("Start the host audio engine and provide input before recording.");
        return;
    }
    const auto& line = session.lines[static_cast<std::size_t> (lines.getSelectedRow())];
    if (line.takes.size() >= recording::maxDialogueTakes)
    {
        showStatus (tooManyTakes);
        return;
    }

    stopPreview();
    // The takes folder is taken as the parent of the path a new take file would get; each
    // recording then gets its own fresh Capture- subfolder inside it.
    const auto takes = recording::dialogueTakePath (sessionFile, recording::newDialogueId() + ".wav").getParentDirectory();
    const auto folder = takes.getChildFile ("Capture-" + recording::newDialogueId());
    // With no input bus the recorder is asked for 0 channels, and any resulting failure is shown
    // through the start result.
    const int channels = processor.getBusCount (true) > 0 ? processor.getChannelCountOfBus (true, 0) : 0;
    if (const auto started = recorder.start (folder, rate, channels, processor.getLatencySamples(), "Dialogue " + line.id);
        started.failed())
    {
        showStatus (started.getErrorMessage());
        return;
    }
    // The capture stores the session path and id and the line id, not a row, so the take can still
    // reach its line after edits or a selection change.
    capture = { sessionFile.getFullPathName(), folder.getFullPathName(), line.id, session.id };
    showStatus ("Recording into the selected line. The dry take will attach when you stop.");
    timerCallback();
}

void DialoguePanel::finishCapture()
{
    auto& recorder = processor.takeRecorder;
    const auto& capture = processor.studioSession.capture;
    // finishCapture runs on every tick but acts only for this page's session, once the recorder is
    // idle and no job runs.
    if (sessionFile == juce::File() || capture.sessionFile != sessionFile.getFullPathName() || recorder.busy()
        || activeJob != Job::none)
        return;

    const auto folder = fileOf (capture.folder);
    const auto dry = folder.getChildFile ("DRY.wav");
    // While the recorder still reports this folder, its state decides whether the take completed.
    // Otherwise, for example after the recorder moved on, the take.json in the folder decides
    // through takeCompleted.
    const bool sameFolder = folder != juce::File() && recorder.folder == folder;
    const bool recorderSaved = sameFolder && recorder.state.load (std::memory_order_acquire) == 4;

    const bool started = run (Job::attachRecordedTake, [this, capture, folder, dry, sameFolder, recorderSaved] {
        const bool completed = sameFolder ? recorderSaved : takeCompleted (folder.getChildFile ("take.json"));
        if (! completed || folder == juce::File() || ! dry.existsAsFile())
        {
            jobResult = juce::Result::fail (notCompleted);
            return;
        }
        // The session is read again from disk rather than copied from session. Its id must match
        // the one stored at capture, so a different session saved at the same path is refused.
        const auto file = fileOf (capture.sessionFile);
        if (const auto read = recording::readDialogueSession (file, jobSession); read.failed())
        {
            jobResult = read;
            return;
        }
        if (jobSession.id != capture.sessionId)
        {
            jobResult = juce::Result::fail ("The original dialogue session is no longer at this path.");
            return;
        }
        const auto& all = jobSession.lines;
        const auto found = std::find_if (all.begin(), all.end(),
                                         [&] (const recording::DialogueLine& l) { return l.id == capture.lineId; });
        if (found == all.end())
        {
            jobResult = juce::Result::fail ("The recorded line is no longer in the session.");
            return;
        }
        // The row is found by line id in the freshly read session, so it stays correct even if
        // lines were reordered.
        jobRow = static_cast<std::int32_t> (found - all.begin());
        jobResult = recording::addDialogueTake (file, jobSession, jobRow, dry, worker.cancelCallback());
    });
    // When the attach job cannot start, the capture is dropped so later ticks stop retrying and a
    // new recording becomes possible.
    if (! started)
    {
        processor.studioSession.capture = {};
        showStatus ("Could not start attaching the take. Check " + folder.getFullPathName());
    }
}

//==============================================================================
void DialoguePanel::importCsv (const juce::File& file)
{
    if (sessionFile == juce::File())
        return;
    // importSummary is written by the worker and read by handBack only after the job has finished.
    run (Job::importCsv, [this, file, copy = session, target = sessionFile]() mutable {
        jobSession = std::move (copy);
        jobResult = recording::importDialogueCsv (file, target, jobSession, importSummary, worker.cancelCallback());
    });
}

void DialoguePanel::matchWavs (const juce::File& folder)
{
    if (sessionFile == juce::File())
        return;
    run (Job::matchWavs, [this, folder, copy = session, target = sessionFile]() mutable {
        jobSession = std::move (copy);
        jobResult = recording::matchDialogueWavs (folder, target, jobSession, importSummary, worker.cancelCallback());
    });
}

void DialoguePanel::chooseWorkflowFile (int workflow)
{
    // workflow indexes workflowChoosers, whose entry gives the title, the pattern and whether a
    // folder or a file is picked.
    if (workflow < 0 || workflow > 3)
        return;
    const auto& entry = workflowChoosers[static_cast<std::size_t> (workflow)];
    chooser = makeFileChooser (entry.title, startFolder (sessionFile), entry.pattern);
    const int mode = juce::FileBrowserComponent::openMode
                      | (entry.folder ? juce::FileBrowserComponent::canSelectDirectories
                                      : juce::FileBrowserComponent::canSelectFiles);
    chooser->launchAsync (mode, [page = juce::Component::SafePointer<DialoguePanel> (this), workflow] (const juce::FileChooser& c) {
        const auto result = c.getResult();
        if (page == nullptr || result == juce::File())
            return;
        // 0 imports a CSV and 1 matches WAVs from a folder. 2 replaces the previous export and
        // keeps the game mix; any other value keeps the previous export and replaces the game mix.
        switch (workflow)
        {
            case 0: page->importCsv (result); break;
            case 1: page->matchWavs (result); break;
            case 2: page->setMixFiles (result, page->gameMix); break;
            default: page->setMixFiles (page->previousExport, result); break;
        }
    });
}

//==============================================================================
void DialoguePanel::chooseExport (int mode)
{
    // Mode 0 exports the whole session, 1 the selected line (so a selection is required) and 2 the
    // changes since the previous export.
    if (mode < 0 || mode > 2 || (mode == 1 && ! selected()))
        return;
    chooser = makeFileChooser (mode == 0 ? "Choose where to place the session export" : "Choose where to place the update",
                               startFolder (sessionFile), juce::String());
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                          [page = juce::Component::SafePointer<DialoguePanel> (this), mode] (const juce::FileChooser& c) {
                              const auto result = c.getResult();
                              if (page != nullptr && result.isDirectory())
                                  page->exportTo (result, mode);
                          });
}

void DialoguePanel::exportTo (const juce::File& folder, int mode)
{
    if (mode < 0 || mode > 2 || sessionFile == juce::File() || ! folder.isDirectory() || (mode == 1 && ! selected()))
        return;
    // Only a line update passes a row; the other modes pass -1.
    const int row = mode == 1 ? lines.getSelectedRow() : -1;
    // Every export goes into a new folder, named by its kind plus the first 8 characters of a
    // fresh id, so earlier exports are never reused.
    const auto target = folder.getChildFile (juce::String ("Talvery-") + (mode == 0 ? "Session-" : "Line-Update-")
                                             + recording::newDialogueId().substring (0, 8));
    // These settings are read here on the message thread and captured, so the worker never reads
    // UI controls.
    const bool mono = output.getSelectedId() == 1;
    const double tail = processor.studioSession.renderTail;
    run (Job::exportDialogue, [this, copy = session, source = sessionFile, previous = previousExport, target, row, mono,
                               tail, mode] {
        exportFolder = target;
        // Progress goes into atomics that timerCallback shows as "Rendering done / total" while
        // this job runs.
        const auto progress = [this] (int done, int total) {
            progressDone.store (done);
            progressTotal.store (total);
        };
        // Only mode 2 uses the previous export and passes revisedCount, which run reset to 0;
        // handBack reports revised lines only when it is above 0.
        jobResult = mode == 2 ? recording::exportDialogueChanges (source, copy, previous, target, tail, revisedCount,
                                                                  worker.cancelCallback(), progress)
                              : recording::exportDialogueSession (source, copy, target, row, mono, tail, worker.cancelCallback(),
                                                                  progress);
    });
}

//==============================================================================
void DialoguePanel::preview (int index, bool mix)
{
    // index picks one of the three clips of a set; mix picks the mix comparison set instead of the
    // auditions.
    if (! selected() || index < 0 || index > 2)
        return;
    // While a job runs, a click passes only when it targets a preview of the same kind that is not
    // being cancelled; it then only changes which clip plays next.
    if (activeJob != Job::none && ! (activeJob == Job::preview && previewIsMix == mix && ! worker.threadShouldExit()))
        return;
    if (mix && ! (gameMix.existsAsFile() && previousExport.existsAsFile()))
    {
        showStatus ("Choose a previous export and a game background WAV.");
        return;
    }
    if (processor.takeRecorder.busy() || ! (processor.hostSampleRate.load() > 0.0) || processor.processingSetupFailed())
    {
        showStatus ("Start the audio engine and stop recording before auditioning.");
        return;
    }

    auto& document = processor.studioSession;
    // The mix renders the line with its tail, at most 2 s; the auditions carry a fixed tail.
    const double tail = std::min (document.renderTail, 2.0);
    // Switching between auditions and mix discards the built clips. So does a new tail for the mix
    // while no build runs: for example, renderTail 1.0 gives a tail of 1.0, and raising it to 1.5
    // invalidates the clips, while anything above 2.0 is capped at 2.0.
    if (mix != previewIsMix || (mix && activeJob != Job::preview && tail != previewTail))
    {
        invalidatePreview();
        previewIsMix = mix;
        previewTail = tail;
    }

    auto& player = processor.filePlayer;
    // With clips built and the preview active, the player switches to the chosen clip in place
    // without rebuilding.
    if (document.dialoguePreview && clips[static_cast<std::size_t> (index)] != nullptr && player.switchComparison (index))
    {
        showPreviewMode (index);
        return;
    }

    // Otherwise the request waits in pendingPreview; timerCallback plays it once its clip exists
    // and the player is stopped.
    pendingPreview = index;
    document.loopAudition = false;
    document.dialoguePreview = true;
    player.stop (false);
    // A new build starts only when no clips exist and none is already being built.
    if (clips[0] != nullptr || activeJob == Job::preview)
        return;

    const int row = lines.getSelectedRow();
    const auto bed = static_cast<float> (bedLevel.getValue());
    const bool started = run (Job::preview, [this, row, copy = session, source = sessionFile, mix, previous = previousExport,
                                             background = gameMix, bed, tail] {
        const auto made = mix ? recording::dialogueMixComparison (source, copy, row, previous, background, bed, tail,
                                                                  previewError, worker.cancelCallback())
                              : recording::dialogueAuditions (source, copy, row, previewError, worker.cancelCallback());
        // The maker may return fewer than three clips. A missing first clip counts as failure,
        // using the maker's error when it gave one.
        for (std::size_t k = 0; k < made.size(); ++k)
            jobClips[k] = made[k];
        if (jobClips[0] == nullptr)
            jobResult = juce::Result::fail (previewError.isNotEmpty() ? previewError
                                                                      : juce::String ("Dialogue operation failed."));
    });
    // If the build cannot start, the audition state is cleared so no request is left waiting.
    if (! started)
        stopPreview();
}

void DialoguePanel::showPreviewMode (int index)
{
    previewMode = index;
    const auto buttons = auditionButtons();
    // Lit buttons are numbered with the auditions first and the mix comparison after them, so
    // index 1 in mix mode lights button 4; an index of -1 lights none and shows no status.
    const int lit = index < 0 || index > 2 ? -1 : index + (previewIsMix ? 3 : 0);
    for (int k = 0; k < static_cast<int> (buttons.size()); ++k)
        buttons[static_cast<std::size_t> (k)]->setToggleState (k == lit, juce::dontSendNotification);
    if (lit < 0)
        return;
    showStatus (juce::String ("Playing ") + clipNames[previewIsMix ? 1 : 0][index] + dot()
                + (previewIsMix ? "same background, original voice balance"
                                : "matched levels" + dot() + "preview up to 30 s plus tail"));
}

//==============================================================================
void DialoguePanel::timerCallback()
{
    // finishCapture may start the attach job; handBack then takes back whichever job has finished.
    finishCapture();
    handBack();

    // An audition stopped elsewhere (the editor, the file studio) is noticed here.
    auto& document = processor.studioSession;
    if (! document.dialoguePreview)
    {
        pendingPreview = -1;
        if (previewMode >= 0)
        {
            showPreviewMode (-1);
            showStatus ("Audition stopped.");
        }
    }
    auto& player = processor.filePlayer;
    // The pending clip plays only when it exists, the player reports state 0 and playComparison
    // accepts it; otherwise the request waits for a later tick.
    if (pendingPreview >= 0 && clips[static_cast<std::size_t> (pendingPreview)] != nullptr
        && player.state.load (std::memory_order_acquire) == 0 && player.playComparison (clips, pendingPreview))
    {
        showPreviewMode (pendingPreview);
        pendingPreview = -1;
    }

    if (activeJob == Job::exportDialogue)
        if (const int total = progressTotal.load(); total > 0)
            showStatus ("Rendering " + juce::String (progressDone.load()) + " / " + juce::String (total));

    updateControls();
}

void DialoguePanel::handBack()
{
    // Results are taken back only once the worker has flagged done and its thread has ended, so
    // nothing below races the worker.
    if (activeJob == Job::none || ! worker.done.load (std::memory_order_acquire) || worker.isThreadRunning())
        return;
    const auto job = activeJob;
    // activeJob is cleared before results are applied, so any call made from here onward is not
    // blocked by the finished job.
    activeJob = Job::none;
    auto& capture = processor.studioSession.capture;
    // The folder is copied before the capture is cleared because an attach error message still
    // names it.
    const auto captureFolder = capture.folder;
    // An attach job clears the capture whether it succeeded or failed, which allows the next
    // recording.
    if (job == Job::attachRecordedTake)
        capture = {};

    if (job == Job::preview)
    {
        // A cancelled preview's clips are discarded; success moves them into clips, where
        // timerCallback can play the pending request.
        if (worker.threadShouldExit())
            showStatus ("Preview cancelled.");
        else if (jobResult.failed())
        {
            stopPreview();
            showStatus (jobResult.getErrorMessage());
        }
        else
            clips = jobClips;
        jobClips = {};
    }
    else if (jobResult.failed())
        showStatus (jobResult.getErrorMessage() + (job == Job::attachRecordedTake ? " Check " + captureFolder : juce::String()));
    else if (job == Job::addTake || job == Job::attachRecordedTake)
    {
        // The worker's session replaces the page's copy, and old clips are cleared because they
        // were rendered from the earlier session.
        session = jobSession;
        clips = {};
        sync (jobRow);
        showStatus ("Take added, selected and saved in the session.");
    }
    else if (job == Job::importCsv || job == Job::matchWavs)
    {
        session = jobSession;
        clips = {};
        // The selection is kept but moved to at least row 0, or set to -1 when the session has no
        // lines.
        sync (session.lines.empty() ? -1 : std::max (0, lines.getSelectedRow()));
        const auto& s = importSummary;
        if (job == Job::importCsv)
            // The import saves only what changed: with nothing new it says so instead of claiming a save.
            showStatus (s.added == 0 && s.revised == 0
                            ? "CSV checked" + dot() + "0 added" + dot() + "0 revised. Nothing to save."
                            : "CSV saved" + dot() + juce::String (s.added) + " added" + dot() + juce::String (s.revised)
                                  + " revised.");
        else
            showStatus ("WAVs matched: " + juce::String (s.matched) + dot() + "missing: " + juce::String (s.missing) + dot()
                        + "ambiguous: " + juce::String (s.ambiguous) + dot()
                        + "already assigned: " + juce::String (s.alreadyAssigned)
                        + (s.firstUnmatched.isNotEmpty() ? dot() + "check " + s.firstUnmatched : juce::String()));
    }
    else if (job == Job::exportDialogue)
        showStatus ((revisedCount > 0 ? juce::String (revisedCount) + " revised lines ready" : juce::String ("Export ready"))
                    + dot() + exportFolder.getFullPathName());
    // The job function is released only after its results have been applied.
    worker.job = nullptr;
}
} // namespace talvery::ui
