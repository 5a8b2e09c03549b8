#pragma once

#include <array>

namespace talvery::dsp
{

// Keeps consonants crisp in the processed voice: while the dry input is rich
// in high frequencies (or unvoiced), the high band of the wet signal (above a
// one-pole split at 2.5 kHz) is scaled so that its power follows the dry
// input's high band, within 0.5..2 (+-6 dB).
//
// The blend follows the amount with a 5 ms envelope; once it has decayed to 0
// the wet signal passes bit-exact.
class ConsonantProtector
{
public:
    ConsonantProtector() noexcept = default;

    // Split and envelope coefficients for the rate; running state cleared.
    void prepare(double sampleRate) noexcept;
    // All running state 0, high-band gain 1; the coefficients stay.
    void reset() noexcept;

    // wet pair in place; dry pair read only; amount in percent; gate = the
    // voiced flag (when set, the protection follows the dry high-band share;
    // when clear it applies fully).
    void tick(float& wetLeft, float& wetRight, float dryLeft, float dryRight, float amountPercent,
              bool gate) noexcept;

    float blend() const noexcept { return blendValue; }
    float highBandGain() const noexcept { return highGain; }
    float splitCoefficient() const noexcept { return split; }
    float envelopeCoefficient() const noexcept { return envelopeStep; }

private:
    // The one-pole lows of dry left, dry right, wet left and wet right, and
    // the power envelopes of the dry signal, the dry high band and the wet
    // high band (the fourth lane unused, 0): each set steps side by side.
    std::array<float, 4> lows{};
    std::array<float, 4> envelopes{};
    float split = 0.2f;
    float envelopeStep = 0.004f;
    float blendValue = 0.0f;
    float highGain = 1.0f;
};

} // namespace talvery::dsp
