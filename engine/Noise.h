#pragma once

#include <cstdint>

namespace talvery::dsp
{
// The noise source every module shares: one xorshift32 state (shifts 13, 17,
// 5). A draw steps the state once and maps its top 24 bits to -1 .. just below
// 1, so two generators seeded alike give identical sequences on any platform.
struct Noise
{
    static constexpr std::uint32_t defaultSeed = 0x7619ac41u;

    std::uint32_t state = defaultSeed;

    constexpr Noise() noexcept = default;
    constexpr explicit Noise (std::uint32_t seed) noexcept : state (seed) {}

    constexpr void seed (std::uint32_t value) noexcept { state = value; }

    // One step of the generator; returns the new state.
    static constexpr std::uint32_t step (std::uint32_t& s) noexcept
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }

    // One uniform draw from a bare state word, for owners that keep the word
    // itself in their layout.
    static constexpr float draw (std::uint32_t& s) noexcept
    {
        return static_cast<float> (step (s) >> 8) * 0x1.0p-23f - 1.0f;
    }

    constexpr std::uint32_t next() noexcept { return step (state); }
    constexpr float draw() noexcept { return draw (state); }
};
} // namespace talvery::dsp
