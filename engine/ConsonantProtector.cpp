/*
 * Derives the 2.5 kHz split and 5 ms envelope coefficients from the sample rate, then clears the
 * running state.
 */
#include "engine/ConsonantProtector.h"

#include <cmath>
#include <numbers>

namespace talvery::dsp
{
void ConsonantProtector::prepare(double sampleRate) noexcept
{
    split = static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * 2500.0 / sampleRate));
    // At 48000 Hz the envelope step is 1/240.
    envelopeStep = static_cast<float>(1.0 / (0.005 * sampleRate));
    reset();
}

void ConsonantProtector::reset() noexcept { state = Running{}; }

} // namespace talvery::dsp
