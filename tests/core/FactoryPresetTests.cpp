/*
 * Checks the factory preset library: the catalog of 353 entries and its display order, the output
 * trims, and the `State` built for every index, compared against TSV fixtures read through
 * `readFixture`. Most state tests write the expected state as a `Diff`, a list of key/value pairs
 * laid over a default `State`. `expectDefaultsExcept` then compares every registry key, so a key
 * that is not listed but changed still fails. Fixture loaders keep their parsed rows in
 * function-local statics and parse each file once. The sections go in index order: legacy recipes,
 * generated families, natural voices, professional, extended, creative and modern collections,
 * then the signature presets from 291 on.
 */
#include "core/FactoryPresets.h"
#include "support/AllocationCounter.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace talvery::ui;

using Row = talvery::test::FixtureRow;
using talvery::test::keyOf;
using talvery::test::readFixture;

// Counts UTF-8 code points by skipping continuation bytes, the ones whose top two bits are 10; "é"
// is the two bytes C3 A9 and counts as 1.
std::size_t characters (const char* utf8)
{
    std::size_t n = 0;
    for (const char* p = utf8; *p != 0; ++p)
        if ((static_cast<unsigned char> (*p) & 0xC0) != 0x80)
            ++n;
    return n;
}

using Diff = std::vector<std::pair<Key, float>>;

// Every key of the state equals the registry default unless the list names it.
void expectDefaultsExcept (const State& state, const Diff& diff, const std::string& what)
{
    // Pairs are applied in list order, so a later pair overrides an earlier one for the same key;
    // legacy 4 lists `voiceProfile` as 2 and then 0, and 0 is expected.
    State expected;
    for (const auto& [key, value] : diff)
        expected.set (key, value);
    // Every registry row is compared, and the failure text names the control id.
    for (const auto& row : specifications())
        EXPECT_EQ (state[row.key], expected[row.key]) << what << ": " << row.id;
}

// One row of `factory_catalog.tsv`: entry index, display position, name, category, MIDI flag,
// output trim in dB, tempo (only values above 0 are checked) and a quoted description that may be
// empty.
struct CatalogRow
{
    int index;
    int position;
    std::string name;
    std::string category;
    bool midi;
    float outputDb;
    int tempo;
    std::string description;
};

const std::vector<CatalogRow>& catalogFixture()
{
    // The fixture is parsed once on first call; later calls return the same vector.
    static const std::vector<CatalogRow> rows = []
    {
        std::vector<CatalogRow> out;
        for (const auto& c : readFixture ("factory_catalog.tsv"))
        {
            // Rows that do not have exactly eight cells are dropped.
            if (c.size() != 8)
                continue;
            // Only the exact text "1" marks an entry as needing MIDI.
            out.push_back ({ std::stoi (c[0]), std::stoi (c[1]), c[2], c[3], c[4] == "1", std::strtof (c[5].c_str(), nullptr),
                             std::stoi (c[6]), c[7] });
        }
        return out;
    }();
    return rows;
}

TEST (FactoryCatalog, NamesCategoriesFlagsAndDisplayOrderEqualTheFixture)
{
    const auto& fixture = catalogFixture();
    ASSERT_EQ (fixture.size(), 353u);
    const auto entries = factoryEntries();
    const auto order = factoryCatalog();
    ASSERT_EQ (entries.size(), 353u);
    ASSERT_EQ (order.size(), 353u);

    std::vector<int> midi;
    for (const auto& row : fixture)
    {
        // `index` selects the entry and `position` its place in the display order, so
        // `order[position] == index` ties the two together for every row.
        const auto& e = entries[static_cast<std::size_t> (row.index)];
        EXPECT_EQ (std::string (e.name), row.name) << row.index;
        EXPECT_EQ (std::string (e.category), row.category) << row.index;
        EXPECT_EQ (e.midiRequired, row.midi) << row.index;
        EXPECT_EQ (order[static_cast<std::size_t> (row.position)], row.index);
        if (e.midiRequired)
            midi.push_back (row.index);
    }
    // MIDI indices are gathered in fixture row order, so this ascending list also requires the
    // fixture to list those rows by ascending index.
    EXPECT_EQ (midi, (std::vector<int> { 2, 58, 65, 95, 125, 222, 295, 296, 335, 339, 341 }));
    // The display order starts at 291 and ends at 290, which the wrap cases in
    // `AdjacentPresetWalksTheDisplayOrderAndWraps` rely on.
    EXPECT_EQ (order.front(), 291);
    EXPECT_EQ (order.back(), 290);
}

TEST (FactoryCatalog, EveryCallReturnsTheSameStorageAndTheCollectionsAgreeWithIt)
{
    // The same data pointer on two calls shows the tables are not rebuilt per call.
    EXPECT_EQ (factoryEntries().data(), factoryEntries().data());
    EXPECT_EQ (factoryCatalog().data(), factoryCatalog().data());

    // Each collection is a 36-entry view paired with its first library index: 147–182, 183–218,
    // 219–254 and 255–290.
    const std::pair<std::span<const FactoryEntry>, int> collections[] = {
        { professionalEntries(), 147 }, { extendedEntries(), 183 }, { creativeEntries(), 219 }, { modernEntries(), 255 }
    };
    const auto entries = factoryEntries();
    for (const auto& [collection, first] : collections)
    {
        ASSERT_EQ (collection.size(), 36u);
        for (std::size_t i = 0; i < 36; ++i)
        {
            const auto& e = entries[static_cast<std::size_t> (first) + i];
            EXPECT_STREQ (collection[i].name, e.name);
            EXPECT_STREQ (collection[i].category, e.category);
            EXPECT_STREQ (collection[i].description, e.description);
            EXPECT_EQ (collection[i].midiRequired, e.midiRequired);
        }
    }

    // The 62 signature rows line up with library indices 291 to 352; each row's trim must equal
    // the library trim, and each must have a builder.
    const auto signature = signaturePresets();
    ASSERT_EQ (signature.size(), 62u);
    for (std::size_t r = 0; r < 62; ++r)
    {
        const auto& e = entries[291 + r];
        EXPECT_STREQ (signature[r].name, e.name);
        EXPECT_STREQ (signature[r].category, e.category);
        EXPECT_EQ (signature[r].midiRequired, e.midiRequired);
        EXPECT_EQ (signature[r].trimDb, factoryOutputDb (291 + static_cast<int> (r)));
        ASSERT_NE (signature[r].build, nullptr);
    }
}

TEST (FactoryCatalog, QuotedDescriptionsAreExactAndEveryTextFitsAPresetFile)
{
    int quoted = 0;
    for (const auto& row : catalogFixture())
    {
        const auto& e = factoryEntries()[static_cast<std::size_t> (row.index)];
        // Only descriptions the fixture quotes are compared word for word; 51 of them are
        // expected.
        if (! row.description.empty())
        {
            EXPECT_EQ (std::string (e.description), row.description) << row.index;
            ++quoted;
        }
        // Limits are counted in code points, not bytes: 80 for name and category, 2048 for
        // description.
        EXPECT_LE (characters (e.name), 80u) << row.index;
        EXPECT_LE (characters (e.category), 80u) << row.index;
        EXPECT_LE (characters (e.description), 2048u) << row.index;
    }
    EXPECT_EQ (quoted, 6 + 45);
}

