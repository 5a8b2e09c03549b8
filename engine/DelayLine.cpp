#include "engine/DelayLine.h"

#include <algorithm>

namespace talvery::dsp
{
void DelayLine::resize (std::size_t length)
{
    ring.assign (length, 0.0f);
    writeIndex = 0;
}

void DelayLine::release() noexcept
{
    std::vector<float>().swap (ring);
    writeIndex = 0;
}

void DelayLine::clear() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    writeIndex = 0;
}

} // namespace talvery::dsp
