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

    // `count` stereo samples in place: bit for bit what `count` ticks with
    // the same state give, with the running state kept in registers between
    // the control ticks.
    void process(float* left, float* right, int count, const ui::State& state) noexcept;

    // Readouts.
    float expanderGain() const noexcept { return running.gain; }
    float appliedGain() const noexcept { return running.applied; }
    bool isOpen() const noexcept { return open; }
    float envelopeLevel() const noexcept { return running.envelope; }
    float highpassMix() const noexcept { return running.hpMix; }
    float expanderMix() const noexcept { return running.expMix; }
    const Biquad& filter(int channel) const noexcept { return channel == 0 ? leftFilter : rightFilter; }
    double sampleRate() const noexcept { return rate; }

private:
    double rate = 48000.0;
    Biquad leftFilter;
    Biquad rightFilter;
    // What every sample steps; the control ticks only read the envelope and
    // set the designs and the target gain.
    struct Running
    {
        BiquadPair highPass; // runs the two designs above side by side
        float envelope = 0.0f;
        float hpMix = 0.0f;
        float expMix = 0.0f;
        float gain = 1.0f;
        float applied = 1.0f;
        float targetGain = 1.0f;
        std::int32_t hold = 0;
    };
    Running running;
    std::uint64_t sampleCount = 0;
    bool open = false;

    // Per-rate constants: the 10 ms switch fade, the 2 ms and 20 ms envelope
    // and gain time constants in samples, the 30 ms hold.
    float mixStep = 0.0f;
    float attackSamples = 0.0f;
    float releaseSamples = 0.0f;
    std::int32_t holdSamples = 0;

    void updateTimeConstants() noexcept;
    // The sample's constants: switch targets and the gain's release step.
    struct Targets
    {
        float hp = 0.0f;
        float exp = 0.0f;
        float release = 1.0f;
    };
    Targets targetsFor(float highpassHz, bool expanderEnabled, float releaseMs) const noexcept;
    void step(float& left, float& right, float highpassHz, bool expanderEnabled, float thresholdDb, float rangeDb,
              float releaseMs) noexcept;
    // The per-sample stages before and after the control tick's decision.
    void filterAndFollow(Running& r, const Targets& t, float& left, float& right) const noexcept;
    static void filterAndMix(Running& r, float& left, float& right) noexcept;
    void stepFades(Running& r, const Targets& t) const noexcept;
    void stepGain(Running& r, const Targets& t) const noexcept;
    // Whether every one of `count` samples is finite and not zero.
    static bool plain(const float* x, int count) noexcept;
    // Whether one step leaves both fades and the gain as they are.
    bool resting(const Running& r, const Targets& t) const noexcept;
    void follow(Running& r, float left, float right) const noexcept;
    void applyGain(Running& r, const Targets& t, float& left, float& right) const noexcept;
};

} // namespace talvery::dsp
