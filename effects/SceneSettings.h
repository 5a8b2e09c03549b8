#pragma once

#include "core/State.h"

#include <array>
#include <cstdint>

namespace talvery::scene
{
// One multi-person lane.
struct Lane
{
    std::uint32_t input = 0;  // input source 0..7
    std::uint32_t preset = 0; // factory preset 0..352
    float trim = 0.0f;        // dB, -24..24
    float pan = 0.0f;         // -1 left .. 1 right
    bool mute = false;
};

inline constexpr std::uint32_t laneCount = 8;
inline constexpr std::uint32_t factoryPresetCount = 353;

// The multi-person scene. Lanes from `count` on keep their values but play no part.
struct Settings
{
    bool enabled = false;
    std::uint32_t count = 2;
    std::array<Lane, laneCount> lanes;

    // Not enabled, two voices, lane i on input i.
    Settings() noexcept;

    // Count 1..8; every lane's input, preset, trim and pan in range and
    // finite; the active lanes on pairwise different inputs.
    bool valid() const noexcept;
};

// Field by field; floats compare as numbers (-0 equals 0, NaN equals nothing).
bool operator== (const std::array<Lane, laneCount>& a, const std::array<Lane, laneCount>& b) noexcept;

// Budget units of running the state in one lane: 1 to 7.
std::int32_t presetCost (const ui::State& state) noexcept;

// Units available at a rate and block size: 0 for an unusable rate, else 2..8.
std::int32_t budget (double sampleRate, std::int32_t blockSize) noexcept;
} // namespace talvery::scene
