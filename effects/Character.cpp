#include "effects/Character.h"

namespace talvery::dsp
{
void Character::prepare (double rate)
{
    sampleRate = rate;
}

float Character::tick (float input, int, float, float, float, bool) noexcept
{
    return input;
}

std::pair<float, float> Character::tickPair (std::array<Character, 2>& pair, bool& link,
                                             std::pair<float, float> input, int type, float drive,
                                             float texture, float depth, bool detail) noexcept
{
    const float left = pair[0].tick (input.first, type, drive, texture, depth, detail);
    if (link && input.first == input.second)
        return { left, left };
    link = input.first == input.second;
    return { left, pair[1].tick (input.second, type, drive, texture, depth, detail) };
}
} // namespace talvery::dsp
