/*
 * Drives the file studio page. It has three tabs (Character & Scene, Files & Recorder, Dialogue
 * Session) shown inside one scrolled workspace, and a worker thread for file jobs. The page shares
 * `document` (the processor's studio session) with the waveform, the designer and the worker's
 * results. `startJob` clears every worker result field and starts the thread. The 10 Hz timer then
 * polls the recorder, restarts looping auditions and calls `handBack` once the worker reports done
 * and has exited. `handBack` adopts the results on the message thread. Teardown stops the timer,
 * playback and worker before the child pages go.
 */
#include "studio/FileStudio.h"

#include "core/FileReading.h"
#include "core/Processor.h"
#include "editor/Style.h"
#include "studio/DialoguePanel.h"
#include "studio/FileStudioParts.h"
#include "studio/GameDesigner.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace talvery::ui
{
// Seconds-resolution timestamp plus the first eight characters of a fresh UUID, so two versions
// made within the same second still get distinct names.
juce::String uniqueName()
{
    return juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S-") + juce::Uuid().toString().substring (0, 8);
}

//==============================================================================
FileStudio::Worker::Worker() : JobThread ("Talvery file editor")
{
    // The worker's failure hook turns the reported text into the status message, or uses a fixed
    // sentence when no text is given.
    failed = [this] (const char* what) {
        message = what != nullptr ? "File operation failed: " + juce::String::fromUTF8 (what)
                                  : juce::String ("File operation failed; source files preserved.");
    };
}

//==============================================================================
FileStudio::Workspace::Workspace (FileStudio& owner) : page (owner) {}

FileStudio::Workspace::~Workspace() = default;

// Drawing that depends on the current page lives in `paintWorkspace`, so the workspace only
// forwards to it.
void FileStudio::Workspace::paint (juce::Graphics& g) { page.paintWorkspace (g); }

//==============================================================================
FileStudio::FileStudio (Processor& p, const juce::File& studioFolder)
    : processor (p),
      document (p.studioSession),
      workspace (*this),
      waveform (p.studioSession),
      folder (studioFolder != juce::File()
                  ? studioFolder
                  : juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                        .getChildFile ("Fenwood Mark House/Talvery/Audio"))
{
    // Controls are built first; `showPage` below dereferences both `designer` and `dialogue`, so
    // both must exist before it runs.
    build();

    // The designer is handed the page's own tail slider and notice; `showPage` reparents those two
    // into the designer on its tab.
    designer = std::make_unique<GameDesigner> (processor, *this, tail, tailNotice);
    workspace.addAndMakeVisible (*designer);
    // Called by the dialogue panel whenever it needs the character: a snapshot of the rendered
    // identity plus the game variation at that moment.
    dialogue = std::make_unique<DialoguePanel> (processor, [this] {
        return recording::DialogueCharacter { renderIdentitySnapshot(), document.game.variation };
    });
    // Added hidden; `showPage` makes it visible only on the dialogue tab.
    workspace.addChildComponent (*dialogue);

    refreshHistory();
    updateSelection();
    showPage (Page::designer);
    // The timer drives loop audition restarts, recorder status, job hand-back and progress text.
    startTimerHz (10);
}

FileStudio::~FileStudio()
{
    // The timer goes first so no tick can restart a loop audition or run `handBack` while the page
    // is being torn down.
    stopTimer();
    document.loopAudition = false;
    dialogue->stopPreview();
    processor.filePlayer.stop (false);
    // Waits without a limit so a job that captured this page cannot outlive it.
    worker.signalThreadShouldExit();
    worker.waitForThreadToExit (-1);
    // A dialog still open goes first: its callback then finds no page.
    chooser.reset();
    // Released explicitly while the tail slider and notice the designer holds references to are
    // still alive.
    dialogue.reset();
    designer.reset();
}

// An empty tooltip leaves the button's tooltip unset; an empty `onClick` (as for "Generate
// characters") leaves the button without a handler here.
void FileStudio::makeButton (juce::TextButton& button, const juce::String& text, const juce::String& id,
                             const juce::String& tooltip, std::function<void()> onClick)
{
    workspace.addAndMakeVisible (button);
    buttonStyle (button, text, id);
    if (tooltip.isNotEmpty())
        button.setTooltip (tooltip);
    button.onClick = std::move (onClick);
}

void FileStudio::build()
{
    setComponentID ("ui.file_studio");
    viewport.setComponentID ("ui.files.viewport");
    // The workspace is a member, so the viewport must not own or delete it; only a vertical scroll
    // bar is shown.
    viewport.setViewedComponent (&workspace, false);
    viewport.setScrollBarsShown (true, false);
    addAndMakeVisible (viewport);

    makeButton (record, "Record DRY + WET", "ui.files.record",
                "Records pre-gain main input and final output as separate 24-bit WAVs. WET includes plugin latency. "
                "Maximum 10 minutes per take.",
                [this] { startTake(); });
    makeButton (stop, "Stop", "ui.files.stop", {}, [this] { stopEverything(); });
    makeButton (importButton, "Import audio...", "ui.files.import", {}, [this] { chooseImport(); });
    makeButton (folderButton, "Audio folder", "ui.files.folder", {}, [this] {
        // Creating the folder first means the button opens it even before any audio was saved.
        folder.createDirectory();
        folder.startAsProcess();
    });
    makeButton (selectAll, "Select all", "ui.files.all", {}, [this] {
        // With no clip loaded the button does nothing; otherwise the selection spans every sample
        // of the clip.
        if (document.clip != nullptr)
        {
            document.selection = { 0, document.clip->audio.getNumSamples() };
            updateSelection();
        }
    });
    // These four buttons differ only in which of `makeVersion`'s three flags they set, at most one
    // each; "Keep selection" sets none.
    makeButton (keepSelection, "Keep selection", "ui.files.trim", {}, [this] { makeVersion (false, false, false); });
    makeButton (trimSilence, "Trim edge silence", "ui.files.silence", {}, [this] { makeVersion (false, true, false); });
    makeButton (normalise, "Normalise -1 dB", "ui.files.normalise", {}, [this] { makeVersion (false, false, true); });
    makeButton (renderFx, "Render current FX", "ui.files.render",
                "Creates a new version using current Talvery settings, with latency compensation and the selected "
                "effect tail. No external sidechain or MIDI notes in offline mode.",
                [this] { makeVersion (true, false, false); });
    makeButton (playDry, "Play dry", "ui.files.play", {}, [this] { audition (false); });
    makeButton (playFx, "Play through FX", "ui.files.play_fx", {}, [this] { audition (true); });
    makeButton (analyseKey, "Analyze backing...", "ui.files.analyse_key",
                "Estimate the major or minor key from a separate accompaniment file.", [this] { chooseBackingFile(); });
    makeButton (playTonic, "Play tonic chord", "ui.files.play_tonic",
                "Hear a short reference chord through the same output as file playback.",
                [this] { auditionBackingKey(); });
    makeButton (applyKey, "Apply key", "ui.files.apply_key", "Set Root and Scale for scale-based correction and harmony.",
                [this] { applyBackingKey(); });
    // Both stay disabled until a backing-track key is found; `updateEnabling` later ties them to
    // `backingKey.valid`.
    playTonic.setEnabled (false);
    applyKey.setEnabled (false);
    makeButton (exportSelection, "Export selection...", "ui.files.export", {}, [this] { chooseExport(); });
    makeButton (dragExport, "Drag WAV to DAW", "ui.files.drag", {}, [this] { dragLastExport(); });
    // Firing on press lets the drag of the last export start from the same mouse-down.
    dragExport.setTriggeredOnMouseDown (true);
    makeButton (batchFiles, "Batch selected files...", "ui.files.batch",
                "Render selected audio files through the current preset.", [this] { chooseBatch(); });
    makeButton (batchFolder, "Batch WAV folder...", "ui.files.batch_folder",
                "Apply the current preset to every WAV in a folder. Outputs go into a new batch subfolder.",
                [this] { chooseBatchFolder(); });
    // Only requests an exit; `handBack` then sees the request to tell a cancelled key analysis
    // from a finished one.
    makeButton (cancel, "Cancel job", "ui.files.cancel", {}, [this] { worker.signalThreadShouldExit(); });
    makeButton (voiceExplorer, "Show controls", "ui.files.voice_explorer", {}, [this] { toggleExplorer(); });
    voiceExplorer.setName ("Voice Explorer");
    // Its command and the Voice Explorer's other controls: CharacterPacks.cpp.
    makeButton (generate, "Generate characters", "ui.files.generate", {}, {});
    buildVoiceExplorer();

    workspace.addAndMakeVisible (history);
    history.setComponentID ("ui.files.history");
    history.setTextWhenNothingSelected ("Take / version history");
    history.onChange = [this] { historyChosen(); };

    workspace.addAndMakeVisible (tail);
    tail.setComponentID ("ui.files.tail");
    tail.setName ("Render tail");
    tail.setSliderStyle (juce::Slider::LinearHorizontal);
    tail.setTextBoxStyle (juce::Slider::TextBoxRight, false, 70, 24);
    // 0 to 180 seconds in 0.1 s steps, mirrored into `document.renderTail` on each change; the
    // initial value is set without notification so it does not write back.
    tail.setRange (0.0, 180.0, 0.1);
    tail.setTextValueSuffix (" s");
    tail.setTooltip ("Offline effect tail, appended after the selection (0-180 seconds, within the clip memory limit). "
                     "Allow long reverbs and stereo echoes to decay.");
    keepCursorVisible (tail);
    tail.setValue (document.renderTail, juce::dontSendNotification);
    tail.onValueChange = [this] { document.renderTail = tail.getValue(); };

    workspace.addAndMakeVisible (waveform);
    waveform.onSelectionChanged = [this] { updateSelection(); };

    // Shared look for the four workspace labels; the tail notice is then made smaller and amber.
    const auto styleLabel = [this] (juce::Label& label, const juce::String& id) {
        workspace.addAndMakeVisible (label);
        label.setComponentID (id);
        label.setFont (font (12.0f, false));
        label.setColour (juce::Label::textColourId, skinColour (6));
        label.setJustificationType (juce::Justification::centredLeft);
    };
    styleLabel (status, "ui.files.status");
    styleLabel (selection, "ui.files.selection");
    styleLabel (tailNotice, "ui.files.tail_notice");
    styleLabel (keyResult, "ui.files.key_result");
    tailNotice.setFont (font (10.0f, false));
    tailNotice.setColour (juce::Label::textColourId, amber());
    keyResult.setTooltip ("Confidence reflects tonal fit and separation from other possible keys.");
    keyResult.setText ("Choose a backing track to estimate its key.", juce::dontSendNotification);

    makeButton (tabDesigner, "Character & Scene", "ui.files.tab.designer", {}, [this] { showPage (Page::designer); });
    makeButton (tabFiles, "Files & Recorder", "ui.files.tab.files", {}, [this] { showPage (Page::files); });
    makeButton (tabSession, "Dialogue Session", "ui.files.tab.session", {}, [this] { showDialogue(); });
    // Tabs, status and cancel are children of the page itself, not the workspace, so they stay
    // outside the scrolled area and escape `showPage`'s hide-all loop.
    for (auto* c : std::initializer_list<juce::Component*> { &tabDesigner, &tabFiles, &tabSession, &status, &cancel })
        addAndMakeVisible (c);

    workspace.addAndMakeVisible (auditionSource);
    auditionSource.setComponentID ("ui.files.audition_source");
    auditionSource.setName ("Audition source");
    auditionSource.addItem ("Host input (live)", 1);
    auditionSource.addItem ("Loaded file (loop)", 2);
    // Item 2 stands for file looping and item 1 for live host input, following
    // `document.previewFromFile`.
    auditionSource.setSelectedId (document.previewFromFile ? 2 : 1, juce::dontSendNotification);
    auditionSource.onChange = [this] { auditionSourceChanged(); };

    makeButton (characterOnly, "Character only", "ui.scenario.preview_voice", {}, [this] { previewCharacter (false); });
    makeButton (characterScene, "Character + scene", "ui.files.listen", {}, [this] { previewCharacter (true); });
    characterScene.setToggleState (true, juce::dontSendNotification);
}

std::vector<juce::Component*> FileStudio::filesControls()
{
    // Everything revealed on the Files tab; the Voice Explorer controls are shown separately, only
    // while `explorerShown`.
    return { &record,       &stop,       &importButton, &folderButton, &selectAll,       &keepSelection,
             &trimSilence,  &normalise,  &renderFx,     &playDry,      &playFx,          &analyseKey,
             &playTonic,    &applyKey,   &exportSelection, &dragExport, &batchFiles,     &batchFolder,
             &voiceExplorer, &history,   &tail,         &tailNotice,   &waveform,        &selection,
             &keyResult };
}

//==============================================================================
void FileStudio::stopPlayback()
{
    // Clearing `loopAudition` first keeps the timer from restarting the loop the player stop ends.
    document.loopAudition = false;
    dialogue->stopPreview();
    processor.filePlayer.stop (false);
}

void FileStudio::showPage (Page newPage)
{
    // Playback is stopped only when entering or leaving the dialogue tab; switching between the
    // designer and files tabs keeps an audition running.
    const bool changed = newPage != page;
    if (changed && (page == Page::dialogue || newPage == Page::dialogue))
        stopPlayback();
    page = newPage;

    // Every workspace child is hidden, then the current tab's controls are revealed; hiding the
    // designer also hides the tail controls parented inside it.
    for (auto* child : workspace.getChildren())
        child->setVisible (false);

    if (page == Page::dialogue)
        status.setVisible (false);
    else
    {
        status.setVisible (true);
        for (auto* c : std::initializer_list<juce::Component*> { &stop, &importButton, &selection })
            c->setVisible (true);
        // `addAndMakeVisible` moves the tail slider and notice from their previous parent, so they
        // follow the tab between the workspace and the designer.
        auto& parent = page == Page::files ? static_cast<juce::Component&> (workspace)
                                           : static_cast<juce::Component&> (*designer);
        parent.addAndMakeVisible (tail);
        parent.addAndMakeVisible (tailNotice);
    }
    // Cancel is never shown on the dialogue tab, whose own job controls replace it.
    cancel.setVisible (jobActive && page != Page::dialogue);

    for (auto* c : std::initializer_list<juce::Component*> { &auditionSource, &characterOnly, &characterScene,
                                                             designer.get() })
        c->setVisible (page == Page::designer);
    if (page == Page::files)
    {
        for (auto* c : filesControls())
            c->setVisible (true);
        for (auto* c : explorerControls())
            c->setVisible (explorerShown);
    }
    dialogue->setVisible (page == Page::dialogue);

    if (page == Page::designer)
        designer->updateActivity();
    updateSelection();
    resized();
    // The designer is laid out again after the page, since the tail controls may just have moved
    // into it.
    if (page == Page::designer)
        designer->resized();

    // The scroll position is reset only on a real tab change, so refreshing the same tab keeps the
    // view.
    if (changed)
        viewport.setViewPosition (0, 0);
    workspace.repaint();
    repaint();
}

void FileStudio::showDialogue()
{
    // Refused while a file job runs, and while a take is being recorded that does not belong to a
    // session; `tabSession` is enabled under the same rule.
    if (page == Page::dialogue || jobActive)
        return;
    if (processor.takeRecorder.busy() && document.capture.sessionFile.isEmpty())
        return;
    showPage (Page::dialogue);
}

//==============================================================================
void FileStudio::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    // Tab row.
    const int rowHeight = std::min (32, h);
    int x = 0;
    // Tabs of 174, 157 and 165 pixels with 8-pixel gaps, each clipped to the room left. At width
    // 300: designer 0-174, files at 182 gets 118, session at 347 gets 0.
    for (auto [button, width, target] : { std::tuple { &tabDesigner, 174, Page::designer },
                                          std::tuple { &tabFiles, 157, Page::files },
                                          std::tuple { &tabSession, 165, Page::dialogue } })
    {
        const int room = std::max (0, w - x);
        button->setBounds (x, 0, std::min (width, room), std::max (0, rowHeight - 3));
        button->setToggleState (page == target, juce::dontSendNotification);
        x += width + 8;
    }

    const int top = rowHeight + 8;
    int bottom = h;
    // The bottom status row (at most 30 high, a 100-pixel cancel button on the right) exists only
    // off the dialogue tab, which then gets the full height.
    if (page != Page::dialogue)
    {
        const int rowH = std::max (0, std::min (30, h - top));
        const int rowY = h - rowH;
        const int cancelWidth = std::min (100, w);
        cancel.setBounds (juce::Rectangle<int> (w - cancelWidth, rowY, cancelWidth, rowH).reduced (1, 2));
        status.setBounds (6, rowY, std::max (0, w - cancelWidth - 12), rowH);
        bottom = rowY - 4;
    }
    viewport.setBounds (0, top, w, std::max (0, bottom - top));

    // Workspace width leaves room for the scroll bar and never drops below 3; content is 3 pixels
    // narrower again.
    const int r = std::max (3, viewport.getWidth() - viewport.getScrollBarThickness());
    const int contentWidth = r - 3;
    const int height = page == Page::designer ? designerHeight
                     : page == Page::files   ? (explorerShown ? filesExplorerHeight : filesHeight)
                                             : dialogueHeight;
    workspace.setSize (r, height);

    if (page == Page::dialogue)
        dialogue->setBounds (0, 0, contentWidth, dialogueHeight);
    else if (page == Page::files)
        layoutFiles (r);
    else
    {
        layoutDesignerHeader (r);
        // Placed at 70, just below the 66-pixel audition header drawn in `paintWorkspace`.
        designer->setBounds (0, 70, contentWidth, 420);
    }
}

