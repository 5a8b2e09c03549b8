#pragma once

#include <cstddef>
#include <cstdint>

namespace talvery
{
// 32-bit FNV-1a, the checksum of every packed record.
inline std::uint32_t fnv1a (const std::uint8_t* data, std::size_t size) noexcept
{
    std::uint32_t hash = 0x811c9dc5u;
    for (std::size_t i = 0; i < size; ++i)
    {
        hash ^= data[i];
        hash *= 16777619u;
    }
    return hash;
}
} // namespace talvery
