#pragma once

#include "engine/Biquad.h"

#include <array>
#include <cstdint>

namespace talvery::dsp
{
struct DigitalVoiceParameters
{
    bool enabled = false;
    float bits = 0.0f;
    float rateHz = 0.0f;      // reduced rate
    float mixPercent = 0.0f;
    bool companding = false;
};

// Bit-depth and sample-rate reduction with anti-alias and reconstruction
// low-passes and optional mu-law companding, mixed against the dry voice.
//
// No prepare of its own: the engine sets `sampleRate` and calls reset() when
// it prepares and resets. Stopped (mix settled at 0) it does no work and
// leaves the pair untouched; once a fade-out reaches 0 it returns to its
// stopped values, so the next start renews the held samples at once and
// starts the reduced rate at its target.
class DigitalVoice
{
public:
    DigitalVoice() noexcept = default;

    void tick (float& left, float& right, const DigitalVoiceParameters& parameters) noexcept
    {
        if (resting (parameters))
            return;
        process (left, right, parameters);
    }
    // Stopped and staying stopped (a mix of NaN counts as 100, so it runs).
    bool resting (const DigitalVoiceParameters& parameters) const noexcept
    {
        return currentMix == 0.0 && (! parameters.enabled || parameters.mixPercent <= 0.0f);
    }
    // The stopped values: mix 0, hold phase 1, reduced rate 12000 Hz, counter
    // 0, not started, filter states and held samples cleared.
    void reset() noexcept;

    // One held value from a filtered sample: limited to -1..1, optionally
    // mu-law compressed, quantised to L levels per polarity (L = 2^(bits - 1),
    // bits taken as 4..24, 8 when not finite), and expanded again.
    static float quantise (double filtered, float bits, bool companding) noexcept;

    // Read-outs of the running state.
    double mix() const noexcept { return currentMix; }
    double holdPhase() const noexcept { return phase; }
    double reducedRate() const noexcept { return currentRate; }
    std::int32_t counter() const noexcept { return tickCounter; }
    bool started() const noexcept { return startedFlag != 0; }
    std::array<float, 2> held() const noexcept { return heldSamples; }
    // How many times the held samples were renewed since the last stop.
    std::uint64_t renewals() const noexcept { return renewalCount; }

    double sampleRate = 48000.0;

private:
    void process (float& left, float& right, const DigitalVoiceParameters& parameters) noexcept;
    void stop() noexcept;

    // Anti-alias left, right, then reconstruction left, right.
    std::array<Biquad, 4> filters {};
    std::array<float, 2> heldSamples {};
    double currentMix = 0.0;
    double phase = 1.0;
    double currentRate = 12000.0;
    double mixGlide = 1.0 / (0.015 * 48000.0);
    double rateGlide = 1.0 / (0.025 * 48000.0);
    std::int32_t tickCounter = 0;
    std::uint8_t startedFlag = 0;
    std::uint64_t renewalCount = 0;
};
} // namespace talvery::dsp
