#pragma once

#include "core/State.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace talvery::ui
{
inline constexpr std::uint32_t blobVersion = 21;

// The versioned, checksummed byte blob of a state: "QIU1", version 21,
// count 337, the values, FNV-1a. 1364 bytes.
std::vector<std::uint8_t> encode (const State& state);

// Reads every version ever written; refuses anything that is not a valid
// state and leaves `out` untouched then.
bool decode (const std::uint8_t* data, std::size_t size, State& out);
} // namespace talvery::ui
