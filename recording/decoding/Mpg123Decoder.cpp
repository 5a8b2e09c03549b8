#include "recording/decoding/Mpg123Decoder.h"

#include "core/FileReading.h"
#include "recording/decoding/SplicedStream.h"

#include <mpg123.h>
#include <sndfile.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

namespace talvery::recording
{
namespace
{
using streams::readAt;
using streams::readUpTo;
using streams::seekTarget;

// ---------------------------------------------------------------------------
// MPEG frame headers, read by us only to tell frames from the junk between
// them (libmpg123 reads and decodes the frames).

// Whether a frame header of MPEG audio (layers I to III) begins `bytes`.
bool frameHeader (const unsigned char* bytes) noexcept
{
    return bytes[0] == 0xff && (bytes[1] & 0xe0) == 0xe0 && ((bytes[1] >> 3) & 3) != 1 && ((bytes[1] >> 1) & 3) != 0 && (bytes[2] >> 4) != 15
           && ((bytes[2] >> 2) & 3) != 3;
}

// The bytes of the frame whose header begins `bytes`, as its header gives
// them; 0 where it is no header, or of free format (its length not given).
int frameBytes (const unsigned char* bytes) noexcept
{
    static constexpr short kbps[5][15] = { { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448 }, // MPEG 1, layer I
                                           { 0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384 },    // layer II
                                           { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 },     // layer III
                                           { 0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256 },    // MPEG 2 and 2.5, layer I
                                           { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 } };      // layers II and III
    static constexpr int rates[3] = { 44100, 48000, 32000 };
    if (! frameHeader (bytes))
        return 0;
    const int version = (bytes[1] >> 3) & 3; // 3: MPEG 1, 2: MPEG 2, 0: MPEG 2.5
    const int layer = 4 - ((bytes[1] >> 1) & 3);
    const int rate = rates[(bytes[2] >> 2) & 3] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    const int padding = (bytes[2] >> 1) & 1;
    const int bitRate = 1000 * kbps[version == 3 ? layer - 1 : (layer == 1 ? 3 : 4)][bytes[2] >> 4];
    if (bitRate == 0)
        return 0;
    if (layer == 1)
        return (12 * bitRate / rate + padding) * 4;
    return (layer == 3 && version != 3 ? 72 : 144) * bitRate / rate + padding;
}

// Whether two frame headers are of one stream: version, layer, rate, and mono or not.
bool sameFormat (const unsigned char* a, const unsigned char* b) noexcept
{
    return (a[1] & 0x1e) == (b[1] & 0x1e) && (a[2] & 0x0c) == (b[2] & 0x0c) && ((a[3] >> 6) == 3) == ((b[3] >> 6) == 3);
}

// The bytes of MPEG audio in a file, read through a window that moves
// forward.
class MpegWindow
{
public:
    MpegWindow (juce::InputStream& file, std::int64_t offset, std::int64_t size) : stream (file), start (offset), total (size) {}

    std::int64_t size() const noexcept { return total; }

    // The `count` bytes at `at` (at most 16); null past the end or where a
    // read fails.
    const unsigned char* bytesAt (std::int64_t at, int count)
    {
        if (at < 0 || at + count > total)
            return nullptr;
        if (at < first || at + count > first + filled)
        {
            first = at;
            filled = readAt (stream, start + at, buffer.data(), std::min<std::int64_t> (total - at, static_cast<std::int64_t> (buffer.size())));
            if (filled < count)
                return nullptr;
        }
        return buffer.data() + (at - first);
    }

