#pragma once

#include "engine/DelayLine.h"

#include <array>
#include <cstdint>

namespace talvery::dsp
{
// Expressive synthetic breaks ridden with one knob: "System overload" rises
// up to 16 semitones, "Pitch dive" falls up to two octaves, "Ring break"
// ring-modulates; breakup adds sample-and-hold, bit reduction and a closing
// low-pass. At amount 0 the effect is transparent.
//
// The owner sets `sampleRate`, sizes both `lines` to trunc(0.12 x rate) + 4
// samples and calls `reset()` when it prepares; `reset()` again whenever it
// resets. The amount and the mode weights are the only glides, so turning the
// effect on, off or to another mode never clicks. Nothing here allocates.
class VoicePerformance
{
public:
    VoicePerformance() noexcept = default;

    // One stereo sample in place. amountPercent and breakupPercent 0..100;
    // mode 0 overload, 1 dive, 2 ring break.
    void tick (float& left, float& right, bool enabled, float amountPercent, int mode, float breakupPercent) noexcept;

    // `count` samples in place, each what `tick` gives with these controls.
    void process (float* left, float* right, std::int32_t count, bool enabled, float amountPercent, int mode,
                  float breakupPercent) noexcept;

    // Rings zeroed, phases, amount, held values and the hold counter 0, mode
    // weights {1, 0, 0}: the effect fades in again from 0 and slides from mode 0.
    void reset() noexcept;

    // Members, in order.
    std::array<DelayLine, 2> lines;          // left, right
    std::array<float, 3> modeWeights { 1.0f, 0.0f, 0.0f };
    double sampleRate = 48000.0;
    double grainPhase = 0.0;                 // 0..1
    double lfoPhase = 0.0;                   // 0..1
    float amount = 0.0f;                     // 0..1, glided
    std::array<float, 2> held {};            // the quantised value of the current hold
    std::array<float, 2> smoothed {};        // the held value low-passed
    double holdCounter = 0.0;                // samples left of the current hold

private:
    // Values derived from the rate, the shift and the breakup, recomputed
    // only when what they derive from moves.
    double stepRate = 0.0;                   // the rate the three below were computed for
    float glideStep = 0.0f;                  // 1 / (0.01 rate)
    double inverseRate = 0.0;
    double window = 0.0;                     // 0.065 rate samples
    double ratioSemitones = 0.0;             // the shift `ratio` was computed for
    double ratio = 1.0;
    float lawBreakup = -1.0f;                // the breakup `levels` and `corner` were computed for
    float levels = 16384.0f;                 // 2^(14 - 10 b)
    float corner = 0.0f;                     // 1 - exp(-2 pi (8000 - 5000 b) / rate)
};
} // namespace talvery::dsp
