#pragma once

// The audio fuzz target's structure-aware FLAC mode: the input, as a recipe,
// assembles a FLAC from whole frames of a few small encodes of one layout
// and several block sizes (runs cut, repeated, reordered, numbered anew;
// files joined with and without their headers; at most one frame damaged:
// a byte flipped, its place taken by a frame whose audio holds the next
// frame's header or by fewer junk bytes than the smallest frame before it,
// or the file cut inside it), whose answer is known by construction: each
// frame decoded alone, in the order they stand, a flipped one silent or
// absent, junk and a cut frame absent.
#include "tests/support/FlacReference.h"

#include <cstdint>
#include <string>
#include <vector>

namespace talvery::fuzz
{
// The first input byte that selects the mode.
constexpr std::uint8_t flacAssemblyMode = 0xf1;

struct FlacAssembled
{
    test::flac::Assembly answer;
    std::string recipe; // for a failure's report
};

// The file the recipe `data` assembles.
FlacAssembled assembleFlac (const std::uint8_t* data, std::size_t size);

// Empty where the reader's forward decode (`samples`, a vector a channel,
// `frames` long) and its length at open are an answer; what differs
// otherwise.
std::string checkAssembled (const FlacAssembled& assembled, std::int64_t lengthAtOpen, const std::vector<std::vector<float>>& samples,
                            std::int64_t frames);
} // namespace talvery::fuzz
