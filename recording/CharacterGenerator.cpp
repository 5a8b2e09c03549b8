/*
 * Generates game-character preset variants deterministically from a seed. For each index,
 * characterVariants picks a base: either the current voice or a factory recipe fetched through
 * RecipeCache, gameCharacterRecipe and recipeIndex. It then walks one xorshift state through
 * nextUniform to nudge a fixed list of controls by amounts scaled by diversity. Each variant then
 * gets an identifier from characterVariantUuid, which hashes its final controls and gains with the
 * seed and index, plus a name, category and description.
 */
#include "recording/CharacterGenerator.h"

#include "core/FactoryPresets.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>

// Built, like all the code, with -ffp-contract=off and without fast-math: the
// same seed must give the same offsets and identifiers on every machine, so no
// multiply-add may be fused except the one the uniform draw asks for.

namespace talvery::recording
{
const std::array<const char*, 8> gameFamilies { "Human", "Military", "Robot", "Creature", "Alien", "Horror", "Cartoon", "Retro" };

const std::array<std::array<const char*, 4>, 8> gameRecipeTable { {
    { { "Focused Baritone", "Intimate Velvet", "Studio Natural", "Airy Lead" } }, // Human
    { { "Rank Clean", "Rank Human Core", "Patrol Dispatch", "Airband Dispatch" } }, // Military
    { { "Vowel Mechanic", "Pulsar Interpreter", "Lattice Herald", "Clockwork Witness" } }, // Robot
    { { "Basalt Giant", "Subterranean Growl", "Arena Verdict", "Chitin Signal" } }, // Creature
    { { "Glass Arithmetic", "Vacuum Oracle", "Cobalt Revenant", "Chrome Quartet" } }, // Alien
    { { "Cursed Whisper", "Obsidian Breath", "Hollow Visor", "Ancient Challenger" } }, // Horror
    { { "Pocket Choir", "Tiny Hero", "Candy Vox", "Helium Duo" } }, // Cartoon
    { { "Eight Bit Courier", "Clockwork Speech", "Binary Anthem", "Analog Servant" } }, // Retro
} };

namespace
{
constexpr std::uint32_t prime = 16777619u;

// Copies the float's exact bit pattern, so the hash tells 0 from -0 and sees every difference a
// value carries.
std::uint32_t bitsOf (float value) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &value, sizeof (bits));
    return bits;
}

// The five voice-layer controls; characterVariantUuid leaves them out when the layer is off, so
// editing a hidden layer does not change the identifier.
bool layerKey (ui::Key key) noexcept
{
    return key == ui::voiceLayerEnabled || key == ui::voiceLayerMode || key == ui::voiceLayerMix || key == ui::voiceLayerFocus
        || key == ui::voiceLayerReactivity;
}

// NaN fails isfinite before the comparisons; -0 passes because -0 >= 0 holds.
bool validDiversity (float diversity) noexcept { return std::isfinite (diversity) && diversity >= 0.0f && diversity <= 100.0f; }

// The recipe presets one call needs, each built once.
class RecipeCache
{
public:
    const Preset& get (int family, int recipe)
    {
        // Slot is family * 4 + recipe, so family 2, recipe 3 uses slot 11; the callers here keep
        // family in 0-7 and recipe in 0-3.
        auto& slot = slots[static_cast<std::size_t> (family * 4 + recipe)];
        if (! slot)
            slot = gameCharacterRecipe (family, recipe);
        return *slot;
    }

private:
    std::array<std::optional<Preset>, 32> slots;
};
} // namespace

namespace detail
{
// The top 24 bits of the new state, 0..16777215, are scaled and shifted in a single rounding:
// state>>8 of 0 gives exactly -1, and 8388608 gives about 0.
float nextUniform (std::uint32_t& state) noexcept
{
    state = xorshift (state);
    // 1.192093e-7f is one float unit above 2^-23, so u reaches just above 1.
    return std::fma (static_cast<float> (state >> 8), 1.192093e-7f, -1.0f);
}

void nudge (ui::State& state, ui::Key key, float offset) noexcept { state.set (key, state.get (key) + offset); }
} // namespace detail

// The index is into ui::factoryEntries, which gameCharacterRecipe hands to PresetStore::factory; a
// matching name that needs MIDI is skipped, so a later entry of that name can win.
int recipeIndex (const juce::String& presetName)
{
    const auto entries = ui::factoryEntries();
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (! entries[i].midiRequired && presetName == juce::String::fromUTF8 (entries[i].name))
            return static_cast<int> (i);
    throw std::runtime_error ("Game character recipe unavailable; generator cannot substitute another sound.");
}

Preset gameCharacterRecipe (int family, int recipe)
{
    if (family < 0 || family >= static_cast<int> (gameFamilies.size()) || recipe < 0 || recipe >= 4)
        throw std::invalid_argument ("Invalid game character recipe.");
    const char* name = gameRecipeTable[static_cast<std::size_t> (family)][static_cast<std::size_t> (recipe)];
    Preset preset = PresetStore::factory (recipeIndex (juce::String::fromUTF8 (name)));
    preset.state.set (ui::pitchEnabled, 0.0f);
    return preset;
}