    // The first byte 0xff (the first of every frame header) at or after
    // `at`, with a header's room after it; -1: none.
    std::int64_t nextSync (std::int64_t at)
    {
        while (bytesAt (at, 4) != nullptr)
        {
            // Up to the last byte of the window with a header's room in the audio.
            const auto end = std::min (filled, total - 3 - first);
            const auto* from = buffer.data() + (at - first);
            if (const auto* found = static_cast<const unsigned char*> (std::memchr (from, 0xff, static_cast<std::size_t> (end - (at - first))));
                found != nullptr)
                return first + (found - buffer.data());
            at = first + end;
        }
        return -1;
    }

private:
    juce::InputStream& stream;
    const std::int64_t start, total;
    std::vector<unsigned char> buffer = std::vector<unsigned char> (64 * 1024);
    std::int64_t first = 0, filled = 0;
};

// Where a run of frames begins at or after `from`: a frame whose end is
// another frame's header of its format, or the audio's end. -1: none.
std::int64_t runFrom (MpegWindow& window, std::int64_t from)
{
    for (auto at = window.nextSync (from); at >= 0; at = window.nextSync (at + 1))
    {
        unsigned char header[4];
        std::memcpy (header, window.bytesAt (at, 4), 4);
        const int bytes = frameBytes (header);
        if (bytes == 0)
            continue;
        if (at + bytes == window.size())
            return at;
        if (const auto* next = window.bytesAt (at + bytes, 4); next != nullptr && frameBytes (next) > 0 && sameFormat (header, next))
            return at;
    }
    return -1;
}

// Whether a frame header of `format`'s stream, or ID3v2 tags, begin at `at`.
bool frameOrTagAt (MpegWindow& window, std::int64_t at, const unsigned char* format)
{
    if (const auto* header = window.bytesAt (at, 4); header != nullptr && frameBytes (header) > 0 && sameFormat (format, header))
        return true;
    const auto* tag = window.bytesAt (at, 10);
    return tag != nullptr && id3v2Length (tag, 10) > 0;
}

// Passes the ID3v2 tags at `at` (taggers put them before each file's audio,
// so joined files have them between their streams); where they end.
std::int64_t pastTags (MpegWindow& window, std::int64_t at)
{
    for (int tags = 0; tags < 64; ++tags)
    {
        const auto* bytes = window.bytesAt (at, 10);
        const auto tag = bytes != nullptr ? id3v2Length (bytes, 10) : 0;
        if (tag == 0)
            break;
        at += tag;
    }
    return at;
}

// MPEG audio shown to libmpg123 with the junk between its frames left out
// (bytes a capture or a copy put between two whole frames: zeros, text, a
// damaged frame): where a run of frames ends at bytes that are no header of
// its format (nor ID3v2 tags, which libmpg123 passes), what follows up to the
// next run is not shown, so that the frames after it find the bit reservoir
// the frames before it left, as they were encoded. A frame header in junk
// whose length does not end at another header (or at the audio's end) begins
// no run: it is junk too. Tags and junk before the first run (which libmpg123
// passes within its reach) and what follows the last are shown as they are.
// Adds the bytes shown to `into`, and to `lost` where the frame that stands
// in for each frame cut short begins in them (in order).
void showWithoutJunk (juce::InputStream& file, std::int64_t offset, std::int64_t size, SplicedStream& into, std::vector<std::int64_t>& lost)
{
    // Runs of frames looked for, at most: past them the rest is shown whole,
    // so that a file of tiny frames each after junk costs no more than its
    // bytes.
    constexpr int maxRuns = 1 << 16;
    MpegWindow window (file, offset, size);
    std::int64_t shown = 0; // the first byte not yet added
    auto run = runFrom (window, pastTags (window, 0));
    unsigned char format[4] {};
    for (int runs = 0; run >= 0 && runs < maxRuns; ++runs)
    {
        auto end = run;
        bool cutShort = false; // the run ends at a frame whose end is lost
        for (const auto* header = window.bytesAt (end, 4); header != nullptr; header = window.bytesAt (end, 4))
        {
            const int bytes = frameBytes (header);
            if (bytes == 0 || (end > run && ! sameFormat (format, header)))
                break;
            std::memcpy (format, header, 4);
            if (end + bytes < size && ! frameOrTagAt (window, end + bytes, format))
            {
                // A run that begins inside the frame cut it short: its end
                // was lost (a copy that dropped bytes), and it is no frame.
                if (const auto inside = runFrom (window, end + 1); inside >= 0 && inside < end + bytes)
                {
                    run = inside;
                    cutShort = true;
                    break;
                }
            }
            end += bytes;
        }
        if (! cutShort)
        {
            end = pastTags (window, end);
            if (end >= size)
                break;
            run = runFrom (window, end);
        }
        if (run > end)
        {
            into.addRange (offset + shown, end - shown);
            shown = run;
            // In the place of a frame cut short: a frame of its header with
            // nothing in it, then a byte that is no header. libmpg123 counts
            // the frame, so the stream keeps the frames its LAME tag counts
            // and ends, its encoder's padding trimmed, where it was encoded.
            // It resyncs at the byte and lets go of the bit reservoir, so the
            // frame after it, whose reservoir bytes were in the part lost,
            // decodes from none rather than from the wrong frame's (a
            // burst), and the frames after that as they were encoded. The
            // frame standing in is given as silence of its length (libmpg123
            // would give the tail of the frame before), so later audio keeps
            // its time.
            if (cutShort)
            {
                std::vector<unsigned char> standIn (static_cast<size_t> (frameBytes (format)) + 1, 0);
                std::memcpy (standIn.data(), format, 4);
                standIn[1] |= 1; // no CRC to check
                lost.push_back (into.getTotalLength());
                into.addBytes (std::move (standIn));
            }
        }
    }
    into.addRange (offset + shown, size - shown);
}

// ---------------------------------------------------------------------------
// libmpg123.

// libmpg123 reads a frame at a time, so through a 64 KiB buffer: one read of
// the file where it would cost two per frame. Nothing past the length taken
// at open is asked for, and a read error is an error, not the end.
constexpr int mpegBufferBytes = 64 * 1024;

// The MPEG audio: a whole file, or the data chunk of a WAV, RF64 or W64, as
// libmpg123 is shown it; and the bytes of it that the stream libmpg123 reads
// now spans.
struct MpegInput
{
    juce::InputStream& source;
    const std::int64_t offset, size;
    std::unique_ptr<SplicedStream> audio;
    std::unique_ptr<juce::BufferedInputStream> buffered;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::vector<std::int64_t> lost; // where frames stand in for frames cut short, in order

