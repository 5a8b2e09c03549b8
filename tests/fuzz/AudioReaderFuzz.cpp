// libFuzzer target of the audio reader (openAudioReader, the decoding format
// and its codec libraries). The input, written as a file, is decoded forward
// once in blocks of drawn sizes; then reads at drawn positions, on the first
// reader after that pass and on a fresh one, must succeed and give bit for bit
// what the forward decode gave, silence past its frames. No reader's length
// may grow, and the fresh reader's may not drop below the frames the forward
// decode gave. Positions, block sizes and read counts come from a generator
// seeded with the input's bytes, so a crashing input reproduces on its own.
//
// Two checks of FLAC: where libFLAC on its own decodes the input as one
// clean stream (every frame numbered after the one before), the reader gives
// its frames laid end to end, all of them (up to a change of layout, where a
// clip ends); and the FLAC decoder reads no more than a small multiple of
// the input's bytes to open and decode it forward, so a search that rescans
// what it passed fails here.
//
// An input whose first byte names a structure-aware mode is the recipe of
// the file that mode assembles (FlacAssembly.h: 0xf1; OggAssembly.h: 0xa0),
// checked besides against the answer the mode knows.
#include "FlacAssembly.h"
#include "OggAssembly.h"
#include "recording/decoding/AudioReading.h"
#include "recording/decoding/FlacDecoder.h"
#include "tests/support/FlacReference.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <stdlib.h> // mkdtemp

namespace
{
// Bounds on what one input costs: a header may claim hours or hundreds of
// channels, and the forward-only codecs decode from the top for every read
// that goes back.
constexpr int maxKeptChannels = 8;
constexpr std::int64_t maxKeptFrames = std::int64_t { 1 } << 20;
constexpr int maxBlockFrames = 20000;
constexpr std::size_t maxInputBytes = std::size_t { 1 } << 20;

// Fills what a read leaves unwritten, so a hole shows up as a difference.
constexpr std::uint32_t unwrittenBits = 0x7fc0dead;

// splitmix64, seeded with a 64-bit FNV-1a of the input.
class Draw
{
public:
    Draw (const std::uint8_t* data, std::size_t size)
    {
        state = 0xcbf29ce484222325ull;
        for (std::size_t i = 0; i < size; ++i)
            state = (state ^ data[i]) * 0x100000001b3ull;
    }

    std::uint64_t next()
    {
        auto z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    // In [0, n); 0 when n <= 0.
    std::int64_t below (std::int64_t n) { return n > 0 ? static_cast<std::int64_t> (next() % static_cast<std::uint64_t> (n)) : 0; }

    // A read's frame count, 1 to maxBlockFrames, small ones as often as large.
    int frames()
    {
        static constexpr int ranges[] = { 16, 512, 4096, maxBlockFrames };
        return 1 + static_cast<int> (below (ranges[below (4)]));
    }

private:
    std::uint64_t state;
};

// The input's file: one path per process, in a folder of its own (mkdtemp, so
// parallel jobs never share it), removed at exit. The name ends in .wav: the
// format claims every extension it reads and libsndfile goes by content.
// The file is removed as soon as the readers are open (they keep their
// descriptors), so only an input that crashes the open leaves a copy behind.
class InputFile
{
public:
    InputFile()
    {
        auto pattern = (juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName() + "/talvery-audio-fuzz-XXXXXX").toStdString();
        if (::mkdtemp (pattern.data()) == nullptr)
        {
            std::perror ("talvery_audio_fuzz: mkdtemp");
            std::abort();
        }
        folder = juce::File (pattern);
        file = folder.getChildFile ("input.wav");
    }

    ~InputFile() { folder.deleteRecursively(); }

    void write (const std::uint8_t* data, std::size_t size) const
    {
        auto* out = std::fopen (file.getFullPathName().toRawUTF8(), "wb");
        const bool written = out != nullptr && std::fwrite (data, 1, size, out) == size;
        if (out == nullptr || std::fclose (out) != 0 || ! written)
        {
            std::perror ("talvery_audio_fuzz: writing the input");
            std::abort();
        }
    }

    void remove() const { file.deleteFile(); }

    juce::File file;

private:
    juce::File folder;
};

// What the forward decode gave, on the kept channels.
struct Decoded
{
    int channels = 0;
    std::vector<std::vector<float>> samples; // frames read, silence past `frames` included
    std::int64_t frames = 0;                 // the frames that decode (the reader's final length, if lower)
    std::int64_t known = 0;                  // reads are compared below this frame (all of them unless capped)

