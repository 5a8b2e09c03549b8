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

// ---------------------------------------------------------------------------
// libmpg123.

// libmpg123 reads a frame at a time, so through a 64 KiB buffer: one read of
// the file where it would cost two per frame. Nothing past the length taken
// at open is asked for, and a read error is an error, not the end.
constexpr int mpegBufferBytes = 64 * 1024;

// The MPEG audio: a whole file, or the data chunk of a WAV, RF64 or W64; and
// where in it the stream that libmpg123 reads now starts.
struct MpegInput
{
    juce::InputStream& source;
    juce::SubregionStream audio;
    juce::BufferedInputStream buffered { audio, mpegBufferBytes };
    std::int64_t start = 0;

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
    auto* in = static_cast<MpegInput*> (user);
    auto& buffered = in->buffered;
    const auto target = seekTarget (offset, whence, buffered.getPosition() - in->start, buffered.getTotalLength() - in->start);
    if (target >= 0)
        buffered.setPosition (in->start + target);
    return static_cast<off_t> (target);
}

// MPEG audio (layers I to III) decoded by libmpg123 as libsndfile 1.2 sets it
// up (float output at the file's rate and channels, gapless where LAME's tag
// gives the encoder's delay and padding, a stream ends where its tag's
// frames end or its format changes), so that files libsndfile reads whole
// decode to the same samples. What differs:
// - Damage: libmpg123 looks for the next frame over any amount of junk or
//   zeros (linear in the bytes), where libsndfile gives up after 1 KiB.
// - Joined streams (`cat a.mp3 b.mp3`, a recorder's dump): where one stream
//   ends, whatever follows is opened as a stream of its own, so each one's
//   tag trims its own delay and padding and its Info frame is no audio; a
//   stream of another rate or channel count ends the audio there. Damage that
//   libmpg123 takes for such an end (a frame header changed into another
//   format) is passed the same way: the next stream starts after it.
// - The length: libsndfile takes an untagged file's from its first frame's bit
//   rate, which for a VBR file may be a fraction of it, and stops there; here
//   every stream's frames are counted when the file opens (headers read,
//   nothing decoded), which gives the frames a decode gives.
// libmpg123 says nothing on the error output.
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

    // Opens the first stream and counts the frames of all. With `run` > 0 the
    // first stream must begin with that many frames one right after another
    // (what tells MPEG audio from bytes that hold a frame header by chance).
    // False where no stream starts in reach of the start, or a read fails.
    bool open (DecodedFormat& format, int run = 0)
    {
        if (! restart (format) || (run > 0 && ! framesFollowOneAnother (run)))
            return false;
        // Frames are read, not decoded: libmpg123's length once a stream's
        // frames are all read is what its decode gives, trims included.
        std::int64_t frames = 0;
        bool known = true;
        do
        {
            int result = MPG123_OK;
            do
                result = mpg123_framebyframe_next (handle);
            while (result == MPG123_OK || (result == MPG123_NEW_FORMAT && sameFormat()));
            const auto length = static_cast<std::int64_t> (mpg123_length (handle));
            if (result != MPG123_DONE || length < 0)
            {
                known = false; // a decode measures it
                break;
            }
            frames += length;
        } while (nextStream());
        if (files::readFailed (input.source) || ! restart (format))
            return false;
        format.frames = known ? frames : -1;
        return true;
    }

    bool restart (DecodedFormat& format) override
    {
        if (! openStream (0))
            return false;
        firstRate = rate;
        firstChannels = channels;
        opened = 1;
        if (codec == 0)
        {
            mpg123_frameinfo2 info {};
            codec = SF_FORMAT_MPEG
                    | (mpg123_info2 (handle, &info) == MPG123_OK && info.layer >= 1 && info.layer <= 3 ? SF_FORMAT_MPEG_LAYER_I + info.layer - 1
                                                                                                       : SF_FORMAT_MPEG_LAYER_III);
        }
        frameBytes = sizeof (float) * static_cast<size_t> (channels);
        finished = false;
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
        while (done < wanted && ! finished)
        {
            size_t got = 0;
            const int result = mpg123_read (handle, out + done, wanted - done, &got);
            done += got;
            if (result == MPG123_OK && got > 0)
                continue;
            // A stream's end goes on to the next; another format or an
            // error ends the audio.
            if (result == MPG123_DONE ? ! nextStream() : ! (result == MPG123_NEW_FORMAT && sameFormat()))
                finished = true;
        }
        return static_cast<int> (done / frameBytes);
    }

    bool seek (std::int64_t) override { return false; }

