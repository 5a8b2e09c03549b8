#include "engine/RmsMatcher.h"

#include <algorithm>
#include <cmath>

namespace talvery::dsp
{

void RmsMatcher::prepare(double sampleRate) noexcept
{
    rate = sampleRate;
    powerCoefficient = static_cast<float>(1.0 - std::exp(-1.0 / (0.3 * sampleRate)));
    reset();
}

void RmsMatcher::reset() noexcept
{
    refPower = 0.0f;
    outPower = 0.0f;
    gainValue = 1.0f;
    target = 1.0f;
    sampleCount = 0;
}

void RmsMatcher::tick(float& left, float& right, float referenceLeft, float referenceRight, bool enabled) noexcept
{
    // The output power is measured before the gain is applied.
    refPower += (0.5f * (referenceLeft * referenceLeft + referenceRight * referenceRight) - refPower) * powerCoefficient;
    if (std::fabs(refPower) < 1.0e-20f)
        refPower = 0.0f;
    outPower += (0.5f * (left * left + right * right) - outPower) * powerCoefficient;
    if (std::fabs(outPower) < 1.0e-20f)
        outPower = 0.0f;

    const std::uint64_t n = sampleCount++;
    if ((n & 63u) == 0)
    {
        target = 1.0f;
        if (enabled && refPower > 1.0e-6f && outPower > 1.0e-8f && static_cast<double>(n + 1) > 0.1 * rate)
            target = std::clamp(std::sqrt(refPower / outPower), minimumGain, maximumGain);
    }

    // 50 ms down, 500 ms up. In single precision a step smaller than half an
    // ulp no longer moves the gain (500 ms at 48 kHz stalls about 1e-3 short
    // of the target), so a glide that stalls lands on its target: that is how
    // the gain gets back to exactly unity.
    const float previous = gainValue;
    if (target < gainValue)
        gainValue += (target - gainValue) / static_cast<float>(rate * 0.05);
    else
        gainValue += (target - gainValue) / static_cast<float>(rate * 0.5);
    if (gainValue == previous)
        gainValue = target;
    if (target == 1.0f && std::fabs(gainValue - 1.0f) < 1.0e-6f)
        gainValue = 1.0f;

    left *= gainValue;
    right *= gainValue;
}

} // namespace talvery::dsp
