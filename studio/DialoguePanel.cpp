/*
 * Builds and drives a page for editing a dialogue session: a file of lines, each with a character,
 * text, locale, scene, takes and an approval flag. Every edit works on a copy of `session`, and
 * `commit` writes that copy to disk before it replaces the in-memory session, so a failed save
 * leaves the page as it was. `sync` refills the list and the editors from the selected line and
 * sets `syncing`, which the list and take callbacks check so that refreshing does not trigger
 * edits. `updateControls` enables controls from three things: whether the recorder or a background
 * job is busy, whether a session is open, and whether a line is selected. Background work runs on
 * `worker`, which reports failures into `jobResult`, and a 20 Hz timer is started once the panel
 * is built.
 */
#include "studio/DialoguePanel.h"

#include "core/LocaleFreeString.h"
#include "core/Processor.h"
#include "editor/FileDialogs.h"
#include "effects/ScenarioSettings.h"
#include "studio/FileStudioParts.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace talvery::ui
{
namespace
{
// Status texts: `reopened` is shown when the constructor managed to load the session named in the
// studio document, `nothingOpen` when it did not, and `fileInTheWay` when `createSession` finds
// the chosen path taken.
const char* const reopened = "Session reopened. Line IDs remain stable when you choose a new take.";
const char* const nothingOpen = "Create or open a session, then save a character from Character & Scene.";
const char* const fileInTheWay = "A file already exists at this path. Choose a new session name.";

// Built with `fromUTF8` so the non-ASCII bytes are read as UTF-8, and padded with two spaces on
// each side; used in the header and the title.
juce::String separator() { return juce::String::fromUTF8 ("  \xc2\xb7  "); }

// Bounds never go negative on a page narrower than its layout.
void place (juce::Component& c, int x, int y, int w, int h) { c.setBounds (x, y, std::max (0, w), std::max (0, h)); }

// A row of controls with 8-pixel gaps: each takes min (L, (L - 8 (n - 1)) / n)
// of what is left, then a gap of min (left, 8); the last takes the rest.
void splitRow (std::initializer_list<juce::Component*> controls, int x, int y, int width, int height)
{
    int left = width;
    int n = static_cast<int> (controls.size());
    for (auto* c : controls)
    {
        // Worked example for width 100 and three controls: the first takes min (100, 84 / 3) = 28,
        // leaving 72, then a gap of 8, leaving 64. The second takes min (64, 56 / 2) = 28, leaving
        // 36, then 8, leaving 28. The last takes the remaining 28, so 28 + 8 + 28 + 8 + 28 = 100.
        const int w = n == 1 ? left : std::min (left, (left - 8 * (n - 1)) / n);
        place (*c, x, y, w, height);
        // On a very narrow row the formula can give a negative width; `place` shows it as 0, and
        // only the non-negative part is consumed from `left`.
        const int used = std::max (0, w);
        left -= used;
        const int gap = std::clamp (left, 0, 8);
        left -= gap;
        x += used + gap;
        --n;
    }
}
} // namespace

// Indexed by `chooseWorkflowFile`: 0 is the CSV import, 1 the WAV match, 2 the previous export and
// 3 the game background. This matches the indices passed by the button lambdas in `build`. Only
// the WAV-folder entry has its third field set to true.
const std::array<DialoguePanel::WorkflowChooser, 4> DialoguePanel::workflowChoosers { {
    { "Choose dialogue CSV", "*.csv;*.tsv", false },
    { "Choose WAV folder", "*", true },
    { "Choose previous session_export.json", "*.json", false },
    { "Choose game background WAV", "*.wav", false },
} };

//==============================================================================
DialoguePanel::Worker::Worker() : JobThread ("Talvery dialogue session") {}

//==============================================================================
DialoguePanel::DialoguePanel (Processor& p, CharacterProvider provider)
    : processor (p), characterProvider (std::move (provider))
{
    // A null message from the worker becomes a generic failure text, so `jobResult` always carries
    // something readable.
    worker.failed = [this] (const char* what) {
        jobResult = juce::Result::fail (what != nullptr ? juce::String::fromUTF8 (what)
                                                        : juce::String ("Dialogue operation failed."));
    };
    // `build` must run before `sync`, because `sync` refreshes the list box, and `build` is where
    // the list box gets this panel as its model and where the combo boxes are set up.
    build();

    // Reopen the session the studio document names; a failed read opens nothing and says nothing.
    if (const auto file = fileOf (processor.studioSession.dialogueFile); file.existsAsFile())
    {
        // The file is read into a temporary, so a failed read leaves `session` empty and
        // `sessionFile` unset.
        recording::DialogueSession read;
        if (recording::readDialogueSession (file, read).wasOk())
        {
            sessionFile = file;
            session = std::move (read);
        }
    }
    // Selects the first line when the session has any; otherwise it clears the selection.
    sync (session.lines.empty() ? -1 : 0);
    // `sessionFile` is set only when the read succeeded, so this chooses `reopened` only for a
    // session that actually loaded.
    showStatus (sessionFile.existsAsFile() ? reopened : nothingOpen);
    updateControls();
    startTimerHz (20);
}

DialoguePanel::~DialoguePanel()
{
    // Teardown order matters. The timer is stopped first so no tick runs during destruction, then
    // the preview player is stopped, then the worker is told to exit and waited for with no
    // timeout, so it cannot touch members once they are destroyed.
    stopTimer();
    stopPreview();
    worker.signalThreadShouldExit();
    worker.waitForThreadToExit (-1);
    // A recorded take attached by a job no tick handed back is in the saved session already.
    if (activeJob == Job::attachRecordedTake && worker.done.load (std::memory_order_acquire) && jobResult.wasOk())
        processor.studioSession.capture = {};
    // Detaches the list box from this panel so it does not call `getNumRows` or paint rows through
    // a model that is going away.
    lines.setModel (nullptr);
    // Drops any chooser still open; its callback also checks a `SafePointer`, so a late result
    // reaches no destroyed panel.
    chooser.reset();
}

void DialoguePanel::makeButton (juce::TextButton& button, const juce::String& label, const juce::String& id,
                                const juce::String& tooltip, std::function<void()> onClick)
{
    addAndMakeVisible (button);
    buttonStyle (button, label, id);
    // An empty tooltip leaves the button without one.
    if (tooltip.isNotEmpty())
        button.setTooltip (tooltip);
    button.onClick = std::move (onClick);
}

void DialoguePanel::build()
{
    setComponentID ("ui.dialogue.session");

    makeButton (newButton, "New session...", "ui.dialogue.new", {}, [this] { chooseSession (true); });
    makeButton (openButton, "Open session...", "ui.dialogue.open", {}, [this] { chooseSession (false); });
    makeButton (captureButton, "Save current character", "ui.dialogue.capture",
                "Save the current voice from Character & Scene into this dialogue session.",
                [this] { saveCurrentCharacter(); });
    makeButton (addLineButton, "Add line", "ui.dialogue.add_line", {}, [this] { addLine(); });
    // The integer passed to `chooseWorkflowFile` indexes `workflowChoosers`: 0 here for CSV, 1 for
    // WAVs, 2 for the previous export and 3 for the game mix.
    makeButton (csvButton, "Import CSV...", "ui.dialogue.csv",
                "UTF-8 CSV with id, character, text and optional locale. Existing line IDs and takes are preserved.",
                [this] { chooseWorkflowFile (0); });
    makeButton (matchButton, "Match WAVs...", "ui.dialogue.match",
                "Find WAVs by production ID, ID.locale or ID_locale. Only lines without takes are filled.",
                [this] { chooseWorkflowFile (1); });
    makeButton (recordButton, "Record into line", "ui.dialogue.record_line",
                "Record from the input already provided by your host. DRY attaches automatically to this line.",
                [this] { toggleRecording(); });
    makeButton (importTakeButton, "Add audio take...", "ui.dialogue.import_take", {}, [this] { chooseTake(); });
    makeButton (loadedTakeButton, "Add loaded file", "ui.dialogue.loaded_take", {},
                [this] { addTake (fileOf (processor.studioSession.currentFile), -1); });
    makeButton (saveLineButton, "Save line details", "ui.dialogue.save_line", {}, [this] { saveDetails (false); });
    makeButton (currentSceneButton, "Use current scene", "ui.dialogue.current_scene", {},
                [this] { saveDetails (true); });
    // For the plain audition, `preview` mode 0 is the dry take, 1 the take through the character,
    // and 2 the character plus the line's scene; the second argument false marks it as not a
    // game-mix comparison.
    makeButton (dryButton, "Dry", "ui.dialogue.dry", {}, [this] { preview (0, false); });
    makeButton (voiceButton, "Character", "ui.dialogue.voice", {}, [this] { preview (1, false); });
    makeButton (voiceSceneButton, "Character + scene", "ui.dialogue.voice_scene", {}, [this] { preview (2, false); });
    makeButton (stopButton, "Stop", "ui.dialogue.stop", {}, [this] { stopPreview(); });
    makeButton (baselineButton, "Previous export...", "ui.dialogue.baseline", {}, [this] { chooseWorkflowFile (2); });
    makeButton (backgroundButton, "Game mix WAV...", "ui.dialogue.background",
                "Use an aligned background stem from the game without the dialogue being compared.",
                [this] { chooseWorkflowFile (3); });
    // The same three modes with the mix flag set: 0 is before, 1 is after, 2 is the bed alone.
    // `previewIsMix` then decides which button group stays usable during the job.
    makeButton (beforeButton, "Before", "ui.dialogue.before_mix", {}, [this] { preview (0, true); });
    makeButton (afterButton, "After", "ui.dialogue.after_mix", {}, [this] { preview (1, true); });
    makeButton (bedButton, "Bed", "ui.dialogue.bed_only", {}, [this] { preview (2, true); });
    makeButton (exportButton, "Export session...", "ui.dialogue.export", {}, [this] { chooseExport (0); });
    makeButton (updateButton, "Export line update...", "ui.dialogue.update", {}, [this] { chooseExport (1); });
    makeButton (changesButton, "Export changes...", "ui.dialogue.export_changes",
                "Export the revised existing lines against the selected full session export.",
                [this] { chooseExport (2); });
    // Cancelling first stops any audible preview, then only signals the worker. The job's end, and
    // the reset of `activeJob`, happen where its result is collected.
    makeButton (cancelButton, "Cancel job", "ui.dialogue.cancel", {}, [this] {
        stopPreview();
        worker.signalThreadShouldExit();
    });

    for (auto* c : std::initializer_list<juce::Component*> { &lines, &text, &locale, &character, &take, &output,
                                                             &approved, &title, &header, &sceneName,
                                                             &previousExportName, &status, &bedLevel })
        addAndMakeVisible (c);
    previousExportName.setText ("No previous export selected", juce::dontSendNotification);

    bedLevel.setComponentID ("ui.dialogue.bed_level");
    bedLevel.setSliderStyle (juce::Slider::LinearHorizontal);
    // The bed gain runs from -60 dB to +12 dB in half-decibel steps and starts at 0 dB; the
    // initial value does not notify, so it does not invalidate anything.
    bedLevel.setRange (-60.0, 12.0, 0.5);
    bedLevel.setValue (0.0, juce::dontSendNotification);
    bedLevel.setTextValueSuffix (" dB");
    bedLevel.setTextBoxStyle (juce::Slider::TextBoxRight, false, 66, 22);
    bedLevel.setTooltip ("Background level shared by both comparisons. Dialogue levels are preserved.");
    keepCursorVisible (bedLevel);
    // The bed sits in every mix clip, so a new level drops a rendered mix set.
    bedLevel.onValueChange = [this] {
        // Only a mix preview contains the bed, so a dry or character preview keeps its clips when
        // the level moves.
        if (previewIsMix)
            invalidatePreview();
    };

    lines.setName ("Dialogue lines");
    lines.setComponentID ("ui.dialogue.lines");
    // Rows come straight from `session.lines` through `getNumRows` and `paintListBoxItem`.
    lines.setModel (this);
    lines.setRowHeight (34);
    lines.setColour (juce::ListBox::backgroundColourId, skinColour (3));

    text.setComponentID ("ui.dialogue.text");
    text.setMultiLine (true, true);
    // Line text is capped at 4000 characters; the locale field accepts at most 24 ASCII letters,
    // digits and hyphens.
    text.setInputRestrictions (4000);
    text.setTextToShowWhenEmpty ("Dialogue text / subtitle", skinColour (6));
    locale.setComponentID ("ui.dialogue.locale");
    locale.setInputRestrictions (24, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-");
    locale.setTextToShowWhenEmpty ("Language", skinColour (6));

    character.setName ("Line character");
    character.setComponentID ("ui.dialogue.character");
    take.setName ("Selected take");
    take.setComponentID ("ui.dialogue.take");
    take.onChange = [this] { takeChosen(); };

    approved.setButtonText ("Approved");
    approved.setComponentID ("ui.dialogue.approved");

    output.setComponentID ("ui.dialogue.output");
    // JUCE combo boxes reserve ID 0 for "nothing selected", so the two output modes use IDs 1 and
    // 2, and 1 is the default.
    output.addItem ("Mono / 3D", 1);
    output.addItem ("Stereo", 2);
    output.setSelectedId (1, juce::dontSendNotification);

    title.setFont (font (16.0f, false));
    header.setFont (font (12.0f, false));
    sceneName.setFont (font (12.0f, false));
    previousExportName.setFont (font (11.0f, false));
    status.setComponentID ("ui.dialogue.status");
    status.setFont (font (12.0f, false));
    status.setColour (juce::Label::textColourId, blue());
}

//==============================================================================
void DialoguePanel::showStatus (const juce::String& message)
{
    // The tooltip repeats the message, so text clipped by the narrow status label can still be
    // read in full.
    status.setText (message, juce::dontSendNotification);
    status.setTooltip (message);
}

// The list box's selection can point past the end of `session.lines` after content changes, so
// each caller checks both bounds before indexing.
bool DialoguePanel::selected() const
{
    const int row = lines.getSelectedRow();
    return row >= 0 && static_cast<std::size_t> (row) < session.lines.size();
}

void DialoguePanel::sync (int row)
{
    // `syncing` stays set until the end, so the `selectRow` below does not re-enter through
    // `selectedRowsChanged` and a take refresh does not save through `takeChosen`.
    syncing = true;
    lines.updateContent();
    if (row >= 0)
        lines.selectRow (row, true, true);
    else
        lines.deselectAllRows();
    lines.repaint();

    character.clear (juce::dontSendNotification);
    take.clear (juce::dontSendNotification);
    for (std::size_t i = 0; i < session.characters.size(); ++i)
        character.addItem (session.characters[i].identity.name, static_cast<int> (i) + 1);

    if (selected())
    {
        const auto& line = session.lines[static_cast<std::size_t> (lines.getSelectedRow())];
        text.setText (line.text, false);
        locale.setText (line.locale, false);
        approved.setToggleState (line.approved, juce::dontSendNotification);
        // If the line's character id matches no character, the combo was cleared above and stays
        // empty.
        for (std::size_t i = 0; i < session.characters.size(); ++i)
            if (session.characters[i].identity.id == line.characterId)
            {
                character.setSelectedId (static_cast<int> (i) + 1, juce::dontSendNotification);
                break;
            }
        for (int k = 0; k < line.takes.size(); ++k)
            take.addItem ("Take " + juce::String (k + 1), k + 1);
        if (line.selectedTake >= 0)
            take.setSelectedId (line.selectedTake + 1, juce::dontSendNotification);
        // The production ID is preferred; without one the header shows the first 12 characters of
        // the internal line id.
        const auto name = line.productionId.isNotEmpty() ? line.productionId : line.id.substring (0, 12);
        header.setText ("Line " + name + separator() + "revision " + juce::String (line.revision),
                        juce::dontSendNotification);
        const auto type = static_cast<std::uint32_t> (line.scene.type);
        // A scene type outside the known scenario table shows an empty name rather than indexing
        // past it.
        sceneName.setText (type < game::scenarioCount ? game::scenarioNames[type] : "", juce::dontSendNotification);
    }
    else
    {
        // With no valid selection the character and take combos stay cleared from above, and the
        // editors are blanked.
        text.clear();
        locale.clear();
        approved.setToggleState (false, juce::dontSendNotification);
        header.setText ("Select or add a line", juce::dontSendNotification);
        sceneName.setText ({}, juce::dontSendNotification);
    }

    // A default-constructed `File` means no session is open; otherwise the title shows the session
    // name and its line count, for example the name, the separator, then "3 lines".
    title.setText (sessionFile == juce::File()
                       ? juce::String ("No session open")
                       : session.name + separator() + juce::String (session.lines.size()) + " lines",
                   juce::dontSendNotification);
    syncing = false;
}

std::array<juce::TextButton*, 6> DialoguePanel::auditionButtons()
{
    // These are the six buttons whose toggle states `stopPreview` clears.
    return { &dryButton, &voiceButton, &voiceSceneButton, &beforeButton, &afterButton, &bedButton };
}

void DialoguePanel::updateControls()
{
    const auto& document = processor.studioSession;
    const bool busy = processor.takeRecorder.busy();
    // Idle means neither the take recorder nor a panel job is busy; most editing is allowed only
    // then.
    const bool idle = ! busy && activeJob == Job::none;
    const bool open = sessionFile != juce::File();
    const bool lineSelected = selected();
    const auto* line = lineSelected ? &session.lines[static_cast<std::size_t> (lines.getSelectedRow())] : nullptr;
    const bool hasTake = line != nullptr && line->selectedTake >= 0;
    const bool mixFiles = previousExport != juce::File() && gameMix != juce::File();
    // Recording counts as "here" only when the recorder's capture is aimed at this session's file
    // path. The record button then stays enabled so the same click can stop it.
    const bool recordingHere = busy && open && document.capture.sessionFile == sessionFile.getFullPathName();
    const bool anyLines = ! session.lines.empty();
    const bool previewing = activeJob == Job::preview;

    const auto enable = [] (std::initializer_list<juce::Component*> controls, bool on) {
        for (auto* c : controls)
            c->setEnabled (on);
    };
    enable ({ &newButton, &openButton, &lines }, idle);
    enable ({ &captureButton, &csvButton, &baselineButton, &backgroundButton, &bedLevel }, idle && open);
    enable ({ &addLineButton }, idle && ! session.characters.empty());
    enable ({ &matchButton, &exportButton }, idle && anyLines);
    enable ({ &text, &locale, &character, &take, &approved, &saveLineButton, &currentSceneButton, &importTakeButton },
            idle && lineSelected);
    enable ({ &loadedTakeButton }, idle && lineSelected && fileOf (document.currentFile).existsAsFile());

    recordButton.setEnabled (recordingHere || (idle && lineSelected));
    recordButton.setButtonText (recordingHere ? "Stop recording" : "Record into line");
    recordButton.setToggleState (recordingHere, juce::dontSendNotification);

    // While a preview job runs, the buttons of the same kind stay enabled so another mode can be
    // chosen. For example, during a non-mix preview with a take selected, Dry, Character and
    // Character + scene stay enabled, but Before, After and Bed do not.
    enable ({ &dryButton, &voiceButton, &voiceSceneButton }, hasTake && (idle || (previewing && ! previewIsMix)));
    enable ({ &beforeButton, &afterButton, &bedButton }, hasTake && mixFiles && (idle || (previewing && previewIsMix)));
    // Stop follows the document's preview flag rather than the job, so it also works once the
    // clips play after the job has finished.
    enable ({ &stopButton }, document.dialoguePreview);
    enable ({ &updateButton }, idle && hasTake);
    enable ({ &changesButton }, idle && previousExport != juce::File() && anyLines);
    // Cancel is hidden, not just disabled, whenever no job is running.
    cancelButton.setVisible (activeJob != Job::none);
}

//==============================================================================
bool DialoguePanel::commit (recording::DialogueSession copy, int row)
{
    // The copy is saved first. On failure the in-memory session, the selection and the preview are
    // left untouched and false is returned.
    if (const auto saved = recording::saveDialogueSession (sessionFile, copy); saved.failed())
    {
        showStatus (saved.getErrorMessage());
        return false;
    }
    // Rendered clips may reflect the previous line state, so the preview is stopped and the clips
    // are dropped before the new session is adopted.
    stopPreview();
    clips = {};
    session = std::move (copy);
    sync (row);
    showStatus ("Session saved.");
    return true;
}

void DialoguePanel::chooseSession (bool create)
{
    // The chooser opens at the current session file, or at the user's Documents folder when none
    // is open.
    const auto start = sessionFile != juce::File()
                           ? sessionFile
                           : juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    chooser = makeFileChooser (create ? "Create dialogue session" : "Open dialogue session", start, "*.tvsession");
    const int browserFlags = (create ? juce::FileBrowserComponent::saveMode : juce::FileBrowserComponent::openMode)
                      | juce::FileBrowserComponent::canSelectFiles;
    chooser->launchAsync (browserFlags, [page = juce::Component::SafePointer<DialoguePanel> (this), create] (const juce::FileChooser& c) {
        const auto result = c.getResult();
        // The `SafePointer` is null if the panel was destroyed while the dialog was open; an empty
        // result means the dialog was cancelled.
        if (page == nullptr || result == juce::File())
            return;
        if (create)
            page->createSession (result);
        else
            page->openSession (result);
    });
}

void DialoguePanel::createSession (const juce::File& chosen)
{
    // The session extension is forced, so a name typed without it, or with another extension,
    // still ends in `.tvsession`.
    const auto file = chosen.withFileExtension ("tvsession");
    // The save would refuse too, but as a change on disk; say what is really in the way.
    if (file.exists())
    {
        showStatus (fileInTheWay);
        return;
    }
    recording::DialogueSession created;
    // Every session gets a fresh id; its display name is the file name without the extension.
    created.id = recording::newDialogueId();
    created.name = file.getFileNameWithoutExtension();
    if (const auto saved = recording::saveDialogueSession (file, created); saved.failed())
    {
        showStatus (saved.getErrorMessage());
        return;
    }
    // The page switches only after the empty session has been written, so a failed save leaves the
    // current session open.
    adopt (file, created, "Session created. Save a character to add the first line.");
}

void DialoguePanel::openSession (const juce::File& file)
{
    recording::DialogueSession read;
    // A read failure shows the reader's message and keeps the current session.
    if (const auto result = recording::readDialogueSession (file, read); result.failed())
    {
        showStatus (result.getErrorMessage());
        return;
    }
    adopt (file, read, "Session opened.");
}

void DialoguePanel::adopt (const juce::File& file, const recording::DialogueSession& adopted, const juce::String& message)
{
    // The mix files and clips belong to the previous session, so they are cleared before
    // switching.
    stopPreview();
    clips = {};
    setMixFiles ({}, {});
    sessionFile = file;
    // The path is also stored in the studio document, which the constructor reads to reopen this
    // session next time.
    processor.studioSession.dialogueFile = file.getFullPathName();
    session = adopted;
    sync (session.lines.empty() ? -1 : 0);
    showStatus (message);
}

//==============================================================================
void DialoguePanel::saveCurrentCharacter()
{
    // The button needs both an open session and a provider of the current character.
    if (sessionFile == juce::File() || characterProvider == nullptr)
        return;
    auto copy = session;
    const auto provided = characterProvider();
    const auto& id = provided.identity.id;
    // Characters are matched by identity id only, so a renamed voice with the same id replaces the
    // stored one instead of being added.
    const auto known = std::find_if (copy.characters.begin(), copy.characters.end(),
                                     [&id] (const recording::DialogueCharacter& c) { return c.identity.id == id; });
    if (known != copy.characters.end())
    {
        // A changed voice makes every line of the character a new revision awaiting approval.
        *known = provided;
        for (auto& line : copy.lines)
            if (line.characterId == id)
            {
                ++line.revision;
                line.approved = false;
            }
    }
    else
        copy.characters.push_back (provided);
    // The current row is kept, so the editors refresh for the same line after the save.
    commit (std::move (copy), lines.getSelectedRow());
}

void DialoguePanel::addLine()
{
    if (sessionFile == juce::File() || session.characters.empty())
        return;
    auto copy = session;
    recording::DialogueLine line;
    line.id = recording::newDialogueId();
    // A new line takes the selected line's character, or the first character when no line is
    // selected; the button is disabled while the list of characters is empty.
    line.characterId = selected() ? session.lines[static_cast<std::size_t> (lines.getSelectedRow())].characterId
                                  : session.characters.front().identity.id;
    const auto& design = processor.studioSession.game;
    // The scene and locale come from the studio document's current game design, so new lines start
    // in the scene being worked on.
    line.scene = design.scene;
    line.locale = design.exportOptions.locale;
    copy.lines.push_back (line);
    // The new line is the last row; with three existing lines it becomes row 3 and is selected by
    // `commit`.
    const int row = static_cast<int> (copy.lines.size()) - 1;
    if (commit (std::move (copy), row))
    {
        updateControls();
        // Focus moves to the text box only when it is on screen, ready for typing the new line.
        if (text.isShowing())
            text.grabKeyboardFocus();
    }
}

void DialoguePanel::saveDetails (bool useCurrentScene)
{
    // The selected combo ID can point past the character list if the list is stale, so the index
    // is checked again before use.
    if (! selected() || character.getSelectedId() <= 0 || activeJob != Job::none)
        return;
    const auto characterIndex = static_cast<std::size_t> (character.getSelectedId() - 1);
    if (characterIndex >= session.characters.size())
        return;

    const int row = lines.getSelectedRow();
    auto copy = session;
    const auto& stored = session.lines[static_cast<std::size_t> (row)];
    auto& line = copy.lines[static_cast<std::size_t> (row)];
    const int takeId = take.getSelectedId();

    line.text = text.getText();
    line.characterId = session.characters[characterIndex].identity.id;
    const auto typedLocale = text::trim (locale.getText());
    // An empty or whitespace-only locale is stored as "und" instead of an empty string.
    line.locale = typedLocale.isEmpty() ? juce::String ("und") : typedLocale;
    // Approval belongs to the stored take: choosing another one withdraws it.
    line.approved = approved.getToggleState() && takeId > 0 && takeId == stored.selectedTake + 1;
    // With no take selected, the ID is 0 and `selectedTake` becomes -1.
    line.selectedTake = takeId - 1;
    if (useCurrentScene)
        line.scene = processor.studioSession.game.scene;

    // Each edited field is compared with the stored line. When nothing differs, nothing is saved
    // and the revision does not change.
    if (line.text == stored.text && line.characterId == stored.characterId && line.locale == stored.locale
        && line.selectedTake == stored.selectedTake && line.scene == stored.scene && line.approved == stored.approved)
    {
        showStatus ("Line details are up to date.");
        return;
    }
    // Any real change makes a new revision, for example revision 2 becoming 3, before the save.
    ++line.revision;
    commit (std::move (copy), row);
}

void DialoguePanel::takeChosen()
{
    // Choosing a take saves at once, bumping the revision. Because approval belongs to the stored
    // take, picking a different take withdraws it.
    if (selected() && ! syncing && activeJob == Job::none && take.getSelectedId() > 0)
        saveDetails (false);
}

//==============================================================================
void DialoguePanel::stopPreview()
{
    // Clears both a requested and a playing preview mode, with -1 meaning none.
    pendingPreview = -1;
    previewMode = -1;
    for (auto* button : auditionButtons())
        button->setToggleState (false, juce::dontSendNotification);
    auto& document = processor.studioSession;
    // The file player is stopped only when this panel's preview is playing, so playback started
    // elsewhere is left running.
    if (document.dialoguePreview)
    {
        document.dialoguePreview = false;
        processor.filePlayer.stop (false);
    }
}

void DialoguePanel::invalidatePreview()
{
    // Besides stopping playback, this drops rendered clips and cancels a preview job still
    // rendering, so outdated audio is never played.
    stopPreview();
    clips = {};
    if (activeJob == Job::preview)
        worker.signalThreadShouldExit();
}

void DialoguePanel::setMixFiles (const juce::File& previous, const juce::File& mix)
{
    // New comparison files make any rendered mix clips stale.
    invalidatePreview();
    previousExport = previous;
    gameMix = mix;
    // The label shows the name of the folder that holds the chosen export, not the JSON file's own
    // name.
    previousExportName.setText (previous == juce::File() ? juce::String ("No previous export selected")
                                                         : previous.getParentDirectory().getFileName(),
                                juce::dontSendNotification);
    if (mix == juce::File())
    {
        backgroundButton.setButtonText ("Game mix WAV...");
        backgroundButton.setTooltip ("Load a game background stem without this dialogue.");
    }
    else
    {
        backgroundButton.setButtonText ("Change mix WAV...");
        // Once a mix is chosen, the tooltip shows its full path.
        backgroundButton.setTooltip (mix.getFullPathName());
    }
}

//==============================================================================
int DialoguePanel::getNumRows() { return static_cast<int> (session.lines.size()); }

void DialoguePanel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    if (row < 0 || static_cast<std::size_t> (row) >= session.lines.size())
        return;
    const auto& line = session.lines[static_cast<std::size_t> (row)];
    if (rowIsSelected)
        g.fillAll (blue().withAlpha (0.18f));

    g.setFont (font (11.0f, false));
    g.setColour (line.approved ? blue() : skinColour (6));
    // Row numbers are padded to two digits, so row 0 shows "01" and row 11 shows "12"; approved
    // lines draw their number in blue.
    g.drawFittedText (juce::String (row + 1).paddedLeft ('0', 2), { 8, 0, 27, height }, juce::Justification::centredLeft, 1);

    const auto* speaker = session.character (line.characterId);
    auto label = (speaker != nullptr ? speaker->identity.name : juce::String ("Unknown character")) + "   "
                 + (line.text.isNotEmpty() ? line.text : juce::String ("Untitled line"));
    // A production ID, when present, goes in front of the character name and text.
    if (line.productionId.isNotEmpty())
        label = line.productionId + "  " + label;
    g.setColour (skinColour (5));
    g.drawFittedText (label, { 37, 0, width - 49, height }, juce::Justification::centredLeft, 1);
}

void DialoguePanel::selectedRowsChanged (int lastRowSelected)
{
    // Selection changes made by `sync` itself are ignored.
    if (syncing)
        return;
    // A preview belongs to the previously selected line, so a new selection discards it before the
    // editors are refilled.
    invalidatePreview();
    sync (lastRowSelected);
}

//==============================================================================
void DialoguePanel::paint (juce::Graphics& g)
{
    const int w = getWidth();
    // The left column is 38% of the width and the right column starts 10 pixels further on. For w
    // = 1000: k = 380, d = 390 and half = 305. `resized` uses the same k, so the controls line up
    // with these panels.
    const int k = std::max (0, 38 * w / 100);
    const int d = k + 10;
    const float fw = static_cast<float> (w), fk = static_cast<float> (k), fd = static_cast<float> (d);
    const float half = static_cast<float> (w - d) / 2.0f;

    // The bands run top to bottom: header 0 to 46, line editing 54 to 308, audition and comparison
    // 316 to 444, export 452 to 498.
    surface (g, { 0.0f, 0.0f, fw, 46.0f }, blue(), 7.0f);
    surface (g, { 0.0f, 54.0f, fk, 254.0f }, blue(), 7.0f);
    surface (g, { fd, 54.0f, fw - fd, 254.0f }, violet(), 7.0f);
    surface (g, { 0.0f, 316.0f, fk, 128.0f }, blue(), 7.0f);
    surface (g, { fd, 316.0f, fw - fd, 128.0f }, violet(), 7.0f);
    surface (g, { 0.0f, 452.0f, fw, 46.0f }, blue(), 7.0f);

    const auto left = juce::Justification::centredLeft;
    const auto muted = skinColour (6);
    ui::text (g, "Lines", { 12.0f, 59.0f, fk - 24.0f, 24.0f }, 15.0f, blue(), left);
    ui::text (g, "Character", { fd + 12.0f, 152.0f, half - 24.0f, 21.0f }, 11.0f, muted, left);
    ui::text (g, "Take", { fd + half + 4.0f, 152.0f, half - 20.0f, 21.0f }, 11.0f, muted, left);
    ui::text (g, "Line scene", { fd + 12.0f, 250.0f, 80.0f, 27.0f }, 11.0f, muted, left);
    ui::text (g, "Audition selected take", { 12.0f, 321.0f, fk - 24.0f, 25.0f }, 15.0f, blue(), left);
    ui::text (g, "Compare in game mix", { fd + 12.0f, 321.0f, fw - fd - 24.0f, 25.0f }, 15.0f, violet(), left);
    ui::text (g, "Bed level", { fd + 247.0f, 398.0f, 67.0f, 25.0f }, 11.0f, muted, left);
    ui::text (g, "Export", { 12.0f, 458.0f, 72.0f, 32.0f }, 15.0f, blue(), left);
}

void DialoguePanel::resized()
{
    const int w = getWidth();
    // Same column split as `paint`. For w = 1000: k = 380, r = 620, x = 402 and the right column's
    // content width is 586.
    const int k = std::max (0, 38 * w / 100);
    const int r = w - k;
    const int x = k + 22;
    const int column = r - 34;

    // The three top buttons are anchored to the right edge, and the title gets what is left after
    // their 457 pixels.
    place (title, 11, 6, w - 457, 32);
    place (newButton, w - 437, 7, 116, 31);
    place (openButton, w - 313, 7, 116, 31);
    place (captureButton, w - 189, 7, 177, 31);
    splitRow ({ &addLineButton, &csvButton, &matchButton }, 12, 89, k - 24, 29);
    place (lines, 12, 126, k - 24, 170);

    place (header, k + 18, 61, r - 221, 27);
    place (locale, w - 183, 61, 76, 27);
    place (approved, w - 99, 61, 87, 27);
    place (text, x, 94, column, 54);
    splitRow ({ &character, &take }, x, 174, column, 28);
    splitRow ({ &recordButton, &importTakeButton, &loadedTakeButton }, x, 211, column, 29);

    // The scene row: the caption's 80 pixels, then from the right the two buttons, the name in between.
    int room = std::max (0, column - 80);
    int edge = x + column;
    for (auto* button : { &saveLineButton, &currentSceneButton })
    {
        // For column = 586, room starts at 506. The first button takes 126 and a gap of 8, leaving
        // 372; the second takes 126 and 8, leaving 238. The scene name then gets 238 pixels,
        // ending 8 pixels before the second button.
        const int wide = std::min (126, room);
        place (*button, edge - wide, 250, wide, 30);
        room -= wide;
        const int gap = std::min (8, room);
        room -= gap;
        edge -= wide + gap;
    }
    place (sceneName, x + 80, 250, room, 30);

    splitRow ({ &dryButton, &voiceButton }, 12, 353, k - 24, 29);
    splitRow ({ &voiceSceneButton, &stopButton }, 12, 390, k - 24, 29);
    place (baselineButton, x, 353, 128, 29);
    place (backgroundButton, k + 158, 353, 119, 29);
    place (previousExportName, k + 285, 353, r - 297, 29);
    place (beforeButton, x, 396, 70, 29);
    place (afterButton, k + 100, 396, 70, 29);
    place (bedButton, k + 178, 396, 70, 29);
    place (bedLevel, k + 319, 397, r - 331, 28);

    place (output, 87, 460, 117, 29);
    // The three export buttons share the row to the right of the output selector.
    splitRow ({ &exportButton, &updateButton, &changesButton }, 212, 460, w - 224, 29);
    place (status, 4, 500, w - 116, 23);
    // Cancel sits beside the status line and is shown only while a job runs.
    place (cancelButton, w - 108, 500, 108, 24);
}
} // namespace talvery::ui
