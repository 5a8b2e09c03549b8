#pragma once

#include "core/PresetStore.h"
#include "effects/ScenarioSettings.h"
#include "recording/CharacterGenerator.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace talvery::recording
{
// A game character: a stable identifier, a name, a family and its voice.
struct CharacterIdentity
{
    juce::String id;     // 32 hex digits of a non-zero UUID (dashes tolerated)
    juce::String name;   // not blank, at most 80 characters
    juce::String family; // not empty, at most 80 characters
    Preset voice;

    // The id, name and family as described, a valid voice state, and a voice
    // that survives the preset codec's round trip.
    bool valid() const;
};

// How far a character's voice may move from line to line.
struct IdentityVariation
{
    float strength = 90.0f;  // 0..100; the freedom 1 - strength / 100 scales most offsets
    float diversity = 35.0f; // 0..100
    bool lockPitch = true;
    bool lockFormant = true;
    bool lockAnatomy = true; // chest, nasal colour, identity tract and depth
    bool varyTone = true;
    bool varyTexture = true;
    bool varySpace = false;
    bool varyLevel = true;

    // Strength and diversity finite and within 0..100 (-0 passes).
    bool valid() const noexcept;
};

// A new identity with a fresh id: the name trimmed and cut to 80 characters,
// the family cut to 80 (not trimmed), a copy of the preset. Not validated.
CharacterIdentity captureIdentity (const Preset& preset, const juce::String& name, const juce::String& family);

// `count` per-line voices of a character, seeded by the seed and the line key:
// the same inputs always give the same variants, another line key others.
// Throws std::invalid_argument "Invalid character identity or variation
// settings." for an invalid identity or variation or a count outside 1-100.
std::vector<CharacterVariant> identityVariants (const CharacterIdentity& identity, IdentityVariation variation, int count,
                                                std::uint32_t seed, const juce::String& lineKey);

// The scenario as a JSON object ("talvery.scenario.v1"); "name" is "Invalid"
// for settings that are not valid.
juce::var scenarioJson (const game::ScenarioSettings& settings);

// Reads a scenario object; `out` changes only on success.
juce::Result decodeScenario (const juce::var& document, game::ScenarioSettings& out);

// The character profile text (".tvcharacter", "talvery.character.v1"), or an
// empty string for an invalid identity or variation.
juce::String encodeCharacter (const CharacterIdentity& identity, IdentityVariation variation);

// Scans, parses and checks a profile text; the outputs change only on success.
juce::Result decodeCharacter (const juce::String& text, CharacterIdentity& identity, IdentityVariation& variation);

// How saveNewText writes the text's line ends.
enum class LineEnds
{
    crLf,     // every line feed not already after a carriage return becomes CR LF
    asWritten // byte for byte: the text ends its own records (a CSV whose quoted cells may hold a line feed)
};

// Writes a new file and never replaces one: the text goes to a ".partial"
// sibling (8-bit, no byte-order mark, CR LF line ends unless asked otherwise),
// which files::placeNewFile puts in place. Where that fails the sibling stays
// and the message names it.
juce::Result saveNewText (const juce::File& file, const juce::String& text, LineEnds lineEnds = LineEnds::crLf);

// encodeCharacter, then saveNewText.
juce::Result saveCharacter (const juce::File& file, const CharacterIdentity& identity, IdentityVariation variation);

// Reads a profile of at most 256 KiB and decodes it; the outputs change only on success.
juce::Result loadCharacter (const juce::File& file, CharacterIdentity& identity, IdentityVariation& variation);

inline constexpr int maxProfileBytes = 262144;
} // namespace talvery::recording
