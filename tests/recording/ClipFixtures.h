#pragma once

#include "recording/AudioClip.h"
#include "recording/decoding/AudioReading.h"
#include "support/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace talvery::recording::testing
{
// A fresh folder under the system temp folder, removed with everything in it:
// the shared test folder under the names the recording tests use.
struct TempFolder
{
    juce::File file (const juce::String& name) const { return owned.child (name); }
    juce::StringArray names() const { return owned.listing(); }

    talvery::test::TempFolder owned;
    juce::File folder = owned.get();
};

// Writes `audio` through one of JUCE's writers (`quality`: the writer's
// quality option, FLAC's compression level); the fixtures of the loader.
inline void writeAudioFile (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& audio,
                            double rate, int bits, int quality = 0)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), rate, static_cast<unsigned int> (audio.getNumChannels()), bits, {}, quality));
    ASSERT_NE (writer, nullptr);
    stream.release();
    if (audio.getNumSamples() > 0)
    {
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
    }
}

inline void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits = 16)
{
    juce::WavAudioFormat wav;
    writeAudioFile (wav, file, audio, rate, bits);
}

// Deterministic noise-like audio that exercises every bit of a sample.
inline juce::AudioBuffer<float> testAudio (int channels, int samples, float level = 0.7f)
{
    juce::AudioBuffer<float> audio (channels, samples);
    std::uint32_t state = 0x2545f491u;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            audio.setSample (c, i, level * (static_cast<float> (state >> 8) * (1.0f / 8388608.0f) - 1.0f));
        }
    return audio;
}

// A known signal for lossy coders: on each channel two steady tones under a
// slow swell (so one alignment fits best), peak 0.6, nothing above 3 kHz.
inline juce::AudioBuffer<float> musicAudio (int channels, int samples, double rate)
{
    juce::AudioBuffer<float> audio (channels, samples);
    constexpr double twoPi = 6.283185307179586;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
        {
            const double t = i / rate;
            const double swell = 0.65 + 0.35 * std::sin (twoPi * (0.7 + 0.4 * c) * t);
            const double tones = 0.5 * std::sin (twoPi * (330.0 + 110.0 * c) * t) + 0.4 * std::sin (twoPi * (1250.0 + 850.0 * c) * t + c);
            audio.setSample (c, i, static_cast<float> (0.6 * swell * tones / 0.9));
        }
    return audio;
}

// Writes `audio` as a WAV of `bits` (32: float) beside `output`, runs
// `command` with that source and `output` appended (oggenc: the output
// first), and removes the source: the command-line encoders (lame, opusenc,
// oggenc, sndfile-convert). False when the command fails.
inline bool encodeWith (const juce::StringArray& command, const juce::File& output, const juce::AudioBuffer<float>& audio,
                        double rate, int bits = 16)
{
    const auto source = output.getSiblingFile (output.getFileNameWithoutExtension() + "-source.wav");
    writeWav (source, audio, rate, bits);
    auto arguments = command;
    if (command[0] == "oggenc")
        arguments.add (output.getFullPathName());
    arguments.add (source.getFullPathName());
    if (command[0] != "oggenc")
        arguments.add (output.getFullPathName());
    juce::ChildProcess tool;
    const bool ran = tool.start (arguments, 0) && tool.waitForProcessToFinish (60000) && tool.getExitCode() == 0;
    source.deleteFile();
    return ran && output.existsAsFile();
}

// Encodes `audio` with the lame command line and `options`. False when lame fails.
inline bool encodeMp3 (const juce::File& mp3, const juce::AudioBuffer<float>& audio, double rate,
                       const juce::StringArray& options)
{
    juce::StringArray command { "lame", "--quiet" };
    command.addArray (options);
    return encodeWith (command, mp3, audio, rate);
}

// The interleaved frames libsndfile decodes from the file by itself (MP3
// through its own libmpg123 handle); empty when it cannot open it.
inline std::vector<float> decodeWithSndfile (const juce::File& file, int& channels)
{
    SF_INFO info {};
    SNDFILE* handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    std::vector<float> frames;
    channels = info.channels;
    if (handle == nullptr)
        return frames;
    std::vector<float> block (4096 * static_cast<size_t> (channels));
    for (sf_count_t got = 1; got > 0;)
    {
        got = sf_readf_float (handle, block.data(), 4096);
        frames.insert (frames.end(), block.begin(), block.begin() + std::max<sf_count_t> (got, 0) * channels);
    }
    sf_close (handle);
    return frames;
}

// The same, as channels.
inline juce::AudioBuffer<float> decodeWithSndfile (const juce::File& file)
{
    int channels = 0;
    const auto frames = decodeWithSndfile (file, channels);
    juce::AudioBuffer<float> audio (std::max (channels, 1), channels > 0 ? static_cast<int> (frames.size()) / channels : 0);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (c, i, frames[static_cast<size_t> (i * channels + c)]);
    return audio;
}

// The largest difference between `count` frames read at `start` through
// `reader` and the same frames of `forward`, over every channel; infinity
// when the read fails.
inline float readAgainst (juce::AudioFormatReader& reader, const juce::AudioBuffer<float>& forward, std::int64_t start, int count,
                   juce::AudioBuffer<float>& block)
{
    block.setSize (forward.getNumChannels(), count, false, false, true);
    if (! reader.read (&block, 0, count, start, true, true))
        return std::numeric_limits<float>::infinity();
    float worst = 0.0f;
    for (int c = 0; c < forward.getNumChannels(); ++c)
        for (int i = 0; i < count; ++i)
        {
            const auto at = start + i;
            const float expected = at < forward.getNumSamples() ? forward.getSample (c, static_cast<int> (at)) : 0.0f;
            worst = std::max (worst, std::abs (block.getSample (c, i) - expected));
        }
    return worst;
}

