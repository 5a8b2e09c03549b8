#include "effects/LiquidVoice.h"

namespace talvery::dsp
{
void LiquidVoice::prepare (double rate)
{
    sampleRate = rate;
    reset();
}

void LiquidVoice::tick (float&, float&, const ui::State&) noexcept {}

void LiquidVoice::reset() noexcept {}
} // namespace talvery::dsp
