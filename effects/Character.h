#pragma once

#include <array>
#include <utility>
#include <vector>

namespace talvery::dsp
{
// One channel of the voice character processor. The engine holds five
// stereo pairs. Pass-through until the character models land.
class Character
{
public:
    Character() noexcept = default;

    void prepare (double sampleRate);

    // One sample; drive, texture and depth 0..1.
    float tick (float input, int type, float drive, float texture, float depth, bool detail) noexcept;

    // The processed stereo pair. While both inputs are identical it computes
    // one side and mirrors it, using and updating the caller's link flag.
    static std::pair<float, float> tickPair (std::array<Character, 2>& pair, bool& link,
                                             std::pair<float, float> input, int type, float drive,
                                             float texture, float depth, bool detail) noexcept;

    double sampleRate = 48000.0;
    std::vector<float> grainRing;
};
} // namespace talvery::dsp
