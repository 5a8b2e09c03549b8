// Audio files whose headers claim more than they hold: each is read for what
// it carries, or refused, without the reader taking memory for the claims.
#include "recording/AudioClip.h"

#include "ClipFixtures.h"
#include "HostileAudio.h"
#include "support/AllocationCounter.h"
#include "support/FailingCalls.h"
#include "support/FlacReference.h"
#include "core/FileReading.h"
#include "recording/decoding/AudioReading.h"
#include "recording/decoding/FlacDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace talvery::recording
{
namespace
{
using namespace talvery::recording::testing;

constexpr std::int64_t allowance = 16 * 1024 * 1024;

// Loads `file`; `peak` receives the most heap the load held at once.
std::shared_ptr<AudioClip> loadMeasured (const juce::File& file, juce::String& error, std::int64_t& peak)
{
    test::HeapPeakScope heap;
    auto clip = load (file, error, {}, 0);
    peak = heap.peakBytes();
    return clip;
}

// "fLaC" and stream information claiming 10 s of 16-bit stereo, then 1 MiB
// of random bytes: no frame.
juce::MemoryBlock flacInfoThenRandom()
{
    auto bytes = test::flac::encode (2, 16, 44100, 441000, 4096);
    bytes.resize (42); // the signature and the stream information
    bytes[4] |= 0x80;  // the last metadata block
    std::mt19937 random (3);
    for (int i = 0; i < 1 << 20; ++i)
        bytes.push_back (static_cast<unsigned char> (random()));
    return { bytes.data(), bytes.size() };
}

TEST (HostileAudio, HeadersThatClaimTooMuchCostNoMemoryAndGiveTheFramesPresent)
{
    const juce::String unreadable = "Unsupported or unreadable audio file.";
    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        int frames;       // 0: refused with `error`
        juce::String error;
    };
    const Case cases[] = {
        { "56-byte WAV whose smpl chunk claims 2 GB", hostile::wavSmplClaims2GB(), 0, unreadable },
        { "WAV whose cue, smpl and LIST counts far exceed their chunks", hostile::wavMetadataCounts(), 100, {} },
        { "AIFF whose marker count far exceeds its chunk", hostile::aiffMetadataCounts (false), 100, {} },
        // The comments' count runs the parse past the chunk: refused.
        { "AIFF whose marker and comment counts far exceed their chunks", hostile::aiffMetadataCounts (true), 0, unreadable },
        { "AIFF whose marker chunk claims 2 GB", hostile::aiffMarkerChunkClaims2GB(), 0, unreadable },
        { "84-byte WAV claiming 11.6 minutes", hostile::hollowWav (84, 11.6 * 60.0), 10, {} },
        { "1,000-byte WAV claiming 3 s", hostile::hollowWav (1000, 3.0), 239, {} },
        { "WAV data chunk claiming 4 GB over 1 s", hostile::wavDataClaims4GB(), 48000, {} },
        { "WAV header with no audio after it", hostile::hollowWav (44, 3.0), 0, "Editor accepts mono/stereo, 8-192 kHz, up to 256 MiB decoded per clip." },
        { "FLAC stream information claiming 10 s, then 1 MiB of random bytes", flacInfoThenRandom(), 0, unreadable },
    };
    TempFolder temp;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = temp.file ("hostile" + hostile::extensionOf (c.bytes));
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));

        juce::String error;
        std::int64_t peak = 0;
        const auto clip = loadMeasured (file, error, peak);
        EXPECT_EQ (error, c.error);
        ASSERT_EQ (clip != nullptr, c.frames > 0);
        std::int64_t decoded = 0;
        if (clip != nullptr)
        {
            EXPECT_EQ (clip->audio.getNumSamples(), c.frames);
            EXPECT_EQ (clip->audio.getNumChannels(), 2);
            // Every frame present is a known non-zero pattern.
            for (int i = 0; i < clip->audio.getNumSamples(); ++i)
                ASSERT_EQ (clip->audio.getSample (0, i), hostile::leftSample (i)) << i;
            decoded = static_cast<std::int64_t> (sizeof (float)) * 2 * c.frames;
        }
        if (test::HeapPeakScope::counting())
            EXPECT_LE (peak - decoded, allowance) << peak;
    }
}

TEST (HostileAudio, TruncatedCompressedStreamsGiveOnlyTheirDecodedFrames)
{
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    const struct
    {
        juce::AudioFormat* format;
        const char* name;
        bool lossless;
    } cases[] = { { &flac, "cut.flac", true }, { &ogg, "cut.ogg", false } };

    TempFolder temp;
    const auto source = testAudio (2, 96000, 0.8f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto whole = temp.file (juce::String ("whole-") + c.name);
        writeAudioFile (*c.format, whole, source, 48000.0, 16);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (whole.loadFileAsData (bytes));
        const auto file = temp.file (c.name);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize() / 2));

        juce::String error;
        std::int64_t peak = 0;
        const auto clip = loadMeasured (file, error, peak);
        ASSERT_NE (clip, nullptr) << error;
        const int frames = clip->audio.getNumSamples();
        EXPECT_GT (frames, 0);
        EXPECT_LT (frames, 96000 - 10000);
        EXPECT_EQ (clip->overview.size(), 2048u);
        if (test::HeapPeakScope::counting())
            EXPECT_LE (peak - static_cast<std::int64_t> (sizeof (float)) * 2 * frames, allowance) << peak;

        // The frames kept are those the whole file begins with, up to the
        // last: no silent tail.
        const auto complete = load (whole, error, {}, 0);
        ASSERT_NE (complete, nullptr) << error;
        for (int ch = 0; ch < 2; ++ch)
        {
            if (c.lossless)
                EXPECT_EQ (0, std::memcmp (clip->audio.getReadPointer (ch), complete->audio.getReadPointer (ch),
                                           sizeof (float) * static_cast<size_t> (frames)))
                    << "channel " << ch;
            EXPECT_GT (clip->audio.getRMSLevel (ch, frames - 2048, 2048), 0.1f);
        }
    }
}

