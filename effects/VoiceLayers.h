#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace talvery::dsp
{
// One parallel character layer chosen by the layer mode.
// Pass-through until the layer modes land.
class VoiceLayers
{
public:
    struct Channel
    {
        std::vector<float> swarmRing;
        std::uint64_t swarmIndex = 0;
        std::uint64_t swarmFill = 0;
    };

    VoiceLayers() noexcept = default;

    void prepare (double sampleRate);
    void reset() noexcept;
    void tick (float& left, float& right) noexcept;

    std::array<Channel, 2> channels;
    double sampleRate = 48000.0;

    // Written by the voice engine when it takes a new state.
    float mix = 0.0f;
    float mixTarget = 0.0f;
    float tone = 0.0f;
    float toneTarget = 0.0f;
    float response = 0.0f;
    float responseTarget = 0.0f;
    std::uint8_t switching = 0; // a mode crossfade is running
    int mode = 0;
};
} // namespace talvery::dsp
