/*
 * Radio-style stereo voice effect: configure turns the UI state into filter designs, gains and
 * one-pole coefficients, and process runs one stereo sample. Each side passes through a high-pass,
 * a presence peak and a low-pass. A peak follower linked across both sides sets one compressor
 * gain, which scales the drive into the saturator, and a second low-pass smooths the result. The
 * wet pair is then crossfaded with the guarded dry pair by a gliding blend. When a fade-out
 * reaches 0, clearRunningState runs, so the next fade-in starts from empty filters and saturator
 * memories.
 */
#include "effects/Comms.h"

#include "engine/SampleGuard.h"

#include <algorithm>
#include <cmath>

namespace talvery::dsp
{
namespace
{
// Decibels to linear amplitude: 20 dB gives 10, -6 dB gives about 0.501.
float dbToGain (float db) noexcept { return std::pow (10.0f, db / 20.0f); }
} // namespace

void Comms::configure (const ui::State& state) noexcept
{
    // The blend is set before the early return, so switching on (for example, 75 percent gives
    // 0.75) falls through and designs everything in the same call.
    targetBlend = state[ui::commsEnabled] > 0.5f ? state[ui::commsBlend] / 100.0f : 0.0f;
    if (targetBlend == 0.0f && currentBlend == 0.0f)
        return;

    const double rate = sampleRate;
    for (auto& side : sides)
    {
        side.highPass.designLimited (Biquad::highPass, rate, state[ui::commsLowcut], 0.707, 0.0);
        side.presence.designLimited (Biquad::peaking, rate, state[ui::commsFocus], 1.2, state[ui::commsPresence]);
        side.lowPass.designLimited (Biquad::lowPass, rate, state[ui::commsHighcut], 0.707, 0.0);
        // Uses the same cutoff as the pre-drive low-pass, but filters after the saturator.
        side.postLowPass.designLimited (Biquad::lowPass, rate, state[ui::commsHighcut], 0.707, 0.0);
    }
    driveGain = dbToGain (state[ui::commsDrive]);
    threshold = dbToGain (state[ui::commsThreshold]);
    // A ratio of 4 gives 0.75: above the threshold the output follows threshold^0.75 times
    // envelope^0.25. A ratio of 1 gives 0, which means no compression.
    exponent = 1.0f - 1.0f / state[ui::commsRatio];
    outputGain = dbToGain (state[ui::commsLevel]);
    // A fixed 2 ms one-pole attack: at 48 kHz that is 96 samples, giving a coefficient of about
    // 0.0103.
    attack = static_cast<float> (1.0 - std::exp (-1.0 / (0.002 * rate)));
    // The release is in milliseconds: 100 ms at 48 kHz is 4800 samples, giving a coefficient of
    // about 0.000208.
    release = static_cast<float> (1.0 - std::exp (-1.0 / (state[ui::commsRelease] * 0.001 * rate)));
    // The blend moves 1/480 of its remaining distance per sample at 48 kHz.
    glide = static_cast<float> (1.0 / (0.01 * rate));
}

void Comms::process (float& left, float& right) noexcept
{
    // A float glide stalls short of its target; a step that no longer moves
    // the blend lands on it, so full blend is exactly 1 and off exactly 0.
    const float before = currentBlend;
    float blend = before + (targetBlend - before) * glide;
    if (std::abs (targetBlend - blend) <= 1.0e-6f || blend == before)
        blend = targetBlend;
    currentBlend = blend;
    if (blend == 0.0f)
    {
        // Only the step that lands on 0 clears, so the states are wiped once per fade-out.
        if (before != 0.0f)
            clearRunningState();
        return;
    }

    // The input is guarded before the filters so that one bad sample cannot
    // poison their states; the dry term uses the same guarded sample. The two
    // sides run stage by stage so that their chains overlap.
    auto& l = sides[0];
    auto& r = sides[1];
    const double dryLeft = sanitise (static_cast<double> (left));
    const double dryRight = sanitise (static_cast<double> (right));
    double a = sanitise (l.highPass.step (dryLeft));
    double b = sanitise (r.highPass.step (dryRight));
    a = sanitise (l.presence.step (a));
    b = sanitise (r.presence.step (b));
    a = sanitise (l.lowPass.step (a));
    b = sanitise (r.lowPass.step (b));

    // One detector for both sides, so left and right always get the same gain reduction.
    const auto peak = static_cast<float> (std::max (std::abs (a), std::abs (b)));
    float envelope = compressorEnvelope;
    envelope += (peak - envelope) * (peak > envelope ? attack : release);
    if (envelope < 1.0e-20f)
        envelope = 0.0f;
    compressorEnvelope = envelope;
    // Example: threshold 0.1, envelope 0.4, exponent 0.75 gives 0.25^0.75, about 0.354.
    const float g = envelope > threshold ? std::pow (threshold / envelope, exponent) : 1.0f;
    lastGain = g;

    // Gain reduction is applied before the drive, so the compressor limits how hard the saturator
    // is hit.
    const double drive = static_cast<double> (g) * static_cast<double> (driveGain);
    a = saturate (a * drive, l.previousInput, l.previousRoot);
    b = saturate (b * drive, r.previousInput, r.previousRoot);
    const auto level = static_cast<double> (outputGain);
    const double wetLeft = sanitise (l.postLowPass.step (a)) * level;
    const double wetRight = sanitise (r.postLowPass.step (b)) * level;
    const auto mix = static_cast<double> (blend);
    left = static_cast<float> (dryLeft + (wetLeft - dryLeft) * mix);
    right = static_cast<float> (dryRight + (wetRight - dryRight) * mix);
}

void Comms::clearRunningState() noexcept
{
    for (auto& side : sides)
    {
        side.highPass.clear();
        side.presence.clear();
        side.lowPass.clear();
        side.postLowPass.clear();
        side.previousInput = 0.0;
        // A root of 1 equals sqrt(1 + 0^2), which matches the cleared input of 0.
        side.previousRoot = 1.0;
    }
    compressorEnvelope = 0.0f;
    lastGain = 1.0f;
}

void Comms::reset() noexcept
{
    clearRunningState();
    currentBlend = 0.0f;
    // Recomputed here because configure skips this while the module rests.
    glide = static_cast<float> (1.0 / (0.01 * sampleRate));
}
} // namespace talvery::dsp
