#pragma once

#include "core/State.h"
#include "engine/Biquad.h"

namespace talvery::dsp
{
// The radio band the cues can pass through: the communications voice's low
// cut, high cut and presence focus (a high-pass, a peaking section and a
// low-pass), faded in and out over 10 ms. Fully off and faded it returns its
// input untouched.
//
// Runs at 48 kHz until the owner sets `sampleRate`. Nothing here allocates.
class RadioCueFilter
{
public:
    RadioCueFilter() noexcept = default;

    // Redesigns the three sections from comms.lowcut, comms.highcut,
    // comms.focus and comms.presence when any of them changed since the last
    // configuration; otherwise does nothing.
    void configure (const ui::State& state) noexcept;

    // One sample: the input while disabled and faded, else the filtered
    // sample blended in by the on-amount.
    float tick (bool enabled, float input) noexcept;
    // The argument order is (enabled, input): a swapped call must not compile.
    float tick (float, bool) = delete;

    // Clears the section states; the designs stay.
    void clear() noexcept;
    // Forgets the last configuration (the next configure redesigns) and
    // turns the on-amount to 0.
    void forget() noexcept;

    Biquad highPass;
    Biquad lowPass;
    Biquad peak;
    float lastLowCut = -1.0f;
    float lastHighCut = -1.0f;
    float lastFocus = -1.0f;
    float lastPresence = -1.0f;
    double sampleRate = 48000.0;
    float onAmount = 0.0f;

private:
    double stepRate = 0.0;
    float onStep = 0.0f; // 1 / (0.01 rate)
};
} // namespace talvery::dsp
