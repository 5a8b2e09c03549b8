#include "recording/decoding/SndfileDecoder.h"

#include <sndfile.h>

#include <algorithm>
#include <vector>

namespace talvery::recording
{
namespace
{
using streams::readUpTo;
using streams::seekTarget;

// ---------------------------------------------------------------------------
// libsndfile, through its virtual I/O on the stream.

// Bytes per sample of the containers that store samples as they are (FLAC
// names its sample width with the same subtypes, but compresses), whose
// frames the file's size bounds; 0 for the rest.
int bytesPerSample (int format) noexcept
{
    switch (format & SF_FORMAT_TYPEMASK)
    {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_RF64:
        case SF_FORMAT_W64:
        case SF_FORMAT_AIFF:
        case SF_FORMAT_CAF:
        case SF_FORMAT_AU: break;
        default: return 0;
    }
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW: return 1;
        case SF_FORMAT_PCM_16: return 2;
        case SF_FORMAT_PCM_24: return 3;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT: return 4;
        case SF_FORMAT_DOUBLE: return 8;
        default: return 0;
    }
}

unsigned int bitsOf (int format) noexcept
{
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return 8;
        case SF_FORMAT_PCM_16: return 16;
        case SF_FORMAT_PCM_24: return 24;
        default: return 32;
    }
}

bool isOgg (int format) noexcept
{
    const int subtype = format & SF_FORMAT_SUBMASK;
    return subtype == SF_FORMAT_VORBIS || subtype == SF_FORMAT_OPUS;
}

// MPEG layers I to III as libsndfile names them (any of the four codes 0x80
// to 0x83: it ORs the layer libmpg123 finds into the one it expected).
bool isMpeg (int format) noexcept { return ((format & SF_FORMAT_SUBMASK) & ~0x3) == SF_FORMAT_MPEG_LAYER_I; }

// Samples stored as they are, in a container whose layout libsndfile seeks
// by arithmetic, are read where libsndfile seeks. Everything else it
// decodes is read forward only, since its seeks do not land where a forward
// decode would: a Vorbis seek of less than 2 s forward (or onto the last
// page) ends hundreds of frames beside its target; an Opus seek's pre-roll
// falls short at low bit rates; GSM and G.72x seeks keep the state of the
// block decoded before; an IMA ADPCM seek into a block cut short decodes
// what the block buffer held; an SDS seek into the last block loses frames.
bool seeksExactly (int format) noexcept { return bytesPerSample (format) > 0; }

// libsndfile decodes a block-coded stream (ADPCM, GSM, G.72x, DWVW, ALAC,
// SDS, ...) a block per read, and a block that the file's end cuts short
// from whatever its block buffer held before. Frames from such a block are
// not the file's: the stream ends before it. (Ogg reads pages ahead of the
// packets it decodes, and decodes only whole packets.)
bool dropsCutBlocks (int format) noexcept { return bytesPerSample (format) == 0 && ! isOgg (format); }

class SndfileDecoder final : public AudioDecoder
{
public:
    SndfileDecoder (juce::InputStream& source, const std::optional<WaveData>& waveData) : stream (source), wave (waveData)
    {
        io.get_filelen = [] (void* user) -> sf_count_t { return self (user).stream.getTotalLength(); };
        io.tell = [] (void* user) -> sf_count_t { return self (user).stream.getPosition(); };
        io.seek = [] (sf_count_t offset, int whence, void* user) -> sf_count_t {
            auto& input = self (user).stream;
            const auto target = seekTarget (offset, whence, input.getPosition(), input.getTotalLength());
            if (target == input.getPosition())
                return target;
            if (target < 0 || ! input.setPosition (target))
                return -1;
            return input.getPosition();
        };
        io.read = [] (void* destination, sf_count_t count, void* user) -> sf_count_t {
            auto& decoder = self (user);
            const auto at = decoder.stream.getPosition();
            const auto got = readUpTo (decoder.stream, destination, count, &decoder.readPastEnd);
            if (const auto& data = decoder.wave; data.has_value())
            {
                fillUnwrittenSize (*data, at, destination, got);
                // A WAV's audio ends with its data chunk: the chunk after it
                // is no more a block's bytes than the file's end is.
                if (at + count > data->end())
                    decoder.readPastEnd = true;
            }
            return got;
        };
        io.write = [] (const void*, sf_count_t, void*) -> sf_count_t { return 0; };
    }

