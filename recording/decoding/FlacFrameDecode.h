#pragma once

#include <juce_core/juce_core.h>

#include <FLAC/stream_decoder.h>

#include <cstdint>
#include <optional>
#include <vector>

// One FLAC frame at a time through libFLAC: each call hands libFLAC a
// bounded window of the stream that starts at a frame header, and libFLAC
// reads no further than it and keeps nothing from one frame to the next.
namespace talvery::recording::flac
{
// The stream's bytes, read forward through one buffer: the walk's scan and
// libFLAC's reads of a frame take them from here, so a pass over the stream
// reads each byte about once.
class StreamBytes
{
public:
    explicit StreamBytes (juce::InputStream& source);

    // The stream's length, taken at open.
    std::int64_t end() const noexcept { return length; }

    // The bytes from `at` on: a pointer to the byte at `at`, and in `held`
    // how many are held from there, at least `count` where the stream has
    // them (fewer only at its end, or after a read error).
    const unsigned char* from (std::int64_t at, std::int64_t count, std::int64_t& held);

    // A read of the stream failed (files::readFailed).
    bool failed() const;

private:
    juce::InputStream& stream;
    const std::int64_t length;
    std::vector<unsigned char> buffer;
    std::int64_t base = 0;   // the stream offset of buffer[0]
    std::int64_t filled = 0; // bytes of `buffer` held
};

// What the stream information says, where there is any.
struct StreamInfo
{
    bool present = false;
    unsigned int sampleRate = 0;
    unsigned int bits = 0;
};

// A frame's channels, rate and depth, as libFLAC decodes it.
struct FrameLayout
{
    unsigned int channels = 0;
    unsigned int sampleRate = 0;
    unsigned int bits = 0;

    bool operator== (const FrameLayout&) const = default;
};

// What libFLAC made of the bytes at a frame header.
struct Probe
{
    enum Verdict
    {
        whole,   // a frame whose every check held, ending at `end`
        damaged, // libFLAC refused it, or the window ended inside it
        cut      // libFLAC read on past the stream's end: the end cuts it
    };
    Verdict verdict = damaged;
    std::int64_t end = 0;
    std::int64_t read = 0; // bytes handed to libFLAC
};

class FrameDecoder
{
public:
    explicit FrameDecoder (StreamBytes& bytes);
    ~FrameDecoder();

    FrameDecoder (const FrameDecoder&) = delete;
    FrameDecoder& operator= (const FrameDecoder&) = delete;

    // Sets libFLAC up at `start`: past the stream header's metadata where
    // the stream starts with "fLaC" (of which only the stream information is
    // read; other blocks are skipped by their length, unparsed, so a broken
    // tag costs no audio), else at a frame. Where the frames start; nothing
    // when libFLAC cannot be set up or a read fails.
    std::optional<std::int64_t> open (std::int64_t start, bool signature);

    const StreamInfo& streamInfo() const noexcept { return info; }

    // libFLAC's read of the frame at `at`, its audio left unrestored (its
    // CRC-16 checked all the same), on no bytes at or past `windowEnd`.
    Probe probe (std::int64_t at, std::int64_t windowEnd);

    // The frame at `at` decoded from no bytes at or past `windowEnd` into
    // `interleaved` (`blocksize` frames of `layout`, at full scale
    // x / 2^(bits - 1)); false where libFLAC does not give that frame whole.
    bool decode (std::int64_t at, std::int64_t windowEnd, const FrameLayout& layout, unsigned int blocksize, float* interleaved);

private:
    // What one call of libFLAC may read and what it gave, for its callbacks.
    struct Call
    {
        std::int64_t next = 0;      // the next byte libFLAC reads
        std::int64_t windowEnd = 0; // none at or past it
        std::int64_t handed = 0;    // the most the next read hands it
        std::int64_t read = 0;
        bool damaged = false; // libFLAC reported an error: it reads no more
        bool starved = false; // libFLAC asked for bytes past the window before it reported any
        bool wrote = false;
        float* out = nullptr; // where a decoded frame goes (decode only)
        FrameLayout layout;
        unsigned int blocksize = 0;
    };

    // Starts a call on [at, windowEnd): libFLAC's buffer emptied, so nothing
    // of the last frame (its number above all) carries over.
    bool begin (std::int64_t at, std::int64_t windowEnd, float* out = nullptr, const FrameLayout& layout = {}, unsigned int blocksize = 0);
    std::int64_t position() const;

    struct Callbacks;

    StreamBytes& bytes;
    FLAC__StreamDecoder* decoder = nullptr;
    StreamInfo info;
    Call call;
};

// The bytes every FLAC decoder of the process has read from its stream or
// handed to libFLAC so far.
std::int64_t bytesRead() noexcept;
void countBytesRead (std::int64_t count) noexcept;
} // namespace talvery::recording::flac