// A stream cut short keeps the length its header claims until a read meets
// its end: past it the reader gives silence (JUCE's convention) and its
// length drops to the frames that decode, and a read where frames do decode
// still gives them, whichever read came first. (libsndfile's FLAC handle
// fails every seek once it has met the cut.)
TEST (HostileAudio, ACutStreamReadPastItsEndStillReadsWhereItDecodes)
{
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    TempFolder temp;
    const auto source = testAudio (2, 96000, 0.8f);
    // A cut MP3 with LAME's tag has fewer frames than the tag says; one
    // without it has as many as are counted.
    const struct
    {
        const char* name;
        juce::AudioFormat* format; // null: lame, with `options`
        juce::StringArray options;
    } files[] = { { "cut.flac", &flac, {} },
                  { "cut.ogg", &ogg, {} },
                  { "cut.mp3", nullptr, { "-b", "128" } },
                  { "cut untagged.mp3", nullptr, { "-V", "4", "-t" } } };
    for (const auto& f : files)
    {
        SCOPED_TRACE (f.name);
        const auto whole = temp.file (juce::String ("whole-") + f.name);
        if (f.format != nullptr)
            writeAudioFile (*f.format, whole, source, 48000.0, 16);
        else
            ASSERT_TRUE (encodeMp3 (whole, source, 48000.0, f.options));
        juce::MemoryBlock bytes;
        ASSERT_TRUE (whole.loadFileAsData (bytes));
        const auto file = temp.file (f.name);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize() / 2));
        juce::String error;
        const auto forward = load (file, error, {}, 0);
        ASSERT_NE (forward, nullptr) << error;
        const int decodable = forward->audio.getNumSamples();
        ASSERT_LT (decodable, 90000);

        for (const std::int64_t first : { std::int64_t { 90000 }, std::int64_t { decodable - 1000 } })
        {
            SCOPED_TRACE (juce::String (f.name) + ", first read at " + juce::String (first));
            auto reader = openAudioReader (file);
            ASSERT_NE (reader, nullptr);
            juce::AudioBuffer<float> block (2, 4096);
            const auto expectRead = [&] (std::int64_t start) {
                block.clear();
                ASSERT_TRUE (reader->read (&block, 0, 4096, start, true, true));
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 4096; ++i)
                    {
                        const auto at = start + i;
                        ASSERT_EQ (block.getSample (c, i), at < decodable ? forward->audio.getSample (c, static_cast<int> (at)) : 0.0f)
                            << "channel " << c << ", frame " << at;
                    }
            };
            expectRead (first);
            EXPECT_EQ (reader->lengthInSamples, decodable);
            expectRead (0);
            expectRead (decodable / 2);
            expectRead (decodable - 2048);
            expectRead (85000);
            EXPECT_EQ (reader->lengthInSamples, decodable);
        }
    }
}

// MP3 tags that claim more than the file holds: a LAME tag whose frame count
// says 2^31 - 1 (about 2.5 million million frames at 1152 a frame) gives the
// frames present, counted as the file opens, and an ID3v2 tag that claims
// 256 MB before the audio is refused; neither takes memory for its claim.
TEST (HostileAudio, Mp3TagsThatClaimTooMuchCostNoMemoryAndGiveTheFramesPresent)
{
    TempFolder temp;
    const int samples = 66227;
    const auto honest = temp.file ("honest.mp3");
    ASSERT_TRUE (encodeMp3 (honest, musicAudio (2, samples, 44100.0), 44100.0, { "-b", "128" }));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (honest.loadFileAsData (bytes));
    juce::String error;
    const auto expected = load (honest, error, {}, 0);
    ASSERT_NE (expected, nullptr) << error;
    ASSERT_EQ (expected->audio.getNumSamples(), samples);

    // The Xing/Info record in the first frame: its flags, then the frame count.
    const auto* data = static_cast<const char*> (bytes.getData());
    const auto* tag = std::search (data, data + 200, "Info", "Info" + 4);
    ASSERT_NE (tag, data + 200);
    const auto at = static_cast<size_t> (tag - data);
    ASSERT_NE (bytes[at + 7] & 1, 0);
    juce::MemoryBlock claims (bytes);
    const unsigned char frameCount[] { 0x7f, 0xff, 0xff, 0xff };
    claims.copyFrom (frameCount, static_cast<int> (at + 8), 4);

    juce::MemoryOutputStream id3;
    id3.write ("ID3\x03\x00\x00\x7f\x7f\x7f\x7f", 10); // 10 + 268,435,455 bytes of tag
    id3.writeRepeatedByte (0, 100);
    id3 << bytes;

    {
        SCOPED_TRACE ("LAME tag claiming 2^31 - 1 frames");
        const auto file = temp.file ("claims.mp3");
        ASSERT_TRUE (file.replaceWithData (claims.getData(), claims.getSize()));
        std::int64_t peak = 0;
        const auto clip = loadMeasured (file, error, peak);
        ASSERT_NE (clip, nullptr) << error;
        // The same frames, with the last frame's padding no longer trimmed.
        const int frames = clip->audio.getNumSamples();
        EXPECT_TRUE (frames >= samples && frames <= samples + 1152) << frames;
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (0, std::memcmp (clip->audio.getReadPointer (ch), expected->audio.getReadPointer (ch), sizeof (float) * samples));
        if (test::HeapPeakScope::counting())
        {
            EXPECT_LE (peak - static_cast<std::int64_t> (sizeof (float)) * 2 * frames, allowance) << peak;
        }
        const auto reader = openAudioReader (file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, frames);
    }
    {
        SCOPED_TRACE ("ID3v2 tag claiming 256 MB");
        const auto file = temp.file ("id3.mp3");
        ASSERT_TRUE (file.replaceWithData (id3.getData(), id3.getDataSize()));
        std::int64_t peak = 0;
        EXPECT_EQ (loadMeasured (file, error, peak), nullptr);
        EXPECT_EQ (error, "Unsupported or unreadable audio file.");
        if (test::HeapPeakScope::counting())
        {
            EXPECT_LE (peak, allowance) << peak;
        }
    }
}

