// FLAC as encoders, `cat`, stream copies, pipes and taggers leave it, and as
// damage leaves it: every whole frame comes out once, in order, bit for bit;
// silence stands only for frames that were there and failed; the length at
// open is what the decode gives. Each file is assembled from whole frames of
// encodes made here and judged against those frames decoded alone
// (test::flac::Assembly), never against libFLAC's decode of the file.
#include "recording/AudioClip.h"

#include "ClipFixtures.h"
#include "HostileAudio.h"
#include "support/FlacReference.h"
#include "recording/decoding/AudioReading.h"
#include "recording/decoding/FlacDecoder.h"
#include "recording/decoding/FlacFrameHeaders.h"

#include <gtest/gtest.h>

#include <random>

namespace talvery::recording
{
namespace
{
using namespace talvery::recording::testing;
using test::flac::Assembly;
using Lost = Assembly::Lost;

std::vector<unsigned char> asVector (const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const unsigned char*> (block.getData());
    return { data, data + block.getSize() };
}

// The stream information's total set to `total` in a header that starts with it.
std::vector<unsigned char> totalled (std::vector<unsigned char> header, std::uint64_t total)
{
    header[21] = static_cast<unsigned char> ((header[21] & 0xf0) | ((total >> 32) & 0x0f));
    for (int i = 0; i < 4; ++i)
        header[static_cast<size_t> (22 + i)] = static_cast<unsigned char> (total >> (24 - 8 * i));
    return header;
}

// `count` frames of the constants `left` and `right` in 16 bits, interleaved.
std::vector<float> constants (unsigned int count, int left, int right)
{
    std::vector<float> samples;
    for (unsigned int i = 0; i < count; ++i)
        samples.insert (samples.end(), { static_cast<float> (left) / 32768.0f, static_cast<float> (right) / 32768.0f });
    return samples;
}

// The reader's forward decode of `file`, interleaved.
std::vector<float> interleaved (const AudioClip& clip)
{
    const auto& audio = clip.audio;
    std::vector<float> out (static_cast<size_t> (audio.getNumSamples() * audio.getNumChannels()));
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < audio.getNumChannels(); ++c)
            out[static_cast<size_t> (i * audio.getNumChannels() + c)] = audio.getSample (c, i);
    return out;
}

// Loads `bytes` as a FLAC file and checks it against `answer`: the forward
// decode, the length at open, reads in any order (each reader reads near
// the end first), and the bytes the decoder read.
void expectAnswer (const juce::File& file, const std::vector<unsigned char>& bytes, const Assembly& answer)
{
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
    const auto before = flacBytesRead();
    auto reader = openAudioReader (file);
    ASSERT_NE (reader, nullptr);
    const auto atOpen = reader->lengthInSamples;
    juce::String error;
    const auto clip = load (file, error, {}, 0);
    ASSERT_NE (clip, nullptr) << error;
    // Two opens and a decode: each reads each byte a bounded number of times.
    EXPECT_LE (flacBytesRead() - before, 3 * (12 * static_cast<std::int64_t> (bytes.size()) + 128 * 1024));
    const auto& audio = clip->audio;
    const auto samples = interleaved (*clip);
    EXPECT_EQ (answer.check (samples.data(), audio.getNumSamples(), static_cast<unsigned> (audio.getNumChannels())), "");
    EXPECT_EQ (atOpen, audio.getNumSamples());

    const auto scattered = readScattered (file, audio, 24);
    EXPECT_EQ (scattered.wrong, 0) << "worst " << scattered.worst;
    EXPECT_EQ (scattered.length, audio.getNumSamples());
}

// Encodes of one layout (16-bit stereo at 44.1 kHz) and of others, each
// frame decoded alone.
struct Encodes
{
    test::flac::Encoded tones = test::flac::encoded (test::flac::encode (2, 16, 44100, 441000 / 4, 4096));
    test::flac::Encoded tones1152 = test::flac::encoded (test::flac::encode (2, 16, 44100, 40000, 1152));
    test::flac::Encoded tones576 = test::flac::encoded (test::flac::encode (2, 16, 44100, 20000, 576));
    test::flac::Encoded noise3s = test::flac::encoded (test::flac::encodeSamples (2, 16, 44100, test::flac::noise (2, 16, 3 * 44100), 4096));
    test::flac::Encoded noiseA = test::flac::encoded (test::flac::encodeSamples (2, 16, 44100, test::flac::noise (2, 16, 220500, 0, 3), 4608));
    test::flac::Encoded noiseB = test::flac::encoded (test::flac::encodeSamples (2, 16, 44100, test::flac::noise (2, 16, 220500, 0, 5), 4096));
    // 4 s of noise and 1 s of digital silence, whose frames take 14 bytes.
    test::flac::Encoded noiseThenSilence =
        test::flac::encoded (test::flac::encodeSamples (2, 16, 44100, test::flac::noise (2, 16, 4 * 44100, 44100), 4096));
    test::flac::Encoded mono = test::flac::encoded (test::flac::encode (1, 16, 44100, 8 * 4096, 4096));
    test::flac::Encoded depth12 = test::flac::encoded (test::flac::encode (2, 12, 48000, 30000, 4096));
    test::flac::Encoded depth20 = test::flac::encoded (test::flac::encode (1, 20, 48000, 30000, 1152));
    test::flac::Encoded depth32 = test::flac::encoded (test::flac::encode (2, 32, 48000, 30000, 4096));
    // Frames that code their channels in turn independently and as left and side.
    test::flac::Encoded depth24 = test::flac::encoded (test::flac::encode (2, 24, 44100, 30 * 4096, 4096));
    // 16-bit mono in 4,096-sample blocks, ten frames, frame 5's audio
    // holding frame 6's header.
    test::flac::Encoded lookAlike = test::flac::nextHeaderInAudio (1, 44100, 4096, 10, { 5 });
    test::flac::Encoded mono10 = test::flac::encoded (test::flac::encode (1, 16, 44100, 10 * 4096, 4096));
    // 4 s of 16-bit mono noise in blocks of 192, 1,152 and 4,096 samples.
    test::flac::Encoded noise192 = monoNoise (192);
    test::flac::Encoded noise1152 = monoNoise (1152);
    test::flac::Encoded noise4096 = monoNoise (4096);

