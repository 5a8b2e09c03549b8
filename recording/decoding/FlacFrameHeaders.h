#pragma once

#include <cstdint>
#include <optional>

// FLAC frame headers read from bytes alone, without libFLAC.
namespace talvery::recording::flac
{
// The longest frame header: sync and codes (4), a coded number (up to 7),
// block size and rate (up to 4), CRC-8.
constexpr std::int64_t headerBytes = 16;
// The most bytes a frame of `blocksize` samples and `channels` channels
// takes as an encoder writes it: a header, each channel's samples stored as
// they are (a side channel one bit wider; wasted bits save more than their
// count costs), zero padding and the CRC-16. A try reads no more.
constexpr std::int64_t frameWindow (unsigned int blocksize, unsigned int channels) noexcept
{
    return headerBytes + channels * (1 + (std::int64_t { blocksize } * 33 + 7) / 8) + 1 + 2;
}

// A frame header as libFLAC reads one: what the frame search needs of it.
struct FrameHeader
{
    std::int64_t number = 0; // as coded: a frame number, or a sample number where `variable`
    unsigned int blocksize = 0;
    unsigned int channels = 0;
    unsigned int sampleRate = 0; // 0: the stream information's
    int bitsCode = 0;            // 0: the stream information's
    bool variable = false;

    bool sameLayout (const FrameHeader& other) const noexcept
    {
        return channels == other.channels && sampleRate == other.sampleRate && bitsCode == other.bitsCode;
    }
};

// The frame header that starts at `b` (`size` bytes there), where it passes
// every check libFLAC makes of a header on its own (see FlacFrameHeaders.cpp).
// Reads no byte at or past `b + size`.
std::optional<FrameHeader> readFrameHeader (const unsigned char* b, std::int64_t size) noexcept;

// Where the first frame header (see readFrameHeader) starting in
// [from, last) of `bytes` lies, `size` bytes held in all; -1 when none does.
std::int64_t findFrameHeader (const unsigned char* bytes, std::int64_t from, std::int64_t last, std::int64_t size,
                              FrameHeader& header) noexcept;
} // namespace talvery::recording::flac