void FileStudio::layoutDesignerHeader (int r)
{
    const int left = 14;
    const int right = r - 17;
    const auto narrowed = [] (int width, int room) { return std::max (0, std::min (width, room)); };

    auditionSource.setBounds (90, 11, narrowed (193, right - 90), 30);
    importButton.setBounds (291, 11, narrowed (110, right - 291), 30);

    // The right-hand buttons are packed from the right edge leftwards with 8-pixel gaps, each
    // narrowed to the room left. With r = 600: stop 507-583, "Character + scene" 359-499,
    // "Character only" 235-351.
    int edge = right;
    for (auto [button, width] : { std::pair { &stop, 76 }, std::pair { &characterScene, 140 },
                                  std::pair { &characterOnly, 116 } })
    {
        const int wide = narrowed (width, edge - left);
        button->setBounds (edge - wide, 11, wide, 30);
        edge -= wide + 8;
    }
    selection.setBounds (9, 43, r - 21, 21);
}

void FileStudio::paint (juce::Graphics& g)
{
    g.setColour (skinColour (4).withAlpha (0.65f));
    // The rule under the tab row sits at the 32-pixel tab row height used in `resized`.
    g.drawHorizontalLine (32, 0.0f, (float) getWidth());
    // The status strip gets its background only while it shows text.
    if (status.isVisible() && status.getText().isNotEmpty())
    {
        g.setColour (skinColour (1));
        g.fillRect (0, status.getY(), getWidth(), status.getHeight());
    }
}

