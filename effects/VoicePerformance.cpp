#include "effects/VoicePerformance.h"

#include "engine/Glide.h"
#include "engine/FloatLanes.h"
#include "engine/Phase.h"
#include "engine/PortableMath.h"
#include "engine/SampleGuard.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvery::dsp
{
namespace
{
inline float percent (float value) noexcept
{
    return std::isfinite (value) ? std::clamp (value / 100.0f, 0.0f, 1.0f) : 0.0f;
}
} // namespace

void VoicePerformance::reset() noexcept
{
    for (auto& line : lines)
        line.clear();
    modeWeights = { 1.0f, 0.0f, 0.0f };
    grainPhase = 0.0;
    lfoPhase = 0.0;
    amount = 0.0f;
    held = {};
    smoothed = {};
    holdCounter = 0.0;
}

TALVERY_WIDE_CLONES
void VoicePerformance::process (float* left, float* right, std::int32_t count, bool enabled, float amountPercent,
                                int mode, float breakupPercent) noexcept
{
    std::int32_t k = 0;
    if (sampleRate == stepRate)
    {
        // While the amount stays at 0 the pair passes untouched: only the
        // glides, the LFO, the rings and the hold count run, as in `tick`.
        const float target = enabled ? percent (amountPercent) : 0.0f;
        const float modeTargets[3] = { mode < 1 ? 1.0f : 0.0f, mode == 1 ? 1.0f : 0.0f, mode > 1 ? 1.0f : 0.0f };
        float level = amount;
        double phase = lfoPhase, hold = holdCounter;
        // An amount that one step leaves bit for bit at 0 stays there over the
        // run, and so does the LFO's step; settled mode weights stay too.
        const bool levelRests = level == 0.0f && bitEqual (snapGlide (level, target, glideStep, 1.0e-7f), level);
        const double restingStep = 1.5 * inverseRate; // the step at an amount of 0
        const bool modesSettled = modeWeights[0] == modeTargets[0] && modeWeights[1] == modeTargets[1]
                            && modeWeights[2] == modeTargets[2];
        if (levelRests && modesSettled)
        {
            // Only the LFO and the hold count move, each on its own.
            for (; k < count; ++k)
                phase = wrapCycle (phase + restingStep);
            for (std::int32_t j = 0; j < count && hold > 0.0; ++j)
                hold -= 1.0;
        }
        for (; k < count; ++k)
        {
            if (! levelRests)
            {
                const float next = snapGlide (level, target, glideStep, 1.0e-7f);
                if (next != 0.0f)
                    break;
                level = next;
            }
            if (! modesSettled)
                for (std::size_t i = 0; i < 3; ++i)
                    if (modeWeights[i] != modeTargets[i])
                        modeWeights[i] = fadeGlide (modeWeights[i], modeTargets[i], glideStep);
            phase = wrapCycle (phase + restingStep);
            if (hold > 0.0)
                hold -= 1.0;
        }
        // Nothing reads the rings meanwhile: the samples passed at rest as one run each.
        lines[0].writeAll (left, static_cast<std::size_t> (k));
        lines[1].writeAll (right, static_cast<std::size_t> (k));
        amount = level;
        lfoPhase = phase;
        holdCounter = hold;
    }
    for (; k < count; ++k)
        tick (left[k], right[k], enabled, amountPercent, mode, breakupPercent);
}

void VoicePerformance::tick (float& left, float& right, bool enabled, float amountPercent, int mode,
                             float breakupPercent) noexcept
{
    const double rate = sampleRate;
    if (rate != stepRate)
    {
        stepRate = rate;
        glideStep = static_cast<float> (1.0 / (0.01 * rate));
        inverseRate = 1.0 / rate;
        window = 0.065 * rate;
        lawBreakup = -1.0f;
    }
    const float k = glideStep;

    amount = snapGlide (amount, enabled ? percent (amountPercent) : 0.0f, k, 1.0e-7f);
    const float modeTargets[3] = { mode < 1 ? 1.0f : 0.0f, mode == 1 ? 1.0f : 0.0f, mode > 1 ? 1.0f : 0.0f };
    for (std::size_t i = 0; i < 3; ++i)
        if (modeWeights[i] != modeTargets[i])
            modeWeights[i] = fadeGlide (modeWeights[i], modeTargets[i], k);

    const double a = amount;
    lfoPhase = wrapCycle (lfoPhase + (1.5 + 5.0 * a) * inverseRate);

    if (amount == 0.0f)
    {
        // Transparent: the rings keep the recent input for the next fade-in,
        // and the holds keep counting.
        lines[0].write (left);
        lines[1].write (right);
        if (holdCounter > 0.0)
            holdCounter -= 1.0;
        return;
    }

    const double pi = std::numbers::pi;
    const double semitones = a * (16.0 * modeWeights[0] - 24.0 * modeWeights[1]);
    if (semitones != ratioSemitones)
    {
        ratioSemitones = semitones;
        ratio = portableExp2 (semitones / 12.0);
    }
    grainPhase = wrapCycle (grainPhase + (1.0 - ratio) / window);
    const double otherPhase = grainPhase < 0.5 ? grainPhase + 0.5 : grainPhase - 0.5;
    const auto g = static_cast<float> (0.5 - 0.5 * std::cos (2.0 * pi * grainPhase));
    const auto m = static_cast<float> (std::sin (2.0 * pi * 19.0 * lfoPhase));
    const float b = percent (breakupPercent) * amount;

    const bool newHold = holdCounter <= 0.0;
    if (newHold)
        holdCounter += 1.0 + 15.0 * static_cast<double> (b);
    holdCounter -= 1.0;
    if (b != lawBreakup)
    {
        lawBreakup = b;
        levels = std::exp2f (14.0f - 10.0f * b);
        corner = static_cast<float> (1.0 - std::exp (-2.0 * pi * (8000.0 - 5000.0 * static_cast<double> (b)) / rate));
    }
    const float c = corner;

    const float ring = 1.0f - 0.6f * amount + 0.6f * amount * m;
    const float w2 = modeWeights[2];
    const double tap1 = 1.0 + grainPhase * window, tap2 = 1.0 + otherPhase * window;
    float* samples[2] = { &left, &right };
    for (std::size_t ch = 0; ch < 2; ++ch)
    {
        const float x = *samples[ch];
        lines[ch].write (x);
        float y = g * lines[ch].read (tap1) + (1.0f - g) * lines[ch].read (tap2);
        y += (y * ring - y) * w2;
        // Quantised when a hold starts; the held value is smoothed at every
        // sample, so the closing low-pass sits at its 8..3 kHz corner.
        if (newHold)
            held[ch] = std::round (levels * y) / levels;
        smoothed[ch] = flushTiny (smoothed[ch] + (held[ch] - smoothed[ch]) * c);
        if (b > 0.0f)
            y += (smoothed[ch] - y) * b;
        *samples[ch] = sanitise (x + (y - x) * amount);
    }
}
} // namespace talvery::dsp