juce::String characterVariantUuid (const ui::State& state, const Parameters& parameters, std::uint32_t seed, int index)
{
    // Seed and index go in first, so two variants with identical controls at different positions
    // still hash differently.
    std::uint32_t h = (seed ^ static_cast<std::uint32_t> (index)) * prime;
    const bool layerOff = state.get (ui::voiceLayerEnabled) < 0.5f;
    for (const auto& row : ui::specifications())
        if (! (layerOff && layerKey (row.key)))
            h = (h ^ bitsOf (state.get (row.key))) * prime;
    h = (h ^ bitsOf (parameters.inputGainDb)) * prime;
    h = (h ^ bitsOf (parameters.outputGainDb)) * prime;
    std::uint32_t x = (h ^ (parameters.bypass ? 1u : 0u)) * prime;
    // xorshift keeps 0 at 0 for ever, which would give sixteen zero bytes, so a zero hash takes
    // the fixed seed.
    if (x == 0)
        x = detail::zeroSeed;

    std::uint8_t bytes[16];
    for (auto& byte : bytes)
    {
        x = detail::xorshift (x);
        byte = static_cast<std::uint8_t> (x >> 24);
    }
    // Sets the high nibble of byte 6 to 4, the version-4 mark; 0xab becomes 0x4b.
    bytes[6] = static_cast<std::uint8_t> (0x40 | (bytes[6] & 0x0f));
    // Sets the top two bits of byte 8 to 10, the variant mark; 0xff becomes 0xbf.
    bytes[8] = static_cast<std::uint8_t> (0x80 | (bytes[8] & 0x3f));
    return juce::String::toHexString (bytes, 16, 0);
}

std::vector<CharacterVariant> characterVariants (const ui::State& current, const Parameters& parameters, int mode, int count,
                                                 float diversity, std::uint32_t seed, bool lockPitch)
{
    if (mode < 0 || mode > 9 || count < 1 || count > 100 || ! validDiversity (diversity))
        throw std::invalid_argument ("Invalid character generator settings.");

    std::vector<CharacterVariant> variants;
    variants.reserve (static_cast<std::size_t> (count));
    RecipeCache recipes;
    // Seed 0 and the fixed seed give the same offsets, but the identifier below hashes the
    // original seed, so their identifiers differ.
    std::uint32_t m = seed != 0 ? seed : detail::zeroSeed;
    // Diversity 50 gives o = 0.5: the pitch offset then lies within about ±1 and the formant
    // offset within about ±0.625.
    const float o = diversity / 100.0f;
    // -0 passes the check; the description shows it as 0.0.
    const juce::String diversityText (diversity + 0.0f, 1);

    for (int i = 0; i < count; ++i)
    {
        CharacterVariant variant;
        // Mode 0 keeps the current voice and all its parameters, bypass included; only the offsets
        // differ per index.
        if (mode == 0)
        {
            variant.preset.state = current;
            variant.preset.parameters = parameters;
            variant.label = "Current";
            variant.source = "Current voice";
        }
        else
        {
            // Mode 1 cycles families first: i = 9 gives family 1, recipe 1, and the pattern
            // repeats every 32. Modes 2-9 fix the family at mode - 2 and cycle its four recipes.
            const int family = mode == 1 ? i % 8 : mode - 2;
            const int recipe = mode == 1 ? (i / 8) % 4 : i % 4;
            variant.preset = recipes.get (family, recipe);
            // Input gain follows the user and bypass is cleared, while the recipe keeps its own
            // output gain.
            variant.preset.parameters.inputGainDb = parameters.inputGainDb;
            variant.preset.parameters.bypass = false;
            variant.label = gameFamilies[static_cast<std::size_t> (family)];
            variant.source = variant.preset.name;
        }

        auto& s = variant.preset.state;
        using detail::nudge;
        // Draws come in a fixed order, so locking pitch skips one draw and shifts every later
        // offset too.
        if (! lockPitch)
            nudge (s, ui::voicePitch, detail::nextUniform (m) * 2.0f * o);
        nudge (s, ui::voiceFormant, detail::nextUniform (m) * 1.25f * o);
        nudge (s, ui::voiceBrightness, detail::nextUniform (m) * 10.0f * o);
        nudge (s, ui::voiceDepth, detail::nextUniform (m) * 8.0f * o);
        nudge (s, ui::voiceTimbreBody, detail::nextUniform (m) * 8.0f * o);
        nudge (s, ui::voiceTimbreNasal, detail::nextUniform (m) * 6.0f * o);
        nudge (s, ui::characterTexture, detail::nextUniform (m) * 7.0f * o);
        nudge (s, ui::characterDepth, detail::nextUniform (m) * 7.0f * o);
        nudge (s, ui::masterWidth, detail::nextUniform (m) * 8.0f * o);

        auto& p = variant.preset;
        p.uuid = characterVariantUuid (p.state, p.parameters, seed, i);
        // Numbering starts at 1, padded to three digits: i = 0 gives "Robot 001", and i = 99 gives
        // "Robot 100".
        p.name = variant.label + " " + juce::String (i + 1).paddedLeft ('0', 3);
        p.author = "Talvery Game Voice Designer";
        p.category = "Game Audio / " + variant.label;
        p.description = "Seeded DSP variation of " + variant.source + "; seed " + juce::String (seed) + ", diversity " + diversityText
                      + "%. Review intelligibility on the source dialogue.";
        variants.push_back (std::move (variant));
    }
    return variants;
}
} // namespace talvery::recording
