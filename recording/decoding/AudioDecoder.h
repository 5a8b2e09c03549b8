#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <memory>

// What every decoder under the table of openers (AudioDecoders.h) builds on:
// the decoder's interface, what it found when it opened, and the helpers of
// the decoders' I/O callbacks.
namespace talvery::recording
{
// What a decoder found when it opened the stream.
struct DecodedFormat
{
    int channels = 0;
    int sampleRate = 0;
    unsigned int bits = 32;    // the samples' width in the file; floats come out
    std::int64_t frames = -1;  // -1: unknown until the stream is decoded to its end
    bool seeksExactly = false; // a seek lands on its target; otherwise decode forward only
    int codec = 0;             // libsndfile's format code of the file

    bool sameStream (const DecodedFormat& other) const noexcept
    {
        return channels == other.channels && sampleRate == other.sampleRate && codec == other.codec;
    }
};

// More frames than any clip the plug-in accepts (the studio's 256 MiB of
// float samples): the most a stream is counted or walked to.
constexpr std::int64_t maxDecodedFrames = std::int64_t { 1 } << 27;

// One stream's decoder, driven from the first frame forward.
class AudioDecoder
{
public:
    virtual ~AudioDecoder() = default;

    // The library that decodes, for the reader's format name.
    virtual const char* library() const noexcept = 0;

    // Opens the stream again at its first frame; `format` receives what it
    // holds (frames as the header says). False when it cannot, a read error
    // included (files::readFailed then tells the caller, which reports a
    // failed decode, not a file that is not audio).
    virtual bool restart (DecodedFormat& format) = 0;

    // Decodes up to `frames` interleaved float frames; fewer only at the
    // stream's end or on an error (files::readFailed tells a read error from
    // the end). Frames that cannot be decoded before the end are silence at
    // their own positions, so later audio keeps its time.
    virtual int decode (float* interleaved, int frames) = 0;

    // Moves to `frame` where the codec seeks exactly; false where it cannot
    // get there (the decoder is then restarted before use).
    virtual bool seek (std::int64_t frame) = 0;
};

// The bytes of the ID3v2 tag at `b` (`size` bytes there): its header, its
// syncsafe size and a footer where the flags say; 0 where none starts. Taggers
// put them before MP3 and FLAC streams alike.
std::int64_t id3v2Length (const unsigned char* b, std::int64_t size) noexcept;

// Whether decoded lossy audio holds a sample beyond ±256 (48 dB over full
// scale), or one that is not a number: the decoder's unit that holds it (an
// MP3 frame, a Vorbis or Opus packet) is damage, silence of its length.
// libmpg123, libvorbis and libopus report no error for a damaged unit that
// still parses, so its values are the only sign; and no decode of audio
// comes near the bound: a float source mixed 24 dB over full scale decodes
// to peaks about 16, where damage gives thousands (an Opus packet whose
// lacing changed: 6,785; libmpg123 after a byte lost: 2.4 million). The
// bound sits 24 dB from each.
bool farOutsideFullScale (const float* samples, std::size_t count) noexcept;

// For the decoders' I/O callbacks.
namespace streams
{
    // Reads up to `count` bytes, none past the length taken at open; sets
    // `pastEnd` when the request reached beyond it.
    std::int64_t readUpTo (juce::InputStream& stream, void* destination, std::int64_t count, bool* pastEnd = nullptr);

    // Reads up to `count` bytes from `at` on, as readUpTo; 0 where the stream
    // cannot be moved there.
    std::int64_t readAt (juce::InputStream& stream, std::int64_t at, void* destination, std::int64_t count);

    // The position an lseek-style request names; -1 when it names none or
    // lies outside the 64-bit range.
    std::int64_t seekTarget (std::int64_t offset, int whence, std::int64_t current, std::int64_t length) noexcept;
} // namespace streams
} // namespace talvery::recording
