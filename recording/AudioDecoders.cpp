#include "recording/AudioDecoders.h"

#include "core/FileReading.h"

#include <mpg123.h>
#include <sndfile.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace talvery::recording
{
namespace
{
// Reads up to `count` bytes, none past the length taken at open: a header
// whose counts run past the end asks again and again, and a file that grows
// while it is read (or claims no end) gives no more than it had.
std::int64_t readUpTo (juce::InputStream& stream, void* destination, std::int64_t count)
{
    count = std::min (count, std::max<std::int64_t> (0, stream.getTotalLength() - stream.getPosition()));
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

// The position an lseek-style request names; -1 when it names none.
std::int64_t seekTarget (std::int64_t offset, int whence, std::int64_t current, std::int64_t length)
{
    std::int64_t base = 0;
    if (whence == SEEK_CUR)
        base = current;
    else if (whence == SEEK_END)
        base = length;
    else if (whence != SEEK_SET)
        return -1;
    return base + offset >= 0 ? base + offset : -1;
}

// ---------------------------------------------------------------------------
// libsndfile, through its virtual I/O on the stream.

sf_count_t streamLength (void* user) { return static_cast<juce::InputStream*> (user)->getTotalLength(); }

sf_count_t streamTell (void* user) { return static_cast<juce::InputStream*> (user)->getPosition(); }

sf_count_t streamSeek (sf_count_t offset, int whence, void* user)
{
    auto* stream = static_cast<juce::InputStream*> (user);
    const auto target = seekTarget (offset, whence, stream->getPosition(), stream->getTotalLength());
    if (target == stream->getPosition())
        return target;
    if (target < 0 || ! stream->setPosition (target))
        return -1;
    return stream->getPosition();
}

sf_count_t streamRead (void* destination, sf_count_t count, void* user)
{
    return readUpTo (*static_cast<juce::InputStream*> (user), destination, count);
}

sf_count_t streamWrite (const void*, sf_count_t, void*) { return 0; }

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

// libsndfile 1.2's seeks in the lossy codecs do not land where they say: a
// Vorbis seek of less than 2 s forward skips packets as if the decoder were
// fresh and ends hundreds of frames beside its target, as does one onto the
// last page; mpg123 decodes too few frames before its target for a stream
// whose bit reservoir reaches further back (low bit rates); an Opus seek's
// pre-roll falls short at low bit rates. Their readers only decode forward.
bool seeksExactly (int format) noexcept
{
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS:
        case SF_FORMAT_MPEG_LAYER_I:
        case SF_FORMAT_MPEG_LAYER_II:
        case SF_FORMAT_MPEG_LAYER_III: return false;
        default: return true;
    }
}

class SndfileDecoder final : public AudioDecoder
{
public:
    explicit SndfileDecoder (juce::InputStream& source) : stream (source)
    {
        io.get_filelen = streamLength;
        io.seek = streamSeek;
        io.read = streamRead;
        io.write = streamWrite;
        io.tell = streamTell;
    }

    ~SndfileDecoder() override { close(); }

    const char* library() const noexcept override { return "libsndfile"; }

    bool restart (DecodedFormat& format) override
    {
        close();
        if (! stream.setPosition (0))
            return false;
        SF_INFO info {};
        file = sf_open_virtual (&io, SFM_READ, &info, &stream);
        if (file == nullptr || info.channels < 1 || info.samplerate < 1 || info.frames < 0)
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
        return true;
    }

    int decode (float* interleaved, int frames) override
    {
        return file != nullptr ? static_cast<int> (std::max<sf_count_t> (0, sf_readf_float (file, interleaved, frames))) : 0;
    }

    bool seek (std::int64_t frame) override { return file != nullptr && sf_seek (file, frame, SEEK_SET) == frame; }

private:
    void close()
    {
        if (file != nullptr)
            sf_close (file);
        file = nullptr;
    }

    juce::InputStream& stream;
    SF_VIRTUAL_IO io {};
    SNDFILE* file = nullptr;
};

// ---------------------------------------------------------------------------
// libmpg123.

// libmpg123 reads a frame at a time, so through a 64 KiB buffer: one read of
// the file where it would cost two per frame. Nothing past the length taken
// at open is asked for, and a read error is an error, not the end.
constexpr int mpegBufferBytes = 64 * 1024;

struct MpegInput
{
    juce::InputStream& source;
    juce::BufferedInputStream buffered { source, mpegBufferBytes };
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
    Mpg123Decoder (juce::InputStream& source, int codecOfFile) : input { source }, codec (codecOfFile)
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
} // namespace

std::unique_ptr<AudioDecoder> openAudioDecoder (juce::InputStream& stream, DecodedFormat& format)
{
    auto sndfile = std::make_unique<SndfileDecoder> (stream);
    if (! sndfile->restart (format))
        return nullptr;
    if ((format.codec & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG)
        return sndfile;
    const int codec = format.codec;
    sndfile.reset();
    auto mpeg = std::make_unique<Mpg123Decoder> (stream, codec);
    if (! mpeg->open (format))
        return nullptr;
    return mpeg;
}
} // namespace talvery::recording
