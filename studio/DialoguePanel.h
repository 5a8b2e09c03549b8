#pragma once

// The "Dialogue Session" tab of the file studio: edits one dialogue session
// (characters, script lines, takes, approvals). Every edit is made on a copy
// and adopted only once `recording::saveDialogueSession` accepted it, so a
// refused save leaves the page on its last good copy. Message thread only,
// except the job on the worker.
//
// Stand-ins: the jobs (takes, recording into a line, CSV import, WAV
// matching, exports) and the auditions keep their final interface but start
// nothing yet, so `activeJob` stays `Job::none` and their buttons do nothing.

#include "editor/Controls.h"
#include "recording/AudioClip.h"
#include "recording/DialogueImport.h"
#include "recording/DialogueSession.h"
#include "studio/JobThread.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace talvery
{
class Processor;
}

namespace talvery::ui
{
class DialoguePanel : public juce::Component, public juce::ListBoxModel, public juce::Timer
{
public:
    using CharacterProvider = std::function<recording::DialogueCharacter()>;

    // The number of a job; `none` while no job runs or awaits its hand-back.
    enum class Job : std::int32_t
    {
        none = 0,
        addTake = 1,
        attachRecordedTake = 2,
        importCsv = 3,
        matchWavs = 4,
        preview = 5,
        exportDialogue = 6
    };

    // The page's job thread: "Talvery dialogue session".
    class Worker : public JobThread
    {
    public:
        Worker();

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Worker)
    };

    // One file dialog of the workflow buttons: CSV import, WAV matching, the
    // previous export and the game mix, by workflow number.
    struct WorkflowChooser
    {
        const char* title;
        const char* pattern;
        bool folder;
    };
    static const std::array<WorkflowChooser, 4> workflowChoosers;

    // `characterProvider` gives the character currently designed on the Character & Scene tab.
    DialoguePanel (Processor& processor, CharacterProvider characterProvider);
    ~DialoguePanel() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void timerCallback() override;

    // Refills the controls from `session` and selects `row` (a negative row selects none).
    void sync (int row);

    // Every message of the page: the status text, and the same text as its tooltip.
    void showStatus (const juce::String& text);

    // Enables, disables and relabels the controls for the page's state.
    void updateControls();

    // True when the list's selected row indexes a line of `session`.
    bool selected() const;

    // Saves an edited copy of the session and adopts it, selecting `row`; on a
    // refused save shows why and keeps the page as it was. True when saved.
    bool commit (recording::DialogueSession copy, int row);

    // "New session..." (create) and "Open session...": the dialog, then
    // `createSession` or `openSession` with its result.
    void chooseSession (bool create);
    void createSession (const juce::File& chosen);
    void openSession (const juce::File& file);

    // "Save current character" and "Add line".
    void saveCurrentCharacter();
    void addLine();

    // "Save line details" (and, with `useCurrentScene`, "Use current scene").
    void saveDetails (bool useCurrentScene);

    // Auditions and the game-mix comparison.
    void stopPreview();
    void invalidatePreview();
    void preview (int index, bool mix);
    void showPreviewMode (int index);
    void setMixFiles (const juce::File& previous, const juce::File& mix);

    // Jobs: takes, recording into a line, CSV import, WAV matching and exports.
    bool run (Job job, std::function<void()> function);
    void chooseTake();
    void addTake (const juce::File& file, int row);
    void toggleRecording();
    void finishCapture();
    void importCsv (const juce::File& file);
    void matchWavs (const juce::File& folder);
    void chooseWorkflowFile (int workflow);
    void chooseExport (int mode);
    // The export once its folder is chosen: a new "Talvery-Session-" or
    // "Talvery-Line-Update-" folder inside `folder`, by mode.
    void exportTo (const juce::File& folder, int mode);

    // Members are public for the page's own parts and its tests; only the
    // page's handlers change them.
    Processor& processor;
    CharacterProvider characterProvider;
    Worker worker;

    recording::DialogueSession session;
    juce::File sessionFile;
    juce::File previousExport, gameMix;
    std::unique_ptr<juce::FileChooser> chooser;

    using ClipSet = std::array<std::shared_ptr<const recording::AudioClip>, 3>;
    ClipSet clips, jobClips;
    recording::DialogueSession jobSession;
    juce::String previewError;
    juce::Result jobResult = juce::Result::ok();
    juce::File exportFolder;
    recording::DialogueImportSummary importSummary;
    std::int32_t revisedCount = 0;
    std::int32_t jobRow = -1;
    std::atomic<std::int32_t> progressDone { 0 };
    std::atomic<std::int32_t> progressTotal { 0 };
    Job activeJob = Job::none;
    std::int32_t pendingPreview = -1;
    std::int32_t previewMode = -1;
    bool syncing = false;
    bool previewIsMix = false;
    double previewTail = 0.0;

    juce::TextButton newButton, openButton, captureButton, addLineButton, csvButton, matchButton, recordButton,
        importTakeButton, loadedTakeButton, saveLineButton, currentSceneButton, dryButton, voiceButton,
        voiceSceneButton, stopButton, baselineButton, backgroundButton, beforeButton, afterButton, bedButton,
        exportButton, updateButton, changesButton, cancelButton;
    juce::ListBox lines;
    TextField text, locale;
    juce::ToggleButton approved;
    MenuBox character, take, output;
    juce::Label title, header, sceneName, previousExportName, status;
    ParameterSlider bedLevel;

private:
    void build();
    void makeButton (juce::TextButton& button, const juce::String& label, const juce::String& id,
                     const juce::String& tooltip, std::function<void()> onClick);
    void takeChosen();
    // The timer's take-back of a finished job.
    void handBack();
    // Steps shared by a created and an opened session once it is in hand.
    void adopt (const juce::File& file, const recording::DialogueSession& adopted, const juce::String& message);

    // The six audition buttons: "Dry", "Character", "Character + scene", then "Before", "After", "Bed".
    std::array<juce::TextButton*, 6> auditionButtons();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DialoguePanel)
};
} // namespace talvery::ui
