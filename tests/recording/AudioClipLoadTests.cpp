/*
 * Tests for load, which decodes an audio file into a clip holding its samples, rate, file name
 * without extension and an overview of at most 2048 min/max pairs. Refusals come back as a null
 * clip with a message in the error string: files outside the editor limits, files with non-finite
 * samples and unreadable files. load polls a cancel callback once on entry and once before each
 * decoded block. A nonzero maxSeconds cuts the decode and leaves the overview empty. The helpers
 * build a reference overview by brute force and a sparse WAV at the decoded-size limit.
 */
#include "recording/AudioClip.h"

#include "ClipFixtures.h"
#include "HostileAudio.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <limits>

namespace talvery::recording
{
namespace
{
using namespace talvery::recording::testing;

// The single message for every refusal on rate, channel count, zero length or decoded size.
const juce::String limitsMessage = "Editor accepts mono/stereo, 8-192 kHz, up to 256 MiB decoded per clip.";

struct LoadResult
{
    std::shared_ptr<AudioClip> clip;
    juce::String error;
    int polls = 0;
};

// The callback counts its polls and cancels on poll number cancelOnPoll; the default 0 never
// matches because counting starts at 1. The preset error text shows whether load clears or
// overwrites it.
LoadResult loadFile (const juce::File& file, int maxSeconds = 0, int cancelOnPoll = 0)
{
    LoadResult result;
    result.error = "stale text from an earlier call";
    result.clip = load (file, result.error, [&] { return ++result.polls == cancelOnPoll; }, maxSeconds);
    return result;
}

// The overview by its definition, one sample at a time.
std::vector<std::pair<float, float>> bruteForceOverview (const juce::AudioBuffer<float>& audio)
{
    const std::int64_t length = audio.getNumSamples();
    // Bucket i covers samples [i*length/n, (i+1)*length/n), so 50001 samples over 2048 buckets
    // gives buckets of 24 or 25. The products use 64 bits because 33554432 * 2048 overflows int.
    const auto n = std::min<std::int64_t> (length, 2048);
    // Pairs start at (0, 0), so each one spans zero whatever its samples.
    std::vector<std::pair<float, float>> pairs (static_cast<size_t> (n), { 0.0f, 0.0f });
    for (std::int64_t i = 0; i < n; ++i)
        for (auto s = i * length / n; s < (i + 1) * length / n; ++s)
            for (int c = 0; c < audio.getNumChannels(); ++c)
            {
                const float x = audio.getSample (c, static_cast<int> (s));
                pairs[static_cast<size_t> (i)].first = std::min (pairs[static_cast<size_t> (i)].first, x);
                pairs[static_cast<size_t> (i)].second = std::max (pairs[static_cast<size_t> (i)].second, x);
            }
    return pairs;
}

TEST (AudioClipLoad, StereoWavKeepsRateLengthAndNameAndGetsAFullOverview)
{
    TempFolder temp;
    const auto file = temp.file ("Line 04 take.wav");
    auto audio = testAudio (2, 50001);
    // Channel 0 is scaled to a quarter, so the overview must take its extremes over both channels.
    audio.applyGain (0, 0, 50001, 0.25f); // the two channels differ in level
    writeWav (file, audio, 44100.0, 24);

    const auto result = loadFile (file);
    ASSERT_NE (result.clip, nullptr) << result.error;
    EXPECT_TRUE (result.error.isEmpty());
    const auto& clip = *result.clip;
    EXPECT_EQ (clip.sampleRate, 44100.0);
    EXPECT_EQ (clip.audio.getNumChannels(), 2);
    EXPECT_EQ (clip.audio.getNumSamples(), 50001);
    // Only the extension is dropped; the spaces stay.
    EXPECT_EQ (clip.name, "Line 04 take");
    ASSERT_EQ (clip.overview.size(), 2048u);
    // Buckets of 24 and 25 samples; every pair straddles zero and matches
    // the definition over both channels.
    EXPECT_EQ (clip.overview, bruteForceOverview (clip.audio));
    for (const auto& [low, high] : clip.overview)
        EXPECT_TRUE (low <= 0.0f && 0.0f <= high);
}

TEST (AudioClipLoad, ShortFileGetsOnePairPerSample)
{
    TempFolder temp;
    const auto file = temp.file ("short.wav");
    auto audio = testAudio (1, 100);
    // A zero sample must give the pair (0, 0).
    audio.setSample (0, 7, 0.0f);
    writeWav (file, audio, 48000.0, 16);

    const auto result = loadFile (file);
    ASSERT_NE (result.clip, nullptr) << result.error;
    // 100 samples is fewer than 2048, so each pair covers one sample.
    ASSERT_EQ (result.clip->overview.size(), 100u);
    for (int i = 0; i < 100; ++i)
    {
        const float x = result.clip->audio.getSample (0, i);
        EXPECT_EQ (result.clip->overview[static_cast<size_t> (i)], std::make_pair (std::min (x, 0.0f), std::max (x, 0.0f))) << i;
    }
}

TEST (AudioClipLoad, WavFlacAndAiffOfOneAudioLoadEqual)
{
    TempFolder temp;
    const auto audio = testAudio (2, 40000, 0.9f);
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    juce::AiffAudioFormat aiff;
    writeAudioFile (wav, temp.file ("voice.wav"), audio, 48000.0, 16);
    writeAudioFile (flac, temp.file ("voice.flac"), audio, 48000.0, 16);
    writeAudioFile (aiff, temp.file ("voice.aiff"), audio, 48000.0, 16);

    // The WAV decode is the reference. FLAC and AIFF files of the same 16-bit audio must decode
    // bit-for-bit equal, overview included.
    const auto reference = loadFile (temp.file ("voice.wav"));
    ASSERT_NE (reference.clip, nullptr) << reference.error;
    for (const auto* name : { "voice.flac", "voice.aiff" })
    {
        const auto other = loadFile (temp.file (name));
        ASSERT_NE (other.clip, nullptr) << name << ": " << other.error;
        EXPECT_EQ (other.clip->name, "voice");
        EXPECT_EQ (other.clip->sampleRate, 48000.0);
        ASSERT_EQ (other.clip->audio.getNumSamples(), 40000) << name;
        ASSERT_EQ (other.clip->audio.getNumChannels(), 2) << name;
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (0, std::memcmp (other.clip->audio.getReadPointer (c), reference.clip->audio.getReadPointer (c),
                                       sizeof (float) * 40000))
                << name << " channel " << c;
        EXPECT_EQ (other.clip->overview, reference.clip->overview) << name;
    }
}

TEST (AudioClipLoad, OggVorbisLoads)
{
    TempFolder temp;
    const auto file = temp.file ("bark.ogg");
    juce::OggVorbisAudioFormat ogg;
    writeAudioFile (ogg, file, testAudio (2, 48000, 0.5f), 48000.0, 16);
    const auto result = loadFile (file);
    ASSERT_NE (result.clip, nullptr) << result.error;
    EXPECT_EQ (result.clip->name, "bark");
    EXPECT_EQ (result.clip->sampleRate, 48000.0);
    EXPECT_EQ (result.clip->audio.getNumChannels(), 2);
    // For Vorbis only an approximate length is checked, and the magnitude check shows that audio,
    // not silence, was decoded.
    EXPECT_NEAR (result.clip->audio.getNumSamples(), 48000, 2048);
    EXPECT_GT (result.clip->audio.getMagnitude (0, result.clip->audio.getNumSamples()), 0.1f);
}

TEST (AudioClipLoad, FormatsOutsideTheEditorLimitsAreRefused)
{
    struct Case
    {
        const char* what;
        double rate;
        int channels;
        int samples;
        juce::String error;
    };
    // The rate bounds 8000 and 192000 are inclusive; one hertz past either is refused, as are
    // three channels and an empty file.
    const Case cases[] = {
        { "7999 Hz", 7999.0, 1, 100, limitsMessage },
        { "8000 Hz", 8000.0, 1, 100, {} },
        { "192000 Hz", 192000.0, 2, 100, {} },
        { "192001 Hz", 192001.0, 1, 100, limitsMessage },
        { "three channels", 48000.0, 3, 100, limitsMessage },
        { "zero length", 48000.0, 2, 0, limitsMessage },
    };
    TempFolder temp;
    for (const auto& c : cases)
    {
        const auto file = temp.file (juce::String (c.what) + ".wav");
        writeWav (file, testAudio (c.channels, c.samples), c.rate);
        const auto result = loadFile (file);
        EXPECT_EQ (result.error, c.error) << c.what;
        // A null clip goes with a non-empty error, and an accepted file leaves the error empty.
        EXPECT_EQ (result.clip == nullptr, c.error.isNotEmpty()) << c.what;
    }
}

TEST (AudioClipLoad, TextFileIsUnreadable)
{
    TempFolder temp;
    const auto file = temp.file ("notes.wav");
    ASSERT_TRUE (file.replaceWithText ("Line 1: hello there\nLine 2: general\n"));
    const auto result = loadFile (file);
    EXPECT_EQ (result.clip, nullptr);
    EXPECT_EQ (result.error, "Unsupported or unreadable audio file.");
    // A missing file gets the same message as an unreadable one.
    EXPECT_EQ (loadFile (temp.file ("missing.wav")).error, "Unsupported or unreadable audio file.");
}

TEST (AudioClipLoad, NonFiniteSampleInAnyBlockOrChannelIsRefused)
{
    struct Case
    {
        int channel;
        int index;
        float value;
    };
    const Case cases[] = {
        { 0, 0, std::numeric_limits<float>::quiet_NaN() },
        { 1, 40000, std::numeric_limits<float>::infinity() }, // third block, second channel
        { 0, 49999, -std::numeric_limits<float>::infinity() }, // last sample
    };
    TempFolder temp;
    for (const auto& c : cases)
    {
        auto audio = testAudio (2, 50000);
        audio.setSample (c.channel, c.index, c.value);
        const auto file = temp.file ("float.wav");
        file.deleteFile();
        // A 32-bit WAV stores floats, so NaN and infinities reach the decoder unchanged.
        writeWav (file, audio, 48000.0, 32);
        const auto result = loadFile (file);
        EXPECT_EQ (result.clip, nullptr) << c.index;
        EXPECT_EQ (result.error, "Audio contains non-finite samples.") << c.index;
    }
}

TEST (AudioClipLoad, MaxSecondsCutsTheClipAndSkipsTheOverview)
{
    TempFolder temp;
    const auto file = temp.file ("minute.wav");
    juce::AudioBuffer<float> audio (1, 60 * 48000);
    audio.clear();
    // 30 s at 48 kHz is 1440000 samples, so index 1439999 is kept and 1440000 is cut.
    audio.setSample (0, 1439999, 0.5f); // the last sample kept
    audio.setSample (0, 1440000, -0.5f);
    writeWav (file, audio, 48000.0, 16);

    const auto cut = loadFile (file, 30);
    ASSERT_NE (cut.clip, nullptr) << cut.error;
    EXPECT_EQ (cut.clip->audio.getNumSamples(), 1440000);
    EXPECT_EQ (cut.clip->audio.getSample (0, 1439999), 0.5f);
    EXPECT_TRUE (cut.clip->overview.empty());

    // A limit longer than the file loads all of it, yet the overview is still skipped.
    const auto longer = loadFile (file, 90);
    ASSERT_NE (longer.clip, nullptr) << longer.error;
    EXPECT_EQ (longer.clip->audio.getNumSamples(), 60 * 48000);
    EXPECT_TRUE (longer.clip->overview.empty());
}

TEST (AudioClipLoad, CancelIsPolledAtEntryAndBeforeEveryBlock)
{
    TempFolder temp;
    const auto file = temp.file ("three-blocks.wav");
    // 3 * 16384 + 1 frames take four blocks of 16384, the last holding one frame.
    writeWav (file, testAudio (2, 3 * 16384 + 1), 48000.0);

    const auto whole = loadFile (file);
    ASSERT_NE (whole.clip, nullptr);
    EXPECT_EQ (whole.polls, 1 + 4); // entry, then four blocks

    // Poll 1 cancels at entry, 3 before the second block and 5 before the fourth; no poll follows
    // the cancelling one.
    for (int poll : { 1, 3, 5 })
    {
        const auto result = loadFile (file, 0, poll);
        EXPECT_EQ (result.clip, nullptr) << poll;
        EXPECT_EQ (result.error, "Cancelled.") << poll;
        EXPECT_EQ (result.polls, poll);
    }
}

// Stereo 16-bit WAV of `samples` frames whose data is a hole except the last
// frame: a hand-made 44-byte header, so the file costs no disk space.
juce::File sparseStereoWav (const TempFolder& temp, std::int64_t samples, std::int16_t lastLeft)
{
    const auto file = temp.file ("limit-" + juce::String (samples) + ".wav");
    // Four bytes per frame, two channels of 16 bits. The RIFF size counts the 36 header bytes
    // after its own field plus the data.
    const std::uint32_t dataBytes = static_cast<std::uint32_t> (samples * 4);
    juce::MemoryOutputStream header;
    header.write ("RIFF", 4);
    header.writeInt (static_cast<int> (36 + dataBytes));
    header.write ("WAVE", 4);
    hostile::wavFormat (header);
    header.write ("data", 4);
    header.writeInt (static_cast<int> (dataBytes));
    // POSIX calls let ftruncate extend the file with a hole that reads as zeros, so only the
    // header and the last frame are written.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    EXPECT_GE (fd, 0);
    EXPECT_EQ (::write (fd, header.getData(), header.getDataSize()), 44);
    EXPECT_EQ (::ftruncate (fd, 44 + static_cast<off_t> (dataBytes)), 0);
    const std::int16_t frame[2] { lastLeft, 0 };
    // The final frame sits in the last four data bytes: left lastLeft, right 0.
    EXPECT_EQ (::pwrite (fd, frame, sizeof (frame), 44 + static_cast<off_t> (dataBytes) - 4), 4);
    ::close (fd);
    return file;
}

TEST (AudioClipLoad, LargestStereoClipLoadsAndOneMoreSampleIsRefusedFromTheHeader)
{
    TempFolder temp;
    // 2^25 stereo frames of 4-byte floats are 2^25 * 2 * 4 = 256 MiB.
    constexpr std::int64_t limit = 33554432; // 256 MiB of stereo float samples

    const auto over = loadFile (sparseStereoWav (temp, limit + 1, 0));
    EXPECT_EQ (over.clip, nullptr);
    EXPECT_EQ (over.error, limitsMessage);
    // The frame count comes from the header, so the refusal follows the entry poll before any
    // block is decoded.
    EXPECT_EQ (over.polls, 1); // refused before any block is decoded

    // As 16-bit PCM, 16384 decodes to 16384 / 32768 = 0.5.
    const auto atLimit = loadFile (sparseStereoWav (temp, limit, 16384));
    ASSERT_NE (atLimit.clip, nullptr) << atLimit.error;
    EXPECT_EQ (atLimit.clip->audio.getNumSamples(), limit);
    EXPECT_EQ (atLimit.clip->audio.getSample (0, static_cast<int> (limit - 1)), 0.5f);
    // Every bucket but the last holds only zeros from the hole; the last holds the final frame,
    // giving (0, 0.5).
    ASSERT_EQ (atLimit.clip->overview.size(), 2048u);
    for (size_t i = 0; i < 2047; ++i)
        ASSERT_EQ (atLimit.clip->overview[i], std::make_pair (0.0f, 0.0f)) << i;
    EXPECT_EQ (atLimit.clip->overview[2047], std::make_pair (0.0f, 0.5f));
}
} // namespace
} // namespace talvery::recording