void FileStudio::paintWorkspace (juce::Graphics& g)
{
    const int r = workspace.getWidth();
    if (page == Page::designer)
    {
        // Header panel 66 high and `r - 3` wide, matching the content width from `resized`.
        surface (g, { 0.0f, 0.0f, (float) (r - 3), 66.0f }, blue(), 7.0f);
        text (g, "Audition", { 14.0f, 11.0f, 76.0f, 30.0f }, 15.0f, blue(), juce::Justification::centredLeft);
    }
    else if (page == Page::files)
        paintFiles (g, r);
}

//==============================================================================
void FileStudio::setStatus (const juce::String& message)
{
    // Unchanged text is skipped, so the timer's repeated progress message does not repaint ten
    // times a second.
    if (status.getText() == message)
        return;
    status.setText (message, juce::dontSendNotification);
    repaint();
}

void FileStudio::startJob (std::function<void()> job, bool keyAnalysis)
{
    // Also refused while the thread still runs after `jobActive` was cleared, so two jobs never
    // share the worker.
    if (jobActive || worker.isThreadRunning())
        return;
    // Key analysis leaves file playback alone so a loop audition can continue during it; every
    // other job stops the player.
    if (! keyAnalysis)
        processor.filePlayer.stop (false);

    // Each result field is cleared before the thread starts, so `handBack` never adopts a previous
    // job's clip, outputs or message.
    worker.clip.reset();
    worker.output = juce::File();
    worker.outputs.clear();
    worker.message.clear();
    // Release store pairs with the acquire load in `timerCallback`.
    worker.done.store (false, std::memory_order_release);
    worker.newExport = worker.preview = worker.profileLoaded = worker.scenarioLoaded = worker.keepDocument = false;
    worker.key = {};
    worker.keyAnalysis = keyAnalysis;
    worker.progressDone.store (0);
    worker.progressTotal.store (0);

    worker.job = std::move (job);

    // `jobActive` follows whether the thread actually started; a failed start only shows a
    // message.
    jobActive = worker.startThread();
    cancel.setVisible (jobActive && page != Page::dialogue);
    setStatus (jobActive ? "Working..." : "Could not start the file worker.");
}

