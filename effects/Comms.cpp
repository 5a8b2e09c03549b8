#include "effects/Comms.h"

namespace talvery::dsp
{
void Comms::configure (const ui::State&) noexcept {}

void Comms::tick (float&, float&) noexcept {}

void Comms::reset() noexcept {}
} // namespace talvery::dsp
