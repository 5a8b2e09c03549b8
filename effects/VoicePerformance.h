#pragma once

#include <array>
#include <vector>

namespace talvery::dsp
{
// Performance effect. The engine sets the rate and sizes the two lines
// (trunc(0.12 x rate) + 4 samples) when it prepares. Pass-through until the
// module lands.
class VoicePerformance
{
public:
    VoicePerformance() noexcept = default;

    void tick (float& left, float& right, bool enabled, float amountPercent, int mode, float breakupPercent) noexcept;
    void reset() noexcept;

    double sampleRate = 48000.0;
    std::array<std::vector<float>, 2> lines;
};
} // namespace talvery::dsp