void FileStudio::timerCallback()
{
    designer->updateActivity();
    if (page == Page::designer)
        selection.setText (designer->activitySentence, juce::dontSendNotification);

    updateTailNotice();

    // Restarts a looping audition whenever the player is idle. Conditions: no job (key analysis
    // excepted), no take recording, no processing-mode change pending, and a known host sample
    // rate.
    if (document.loopAudition && (! jobActive || worker.keyAnalysis) && ! processor.takeRecorder.busy()
        && ! processor.processingModePending() && processor.hostSampleRate.load() > 0.0
        && processor.filePlayer.state.load (std::memory_order_acquire) == 0)
        processor.filePlayer.play (document.clip, document.selection, true, true);

    updateRecorderStatus();

    // Hand-back waits for both the done flag and the thread's exit, so the worker's fields are no
    // longer being written.
    if (jobActive && worker.done.load (std::memory_order_acquire) && ! worker.isThreadRunning())
        handBack();

    // Progress text appears only for jobs that set a total, e.g. "Rendering 3 / 10"; other jobs
    // keep "Working...".
    if (jobActive)
        if (const int total = worker.progressTotal.load(); total > 0)
            setStatus ("Rendering " + juce::String (worker.progressDone.load()) + " / " + juce::String (total)
                       + " - Cancel keeps completed files.");

    updateEnabling();
}

