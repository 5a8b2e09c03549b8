#include "effects/VoicePerformance.h"

#include <algorithm>

namespace talvery::dsp
{
void VoicePerformance::tick (float&, float&, bool, float, int, float) noexcept {}

void VoicePerformance::reset() noexcept
{
    for (auto& line : lines)
        std::fill (line.begin(), line.end(), 0.0f);
}
} // namespace talvery::dsp
