#pragma once

#include "recording/decoding/AudioDecoders.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace talvery::recording
{
// Ogg Opus through libopusfile (see OggStreams.h), open at its first frame,
// at 48 kHz as libopusfile decodes it: every link of a chained file that has
// the first link's channels, up to the first that has not. Null when the
// stream's first link carries no Opus, or no part of the file opens.
std::unique_ptr<AudioDecoder> openOpusDecoder (juce::InputStream& stream, DecodedFormat& format);
} // namespace talvery::recording