// Flips one byte of `bytes` at `at`.
juce::MemoryBlock flipped (const juce::MemoryBlock& bytes, size_t at)
{
    juce::MemoryBlock damaged (bytes);
    static_cast<unsigned char*> (damaged.getData())[at] ^= 0x5a;
    return damaged;
}

// A file made in the test: its bytes and its decode.
struct Made
{
    juce::MemoryBlock bytes;
    std::shared_ptr<AudioClip> clip;
};

Made readBack (const juce::File& file)
{
    Made made;
    juce::String error;
    if (file.loadFileAsData (made.bytes))
        made.clip = load (file, error, {}, 0);
    return made;
}

// The block size a FLAC file's stream information gives (fixed: its least
// and its greatest block size are the same).
int fixedFlacBlockSize (const juce::MemoryBlock& bytes)
{
    const auto* info = static_cast<const unsigned char*> (bytes.getData()) + 8;
    const int least = (info[0] << 8) | info[1];
    const int greatest = (info[2] << 8) | info[3];
    return least == greatest ? greatest : 0;
}

// The offset of a FLAC file's first frame: after "fLaC" and its metadata blocks.
size_t firstFlacFrame (const juce::MemoryBlock& bytes)
{
    const auto* data = static_cast<const unsigned char*> (bytes.getData());
    size_t at = 4;
    for (bool last = false; ! last && at + 4 <= bytes.getSize();)
    {
        last = (data[at] & 0x80) != 0;
        at += 4 + static_cast<size_t> ((data[at + 1] << 16) | (data[at + 2] << 8) | data[at + 3]);
    }
    return at;
}

// libFLAC's own frames of `bytes` laid end to end, as channels.
juce::AudioBuffer<float> libFlacFrames (const std::vector<unsigned char>& bytes)
{
    const auto decoded = test::flac::decodeStraight (bytes.data(), bytes.size());
    const int channels = static_cast<int> (std::max (1u, decoded.channels));
    juce::AudioBuffer<float> audio (channels, static_cast<int> (decoded.frames));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (c, i, decoded.interleaved[static_cast<size_t> (i * channels + c)]);
    return audio;
}

juce::MemoryBlock asBlock (const std::vector<unsigned char>& bytes) { return { bytes.data(), bytes.size() }; }

// FLAC files a stream copy, a pipe, another encoder or a tagger makes, each
// clean (every CRC good) or damaged between its frames, built from libFLAC's
// encoder in memory: the frames as they come.
struct FlacVariants
{
    std::vector<unsigned char> clean = test::flac::encode (2, 16, 44100, 441000 / 4, 4096);
    std::vector<std::size_t> frames = test::flac::frameOffsets (clean);

    std::vector<unsigned char> header() const { return { clean.begin(), clean.begin() + static_cast<long> (frames.front()) }; }

    // Frames [from, to) of `source` (its offsets `at`), renumbered from `number` when it is not negative.
    static std::vector<unsigned char> framesOf (const std::vector<unsigned char>& source, const std::vector<std::size_t>& at, std::size_t from,
                                                std::size_t to, std::int64_t number = -1)
    {
        std::vector<unsigned char> out;
        for (auto k = from; k < to; ++k)
        {
            std::vector<unsigned char> frame (source.begin() + static_cast<long> (at[k]), source.begin() + static_cast<long> (at[k + 1]));
            if (number >= 0)
                frame = test::flac::renumbered (frame, static_cast<std::uint64_t> (number) + (k - from));
            out.insert (out.end(), frame.begin(), frame.end());
        }
        return out;
    }

    std::vector<unsigned char> with (std::vector<unsigned char> head, const std::vector<unsigned char>& body) const
    {
        head.insert (head.end(), body.begin(), body.end());
        return head;
    }

    // The stream information's total set to `total`.
    std::vector<unsigned char> totalled (std::vector<unsigned char> bytes, std::uint64_t total) const
    {
        bytes[21] = static_cast<unsigned char> ((bytes[21] & 0xf0) | ((total >> 32) & 0x0f));
        for (int i = 0; i < 4; ++i)
            bytes[static_cast<size_t> (22 + i)] = static_cast<unsigned char> (total >> (24 - 8 * i));
        return bytes;
    }

    std::size_t count() const { return frames.size() - 1; }
};

