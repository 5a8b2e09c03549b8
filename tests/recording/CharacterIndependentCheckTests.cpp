/*
 * Dumps the outputs of characterVariants and identityVariants as JSON, with every input each was
 * built from, and runs an independent Python checker that must reproduce each variant's offsets
 * and identifiers. Floats travel as the integer of their 32-bit pattern, so the comparison is
 * exact to the bit. The cases come from fixed grids of modes, seeds, locks, variations and line
 * keys, so the dump is the same on every run. The test then flips one state bit and alters one
 * uuid in the written dump, and expects the checker to fail on each.
 */
#include "recording/CharacterGenerator.h"
#include "recording/CharacterIdentity.h"

#include "ClipFixtures.h"
#include "support/PythonCheck.h"

#include <gtest/gtest.h>

#include <cstring>

namespace talvery::recording
{
namespace
{
using namespace talvery::recording::testing;

// The float's bits are copied through memcpy and widened to int64, so the JSON number is an exact
// integer and no decimal rounding can hide a one-bit difference. For example, 1.0f becomes
// 1065353216.
juce::var word (float value)
{
    std::uint32_t bits;
    std::memcpy (&bits, &value, sizeof (bits));
    return static_cast<juce::int64> (bits);
}

// One word per row of ui::specifications(), in that row order. The test below indexes this array
// with ui::voiceBrightness, so it relies on that order lining up with the key values.
juce::var stateWords (const ui::State& state)
{
    juce::Array<juce::var> words;
    for (const auto& row : ui::specifications())
        words.add (word (state[row.key]));
    return words;
}

// The two gains go as bit words and bypass as a plain bool, in a fixed order that the checker
// reads by position.
juce::var gainWords (const Parameters& p) { return juce::Array<juce::var> { word (p.inputGainDb), word (p.outputGainDb), p.bypass }; }

// The returned var takes ownership of the DynamicObject. The caller adds the source fields to the
// same object afterwards.
juce::var variantRecord (const CharacterVariant& v)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("label", v.label);
    o->setProperty ("source", v.source);
    o->setProperty ("name", v.preset.name);
    o->setProperty ("uuid", v.preset.uuid);
    o->setProperty ("description", v.preset.description);
    o->setProperty ("state", stateWords (v.preset.state));
    o->setProperty ("gains", gainWords (v.preset.parameters));
    return o;
}

// A current voice near the ends of its ranges, so that offsets get clamped,
// with a switched-off voice layer whose mix is not the default.
ui::State edgeVoice()
{
    ui::State s;
    s.set (ui::voicePitch, 11.5f);
    s.set (ui::voiceFormant, -5.9f);
    s.set (ui::voiceBrightness, 99.0f);
    s.set (ui::voiceDepth, 1.0f);
    s.set (ui::characterTexture, 0.0f);
    s.set (ui::masterWidth, 100.0f);
    s.set (ui::voiceTimbreBody, 8.95f);
    s.set (ui::voiceLayerMix, 13.0f);
    return s;
}

// The grid is 2 modes × 3 seeds × 2 lock settings = 12 cases. Each case holds 9 variants, so 108
// records, which is the first term of the 156 the checker must report.
juce::var generatorCases()
{
    juce::Array<juce::var> cases;
    const Parameters current { -2.5f, 1.75f, true };
    const ui::State voice = edgeVoice();
    for (const int mode : { 0, 4 })
        for (const std::uint32_t seed : { 0u, 1u, 1202u })
            for (const bool lock : { false, true })
            {
                // Mode 0 spreads at full diversity. Mode 4 uses a fractional diversity, which is
                // passed to the checker as its bit word.
                const float diversity = mode == 0 ? 100.0f : 35.5f;
                auto* o = new juce::DynamicObject();
                o->setProperty ("mode", mode);
                o->setProperty ("seed", static_cast<juce::int64> (seed));
                o->setProperty ("lockPitch", lock);
                o->setProperty ("diversity", word (diversity));
                o->setProperty ("currentState", stateWords (voice));
                o->setProperty ("currentGains", gainWords (current));
                juce::Array<juce::var> variants;
                int i = 0;
                // The counter i advances once per returned variant and selects the recipe of each
                // variant below.
                for (const auto& v : characterVariants (voice, current, mode, 9, diversity, seed, lock))
                {
                    auto record = variantRecord (v);
                    // The source a variant was spread from: the current voice, or the recipe with the current input gain.
                    Preset source { {}, {}, {}, {}, {}, {}, voice, current };
                    // In a non-zero mode, variant i is spread from recipe i % 4 of mode − 2. With
                    // 9 variants the recipes run 0,1,2,3,0,1,2,3,0. Bypass is forced off and the
                    // recipe's own output gain is kept.
                    if (mode != 0)
                    {
                        source = gameCharacterRecipe (mode - 2, i % 4);
                        source.parameters = { current.inputGainDb, source.parameters.outputGainDb, false };
                    }
                    // The source is written beside the variant, so the checker can recompute each
                    // offset from it.
                    record.getDynamicObject()->setProperty ("sourceState", stateWords (source.state));
                    record.getDynamicObject()->setProperty ("sourceGains", gainWords (source.parameters));
                    variants.add (record);
                    ++i;
                }
                o->setProperty ("variants", variants);
                cases.add (o);
            }
    return cases;
}

// The grid is 2 variations × 2 line keys × 2 seeds = 8 cases of 6 variants, which gives the 48 in
// the expected total.
juce::var identityCases()
{
    CharacterIdentity identity;
    identity.id = "5c1d0e6f7a8b49c0a1b2c3d4e5f60718";
    identity.name = juce::String::repeatedString ("Warden ", 11); // 77 characters: the names are cut
    identity.family = "Horror";
    identity.voice = PresetStore::factory (34);
    identity.voice.state = edgeVoice();
    identity.voice.state.set (ui::voiceLayerEnabled, 1.0f); // the layer keys enter the identifier
    identity.voice.state.set (ui::voiceIdentityTract, 99.5f);
    identity.voice.parameters = { 0.0f, 23.5f, false };

    // This variation turns every lock off, turns space variation on and sets its own strength and
    // diversity. Each case is run against it and against a default-constructed IdentityVariation.
    IdentityVariation open;
    open.strength = 40.0f;
    open.diversity = 80.0f;
    open.lockPitch = open.lockFormant = open.lockAnatomy = false;
    open.varySpace = true;
    const IdentityVariation defaults;

    juce::Array<juce::var> cases;
    // One key is plain ASCII. The other is built from explicit UTF-8 bytes with a non-ASCII
    // character and a slash, so the checker must read the key's bytes the same way.
    for (const auto& variation : { open, defaults })
        for (const auto& line : { juce::String ("line-0001"), juce::String (juce::CharPointer_UTF8 ("Zo\xc3\xab/ruf 7")) })
            for (const std::uint32_t seed : { 1202u, 0u })
            {
                auto* o = new juce::DynamicObject();
                o->setProperty ("id", identity.id);
                o->setProperty ("name", identity.name);
                o->setProperty ("lineKey", line);
                o->setProperty ("seed", static_cast<juce::int64> (seed));
                o->setProperty ("strength", word (variation.strength));
                o->setProperty ("diversity", word (variation.diversity));
                // The order is the three locks, then the four vary switches. The checker reads
                // them by position, so it must not change on one side only.
                o->setProperty ("switches", juce::Array<juce::var> { variation.lockPitch, variation.lockFormant, variation.lockAnatomy,
                                                                    variation.varyTone, variation.varyTexture, variation.varySpace,
                                                                    variation.varyLevel });
                o->setProperty ("voiceState", stateWords (identity.voice.state));
                o->setProperty ("voiceGains", gainWords (identity.voice.parameters));
                juce::Array<juce::var> variants;
                for (const auto& v : identityVariants (identity, variation, 6, seed, line))
                    variants.add (variantRecord (v));
                o->setProperty ("variants", variants);
                cases.add (o);
            }
    return cases;
}

// The script sits beside the fixtures folder under recording/. It gets the two TSV tables from the
// fixtures and the dump path, with a 30000 ms limit.
test::PythonRun runCheck (const juce::File& dump)
{
    const juce::String fixtures = TALVERY_SPEC_FIXTURES;
    return test::runPython (TALVERY_PYTHON,
                            { juce::File (fixtures).getSiblingFile ("recording/character_variants_check.py").getFullPathName(),
                              fixtures + "/registry.tsv", fixtures + "/game_recipes.tsv", dump.getFullPathName() },
                            30000);
}

TEST (CharacterIndependentCheck, PythonReadingReproducesOffsetsAndIdentifiers)
{
    // An empty TALVERY_PYTHON means no interpreter was configured, and the test stops here instead
    // of failing later inside runPython.
    ASSERT_STRNE (TALVERY_PYTHON, "") << "python3 is needed (tools/setup.sh installs it)";
    TempFolder temp;
    auto* root = new juce::DynamicObject();
    // The var owns root. The raw pointers taken below edit that same tree, so each later toString
    // writes the changes.
    const juce::var dump (root);
    root->setProperty ("generator", generatorCases());
    root->setProperty ("identity", identityCases());

    const auto file = temp.file ("dump.json");
    ASSERT_TRUE (file.replaceWithText (juce::JSON::toString (dump, true)));
    const auto run = runCheck (file);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("ok: 156 variants")) << run.output; // 12 x 9 + 8 x 6