    float at (int channel, std::int64_t frame) const { return frame < frames ? samples[static_cast<size_t> (channel)][static_cast<size_t> (frame)] : 0.0f; }
};

std::uint32_t bitsOf (float value)
{
    std::uint32_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    return bits;
}

// The file's particulars, printed with every failure.
std::string described;

[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "talvery_audio_fuzz: %s\n  file: %s\n", what, described.c_str());
    std::fflush (stderr);
    std::abort();
}

// A reader and the length it had after its last read: the length only drops,
// and not below `floor`.
struct Watched
{
    juce::AudioFormatReader& reader;
    const char* name;
    std::int64_t length;
    std::int64_t floor;

    // After the read of `count` frames at `start`; at open when `count` is 0.
    void check (std::int64_t start, int count)
    {
        const auto now = static_cast<std::int64_t> (reader.lengthInSamples);
        char when[96] = "at open";
        if (count > 0)
            std::snprintf (when, sizeof when, "on the read of %d frames at %" PRId64, count, start);
        char why[256];
        if (now > length)
            std::snprintf (why, sizeof why, "%s reader: lengthInSamples grew from %" PRId64 " to %" PRId64 " %s", name, length, now, when);
        else if (now < floor)
            std::snprintf (why, sizeof why, "%s reader: lengthInSamples is %" PRId64 " %s, below the %" PRId64 " frames the forward decode gave",
                           name, now, when, floor);
        else
        {
            length = now;
            return;
        }
        fail (why);
    }
};

// Reads `count` frames at `start` on `channels` channels and compares them
// with the forward decode, bit for bit.
void readAndCompare (Watched& watched, const Decoded& decoded, std::int64_t start, int count, int channels)
{
    float unwritten;
    std::memcpy (&unwritten, &unwrittenBits, sizeof unwritten);
    std::vector<std::unique_ptr<float[]>> buffers; // exact sizes, so ASan sees a write past the end
    float* pointers[maxKeptChannels] {};
    for (int c = 0; c < channels; ++c)
    {
        buffers.emplace_back (new float[static_cast<size_t> (count)]);
        pointers[c] = buffers.back().get();
        std::fill (pointers[c], pointers[c] + count, unwritten);
    }
    const bool ok = watched.reader.read (pointers, channels, start, count);
    watched.check (start, count);
    char why[320];
    if (! ok)
    {
        std::snprintf (why, sizeof why, "%s reader: the read of %d frames at %" PRId64 " failed; the forward decode's reads succeeded",
                       watched.name, count, start);
        fail (why);
    }
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < count; ++i)
        {
            const float expected = decoded.at (c, start + i);
            if (bitsOf (pointers[c][i]) == bitsOf (expected))
                continue;
            std::snprintf (why, sizeof why, "%s reader: the read of %d frames at %" PRId64 " differs at frame %" PRId64 ", channel %d: %.9g (0x%08x), the forward decode %.9g (0x%08x)",
                           watched.name, count, start, start + i, c, static_cast<double> (pointers[c][i]), bitsOf (pointers[c][i]),
                           static_cast<double> (expected), bitsOf (expected));
            fail (why);
        }
}

// Reads forward from frame 0 in drawn blocks up to the reader's length, which
// may drop on the way; stops at maxKeptFrames.
Decoded decodeForward (Watched& watched, Draw& draw, int channels)
{
    auto& reader = watched.reader;
    Decoded decoded;
    decoded.channels = channels;
    decoded.samples.resize (static_cast<size_t> (channels));
    std::int64_t done = 0;
    while (done < reader.lengthInSamples && done < maxKeptFrames)
    {
        const int count = static_cast<int> (std::min<std::int64_t> ({ draw.frames(), reader.lengthInSamples - done, maxKeptFrames - done }));
        float* pointers[maxKeptChannels] {};
        for (int c = 0; c < channels; ++c)
        {
            auto& kept = decoded.samples[static_cast<size_t> (c)];
            kept.resize (static_cast<size_t> (done + count));
            pointers[c] = kept.data() + done;
        }
        const bool ok = reader.read (pointers, channels, done, count);
        watched.check (done, count);
        // Nothing fails on the disk here, so a failed read is the reader's.
        if (! ok)
        {
            char why[160];
            std::snprintf (why, sizeof why, "the forward decode's read of %d frames at %" PRId64 " failed", count, done);
            fail (why);
        }
        done += count;
    }
    decoded.frames = std::min<std::int64_t> (done, reader.lengthInSamples);
    decoded.known = done < reader.lengthInSamples ? done : INT64_MAX;
    // Silence past the frames that decode, within the block that met the end.
    for (int c = 0; c < channels; ++c)
        for (auto f = decoded.frames; f < done; ++f)
            if (bitsOf (decoded.samples[static_cast<size_t> (c)][static_cast<size_t> (f)]) != 0)
            {
                char why[200];
                std::snprintf (why, sizeof why, "the forward decode gave %.9g at frame %" PRId64 ", channel %d, past its final length %" PRId64,
                               static_cast<double> (decoded.samples[static_cast<size_t> (c)][static_cast<size_t> (f)]), f, c, decoded.frames);
                fail (why);
            }
    return decoded;
}

