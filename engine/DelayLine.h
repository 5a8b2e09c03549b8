#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace talvery::dsp
{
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
    void write (float sample) noexcept;

    // Tap position p, clamped to 1 .. length - 2: the sample k = floor(p)
    // slots behind the write index, moved toward the one k + 1 behind by the
    // fraction of p. An empty or too short ring reads 0.
    float read (double position) const noexcept;

    // The sample `age` slots behind the write index (1 = the newest written);
    // age is taken modulo the length. An empty ring reads 0.
    float back (std::uint64_t age) const noexcept;
};
} // namespace talvery::dsp
