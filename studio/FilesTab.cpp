// The "Files & Recorder" tab of the file studio: takes, import, history,
// auditions, the waveform, and the tab's layout and drawing.

#include "core/Processor.h"
#include "editor/FileDialogs.h"
#include "editor/Style.h"
#include "studio/DialoguePanel.h"
#include "studio/FileStudio.h"
#include "studio/FileStudioParts.h"

#include <algorithm>
#include <cmath>

namespace talvery::ui
{
//==============================================================================
FileStudio::Waveform::Waveform (recording::StudioSession& studioDocument) : document (studioDocument)
{
    setComponentID ("ui.files.waveform");
}

FileStudio::Waveform::~Waveform() = default;

// Maps x to a sample in proportion to the width, clamped to 0..numSamples; a width under 2 counts
// as 1 to avoid dividing by zero. Width 400, x 100, 48000 samples gives 0.25, so 12000. An x at or
// past the right edge gives numSamples itself.
int FileStudio::Waveform::sampleAt (float x) const noexcept
{
    const auto& clip = document.clip;
    if (clip == nullptr)
        return 0;
    const float width = getWidth() < 2 ? 1.0f : static_cast<float> (getWidth());
    const double proportion = std::clamp (static_cast<double> (x) / width, 0.0, 1.0);
    return static_cast<int> (proportion * clip->audio.getNumSamples());
}

void FileStudio::Waveform::mouseDown (const juce::MouseEvent& event)
{
    // A click sets the anchor and an empty selection there; drags then stretch from this anchor.
    anchor = sampleAt (event.position.x);
    document.selection = { anchor, anchor };
    if (onSelectionChanged)
        onSelectionChanged();
}

void FileStudio::Waveform::mouseDrag (const juce::MouseEvent& event)
{
    const int s = sampleAt (event.position.x);
    // Ordered so start never exceeds end, whichever way the drag goes.
    document.selection = { std::min (anchor, s), std::max (anchor, s) };
    if (onSelectionChanged)
        onSelectionChanged();
}

void FileStudio::Waveform::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (skinColour (3));
    g.fillRoundedRectangle (bounds, 7.0f);

    const auto& clip = document.clip;
    const int n = clip != nullptr ? clip->audio.getNumSamples() : 0;
    // A missing clip or zero samples shows the drop hint instead.
    if (n <= 0)
    {
        text (g, "Drop an audio file here", bounds, 16.0f, skinColour (6), juce::Justification::centred);
        return;
    }

    const float width = bounds.getWidth();
    const float height = bounds.getHeight();
    // k is pixels per sample: 600 px over 120000 samples is 0.005, so a selection starting at
    // sample 60000 is shaded from x 300.
    const float k = width / static_cast<float> (n);
    const auto range = document.selection;

    g.setColour (blue().withAlpha (0.12f));
    g.fillRect (k * range.getStart(), 0.0f, k * range.getLength(), height);

    g.setColour (blue());
    const auto& overview = clip->overview;
    // m is at least 1 to guard the division; the overview's i-th (low, high) pair is drawn at x =
    // i * width / m.
    const auto m = static_cast<float> (std::max<std::size_t> (overview.size(), 1));
    for (std::size_t i = 0; i < overview.size(); ++i)
    {
        const auto [low, high] = overview[i];
        const int x = static_cast<int> (static_cast<float> (i) * width / m);
        // The clamps keep high above the centre and low below it. The 0.46 factor leaves a margin:
        // high 1 reaches 4% of the height from the top, and low -1 reaches 96%.
        g.drawVerticalLine (x, height * (0.5f - 0.46f * std::clamp (high, 0.0f, 1.0f)),
                            height * (0.5f - 0.46f * std::clamp (low, -1.0f, 0.0f)));
    }

    g.setColour (violet());
    g.drawVerticalLine (static_cast<int> (k * range.getStart()), 0.0f, height);
    // The end marker is held at width - 1, so a selection reaching the clip's end stays visible.
    g.drawVerticalLine (static_cast<int> (std::min (width - 1.0f, k * range.getEnd())), 0.0f, height);
}

//==============================================================================
void FileStudio::startTake()
{
    auto& recorder = processor.takeRecorder;
    // Refuses while the recorder is busy or a job runs, and asks for any file audition to be
    // stopped first.
    if (recorder.busy() || jobActive)
        return;
    if (processor.filePlayer.state.load (std::memory_order_acquire) != 0)
    {
        setStatus ("Stop file audition before starting a take.");
        return;
    }

    // Channel count of input bus 0, or 0 when there is no input bus.
    const int channels = processor.getBusCount (true) > 0 ? processor.getChannelCountOfBus (true, 0) : 0;
    // The take is named "Take-" plus uniqueName in the studio folder. Success only means
    // preparing; updateRecorderStatus reports the progress that follows.
    const auto result = recorder.start (folder.getChildFile ("Take-" + uniqueName()), processor.hostSampleRate.load(),
                                        channels, processor.getLatencySamples(), processor.currentPresetName);
    setStatus (result.wasOk() ? juce::String ("Preparing two WAV writers...") : result.getErrorMessage());
}