// A drawn position: jumps forward and back from the last read, near the
// start, anywhere, at and past the end of the decode and of the header's length.
std::int64_t drawPosition (Draw& draw, const Decoded& decoded, std::int64_t claimed, std::int64_t last, int lastCount)
{
    const auto span = std::max<std::int64_t> (decoded.frames, 1);
    switch (draw.below (8))
    {
        case 0: return last + lastCount + draw.below (std::min<std::int64_t> (span, 1 << 16));
        case 1: return std::max<std::int64_t> (0, last - 1 - draw.below (std::min<std::int64_t> (std::max<std::int64_t> (last, 1), 1 << 16)));
        case 2: return draw.below (64);
        case 3: return draw.below (span);
        case 4: return std::max<std::int64_t> (0, decoded.frames - draw.below (std::min<std::int64_t> (span, 4096)));
        case 5: return decoded.frames + draw.below (64);
        case 6: return std::max<std::int64_t> (0, claimed - draw.below (64));
        default: return std::max<std::int64_t> (0, last + lastCount - draw.below (std::max (lastCount, 1) + 1)); // overlapping the last read's end
    }
}

// Bytes the FLAC decoder may read to open an input and decode it forward:
// opening walks the frames and may count them, and each pass reads a frame
// header's bytes at most at each sync code of damaged stretches.
std::int64_t flacByteBudget (std::size_t size) { return 24 * static_cast<std::int64_t> (size) + 256 * 1024; }

// The reader against libFLAC on its own, for an input it decodes cleanly.
void compareWithLibFlac (const std::uint8_t* data, std::size_t size, const juce::AudioFormatReader* reader, const Decoded& decoded)
{
    const auto reference = talvery::test::flac::decodeStraight (data, size);
    if (! reference.oneCleanStream (size))
        return;
    char why[320];
    if (reader == nullptr)
        fail ("libFLAC decodes the input with no error; the reader does not open it");
    if (reader->numChannels != reference.channels || static_cast<unsigned> (reader->sampleRate) != reference.sampleRate)
    {
        std::snprintf (why, sizeof why, "libFLAC decodes %u channels at %u Hz with no error; the reader opened %u at %g",
                       reference.channels, reference.sampleRate, reader->numChannels, reader->sampleRate);
        fail (why);
    }
    if (decoded.known == INT64_MAX && decoded.frames != reference.frames)
    {
        std::snprintf (why, sizeof why, "libFLAC decodes %" PRId64 " frames with no error; the reader gave %" PRId64, reference.frames,
                       decoded.frames);
        fail (why);
    }
    const auto channels = static_cast<std::size_t> (reference.channels);
    const auto frames = std::min<std::int64_t> (decoded.frames, reference.frames);
    for (int c = 0; c < decoded.channels; ++c)
        for (std::int64_t f = 0; f < frames; ++f)
        {
            const float expected = reference.interleaved[static_cast<std::size_t> (f) * channels + static_cast<std::size_t> (c)];
            const float got = decoded.at (c, f);
            if (bitsOf (got) == bitsOf (expected))
                continue;
            std::snprintf (why, sizeof why, "frame %" PRId64 ", channel %d: the reader %.9g, libFLAC's frames end to end %.9g", f, c,
                           static_cast<double> (got), static_cast<double> (expected));
            fail (why);
        }
}

// `reads` reads at drawn positions on `watched`'s reader.
void readAtPositions (Watched& watched, Draw& draw, const Decoded& decoded, std::int64_t claimed, int reads)
{
    std::int64_t last = 0;
    int lastCount = 0;
    for (int r = 0; r < reads; ++r)
    {
        auto start = drawPosition (draw, decoded, claimed, last, lastCount);
        int count = draw.frames();
        if (decoded.known != INT64_MAX)
        {
            // Capped: nothing past the kept frames is known.
            start = std::min (start, decoded.known - 1);
            count = static_cast<int> (std::min<std::int64_t> (count, decoded.known - start));
        }
        const int channels = draw.below (4) == 0 ? 1 : decoded.channels;
        readAndCompare (watched, decoded, start, count, channels);
        last = start;
        lastCount = count;
    }
}
} // namespace