// Damaged files, and audio wrapped in a container, give every frame they
// hold at its own position: a FLAC frame that does not decode is silence of
// its own length (the file keeps its length and later audio its time), an
// MP3 in a WAV, RF64 or Wave64 data chunk is the MP3 alone, a block-coded
// WAV cut inside its last block gives no frame from bytes it does not hold,
// a sample dump read first inside its last block gives the frames there, and
// an RF64 whose ds64 size is 2^63 - 1 gives its 80 frames. Each reads the
// same in any order.
TEST (HostileAudio, DamagedAndWrappedFilesGiveTheirFramesAtTheirPositions)
{
    TempFolder temp;
    juce::String error;
    juce::FlacAudioFormat flac;

    // 2 s of 16-bit stereo FLAC at 44.1 kHz, frames of 4096 samples.
    const auto flacFile = temp.file ("clean.flac");
    writeAudioFile (flac, flacFile, testAudio (2, 88200, 0.8f), 44100.0, 16);
    const auto [flacBytes, cleanFlac] = readBack (flacFile);
    ASSERT_NE (cleanFlac, nullptr);
    const int blockSize = fixedFlacBlockSize (flacBytes);
    ASSERT_GT (blockSize, 0);
    const auto frame0 = firstFlacFrame (flacBytes);

    // An untagged VBR MP3, whose length only a count of its frames gives.
    const auto mp3File = temp.file ("bare.mp3");
    ASSERT_TRUE (encodeMp3 (mp3File, musicAudio (2, 88200, 44100.0), 44100.0, { "-V", "2", "-t" }));
    const auto [mp3Bytes, bareMp3] = readBack (mp3File);
    ASSERT_NE (bareMp3, nullptr);

    // IMA ADPCM, mono 44.1 kHz: 16 blocks of 2,048 bytes, 4,089 frames each;
    // cut so that its last block keeps 1,208 bytes.
    const auto imaFile = temp.file ("clean-ima.wav");
    ASSERT_TRUE (encodeWith ({ "sndfile-convert", "-ima-adpcm" }, imaFile, musicAudio (1, 65268, 44100.0), 44100.0));
    const auto ima = readRiff (imaFile);
    ASSERT_TRUE (ima.valid);
    const auto* imaData = ima.find ("data");
    ASSERT_NE (imaData, nullptr);
    ASSERT_EQ (imaData->size, 16u * 2048u);
    const auto cleanIma = load (imaFile, error, {}, 0);
    ASSERT_NE (cleanIma, nullptr) << error;
    ASSERT_EQ (cleanIma->audio.getNumSamples(), 16 * 4089);
    juce::MemoryBlock cutIma (ima.bytes.getData(), imaData->offset + 15 * 2048 + 1208);

    // SDS (MIDI sample dump) keeps 40 frames to a block; libsndfile's seek
    // into the last block gives none of them. Named ".wav", as a drop may be.
    const auto sdsFile = temp.file ("sample-dump.sds");
    ASSERT_TRUE (encodeWith ({ "sndfile-convert" }, sdsFile, musicAudio (1, 11025, 22050.0), 22050.0));
    juce::MemoryBlock sdsBytes;
    ASSERT_TRUE (sdsFile.loadFileAsData (sdsBytes));
    const auto sdsForward = decodeWithSndfile (sdsFile);
    ASSERT_EQ (sdsForward.getNumSamples(), 11025);

    juce::AudioBuffer<float> rf64Frames (1, 80);
    for (int i = 0; i < 80; ++i)
        rf64Frames.setSample (0, i, hostile::leftSample (i));

    enum class Expect
    {
        sameAsReference,    // every frame
        silentBlocks,       // every frame but those of `blocks` FLAC blocks, which are silent
        wholeBlocksOfIma    // the clean file's frames up to the cut block
    };
    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        const char* extension;
        const juce::AudioBuffer<float>& reference;
        Expect expect;
        int blocks = 0;
    };
    // FLAC as stream copies, pipes and taggers leave it, against libFLAC's
    // frames laid end to end (or the clean twin's).
    const FlacVariants v;
    ASSERT_GT (v.count(), 20u);
    const auto cleanFrames = libFlacFrames (v.clean);
    const auto trimmed = v.with (v.header(), FlacVariants::framesOf (v.clean, v.frames, 12, 18));
    const auto joined = v.with (v.header(), v.with (FlacVariants::framesOf (v.clean, v.frames, 0, 10), FlacVariants::framesOf (v.clean, v.frames, 0, v.count())));
    const auto joinedNoTotal = v.totalled (joined, 0);
    const auto piped = v.totalled (v.with (v.header(), FlacVariants::framesOf (v.clean, v.frames, 0, v.count() - 1, 2560)), 0);
    const auto pipedFar = v.totalled (v.with (v.header(), FlacVariants::framesOf (v.clean, v.frames, 0, v.count() - 1, 65536)), 0);
    auto unevenBlocks = v.clean;
    unevenBlocks[8] = 0x0f; // least block size 4,095, greatest 4,096
    unevenBlocks[9] = 0xff;
    auto fiveChannels = v.clean;
    fiveChannels[20] = static_cast<unsigned char> ((fiveChannels[20] & 0xf1) | (4 << 1));
    const std::vector<unsigned char> id3 { 'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20 };
    auto id3Padded = id3;
    id3Padded.resize (id3.size() + 20 + 3000, 0);
    auto id3Junk = id3Padded;
    for (size_t i = id3.size() + 20; i < id3Junk.size(); ++i)
        id3Junk[i] = static_cast<unsigned char> (i * 7 + 1);
    // A VORBIS_COMMENT block whose vendor length runs far past it.
    auto badTag = v.header();
    badTag[4] &= 0x7f;
    for (unsigned char b : { 0x84, 0, 0, 8, 0xf0, 0xff, 0xff, 0x7f, 0, 0, 0, 0 })
        badTag.push_back (b);
    badTag = v.with (badTag, FlacVariants::framesOf (v.clean, v.frames, 0, v.count()));
    std::vector<unsigned char> syncJunk;
    for (int i = 0; i < 32768; ++i)
        syncJunk.insert (syncJunk.end(), { 0xff, 0xf8 });
    const auto junkBetween = v.with (v.with (v.header(), FlacVariants::framesOf (v.clean, v.frames, 0, 4)),
                                     v.with (syncJunk, FlacVariants::framesOf (v.clean, v.frames, 4, v.count())));
    const auto depth12 = test::flac::encode (2, 12, 48000, 30000, 4096);
    const auto depth20 = test::flac::encode (1, 20, 48000, 30000, 1152);
    const auto depth32 = test::flac::encode (2, 32, 48000, 30000, 4096);
    // Frames that code their channels in turn independently and as left and side.
    const auto depth24 = test::flac::encode (2, 24, 44100, 30 * 4096, 4096);
    const auto frameStart = FlacVariants::framesOf (v.clean, v.frames, 0, v.count());
    // Frame 5 silent (a few bytes), and the same with its first subframe's
    // wasted-bits flag set: the count then runs past the sample width, and
    // libFLAC gives up on the frame without reporting damage.
    const auto silentFifth = v.with (v.with (v.header(), FlacVariants::framesOf (v.clean, v.frames, 0, 5)),
                                     v.with (test::flac::constantFrame (5, 4096, 0), FlacVariants::framesOf (v.clean, v.frames, 6, v.count())));
    auto wastedBits = silentFifth;
    wastedBits[v.frames[5] + 8] |= 0x01; // past the 8-byte header
    // A block of 65,536 samples after frame 5 (the stream information's
    // greatest block is 4,096), the frames after it numbered on.
    const auto longBlock = v.with (v.with (v.header(), FlacVariants::framesOf (v.clean, v.frames, 0, 5)),
                                   v.with (test::flac::constantFrame (5, 65536, 0x1234), FlacVariants::framesOf (v.clean, v.frames, 5, v.count(), 6)));
    // Mono frames, numbered on, after ten stereo ones: the clip ends at the change.
    const auto mono = test::flac::encode (1, 16, 44100, 8 * 4096, 4096);
    const auto toMono = v.with (v.with (v.header(), FlacVariants::framesOf (v.clean, v.frames, 0, 10)),
                                FlacVariants::framesOf (mono, test::flac::frameOffsets (mono), 0, 8, 10));
    // Frame 5 cut out of a clean file: libFLAC fills the jump in the
    // numbers with silence of its own; the frames held follow one another.
    const auto cutFrame = v.with (v.with (v.header(), FlacVariants::framesOf (v.clean, v.frames, 0, 5)),
                                  FlacVariants::framesOf (v.clean, v.frames, 6, v.count()));
    ASSERT_EQ (test::flac::decodeStraight (cutFrame.data(), cutFrame.size()).filled, 1);
    // 1 MiB of random bytes between frames 3 and 4; frame 4 with a byte of
    // its audio flipped (its CRC-16 bad) repeated to 256 KiB between them.
    std::vector<unsigned char> randomBody (1 << 20);
    std::mt19937 bytes (11);
    for (auto& b : randomBody)
        b = static_cast<unsigned char> (bytes());
    const auto randomBetween = v.with (v.with (v.header(), FlacVariants::framesOf (v.clean, v.frames, 0, 4)),
                                       v.with (randomBody, FlacVariants::framesOf (v.clean, v.frames, 4, v.count())));
    auto badFrame = FlacVariants::framesOf (v.clean, v.frames, 4, 5);
    badFrame[badFrame.size() / 2] ^= 0x5a;
    std::vector<unsigned char> badRun;
    while (badRun.size() < 256 * 1024)
        badRun.insert (badRun.end(), badFrame.begin(), badFrame.end());
    const auto badFramesBetween = v.with (v.with (v.header(), FlacVariants::framesOf (v.clean, v.frames, 0, 4)),
                                          v.with (badRun, FlacVariants::framesOf (v.clean, v.frames, 4, v.count())));
    // The last frame's number in two bytes, its lead 0x80: libFLAC reads
    // the lead without its second bit (as 110xxxxx), so the frame is good.
    const auto lastFrame = FlacVariants::framesOf (v.clean, v.frames, v.count() - 1, v.count());
    const auto lastNumber = static_cast<unsigned char> (v.count() - 1);
    ASSERT_LT (lastNumber, 0x40);
    const auto oddNumber = v.with (v.with (v.header(), FlacVariants::framesOf (v.clean, v.frames, 0, v.count() - 1)),
                                   test::flac::withCodedNumber (lastFrame, { 0x80, static_cast<unsigned char> (0x80 | lastNumber) }));
    ASSERT_TRUE (test::flac::decodeStraight (oddNumber.data(), oddNumber.size()).clean());
    const juce::AudioBuffer<float> flacReferences[] = { libFlacFrames (trimmed),     libFlacFrames (joined),  libFlacFrames (piped),
                                                        libFlacFrames (pipedFar),    libFlacFrames (depth12), libFlacFrames (depth20),
                                                        libFlacFrames (depth32),     libFlacFrames (silentFifth),
                                                        libFlacFrames (longBlock),   libFlacFrames (toMono),  libFlacFrames (cutFrame),
                                                        libFlacFrames (depth24) };
    ASSERT_EQ (flacReferences[0].getNumSamples(), 6 * 4096);
    ASSERT_EQ (flacReferences[1].getNumSamples(), cleanFrames.getNumSamples() + 10 * 4096);
    ASSERT_EQ (flacReferences[5].getNumSamples(), 30000);
    EXPECT_EQ (flacReferences[4].getSample (0, 100) * 2048.0f, std::round (flacReferences[4].getSample (0, 100) * 2048.0f));
    ASSERT_EQ (flacReferences[7].getNumSamples(), cleanFrames.getNumSamples());
    ASSERT_EQ (flacReferences[8].getNumSamples(), cleanFrames.getNumSamples() + 65536);
    ASSERT_EQ (flacReferences[8].getSample (1, 5 * 4096 + 65535), 0x1234 / 32768.0f);
    ASSERT_EQ (flacReferences[9].getNumSamples(), 10 * 4096);
    ASSERT_EQ (flacReferences[10].getNumSamples(), cleanFrames.getNumSamples() - 4096);
    ASSERT_EQ (flacReferences[11].getNumSamples(), 30 * 4096);
    // libFLAC on its own stops at the frame, reporting nothing.
    const auto wastedStraight = test::flac::decodeStraight (wastedBits.data(), wastedBits.size());
    ASSERT_TRUE (wastedStraight.errors == 0 && ! wastedStraight.finished && wastedStraight.frames == 5 * 4096);

    const auto middle = flacBytes.getSize() / 2;
    const auto frameBytes = flacBytes.getSize() * static_cast<size_t> (blockSize) / 88200;
    const Case cases[] = {
        { "FLAC, a byte of frame 0's header flipped", flipped (flacBytes, frame0 + 2), ".flac", cleanFlac->audio, Expect::silentBlocks, 1 },
        { "FLAC, a byte of frame 0's audio flipped", flipped (flacBytes, frame0 + 40), ".flac", cleanFlac->audio, Expect::silentBlocks, 1 },
        { "FLAC, a byte of a middle frame flipped", flipped (flacBytes, middle), ".flac", cleanFlac->audio, Expect::silentBlocks, 1 },
        { "FLAC, bytes of two neighbouring frames flipped", flipped (flipped (flacBytes, middle), middle + frameBytes), ".flac",
          cleanFlac->audio, Expect::silentBlocks, 2 },
        { "FLAC trimmed by a stream copy: frames numbered from 49,152, the source's total", asBlock (trimmed), ".flac",
          flacReferences[0], Expect::sameAsReference },
        { "two FLACs joined by a stream copy (numbers start again at 0)", asBlock (joined), ".flac", flacReferences[1],
          Expect::sameAsReference },
        { "the same, total 0", asBlock (joinedNoTotal), ".flac", flacReferences[1], Expect::sameAsReference },
        { "FLAC from a pipe: total 0, frames numbered from 10 * 2^20", asBlock (piped), ".flac", flacReferences[2],
          Expect::sameAsReference },
        { "the same from 2^28", asBlock (pipedFar), ".flac", flacReferences[3], Expect::sameAsReference },
        { "FLAC whose least block size is 4,095 and greatest 4,096", asBlock (unevenBlocks), ".flac", cleanFrames,
          Expect::sameAsReference },
        { "FLAC whose stream information claims 5 channels", asBlock (fiveChannels), ".flac", cleanFrames, Expect::sameAsReference },
        { "FLAC after an ID3v2 tag and zero padding", asBlock (v.with (id3Padded, v.clean)), ".flac", cleanFrames,
          Expect::sameAsReference },
        { "FLAC after an ID3v2 tag and junk", asBlock (v.with (id3Junk, v.clean)), ".flac", cleanFrames, Expect::sameAsReference },
        { "FLAC whose VORBIS_COMMENT vendor length runs past it", asBlock (badTag), ".flac", cleanFrames, Expect::sameAsReference },
        { "FLAC starting at a frame header (no metadata)", asBlock (frameStart), ".flac", cleanFrames, Expect::sameAsReference },
        { "FLAC with 64 KiB of sync codes between two frames", asBlock (junkBetween), ".flac", cleanFrames, Expect::sameAsReference },
        { "12-bit stereo FLAC", asBlock (depth12), ".flac", flacReferences[4], Expect::sameAsReference },
        { "20-bit mono FLAC", asBlock (depth20), ".flac", flacReferences[5], Expect::sameAsReference },
        { "32-bit stereo FLAC", asBlock (depth32), ".flac", flacReferences[6], Expect::sameAsReference },
        { "24-bit stereo FLAC, channels coded independently and as left and side", asBlock (depth24), ".flac", flacReferences[11],
          Expect::sameAsReference },
        { "FLAC whose silent frame's wasted-bits count passes the sample width (no damage reported)", asBlock (wastedBits), ".flac",
          flacReferences[7], Expect::sameAsReference },
        { "FLAC with a block of 65,536 samples", asBlock (longBlock), ".flac", flacReferences[8], Expect::sameAsReference },
        { "FLAC turning mono after ten frames", asBlock (toMono), ".flac", flacReferences[9], Expect::sameAsReference },
        { "FLAC whose last frame's number has a lead byte 10xxxxxx", asBlock (oddNumber), ".flac", cleanFrames,
          Expect::sameAsReference },
        { "FLAC with a whole frame cut out (the numbers jump)", asBlock (cutFrame), ".flac", flacReferences[10], Expect::sameAsReference },
        { "FLAC with 1 MiB of random bytes between two frames", asBlock (randomBetween), ".flac", cleanFrames, Expect::sameAsReference },
        { "FLAC with a CRC-damaged frame repeated to 256 KiB between two frames", asBlock (badFramesBetween), ".flac", cleanFrames,
          Expect::sameAsReference },
        { "WAV wrapping an untagged VBR MP3", hostile::mpegIn (hostile::Wrapper::wav, mp3Bytes, 2, 44100), ".wav", bareMp3->audio,
          Expect::sameAsReference },
        { "RF64 wrapping it", hostile::mpegIn (hostile::Wrapper::rf64, mp3Bytes, 2, 44100), ".rf64", bareMp3->audio,
          Expect::sameAsReference },
        { "Wave64 wrapping it", hostile::mpegIn (hostile::Wrapper::wave64, mp3Bytes, 2, 44100), ".w64", bareMp3->audio,
          Expect::sameAsReference },
        { "IMA ADPCM WAV cut inside its last block", cutIma, ".wav", cleanIma->audio, Expect::wholeBlocksOfIma },
        { "SDS sample dump named .wav", sdsBytes, ".wav", sdsForward, Expect::sameAsReference },
        { "264-byte RF64 whose ds64 data size is 2^63 - 1", hostile::rf64DataClaimsInt64Max(), ".rf64", rf64Frames,
          Expect::sameAsReference },
    };
    juce::AudioBuffer<float> block;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = temp.file (juce::String ("damaged") + c.extension);
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        const auto bytesBefore = flacBytesRead();
        const auto clip = load (file, error, {}, 0);
        // A FLAC's frames are looked for in one pass: the load reads each
        // byte a bounded number of times, whatever the file holds.
        EXPECT_LE (flacBytesRead() - bytesBefore, 24 * static_cast<std::int64_t> (c.bytes.getSize()) + 256 * 1024);
        if (clip == nullptr)
        {
            ADD_FAILURE() << error;
            continue;
        }
        const auto& audio = clip->audio;
        const int frames = audio.getNumSamples();
        ASSERT_EQ (audio.getNumChannels(), c.reference.getNumChannels());

        // The frames that differ from the reference.
        int first = -1, last = -1;
        for (int i = 0; i < std::min (frames, c.reference.getNumSamples()); ++i)
            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                if (audio.getSample (ch, i) != c.reference.getSample (ch, i))
                {
                    first = first < 0 ? i : first;
                    last = i;
                }
        switch (c.expect)
        {
            case Expect::sameAsReference:
                EXPECT_EQ (frames, c.reference.getNumSamples());
                EXPECT_EQ (first, -1) << "frames " << first << " to " << last << " differ";
                break;
            case Expect::silentBlocks:
            {
                EXPECT_EQ (frames, c.reference.getNumSamples());
                // The blocks holding a differing frame: at most the damaged
                // ones, each silent from end to end.
                int damagedBlocks = 0;
                for (int start = 0; start < frames; start += blockSize)
                {
                    const int length = std::min (blockSize, frames - start);
                    bool differs = false;
                    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                        differs = differs
                                  || std::memcmp (audio.getReadPointer (ch, start), c.reference.getReadPointer (ch, start),
                                                  sizeof (float) * static_cast<size_t> (length))
                                         != 0;
                    if (! differs)
                        continue;
                    ++damagedBlocks;
                    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                        EXPECT_EQ (audio.findMinMax (ch, start, length), juce::Range<float>()) << "the damaged block at " << start << " is not silent";
                }
                EXPECT_TRUE (damagedBlocks >= 1 && damagedBlocks <= c.blocks) << damagedBlocks << " blocks differ";
                break;
            }
            case Expect::wholeBlocksOfIma:
                // 15 whole blocks, and no more than the cut block's 1,208
                // bytes hold (a 4-byte header, then two samples a byte).
                EXPECT_GE (frames, 15 * 4089);
                EXPECT_LE (frames, 15 * 4089 + 1 + 2 * (1208 - 4));
                EXPECT_EQ (first, -1) << "frames " << first << " to " << last << " differ";
                break;
        }

        // Any order of reads gives the same frames, from a length known at
        // open: each reader reads inside the last 40 frames first.
        auto reader = openAudioReader (file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, frames);
        std::mt19937 random (7);
        int wrong = 0;
        float worst = 0.0f;
        for (int i = 0; i < 40; ++i)
        {
            if (i == 20)
                reader = openAudioReader (file);
            const bool nearTheEnd = i % 20 == 0;
            const int count = nearTheEnd ? 40 : 1 + static_cast<int> (random() % 6000);
            const auto start = nearTheEnd ? std::max (0, frames - 25)
                                          : static_cast<std::int64_t> (random() % static_cast<unsigned> (frames + 2000));
            const float difference = readAgainst (*reader, audio, start, count, block);
            wrong += difference > 0.0f ? 1 : 0;
            worst = std::max (worst, difference);
        }
        EXPECT_EQ (wrong, 0) << "worst " << worst;
        EXPECT_EQ (reader->lengthInSamples, frames);
    }
}

