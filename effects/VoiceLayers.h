#pragma once

#include "engine/Biquad.h"
#include "engine/Noise.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace talvery::dsp
{
// One parallel character layer mixed into the voice, chosen by the layer
// mode: 0 metallic resonances, 1 a breath layer shaped by the speech bands,
// 2 an undertone an octave below voiced notes, 3 a swarm of moving delayed
// copies, 4 offset electronic pulses. Mode changes crossfade; while off
// (mix and its target both 0) the pair passes untouched at no cost.
//
// Single-threaded: the engine writes the targets and `mode` (setting
// `switching` when the mode changes) on the thread that ticks. prepare is the
// only place that allocates.
class VoiceLayers
{
public:
    static constexpr int modeCount = 5;

    struct Channel
    {
        std::array<Biquad, 5> metal;
        std::array<Biquad, 5> breathAnalysis;
        std::array<Biquad, 5> breathNoise;
        std::array<float, 5> breathEnvelopes {};
        Noise noise;
        std::vector<float> swarmRing;
        std::uint64_t swarmIndex = 0; // the slot the next sample goes to
        std::uint64_t swarmFill = 0;  // samples written since the reset, up to the ring size
        std::array<float, 3> swarmPhases {}; // cycles
    };

    // The undertone's period tracker: rising crossings of a band-limited copy
    // of the voice, accepted when two successive periods agree.
    struct Tracker
    {
        float period = 0.0f;    // estimate in samples, 0 for none
        float candidate = 0.0f; // the last crossing interval in range, 0 for none
        float phase = 0.0f;     // undertone phase, cycles
        float gate = 0.0f;      // voiced gate 0..1
        float minimumPeriod = 48000.0f / 450.0f;
        std::int32_t maximumPeriod = 872; // trunc (rate / 55)
        std::int32_t sinceCrossing = 0;
        std::int32_t sinceAccepted = 0;
        std::uint8_t armed = 0;
    };

    // sin (2 pi i / 1024) for i = 0..1024: every oscillator of the layers
    // reads it.
    static const std::array<float, 1025> sineTable;

    // sin (2 pi phase) from the table, linearly interpolated; any phase.
    static float sine (float phase) noexcept;

    VoiceLayers() noexcept = default;

    // Coefficients, rings and filter designs for the rate, then reset.
    void prepare (double sampleRate);

    // Back to the resting state for the current targets; allocates nothing.
    void reset() noexcept;

    // One stereo sample in place.
    void tick (float& left, float& right) noexcept;
    // Off and faded: every tick leaves the pair and the state as they are.
    bool resting() const noexcept { return mixTarget == 0.0f && mix == 0.0f; }

    // The layer pair of one mode for a (clamped) input pair. Counts itself
    // in `renders`.
    std::pair<float, float> render (int mode, std::pair<float, float> input) noexcept;

    float metal (Channel& channel, float sample) noexcept;
    float breath (Channel& channel, float sample) noexcept;
    float subharmonic (float sample) noexcept;
    float swarm (Channel& channel, float sample, bool left) noexcept;
    std::pair<float, float> pulse (std::pair<float, float> input) noexcept;

    std::array<Channel, 2> channels;
    std::array<float, modeCount> weights {};
    Biquad subHighPass;
    Biquad subLowPass;
    double sampleRate = 48000.0;
    float c14 = 0.0f; // 1 - exp (-1 / 14 ms)
    float c45 = 0.0f; // 1 - exp (-1 / 45 ms)
    float c3 = 0.0f;  // 1 - exp (-1 / 3 ms)
    float noiseScale = 1.0f; // sqrt (rate / 48000)

    // Written by the voice engine when it takes a new state.
    float mix = 0.0f;
    float mixTarget = 0.0f;
    float tone = 0.0f;
    float toneTarget = 0.0f;
    float response = 0.0f;
    float responseTarget = 0.0f;

    float envelope = 0.0f;
    float pulsePhase = 0.0f; // cycles
    Tracker tracker;
    std::uint8_t switching = 0; // a mode crossfade is running
    int mode = 0;

    // How often each mode has rendered since construction.
    std::array<std::uint64_t, modeCount> renders {};

private:
    // Clears what a mode keeps once its weight has fallen to 0.
    void clearMode (int index) noexcept;
    void clearTracker() noexcept;
};
} // namespace talvery::dsp
