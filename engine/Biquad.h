#pragma once

#include <cmath>
#include <numbers>
#include <cstdint>

namespace talvery::dsp
{

// One second-order filter section: RBJ audio-EQ-cookbook coefficients
// normalised by a0, run in transposed direct form II in double precision.
//
// The section remembers the design it was computed for. Designing again with
// the same five values is free and keeps everything; any change recomputes the
// coefficients and leaves the running state alone, so a filter can be
// re-designed every control period (or every sample) without clicks or cost.
//
// A fresh section is the identity (b0 = 1, everything else 0) with the design
// type -1, "never designed", so that the first design always computes.
struct Biquad
{
    enum Type : std::int32_t
    {
        notDesigned = -1,
        lowPass = 0,
        highPass = 1,
        bandPass = 2, // constant 0 dB peak gain
        peaking = 3,
    };

    // Coefficients, normalised by a0.
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;

    // Transposed direct form II state.
    double z1 = 0.0;
    double z2 = 0.0;

    // The design the coefficients were computed for.
    std::int32_t type = notDesigned;
    double sampleRate = 0.0;
    double frequency = 0.0;
    double q = 0.0;
    double gainDb = 0.0;

    // Exact cookbook design at the given frequency and Q (no limits applied):
    // w = 2 pi f / rate, alpha = sin w / (2 Q), A = 10^(gain / 40).
    // Returns true when the coefficients were recomputed. An unknown type
    // designs the identity.
    bool design(int newType, double rate, double newFrequency, double newQ, double newGainDb) noexcept
    {
        if (sameDesign(newType, rate, newFrequency, newQ, newGainDb))
            return false;
        storeDesign(newType, rate, newFrequency, newQ, newGainDb);
        const double w = 2.0 * std::numbers::pi * newFrequency / rate;
        computeCoefficients(newType, w, std::sin(w) / (2.0 * newQ), newGainDb);
        return true;
    }

    // The guarded design the effect modules use: frequencies below 10 Hz design
    // at 10 Hz, frequencies above 0.44 x rate at 0.44 x rate, and a Q below 0.2
    // at 0.2. The requested values are what the design cache remembers.
    bool designLimited(int newType, double rate, double newFrequency, double newQ, double newGainDb) noexcept
    {
        if (sameDesign(newType, rate, newFrequency, newQ, newGainDb))
            return false;
        storeDesign(newType, rate, newFrequency, newQ, newGainDb);
        const double f = newFrequency < 10.0 ? 10.0 : std::fmin(newFrequency, 0.44 * rate);
        const double twoQ = newQ < 0.2 ? 0.4 : 2.0 * newQ;
        const double w = 2.0 * std::numbers::pi * f / rate;
        computeCoefficients(newType, w, std::sin(w) / twoQ, newGainDb);
        return true;
    }

    // One sample through the section. A state that decays below 1e-25 becomes
    // exactly 0 so a silent tail never lingers as denormals.
    double step(double x) noexcept
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        if (std::fabs(z1) < 1.0e-25)
            z1 = 0.0;
        if (std::fabs(z2) < 1.0e-25)
            z2 = 0.0;
        return y;
    }

    // Clears the running state, keeps the design.
    void clear() noexcept
    {
        z1 = 0.0;
        z2 = 0.0;
    }

    // Back to a fresh section: identity, never designed, state cleared.
    void makeIdentity() noexcept { *this = Biquad{}; }

    bool sameDesign(int newType, double rate, double newFrequency, double newQ, double newGainDb) const noexcept
    {
        return type == newType && sampleRate == rate && frequency == newFrequency && q == newQ && gainDb == newGainDb;
    }

private:
    void storeDesign(int newType, double rate, double newFrequency, double newQ, double newGainDb) noexcept
    {
        type = static_cast<std::int32_t>(newType);
        sampleRate = rate;
        frequency = newFrequency;
        q = newQ;
        gainDb = newGainDb;
    }

    void computeCoefficients(int newType, double w, double alpha, double newGainDb) noexcept
    {
        const double c = std::cos(w);
        double nb0 = 1.0, nb1 = 0.0, nb2 = 0.0, na0 = 1.0, na1 = 0.0, na2 = 0.0;
        switch (newType)
        {
            case lowPass:
                nb0 = (1.0 - c) / 2.0;
                nb1 = 1.0 - c;
                nb2 = nb0;
                na0 = 1.0 + alpha;
                na1 = -2.0 * c;
                na2 = 1.0 - alpha;
                break;
            case highPass:
                nb0 = (1.0 + c) / 2.0;
                nb1 = -(1.0 + c);
                nb2 = nb0;
                na0 = 1.0 + alpha;
                na1 = -2.0 * c;
                na2 = 1.0 - alpha;
                break;
            case bandPass:
                nb0 = alpha;
                nb1 = 0.0;
                nb2 = -alpha;
                na0 = 1.0 + alpha;
                na1 = -2.0 * c;
                na2 = 1.0 - alpha;
                break;
            case peaking:
            {
                const double a = std::pow(10.0, newGainDb / 40.0);
                nb0 = 1.0 + alpha * a;
                nb1 = -2.0 * c;
                nb2 = 1.0 - alpha * a;
                na0 = 1.0 + alpha / a;
                na1 = -2.0 * c;
                na2 = 1.0 - alpha / a;
                break;
            }
            default:
                break;
        }
        b0 = nb0 / na0;
        b1 = nb1 / na0;
        b2 = nb2 / na0;
        a1 = na1 / na0;
        a2 = na2 / na0;
    }
};

} // namespace talvery::dsp
