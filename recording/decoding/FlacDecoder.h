#pragma once

#include "recording/decoding/AudioDecoder.h"

#include <cstdint>
#include <memory>

namespace talvery::recording
{
// Where a FLAC stream is looked for.
enum class FlacSearch
{
    start,   // "fLaC" or a frame at the start, after any ID3v2 tags (and past junk
             // within 64 KiB of a tag)
    anywhere // also a first frame or "fLaC" after up to 1 MiB of bytes that are no
             // FLAC (a stream captured mid-way): for files nothing else opens
};

// FLAC through libFLAC, open at its first frame, its length measured by the
// walk that decodes it (FlacFrameWalk.h). Null when no FLAC stream is found,
// or no whole frame of it, or a read fails (files::readFailed then tells).
std::unique_ptr<AudioDecoder> openFlacDecoder (juce::InputStream& stream, DecodedFormat& format, FlacSearch search);

// Whether a FLAC stream is found at the start (FlacSearch::start), nothing
// decoded.
bool beginsWithFlac (juce::InputStream& stream);

// The bytes every FLAC decoder of the process has read from its stream so far,
// and those it has handed to libFLAC: the fuzz target's check that a decode
// reads each byte a bounded number of times.
std::int64_t flacBytesRead() noexcept;
} // namespace talvery::recording
