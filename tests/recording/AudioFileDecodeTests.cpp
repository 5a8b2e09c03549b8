// Decoding through the codec libraries: MP3 and Opus as the file says
// (an MP3 at its whole length, tagged or not), the same samples as JUCE's own
// readers for the formats they read, reads in any order as one forward
// decode, and every order of the openers opening each file alike.
#include "recording/AudioClip.h"
#include "recording/decoding/AudioDecoders.h"
#include "recording/decoding/AudioReading.h"
#include "core/FileReading.h"
#include "engine/BackingKey.h"

#include "ClipFixtures.h"
#include "HostileAudio.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace talvery::recording
{
namespace
{
using namespace talvery::recording::testing;

std::shared_ptr<AudioClip> loadOrFail (const juce::File& file, juce::String& error)
{
    return load (file, error, {}, 0);
}

struct Alignment
{
    int lag = 0;          // decoded sample lag + i matches source sample i
    double gain = 1.0;    // the level the encoder left, fitted by least squares
    double errorDb = 0.0; // residual energy against the source's, in dB
};

// The lag within +-maxLag at which `decoded` best matches `source`, and the
// residual there over the samples both cover, all channels together. LAME
// lowers the level of its constant-bit-rate files by about 5%, so the level
// is fitted before the residual is taken.
Alignment align (const juce::AudioBuffer<float>& decoded, const juce::AudioBuffer<float>& source, int maxLag)
{
    const int n = source.getNumSamples();
    auto fitAt = [&] (int lag, int from, int to) {
        double cross = 0.0, energy = 0.0, decodedEnergy = 0.0;
        for (int c = 0; c < source.getNumChannels(); ++c)
            for (int i = std::max (from, -lag); i < std::min (to, decoded.getNumSamples() - lag); ++i)
            {
                const double s = source.getSample (c, i);
                const double d = decoded.getSample (c, i + lag);
                cross += s * d;
                energy += s * s;
                decodedEnergy += d * d;
            }
        if (energy <= 0.0)
            return Alignment { lag, 0.0, 0.0 };
        const double gain = cross / energy;
        const double residual = std::max (0.0, decodedEnergy - 2.0 * gain * cross + gain * gain * energy);
        return Alignment { lag, gain, 10.0 * std::log10 (residual / (gain * gain * energy) + 1.0e-30) };
    };
    Alignment best { 0, 0.0, std::numeric_limits<double>::max() };
    for (int lag = -maxLag; lag <= maxLag; ++lag) // on a window in the middle
        if (const auto fit = fitAt (lag, n / 2, n / 2 + 4096); fit.gain > 0.0 && fit.errorDb < best.errorDb)
            best = fit;
    return fitAt (best.lag, 0, n);
}

// MP3 (lame) and Opus (opusenc): the file's rate, channels and, where the
// file carries the encoder's delay and padding, its exact length; samples
// within the codec's own error. Made from a float source mixed 14 to 24 dB
// over full scale (a DAW's float export; lame's --scale), MP3, Opus and
// Vorbis decode whole, peaks up to 16 and all, and so do files ffmpeg's
// encoders made so (tests/fixtures/loud-lossy/README): each gives
// libsndfile's decode of it, at any read size.
TEST (AudioFileDecode, LossyFilesLoadAtTheirRateAndChannelsAndMatchTheirSource)
{
    struct Case
    {
        const char* what;
        double rate;
        int channels;
        juce::StringArray command; // lame's options unless it names its encoder
        bool gapless;              // the file carries the encoder's delay and padding
        double louderDb = 0.0;     // the source's peak over full scale (lame: by --scale)
        const char* fixture = nullptr; // made beforehand; nothing is encoded
    };
    TempFolder temp;
    const auto cover = temp.file ("cover.jpg");
    {
        // lame knows an image by its signature only.
        juce::MemoryBlock picture (24000, true);
        const unsigned char jpeg[] { 0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0 };
        picture.copyFrom (jpeg, 0, sizeof (jpeg));
        ASSERT_TRUE (cover.replaceWithData (picture.getData(), picture.getSize()));
    }
    const juce::StringArray opusenc { "opusenc", "--quiet", "--bitrate", "96" }, oggenc { "oggenc", "-Q", "-q", "5", "-o" };
    const Case cases[] = {
        { "CBR 128 kb/s stereo 44.1 kHz", 44100.0, 2, { "-b", "128", "-m", "s" }, true },
        { "VBR mono 48 kHz", 48000.0, 1, { "-V", "2", "-m", "m" }, true },
        { "joint stereo 32 kHz", 32000.0, 2, { "-b", "96", "-m", "j" }, true },
        { "ID3v2 tag with cover art", 44100.0, 2,
          { "-b", "128", "--add-id3v2", "--tt", "Gate guard", "--ta", "Talvery", "--ti", cover.getFullPathName() }, true },
        { "no encoder tag", 44100.0, 2, { "-b", "128", "-t" }, false },
        // Without the tag a VBR stream's length is found by counting its
        // frames: its first frame's bit rate says nothing of the rest.
        { "VBR with no encoder tag", 44100.0, 2, { "-V", "2", "-t" }, false },
        // Opus decodes at 48 kHz whatever it was made from; its granule
        // positions carry the pre-skip and the end's trim.
        { "Opus stereo 48 kHz", 48000.0, 2, opusenc, true },
        { "Opus mono 48 kHz", 48000.0, 1, { "opusenc", "--quiet", "--bitrate", "48" }, true },
        { "MP3 at +14 dB", 44100.0, 2, { "-b", "128" }, true, 14.0 },
        { "MP3 at +18 dB", 44100.0, 2, { "-V", "2" }, true, 18.0 },
        { "MP3 at +24 dB", 44100.0, 2, { "-b", "192" }, true, 24.0 },
        { "Opus at +14 dB", 48000.0, 2, opusenc, true, 14.0 },
        { "Opus at +18 dB", 48000.0, 2, opusenc, true, 18.0 },
        { "Opus at +24 dB", 48000.0, 2, opusenc, true, 24.0 },
        { "Vorbis at +14 dB", 44100.0, 2, oggenc, true, 14.0 },
        { "Vorbis at +18 dB", 44100.0, 2, oggenc, true, 18.0 },
        { "Vorbis at +24 dB", 44100.0, 2, oggenc, true, 24.0 },
        { "ffmpeg's libopus at +18 dB", 48000.0, 2, {}, true, 18.0, "opus-ffmpeg.opus" },
        { "ffmpeg's libvorbis at +18 dB", 48000.0, 2, {}, true, 18.0, "vorbis-ffmpeg.ogg" },
        { "ffmpeg's libmp3lame at +18 dB", 48000.0, 2, {}, true, 18.0, "mp3-ffmpeg.mp3" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const int samples = static_cast<int> (c.rate * 1.5) + 77; // not a whole number of MP3 or Opus frames
        auto source = musicAudio (c.channels, samples, c.rate);
        const auto louder = c.louderDb > 0.0 ? juce::Decibels::decibelsToGain (static_cast<float> (c.louderDb)) / source.getMagnitude (0, samples)
                                             : 1.0f;
        const bool opus = c.command[0] == "opusenc" || juce::String (c.fixture).endsWith (".opus");
        const bool vorbis = c.command[0] == "oggenc" || juce::String (c.fixture).endsWith (".ogg");
        const auto extension = opus ? ".opus" : vorbis ? ".ogg" : ".mp3";
        const auto file = temp.file (juce::String (c.what).replaceCharacters (" /.+'", "_____") + extension);
        if (c.fixture != nullptr)
        {
            ASSERT_TRUE (juce::File (TALVERY_SPEC_FIXTURES).getChildFile ("loud-lossy").getChildFile (c.fixture).copyFileTo (file));
        }
        else if (opus || vorbis)
        {
            source.applyGain (louder);
            ASSERT_TRUE (encodeWith (c.command, file, source, c.rate, 32));
        }
        else
        {
            auto options = c.command;
            if (c.louderDb > 0.0)
                options.addArray ({ "--scale", juce::String (louder) });
            ASSERT_TRUE (encodeMp3 (file, source, c.rate, options));
            source.applyGain (louder);
        }

        juce::String error;
        const auto clip = loadOrFail (file, error);
        ASSERT_NE (clip, nullptr) << error;
        EXPECT_EQ (clip->sampleRate, c.rate);
        EXPECT_EQ (clip->audio.getNumChannels(), c.channels);
        EXPECT_EQ (clip->overview.size(), 2048u);
        // MPEG audio goes to libmpg123, which counts an MP3's frames as it
        // opens; Opus to libopusfile, which takes its length from the
        // granule positions.
        const auto reader = openAudioReader (file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->getFormatName(), opus ? "libopusfile" : vorbis ? "libvorbisfile" : "libmpg123");
        EXPECT_EQ (reader->lengthInSamples, clip->audio.getNumSamples());
        if (c.louderDb > 0.0)
        {
            EXPECT_GT (clip->audio.getMagnitude (0, clip->audio.getNumSamples()), 4.0f);
        }
        if (c.fixture == nullptr)
        {
            if (c.gapless)
                EXPECT_EQ (clip->audio.getNumSamples(), samples);
            else // the decoder's delay and the last frame's padding stay
                EXPECT_TRUE (clip->audio.getNumSamples() >= samples && clip->audio.getNumSamples() <= samples + 2 * 1152)
                    << clip->audio.getNumSamples();

            const auto fit = align (clip->audio, source, 2400);
            EXPECT_LT (fit.errorDb, -35.0);
            EXPECT_TRUE (fit.gain > 0.9 && fit.gain < 1.05) << fit.gain;
            if (c.gapless)
            {
                EXPECT_EQ (fit.lag, 0);
            }
        }

        // libsndfile alone decodes the file to the same samples as far as it
        // reads: all of a file with the encoder's trims.
        int channels = 0;
        const auto theirs = decodeWithSndfile (file, channels);
        ASSERT_EQ (channels, c.channels);
        const auto frames = static_cast<int> (theirs.size()) / channels;
        EXPECT_TRUE (c.gapless ? frames == clip->audio.getNumSamples() : frames <= clip->audio.getNumSamples()) << frames;
        int differing = 0;
        for (int i = 0; i < std::min (frames, clip->audio.getNumSamples()); ++i)
            for (int ch = 0; ch < channels; ++ch)
                differing += clip->audio.getSample (ch, i) != theirs[static_cast<size_t> (i * channels + ch)] ? 1 : 0;
        EXPECT_EQ (differing, 0);

        // Read in blocks of any size, or scattered: the forward decode.
        for (const int size : { 1, 1024, 16384 })
            EXPECT_EQ (readInBlocks (file, clip->audio, size), 0.0f) << "in blocks of " << size;
        const auto scattered = readScattered (file, clip->audio, 40);
        EXPECT_EQ (scattered.wrong, 0) << "worst " << scattered.worst;
    }
}

// Lossy audio is judged damaged by a sample no decode of audio reaches:
// beyond ±256, or not a number, wherever it falls in the block.
TEST (AudioFileDecode, DamageIsASampleFarBeyondAnyDecodeOfAudio)
{
    const struct
    {
        float sample;
        bool damage;
    } cases[] = { { 16.0f, false },     { -256.0f, false },  { 256.0f, false }, { 256.0001f, true }, { -300.0f, true },
                  { 6785.0f, true },   { 2.4e6f, true },    { std::numeric_limits<float>::infinity(), true },
                  { -std::numeric_limits<float>::infinity(), true }, { std::numeric_limits<float>::quiet_NaN(), true } };
    for (const auto& c : cases)
        for (const std::size_t count : { 1u, 7u, 32u, 33u, 2304u })
            for (const std::size_t at : { std::size_t { 0 }, count / 2, count - 1 })
            {
                std::vector<float> block (count, 0.5f);
                block[at] = c.sample;
                EXPECT_EQ (farOutsideFullScale (block.data(), count), c.damage) << c.sample << " at " << at << " of " << count;
            }
}

// The reader JUCE would give for the file, for comparison.
juce::AudioBuffer<float> readWithJuce (juce::AudioFormat& format, const juce::File& file)
{
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

// RF64 (written here by sndfile-convert) is read by JUCE's WAV reader too.
TEST (AudioFileDecode, EveryFormatJuceReadsDecodesToTheSameSamples)
{
    struct Case
    {
        const char* name;
        int bits;
        int channels;
        float level = 0.95f; // quiet audio compresses to fewer bytes than its samples
    };
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    const struct
    {
        juce::AudioFormat* format;
        Case c;
    } cases[] = {
        { &wav, { "8-bit.wav", 8, 1 } },     { &wav, { "16-bit.wav", 16, 2 } }, { &wav, { "24-bit.wav", 24, 2 } },
        { &wav, { "32-bit float.wav", 32, 2 } }, { &aiff, { "16-bit.aiff", 16, 2 } }, { &aiff, { "24-bit.aiff", 24, 1 } },
        { &flac, { "16-bit.flac", 16, 2 } },  { &flac, { "24-bit.flac", 24, 1 } },
        { &flac, { "quiet 24-bit.flac", 24, 2, 0.001f } }, { &ogg, { "vorbis.ogg", 16, 2 } },
        { &wav, { "16-bit.rf64", 16, 2 } },
    };
    TempFolder temp;
    for (const auto& [format, c] : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = temp.file (c.name);
        if (file.hasFileExtension ("rf64"))
        {
            ASSERT_TRUE (encodeWith ({ "sndfile-convert", "-pcm16" }, file, testAudio (c.channels, 70001, c.level), 44100.0));
            juce::MemoryBlock head;
            ASSERT_TRUE (file.loadFileAsData (head));
            ASSERT_TRUE (head.getSize() > 4 && std::memcmp (head.getData(), "RF64", 4) == 0);
        }
        else
            writeAudioFile (*format, file, testAudio (c.channels, 70001, c.level), 44100.0, c.bits);
        const auto before = readWithJuce (*format, file);
        ASSERT_GT (before.getNumSamples(), 0);

        juce::String error;
        const auto clip = loadOrFail (file, error);
        ASSERT_NE (clip, nullptr) << error;
        EXPECT_EQ (clip->sampleRate, 44100.0);
        ASSERT_EQ (clip->audio.getNumChannels(), before.getNumChannels());
        ASSERT_EQ (clip->audio.getNumSamples(), before.getNumSamples());
        for (int ch = 0; ch < before.getNumChannels(); ++ch)
            EXPECT_EQ (0, std::memcmp (clip->audio.getReadPointer (ch), before.getReadPointer (ch),
                                       sizeof (float) * static_cast<size_t> (before.getNumSamples())))
                << "channel " << ch;
    }
}

// Reads at any position and in any order give what one forward decode of the
// file gives: the backing-key analysis's blocks (forward seeks over a long
// file), and reads shuffled back and forth, near the start and at the end.
// libsndfile's own seeks land beside their target for Vorbis (a forward seek
// of under 2 s, or onto the last page), for an MP3 whose bit reservoir
// reaches further back than mpg123 decodes before its target, and for a low
// bit-rate Opus stream.
TEST (AudioFileDecode, ReadsInAnyOrderGiveWhatAForwardDecodeGives)
{
    // Long enough for the analysis to step forward between its 160 blocks
    // (each about 0.74 s); low rates keep the files small.
    constexpr double seconds = 125.0;
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    const struct
    {
        const char* name;
        double rate;
        int channels;
        juce::AudioFormat* format; // null: `command` encodes
        juce::StringArray command;
        float tolerance;
    } cases[] = {
        { "pcm.wav", 22050.0, 1, &wav, {}, 0.0f },
        { "lossless.flac", 22050.0, 1, &flac, {}, 0.0f },
        { "vorbis.ogg", 22050.0, 2, &ogg, {}, 1.0e-4f },
        { "cbr.mp3", 11025.0, 1, nullptr, { "lame", "--quiet", "-b", "8" }, 1.0e-4f },
        { "vbr.mp3", 22050.0, 1, nullptr, { "lame", "--quiet", "-V", "9" }, 1.0e-4f },
        { "untagged vbr.mp3", 22050.0, 1, nullptr, { "lame", "--quiet", "-V", "9", "-t" }, 1.0e-4f },
        { "low rate.opus", 22050.0, 1, nullptr, { "opusenc", "--quiet", "--bitrate", "12" }, 1.0e-4f },
    };
    TempFolder temp;
    juce::AudioBuffer<float> block;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto source = musicAudio (c.channels, static_cast<int> (seconds * c.rate), c.rate);
        const auto file = temp.file (c.name);
        if (c.format != nullptr)
            writeAudioFile (*c.format, file, source, c.rate, 16);
        else
            ASSERT_TRUE (encodeWith (c.command, file, source, c.rate));
        juce::String error;
        const auto forward = load (file, error, {}, 0);
        ASSERT_NE (forward, nullptr) << error;

        // The analysis's pattern, through the reader it opens, whose length
        // is the forward decode's before any read.
        auto reader = openAudioReader (file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, forward->audio.getNumSamples());
        const int channels = static_cast<int> (reader->numChannels);
        int blocks = 0, wrong = 0;
        float worst = 0.0f;
        const auto read = [&] (std::int64_t start, std::int32_t count, float* const* buffers) {
            const float difference = readAgainst (*reader, forward->audio, start, count, block);
            for (int ch = 0; ch < channels; ++ch)
                std::copy_n (block.getReadPointer (ch), count, buffers[ch]);
            ++blocks;
            wrong += difference > c.tolerance ? 1 : 0;
            worst = std::max (worst, difference);
            return true;
        };
        dsp::estimateBackingKey (reader->lengthInSamples, channels, reader->sampleRate, 440.0, read, [] { return false; });
        EXPECT_EQ (blocks, 160);
        EXPECT_EQ (wrong, 0) << "worst " << worst;

        // Shuffled: near-forward and backward steps in the first 12 s, with
        // reads anywhere and at and past the end among them.
        reader = openAudioReader (file);
        std::mt19937 random (11);
        const auto length = forward->audio.getNumSamples();
        const auto early = static_cast<int> (12.0 * c.rate);
        wrong = 0;
        worst = 0.0f;
        for (int i = 0; i < 48; ++i)
        {
            const int count = 1 + static_cast<int> (random() % 9000);
            const auto start = i % 16 == 15 ? length - 1 - static_cast<int> (random() % 20000)
                               : static_cast<int> (random() % static_cast<unsigned> (i % 8 == 7 ? length : early));
            const float difference = readAgainst (*reader, forward->audio, start, count, block);
            wrong += difference > c.tolerance ? 1 : 0;
            worst = std::max (worst, difference);
        }
        EXPECT_EQ (wrong, 0) << "worst " << worst;
        EXPECT_EQ (reader->lengthInSamples, length);
    }
}

// The openers each decide from the file's bytes alone: asked in any order,
// they open every file with the same library, to the same format and
// samples, or refuse it. Files of every kind the table tells apart: FLAC
// (which libsndfile names too), after a tag and after junk; Ogg at the start
// and after a tag; MP3 by its signature, untagged, after junk and in a WAV;
// a WAV of no audio; what libsndfile alone reads; and text.
TEST (AudioFileDecode, EveryOrderOfTheOpenersOpensEachFileAlike)
{
    TempFolder temp;
    const auto music = musicAudio (2, 44100, 44100.0);
    std::vector<juce::File> files;
    const auto add = [&] (const juce::String& name, const juce::MemoryBlock& bytes) {
        const auto file = temp.file (name);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        files.push_back (file);
    };
    const auto bytesOf = [] (const juce::File& file) {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        return bytes;
    };
    const auto joined = [] (juce::MemoryBlock first, const juce::MemoryBlock& second) {
        first.append (second.getData(), second.getSize());
        return first;
    };
    juce::MemoryBlock id3 ("ID3\x03\x00\x00\x00\x00\x00\x10TIT2\x00\x00\x00\x06\x00\x00\x00Title", 26);

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    const auto write = [&] (juce::AudioFormat& format, const char* name, int bits) {
        const auto file = temp.file (name);
        writeAudioFile (format, file, music, 44100.0, bits);
        files.push_back (file);
        return bytesOf (file);
    };
    write (wav, "pcm.wav", 16);
    write (aiff, "pcm.aiff", 24);
    const auto flacBytes = write (flac, "plain.flac", 16);
    const auto oggBytes = write (ogg, "vorbis.ogg", 16);
    add ("tagged.flac", joined (id3, flacBytes));
    add ("after-junk.flac", joined (hostile::junk (1500, 3), flacBytes));
    add ("tagged.ogg", joined (id3, oggBytes));
    const auto opusFile = temp.file ("plain.opus");
    ASSERT_TRUE (encodeWith ({ "opusenc", "--quiet" }, opusFile, music, 44100.0));
    files.push_back (opusFile);
    const auto mp3File = temp.file ("tagged.mp3"), untaggedFile = temp.file ("untagged.mp3");
    ASSERT_TRUE (encodeMp3 (mp3File, music, 44100.0, { "-b", "128" }));
    ASSERT_TRUE (encodeMp3 (untaggedFile, music, 44100.0, { "-V", "2", "-t" }));
    files.push_back (mp3File);
    files.push_back (untaggedFile);
    const auto mp3Bytes = bytesOf (mp3File);
    add ("id3.mp3", joined (id3, mp3Bytes));
    add ("after-junk.mp3", joined (hostile::junk (1500, 5), mp3Bytes));
    add ("mpeg.wav", hostile::mpegIn (hostile::Wrapper::wav, bytesOf (untaggedFile), 2, 44100));
    add ("empty.wav", hostile::emptyDataThenList (hostile::Wrapper::wav));
    const auto imaFile = temp.file ("ima.wav");
    ASSERT_TRUE (encodeWith ({ "sndfile-convert", "-ima-adpcm" }, imaFile, music, 44100.0));
    files.push_back (imaFile);
    add ("text.wav", juce::MemoryBlock ("Not audio, only words in a file.", 32));

    // What a decoder gives: its library, format and first frames.
    struct Opened
    {
        juce::String library = "none";
        DecodedFormat format;
        std::vector<float> frames;

        bool operator== (const Opened& other) const
        {
            return library == other.library && format.channels == other.format.channels
                   && format.sampleRate == other.format.sampleRate && format.frames == other.format.frames
                   && format.codec == other.format.codec && frames == other.frames;
        }
    };
    const auto open = [] (const juce::File& file, const std::vector<std::size_t>& order) {
        Opened opened;
        talvery::files::Opened why = talvery::files::Opened::missing;
        const auto stream = talvery::files::openStream (file, why);
        if (stream == nullptr)
            return opened;
        const auto decoder = openAudioDecoder (*stream, opened.format, order);
        if (decoder == nullptr)
            return opened;
        opened.library = decoder->library();
        opened.frames.resize (4096 * static_cast<std::size_t> (std::max (1, opened.format.channels)));
        const int got = decoder->decode (opened.frames.data(), 4096);
        opened.frames.resize (static_cast<std::size_t> (std::max (got, 0)) * static_cast<std::size_t> (std::max (1, opened.format.channels)));
        return opened;
    };

    std::vector<std::size_t> order (audioDecoderOpeners());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::vector<std::vector<std::size_t>> orders { order, { order.rbegin(), order.rend() } };
    std::mt19937 random (103);
    for (int i = 0; i < 12; ++i)
    {
        std::shuffle (order.begin(), order.end(), random);
        orders.push_back (order);
    }
    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        const auto inTurn = open (file, orders.front());
        EXPECT_EQ (inTurn.library == "none", file.getFileName() == "text.wav") << inTurn.library;
        for (const auto& shuffled : orders)
        {
            juce::String named;
            for (const auto index : shuffled)
                named << juce::String (index);
            EXPECT_TRUE (open (file, shuffled) == inTurn) << "order " << named << " gives " << open (file, shuffled).library
                                                          << ", in turn " << inTurn.library;
        }
    }
}
} // namespace
} // namespace talvery::recording
