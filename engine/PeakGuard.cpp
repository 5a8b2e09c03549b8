/*
 * Delays each stereo pair by L samples and scales it by a gain that already reacts to peaks up to
 * L samples ahead. prepare must run before tick to size the rings (tick does nothing until then),
 * and reset restores the cleared state without allocating. Each tick first feeds the larger
 * magnitude of the pair into the max window. It then derives a gain that keeps that peak under the
 * ceiling, averages it over the last L + 1 gains, and applies the average to the delayed pair.
 */
#include "engine/PeakGuard.h"
#include "engine/SampleGuard.h"

#include <algorithm>
#include <cmath>

namespace talvery::dsp
{

void PeakGuard::prepare(double sampleRate, bool enable)
{
    enabled = enable;
    // At 48 kHz: ceil(0.003 x 48000) = 144.
    lookAheadSamples = enable ? static_cast<std::int32_t>(std::ceil(0.003 * sampleRate)) : 0;
    // One-pole coefficient for a 50 ms time constant, about 0.000417 at 48 kHz.
    release = static_cast<float>(1.0 - std::exp(-1.0 / (0.05 * sampleRate)));
    const auto l = static_cast<std::size_t>(lookAheadSamples);
    delayLeft.assign(std::max<std::size_t>(l + 4, 4), 0.0f);
    delayRight.assign(std::max<std::size_t>(l + 4, 4), 0.0f);
    // The window keeps at most 2L + 1 entries; the spare slots keep head == tail meaning empty.
    window.assign(2 * l + 3, Peak{});
    gains.assign(l + 1, 1.0f);
    // Forces tick to recompute the cached linear ceiling.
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
    // Sum of L + 1 gains of 1, so the average starts at unity.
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

    // Ring positions are kept already wrapped: no division per sample.
    const auto l = static_cast<std::uint64_t>(lookAheadSamples);
    const std::uint64_t windowSize = window.size();
    const float a = std::max(std::fabs(left), std::fabs(right));

    // Monotonic window: the head holds the largest level of the last 2L + 1 samples.
    while (head != tail && window[head].index + 2 * l < sampleCount)
        head = head + 1 == windowSize ? 0 : head + 1;
    while (head != tail)
    {
        const std::uint64_t last = tail == 0 ? windowSize - 1 : tail - 1;
        // Entries not above the new level are dropped, so levels fall from head to tail.
        if (window[last].level > a)
            break;
        tail = last;
    }
    window[tail] = Peak{sampleCount, a};
    tail = tail + 1 == windowSize ? 0 : tail + 1;

    if (!ceilingValid || ceilingDb != cachedCeilingDb)
    {
        cachedCeilingDb = ceilingDb;
        cachedCeiling = linearCeiling(ceilingDb);
        ceilingValid = true;
    }

    // Instant attack, 50 ms release.
    gainValue += (1.0f - gainValue) * release;
    const float peak = window[head].level;
    // Peak 2.0 under a 0.5 ceiling gives 0.25.
    gainValue = std::min(gainValue, std::min(cachedCeiling / std::max(peak, 1.0e-20f), 1.0f));

    // Moving average over L + 1 samples.
    const std::size_t slot = static_cast<std::size_t>(gainPosition);
    gainSum += static_cast<double>(gainValue) - static_cast<double>(gains[slot]);
    gains[slot] = gainValue;
    gainPosition = gainPosition + 1 == gains.size() ? 0 : gainPosition + 1;
    applied = static_cast<float>(std::clamp(gainSum / static_cast<double>(l + 1), 0.0, 1.0));

    // Both lines advance together; the output is the sample written L ticks ago.
    const std::uint64_t n = delayLeft.size();
    delayLeft[writeLeft] = sanitise(left);
    delayRight[writeRight] = sanitise(right);
    // With L = 0 this reads the sample just written.
    const std::uint64_t read = writeLeft >= l ? writeLeft - l : writeLeft + n - l;
    left = delayLeft[read] * applied;
    right = delayRight[read] * applied;
    writeLeft = writeLeft + 1 == n ? 0 : writeLeft + 1;
    writeRight = writeLeft;
    ++sampleCount;
}

} // namespace talvery::dsp
