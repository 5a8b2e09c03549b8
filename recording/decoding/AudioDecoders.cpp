#include "recording/decoding/AudioDecoders.h"

#include "core/FileReading.h"
#include "recording/decoding/FlacDecoder.h"
#include "recording/decoding/OggStreams.h"
#include "recording/decoding/WaveChunks.h"

#include <mpg123.h>
#include <sndfile.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace talvery::recording
{
namespace streams
{
std::int64_t readUpTo (juce::InputStream& stream, void* destination, std::int64_t count, bool* pastEnd)
{
    // A header whose counts run past the end asks again and again, and a
    // file that grows while it is read (or claims no end) gives no more than
    // it had.
    const auto available = std::max<std::int64_t> (0, stream.getTotalLength() - stream.getPosition());
    if (pastEnd != nullptr && count > available)
        *pastEnd = true;
    count = std::min (count, available);
    auto* out = static_cast<char*> (destination);
    std::int64_t done = 0;
    while (done < count)
    {
        const auto part = static_cast<int> (std::min<std::int64_t> (count - done, INT_MAX));
        const int got = stream.read (out + done, part);
        if (got <= 0)
            break;
        done += got;
    }
    return done;
}

std::int64_t seekTarget (std::int64_t offset, int whence, std::int64_t current, std::int64_t length) noexcept
{
    std::int64_t base = 0;
    if (whence == SEEK_CUR)
        base = current;
    else if (whence == SEEK_END)
        base = length;
    else if (whence != SEEK_SET)
        return -1;
    std::int64_t target = 0;
    return __builtin_add_overflow (base, offset, &target) || target < 0 ? -1 : target;
}
} // namespace streams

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

// MPEG layers I to III. libsndfile ORs the layer libmpg123 finds into the
// layer a WAV's format tag named, so any of the four codes 0x80 to 0x83.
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
    explicit SndfileDecoder (juce::InputStream& source) : stream (source)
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
            return readUpTo (decoder.stream, destination, count, &decoder.readPastEnd);
        };
        io.write = [] (const void*, sf_count_t, void*) -> sf_count_t { return 0; };
    }

    ~SndfileDecoder() override { close(); }

    SndfileDecoder (const SndfileDecoder&) = delete;
    SndfileDecoder& operator= (const SndfileDecoder&) = delete;

    const char* library() const noexcept override { return "libsndfile"; }

    // Bounds the frames a block-coded stream's header claims by its last
    // whole block: libsndfile counts a block the file's end cuts short as
    // whole (the rule of the samples stored as they are, for blocks). Leaves
    // the stream at its first frame; false when it cannot open it again.
    bool boundByWholeBlocks (DecodedFormat& format)
    {
        if (! dropsCutBlocks (codec) || claimed < 1)
            return true;
        if (wholeBlockAt (claimed - 1) != Probe::cut)
            return restart (format);
        // The last frame's block is cut: find the first frame of that block.
        std::int64_t whole = -1, cut = claimed - 1;
        while (cut - whole > 1)
        {
            const auto middle = whole + (cut - whole) / 2;
            const auto probe = wholeBlockAt (middle);
            if (probe == Probe::unknown)
                return restart (format);
            (probe == Probe::whole ? whole : cut) = middle;
        }
        if (! restart (format))
            return false;
        format.frames = claimed = cut;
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
    SF_VIRTUAL_IO io {};
    SNDFILE* file = nullptr;
    int channels = 1;
    int codec = 0;
    std::int64_t claimed = -1;  // frames the header claims; -1: not known
    std::int64_t position = 0;  // of the next frame `decode` gives
    bool ended = false;
    bool readPastEnd = false;   // a read asked for bytes past the file's end
    std::vector<float> frame;   // one frame, for decoding a frame at a time
};

// ---------------------------------------------------------------------------
// libmpg123.

