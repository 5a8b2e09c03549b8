/*
 * Works one stereo sample at a time, and `setSampleRate` must run first because `tick` returns
 * untouched while the rings are unsized. `tick` glides the mix, writes the input into the capture
 * rings and follows the trigger's envelope. After a phrase and enough quiet, it copies the capture
 * ending at the phrase's last loud sample into `memory`. While that memory plays, two crossfaded
 * heads read it pitched and pan it on a slow orbit, added on top of the input.
 */
#include "effects/Aftervoice.h"

#include "engine/Glide.h"
#include "engine/Phase.h"
#include "engine/PortableMath.h"
#include "engine/SampleGuard.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvery::dsp
{
namespace
{
// A control as the memory uses it: non-finite takes the default (as the
// float control would hold it), then the range.
inline double control (float value, float fallback, double lowest, double highest) noexcept
{
    // A NaN or infinite control takes its default before clamping, so a NaN `mixPercent` acts as
    // 35.
    return std::clamp (static_cast<double> (std::isfinite (value) ? value : fallback), lowest, highest);
}

// Linear read between element floor(x) and the next, wrapping to 0; 0 <= x < n.
inline float memoryAt (const std::vector<float>& m, double x, std::uint64_t n) noexcept
{
    const auto i = static_cast<std::uint64_t> (x);
    // Reads in the last interval wrap to element 0: with n = 10 and x = 9.5, this gives half of
    // m[9] plus half of m[0].
    const auto next = i + 1 >= n ? 0 : i + 1;
    const float a = m[static_cast<std::size_t> (i)], b = m[static_cast<std::size_t> (next)];
    return a + (b - a) * static_cast<float> (x - static_cast<double> (i));
}

// Two heads half a memory apart under a raised-cosine crossfade, from head u.
inline float crossfadedRead (const std::vector<float>& m, double u, std::uint64_t n) noexcept
{
    const auto length = static_cast<double> (n);
    const double v = std::fmod (u + 0.5 * length, length);
    // w is 0 at u = 0 and 1 at u = n/2, so whichever head crosses the seam between the memory's
    // end and start is fully muted.
    const double w = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * u / length);
    return static_cast<float> (w * memoryAt (m, u, n) + (1.0 - w) * memoryAt (m, v, n));
}
} // namespace

void Aftervoice::setSampleRate (double rate)
{
    sampleRate = rate;
    // Holds the largest 400 ms window with room to spare; at 48 kHz this is 36000 + 4 = 36004
    // samples.
    ringLength = static_cast<std::uint64_t> (std::ceil (0.75 * rate)) + 4;
    for (auto* rings : { &capture, &memory })
        for (auto& ring : *rings)
            ring.assign (static_cast<std::size_t> (ringLength), 0.0f);
    clearState();
}

void Aftervoice::clearState() noexcept
{
    writeIndex = 0;
    fillCount = 0;
    memoryLength = 0;
    markIndex = 0;
    markFill = 0;
    mix = 0.0;
    envelope = 0.0;
    readPosition = 0.0;
    orbitPhase = 0.0;
    quietCount = 0;
    playbackCount = 0;
    fadeCount = 0;
    replayCount = 0;
    loud = false;
    armed = false;
    playing = false;
    active = false;
}

double Aftervoice::mixTarget (const AftervoiceParameters& p) noexcept
{
    return p.enabled ? control (p.mixPercent, 35.0f, 0.0, 100.0) / 100.0 : 0.0;
}

bool Aftervoice::resting (const AftervoiceParameters& p) const noexcept
{
    return mix == 0.0 && ! active && mixTarget (p) == 0.0;
}