    // The check is live: one flipped bit in one state, or one identifier, fails it.
    auto* firstCase = root->getProperty ("identity")[0].getDynamicObject();
    // This is the third variant of the first identity case: the open variation, key "line-0001",
    // seed 1202.
    auto* firstVariant = firstCase->getProperty ("variants")[2].getDynamicObject();
    auto* words = firstVariant->getProperty ("state").getArray();
    const auto original = (*words)[ui::voiceBrightness];
    // XOR 1 flips the lowest mantissa bit, the smallest possible change to the float. The checker
    // must still catch it and name the field "voice.brightness".
    words->set (ui::voiceBrightness, static_cast<juce::int64> (original) ^ 1);
    ASSERT_TRUE (file.replaceWithText (juce::JSON::toString (dump, true)));
    auto broken = runCheck (file);
    EXPECT_EQ (broken.exitCode, 1) << broken.output;
    EXPECT_TRUE (broken.output.contains ("voice.brightness")) << broken.output;

    // The word is restored first, so the next failing run is caused by the uuid alone.
    words->set (ui::voiceBrightness, original);
    // With the loops nested mode, seed, lock, case 3 is mode 0, seed 1, lockPitch true. Its sixth
    // variant is altered.
    auto* generatorVariant = root->getProperty ("generator")[3]["variants"][5].getDynamicObject();
    // The first character of the uuid is replaced with '0' and the rest is kept.
    generatorVariant->setProperty ("uuid", "0" + generatorVariant->getProperty ("uuid").toString().substring (1));
    ASSERT_TRUE (file.replaceWithText (juce::JSON::toString (dump, true)));
    broken = runCheck (file);
    EXPECT_EQ (broken.exitCode, 1) << broken.output;
    EXPECT_TRUE (broken.output.contains ("uuid")) << broken.output;
}
} // namespace
} // namespace talvery::recording