    static test::flac::Encoded monoNoise (int blocksize)
    {
        return test::flac::encoded (test::flac::encodeSamples (1, 16, 44100, test::flac::noise (1, 16, 4 * 44100), blocksize));
    }

    bool valid() const
    {
        for (const auto* e : { &tones, &tones1152, &tones576, &noise3s, &noiseA, &noiseB, &noiseThenSilence, &mono, &depth12, &depth20,
                               &depth32, &depth24, &lookAlike, &mono10, &noise192, &noise1152, &noise4096 })
            if (! e->valid())
                return false;
        return true;
    }
};

// Every file as a row: what it is and its answer. Rows that fail a frame
// say whether its place is silent or empty; the rules, in the reader's terms
// (FlacFrameWalk.h): a frame whose header reads but whose audio fails is
// silence of its own length; where damage left no header, the numbers of
// the good frames either side count the frames lost, when they are of one
// run and the lost bytes could hold them; before the first good frame, and
// where the numbers start again or jump, only the failing frames' own
// headers count.
TEST (FlacFrames, EveryWholeFrameComesOutOnceInOrderAndSilenceStandsOnlyForFramesThatFailed)
{
    const Encodes e;
    ASSERT_TRUE (e.valid());
    const auto& t = e.tones;
    const auto n = t.count();
    ASSERT_EQ (n, 27u);
    const auto middle = [] (const test::flac::Encoded& of, std::size_t k) { return of.frame (k).size() / 2; };

    // Headers: ID3v2 tags before "fLaC", a broken tag, stream information moved, missing or odd.
    const std::vector<unsigned char> tag { 'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20 };
    auto id3Padded = tag;
    id3Padded.resize (tag.size() + 20 + 3000, 0);
    auto id3Junk = id3Padded;
    for (size_t i = tag.size() + 20; i < id3Junk.size(); ++i)
        id3Junk[i] = static_cast<unsigned char> (i * 7 + 1);
    // A VORBIS_COMMENT block whose vendor length runs far past it.
    auto badTag = t.header();
    badTag[4] &= 0x7f;
    badTag.insert (badTag.end(), { 0x84, 0, 0, 8, 0xf0, 0xff, 0xff, 0x7f, 0, 0, 0, 0 });
    // "fLaC", a padding block, then the stream information as the last
    // block; and "fLaC" with a padding block alone.
    const std::vector<unsigned char> padding { 0x01, 0, 0, 4, 0, 0, 0, 0 };
    std::vector<unsigned char> infoSecond { 'f', 'L', 'a', 'C' }, noInfo { 'f', 'L', 'a', 'C', 0x81, 0, 0, 4, 0, 0, 0, 0 };
    infoSecond.insert (infoSecond.end(), padding.begin(), padding.end());
    infoSecond.insert (infoSecond.end(), t.bytes.begin() + 4, t.bytes.begin() + 42);
    infoSecond[12] = 0x80;
    auto unevenBlocks = t.header();
    unevenBlocks[8] = 0x0f; // least block size 4,095, greatest 4,096
    unevenBlocks[9] = 0xff;
    auto fiveChannels = t.header();
    fiveChannels[20] = static_cast<unsigned char> ((fiveChannels[20] & 0xf1) | (4 << 1));

    std::vector<unsigned char> syncCodes;
    for (int i = 0; i < 32768; ++i)
        syncCodes.insert (syncCodes.end(), { 0xff, 0xf8 });
    const auto randomBytes = asVector (hostile::junk (1 << 20, 11));

    // The last frame's number in two bytes, its lead 0x80: libFLAC reads
    // the lead without its second bit (as 110xxxxx), so the frame is good.
    const auto oddNumber = test::flac::withCodedNumber (t.frame (n - 1), { 0x80, static_cast<unsigned char> (0x80 | (n - 1)) });
    // Frame 5 with audio on its right channel whose left subframe's
    // wasted-bits flag is set, its CRCs good: the count runs past the
    // sample width and libFLAC gives up on the frame.
    auto wasted = test::flac::constantFrame (5, 4096, 0, 0x1234);
    wasted[8] |= 0x01; // past the 8-byte header
    wasted = test::flac::renumbered (wasted, 5);
    const std::vector<unsigned int> stereo16 { 2, 44100, 16 };

    // Frame 4 with a byte of its audio flipped, repeated to 256 KiB.
    Assembly repeated;
    repeated.header (t).frames (t, 0, 4);
    while (repeated.bytes().size() < 256 * 1024)
        repeated.damaged (t, 4, middle (t, 4), Lost::silent);
    repeated.frames (t, 4, n);

    // Frames numbered by samples (a stream of blocks of any size): 1,152
    // samples, then 576, one whose header is damaged between two of them.
    Assembly bySamples;
    {
        std::int64_t sample = 0;
        const auto numbered = [&] (const test::flac::Encoded& from, std::size_t k) {
            auto frame = from.frame (k);
            frame[1] |= 0x01;
            frame = test::flac::renumbered (frame, static_cast<std::uint64_t> (sample));
            sample += from.blocksize (k);
            return frame;
        };
        bySamples.header (e.tones1152);
        for (std::size_t k = 0; k < 5; ++k)
            bySamples.frame (numbered (e.tones1152, k), e.tones1152.decoded[k], 2, 44100, 16);
        for (std::size_t k = 0; k < 12; ++k)
        {
            auto frame = numbered (e.tones576, k);
            if (k != 6)
                bySamples.frame (frame, e.tones576.decoded[k], 2, 44100, 16);
            else
            {
                frame[2] ^= 0x5a;
                bySamples.failing (frame, 576, stereo16, Lost::silent);
            }
        }
    }

    // A hundred files with no frames joined between two runs of silent
    // frames (a few bytes each), the numbers jumping on after them.
    Assembly headers;
    headers.header (e.noiseThenSilence).frames (e.noiseThenSilence, 44, 47);
    for (int i = 0; i < 100; ++i)
        headers.header (e.noiseThenSilence);
    headers.frames (e.noiseThenSilence, 49, 53);

    // Frame 5 holds frame 6's header (sync code, layout, number, CRC-8) at
    // its samples 100 to 102: -8, -14,072 and 1,671.
    const auto sixth = e.lookAlike.frame (6);
    ASSERT_EQ (test::flac::headerLength (sixth), 6u);
    const auto fifth = e.lookAlike.frame (5);
    ASSERT_EQ (std::search (fifth.begin(), fifth.end(), sixth.begin(), sixth.begin() + 6) - fifth.begin(), 7 + 2 * 100);

    // Twelve stereo frame headers (16 bits, 44.1 kHz, 8,192 samples, all
    // numbered 0), each with a verbatim subframe that reads on into what
    // follows, 32 bytes apart: no frame, their CRC-16 fails.
    std::vector<unsigned char> headersAhead;
    for (int i = 0; i < 12; ++i)
    {
        std::vector<unsigned char> header { 0xff, 0xf8, 0xd9, 0x18, 0x00 };
        header.push_back (static_cast<unsigned char> (test::flac::crc8 (header.data(), header.size())));
        header.push_back (0x02);
        header.resize (32, 0);
        headersAhead.insert (headersAhead.end(), header.begin(), header.end());
    }

    std::vector<unsigned char> id3v1 { 'T', 'A', 'G' };
    id3v1.resize (128, ' ');

    const auto& a = e.noiseA;
    const auto& b = e.noiseB;
    const auto& cut = e.noiseThenSilence;
    struct Row
    {
        std::string what;
        Assembly answer;
    };
    std::vector<Row> rows {
        // Every whole frame, whatever its number, block size or file.
        { "trimmed by a stream copy: numbered from 12, the source's header and total",
          Assembly().header (t).frames (t, 12, 18) },
        { "two files joined by cat: the numbers start again after the second's header",
          Assembly().header (t).frames (t, 0, 10).header (t).frames (t, 0, n) },
        { "the same without the second's header", Assembly().header (t).frames (t, 0, 10).frames (t, 0, n) },
        { "the same, total 0", Assembly().bytes (totalled (t.header(), 0)).frames (t, 0, 10).header (t).frames (t, 0, n) },
        { "from a pipe: total 0, numbered from 2,560", Assembly().bytes (totalled (t.header(), 0)).frames (t, 0, n, 2560) },
        { "the same from 65,536 (sample 2^28)", Assembly().bytes (totalled (t.header(), 0)).frames (t, 0, n, 65536) },
        { "3 s of noise in 4,096-sample blocks, the bytes of frame 10 cut out",
          Assembly().header (e.noise3s).frames (e.noise3s, 0, 10).frames (e.noise3s, 11, e.noise3s.count()) },
        { "cat a.flac b.flac, a in 4,608-sample blocks, b in 4,096",
          Assembly().header (a).frames (a, 0, a.count()).header (b).frames (b, 0, b.count()) },
        { "cat b.flac a.flac", Assembly().header (b).frames (b, 0, b.count()).header (a).frames (a, 0, a.count()) },
        { "runs cut, repeated and reordered",
          Assembly().header (t).frames (t, 20, 25).frames (t, 5, 9).frames (t, 5, 9).frames (t, 0, 3).frames (t, 25, n) },
        { "three encodes of one layout in turn, joined with and without their headers",
          Assembly()
              .header (t)
              .frames (t, 0, 4)
              .header (e.tones1152)
              .frames (e.tones1152, 3, 9)
              .frames (e.tones576, 10, 20)
              .header (t)
              .frames (t, 4, 8)
              .frames (e.tones1152, 30, e.tones1152.count()) },
        { "numbered by samples, blocks of 1,152 then 576, a frame's header damaged between two of them", bySamples },
        { "a hundred stream headers between two runs of small frames, the numbers jumping on after them", headers },
        { "a second file continuing the first's numbers, its header between",
          Assembly().header (t).frames (t, 0, 10).header (t).frames (t, 10, n) },
        // Stream headers.
        { "after an ID3v2 tag and zero padding", Assembly().bytes (id3Padded).header (t).frames (t, 0, n) },
        { "after an ID3v2 tag and junk", Assembly().bytes (id3Junk).header (t).frames (t, 0, n) },
        { "whose VORBIS_COMMENT vendor length runs past it", Assembly().bytes (badTag).frames (t, 0, n) },
        { "starting at a frame header (no metadata)", Assembly().frames (t, 0, n) },
        { "whose stream information is not the first block", Assembly().bytes (infoSecond).frames (t, 0, n) },
        { "without stream information", Assembly().bytes (noInfo).frames (t, 0, n) },
        { "whose least block size is 4,095 and greatest 4,096", Assembly().bytes (unevenBlocks).frames (t, 0, n) },
        { "whose stream information claims 5 channels", Assembly().bytes (fiveChannels).frames (t, 0, n) },
        // Depths and frames out of the ordinary.
        { "12-bit stereo", Assembly().header (e.depth12).frames (e.depth12, 0, e.depth12.count()) },
        { "20-bit mono", Assembly().header (e.depth20).frames (e.depth20, 0, e.depth20.count()) },
        { "32-bit stereo", Assembly().header (e.depth32).frames (e.depth32, 0, e.depth32.count()) },
        { "24-bit stereo, channels coded independently and as left and side",
          Assembly().header (e.depth24).frames (e.depth24, 0, e.depth24.count()) },
        { "a block of 65,536 samples (the stream information's greatest is 4,096), numbered on",
          Assembly()
              .header (t)
              .frames (t, 0, 5)
              .frame (test::flac::constantFrame (5, 65536, 0x1234), constants (65536, 0x1234, 0x1234), 2, 44100, 16)
              .frames (t, 5, n, 6) },
        { "the last frame's number with a lead byte 10xxxxxx",
          Assembly().header (t).frames (t, 0, n - 1).frame (oddNumber, t.decoded[n - 1], 2, 44100, 16) },
        { "turning mono after ten frames: the clip ends at the change",
          Assembly().header (t).frames (t, 0, 10).frames (e.mono, 0, e.mono.count(), 10) },
        { "64 KiB of sync codes between two frames", Assembly().header (t).frames (t, 0, 4).bytes (syncCodes).frames (t, 4, n) },
        { "1 MiB of random bytes between two frames", Assembly().header (t).frames (t, 0, 4).bytes (randomBytes).frames (t, 4, n) },
        { "cut inside its last frame, which is left out",
          Assembly().header (t).frames (t, 0, n - 1).bytes ({ t.bytes.begin() + static_cast<long> (t.offsets[n - 1]), t.bytes.end() - 100 }) },
        // Frames that fail.
        { "frame 0's header damaged: nothing before the first good frame counts it",
          Assembly().header (t).damaged (t, 0, 2, Lost::absent).frames (t, 1, n) },
        { "frame 0's audio damaged", Assembly().header (t).damaged (t, 0, 40, Lost::silent).frames (t, 1, n) },
        { "a middle frame's audio damaged", Assembly().header (t).frames (t, 0, 13).damaged (t, 13, middle (t, 13), Lost::silent).frames (t, 14, n) },
        { "two neighbouring frames' audio damaged",
          Assembly()
              .header (t)
              .frames (t, 0, 13)
              .damaged (t, 13, middle (t, 13), Lost::silent)
              .damaged (t, 14, middle (t, 14), Lost::silent)
              .frames (t, 15, n) },
        { "the last frame's audio damaged", Assembly().header (t).frames (t, 0, n - 1).damaged (t, n - 1, 40, Lost::silent) },
        { "a middle frame's header damaged: the good frames either side number it",
          Assembly().header (t).frames (t, 0, 13).damaged (t, 13, 2, Lost::silent).frames (t, 14, n) },
        { "a frame overwritten with random bytes: the good frames either side number it",
          Assembly()
              .header (t)
              .frames (t, 0, 8)
              .failing (asVector (hostile::junk (static_cast<int> (t.frame (8).size()), 13)), 4096, stereo16, Lost::silent)
              .frames (t, 9, n) },
        { "a frame's header damaged after a frame out of sequence: the numbers do not count it",
          Assembly().header (t).frames (t, 0, 6).frames (t, 2, 3).damaged (t, 3, 2, Lost::absent).frames (t, 4, n) },
        { "numbers that jump past what the lost bytes could hold: nothing counted",
          Assembly().header (t).frames (t, 0, 6).bytes (asVector (hostile::junk (100, 17))).frames (t, 20, n) },
        { "4 s of noise and 1 s of silence trimmed at 2 s by a stream copy, a byte of its first frame's audio flipped",
          Assembly().header (cut).damaged (cut, 21, middle (cut, 21), Lost::silent).frames (cut, 22, cut.count()) },
        { "a frame with audio whose wasted-bits count passes the sample width (its CRCs good)",
          Assembly().header (t).frames (t, 0, 5).failing (wasted, 4096, stereo16, Lost::silent).frames (t, 6, n) },
        { "a frame with a byte of its audio flipped, repeated to 256 KiB between two frames: each copy", repeated },
        // Frames vouched for by their own CRC-16, and silence only for bytes that could hold a frame.
        { "frame 5's audio holding frame 6's header", Assembly().header (e.lookAlike).frames (e.lookAlike, 0, e.lookAlike.count()) },
        { "twelve stereo frame headers with verbatim subframes (no frames) ahead of a mono stream",
          Assembly().bytes (headersAhead).header (e.mono10).frames (e.mono10, 0, e.mono10.count()) },
        { "the same with an ID3v1 tag after the stream (its last frame read by libFLAC after them)",
          Assembly().bytes (headersAhead).header (e.mono10).frames (e.mono10, 0, e.mono10.count()).bytes (id3v1) },
    };
    // A frame cut out, fewer bytes than the smallest frame put in its place:
    // they hold no frame, so nothing stands for it.
    for (const auto* noise : { &e.noise192, &e.noise1152, &e.noise4096 })
    {
        std::size_t smallest = noise->bytes.size();
        for (std::size_t k = 0; k < noise->count(); ++k)
            smallest = std::min (smallest, noise->frame (k).size());
        for (const auto junk : { std::size_t { 1 }, std::size_t { 16 }, smallest / 2, smallest - 1 })
            rows.push_back ({ "blocks of " + std::to_string (noise->blocksize (0)) + ", frame 22 replaced by " + std::to_string (junk)
                                  + " junk bytes (the smallest frame " + std::to_string (smallest) + ")",
                              Assembly()
                                  .header (*noise)
                                  .frames (*noise, 0, 22)
                                  .bytes (asVector (hostile::junk (static_cast<int> (junk), static_cast<std::uint32_t> (junk))))
                                  .frames (*noise, 23, noise->count()) });
        // Before the stream's short last frame, junk that the last frame
        // would fit but no frame before it: what could have been lost is
        // a frame of the run before, so nothing stands for it.
        const auto last = noise->count() - 1;
        std::size_t before = noise->bytes.size();
        for (std::size_t k = 0; k + 1 < last; ++k)
            before = std::min (before, noise->frame (k).size());
        ASSERT_LT (noise->frame (last).size(), before - 1);
        rows.push_back ({ "blocks of " + std::to_string (noise->blocksize (0)) + ", the frame before the short last one replaced by "
                              + std::to_string (before - 1) + " junk bytes (its own " + std::to_string (noise->frame (last).size()) + ")",
                          Assembly()
                              .header (*noise)
                              .frames (*noise, 0, last - 1)
                              .bytes (asVector (hostile::junk (static_cast<int> (before - 1), 5)))
                              .frames (*noise, last, last + 1) });
    }
    // The file ends inside a frame, wherever the cut falls: it ends before it.
    const auto& n4096 = e.noise4096;
    const auto frame22 = n4096.frame (22);
    for (const std::size_t into : { std::size_t { 7 }, std::size_t { 98 }, std::size_t { 897 }, std::size_t { 2038 }, std::size_t { 4075 },
                                    std::size_t { 6015 }, frame22.size() - 1 })
        rows.push_back ({ "cut " + std::to_string (into) + " bytes into frame 22",
                          Assembly().header (n4096).frames (n4096, 0, 22).bytes ({ frame22.begin(), frame22.begin() + static_cast<long> (into) }) });

    TempFolder temp;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        expectAnswer (temp.file ("assembled.flac"), row.answer.bytes(), row.answer);
    }
}

// A clean file is measured at open by a scan: each frame's CRC-16 holds up
// to the next frame's header (the last frame's up to the file's end), so
// libFLAC reads none of them, whatever their audio holds. The open reads
// each byte once, and besides only the search's first 16 bytes, libFLAC's
// read of the metadata (8 KiB at most) and, where the file is larger than
// the reader's 256 KiB buffer, that buffer filled again at the first frame
// for the decode that follows; libFLAC's read of a frame would add its
// bytes.
TEST (FlacFrames, OpeningACleanFileReadsEachByteOnce)
{
    const Encodes e;
    ASSERT_TRUE (e.valid());
    TempFolder temp;
    for (const auto* clean : { &e.tones, &e.depth24, &e.mono10, &e.lookAlike, &e.noise192 })
    {
        const auto size = static_cast<std::int64_t> (clean->bytes.size());
        SCOPED_TRACE (juce::String (clean->count()) + " frames, " + juce::String (size) + " bytes");
        const auto file = temp.file ("clean.flac");
        ASSERT_TRUE (file.replaceWithData (clean->bytes.data(), clean->bytes.size()));
        const auto before = flacBytesRead();
        const auto reader = openAudioReader (file);
        ASSERT_NE (reader, nullptr);
        std::int64_t frames = 0;
        for (std::size_t k = 0; k < clean->count(); ++k)
            frames += clean->blocksize (k);
        EXPECT_EQ (reader->lengthInSamples, frames);
        EXPECT_LE (flacBytesRead() - before, size + 16 + 8 * 1024 + (size > 256 * 1024 ? 256 * 1024 : 0));
    }
}

// The header scanner, bytes alone, finds every frame libFLAC reads, with its
// number, block size, channels, rate and depth, and no header anywhere else:
// encodes at rates coded by table, in kHz, in Hz and in tens of Hz, and
// block sizes coded by table and as 8- and 16-bit counts. A frame number in
// the 7-byte form is refused in a stream of fixed blocks, as libFLAC refuses
// it, and read in one numbered by samples.
TEST (FlacFrames, TheHeaderScannerFindsEveryFrameLibFlacReadsAndNothingElse)
{
    const struct
    {
        int channels, bits, rate, blocksize;
    } encodes[] = { { 2, 16, 44100, 4096 }, { 1, 24, 12000, 100 },  { 2, 8, 11025, 1000 },  { 3, 20, 88200, 576 },
                    { 1, 16, 655350, 256 }, { 2, 12, 22050, 4608 }, { 8, 16, 96000, 192 }, { 1, 32, 8000, 32768 } };
    for (const auto& c : encodes)
    {
        SCOPED_TRACE (juce::String (c.channels) + " channels, " + juce::String (c.bits) + " bits at " + juce::String (c.rate) + " Hz, blocks of "
                      + juce::String (c.blocksize));
        const auto e = test::flac::encoded (test::flac::encode (c.channels, c.bits, c.rate, 3 * c.blocksize + 17, c.blocksize));
        ASSERT_TRUE (e.valid());
        ASSERT_EQ (e.count(), 4u);
        std::vector<std::size_t> found;
        const auto* bytes = e.bytes.data();
        const auto size = static_cast<std::int64_t> (e.bytes.size());
        flac::FrameHeader header;
        for (auto at = findFrameHeader (bytes, static_cast<std::int64_t> (e.offsets.front()), size, size, header); at >= 0;
             at = findFrameHeader (bytes, at + 1, size, size, header))
        {
            const auto k = found.size();
            found.push_back (static_cast<std::size_t> (at));
            if (k >= e.count())
                continue;
            EXPECT_EQ (header.number, static_cast<std::int64_t> (k));
            EXPECT_FALSE (header.variable);
            EXPECT_EQ (header.blocksize, e.blocksize (k));
            EXPECT_EQ (header.channels, e.channels);
            EXPECT_TRUE (header.sampleRate == e.sampleRate || header.sampleRate == 0) << header.sampleRate;
            EXPECT_TRUE (header.bits == e.bits || header.bits == 0) << header.bits;
        }
        EXPECT_EQ (found, std::vector<std::size_t> (e.offsets.begin(), e.offsets.end() - 1));
    }

    const auto one = test::flac::encoded (test::flac::encode (2, 16, 44100, 4096, 4096));
    const std::vector<unsigned char> coded { 0xfe, 0x84, 0x80, 0x80, 0x80, 0x80, 0x81 }; // 2^32 + 1
    const auto fixed = test::flac::withCodedNumber (one.frame (0), coded);
    auto variable = fixed;
    variable[1] |= 0x01;
    variable = test::flac::withCodedNumber (variable, coded);
    const auto libFlacReads = [&] (const std::vector<unsigned char>& frame) {
        auto file = one.header();
        file.insert (file.end(), frame.begin(), frame.end());
        return test::flac::decodeStraight (file.data(), file.size()).clean();
    };
    EXPECT_FALSE (libFlacReads (fixed));
    EXPECT_FALSE (flac::readFrameHeader (fixed.data(), static_cast<std::int64_t> (fixed.size())).has_value());
    EXPECT_TRUE (libFlacReads (variable));
    const auto read = flac::readFrameHeader (variable.data(), static_cast<std::int64_t> (variable.size()));
    ASSERT_TRUE (read.has_value());
    EXPECT_TRUE (read->variable);
    EXPECT_EQ (read->number, (std::int64_t { 1 } << 32) + 1);
}

// Bytes flipped anywhere in a FLAC's frames, in one frame or in neighbouring
// ones: every other frame is the clean file's, each damaged frame silent
// (where its header was hit, or it is the last, silent or nothing), and
// reads in any order agree. Small frames of the fastest compression, whose
// damaged parse runs furthest past its frame.
TEST (FlacFrames, BytesFlippedAnywhereFailOnlyTheirFrames)
{
    TempFolder temp;
    juce::FlacAudioFormat flac;
    const auto cleanFile = temp.file ("clean.flac");
    writeAudioFile (flac, cleanFile, musicAudio (1, 6912, 8000.0), 8000.0, 16, 1);
    juce::MemoryBlock written;
    ASSERT_TRUE (cleanFile.loadFileAsData (written));
    const auto clean = test::flac::encoded (asVector (written));
    ASSERT_TRUE (clean.valid());
    ASSERT_EQ (clean.count(), 6u);
    const auto frames = clean.offsets.front();
    const auto span = clean.bytes.size() - frames;

    std::mt19937 random (5);
    for (int round = 0; round < 160; ++round)
    {
        // One to three bytes, at most two frames apart.
        const int flips = 1 + round % 3;
        std::vector<std::size_t> at;
        for (std::size_t i = 0, offset = frames + random() % span; i < static_cast<size_t> (flips) && offset < clean.bytes.size();
             ++i, offset += random() % (span / 3))
            at.push_back (offset);
        Assembly answer;
        answer.header (clean);
        juce::String where;
        for (std::size_t k = 0; k < clean.count(); ++k)
        {
            auto frame = clean.frame (k);
            bool hit = false, headerHit = false;
            for (const auto offset : at)
                if (offset >= clean.offsets[k] && offset < clean.offsets[k + 1])
                {
                    frame[offset - clean.offsets[k]] ^= 0x5a;
                    hit = true;
                    headerHit = headerHit || offset - clean.offsets[k] < test::flac::headerLength (clean.frame (k));
                    where << " " << static_cast<juce::int64> (offset);
                }
            if (! hit)
                answer.frames (clean, k, k + 1);
            else
                answer.failing (frame, clean.blocksize (k), { 1, 8000, 16 },
                                headerHit || k + 1 == clean.count() ? Lost::either : Lost::silent);
        }
        SCOPED_TRACE ("bytes" + where);
        expectAnswer (temp.file ("damaged.flac"), answer.bytes(), answer);
        if (HasFatalFailure())
            return;
    }
}
} // namespace
} // namespace talvery::recording
