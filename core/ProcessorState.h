#pragma once

#include "core/Parameters.h"
#include "core/State.h"
#include "effects/SceneSettings.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace talvery
{
// The plug-in state container that the host saves: "TVUI", a version, the
// total size, the 40-byte foundation record, the voice-control state blob and,
// in version 3, the multi-person scene block. Little-endian 32-bit words.
inline constexpr std::size_t maximumProcessorStateBytes = 8192;
inline constexpr std::size_t sceneBlockBytes = 168;

// What a reader restores. `legacy`: a bare foundation record or a version-1
// container, whose processing modules the processor switches off.
struct RestoredState
{
    Parameters parameters;
    ui::State state;
    scene::Settings settings;
    bool legacy = true;
};

// True when the settings equal the defaults in every field (then no scene block is written).
bool defaultSceneSettings (const scene::Settings& settings) noexcept;

// Version 2 for default scene settings, else version 3 with the scene block.
std::vector<std::uint8_t> writeProcessorState (Parameters parameters, const ui::State& state,
                                               const scene::Settings& settings);

// Reads a container (versions 1-3) or a bare foundation record. The caller
// presets `out` (zero parameters, default state and settings, legacy true)
// and acts on it only when this returns true; fields may be partly written
// before a refusal.
bool readProcessorState (const void* data, int size, RestoredState& out) noexcept;
} // namespace talvery
