/*
 * Builds the vocoder's replacement carrier. It has band-limited oscillators, a tone-burst carrier
 * and the CarrierDesigner mixer, plus a noise excitation driven by consonants.
 * CarrierDesigner::tick glides five style weights, mixes drone voices built from two oscillator
 * phases, filtered noise and a flanger ring, then crossfades toward nine PulseFormantCarrier
 * instances. Slots 0 to 7 carry chord notes and slot 8 carries the followed pitch. prepare must
 * run before tick, because it sizes the ring and designs the filters before reset.
 * ArticulatedExcitation follows the modulator's full and high-band power to blend noise into the
 * carrier at constant power.
 */
#include "effects/CarrierDesigner.h"

#include "core/ControlRegistry.h"
#include "engine/Glide.h"
#include "engine/MidiControl.h"
#include "engine/PortableMath.h"
#include "engine/SampleGuard.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace talvery::dsp
{
namespace
{
constexpr double twoPi = 2.0 * std::numbers::pi;

// The polynomial band-limited step residual around a discontinuity at phase 0.
inline double blep (double x, double d) noexcept
{
    // Just after the jump, t runs 0 to 1 and the residual rises from -1 to 0; at x = d/2 it is 1 -
    // 0.25 - 1 = -0.25. With d = 0 neither branch fires, so there is no division by zero.
    if (x < d)
    {
        const double t = x / d;
        return 2.0 * t - t * t - 1.0;
    }
    // Just before the wrap, t runs from -1 to 0 and (t + 1)² climbs from 0 to 1. The two regions
    // stay apart while d < 0.5.
    if (x > 1.0 - d)
    {
        const double t = (x - 1.0) / d;
        return t * t + 2.0 * t + 1.0;
    }
    return 0.0;
}

// The naive ramp jumps from +1 to -1 at phase 0. At p = 0 the result is -1 - (-1) = 0, the
// midpoint of the jump.
inline double saw (double p, double d) noexcept { return (2.0 * p - 1.0) - blep (p, d); }

inline double square (double p, double d) noexcept
{
    // q is the phase shifted by half a cycle, so the falling edge at p = 0.5 gets its own residual
    // of opposite sign.
    double q = p + 0.5;
    if (q >= 1.0)
        q -= 1.0;
    return (p < 0.5 ? 1.0 : -1.0) + blep (p, d) - blep (q, d);
}

// Followers decaying toward 0 stop there instead of sinking into denormals.
inline double flushed (double x) noexcept { return std::abs (x) < 1.0e-30 ? 0.0 : x; }

inline double wrap (double phase) noexcept { return phase >= 1.0 ? phase - std::floor (phase) : phase; }
} // namespace

float oscillator (double p, double d, int wave) noexcept
{
    if (wave == 2)
    {
        double sum = 0.0;
        // k·d is the harmonic's frequency as a fraction of the rate. At d = 0.1 only k = 1 and 3
        // pass, since 5 × 0.1 = 0.5. At d ≥ 0.45 the loop is empty and the output is 0.
        for (int k = 1; k <= 31 && static_cast<double> (k) * d < 0.45; k += 2)
        {
            const double term = std::sin (twoPi * k * p) / static_cast<double> (k * k);
            sum += (k & 2) == 0 ? term : -term; // + for 1, 5, 9, ...; - for 3, 7, 11, ...
        }
        // 8/π² scales the odd-harmonic series so the triangle peaks at ±1.
        return static_cast<float> (sum * 8.0 / (std::numbers::pi * std::numbers::pi));
    }
    if (wave == 1)
        return static_cast<float> (square (p, d));
    return static_cast<float> (saw (p, d));
}

// ---------------------------------------------------------------------------

void PulseFormantCarrier::prepare (double sampleRate) noexcept
{
    rate = sampleRate;
    dcBlocker.makeIdentity();
    // The VOSIM pulses are sin², never negative, so this high-pass removes their offset.
    dcBlocker.designLimited (Biquad::highPass, rate, 25.0, 0.707, 0.0);
    reset();
}

void PulseFormantCarrier::reset() noexcept
{
    phase = 0.0;
    glidedFormant = 1200.0;
    pulsarBlend = 0.0;
    glidedPitch = 110.0;
    periodRatio = 1.0;
    periodGain = 1.0;
    burstCycles = 1;
    initialised = false;
    newPeriod = true;
    dcBlocker.clear();
}

float PulseFormantCarrier::tick (double f, double formant, int model) noexcept
{
    if (! std::isfinite (f))
        f = 110.0;
    // At 48 kHz the ceiling is 1800 Hz; at 8 kHz it is 0.15 × 8000 = 1200 Hz.
    f = std::clamp (f, 35.0, std::min (0.15 * rate, 1800.0));
    if (! std::isfinite (formant))
        formant = 1200.0;
    formant = std::clamp (formant, 200.0, std::min (0.18 * rate, 6000.0));

    // The first tick jumps straight to its targets instead of sweeping up from the 110 Hz and 1200
    // Hz defaults.
    if (! initialised)
    {
        glidedPitch = f;
        glidedFormant = formant;
        initialised = true;
    }
    if (newPeriod)
    {
        // The layout changes only at a period start, so a burst never reshapes mid-period.
        // Example: pitch 200, formant 700 gives ratio 3.5, 3 cycles and gain √(3.5/3) ≈ 1.08. A
        // formant below the pitch gives ratio 1.
        periodRatio = std::max (glidedPitch, glidedFormant) / glidedPitch;
        burstCycles = static_cast<std::int32_t> (std::clamp (std::floor (periodRatio), 1.0, 3.0));
        periodGain = std::min (std::sqrt (periodRatio / burstCycles), 3.0);
        newPeriod = false;
    }

    // x counts formant cycles within the period; the rest of the period after burstCycles is
    // silent. whole stays within 0 to 2 because x < burstCycles ≤ 3.
    const double x = phase * periodRatio;
    double vosim = 0.0, pulsar = 0.0;
    if (x < burstCycles)
    {
        static constexpr double decay[] = { 1.0, 0.58, 0.58 * 0.58 };
        const double whole = std::floor (x);
        const double s = std::sin (std::numbers::pi * (x - whole));
        vosim = decay[static_cast<int> (whole)] * s * s;
        // The pulsar window spans the whole burst, while each VOSIM pulse spans one formant cycle.
        const double w = std::sin (std::numbers::pi * x / burstCycles);
        pulsar = w * w * std::sin (twoPi * x);
    }

    // The pulsar blend follows the model over a one-pole of 10 ms in samples.
    pulsarBlend = flushed (pulsarBlend + ((model == 2 ? 1.0 : 0.0) - pulsarBlend) / (0.01 * rate));

    // The phase advances by the glided pitch, and the glides update afterwards, so the next sample
    // hears them.
    phase += glidedPitch / rate;
    if (phase >= 1.0)
    {
        phase -= std::floor (phase);
        newPeriod = true;
    }
    glidedPitch += (f - glidedPitch) / (0.012 * rate);
    glidedFormant += (formant - glidedFormant) / (0.015 * rate);

    return sanitise (static_cast<float> (dcBlocker.step ((vosim + (pulsar - vosim) * pulsarBlend) * periodGain)));
}

// ---------------------------------------------------------------------------

void CarrierDesigner::prepare (double sampleRate)
{
    rate = sampleRate;
    // The ring holds 25 ms, more than the flanger's 5.5 ms deepest read. Lengths below 5 become 4.
    const auto ringLength = static_cast<std::size_t> (std::floor (0.025 * rate));
    flanger.resize (ringLength < 5 ? 4 : ringLength);
    noiseHighPass.makeIdentity();
    noiseLowPass.makeIdentity();
    noiseHighPass.designLimited (Biquad::highPass, rate, 80.0, 0.707, 0.0);
    noiseLowPass.designLimited (Biquad::lowPass, rate, std::min (0.4 * rate, 11000.0), 0.707, 0.0);
    for (auto& p : pulses)
        p.prepare (rate);
    blendStep = static_cast<float> (1.0 / (0.015 * rate));
    styleStep = static_cast<float> (1.0 / (0.01 * rate));
    reset();
}

void CarrierDesigner::reset() noexcept
{
    flanger.clear();
    noiseHighPass.clear();
    noiseLowPass.clear();
    lfoPhase = mainPhase = secondPhase = 0.0;
    mainStep = secondStep = 0.0;
    counter = 0;
    noise.seed (Noise::defaultSeed);
    weights = { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    follow = 0.0f;
    pulseBlend = 0.0f;
    melody = 110.0;
    drone = 110.0;
    for (auto& p : pulses)
        p.reset();
    // The minimum int32 matches no real note, so every slot computes its ratio on first use.
    slotNotes.fill (std::numeric_limits<std::int32_t>::min());
    slotRatios.fill (1.0);
}

float CarrierDesigner::tick (float carrier, const ui::State& s, float melodyHz, const MidiChord* chord) noexcept
{
    using namespace ui;

    // 1. Only a plausible voice pitch is followed.
    if (std::isfinite (melodyHz) && melodyHz >= 35.0f && melodyHz <= 1800.0f)
        melody = melodyHz;

    // 2. Follow and pulse-model blends.
    const bool following = s[carrierFollowVoice] > 0.5f;
    follow += ((following ? 1.0f : 0.0f) - follow) * blendStep;
    // Snapping to exactly 0 lets the bypass test below become true.
    if (! following && follow < 1.0e-6f)
        follow = 0.0f;
    const int modelControl = static_cast<int> (s[carrierModel]);
    pulseBlend += ((modelControl >= 1 ? 1.0f : 0.0f) - pulseBlend) * blendStep;
    if (modelControl == 0 && pulseBlend < 1.0e-6f)
        pulseBlend = 0.0f;

    // 3. Settled legacy style: the carrier passes untouched.
    const int style = std::clamp (static_cast<int> (s[vocoderCarrierStyle]), 0, 4);
    // The bypass returns before the counter, phases and pulse carriers advance, so they hold their
    // state until it ends.
    if (style == 0 && weights[0] == 1.0f && follow == 0.0f && pulseBlend == 0.0f)
        return carrier;

    // 4. Drone pitches, every 32 ticks.
    const double a4 = s[tuningA4];
    if (counter == 0)
    {
        // Example: root 57 with A4 at 440 gives 440 × 2^(-1) = 220 Hz. The pitch updates once
        // every 32 ticks.
        drone = a4 * portableExp2 ((s[vocoderDroneRoot] - 69.0) / 12.0);
        const double main = drone * (1.0 - follow) + melody * follow;
        // The 0.4 cap keeps increments below 0.5, where the blep regions would overlap.
        mainStep = std::min (main / rate, 0.4);
        secondStep = std::min (main * portableExp2 (s[vocoderDroneInterval] / 12.0) / rate, 0.4);
    }
    counter = (counter + 1) & 31;

    // 5. Style weights toward the current style.
    for (int i = 0; i < 5; ++i)
        weights[static_cast<std::size_t> (i)] = snapGlide (weights[static_cast<std::size_t> (i)], i == style ? 1.0f : 0.0f, styleStep);

    // 6. Voices from the phases before this sample's advance.
    const float w0 = weights[0];
    // The classic oscillator is only heard through w0 × follow, so it is skipped when either is 0.
    const float classic = w0 != 0.0f && follow != 0.0f
                              ? oscillator (mainPhase, mainStep, static_cast<int> (s[vocoderWave]))
                              : 0.0f;
    // 0.70710677 ≈ 1/√2 for the two summed saws.
    const auto dualSaw = static_cast<float> (0.70710677 * (saw (mainPhase, mainStep) + saw (secondPhase, secondStep)));
    const auto dualPulse = static_cast<float> (0.5 * (square (mainPhase, mainStep) + square (secondPhase, secondStep)));
    const float highPassed = sanitise (static_cast<float> (noiseHighPass.step (noise.draw())));
    const float shaped = sanitise (static_cast<float> (noiseLowPass.step (highPassed)));
    mainPhase = wrap (mainPhase + mainStep);
    secondPhase = wrap (secondPhase + secondStep);

    // 7. Flanger on the dual saw.
    flanger.write (dualSaw);
    // The 0.17 Hz LFO sweeps the delay between 1.5 and 5.5 ms, which is 72 to 264 samples at 48
    // kHz.
    lfoPhase = wrap (lfoPhase + 0.17 / rate);
    const double delay = rate * (0.0015 + 0.004 * (0.5 + 0.5 * std::sin (twoPi * lfoPhase)));
    const float flanged = (dualSaw + flanger.read (delay)) * 0.65f;
    const float flangedSaw = dualSaw + (flanged - dualSaw) * s[vocoderDroneMotion] / 100.0f;

    // 8. The styles' mix.
    const float q = s[vocoderDroneNoise] / 100.0f;
    const float mix = w0 * (carrier + (classic - carrier) * follow) + weights[1] * shaped
                      + weights[2] * (flangedSaw + (shaped - flangedSaw) * q)
                      + weights[3] * (dualPulse + (shaped - dualPulse) * q)
                      + weights[4] * (0.45f * flanged + 0.55f * shaped);
    if (pulseBlend == 0.0f)
        return mix;

    // 9. Tone-burst models on the held notes and the followed pitch.
    const int model = std::max (modelControl, 1);
    const double formant = s[carrierPulseFormant];
    // Each of up to 8 notes gets its own carrier slot. The sum is divided by √notes, so four notes
    // give /2.
    const int notes = chord != nullptr ? std::clamp (static_cast<int> (chord->count), 0, 8) : 0;
    double chordPart = 0.0;
    if (notes > 0)
    {
        for (int i = 0; i < notes; ++i)
        {
            const auto slot = static_cast<std::size_t> (i);
            const std::int32_t note = chord->notes[slot];
            if (note != slotNotes[slot])
            {
                slotNotes[slot] = note;
                // Ratios are relative to A4, so a tuning change applies without recomputing them.
                slotRatios[slot] = portableExp2 ((note - 69.0) / 12.0);
            }
            chordPart += pulses[slot].tick (a4 * slotRatios[slot], formant, model);
        }
        chordPart /= std::sqrt (static_cast<double> (notes));
    }
    else
    {
        chordPart = pulses[0].tick (drone, formant, model);
    }
    // Slot 8 always runs, so crossfading by follow never starts it cold.
    const double followed = pulses[8].tick (drone * (1.0 - follow) + melody * follow, formant, model);
    const auto pulsesOut = static_cast<float> (chordPart + (followed - chordPart) * follow);
    return mix + (pulsesOut - mix) * pulseBlend;
}

// ---------------------------------------------------------------------------

void ArticulatedExcitation::prepare (double sampleRate) noexcept
{
    rate = sampleRate;
    highPass.makeIdentity();
    highPass.designLimited (Biquad::highPass, rate, std::min (0.2 * rate, 2000.0), 0.707, 0.0);
    clear();
}

void ArticulatedExcitation::clear() noexcept
{
    highPass.clear();
    noise.seed (Noise::defaultSeed);
    fullPower = highPower = carrierPower = amountValue = 0.0;
}

float ArticulatedExcitation::tick (float u, float c, float a) noexcept
{
    const double hc = sanitise (static_cast<float> (highPass.step (u)));
    const double ud = u, cd = c;
    // Full and carrier power follow over 8 ms; high-band power follows over 4 ms.
    fullPower = flushed (fullPower + (ud * ud - fullPower) / (0.008 * rate));
    highPower = flushed (highPower + (hc * hc - highPower) / (0.004 * rate));
    // The gate is 0 at power 1e-8 and opens fully at 1.1e-7.
    const double gate = std::clamp ((fullPower - 1.0e-8) / 1.0e-7, 0.0, 1.0);
    // A high-to-full power ratio of 0.12 gives share 0 and 0.6 gives 1; a ratio of 0.36 gives 0.5.
    const double share = std::clamp ((highPower / std::max (fullPower, 1.0e-12) - 0.12) / 0.48, 0.0, 1.0);
    carrierPower = flushed (carrierPower + (cd * cd - carrierPower) / (0.008 * rate));
    amountValue = flushed (amountValue + (gate * a * 0.01 * share - amountValue) / (0.004 * rate));
    // With articulation at 0 and the amount decayed, the carrier is returned without drawing
    // noise.
    if (a == 0.0f && amountValue < 1.0e-6)
    {
        amountValue = 0.0;
        return c;
    }
    const double n = noise.draw();
    const double d = amountValue;
    // The carrier is scaled by √(1 - d²) and the noise by the carrier's power, so the noise
    // replaces carrier energy rather than adding to it.
    return sanitise (static_cast<float> (cd * std::sqrt (std::max (1.0 - d * d, 0.0))
                                         + d * std::sqrt (3.0 * std::max (carrierPower, 0.0)) * n));
}
} // namespace talvery::dsp
