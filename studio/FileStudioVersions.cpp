// The file studio's versions and selection export. The studio never changes a
// file in place: every edit is a new version under "Versions", and an export
// is a new file; neither ever replaces an existing one.

#include "core/Processor.h"
#include "editor/FileDialogs.h"
#include "studio/FileStudio.h"
#include "studio/FileStudioParts.h"

namespace talvery::ui
{
// Copies the clip, selection, interface state, parameters, tail and tempo on the calling thread,
// so the job reads only these copies, plus the studio through self for newVersion.
void FileStudio::makeVersion (bool rendered, bool trimmed, bool normalised)
{
    const auto clip = document.clip;
    const auto range = document.selection;
    if (clip == nullptr || range.isEmpty())
        return;

    const auto state = processor.getInterfaceState();
    const auto parameters = processor.snapshot();
    const double tailSeconds = tail.getValue();
    const double tempo = processor.tempoInUse.load();
    const FileStudio* self = this; // only for `newVersion`, which reads the fixed studio folder

    startJob (
        [&w = worker, self, clip, range, rendered, trimmed, normalised, state, parameters, tailSeconds, tempo] {
            // When trimming, trimSilence narrows the region. An empty result means nothing in the
            // selection passed its threshold, and no version is made.
            const auto region = trimmed ? recording::trimSilence (*clip, range, -50.0f) : range;
            if (region.isEmpty())
            {
                w.message = "Selection is silent; original retained.";
                return;
            }

            const auto stopRequested = w.cancelCallback();
            std::shared_ptr<const recording::AudioClip> made;
            // A render uses a default ScenarioSettings; otherwise the region is only extracted,
            // normalised if asked.
            if (rendered)
                made = recording::render (*clip, region, state, parameters, tailSeconds, w.message, stopRequested, {},
                                          game::ScenarioSettings {}, tempo);
            else
                made = recording::extract (*clip, region.getStart(), region.getEnd(), normalised, w.message, stopRequested);
            // Set before the null check, so a failed render leaves the worker's clip empty.
            w.clip = made;
            if (made == nullptr)
                return;

            const auto file = self->newVersion (made->name);
            w.output = file;
            // Written at 24 bits. On failure the clip is dropped, so a version that was never
            // written is not handed on.
            if (const auto written = recording::exportWav (*made, file, stopRequested, 24); written.failed())
            {
                w.message = written.getErrorMessage();
                w.clip.reset();
                return;
            }
            w.newExport = true;
            w.message = "New version saved. Original preserved: " + file.getFileName();
        },
        false);
}

void FileStudio::chooseExport()
{
    // Ignored with no clip or while a job runs.
    if (document.clip == nullptr || jobActive)
        return;

    // For a clip named "take", the suggested file is "take-export.wav" in the studio folder.
    const auto defaultFile =
        folder.getChildFile (legalName (document.clip->name, 100) + "-export.wav");
    // No overwrite question: the writer never replaces a file and says so.
    chooser = makeFileChooser ("Export selection as 24-bit WAV (new file)", defaultFile, "*.wav");
    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                          [page = juce::Component::SafePointer<FileStudio> (this)] (const juce::FileChooser& c) {
                              const auto file = c.getResult();
                              // The SafePointer drops the result if the studio was deleted while
                              // the dialog was open; an empty File means the dialog was cancelled.
                              if (page != nullptr && file != juce::File())
                                  page->exportSelectionTo (file);
                          });
}

void FileStudio::exportSelectionTo (const juce::File& file)
{
    const auto clip = document.clip;
    if (clip == nullptr)
        return;
    const auto range = document.selection;
    // Any extension the user typed is replaced with ".wav".
    const auto target = file.withFileExtension ("wav");

    // The clip slot stays empty: the document keeps its clip and selection.
    startJob (
        [&w = worker, clip, range, target] {
            const auto stopRequested = w.cancelCallback();
            // An unnormalised copy of exactly the selection.
            const auto segment = recording::extract (*clip, range.getStart(), range.getEnd(), false, w.message, stopRequested);
            if (segment == nullptr)
                return;
            if (const auto written = recording::exportWav (*segment, target, stopRequested, 24); written.failed())
            {
                w.message = written.getErrorMessage();
                return;
            }
            w.message = "Exported " + target.getFullPathName();
            w.output = target;
            w.newExport = true;
        },
        false);
}
} // namespace talvery::ui
