#pragma once

#include "core/State.h"

namespace talvery::dsp
{
// Studio effects: polish, saturation, chorus, echo and reverb.
// Pass-through until the effects land.
class Effects
{
public:
    Effects() noexcept = default;
    ~Effects();

    void prepare (double sampleRate);
    void reset() noexcept;
    void configure (const ui::State& state) noexcept;

    // offset: the engine's smoothed FX-blend modulation, -1..1.
    void tick (float& left, float& right, const ui::State& state, float offset) noexcept;

    double sampleRate = 48000.0;
    double hostTempo = 0.0;  // BPM, 0 for none; written by the engine's owner
    double tempoInUse = 0.0;
};
} // namespace talvery::dsp
