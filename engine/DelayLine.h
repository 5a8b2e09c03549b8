#pragma once

#include "engine/FloatLanes.h"
#include "engine/SampleGuard.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace talvery::dsp
{
// sanitise (x) without branches, bit for bit: non-finite values and those
// below 1e-20 in magnitude become 0, the rest is held within +-16. The engine
// guards some twenty samples a tick with it.
inline float guardSample (float x) noexcept
{
    const float a = std::abs (x);
    const float held = x < -16.0f ? -16.0f : (16.0f < x ? 16.0f : x);
    return a >= 1.0e-20f && a <= std::numeric_limits<float>::max() ? held : 0.0f;
}

// guardSample over a run, four samples at a time; `to` may be `from`.
inline void guardRun (const float* from, float* to, std::size_t count) noexcept
{
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4)
        storeLanes (to + k, guardedLanes (loadLanes (from + k)));
    for (; k < count; ++k)
        to[k] = guardSample (from[k]);
}

// A float ring with a write index: the slot the next sample goes to.
// The engine writes first and reads after, within one tick, so a whole tap
// position p returns the sample written p - 1 ticks before the newest one.
// The effect modules read the same ring before writing, where a tap of 1 is
// the previous sample. A ring of length n holds n - 2 samples of usable delay.
struct DelayLine
{
    std::vector<float> ring;
    std::uint64_t writeIndex = 0;

    // Sizes the ring to `length` zeroed samples and rewinds the write index.
    // Allocates; call only while preparing.
    void resize (std::size_t length);

    // Releases the ring.
    void release() noexcept;

    // Zeroes every sample and rewinds the write index; keeps the length.
    void clear() noexcept;

    std::size_t size() const noexcept { return ring.size(); }

    // Stores one sample, sanitised (non-finite or below 1e-20 in magnitude
    // to 0, clamped to +-16), and advances the write index cyclically.
    void write (float sample) noexcept
    {
        const auto n = ring.size();
        if (n == 0)
            return;
        // The index is kept below n here; a modulo only repairs one set from outside.
        if (writeIndex >= n)
            writeIndex %= n;
        ring[static_cast<std::size_t> (writeIndex)] = guardSample (sample);
        if (++writeIndex == n)
            writeIndex = 0;
    }

    // `count` samples, each stored as `write` stores it.
    void writeAll (const float* samples, std::size_t count) noexcept
    {
        const auto n = ring.size();
        if (n == 0 || count == 0)
            return;
        if (writeIndex >= n)
            writeIndex %= n;
        auto w = static_cast<std::size_t> (writeIndex);
        float* data = ring.data();
        for (std::size_t k = 0; k < count;)
        {
            const std::size_t run = std::min (count - k, n - w);
            guardRun (samples + k, data + w, run);
            k += run;
            w += run;
            if (w == n)
                w = 0;
        }
        writeIndex = w;
    }

    // Tap position p, clamped to 1 .. length - 2: the sample k = floor(p)
    // slots behind the write index, moved toward the one k + 1 behind by the
    // fraction of p. An empty or too short ring reads 0.
    float read (double position) const noexcept
    {
        const auto n = ring.size();
        if (n < 3)
            return 0.0f;
        const double highest = static_cast<double> (n - 2);
        double p = std::isfinite (position) ? position : 1.0;
        p = std::clamp (p, 1.0, highest);
        // p >= 1: truncation is floor, without a library call.
        const auto k = static_cast<std::uint64_t> (p);
        const auto fraction = static_cast<float> (p - static_cast<double> (k));
        const float newer = back (k);
        if (fraction == 0.0f)
            return newer;
        const float older = back (k + 1);
        return newer + (older - newer) * fraction;
    }

    // The sample `age` slots behind the write index (1 = the newest written);
    // age is taken modulo the length. An empty ring reads 0.
    float back (std::uint64_t age) const noexcept
    {
        const auto n = static_cast<std::uint64_t> (ring.size());
        if (n == 0)
            return 0.0f;
        const auto index = writeIndex < n ? writeIndex : writeIndex % n;
        if (age >= n)
            age %= n;
        const auto slot = index >= age ? index - age : index + n - age;
        return ring[static_cast<std::size_t> (slot)];
    }
};
} // namespace talvery::dsp
