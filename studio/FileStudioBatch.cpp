// The file studio's batch render: many files through the current settings in
// one job, into a new "Batch-" folder with the settings used, one 24-bit WAV
// per source and a plain-text report.

#include "core/FileReading.h"
#include "core/JsonFiles.h"
#include "core/PresetStore.h"
#include "core/Processor.h"
#include "editor/FileDialogs.h"
#include "studio/FileStudio.h"
#include "studio/FileStudioParts.h"

#include <algorithm>

namespace talvery::ui
{
namespace
{
// Everything a batch needs, copied on the message thread.
struct Batch
{
    juce::Array<juce::File> files;
    State state;
    Parameters parameters;
    double tailSeconds = 0.0;
    Preset preset;
    juce::File folder;
    double tempo = 120.0;
};

// The job body: sources in order; a source that fails to load or render is
// reported and skipped, a failed export ends the batch, a cancel ends it
// before the next source. The report is written on every path once the
// settings were saved.
void runBatch (FileStudio::Worker& w, const Batch& batch)
{
    // Without the batch folder or its saved settings the job ends with just this message: no
    // report is written and no output is recorded.
    if (const auto made = batch.folder.createDirectory(); made.failed())
    {
        w.message = made.getErrorMessage();
        return;
    }
    if (const auto saved = PresetStore::save (batch.folder.getChildFile ("settings.tvpreset"), batch.preset);
        saved.failed())
    {
        w.message = saved.getErrorMessage();
        return;
    }

    // The report opens with two header lines, the tail to one decimal and the tempo to two, e.g.
    // "Tail: 2.5 s, tempo: 120.00 BPM".
    juce::StringArray report { "Preset: " + batch.preset.name,
                               "Tail: " + juce::String (batch.tailSeconds, 1) + " s, tempo: "
                                   + juce::String (batch.tempo, 2) + " BPM" };
    // One cancel callback goes to the load, render and export of every source, so a cancel can
    // stop each of them partway through a file.
    const auto cancel = w.cancelCallback();
    const int total = batch.files.size();
    // The total is stored before the loop, so a progress reader sees 0 of total until the first
    // source finishes.
    w.progressTotal.store (total);

    int written = 0;
    for (int i = 0; i < total; ++i)
    {
        // The exit request is checked only at the start of each turn; a source already in progress
        // runs its own cancel through the callback.
        if (w.threadShouldExit())
        {
            report.add ("CANCELLED: remaining files not processed.");
            break;
        }

        const auto& source = batch.files.getReference (i);
        juce::String error;
        juce::String outcome;
        bool exportFailed = false;
        // A failed load leaves `outcome` empty and `error` set, so the source gets a FAILED line
        // and the loop moves on to the next one.
        if (const auto clip = recording::load (source, error, cancel, 0))
        {
            // Each source is rendered in full, from sample 0 to its length, with the scene off and
            // the tempo captured for the batch.
            if (const auto rendered = recording::render (*clip, { 0, clip->audio.getNumSamples() }, batch.state,
                                                         batch.parameters, batch.tailSeconds, error, cancel, {},
                                                         game::ScenarioSettings {}, batch.tempo))
            {
                // The output name comes from the 1-based position, e.g. the third source
                // "Take.wav" becomes "003-Take-FX.wav".
                const auto target = batch.folder.getChildFile (batchOutputName (i + 1, source));
                if (const auto result = recording::exportWav (*rendered, target, cancel, 24); result.wasOk())
                {
                    // `outputs` collects every written file, while `output` holds only the latest
                    // one for the tick's hand-back.
                    w.outputs.push_back (target);
                    w.output = target;
                    w.newExport = true;
                    ++written;
                    outcome = target.getFileName();
                }
                else
                {
                    error = result.getErrorMessage();
                    exportFailed = true;
                }
            }
        }

        // One line per source, success or failure: "source path -> output name" or "source path ->
        // FAILED: reason".
        report.add (source.getFullPathName() + " -> " + (outcome.isNotEmpty() ? outcome : "FAILED: " + error));
        // Progress counts sources handled, failed ones included, so it reaches the total unless
        // the batch stops early.
        w.progressDone.store (i + 1);
        // An export cut short by a cancel is a cancel: the next turn adds its line.
        if (exportFailed && ! w.threadShouldExit())
            break;
    }

    // Checked write: a cut report must not be announced as saved.
    w.message = json::replaceWithText (batch.folder.getChildFile ("report.txt"), report.joinIntoString ("\r\n"))
                    ? "Batch saved " + juce::String (written) + "/" + juce::String (total)
                          + " files: " + batch.folder.getFullPathName()
                    : juce::String ("Batch outputs retained, but could not save the report.");
}
} // namespace

// The position is padded to three digits (7 gives "007"; 1000 stays "1000"), followed by the base
// name run through legalName with 100 and the "-FX.wav" suffix.
juce::String batchOutputName (int position, const juce::File& source)
{
    return juce::String (position).paddedLeft ('0', 3) + "-"
           + legalName (source.getFileNameWithoutExtension(), 100) + "-FX.wav";
}

juce::String FileStudio::batchPresetName() const
{
    // Without a current preset name, the batch's preset and the output dialog title use "Current
    // FX".
    return processor.currentPresetName.isNotEmpty() ? processor.currentPresetName : juce::String ("Current FX");
}

void FileStudio::chooseBatch()
{
    if (jobActive)
        return;
    // The dialog offers any number of files; the 64-file limit applies later in renderBatch,
    // because this path passes an empty output folder.
    chooser = makeFileChooser ("Batch render with current FX (up to 64 files)", folder, "*.wav;*.mp3;*.flac;*.aif;*.aiff");
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::canSelectMultipleItems,
                          [page = juce::Component::SafePointer<FileStudio> (this)] (const juce::FileChooser& c) {
                              // A cancelled dialog gives no results and nothing happens; the
                              // SafePointer turns into null if the page was deleted while the
                              // dialog was open.
                              const auto files = c.getResults();
                              if (page != nullptr && ! files.isEmpty())
                                  page->renderBatch (files, {});
                          });
}

