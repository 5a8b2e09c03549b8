#pragma once

#include "core/State.h"

#include <array>

namespace talvery::dsp
{
// Equaliser, compressor and de-esser on a stereo pair.
// Pass-through until the polish lands.
class VoicePolish
{
public:
    VoicePolish() noexcept = default;

    void configure (const ui::State& state) noexcept;
    void tick (std::array<float, 2>& pair, const ui::State& state) noexcept;

    // Clears the filter states and level detectors; the owner sets the rate.
    void reset() noexcept;

    double sampleRate = 48000.0;
};
} // namespace talvery::dsp
