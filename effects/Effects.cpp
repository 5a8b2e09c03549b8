#include "effects/Effects.h"

namespace talvery::dsp
{
Effects::~Effects() = default;

void Effects::prepare (double rate)
{
    sampleRate = rate;
    reset();
}

void Effects::reset() noexcept {}

void Effects::configure (const ui::State&) noexcept {}

void Effects::tick (float&, float&, const ui::State&, float) noexcept {}
} // namespace talvery::dsp