    MpegInput (juce::InputStream& file, const MpegBytes& bytes)
        : source (file), offset (bytes.offset),
          size (bytes.size.value_or (std::max<std::int64_t> (0, file.getTotalLength() - bytes.offset)))
    {
        auto whole = std::make_unique<SplicedStream> (source);
        whole->addRange (offset, size);
        show (std::move (whole));
    }

    // Shows the audio without the junk between its runs of frames; false
    // where it has none (the stream shown is then the same).
    bool leaveOutJunk()
    {
        auto shown = std::make_unique<SplicedStream> (source);
        showWithoutJunk (source, offset, size, *shown, lost);
        if (shown->getTotalLength() == size && lost.empty())
            return false;
        show (std::move (shown));
        return true;
    }

private:
    void show (std::unique_ptr<SplicedStream> stream)
    {
        audio = std::move (stream);
        buffered = std::make_unique<juce::BufferedInputStream> (*audio, mpegBufferBytes);
        start = 0;
        end = audio->getTotalLength();
    }
};

mpg123_ssize_t mpegRead (void* user, void* destination, size_t count)
{
    auto* in = static_cast<MpegInput*> (user);
    const auto wanted = std::min (static_cast<std::int64_t> (count), std::max<std::int64_t> (0, in->end - in->buffered->getPosition()));
    const auto done = readUpTo (*in->buffered, destination, wanted);
    return static_cast<mpg123_ssize_t> (done == 0 && files::readFailed (in->source) ? -1 : done);
}

off_t mpegSeek (void* user, off_t offset, int whence)
{
    auto* in = static_cast<MpegInput*> (user);
    auto& buffered = *in->buffered;
    const auto target = seekTarget (offset, whence, buffered.getPosition() - in->start, in->end - in->start);
    if (target >= 0)
        buffered.setPosition (in->start + target);
    return static_cast<off_t> (target);
}

// Whether the frame libmpg123 has just read is a Xing or Info frame (LAME's
// tag, which begins a stream): its side information is followed by the tag's
// name.
bool isInfoFrame (mpg123_handle* handle)
{
    unsigned long header = 0;
    unsigned char* body = nullptr;
    size_t bytes = 0;
    if (mpg123_framedata (handle, &header, &body, &bytes) != MPG123_OK || body == nullptr || ((header >> 17) & 3) != 1)
        return false; // layer III only
    const bool mpeg1 = ((header >> 19) & 3) == 3;
    const bool mono = ((header >> 6) & 3) == 3;
    const bool crc = ((header >> 16) & 1) == 0;
    const size_t at = (crc ? 2u : 0u) + (mpeg1 ? (mono ? 17u : 32u) : (mono ? 9u : 17u));
    return bytes >= at + 4 && (std::memcmp (body + at, "Xing", 4) == 0 || std::memcmp (body + at, "Info", 4) == 0);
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
//   tag trims its own delay and padding and its Info frame is no audio; an
//   Info frame met inside a stream (one joined after a stream with no tag to
//   end it) starts a stream there; a stream of another rate or channel
//   count ends the audio there. Damage that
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
    Mpg123Decoder (juce::InputStream& source, const MpegBytes& bytes, int codecOfFile) : input (source, bytes), codec (codecOfFile)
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
        // MPEG audio starts here: libmpg123 is shown it without the junk
        // between its runs of frames, from the top.
        if (input.leaveOutJunk() && ! restart (format))
            return false;
        if (files::readFailed (input.source))
            return false;
        // Frames are read, not decoded: libmpg123's length once a stream's
        // frames are all read is what its decode gives, trims included.
        std::int64_t frames = 0;
        bool known = true;
        do
        {
            const auto length = countStream();
            if (! length.has_value())
            {
                known = false; // a decode measures it
                break;
            }
            frames += *length;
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
        pendingBytes = pendingAt = 0;
        format.channels = channels;
        format.sampleRate = static_cast<int> (rate);
        format.bits = 32;
        format.codec = codec;
        format.seeksExactly = false; // the bit reservoir needs the frames before a target
        format.frames = -1;
        return true;
    }

    // Decodes a frame at a time, so that a frame whose samples lie far
    // outside full scale (libmpg123's output on a damaged frame), or one
    // that stands in for a frame cut short, is silence of its length.
    int decode (float* interleaved, int frames) override
    {
        if (handle == nullptr || frameBytes == 0 || frames <= 0)
            return 0;
        auto* out = reinterpret_cast<unsigned char*> (interleaved);
        const size_t wanted = frameBytes * static_cast<size_t> (frames);
        size_t done = 0;
        while (done < wanted)
        {
            if (pendingAt < pendingBytes)
            {
                const auto part = std::min (wanted - done, pendingBytes - pendingAt);
                if (pendingDamaged)
                    std::memset (out + done, 0, part);
                else
                    std::memcpy (out + done, pending + pendingAt, part);
                pendingAt += part;
                done += part;
                continue;
            }
            if (finished)
                break;
            off_t number = 0;
            unsigned char* audio = nullptr;
            size_t bytes = 0;
            const int result = mpg123_decode_frame (handle, &number, &audio, &bytes);
            if (result == MPG123_OK)
            {
                pending = audio;
                pendingBytes = audio != nullptr ? bytes - bytes % frameBytes : 0;
                pendingAt = 0;
                pendingDamaged = std::binary_search (input.lost.begin(), input.lost.end(), input.start + mpg123_framepos (handle))
                                 || farOutsideFullScale (reinterpret_cast<const float*> (audio), pendingBytes / sizeof (float));
                continue;
            }
            // A stream's end goes on to the next; another format or an
            // error ends the audio.
            if (result == MPG123_DONE ? ! nextStream() : ! (result == MPG123_NEW_FORMAT && sameFormat()))
                finished = true;
        }
        return static_cast<int> (done / frameBytes);
    }

    bool seek (std::int64_t) override { return false; }

private:
    // Reads the open stream's frame headers to its end; its frames, or
    // nothing where it ends in an error or another format. An Info frame
    // inside it ends it there: the stream opens again up to that frame.
    std::optional<std::int64_t> countStream()
    {
        for (;;)
        {
            const int result = mpg123_framebyframe_next (handle);
            if (result == MPG123_OK || (result == MPG123_NEW_FORMAT && sameFormat()))
            {
                const auto at = static_cast<std::int64_t> (mpg123_framepos (handle));
                if (result != MPG123_OK || at <= 0 || splits.size() >= static_cast<std::size_t> (maxStreams) || ! isInfoFrame (handle))
                    continue;
                splits.push_back (input.start + at);
                if (! openStream (input.start))
                    return std::nullopt;
                continue;
            }
            const auto length = static_cast<std::int64_t> (mpg123_length (handle));
            if (result != MPG123_DONE || length < 0)
                return std::nullopt;
            return length;
        }
    }

    // Opens libmpg123 on the audio from `at` on, up to the next Info frame
    // found inside a stream. The first stream may start after junk or
    // padding within libmpg123's own reach at the start (64 KiB past an
    // ID3v2 tag); damage inside a stream, and whatever lies between one
    // stream and the next, is passed over however long it is.
    bool openStream (std::int64_t at)
    {
        if (handle == nullptr)
            return false;
        input.start = at;
        input.end = input.audio->getTotalLength();
        for (const auto split : splits)
            if (split > at)
                input.end = std::min (input.end, split);
        input.buffered->setPosition (at);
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
        if (end <= 0 || input.start + end >= input.audio->getTotalLength() || ++opened >= maxStreams)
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
    std::vector<std::int64_t> splits; // where Info frames found inside streams start streams
    int codec;
    mpg123_handle* handle = nullptr;
    long rate = 0;
    int channels = 0;
    long firstRate = 0;
    int firstChannels = 0;
    int opened = 0; // streams opened since the first, with it
    size_t frameBytes = 0;
    bool finished = false; // the audio ended: no stream follows
    // The frame decoded last, in libmpg123's buffer, and how much of it is
    // given.
    const unsigned char* pending = nullptr;
    size_t pendingBytes = 0, pendingAt = 0;
    bool pendingDamaged = false;
};
} // namespace

MpegSignature mpegSignature (juce::InputStream& stream)
{
    MpegSignature signature;
    unsigned char head[10];
    for (int tags = 0; tags < 64; ++tags)
    {
        const auto tag = id3v2Length (head, readAt (stream, signature.tagBytes, head, sizeof head));
        if (tag == 0)
            break;
        signature.tagBytes += tag;
    }
    signature.frameFirst = readAt (stream, signature.tagBytes, head, 4) == 4 && frameHeader (head);
    stream.setPosition (0);
    return signature;
}

std::unique_ptr<AudioDecoder> openMpeg (juce::InputStream& stream, DecodedFormat& format, const MpegBytes& bytes, int codec, int run)
{
    auto mpeg = std::make_unique<Mpg123Decoder> (stream, bytes, codec);
    if (! mpeg->open (format, run))
        return nullptr;
    return mpeg;
}

std::unique_ptr<AudioDecoder> openMpegAfterJunk (juce::InputStream& stream, DecodedFormat& format)
{
    return openMpeg (stream, format, {}, 0, 4);
}
} // namespace talvery::recording