// Bytes flipped anywhere in a FLAC's frames, in one frame or in neighbouring
// ones: the damaged frames are silent and every other frame is the clean
// file's, and reads in any order agree. Small frames of the fastest
// compression, whose damaged parse runs furthest past its frame (libFLAC
// then looks for the next frame beyond good ones).
TEST (HostileAudio, BytesFlippedAnywhereInAFlacSilenceOnlyTheirFrames)
{
    TempFolder temp;
    juce::String error;
    juce::FlacAudioFormat flac;
    const auto cleanFile = temp.file ("clean.flac");
    writeAudioFile (flac, cleanFile, musicAudio (1, 6912, 8000.0), 8000.0, 16, 1);
    const auto [bytes, clean] = readBack (cleanFile);
    ASSERT_NE (clean, nullptr);
    const int blockSize = fixedFlacBlockSize (bytes);
    ASSERT_EQ (blockSize, 1152);
    const auto frames = firstFlacFrame (bytes);
    const auto span = bytes.getSize() - frames;

    const auto file = temp.file ("damaged.flac");
    juce::AudioBuffer<float> block;
    std::mt19937 random (5);
    int wrong = 0;
    for (int round = 0; round < 160; ++round)
    {
        // One to three bytes, at most two frames apart.
        const int flips = 1 + round % 3;
        auto damaged = bytes;
        juce::String where;
        for (size_t i = 0, at = frames + random() % span; i < static_cast<size_t> (flips) && at < bytes.getSize();
             ++i, at += random() % (span / 3))
        {
            damaged = flipped (damaged, at);
            where << " " << static_cast<juce::int64> (at);
        }
        SCOPED_TRACE ("bytes" + where);
        ASSERT_TRUE (file.replaceWithData (damaged.getData(), damaged.getSize()));
        const auto clip = load (file, error, {}, 0);
        ASSERT_NE (clip, nullptr) << error;
        // The file keeps its length, but where nothing decodes after the damage.
        const int length = clip->audio.getNumSamples();
        EXPECT_TRUE (length == 6912 || (length % blockSize == 0 && length >= 6912 - flips * blockSize)) << length;
        int damagedBlocks = 0;
        for (int start = 0; start < length; start += blockSize)
        {
            const int count = std::min (blockSize, length - start);
            if (std::memcmp (clip->audio.getReadPointer (0, start), clean->audio.getReadPointer (0, start), sizeof (float) * static_cast<size_t> (count)) == 0)
                continue;
            ++damagedBlocks;
            EXPECT_EQ (clip->audio.findMinMax (0, start, count), juce::Range<float>()) << "the damaged block at " << start << " is not silent";
        }
        EXPECT_LE (damagedBlocks, flips);

        auto reader = openAudioReader (file);
        ASSERT_NE (reader, nullptr);
        for (int i = 0; i < 12; ++i)
        {
            if (i == 6)
                reader = openAudioReader (file);
            const auto start = static_cast<std::int64_t> (random() % 7000);
            wrong += readAgainst (*reader, clip->audio, start, 1 + static_cast<int> (random() % 3000), block) > 0.0f ? 1 : 0;
        }
    }
    EXPECT_EQ (wrong, 0);
}

