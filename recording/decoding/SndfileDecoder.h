#pragma once

#include "recording/decoding/AudioDecoder.h"
#include "recording/decoding/WaveChunks.h"

#include <memory>
#include <optional>

namespace talvery::recording
{
// libsndfile on the stream, through its virtual I/O, open at its first frame,
// with `format` filled in; `wave` is the stream's WAV, RF64 or W64 chunk walk,
// when it is one. A block-coded stream's length is bounded by its last whole
// block, except for FLAC and MPEG audio, which go to libFLAC and libmpg123.
// Null when libsndfile does not open it.
std::unique_ptr<AudioDecoder> openSndfileDecoder (juce::InputStream& stream, const std::optional<WaveData>& wave, DecodedFormat& format);

// Whether libsndfile's format code names FLAC, or MPEG layers I to III.
bool isSndfileFlac (int codec) noexcept;
bool isSndfileMpeg (int codec) noexcept;
} // namespace talvery::recording
