/*
 * Out-of-line definitions of the DelayLine members: resize, release and clear manage the ring and
 * rewind the write index, write stores sanitised samples cyclically, and back and read tap the
 * ring behind the write index.
 */
#include "engine/DelayLine.h"
#include "engine/SampleGuard.h"

#include <algorithm>
#include <cmath>

namespace talvery::dsp
{
namespace
{
float sanitised (float x) noexcept
{
    return sanitise (x);
}
} // namespace

void DelayLine::resize (std::size_t length)
{
    ring.assign (length, 0.0f);
    writeIndex = 0;
}

void DelayLine::release() noexcept
{
    // Swapping with an empty vector gives up the capacity too, which clear or assign would keep.
    std::vector<float>().swap (ring);
    writeIndex = 0;
}

void DelayLine::clear() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    writeIndex = 0;
}

void DelayLine::write (float sample) noexcept
{
    const auto n = ring.size();
    if (n == 0)
        return;
    // The index is kept below n here; a modulo only repairs one set from outside.
    if (writeIndex >= n)
        writeIndex %= n;
    ring[static_cast<std::size_t> (writeIndex)] = sanitised (sample);
    if (++writeIndex == n)
        writeIndex = 0;
}

float DelayLine::back (std::uint64_t age) const noexcept
{
    const auto n = static_cast<std::uint64_t> (ring.size());
    if (n == 0)
        return 0.0f;
    const auto index = writeIndex < n ? writeIndex : writeIndex % n;
    if (age >= n)
        age %= n;
    // With n = 8, index 2 and age 3, the slot wraps to 2 + 8 - 3 = 7.
    const auto slot = index >= age ? index - age : index + n - age;
    return ring[static_cast<std::size_t> (slot)];
}

float DelayLine::read (double position) const noexcept
{
    const auto n = ring.size();
    if (n < 3)
        return 0.0f;
    const double highest = static_cast<double> (n - 2);
    double p = std::isfinite (position) ? position : 1.0;
    // A non-finite position reads as tap 1; the n - 2 ceiling keeps k + 1 at most n - 1, so the
    // older sample never wraps onto the write index.
    p = std::clamp (p, 1.0, highest);
    const double whole = std::floor (p);
    const auto k = static_cast<std::uint64_t> (whole);
    // For p = 2.25, k is 2 and the fraction 0.25, giving the newer sample moved a quarter of the
    // way toward the older one.
    const auto fraction = static_cast<float> (p - whole);
    const float newer = back (k);
    if (fraction == 0.0f)
        return newer;
    const float older = back (k + 1);
    return newer + (older - newer) * fraction;
}
} // namespace talvery::dsp