void FileStudio::updateTailNotice()
{
    const double effectTail = processor.getTailLengthSeconds();
    const double slider = tail.getValue();
    // Warns when the effect's tail is more than 0.05 s longer than the slider. With the slider at
    // 2.0 and an effect tail of 3.4 it reads "Export tail: 2.0 s / effect ~3.4 s. Remaining tail
    // will be cut."; otherwise the notice is empty.
    tailNotice.setText (effectTail > slider + 0.05 ? "Export tail: " + juce::String (slider, 1) + " s / effect ~"
                                                         + juce::String (effectTail, 1) + " s. Remaining tail will be cut."
                                                   : juce::String(),
                        juce::dontSendNotification);
}

void FileStudio::handBack()
{
    jobActive = false;
    cancel.setVisible (false);

    // Key analysis returns early: only the key result and an empty status change; the document and
    // history stay untouched.
    if (worker.keyAnalysis)
    {
        // A pending exit request means "Cancel job" was pressed, so any partial key is discarded.
        if (worker.threadShouldExit())
        {
            backingKey = {};
            keyResult.setText ("Backing-track analysis cancelled.", juce::dontSendNotification);
        }
        else
        {
            backingKey = worker.key;
            keyResult.setText (worker.message, juce::dontSendNotification);
        }
        setStatus ({});
        return;
    }

    if (worker.profileLoaded)
    {
        document.game.identity = worker.profile.identity;
        document.game.variation = worker.profile.variation;
        // The preview keeps these keys from the live state: this is how the
        // profile's own rack, radio scene and voice layer become audible.
        auto live = processor.getInterfaceState();
        copyRackKeys (live, worker.profile.identity.voice.state);
        processor.setInterfaceState (live);
        applyLivePreview (true);
        designer->sync();
    }

    if (worker.scenarioLoaded)
    {
        document.game.scene = worker.scenario;
        applyLivePreview (true);
        ensureScenarioTail();
        designer->sync();
    }

    if (worker.clip != nullptr)
    {
        // A preview clip is played once from its first sample and never becomes the document; if
        // the player refuses, the message explains why.
        if (worker.preview)
        {
            if (! processor.filePlayer.play (worker.clip, { 0, worker.clip->audio.getNumSamples() }, false, false))
                worker.message = "Preview is ready; start the host audio engine and stop any current audition "
                                 "before previewing again.";
        }
        else if (! worker.keepDocument)
        {
            const auto path = worker.output.getFullPathName();
            document.clip = worker.clip;
            document.currentFile = path;
            document.selection = { 0, worker.clip->audio.getNumSamples() };
            if (std::find (document.history.begin(), document.history.end(), path) == document.history.end())
                document.history.push_back (path);
            updateSelection();
        }
    }

    // Extra output files are appended as they are, then `refreshHistory` rebuilds the list.
    for (const auto& file : worker.outputs)
        document.history.push_back (file.getFullPathName());

    // The last export is remembered only if the file really exists, which the "Drag WAV to DAW"
    // enabling also checks.
    if (worker.newExport && worker.output.existsAsFile())
        document.lastExport = worker.output.getFullPathName();

    refreshHistory();
    setStatus (worker.message);
}

