#pragma once

#include <cmath>

namespace talvery::dsp
{
// A one-pole glide that lands exactly on its target once within 1e-6. A float
// glide toward 1 stalls about 1.4e-5 short (its step rounds away below half an
// ulp), so a step that no longer moves the value lands it too.
inline float snapGlide (float value, float target, float step) noexcept
{
    const float next = value + (target - value) * step;
    return std::abs (target - next) <= 1.0e-6f || next == value ? target : next;
}
} // namespace talvery::dsp
