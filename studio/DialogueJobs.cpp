// The dialogue page's jobs (takes, recording into a line, CSV import, WAV
// matching, exports) and its auditions.
//
// Stand-ins: each keeps its final signature and starts nothing, so no job
// ever becomes active and the job and audition buttons do nothing. Only the
// choice of the previous export and the game mix works in full.

#include "core/Processor.h"
#include "studio/DialoguePanel.h"

namespace talvery::ui
{
bool DialoguePanel::run (Job, std::function<void()>) { return false; }

void DialoguePanel::chooseTake() {}

void DialoguePanel::addTake (const juce::File&, int) {}

void DialoguePanel::toggleRecording() {}

void DialoguePanel::finishCapture() {}

void DialoguePanel::importCsv (const juce::File&) {}

void DialoguePanel::matchWavs (const juce::File&) {}

void DialoguePanel::chooseExport (int) {}

void DialoguePanel::preview (int, bool) {}

void DialoguePanel::showPreviewMode (int) {}

void DialoguePanel::chooseWorkflowFile (int workflow)
{
    // CSV import and WAV matching are jobs, which the page does not run yet.
    if (workflow < 2 || workflow > 3)
        return;
    const auto& entry = workflowChoosers[static_cast<std::size_t> (workflow)];
    const auto start = sessionFile != juce::File()
                           ? sessionFile.getParentDirectory()
                           : juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    chooser = std::make_unique<juce::FileChooser> (entry.title, start, entry.pattern, true);
    const int flags = juce::FileBrowserComponent::openMode
                      | (entry.folder ? juce::FileBrowserComponent::canSelectDirectories
                                      : juce::FileBrowserComponent::canSelectFiles);
    chooser->launchAsync (flags, [page = juce::Component::SafePointer<DialoguePanel> (this), workflow] (const juce::FileChooser& c) {
        const auto result = c.getResult();
        if (page == nullptr || result == juce::File())
            return;
        if (workflow == 2)
            page->setMixFiles (result, page->gameMix);
        else
            page->setMixFiles (page->previousExport, result);
    });
}
} // namespace talvery::ui