// Reads of `file` from its start in blocks of `frames` each, on a reader of
// their own, against the same frames of `forward`: the largest difference.
inline float readInBlocks (const juce::File& file, const juce::AudioBuffer<float>& forward, int frames)
{
    const auto reader = openAudioReader (file);
    if (reader == nullptr)
        return std::numeric_limits<float>::infinity();
    juce::AudioBuffer<float> block;
    float worst = 0.0f;
    for (int at = 0; at < forward.getNumSamples(); at += frames)
        worst = std::max (worst, readAgainst (*reader, forward, at, frames, block));
    return worst;
}

// `reads` reads of `file` against the same frames of `forward`, at starts and
// of lengths drawn from a fixed seed; the second half on a reader opened
// afresh, each half first reading inside the last 40 frames. How many reads
// differ (or fail), the largest difference, and the last reader's length.
struct ScatteredReads
{
    int wrong = 0;
    float worst = 0.0f;
    std::int64_t length = -1;
};

inline ScatteredReads readScattered (const juce::File& file, const juce::AudioBuffer<float>& forward, int reads)
{
    ScatteredReads result;
    auto reader = openAudioReader (file);
    if (reader == nullptr)
        return { reads, std::numeric_limits<float>::infinity(), -1 };
    const int frames = forward.getNumSamples();
    std::mt19937 random (7);
    juce::AudioBuffer<float> block;
    for (int i = 0; i < reads; ++i)
    {
        if (i == reads / 2 && (reader = openAudioReader (file)) == nullptr)
            return { reads, std::numeric_limits<float>::infinity(), -1 };
        const bool nearTheEnd = i % (reads / 2) == 0;
        const int count = nearTheEnd ? 40 : 1 + static_cast<int> (random() % 6000);
        const auto start = nearTheEnd ? std::max (0, frames - 25) : static_cast<std::int64_t> (random() % static_cast<unsigned> (frames + 2000));
        const float difference = readAgainst (*reader, forward, start, count, block);
        result.wrong += difference > 0.0f ? 1 : 0;
        result.worst = std::max (result.worst, difference);
    }
    result.length = reader->lengthInSamples;
    return result;
}

inline std::shared_ptr<AudioClip> makeClip (juce::AudioBuffer<float> audio, const juce::String& name, double rate = 48000.0)
{
    auto clip = std::make_shared<AudioClip>();
    clip->audio = std::move (audio);
    clip->name = name;
    clip->sampleRate = rate;
    return clip;
}

// The chunks of a RIFF/WAVE file in their order, read independently of JUCE.
struct RiffChunk
{
    std::string id;
    std::size_t offset = 0; // of the payload
    std::uint32_t size = 0;
};

struct RiffFile
{
    juce::MemoryBlock bytes;
    std::vector<RiffChunk> chunks;
    bool valid = false;

    const RiffChunk* find (const std::string& id) const
    {
        for (const auto& c : chunks)
            if (c.id == id)
                return &c;
        return nullptr;
    }

    const std::uint8_t* data (const RiffChunk& c) const { return static_cast<const std::uint8_t*> (bytes.getData()) + c.offset; }

    std::uint32_t u32 (std::size_t at) const
    {
        const auto* p = static_cast<const std::uint8_t*> (bytes.getData()) + at;
        return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t> (p[3]) << 24);
    }

    std::uint16_t u16 (std::size_t at) const
    {
        const auto* p = static_cast<const std::uint8_t*> (bytes.getData()) + at;
        return static_cast<std::uint16_t> (p[0] | (p[1] << 8));
    }

    // A zero-terminated text field of at most `width` bytes.
    std::string text (std::size_t at, std::size_t width) const
    {
        const auto* p = static_cast<const char*> (bytes.getData()) + at;
        return std::string (p, strnlen (p, width));
    }

    std::vector<std::string> order() const
    {
        std::vector<std::string> ids;
        for (const auto& c : chunks)
            ids.push_back (c.id);
        return ids;
    }
};

// Walks the top-level chunks; `valid` only when the RIFF size and every
// chunk (with its pad byte) account for the file exactly.
inline RiffFile readRiff (const juce::File& file)
{
    RiffFile riff;
    if (! file.loadFileAsData (riff.bytes) || riff.bytes.getSize() < 12)
        return riff;
    const auto* p = static_cast<const char*> (riff.bytes.getData());
    if (std::memcmp (p, "RIFF", 4) != 0 || std::memcmp (p + 8, "WAVE", 4) != 0)
        return riff;
    const std::size_t end = riff.bytes.getSize();
    if (riff.u32 (4) + 8u != end)
        return riff;
    std::size_t at = 12;
    while (at + 8 <= end)
    {
        RiffChunk chunk { std::string (p + at, 4), at + 8, riff.u32 (at + 4) };
        if (chunk.offset + chunk.size > end)
            return riff;
        riff.chunks.push_back (chunk);
        at = chunk.offset + chunk.size + (chunk.size & 1u);
    }
    riff.valid = at == end;
    return riff;
}
} // namespace talvery::recording::testing
