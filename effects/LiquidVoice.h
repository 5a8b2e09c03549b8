#pragma once

#include "core/State.h"
#include "engine/Biquad.h"
#include "engine/DelayLine.h"

#include <array>
#include <cstdint>

namespace talvery::dsp
{
// "LIQUID VOICE / METALLIC DESCENT": a late granular, pitch-shifted layer of
// the voice through a short metallic comb, low-passed and fed back into its
// grain rings, mixed in by `liquid.blend`. With descent motion the shift grows
// with a gate that opens over a phrase and closes in a pause.
//
// The grain rings keep filling while the effect is off and faded, so it
// starts with history; the output is then untouched. Nothing here allocates
// outside `prepare`.
class LiquidVoice
{
public:
    LiquidVoice() noexcept = default;

    // Sizes and clears the rings and designs the output low-passes.
    void prepare (double sampleRate);

    // One stereo sample in place, controls read from the state.
    void tick (float& left, float& right, const ui::State& state) noexcept;

    // `count` samples in place, each what `tick` gives, for a state that
    // stays put over them.
    void process (float* left, float* right, std::int32_t count, const ui::State& state) noexcept;

    // The engine's reset: the state of a freshly prepared module (rings,
    // filters and feedback cleared, mix, gate and envelope 0, phases, ratio
    // and grain length as prepared).
    void reset() noexcept;

    // Members, in order.
    double sampleRate = 48000.0;
    double ratio = 1.0;                      // pitch ratio, refreshed every 32 ticks
    double grainLength = 0.18 * 48000.0;     // samples
    std::array<double, 2> phases { 0.0, 0.17 }; // grain read phases, cycles
    std::array<DelayLine, 2> grainRings;
    std::array<DelayLine, 2> resonanceRings;
    std::array<Biquad, 2> lowPasses;
    std::array<float, 2> feedback {};
    float mixLevel = 0.0f;
    float descentGate = 0.0f;                // 0..1
    float envelope = 0.0f;
    std::int32_t tickCounter = 0;            // 0..31: the ratio is refreshed at 0

private:
    // One input pair into the envelope and the descent gate.
    void follow (const float (&in)[2], float& level, float& gate) const noexcept;
    // The pitch ratio and the phase steps from the gate and the state.
    void refreshRatio (const ui::State& state) noexcept;

    // Per-sample steps from the rate (set by prepare) and the two phase
    // increments from the ratio and grain length (set with them).
    float glideStep = 0.0f;                  // 1 / (0.02 rate)
    float gateRise = 0.0f;                   // 1 / (0.7 rate)
    float gateFall = 0.0f;                   // 1 / (0.2 rate)
    std::array<double, 2> phaseSteps {};     // (1 - ratio x detune) / grain length
};
} // namespace talvery::dsp
