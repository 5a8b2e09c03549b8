#pragma once

#include "core/State.h"
#include "effects/CarrierDesigner.h"
#include "effects/ParallelBiquad.h"
#include "effects/SpeechVocoder.h"
#include "effects/TractTalkbox.h"
#include "engine/Biquad.h"
#include "engine/Noise.h"

#include <array>
#include <cstdint>

namespace talvery::dsp
{
struct MidiChord;

// The ensemble's vocoder. It builds a carrier from held notes, the host's
// carrier input or noise, reshapes it with the carrier designer and the
// consonant excitation, and imposes the modulator's spectral envelope on it
// with three engines it blends: a classic bank of 8 to 32 band-pass channels,
// a speech bank of up to 100 channels in two instances that crossfade when
// the band count changes, and the linear-prediction talk box.
//
// Large (the talk box holds long buffers): it lives inside its owner and is
// never copied. Nothing allocates after prepare.
class Vocoder
{
public:
    static constexpr int maxBands = 32;
    static constexpr int minBands = 8;
    static constexpr int oscillatorSlots = 8;

    Vocoder() = default;
    Vocoder (const Vocoder&) = delete;
    Vocoder& operator= (const Vocoder&) = delete;

    // Sizes and designs everything for the rate (the designer's flanger ring
    // is the only allocation), resets, then configures 24 channels, 10 ms
    // attack and 80 ms release.
    void prepare (double sampleRate);

    // Clears all running state; designs stay.
    void reset() noexcept;

    // Classic bank: band count (clamped to 8..32) and envelope times. Free
    // when nothing changed.
    void configure (int bands, float attackMs, float releaseMs) noexcept;

    // Speech bank band count and shaping, and which bank the output favours.
    // A new band count starts a 20 ms crossfade to the other instance.
    void configureSpeech (int bands, float attackMs, float releaseMs, float bandwidthPercent,
                          float lowHz, float highHz, float tiltDbPerOctave, bool speechBank) noexcept;

    // One mono output sample, within +-16. Carrier kind 1 is the carrier
    // input, 2 noise, anything else the internal synth on the chord. Without
    // a state the designer, the excitation and the talk box stay out.
    float tick (float modulator, float carrierInput, int carrierKind, int wave, float noise, float level,
                const MidiChord& chord, double a4, const ui::State* state, float melodyHz) noexcept;

    // Read-outs for tests and meters.
    double sampleRate() const noexcept { return rate; }
    int bandCount() const noexcept { return classicBands; }
    double centreHz (int channel) const noexcept { return channels[static_cast<std::size_t> (channel)].design.frequency; }
    double bandQ() const noexcept { return channels[0].design.q; }
    float envelope (int channel) const noexcept { return channels[static_cast<std::size_t> (channel)].envelope; }
    float attackCoefficient() const noexcept { return attackCoeff; }
    float releaseCoefficient() const noexcept { return releaseCoeff; }
    float bankMix() const noexcept { return bankMixValue; }
    float bankMixTarget() const noexcept { return bankMixGoal; }
    int activeSpeech() const noexcept { return activeIndex; }
    int previousSpeech() const noexcept { return previousIndex; }
    float speechCrossfade() const noexcept { return crossfade; }
    int speechBandCount (int instance) const noexcept { return speechBands[static_cast<std::size_t> (instance)]; }
    const SpeechVocoder& speech (int instance) const noexcept { return speechBanks[static_cast<std::size_t> (instance)]; }
    const CarrierDesigner& designer() const noexcept { return carrierDesigner; }
    const TractTalkbox& talkbox() const noexcept { return talkBox; }
    bool talkboxActive() const noexcept { return talkActive; }
    float talkboxMix() const noexcept { return talkMix; }
    double oscillatorPhase (int slot) const noexcept { return phases[static_cast<std::size_t> (slot)]; }
    // Classic-bank channels redesigned since construction (both filters of a channel count once).
    std::uint64_t designCount() const noexcept { return designs; }
    // Samples on which the classic bank and the speech bank ran since the last reset.
    std::uint64_t classicTicks() const noexcept { return classicRuns; }
    std::uint64_t speechTicks() const noexcept { return speechRuns; }

private:
    struct Channel
    {
        // Lane 0 filters the modulator, lane 1 the excitation; both share the
        // design that `design` caches.
        ParallelBiquad filters;
        Biquad design;
        float envelope = 0.0f;
    };

    std::array<Channel, maxBands> channels {};

    // Internal-synth oscillator bank.
    std::array<double, oscillatorSlots> phases {};
    std::array<std::int32_t, oscillatorSlots> slotNotes {};
    std::array<double, oscillatorSlots> slotRatios {};

    Noise carrierNoise;
    CarrierDesigner carrierDesigner;
    TractTalkbox talkBox;
    ArticulatedExcitation excitation;
    bool talkActive = false;
    float talkMix = 0.0f;

    std::array<SpeechVocoder, 2> speechBanks {};
    std::array<std::int32_t, 2> speechBands { 0, 0 };
    std::int32_t previousIndex = 0;
    std::int32_t activeIndex = 0;
    float crossfade = 1.0f;
    float bankMixValue = 0.0f;
    float bankMixGoal = 0.0f;

    double rate = 48000.0;
    std::int32_t classicBands = 0;
    float attackCoeff = 1.0f;
    float releaseCoeff = 1.0f;
    float attackMs = 0.0f;
    float releaseMs = 0.0f;

    // Per-sample steps: 1 / (0.01 R) bank glide, 1 / (0.02 R) speech crossfade, 1 / (0.015 R) talk-box mix.
    float bankStep = 1.0f / 480.0f;
    float crossfadeStep = 1.0f / 960.0f;
    float talkStep = 1.0f / 720.0f;

    std::uint64_t designs = 0;
    std::uint64_t classicRuns = 0;
    std::uint64_t speechRuns = 0;
};
} // namespace talvery::dsp
