// The file studio's backing-track key: the analysis of an accompaniment file as
// a key-analysis job, the reference chord through the file player, and writing
// the key into Pitch & Scale.

#include "core/Processor.h"
#include "editor/Style.h"
#include "recording/decoding/AudioReading.h"
#include "studio/FileStudio.h"
#include "studio/FileStudioParts.h"

#include <cmath>

namespace talvery::ui
{
namespace
{
// The job body. It keeps its own read-failure flag: the estimator gives the
// same invalid key after a cancel, a failed read or weak evidence.
void analyseBacking (FileStudio::Worker& w, const juce::File& file, double a4,
                     const FileStudio::BackingReaderOpener& open)
{
    // Only the default opener sets `readFailed`; with an injected opener, a null reader falls
    // through to the format message below.
    std::unique_ptr<juce::AudioFormatReader> reader;
    bool readFailed = false;
    if (open)
        reader = open (file);
    else
        reader = recording::openAudioReader (file, &readFailed);
    if (readFailed)
    {
        // A failing disk, not a file that is not audio.
        w.message = keyAnalysisText ({}, false, true, file.getFileName());
        return;
    }

    // A missing reader gives a rate and channel count of 0, so the single check below also covers
    // null.
    const double rate = reader != nullptr ? reader->sampleRate : 0.0;
    const int channels = reader != nullptr ? static_cast<int> (reader->numChannels) : 0;
    // A 44.1 kHz stereo file passes; a six-channel file, a 4 kHz file or a non-finite rate gets
    // the format message.
    if (reader == nullptr || (channels != 1 && channels != 2) || ! std::isfinite (rate) || rate < 8000.0
        || rate > 192000.0)
    {
        w.message = "Choose readable mono or stereo audio at 8-192 kHz.";
        return;
    }

    // Each read wraps the estimator's channel pointers in a buffer view with no copy, and one
    // failed read leaves `readFailed` set for the rest of the analysis.
    const auto read = [&reader, &readFailed, channels] (std::int64_t start, std::int32_t count, float* const* buffers) {
        juce::AudioBuffer<float> view (buffers, channels, count);
        const bool ok = reader->read (&view, 0, count, start, true, true);
        readFailed = readFailed || ! ok;
        return ok;
    };
    // The key goes into the worker slot; the tick picks it up once the job has ended.
    w.key = dsp::estimateBackingKey (reader->lengthInSamples, channels, rate, a4, read, w.cancelCallback());
    // A cancel takes precedence over a read failure, which takes precedence over the key itself,
    // in the text's order.
    w.message = keyAnalysisText (w.key, w.threadShouldExit(), readFailed, file.getFileName());
}
} // namespace

juce::String keyName (const dsp::BackingKey& key)
{
    // Keeps negative tonics in range: -1 gives 11, and 14 gives 2.
    const auto pitchClass = static_cast<std::size_t> (((key.tonic % 12) + 12) % 12);
    return juce::String (notes[pitchClass]) + (key.minor ? " minor" : " major");
}

juce::String keyAnalysisText (const dsp::BackingKey& key, bool cancelled, bool readFailed, const juce::String& fileName)
{
    if (cancelled)
        return "Backing-track analysis cancelled.";
    if (readFailed)
        return "Could not decode the backing track.";
    // The confidence is rounded to a whole percent, e.g. 0.873 becomes "87%".
    if (key.valid)
        return keyName (key) + "  |  Confidence "
               + juce::String (juce::roundToInt (static_cast<double> (key.confidence) * 100.0)) + "%  |  " + fileName;
    return "No clear major or minor key in " + fileName + ".";
}

std::shared_ptr<recording::AudioClip> referenceChord (const dsp::BackingKey& key, double a4)
{
    constexpr double rate = 24000.0;
    // 28800 samples at 24 kHz is 1.2 seconds of mono audio.
    constexpr int n = 28800;
    const double t = key.tonic;
    // Three notes: a root 21 semitones below the tonic relative to A4, a third 3 (minor) or 4
    // (major) semitones above it, and a fifth 7 above it; with A4 at 440 and tonic 21 the root is
    // 440 Hz.
    const double frequencies[] { a4 * std::pow (2.0, (t - 21.0) / 12.0),
                                 a4 * std::pow (2.0, (t - (key.minor ? 18.0 : 17.0)) / 12.0),
                                 a4 * std::pow (2.0, (t - 14.0) / 12.0) };

    auto chord = std::make_shared<recording::AudioClip>();
    chord->sampleRate = rate;
    chord->name = keyName (key);
    chord->audio.setSize (1, n);
    auto* out = chord->audio.getWritePointer (0);
    for (int i = 0; i < n; ++i)
    {
        // A linear fade-in over 1080 samples (45 ms) and a fade-out over the last 5280 samples
        // (0.22 s), with full level between.
        const double envelope = std::min ({ i / 1080.0, 1.0, (n - 1 - i) / 5280.0 });
        double sum = 0.0;
        for (const double f : frequencies)
            sum += std::sin (juce::MathConstants<double>::twoPi * f * i / rate);
        // Three sines at 0.055 each keep the peak at or below 0.165.
        out[i] = static_cast<float> (0.055 * envelope * sum);
    }
    return chord;
}

void FileStudio::chooseBackingFile() { chooseAudioFile ("Choose backing audio", &FileStudio::analyseBackingFile); }

void FileStudio::analyseBackingFile (const juce::File& file)
{
    if (jobActive || processor.takeRecorder.busy())
        return;

    // The previous key is cleared and its tools are disabled so a stale result cannot be played or
    // applied while the new analysis runs.
    backingKey = {};
    playTonic.setEnabled (false);
    applyKey.setEnabled (false);
    keyResult.setText ("Analyzing " + file.getFileName() + "...", juce::dontSendNotification);

    // The tuning is read on the message thread and handed to the job by value.
    const double a4 = processor.getInterfaceState()[tuningA4];
    startJob ([&w = worker, file, a4, open = openBackingReader] { analyseBacking (w, file, a4, open); }, true);
    // startJob drops the job while another is active or awaiting hand-back, and `jobActive` then
    // stays false.
    if (! jobActive)
        keyResult.setText ("Could not start backing-track analysis.", juce::dontSendNotification);
}

void FileStudio::auditionBackingKey()
{
    if (! backingKey.valid || jobActive)
        return;
    if (processor.takeRecorder.busy() || processor.filePlayer.state.load (std::memory_order_acquire) != 0
        || processor.multiPersonActive.load())
    {
        setStatus ("Stop recording, file playback or the live scene before auditioning.");
        return;
    }
    // The negated comparison also refuses a NaN rate.
    if (! (processor.hostSampleRate.load() > 0.0))
    {
        setStatus ("Start the host audio engine to hear the reference chord.");
        return;
    }

    // The tuning as it is now, not as it was when the key was found.
    const auto chord = referenceChord (backingKey, processor.getInterfaceState()[tuningA4]);
    setStatus (processor.filePlayer.play (chord, { 0, chord->audio.getNumSamples() }, false, false)
                   ? "Playing reference chord: " + keyName (backingKey)
                   : juce::String ("Could not start reference chord playback."));
}

void FileStudio::applyBackingKey()
{
    if (! backingKey.valid || jobActive || processor.takeRecorder.busy())
        return;
    // Only the root and scale are changed; every other value of the state is written back as it
    // was, with a minor key stored as 0 and a major key as 1.
    auto state = processor.getInterfaceState();
    state.set (pitchRoot, static_cast<float> (backingKey.tonic));
    state.set (pitchScale, backingKey.minor ? 0.0f : 1.0f);
    processor.setInterfaceState (state);
    setStatus ("Applied " + keyName (backingKey) + " to Pitch & Scale.");
}
} // namespace talvery::ui
