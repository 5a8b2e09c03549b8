#pragma once

// The game-voice studio page: three tabs (Character & Scene, Files & Recorder,
// Dialogue Session) over the processor's studio document, and one worker
// thread on which every long file operation of the first two tabs runs as a
// job. Message thread only, except the job itself.

#include "editor/Controls.h"
#include "effects/ScenarioSettings.h"
#include "engine/BackingKey.h"
#include "recording/AudioClip.h"
#include "recording/CharacterIdentity.h"
#include "recording/DialogueSession.h"
#include "recording/StudioSession.h"
#include "studio/JobThread.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace talvery
{
class Processor;
}

namespace talvery::ui
{
class GameDesigner;
class DialoguePanel;

class FileStudio : public juce::Component, public juce::FileDragAndDropTarget, public juce::Timer
{
public:
    enum class Page : std::int32_t
    {
        designer = 0,
        files = 1,
        dialogue = 2
    };

    // The job thread and the slots its job fills. A job writes only these
    // slots; the tick reads them once `done` is set and the thread has ended.
    class Worker : public JobThread
    {
    public:
        Worker();

        std::shared_ptr<const recording::AudioClip> clip;
        juce::File output;
        std::vector<juce::File> outputs;
        juce::String message;
        bool newExport = false;
        bool preview = false;
        bool profileLoaded = false;
        bool scenarioLoaded = false;
        bool keepDocument = false;
        dsp::BackingKey key;
        bool keyAnalysis = false;
        game::ScenarioSettings scenario;
        recording::DialogueCharacter profile; // a loaded character profile: identity and variation
        std::atomic<std::int32_t> progressDone { 0 };
        std::atomic<std::int32_t> progressTotal { 0 };

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Worker)
    };

    // The scrolling content of the page; it holds every control of the tabs.
    class Workspace : public juce::Component
    {
    public:
        explicit Workspace (FileStudio& page);
        ~Workspace() override;
        void paint (juce::Graphics& g) override;

