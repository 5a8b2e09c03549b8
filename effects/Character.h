#pragma once

#include "engine/Biquad.h"
#include "engine/DelayLine.h"
#include "engine/Noise.h"

#include <array>
#include <cstdint>
#include <utility>

namespace talvery::dsp
{
// One channel of the voice character processor: eight characters (0 tactical
// comms, 1 dark mask, 2 radio, 3 android, 4 granular, 5 whisper, 6 growl,
// 7 talk box) that crossfade over 10 ms when the type changes. The engine
// holds five stereo pairs and runs them through tickPair, which computes one
// side only while both channels carry the same signal.
//
// Single-threaded. prepare sizes the grain ring and is the only place that
// allocates; tick, tickPair and reset never allocate.
class Character
{
public:
    static constexpr int typeCount = 8;
    static constexpr std::uint32_t noiseSeed = Noise::defaultSeed;

    // The memory of one type's anti-aliased shaper: the previous argument and
    // its antiderivative.
    struct ShaperMemory
    {
        double argument = 0.0;
        double antiderivative = 0.0;
    };

    Character() noexcept = default;

    // Sizes and zeroes the grain ring (200 ms, at least 4 samples), designs
    // the five sections for the rate and clears every running value.
    void prepare (double sampleRate);

    // Everything prepare clears, without allocating: the ring is zeroed and
    // keeps its size, the designs stay.
    void reset() noexcept;

    // One sample; drive, texture and depth 0..1. A type below 0 acts as 0,
    // above 7 as 7. The input is guarded first, so a non-finite sample
    // cannot poison the filters.
    float tick (float input, int type, float drive, float texture, float depth, bool detail) noexcept;

    // The processed stereo pair. While `link` is set and the two inputs are
    // bit-identical only the left instance runs and both outputs are its
    // result; the first pair of differing inputs clears `link` for good (only
    // the owner sets it again) and the right instance carries on from the
    // left one's state.
    static std::pair<float, float> tickPair (std::array<Character, 2>& pair, bool& link,
                                             std::pair<float, float> input, int type, float drive,
                                             float texture, float depth, bool detail) noexcept;

    // The anti-aliased tanh: the difference quotient of log cosh between
    // this argument and the previous one, tanh of their mean when the two
    // are too close for the quotient. Advances the memory.
    static double smoothTanh (double argument, ShaperMemory& memory) noexcept;

    double sampleRate = 48000.0;
    double ringPhase = 0.0;  // cycles
    double grainPhase = 0.0; // cycles
    float envelope = 0.0f;
    // High-pass 300 Hz, low-pass 3400 Hz, low-pass 1800 Hz, band-pass 700 Hz, band-pass 1300 Hz.
    std::array<Biquad, 5> sections;
    DelayLine grainRing;
    std::uint32_t noise = noiseSeed;
    std::array<float, typeCount> weights { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    std::array<ShaperMemory, typeCount> shapers {};
    float detailAmount = 0.0f;

private:
    // Copies the running state (not the grain ring) from another instance.
    void followState (const Character& other) noexcept;

    // Per-rate steps, set by prepare.
    float glideStep = 1.0f / 480.0f;           // 1 / (10 ms in samples)
    float envelopeStep = 1.0f / 240.0f;        // 1 / (5 ms in samples)
    double inverseRate = 1.0 / 48000.0;

    // The type whose weight alone is 1 with every other weight 0, or -1
    // while a crossfade runs.
    int settledType = 0;

    // Values derived from the last drive and texture, recomputed when they change.
    float shaperDrive = -1.0f;
    double inverseRoot = 1.0;
    float grainTexture = -1.0f;
    double grainStep = 0.0;
};
} // namespace talvery::dsp
