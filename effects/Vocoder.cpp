/*
 * Runs the vocoder one sample at a time. tick builds the raw carrier and passes it through the
 * carrier designer and the consonant excitation. It then feeds modulator and excitation to
 * whichever of the classic bank, speech bank and talk box can be heard, and blends their outputs.
 * configure and configureSpeech change designs and targets only when their inputs change. prepare
 * must run first: it sets the rate-dependent steps, then calls reset and configure. The bank mix,
 * speech crossfade and talk-box mix all glide inside tick.
 */
#include "effects/Vocoder.h"

#include "core/ControlRegistry.h"
#include "engine/Glide.h"
#include "engine/MidiControl.h"
#include "engine/PortableMath.h"
#include "engine/SampleGuard.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace talvery::dsp
{
void Vocoder::prepare (double sampleRate)
{
    rate = sampleRate;
    // Zeroing the cached times and band count forces the final configure call to redesign every
    // channel and recompute both coefficients.
    attackMs = 0.0f;
    releaseMs = 0.0f;
    classicBands = 0;

    carrierDesigner.prepare (rate);
    talkBox.prepare (rate);
    excitation.prepare (rate);

    for (auto& bank : speechBanks)
        bank.prepare (rate);
    // Neither speech instance has a band count, so neither is configured until configureSpeech
    // runs.
    speechBands = { 0, 0 };
    previousIndex = activeIndex = 0;
    crossfade = 1.0f;

    // At 48 kHz these steps are 1/480, 1/960 and 1/720 per sample.
    bankStep = static_cast<float> (1.0 / (0.01 * rate));
    crossfadeStep = static_cast<float> (1.0 / (0.02 * rate));
    talkStep = static_cast<float> (1.0 / (0.015 * rate));
    // The lowest int matches no note, so each slot computes its ratio when it receives its first
    // note.
    slotNotes.fill (std::numeric_limits<std::int32_t>::min());
    slotRatios.fill (1.0);

    reset();
    configure (24, 10.0f, 80.0f);
}

void Vocoder::reset() noexcept
{
    for (auto& channel : channels)
    {
        channel.filters.clear();
        channel.envelope = 0.0f;
    }
    phases.fill (0.0);
    carrierDesigner.reset();
    talkBox.clear();
    talkActive = false;
    talkMix = 0.0f;
    excitation.clear();
    for (auto& bank : speechBanks)
        bank.clear();
    carrierNoise.seed (Noise::defaultSeed);
    // Ends any speech crossfade. The bank mix restarts from the classic bank while its goal is
    // kept.
    previousIndex = activeIndex;
    crossfade = 1.0f;
    bankMixValue = 0.0f;
    classicRuns = 0;
    speechRuns = 0;
}

void Vocoder::configure (int bandCount, float attack, float release) noexcept
{
    const int count = std::clamp (bandCount, minBands, maxBands);
    if (count != classicBands)
    {
        classicBands = count;
        // Geometric spacing from 80 Hz to the top centre; Q from the spacing
        // so neighbouring channels cross near their -3 dB points.
        const double r = std::pow (std::min (0.42 * rate, 10000.0) / 80.0, 1.0 / (count - 1));
        const double q = std::clamp (1.0 / (std::sqrt (r) - 1.0 / std::sqrt (r)), 0.5, 12.0);
        for (int k = 0; k < count; ++k)
        {
            auto& channel = channels[static_cast<std::size_t> (k)];
            // Only a successful design updates both lanes and the design count. Filter states are
            // kept, and channels above the count are simply not ticked.
            if (channel.design.designLimited (Biquad::bandPass, rate, 80.0 * std::pow (r, k), q, 0.0))
            {
                const Biquad& d = channel.design;
                channel.filters.setLane (0, d.b0, d.b1, d.b2, d.a1, d.a2);
                channel.filters.setLane (1, d.b0, d.b1, d.b2, d.a1, d.a2);
                ++designs;
            }
        }
    }
    if (attack != attackMs)
    {
        attackMs = attack;
        // For example, 10 ms at 48 kHz gives a coefficient of about 0.00208; unchanged times skip
        // the exp.
        attackCoeff = static_cast<float> (1.0 - std::exp (-1.0 / (rate * attack * 0.001)));
    }
    if (release != releaseMs)
    {
        releaseMs = release;
        releaseCoeff = static_cast<float> (1.0 - std::exp (-1.0 / (rate * release * 0.001)));
    }
}

void Vocoder::configureSpeech (int bands, float attack, float release, float bandwidthPercent, float lowHz,
                               float highHz, float tiltDbPerOctave, bool speechBank) noexcept
{
    bankMixGoal = speechBank ? 1.0f : 0.0f;
    // The new count is compared with the active instance only, so going back to the count of a
    // fading instance still starts a new crossfade.
    if (bands != speechBands[static_cast<std::size_t> (activeIndex)])
    {
        // Fade from whichever instance is heard most now, so a second change
        // during a crossfade never starts from a half-faded, freshly cleared bank.
        const int current = crossfade < 0.5f ? previousIndex : activeIndex;
        previousIndex = current;
        activeIndex = 1 - current;
        auto& fresh = speechBanks[static_cast<std::size_t> (activeIndex)];
        fresh.clear();
        speechBands[static_cast<std::size_t> (activeIndex)] = bands;
        // The crossfade is linear. On the first call the new bank fades in against instance 0,
        // which has no band count and returns 0 until configured.
        crossfade = 0.0f;
    }
    // Both instances receive the shaping, so the one fading out follows it too.
    for (std::size_t i = 0; i < 2; ++i)
        if (speechBands[i] != 0)
            speechBanks[i].configure (speechBands[i], attack, release, bandwidthPercent, lowHz, highHz, tiltDbPerOctave);
}

float Vocoder::tick (float modulatorIn, float carrierInput, int carrierKind, int wave, float noise, float level,
                     const MidiChord& chord, double a4, const ui::State* state, float melodyHz) noexcept
{
    const float modulator = sanitise (modulatorIn);

    // 1. The raw carrier.
    const float n = carrierNoise.draw();
    float carrier = 0.0f;
    if (carrierKind == 1)
        carrier = sanitise (carrierInput);
    else if (carrierKind == 2)
        carrier = n;
    else
    {
        // With no notes the synth carrier stays 0, and the noise mix is not added.
        const int notes = std::clamp (static_cast<int> (chord.count), 0, oscillatorSlots);
        if (notes > 0)
        {
            double sum = 0.0;
            for (int i = 0; i < notes; ++i)
            {
                const auto slot = static_cast<std::size_t> (i);
                const std::int32_t note = chord.notes[slot];
                if (note != slotNotes[slot])
                {
                    slotNotes[slot] = note;
                    // The ratio is relative to note 69. For example, note 81 gives 2, so with a4 =
                    // 440 the increment at 48 kHz is about 0.0183.
                    slotRatios[slot] = portableExp2 ((note - 69.0) / 12.0);
                }
                // Notes above 0.4 x rate play there rather than alias.
                const double increment = std::min (a4 * slotRatios[slot] / rate, 0.4);
                sum += oscillator (phases[slot], increment, wave);
                // With an increment of at most 0.4, one subtraction is enough to wrap the phase.
                phases[slot] += increment;
                if (phases[slot] >= 1.0)
                    phases[slot] -= 1.0;
            }
            // Four notes are scaled by 1/2.
            carrier = static_cast<float> (sum / std::sqrt (static_cast<double> (notes))) + noise * n;
        }
    }

    // 2. Designer and consonant excitation.
    float amount = 0.0f;
    if (state != nullptr)
    {
        carrier = carrierDesigner.tick (carrier, *state, melodyHz, &chord);
        // Without a state the articulation amount stays 0, but the excitation still runs.
        amount = (*state)[ui::carrierArticulation];
    }
    const float drive = excitation.tick (modulator, carrier, amount);

    // 3. Bank mix.
    bankMixValue = snapGlide (bankMixValue, bankMixGoal, bankStep);
    const float m = bankMixValue;

    // 4. Classic bank.
    float classic = 0.0f;
    if (m < 1.0f)
    {
        ++classicRuns;
        float sum = 0.0f;
        const float attack = attackCoeff, release = releaseCoeff;
        for (int k = 0; k < classicBands; ++k)
        {
            auto& channel = channels[static_cast<std::size_t> (k)];
            // The rectified modulator band drives an attack/release follower, which scales the
            // excitation band.
            const auto y = channel.filters.tick (modulator, drive);
            const float rectified = std::abs (y[0]);
            float e = channel.envelope;
            e += (rectified - e) * (rectified > e ? attack : release);
            e = e < 1.0e-20f ? 0.0f : e;
            channel.envelope = e;
            sum += y[1] * e;
        }
        classic = 8.0f * sum;
    }

    // 5. Speech bank, with its band-count crossfade.
    float speech = 0.0f;
    if (m > 0.0f)
    {
        ++speechRuns;
        speech = speechBanks[static_cast<std::size_t> (activeIndex)].tick (modulator, drive);
        // The outgoing instance ticks only while the crossfade runs.
        if (crossfade < 1.0f)
        {
            const float previous = speechBanks[static_cast<std::size_t> (previousIndex)].tick (modulator, drive);
            crossfade = std::min (crossfade + crossfadeStep, 1.0f);
            speech = previous + (speech - previous) * crossfade;
        }
    }

    // 6. Talk box.
    float tract = 0.0f;
    // Tract is a percentage, used only while the ensemble is on and its tab is 1; any value not
    // above 0 counts as off.
    if (state != nullptr && (*state)[ui::ensembleEnabled] > 0.5f && static_cast<int> ((*state)[ui::ensembleTab]) == 1)
        tract = (*state)[ui::vocoderTract] / 100.0f;
    if (tract > 0.0f)
        talkActive = true;
    else
        tract = 0.0f;
    float talk = 0.0f;
    if (talkActive)
    {
        talk = talkBox.tick (modulator, drive);
        // The mix waits at 0 until the first successful analysis, then glides toward the tract
        // amount.
        const float target = talkBox.ready() ? tract : 0.0f;
        talkMix += (target - talkMix) * talkStep;
        // Once off and faded, the talk box is cleared and stops ticking, so turning it back on
        // needs a full window before it is ready again.
        if (tract == 0.0f && talkMix < 1.0e-6f)
        {
            talkBox.clear();
            talkMix = 0.0f;
            talkActive = false;
        }
    }

    // 7. Blend and guard.
    const float blended = classic + (speech - classic) * m;
    return sanitise (level * (blended + (talk - blended) * talkMix));
}
} // namespace talvery::dsp
