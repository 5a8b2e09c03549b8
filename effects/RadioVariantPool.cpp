/*
 * Picks a variant from the low ten mask bits, either fixed by variation or taken from a shuffled
 * bag that refills when a pass ends; last survives refills.
 */
#include "effects/RadioVariantPool.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace talvery::dsp
{
int RadioVariantPool::choose (std::uint32_t mask, int variation, Noise& noise) noexcept
{
    const std::uint32_t m = mask & 1023u;
    // A new mask invalidates the bag, so the next shuffle rebuilds it from the new bits.
    if (m != bagMask)
    {
        bagMask = m;
        bagSize = 0;
        position = 0;
    }
    if (m == 0)
        return -1;

    if (variation >= 1)
    {
        // Variation 12 clamps to 10, giving index 9; a disallowed pick returns -1 and leaves the
        // bag alone.
        const int index = std::min (variation, 10) - 1;
        if ((m & (1u << index)) == 0)
            return -1;
        last = index;
        return index;
    }

    if (position >= bagSize)
    {
        bagSize = 0;
        position = 0;
        for (std::uint32_t k = 0; k < 10; ++k)
            if ((m & (1u << k)) != 0)
                bag[static_cast<std::size_t> (bagSize++)] = k;
        if (bagSize > 1)
        {
            for (int n = bagSize; n >= 2; --n)
            {
                const double u = noise.draw();
                // Scales (u + 1) / 2 by n, e.g. n = 4 and u = 0.2 give j = 2; the min keeps j
                // below n.
                const int j = std::min (n - 1, static_cast<int> (std::floor ((u + 1.0) * 0.5 * n)));
                std::swap (bag[static_cast<std::size_t> (n - 1)], bag[static_cast<std::size_t> (j)]);
            }
            // Stops a new pass from opening with the variant that ended the previous one.
            if (static_cast<std::int32_t> (bag[0]) == last)
                std::swap (bag[0], bag[1]);
        }
    }
    last = static_cast<std::int32_t> (bag[static_cast<std::size_t> (position++)]);
    return last;
}
} // namespace talvery::dsp
