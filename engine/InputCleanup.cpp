#include "engine/InputCleanup.h"
#include "engine/FloatLanes.h"
#include "engine/SampleGuard.h"

#include "core/State.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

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
    const BiquadPair designs = running.highPass;
    running = Running{};
    running.highPass = designs;
    running.highPass.clear();
    sampleCount = 0;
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

void InputCleanup::process(float* left, float* right, int count, const ui::State& state) noexcept
{
    const float highpassHz = state[ui::inputHighpass];
    const bool expanderEnabled = state[ui::inputExpanderEnabled] > 0.5f;
    const float thresholdDb = state[ui::inputExpanderThreshold];
    const float rangeDb = state[ui::inputExpanderRange];
    const float releaseMs = state[ui::inputExpanderRelease];
    const Targets t = targetsFor(highpassHz, expanderEnabled, releaseMs);
    for (int k = 0; k < count;)
    {
        const auto phase = static_cast<int>(sampleCount & 63u);
        if (phase == 0)
        {
            step(left[k], right[k], highpassHz, expanderEnabled, thresholdDb, rangeDb, releaseMs);
            ++k;
            continue;
        }
        // Up to the next control tick nothing but the running state moves:
        // step a copy of it that the compiler can keep in registers.
        const int run = std::min(count - k, 64 - phase);
        Running r = running;
        // At rest one step leaves both fades and the gain as they are (each
        // step is a fixed function of its own value and of targets that hold
        // until the next control tick), so none of them moves for the run:
        // only the filter, the envelope and the hold do, and the applied gain
        // is the same every sample.
        if (resting(r, t))
        {
            r.applied = 1.0f + (r.gain - 1.0f) * r.expMix;
            if (r.hpMix == 0.0f && plain(left + k, run) && plain(right + k, run))
            {
                // Unmixed and no sample zero or not finite: the mix leaves
                // every sample as it is (see filterAndMix); the filter runs on.
                // A gain of exactly 1 leaves such samples as they are too.
                auto unmixed = [&](auto scaled) {
                    for (int i = k; i < k + run; ++i)
                    {
                        r.highPass.step(StereoLanes{static_cast<double>(left[i]), static_cast<double>(right[i])});
                        follow(r, left[i], right[i]);
                        if constexpr (decltype(scaled)::value)
                        {
                            left[i] *= r.applied;
                            right[i] *= r.applied;
                        }
                    }
                };
                if (r.applied == 1.0f)
                    unmixed(std::false_type{});
                else
                    unmixed(std::true_type{});
            }
            else
            {
                for (int i = k; i < k + run; ++i)
                {
                    filterAndMix(r, left[i], right[i]);
                    follow(r, left[i], right[i]);
                    left[i] *= r.applied;
                    right[i] *= r.applied;
                }
            }
            r.hold = std::max(r.hold - run, 0);
        }
        else
        {
            for (int i = k; i < k + run; ++i)
            {
                filterAndFollow(r, t, left[i], right[i]);
                applyGain(r, t, left[i], right[i]);
            }
        }
        running = r;
        sampleCount += static_cast<std::uint64_t>(run);
        k += run;
    }
}

bool InputCleanup::plain(const float* x, int count) noexcept
{
    // Four at a time: 0 < |x| <= the largest float, NaN failing both.
    const FourLanes largest{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
    FourMasks all{-1, -1, -1, -1};
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const FourLanes a = magnitudeLanes(loadLanes(x + i));
        all &= (a > FourLanes{}) & (a <= largest);
    }
    bool result = (all[0] & all[1] & all[2] & all[3]) != 0;
    for (; i < count; ++i)
        result = result && std::fabs(x[i]) > 0.0f && std::fabs(x[i]) <= std::numeric_limits<float>::max();
    return result;
}

InputCleanup::Targets InputCleanup::targetsFor(float highpassHz, bool expanderEnabled, float releaseMs) const noexcept
{
    return {highpassHz > 0.5f ? 1.0f : 0.0f, expanderEnabled ? 1.0f : 0.0f,
            static_cast<float>(rate * static_cast<double>(releaseMs) * 0.001)};
}

