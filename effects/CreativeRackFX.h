#pragma once

#include "core/State.h"
#include "effects/SpatialRing.h"

#include <array>
#include <cstdint>

namespace talvery::dsp::CreativeRackFX
{
// A linearly ramped parameter: every change travels in equal steps over a
// fixed number of samples, so no control change clicks.
struct Ramp
{
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    std::int32_t remaining = 0;

    // Heads for a new target over n samples; n <= 0 jumps. Asking for the
    // target already set changes nothing.
    void set (float newTarget, int n) noexcept
    {
        if (n <= 0)
        {
            jump (newTarget);
            return;
        }
        if (newTarget == target)
            return;
        target = newTarget;
        step = (target - current) / static_cast<float> (n);
        remaining = n;
    }

    void jump (float value) noexcept
    {
        current = target = value;
        step = 0.0f;
        remaining = 0;
    }

    // One sample along the ramp; the last step lands exactly on the target.
    float advance() noexcept
    {
        if (remaining > 0)
            current = --remaining == 0 ? target : current + step;
        return current;
    }
};

// Band-split drive: only the band above a tone-controlled split (400 Hz to
// 2.6 kHz) is shaped (soft clip, wavefold or crush); the difference it makes
// is smoothed at 14 kHz and mixed onto the untouched input.
class Drive
{
public:
    enum Shape : std::int32_t
    {
        softClip = 0,
        wavefold = 1,
        crush = 2,
    };

    // At 48 kHz with a 15 ms ramp until the rack prepares it.
    Drive() noexcept;

    // Rate, ramp length and output smoothing; clears the filter states.
    void prepare (double sampleRate, int rampLength) noexcept;
    // Clears the filter states and puts the shape weights on the stored shape.
    void reset() noexcept;
    void configure (const ui::State& state, bool rackOn) noexcept;
    std::array<float, 2> tick (std::array<float, 2> in) noexcept;

    // A triangle fold of period 4: v within +-1 passes, beyond it folds back.
    static float fold (float v) noexcept;
    // v limited to +-1.5 and rounded (half away from zero) to steps per unit.
    static float crushed (float v, float steps) noexcept;

    std::array<Ramp, 3> weights {};
    std::int32_t shape = softClip;
    Ramp split;
    Ramp gain;
    Ramp trim;
    Ramp steps;
    Ramp mix;
    float lowLeft1 = 0.0f;
    float lowLeft2 = 0.0f;
    float lowRight1 = 0.0f;
    float lowRight2 = 0.0f;
    float smoothLeft = 0.0f;
    float smoothRight = 0.0f;
    double sampleRate = 48000.0;
    float outputCoefficient = 0.0f;
    std::int32_t rampLength = 720;

private:
    void clearFilters() noexcept;
    float channel (float in, float& low1, float& low2, float& smoother, float split, float gain, float trim,
                   float steps, float soft, float folded, float crush) const noexcept;
};

// Modulation with three characters that crossfade: a stereo dimension (two
// moving taps of one mono ring, sent to the sides), a six-stage phaser and
// a flanger. Each reads the stage input, never another's output.
class Modulation
{
public:
    enum Character : std::int32_t
    {
        dimensionCharacter = 0,
        phaserCharacter = 1,
        flangerCharacter = 2,
    };

    // Defaults of 48 kHz; the rings stay empty until prepared.
    Modulation() noexcept;

    // Sizes the rings (27 ms dimension, 10 ms per flanger channel): allocates.
    void prepare (double sampleRate, int rampLength);
    // Clears every running state and puts the weights on the stored character.
    void reset() noexcept;
    void configure (const ui::State& state, bool rackOn) noexcept;
    std::array<float, 2> tick (std::array<float, 2> in) noexcept;

    SpatialRing dimensionRing;
    std::array<SpatialRing, 2> flangerRings;
    std::array<std::array<float, 6>, 2> allpass {};
    std::array<float, 2> phaserMemory {};
    std::array<Ramp, 3> weights {};
    std::int32_t character = dimensionCharacter;
    Ramp rate;
    Ramp depth;
    Ramp feedback;
    Ramp mix;
    double sampleRate = 48000.0;
    double phase = 0.0;
    float allpassLow = 0.0f;
    float allpassHigh = 0.0f;
    std::int32_t rampLength = 720;

private:
    void clearCharacter (int which) noexcept;
    float dimension (float inLeft, float inRight, float s, float c, float depth, float fb) noexcept;
    float phaser (int channel, float in, float lfo, float depth, float fb) noexcept;
};
} // namespace talvery::dsp::CreativeRackFX