void FileStudio::updateEnabling()
{
    const bool recording = processor.takeRecorder.busy();
    const bool job = jobActive;
    const bool clip = document.clip != nullptr;
    const bool playing = processor.filePlayer.state.load (std::memory_order_acquire) != 0;
    // "Idle" means neither recording nor a job, the condition for most editing and import buttons.
    const bool idle = ! recording && ! job;

    record.setEnabled (idle);
    record.setToggleState (recording, juce::dontSendNotification);
    // Stop is enabled whenever something is running: a recording, the player, or a loop that is
    // about to restart.
    stop.setEnabled (recording || playing || document.loopAudition);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &importButton, &batchFiles, &batchFolder,
                                                                         &analyseKey, &characterOnly,
                                                                         &characterScene, designer.get() })
        c->setEnabled (idle);
    for (auto* c : { &selectAll, &keepSelection, &trimSilence, &normalise, &renderFx, &playDry, &playFx,
                     &exportSelection, &generate })
        c->setEnabled (clip && idle);
    playTonic.setEnabled (backingKey.valid && idle && ! playing && ! processor.multiPersonActive.load());
    applyKey.setEnabled (backingKey.valid && idle);
    dragExport.setEnabled (! job && fileOf (document.lastExport).existsAsFile());
    // Same rule as `showDialogue`, so the tab cannot be pressed when it would be refused.
    tabSession.setEnabled (! job && (! recording || document.capture.sessionFile.isNotEmpty()));
    for (juce::Component* c : std::initializer_list<juce::Component*> { &history, &tail, &waveform })
        c->setEnabled (! job);
}

