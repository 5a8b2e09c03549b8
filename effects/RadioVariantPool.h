#pragma once

#include "engine/Noise.h"

#include <array>
#include <cstdint>

namespace talvery::dsp
{
// Which of a signal's ten variants plays next: a fixed choice, or a shuffle
// bag of the checked variants in which each plays once per pass and none
// plays twice in a row, also where one pass meets the next.
struct RadioVariantPool
{
    // mask: bit k allows variant k (only the low ten bits count); variation
    // 1-10 picks variant min (variation, 10) - 1, 0 shuffles. Returns the
    // variant 0-9, or -1 when none qualifies. A changed mask empties the bag.
    int choose (std::uint32_t mask, int variation, Noise& noise) noexcept;

    // Back to empty: mask 0, no bag, no last variant.
    void clear() noexcept { *this = RadioVariantPool {}; }

    std::array<std::uint32_t, 10> bag {};
    std::uint32_t bagMask = 0;
    std::int32_t bagSize = 0;
    std::int32_t position = 0;
    std::int32_t last = -1;
};
} // namespace talvery::dsp
