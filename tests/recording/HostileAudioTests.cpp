// Audio files whose headers claim more than they hold: each is read for what
// it carries, or refused, without the reader taking memory for the claims.
#include "recording/AudioClip.h"

#include "ClipFixtures.h"
#include "HostileAudio.h"
#include "support/AllocationCounter.h"
#include "support/FailingCalls.h"
#include "support/FlacReference.h"
#include "support/OggPages.h"
#include "core/FileReading.h"
#include "recording/decoding/AudioReading.h"
#include "recording/decoding/DecodingFormat.h"
#include "recording/decoding/FlacDecoder.h"

#include <gtest/gtest.h>
#include <ogg/ogg.h>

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

// An Ogg Vorbis file of 2 s whose second header page's granule position
// claims 10,000,000 frames (its checksum made good), its first audio page's
// checksum broken, and the file cut inside the page after it: no audio page
// is left, and a header page's position is no position.
juce::MemoryBlock vorbisHeaderClaimsTenMillion()
{
    TempFolder temp;
    const auto file = temp.file ("claims.ogg");
    juce::OggVorbisAudioFormat ogg;
    writeAudioFile (ogg, file, testAudio (2, 88200, 0.3f), 44100.0, 16);
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto pages = test::ogg::pages (bytes.getData(), bytes.getSize());
    if (pages.size() < 5)
        return {};
    test::ogg::setGranule (bytes.getData(), pages[1], 10000000);
    static_cast<char*> (bytes.getData())[pages[2].offset + 22] ^= 0x5a;
    bytes.setSize (pages[3].offset + pages[3].size / 2);
    return bytes;
}

