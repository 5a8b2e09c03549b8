#pragma once

#include <array>
#include <cstddef>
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

// A fixed number of steps of the generator taken at once. The step is linear
// over GF(2), so `count` steps map a word to the exclusive or of the images
// of its set bits; the images are tabled per nibble, eight lookups a jump.
class NoiseJump
{
public:
    constexpr explicit NoiseJump (std::uint32_t count) noexcept
    {
        std::array<std::uint32_t, 32> images {};
        for (std::size_t bit = 0; bit < 32; ++bit)
        {
            std::uint32_t s = 1u << bit;
            for (std::uint32_t i = 0; i < count; ++i)
                Noise::step (s);
            images[bit] = s;
        }
        for (std::size_t nibble = 0; nibble < 8; ++nibble)
            for (std::uint32_t v = 0; v < 16; ++v)
            {
                std::uint32_t image = 0;
                for (std::size_t b = 0; b < 4; ++b)
                    if ((v >> b & 1u) != 0)
                        image ^= images[4 * nibble + b];
                table[nibble][v] = image;
            }
    }

    // The word after `count` steps from s.
    constexpr std::uint32_t operator() (std::uint32_t s) const noexcept
    {
        std::uint32_t r = 0;
        for (std::size_t nibble = 0; nibble < 8; ++nibble)
            r ^= table[nibble][s >> (4 * nibble) & 15u];
        return r;
    }

private:
    std::array<std::array<std::uint32_t, 16>, 8> table {};
};
} // namespace talvery::dsp
