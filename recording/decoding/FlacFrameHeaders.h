#pragma once

#include <cstdint>
#include <optional>

// FLAC frame headers and stream headers read from bytes alone: no libFLAC,
// no state. The FLAC decoder's walk finds frames with these.
namespace talvery::recording::flac
{
// The longest frame header: sync and codes (4), a coded number (up to 7),
// block size and rate (up to 4), CRC-8.
constexpr std::int64_t longestHeader = 16;

// A frame header, as coded.
struct FrameHeader
{
    std::int64_t number = 0; // a frame number, or a sample number where `variable`
    unsigned int blocksize = 0;
    unsigned int channels = 0;
    unsigned int sampleRate = 0; // 0: the stream information's
    unsigned int bits = 0;       // 0: the stream information's
    bool variable = false;       // numbered by samples (blocks of any size)
};

// The frame header that starts at `b` (`size` bytes there), where it passes
// every check libFLAC makes of a header on its own: the sync code, no
// reserved code, a number in libFLAC's UTF-8-like form (whose lead byte
// libFLAC reads without its second bit; 31 bits at most in a stream of fixed
// blocks), the CRC-8. Every header libFLAC accepts is accepted; of those it
// refuses, only a rate or depth left to stream information gets through
// (which the caller knows to be missing or not). Reads no byte at or past
// `b + size`.
std::optional<FrameHeader> readFrameHeader (const unsigned char* b, std::int64_t size) noexcept;

// Where the first frame header (see readFrameHeader) starting in
// [from, last) of `bytes` lies, `size` bytes held in all; -1 when none does.
std::int64_t findFrameHeader (const unsigned char* bytes, std::int64_t from, std::int64_t last, std::int64_t size,
                              FrameHeader& header) noexcept;

// The most bytes a frame of `blocksize` samples and `channels` channels
// takes as an encoder writes it: a header, each channel's samples stored as
// they are (a side channel one bit wider; wasted bits save more than their
// count costs), zero padding and the CRC-16. No read of a frame goes further.
constexpr std::int64_t frameWindow (unsigned int blocksize, unsigned int channels) noexcept
{
    return longestHeader + channels * (1 + (std::int64_t { blocksize } * 33 + 7) / 8) + 1 + 2;
}

// The bytes of the metadata block whose 4-byte header is at `b`, that
// header included; `last` receives its last-block flag.
std::int64_t metadataBlockLength (const unsigned char* b, bool& last) noexcept;

// The CRC-16 of a frame (polynomial 0x8005, from 0) over `count` more bytes,
// on from `crc`, the CRC of the bytes before them. A whole frame's bytes,
// its own CRC-16 included, come to 0.
std::uint16_t crc16 (const unsigned char* bytes, std::int64_t count, std::uint16_t crc = 0) noexcept;
} // namespace talvery::recording::flac