[[gnu::always_inline]] inline void InputCleanup::stepFades(Running& r, const Targets& t) const noexcept
{
    // Switching fades over 10 ms.
    r.hpMix += (t.hp - r.hpMix) * mixStep;
    if (r.hpMix < 1.0e-6f)
        r.hpMix = 0.0f;
    r.expMix += (t.exp - r.expMix) * mixStep;
    if (r.expMix < 1.0e-6f)
        r.expMix = 0.0f;
}

[[gnu::always_inline]] inline void InputCleanup::stepGain(Running& r, const Targets& t) const noexcept
{
    if (r.targetGain > r.gain)
        r.gain += (r.targetGain - r.gain) / attackSamples;
    else
        r.gain += (r.targetGain - r.gain) / t.release;
}

bool InputCleanup::resting(const Running& r, const Targets& t) const noexcept
{
    Running next = r;
    stepFades(next, t);
    stepGain(next, t);
    return bitEqual(next.hpMix, r.hpMix) && bitEqual(next.expMix, r.expMix) && bitEqual(next.gain, r.gain);
}

[[gnu::always_inline]] inline void InputCleanup::filterAndFollow(Running& r, const Targets& t, float& left,
                                                                 float& right) const noexcept
{
    stepFades(r, t);
    filterAndMix(r, left, right);
    follow(r, left, right);
}

[[gnu::always_inline]] inline void InputCleanup::filterAndMix(Running& r, float& left, float& right) noexcept
{
    const StereoLanes y = r.highPass.step(StereoLanes{static_cast<double>(left), static_cast<double>(right)});
    // At a mix of 0, x + (y - x) * 0 is x for every finite non-zero x (the
    // filter output is sanitised, so finite): only zeros and non-finite
    // samples need the filter's output.
    constexpr float largest = std::numeric_limits<float>::max();
    const bool unmixed = r.hpMix == 0.0f;
    if (!unmixed || !(std::fabs(left) > 0.0f && std::fabs(left) <= largest))
        left = left + (sanitise(static_cast<float>(y[0])) - left) * r.hpMix;
    if (!unmixed || !(std::fabs(right) > 0.0f && std::fabs(right) <= largest))
        right = right + (sanitise(static_cast<float>(y[1])) - right) * r.hpMix;
}

[[gnu::always_inline]] inline void InputCleanup::follow(Running& r, float left, float right) const noexcept
{
    // Fast-attack (2 ms), slower-release (20 ms) peak envelope.
    const float p = std::max(std::fabs(left), std::fabs(right));
    if (p > r.envelope)
        r.envelope += (p - r.envelope) / attackSamples;
    else
        r.envelope += (p - r.envelope) / releaseSamples;
    if (std::fabs(r.envelope) < 1.0e-20f)
        r.envelope = 0.0f;
}

[[gnu::always_inline]] inline void InputCleanup::applyGain(Running& r, const Targets& t, float& left,
                                                           float& right) const noexcept
{
    if (r.hold > 0)
        --r.hold;
    stepGain(r, t);

    r.applied = 1.0f + (r.gain - 1.0f) * r.expMix;
    left *= r.applied;
    right *= r.applied;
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
        running.highPass.take(leftFilter, rightFilter);
    }

    const Targets t = targetsFor(highpassHz, expanderEnabled, releaseMs);
    filterAndFollow(running, t, left, right);

    if (controlTick)
    {
        // 3 dB of hysteresis either side of the threshold, 30 ms hold once open.
        const float level = 20.0f * std::log10(std::max(running.envelope, 1.0e-12f));
        if (level > thresholdDb + 3.0f)
        {
            open = true;
            running.hold = holdSamples;
        }
        else if (level < thresholdDb - 3.0f && running.hold == 0)
        {
            open = false;
        }
        running.targetGain =
            open ? 1.0f : std::pow(10.0f, -std::min(std::max(thresholdDb - level, 0.0f), rangeDb) / 20.0f);
    }

    applyGain(running, t, left, right);
}

} // namespace talvery::dsp
