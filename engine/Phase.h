#pragma once

namespace talvery::dsp
{
// A phase in cycles back into [0, 1) after a step of less than one cycle
// either way. A tiny negative phase would round up to exactly 1: it wraps to 0.
inline double wrapCycle (double phase) noexcept
{
    if (phase >= 1.0)
        phase -= 1.0;
    else if (phase < 0.0)
    {
        phase += 1.0;
        if (phase >= 1.0)
            phase = 0.0;
    }
    return phase;
}
} // namespace talvery::dsp
