#include "effects/SpatialFX.h"

#include <cmath>

namespace talvery::dsp
{
SpatialFX::SpatialFX() noexcept = default;
SpatialFX::~SpatialFX() = default;

bool SpatialFX::prepare (double rate)
{
    if (! std::isfinite (rate) || rate < 8000.0 || rate > 192000.0)
        return false;
    sampleRate = rate;
    reset();
    prepared = true;
    return true;
}

void SpatialFX::configure (const ui::State&, double bpm) noexcept
{
    if (! prepared)
        return;
    tempo = (std::isfinite (bpm) && bpm >= 20.0 && bpm <= 300.0) ? bpm : 120.0;
}

void SpatialFX::reset() noexcept {}

void SpatialFX::tick (float&, float&) noexcept {}

double SpatialFX::tailLength (const ui::State&, double) noexcept
{
    return 0.0;
}
} // namespace talvery::dsp
