/*
 * Adds texture noise and squelch bursts to a stereo pair. prepare derives the per-rate
 * coefficients, band-limits the noise to 650-4300 Hz and resets. process glides both amounts,
 * follows the trigger with a 2 ms attack and 35 ms release envelope, runs a gate with hysteresis
 * and a hold, and fires a decaying burst on every change of the transmitting state.
 */
#include "effects/RadioFinish.h"

#include "engine/SampleGuard.h"

#include <cmath>
#include <numbers>

namespace talvery::dsp
{
void RadioFinish::prepare (double rate)
{
    sampleRate = rate;
    toneIncrement = toneHz / rate;
    glide = static_cast<float> (1.0 / (0.01 * rate));
    attack = static_cast<float> (1.0 - std::exp (-1.0 / (0.002 * rate)));
    release = static_cast<float> (1.0 - std::exp (-1.0 / (0.035 * rate)));
    burstDecay = static_cast<float> (std::exp (-1.0 / (0.018 * rate)));
    // The hold is 70 ms in samples, e.g. 3360 at 48 kHz.
    holdLength = static_cast<std::int32_t> (std::floor (0.07 * rate));
    noiseHighPass.designLimited (Biquad::highPass, rate, 650.0, 0.707, 0.0);
    noiseLowPass.designLimited (Biquad::lowPass, rate, 4300.0, 0.707, 0.0);
    reset();
}

void RadioFinish::reset() noexcept
{
    noiseHighPass.clear();
    noiseLowPass.clear();
    tonePhase = 0.0;
    triggerEnvelope = 0.0f;
    burstLevel = 0.0f;
    textureAmount = 0.0f;
    squelchAmount = 0.0f;
    holdCounter = 0;
    gateOpenedFlag = 0;
    lastTransmitting = 0;
    noise.seed (noiseSeed);
}

void RadioFinish::process (float& left, float& right, float trigger, const ui::State& state) noexcept
{
    const float textureTarget = state[ui::radioTexture] / 100.0f;
    const float squelchTarget = state[ui::radioSquelch] / 100.0f;

    // Both amounts glide toward their controls, one-pole, about 10 ms.
    textureAmount += (textureTarget - textureAmount) * glide;
    squelchAmount += (squelchTarget - squelchAmount) * glide;

    // A bad trigger sample must not stick in the envelope.
    const float level = std::abs (sanitise (trigger));
    triggerEnvelope += (level - triggerEnvelope) * (level > triggerEnvelope ? attack : release);

    const float db = state[ui::radioThreshold];
    if (! thresholdKnown || db != thresholdDb)
    {
        thresholdDb = db;
        // dB are converted to gain only when the threshold changes.
        thresholdGain = std::pow (10.0f, db / 20.0f);
        thresholdKnown = true;
    }

    // 1.41254 ≈ +3 dB and 0.7071 ≈ -3 dB; between the two the hold is neither refreshed nor
    // counted down.
    if (triggerEnvelope > thresholdGain * 1.41254f)
    {
        holdCounter = holdLength;
        // This flag stays set until reset, so transmitting needs the gate to have opened once.
        gateOpenedFlag = 1;
    }
    else if (triggerEnvelope < thresholdGain * 0.7071f && holdCounter > 0)
    {
        --holdCounter;
    }

    const std::uint8_t transmitting = gateOpenedFlag != 0 && holdCounter > 0 ? 1 : 0;
    if (transmitting != lastTransmitting)
    {
        lastTransmitting = transmitting;
        // An opening burst starts at 1.0, a closing one at 0.72, and both decay with an 18 ms time
        // constant.
        burstLevel = transmitting != 0 ? 1.0f : 0.72f;
    }
    burstLevel *= burstDecay;
    if (burstLevel < 1.0e-20f)
        burstLevel = 0.0f;

    if (triggerEnvelope < 1.0e-20f)
        triggerEnvelope = 0.0f;
    if (textureAmount < 1.0e-6f && textureTarget == 0.0f)
        textureAmount = 0.0f;
    if (squelchAmount < 1.0e-6f && squelchTarget == 0.0f)
        squelchAmount = 0.0f;

    const double filtered = sanitise (noiseHighPass.step (noise.draw()));
    const float n = static_cast<float> (sanitise (noiseLowPass.step (filtered)));

    tonePhase += toneIncrement;
    // Subtracting the floor wraps the phase even after a step of more than one cycle.
    if (tonePhase >= 1.0)
        tonePhase -= std::floor (tonePhase);

    // The dry signal is lowered by up to 10% in proportion to texture and the noise's magnitude.
    const float k = 1.0f - 0.1f * textureAmount * std::abs (n);
    const float add = n * triggerEnvelope * textureAmount * 0.45f;
    const float burstGain = squelchAmount * burstLevel;
    float burst = 0.0f;
    if (burstGain != 0.0f)
    {
        // The tone is only worth its sine while a burst sounds; the phase runs on regardless.
        const auto tone = static_cast<float> (std::sin (2.0 * std::numbers::pi * tonePhase));
        burst = burstGain * (0.12f * tone + n) * 0.075f;
    }

    // Guarded like every module boundary, so a bad input sample stays one sample.
    left = sanitise (left) * k + add + burst;
    right = sanitise (right) * k + add + burst;
}
} // namespace talvery::dsp
