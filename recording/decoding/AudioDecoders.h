#pragma once

#include "recording/decoding/AudioDecoder.h"

#include <cstddef>
#include <memory>
#include <vector>

// The codec libraries under the plug-in's one audio reader (DecodingFormat.h):
// libsndfile identifies every file and decodes most; libFLAC decodes FLAC of
// every depth, found by its own signature (libsndfile takes 8, 16 and 24 bits
// only, and loses frames after damage); libmpg123 decodes MPEG audio in any
// container (libsndfile 1.2 guesses an untagged stream's length);
// libvorbisfile and libopusfile decode every file that begins with an Ogg
// page, each link of a chained file by its own codec's library (libsndfile
// gives the first). All read through the caller's stream, never opening the
// path.
namespace talvery::recording
{
// The decoder for the stream, open at its first frame, and what it holds.
// Asked in turn (the table in AudioDecoders.cpp), each deciding from the
// stream's own bytes: FLAC by its own signature, to libFLAC; a file that
// begins with an Ogg page, to libvorbisfile and libopusfile alone
// (OggStreams.h); a WAV, RF64 or W64 whose data chunk is empty (no audio) or
// holds MPEG audio, and an MP3 by its signature, to libmpg123, which counts
// its frames and prints nothing; libsndfile for what it identifies; then MPEG
// audio after junk, and a FLAC stream after junk. Null when no library makes
// sense of it, or when a read fails while it opens.
std::unique_ptr<AudioDecoder> openAudioDecoder (juce::InputStream& stream, DecodedFormat& format);


// The same, asking the openers in the order given (indices into the table,
// each once): for the test that every order opens every file the same way.
std::size_t audioDecoderOpeners() noexcept;
std::unique_ptr<AudioDecoder> openAudioDecoder (juce::InputStream& stream, DecodedFormat& format, const std::vector<std::size_t>& order);
} // namespace talvery::recording
