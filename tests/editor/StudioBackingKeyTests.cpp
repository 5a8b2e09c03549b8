// The file studio's backing-track key: the analysis job and its messages, its
// cancel, the reference chord handed to the file player, and "Apply key".
#include "editor/StudioFixture.h"
#include "recording/ClipFixtures.h"
#include "studio/FileStudioParts.h"
#include "support/FailingCalls.h"

#include <random>
#include <regex>

namespace talvery::test
{
namespace
{
// Equal temperament with note 69 at 440 Hz: note 57 gives 220 Hz and note 60 about 261.63 Hz.
double midiHz (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }

// Chords of four-harmonic tones, each held for 1.5 s, mono at 22050 Hz.
juce::File progression (const juce::File& file, const std::vector<std::vector<int>>& chords, double rate = 22050.0)
{
    // 1.5 s of samples per chord, 33075 at 22050 Hz.
    const int per = static_cast<int> (1.5 * rate);
    juce::AudioBuffer<float> audio (1, per * static_cast<int> (chords.size()));
    for (std::size_t c = 0; c < chords.size(); ++c)
        for (int i = 0; i < per; ++i)
        {
            double v = 0.0;
            for (const int note : chords[c])
                for (int k = 1; k <= 4; ++k)
                    v += std::sin (juce::MathConstants<double>::twoPi * midiHz (note) * k * i / rate) / k;
            // Three notes of four harmonics sum to at most 3 × (1 + 1/2 + 1/3 + 1/4) = 6.25, so
            // 0.08 keeps the peak at or below 0.5.
            audio.setSample (0, static_cast<int> (c) * per + i, static_cast<float> (0.08 * v));
        }
    return writeWav (file, audio, rate);
}

// An A minor cadence (i - iv - V - i), `times` over.
std::vector<std::vector<int>> aMinorCadences (int times)
{
    std::vector<std::vector<int>> chords;
    for (int i = 0; i < times; ++i)
        chords.insert (chords.end(), { { 57, 60, 64 }, { 62, 65, 69 }, { 64, 68, 71 }, { 57, 60, 64 } });
    return chords;
}

// The result line of a finished analysis that found A minor in `fileName`.
bool saysAMinor (const juce::String& line, const char* fileName)
{
    // Dots are escaped so the name matches literally; other regex characters are not, so callers
    // pass plain file names.
    const auto escaped = juce::String (fileName).replace (".", "\\.");
    // The confidence may be any one to three digits, since its exact value depends on the
    // analysis.
    return std::regex_match (line.toStdString(), std::regex (("A minor  \\|  Confidence [0-9]{1,3}%  \\|  " + escaped).toStdString()));
}

juce::File noise (const juce::File& file)
{
    // The fixed seed makes the noise file the same on every run.
    std::mt19937 random (7);
    std::uniform_real_distribution<float> level (-0.5f, 0.5f);
    // Four seconds of stereo at 44.1 kHz, levels between -0.5 and 0.5.
    juce::AudioBuffer<float> audio (2, 44100 * 4);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (c, i, level (random));
    return writeWav (file, audio, 44100.0);
}

// A mono 44.1 kHz reader of 10 s whose reads fail, or, with a `release`
// condition, wait for it and then deliver silence.
class SeamReader : public juce::AudioFormatReader
{
public:
    // The reader has no input stream; its fields are set by hand so it reports a 10 s (441000
    // samples at 44.1 kHz) mono float file.
    explicit SeamReader (std::function<bool()> releaseCondition = {})
        : juce::AudioFormatReader (nullptr, "seam"), release (std::move (releaseCondition))
    {
        sampleRate = 44100.0;
        numChannels = 1;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        lengthInSamples = 441000;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer, juce::int64,
                      int numSamples) override
    {
        // Without a release condition every read fails, which the analysis reports as a decode
        // failure.
        if (! release)
            return false;
        // Polls the condition every millisecond on the reading thread, so a test can keep the job
        // running until it cancels.
        while (! release())
            juce::Thread::sleep (1);
        // Then zeros are written for each requested channel, skipping null destinations.
        for (int c = 0; c < numDestChannels; ++c)
            if (destChannels[c] != nullptr)
                std::fill_n (destChannels[c] + startOffsetInDestBuffer, numSamples, 0);
        return true;
    }

private:
    std::function<bool()> release;
};

void useSeam (StudioPage& s, std::function<bool()> release = {})
{
    // Replaces the page's reader factory so any file, even one not on disk, is read through
    // SeamReader.
    s.page->openBackingReader = [release] (const juce::File&) {
        return std::unique_ptr<juce::AudioFormatReader> (std::make_unique<SeamReader> (release));
    };
}

TEST (StudioBackingKey, AC_MajorProgressionIsFoundAndEnablesTheKeyButtons)
{
    StudioPage s;
    s.page->showPage (ui::FileStudio::Page::files);
    EXPECT_EQ (s.page->keyResult.getText(), "Choose a backing track to estimate its key.");
    // C major I - IV - V - I: C E G, F A C, G B D, C E G.
    const auto file = progression (s.folder.child ("cadence.wav"), { { 60, 64, 67 }, { 65, 69, 72 }, { 67, 71, 74 }, { 60, 64, 67 } });

    // The job starts at once and shows its progress line; finishJob runs it to the end.
    s.page->analyseBackingFile (file);
    EXPECT_EQ (s.page->keyResult.getText(), "Analyzing cadence.wav...");
    s.finishJob();

    const auto text = s.page->keyResult.getText().toStdString();
    EXPECT_TRUE (std::regex_match (text, std::regex ("C major  \\|  Confidence [0-9]{1,3}%  \\|  cadence\\.wav"))) << text;
    // The tonic counts semitones from C, so C is 0 and A is 9.
    EXPECT_TRUE (s.page->backingKey.valid);
    EXPECT_EQ (s.page->backingKey.tonic, 0);
    EXPECT_FALSE (s.page->backingKey.minor);
    // A found key writes nothing to the status line and loads no clip into the document.
    EXPECT_TRUE (s.page->status.getText().isEmpty());
    EXPECT_EQ (s.document().clip, nullptr);
    // Apply key is enabled on a timer tick, not when the result arrives.
    s.page->timerCallback();
    EXPECT_TRUE (s.page->applyKey.isEnabled());

    // A new analysis clears the key at once.
    useSeam (s, [] { return true; });
    s.page->analyseBackingFile (file);
    EXPECT_FALSE (s.page->backingKey.valid);
    EXPECT_FALSE (s.page->applyKey.isEnabled());
    EXPECT_FALSE (s.page->playTonic.isEnabled());
    s.finishJob();
}

TEST (StudioBackingKey, AnMp3BackingTrackIsRead)
{
    StudioPage s;
    const auto wav = progression (s.folder.child ("cadence.wav"), aMinorCadences (1));
    juce::String error;
    const auto source = recording::load (wav, error, {}, 0);
    ASSERT_NE (source, nullptr) << error;
    const auto mp3 = s.folder.child ("cadence.mp3");
    // A 64 kbit/s MP3 made from the A minor cadence, so the key must survive lossy encoding and
    // decoding.
    ASSERT_TRUE (recording::testing::encodeMp3 (mp3, source->audio, 22050.0, { "-b", "64" }));

    s.page->analyseBackingFile (mp3);
    s.finishJob();
    EXPECT_TRUE (saysAMinor (s.page->keyResult.getText(), "cadence.mp3")) << s.page->keyResult.getText();
    EXPECT_TRUE (s.page->backingKey.valid);
}

TEST (StudioBackingKey, FilesItCannotReadOrDecideOnSayWhy)
{
    StudioPage s;
    // One second of silence at the given channel count and rate.
    const auto wavOf = [&s] (const char* name, int channels, double rate) {
        juce::AudioBuffer<float> audio (channels, static_cast<int> (rate));
        audio.clear();
        return writeWav (s.folder.child (name), audio, rate);
    };
    const auto text = s.folder.child ("text.wav");
    text.replaceWithText ("not audio");

    // Three channels, a 4 kHz rate and a text file all get this same message.
    const juce::String unreadable = "Choose readable mono or stereo audio at 8-192 kHz.";
    const struct
    {
        juce::File file;
        juce::String message;
    } cases[] {
        { wavOf ("three.wav", 3, 44100.0), unreadable },
        { wavOf ("slow.wav", 1, 4000.0), unreadable },
        { text, unreadable },
        { noise (s.folder.child ("noise.wav")), "No clear major or minor key in noise.wav." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        // valid is set first so each case shows that a failed analysis clears it.
        s.page->backingKey.valid = true;
        s.page->analyseBackingFile (c.file);
        s.finishJob();
        EXPECT_EQ (s.page->keyResult.getText(), c.message);
        EXPECT_FALSE (s.page->backingKey.valid);
    }

    // JUCE's readers fill a cut file with silence and report success; a read
    // that does fail has its own sentence.
    useSeam (s);
    // any.wav does not exist on disk; the seam reader serves it and fails every read.
    s.page->analyseBackingFile (s.folder.child ("any.wav"));
    s.finishJob();
    EXPECT_EQ (s.page->keyResult.getText(), "Could not decode the backing track.");
    EXPECT_FALSE (s.page->backingKey.valid);
}

// A FLAC cut short (its header still claims the whole length) has the key of
// what it holds. Over 4 minutes the analysis's blocks lie apart, so a block
// may be read first past the cut (silence, and libsndfile's FLAC handle then
// fails every seek), and those before it must still decode: cut at several
// places, some cuts fall between two blocks.
TEST (StudioBackingKey, ACutFlacHasTheKeyOfWhatItHolds)
{
    constexpr double rate = 11025.0;
    StudioPage s;
    // 40 cadences of four chords at 1.5 s each last 240 s, the four minutes the comment above
    // needs.
    const auto wav = progression (s.folder.child ("cadence.wav"), aMinorCadences (40), rate);
    juce::String error;
    const auto source = recording::load (wav, error, {}, 0);
    ASSERT_NE (source, nullptr) << error;
    juce::FlacAudioFormat flac;
    const auto whole = s.folder.child ("whole.flac");
    // Written as 16-bit FLAC; its bytes are then cut at each percentage below.
    recording::testing::writeAudioFile (flac, whole, source->audio, rate, 16);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (whole.loadFileAsData (bytes));

    for (const int percent : { 40, 47, 55, 62, 70 })
    {
        SCOPED_TRACE (percent);
        const auto cut = s.folder.child ("cut.flac");
        // Keeps only the first percent of the bytes; the header still claims the whole length.
        ASSERT_TRUE (cut.replaceWithData (bytes.getData(), bytes.getSize() * static_cast<size_t> (percent) / 100));
        s.page->analyseBackingFile (cut);
        s.finishJob();
        EXPECT_TRUE (saysAMinor (s.page->keyResult.getText(), "cut.flac")) << s.page->keyResult.getText();
        EXPECT_TRUE (s.page->backingKey.valid);
    }
}

// A file whose reads fail part-way (EIO) is a failed read, not a shorter file,
// nor, where the open meets the error (an IMA ADPCM file's last block is read
// as it opens), a file that is not audio.
TEST (StudioBackingKey, AReadErrorPartWayIsACouldNotDecode)
{
    StudioPage s;
    const auto wav = progression (s.folder.child ("failing.wav"), aMinorCadences (4));
    const auto ima = s.folder.child ("failing-ima.wav");
    {
        juce::String error;
        const auto source = recording::load (wav, error, {}, 0);
        ASSERT_NE (source, nullptr) << error;
        // The IMA ADPCM copy is made from the same audio by the sndfile-convert tool.
        ASSERT_TRUE (recording::testing::encodeWith ({ "sndfile-convert", "-ima-adpcm" }, ima, source->audio, 22050.0));
    }
    for (const auto& file : { wav, ima })
    {
        SCOPED_TRACE (file.getFileName());
        // Reads of this file fail from its middle byte onward; failures() then proves the fault
        // was reached.
        test::FailingCall failing (test::Call::read, file, { .fromByte = file.getSize() / 2 });
        s.page->analyseBackingFile (file);
        s.finishJob();
        EXPECT_EQ (s.page->keyResult.getText(), "Could not decode the backing track.");
        EXPECT_FALSE (s.page->backingKey.valid);
        EXPECT_GT (failing.failures(), 0);
    }
}

TEST (StudioBackingKey, TheResultLineFollowsItsPrecedenceAndRoundsTheConfidence)
{
    // Brace order as these cases read: tonic, minor, confidence, valid, so 9 with minor true is A
    // minor.
    const dsp::BackingKey aMinor { 9, true, 0.735f, true };
    const dsp::BackingKey none;
    // Precedence: a cancel wins over everything, then a failed read, then no key, then the key
    // line.
    const struct
    {
        dsp::BackingKey key;
        bool cancelled, readFailed;
        const char* text;
    } cases[] {
        { aMinor, false, false, "A minor  |  Confidence 74%  |  bed.wav" },
        { { 1, false, 0.004f, true }, false, false, "C# major  |  Confidence 0%  |  bed.wav" },
        { { 11, false, 1.0f, true }, false, false, "B major  |  Confidence 100%  |  bed.wav" },
        { none, false, false, "No clear major or minor key in bed.wav." },
        { none, false, true, "Could not decode the backing track." },
        { none, true, true, "Backing-track analysis cancelled." },
        { aMinor, true, false, "Backing-track analysis cancelled." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ui::keyAnalysisText (c.key, c.cancelled, c.readFailed, "bed.wav"), c.text);
}

TEST (StudioBackingKey, ACancelDiscardsTheKeyEvenWhenItArrivesAfterTheJobEnded)
{
    StudioPage s;
    s.window.prepare();
    s.document().clip = clipOf (4800);
    s.document().selection = { 0, 4800 };
    s.document().loopAudition = true;
    // A looping audition is playing first so the test can show the analysis leaves it running.
    ASSERT_TRUE (s.processor.filePlayer.play (s.document().clip, s.document().selection, true, true));

    auto& worker = s.page->worker;
    // Each read waits until the worker is asked to exit, so the job stays active until Cancel.
    useSeam (s, [&worker] { return worker.threadShouldExit(); });
    s.page->analyseBackingFile (s.folder.child ("first.wav"));
    ASSERT_TRUE (s.page->isJobActive());
    // The loop audition goes on during a key analysis.
    EXPECT_NE (s.processor.filePlayer.state.load(), 0);
    EXPECT_FALSE (s.processor.filePlayer.fadeOutRequested.load());

    // A second analysis while one runs does nothing.
    s.page->analyseBackingFile (s.folder.child ("second.wav"));
    EXPECT_EQ (s.page->keyResult.getText(), "Analyzing first.wav...");

    // Cancel asks the worker to exit, the held read then returns, and the job ends reporting a
    // cancel.
    click (s.page->cancel);
    s.finishJob();
    EXPECT_EQ (s.page->keyResult.getText(), "Backing-track analysis cancelled.");
    EXPECT_FALSE (s.page->backingKey.valid);
    // The cancel does not fade the audition either; it is stopped here by hand.
    EXPECT_FALSE (s.processor.filePlayer.fadeOutRequested.load());
    s.processor.filePlayer.stop (true);

    // Finished with a key, cancelled before the tick that hands it back.
    s.page->openBackingReader = nullptr;
    s.page->analyseBackingFile (progression (s.folder.child ("late.wav"), { { 60, 64, 67 }, { 65, 69, 72 }, { 67, 71, 74 } }));
    // The worker has finished with a key and its thread is gone, but no timer tick has collected
    // the result yet.
    ASSERT_TRUE (waitFor ([&worker] { return worker.done.load() && ! worker.isThreadRunning(); }));
    EXPECT_TRUE (worker.key.valid);
    // An exit signal sent after the thread ended still makes the tick report a cancel and drop the
    // key.
    worker.signalThreadShouldExit();
    s.page->timerCallback();
    EXPECT_EQ (s.page->keyResult.getText(), "Backing-track analysis cancelled.");
    EXPECT_FALSE (s.page->backingKey.valid);
}

// The frequencies of the three strongest local maxima of the Hann-windowed
// spectrum between `from` and `to` Hz, found on a 0.05 Hz grid, in rising order.
std::vector<double> threePeaks (const recording::AudioClip& clip, double from, double to)
{
    const int n = clip.audio.getNumSamples();
    const float* x = clip.audio.getReadPointer (0);
    std::vector<double> windowed (static_cast<std::size_t> (n));
    // A Hann window lowers spectral leakage so neighbouring notes do not raise false maxima.
    for (int i = 0; i < n; ++i)
        windowed[static_cast<std::size_t> (i)] =
            x[i] * (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (n - 1)));

    std::vector<std::pair<double, double>> spectrum; // (frequency, power)
    // 0.05 Hz steps; for the C major case, 110.81 to 216 Hz, that is about 2100 frequencies.
    for (double f = from; f <= to; f += 0.05)
    {
        // Goertzel.
        const double k = 2.0 * std::cos (juce::MathConstants<double>::twoPi * f / clip.sampleRate);
        double s1 = 0.0, s2 = 0.0;
        for (const double v : windowed)
        {
            const double s0 = v + k * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        spectrum.emplace_back (f, s1 * s1 + s2 * s2 - k * s1 * s2);
    }
    std::vector<std::pair<double, double>> maxima; // (power, frequency)
    // A strict rise on the left and a non-strict fall on the right, so a flat top counts once, at
    // its first point.
    for (std::size_t i = 1; i + 1 < spectrum.size(); ++i)
        if (spectrum[i].second > spectrum[i - 1].second && spectrum[i].second >= spectrum[i + 1].second)
            maxima.emplace_back (spectrum[i].second, spectrum[i].first);
    // Sorting in reverse puts the strongest maxima first.
    std::sort (maxima.rbegin(), maxima.rend());
    std::vector<double> peaks;
    for (std::size_t i = 0; i < std::min<std::size_t> (3, maxima.size()); ++i)
        peaks.push_back (maxima[i].second);
    // The three kept peaks are returned in rising frequency, so they line up with root, third and
    // fifth.
    std::sort (peaks.begin(), peaks.end());
    return peaks;
}

TEST (StudioBackingKey, TheReferenceChordIsTheKeysTriadAtTheTuningOfThatMoment)
{
    StudioPage s;
    s.window.prepare();

    const struct
    {
        dsp::BackingKey key;
        float a4;
        double root, third, fifth;
        const char* status;
    } cases[] {
        { { 0, false, 0.9f, true }, 440.0f, 130.81, 164.81, 196.00, "Playing reference chord: C major" },
        // Tuned after the analysis: the next chord follows.
        { { 0, false, 0.9f, true }, 432.0f, 128.43, 161.82, 192.43, "Playing reference chord: C major" },
        // Minor lowers the third; the root stays between C3 and B3.
        { { 9, true, 0.9f, true }, 440.0f, 220.00, 261.63, 329.63, "Playing reference chord: A minor" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.status);
        auto state = s.processor.getInterfaceState();
        state.set (ui::tuningA4, c.a4);
        s.processor.setInterfaceState (state);
        s.page->backingKey = c.key;

        s.page->timerCallback(); // enables "Play tonic chord"
        click (s.page->playTonic);
        EXPECT_EQ (s.page->status.getText(), c.status);
        const auto chord = s.processor.filePlayer.clip;
        ASSERT_NE (chord, nullptr);
        // 28800 samples at 24 kHz is 1.2 s of mono, played dry and once.
        EXPECT_EQ (chord->sampleRate, 24000.0);
        EXPECT_EQ (chord->audio.getNumChannels(), 1);
        EXPECT_EQ (chord->audio.getNumSamples(), 28800);
        EXPECT_FALSE (s.processor.filePlayer.throughEffects);
        EXPECT_FALSE (s.processor.filePlayer.loop);
        // The chord starts and ends at exactly zero, and its peak stays within 0.165.
        EXPECT_EQ (chord->audio.getSample (0, 0), 0.0f);
        EXPECT_EQ (chord->audio.getSample (0, 28799), 0.0f);
        EXPECT_LE (chord->audio.getMagnitude (0, 0, 28800), 0.165f);

        // The search spans 20 Hz either side of the triad, 200 to 349.63 Hz for A minor.
        const auto peaks = threePeaks (*chord, c.root - 20.0, c.fifth + 20.0);
        ASSERT_EQ (peaks.size(), 3u);
        EXPECT_NEAR (peaks[0], c.root, 1.0);
        EXPECT_NEAR (peaks[1], c.third, 1.0);
        EXPECT_NEAR (peaks[2], c.fifth, 1.0);
        s.processor.filePlayer.stop (true);
    }
}

TEST (StudioBackingKey, TheChordIsRefusedWhileSomethingElsePlaysOrTheEngineIsStopped)
{
    StudioPage s;
    s.page->backingKey = { 0, false, 0.9f, true };
    const juce::String busy = "Stop recording, file playback or the live scene before auditioning.";

    // Before prepare() the engine is not running, so the chord is refused with its own message.
    s.page->auditionBackingKey();
    EXPECT_EQ (s.page->status.getText(), "Start the host audio engine to hear the reference chord.");

    s.window.prepare();
    // Multi-person, file playback and a take recording each block the chord with the same busy
    // message.
    s.processor.multiPersonActive = true;
    s.page->auditionBackingKey();
    EXPECT_EQ (s.page->status.getText(), busy);
    EXPECT_EQ (s.processor.filePlayer.state.load(), 0);
    s.processor.multiPersonActive = false;

    ASSERT_TRUE (s.processor.filePlayer.play (clipOf (4800), { 0, 4800 }, false, false));
    s.page->auditionBackingKey();
    EXPECT_EQ (s.page->status.getText(), busy);
    s.processor.filePlayer.stop (true);

    ASSERT_TRUE (s.processor.takeRecorder.start (s.folder.child ("Take-x"), 48000.0, 2, 0, {}).wasOk());
    s.page->auditionBackingKey();
    EXPECT_EQ (s.page->status.getText(), busy);
    s.processor.takeRecorder.stop();
    // The recorder must be idle before the last part starts.
    ASSERT_TRUE (waitFor ([&s] { return ! s.processor.takeRecorder.busy(); }));

    // Without a key nothing happens.
    s.page->backingKey = {};
    // With no valid key the chord is not played at all.
    s.page->auditionBackingKey();
    EXPECT_EQ (s.processor.filePlayer.state.load(), 0);
}

TEST (StudioBackingKey, ApplyKeyWritesRootAndScale)
{
    StudioPage s;
    const struct
    {
        dsp::BackingKey key;
        float root, scale;
        const char* status;
    } cases[] {
        { { 9, true, 0.8f, true }, 9.0f, 0.0f, "Applied A minor to Pitch & Scale." },
        { { 1, false, 0.8f, true }, 1.0f, 1.0f, "Applied C# major to Pitch & Scale." },
    };
    for (const auto& c : cases)
    {
        s.page->backingKey = c.key;
        s.page->timerCallback(); // enables "Apply key"
        click (s.page->applyKey);
        const auto state = s.processor.getInterfaceState();
        EXPECT_EQ (state[ui::pitchRoot], c.root);
        EXPECT_EQ (state[ui::pitchScale], c.scale);
        EXPECT_EQ (s.page->status.getText(), c.status);
    }

    // Not without a key.
    s.page->backingKey = {};
    // The button is forced on so the click reaches its handler; with no key, pitchRoot stays 1
    // from the C sharp case.
    s.page->applyKey.setEnabled (true);
    click (s.page->applyKey);
    EXPECT_EQ (s.processor.getInterfaceState()[ui::pitchRoot], 1.0f);
}
} // namespace
} // namespace talvery::test
