/*
 * Builds and plays one short synthesised radio signal. start resets every running value, clamps
 * the variant, derives a noise seed from signal, variant and direction, and fills the fixed
 * segment array from that signal's recipe. tick then walks the segments one sample at a time: it
 * moves `current` on once `time` passes a segment's duration and renders that segment's kind under
 * a 2 ms in, 3 ms out edge. The chirp choices, noise bursts and clicks all draw from the one
 * `noise` state, so a given start replays the same sound; start must come before tick.
 */
#include "effects/RadioCue.h"

#include "engine/Noise.h"
#include "engine/SampleGuard.h"
#include "engine/SineCycle.h"

#include <algorithm>
#include <cmath>

namespace talvery::dsp
{
namespace
{
// Digits of the classic multitone ID (signal 13), by variant: tone = 487.5 + 150 d Hz.
constexpr int multitoneDigits[10][7] = { { 3, 10, 9, 0, 1, 2, 1 }, { 1, 5, 3, 8, 0, 6, 2 }, { 9, 3, 7, 1, 6, 2, 0 },
                                         { 2, 8, 0, 5, 9, 3, 1 }, { 6, 1, 4, 10, 2, 8, 0 }, { 0, 7, 2, 9, 4, 1, 5 },
                                         { 8, 4, 1, 6, 3, 10, 2 }, { 5, 0, 9, 2, 7, 3, 1 }, { 10, 2, 6, 0, 8, 1, 4 },
                                         { 4, 9, 1, 7, 0, 5, 3 } };

// Semitone offsets of the three talk-permit tones (signal 11) above 910 Hz, by variant.
constexpr int talkPermitSemitones[10][3] = { { 0, 0, 0 },  { 0, 2, 5 }, { 5, 2, 0 }, { 0, 0, 7 }, { 0, 7, 0 },
                                             { 0, -3, 0 }, { 0, 4, 7 }, { 7, 4, 0 }, { 0, 2, 0 }, { 0, 0, -5 } };

using Segment = RadioCue::Segment;

// The helpers fill Segment in field order (duration, frequencyA, frequencyB, rate, kind) and leave
// unused fields at 0; a zero frequencyB is what tick reads as a single rather than a dual tone.
Segment toneSegment (float d, float f) noexcept { return { d, f, 0.0f, 0.0f, RadioCue::tone }; }
Segment dualTone (float d, float f, float g) noexcept { return { d, f, g, 0.0f, RadioCue::tone }; }
Segment noiseSegment (float d, float f) noexcept { return { d, f, 0.0f, 0.0f, RadioCue::noiseBurst }; }
Segment chirpSegment (float d, float f, float g, float r) noexcept { return { d, f, g, r, RadioCue::chirp }; }
Segment ringSegment (float d, float f, float g) noexcept { return { d, f, g, 0.0f, RadioCue::ringTone }; }
// Clicks store their rate in frequencyA as well, because tick reads the clicks-per-second figure
// from frequencyA.
Segment clickSegment (float d, float r) noexcept { return { d, r, 0.0f, r, RadioCue::clicks }; }
Segment gap (float d) noexcept { return { d, 0.0f, 0.0f, 0.0f, RadioCue::silence }; }
} // namespace

void RadioCue::append (Segment segment) noexcept
{
    // Segments past maxSegments are dropped without notice; the longest recipe here (signal 7 at
    // r4 = 3) builds 11.
    if (segmentCount < maxSegments)
        segments[static_cast<std::size_t> (segmentCount++)] = segment;
}

void RadioCue::designBandPass (double rate, float frequency) noexcept
{
    // Called once per noise burst with that burst's centre, at Q 0.7 and no gain.
    bandPass.designLimited (Biquad::bandPass, rate, frequency, 0.7, 0.0);
}

void RadioCue::start (double rate, int signal, int variant, bool closingCue, bool clean) noexcept
{
    // Every running value is reset first, so a start during a cue cuts the old cue off instead of
    // blending with it; bandPass stays identity until a noise burst designs it.
    segmentCount = 0;
    current = 0;
    lastChirpSlot = -1;
    time = 0.0;
    phaseA = phaseB = 0.0;
    gateGain = 1.0f;
    clickEnvelope = 0.0f;
    releaseRequested = false;
    chirpChoosesA = true;
    bandPass.makeIdentity();
    closing = closingCue;
    sampleRate = rate;
    // A clean start begins with the hiss at 0, so noise and clicks are silent from the first
    // sample instead of fading out; tick then glides it.
    hissGain = clean ? 0.0f : 1.0f;
    // Any signal outside 1-18 leaves the voice idle, and tick returns 0 for it.
    active = signal >= 1 && signal <= 18;
    if (! active)
        return;

    // Out-of-range variants fold to the ends: 12 plays as 9, -1 as 0.
    const int v = std::clamp (variant, 0, 9);
    // Unsigned arithmetic, so the sum wraps modulo 2^32; each signal, variant and direction gets
    // its own seed.
    noise = 1463292030u + 7789u * static_cast<std::uint32_t> (v) + 1709u * static_cast<std::uint32_t> (signal)
            - (closingCue ? 0u : 91u);

    // Recipe values are single precision throughout.
    const float fv = static_cast<float> (v);
    // v % 5 - 2 lies in -2..2, so pitch lies between 2^(-2/18) ≈ 0.926 and 2^(2/18) ≈ 1.080; v = 2
    // or 7 gives exactly 1.
    const float pitch = std::exp2 (static_cast<float> (v % 5 - 2) / 18.0f);
    // These residues set counts and small offsets in the recipes; the float copies feed the
    // arithmetic.
    const int r4 = v % 4, r3 = v % 3, r2 = v % 2;
    const float f4 = static_cast<float> (r4), f3 = static_cast<float> (r3), f2 = static_cast<float> (r2);
    const bool odd = (v & 1) != 0;

    switch (signal)
    {
        case 1: // Tactical transmission
            // Variants 0, 3, 6 and 9 chirp instead, e.g. v = 6 for 0.222 s, switching between 1200
            // and 1800 Hz 1200 times a second.
            if (r3 == 0)
                append (chirpSegment (0.15f + 0.012f * fv, 1200.0f, 1800.0f, 1200.0f));
            else
            {
                const float g = 0.018f + 0.009f * f3;
                const float f = pitch * (closingCue ? 1550.0f : 920.0f);
                // r4 adds 0-3 leading 26 ms pips (f, 0.75 f, f) before the 61 ms final tone; e.g.
                // v = 2 gives pips at f and 0.75 f with 36 ms gaps, then a final tone at f because
                // v is even.
                if (r4 >= 1)
                    append (toneSegment (0.026f, f)), append (gap (g));
                if (r4 >= 2)
                    append (toneSegment (0.026f, 0.75f * f)), append (gap (g));
                if (r4 == 3)
                    append (toneSegment (0.026f, f)), append (gap (g));
                append (toneSegment (0.061f, odd ? 0.75f * f : f));
                append (gap (g));
            }
            // Odd closing variants end on a 25 ms noise tail centred at 2200 Hz.
            if (closingCue && odd)
                append (noiseSegment (0.025f, 2200.0f));
            break;

        case 2: // Handheld radio
        {
            const float f = pitch * (closingCue ? 1400.0f : 910.0f);
            // k runs 0..r4, so 1-4 tones, and every odd k sits a factor 1.25 above f; e.g. v = 5
            // plays f, a 42 ms gap, then 1.25 f.
            for (int k = 0; k <= r4; ++k)
            {
                if (k > 0)
                    append (gap (0.024f + 0.018f * f2));
                append (toneSegment (0.035f + 0.015f * f3, (k & 1) != 0 ? 1.25f * f : f));
            }
            break;
        }

        case 3: // Telephone
        {
            // These are the DTMF row and column frequencies; closing cues ignore them and use the
            // fixed 480 + 620 Hz pair.
            static constexpr float rows[4] = { 697.0f, 770.0f, 852.0f, 941.0f };
            static constexpr float columns[3] = { 1209.0f, 1336.0f, 1477.0f };
            for (int k = 0; k < r3 + 2; ++k)
            {
                // The pair moves through the tables with k; e.g. v = 1, k = 0 gives 770 + 1336 Hz,
                // and k = 1 gives 852 + 1209 Hz.
                const float low = closingCue ? 480.0f : rows[(v + k) % 4];
                const float high = closingCue ? 620.0f : columns[(v + 2 * k) % 3];
                append (dualTone (0.055f + 0.004f * fv, low, high));
                append (gap (0.025f + 0.003f * fv));
            }
            break;
        }

        case 4: // Shortwave
            // 2-4 ring tones; each even k is followed by a noise burst whose centre rises 700 Hz
            // per step, each odd k by a 22 ms gap.
            for (int k = 0; k <= r3 + 1; ++k)
            {
                const float fk = static_cast<float> (k);
                // Carrier times modulator: v = 0, k = 0 rings about 296 Hz (320 × 0.926) by 17 Hz.
                append (ringSegment (0.055f + 0.005f * fv, pitch * (320.0f + 67.0f * fv + 170.0f * fk), 17.0f + 31.0f * fk));
                if ((k & 1) == 0)
                    append (noiseSegment (0.024f + 0.003f * fv, 900.0f + 700.0f * fk));
                else
                    append (gap (0.022f));
            }
            break;

        case 5: // Synthetic street
            // Opening with a noise burst means the band-pass design at the end of start applies,
            // at 150 Hz.
            append (noiseSegment (0.17f + 0.012f * fv, 150.0f));
            append (dualTone (0.09f, pitch * (220.0f + 9.0f * fv), pitch * 277.0f));
            // Odd variants add a gap and a third tone.
            if (odd)
                append (gap (0.07f)), append (toneSegment (0.065f, pitch * 277.0f));
            break;

        case 6: // Synthetic airport
        {
            static constexpr float notes[4] = { 660.0f, 880.0f, 550.0f, 1100.0f };
            for (int k = 0; k < r3 + 2; ++k)
            {
                // Closing cues walk the notes backwards: v = 1 gives k = 0, 1, 2 → j = 3, 2, 1 →
                // 660, 1100, 550 Hz before pitch.
                const int j = closingCue ? 3 - k : k;
                append (toneSegment (0.075f, pitch * notes[(v + j) % 4]));
                append (gap (0.024f + 0.017f * f2));
            }
            break;
        }

        case 7: // Synthetic battlefield
            for (int k = 0; k <= r4; ++k)
            {
                const float fk = static_cast<float> (k);
                if (k > 0)
                    append (gap (0.025f));
                // The carrier is 75 + 6 v Hz and is not scaled by pitch; the modulator rises 13 Hz
                // with each step.
                append (ringSegment (0.065f + 0.012f * f3, 75.0f + 6.0f * fv, 31.0f + 13.0f * fk));
                append (noiseSegment (0.035f, 190.0f + 75.0f * fk));
            }
            break;

        case 8: // Synthetic factory
        {
            static constexpr float partials[4] = { 350.0f, 535.0f, 720.0f, 905.0f };
            for (int k = 0; k <= r4; ++k)
            {
                // k never exceeds r4 ≤ 3, so the index stays inside the four partials.
                append (ringSegment (0.04f + 0.004f * fv, pitch * partials[k], 109.0f + 29.0f * fv));
                append (gap (0.032f + 0.012f * f3));
            }
            break;
        }

        case 9: // Geiger
            // One clicks segment, e.g. v = 4 lasts 0.4 s at 56 clicks a second on average.
            append (clickSegment (0.3f + 0.025f * fv, 12.0f + 11.0f * fv));
            break;

        case 10: // Deep carrier
            for (int k = 0; k <= r3 + 1; ++k)
            {
                const float fk = static_cast<float> (k);
                append (ringSegment (0.027f + 0.012f * f3, pitch * (520.0f + 70.0f * fv + 290.0f * fk), 43.0f + 11.0f * fv));
                // Gaps cycle through 12, 24, 36 and 48 ms as (v + k) % 4 moves.
                append (gap (0.012f + 0.012f * static_cast<float> ((v + k) % 4)));
            }
            if (odd)
                append (chirpSegment (0.09f, 1200.0f, 1800.0f, 1200.0f));
            break;

        case 11: // Talk permit / TPT
        {
            const float d = 0.041f + 0.005f * f3;
            // The gap grows 8 ms every three variants: v 0-2 → 8 ms, 3-5 → 16, 6-8 → 24, 9 → 32
            // ms.
            const float g = 0.008f * static_cast<float> (1 + v / 3);
            const auto* semitones = talkPermitSemitones[v];
            // Semitone s sounds at 910 · 2^(s/12): s = 7 → about 1363 Hz, s = -5 → about 682 Hz.
            const auto note = [] (int s) { return 910.0f * std::exp2 (static_cast<float> (s) / 12.0f); };
            append (toneSegment (d, note (semitones[0])));
            append (gap (g));
            append (toneSegment (d, note (semitones[1])));
            append (gap (g));
            append (toneSegment (d + 0.011f, note (semitones[2])));
            break;
        }

        case 12: // Digital ID burst
        {
            // Variants 7-9 begin with a 40 ms 910 Hz tone and a gap.
            if (v >= 7)
                append (toneSegment (0.04f, 910.0f)), append (gap (0.025f));
            // v = 3 → 0.36 s, v = 4 → 0.31 s, otherwise 0.17 + 0.025 (v % 3), e.g. v = 5 → 0.22 s.
            const float d = v == 3 ? 0.36f : (v == 4 ? 0.31f : 0.17f + 0.025f * f3);
            // Variants 4 and 8 switch at half the rate, 600 times a second.
            const float q = v == 4 || v == 8 ? 600.0f : 1200.0f;
            append (chirpSegment (d, 1200.0f, 1800.0f, q));
            // Variants 5, 6 and 9 add a second chirp; only v = 6 starts it at 1400 Hz.
            if (v == 5 || v == 6 || v == 9)
            {
                append (gap (0.035f + 0.03f * f2));
                append (chirpSegment (0.1f + 0.035f * f3, v == 6 ? 1400.0f : 1200.0f, 1800.0f, 1200.0f));
            }
            break;
        }

        case 13: // Classic multitone ID
            for (int k = 0; k < 7; ++k)
            {
                // Variants 7-9 split the digits 4 + 3 with a 30 ms gap; otherwise the tones follow
                // each other directly, each with its own edges.
                if (k == 4 && v >= 7)
                    append (gap (0.03f));
                // Digit d sounds at 487.5 + 150 d, so 0 → 487.5 Hz and 10 → 1987.5 Hz.
                append (toneSegment (0.04f + 0.004f * f3, 487.5f + 150.0f * static_cast<float> (multitoneDigits[v][k])));
            }
            break;

        case 14: // Roger beep
            for (int k = 0; k <= r4; ++k)
            {
                if (k > 0)
                    append (gap (0.018f + 0.021f * f2));
                // Each tone falls by 120 + 25 v Hz: v = 3 gives 1950, 1755, 1560, 1365 Hz, all
                // times pitch ≈ 1.080.
                const float step = static_cast<float> (k) * (120.0f + 25.0f * fv);
                append (toneSegment (0.035f + 0.02f * f3, pitch * (1950.0f - step)));
            }
            break;

        case 15: // Squelch tail
            for (int k = 0; k <= r3; ++k)
            {
                if (k > 0)
                    append (gap (0.012f + 0.002f * fv));
                // Bursts lengthen 27 ms every three variants, and their centre rises 170 Hz per
                // variant.
                append (noiseSegment (0.035f + 0.027f * static_cast<float> (v / 3), 1400.0f + 170.0f * fv));
            }
            break;

        case 16: // Star status burst
            // The chirp switches 400, 500 or 600 times a second, by v % 3.
            append (chirpSegment (0.28f + 0.025f * f4, 1600.0f, 1800.0f, 400.0f + 100.0f * f3));
            if (v >= 5)
                append (gap (0.04f)), append (toneSegment (0.035f, 800.0f + 60.0f * fv));
            break;

        case 17: // Fleet call burst
            append (toneSegment (0.045f + 0.012f * f3, 1200.0f));
            // Odd variants switch at 2400 a second, twice the even rate.
            append (chirpSegment (0.16f + 0.035f * f4, 1200.0f, 1800.0f, odd ? 2400.0f : 1200.0f));
            if (v >= 4)
                append (gap (0.035f)), append (toneSegment (0.05f, 800.0f + 65.0f * fv));
            break;

        case 18: // PTT release tone
            // This cue opens with silence, so the release tone comes after a short delay.
            append (gap (0.025f + 0.024f * f4));
            append (toneSegment (0.08f + 0.02f * f3, pitch * 1400.0f));
            if (v >= 4)
                append (gap (0.025f)), append (toneSegment (0.035f, pitch * (odd ? 1100.0f : 1750.0f)));
            break;

        default:
            break;
    }

    // tick designs the band-pass only when it enters a segment, so a cue that starts with a noise
    // burst is designed here.
    if (segmentCount > 0 && segments[0].kind == noiseBurst)
        designBandPass (rate, segments[0].frequencyA);
}

void RadioCue::refreshSteps (double rate) noexcept
{
    // Cached against the rate that tick passes in, so a rate change takes effect on the next tick.
    stepRate = rate;
    inverseRate = 1.0 / rate;
    // Capping the frequency at 0.3 of the rate keeps each phase step under 0.3 cycle, which the
    // single-subtraction wraps in tick rely on.
    frequencyCap = 0.3 * rate;
    // The hiss and release ramps cross 0 to 1 in 12 ms, e.g. 1/576 per sample at 48 kHz.
    hissStep = static_cast<float> (1.0 / (0.012 * rate));
    releaseStep = hissStep;
    // A 1 ms time constant: about 0.9794 per sample at 48 kHz.
    clickDecay = static_cast<float> (std::exp (-1.0 / (0.001 * rate)));
}

float RadioCue::tick (double rate, bool clean) noexcept
{
    if (! active)
        return 0.0f;
    // stepRate starts at 0, so the first tick always computes the steps.
    if (rate != stepRate)
        refreshSteps (rate);

    // Move past every segment whose time is up; zero-length ones are skipped.
    while (time >= static_cast<double> (segments[static_cast<std::size_t> (current)].duration))
    {
        // The overshoot is carried into the next segment instead of being dropped.
        time -= static_cast<double> (segments[static_cast<std::size_t> (current)].duration);
        // Forgetting the slot makes the next chirp draw a fresh choice on its first sample.
        lastChirpSlot = -1;
        // After the last segment the voice goes idle, and this sample is silent.
        if (++current >= segmentCount)
        {
            active = false;
            return 0.0f;
        }
        const auto& next = segments[static_cast<std::size_t> (current)];
        // Each noise burst designs the band-pass at its own centre on entry.
        if (next.kind == noiseBurst)
            designBandPass (rate, next.frequencyA);
    }
    const auto& segment = segments[static_cast<std::size_t> (current)];

    double frequency = segment.frequencyA;
    if (segment.kind == chirp)
    {
        // Time is never negative: truncation is the floor.
        const auto slot = static_cast<std::int32_t> (time * static_cast<double> (segment.rate));
        // The slot changes every 1/rate seconds, e.g. every 40 samples at rate 1200 and 48 kHz;
        // only then is a new choice drawn, where a positive draw picks A.
        if (slot != lastChirpSlot)
        {
            lastChirpSlot = slot;
            chirpChoosesA = Noise::draw (noise) > 0.0f;
        }
        frequency = chirpChoosesA ? segment.frequencyA : segment.frequencyB;
    }
    // Steps are at most 0.3 of a cycle, so one subtraction wraps.
    phaseA += std::min (frequency, frequencyCap) * inverseRate;
    if (phaseA >= 1.0)
        phaseA -= 1.0;
    phaseB += std::min (static_cast<double> (segment.frequencyB), frequencyCap) * inverseRate;
    if (phaseB >= 1.0)
        phaseB -= 1.0;

    // The hiss gain glides by hissStep on each tick toward 0 when clean and 1 otherwise.
    hissGain = fadeGlide (hissGain, clean ? 0.0f : 1.0f, hissStep);

    double sample = 0.0;
    switch (segment.kind)
    {
        case tone:
            // A dual tone peaks at 0.6, a single tone at 0.48.
            sample = segment.frequencyB > 0.0f ? 0.3 * (sineCycle (phaseA) + sineCycle (phaseB))
                                               : 0.48 * sineCycle (phaseA);
            break;
        case noiseBurst:
        {
            const double filtered = bandPass.step (Noise::draw (noise));
            // The filtered noise is held to ±16 before the 0.65 gain and the hiss gain.
            sample = std::clamp (filtered, -16.0, 16.0) * 0.65 * hissGain;
            break;
        }
        case chirp:
            sample = 0.48 * sineCycle (phaseA);
            break;
        case ringTone:
            sample = 0.6 * sineCycle (phaseA) * sineCycle (phaseB);
            break;
        case clicks:
        {
            const float u = Noise::draw (noise);
            // The draw is mapped to (u + 1) / 2 and compared with clicks per second over the rate;
            // 12 clicks a second at 48 kHz gives 0.00025 per sample.
            if ((static_cast<double> (u) + 1.0) * 0.5 < static_cast<double> (segment.frequencyA) * inverseRate)
                clickEnvelope = 1.0f;
            clickEnvelope *= clickDecay;
            // Flushing keeps the decaying envelope out of denormal range.
            if (clickEnvelope < 1.0e-20f)
                clickEnvelope = 0.0f;
            // A second draw gives each click its noisy body.
            sample = static_cast<double> (Noise::draw (noise)) * clickEnvelope * 0.8 * hissGain;
            break;
        }
        default:
            break;
    }

    // 2 ms in, 3 ms out on every segment.
    const double remaining = static_cast<double> (segment.duration) - time;
    // 1 ms into a segment the edge is 0.5, and so it is with 1.5 ms left; the smaller of the two
    // ramps wins.
    const double edge = std::clamp (std::min (time / 0.002, remaining / 0.003), 0.0, 1.0);

    // Once released, gateGain falls linearly to 0 over 12 ms.
    if (releaseRequested)
        gateGain = std::max (0.0f, gateGain - releaseStep);

    time += inverseRate;
    // The sample on which gateGain reaches 0 is still returned, scaled to 0, and the voice then
    // goes idle.
    if (gateGain <= 0.0f)
        active = false;

    // sanitise guards the output sample before it leaves the voice.
    return sanitise (static_cast<float> (sample * edge * static_cast<double> (gateGain)));
}
} // namespace talvery::dsp