// libmpg123 reads a frame at a time, so through a 64 KiB buffer: one read of
// the file where it would cost two per frame. Nothing past the length taken
// at open is asked for, and a read error is an error, not the end.
constexpr int mpegBufferBytes = 64 * 1024;

// The MPEG audio: a whole file, or the data chunk of a WAV, RF64 or W64.
struct MpegInput
{
    juce::InputStream& source;
    juce::SubregionStream audio;
    juce::BufferedInputStream buffered { audio, mpegBufferBytes };

    MpegInput (juce::InputStream& file, std::int64_t offset, std::int64_t size)
        : source (file), audio (&file, offset, size, false)
    {
    }
};

mpg123_ssize_t mpegRead (void* user, void* destination, size_t count)
{
    auto* in = static_cast<MpegInput*> (user);
    const auto done = readUpTo (in->buffered, destination, static_cast<std::int64_t> (count));
    return static_cast<mpg123_ssize_t> (done == 0 && files::readFailed (in->source) ? -1 : done);
}

off_t mpegSeek (void* user, off_t offset, int whence)
{
    auto& buffered = static_cast<MpegInput*> (user)->buffered;
    const auto target = seekTarget (offset, whence, buffered.getPosition(), buffered.getTotalLength());
    if (target >= 0)
        buffered.setPosition (target);
    return static_cast<off_t> (target);
}

// MPEG audio (layers I to III) decoded by libmpg123 as libsndfile 1.2 sets it
// up (float output at the file's rate and channels, gapless where LAME's tag
// gives the encoder's delay and padding, a stream that changes format or runs
// past its tag's frames ends there), so that files libsndfile measures right
// decode to the same samples. What differs is the length: libsndfile takes
// an untagged file's length from its first frame's bit rate, which for a VBR
// file may be a fraction of it, and stops there; here the frames are counted
// when the stream opens. libmpg123 says nothing on the error output.
class Mpg123Decoder final : public AudioDecoder
{
public:
    Mpg123Decoder (juce::InputStream& source, std::int64_t offset, std::int64_t size, int codecOfFile)
        : input (source, offset, size), codec (codecOfFile)
    {
        [[maybe_unused]] static const bool initialised = mpg123_init() == MPG123_OK;
        int error = MPG123_OK;
        handle = mpg123_new (nullptr, &error);
        if (handle == nullptr)
            return;
        if (mpg123_param (handle, MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 0.0) != MPG123_OK
            || mpg123_param (handle, MPG123_ADD_FLAGS,
                             MPG123_FORCE_FLOAT | MPG123_GAPLESS | MPG123_NO_FRANKENSTEIN | MPG123_QUIET | MPG123_SKIP_ID3V2, 0.0)
                   != MPG123_OK
            || mpg123_replace_reader_handle (handle, mpegRead, mpegSeek, nullptr) != MPG123_OK)
        {
            mpg123_delete (handle);
            handle = nullptr;
        }
    }

    ~Mpg123Decoder() override
    {
        if (handle != nullptr)
            mpg123_delete (handle);
    }

    const char* library() const noexcept override { return "libmpg123"; }

    // Opens the stream and counts its frames. A read error met while counting
    // is left for the reads to report.
    bool open (DecodedFormat& format)
    {
        if (! restart (format))
            return false;
        // LAME's tag gives the frames and the trims; without it libmpg123
        // only estimates. Counting reads every frame's header up to the length
        // of the file taken at open (or the tag's last frame) and decodes none.
        const auto claimed = static_cast<std::int64_t> (mpg123_length (handle));
        long delay = -1;
        double unused = 0.0;
        const bool tagged = mpg123_getstate (handle, MPG123_ENC_DELAY, &delay, &unused) == MPG123_OK && delay >= 0;
        const bool counted = mpg123_scan (handle) == MPG123_OK;
        const auto frames = static_cast<std::int64_t> (mpg123_length (handle));
        if (files::readFailed (input.source))
        {
            format.frames = std::max (claimed, frames);
            return true;
        }
        // Fewer frames than the tag says (a cut file) turn the trims off in
        // the count but not in a decode: then only decoding tells the length.
        const bool known = counted && frames >= 0 && (! tagged || frames == claimed);
        // Decoding starts again on a handle the count has not touched.
        if (! restart (format))
            return false;
        format.frames = known ? frames : -1;
        return true;
    }

