/*
 * Two stereo rack stages built on Ramp parameters. prepare stores the rate and ramp length;
 * Modulation's prepare also sizes its rings, which allocates. configure reads the UI state and
 * sets ramp targets. tick advances the ramps once per sample and adds the processed difference
 * onto the input. Both stages pass audio through untouched while their mix ramp's current value
 * and target are both at or below 0. When they start from there, they clear the needed memory and
 * place their settings without a ramp, so only the mix fades in. Drive reshapes only the band
 * above a tone-controlled split. Modulation crossfades three characters through per-character
 * weights.
 */
#include "effects/CreativeRackFX.h"

#include "engine/PortableMath.h"
#include "engine/SampleGuard.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvery::dsp::CreativeRackFX
{
namespace
{
constexpr double twoPi = 2.0 * std::numbers::pi;
// Feedback scale of each modulation character: dimension, phaser, flanger.
constexpr std::array<float, 3> feedbackScale { 0.48f, 0.66f, 0.89f };

// Truncates toward zero, then clamps: 1.7 gives 1, -0.5 gives 0, 5 gives 2.
int selected (float value, int last) noexcept
{
    return std::clamp (static_cast<int> (value), 0, last);
}

float allpassCoefficient (double frequency, double rate) noexcept
{
    // Pre-warped first-order allpass coefficient: 220 Hz at 48 kHz gives t of about 0.0144 and a
    // coefficient of about 0.9716.
    const double t = std::tan (std::numbers::pi * frequency / rate);
    return static_cast<float> ((1.0 - t) / (1.0 + t));
}
} // namespace

//==============================================================================
Drive::Drive() noexcept
{
    // 720 samples is 15 ms at 48 kHz.
    prepare (48000.0, 720);
}

void Drive::prepare (double rate, int ramp) noexcept
{
    sampleRate = rate;
    rampLength = std::max (ramp, 0);
    // The smoothing cutoff is 0.36 of the rate, capped at 14 kHz: at 48 kHz it is 14000 Hz, giving
    // a coefficient of about 0.84; at 32 kHz it is 11520 Hz.
    outputCoefficient = static_cast<float> (1.0 - std::exp (-twoPi * std::min (0.36 * rate, 14000.0) / rate));
    clearFilters();
}

void Drive::clearFilters() noexcept
{
    lowLeft1 = lowLeft2 = lowRight1 = lowRight2 = 0.0f;
    smoothLeft = smoothRight = 0.0f;
}

void Drive::reset() noexcept
{
    clearFilters();
    for (int k = 0; k < 3; ++k)
        weights[static_cast<std::size_t> (k)].jump (k == shape ? 1.0f : 0.0f);
}

void Drive::configure (const ui::State& state, bool rackOn) noexcept
{
    const float amount = state[ui::spaceDriveAmount];
    const bool on = rackOn && state[ui::spaceDriveEnabled] > 0.5f && amount > 0.0f;
    const float mixTarget = on ? state[ui::spaceDriveMix] / 100.0f : 0.0f;

    // A sounding drive moves every parameter along the ramp; one that starts
    // from silence takes its settings at once, from cleared filters.
    int n = 0;
    // A sounding drive ramps every parameter. One starting from silence keeps n at 0, so the
    // parameters jump and only the mix ramps.
    if (mix.current > 0.0f || mix.target > 0.0f)
        n = rampLength;
    else if (mixTarget > 0.0f)
        clearFilters();

    const double fs = sampleRate;
    // Tone 0 gives 400 Hz, tone 50 about 1020 Hz and tone 100 2600 Hz, capped at 0.35 of the rate.
    const double splitHz = std::min (400.0 * std::pow (6.5, state[ui::spaceDriveTone] / 100.0), 0.35 * fs);
    const auto g = static_cast<float> (std::pow (10.0, amount / 20.0));
    split.set (static_cast<float> (1.0 - std::exp (-twoPi * splitHz / fs)), n);
    gain.set (g, n);
    // Loudness trim: 12 dB of gain (about 3.98) gives about 0.501.
    trim.set (1.0f / std::sqrt (g), n);
    // More drive gives coarser crush steps: amount 0 gives 1024 steps per unit, 20 gives 32 and 40
    // gives 1.
    steps.set (static_cast<float> (portableExp2 (10.0 - amount / 4.0)), n);
    shape = selected (state[ui::spaceDriveMode], 2);
    for (int k = 0; k < 3; ++k)
        weights[static_cast<std::size_t> (k)].set (k == shape ? 1.0f : 0.0f, n);

    mix.set (mixTarget, rampLength);
}

float Drive::fold (float v) noexcept
{
    const float a = std::abs (v);
    if (a <= 1.0f)
        return v;
    // Triangle fold: v = 1.5 gives 0.5, 3 gives -1 and 5 gives 1.
    const float folded = std::abs (std::fmod (a - 1.0f, 4.0f) - 2.0f) - 1.0f;
    return v < 0.0f ? -folded : folded;
}

float Drive::crushed (float v, float stepsPerUnit) noexcept
{
    // With 32 steps, 0.1 rounds from 3.2 to 3, giving 0.09375.
    return std::round (stepsPerUnit * std::clamp (v, -1.5f, 1.5f)) / stepsPerUnit;
}

float Drive::channel (float in, float& low1, float& low2, float& smoother, float k, float g, float t, float q,
                      float soft, float folded, float crush) const noexcept
{
    const float x = sanitise (in);
    // Two cascaded one-poles: the second smooths what the first left behind. Subtracting both
    // outputs in the next steps leaves only the band above the split.
    low1 = flushTiny (low1 + (x - low1) * k);
    low2 = flushTiny (low2 + ((x - low1) - low2) * k);
    const float high = x - low1 - low2;
    const float v = g * high;

    float shaped = 0.0f;
    // Each shape costs work only while its weight is nonzero. During a crossfade the weighted
    // shapes add together.
    if (soft != 0.0f)
        shaped += soft * v / (1.0f + 0.62f * std::abs (v));
    if (folded != 0.0f)
        shaped += folded * fold (v);
    if (crush != 0.0f)
        shaped += crush * crushed (v, q);

    // Tracks the trimmed shaped band minus the band itself. Added to the input in tick, this
    // replaces the high band with its shaped form at mix 1.
    smoother = flushTiny (smoother + (shaped * t - high - smoother) * outputCoefficient);
    return smoother;
}

std::array<float, 2> Drive::tick (std::array<float, 2> in) noexcept
{
    if (mix.current <= 0.0f && mix.target <= 0.0f)
        return in;
    const float m = mix.advance();
    // The mix ramp has reached 0. The other ramps are not advanced on this sample.
    if (m == 0.0f)
        return in;
    const float soft = weights[0].advance();
    const float folded = weights[1].advance();
    const float crush = weights[2].advance();
    const float k = split.advance();
    const float g = gain.advance();
    const float t = trim.advance();
    const float q = steps.advance();

    const float l = channel (in[0], lowLeft1, lowLeft2, smoothLeft, k, g, t, q, soft, folded, crush);
    const float r = channel (in[1], lowRight1, lowRight2, smoothRight, k, g, t, q, soft, folded, crush);
    return { in[0] + m * l, in[1] + m * r };
}

//==============================================================================
Modulation::Modulation() noexcept
    : allpassLow (allpassCoefficient (220.0, 48000.0)), allpassHigh (allpassCoefficient (2480.0, 48000.0))
{
}

void Modulation::prepare (double fs, int ramp)
{
    sampleRate = fs;
    rampLength = std::max (ramp, 0);
    // 27 ms covers the dimension's deepest tap, 21 ms plus 5 ms; at 48 kHz the ring holds 1300
    // samples.
    dimensionRing.resize (static_cast<std::size_t> (std::trunc (0.027 * fs)) + 4);
    for (auto& ring : flangerRings)
        ring.resize (static_cast<std::size_t> (std::trunc (0.01 * fs)) + 4);
    allpassLow = allpassCoefficient (220.0, fs);
    allpassHigh = allpassCoefficient (2480.0, fs);
    reset();
    // After the reset, settings already aimed at take effect without a ramp.
    for (auto* r : { &rate, &depth, &feedback, &mix })
        r->jump (r->target);
}

void Modulation::clearCharacter (int which) noexcept
{
    switch (which)
    {
        case dimensionCharacter:
            dimensionRing.reset();
            break;
        case phaserCharacter:
            for (auto& channel : allpass)
                channel.fill (0.0f);
            phaserMemory.fill (0.0f);
            break;
        default:
            for (auto& ring : flangerRings)
                ring.reset();
            break;
    }
}

void Modulation::reset() noexcept
{
    for (int k = 0; k < 3; ++k)
    {
        clearCharacter (k);
        weights[static_cast<std::size_t> (k)].jump (k == character ? 1.0f : 0.0f);
    }
    phase = 0.0;
}

void Modulation::configure (const ui::State& state, bool rackOn) noexcept
{
    const float mixTarget = rackOn && state[ui::spaceModEnabled] > 0.5f ? state[ui::spaceModMix] / 100.0f : 0.0f;
    const int requested = selected (state[ui::spaceModMode], 2);
    const float r = state[ui::spaceModRate];
    const float d = state[ui::spaceModDepth] / 100.0f;
    const float f = state[ui::spaceModFeedback] / 100.0f;
    const int n = rampLength;

    // Entering from silence: the requested character gets cleared memory, and every setting jumps.
    if (mix.current <= 0.0f && mix.target <= 0.0f)
    {
        // From silence: the character starts clean with its settings in
        // place, and only the mix rises.
        clearCharacter (requested);
        character = requested;
        for (int k = 0; k < 3; ++k)
            weights[static_cast<std::size_t> (k)].jump (k == requested ? 1.0f : 0.0f);
        rate.jump (r);
        depth.jump (d);
        feedback.jump (f);
        mix.set (mixTarget, n);
        return;
    }

    // While sounding, a character that has fully faded out starts again
    // from cleared memory as it fades in over the old one.
    const auto& incoming = weights[static_cast<std::size_t> (requested)];
    // Memory is cleared only for a character that is fully silent, so one still fading out keeps
    // its state and does not click.
    if (requested != character && incoming.current <= 0.0f && incoming.target <= 0.0f)
        clearCharacter (requested);
    character = requested;
    for (int k = 0; k < 3; ++k)
        weights[static_cast<std::size_t> (k)].set (k == requested ? 1.0f : 0.0f, n);
    rate.set (r, n);
    depth.set (d, n);
    feedback.set (f, n);
    mix.set (mixTarget, n);
}

float Modulation::dimension (float inLeft, float inRight, float s, float c, float dep, float fb) noexcept
{
    const double fs = sampleRate;
    // Two taps swing in quadrature: 12 ms ± 3.5 ms and 21 ms ± 5 ms, scaled by depth. At 48 kHz
    // with depth 1 and s = 1, the first reads 744 samples back.
    const float a = dimensionRing.read (fs * (0.012 + 0.0035 * dep * s));
    const float b = dimensionRing.read (fs * (0.021 + 0.005 * dep * c));
    // The ring takes the mono sum, with feedback from both taps' average replacing part of it.
    dimensionRing.write ((inLeft + inRight) * 0.5f * (1.0f - fb) + fb * 0.5f * (a + b));
    // The tap difference becomes a side signal: tick adds it to left and subtracts it from right,
    // so the left plus right sum is unchanged.
    return dep * 0.53f * (a - b);
}

float Modulation::phaser (int ch, float in, float lfo, float dep, float fb) noexcept
{
    // The LFO sweeps the coefficient between the 220 Hz and 2480 Hz values: with depth 1 it spans
    // 2 % to 94 % of the way.
    const float a = allpassLow + (allpassHigh - allpassLow) * (0.48f + 0.46f * dep * lfo);
    auto& states = allpass[static_cast<std::size_t> (ch)];
    auto& memory = phaserMemory[static_cast<std::size_t> (ch)];
    float x = in * (1.0f - fb) + fb * memory;
    for (auto& state : states)
    {
        // One first-order allpass per stage; guarding each state keeps a bad value from spreading
        // through the six stages.
        const float y = guardSample (state - a * x);
        state = guardSample (x + a * y);
        x = y;
    }
    // The chain's output is fed back into its input on the next sample.
    memory = x;
    return x;
}

std::array<float, 2> Modulation::tick (std::array<float, 2> in) noexcept
{
    if (mix.current <= 0.0f && mix.target <= 0.0f)
        return in;
    const float m = mix.advance();
    if (m == 0.0f)
        return in;
    const float dep = depth.advance();
    const float fbk = feedback.advance();
    const float hz = rate.advance();

    const double angle = twoPi * phase;
    const auto s = static_cast<float> (std::sin (angle));
    const auto c = static_cast<float> (std::cos (angle));
    phase += hz / sampleRate;
    // Keeps the phase within 0..1.
    phase -= std::floor (phase);

    std::array<float, 2> out = in;
    for (int k = 0; k < 3; ++k)
    {
        // Each weight advances on every sounding tick, so the crossfade also progresses while a
        // character is skipped.
        const float amount = m * weights[static_cast<std::size_t> (k)].advance();
        if (amount == 0.0f)
            continue;
        // With feedback at 100 %, the dimension gets 0.48, the phaser 0.66 and the flanger 0.89.
        const float fb = fbk * feedbackScale[static_cast<std::size_t> (k)];
        if (k == dimensionCharacter)
        {
            const float side = amount * dimension (in[0], in[1], s, c, dep, fb);
            out[0] += side;
            out[1] -= side;
        }
        else if (k == phaserCharacter)
        {
            // At amount 1 the output is the average of the dry signal and the allpass chain, which
            // forms the phaser notches. The right side follows the cosine.
            out[0] += (phaser (0, in[0], s, dep, fb) - in[0]) * amount * 0.5f;
            out[1] += (phaser (1, in[1], c, dep, fb) - in[1]) * amount * 0.5f;
        }
        else
        {
            const double fs = sampleRate;
            const float lfo[2] = { s, c };
            for (std::size_t ch = 0; ch < 2; ++ch)
            {
                auto& ring = flangerRings[ch];
                // The delay is 5 ms ± 4.4 ms times depth: at 48 kHz, 240 ± 211 samples.
                const float d = ring.read (fs * (0.005 + 0.0044 * dep * lfo[ch]));
                ring.write (in[ch] * (1.0f - fb) + fb * d);
                out[ch] += (d - in[ch]) * amount * 0.5f;
            }
        }
    }
    return out;
}
} // namespace talvery::dsp::CreativeRackFX
