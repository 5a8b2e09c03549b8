#pragma once

#include "recording/decoding/AudioDecoders.h"

#include <memory>

namespace talvery::recording
{
// FLAC through libFLAC, open at its first frame; `codec` is libsndfile's
// format code of the file. Null when libFLAC finds no stream information.
std::unique_ptr<AudioDecoder> openFlacDecoder (juce::InputStream& stream, int codec, DecodedFormat& format);
} // namespace talvery::recording