void Aftervoice::tick (float& left, float& right, float trigger, const AftervoiceParameters& p) noexcept
{
    const double rate = sampleRate;
    const double target = mixTarget (p);
    mix = snapGlide (mix, target, 1.0 / (0.02 * rate), 1.0e-8);
    // Once both mix and target reach zero, the state is cleared a single time (guarded by
    // `active`), and every later tick returns with the pair unchanged.
    if (target == 0.0 && mix == 0.0)
    {
        if (active)
            clearState();
        return;
    }
    if (ringLength < 4 || capture[0].size() != ringLength)
        return; // never prepared

    active = true;
    left = sanitise (left);
    right = sanitise (right);
    capture[0][static_cast<std::size_t> (writeIndex)] = left;
    capture[1][static_cast<std::size_t> (writeIndex)] = right;
    if (++writeIndex == ringLength)
        writeIndex = 0;
    // Capped two below the ring length, so a copied window never reaches back into samples being
    // overwritten.
    fillCount = std::min (fillCount + 1, ringLength - 2);

    // The phrase detector: 2 ms attack, 25 ms release, with hysteresis.
    const double e = std::abs (sanitise (trigger));
    // One-pole follower whose time constant is rate × 0.002 samples rising and rate × 0.025
    // falling: 96 and 1200 samples at 48 kHz.
    envelope += (e - envelope) / (rate * (e > envelope ? 0.002 : 0.025));
    if (envelope < 1.0e-20)
        envelope = 0.0;
    const double threshold = control (p.thresholdDbfs, -55.0f, -80.0, -12.0);
    if (threshold != thresholdDb)
    {
        thresholdDb = threshold;
        thresholdLinear = std::pow (10.0, threshold / 20.0);
    }
    const double twentyMs = std::floor (0.02 * rate);
    // Hysteresis: the voice turns loud above 1.35 × threshold and stays loud until it drops below
    // 0.65 × threshold.
    if (envelope > thresholdLinear * (loud ? 0.65 : 1.35))
    {
        if (! loud && playing)
            fadeCount = static_cast<std::uint64_t> (twentyMs);
        loud = true;
        armed = true;
        quietCount = 0;
        // Updated on every loud sample, so the mark follows the phrase's last loud sample.
        markIndex = writeIndex;
        markFill = fillCount;
    }
    else
    {
        loud = false;
        ++quietCount;
        // Fires after floor(0.1 × rate) quiet samples (4800 at 48 kHz). `armed` is cleared whether
        // or not a memory starts, so each phrase gets one decision.
        if (p.enabled && armed && static_cast<double> (quietCount) >= std::floor (0.1 * rate))
        {
            const auto window = static_cast<std::uint64_t> (std::floor (rate * control (p.windowMs, 240.0f, 80.0, 400.0) / 1000.0));
            const auto n = std::min (markFill, window);
            if (static_cast<double> (n) >= twentyMs)
            {
                // The n samples that end at the mark, oldest first.
                const auto start = (markIndex + ringLength - n) % ringLength;
                const auto firstPart = std::min (n, ringLength - start);
                for (std::size_t c = 0; c < 2; ++c)
                {
                    const auto* from = capture[c].data();
                    auto* to = memory[c].data();
                    std::copy (from + start, from + start + firstPart, to);
                    std::copy (from, from + (n - firstPart), to + firstPart);
                }
                memoryLength = n;
                readPosition = 0.0;
                playbackCount = 0;
                fadeCount = 0;
                playing = true;
                ++replayCount;
            }
            armed = false;
        }
    }

    if (! playing || memoryLength < 4)
        return;

    const double decay = control (p.decaySeconds, 1.6f, 0.2, 5.0);
    const double lifetime = std::floor (rate * decay);
    const auto counter = static_cast<double> (playbackCount);
    const double t = counter / rate;
    // exp(−6.907755) is 1/1000, so the memory is 60 dB down at t = decay. It also rises linearly
    // over 15 ms and falls over the last 20 ms before `lifetime`.
    double g = mix * std::exp (-6.907755 * t / decay) * std::min (t / 0.015, 1.0)
             * std::min (std::max (lifetime - counter, 0.0) / (0.02 * rate), 1.0);
    if (fadeCount > 0)
        g *= std::min (static_cast<double> (fadeCount) / (0.02 * rate), 1.0);

    const double o = control (p.orbitPercent, 70.0f, 0.0, 100.0) / 100.0;
    const double s = std::sin (2.0 * std::numbers::pi * orbitPhase);
    const double pan = 0.5 + 0.45 * o * s;
    // At orbit 0 both gains are 1. At orbit 1 with s = 0, pan is 0.5, so each gain is √1 = 1.
    const double gainLeft = o * std::sqrt (2.0 * (1.0 - pan)) + (1.0 - o);
    const double gainRight = o * std::sqrt (2.0 * pan) + (1.0 - o);

    const auto n = static_cast<double> (memoryLength);
    const double u = std::fmod (readPosition, n);
    const float tapLeft = crossfadedRead (memory[0], u, memoryLength);
    // The right channel reads half a memory ahead of the left, so the two sides play different
    // parts.
    const float tapRight = crossfadedRead (memory[1], std::fmod (readPosition + 0.5 * n, n), memoryLength);
    left = sanitise (static_cast<float> (left + g * gainLeft * tapLeft));
    right = sanitise (static_cast<float> (right + g * gainRight * tapRight));

    const double pitch = control (p.pitchSemitones, 7.0f, -12.0, 12.0);
    if (pitch != ratioPitch)
    {
        ratioPitch = pitch;
        ratio = portableExp2 (pitch / 12.0);
    }
    // ratio is 2^(pitch/12), about 1.498 at 7 semitones. The orbit adds up to ±1.2 % of pitch
    // wobble, scaled by o.
    readPosition = std::fmod (readPosition + ratio * (1.0 + 0.012 * o * s), n);
    // The orbit cycles 0.6 times per second.
    orbitPhase = wrapCycle (orbitPhase + 0.6 / rate);

    ++playbackCount;
    // Playback ends when an interrupt fade runs out or when the decay's lifetime is reached,
    // whichever comes first.
    if (fadeCount > 0 && --fadeCount == 0)
        playing = false;
    if (static_cast<double> (playbackCount) >= lifetime)
        playing = false;
}
} // namespace talvery::dsp
