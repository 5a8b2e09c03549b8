#pragma once

#include "recording/decoding/OggStreams.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace talvery::recording
{
// Ogg Opus through libopusfile (see OggStreams.h), open at its first frame,
// at 48 kHz as libopusfile decodes it: every link of the file, as `links`
// finds them, that has the first link's channels, up to the first that has
// not. Null when the stream's first link carries no Opus, or does not open.
std::unique_ptr<AudioDecoder> openOpusDecoder (juce::InputStream& stream, std::vector<ogg::LinkPages> links, DecodedFormat& format);
} // namespace talvery::recording
