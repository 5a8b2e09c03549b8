#pragma once

#include "recording/decoding/OggStreams.h"

#include <memory>

namespace talvery::recording::ogg
{
// Ogg Opus through libopusfile, one link at a time (see OggStreams.h), at
// 48 kHz as libopusfile decodes it.
std::unique_ptr<LinkCodec> opusLinks();
} // namespace talvery::recording::ogg
