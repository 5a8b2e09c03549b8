#include "effects/SpeechVocoder.h"

#include "engine/SampleGuard.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvery::dsp
{
namespace
{
// Envelope coefficient of a one-pole follower with the given time constant.
float followerCoefficient (double rate, float ms) noexcept
{
    return static_cast<float> (1.0 - std::exp (-1.0 / (rate * static_cast<double> (ms) * 0.001)));
}

// Tilt factor of the floor: 0.65 x 10^(-18 / 20).
constexpr double tiltFloorFactor = 0.08183015;
} // namespace

void SpeechVocoder::prepare (double sampleRate) noexcept
{
    rate = sampleRate;
    count = 0;
    attackMs = 0.0f;
    releaseMs = 0.0f;
    clear();
}

void SpeechVocoder::clear() noexcept
{
    for (auto& p : pairs)
    {
        p.modulator1.clear();
        p.modulator2.clear();
        p.carrier1.clear();
        p.carrier2.clear();
        p.envelope[0] = p.envelope[1] = 0.0f;
    }
}

void SpeechVocoder::configure (int bands, float attack, float release, float bandwidthPercent, float lowHz,
                               float highHz, float tiltDbPerOctave) noexcept
{
    const int newCount = std::clamp (bands, minBands, maxBands);

    // Whole-number low and high (tilt to 0.1 dB) so that control jitter below
    // half a step never redesigns the bank. Non-finite values fall to the
    // floors (low 60 Hz, bandwidth 30 %, tilt 0).
    const double givenLow = lowHz;
    const double newLow = ! (givenLow >= 60.0) ? 60.0 : std::round (std::fmin (givenLow, 0.08 * rate));
    const double givenHigh = highHz;
    const double newHigh = std::round (2.0 * newLow > givenHigh ? 2.0 * newLow : std::fmin (givenHigh, 0.42 * rate));
    const double givenPercent = bandwidthPercent;
    const double newBandwidth = (! (givenPercent >= 30.0) ? 30.0 : std::round (std::fmin (givenPercent, 180.0))) / 100.0;
    const double givenTilt = std::isfinite (tiltDbPerOctave) ? static_cast<double> (tiltDbPerOctave) : 0.0;
    const double newTilt = std::round (givenTilt * 10.0) / 10.0;

    if (newCount != count || newLow != low || newHigh != high || newBandwidth != bandwidth || newTilt != tilt)
    {
        // Channels that were idle hold whatever they had when they last ran;
        // they start from silence when they come back into use.
        for (int k = count; k < newCount; ++k)
        {
            auto& p = pairs[static_cast<std::size_t> (k / 2)];
            const int lane = k % 2;
            p.modulator1.clearLane (lane);
            p.modulator2.clearLane (lane);
            p.carrier1.clearLane (lane);
            p.carrier2.clearLane (lane);
            p.envelope[lane] = 0.0f;
        }
        count = newCount;
        low = newLow;
        high = newHigh;
        bandwidth = newBandwidth;
        tilt = newTilt;
        design();
    }

    const float newAttack = ! (attack >= 0.1f) ? 0.1f : attack;
    if (newAttack != attackMs)
    {
        attackMs = newAttack;
        attackCoeff = followerCoefficient (rate, newAttack);
    }
    const float newRelease = ! (release >= 0.5f) ? 0.5f : release;
    if (newRelease != releaseMs)
    {
        releaseMs = newRelease;
        releaseCoeff = followerCoefficient (rate, newRelease);
    }
}

void SpeechVocoder::design() noexcept
{
    ++designs;
    const double ratio = std::pow (high / low, 1.0 / static_cast<double> (count - 1));
    const double sr = std::sqrt (ratio);
    q = 1.0 / (bandwidth * (sr - 1.0 / sr));
    q = std::fmin (q, count > 64 ? 80.0 : 40.0);
    if (q < 0.5)
        q = 0.5;

    const double widthNorm = std::sqrt (bandwidth);
    for (int k = 0; k < count; ++k)
    {
        const double fc = low * std::pow (ratio, static_cast<double> (k));
        const double w = 2.0 * std::numbers::pi * fc / rate;
        const double alpha = std::sin (w) / (2.0 * q);
        const double b0 = alpha / (1.0 + alpha);
        const double a1 = -2.0 * std::cos (w) / (1.0 + alpha);
        const double a2 = (1.0 - alpha) / (1.0 + alpha);

        auto& p = pairs[static_cast<std::size_t> (k / 2)];
        const int lane = k % 2;
        for (auto* section : { &p.modulator1, &p.modulator2, &p.carrier1, &p.carrier2 })
            section->setLane (lane, b0, 0.0, -b0, a1, a2);

        // Narrow bands pass less power: the gain restores it, then tilts
        // around 1 kHz, at most +18 dB and never below the -18 dB factor.
        const double t = std::fmin (tilt * std::log2 (fc / 1000.0), 18.0);
        const double factor = t < -18.0 ? tiltFloorFactor : 0.65 * std::pow (10.0, t / 20.0);
        p.gain[lane] = static_cast<float> (factor / (widthNorm * std::sqrt (std::fmax (b0 / 6.0, 1.0e-8))));
    }
}

inline float SpeechVocoder::follow (float& envelope, float band) const noexcept
{
    const float power = band * band;
    envelope += (power > envelope ? attackCoeff : releaseCoeff) * (power - envelope);
    if (envelope < 1.0e-20f)
        envelope = 0.0f;
    return std::sqrt (envelope);
}

float SpeechVocoder::tick (float modulator, float carrier) noexcept
{
    if (count == 0)
        return 0.0f;

    // Guarded once here: a non-finite input would otherwise stay in every
    // section's state for good.
    const float u = sanitise (modulator);
    const float c = sanitise (carrier);

    float sum = 0.0f;
    const int fullPairs = count / 2;
    for (int i = 0; i < fullPairs; ++i)
    {
        auto& p = pairs[static_cast<std::size_t> (i)];
        const auto m1 = p.modulator1.tick (u, u);
        const auto m = p.modulator2.tick (m1[0], m1[1]);
        const auto c1 = p.carrier1.tick (c, c);
        const auto cb = p.carrier2.tick (c1[0], c1[1]);
        sum += cb[0] * follow (p.envelope[0], m[0]) * p.gain[0];
        sum += cb[1] * follow (p.envelope[1], m[1]) * p.gain[1];
    }
    if ((count & 1) != 0)
    {
        auto& p = pairs[static_cast<std::size_t> (fullPairs)];
        const float m = p.modulator2.tickFirst (p.modulator1.tickFirst (u));
        const float cb = p.carrier2.tickFirst (p.carrier1.tickFirst (c));
        sum += cb * follow (p.envelope[0], m) * p.gain[0];
    }
    return sanitise (sum);
}
} // namespace talvery::dsp