//==============================================================================
void FileStudio::updateSelection()
{
    // The designer tab uses the selection label for the designer's activity sentence instead of
    // clip details.
    if (page == Page::designer)
    {
        selection.setText (designer->activitySentence, juce::dontSendNotification);
        return;
    }

    if (const auto& clip = document.clip; clip != nullptr)
    {
        const double rate = clip->sampleRate;
        // Times are sample positions over the clip's rate. At 48000 Hz a selection of 24000 to
        // 96000 shows "0.500 - 2.000 s".
        selection.setText (clip->name + "  |  " + generalNumber (rate) + " Hz / "
                               + juce::String (clip->audio.getNumChannels()) + " ch  |  selection "
                               + juce::String (document.selection.getStart() / rate, 3) + " - "
                               + juce::String (document.selection.getEnd() / rate, 3) + " s",
                           juce::dontSendNotification);
    }
    else
        selection.setText ("Import or drop a WAV, MP3, FLAC or AIFF file.", juce::dontSendNotification);
    waveform.repaint();
}

void FileStudio::refreshHistory()
{
    // Symbolic links are followed, but never back into a folder the walk is
    // already in, and the walk stops at a fixed number of entries: a link loop
    // or a link to a large tree must not stall the message thread.
    historyEntriesVisited = 0;
    if (folder.isDirectory())
    {
        // Paths already in the history are skipped, so folder WAVs are appended only once, after
        // the existing entries.
        std::unordered_set<juce::String> known (document.history.begin(), document.history.end());
        int wavs = 0;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories,
                                                                juce::File::FollowSymlinks::noCycles))
        {
            ++historyEntriesVisited;
            const auto& file = entry.getFile();
            if (! entry.isDirectory() && file.getFileName().matchesWildcard ("*.wav", true) && files::isRegularFile (file))
            {
                if (const auto path = file.getFullPathName(); known.insert (path).second)
                    document.history.push_back (path);
                // Two limits apply: a count of WAVs added, and a count of all entries visited
                // including folders and other files.
                if (++wavs >= historyWavLimit)
                    break;
            }
            if (historyEntriesVisited >= historyEntryLimit)
                break;
        }
    }

    history.clear (juce::dontSendNotification);
    int selected = 0;
    for (std::size_t i = 0; i < document.history.size(); ++i)
    {
        const auto file = fileOf (document.history[i]);
        // Combo ids are the history index plus one, since a combo box id of 0 means no item.
        const int id = static_cast<int> (i) + 1;
        history.addItem (file.getParentDirectory().getFileName() + " / " + file.getFileName(), id);
        if (document.history[i] == document.currentFile)
            selected = id;
    }
    // With the current file not in the list, nothing is selected and the combo shows its
    // placeholder text.
    if (selected > 0)
        history.setSelectedId (selected, juce::dontSendNotification);
}

juce::File FileStudio::newVersion (const juce::String& name) const
{
    // Versions go into a "Versions" subfolder, named from the legalised name (100 characters
    // passed as the limit) plus a unique timestamp suffix.
    return folder.getChildFile ("Versions")
        .getChildFile (legalName (name, 100) + "-" + uniqueName() + ".wav");
}
} // namespace talvery::ui