    bool restart (DecodedFormat& format) override
    {
        if (handle == nullptr)
            return false;
        input.buffered.setPosition (0);
        long rate = 0;
        int channels = 0, encoding = 0;
        if (mpg123_open_handle (handle, &input) != MPG123_OK || mpg123_getformat (handle, &rate, &channels, &encoding) != MPG123_OK
            || encoding != MPG123_ENC_FLOAT_32 || channels < 1 || rate < 1 || rate > INT_MAX)
            return false;
        frameBytes = sizeof (float) * static_cast<size_t> (channels);
        format.channels = channels;
        format.sampleRate = static_cast<int> (rate);
        format.bits = 32;
        format.codec = codec;
        format.seeksExactly = false; // the bit reservoir needs the frames before a target
        format.frames = -1;
        return true;
    }

    int decode (float* interleaved, int frames) override
    {
        if (handle == nullptr || frameBytes == 0 || frames <= 0)
            return 0;
        auto* out = reinterpret_cast<unsigned char*> (interleaved);
        const size_t wanted = frameBytes * static_cast<size_t> (frames);
        size_t done = 0;
        while (done < wanted)
        {
            size_t got = 0;
            const int result = mpg123_read (handle, out + done, wanted - done, &got);
            done += got;
            // The end, a format change (which ends the stream here) or an error.
            if (result != MPG123_OK || got == 0)
                break;
        }
        return static_cast<int> (done / frameBytes);
    }

    bool seek (std::int64_t) override { return false; }

private:
    MpegInput input;
    int codec;
    mpg123_handle* handle = nullptr;
    size_t frameBytes = 0;
};

std::unique_ptr<AudioDecoder> openMpeg (juce::InputStream& stream, std::int64_t offset, std::int64_t size, int codec,
                                        DecodedFormat& format)
{
    auto mpeg = std::make_unique<Mpg123Decoder> (stream, offset, size, codec);
    if (! mpeg->open (format))
        return nullptr;
    return mpeg;
}
} // namespace

std::unique_ptr<AudioDecoder> openAudioDecoder (juce::InputStream& stream, DecodedFormat& format)
{
    // Ogg Vorbis and Opus: libvorbisfile and libopusfile, which give every link.
    if (auto ogg = openOggDecoder (stream, format); ogg != nullptr || files::readFailed (stream))
        return ogg;
    auto sndfile = std::make_unique<SndfileDecoder> (stream);
    if (! sndfile->restart (format))
    {
        sndfile.reset();
        // libsndfile 1.2 opens no MPEG audio in RF64 or W64.
        if (const auto wave = findWaveData (stream); wave.has_value() && wave->isMpeg())
            return openMpeg (stream, wave->offset, wave->size,
                             SF_FORMAT_MPEG | (wave->formatTag == 0x0055 ? SF_FORMAT_MPEG_LAYER_III : SF_FORMAT_MPEG_LAYER_II), format);
        return nullptr;
    }
    const int codec = format.codec;
    if ((codec & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC)
    {
        sndfile.reset();
        return openFlacDecoder (stream, codec, format);
    }
    if (! isMpeg (codec))
    {
        if (! sndfile->boundByWholeBlocks (format))
            return nullptr;
        return sndfile;
    }
    sndfile.reset();
    // MPEG audio in a WAV: only its data chunk, as if it were the MP3 alone.
    if ((codec & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG)
        if (const auto wave = findWaveData (stream); wave.has_value() && wave->isMpeg())
            return openMpeg (stream, wave->offset, wave->size, codec, format);
    return openMpeg (stream, 0, -1, codec, format);
}
} // namespace talvery::recording
