#pragma once

#include <cstdint>
#include <vector>

namespace talvery::dsp
{

// A look-ahead sample-peak limiter at the end of the chain. The look-ahead L
// is ceil(3 ms x rate) when enabled (144 samples at 48 kHz), 0 when not; it
// counts into the engine's latency.
//
// The peak of the last 2L + 1 input samples comes from a monotonic window
// (amortised constant time); the gain has an instant attack and a 50 ms
// release, and is smoothed by a moving average over L + 1 samples, so it
// ramps down over the look-ahead before a peak reaches the output.
class PeakGuard
{
public:
    struct Peak
    {
        std::uint64_t index = 0;
        float level = 0.0f;
    };

    PeakGuard() = default;

    // Sizes the rings for the rate (allocates) and clears them.
    void prepare(double sampleRate, bool enabled);
    // Clears the look-ahead without allocating: delay lines 0, window empty,
    // gain ring all 1, gains 1.
    void reset() noexcept;

    // One stereo sample in place; does nothing when not enabled. The ceiling
    // is limited to -12..-0.1 dB.
    void tick(float& left, float& right, float ceilingDb) noexcept;

    int lookAhead() const noexcept { return lookAheadSamples; }
    bool isEnabled() const noexcept { return enabled; }
    float gain() const noexcept { return gainValue; }
    float appliedGain() const noexcept { return applied; }

    // Linear ceiling for a ceiling in dB (limited to -12..-0.1 dB).
    static float linearCeiling(float ceilingDb) noexcept;

private:
    std::vector<Peak> window;   // 2L + 3 entries
    std::vector<float> gains;   // L + 1 entries
    std::vector<float> delayLeft;
    std::vector<float> delayRight;
    std::uint64_t writeLeft = 0; // wrapped ring positions

    std::uint64_t writeRight = 0;
    float cachedCeilingDb = 0.0f;
    float cachedCeiling = 1.0f;
    bool ceilingValid = false;
    std::uint64_t head = 0; // window ring slots (wrapped); head == tail: empty
    std::uint64_t tail = 0;
    std::uint64_t gainPosition = 0;
    std::uint64_t sampleCount = 0;
    double gainSum = 1.0;
    float gainValue = 1.0f;
    float applied = 1.0f;
    float release = 0.0f;
    std::int32_t lookAheadSamples = 0;
    bool enabled = false;
};

} // namespace talvery::dsp
