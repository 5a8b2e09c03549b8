#pragma once

#include "core/State.h"

#include <span>

namespace talvery::ui
{
// A small named adjustment of one area of the state (input cleanup, noise
// reduction, pitch tools, effect tools, output safety, performance).
struct ToolPreset
{
    const char* name;
    const char* description;
};

// The 15 tool presets in their fixed order; constant data.
std::span<const ToolPreset> toolPresets() noexcept;

// Writes tool preset `index`'s keys into the state and leaves every other key as
// the user set it; an index outside 0-14 changes nothing.
void applyToolPreset (State& state, int index) noexcept;
} // namespace talvery::ui
