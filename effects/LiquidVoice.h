#pragma once

#include "core/State.h"

namespace talvery::dsp
{
// The liquid and metal layer. Pass-through until the module lands.
class LiquidVoice
{
public:
    LiquidVoice() noexcept = default;

    void prepare (double sampleRate);
    void tick (float& left, float& right, const ui::State& state) noexcept;
    void reset() noexcept;

    double sampleRate = 48000.0;
};
} // namespace talvery::dsp