    ~SndfileDecoder() override { close(); }

    SndfileDecoder (const SndfileDecoder&) = delete;
    SndfileDecoder& operator= (const SndfileDecoder&) = delete;

    const char* library() const noexcept override { return "libsndfile"; }

    // Bounds the frames a block-coded stream's header claims by its last
    // whole block: libsndfile counts a block the audio's end cuts short as
    // whole (the rule of the samples stored as they are, for blocks). Where
    // libsndfile cannot seek to the frames it needs to look at (GSM 6.10,
    // for one), the length is left to a decode to measure. Leaves the stream
    // at its first frame; false when it cannot open it again.
    bool boundByWholeBlocks (DecodedFormat& format)
    {
        if (! dropsCutBlocks (codec) || claimed < 1)
            return true;
        std::int64_t frames = -1;
        if (const auto last = wholeBlockAt (claimed - 1); last != Probe::cut)
            frames = last == Probe::whole ? claimed : -1;
        else
        {
            // The last frame's block is cut: find the first frame of that block.
            std::int64_t whole = -1, cut = claimed - 1;
            while (cut - whole > 1)
            {
                const auto middle = whole + (cut - whole) / 2;
                const auto probe = wholeBlockAt (middle);
                if (probe == Probe::unknown)
                    break;
                (probe == Probe::whole ? whole : cut) = middle;
            }
            if (cut - whole <= 1)
                frames = cut;
        }
        if (! restart (format))
            return false;
        format.frames = claimed = frames;
        return true;
    }

    bool restart (DecodedFormat& format) override
    {
        SF_INFO info {};
        if (! openHandle (info))
            return false;
        format.channels = info.channels;
        format.sampleRate = info.samplerate;
        format.bits = bitsOf (info.format);
        format.codec = info.format;
        format.seeksExactly = seeksExactly (info.format) && info.seekable != 0;
        // No length known (an Ogg stream cut short has no last page to give
        // it); otherwise a header may claim any length, and uncompressed
        // audio cannot be longer than the bytes the file holds.
        format.frames = info.frames == SF_COUNT_MAX ? -1 : info.frames;
        if (const int width = bytesPerSample (info.format); width > 0 && format.frames > 0)
            format.frames = std::min<std::int64_t> (format.frames, stream.getTotalLength() / (width * info.channels));
        channels = info.channels;
        codec = info.format;
        claimed = format.frames;
        frame.assign (static_cast<size_t> (channels), 0.0f);
        position = 0;
        ended = false;
        return true;
    }

    int decode (float* interleaved, int frames) override
    {
        const auto width = static_cast<size_t> (channels);
        int done = 0;
        while (done < frames && file != nullptr && ! ended)
        {
            float* out = interleaved + width * static_cast<size_t> (done);
            readPastEnd = false;
            int got = static_cast<int> (std::max<sf_count_t> (0, sf_readf_float (file, out, frames - done)));
            if (readPastEnd && dropsCutBlocks (codec))
            {
                got = framesBeforeCut (position, got);
                ended = true;
            }
            position += got;
            done += got;
            // Where libsndfile stops is the stream's end: it tells no block's
            // position to go on from, and the streams it cannot seek in are
            // read forward only, so every read meets the same end.
            if (done < frames)
                ended = true;
        }
        return done;
    }

    bool seek (std::int64_t target) override
    {
        if (file == nullptr || sf_seek (file, target, SEEK_SET) != target)
            return false;
        position = target;
        ended = false;
        return true;
    }

private:
    static SndfileDecoder& self (void* user) { return *static_cast<SndfileDecoder*> (user); }

