#include "engine/ConsonantProtector.h"
#include "engine/SampleGuard.h"
#include "engine/VoiceMixLanes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvery::dsp
{
void ConsonantProtector::prepare(double sampleRate) noexcept
{
    split = static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * 2500.0 / sampleRate));
    envelopeStep = static_cast<float>(1.0 / (0.005 * sampleRate));
    reset();
}

void ConsonantProtector::reset() noexcept
{
    lows = {};
    envelopes = {};
    blendValue = 0.0f;
    highGain = 1.0f;
}

void ConsonantProtector::tick(float& wetLeft, float& wetRight, float dryLeft, float dryRight, float amountPercent,
                              bool gate) noexcept
{
    // Each lane steps as its own one-pole would, and the sums run left then
    // right from 0, so every value is what channel by channel gives.
    const FourLanes in{dryLeft, dryRight, wetLeft, wetRight};
    FourLanes low = loadLanes(lows.data());
    low = flushedLanes(low + (in - low) * split);
    storeLanes(lows.data(), low);
    const FourLanes high = in - low;
    const FourLanes inSquares = in * in;
    const FourLanes highSquares = high * high;
    float full = 0.0f, dryHighPower = 0.0f, wetHighPower = 0.0f;
    full += inSquares[0];
    full += inSquares[1];
    dryHighPower += highSquares[0];
    dryHighPower += highSquares[1];
    wetHighPower += highSquares[2];
    wetHighPower += highSquares[3];
    FourLanes envelope = loadLanes(envelopes.data());
    const FourLanes power{full, dryHighPower, wetHighPower, 0.0f};
    envelope = flushedLanes(envelope + (0.5f * power - envelope) * envelopeStep);
    storeLanes(envelopes.data(), envelope);
    const float dryFull = envelope[0], dryHigh = envelope[1], wetHigh = envelope[2];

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
    wetLeft = wetLeft + (wetLeft - low[2]) * scale;
    wetRight = wetRight + (wetRight - low[3]) * scale;
}

} // namespace talvery::dsp
