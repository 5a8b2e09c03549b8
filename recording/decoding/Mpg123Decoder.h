#pragma once

#include "recording/decoding/AudioDecoder.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace talvery::recording
{
// Where MPEG audio lies in a file: `size` bytes from `offset` (nothing: to
// the file's end).
struct MpegBytes
{
    std::int64_t offset = 0;
    std::optional<std::int64_t> size;
};

// What a stream's first bytes show of MPEG audio: the bytes of the ID3v2 tags
// it begins with, and whether a frame header (layers I to III) follows them.
struct MpegSignature
{
    std::int64_t tagBytes = 0;
    bool frameFirst = false;
};
MpegSignature mpegSignature (juce::InputStream& stream);

// MPEG audio (layers I to III) through libmpg123, open at its first frame,
// with every stream's frames counted. `codec` is libsndfile's code for it, 0
// when libsndfile did not name it. With `run` > 0 the first stream must begin
// with that many frames one right after another. libmpg123 is not shown the
// junk between a run of frames and the next (showWithoutJunk in
// Mpg123Decoder.cpp).
// Null when no stream starts in reach of the start, or a read fails.
std::unique_ptr<AudioDecoder> openMpeg (juce::InputStream& stream, DecodedFormat& format, const MpegBytes& bytes = {}, int codec = 0,
                                        int run = 0);

// MPEG audio that libsndfile does not recognise as such: its first frame
// comes after junk, or after padding that follows an ID3v2 tag. libmpg123
// looks for it within its reach of the start, and four frames must follow
// one another from there.
std::unique_ptr<AudioDecoder> openMpegAfterJunk (juce::InputStream& stream, DecodedFormat& format);
} // namespace talvery::recording
