#pragma once

#include "engine/FloatLanes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace talvery::dsp
{

// Keeps consonants crisp in the processed voice: while the dry input is rich
// in high frequencies (or unvoiced), the high band of the wet signal (above a
// one-pole split at 2.5 kHz) is scaled so that its power follows the dry
// input's high band, within 0.5..2 (+-6 dB).
//
// The blend follows the amount with a 5 ms envelope; once it has decayed to 0
// the wet signal passes bit-exact.
class ConsonantProtector
{
public:
    ConsonantProtector() noexcept = default;

    // Split and envelope coefficients for the rate; running state cleared.
    void prepare(double sampleRate) noexcept;
    // All running state 0, high-band gain 1; the coefficients stay.
    void reset() noexcept;

    // The running state, which an owner stepping a run of samples may hold
    // in locals (step), handing it back at the end (keep).
    struct Running
    {
        // The one-pole lows of dry left, dry right, wet left and wet right,
        // and the power envelopes of the dry signal, the dry high band and
        // the wet high band (the fourth lane unused, 0): each set steps side by side.
        FourLanes lows{};
        FourLanes envelopes{};
        float blend = 0.0f;
        float highGain = 1.0f;
    };
    Running running() const noexcept { return state; }
    void keep(const Running& r) noexcept { state = r; }

    // wet pair in place; dry pair read only; amount in percent; gate = the
    // voiced flag (when set, the protection follows the dry high-band share;
    // when clear it applies fully).
    void tick(float& wetLeft, float& wetRight, float dryLeft, float dryRight, float amountPercent,
              bool gate) noexcept
    {
        Running r = state;
        step(r, wetLeft, wetRight, dryLeft, dryRight, amountPercent, gate);
        state = r;
    }

    // tick on a held running state. `Resting`: the amount is +-0 and the
    // blend +0, where the blend stays +0 while the share it would scale is
    // finite; the step then leaves the blend and the wet pair alone. Whether
    // the share stayed finite over a run is told by restedExactly at its end.
    template <bool Resting = false>
    void step(Running& r, float& wetLeft, float& wetRight, float dryLeft, float dryRight, float amountPercent,
              bool gate) const noexcept
    {
        // Each lane steps as its own one-pole would, and the sums run left then
        // right from 0, so every value is what channel by channel gives.
        const FourLanes in{dryLeft, dryRight, wetLeft, wetRight};
        const FourLanes low = flushedLanes(r.lows + (in - r.lows) * split);
        r.lows = low;
        const FourLanes high = in - low;
        const FourLanes inSquares = in * in;
        const FourLanes highSquares = high * high;
        // The full dry power, the dry high power and the wet high power side
        // by side: (0 + a) + b is a + b here, as a square is never -0.
        const FourLanes firsts = __builtin_shufflevector(inSquares, highSquares, 0, 4, 6, 6);
        const FourLanes seconds = __builtin_shufflevector(inSquares, highSquares, 1, 5, 7, 7);
        const FourLanes power = reinterpret_cast<FourLanes>(reinterpret_cast<FourMasks>(firsts + seconds)
                                                            & FourMasks{-1, -1, -1, 0});
        const FourLanes envelope = flushedLanes(r.envelopes + (0.5f * power - r.envelopes) * envelopeStep);
        r.envelopes = envelope;
        const float dryFull = envelope[0], dryHigh = envelope[1], wetHigh = envelope[2];

        // Unvoiced input is protected fully; voiced input by its high-band share
        // (nothing at 12 % or less, fully at 50 % or more).
        if constexpr (! Resting)
        {
            float share = 1.0f;
            if (gate)
                share = std::clamp((dryHigh / std::max(dryFull, 1.0e-12f) - 0.12f) / 0.38f, 0.0f, 1.0f);

            r.blend += (amountPercent * share * 0.01f - r.blend) * envelopeStep;
            if (r.blend < 1.0e-6f)
                r.blend = 0.0f;
        }

        const float target = (dryHigh > 1.0e-12f && wetHigh > 1.0e-12f)
                                 ? std::clamp(std::sqrt(dryHigh / wetHigh), 0.5f, 2.0f)
                                 : 1.0f;
        r.highGain += (target - r.highGain) * (envelopeStep * 0.25f);

        // With no blend the wet signal passes untouched (bit-exact).
        if (Resting || r.blend == 0.0f)
            return;
        const float scale = (r.highGain - 1.0f) * r.blend;
        wetLeft = wetLeft + (wetLeft - low[2]) * scale;
        wetRight = wetRight + (wetRight - low[3]) * scale;
    }

    // Whether steps may rest from `r` on: the amount +-0 and the blend +0.
    static bool rests(const Running& r, float amountPercent) noexcept
    {
        return amountPercent == 0.0f && std::bit_cast<std::uint32_t>(r.blend) == 0u;
    }

    // Whether resting steps that ended at `r` gave what steps would: the
    // share stays finite while both dry envelopes do, and a follower that
    // is not finite stays so (inf goes to NaN on the next step, NaN stays).
    // So finite envelopes at a run's end were finite at each of its steps.
    static bool restedExactly(const Running& r) noexcept
    {
        return std::isfinite(r.envelopes[0]) && std::isfinite(r.envelopes[1]);
    }

    float blend() const noexcept { return state.blend; }
    float highBandGain() const noexcept { return state.highGain; }
    float splitCoefficient() const noexcept { return split; }
    float envelopeCoefficient() const noexcept { return envelopeStep; }

private:
    Running state{};
    float split = 0.2f;
    float envelopeStep = 0.004f;
};

} // namespace talvery::dsp
