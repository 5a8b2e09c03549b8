#pragma once

#include "core/State.h"

namespace talvery::dsp
{
// Radio texture and squelch bursts. Pass-through until the module lands.
class RadioFinish
{
public:
    RadioFinish() noexcept = default;

    void prepare (double sampleRate);
    void tick (float& left, float& right, float trigger, const ui::State& state) noexcept;
    // Clears the running state; the hold length stays.
    void reset() noexcept;

    double sampleRate = 48000.0;
};
} // namespace talvery::dsp
