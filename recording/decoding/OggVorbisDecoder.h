#pragma once

#include "recording/decoding/OggStreams.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace talvery::recording
{
// Ogg Vorbis through libvorbisfile (see OggStreams.h), open at its first
// frame: every link of the file, as `links` finds them, that has the first
// link's rate and channels, up to the first that has not. Null when the
// stream's first link carries no Vorbis, or does not open.
std::unique_ptr<AudioDecoder> openOggVorbisDecoder (juce::InputStream& stream, std::vector<ogg::LinkPages> links, DecodedFormat& format);
} // namespace talvery::recording
