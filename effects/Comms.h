#pragma once

#include "core/State.h"

namespace talvery::dsp
{
// Radio and intercom voice. The engine sets the rate and clears the running
// state when it prepares and resets. Pass-through until the module lands.
class Comms
{
public:
    Comms() noexcept = default;

    void configure (const ui::State& state) noexcept;
    void tick (float& left, float& right) noexcept;
    void reset() noexcept;

    double sampleRate = 48000.0;
};
} // namespace talvery::dsp
