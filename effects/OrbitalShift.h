#pragma once

#include "engine/Biquad.h"
#include "engine/DelayLine.h"

#include <array>
#include <cstdint>

namespace talvery::dsp
{
struct OrbitalShiftParameters
{
    bool enabled = false;
    float shiftHz = 0.0f;
    float delayMs = 0.0f;
    float feedbackPercent = 0.0f;
    float mixPercent = 0.0f;
    float spreadPercent = 0.0f; // sideband spread
};

// "Orbital Shift": a single-sideband frequency shifter (every partial moves by
// the same number of hertz) inside a delayed, saturated, low-passed feedback
// loop; the right side's shift is spread against the left.
//
// The shifted copy lags the loop input by exactly the current delay: the
// ring read stands 126 samples short of it and the 255-tap Hilbert pair adds
// its 127. Stopped until the mix target rises above 0; the controls snap on
// the first tick after a stop and glide afterwards, and once the mix has
// faded to 0 everything returns to the stopped state. Nothing here allocates
// outside `prepare`.
class OrbitalShift
{
public:
    static constexpr int hilbertTaps = 255;
    static constexpr int hilbertDelay = 127;

    OrbitalShift() noexcept = default;

    // Stores the rate, sizes the rings, computes the Hilbert pair and stops.
    void prepare (double sampleRate);
    void tick (float& left, float& right, const OrbitalShiftParameters& parameters) noexcept;
    // Off, faded and cleared: every tick with these parameters leaves the pair and the state as they are.
    bool resting (const OrbitalShiftParameters& parameters) const noexcept;
    // Back to the stopped state.
    void reset() noexcept;

    // Members, in order.
    std::array<DelayLine, 2> rings;          // floor(0.55 x rate) + 259 samples each
    std::array<Biquad, 2> loopFilters;       // low-passes, Q 0.707
    // Both sides' Hilbert histories as one (left, right) pair per age, held
    // in double (the ring's floats convert exactly) so one vector step weighs
    // both. The newest pair sits at `historyIndex` and again 255 places on,
    // so the 255 newest read contiguously, age = offset.
    using Pair = double __attribute__ ((vector_size (16)));
    std::array<Pair, 2 * hilbertTaps> histories {};
    std::int32_t historyIndex = 0;
    std::array<double, hilbertTaps> hilbert {}; // by age; zero at every even distance from the centre
    std::array<double, 2> phases {};         // oscillator phases, cycles
    std::array<float, 2> feedback {};
    double sampleRate = 48000.0;
    double mix = 0.0;
    double currentShift = 70.0;              // Hz
    double currentDelay = 0.08 * 48000.0;    // samples
    double currentFeedback = 0.25;           // 0..0.8
    std::int32_t tickCounter = 0;            // 0..31: the loop filters are designed at 0
    bool started = false;

private:
    static double mixTarget (const OrbitalShiftParameters& parameters) noexcept;
};
} // namespace talvery::dsp
