#include "effects/VoiceLayers.h"

#include <algorithm>
#include <cmath>

namespace talvery::dsp
{
void VoiceLayers::prepare (double rate)
{
    sampleRate = rate;
    const auto length = static_cast<std::size_t> (std::ceil (0.04 * rate)) + 2;
    for (auto& channel : channels)
        channel.swarmRing.assign (length, 0.0f);
    reset();
}

void VoiceLayers::reset() noexcept
{
    for (auto& channel : channels)
    {
        std::fill (channel.swarmRing.begin(), channel.swarmRing.end(), 0.0f);
        channel.swarmIndex = 0;
        channel.swarmFill = 0;
    }
}

void VoiceLayers::tick (float&, float&) noexcept {}
} // namespace talvery::dsp
