#pragma once

#include "core/Parameters.h"
#include "core/PresetStore.h"
#include "core/State.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <vector>

namespace talvery::recording
{
// The eight character families, the rows of the recipe table.
extern const std::array<const char*, 8> gameFamilies;

// Four factory preset names per family, row by row as in gameFamilies.
extern const std::array<std::array<const char*, 4>, 8> gameRecipeTable;

// A generated character: a preset, its family ("Current" for the current
// voice) and the name of the sound it was spread from ("Current voice").
struct CharacterVariant
{
    Preset preset;
    juce::String label;
    juce::String source;
};

// The factory preset a recipe names, with pitch correction switched off.
// Throws std::invalid_argument for a row outside 0-7 or a recipe outside 0-3,
// std::runtime_error when the preset is missing or needs MIDI.
Preset gameCharacterRecipe (int family, int recipe);

// The first factory entry named exactly so that needs no MIDI. Throws
// std::runtime_error when there is none: the generator never substitutes
// another sound.
int recipeIndex (const juce::String& presetName);

// A content identifier: 32 lower-case hex digits shaped as a version-4 UUID,
// hashed from the seed, the index, every control value (a switched-off voice
// layer left out), both gains and bypass. Equal inputs give equal identifiers.
juce::String characterVariantUuid (const ui::State& state, const Parameters& parameters, std::uint32_t seed, int index);

// `count` variants spread around the current voice (mode 0), around all
// families' recipes (mode 1) or one family's recipes (modes 2-9, row mode - 2)
// by a seeded xorshift32 sequence. Deterministic for equal arguments. Throws
// std::invalid_argument for a mode outside 0-9, a count outside 1-100 or a
// diversity outside 0..100 (NaN, infinite or negative other than -0), and
// std::runtime_error as gameCharacterRecipe does.
std::vector<CharacterVariant> characterVariants (const ui::State& current, const Parameters& parameters, int mode, int count,
                                                 float diversity, std::uint32_t seed, bool lockPitch);

namespace detail
{
// The generators' shared arithmetic. A zero seed or state becomes 0x9e3779b9.
inline constexpr std::uint32_t zeroSeed = 0x9e3779b9u;

inline std::uint32_t xorshift (std::uint32_t x) noexcept
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// Advances the state one step and returns a uniform value in -1 .. just above 1.
float nextUniform (std::uint32_t& state) noexcept;

// Adds an offset through State::set (clamped, and rounded where the step is at least 1).
void nudge (ui::State& state, ui::Key key, float offset) noexcept;
} // namespace detail
} // namespace talvery::recording
