#pragma once

#include "core/State.h"
#include "engine/Biquad.h"

#include <array>
#include <cmath>

namespace talvery::dsp
{
// Radio and intercom voice: a band-limited, presence-boosted, compressed and
// softly overdriven copy of the pair, blended against the dry voice.
//
// The engine sets `sampleRate` and calls reset() when it prepares and resets,
// configure() every 32 samples and tick() once per sample. While the target
// and the blend are both 0 the module costs one comparison per call and
// leaves the audio untouched; designs and gains then keep their old values.
class Comms
{
public:
    Comms() noexcept = default;

    void configure (const ui::State& state) noexcept;
    void tick (float& left, float& right) noexcept
    {
        if (resting())
            return;
        process (left, right);
    }
    // Off and faded: every tick leaves the pair and the state as they are.
    bool resting() const noexcept { return currentBlend == 0.0f && targetBlend == 0.0f; }
    // Clears filter states, saturator memories, envelope and the current
    // blend; designs, gains and the target blend stay.
    void reset() noexcept;

    // The saturator u / sqrt(1 + u^2) in its first-order antiderivative form:
    // (previous u + u) / (previous root + root). It needs no division by the
    // input step, so equal inputs are exact. Updates the two memories.
    static double saturate (double u, double& previousInput, double& previousRoot) noexcept
    {
        const double root = std::sqrt (1.0 + u * u);
        const double y = (previousInput + u) / (previousRoot + root);
        previousInput = u;
        previousRoot = root;
        return y;
    }

    // Read-outs of the running state.
    float blend() const noexcept { return currentBlend; }
    float target() const noexcept { return targetBlend; }
    float envelope() const noexcept { return compressorEnvelope; }
    float gain() const noexcept { return lastGain; }
    float releaseCoefficient() const noexcept { return release; }

    double sampleRate = 48000.0;

private:
    struct Side
    {
        Biquad highPass, presence, lowPass, postLowPass;
        double previousInput = 0.0;
        double previousRoot = 1.0;
    };

    void process (float& left, float& right) noexcept;
    void clearRunningState() noexcept;

    std::array<Side, 2> sides {};
    float compressorEnvelope = 0.0f;
    float currentBlend = 0.0f;
    float targetBlend = 0.0f;
    float driveGain = 1.0f;
    float outputGain = 1.0f;
    float threshold = 1.0f;
    float exponent = 0.0f;
    float attack = 1.0f;
    float release = 1.0f;
    float glide = 1.0f / 480.0f;
    float lastGain = 1.0f;
};
} // namespace talvery::dsp
