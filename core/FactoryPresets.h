#pragma once

#include "core/State.h"

namespace talvery::ui
{
inline constexpr int factoryPresetCount = 353;

// The finished voice-control state of a factory preset; the index is clamped to
// 0..352 and the result's `factory.index` equals it. Pure, allocation-free.
State factoryState (int index) noexcept;
} // namespace talvery::ui