    void close()
    {
        if (file != nullptr)
            sf_close (file);
        file = nullptr;
    }

    // Opens libsndfile on the stream again, at its first frame.
    bool openHandle (SF_INFO& info)
    {
        close();
        if (! stream.setPosition (0))
            return false;
        file = sf_open_virtual (&io, SFM_READ, &info, this);
        if (file == nullptr || info.channels < 1 || info.samplerate < 1 || info.frames < 0)
        {
            close();
            return false;
        }
        return true;
    }

    // A handle of the same stream at `target`, reached without a read past
    // the file's end; libsndfile's seeks find the right block even where the
    // samples after them differ from a forward decode's.
    bool openAt (std::int64_t target)
    {
        SF_INFO info {};
        const bool opened = openHandle (info) && info.format == codec && info.channels == channels;
        readPastEnd = false;
        return opened && (target == 0 || (sf_seek (file, target, SEEK_SET) == target && ! readPastEnd));
    }

    // How many of the `got` frames decoded from `start` came before the read
    // that reached past the file's end: decoded again from the top, the last
    // ones a frame at a time. Only a stream whose cut block could not be
    // found at open (libsndfile cannot seek in it) gets here, once.
    int framesBeforeCut (std::int64_t start, int got)
    {
        if (! openAt (0) || ! skip (start))
            return 0;
        for (int k = 0; k < got; ++k)
        {
            readPastEnd = false;
            if (sf_readf_float (file, frame.data(), 1) != 1 || readPastEnd)
                return k;
        }
        return got;
    }

    // Decodes `count` frames forward and drops them; false when the stream
    // ends or reads past the file's end before.
    bool skip (std::int64_t count)
    {
        std::vector<float> scratch (static_cast<size_t> (channels) * 4096);
        for (readPastEnd = false; count > 0 && ! readPastEnd;)
        {
            const auto part = std::min<std::int64_t> (count, 4096);
            if (sf_readf_float (file, scratch.data(), part) != part)
                return false;
            count -= part;
        }
        return ! readPastEnd;
    }

    enum class Probe
    {
        whole,
        cut,
        unknown
    };

    // Whether the frame at `target` decodes from a block the file holds
    // whole; unknown where libsndfile cannot seek there.
    Probe wholeBlockAt (std::int64_t target)
    {
        if (! openAt (target))
            return readPastEnd ? Probe::cut : Probe::unknown;
        readPastEnd = false;
        if (sf_readf_float (file, frame.data(), 1) != 1)
            return readPastEnd ? Probe::cut : Probe::unknown;
        return readPastEnd ? Probe::cut : Probe::whole;
    }

    juce::InputStream& stream;
    const std::optional<WaveData> wave; // of a WAV, RF64 or W64 file
    SF_VIRTUAL_IO io {};
    SNDFILE* file = nullptr;
    int channels = 1;
    int codec = 0;
    std::int64_t claimed = -1;  // frames the header claims; -1: not known
    std::int64_t position = 0;  // of the next frame `decode` gives
    bool ended = false;
    bool readPastEnd = false;   // a read asked for bytes past the audio's end (the file's, or its data chunk's)
    std::vector<float> frame;   // one frame, for decoding a frame at a time
};
} // namespace

std::unique_ptr<AudioDecoder> openSndfileDecoder (juce::InputStream& stream, const std::optional<WaveData>& wave, DecodedFormat& format)
{
    auto sndfile = std::make_unique<SndfileDecoder> (stream, wave);
    if (! sndfile->restart (format))
        return nullptr;
    if (isSndfileFlac (format.codec) || isMpeg (format.codec))
        return sndfile;
    if (! sndfile->boundByWholeBlocks (format))
        return nullptr;
    return sndfile;
}

bool isSndfileFlac (int codec) noexcept { return (codec & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC; }

bool isSndfileMpeg (int codec) noexcept { return isMpeg (codec); }
} // namespace talvery::recording
