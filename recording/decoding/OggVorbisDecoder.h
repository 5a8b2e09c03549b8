#pragma once

#include "recording/decoding/AudioDecoders.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace talvery::recording
{
// Ogg Vorbis through libvorbisfile (see OggStreams.h), open at its first
// frame: every link of a chained file that has the first link's rate and
// channels, up to the first that has not. Null when the stream's first link
// carries no Vorbis, or no part of the file opens.
std::unique_ptr<AudioDecoder> openOggVorbisDecoder (juce::InputStream& stream, DecodedFormat& format);
} // namespace talvery::recording