TEST (FactoryCatalog, DescriptionsSayWhatTheUserMustDo)
{
    for (const auto& row : catalogFixture())
    {
        // A tempo of 120 requires the text "120 BPM"; an entry needing MIDI must mention "MIDI",
        // and Vector and Motion entries must say "move XY".
        const std::string text = factoryEntries()[static_cast<std::size_t> (row.index)].description;
        EXPECT_FALSE (text.empty()) << row.index;
        if (row.midi)
            EXPECT_NE (text.find ("MIDI"), std::string::npos) << row.index << ": " << text;
        if (row.tempo > 0)
            EXPECT_NE (text.find (std::to_string (row.tempo) + " BPM"), std::string::npos) << row.index << ": " << text;
        if (row.category == "Vector" || row.category == "Motion")
            EXPECT_NE (text.find ("move XY"), std::string::npos) << row.index << ": " << text;
    }
}

TEST (FactoryCatalog, AdjacentPresetWalksTheDisplayOrderAndWraps)
{
    struct Case
    {
        int index;
        bool forward;
        int expected;
    };
    // Stepping follows display order, not index order: from 290, the last entry, forward wraps to
    // 291, the first. An out-of-range index such as -1 or 353 goes forward to the first entry and
    // back to the last.
    const Case cases[] = {
        { 290, true, 291 }, { 291, false, 290 }, { 291, true, 324 }, { 334, true, 0 }, { 0, false, 334 },
        { 0, true, 1 },     { 289, true, 290 },  { -1, true, 291 },  { -1, false, 290 }, { 353, true, 291 },
        { 353, false, 290 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (adjacentFactoryPreset (c.index, c.forward), c.expected) << c.index << (c.forward ? " forward" : " back");

    // Walking forward visits all 353 once and comes back to the start.
    int index = 291;
    std::vector<bool> seen (353, false);
    for (int step = 0; step < 353; ++step)
    {
        ASSERT_FALSE (seen[static_cast<std::size_t> (index)]);
        seen[static_cast<std::size_t> (index)] = true;
        const int next = adjacentFactoryPreset (index, true);
        EXPECT_EQ (adjacentFactoryPreset (next, false), index);
        index = next;
    }
    EXPECT_EQ (index, 291);
}

TEST (FactoryTrims, EveryIndexEqualsTheFixture)
{
    // Indices -1 and 353 are not in the fixture, so `factoryOutputDb` must return 0 for them.
    std::map<int, float> trims;
    for (const auto& row : catalogFixture())
        trims[row.index] = row.outputDb;
    for (int i = -1; i <= 353; ++i)
        EXPECT_EQ (factoryOutputDb (i), trims.count (i) != 0 ? trims[i] : 0.0f) << i;
}

TEST (FactoryTrims, CollectionTrimsClampTheirPosition)
{
    // A collection trim clamps its position to 0–35 and then reads the library trim; for
    // professional, p = -1 reads 147 and p = 36 reads 182.
    const std::pair<float (*) (int) noexcept, int> collections[] = {
        { &professionalOutputDb, 147 }, { &extendedOutputDb, 183 }, { &creativeOutputDb, 219 }, { &modernOutputDb, 255 }
    };
    for (const auto& [trim, first] : collections)
        for (int p = -1; p <= 36; ++p)
            EXPECT_EQ (trim (p), factoryOutputDb (first + (p < 0 ? 0 : (p > 35 ? 35 : p)))) << first << " + " << p;

    EXPECT_EQ (professionalOutputDb (0), 5.0f);
    EXPECT_EQ (professionalOutputDb (12), -3.0f);
    EXPECT_EQ (professionalOutputDb (20), -3.0f);
    EXPECT_EQ (professionalOutputDb (35), -6.0f);
    // The promo table begins at library index 147 and the narration table at 159; each entry must
    // equal the library trim at its offset.
    for (std::size_t i = 0; i < refinements::promoVoiceOutputDb.size(); ++i)
        EXPECT_EQ (refinements::promoVoiceOutputDb[i], factoryOutputDb (147 + static_cast<int> (i)));
    for (std::size_t i = 0; i < refinements::narrationVoiceOutputDb.size(); ++i)
        EXPECT_EQ (refinements::narrationVoiceOutputDb[i], factoryOutputDb (159 + static_cast<int> (i)));
}

TEST (FactoryState, LegacyRecipesDifferFromTheDefaultsOnlyAsListed)
{
    // Every legacy recipe also sets `enginePitchMethod` to 1.
    const Diff common = { { enginePitchMethod, 1.0f } };
    const std::pair<int, Diff> cases[] = {
        { 0, {} },
        { 1,
          { { pitchMode, 2 }, { pitchRoot, 9 }, { pitchRetune, 0 }, { pitchHumanize, 0 }, { pitchAmount, 100 },
            { voiceFormant, 2 }, { voiceProfile, 5 }, { ensembleEnabled, 1 } } },
        { 2, { { pitchMode, 4 }, { voiceProfile, 5 }, { ensembleTab, 1 }, { ensembleEnabled, 1 }, { engineStudioWindow, 1 } } },
        { 3,
          { { voicePitch, -4 },     { pitchAmount, 0 },       { voicePreserve, 0 },    { ensembleTab, 1 },
            { ensembleEnabled, 1 }, { vocoderCarrier, 2 },    { vocoderAttack, 2 },    { vocoderRelease, 28 },
            { vocoderLevel, 0 },    { vocoderSource, 1 },     { vocoderDesign, 1 },    { vocoderBandwidth, 90 },
            { vocoderHigh, 8500 },  { vocoderTilt, -1.5f },   { vocoderUnvoiced, 35 }, { vocoderBlend, 85 },
            { commsEnabled, 1 },    { commsHighcut, 3600 },   { commsLevel, 5 },       { fxEqEnabled, 0 },
            { fxCompEnabled, 0 },   { fxDeessEnabled, 0 },    { fxReverbEnabled, 0 },  { engineStudioWindow, 0 } } },
        { 4,
          { { voicePitch, -4 },       { pitchAmount, 0 },      { voiceProfile, 2 },     { characterEnabled, 1 },
            { characterType, 1 },     { voiceFormant, -1.8f }, { voiceProfile, 0 },     { voiceDepth, 28 },
            { voiceBrightness, 56 },  { characterBlend, 65 },  { voiceConsonantGuard, 55 }, { fxEqPresence, 2.5f } } },
        { 5,
          { { pitchRoot, 7 }, { pitchRetune, 65 }, { pitchHumanize, 80 }, { pitchAmount, 40 }, { voiceProfile, 1 },
            { fxDelayEnabled, 1 } } },
    };
    for (const auto& [index, listed] : cases)
    {
        // Both index keys equal the recipe number, so legacy 0 differs from the defaults only in
        // these two keys and `enginePitchMethod`.
        Diff diff = { { recipeIndex, static_cast<float> (index) }, { factoryIndex, static_cast<float> (index) } };
        diff.insert (diff.end(), common.begin(), common.end());
        diff.insert (diff.end(), listed.begin(), listed.end());
        expectDefaultsExcept (factoryState (index), diff, "legacy " + std::to_string (index));
    }
}

TEST (FactoryState, RecipeKeepsTheUsersPreferences)
{
    // `State::recipe` replaces sound keys but keeps the MIDI channel and favorites. It leaves
    // `enginePitchMethod` at 0 while `factoryState(3)` sets it to 1, so the two paths differ on
    // that key.
    State s;
    s.set (midiChannel, 7.0f);
    s.toggleFavorite (42);
    s.set (voicePitch, 5.0f); // a sound key: replaced
    s.recipe (3);
    EXPECT_EQ (s[midiChannel], 7.0f);
    EXPECT_TRUE (s.favorite (42));
    EXPECT_EQ (s[voicePitch], -4.0f);
    EXPECT_EQ (s[recipeIndex], 3.0f);
    EXPECT_EQ (s[enginePitchMethod], 0.0f);

    // Out-of-range numbers name the nearest recipe but carry none of its settings.
    State far;
    // Recipe 9 is stored as 5 in both index keys while every setting stays at its default.
    far.recipe (9);
    expectDefaultsExcept (far, { { recipeIndex, 5 }, { factoryIndex, 5 } }, "recipe 9");
}

// The natural voices: prologue, base tables, pitch engine, refinement and finish,
// compared key for key with the fixture's tables.
TEST (FactoryState, NaturalVoicesAreTheirRefinementTablesAndFinishes)
{
    // `natural_voices.tsv` rows are index, stage, control id and value; `keyOf` maps the id to its
    // `Key`, and pairs are grouped by index and stage name.
    std::map<int, std::map<std::string, std::vector<std::pair<Key, float>>>> stages;
    for (const auto& c : readFixture ("natural_voices.tsv"))
        if (c.size() == 4)
            stages[std::stoi (c[0])][c[1]].push_back ({ keyOf (c[2]), std::strtof (c[3].c_str(), nullptr) });
    // Twenty indices, 126 to 145, must appear.
    ASSERT_EQ (stages.size(), 20u);

    for (int index = 126; index <= 145; ++index)
    {
        // v repeats every ten indices and brightness every five. Index 133 gives v = 7, v % 5 = 2
        // and brightness 45 + 8 = 53, unless a stage table below overrides it.
        const int v = (index - 126) % 10;
        Diff diff = {
            { factoryIndex, static_cast<float> (index) }, { enginePitchMethod, 1 }, { pitchEnabled, 0 },
            { masterPeakGuard, 1 }, { fxSatEnabled, 0 }, { fxChorusEnabled, 0 }, { fxDelayEnabled, 0 },
            { voiceRegisterEnabled, 1 }, { voiceRegisterAmount, 100 }, { voiceIdentityTract, 70 }, { voicePitch, 0 },
            { voiceBrightness, static_cast<float> (45 + 4 * (v % 5)) }, { voiceWidth, 35 }, { voicePreserve, 1 },
            { voiceStrictCharacter, 0 }, { fxEqEnabled, 1 }, { fxCompEnabled, 1 }, { fxCompRatio, 2 },
            { fxDeessEnabled, 1 }, { fxReverbEnabled, 0 }, { mod1Source, 2 }, { mod1Target, 3 }, { mod1Amount, 0 },
            { engineStudioWindow, 0 }, { masterRmsMatch, 0 }, { masterPeakCeiling, -1.5f },
        };
        // Stages are appended in the order base, refine, finish, so later stages override earlier
        // ones and all of them override the common list.
        for (const char* stage : { "base", "refine", "finish" })
            for (const auto& kv : stages[index][stage])
                diff.push_back (kv);
        expectDefaultsExcept (factoryState (index), diff, "natural " + std::to_string (index));
    }

    // Spot values for index 133 after all stages.
    const State presenter = factoryState (133);
    EXPECT_EQ (presenter[fxEqPresence], 0.1f);
    EXPECT_EQ (presenter[fxEqAir], -1.4f);
}

TEST (FactoryState, RefiningAnUnknownVoiceSetsOnlyTheTwoCommonSettings)
{
    for (int voice : { 20, -1 })
    {
        // `factoryStateRaw` is the state before refinement; index 130 still has `masterRmsMatch`
        // at 1 there, so the 0 below shows the refinement ran.
        const State before = factoryStateRaw (130);
        ASSERT_EQ (before[masterRmsMatch], 1.0f);
        State after = before;
        // Unknown voices 20 and -1 may change only the RMS match (to 0) and the peak ceiling (to
        // -1.5).
        refinements::refineNaturalVoice (after, voice);
        for (const auto& row : specifications())
        {
            if (row.key == masterRmsMatch)
                EXPECT_EQ (after[row.key], 0.0f);
            else if (row.key == masterPeakCeiling)
                EXPECT_EQ (after[row.key], -1.5f);
            else
                EXPECT_EQ (after[row.key], before[row.key]) << voice << ": " << row.id;
        }
    }
}

TEST (FactoryState, CommonPrologueIsTheDefaultsWithTheGeneratedPresetsBaseSettings)
{
    // All seven effect switches turned off.
    const Diff effectsOff = { { fxEqEnabled, 0 },     { fxCompEnabled, 0 },  { fxDeessEnabled, 0 }, { fxSatEnabled, 0 },
                              { fxChorusEnabled, 0 }, { fxDelayEnabled, 0 }, { fxReverbEnabled, 0 } };
    // `commonPrologue(17)` writes 17 into `factoryIndex`, so the argument passes straight into the
    // state.
    Diff prologue = { { factoryIndex, 17 },     { enginePitchMethod, 1 },   { pitchEnabled, 0 },
                      { masterPeakGuard, 1 },   { inputHighpass, 65 },      { voiceConsonantGuard, 35 },
                      { fxCompThreshold, -26 }, { fxDeessAmount, 30 } };
    prologue.insert (prologue.end(), effectsOff.begin(), effectsOff.end());
    expectDefaultsExcept (detail::commonPrologue (17), prologue, "prologue");

    // Three switches are turned on first so that `effectsOff` has to clear them; every key outside
    // the seven must stay at its default.
    State s;
    s.set (fxSatEnabled, 1.0f);
    s.set (fxChorusEnabled, 1.0f);
    s.set (fxDelayEnabled, 1.0f);
    detail::effectsOff (s);
    expectDefaultsExcept (s, effectsOff, "effectsOff");
}

TEST (FactoryState, IrisCoreSourceIsTheUnrefinedVelvetAlto)
{
    // The source state carries index 139 and has no studio window.
    const State s = detail::irisCoreSourceState();
    EXPECT_EQ (s[voiceRegisterHz], 185.0f);
    EXPECT_EQ (s[voiceFormant], 0.5f);
    EXPECT_EQ (s[voiceTimbreBody], 2.0f);
    EXPECT_EQ (s[voiceTimbreNasal], -2.0f);
    EXPECT_EQ (s[voiceIdentityTract], 70.0f);
    EXPECT_EQ (s[masterRmsMatch], 1.0f);
    EXPECT_EQ (s[enginePitchMethod], 1.0f);
    EXPECT_EQ (s[engineStudioWindow], 0.0f);
    EXPECT_EQ (s[factoryIndex], 139.0f);
}

TEST (FactoryState, RadioScenePresetIsPatrolDispatchWithTheSceneOn)
{
    // Index 146 must equal index 6 except in six keys. `EXPECT_NE` also makes each listed key
    // actually differ from index 6, so listing a value 6 already has fails.
    const State patrol = factoryState (6);
    const State scene = factoryState (146);
    const std::map<Key, float> changed = {
        { factoryIndex, 146 },     { radioSceneEnabled, 1 },    { radioSceneCueLevel, -4 },
        { radioSceneBedLevel, -20 }, { radioSceneThreshold, -62 }, { radioSceneDensity, 40 },
    };
    for (const auto& row : specifications())
    {
        const auto it = changed.find (row.key);
        if (it != changed.end())
        {
            EXPECT_EQ (scene[row.key], it->second) << row.id;
            EXPECT_NE (patrol[row.key], it->second) << row.id;
        }
        else
            EXPECT_EQ (scene[row.key], patrol[row.key]) << row.id;
    }
}

TEST (FactoryState, TractRobotsAndTheFinishingPass)
{
    EXPECT_EQ (factoryState (235)[carrierPulseFormant], 1400.0f);
    EXPECT_EQ (factoryState (240)[carrierPulseFormant], 2900.0f);
    EXPECT_EQ (factoryState (237)[vocoderTract], 70.0f);
    EXPECT_EQ (factoryState (237)[carrierArticulation], 80.0f);

    // "Tactical Comms" keeps its narrow sound: no finishing pass.
    for (int i = 6; i <= 11; ++i)
        EXPECT_EQ (factoryState (i)[fxEqEnabled], 0.0f) << i;

    // Index 42 after the finishing pass: presence, air and brightness have floors, de-ess amount
    // and range have ceilings.
    const State lead = factoryState (42);
    EXPECT_EQ (lead[fxEqEnabled], 1.0f);
    EXPECT_GE (lead[fxEqPresence], 2.0f);
    EXPECT_GE (lead[fxEqAir], 1.75f);
    EXPECT_GE (lead[voiceBrightness], 60.0f);
    EXPECT_LE (lead[fxDeessAmount], 42.0f);
    EXPECT_LE (lead[fxDeessRange], 4.5f);
}

TEST (FactoryState, EveryIndexGivesAValidStateOfItsClampedIndex)
{
    // Indices from -7 to 1000 clamp to 0–352; each result must be valid and must store the clamped
    // index.
    for (int i = -7; i <= 1000; ++i)
    {
        const int clamped = i < 0 ? 0 : (i > 352 ? 352 : i);
        const State s = factoryState (i);
        ASSERT_TRUE (s.valid()) << i;
        ASSERT_EQ (s[factoryIndex], static_cast<float> (clamped)) << i;
    }
    EXPECT_EQ (factoryState (-7), factoryState (0));
    EXPECT_EQ (factoryState (1000), factoryState (352));
    // The raw builder clamps at 290, not 352: `factoryStateRaw(400)` equals
    // `factoryStateRaw(290)`.
    EXPECT_EQ (factoryStateRaw (-3), factoryStateRaw (0));
    EXPECT_EQ (factoryStateRaw (400), factoryStateRaw (290));
}

TEST (FactoryState, BuildingTheLibraryAllocatesNothing)
{
    // `AllocationScope` counts heap allocations while it lives. The sum uses every result, and
    // `sum > 0` shows the loop did work.
    float sum = 0.0f;
    talvery::test::AllocationScope scope;
    for (int i = 0; i < factoryPresetCount; ++i)
    {
        const State s = factoryState (i);
        sum += s[factoryIndex] + factoryOutputDb (i) + static_cast<float> (adjacentFactoryPreset (i, true));
        sum += static_cast<float> (std::strlen (factoryEntries()[static_cast<std::size_t> (i)].name));
        sum += static_cast<float> (factoryCatalog()[static_cast<std::size_t> (i)]);
    }
    EXPECT_EQ (scope.allocations(), 0u);
    EXPECT_GT (sum, 0.0f);
}
} // namespace

namespace
{
// The complete finished states the library's tables write out, as differences from
// the registry defaults (factory_states.tsv: index, key, value).
const std::map<int, Diff>& finishedStateFixture()
{
    // `factory_states.tsv` rows are index, control id and value, grouped into one `Diff` per
    // index.
    static const std::map<int, Diff> states = []
    {
        std::map<int, Diff> out;
        for (const auto& c : readFixture ("factory_states.tsv"))
            if (c.size() == 3)
                out[std::stoi (c[0])].push_back ({ keyOf (c[1]), std::strtof (c[2].c_str(), nullptr) });
        return out;
    }();
    return states;
}

// Only fixture indices inside [first, last] are compared; `compared > 0` fails the test if the
// fixture has none in that range.
void expectFinishedStatesBetween (int first, int last)
{
    int compared = 0;
    for (const auto& [index, diff] : finishedStateFixture())
    {
        if (index < first || index > last)
            continue;
        expectDefaultsExcept (factoryState (index), diff, "factory " + std::to_string (index));
        ++compared;
    }
    EXPECT_GT (compared, 0);
}

TEST (GeneratedFamilies, CompleteFinishedStatesEqualTheirTables)
{
    // Patrol Dispatch, Neon HardLock (the finishing pass turns the EQ back on) and
    // Copper Automaton (its vocoder band is raised by the finishing pass).
    expectFinishedStatesBetween (6, 125);
}

TEST (GeneratedFamilies, PartialStatesOnTheirListedKeys)
{
    // Index 54 is checked only on the keys listed here, not as a whole state.
    const State third = factoryState (54);
    const std::pair<Key, float> thirdLight[] = {
        { harmony1Interval, 3 },  { harmony2Interval, 7 },  { harmony3Interval, -12 }, { harmony4Interval, 12 },
        { harmony1Pan, -65 },     { harmony2Pan, 65 },      { harmony3Pan, -65 },      { harmony4Pan, 65 },
        { harmony1Level, -9 },    { harmony2Level, -30 },   { harmony3Level, -26 },    { harmony4Level, -28 },
        { harmonyFineSpread, 6 }, { voiceConsonantGuard, 65 },
    };
    for (const auto& [key, value] : thirdLight)
        EXPECT_EQ (third[key], value) << static_cast<int> (key);

    // Handheld AM and Shortwave Fade: the closing step clears the squelch, the texture stays.
    EXPECT_EQ (factoryState (18)[radioTexture], 0.0f);
    EXPECT_EQ (factoryState (18)[radioSquelch], 0.0f);
    EXPECT_EQ (factoryState (21)[radioTexture], 18.0f);
    EXPECT_EQ (factoryState (21)[radioSquelch], 0.0f);

    // The finishing pass warms the saturation tone of a driven preset ("Electric Lead").
    EXPECT_LT (factoryStateRaw (62)[fxSatTone], 65.0f);
    EXPECT_EQ (factoryState (62)[fxSatTone], 65.0f);
}

TEST (GeneratedFamilies, StrictCharacterOnlyForTheMachineAndCharacterFamilies)
{
    for (int i = 6; i <= 125; ++i)
    {
        const State s = factoryState (i);
        // Strict character applies to 6–41 and 96–125; those presets also need a consonant guard
        // of 0.
        const bool strict = i <= 41 || i >= 96;
        EXPECT_EQ (s[voiceStrictCharacter], strict ? 1.0f : 0.0f) << i;
        if (strict)
            EXPECT_EQ (s[voiceConsonantGuard], 0.0f) << i;
        EXPECT_EQ (s[radioSquelch], 0.0f) << i;
        EXPECT_EQ (s[factoryIndex], static_cast<float> (i)) << i;
    }
    // The six Studio Lead presets are finished like the rest of the library.
    for (int i = 42; i <= 47; ++i)
    {
        const State s = factoryState (i);
        EXPECT_EQ (s[fxEqEnabled], 1.0f) << i;
        EXPECT_GE (s[fxEqPresence], 2.0f) << i;
        EXPECT_GE (s[fxEqAir], 1.75f) << i;
        EXPECT_GE (s[voiceBrightness], 60.0f) << i;
        EXPECT_EQ (s[pitchEnabled], 1.0f) << i;
        EXPECT_EQ (s[masterRmsMatch], 1.0f) << i;
    }
    // The two laboratories: Robot Lab on the radio finish, Vocoder Lab in a room;
    // "Vocoder MIDI Ensemble" plays its carrier from MIDI.
    EXPECT_EQ (factoryState (103)[commsBlend], 65.0f);
    EXPECT_EQ (factoryState (114)[masterFinalMono], 0.0f);
    EXPECT_EQ (factoryState (114)[fxReverbEnabled], 1.0f);
    EXPECT_EQ (factoryState (125)[vocoderCarrier], 0.0f);
    EXPECT_EQ (factoryState (125)[vocoderCarrierStyle], 0.0f);
    EXPECT_EQ (factoryState (104)[mod1Amount], 10.0f);
}
} // namespace

namespace
{
// Splits a cell at ',', ';' or '/', drops spaces, and keeps tokens that end in a digit. "12, off;
// -3.5/4" gives 12, -3.5 and 4. A unit written after a number is glued to it ("-6 dB" becomes
// "-6dB") and the token is dropped. The comma appended to the cell flushes the last token.
std::vector<float> numbersIn (const std::string& cell)
{
    std::vector<float> out;
    std::string token;
    for (char ch : cell + ",")
    {
        if (ch == ',' || ch == ';' || ch == '/')
        {
            if (! token.empty() && (std::isdigit (static_cast<unsigned char> (token.back())) != 0))
                out.push_back (std::strtof (token.c_str(), nullptr));
            token.clear();
        }
        else if (ch != ' ')
            token += ch;
    }
    return out;
}

// The frame every professional preset starts from.
Diff professionalFrame()
{
    // First every listed key is set to 0, then the five keys set to 1, then the fixed values;
    // spoken rows are appended after this and override it.
    Diff d;
    for (Key k : { fxEqEnabled, fxCompEnabled, fxDeessEnabled, fxSatEnabled, fxChorusEnabled, fxDelayEnabled,
                   fxReverbEnabled, pitchEnabled, vectorEnabled, ensembleEnabled, characterEnabled, commsEnabled,
                   liquidEnabled, radioSceneEnabled, inputNoiseEnabled, inputExpanderEnabled, voiceRegisterEnabled,
                   voiceStrictCharacter, radioTexture, radioSquelch, voiceDepth, voiceBreath, inputHighpass,
                   masterRmsMatch, mod1Amount, mod2Amount, mod3Amount, mod4Amount, voicePitch, voiceFormant,
                   voiceFormantLift, voiceProfile, masterFinalMono })
        d.push_back ({ k, 0.0f });
    for (Key k : { voiceEnabled, voicePreserve, masterPeakGuard, engineDetailMode, enginePitchMethod })
        d.push_back ({ k, 1.0f });
    const Diff values = { { voiceConsonantGuard, 78 }, { pitchFocusLow, 55 }, { pitchFocusHigh, 1000 },
                          { pitchFocusConfidence, 50 }, { masterMix, 100 }, { voiceWidth, 35 },
                          { masterWidth, 50 }, { masterPeakCeiling, -1 } };
    d.insert (d.end(), values.begin(), values.end());
    return d;
}

TEST (ProfessionalCollection, SpokenPresetsAreTheFrameTheirRowAndTheirFurtherSettings)
{
    std::map<int, Diff> further;
    for (const auto& c : readFixture ("professional_spoken_further.tsv"))
        if (c.size() == 3)
            further[std::stoi (c[0])].push_back ({ keyOf (c[1]), std::strtof (c[2].c_str(), nullptr) });

    // `professional_spoken.tsv` has 20 rows of 18 cells: index, the 15 numeric columns in the
    // order of `columns`, a saturation cell and a mono cell.
    const auto table = readFixture ("professional_spoken.tsv");
    ASSERT_EQ (table.size(), 20u);
    const char* columns[] = { "voice.pitch", "voice.formant", "voice.timbre_body", "voice.timbre_nasal",
                              "voice.brightness", "voice.consonant_guard", "fx.eq.lowcut", "fx.eq.presence",
                              "fx.eq.air", "fx.comp.threshold", "fx.comp.ratio", "fx.comp.release",
                              "fx.deess.frequency", "fx.deess.amount", "fx.deess.range" };
    for (const auto& c : table)
    {
        ASSERT_EQ (c.size(), 18u);
        const int index = std::stoi (c[0]);
        Diff diff = professionalFrame();
        for (std::size_t k = 0; k < std::size (columns); ++k)
            diff.push_back ({ keyOf (columns[k]), std::strtof (c[1 + k].c_str(), nullptr) });
        // The saturation cell is "off" or three numbers: drive, tone and blend.
        if (c[16] == "off")
            diff.push_back ({ fxSatEnabled, 0 });
        else
        {
            const auto sat = numbersIn (c[16]);
            ASSERT_EQ (sat.size(), 3u);
            diff.insert (diff.end(), { { fxSatEnabled, 1 }, { fxSatDrive, sat[0] }, { fxSatTone, sat[1] }, { fxSatBlend, sat[2] } });
        }
        // Only the exact text "on" turns on final mono.
        diff.push_back ({ masterFinalMono, c[17] == "on" ? 1.0f : 0.0f });
        // Common to every spoken preset.
        diff.insert (diff.end(), { { fxEqEnabled, 1 }, { fxCompEnabled, 1 }, { fxDeessEnabled, 1 }, { fxDelayEnabled, 0 },
                                   { fxReverbEnabled, 0 }, { masterPeakCeiling, -1.5f }, { pitchEnabled, 0 } });
        // Every spoken preset must list at least one further setting.
        ASSERT_FALSE (further[index].empty()) << index;
        diff.insert (diff.end(), further[index].begin(), further[index].end());
        // `factoryIndex` is appended last, so no earlier pair can override it.
        diff.push_back ({ factoryIndex, static_cast<float> (index) });
        expectDefaultsExcept (factoryState (index), diff, "spoken " + std::to_string (index));
    }

    // The spoken presets skip the finishing pass: Luxury Close stays dark.
    EXPECT_EQ (factoryState (152)[voiceBrightness], 25.0f);
    EXPECT_EQ (factoryState (152)[fxEqAir], -5.3f);
}

TEST (ProfessionalCollection, VocalEffectsPresetsMatchTheirTableRow)
{
    // `professional_vocal.tsv` has 16 rows of 12 cells; the loop further down covers the same
    // indices, 167 to 182.
    const auto table = readFixture ("professional_vocal.tsv");
    ASSERT_EQ (table.size(), 16u);
    for (const auto& c : table)
    {
        ASSERT_EQ (c.size(), 12u);
        const int index = std::stoi (c[0]);
        const State s = factoryState (index);
        const std::string at = std::to_string (index);
        // `expectKeys` parses a cell, requires exactly one number per key, and compares them in
        // order.
        auto expectKeys = [&] (const std::vector<Key>& keys, const std::string& cell)
        {
            const auto values = numbersIn (cell);
            ASSERT_EQ (values.size(), keys.size()) << at << ": " << cell;
            for (std::size_t k = 0; k < keys.size(); ++k)
                EXPECT_EQ (s[keys[k]], values[k]) << at << ": " << cell << " #" << k;
        };
        // The pitch cell is "off" or seven numbers; when pitch is on, root and scale must also be
        // 0.
        EXPECT_EQ (s[pitchEnabled], c[1] == "off" ? 0.0f : 1.0f) << at;
        if (c[1] != "off")
        {
            expectKeys ({ pitchMode, pitchAmount, pitchRetune, pitchHumanize, pitchTolerance, pitchExpression, pitchHysteresis }, c[1]);
            EXPECT_EQ (s[pitchRoot], 0.0f) << at;
            EXPECT_EQ (s[pitchScale], 0.0f) << at;
        }
        // "-" means no ensemble; otherwise there are ten harmony numbers, and the pans always
        // follow one fixed layout.
        EXPECT_EQ (s[ensembleEnabled], c[2] == "-" ? 0.0f : 1.0f) << at;
        if (c[2] != "-")
        {
            expectKeys ({ harmonyMode, harmony1Interval, harmony2Interval, harmony3Interval, harmony4Interval,
                          harmony1Level, harmony2Level, harmony3Level, harmony4Level, harmonyFineSpread },
                        c[2]);
            expectKeys ({ ensembleTab, harmony1Pan, harmony2Pan, harmony3Pan, harmony4Pan }, "0, -65, 65, -30, 30");
        }
        // When the delay is on it must also be synced to tempo.
        EXPECT_EQ (s[fxDelayEnabled], c[3] == "off" ? 0.0f : 1.0f) << at;
        if (c[3] != "off")
        {
            expectKeys ({ fxDelayDivision, fxDelayFeedback, fxDelayBlend }, c[3]);
            EXPECT_EQ (s[fxDelaySync], 1.0f) << at;
        }
        expectKeys ({ fxTempo }, c[4]);
        EXPECT_EQ (s[fxReverbEnabled], c[5] == "off" ? 0.0f : 1.0f) << at;
        if (c[5] != "off")
            expectKeys ({ fxReverbDecay, fxReverbPredelay, fxReverbBlend }, c[5]);
        expectKeys ({ fxWetDuck }, c[6]);
        EXPECT_EQ (s[fxChorusEnabled], c[7] == "off" ? 0.0f : 1.0f) << at;
        if (c[7] != "off")
            expectKeys ({ fxChorusRate, fxChorusDepth, fxChorusBlend }, c[7]);
        expectKeys ({ fxSatDrive, fxSatBlend }, c[8]);
        expectKeys ({ fxEqLowcut, fxEqPresence, fxEqAir }, c[9]);
        expectKeys ({ fxCompThreshold, fxCompRatio, fxCompRelease, fxDeessFrequency }, c[10]);
        expectKeys ({ voiceWidth, masterWidth }, c[11]);
        // Final mono is on when the width cell contains the word "mono".
        EXPECT_EQ (s[masterFinalMono], c[11].find ("mono") != std::string::npos ? 1.0f : 0.0f) << at;

        for (Key on : { fxEqEnabled, fxCompEnabled, fxDeessEnabled, fxSatEnabled })
            EXPECT_EQ (s[on], 1.0f) << at;
        EXPECT_EQ (s[voiceConsonantGuard], 78.0f) << at;
        EXPECT_EQ (s[fxDeessRange], 4.5f) << at;
        // Single exceptions: index 171 has de-ess amount 40, index 182 saturation tone 66, index
        // 178 focus confidence 60.
        EXPECT_EQ (s[fxDeessAmount], index == 171 ? 40.0f : 42.0f) << at;
        EXPECT_EQ (s[fxSatTone], index == 182 ? 66.0f : 65.0f) << at;
        EXPECT_EQ (s[pitchFocusConfidence], index == 178 ? 60.0f : 50.0f) << at;
    }
    // Unlisted indices expect formant 0 and brightness 60.
    const std::map<int, float> formants = { { 168, 0.2f }, { 170, -0.6f }, { 174, -0.1f }, { 176, -0.2f },
                                            { 178, -0.8f }, { 180, 0.2f },  { 181, 0.2f },  { 182, 0.4f } };
    const std::map<int, float> brightness = { { 168, 63 }, { 170, 62 }, { 176, 62 }, { 178, 65 },
                                              { 179, 61 }, { 180, 64 }, { 182, 64 } };
    for (int i = 167; i <= 182; ++i)
    {
        EXPECT_EQ (factoryState (i)[voiceFormant], formants.count (i) != 0 ? formants.at (i) : 0.0f) << i;
        EXPECT_EQ (factoryState (i)[voiceBrightness], brightness.count (i) != 0 ? brightness.at (i) : 60.0f) << i;
    }
}

TEST (ProfessionalCollection, RefinementsAndClamping)
{
    // Index 161 switches the voice module off and uses the input expander.
    const State podcast = factoryState (161);
    EXPECT_EQ (podcast[voiceEnabled], 0.0f);
    EXPECT_EQ (podcast[inputExpanderEnabled], 1.0f);
    EXPECT_EQ (podcast[inputExpanderThreshold], -54.0f);
    EXPECT_EQ (podcast[inputExpanderRange], 15.0f);
    EXPECT_EQ (podcast[inputExpanderRelease], 118.0f);
    EXPECT_EQ (podcast[inputHighpass], 113.0f);

    // Unlike the natural-voice refinement, the narration refinement changes nothing for unknown
    // voices 8 and -1.
    for (int voice : { 8, -1 })
    {
        const State before = factoryStateRaw (170);
        State after = before;
        refinements::refineNarrationVoice (after, voice);
        EXPECT_EQ (after, before) << voice;
    }
    State promo = factoryStateRaw (170);
    const State unchanged = promo;
    // The promo refinement likewise leaves the state unchanged for voice 12.
    refinements::refinePromoVoice (promo, 12);
    EXPECT_EQ (promo, unchanged);

    // Professional positions clamp to 0–35.
    EXPECT_EQ (professionalState (-4), professionalState (0));
    EXPECT_EQ (professionalState (50), professionalState (35));
}
} // namespace

namespace
{
TEST (GeneratedCollections, CompleteFinishedStatesEqualTheirTables)
{
    // Iris Core, Handset Conversation, Eight Bit Arcade and Velvet Lift.
    expectFinishedStatesBetween (183, 290);
}

TEST (GeneratedCollections, PartialStatesOnTheirListedKeys)
{
    // A "Tactical Comms" rank study keeps its narrow EQ: no finishing pass.
    EXPECT_EQ (factoryState (231)[fxEqPresence], 6.0f);
    EXPECT_EQ (factoryState (231)[fxEqAir], 0.0f);
    // The tract robot's vocoder band is widened by the finishing pass.
    EXPECT_EQ (factoryState (235)[vocoderHigh], 10000.0f);
}

TEST (GeneratedCollections, RadioSceneCuesOfTheExtendedCollection)
{
    struct Cues
    {
        int index, start, startProtocol, end, endProtocol;
    };
    // Cues 2-10 name themselves; from 11 on the number selects a protocol (number - 10).
    const Cues cases[] = {
        { 202, 2, 0, 2, 0 },   { 203, 3, 0, 3, 0 },   { 204, 4, 0, 4, 0 }, { 205, 5, 0, 5, 0 },
        { 206, 6, 0, 6, 0 },   { 207, 7, 0, 7, 0 },   { 208, 8, 0, 8, 0 }, { 209, 9, 0, 9, 0 },
        { 210, 10, 0, 10, 0 }, { 211, 0, 1, 0, 4 },   { 212, 0, 2, 0, 2 }, { 213, 0, 3, 0, 3 },
        { 214, 0, 4, 0, 4 },   { 215, 0, 0, 0, 5 },   { 216, 0, 6, 0, 6 }, { 217, 0, 7, 0, 7 },
        { 218, 0, 1, 0, 8 },
    };
    for (const auto& c : cases)
    {
        const State s = factoryState (c.index);
        EXPECT_EQ (s[radioSceneEnabled], 1.0f) << c.index;
        EXPECT_EQ (s[radioSceneStart], static_cast<float> (c.start)) << c.index;
        EXPECT_EQ (s[radioSceneStartProtocol], static_cast<float> (c.startProtocol)) << c.index;
        EXPECT_EQ (s[radioSceneEnd], static_cast<float> (c.end)) << c.index;
        EXPECT_EQ (s[radioSceneEndProtocol], static_cast<float> (c.endProtocol)) << c.index;
    }
    // Background beds only in the six scenes without comms (205-210).
    for (int i = 202; i <= 218; ++i)
    {
        // Beds exist only for 205–210, with a background value of i − 200 (205 gives 5, 210 gives
        // 10); comms is off exactly there.
        const bool bed = i >= 205 && i <= 210;
        EXPECT_EQ (factoryState (i)[radioSceneBackground], bed ? static_cast<float> (i - 200) : 0.0f) << i;
        EXPECT_EQ (factoryState (i)[commsEnabled], bed ? 0.0f : 1.0f) << i;
    }
}

TEST (GeneratedCollections, CollectionBuildersClampTheirPosition)
{
    // Each collection builder clamps its position to 0–35.
    EXPECT_EQ (extendedState (40), extendedState (35));
    EXPECT_EQ (extendedState (-1), extendedState (0));
    EXPECT_EQ (creativeState (99), creativeState (35));
    EXPECT_EQ (modernState (-3), modernState (0));
    EXPECT_EQ (modernState (36), modernState (35));
    for (int p = 0; p < 36; ++p)
    {
        EXPECT_EQ (extendedState (p)[factoryIndex], static_cast<float> (183 + p));
        EXPECT_EQ (creativeState (p)[factoryIndex], static_cast<float> (219 + p));
        EXPECT_EQ (modernState (p)[factoryIndex], static_cast<float> (255 + p));
        // The extended builder's state is the raw library state at 183 + p, so for these indices
        // the raw builder adds nothing else.
        EXPECT_EQ (factoryStateRaw (183 + p), extendedState (p));
    }
}
} // namespace

namespace
{
// The modules a state switches on, by the names the signature table uses.
std::set<std::string> modulesOn (const State& s)
{
    // Switch names as the signature table spells them; a switch counts as on above 0.5.
    const std::pair<const char*, Key> switches[] = {
        { "pitch correction", pitchEnabled }, { "voice module", voiceEnabled },  { "character", characterEnabled },
        { "EQ", fxEqEnabled },                { "compressor", fxCompEnabled },   { "de-esser", fxDeessEnabled },
        { "saturation", fxSatEnabled },       { "chorus", fxChorusEnabled },     { "delay", fxDelayEnabled },
        { "reverb", fxReverbEnabled },        { "vector", vectorEnabled },       { "comms", commsEnabled },
        { "liquid", liquidEnabled },          { "radio scene", radioSceneEnabled }, { "register anchor", voiceRegisterEnabled },
        { "input expander", inputExpanderEnabled }, { "final mono", masterFinalMono }, { "performance", performanceEnabled },
        { "digital voice", digitalEnabled },  { "orbital shift", orbitalEnabled }, { "aftervoice", aftervoiceEnabled },
        { "live scenario", scenarioEnabled }, { "voice layer", voiceLayerEnabled },
    };
    std::set<std::string> on;
    for (const auto& [name, key] : switches)
        if (s[key] > 0.5f)
            on.insert (name);
    // The ensemble counts as "vocoder" or "harmony voices" depending on its tab.
    if (s[ensembleEnabled] > 0.5f)
        on.insert (s[ensembleTab] > 0.5f ? "vocoder" : "harmony voices");
    // The four spatial stages count only while the space rack is on, and each gets the "spatial "
    // prefix so it cannot clash with the plain delay and reverb.
    if (s[spaceEnabled] > 0.5f)
    {
        const std::pair<const char*, Key> stages[] = { { "delay", spaceDelayEnabled }, { "reverb", spaceReverbEnabled },
                                                       { "modulation", spaceModEnabled }, { "drive", spaceDriveEnabled } };
        for (const auto& [name, key] : stages)
            if (s[key] > 0.5f)
                on.insert (std::string ("spatial ") + name);
    }
    return on;
}

// The modules a row of the signature table lists: the named ones on top of the voice
// module, EQ, compressor and de-esser unless it says they are off.
std::set<std::string> listedModules (const std::string& text)
{
    // Text before "; " names modules separated by commas, and "spatial rack (...)" expands to
    // stages. Text after "; " holds "X off" items that remove X. "reverb, spatial rack (delay,
    // drive); EQ off" gives voice module, compressor, de-esser, reverb, spatial delay and spatial
    // drive.
    std::set<std::string> on = { "voice module", "EQ", "compressor", "de-esser" };
    const auto semicolon = text.find ("; ");
    std::string named = text.substr (0, semicolon);
    const auto rack = named.find ("spatial rack (");
    if (rack != std::string::npos)
    {
        const auto close = named.find (')', rack);
        // 14 is the length of "spatial rack (", so the substring holds only the stage list inside
        // the brackets.
        std::stringstream stages (named.substr (rack + 14, close - rack - 14));
        std::string stage;
        while (std::getline (stages, stage, ','))
            on.insert ("spatial " + stage.substr (stage.find_first_not_of (' ')));
        // The rack text is erased so that the comma split below does not see its stages again.
        named.erase (rack, close - rack + 1);
    }
    std::stringstream items (named);
    std::string item;
    while (std::getline (items, item, ','))
    {
        const auto first = item.find_first_not_of (' ');
        // Items that are only spaces, such as the one left after the rack was erased, are skipped.
        if (first != std::string::npos)
            on.insert (item.substr (first));
    }
    if (semicolon != std::string::npos)
    {
        std::stringstream offs (text.substr (semicolon + 2));
        while (std::getline (offs, item, ','))
        {
            item = item.substr (item.find_first_not_of (' '));
            // Drops the last four characters, " off", to get the module name.
            on.erase (item.substr (0, item.size() - 4)); // "... off"
        }
    }
    return on;
}

// Builds the set as a comma-separated list for the failure message only.
std::string joined (const std::set<std::string>& names)
{
    std::string out;
    for (const auto& n : names)
        out += n + ", ";
    return out;
}

TEST (SignaturePresets, EachSwitchesOnExactlyTheModulesOfItsRow)
{
    const auto rows = readFixture ("signature_modules.tsv");
    ASSERT_EQ (rows.size(), 62u);
    for (const auto& c : rows)
    {
        ASSERT_EQ (c.size(), 3u);
        // Rows are index, name and module text; the name must match the catalog entry at that
        // index.
        const int index = std::stoi (c[0]);
        EXPECT_STREQ (factoryEntries()[static_cast<std::size_t> (index)].name, c[1].c_str());
        const auto expected = listedModules (c[2]);
        const auto actual = modulesOn (factoryState (index));
        // Sets must be equal: a module that is on but not listed fails, and so does one that is
        // listed but off.
        EXPECT_EQ (actual, expected) << index << " " << c[1] << "\n  listed: " << joined (expected)
                                     << "\n  on:     " << joined (actual);
    }
}

TEST (SignaturePresets, CompleteStatesEqualTheirTables)
{
    // Roomless Lead, Hearth Choir, Pixel Throat and Hearth Close.
    expectFinishedStatesBetween (291, 352);
}

TEST (SignaturePresets, FactoryStateIsTheBuilderWithItsIndexAndNothingElse)
{
    // A signature state is its builder's output for its variant with only `factoryIndex` added; no
    // later pass may change anything else.
    for (std::size_t r = 0; r < signaturePresets().size(); ++r)
    {
        const auto& row = signaturePresets()[r];
        State built = row.build (row.variant);
        built.set (factoryIndex, static_cast<float> (291 + r));
        EXPECT_EQ (factoryState (291 + static_cast<int> (r)), built) << 291 + r;
    }
    // Index 291 is voice variant 0.
    State roomless = signature::voiceState (0);
    roomless.set (factoryIndex, 291.0f);
    EXPECT_EQ (factoryState (291), roomless);
    EXPECT_EQ (factoryState (291)[engineStudioWindow], 0.0f);

    // Out-of-range variants take the nearest one.
    const std::pair<State, State> clamped[] = {
        { professionalState (-4), professionalState (0) }, { professionalState (50), professionalState (35) },
        { extendedState (40), extendedState (35) },         { modernState (-3), modernState (0) },
        { signature::revivalState (9), signature::revivalState (7) },
        { signature::voiceState (-1), signature::voiceState (0) },
        { signature::dialogueRobotState (3), signature::dialogueRobotState (2) },
        { signature::expansionState (-5), signature::expansionState (0) },
    };
    for (std::size_t i = 0; i < std::size (clamped); ++i)
        EXPECT_EQ (clamped[i].first, clamped[i].second) << i;
}

TEST (SignaturePresets, ReworksStartFromTheirSourcesAndTagsNameTheirChoices)
{
    // "Blackglass Mask" keeps the Dark Mask's own adjustments.
    const State mask = factoryState (327);
    const State dark = factoryState (4);
    for (Key key : { voiceFormant, voiceDepth, voiceProfile, voiceConsonantGuard, fxEqPresence, characterType })
        EXPECT_EQ (mask[key], dark[key]) << static_cast<int> (key);
    EXPECT_EQ (mask[masterPeakCeiling], -1.5f);

    // "Thread Shards" replaces the whole state by "Mirror Rift".
    const State shards = factoryState (343);
    // Index 343 matches index 82 on these keys.
    const State mirror = factoryState (82);
    for (Key key : { liquidGrain, liquidShift, voicePitch, voiceFormant, fxEqAir })
        EXPECT_EQ (shards[key], mirror[key]) << static_cast<int> (key);
    EXPECT_EQ (shards[inputHighpass], mirror[inputHighpass]);

    // Enumerated choices the rows' tags name.
    struct Choice
    {
        int index;
        Key key;
        float value;
        const char* tag;
    };
    // Each case gives the value an index must store for one enumerated key; the tag appears only
    // in the failure message.
    const Choice choices[] = {
        { 342, pitchMode, 3, "Fixed note" },          { 342, pitchFixed, 53, "F3" },
        { 345, fxDelayDivision, 7, "Dotted eighth" }, { 345, fxDelaySync, 1, "Legacy clocked delay" },
        { 345, mod1Source, 2, "Voice envelope" },     { 313, mod1Source, 2, "Voice envelope" },
        { 335, vocoderSpeechDensity, 3, "100 bands" }, { 346, vocoderSpeechDensity, 3, "100 bands" },
        { 336, vocoderSpeechDensity, 2, "96 bands" }, { 346, vocoderCarrier, 2, "Noise carrier" },
        { 335, vocoderWave, 2, "Triangle" },          { 296, vocoderWave, 0, "Saw vocoder" },
        { 297, carrierModel, 2, "Pulsar carrier" },   { 350, carrierModel, 2, "Glassy pulsar" },
        { 328, carrierModel, 1, "VOSIM" },            { 324, vocoderCarrierStyle, 3, "Dual pulse" },
        { 329, vocoderCarrierStyle, 3, "Dual pulse" }, { 330, vocoderCarrierStyle, 2, "Dual saw" },
        { 312, vocoderCarrier, 1, "Sidechain vocoder" }, { 295, harmonyMode, 2, "MIDI harmony" },
        { 339, pitchMode, 4, "Monophonic MIDI pitch" }, { 339, mod1Source, 4, "Velocity" },
        { 341, mod1Source, 4, "MIDI velocity" },      { 340, mod1Source, 3, "Optional MIDI" },
        { 309, scenarioType, 1, "Underwater" },       { 310, scenarioType, 4, "Cave" },
        { 315, scenarioType, 3, "Occlusion" },        { 320, scenarioType, 7, "Telephone" },
        { 321, scenarioType, 2, "Helmet" },           { 324, scenarioType, 2, "Helmet" },
        { 326, scenarioType, 8, "Space radio" },      { 336, scenarioType, 6, "Megaphone" },
        { 337, scenarioType, 5, "Vehicle cabin" },    { 338, scenarioType, 9, "Distant environment" },
        { 348, scenarioType, 8, "Space Radio" },      { 309, voiceLayerMode, 2, "Subharmonic" },
        { 310, voiceLayerMode, 3, "Swarm" },          { 315, voiceLayerMode, 4, "Pulse Circuit" },
        { 307, voiceLayerMode, 1, "Breath layer" },   { 327, voiceLayerMode, 0, "Iron Resonance" },
        { 306, spaceDelayMode, 2, "Tape delay" },     { 306, spaceDelaySync, 1, "Tempo sync" },
        { 334, spaceDelayMode, 1, "Ping-pong" },      { 316, spaceDelayMode, 3, "Spatial slap" },
        { 328, spaceDelayMode, 3, "Stereo slap" },    { 347, spaceDelayMode, 0, "True stereo delay" },
        { 340, spaceDelayMode, 0, "Stereo delay" },   { 306, spaceReverbType, 2, "Plate" },
        { 307, spaceReverbType, 3, "Hall" },          { 318, spaceReverbType, 3, "Hall" },
        { 314, spaceReverbType, 4, "Cavern" },        { 325, spaceReverbType, 4, "Cave" },
        { 327, spaceReverbType, 1, "Short chamber" }, { 347, spaceReverbType, 1, "Parallel chamber" },
        { 334, spaceReverbType, 0, "Room" },          { 300, spaceReverbType, 0, "Room" },
        { 313, spaceRouting, 1, "Parallel Delay and Reverb" }, { 347, spaceRouting, 1, "Parallel chamber" },
        { 304, spaceModMode, 1, "Phaser" },           { 308, spaceModMode, 2, "Flanger" },
        { 313, spaceModMode, 0, "Dimension" },        { 304, spaceDriveMode, 1, "Wavefold" },
        { 311, spaceDriveMode, 0, "Soft clip" },      { 340, spaceDriveMode, 2, "Crush" },
        { 344, spaceDriveMode, 2, "Spatial Crush" },  { 311, performanceMode, 1, "Pitch dive" },
        { 322, performanceMode, 2, "Ring modulation" }, { 331, performanceMode, 0, "Performance overload" },
        { 314, characterType, 6, "Growl" },           { 343, characterType, 4, "Granular character" },
        { 314, voicePitch, -12, "Octave down" },      { 293, voicePitch, 12, "Octave up" },
        { 332, aftervoicePitch, 12, "Octave-up replies" }, { 348, radioSceneBackgroundEnabled, 1, "Radio bed" },
    };
    for (const auto& c : choices)
        EXPECT_EQ (factoryState (c.index)[c.key], c.value) << c.index << " " << c.tag;
}

// A preset that needs MIDI must be played by it.
bool playsFromMidi (const State& s)
{
    // A preset counts as played from MIDI if any one of these holds: pitch mode 4 with pitch on,
    // or the harmony tab with harmony mode 2. A vocoder with carrier style 0 and carrier 0 that
    // does not follow the voice also counts. So does any modulation route with a source of 3 or
    // higher and a non-zero amount.
    if (s[pitchEnabled] > 0.5f && s[pitchMode] == 4.0f)
        return true;
    if (s[ensembleEnabled] > 0.5f && s[ensembleTab] < 0.5f && s[harmonyMode] == 2.0f)
        return true;
    if (s[ensembleEnabled] > 0.5f && s[ensembleTab] > 0.5f && s[vocoderCarrierStyle] == 0.0f && s[vocoderCarrier] == 0.0f
        && s[carrierFollowVoice] < 0.5f)
        return true;
    const std::pair<Key, Key> routes[] = { { mod1Source, mod1Amount }, { mod2Source, mod2Amount },
                                           { mod3Source, mod3Amount }, { mod4Source, mod4Amount } };
    for (const auto& [source, amount] : routes)
        if (s[source] >= 3.0f && s[amount] != 0.0f)
            return true;
    return false;
}

TEST (SignaturePresets, MidiPresetsArePlayedFromMidi)
{
    int midi = 0;
    // Only signature entries (291–352) flagged as needing MIDI are checked; there must be five of
    // them.
    for (int i = 291; i <= 352; ++i)
        if (factoryEntries()[static_cast<std::size_t> (i)].midiRequired)
        {
            EXPECT_TRUE (playsFromMidi (factoryState (i))) << i;
            ++midi;
        }
    EXPECT_EQ (midi, 5);
}
} // namespace
