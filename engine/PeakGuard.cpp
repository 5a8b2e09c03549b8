#include "engine/PeakGuard.h"

#include <algorithm>
#include <cmath>

namespace talvery::dsp
{
namespace
{
inline float sanitise(float x) noexcept
{
    if (!std::isfinite(x) || std::fabs(x) < 1.0e-20f)
        return 0.0f;
    return std::clamp(x, -16.0f, 16.0f);
}
} // namespace

void PeakGuard::prepare(double sampleRate, bool enable)
{
    enabled = enable;
    lookAheadSamples = enable ? static_cast<std::int32_t>(std::ceil(0.003 * sampleRate)) : 0;
    release = static_cast<float>(1.0 - std::exp(-1.0 / (0.05 * sampleRate)));
    const auto l = static_cast<std::size_t>(lookAheadSamples);
    delayLeft.assign(std::max<std::size_t>(l + 4, 4), 0.0f);
    delayRight.assign(std::max<std::size_t>(l + 4, 4), 0.0f);
    window.assign(2 * l + 3, Peak{});
    gains.assign(l + 1, 1.0f);
    ceilingValid = false;
    reset();
}

void PeakGuard::reset() noexcept
{
    std::fill(delayLeft.begin(), delayLeft.end(), 0.0f);
    std::fill(delayRight.begin(), delayRight.end(), 0.0f);
    writeLeft = 0;
    writeRight = 0;
    head = 0;
    tail = 0;
    gainPosition = 0;
    sampleCount = 0;
    std::fill(gains.begin(), gains.end(), 1.0f);
    gainSum = static_cast<double>(lookAheadSamples + 1);
    gainValue = 1.0f;
    applied = 1.0f;
}

float PeakGuard::linearCeiling(float ceilingDb) noexcept
{
    if (ceilingDb < -12.0f)
        return 0.25118864f;
    // fmin also maps a NaN ceiling to the highest one.
    return std::pow(10.0f, std::fmin(ceilingDb, -0.1f) * 0.05f);
}

void PeakGuard::tick(float& left, float& right, float ceilingDb) noexcept
{
    if (!enabled)
        return;

    const auto l = static_cast<std::uint64_t>(lookAheadSamples);
    const std::uint64_t windowSize = window.size();
    const float a = std::max(std::fabs(left), std::fabs(right));

    // Monotonic window: the head holds the largest level of the last 2L + 1 samples.
    while (head != tail && window[head % windowSize].index + 2 * l < sampleCount)
        ++head;
    while (head != tail && window[(tail - 1) % windowSize].level <= a)
        --tail;
    window[tail % windowSize] = Peak{sampleCount, a};
    ++tail;

    if (!ceilingValid || ceilingDb != cachedCeilingDb)
    {
        cachedCeilingDb = ceilingDb;
        cachedCeiling = linearCeiling(ceilingDb);
        ceilingValid = true;
    }

    // Instant attack, 50 ms release.
    gainValue += (1.0f - gainValue) * release;
    const float peak = window[head % windowSize].level;
    gainValue = std::min(gainValue, std::min(cachedCeiling / std::max(peak, 1.0e-20f), 1.0f));

    // Moving average over L + 1 samples.
    const std::size_t slot = static_cast<std::size_t>(gainPosition);
    gainSum += static_cast<double>(gainValue) - static_cast<double>(gains[slot]);
    gains[slot] = gainValue;
    gainPosition = gainPosition + 1 == gains.size() ? 0 : gainPosition + 1;
    const double average = std::clamp(gainSum / static_cast<double>(l + 1), 0.0, 1.0);
    applied = static_cast<float>(average);

    const std::uint64_t n = delayLeft.size();
    delayLeft[writeLeft % n] = sanitise(left);
    delayRight[writeRight % n] = sanitise(right);
    left = delayLeft[(writeLeft + n - l) % n] * applied;
    right = delayRight[(writeRight + n - l) % n] * applied;
    ++writeLeft;
    ++writeRight;
    ++sampleCount;
}

} // namespace talvery::dsp
