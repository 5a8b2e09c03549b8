#pragma once

#include <cstdint>

namespace talvery::dsp
{

// Scales the output so that its RMS follows a reference (the latency-aligned
// dry input), within +-12 dB: 300 ms power envelopes, a target updated every
// 64 samples, 50 ms to come down and 500 ms to go up. Unity during the first
// 0.1 s and whenever either side is silent.
class RmsMatcher
{
public:
    RmsMatcher() noexcept = default;

    // Rate and power coefficient; running state cleared.
    void prepare(double sampleRate) noexcept;
    // Powers 0, gain and target 1, count 0.
    void reset() noexcept;

    // left/right in place; reference pair read only.
    void tick(float& left, float& right, float referenceLeft, float referenceRight, bool enabled) noexcept;
    // `count` pairs in place against their references, each what `tick` gives.
    void process(float* left, float* right, const float* referenceLeft, const float* referenceRight,
                 std::int32_t count, bool enabled) noexcept;

    float gain() const noexcept { return gainValue; }
    float targetGain() const noexcept { return target; }
    float referencePower() const noexcept { return refPower; }
    float outputPower() const noexcept { return outPower; }

    static constexpr float minimumGain = 0.25118864f; // -12 dB
    static constexpr float maximumGain = 3.9810717f;  // +12 dB

private:
    // `mayRest`: while off with the gain settled at 1, only the followers run.
    void run(float* left, float* right, const float* referenceLeft, const float* referenceRight, std::int32_t count,
             bool enabled, bool mayRest) noexcept;

    double rate = 48000.0;
    float refPower = 0.0f;
    float outPower = 0.0f;
    float gainValue = 1.0f;
    float target = 1.0f;
    float powerCoefficient = 0.0001f;
    std::uint64_t sampleCount = 0;
};

} // namespace talvery::dsp
