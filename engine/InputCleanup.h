#pragma once

#include "engine/Biquad.h"
#include "engine/BiquadPair.h"

#include <cstdint>

namespace talvery::ui
{
class State;
}

namespace talvery::dsp
{

// The switchable input high-pass and the downward expander with hold that
// clean the stereo input right after noise reduction and input gain.
//
// Both fade in and out over 10 ms when switched, so toggling them never
// clicks; the high-pass keeps running (at 20 Hz at least) while it is off so
// that its state is warm when it comes back. Filter design and expander
// decisions run once every 64 samples.
class InputCleanup
{
public:
    InputCleanup() noexcept;

    // Takes the sample rate and clears the running state (no allocation).
    void prepare(double sampleRate) noexcept;
    // Filter states, envelope and mixes to 0; gains to 1; count, hold, open to 0.
    void reset() noexcept;

    // One stereo sample in place. Reads input.highpass, input.expander.enabled,
    // .threshold, .range and .release from the state (unsmoothed).
    void tick(float& left, float& right, const ui::State& state) noexcept;

    // The same with the control values given directly.
    void tick(float& left, float& right, float highpassHz, bool expanderEnabled, float thresholdDb, float rangeDb,
              float releaseMs) noexcept;

    // Readouts.
    float expanderGain() const noexcept { return gain; }
    float appliedGain() const noexcept { return applied; }
    bool isOpen() const noexcept { return open; }
    float envelopeLevel() const noexcept { return envelope; }
    float highpassMix() const noexcept { return hpMix; }
    float expanderMix() const noexcept { return expMix; }
    const Biquad& filter(int channel) const noexcept { return channel == 0 ? leftFilter : rightFilter; }
    double sampleRate() const noexcept { return rate; }

private:
    double rate = 48000.0;
    Biquad leftFilter;
    Biquad rightFilter;
    BiquadPair highPass; // runs the two designs above side by side
    float envelope = 0.0f;
    float hpMix = 0.0f;
    float expMix = 0.0f;
    float gain = 1.0f;
    float targetGain = 1.0f;
    float applied = 1.0f;
    std::uint64_t sampleCount = 0;
    std::int32_t hold = 0;
    bool open = false;

    // Per-rate constants: the 10 ms switch fade, the 2 ms and 20 ms envelope
    // and gain time constants in samples, the 30 ms hold.
    float mixStep = 0.0f;
    float attackSamples = 0.0f;
    float releaseSamples = 0.0f;
    std::int32_t holdSamples = 0;

    void updateTimeConstants() noexcept;
    void step(float& left, float& right, float highpassHz, bool expanderEnabled, float thresholdDb, float rangeDb,
              float releaseMs) noexcept;
};

} // namespace talvery::dsp