    private:
        FileStudio& page;
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Workspace)
    };

    // Overview and range selection of the studio clip.
    class Waveform : public juce::Component
    {
    public:
        explicit Waveform (recording::StudioSession& document);
        ~Waveform() override;
        void mouseDown (const juce::MouseEvent& event) override;
        void mouseDrag (const juce::MouseEvent& event) override;
        void paint (juce::Graphics& g) override;

        // The clip sample under a local x, clamped to the clip; 0 without a clip.
        int sampleAt (float x) const noexcept;

        std::function<void()> onSelectionChanged;

    private:
        recording::StudioSession& document;
        int anchor = 0;
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Waveform)
    };

    // An empty `folder` means the default studio folder under the user's documents.
    FileStudio (Processor& processor, const juce::File& folder);
    ~FileStudio() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    void timerCallback() override;

    // The overlay host's stop of every audition the page started.
    void stopPlayback();

    void showPage (Page page);
    void showDialogue();

    // Runs one job on the worker; dropped while a job runs or awaits its hand-back.
    void startJob (std::function<void()> job, bool keyAnalysis);

    // The clip and selection line (the designer's activity sentence on tab 0).
    void updateSelection();

    // Appends the studio folder's new WAV files to the history and refills the history box.
    void refreshHistory();

    // The file of a new version named after `name`, under "Versions".
    juce::File newVersion (const juce::String& name) const;

    // Starts the load job of one audio file.
    void importFile (const juce::File& file);

    void paintWorkspace (juce::Graphics& g);

    // Versions and export: every edit becomes a new 24-bit WAV under "Versions";
    // an export writes the selection to a new file the user names.
    void makeVersion (bool rendered, bool trimmed, bool normalised);
    void chooseExport();
    // Exports the selection as it is now; the file's extension becomes "wav".
    void exportSelectionTo (const juce::File& file);

    // Batch render through the current settings. An empty output folder means
    // the studio folder, and then at most `batchFileLimit` files.
    void chooseBatch();
    void chooseBatchFolder();
    void renderWavFolder (const juce::File& sourceFolder, const juce::File& outputFolder);
    void renderBatch (const juce::Array<juce::File>& files, const juce::File& outputFolder);
    static constexpr int batchFileLimit = 64;

    // The backing-track key: analysis (a key-analysis job, so auditions go on),
    // its reference chord and writing it into Pitch & Scale.
    void chooseBackingFile();
    void analyseBackingFile (const juce::File& file);
    void auditionBackingKey();
    void applyBackingKey();

    // Opens a backing track for the analysis; empty means JUCE's basic formats.
    // Tests put a reader here whose read fails, which no real decoder reports
    // for a cut file (JUCE's readers fill the missing part with silence).
    using BackingReaderOpener = std::function<std::unique_ptr<juce::AudioFormatReader> (const juce::File&)>;
    BackingReaderOpener openBackingReader;


    // The Character & Scene tab's operations on the design session: the live
    // character preview, the single render and the profiles.

    // The live preview again, with or without the scene as last chosen.
    void invalidatePreview();
    // Puts the designed character (and the scene's values) into the live
    // state; the live rack, radio-scene and voice-layer keys, the preferences,
    // input gain and bypass stay. No undo entry.
    void applyLivePreview (bool withScene);
    // "Character only" / "Character + scene": the preview, then the loop of the loaded file.
    void previewCharacter (bool withScene);
    // Raises the render tail to the processor's tail; returns the render tail.
    double ensureScenarioTail();
    // The design identity with the live rack, radio-scene and voice-layer keys,
    // the tempo in use, the scene off, and the live input gain and bypass.
    recording::CharacterIdentity renderIdentitySnapshot() const;
    // "Render voice + scene": a job writing the WAV of the selection and its
    // preset, character profile and scenario under "Versions".
    void renderCharacterScene();
    // Profile jobs; a loaded profile or scenario is applied by the tick's hand-back.
    void saveIdentityProfile (const juce::File& file);
    void loadIdentityProfile (const juce::File& file);
    void saveScenarioProfile (const juce::File& file);
    void loadScenarioProfile (const juce::File& file);
    // Dialogue packs of the designed character: each line (a chosen file, or
    // the document's selection without files) rendered as seeded variants
    // into a new "Dialogue-" folder with presets and a manifest.
    void identityExport (const juce::Array<juce::File>& files, int variants, unsigned int seed);
    void generateIdentityVariants (int variants, unsigned int seed);
    void renderIdentityBatch (const juce::Array<juce::File>& files, int variants, unsigned int seed);

    // The Voice Explorer's character set: the selection rendered through
    // seeded characters into a new "Characters-" folder with a manifest.
    void generateCharacters (int familyMode, int count, float diversity, unsigned int seed, bool keepPitch);
    // The seed field's text as a seed: a 64-bit integer clamped to 0..4294967295.
    static unsigned int seedFromText (const juce::String& text);

    // The writers of the pack and character jobs' presets and manifests;
    // empty means the real ones. Tests put failing writers here.
    struct PackWriters
    {
        std::function<juce::Result (const juce::File&, const Preset&)> preset;
        std::function<juce::Result (const juce::File&, const juce::String&)> manifest;
    };
    PackWriters packWriters;

    Page currentPage() const noexcept { return page; }
    bool isJobActive() const noexcept { return jobActive; }
    const juce::File& studioFolder() const noexcept { return folder; }

    // The most files and folders one history refresh looks at, and the most WAV files it takes.
    static constexpr int historyEntryLimit = 20000;
    static constexpr int historyWavLimit = 512;

    // Workspace heights by tab.
    static constexpr int designerHeight = 490;
    static constexpr int filesHeight = 592;
    static constexpr int filesExplorerHeight = 690;
    static constexpr int dialogueHeight = 525;

    bool scenePreview = true;
    bool explorerShown = false;
    std::int32_t lastRecorderState = 0;
    dsp::BackingKey backingKey;
    // Files and folders the last history refresh looked at.
    std::int32_t historyEntriesVisited = 0;

    // Members are public for the page's own parts and its tests; only the
    // page's handlers change them.
    Processor& processor;
    recording::StudioSession& document;

    Workspace workspace;
    juce::Viewport viewport;
    Waveform waveform;
    Worker worker;

    juce::TextButton record, stop, importButton, folderButton, selectAll, keepSelection, trimSilence, normalise,
        renderFx, playDry, playFx, analyseKey, playTonic, applyKey, exportSelection, dragExport, batchFiles,
        batchFolder, cancel, voiceExplorer, generate;
    MenuBox history;
    ParameterSlider tail;
    juce::Label status, selection, tailNotice, keyResult;
    // The Voice Explorer controls besides "Generate characters", shown with it.
    MenuBox explorerFamily, explorerCount;
    juce::ToggleButton explorerKeepPitch;
    ParameterSlider explorerDiversity;
    TextField explorerSeed;
    juce::TextButton tabDesigner, tabFiles, tabSession;
    MenuBox auditionSource;
    juce::TextButton characterOnly, characterScene;

    std::unique_ptr<GameDesigner> designer;
    std::unique_ptr<DialoguePanel> dialogue;
    std::unique_ptr<juce::FileChooser> chooser;

private:
    void build();
    void makeButton (juce::TextButton& button, const juce::String& text, const juce::String& id,
                     const juce::String& tooltip, std::function<void()> onClick);
    void layoutFiles (int r);
    void layoutDesignerHeader (int r);
    void paintFiles (juce::Graphics& g, int r);
    void handBack();
    void updateEnabling();
    void updateRecorderStatus();
    void updateTailNotice();
    void startTake();
    void stopEverything();
    void audition (bool throughEffects);
    void chooseImport();
    // The page's one dialog, opening one audio file in the studio folder; `chosen`
    // gets the file when the page is still there and the file exists.
    void chooseAudioFile (const juce::String& title, void (FileStudio::*chosen) (const juce::File&));
    void dragLastExport();
    void toggleExplorer();
    void historyChosen();
    void auditionSourceChanged();
    void setStatus (const juce::String& text);

    // The versions, batch and key tools.
    void chooseBatchOutput (const juce::File& sourceFolder);
    juce::String batchPresetName() const;

    // Files tab controls, in build order: shown only on tab 1.
    std::vector<juce::Component*> filesControls();
    // The Voice Explorer's controls: shown only on tab 1 while `explorerShown`.
    void buildVoiceExplorer();
    std::vector<juce::Component*> explorerControls();
    void layoutVoiceExplorer (int r);

    juce::File folder;
    Page page = Page::designer;
    bool jobActive = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileStudio)
};
} // namespace talvery::ui
