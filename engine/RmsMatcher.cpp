#include "engine/RmsMatcher.h"
#include "engine/FloatLanes.h"

#include <algorithm>
#include <array>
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
    // Sample by sample, always the full path: the measure of the run's rest path.
    run(&left, &right, &referenceLeft, &referenceRight, 1, enabled, false);
}

void RmsMatcher::process(float* lefts, float* rights, const float* referenceLefts, const float* referenceRights,
                         std::int32_t count, bool enabled) noexcept
{
    run(lefts, rights, referenceLefts, referenceRights, count, enabled, true);
}

TALVERY_WIDE_CLONES
void RmsMatcher::run(float* lefts, float* rights, const float* referenceLefts, const float* referenceRights,
                     std::int32_t count, bool enabled, bool mayRest) noexcept
{
    // The followers, the count and the gain run in locals over the stretch.
    float reference = refPower, output = outPower, gainNow = gainValue, gainTarget = target;
    std::uint64_t counted = sampleCount;
    const auto down = static_cast<float>(rate * 0.05);
    const auto up = static_cast<float>(rate * 0.5);
    if (mayRest && !enabled && gainNow == 1.0f && gainTarget == 1.0f && count > 0)
    {
        // At rest: every target is 1 and the gain stays on it, so only the
        // two power followers move. Their inputs are formed for the run
        // first, lane by lane, with the same operations.
        constexpr std::int32_t block = 64;
        std::array<float, block> referenceInputs, outputInputs;
        for (std::int32_t start = 0; start < count; start += block)
        {
            const std::int32_t n = std::min(block, count - start);
            float* l = lefts + start;
            float* r = rights + start;
            const float* rl = referenceLefts + start;
            const float* rr = referenceRights + start;
            for (std::int32_t k = 0; k < n; ++k)
            {
                referenceInputs[k] = 0.5f * (rl[k] * rl[k] + rr[k] * rr[k]);
                outputInputs[k] = 0.5f * (l[k] * l[k] + r[k] * r[k]);
                // The gain of 1 applied as the full path applies it.
                l[k] *= gainNow;
                r[k] *= gainNow;
            }
            for (std::int32_t k = 0; k < n; ++k)
            {
                reference += (referenceInputs[k] - reference) * powerCoefficient;
                if (std::fabs(reference) < 1.0e-20f)
                    reference = 0.0f;
                output += (outputInputs[k] - output) * powerCoefficient;
                if (std::fabs(output) < 1.0e-20f)
                    output = 0.0f;
            }
        }
        counted += static_cast<std::uint64_t>(count);
        count = 0;
    }
    for (std::int32_t k = 0; k < count; ++k)
    {
        float& left = lefts[k];
        float& right = rights[k];
        const float referenceLeft = referenceLefts[k], referenceRight = referenceRights[k];

        // The output power is measured before the gain is applied.
        reference += (0.5f * (referenceLeft * referenceLeft + referenceRight * referenceRight) - reference) * powerCoefficient;
        if (std::fabs(reference) < 1.0e-20f)
            reference = 0.0f;
        output += (0.5f * (left * left + right * right) - output) * powerCoefficient;
        if (std::fabs(output) < 1.0e-20f)
            output = 0.0f;

        const std::uint64_t n = counted++;
        if ((n & 63u) == 0)
        {
            gainTarget = 1.0f;
            if (enabled && reference > 1.0e-6f && output > 1.0e-8f && static_cast<double>(n + 1) > 0.1 * rate)
                gainTarget = std::clamp(std::sqrt(reference / output), minimumGain, maximumGain);
        }

        // 50 ms down, 500 ms up. In single precision a step smaller than half an
        // ulp no longer moves the gain (500 ms at 48 kHz stalls about 1e-3 short
        // of the target), so a glide that stalls lands on its target: that is how
        // the gain gets back to exactly unity.
        const float previous = gainNow;
        if (gainTarget < gainNow)
            gainNow += (gainTarget - gainNow) / down;
        else
            gainNow += (gainTarget - gainNow) / up;
        if (gainNow == previous)
            gainNow = gainTarget;
        if (gainTarget == 1.0f && std::fabs(gainNow - 1.0f) < 1.0e-6f)
            gainNow = 1.0f;

        left *= gainNow;
        right *= gainNow;
    }
    refPower = reference;
    outPower = output;
    gainValue = gainNow;
    target = gainTarget;
    sampleCount = counted;
}

} // namespace talvery::dsp
