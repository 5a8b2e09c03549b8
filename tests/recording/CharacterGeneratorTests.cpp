/*
 * Tests the character generator's recipe lookup, variant lists and variant identifiers through
 * their public results. gameCharacterRecipe maps a family row and recipe column of gameRecipeTable
 * to a factory preset found by recipeIndex, with pitch correction switched off. characterVariants
 * builds a list from either the current voice (mode 0) or those recipes, then moves each by a
 * seeded draw scaled by diversity. Expected values are fixed names, a fixture, or a repeat of the
 * same call, so output must stay deterministic for a given seed.
 */
#include "core/FactoryPresets.h"
#include "recording/CharacterGenerator.h"
#include "support/Fixtures.h"

#include "CharacterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace talvery::recording
{
namespace
{
using namespace talvery::recording::testing;

// Every invalid characterVariants argument must throw exactly this text.
const std::string badSettings = "Invalid character generator settings.";

// Pitch 3.2 is the value the pitch-lock test compares against; the other settings give the
// variants values to move away from.
ui::State currentVoice()
{
    ui::State s;
    s.set (ui::voicePitch, 3.2f);
    s.set (ui::voiceFormant, -1.1f);
    s.set (ui::voiceBrightness, 61.0f);
    s.set (ui::characterTexture, 40.0f);
    s.set (ui::masterWidth, 55.0f);
    return s;
}

// Bypass is on so mode 0 can be seen keeping it, while recipe variants must come out unbypassed
// and take only the input gain from here.
const Parameters currentGains { -3.5f, 2.25f, true };

TEST (GameRecipes, TableMatchesTheExtractedFixtureAndNamesAudioReadyFactoryPresets)
{
    // Eight rows, one per family, of six columns: column 1 names the family and columns 2 to 5
    // name its four recipe presets; column 0 is not checked.
    const auto rows = test::readFixture ("game_recipes.tsv");
    ASSERT_EQ (rows.size(), 8u);
    for (std::size_t r = 0; r < rows.size(); ++r)
    {
        ASSERT_EQ (rows[r].size(), 6u);
        EXPECT_EQ (rows[r][1], gameFamilies[r]);
        for (int c = 0; c < 4; ++c)
        {
            const std::string name = rows[r][static_cast<std::size_t> (c) + 2];
            SCOPED_TRACE (name);
            EXPECT_EQ (name, gameRecipeTable[r][static_cast<std::size_t> (c)]);

            // The entry recipeIndex picks must not need MIDI, so a name shared with a MIDI entry
            // has to resolve to the audio one.
            const int index = recipeIndex (juce::String::fromUTF8 (name.c_str()));
            const auto& entry = ui::factoryEntries()[static_cast<std::size_t> (index)];
            EXPECT_EQ (name, entry.name);
            EXPECT_FALSE (entry.midiRequired);

            // The factory preset, only pitch correction switched off.
            const Preset recipe = gameCharacterRecipe (static_cast<int> (r), c);
            Preset expected = PresetStore::factory (index);
            expected.state.set (ui::pitchEnabled, 0.0f);
            expectSamePreset (recipe, expected);
            EXPECT_EQ (recipe.state[ui::pitchEnabled], 0.0f);
        }
    }
}

TEST (GameRecipes, RefusesRowsAndRecipesOutsideTheTableAndMissingPresets)
{
    // Valid rows are 0 to 7 and recipes 0 to 3; each pair puts at least one coordinate out of
    // range. The bindings are copied into init-captures because structured bindings cannot be
    // captured directly before C++20.
    for (const auto& [family, recipe] : { std::pair { 8, 0 }, { 0, 4 }, { -1, 0 }, { 0, -1 }, { 7, 4 } })
        EXPECT_EQ (thrownMessage<std::invalid_argument> ([&, family = family, recipe = recipe] { gameCharacterRecipe (family, recipe); }), "Invalid game character recipe.")
            << family << ", " << recipe;

    const std::string unavailable = "Game character recipe unavailable; generator cannot substitute another sound.";
    EXPECT_EQ (thrownMessage<std::runtime_error> ([] { recipeIndex ("No Such Voice"); }), unavailable);
    // Only the letter case differs from a real preset name, so lookup is case-sensitive.
    EXPECT_EQ (thrownMessage<std::runtime_error> ([] { recipeIndex ("focused baritone"); }), unavailable); // exact names only

    // A name whose only entries need MIDI is unavailable too.
    const auto entries = ui::factoryEntries();
    // Checks only the first MIDI entry that has no audio entry of the same name; if every MIDI
    // entry has such a twin, nothing is checked.
    for (const auto& entry : entries)
    {
        if (! entry.midiRequired)
            continue;
        bool audioTwin = false;
        for (const auto& other : entries)
            audioTwin = audioTwin || (! other.midiRequired && std::string (other.name) == entry.name);
        if (audioTwin)
            continue;
        EXPECT_EQ (thrownMessage<std::runtime_error> ([&] { recipeIndex (juce::String::fromUTF8 (entry.name)); }), unavailable) << entry.name;
        break;
    }
}

TEST (CharacterVariants, RefusesSettingsOutsideTheirRanges)
{
    struct Case
    {
        int mode;
        int count;
        float diversity;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each case breaks one limit: count 1 to 100, mode 0 to 9, and diversity finite within 0 to
    // 100, so NaN and both infinities are refused.
    for (const auto& c : { Case { 0, 0, 10.0f }, Case { 0, 101, 10.0f }, Case { 10, 1, 10.0f }, Case { -1, 1, 10.0f }, Case { 1, 1, 100.5f },
                           Case { 1, 1, nan }, Case { 1, 1, -1.0f }, Case { 0, 1, inf }, Case { 0, 1, -inf } })
        EXPECT_EQ (thrownMessage<std::invalid_argument> ([&] { characterVariants ({}, {}, c.mode, c.count, c.diversity, 1, false); }),
                   badSettings)
            << c.mode << " " << c.count << " " << c.diversity;

    // Negative zero passes as 0.0%, and the upper limits (mode 9, count 100, diversity 100) are
    // accepted.
    const auto zero = characterVariants ({}, {}, 0, 1, -0.0f, 1, false);
    ASSERT_EQ (zero.size(), 1u);
    EXPECT_TRUE (zero[0].preset.description.contains ("diversity 0.0%"));
    EXPECT_EQ (characterVariants ({}, {}, 9, 100, 100.0f, 1, false).size(), 100u);
}

TEST (CharacterVariants, ModeOneWalksTheFamiliesFirstAndFamilyModesWalkTheirRecipes)
{
    // Mode 1 takes every family's first recipe in order before any second recipe, so index 8 wraps
    // to the first family's second recipe.
    const auto all = characterVariants (currentVoice(), currentGains, 1, 10, 35.0f, 7, false);
    const char* expected[] { "Focused Baritone", "Rank Clean",   "Vowel Mechanic",  "Basalt Giant",    "Glass Arithmetic",
                             "Cursed Whisper",   "Pocket Choir", "Eight Bit Courier", "Intimate Velvet", "Rank Human Core" };
    ASSERT_EQ (all.size(), 10u);
    for (std::size_t i = 0; i < all.size(); ++i)
    {
        EXPECT_EQ (all[i].source, expected[i]);
        EXPECT_EQ (all[i].label, gameFamilies[i % 8]);
    }

    // Mode 4 stays in family row 2 and cycles its four recipes, so the fifth and sixth variants
    // repeat the first two.
    const auto robots = characterVariants (currentVoice(), currentGains, 4, 6, 35.0f, 7, false);
    const char* robotSources[] { "Vowel Mechanic", "Pulsar Interpreter", "Lattice Herald", "Clockwork Witness", "Vowel Mechanic",
                                 "Pulsar Interpreter" };
    for (std::size_t i = 0; i < robots.size(); ++i)
        EXPECT_EQ (robots[i].source, robotSources[i]);
}

TEST (CharacterVariants, RecipeVariantsCarryTheirPresetsTagsAndGainsWithTheCurrentInputGain)
{
    const auto variants = characterVariants (currentVoice(), currentGains, 4, 8, 35.0f, 5, false);
    // Index 6 is that family's third recipe again; names count from 1 with three digits, so it is
    // "Robot 007".
    const auto& v = variants[6];
    EXPECT_EQ (v.preset.name, "Robot 007");
    EXPECT_EQ (v.label, "Robot");
    EXPECT_EQ (v.source, "Lattice Herald");
    EXPECT_EQ (v.preset.category, "Game Audio / Robot");
    EXPECT_EQ (v.preset.author, "Talvery Game Voice Designer");
    EXPECT_EQ (v.preset.description,
               "Seeded DSP variation of Lattice Herald; seed 5, diversity 35.0%. Review intelligibility on the source dialogue.");

    const Preset source = gameCharacterRecipe (2, 2);
    EXPECT_EQ (v.preset.tags, source.tags);
    EXPECT_EQ (v.preset.parameters.outputGainDb, source.parameters.outputGainDb);
    EXPECT_EQ (v.preset.parameters.inputGainDb, currentGains.inputGainDb);
    EXPECT_FALSE (v.preset.parameters.bypass);
    EXPECT_EQ (v.preset.state[ui::pitchEnabled], 0.0f);
    // The identifier is rebuilt from the finished variant's own state and parameters with seed 5
    // and index 6, not from the source preset.
    EXPECT_EQ (v.preset.uuid, characterVariantUuid (v.preset.state, v.preset.parameters, 5, 6));
    EXPECT_EQ (variants[0].preset.name, "Robot 001");

    // Deterministic: the same call gives the same list.
    const auto again = characterVariants (currentVoice(), currentGains, 4, 8, 35.0f, 5, false);
    for (std::size_t i = 0; i < variants.size(); ++i)
        expectSamePreset (again[i].preset, variants[i].preset);
}

TEST (CharacterVariants, CurrentVoiceSeedsAndZeroDiversity)
{
    // The two seeds must give identical states but different identifiers and descriptions; the
    // description prints 0x9e3779b9 in decimal.
    const auto a = characterVariants (currentVoice(), currentGains, 0, 5, 60.0f, 0, false);
    const auto b = characterVariants (currentVoice(), currentGains, 0, 5, 60.0f, 0x9e3779b9u, false);
    std::set<juce::String> uuids;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        EXPECT_TRUE (a[i].preset.tags.isEmpty());
        EXPECT_EQ (a[i].label, "Current");
        EXPECT_EQ (a[i].source, "Current voice");
        EXPECT_EQ (a[i].preset.name, "Current " + juce::String (i + 1).paddedLeft ('0', 3));
        EXPECT_TRUE (a[i].preset.parameters.bypass); // mode 0 keeps the current parameters
        EXPECT_TRUE (a[i].preset.state == b[i].preset.state);
        EXPECT_TRUE (a[i].preset.description.contains ("; seed 0, "));
        EXPECT_TRUE (b[i].preset.description.contains ("; seed 2654435769, "));
        EXPECT_NE (a[i].preset.uuid, b[i].preset.uuid);
        uuids.insert (a[i].preset.uuid);
    }
    // Identifiers within one list all differ, since the index feeds the uuid.
    EXPECT_EQ (uuids.size(), a.size());
    EXPECT_FALSE (a[0].preset.state == currentVoice()); // 60 % diversity moves something

    // Diversity 0: the sources' sounds, each variant its own identifier.
    for (int mode : { 0, 1 })
    {
        // Twelve variants in mode 1 run past the eight families, so indices 8 to 11 take second
        // recipes, matching the i % 8, i / 8 % 4 source below. At zero diversity each state equals
        // its source exactly.
        const auto same = characterVariants (currentVoice(), currentGains, mode, 12, 0.0f, 99, false);
        std::set<juce::String> ids;
        for (std::size_t i = 0; i < same.size(); ++i)
        {
            const ui::State source =
                mode == 0 ? currentVoice() : gameCharacterRecipe (static_cast<int> (i % 8), static_cast<int> (i / 8 % 4)).state;
            EXPECT_TRUE (same[i].preset.state == source) << mode << " " << i;
            ids.insert (same[i].preset.uuid);
        }
        EXPECT_EQ (ids.size(), same.size());
    }
}

TEST (CharacterVariants, LockedPitchKeepsTheSourcePitch)
{
    // Even at full diversity a locked pitch stays exactly 3.2. The unlocked run with the same seed
    // must move it in at least one of 30 variants, so the lock is what holds it.
    for (const auto& v : characterVariants (currentVoice(), currentGains, 0, 30, 100.0f, 1202, true))
        EXPECT_EQ (v.preset.state[ui::voicePitch], 3.2f);
    bool moved = false;
    for (const auto& v : characterVariants (currentVoice(), currentGains, 0, 30, 100.0f, 1202, false))
        moved = moved || v.preset.state[ui::voicePitch] != 3.2f;
    EXPECT_TRUE (moved);
}

TEST (CharacterVariants, OffsetsAreClampedAndWholeStepKeysRounded)
{
    // A seed whose first draw is at least 0.25: at diversity 100 the pitch moves
    // by at least +0.5 from 11.5 and stops at the range's end.
    std::uint32_t seed = 1;
    // Draws from a copy, m, so seed keeps the value found. The expected 12.0 holds only if the
    // first pitch offset in characterVariants comes from this generator seeded the same way.
    for (;; ++seed)
    {
        std::uint32_t m = seed;
        if (detail::nextUniform (m) >= 0.25f)
            break;
    }
    ui::State high;
    high.set (ui::voicePitch, 11.5f);
    EXPECT_EQ (characterVariants (high, {}, 0, 1, 100.0f, seed, false)[0].preset.state[ui::voicePitch], 12.0f);

    // At 77.7% diversity, all 100 variants must keep these five keys whole and pass valid(), so
    // rounding and clamping follow the offsets.
    for (const auto& v : characterVariants (currentVoice(), {}, 0, 100, 77.7f, 31337, false))
    {
        for (auto key : { ui::voiceBrightness, ui::voiceDepth, ui::characterTexture, ui::characterDepth, ui::masterWidth })
            EXPECT_EQ (v.preset.state[key], std::round (v.preset.state[key]));
        EXPECT_TRUE (v.preset.state.valid());
    }
}

TEST (CharacterVariantUuid, IsAVersionFourUuidOfEveryInputExceptASwitchedOffLayer)
{
    const ui::State s = currentVoice();
    const Parameters p { 1.0f, -2.0f, false };
    const auto id = characterVariantUuid (s, p, 42, 3);
    // Thirty-two lowercase hex digits with no hyphens; position 12 is the version 4 digit and
    // position 16 the RFC 4122 variant digit, 8 to b. The same inputs must give the same
    // identifier.
    ASSERT_EQ (id.length(), 32);
    EXPECT_TRUE (id.containsOnly ("0123456789abcdef"));
    EXPECT_EQ (id[12], '4');
    EXPECT_TRUE (juce::String ("89ab").containsChar (id[16]));
    EXPECT_EQ (id, characterVariantUuid (s, p, 42, 3));

    ui::State mix = s;
    mix.set (ui::voiceLayerMix, 12.0f);
    EXPECT_EQ (characterVariantUuid (mix, p, 42, 3), id); // the layer is off
    // With voiceLayerEnabled never set, changing the layer mode is ignored as well.
    mix.set (ui::voiceLayerMode, 3.0f);
    EXPECT_EQ (characterVariantUuid (mix, p, 42, 3), id);

    ui::State on = s;
    on.set (ui::voiceLayerEnabled, 1.0f);
    ui::State onMix = on;
    onMix.set (ui::voiceLayerMix, 12.0f);
    // Once the layer is enabled, its mix does feed the identifier.
    EXPECT_NE (characterVariantUuid (on, p, 42, 3), characterVariantUuid (onMix, p, 42, 3));

    ui::State other = s;
    other.set (ui::spaceDriveMix, 3.0f); // the last registry row
    // Each of the six other inputs changes one thing: a state value, the seed, the index, or one
    // Parameters field; all seven identifiers must differ.
    std::set<juce::String> ids { id,
                                 characterVariantUuid (other, p, 42, 3),
                                 characterVariantUuid (s, p, 43, 3),
                                 characterVariantUuid (s, p, 42, 4),
                                 characterVariantUuid (s, { 1.5f, -2.0f, false }, 42, 3),
                                 characterVariantUuid (s, { 1.0f, -2.5f, false }, 42, 3),
                                 characterVariantUuid (s, { 1.0f, -2.0f, true }, 42, 3) };
    EXPECT_EQ (ids.size(), 7u);
}
} // namespace
} // namespace talvery::recording