void FileStudio::stopEverything()
{
    processor.takeRecorder.stop();
    stopPlayback();
}

void FileStudio::updateRecorderStatus()
{
    auto& recorder = processor.takeRecorder;
    // State words 4 and 5 are acted on once, when they first appear: history is refreshed and a
    // saved message or the recorder's error is shown. Words 3 and 2 rewrite the status on every
    // call.
    const int word = recorder.state.load (std::memory_order_acquire);
    if (word != lastRecorderState)
    {
        lastRecorderState = word;
        if (word == 4 || word == 5)
        {
            refreshHistory();
            setStatus (word == 4 ? juce::String ("Take saved: DRY.wav + WET.wav. Select either from history.")
                                 : recorder.errorMessage());
        }
    }

    if (word == 3)
        setStatus ("Finalising WAV files...");
    else if (word == 2)
    {
        // Frames over sample rate, with a floor of 1 for the rate: 96000 frames at 48000 Hz show
        // "2.0".
        const double seconds = static_cast<double> (recorder.publishedFrames.load (std::memory_order_acquire))
                               / std::max (1.0, recorder.sampleRate);
        setStatus ("RECORDING  " + juce::String (seconds, 1) + " / 600 s  |  DRY pre-gain + final WET (includes PDC)");
    }
}

// Checks in order: recording, a closed engine, then the player refusing because an audition is
// already playing.
void FileStudio::audition (bool throughEffects)
{
    if (processor.takeRecorder.busy())
        setStatus ("Stop recording before auditioning a file.");
    else if (! (processor.hostSampleRate.load() > 0.0))
        setStatus ("Start the host audio engine to audition files.");
    else if (processor.filePlayer.play (document.clip, document.selection, throughEffects, false))
        setStatus (throughEffects ? "Audition through current FX - host input replaced during playback."
                                  : "Audition file - host output replaced during playback.");
    else
        setStatus ("Stop the current audition before starting another.");
}

//==============================================================================
void FileStudio::chooseImport() { chooseAudioFile ("Import mono/stereo audio", &FileStudio::importFile); }

void FileStudio::chooseAudioFile (const juce::String& title, void (FileStudio::*chosen) (const juce::File&))
{
    // The member pointer is called only if the studio still exists and the chosen file exists.
    chooser = makeFileChooser (title, folder, "*.wav;*.mp3;*.flac;*.aif;*.aiff");
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [page = juce::Component::SafePointer<FileStudio> (this), chosen] (const juce::FileChooser& c) {
                              const auto file = c.getResult();
                              if (page != nullptr && file.existsAsFile())
                                  (page.getComponent()->*chosen) (file);
                          });
}

void FileStudio::importFile (const juce::File& file)
{
    startJob (
        [&w = worker, file] {
            // Loads on the worker. The clip slot is set even when empty; output and the "Loaded"
            // message are set only on success, so a failure keeps load's own message.
            auto clip = recording::load (file, w.message, w.cancelCallback(), 0);
            w.clip = clip;
            if (clip != nullptr)
            {
                w.output = file;
                w.message = "Loaded " + file.getFileName();
            }
        },
        false);
}

bool FileStudio::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Accepts exactly one absolute path with an audio extension, and only while no job runs.
    // filesDropped checks again, so a job started during the drag blocks the import.
    return ! jobActive && files.size() == 1 && juce::File::isAbsolutePath (files[0])
           && juce::File (files[0]).hasFileExtension ("wav;mp3;flac;aif;aiff");
}

void FileStudio::filesDropped (const juce::StringArray& files, int, int)
{
    if (isInterestedInFileDrag (files))
        importFile (juce::File (files[0]));
}

void FileStudio::historyChosen()
{
    const int id = history.getSelectedId();
    // History ids are 1-based: id 3 reads history[2]; out-of-range ids do nothing.
    if (id >= 1 && id <= static_cast<int> (document.history.size()))
        importFile (fileOf (document.history[static_cast<std::size_t> (id - 1)]));
}

void FileStudio::dragLastExport()
{
    // The last export must still exist as a file before it can be dragged out.
    const auto file = fileOf (document.lastExport);
    if (file.existsAsFile())
        juce::DragAndDropContainer::performExternalDragDropOfFiles ({ file.getFullPathName() }, false, this);
    else
        setStatus ("Export a WAV first, then drag it to the DAW.");
}

