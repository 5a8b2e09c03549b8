#include "effects/OrbitalShift.h"

namespace talvery::dsp
{
void OrbitalShift::prepare (double rate)
{
    sampleRate = rate;
    reset();
}

void OrbitalShift::tick (float&, float&, const OrbitalShiftParameters&) noexcept {}

void OrbitalShift::reset() noexcept {}
} // namespace talvery::dsp
