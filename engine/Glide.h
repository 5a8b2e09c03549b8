#pragma once

#include "engine/SampleGuard.h"

#include <cmath>

namespace talvery::dsp
{
// One step of the one-pole glide x += (target - x) x step that lands exactly
// on its target once within `snap` of it. A float glide toward 1 stalls about
// 1.4e-5 short (its step rounds away below half an ulp), so a step that no
// longer moves the value lands it too.
template <typename T>
inline T snapGlide (T value, T target, T step, T snap) noexcept
{
    const T next = value + (target - value) * step;
    return std::abs (target - next) <= snap || next == value ? target : next;
}

// The switch and blend glide of the effect modules: lands within 1e-6.
inline float snapGlide (float value, float target, float step) noexcept
{
    return snapGlide (value, target, step, 1.0e-6f);
}

// A glide with no snap distance whose vanishing values become exactly 0, so a
// fade toward 0 leaves no denormal tail.
inline float fadeGlide (float value, float target, float step) noexcept
{
    return flushTiny (snapGlide (value, target, step, 0.0f));
}
} // namespace talvery::dsp