void FileStudio::toggleExplorer()
{
    // showPage lays the page out again. When shown, the viewport scrolls so its bottom meets the
    // workspace's bottom, bringing the explorer into view.
    explorerShown = ! explorerShown;
    voiceExplorer.setButtonText (explorerShown ? "Hide controls" : "Show controls");
    showPage (Page::files);
    if (explorerShown)
        viewport.setViewPosition (0, workspace.getHeight() - viewport.getHeight());
}

void FileStudio::auditionSourceChanged()
{
    // Id 2 selects the loaded file; any other id means host input. Playback stops and looping is
    // cleared, so a switch never keeps an old loop running.
    document.previewFromFile = auditionSource.getSelectedId() == 2;
    document.loopAudition = false;
    processor.filePlayer.stop (false);
    applyLivePreview (scenePreview);
    updateSelection();
}

//==============================================================================
void FileStudio::layoutFiles (int r)
{
    // A row of equal buttons across r - 31 from x 14, 8 apart; the last takes the rest.
    const auto equalRow = [r] (std::initializer_list<juce::Component*> row, int y, int height) {
        // Each width is computed from the room left, so the integer remainder falls to the last
        // buttons. r 631 gives room 600: six buttons get 93, 93, 93, 93, 94, 94, which is 560 plus
        // five 8-pixel gaps.
        int x = 14;
        int room = r - 31;
        int left = static_cast<int> (row.size());
        for (auto* c : row)
        {
            const int width = (room - 8 * (left - 1)) / left;
            c->setBounds (x, y, width, height);
            x += width + 8;
            room -= width + 8;
            --left;
        }
    };

    // Left-side controls sit at fixed x; history, selection, waveform and the rows stretch with r.
    record.setBounds (14, 34, 142, 30);
    stop.setBounds (164, 34, 58, 30);
    importButton.setBounds (230, 34, 109, 30);
    folderButton.setBounds (347, 34, 103, 30);
    history.setBounds (r - 253, 34, 236, 30);
    selection.setBounds (9, 72, r - 21, 23);
    waveform.setBounds (14, 147, r - 31, 132);
    equalRow ({ &playDry, &playFx, &selectAll, &keepSelection, &trimSilence, &normalise }, 288, 30);
    equalRow ({ &analyseKey, &playTonic, &applyKey }, 371, 30);
    keyResult.setBounds (9, 402, r - 21, 22);
    equalRow ({ &renderFx, &exportSelection, &dragExport, &batchFiles, &batchFolder }, 474, 30);
    tail.setBounds (94, 514, 202, 25);
    tailNotice.setBounds (303, 515, r - 320, 24);
    voiceExplorer.setBounds (r - 121, 557, 104, 27);
    layoutVoiceExplorer (r);
}

void FileStudio::paintFiles (juce::Graphics& g, int r)
{
    // Every panel spans r - 3.
    const float w = static_cast<float> (r - 3);
    const auto panel = [&g, w] (const juce::String& title, float y, float height, juce::Colour accent,
                                float titleWidth) {
        surface (g, { 0.0f, y, w, height }, accent, 7.0f);
        // A positive titleWidth gives a fixed-width title 3 below the top; otherwise the title
        // spans the panel less 28 and sits 5 below.
        text (g, title, { 14.0f, y + (titleWidth > 0.0f ? 3.0f : 5.0f), titleWidth > 0.0f ? titleWidth : w - 28.0f, 27.0f },
              15.0f, accent, juce::Justification::centredLeft);
    };
    const auto caption = [&g] (const juce::String& words, juce::Rectangle<float> area) {
        text (g, words, area, 11.0f, skinColour (6), juce::Justification::centredLeft);
    };

    panel ("Record & load audio", 0.0f, 104.0f, blue(), 0.0f);
    panel ("Listen & edit", 112.0f, 217.0f, blue(), 0.0f);
    panel ("Backing track key", 337.0f, 93.0f, blue(), 0.0f);
    panel ("Render & export", 438.0f, 108.0f, blue(), 0.0f);
    caption ("Take or version", { w - 348.0f, 34.0f, 96.0f, 29.0f });
    caption ("Render tail", { 14.0f, 514.0f, 86.0f, 26.0f });
    // The Voice Explorer's title sits at y 557, 3 below its panel's top.
    panel ("Voice Explorer", 554.0f, explorerShown ? 130.0f : 34.0f, violet(), 137.0f);
    caption ("Create different characters from the selected audio.", { 151.0f, 559.0f, w - 279.0f, 23.0f });
    // The diversity, seed and export captions belong to the expanded 130-high panel only.
    if (explorerShown)
    {
        caption ("Diversity", { 14.0f, 627.0f, 66.0f, 27.0f });
        caption ("Seed", { 310.0f, 627.0f, 42.0f, 27.0f });
        caption ("Each export includes a WAV and preset.", { 14.0f, 658.0f, w - 28.0f, 20.0f });
    }
}
} // namespace talvery::ui