void FileStudio::chooseBatchFolder()
{
    // Folder batches are also refused while the take recorder is busy, so the two dialogs never
    // open in that case.
    if (jobActive || processor.takeRecorder.busy())
        return;
    // If the studio folder does not exist, browsing starts in the user's documents folder.
    const auto start =
        folder.isDirectory() ? folder : juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    chooser = makeFileChooser ("Choose a folder containing WAV files", start, juce::String());
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                          [page = juce::Component::SafePointer<FileStudio> (this)] (const juce::FileChooser& c) {
                              const auto source = c.getResult();
                              if (page == nullptr || ! source.isDirectory())
                                  return;
                              // The second dialog replaces `chooser`, which is still
                              // running this callback: open it from the message loop.
                              juce::MessageManager::callAsync ([page, source] {
                                  if (page != nullptr)
                                      page->chooseBatchOutput (source);
                              });
                          });
}

void FileStudio::chooseBatchOutput (const juce::File& sourceFolder)
{
    // The output dialog starts at the source folder's parent, and its title carries the name of
    // the preset the batch will save.
    chooser = makeFileChooser (juce::String (juce::CharPointer_UTF8 ("Choose batch export folder \xc2\xb7 ")) + batchPresetName(),
                               sourceFolder.getParentDirectory(), juce::String());
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                          [page = juce::Component::SafePointer<FileStudio> (this), sourceFolder] (const juce::FileChooser& c) {
                              const auto output = c.getResult();
                              // The output folder must already exist; renderWavFolder checks both
                              // folders again before scanning.
                              if (page != nullptr && output.isDirectory())
                                  page->renderWavFolder (sourceFolder, output);
                          });
}

void FileStudio::renderWavFolder (const juce::File& sourceFolder, const juce::File& outputFolder)
{
    // Either folder may have been removed between the dialog and this call, so both are checked
    // again here.
    if (! sourceFolder.isDirectory() || ! outputFolder.isDirectory())
        return;

    juce::Array<juce::File> sources;
    // Regular files only: a FIFO or device named like a WAV is not a source.
    for (const auto& entry : juce::RangedDirectoryIterator (sourceFolder, false, "*", juce::File::findFiles))
        if (entry.getFile().hasFileExtension ("wav") && files::isRegularFile (entry.getFile()))
            sources.add (entry.getFile());
    // Files with the extension but not regular files are skipped, so a folder holding only those
    // reports no WAV files.
    if (sources.isEmpty())
    {
        setStatus ("The selected folder has no WAV files.");
        return;
    }

    // Natural order puts "Take2" before "Take10"; the comparison ignores case, and the stable sort
    // keeps iterator order for names that compare equal.
    std::stable_sort (sources.begin(), sources.end(), [] (const juce::File& a, const juce::File& b) {
        return a.getFileName().compareNatural (b.getFileName(), false) < 0;
    });
    renderBatch (sources, outputFolder);
}

void FileStudio::renderBatch (const juce::Array<juce::File>& files, const juce::File& outputFolder)
{
    // The dialogs run asynchronously, so the job and recorder may have changed since the button
    // was pressed; both are checked again here.
    if (jobActive || files.isEmpty() || processor.takeRecorder.busy())
        return;
    // An empty output folder means a batch into the studio folder, and only that kind is capped at
    // `batchFileLimit`; folder batches have no cap.
    const bool intoStudio = outputFolder == juce::File();
    if (intoStudio && files.size() > batchFileLimit)
    {
        setStatus ("Choose at most 64 files, or use Batch WAV folder.");
        return;
    }

    // Every setting is copied here on the message thread, so changes made while the job runs do
    // not reach it.
    Batch batch;
    batch.files = files;
    batch.state = processor.getInterfaceState();
    batch.parameters = processor.snapshot();
    batch.tailSeconds = tail.getValue();
    batch.preset = processor.capturePreset (batchPresetName());
    // The new "Batch-" folder is only named here; the job creates it and stops if it cannot.
    batch.folder = (intoStudio ? folder : outputFolder).getChildFile ("Batch-" + uniqueName());
    batch.tempo = processor.tempoInUse.load();

    // The batch moves into the job, while the worker is captured by reference to receive the
    // outputs and message; this is not a key-analysis job.
    startJob ([&w = worker, batch = std::move (batch)] { runBatch (w, batch); }, false);
}
} // namespace talvery::ui