private:
    // Opens libmpg123 on the audio from `at` on. The first stream may start
    // after junk or padding within libmpg123's own reach at the start
    // (64 KiB past an ID3v2 tag); damage inside a stream, and whatever lies
    // between one stream and the next, is passed over however long it is.
    bool openStream (std::int64_t at)
    {
        if (handle == nullptr)
            return false;
        input.start = at;
        input.buffered.setPosition (at);
        int encoding = 0;
        return mpg123_param (handle, MPG123_RESYNC_LIMIT, at == 0 ? startResyncLimit : -1, 0.0) == MPG123_OK
               && mpg123_open_handle (handle, &input) == MPG123_OK && mpg123_getformat (handle, &rate, &channels, &encoding) == MPG123_OK
               && encoding == MPG123_ENC_FLOAT_32 && channels >= 1 && rate >= 1 && rate <= INT_MAX
               && mpg123_param (handle, MPG123_RESYNC_LIMIT, -1, 0.0) == MPG123_OK;
    }

    // Opens the stream after the one that just ended, where libmpg123 stopped
    // reading; false when nothing follows or it is not of the first one's
    // rate and channels.
    bool nextStream()
    {
        const auto end = static_cast<std::int64_t> (mpg123_tell_stream (handle));
        if (end <= 0 || input.start + end >= input.buffered.getTotalLength() || ++opened >= maxStreams)
            return false;
        return openStream (input.start + end) && rate == firstRate && channels == firstChannels;
    }

    // After libmpg123 announced a format inside a stream: whether it is the
    // first one's.
    bool sameFormat()
    {
        int encoding = 0;
        return mpg123_getformat (handle, &rate, &channels, &encoding) == MPG123_OK && rate == firstRate && channels == firstChannels
               && encoding == MPG123_ENC_FLOAT_32;
    }

    // Whether the stream's first `run` frames follow one another byte for
    // byte, in one format.
    bool framesFollowOneAnother (int run)
    {
        mpg123_frameinfo2 first {}, next {};
        auto at = static_cast<std::int64_t> (mpg123_framepos (handle));
        if (at < 0 || mpg123_info2 (handle, &first) != MPG123_OK)
            return false;
        for (int frame = 1; frame < run; ++frame)
        {
            const auto expected = at + (frame == 1 ? first.framesize : next.framesize);
            if (mpg123_framebyframe_next (handle) != MPG123_OK || mpg123_info2 (handle, &next) != MPG123_OK
                || (at = static_cast<std::int64_t> (mpg123_framepos (handle))) != expected || next.version != first.version
                || next.layer != first.layer || next.rate != first.rate || (next.mode == MPG123_M_MONO) != (first.mode == MPG123_M_MONO))
                return false;
        }
        return true;
    }

    static constexpr long startResyncLimit = 1024; // libmpg123's own, which bounds junk at the start to 64 KiB
    // Each stream opens libmpg123 again, which reads 64 KiB afresh: the audio
    // ends after so many (days of joined files, or thousands of damaged
    // frames), so that a file made of tiny streams cannot cost 64 KiB a frame.
    static constexpr int maxStreams = 4096;

    MpegInput input;
    int codec;
    mpg123_handle* handle = nullptr;
    long rate = 0;
    int channels = 0;
    long firstRate = 0;
    int firstChannels = 0;
    int opened = 0; // streams opened since the first, with it
    size_t frameBytes = 0;
    bool finished = false; // the audio ended: no stream follows
};

std::unique_ptr<AudioDecoder> openMpeg (juce::InputStream& stream, std::int64_t offset, std::int64_t size, int codec,
                                        DecodedFormat& format, int run = 0)
{
    auto mpeg = std::make_unique<Mpg123Decoder> (stream, offset, size, codec);
    if (! mpeg->open (format, run))
        return nullptr;
    return mpeg;
}

// MPEG audio that libsndfile does not recognise as such: its first frame
// comes after junk, or after padding that follows an ID3v2 tag. libmpg123
// looks for it within its reach of the start, and four frames must follow
// one another from there.
std::unique_ptr<AudioDecoder> openMpegAfterJunk (juce::InputStream& stream, DecodedFormat& format)
{
    return openMpeg (stream, 0, -1, 0, format, 4);
}
} // namespace

std::unique_ptr<AudioDecoder> openAudioDecoder (juce::InputStream& stream, DecodedFormat& format)
{
    // FLAC by its own signature or first frame, before libsndfile, which
    // reads only some of it.
    if (auto flac = openFlacDecoder (stream, format, FlacSearch::start); flac != nullptr || files::readFailed (stream))
        return flac;
    // Ogg Vorbis and Opus: libvorbisfile and libopusfile, which give every link.
    if (auto ogg = openOggDecoder (stream, format); ogg != nullptr || files::readFailed (stream))
        return ogg;
    // MPEG audio in a WAV, RF64 or W64: only its data chunk, as if it were
    // the MP3 alone (libsndfile 1.2 opens none in RF64 or W64, and in a WAV
    // hands the whole file to libmpg123).
    const auto wave = findWaveData (stream);
    if (wave.has_value() && wave->isMpeg())
        return openMpeg (stream, wave->offset, wave->size, 0, format);
    auto sndfile = std::make_unique<SndfileDecoder> (stream, wave);
    if (! sndfile->restart (format))
    {
        sndfile.reset();
        // MPEG audio, or else a FLAC stream, after bytes that are neither
        // (captured mid-way).
        if (auto mpeg = openMpegAfterJunk (stream, format); mpeg != nullptr || files::readFailed (stream))
            return mpeg;
        return openFlacDecoder (stream, format, FlacSearch::anywhere);
    }
    const int codec = format.codec;
    // A FLAC that libFLAC could not open.
    if ((codec & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC)
        return nullptr;
    if (! isMpeg (codec))
    {
        if (! sndfile->boundByWholeBlocks (format))
            return nullptr;
        return sndfile;
    }
    sndfile.reset();
    return openMpeg (stream, 0, -1, codec, format);
}
} // namespace talvery::recording
