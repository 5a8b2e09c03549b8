#include "engine/InputCleanup.h"
#include "engine/SampleGuard.h"

#include "core/State.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace talvery::dsp
{

InputCleanup::InputCleanup() noexcept
{
    updateTimeConstants();
}

void InputCleanup::prepare(double sampleRate) noexcept
{
    rate = sampleRate;
    updateTimeConstants();
    reset();
}

void InputCleanup::updateTimeConstants() noexcept
{
    mixStep = static_cast<float>(1.0 / (0.01 * rate));
    attackSamples = static_cast<float>(rate * 0.002);
    releaseSamples = static_cast<float>(rate * 0.02);
    holdSamples = static_cast<std::int32_t>(0.03 * rate);
}

void InputCleanup::reset() noexcept
{
    leftFilter.clear();
    rightFilter.clear();
    highPass.clear();
    envelope = 0.0f;
    hpMix = 0.0f;
    expMix = 0.0f;
    gain = 1.0f;
    targetGain = 1.0f;
    applied = 1.0f;
    sampleCount = 0;
    hold = 0;
    open = false;
}

void InputCleanup::tick(float& left, float& right, const ui::State& state) noexcept
{
    step(left, right, state[ui::inputHighpass], state[ui::inputExpanderEnabled] > 0.5f,
         state[ui::inputExpanderThreshold], state[ui::inputExpanderRange], state[ui::inputExpanderRelease]);
}

void InputCleanup::tick(float& left, float& right, float highpassHz, bool expanderEnabled, float thresholdDb,
                        float rangeDb, float releaseMs) noexcept
{
    step(left, right, highpassHz, expanderEnabled, thresholdDb, rangeDb, releaseMs);
}

// Both overloads take this body whole: the engine calls once per sample.
[[gnu::always_inline]] inline void InputCleanup::step(float& left, float& right, float highpassHz,
                                                      bool expanderEnabled, float thresholdDb, float rangeDb,
                                                      float releaseMs) noexcept
{
    const std::uint64_t n = sampleCount++;
    const bool controlTick = (n & 63u) == 0;

    if (controlTick)
    {
        // Design cache: unchanged settings cost nothing and never touch the state.
        const double f = std::min(std::max(static_cast<double>(highpassHz), 20.0), 0.44 * rate);
        leftFilter.design(Biquad::highPass, rate, f, 0.707, 0.0);
        rightFilter.design(Biquad::highPass, rate, f, 0.707, 0.0);
        highPass.take(leftFilter, rightFilter);
    }

    // Switching fades over 10 ms.
    hpMix += ((highpassHz > 0.5f ? 1.0f : 0.0f) - hpMix) * mixStep;
    if (hpMix < 1.0e-6f)
        hpMix = 0.0f;
    expMix += ((expanderEnabled ? 1.0f : 0.0f) - expMix) * mixStep;
    if (expMix < 1.0e-6f)
        expMix = 0.0f;

    const StereoLanes y = highPass.step(StereoLanes{static_cast<double>(left), static_cast<double>(right)});
    // At a mix of 0, x + (y - x) * 0 is x for every finite non-zero x (the
    // filter output is sanitised, so finite): only zeros and non-finite
    // samples need the filter's output.
    constexpr float largest = std::numeric_limits<float>::max();
    const bool unmixed = hpMix == 0.0f;
    if (!unmixed || !(std::fabs(left) > 0.0f && std::fabs(left) <= largest))
        left = left + (sanitise(static_cast<float>(y[0])) - left) * hpMix;
    if (!unmixed || !(std::fabs(right) > 0.0f && std::fabs(right) <= largest))
        right = right + (sanitise(static_cast<float>(y[1])) - right) * hpMix;

    // Fast-attack (2 ms), slower-release (20 ms) peak envelope.
    const float p = std::max(std::fabs(left), std::fabs(right));
    if (p > envelope)
        envelope += (p - envelope) / attackSamples;
    else
        envelope += (p - envelope) / releaseSamples;
    if (std::fabs(envelope) < 1.0e-20f)
        envelope = 0.0f;

    if (controlTick)
    {
        // 3 dB of hysteresis either side of the threshold, 30 ms hold once open.
        const float level = 20.0f * std::log10(std::max(envelope, 1.0e-12f));
        if (level > thresholdDb + 3.0f)
        {
            open = true;
            hold = holdSamples;
        }
        else if (level < thresholdDb - 3.0f && hold == 0)
        {
            open = false;
        }
        targetGain = open ? 1.0f
                          : std::pow(10.0f, -std::min(std::max(thresholdDb - level, 0.0f), rangeDb) / 20.0f);
    }

    if (hold > 0)
        --hold;

    if (targetGain > gain)
        gain += (targetGain - gain) / attackSamples;
    else
        gain += (targetGain - gain) / static_cast<float>(rate * static_cast<double>(releaseMs) * 0.001);

    applied = 1.0f + (gain - 1.0f) * expMix;
    left *= applied;
    right *= applied;
}

} // namespace talvery::dsp
