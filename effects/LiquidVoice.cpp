#include "effects/LiquidVoice.h"

#include "engine/DelayLine.h"
#include "engine/Glide.h"
#include "engine/FloatLanes.h"
#include "engine/Phase.h"
#include "engine/PortableMath.h"
#include "engine/SampleGuard.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace talvery::dsp
{
namespace
{
inline std::size_t ringLength (double samples) noexcept
{
    const auto n = static_cast<std::size_t> (std::floor (samples));
    return n < 5 ? 4 : n;
}

// The two sides' grain rates, slightly apart.
constexpr double detune[2] = { 0.997, 1.003 };
} // namespace

void LiquidVoice::prepare (double rate)
{
    sampleRate = rate;
    glideStep = static_cast<float> (1.0 / (0.02 * rate));
    gateRise = static_cast<float> (1.0 / (0.7 * rate));
    gateFall = static_cast<float> (1.0 / (0.2 * rate));
    for (auto& ring : grainRings)
        ring.resize (ringLength (0.55 * rate));
    for (auto& ring : resonanceRings)
        ring.resize (ringLength (0.04 * rate));
    for (auto& section : lowPasses)
        section.designLimited (Biquad::lowPass, rate, std::min (0.4 * rate, 7000.0), 0.707, 0.0);
    reset();
}

void LiquidVoice::reset() noexcept
{
    for (auto& ring : grainRings)
        ring.clear();
    for (auto& ring : resonanceRings)
        ring.clear();
    for (auto& section : lowPasses)
        section.clear();
    feedback = {};
    mixLevel = 0.0f;
    descentGate = 0.0f;
    envelope = 0.0f;
    phases = { 0.0, 0.17 };
    ratio = 1.0;
    grainLength = 0.18 * sampleRate;
    for (std::size_t c = 0; c < 2; ++c)
        phaseSteps[c] = (1.0 - ratio * detune[c]) / grainLength;
    tickCounter = 0;
}

namespace
{
// The follower's step from the larger magnitude of the guarded pair.
[[gnu::always_inline]] inline void followLouder (float louder, float& level, float& gate, float glide, float rise,
                                                 float fall) noexcept
{
    level = flushTiny (level + (louder - level) * glide);
    if (level > 0.0005f)
        gate = gate == 1.0f ? 1.0f : snapGlide (gate, 1.0f, rise, 0.0f); // 1 is where the glide lands and stays
    else
        gate = flushTiny (gate - gate * fall);
}
} // namespace

// Inlined into both of its loops: a call per sample would cost as much as the step.
[[gnu::always_inline]] inline void LiquidVoice::follow (const float (&in)[2], float& level, float& gate) const noexcept
{
    followLouder (std::max (std::abs (in[0]), std::abs (in[1])), level, gate, glideStep, gateRise, gateFall);
}

void LiquidVoice::refreshRatio (const ui::State& state) noexcept
{
    const double motion = state[ui::liquidMotion] / 100.0;
    const double shift = state[ui::liquidShift];
    ratio = portableExp2 (shift / 12.0 * (motion * descentGate + 1.0 - motion));
    grainLength = sampleRate * static_cast<double> (state[ui::liquidGrain]) * 0.001;
    for (std::size_t c = 0; c < 2; ++c)
        phaseSteps[c] = (1.0 - ratio * detune[c]) / grainLength;
}

TALVERY_WIDE_CLONES
void LiquidVoice::process (float* left, float* right, std::int32_t count, const ui::State& state) noexcept
{
    std::int32_t k = 0;
    if (state[ui::liquidEnabled] < 0.5f)
    {
        // Off: while the mix stays faded the pair passes untouched and only
        // the followers and the grain rings run, as in `tick`.
        const float glide = glideStep;
        const float feedbackGain = state[ui::liquidFeedback] * 0.008f;
        float mix = mixLevel, follower = envelope, gate = descentGate;
        std::int32_t counter = tickCounter;
        // A mix that one step leaves where it is, faded, stays so over the run.
        const bool mixRests = bitEqual (fadeGlide (mix, 0.0f, glide), mix) && mix < 1.0e-6f;
        constexpr std::int32_t block = 64;
        std::array<std::array<float, block>, 2> guarded;
        std::array<float, block> louder;
        // Faded and staying so: the follower over each block of guarded
        // input, the ratio refreshed where the counter comes round to 0.
        for (; mixRests && k < count;)
        {
            const auto n = std::min (block, count - k);
            const auto run = static_cast<std::size_t> (n);
            guardRun (left + k, guarded[0].data(), run);
            guardRun (right + k, guarded[1].data(), run);
            for (std::size_t j = 0; j < run; ++j)
                louder[j] = std::max (std::abs (guarded[0][j]), std::abs (guarded[1][j]));
            if (k == 0)
                for (std::size_t c = 0; c < 2; ++c)
                {
                    grainRings[c].write (guarded[c][0] + feedback[c] * feedbackGain);
                    feedback[c] = 0.0f;
                }
            for (std::int32_t j = 0; j < n;)
            {
                if (counter == 0)
                {
                    followLouder (louder[static_cast<std::size_t> (j)], follower, gate, glide, gateRise, gateFall);
                    descentGate = gate;
                    refreshRatio (state);
                    counter = 1;
                    ++j;
                    continue;
                }
                const std::int32_t end = std::min (n, j + 32 - counter);
                for (std::int32_t i = j; i < end; ++i)
                    followLouder (louder[static_cast<std::size_t> (i)], follower, gate, glide, gateRise, gateFall);
                counter = (counter + (end - j)) & 31;
                j = end;
            }
            k += n;
        }
        for (; k < count; ++k)
        {
            if (! mixRests)
            {
                const float faded = fadeGlide (mix, 0.0f, glide);
                if (! (faded < 1.0e-6f))
                    break;
                mix = faded;
            }
            // The follower's input guarded a block at a time.
            const auto at = static_cast<std::size_t> (k % block);
            if (at == 0)
            {
                const auto n = static_cast<std::size_t> (std::min (block, count - k));
                guardRun (left + k, guarded[0].data(), n);
                guardRun (right + k, guarded[1].data(), n);
            }
            const float in[2] = { guarded[0][at], guarded[1][at] };
            follow (in, follower, gate);
            if (counter == 0)
            {
                descentGate = gate;
                refreshRatio (state);
            }
            counter = (counter + 1) & 31;
            if (k == 0)
                for (std::size_t c = 0; c < 2; ++c)
                {
                    grainRings[c].write (in[c] + feedback[c] * feedbackGain);
                    feedback[c] = 0.0f;
                }
        }
        // Past the first sample the feedback is 0 and nothing reads the rings
        // meanwhile: the rest of the guarded input as one run each (adding
        // 0 changes at most a zero's sign, which the guard erases).
        if (k > 1)
        {
            grainRings[0].writeAll (left + 1, static_cast<std::size_t> (k - 1));
            grainRings[1].writeAll (right + 1, static_cast<std::size_t> (k - 1));
        }
        mixLevel = mix;
        envelope = follower;
        descentGate = gate;
        tickCounter = counter;
    }
    for (; k < count; ++k)
        tick (left[k], right[k], state);
}

void LiquidVoice::tick (float& left, float& right, const ui::State& state) noexcept
{
    const double rate = sampleRate;
    const float glide = glideStep;

    const float enabledValue = state[ui::liquidEnabled];
    const float mixTarget = enabledValue > 0.5f ? state[ui::liquidBlend] / 100.0f : 0.0f;
    // Float glides stall short of their targets (the gate about 1e-3 below
    // 1, a cent off the full shift): a step that no longer moves lands.
    mixLevel = fadeGlide (mixLevel, mixTarget, glide);

    // The dry path of an active side is the guarded input: a non-finite
    // sample would otherwise poison the envelope, rings and filters for good.
    const float in[2] = { guardSample (left), guardSample (right) };
    follow (in, envelope, descentGate);

    if (tickCounter == 0)
        refreshRatio (state);
    tickCounter = (tickCounter + 1) & 31;

    const float feedbackGain = state[ui::liquidFeedback] * 0.008f;
    if (mixLevel < 1.0e-6f && enabledValue < 0.5f)
    {
        // Off and faded: the grain rings keep the input (and what was left
        // of the feedback) so the effect starts with history; the pair is untouched.
        for (std::size_t c = 0; c < 2; ++c)
        {
            grainRings[c].write (in[c] + feedback[c] * feedbackGain);
            feedback[c] = 0.0f;
        }
        return;
    }

    const float metal = state[ui::liquidMetal];
    const float v = metal * 0.006f;
    const float metalMix = metal / 100.0f;
    const float comb = (1.0f - v) / (2.0f - v);
    const double base = 0.012 * rate;
    const double w = grainLength;
    const double resonanceDelay[2] = { 0.0073 * rate, 0.0097 * rate };
    float* out[2] = { &left, &right };

    for (std::size_t c = 0; c < 2; ++c)
    {
        const float s = in[c];
        grainRings[c].write (s + feedback[c] * feedbackGain);
        double& phase = phases[c];
        phase = wrapCycle (phase + phaseSteps[c]);
        const double other = phase < 0.5 ? phase + 0.5 : phase - 0.5;
        const float tapA = grainRings[c].read (base + w * phase);
        const float tapB = grainRings[c].read (base + w * other);
        const auto h = static_cast<float> (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * phase));
        const float grain = h * tapA + (1.0f - h) * tapB;

        const float resonance = resonanceRings[c].read (resonanceDelay[c]);
        resonanceRings[c].write (grain + resonance * v);
        const float y = grain + ((resonance + grain) * comb - grain) * metalMix;

        const float f = guardSample (static_cast<float> (lowPasses[c].step (y)));
        feedback[c] = f;
        *out[c] = s + (f - s) * mixLevel;
    }
}
} // namespace talvery::dsp
