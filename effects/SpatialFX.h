#pragma once

#include "core/State.h"

namespace talvery::dsp
{
// Spatial rack: delay, reverb, modulation and drive.
// Pass-through until the rack lands.
class SpatialFX
{
public:
    SpatialFX() noexcept;
    ~SpatialFX();

    // False (nothing changed) outside 8000..192000 Hz or when not finite.
    bool prepare (double sampleRate);
    // A tempo that is not finite or outside 20..300 counts as 120.
    void configure (const ui::State& state, double tempo) noexcept;
    void reset() noexcept;
    void tick (float& left, float& right) noexcept;

    // Seconds of tail of the rack's settings in the state; 0 when the rack is off.
    static double tailLength (const ui::State& state, double tempo) noexcept;

    double sampleRate = 48000.0;
    bool prepared = false;
    double tempo = 120.0;
};
} // namespace talvery::dsp