TEST (HostileAudio, HeadersThatClaimTooMuchCostNoMemoryAndGiveTheFramesPresent)
{
    const juce::String unreadable = "Unsupported or unreadable audio file.";
    const juce::String noAudio = "Editor accepts mono/stereo, 8-192 kHz, up to 256 MiB decoded per clip.";
    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        int frames;       // 0: refused with `error`
        juce::String error;
    };
    std::vector<Case> cases = {
        { "56-byte WAV whose smpl chunk claims 2 GB", hostile::wavSmplClaims2GB(), 0, unreadable },
        { "WAV whose cue, smpl and LIST counts far exceed their chunks", hostile::wavMetadataCounts(), 100, {} },
        { "AIFF whose marker count far exceeds its chunk", hostile::aiffMetadataCounts (false), 100, {} },
        // The comments' count runs the parse past the chunk: refused.
        { "AIFF whose marker and comment counts far exceed their chunks", hostile::aiffMetadataCounts (true), 0, unreadable },
        { "AIFF whose marker chunk claims 2 GB", hostile::aiffMarkerChunkClaims2GB(), 0, unreadable },
        { "84-byte WAV claiming 11.6 minutes", hostile::hollowWav (84, 11.6 * 60.0), 10, {} },
        { "1,000-byte WAV claiming 3 s", hostile::hollowWav (1000, 3.0), 239, {} },
        { "WAV data chunk claiming 4 GB over 1 s", hostile::wavDataClaims4GB(), 48000, {} },
        { "WAV header with no audio after it", hostile::hollowWav (44, 3.0), 0, noAudio },
        // An empty data chunk followed by another chunk: its size was
        // written, and the chunk after it is no audio.
        { "WAV whose data size is 0, a LIST chunk after it", hostile::emptyDataThenList (hostile::Wrapper::wav), 0, noAudio },
        { "RF64 whose data size is 0, a LIST chunk after it", hostile::emptyDataThenList (hostile::Wrapper::rf64), 0, noAudio },
        { "Wave64 whose data chunk is empty, a LIST chunk after it", hostile::emptyDataThenList (hostile::Wrapper::wave64), 0, noAudio },
        { "WAV of MPEG audio whose data size is 0, a LIST chunk after it", hostile::mpegIn (hostile::Wrapper::wav, {}, 2, 44100), 0,
          noAudio },
        { "FLAC stream information claiming 10 s, then 1 MiB of random bytes", flacInfoThenRandom(), 0, unreadable },
        { "Ogg Vorbis whose header page claims 10,000,000 frames, no audio page whole", vorbisHeaderClaimsTenMillion(), 0, noAudio },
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
        juce::AudioFormat* format; // null: opusenc
        const char* name;
    } cases[] = { { &flac, "cut.flac" }, { &ogg, "cut.ogg" }, { nullptr, "cut.opus" } };

    TempFolder temp;
    const auto source = testAudio (2, 96000, 0.8f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto whole = temp.file (juce::String ("whole-") + c.name);
        if (c.format != nullptr)
            writeAudioFile (*c.format, whole, source, 48000.0, 16);
        else
            // Pages of 100 ms, as a stream's (opusenc's own hold up to 1 s).
            ASSERT_TRUE (encodeWith ({ "opusenc", "--quiet", "--bitrate", "96", "--max-delay", "100" }, whole, source, 48000.0));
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
        // last: no silent tail. (Each decoder decodes a stream the same way
        // whether or not it is cut.)
        const auto complete = load (whole, error, {}, 0);
        ASSERT_NE (complete, nullptr) << error;
        for (int ch = 0; ch < 2; ++ch)
        {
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
    // without it has as many as are counted. A FLAC's frames are walked at
    // open; an Ogg stream's length comes from the last page's granule
    // position.
    const struct
    {
        const char* name;
        juce::AudioFormat* format; // null: `command` encodes
        juce::StringArray command;
    } files[] = { { "cut.flac", &flac, {} },
                  { "cut.ogg", &ogg, {} },
                  { "cut.opus", nullptr, { "opusenc", "--quiet", "--bitrate", "96", "--max-delay", "100" } },
                  { "cut.mp3", nullptr, { "lame", "--quiet", "-b", "128" } },
                  { "cut untagged.mp3", nullptr, { "lame", "--quiet", "-V", "4", "-t" } } };
    for (const auto& f : files)
    {
        SCOPED_TRACE (f.name);
        const auto whole = temp.file (juce::String ("whole-") + f.name);
        if (f.format != nullptr)
            writeAudioFile (*f.format, whole, source, 48000.0, 16);
        else
            ASSERT_TRUE (encodeWith (f.command, whole, source, 48000.0));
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
            EXPECT_EQ (reader->lengthInSamples, decodable);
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

// A page of an Ogg stream, as libogg's page sync finds it.
using OggPage = test::ogg::Page;

std::vector<OggPage> oggPages (const juce::MemoryBlock& bytes) { return test::ogg::pages (bytes.getData(), bytes.getSize()); }

// A page in the middle of the stream that ends a packet, after one that
// does, and with a page before the last after it: one byte of its checksum
// is to be changed.
size_t middleOggPage (const std::vector<OggPage>& pages)
{
    for (size_t i = pages.size() / 2; i + 2 < pages.size(); ++i)
        if (pages[i].granule > 0 && pages[i - 1].granule > 0)
            return i;
    return 0;
}

// The bytes of `count` pages from page `first` on (all the rest: -1).
juce::MemoryBlock oggPagesOf (const juce::MemoryBlock& bytes, const std::vector<OggPage>& pages, size_t first, int count = -1)
{
    const auto end = count < 0 || first + static_cast<size_t> (count) >= pages.size() ? bytes.getSize()
                                                                                        : pages[first + static_cast<size_t> (count)].offset;
    return juce::MemoryBlock (static_cast<const char*> (bytes.getData()) + pages[first].offset, end - pages[first].offset);
}

// The first page that ends an audio packet (its granule position above 0).
size_t firstOggAudioPage (const std::vector<OggPage>& pages)
{
    for (size_t i = 0; i < pages.size(); ++i)
        if (pages[i].granule > 0)
            return i;
    return 0;
}

// `bytes` with the granule position of `page` set to `granule`, and its
// checksum made good again.
juce::MemoryBlock withGranule (const juce::MemoryBlock& bytes, const OggPage& page, std::int64_t granule)
{
    juce::MemoryBlock out (bytes);
    test::ogg::setGranule (out.getData(), page, granule);
    return out;
}

// Files joined end to end, as `cat` joins them, and their audio so.
juce::MemoryBlock joined (const juce::MemoryBlock& first, const juce::MemoryBlock& second)
{
    juce::MemoryBlock both (first);
    both.append (second.getData(), second.getSize());
    return both;
}

juce::AudioBuffer<float> joined (const juce::AudioBuffer<float>& first, const juce::AudioBuffer<float>& second)
{
    juce::AudioBuffer<float> both (first.getNumChannels(), first.getNumSamples() + second.getNumSamples());
    for (int c = 0; c < both.getNumChannels(); ++c)
    {
        both.copyFrom (c, 0, first, c, 0, first.getNumSamples());
        both.copyFrom (c, first.getNumSamples(), second, c, 0, second.getNumSamples());
    }
    return both;
}

// The bytes of `bytes` with `inserted` put in at `at`, or laid over the bytes
// there with `over`.
juce::MemoryBlock spliced (const juce::MemoryBlock& bytes, size_t at, const juce::MemoryBlock& inserted, bool over = false)
{
    juce::MemoryBlock out (bytes.getData(), at);
    out.append (inserted.getData(), inserted.getSize());
    const auto after = at + (over ? inserted.getSize() : 0);
    out.append (static_cast<const char*> (bytes.getData()) + after, bytes.getSize() - after);
    return out;
}

// Fails the test where anything is printed on the error output while in
// scope: no library prints while a file is read.
class NothingPrinted
{
public:
    NothingPrinted() { ::testing::internal::CaptureStderr(); }
    ~NothingPrinted() { EXPECT_EQ (::testing::internal::GetCapturedStderr(), ""); }
    NothingPrinted (const NothingPrinted&) = delete;
    NothingPrinted& operator= (const NothingPrinted&) = delete;
};

// Damaged files, and audio wrapped in a container, give every frame they
// hold at its own position (FLAC: FlacFramesTests.cpp): an MP3 decodes on
// past damage, the clean file's audio again within a few frames (a lost
// frame's audio lost with it), and past junk between whole frames as it was
// encoded; joined MP3s give each file's own frames, gapless; an Ogg file
// gives every link of Vorbis or Opus of one layout, whatever granule
// positions and page numbers its libraries would refuse, and every whole
// page's audio; an MP3 in a WAV, RF64 or Wave64 data chunk is
// the MP3 alone; a WAV whose sizes were never written (a recorder stopped by
// a crash) reads to the file's end, whatever its samples' coding; a
// block-coded WAV cut inside its last block, or whose data chunk ends inside
// one, gives no frame from bytes it does not hold; a sample dump read first
// inside its last block gives the frames there; and an RF64 whose ds64 size
// is 2^63 - 1 gives its 80 frames. Each reads the same in any order, from a
// length known at open.
TEST (HostileAudio, DamagedAndWrappedFilesGiveTheirFramesAtTheirPositions)
{
    TempFolder temp;
    juce::String error;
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

    // The same IMA ADPCM file whose data chunk ends 1,000 bytes into its last
    // block, followed by a LIST chunk (text, which decodes to full-scale noise).
    juce::MemoryBlock imaThenList (ima.bytes.getData(), imaData->offset + 15 * 2048 + 1000);
    {
        const std::uint32_t dataSize = 15 * 2048 + 1000;
        imaThenList.copyFrom (&dataSize, static_cast<int> (imaData->offset - 4), 4);
        juce::MemoryOutputStream list;
        list.write ("LIST", 4);
        list.writeInt (4 + 8 + 2000);
        list.write ("INFOICMT", 8);
        list.writeInt (2000);
        list.writeRepeatedByte ('~', 1999);
        list.writeByte (0);
        imaThenList.append (list.getData(), list.getDataSize());
        const auto riffSize = static_cast<std::uint32_t> (imaThenList.getSize() - 8);
        imaThenList.copyFrom (&riffSize, 4, 4);
    }

    // A LAME-tagged MP3, and a second one of other music to join to it.
    const auto taggedFile = temp.file ("tagged.mp3");
    ASSERT_TRUE (encodeMp3 (taggedFile, musicAudio (2, 132300, 44100.0), 44100.0, { "-b", "128" }));
    const auto [tagged, taggedMp3] = readBack (taggedFile);
    ASSERT_NE (taggedMp3, nullptr);
    ASSERT_EQ (taggedMp3->audio.getNumSamples(), 132300);
    const auto otherFile = temp.file ("other.mp3");
    ASSERT_TRUE (encodeMp3 (otherFile, musicAudio (2, 66150, 32000.0), 44100.0, { "-b", "128" }));
    const auto [other, otherMp3] = readBack (otherFile);
    ASSERT_NE (otherMp3, nullptr);
    const auto mp3Joined = joined (taggedMp3->audio, otherMp3->audio);
    const auto mp3Frames = hostile::mp3FrameOffsets (tagged);
    ASSERT_GT (mp3Frames.size(), 100u);
    const auto mp3Middle = mp3Frames[mp3Frames.size() / 2];
    juce::MemoryBlock zeros4k (4096, true), zeros100 (100, true), zeros3k (3000, true);
    juce::MemoryBlock text950;
    while (text950.getSize() < 950)
        text950.append ("A capture's log line, copied in between two frames. ", 52);
    text950.setSize (950);
    const auto changedHeader = [&] (int mask, int bits) {
        auto bytes = tagged;
        bytes[mp3Middle + 2] = static_cast<char> ((bytes[mp3Middle + 2] & mask) | bits);
        return bytes;
    };
    juce::MemoryOutputStream id3; // ID3v2.3 with a title, then 3,000 bytes of padding it does not count
    id3.write ("ID3\x03\x00\x00\x00\x00\x00\x10", 10);
    id3.write ("TIT2\x00\x00\x00\x06\x00\x00\x00Gate", 16);
    id3 << zeros3k << tagged;

    // Every sample coding libsndfile writes in WAV, and 16-bit PCM in Wave64
    // and RF64, with their sizes left at 0.
    struct Unwritten
    {
        juce::String what;
        juce::MemoryBlock bytes;
        juce::String extension;
        juce::AudioBuffer<float> clean;
    };
    std::vector<Unwritten> unwritten;
    for (const auto& [coding, extension] : { std::pair { "-pcmu8", ".wav" }, { "-pcm16", ".wav" }, { "-pcm24", ".wav" },
                                             { "-pcm32", ".wav" }, { "-float32", ".wav" }, { "-float64", ".wav" },
                                             { "-ulaw", ".wav" }, { "-alaw", ".wav" }, { "-ima-adpcm", ".wav" },
                                             { "-ms-adpcm", ".wav" }, { "-gsm610", ".wav" }, { "-pcm16", ".w64" },
                                             { "-pcm16", ".rf64" } })
    {
        const auto file = temp.file (juce::String ("clean") + coding + extension);
        ASSERT_TRUE (encodeWith ({ "sndfile-convert", coding }, file, musicAudio (1, 8000, 8000.0), 8000.0)) << coding;
        const auto [bytes, clean] = readBack (file);
        ASSERT_NE (clean, nullptr) << coding;
        unwritten.push_back ({ juce::String (extension).substring (1).toUpperCase() + " " + coding + ", sizes never written",
                               hostile::sizesUnwritten (bytes), extension, clean->audio });
    }

    juce::AudioBuffer<float> rf64Frames (1, 80);
    for (int i = 0; i < 80; ++i)
        rf64Frames.setSample (0, i, hostile::leftSample (i));

    // Ogg Vorbis (JUCE's writer, 44.1 kHz) and Opus (opusenc, 48 kHz): a
    // stereo file, another to join to it, and a mono one.
    juce::OggVorbisAudioFormat oggFormat;
    const auto vorbisFile = temp.file ("clean.ogg");
    writeAudioFile (oggFormat, vorbisFile, musicAudio (2, 176400, 44100.0), 44100.0, 16);
    const auto [vorbisBytes, vorbis] = readBack (vorbisFile);
    const auto vorbisSecondFile = temp.file ("second.ogg");
    writeAudioFile (oggFormat, vorbisSecondFile, musicAudio (2, 66278, 32000.0), 44100.0, 16);
    const auto [vorbisSecondBytes, vorbisSecond] = readBack (vorbisSecondFile);
    const auto vorbisMonoFile = temp.file ("mono.ogg");
    writeAudioFile (oggFormat, vorbisMonoFile, musicAudio (1, 30000, 44100.0), 44100.0, 16);
    const auto vorbisMonoBytes = readBack (vorbisMonoFile).bytes;
    ASSERT_TRUE (vorbis != nullptr && vorbisSecond != nullptr);
    const auto vorbisPages = oggPages (vorbisBytes);
    const auto vorbisSecondPages = oggPages (vorbisSecondBytes);
    const auto vorbisDamaged = middleOggPage (vorbisPages);
    ASSERT_GT (vorbisDamaged, 0u);

    const auto opus = [&] (const char* name, int channels, int frames, double tone, int serial) {
        const auto file = temp.file (name);
        EXPECT_TRUE (encodeWith ({ "opusenc", "--quiet", "--bitrate", "96", "--serial", juce::String (serial) }, file,
                                 musicAudio (channels, frames, tone), 48000.0));
        return readBack (file);
    };
    const auto [opusBytes, opusClip] = opus ("clean.opus", 2, 192000, 48000.0, 1);
    const auto [opusSecondBytes, opusSecond] = opus ("second.opus", 2, 72000, 36000.0, 2);
    const auto opusMonoBytes = opus ("mono.opus", 1, 30000, 48000.0, 3).bytes;
    ASSERT_TRUE (opusClip != nullptr && opusSecond != nullptr);
    const auto opusPages = oggPages (opusBytes);
    const auto opusSecondPages = oggPages (opusSecondBytes);
    const auto opusDamaged = middleOggPage (opusPages);
    ASSERT_GT (opusDamaged, 0u);
    // Opus positions are the granule positions less the pre-skip (the head
    // packet's bytes 10 and 11, after a page header of 27 bytes and 1 lacing value).
    const auto* opusHead = static_cast<const unsigned char*> (opusBytes.getData()) + 28;
    ASSERT_EQ (std::memcmp (opusHead, "OpusHead", 8), 0);
    const int preSkip = opusHead[10] | (opusHead[11] << 8);

    // Vorbis of two audio pages, as oggenc writes 3.8 s of noise at 8 kHz:
    // where the first is lost, the second is the link's last, and where its
    // audio begins is known only to within its last packet, whose end trim
    // the granule position of the page lost said.
    const auto twoPagesFile = temp.file ("two-pages.ogg");
    {
        const auto source = temp.file ("two-pages-source.wav");
        writeWav (source, testAudio (1, 30400, 0.3f), 8000.0, 16);
        juce::ChildProcess oggenc;
        ASSERT_TRUE (oggenc.start (juce::StringArray { "oggenc", "-Q", "-q", "-1", source.getFullPathName(), "-o", twoPagesFile.getFullPathName() })
                     && oggenc.waitForProcessToFinish (60000) && oggenc.getExitCode() == 0);
    }
    const auto [twoPagesBytes, twoPages] = readBack (twoPagesFile);
    ASSERT_NE (twoPages, nullptr);
    const auto twoPagesPages = oggPages (twoPagesBytes);
    ASSERT_EQ (std::count_if (twoPagesPages.begin(), twoPagesPages.end(), [] (const OggPage& p) { return p.granule > 0; }), 2);

    // Opus made from 3 s at 22.05 kHz, mono and stereo (48 kHz as decoded),
    // whose granule positions libopusfile refuses: the first audio page's
    // raised past the last one's, or the last one's 0 (a last page given
    // whole: its end trim is not told).
    struct Refused
    {
        juce::String what;
        juce::MemoryBlock bytes;
        std::shared_ptr<AudioClip> clean;
        bool lastPage;
    };
    std::vector<Refused> refused;
    for (const int channels : { 1, 2 })
    {
        const auto file = temp.file ("from-22k-" + juce::String (channels) + ".opus");
        ASSERT_TRUE (encodeWith ({ "opusenc", "--quiet", "--bitrate", "64" }, file, musicAudio (channels, 66150, 22050.0), 22050.0));
        const auto [bytes, clean] = readBack (file);
        ASSERT_NE (clean, nullptr);
        ASSERT_EQ (clean->audio.getNumSamples(), 144000);
        const auto pages = oggPages (bytes);
        const auto first = pages[firstOggAudioPage (pages)];
        const auto layout = juce::String (channels == 1 ? "mono" : "stereo") + " Opus from 22.05 kHz, ";
        refused.push_back (
            { layout + "its first audio page's granule position 2^40", withGranule (bytes, first, std::int64_t { 1 } << 40), clean, false });
        refused.push_back ({ layout + "its first audio page's granule position 200,000", withGranule (bytes, first, 200000), clean, false });
        refused.push_back ({ layout + "its last page's granule position 0", withGranule (bytes, pages.back(), 0), clean, true });
    }

    // Opus whose header page is numbered out of turn (its second made 7),
    // with a middle page's checksum broken too.
    juce::MemoryBlock opusRenumbered (opusBytes);
    test::ogg::setSequence (opusRenumbered.getData(), opusPages[1], 7);
    opusRenumbered = flipped (opusRenumbered, opusPages[opusDamaged].offset + 22);

    // Ogg Vorbis at 48 kHz stereo, to chain with the Opus.
    const auto vorbis48File = temp.file ("clean-48k.ogg");
    writeAudioFile (oggFormat, vorbis48File, musicAudio (2, 96000, 48000.0), 48000.0, 16);
    const auto [vorbis48Bytes, vorbis48] = readBack (vorbis48File);
    ASSERT_NE (vorbis48, nullptr);

    // Opus in 60 ms packets, whose page before the last is lost: its
    // checksum broken, or the page cut out.
    const auto opus60File = temp.file ("60ms.opus");
    ASSERT_TRUE (encodeWith ({ "opusenc", "--quiet", "--bitrate", "96", "--framesize", "60" }, opus60File, musicAudio (2, 144000, 48000.0),
                             48000.0));
    const auto [opus60Bytes, opus60] = readBack (opus60File);
    ASSERT_NE (opus60, nullptr);
    const auto opus60Pages = oggPages (opus60Bytes);
    ASSERT_GE (opus60Pages.size(), 5u);
    const auto& opus60Lost = opus60Pages[opus60Pages.size() - 2];
    const auto opus60LostFrom = opus60Pages[opus60Pages.size() - 3].granule - preSkip;
    const auto opus60LostFrames = opus60Lost.granule - opus60Pages[opus60Pages.size() - 3].granule;
    juce::MemoryBlock opus60Cut (opus60Bytes.getData(), opus60Lost.offset);
    opus60Cut.append (static_cast<const char*> (opus60Bytes.getData()) + opus60Lost.offset + opus60Lost.size,
                      opus60Bytes.getSize() - opus60Lost.offset - opus60Lost.size);

    const auto vorbisJoined = joined (vorbis->audio, vorbisSecond->audio);
    const auto opusJoined = joined (opusClip->audio, opusSecond->audio);
    // Files joined to themselves: each link's serial number is the first's.
    const auto vorbisTwice = joined (vorbis->audio, vorbis->audio);
    const auto opusTwice = joined (opusClip->audio, opusClip->audio);
    const auto vorbisThrice = joined (vorbisJoined, vorbis->audio);
    const auto opusThrice = joined (opusJoined, opusClip->audio);

    enum class Expect
    {
        sameAsReference,    // every frame
        wholeBlocksOfIma,   // the clean file's frames up to the block `blocks` bytes of which remain
        resumesAfterDamage, // the clean MP3's frames, and within four MP3 frames of the damage the
                            // clean MP3's again, `blocks` MP3 frames (those lost) further on
        resumesWithoutBurst, // so with none lost, as long as the reference, and no sample far above the
                             // music's peak
        referenceThenTail,  // every frame of the reference, then at most `blocks` frames more
        silentGap,          // every frame, silence over `gap` (see Gap)
        settlesToReference  // as many frames as the reference, none silent first, within the
                            // gap's tolerance of it from its `settle` frames on
    };
    // A run of silence that begins at frame `from`, `least` to `most`
    // frames long; every frame before it is the reference's, and every frame
    // from `settle` frames after it (or from `comparedFrom`) is within
    // `tolerance` of it.
    struct Gap
    {
        std::int64_t from = 0;
        std::int64_t least = 0;
        std::int64_t most = 0;
        int settle = 0;
        float tolerance = 0.0f;
        std::int64_t comparedFrom = -1;
        std::int64_t early = 0; // the frames after it may come up to so many frames early
        std::int64_t lost = 0;  // frames of the reference lost at it, not given as silence
        std::int64_t tail = 0;  // frames more than the reference's (less those lost) at most
    };
    struct Case
    {
        juce::String what;
        juce::MemoryBlock bytes;
        juce::String extension;
        const juce::AudioBuffer<float>& reference;
        Expect expect;
        int blocks = 0;
        Gap gap {};
    };
    // A lost Vorbis page takes the packet that runs on into the next page
    // with it, and the first packet after it is silent (lapped onto the
    // wrong neighbour): up to two packets of the long block (2,048 frames
    // here) past the page's own frames.
    const auto& vorbisBefore = vorbisPages[vorbisDamaged - 1];
    const Gap vorbisGap { vorbisBefore.granule, vorbisPages[vorbisDamaged].granule - vorbisBefore.granule,
                          vorbisPages[vorbisDamaged].granule - vorbisBefore.granule + 2048 };
    // An Opus page takes at most a packet that runs on with it (120 ms),
    // and libopusfile drops the first 80 ms after a hole, as after a seek,
    // while the decoder settles.
    const auto& opusBefore = opusPages[opusDamaged - 1];
    const Gap opusGap { opusBefore.granule - preSkip, opusPages[opusDamaged].granule - opusBefore.granule,
                        opusPages[opusDamaged].granule - opusBefore.granule + 3840 + 5760, 4800, 1.0e-3f };
    // The last page but one of the first of two joined files: no granule
    // position follows the hole in its link, so the frames after it end
    // where the link ends; the second link keeps its time.
    const auto& vorbisLast = vorbisPages[vorbisPages.size() - 2];
    const auto& vorbisBeforeLast = vorbisPages[vorbisPages.size() - 3];
    const Gap vorbisLinkEndGap { vorbisBeforeLast.granule, vorbisLast.granule - vorbisBeforeLast.granule - 2048,
                                 vorbisLast.granule - vorbisBeforeLast.granule + 2048, 0, 0.0f, vorbis->audio.getNumSamples() };
    const auto vorbisJoinedDamaged = joined (flipped (vorbisBytes, vorbisLast.offset + 22), vorbisSecondBytes);
    // The first audio page lost: the pages after it at their time, after
    // silence of its frames (Vorbis's first packet after it has no
    // neighbour to lap onto; the Opus decoder starts cold there, with no
    // frames before to settle on, and takes 200 ms to).
    const auto vorbisFirst = firstOggAudioPage (vorbisPages);
    const auto opusFirst = firstOggAudioPage (opusPages);
    const Gap vorbisStartGap { 0, vorbisPages[vorbisFirst].granule, vorbisPages[vorbisFirst].granule + 2048 };
    const auto twoPagesFirst = firstOggAudioPage (twoPagesPages);
    const Gap twoPagesGap { 0, twoPagesPages[twoPagesFirst].granule, twoPagesPages[twoPagesFirst].granule + 2048, 0, 0.0f, -1, 1024 };
    const Gap opusStartGap { 0, opusPages[opusFirst].granule - preSkip, opusPages[opusFirst].granule - preSkip + 3840 + 5760, 9600,
                             1.0e-3f };
    // A granule position that claims more than its page's packets decode
    // (2^40 frames, its checksum made good) is not believed: the last page's
    // packets are given whole (the end's trim lost with it), and a middle
    // page's claim moves nothing.
    const auto vorbisLastClaims = withGranule (vorbisBytes, vorbisPages.back(), std::int64_t { 1 } << 40);
    const auto opusLastClaims = withGranule (opusBytes, opusPages.back(), std::int64_t { 1 } << 40);
    const auto opusMiddleClaims = withGranule (opusBytes, opusPages[opusDamaged], std::int64_t { 1 } << 40);
    // Vorbis then Opus, and four links of the two in turn: each its own audio.
    const auto vorbisThenOpus = joined (vorbis48->audio, opusClip->audio);
    const auto opusThenVorbis = joined (opusClip->audio, vorbis48->audio);
    const auto mixedFour = joined (opusThenVorbis, opusThenVorbis);
    // The page before the last lost: silence of its frames (less the last
    // page's end trim, which the lost page's position would have told: the
    // last page's audio comes whole, up to a packet early), or nothing where
    // its page number alone tells it is gone; then the last page's audio,
    // within 1 % once the decoder has settled from the packet before the
    // hole (100 ms).
    const Gap opus60LostGap { opus60LostFrom, opus60LostFrames - 2880, opus60LostFrames, 4800, 0.01f, -1, 2880 };
    Gap opus60CutGap { opus60LostFrom, 0, 16, 4800, 0.01f, -1, 2880 };
    opus60CutGap.lost = opus60LostFrames;
    opus60CutGap.tail = 2880;
    // Ogg files cut by ffmpeg 5.1's stream copy from the clean files beside
    // them (tests/fixtures/ogg-cuts/README lists the commands): the packets
    // are the clean file's from the cut on, so each decodes to a tail of the
    // clean file's decode. After the input (`-i in -ss 0.5`, and Opus with
    // `-copyts -ss 1.5` before it) the first audio page's granule position
    // is above what the page holds (Opus; this Vorbis cut's says what its
    // page holds, and a Vorbis stream's positions raised by 1,920 stand in):
    // a later start, no silence, as long as ffmpeg's own decode of the file
    // (118,720, 119,040 and 96,000 frames).
    // Before the input (`-ss 0.5`, `-ss 1.9` and `-ss 2.4`) it is below: a
    // start trim, the audio up to 0.5 s (and so on) dropped, the link ending
    // where its last position says, whichever page follows the first. The
    // Opus decoder starts cold after a later start: it settles within
    // 200 ms.
    const auto cut = [] (const char* name, const char* folder = "ogg-cuts") {
        juce::MemoryBlock bytes;
        juce::File (TALVERY_SPEC_FIXTURES).getChildFile (folder).getChildFile (name).loadFileAsData (bytes);
        return bytes;
    };
    const auto cleanOf = [&] (const char* name, const char* folder = "ogg-cuts") {
        const auto file = temp.file (name);
        const auto bytes = cut (name, folder);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        juce::String failed;
        const auto clip = load (file, failed, {}, 0);
        return clip != nullptr ? clip->audio : juce::AudioBuffer<float>();
    };
    const auto tail = [] (const juce::AudioBuffer<float>& audio, int frames) {
        juce::AudioBuffer<float> last (audio.getNumChannels(), std::min (frames, audio.getNumSamples()));
        for (int c = 0; c < last.getNumChannels(); ++c)
            last.copyFrom (c, 0, audio, c, audio.getNumSamples() - last.getNumSamples(), last.getNumSamples());
        return last;
    };
    const auto vorbis48kClean = cleanOf ("vorbis-48k.ogg"), opus48kClean = cleanOf ("opus-48k.opus");
    const auto vorbis44kClean = cleanOf ("vorbis-44k.ogg"), opusFrom44kClean = cleanOf ("opus-from-44k.opus");
    ASSERT_EQ (vorbis48kClean.getNumSamples(), 144000);
    ASSERT_EQ (opus48kClean.getNumSamples(), 144000);
    ASSERT_EQ (vorbis44kClean.getNumSamples(), 132300);
    ASSERT_EQ (opusFrom44kClean.getNumSamples(), 144000);
    const auto vorbisLater = tail (vorbis48kClean, 118720), opusLater = tail (opus48kClean, 119040);
    const auto opusCopyts = tail (opus48kClean, 96000);
    const auto vorbisTrimmed = tail (vorbis44kClean, 132300 - 22050), vorbisTrimmedTwoPages = tail (vorbis44kClean, 48510);
    const auto opusTrimmed = tail (opusFrom44kClean, 144000 - 24000), opusTrimmedTwoPages = tail (opusFrom44kClean, 28800);
    // Cut before the input near the end (`-ss 3.5` and `-ss 4.9`): the
    // first audio page ends before the cut (its granule position negative),
    // so all of it is trimmed, and the last page gives the cut's audio only
    // (4,800 and 13,230 frames).
    const auto opusLongEndClean = cleanOf ("opus-48k-long-end.opus"), vorbisLongEndClean = cleanOf ("vorbis-44k-long-end.ogg");
    ASSERT_EQ (opusLongEndClean.getNumSamples(), 172800);
    ASSERT_EQ (vorbisLongEndClean.getNumSamples(), 229320);
    const auto opusTrimmedWholePage = tail (opusLongEndClean, 4800), vorbisTrimmedWholePage = tail (vorbisLongEndClean, 13230);
    // Every audio page's position moved back past the first page's end, as
    // such a cut writes them, with pages between the first and the last:
    // the audio from the link's start on, less what came before 0, exactly
    // (the library decodes the link from its start).
    const auto earlierBy = [&] (const char* name, std::int64_t frames) {
        auto bytes = cut (name);
        for (const auto& page : oggPages (bytes))
            if (page.granule > 0)
                test::ogg::setGranule (bytes.getData(), page, page.granule - frames);
        return bytes;
    };
    const auto vorbisFrom30000 = tail (vorbis48kClean, 144000 - 30000), opusFrom60000 = tail (opus48kClean, 144000 - 60000);
    const Gap opusSettles { 0, 0, 0, 9600, 1.0e-3f };
    // Opus of 60 ms packets made from a float source 18 dB over full scale,
    // cut after the input at 0.9 s (tests/fixtures/loud-lossy/README): its
    // first packet, decoded cold, peaks at 5.97 and is given as decoded; as
    // long as ffmpeg's decode (49,920 frames), and settled within 0.4 % of
    // its peak (12.4).
    const auto opus60Loud = cleanOf ("opus-60ms.opus", "loud-lossy");
    ASSERT_EQ (opus60Loud.getNumSamples(), 96000);
    const auto opus60LoudLater = tail (opus60Loud, 49920);
    // Every audio page's position 1,920 frames later, as ffmpeg's cut after
    // the input writes some Vorbis streams: the same audio, at once.
    auto vorbisLaterBy1920 = cut ("vorbis-48k.ogg");
    for (const auto& page : oggPages (vorbisLaterBy1920))
        if (page.granule > 0)
            test::ogg::setGranule (vorbisLaterBy1920.getData(), page, page.granule + 1920);

    // A tagger run over a music folder (`id3v2 -a Someone -t Title`): an
    // ID3v2 tag before the first page, an ID3v1 tag at the end.
    juce::MemoryOutputStream id3v2Tag;
    id3v2Tag.write ("ID3\x03\x00\x00\x00\x00\x00\x23", 10);
    id3v2Tag.write ("TIT2\x00\x00\x00\x06\x00\x00\x00Title", 16);
    id3v2Tag.write ("TPE1\x00\x00\x00\x08\x00\x00\x00Someone", 19);
    juce::MemoryBlock id3v1Tag (128, true);
    id3v1Tag.copyFrom ("TAGTitle", 0, 8);
    id3v1Tag.copyFrom ("Someone", 33, 7);
    const auto id3Tagged = [&] (const juce::MemoryBlock& bytes) { return joined (joined (id3v2Tag.getMemoryBlock(), bytes), id3v1Tag); };

    // A LAME-tagged VBR MP3 (-V 2) and the tagged CBR one with a frame cut
    // short (its second half lost, the file going on with the next frame),
    // or one byte deleted from a frame: the frame is silence of its length,
    // no sample comes out above the music's peak, and the frames after it
    // keep their time.
    const auto vbrFile = temp.file ("vbr.mp3");
    ASSERT_TRUE (encodeMp3 (vbrFile, musicAudio (2, 176400, 44100.0), 44100.0, { "-V", "2" }));
    const auto [vbrBytes, vbrMp3] = readBack (vbrFile);
    ASSERT_NE (vbrMp3, nullptr);
    const auto vbrFrames = hostile::mp3FrameOffsets (vbrBytes);
    ASSERT_GT (vbrFrames.size(), 121u);
    const auto frameCutShort = [] (const juce::MemoryBlock& bytes, const std::vector<size_t>& offsets, size_t frame) {
        const auto half = (offsets[frame + 1] - offsets[frame]) / 2;
        juce::MemoryBlock out (bytes.getData(), offsets[frame] + half);
        out.append (static_cast<const char*> (bytes.getData()) + offsets[frame + 1], bytes.getSize() - offsets[frame + 1]);
        return out;
    };
    const auto byteDeleted = [] (const juce::MemoryBlock& bytes, size_t at) {
        juce::MemoryBlock out (bytes.getData(), at);
        out.append (static_cast<const char*> (bytes.getData()) + at + 1, bytes.getSize() - at - 1);
        return out;
    };

    // LAME-tagged files of plucked strings (tests/fixtures/mp3-cuts/README):
    // CBR and VBR at 44.1 kHz, MPEG-2 at 22.05 kHz, and a second CBR file to
    // join after the first. With a frame cut short the stream still ends
    // where its tag puts it: as long as the clean file at open and decoded,
    // and the stream joined after it where it starts in the clean join.
    const auto fixtureFrameCutShort = [&] (const char* name, size_t frame) {
        const auto bytes = cut (name, "mp3-cuts");
        return frameCutShort (bytes, hostile::mp3FrameOffsets (bytes), frame);
    };
    const auto cbrCuts = cleanOf ("cbr-44k.mp3", "mp3-cuts"), vbrCuts = cleanOf ("vbr-44k.mp3", "mp3-cuts");
    const auto mpeg2Cuts = cleanOf ("mpeg2-22k.mp3", "mp3-cuts");
    const auto cbrThenSecond = joined (cbrCuts, cleanOf ("second-44k.mp3", "mp3-cuts"));
    ASSERT_EQ (cbrCuts.getNumSamples(), 132300);
    ASSERT_EQ (vbrCuts.getNumSamples(), 132300);
    ASSERT_EQ (mpeg2Cuts.getNumSamples(), 66150);
    ASSERT_EQ (cbrThenSecond.getNumSamples(), 132300 + 44100);

    // An untagged MP3 has no frame count to end its stream: the tagged one
    // joined after it begins with its Info frame.
    const auto untaggedThenTagged = joined (bareMp3->audio, taggedMp3->audio);
    std::vector<Case> cases = {
        { "WAV wrapping an untagged VBR MP3", hostile::mpegIn (hostile::Wrapper::wav, mp3Bytes, 2, 44100), ".wav", bareMp3->audio,
          Expect::sameAsReference },
        { "RF64 wrapping it", hostile::mpegIn (hostile::Wrapper::rf64, mp3Bytes, 2, 44100), ".rf64", bareMp3->audio,
          Expect::sameAsReference },
        { "Wave64 wrapping it", hostile::mpegIn (hostile::Wrapper::wave64, mp3Bytes, 2, 44100), ".w64", bareMp3->audio,
          Expect::sameAsReference },
        { "IMA ADPCM WAV cut inside its last block", cutIma, ".wav", cleanIma->audio, Expect::wholeBlocksOfIma, 1208 },
        { "IMA ADPCM WAV whose data chunk ends inside a block, a LIST chunk after it", imaThenList, ".wav", cleanIma->audio,
          Expect::wholeBlocksOfIma, 1000 },
        { "MP3, a frame header's bit-rate index made invalid", changedHeader (0x0f, 0xf0), ".mp3", taggedMp3->audio,
          Expect::resumesAfterDamage, 1 },
        { "MP3, a frame header's sample rate changed", changedHeader (0xf3, 0x04), ".mp3", taggedMp3->audio,
          Expect::resumesAfterDamage, 1 },
        { "MP3, 100 zero bytes over a frame header", spliced (tagged, mp3Middle, zeros100, true), ".mp3", taggedMp3->audio,
          Expect::resumesAfterDamage, 1 },
        // Junk between whole frames is passed as if it were not there: the
        // frames after it decode as they were encoded.
        { "MP3, 1,500 junk bytes between two frames", spliced (tagged, mp3Middle, hostile::junk (1500)), ".mp3",
          taggedMp3->audio, Expect::sameAsReference },
        { "MP3, 4 KiB of zeros between two frames", spliced (tagged, mp3Middle, zeros4k), ".mp3", taggedMp3->audio,
          Expect::sameAsReference },
        { "MP3, 950 bytes of text between two frames", spliced (tagged, mp3Middle, text950), ".mp3", taggedMp3->audio,
          Expect::sameAsReference },
        { "two LAME-tagged MP3s joined end to end", joined (tagged, other), ".mp3", mp3Joined,
          Expect::sameAsReference },
        { "MP3 with zero padding after its ID3v2 tag", id3.getMemoryBlock(), ".mp3", taggedMp3->audio, Expect::sameAsReference },
        { "MP3 after 1,500 junk bytes", spliced (tagged, 0, hostile::junk (1500, 7)), ".mp3", taggedMp3->audio,
          Expect::sameAsReference },
        { "WAV wrapping an untagged VBR MP3, sizes never written",
          hostile::sizesUnwritten (hostile::mpegIn (hostile::Wrapper::wav, mp3Bytes, 2, 44100)), ".wav", bareMp3->audio,
          Expect::sameAsReference },
        { "SDS sample dump named .wav", sdsBytes, ".wav", sdsForward, Expect::sameAsReference },
        { "264-byte RF64 whose ds64 data size is 2^63 - 1", hostile::rf64DataClaimsInt64Max(), ".rf64", rf64Frames,
          Expect::sameAsReference },
        { "Ogg Vorbis, two files joined by cat", joined (vorbisBytes, vorbisSecondBytes), ".ogg", vorbisJoined, Expect::sameAsReference },
        { "Opus, two files joined by cat", joined (opusBytes, opusSecondBytes), ".opus", opusJoined, Expect::sameAsReference },
        { "Ogg Vorbis, a mono file joined to it: its own link", joined (vorbisBytes, vorbisMonoBytes), ".ogg", vorbis->audio,
          Expect::sameAsReference },
        { "Opus, a mono file joined to it: its own link", joined (opusBytes, opusMonoBytes), ".opus", opusClip->audio,
          Expect::sameAsReference },
        { "Ogg Vorbis, a file cut inside its headers joined to it", joined (vorbisBytes, juce::MemoryBlock (vorbisSecondBytes.getData(),
                                                                                                      vorbisSecondPages[1].offset + vorbisSecondPages[1].size / 2)),
          ".ogg", vorbis->audio, Expect::sameAsReference },
        { "Opus, a file cut after its headers joined to it", joined (opusBytes, oggPagesOf (opusSecondBytes, opusSecondPages, 0, 2)),
          ".opus", opusClip->audio, Expect::sameAsReference },
        { "Ogg Vorbis, a byte of a middle page's checksum changed", flipped (vorbisBytes, vorbisPages[vorbisDamaged].offset + 22), ".ogg",
          vorbis->audio, Expect::silentGap, 0, vorbisGap },
        { "Ogg Vorbis, two files joined, the first's last page but one damaged", vorbisJoinedDamaged, ".ogg", vorbisJoined,
          Expect::silentGap, 0, vorbisLinkEndGap },
        { "Opus, a byte of a middle page's checksum changed", flipped (opusBytes, opusPages[opusDamaged].offset + 22), ".opus",
          opusClip->audio, Expect::silentGap, 0, opusGap },
        { "Ogg Vorbis, a byte of the first audio page's checksum changed", flipped (vorbisBytes, vorbisPages[vorbisFirst].offset + 22),
          ".ogg", vorbis->audio, Expect::silentGap, 0, vorbisStartGap },
        { "Opus, a byte of the first audio page's checksum changed", flipped (opusBytes, opusPages[opusFirst].offset + 22), ".opus",
          opusClip->audio, Expect::silentGap, 0, opusStartGap },
        { "Ogg Vorbis of two audio pages, a byte of the first one's checksum changed",
          flipped (twoPagesBytes, twoPagesPages[twoPagesFirst].offset + 22), ".ogg", twoPages->audio, Expect::silentGap, 0, twoPagesGap },
        { "Ogg Vorbis, a file joined to itself", joined (vorbisBytes, vorbisBytes), ".ogg", vorbisTwice, Expect::sameAsReference },
        { "Opus, a file joined to itself", joined (opusBytes, opusBytes), ".opus", opusTwice, Expect::sameAsReference },
        { "Ogg Vorbis, a, b and a joined", joined (joined (vorbisBytes, vorbisSecondBytes), vorbisBytes), ".ogg", vorbisThrice,
          Expect::sameAsReference },
        { "Opus, a, b and a joined", joined (joined (opusBytes, opusSecondBytes), opusBytes), ".opus", opusThrice, Expect::sameAsReference },
        { "Ogg Vorbis, the last page's granule position claiming 2^40 frames", vorbisLastClaims, ".ogg", vorbis->audio,
          Expect::referenceThenTail, 2048 },
        { "Opus, the last page's granule position claiming 2^40 frames", opusLastClaims, ".opus", opusClip->audio,
          Expect::referenceThenTail, 5760 },
        { "Opus, a middle page's granule position claiming 2^40 frames", opusMiddleClaims, ".opus", opusClip->audio,
          Expect::sameAsReference },
        { "an untagged MP3 joined before a LAME-tagged one", joined (mp3Bytes, tagged), ".mp3", untaggedThenTagged,
          Expect::sameAsReference },
        // Read by the Ogg links alone, whatever their granule positions and
        // page numbers, and whatever their codecs.
        { "Opus, its second header page numbered 7, a middle page's checksum changed", opusRenumbered, ".opus", opusClip->audio,
          Expect::silentGap, 0, opusGap },
        { "Ogg Vorbis and Opus joined by cat", joined (vorbis48Bytes, opusBytes), ".ogg", vorbisThenOpus, Expect::sameAsReference },
        { "Opus, Ogg Vorbis, Opus and Ogg Vorbis joined", joined (joined (opusBytes, vorbis48Bytes), joined (opusBytes, vorbis48Bytes)), ".opus",
          mixedFour, Expect::sameAsReference },
        // Every whole page gives its audio: the last page after a lost one,
        // and a last page whose granule position goes back, kept whole.
        { "Opus of 60 ms packets, the checksum of the page before the last changed", flipped (opus60Bytes, opus60Lost.offset + 22), ".opus",
          opus60->audio, Expect::silentGap, 0, opus60LostGap },
        { "Opus of 60 ms packets, the page before the last cut out", opus60Cut, ".opus", opus60->audio, Expect::silentGap, 0, opus60CutGap },
        { "Ogg Vorbis, the last granule position below the one before",
          withGranule (vorbisBytes, vorbisPages.back(), vorbisPages[vorbisPages.size() - 2].granule - 100), ".ogg", vorbis->audio,
          Expect::referenceThenTail, 2048 },
        { "Opus, the last granule position below the one before",
          withGranule (opusBytes, opusPages.back(), opusPages[opusPages.size() - 2].granule - 100), ".opus", opusClip->audio,
          Expect::referenceThenTail, 5760 },
        { "Opus of 60 ms packets, the last granule position below the one before",
          withGranule (opus60Bytes, opus60Pages.back(), opus60Pages[opus60Pages.size() - 2].granule - 100), ".opus", opus60->audio,
          Expect::referenceThenTail, 5760 },
        // Cut by ffmpeg's stream copy: a later start, or a start trim.
        { "Ogg Vorbis cut after the input by ffmpeg's stream copy", cut ("vorbis-48k-output-seek.ogg"), ".ogg", vorbisLater,
          Expect::sameAsReference },
        { "Ogg Vorbis whose positions all start 1,920 frames later", vorbisLaterBy1920, ".ogg", vorbis48kClean, Expect::sameAsReference },
        { "Opus cut after the input by ffmpeg's stream copy", cut ("opus-48k-output-seek.opus"), ".opus", opusLater,
          Expect::settlesToReference, 0, opusSettles },
        { "Opus cut by ffmpeg's stream copy with -copyts", cut ("opus-48k-copyts.opus"), ".opus", opusCopyts, Expect::settlesToReference, 0,
          opusSettles },
        { "Opus of 60 ms packets at +18 dB cut after the input by ffmpeg's stream copy", cut ("opus-60ms-cut.opus", "loud-lossy"), ".opus",
          opus60LoudLater, Expect::settlesToReference, 0, { 0, 0, 0, 9600, 5.0e-2f } },
        { "Ogg Vorbis cut before the input by ffmpeg's stream copy", cut ("vorbis-44k-input-seek.ogg"), ".ogg", vorbisTrimmed,
          Expect::sameAsReference },
        { "Ogg Vorbis cut before the input by ffmpeg's stream copy, two audio pages", cut ("vorbis-44k-input-seek-two-pages.ogg"), ".ogg",
          vorbisTrimmedTwoPages, Expect::sameAsReference },
        { "Opus cut before the input by ffmpeg's stream copy", cut ("opus-from-44k-input-seek.opus"), ".opus", opusTrimmed,
          Expect::sameAsReference },
        { "Opus cut before the input by ffmpeg's stream copy, two audio pages", cut ("opus-from-44k-input-seek-two-pages.opus"), ".opus",
          opusTrimmedTwoPages, Expect::settlesToReference, 0, { 0, 0, 0, 0, 1.0e-6f } },
        { "Ogg Vorbis cut before the input by ffmpeg's stream copy, in its last page", cut ("vorbis-44k-input-seek-last-page.ogg"), ".ogg",
          vorbisTrimmedWholePage, Expect::sameAsReference },
        { "Ogg Vorbis whose positions all start 30,000 frames earlier, its first audio page ending before 0",
          earlierBy ("vorbis-48k.ogg", 30000), ".ogg", vorbisFrom30000, Expect::sameAsReference },
        { "Opus whose positions all start 60,000 frames earlier, its first audio page ending before 0",
          earlierBy ("opus-48k.opus", 60000), ".opus", opusFrom60000, Expect::sameAsReference },
        { "Opus cut before the input by ffmpeg's stream copy, in its last page", cut ("opus-48k-input-seek-last-page.opus"), ".opus",
          opusTrimmedWholePage, Expect::settlesToReference, 0, { 0, 0, 0, 0, 1.0e-6f } },
        // Bytes before the first page: passed over.
        { "Ogg Vorbis tagged by an ID3 tagger", id3Tagged (vorbisBytes), ".ogg", vorbis->audio, Expect::sameAsReference },
        { "Opus tagged by an ID3 tagger", id3Tagged (opusBytes), ".opus", opusClip->audio, Expect::sameAsReference },
        { "Opus after one stray byte", spliced (opusBytes, 0, juce::MemoryBlock (1, true)), ".opus", opusClip->audio,
          Expect::sameAsReference },
        // A frame cut short, or a byte deleted: the frame's audio is silence
        // of its length, no burst, later audio at its encoded position, and
        // the encoder's padding still trimmed at the stream's end.
        { "VBR MP3, frame 40 cut short", frameCutShort (vbrBytes, vbrFrames, 40), ".mp3", vbrMp3->audio, Expect::resumesWithoutBurst, 0 },
        { "VBR MP3, frame 78 cut short", frameCutShort (vbrBytes, vbrFrames, 78), ".mp3", vbrMp3->audio, Expect::resumesWithoutBurst, 0 },
        { "VBR MP3, frame 120 cut short", frameCutShort (vbrBytes, vbrFrames, 120), ".mp3", vbrMp3->audio, Expect::resumesWithoutBurst,
          0 },
        { "VBR MP3, a byte deleted from frame 60", byteDeleted (vbrBytes, vbrFrames[60] + 100), ".mp3", vbrMp3->audio,
          Expect::resumesWithoutBurst, 0 },
        { "CBR MP3, frame 78 cut short", frameCutShort (tagged, mp3Frames, 78), ".mp3", taggedMp3->audio, Expect::resumesWithoutBurst, 0 },
        { "tagged CBR MP3, frame 60 cut short", fixtureFrameCutShort ("cbr-44k.mp3", 60), ".mp3", cbrCuts,
          Expect::resumesWithoutBurst, 0 },
        { "tagged VBR MP3, frame 60 cut short", fixtureFrameCutShort ("vbr-44k.mp3", 60), ".mp3", vbrCuts,
          Expect::resumesWithoutBurst, 0 },
        { "tagged MPEG-2 MP3 at 22.05 kHz, frame 60 cut short", fixtureFrameCutShort ("mpeg2-22k.mp3", 60), ".mp3", mpeg2Cuts,
          Expect::resumesWithoutBurst, 0 },
        { "two tagged MP3s joined, frame 60 of the first cut short",
          joined (fixtureFrameCutShort ("cbr-44k.mp3", 60), cut ("second-44k.mp3", "mp3-cuts")), ".mp3", cbrThenSecond,
          Expect::resumesWithoutBurst, 0 },
    };
    for (const auto& r : refused)
        cases.push_back ({ r.what, r.bytes, ".opus", r.clean->audio, r.lastPage ? Expect::referenceThenTail : Expect::sameAsReference, 5760 });
    for (const auto& u : unwritten)
        cases.push_back ({ u.what, u.bytes, u.extension, u.clean, Expect::sameAsReference });
    juce::AudioBuffer<float> block;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const NothingPrinted quiet;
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
            case Expect::silentGap:
            {
                const auto& gap = c.gap;
                EXPECT_GE (frames, c.reference.getNumSamples() - gap.lost);
                EXPECT_LE (frames, c.reference.getNumSamples() - gap.lost + gap.tail);
                EXPECT_TRUE (first < 0 || first >= gap.from) << "frame " << first << " differs, before the gap at " << gap.from;
                auto end = gap.from;
                while (end < frames && audio.getSample (0, static_cast<int> (end)) == 0.0f
                       && audio.getSample (audio.getNumChannels() - 1, static_cast<int> (end)) == 0.0f)
                    ++end;
                EXPECT_GE (end - gap.from, gap.least);
                EXPECT_LE (end - gap.from, gap.most);
                // The audio after the gap, as early as it may come.
                const auto worstAt = [&] (std::int64_t early) {
                    float worst = 0.0f;
                    const auto from = gap.lost + early; // the reference's frame for the first given
                    for (auto i = gap.comparedFrom >= 0 ? gap.comparedFrom : end + gap.settle;
                         i < frames && i + from < c.reference.getNumSamples(); ++i)
                        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                            worst = std::max (worst, std::abs (audio.getSample (ch, static_cast<int> (i))
                                                               - c.reference.getSample (ch, static_cast<int> (i + from))));
                    return worst;
                };
                std::int64_t early = 0;
                while (early < gap.early && worstAt (early) > gap.tolerance)
                    ++early;
                EXPECT_LE (worstAt (early), gap.tolerance) << "after the gap of " << (end - gap.from) << " frames at " << gap.from;
                break;
            }
            case Expect::wholeBlocksOfIma:
                // 15 whole blocks, and no more than the cut block's bytes
                // hold (a 4-byte header, then two samples a byte).
                EXPECT_GE (frames, 15 * 4089);
                EXPECT_LE (frames, 15 * 4089 + 1 + 2 * (c.blocks - 4));
                EXPECT_EQ (first, -1) << "frames " << first << " to " << last << " differ";
                break;
            case Expect::referenceThenTail:
                EXPECT_GE (frames, c.reference.getNumSamples());
                EXPECT_LE (frames, c.reference.getNumSamples() + c.blocks);
                EXPECT_EQ (first, -1) << "frames " << first << " to " << last << " differ";
                break;
            case Expect::settlesToReference:
            {
                EXPECT_EQ (frames, c.reference.getNumSamples());
                EXPECT_GT (audio.getMagnitude (0, std::min (frames, 64)), 0.0f) << "silence first";
                float worst = 0.0f;
                for (int i = c.gap.settle; i < std::min (frames, c.reference.getNumSamples()); ++i)
                    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                        worst = std::max (worst, std::abs (audio.getSample (ch, i) - c.reference.getSample (ch, i)));
                EXPECT_LE (worst, c.gap.tolerance);
                break;
            }
            case Expect::resumesWithoutBurst:
                // Nothing above the music's peak, but for the frame after
                // the one lost (its reservoir lost with it, libmpg123 gives
                // silence), whose successor decodes without its overlap
                // partner: up to a tenth above.
                EXPECT_LE (audio.getMagnitude (0, frames), 1.1f * c.reference.getMagnitude (0, c.reference.getNumSamples()));
                // The frame's silence keeps later audio at its time, and the
                // stream ends where its tag puts it: the clean file's length.
                EXPECT_EQ (frames, c.reference.getNumSamples());
                [[fallthrough]];
            case Expect::resumesAfterDamage:
            {
                const int lost = 1152 * c.blocks;
                // Where the damage ends the stream (what libmpg123 takes for
                // another format's frame), the rest plays as a stream of its
                // own, and the encoder's padding at its end stays.
                EXPECT_GE (frames, c.reference.getNumSamples() - lost);
                EXPECT_LE (frames, c.reference.getNumSamples() - lost + 2 * 1152);
                int differing = 0;
                for (int i = std::max (first, 0) + 4 * 1152; i < std::min (frames, c.reference.getNumSamples() - lost); ++i)
                    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                        differing += audio.getSample (ch, i) != c.reference.getSample (ch, i + lost) ? 1 : 0;
                EXPECT_EQ (differing, 0) << "after frame " << first;
                break;
            }
        }

        // Any order of reads gives the same frames, from a length known at
        // open: each reader reads inside the last 40 frames first. What is
        // damage is judged on the decoder's unit, not on a read's span: a
        // lossy file read in blocks of any size gives them too.
        const auto reader = openAudioReader (file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, frames);
        const auto scattered = readScattered (file, audio, 40);
        EXPECT_EQ (scattered.wrong, 0) << "worst " << scattered.worst;
        EXPECT_EQ (scattered.length, frames);
        if (c.extension == ".ogg" || c.extension == ".opus" || c.extension == ".mp3")
            for (const int size : { 1, 1024, 16384 })
                EXPECT_EQ (readInBlocks (file, audio, size), 0.0f) << "in blocks of " << size;
    }
}

// A disk, stick or share that fails part-way (EIO) is not the file's end: the
// load is refused, never cut to the frames read before the error, and an
// error met while the file opens (reading its last block, counting its
// frames, looking over its pages) is a failed decode too, never a file that
// is not audio. A reader opened before the disk fails fails the read that
// meets the error.
TEST (HostileAudio, AFileWhoseReadsFailPartWayIsRefused)
{
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    TempFolder temp;
    struct Case
    {
        const char* name;
        int frames;
        bool opens;            // the open reads no byte that fails: only a read of the audio fails
        std::int64_t failFrom; // the first byte that fails; 0: half the file; -1: 4 KiB before its end
        bool toTheEnd = false; // every byte from `failFrom` on fails, else 4 KiB of them
    };
    // 3 s each. Only a WAV of samples stored as they are opens without
    // reading its audio: FLAC, Ogg and MP3 are read whole to find their
    // frames, links or length; IMA ADPCM (2,041 stereo frames to a block,
    // whole blocks only) and MPEG in a WAV read their end. The MP3s are of
    // 320 kb/s (120 KB), so that bytes past libmpg123's 64 KiB window fail:
    // the window keeps what it read as the reader opened.
    const Case cases[] = { { "long.wav", 144000, true, 256 << 10, true }, { "long.flac", 144000, false, 0 },
                           { "long total 0.flac", 144000, false, 0 },     { "long.ogg", 144000, false, 0 },
                           { "long.mp3", 144000, false, 96 << 10 },       { "long.opus", 144000, false, 0 },
                           { "tail.ogg", 144000, false, -1 },             { "tail.opus", 144000, false, -1 },
                           { "ima-adpcm.wav", 70 * 2041, false, 0, true }, { "mpeg.wav", 144000, false, 0, true } };
    juce::AudioBuffer<float> block (2, 16384);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = temp.file (c.name);
        // FLAC of noise: more bytes than the FLAC decoder keeps from its open
        // (256 KiB), so the reader opened before the failure reads them again.
        const auto source = file.hasFileExtension ("flac") ? testAudio (2, c.frames) : musicAudio (2, c.frames, 48000.0);
        const juce::String name (c.name);
        if (name == "ima-adpcm.wav")
        {
            ASSERT_TRUE (encodeWith ({ "sndfile-convert", "-ima-adpcm" }, file, source, 48000.0));
        }
        else if (name == "mpeg.wav")
        {
            const auto mp3 = temp.file ("mpeg.mp3");
            ASSERT_TRUE (encodeMp3 (mp3, source, 48000.0, { "-b", "320" }));
            juce::MemoryBlock bytes;
            ASSERT_TRUE (mp3.loadFileAsData (bytes));
            const auto wrapped = hostile::mpegIn (hostile::Wrapper::wav, bytes, 2, 48000);
            ASSERT_TRUE (file.replaceWithData (wrapped.getData(), wrapped.getSize()));
        }
        else if (file.hasFileExtension ("wav"))
            writeWav (file, source, 48000.0, 16);
        else if (file.hasFileExtension ("mp3"))
        {
            ASSERT_TRUE (encodeMp3 (file, source, 48000.0, { "-b", "320" }));
        }
        else if (file.hasFileExtension ("opus"))
        {
            ASSERT_TRUE (encodeWith ({ "opusenc", "--quiet" }, file, source, 48000.0));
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
        const auto openBefore = openAudioReader (file);
        ASSERT_NE (openBefore, nullptr);

        const auto from = c.failFrom > 0 ? c.failFrom : c.failFrom < 0 ? file.getSize() - 4096 : file.getSize() / 2;
        test::FailingCall failing (test::Call::read, file,
                                   c.toTheEnd ? test::Failure { .fromByte = from } : test::Failure { .fromByte = from, .toByte = from + 4096 });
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

        // A reader opens where its open reads no byte that fails, and says
        // that a read failed where it does not open.
        bool readFailed = false;
        const auto reader = openAudioReader (file, &readFailed);
        EXPECT_EQ (reader != nullptr, c.opens);
        EXPECT_EQ (readFailed, ! c.opens);

        // The reader opened before the failure fails the read that meets it.
        bool everyRead = true;
        for (juce::int64 at = 0; everyRead && at < openBefore->lengthInSamples; at += block.getNumSamples())
            everyRead = openBefore->read (&block, 0, block.getNumSamples(), at, true, true);
        EXPECT_FALSE (everyRead);
    }
}
} // namespace
} // namespace talvery::recording
