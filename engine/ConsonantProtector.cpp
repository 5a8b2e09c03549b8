#include "engine/ConsonantProtector.h"
#include "engine/SampleGuard.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvery::dsp
{
namespace
{
} // namespace

void ConsonantProtector::prepare(double sampleRate) noexcept
{
    split = static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * 2500.0 / sampleRate));
    envelopeStep = static_cast<float>(1.0 / (0.005 * sampleRate));
    reset();
}

void ConsonantProtector::reset() noexcept
{
    dryLow[0] = dryLow[1] = 0.0f;
    wetLow[0] = wetLow[1] = 0.0f;
    dryFull = 0.0f;
    dryHigh = 0.0f;
    blendValue = 0.0f;
    wetHigh = 0.0f;
    highGain = 1.0f;
}

void ConsonantProtector::tick(float& wetLeft, float& wetRight, float dryLeft, float dryRight, float amountPercent,
                              bool gate) noexcept
{
    float* wet[2] = {&wetLeft, &wetRight};
    const float dry[2] = {dryLeft, dryRight};
    float full = 0.0f, dryHighPower = 0.0f, wetHighPower = 0.0f;
    for (int c = 0; c < 2; ++c)
    {
        dryLow[c] = flushTiny(dryLow[c] + (dry[c] - dryLow[c]) * split);
        wetLow[c] = flushTiny(wetLow[c] + (*wet[c] - wetLow[c]) * split);
        const float dh = dry[c] - dryLow[c];
        const float wh = *wet[c] - wetLow[c];
        full += dry[c] * dry[c];
        dryHighPower += dh * dh;
        wetHighPower += wh * wh;
    }
    dryFull = flushTiny(dryFull + (0.5f * full - dryFull) * envelopeStep);
    dryHigh = flushTiny(dryHigh + (0.5f * dryHighPower - dryHigh) * envelopeStep);
    wetHigh = flushTiny(wetHigh + (0.5f * wetHighPower - wetHigh) * envelopeStep);

    // Unvoiced input is protected fully; voiced input by its high-band share
    // (nothing at 12 % or less, fully at 50 % or more).
    float share = 1.0f;
    if (gate)
        share = std::clamp((dryHigh / std::max(dryFull, 1.0e-12f) - 0.12f) / 0.38f, 0.0f, 1.0f);

    blendValue += (amountPercent * share * 0.01f - blendValue) * envelopeStep;
    if (blendValue < 1.0e-6f)
        blendValue = 0.0f;

    const float target = (dryHigh > 1.0e-12f && wetHigh > 1.0e-12f)
                             ? std::clamp(std::sqrt(dryHigh / wetHigh), 0.5f, 2.0f)
                             : 1.0f;
    highGain += (target - highGain) * (envelopeStep * 0.25f);

    // With no blend the wet signal passes untouched (bit-exact).
    if (blendValue == 0.0f)
        return;
    const float scale = (highGain - 1.0f) * blendValue;
    for (int c = 0; c < 2; ++c)
        *wet[c] = *wet[c] + (*wet[c] - wetLow[c]) * scale;
}

} // namespace talvery::dsp
