#pragma once

#include "engine/DelayLine.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace talvery::dsp
{
// A delay ring that knows how much of it was written since the last reset:
// ages not yet written read as silence, so a reset only rewinds the write
// index and the fill count and never passes over the memory. The spatial rack
// and its modulation stage keep their delay memories in these.
struct SpatialRing
{
    DelayLine line;
    // Samples written since the last reset, at most the ring length.
    std::uint64_t fill = 0;

    // Sizes the ring (allocates; call only while preparing) and empties it.
    void resize (std::size_t length)
    {
        line.resize (length);
        fill = 0;
    }

    // Forgets every sample without touching the memory.
    void reset() noexcept
    {
        line.writeIndex = 0;
        fill = 0;
    }

    std::size_t size() const noexcept { return line.size(); }

    // Stores one sample (the line sanitises it) and counts it.
    void write (float sample) noexcept
    {
        line.write (sample);
        if (fill < line.size())
            ++fill;
    }

    // The sample d samples back, d clamped to 1 .. length - 2: the sample
    // trunc(d) behind the write index moved toward the one behind it by the
    // fraction of d. An age beyond the fill count reads 0.
    float read (double d) const noexcept
    {
        const auto n = line.size();
        if (n < 3)
            return 0.0f;
        // NaN reads as 1 sample back.
        const auto highest = static_cast<double> (n - 2);
        d = d >= 1.0 ? (d <= highest ? d : highest) : 1.0;
        const auto i = static_cast<std::uint64_t> (d);
        if (fill < i)
            return 0.0f;
        const auto w = line.writeIndex < n ? line.writeIndex : line.writeIndex % n;
        const auto slot = w >= i ? w - i : w + n - i; // i <= n - 2
        const float newer = line.ring[static_cast<std::size_t> (slot)];
        const auto fraction = static_cast<float> (d - static_cast<double> (i));
        if (fraction == 0.0f)
            return newer;
        const float older = fill > i ? line.ring[static_cast<std::size_t> (slot == 0 ? n - 1 : slot - 1)] : 0.0f;
        return newer + (older - newer) * fraction;
    }
};
} // namespace talvery::dsp