// A disk, stick or share that fails part-way (EIO) is not the file's end: the
// load is refused, never cut to the frames read before the error.
TEST (HostileAudio, AFileWhoseReadsFailPartWayIsRefused)
{
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    TempFolder temp;
    struct Case
    {
        const char* name;
        int frames;
        std::int64_t failFrom; // byte; 0: 4 KiB from half the file (readers of Ogg and
                               // MP3 read the file's end, up to 64 KiB of it, as they open it)
    };
    const Case cases[] = { { "long.wav", 480000, 1 << 20 }, { "long.flac", 480000, 0 }, { "long total 0.flac", 480000, 0 },
                           { "long.ogg", 1440000, 0 }, { "long.mp3", 480000, 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto source = musicAudio (2, c.frames, 48000.0);
        const auto file = temp.file (c.name);
        if (file.hasFileExtension ("wav"))
            writeWav (file, source, 48000.0, 16);
        else if (file.hasFileExtension ("mp3"))
        {
            ASSERT_TRUE (encodeMp3 (file, source, 48000.0, { "-b", "128" }));
        }
        else
            writeAudioFile (file.hasFileExtension ("flac") ? static_cast<juce::AudioFormat&> (flac) : ogg, file, source, 48000.0, 16);
        if (file.getFileName().contains ("total 0"))
        {
            // As a FLAC written to a pipe: no total, so the frames are counted.
            juce::MemoryBlock bytes;
            ASSERT_TRUE (file.loadFileAsData (bytes));
            auto* info = static_cast<unsigned char*> (bytes.getData());
            info[21] &= 0xf0;
            std::memset (info + 22, 0, 4);
            ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        }

        juce::String error;
        const auto whole = load (file, error, {}, 0);
        ASSERT_NE (whole, nullptr) << error;
        EXPECT_EQ (whole->audio.getNumSamples(), c.frames);
        const auto half = file.getSize() / 2;
        test::FailingCall failing (test::Call::read, file,
                                   c.failFrom > 0 ? test::Failure { .fromByte = c.failFrom }
                                                  : test::Failure { .fromByte = half, .toByte = half + 4096 });
        EXPECT_EQ (load (file, error, {}, 0), nullptr);
        EXPECT_EQ (error, "Audio decode failed; source preserved.");
        EXPECT_GT (failing.failures(), 0);
        if (file.hasFileExtension ("flac"))
        {
            // The FLAC decoder fails to open on the error and leaves it told.
            talvery::files::Opened why = talvery::files::Opened::missing;
            const auto stream = talvery::files::openStream (file, why);
            ASSERT_NE (stream, nullptr);
            DecodedFormat format;
            EXPECT_EQ (openFlacDecoder (*stream, format, FlacSearch::start), nullptr);
            EXPECT_TRUE (talvery::files::readFailed (*stream));
        }
    }
}
} // namespace
} // namespace talvery::recording
