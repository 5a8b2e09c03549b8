#pragma once

#include "core/State.h"
#include "engine/Biquad.h"
#include "engine/DelayLine.h"
#include "engine/Noise.h"

#include <array>
#include <cstdint>

namespace talvery::dsp
{
struct MidiChord;

// One sample of a band-limited oscillator at a phase (cycles, 0 <= phase < 1)
// and phase increment (cycles per sample). Wave 0 is a polyBLEP saw, 1 a
// polyBLEP square ("Pulse"), 2 a triangle summed from its odd harmonics while
// they stay below 0.45 x the rate (harmonic 31 at most).
float oscillator (double phase, double increment, int wave) noexcept;

// A tone-burst carrier: each pitch period holds one to three cycles of a
// formant-frequency burst, VOSIM (decaying squared-sine pulses) or pulsar
// (a sine under a squared-sine window), crossfaded by the model. Pitch and
// formant glide; the burst layout is fixed at the start of each period.
class PulseFormantCarrier
{
public:
    // The rate, the 25 Hz DC blocker and the fresh values.
    void prepare (double sampleRate) noexcept;

    // Back to the fresh values: phase 0, formant 1200 Hz, pitch 110 Hz, one
    // cycle at gain 1, uninitialised; the blocker's state cleared.
    void reset() noexcept;

    // One sample at a pitch and a formant in Hz; model 2 is pulsar, any other VOSIM.
    float tick (double pitchHz, double formantHz, int model) noexcept;

    int cycles() const noexcept { return burstCycles; }
    double gain() const noexcept { return periodGain; }
    double ratio() const noexcept { return periodRatio; }
    double pitch() const noexcept { return glidedPitch; }

private:
    double rate = 48000.0;
    double phase = 0.0;
    double glidedFormant = 1200.0;
    double pulsarBlend = 0.0;
    double glidedPitch = 110.0;
    double periodRatio = 1.0;
    double periodGain = 1.0;
    std::int32_t burstCycles = 1;
    bool initialised = false;
    bool newPeriod = true;
    Biquad dcBlocker;
};

// Replaces or reshapes the vocoder's raw carrier: procedural drones (shaped
// noise, dual saw with a flanger, dual pulse, glass/noise), the classic
// oscillator following the voice's pitch, and tone-burst models on the held
// notes or the followed pitch. With the legacy style settled and neither
// follow nor a pulse model, the carrier passes through untouched and the
// designer costs nothing.
class CarrierDesigner
{
public:
    static constexpr int pulseCarriers = 9;

    // Stores the rate, sizes the flanger ring (the only allocation), designs
    // the noise filters, prepares the pulse carriers, then resets.
    void prepare (double sampleRate);

    // Clears the ring, filters, phases and counter, reseeds the noise; legacy
    // style, no follow, no pulse model, melody and drone at 110 Hz.
    void reset() noexcept;

    // The new carrier sample. The chord may be null (no notes).
    float tick (float carrier, const ui::State& state, float melodyHz, const MidiChord* chord) noexcept;

    float styleWeight (int style) const noexcept { return weights[static_cast<std::size_t> (style)]; }
    float followBlend() const noexcept { return follow; }
    float pulseModelBlend() const noexcept { return pulseBlend; }
    double melodyHz() const noexcept { return melody; }
    double droneHz() const noexcept { return drone; }
    double mainIncrement() const noexcept { return mainStep; }
    double secondIncrement() const noexcept { return secondStep; }
    const PulseFormantCarrier& pulseCarrier (int i) const noexcept { return pulses[static_cast<std::size_t> (i)]; }

private:
    double rate = 48000.0;
    double lfoPhase = 0.0;
    double mainPhase = 0.0;
    double secondPhase = 0.0;
    double mainStep = 0.0;
    double secondStep = 0.0;
    std::array<float, 5> weights { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    std::int32_t counter = 0;
    Biquad noiseHighPass;
    Biquad noiseLowPass;
    Noise noise;
    std::array<PulseFormantCarrier, pulseCarriers> pulses {};
    DelayLine flanger;
    float follow = 0.0f;
    float pulseBlend = 0.0f;
    double melody = 110.0;
    double drone = 110.0;

    // Per-sample steps: 1 / (0.015 R) for follow and model, 1 / (0.01 R) for the styles.
    float blendStep = 1.0f / 720.0f;
    float styleStep = 1.0f / 480.0f;
    // Frequency ratios of the chord slots, recomputed when a slot's note changes.
    std::array<std::int32_t, 8> slotNotes {};
    std::array<double, 8> slotRatios {};
};

// Blends the carrier toward noise while the modulator's energy sits high in
// the spectrum (consonants), at constant power: the noise takes the carrier's
// RMS. Silence on the modulator adds nothing; at 0 % with no residual amount
// the carrier passes untouched.
class ArticulatedExcitation
{
public:
    // The high-pass at min(0.2 x rate, 2000) Hz; state and followers cleared, noise reseeded.
    void prepare (double sampleRate) noexcept;

    // Filter state and followers cleared, noise reseeded; the design stays.
    void clear() noexcept;

    float tick (float modulator, float carrier, float articulationPercent) noexcept;

    double amount() const noexcept { return amountValue; }

private:
    Biquad highPass;
    Noise noise;
    double rate = 48000.0;
    double fullPower = 0.0;
    double highPower = 0.0;
    double carrierPower = 0.0;
    double amountValue = 0.0;
};
} // namespace talvery::dsp