// Leaks of failed opens inside the libraries, each seen with the library's
// own open alone: libsndfile 1.2.0 leaks libvorbis's codec setup when it
// fails to open an Ogg stream with a damaged Vorbis header (sf_open);
// libvorbisfile 1.3.7 a list of serial numbers when a link after the first
// does not open (ov_fopen); libopusfile 0.12 the comment header of a link it
// has read when the open of a chained file fails at that link (op_test_open).
// Not the reader's, and each would stop every run at the first such mutant.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:vorbis_info_init\nleak:libvorbisfile.so\nleak:libopusfile.so\n";
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > maxInputBytes)
        return 0;
    std::optional<talvery::fuzz::FlacAssembled> assembled;
    std::optional<talvery::fuzz::AssembledOgg> assembledOgg;
    if (size > 0 && data[0] == talvery::fuzz::flacAssemblyMode)
    {
        assembled = talvery::fuzz::assembleFlac (data + 1, size - 1);
        data = assembled->answer.bytes().data();
        size = assembled->answer.bytes().size();
    }
    else if (talvery::fuzz::isOggRecipe (data, size))
    {
        if (! (assembledOgg = talvery::fuzz::assembleOgg (data, size)).has_value())
            return 0;
        data = assembledOgg->bytes.data();
        size = assembledOgg->bytes.size();
    }
    static const InputFile input;
    input.write (data, size);
    Draw draw (data, size);

    // The fresh reader opens now but reads only after the first one's pass.
    const auto bytesBefore = talvery::recording::flacBytesRead();
    const auto first = talvery::recording::openAudioReader (input.file);
    const auto bytesAfterOpen = talvery::recording::flacBytesRead();
    const auto fresh = first != nullptr ? talvery::recording::openAudioReader (input.file) : nullptr;
    const auto freshOpenBytes = talvery::recording::flacBytesRead() - bytesAfterOpen;
    input.remove();
    if (first == nullptr)
    {
        described = "not opened";
        if (assembled.has_value() && assembled->answer.length (false) > 0)
            fail (("the reader does not open the FLAC assembled from" + assembled->recipe).c_str());
        if (assembledOgg.has_value() && assembledOgg->least > 0)
            fail (("the reader does not open the assembled Ogg (" + assembledOgg->described + ")").c_str());
        compareWithLibFlac (data, size, nullptr, {});
        return 0;
    }
    const auto claimed = static_cast<std::int64_t> (first->lengthInSamples);
    described = (first->getFormatName() + ", " + juce::String (first->numChannels) + " channels at " + juce::String (first->sampleRate)
                 + " Hz, " + juce::String (claimed) + " frames at open")
                    .toStdString();
    if (fresh == nullptr)
        fail ("the file opened once and not again");
    if (fresh->lengthInSamples != claimed)
    {
        char why[160];
        std::snprintf (why, sizeof why, "a second reader opened with lengthInSamples %" PRId64 ", the first with %" PRId64,
                       static_cast<std::int64_t> (fresh->lengthInSamples), claimed);
        fail (why);
    }
    const int channels = static_cast<int> (std::min<unsigned int> (first->numChannels, maxKeptChannels));
    if (channels < 1)
        fail ("the reader opened with no channels");

    Watched firstWatched { *first, "first", claimed, 0 };
    const auto bytesBeforeDecode = talvery::recording::flacBytesRead();
    const auto decoded = decodeForward (firstWatched, draw, channels);
    described += ", " + std::to_string (decoded.frames) + " decoded forward";
    const auto flacBytes = (bytesAfterOpen - bytesBefore) + (talvery::recording::flacBytesRead() - bytesBeforeDecode);
    if (flacBytes > flacByteBudget (size) || freshOpenBytes > flacByteBudget (size))
    {
        char why[200];
        std::snprintf (why, sizeof why, "the FLAC decoder read %" PRId64 " bytes (a second open %" PRId64 ") of a %zu-byte input to open and decode it forward",
                       flacBytes, freshOpenBytes, size);
        fail (why);
    }
    if (first->getFormatName() == "libFLAC")
        compareWithLibFlac (data, size, first.get(), decoded);
    else
        compareWithLibFlac (data, size, nullptr, {});
    if (assembled.has_value())
        if (const auto why = talvery::fuzz::checkAssembled (*assembled, claimed, decoded.samples, decoded.frames); ! why.empty())
            fail (("the FLAC assembled from" + assembled->recipe + ": " + why).c_str());
    readAtPositions (firstWatched, draw, decoded, claimed, 2 + static_cast<int> (draw.below (3)));

    if (assembledOgg.has_value())
        if (const auto broken = talvery::fuzz::checkAssembled (*assembledOgg, decoded.samples[0], decoded.frames, fresh->lengthInSamples);
            ! broken.empty())
            fail (("assembled Ogg (" + assembledOgg->described + "): " + broken).c_str());

    Watched freshWatched { *fresh, "fresh", claimed, decoded.frames };
    freshWatched.check (0, 0);
    readAtPositions (freshWatched, draw, decoded, claimed, 6 + static_cast<int> (draw.below (11)));
    return 0;
}
