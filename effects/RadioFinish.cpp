#include "effects/RadioFinish.h"

namespace talvery::dsp
{
void RadioFinish::prepare (double rate)
{
    sampleRate = rate;
    reset();
}

void RadioFinish::tick (float&, float&, float, const ui::State&) noexcept {}

void RadioFinish::reset() noexcept {}
} // namespace talvery::dsp
