#pragma once

#include "recording/decoding/OggStreams.h"

#include <memory>

namespace talvery::recording::ogg
{
// Ogg Vorbis through libvorbisfile, one link at a time (see OggStreams.h).
std::unique_ptr<LinkCodec> vorbisLinks();
} // namespace talvery::recording::ogg
