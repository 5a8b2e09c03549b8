/*
 * Checks and compares multi-person scene settings. It also rates, in budget units, the cost of
 * running one lane's state against what a rate and block size allow.
 */
#include "effects/SceneSettings.h"

#include <cmath>

namespace talvery::scene
{
Settings::Settings() noexcept
{
    // Each lane starts on its own input, so the default two active lanes pass the distinct-input
    // check.
    for (std::uint32_t i = 0; i < laneCount; ++i)
        lanes[i].input = i;
}

bool Settings::valid() const noexcept
{
    if (count < 1 || count > laneCount)
        return false;
    // Every lane, active or not, must be in range; only the active ones must use different inputs.
    for (const auto& lane : lanes)
    {
        if (lane.input >= laneCount || lane.preset >= factoryPresetCount)
            return false;
        if (! std::isfinite (lane.trim) || std::abs (lane.trim) > 24.0f)
            return false;
        if (! std::isfinite (lane.pan) || std::abs (lane.pan) > 1.0f)
            return false;
    }
    for (std::uint32_t i = 0; i < count; ++i)
        for (std::uint32_t j = i + 1; j < count; ++j)
            if (lanes[i].input == lanes[j].input)
                return false;
    return true;
}

bool operator== (const std::array<Lane, laneCount>& a, const std::array<Lane, laneCount>& b) noexcept
{
    // Plain float == makes -0 equal 0 and a NaN trim or pan unequal even to itself.
    for (std::uint32_t i = 0; i < laneCount; ++i)
        if (a[i].input != b[i].input || a[i].preset != b[i].preset || ! (a[i].trim == b[i].trim)
            || ! (a[i].pan == b[i].pan) || a[i].mute != b[i].mute)
            return false;
    return true;
}

std::int32_t presetCost (const ui::State& s) noexcept
{
    using namespace ui;
    auto on = [&s] (Key k) { return s[k] > 0.5f; };
    const bool space = on (spaceEnabled);
    const bool sd = space
                    && ((on (spaceDelayEnabled) && s[spaceDelayMix] > 0.0f)
                        || (on (spaceReverbEnabled) && s[spaceReverbMix] > 0.0f));
    const bool sm = space
                    && ((on (spaceModEnabled) && s[spaceModMix] > 0.0f)
                        || (on (spaceDriveEnabled) && s[spaceDriveMix] > 0.0f));
    const bool cr = on (orbitalEnabled) || on (aftervoiceEnabled) || on (liquidEnabled);
    // A plain lane costs one unit, or two with depth, a creative stage, an audible space delay or
    // reverb, or the vector stage on. Audible space modulation or drive adds one, and a creative
    // stage together with space delay or reverb adds another.
    const int base = (s[voiceDepth] > 0.01f || cr || sd || on (vectorEnabled)) ? 2 : 1;
    int ensemble = 0;
    // The ensemble adds 2 outside tab 1, otherwise 1, or 2 with carrier 0 and wave 2; input noise
    // adds 1, so the total runs 1 to 7.
    if (on (ensembleEnabled))
    {
        if (static_cast<int> (s[ensembleTab]) != 1)
            ensemble = 2;
        else
            ensemble = 1 + ((s[vocoderCarrier] == 0.0f && s[vocoderWave] == 2.0f) ? 1 : 0);
    }
    return base + (sm ? 1 : 0) + ((cr && sd) ? 1 : 0) + ensemble + (on (inputNoiseEnabled) ? 1 : 0);
}

std::int32_t budget (double rate, std::int32_t block) noexcept
{
    if (! std::isfinite (rate) || rate < 8000.0 || rate > 192000.0)
        return 0;
    // Larger blocks raise the allowance: at 48 kHz, blocks up to 127 give 4 units, up to 255 give
    // 6 and larger ones 8; at 96 kHz a 128 block gives 3.
    const double k = block <= 127 ? 192000.0 : (block <= 255 ? 288000.0 : 384000.0);
    const auto n = static_cast<std::int32_t> (std::trunc (k / rate));
    return n < 2 ? 2 : (n > 8 ? 8 : n);
}
} // namespace talvery::scene
