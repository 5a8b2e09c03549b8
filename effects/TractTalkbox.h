#pragma once

#include "engine/Biquad.h"

#include <cstdint>
#include <vector>

namespace talvery::dsp
{
// The vocoder's talk box: a causal linear-prediction resynthesis. Every 10 ms
// it analyses the last 24 ms of the (pre-emphasised) modulator under a Hann
// window, turns the analysis into reflection coefficients, and drives an
// all-pole lattice with the excitation, so the carrier takes on the vocal
// tract's resonances. None of the voice itself reaches the output; its level
// sets the output level.
//
// The buffers are allocated once, at their largest, in the constructor;
// prepare, tick, analyse and clear never allocate. The analysis runs inside
// the tick that completes a hop (about N x (order + 2) multiply-adds in one
// sample); between analyses a sample costs one lattice and two biquads.
class TractTalkbox
{
public:
    static constexpr int ringLength = 8192;
    static constexpr int maxWindow = 8192;
    static constexpr int maxOrder = 32;

    // Allocates the buffers and prepares for 48 kHz.
    TractTalkbox();

    // Window, hop and order for the rate, the Hann window and the output
    // filters; the running state cleared.
    void prepare (double sampleRate) noexcept;

    // One output sample from a modulator (the voice) and an excitation.
    float tick (float modulator, float excitation) noexcept;

    // Autocorrelation and Levinson-Durbin over the window now in the ring;
    // sets the coefficient and gain targets. Run by tick once per hop.
    void analyse() noexcept;

    // The running state: ring, write index, fill and hop counters, lattice,
    // previous sample, both powers, output filter states, ready flag and
    // blend; gain and its target back to 1.
    void clear() noexcept;

    int windowLength() const noexcept { return window; }
    int hopLength() const noexcept { return hop; }
    int order() const noexcept { return lpcOrder; }
    // True once an analysis has succeeded since the last prepare or clear.
    bool ready() const noexcept { return readyFlag; }
    double readyBlend() const noexcept { return blend; }
    double gain() const noexcept { return gainValue; }
    double gainTarget() const noexcept { return gainTargetValue; }
    // Reflection coefficient j (1..order): gliding value and target.
    double reflection (int j) const noexcept { return k[static_cast<std::size_t> (j)]; }
    double reflectionTarget (int j) const noexcept { return kTarget[static_cast<std::size_t> (j)]; }

private:
    std::vector<float> ring;
    std::vector<double> hann;
    std::vector<double> frame;
    double k[maxOrder + 1] {};
    double kTarget[maxOrder + 1] {};
    double b[maxOrder + 1] {};

    double rate = 48000.0;
    double previous = 0.0;
    double modulatorPower = 0.0;
    double outputPower = 0.0;
    double gainValue = 1.0;
    double gainTargetValue = 1.0;
    double blend = 0.0;

    // Per-sample glide and follower steps: 1 / (seconds x rate).
    double modulatorPowerStep = 0.0;
    double outputPowerStep = 0.0;
    double glideStep = 0.0;
    double readyStep = 0.0;

    std::int32_t window = 1152;
    std::int32_t hop = 480;
    std::int32_t lpcOrder = 24;
    std::int32_t writeIndex = 0;
    std::int32_t fill = 0;
    std::int32_t hopCounter = 0;
    bool readyFlag = false;

    Biquad lowPass;
    Biquad highPass;
};
} // namespace talvery::dsp
