#pragma once

#include "core/State.h"
#include "engine/Biquad.h"
#include "engine/BiquadPair.h"

#include <array>
#include <cstdint>

namespace talvery::dsp
{
// The voice clean-up stage on one stereo pair: a three-band equaliser (low
// cut, presence, air), a stereo-linked hard-knee downward compressor and a
// split-band de-esser, each behind a switch that glides over 10 ms.
//
// The owner sets `sampleRate`, calls `reset()` when it prepares or resets,
// `configure` on every 64th sample (it never clears state) and `tick` once per
// sample. Nothing here allocates.
class VoicePolish
{
public:
    VoicePolish() noexcept = default;

    // Designs the eight sections and the release coefficient from the state.
    // A section whose design did not change keeps its coefficients and state.
    void configure (const ui::State& state) noexcept;

    // One stereo sample in place; the switches and the compressor and
    // de-esser controls are read from the state at every call.
    void tick (std::array<float, 2>& pair, const ui::State& state) noexcept;
    // `count` pairs in place, each what `tick` gives, for a state that stays
    // put over them. True when the run rested: every sample left as it came,
    // but guarded.
    bool process (float* left, float* right, std::int32_t count, const ui::State& state) noexcept;

    // Clears the section states, both envelopes and the three glides.
    void reset() noexcept;

    enum Section : std::size_t
    {
        lowCutLeft,
        lowCutRight,
        presenceLeft,
        presenceRight,
        airLeft,
        airRight,
        detectorLeft,
        detectorRight,
    };

    // Members, in order.
    double sampleRate = 48000.0;       // set by the owner before the first configure
    double releaseSampleRate = 0.0;    // the rate the release coefficient was computed for
    float compressorEnvelope = 0.0f;
    float deEsserEnvelope = 0.0f;
    float releaseCoefficient = 0.0f;
    float releaseTime = 0.0f;          // ms, the time the coefficient was computed for
    float equaliserGlide = 0.0f;
    float compressorGlide = 0.0f;
    float deEsserGlide = 0.0f;
    std::array<Biquad, 8> sections;    // the designs (their cache); the pairs below run them
    BiquadPair lowCut, presence, air, detector;

private:
    // Gain law caches, refreshed whenever the controls they derive from move,
    // so a control read at every tick still takes effect at that tick.
    void refreshCompressorLaw (float threshold, float ratio) noexcept;
    void refreshDeEsserLaw (float amount, float range) noexcept;

    double stepRate = 0.0;             // the rate the per-sample steps below were computed for
    float glideStep = 0.0f;            // 1 / (0.01 fs)
    float attackStep = 0.0f;           // 1 / (0.005 fs)
    float deEsserRise = 0.0f;          // 1 / (0.001 fs)
    float deEsserFall = 0.0f;          // 1 / (0.05 fs)

    float lawThreshold = 1.0f;         // threshold and ratio the compressor law was made for
    float lawRatio = 0.0f;
    float thresholdLinear = 1.0f;      // 10^(threshold / 20)
    float compressorExponent = 0.0f;   // -(1 - 1 / ratio)

    float lawAmount = -1.0f;           // amount and range the de-esser law was made for
    float lawRange = -1.0f;
    float fullReductionGain = 1.0f;    // 10^(-amount range / 100 / 20)
    float reductionLogGain = 0.0f;     // ln of fullReductionGain
};
} // namespace talvery::dsp
