/*
 * Tests for character identities, their variation settings, the profile files that store both, the
 * scenario JSON codec and the writer that creates new text files. sampleIdentity builds one valid
 * identity that most tests copy and edit, and the file-based tests work inside a TempFolder.
 * identityVariants turns an identity, a variation, a count, a seed and a line key into presets,
 * and the same inputs always give the same presets. Profiles go out through encodeCharacter and
 * saveCharacter and come back through loadCharacter and decodeCharacter, which run their checks in
 * a fixed order and leave their outputs untouched on failure. saveNewText is tested for line
 * endings, refusing to replace, a write cut short by a file-size limit and two threads racing for
 * one name.
 */
#include "core/JsonFiles.h"
#include "recording/CharacterIdentity.h"
#include "support/FileSizeLimit.h"

#include "CharacterTestSupport.h"
#include "ClipFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cmath>
#include <limits>
#include <set>
#include <thread>

namespace talvery::recording
{
namespace
{
using namespace talvery::recording::testing;

// The single message identityVariants throws for every refused argument: a bad identity, bad
// amounts, or a count outside one to a hundred.
const std::string badVariation = "Invalid character identity or variation settings.";

// A fully valid identity with a 32-digit lower-case hex id and a factory voice, changed in width,
// pitch and parameters. Tests that edit one field and expect a failure therefore isolate that
// field. The width of 50 and the parameters' -1.0 and 0.5 are the base values the variant tests
// compare against.
CharacterIdentity sampleIdentity()
{
    CharacterIdentity identity;
    identity.id = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
    identity.name = "Captain Vale";
    identity.family = "Military";
    identity.voice = PresetStore::factory (46);
    identity.voice.state.set (ui::masterWidth, 50.0f);
    identity.voice.state.set (ui::voicePitch, 1.5f);
    identity.voice.parameters = { -1.0f, 0.5f, false };
    return identity;
}

// Compares every identity field, and compares the voice through expectSamePreset rather than by
// object equality.
void expectSameIdentity (const CharacterIdentity& a, const CharacterIdentity& b)
{
    EXPECT_EQ (a.id, b.id);
    EXPECT_EQ (a.name, b.name);
    EXPECT_EQ (a.family, b.family);
    expectSamePreset (a.voice, b.voice);
}

void expectSameVariation (const IdentityVariation& a, const IdentityVariation& b)
{
    // The amounts are compared bit for bit with memcmp, so -0 and 0 count as different and a float
    // that lost a bit in a text round trip fails, where == would let both pass.
    EXPECT_EQ (std::memcmp (&a.strength, &b.strength, sizeof (float)), 0);
    EXPECT_EQ (std::memcmp (&a.diversity, &b.diversity, sizeof (float)), 0);
    EXPECT_EQ (a.lockPitch, b.lockPitch);
    EXPECT_EQ (a.lockFormant, b.lockFormant);
    EXPECT_EQ (a.lockAnatomy, b.lockAnatomy);
    EXPECT_EQ (a.varyTone, b.varyTone);
    EXPECT_EQ (a.varyTexture, b.varyTexture);
    EXPECT_EQ (a.varySpace, b.varySpace);
    EXPECT_EQ (a.varyLevel, b.varyLevel);
}

// Reads the whole file as raw bytes, with no text decoding, so tests can check for byte-order
// marks, CR and LF bytes and exact UTF-8.
std::string readBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    // An empty block yields an empty string rather than a string built from the block's data
    // pointer, which covers missing and zero-length files.
    return block.isEmpty() ? std::string() : std::string (static_cast<const char*> (block.getData()), block.getSize());
}

// The ASSERT inside a void helper ends only this helper on failure, not the calling test.
void writeBytes (const juce::File& file, const std::string& bytes)
{
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
}

// ---------------------------------------------------------------------------
TEST (CharacterIdentity, ChecksIdNameFamilyAndVoice)
{
    struct Case
    {
        const char* id;
        juce::String name;
        juce::String family;
        bool valid;
    };
    // Eighty characters is the longest name accepted; the next case adds one character to reach 81
    // and must fail.
    const juce::String name80 = juce::String::repeatedString ("n", 80);
    // Ids pass with 32 hex digits in either case, with or without dashes; 31 or 33 digits, a
    // non-hex digit or all zeros fail. A name of only spaces fails, while a single-space family
    // passes.
    const Case cases[] {
        { "0f1e2d3c4b5a69788796a5b4c3d2e1f0", "Vale", "Military", true },
        { "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "Vale", "Military", true }, // dashes and upper case
        { "0f1e2d3c4b5a69788796a5b4c3d2e1f", "Vale", "Military", false },     // 31 digits
        { "0f1e2d3c4b5a69788796a5b4c3d2e1f01", "Vale", "Military", false },   // 33 digits
        { "0f1e2d3c4b5a69788796a5b4c3d2e1fg", "Vale", "Military", false },    // not hex
        { "00000000000000000000000000000000", "Vale", "Military", false },
        { "00000000-0000-0000-0000-000000000000", "Vale", "Military", false },
        { "0f1e2d3c4b5a69788796a5b4c3d2e1f0", "   ", "Military", false },
        { "0f1e2d3c4b5a69788796a5b4c3d2e1f0", name80, "Military", true },
        { "0f1e2d3c4b5a69788796a5b4c3d2e1f0", name80 + "n", "Military", false },
        { "0f1e2d3c4b5a69788796a5b4c3d2e1f0", "Vale", "", false },
        { "0f1e2d3c4b5a69788796a5b4c3d2e1f0", "Vale", " ", true }, // the family is not trimmed
        { "0f1e2d3c4b5a69788796a5b4c3d2e1f0", "Vale", juce::String::repeatedString ("f", 81), false },
    };
    for (const auto& c : cases)
    {
        // Each case starts from the valid sample and overwrites only the three fields under test,
        // so a failure can only come from them.
        auto identity = sampleIdentity();
        identity.id = c.id;
        identity.name = c.name;
        identity.family = c.family;
        EXPECT_EQ (identity.valid(), c.valid) << c.id << " '" << c.name << "' '" << c.family << "'";
    }

    auto badState = sampleIdentity();
    // Writing into the raw state array skips the setter, leaving a voice whose state fails
    // validation; the identity must then be invalid too.
    badState.voice.state.data()[ui::voicePitch] = 40.0f;
    EXPECT_FALSE (badState.valid());
    auto unnamedVoice = sampleIdentity();
    // An identity is only valid if its voice also passes the preset checks, so a nameless preset
    // makes the whole identity invalid.
    unnamedVoice.voice.name = {}; // the preset codec refuses it
    EXPECT_FALSE (unnamedVoice.valid());
    auto longTag = sampleIdentity();
    // An 81-character tag on the voice is enough to make the identity invalid, so the voice's tags
    // are checked as well.
    longTag.voice.tags.add (juce::String::repeatedString ("t", 81));
    EXPECT_FALSE (longTag.valid());
}

TEST (CharacterIdentity, CaptureGivesANewLowerCaseIdTrimsAndCutsTheNameAndCutsTheFamily)
{
    // Both captures use the same voice and nearly the same name, yet their ids must differ, so the
    // id is freshly generated on every call rather than derived from the inputs.
    const auto voice = PresetStore::factory (235);
    const auto a = captureIdentity (voice, "  Unit Seven  ", "Robot");
    const auto b = captureIdentity (voice, "Unit Seven", "Robot");
    EXPECT_EQ (a.id.length(), 32);
    EXPECT_TRUE (a.id.containsOnly ("0123456789abcdef"));
    EXPECT_NE (a.id, b.id);
    EXPECT_EQ (a.name, "Unit Seven");
    EXPECT_EQ (a.family, "Robot");
    expectSamePreset (a.voice, voice);
    EXPECT_TRUE (a.valid());

    // Worked example: long90 is 90 characters. The name "   " + long90 is trimmed to 90 and then
    // cut to 80. The family "  " + long90 is 92 characters and is cut to its first 80, so the
    // family keeps its two leading spaces.
    const juce::String long90 = juce::String::repeatedString ("abcdefghij", 9);
    const auto c = captureIdentity (voice, "   " + long90, "  " + long90);
    EXPECT_EQ (c.name, long90.substring (0, 80));
    EXPECT_EQ (c.family, ("  " + long90).substring (0, 80));
    EXPECT_TRUE (c.valid());
}

TEST (IdentityVariation, StrengthAndDiversityWithinZeroToHundred)
{
    // Negative zero is accepted for both amounts; 100.5, -1, NaN and infinity are refused on
    // either side.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float strength, diversity;
        bool valid;
    };
    for (const auto& c : { Case { 0.0f, 100.0f, true }, Case { -0.0f, -0.0f, true }, Case { 100.5f, 10.0f, false },
                           Case { 10.0f, 100.5f, false }, Case { -1.0f, 10.0f, false }, Case { 10.0f, -1.0f, false },
                           Case { nan, 10.0f, false }, Case { 10.0f, std::numeric_limits<float>::infinity(), false } })
    {
        IdentityVariation v;
        v.strength = c.strength;
        v.diversity = c.diversity;
        EXPECT_EQ (v.valid(), c.valid) << c.strength << " " << c.diversity;
    }
}

// ---------------------------------------------------------------------------
TEST (IdentityVariants, AreDeterministicPerLineAndNamedAfterTheCharacter)
{
    auto identity = sampleIdentity();
    identity.name = juce::String::repeatedString ("abcde", 15); // 75 characters
    IdentityVariation variation;
    variation.lockPitch = false;
    variation.lockFormant = false;
    variation.lockAnatomy = false;
    variation.varySpace = true;
    variation.strength = 40.0f;

    // Runs a and b have the same inputs and must match preset for preset. Run other changes only
    // the line key and must differ everywhere.
    const auto a = identityVariants (identity, variation, 12, 1202, "line-0001");
    const auto b = identityVariants (identity, variation, 12, 1202, "line-0001");
    const auto other = identityVariants (identity, variation, 12, 1202, "line-0002");
    ASSERT_EQ (a.size(), 12u);
    std::set<juce::String> ids;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        expectSamePreset (a[i].preset, b[i].preset);
        EXPECT_NE (a[i].preset.uuid, other[i].preset.uuid);
        // For each index, the variant of the other line must differ in state or in output gain;
        // matching in both would mean the line key had no effect.
        EXPECT_FALSE (a[i].preset.state == other[i].preset.state && a[i].preset.parameters.outputGainDb == other[i].preset.parameters.outputGainDb);
        ids.insert (a[i].preset.uuid);
        EXPECT_TRUE (a[i].preset.state.valid());
    }
    // All twelve uuids are distinct within one call, so a set of them keeps every one.
    EXPECT_EQ (ids.size(), a.size());

    const auto& first = a[0];
    EXPECT_EQ (first.preset.name, identity.name.substring (0, 68) + "_v001");
    EXPECT_EQ (a[11].preset.name, identity.name.substring (0, 68) + "_v012");
    // The label comes from the family and the source from the base voice's name; the author and
    // tags are copied from the base voice unchanged.
    EXPECT_EQ (first.label, "Military");
    EXPECT_EQ (first.source, identity.voice.name);
    EXPECT_EQ (first.preset.category, "Game character / Military");
    EXPECT_EQ (first.preset.author, identity.voice.author);
    EXPECT_EQ (first.preset.tags, identity.voice.tags);
    EXPECT_EQ (first.preset.description, "Character ID " + identity.id + "; base " + identity.voice.name
                                             + "; coherent variation v1; seed 1202; line line-0001");

    // The category is cut to 80 characters, the line key to 120 in the description.
    identity.family = juce::String::repeatedString ("F", 80);
    // 130 characters, so the description's line part shows the cut to 120. The 80-character family
    // makes the "Game character / " category 97 characters before it is cut to 80.
    const juce::String longKey = juce::String::repeatedString ("k", 130);
    const auto cut = identityVariants (identity, variation, 1, 1, longKey);
    EXPECT_EQ (cut[0].preset.category, ("Game character / " + identity.family).substring (0, 80));
    EXPECT_TRUE (cut[0].preset.description.endsWith ("; line " + longKey.substring (0, 120)));
}

// With every lock off, every vary switch on and both amounts at 100, the base state itself must
// stay fixed apart from master width. Only the width and the output gain may move.
TEST (IdentityVariants, FullStrengthLeavesOnlyWidthAndLevel)
{
    const auto identity = sampleIdentity();
    IdentityVariation variation;
    variation.strength = 100.0f;
    variation.diversity = 100.0f;
    variation.lockPitch = variation.lockFormant = variation.lockAnatomy = false;
    variation.varyTone = variation.varyTexture = variation.varySpace = variation.varyLevel = true;

    bool widthMoved = false;
    bool levelMoved = false;
    for (const auto& v : identityVariants (identity, variation, 40, 7, "line"))
    {
        // Copying the base state and adopting the variant's width turns the equality check into
        // "nothing but width changed".
        ui::State expected = identity.voice.state;
        expected.set (ui::masterWidth, v.preset.state[ui::masterWidth]);
        EXPECT_TRUE (v.preset.state == expected);
        // 50 and 0.5 are the base width and output gain set in sampleIdentity; across 40 variants
        // at least one of each must move.
        widthMoved = widthMoved || v.preset.state[ui::masterWidth] != 50.0f;
        levelMoved = levelMoved || v.preset.parameters.outputGainDb != 0.5f;
        // The output gain stays within 1.81 of the base 0.5, and the input gain stays at the base
        // -1.0 every time.
        EXPECT_LE (std::abs (v.preset.parameters.outputGainDb - 0.5f), 1.81f);
        EXPECT_EQ (v.preset.parameters.inputGainDb, -1.0f);
    }
    EXPECT_TRUE (widthMoved);
    EXPECT_TRUE (levelMoved);

    // With every switch off nothing moves at all, yet each variant has its own identifier.
    variation.varySpace = variation.varyLevel = false;
    // Zero strength, all locks on and all vary switches off must reproduce the base state exactly,
    // while the uuids still differ per variant.
    variation.strength = 0.0f;
    variation.lockPitch = variation.lockFormant = variation.lockAnatomy = true;
    variation.varyTone = variation.varyTexture = false;
    const auto still = identityVariants (identity, variation, 3, 7, "line");
    for (const auto& v : still)
        EXPECT_TRUE (v.preset.state == identity.voice.state);
    EXPECT_NE (still[0].preset.uuid, still[1].preset.uuid);
}

TEST (IdentityVariants, RefuseBadArguments)
{
    // Each bad argument below is refused on its own against otherwise fine inputs, and all of them
    // throw the same invalid_argument message.
    const auto good = sampleIdentity();
    auto badId = good;
    badId.id = "zz";
    IdentityVariation strong;
    strong.strength = 100.5f;
    IdentityVariation negative;
    negative.diversity = -1.0f;
    IdentityVariation notANumber;
    notANumber.diversity = std::numeric_limits<float>::quiet_NaN();
    const IdentityVariation fine;

    EXPECT_EQ (thrownMessage<std::invalid_argument> ([&] { identityVariants (badId, fine, 1, 1, "x"); }), badVariation);
    EXPECT_EQ (thrownMessage<std::invalid_argument> ([&] { identityVariants (good, strong, 1, 1, "x"); }), badVariation);
    EXPECT_EQ (thrownMessage<std::invalid_argument> ([&] { identityVariants (good, negative, 1, 1, "x"); }), badVariation);
    EXPECT_EQ (thrownMessage<std::invalid_argument> ([&] { identityVariants (good, notANumber, 1, 1, "x"); }), badVariation);
    EXPECT_EQ (thrownMessage<std::invalid_argument> ([&] { identityVariants (good, fine, 0, 1, "x"); }), badVariation);
    EXPECT_EQ (thrownMessage<std::invalid_argument> ([&] { identityVariants (good, fine, 101, 1, "x"); }), badVariation);
    IdentityVariation negativeZero;
    negativeZero.diversity = -0.0f;
    EXPECT_EQ (identityVariants (good, negativeZero, 100, 1, "x").size(), 100u);
}

// ---------------------------------------------------------------------------
TEST (CharacterProfile, SavesAndLoadsExactlyWithOrderedKeysCrLfAndNoBom)
{
    TempFolder temp;
    auto identity = sampleIdentity();
    // A name with multi-byte UTF-8 sequences, one of them four bytes long, so that save and load
    // must keep the text byte for byte.
    identity.name = juce::CharPointer_UTF8 ("Zo\xc3\xab \xf0\x9f\x8e\xa7 Vale");
    IdentityVariation variation;
    // Neither amount is exactly representable in decimal; expectSameVariation's bit comparison
    // proves they survive the text round trip unchanged.
    variation.strength = 33.333332f;
    variation.diversity = 0.1f;
    variation.lockFormant = false;
    variation.varySpace = true;

    // The sub folder does not exist yet, so saveCharacter must create it.
    const auto file = temp.file ("sub/Vale.tvcharacter");
    ASSERT_TRUE (saveCharacter (file, identity, variation).wasOk());
    CharacterIdentity loaded;
    IdentityVariation loadedVariation;
    ASSERT_TRUE (loadCharacter (file, loaded, loadedVariation).wasOk());
    expectSameIdentity (loaded, identity);
    expectSameVariation (loadedVariation, variation);

    const std::string raw = readBytes (file);
    ASSERT_FALSE (raw.empty());
    // The first byte is the opening brace, so no byte-order mark comes before it.
    EXPECT_EQ (raw[0], '{'); // no byte-order mark
    for (std::size_t i = 0; i < raw.size(); ++i)
    {
        if (raw[i] == '\n')
        {
            // Every LF must be preceded by CR; the next check makes sure at least one CRLF exists,
            // so a single-line file cannot pass trivially.
            ASSERT_TRUE (i > 0 && raw[i - 1] == '\r') << "bare LF at " << i;
        }
    }
    EXPECT_NE (raw.find ("\r\n"), std::string::npos);

    // Each key's first occurrence must come after the previous key's, which fixes the order of all
    // fourteen keys in the written text.
    std::size_t last = 0;
    for (const char* key : { "\"schema\"", "\"id\"", "\"name\"", "\"family\"", "\"voicePreset\"", "\"strength\"", "\"diversity\"",
                             "\"lockPitch\"", "\"lockFormant\"", "\"lockAnatomy\"", "\"varyTone\"", "\"varyTexture\"", "\"varySpace\"",
                             "\"varyLevel\"" })
    {
        const auto at = raw.find (key);
        ASSERT_NE (at, std::string::npos) << key;
        EXPECT_GT (at, last) << key;
        last = at;
    }

    const juce::var doc = json::parseObject (juce::String::fromUTF8 (raw.data(), static_cast<int> (raw.size())));
    EXPECT_EQ (doc["schema"].toString(), "talvery.character.v1");
    ASSERT_TRUE (doc["voicePreset"].isString());
    Preset embedded;
    // The voice is embedded as a string holding the preset codec's own text, so
    // PresetStore::decode can read it back on its own.
    EXPECT_TRUE (PresetStore::decode (doc["voicePreset"].toString(), embedded).wasOk());
    expectSamePreset (embedded, identity.voice);
    EXPECT_TRUE (doc["lockPitch"].isBool());
    EXPECT_TRUE (doc["varySpace"].isBool());
    EXPECT_TRUE (json::isNumber (doc["strength"]));

    // Never replaced: a second save onto the same name is refused.
    EXPECT_EQ (saveCharacter (file, identity, variation).getErrorMessage(), "Destination exists; choose a new filename.");
}

// An invalid identity or variation makes encodeCharacter return empty text, and saveCharacter then
// refuses before touching the disk; the last check confirms that no file or folder was created.
TEST (CharacterProfile, InvalidIdentityOrVariationEncodesEmpty)
{
    TempFolder temp;
    auto badIdentity = sampleIdentity();
    badIdentity.name = "  ";
    IdentityVariation strong;
    strong.strength = 100.5f;
    EXPECT_TRUE (encodeCharacter (badIdentity, {}).isEmpty());
    EXPECT_TRUE (encodeCharacter (sampleIdentity(), strong).isEmpty());
    EXPECT_FALSE (encodeCharacter (sampleIdentity(), {}).isEmpty());
    EXPECT_EQ (saveCharacter (temp.file ("a.tvcharacter"), badIdentity, {}).getErrorMessage(), "Invalid character profile.");
    EXPECT_EQ (saveCharacter (temp.file ("b.tvcharacter"), sampleIdentity(), strong).getErrorMessage(), "Invalid character profile.");
    EXPECT_TRUE (temp.names().isEmpty());
}

// The profile of sampleIdentity() as an object to edit.
juce::var profileObject()
{
    const auto text = encodeCharacter (sampleIdentity(), {});
    return juce::JSON::parse (text);
}

// Multi-line JSON with up to 15 decimal places, as the decoder would see a hand-edited file.
juce::String textOf (const juce::var& doc) { return juce::JSON::toString (doc, false, 15); }

// The decoder checks the schema first, then the metadata types, the preset, the amount types, the
// lock types and finally the ranges. Cases that break two stages at once show that the earlier
// stage's message wins. Every failure must leave both outputs exactly as they were.
TEST (CharacterProfile, DecodeRefusesBadProfilesInCheckOrderAndKeepsTheOutputs)
{
    using Edit = std::function<void (juce::DynamicObject&)>;
    struct Case
    {
        const char* what;
        Edit edit;
        juce::String message;
    };
    const juce::String unsupported = "Unsupported character profile.";
    const juce::String metadata = "Invalid character metadata.";
    const juce::String ranges = "Invalid character identity or ranges.";
    // The "preset text bad" message comes from the preset decoder and is passed through unchanged,
    // unlike the character-level messages.
    const Case cases[] {
        { "schema v2", [] (auto& o) { o.setProperty ("schema", "talvery.character.v2"); }, unsupported },
        { "no schema", [] (auto& o) { o.removeProperty ("schema"); }, unsupported },
        { "schema before metadata", [] (auto& o) { o.setProperty ("schema", 1); o.setProperty ("id", 5); }, unsupported },
        { "id a number", [] (auto& o) { o.setProperty ("id", 5); }, metadata },
        { "name 81", [] (auto& o) { o.setProperty ("name", juce::String::repeatedString ("n", 81)); }, metadata },
        { "family missing", [] (auto& o) { o.removeProperty ("family"); }, metadata },
        { "metadata before preset", [] (auto& o) { o.setProperty ("family", true); o.removeProperty ("voicePreset"); }, metadata },
        { "no preset", [] (auto& o) { o.removeProperty ("voicePreset"); }, "Character voice preset missing." },
        { "preset an object", [] (auto& o) { o.setProperty ("voicePreset", new juce::DynamicObject()); }, "Character voice preset missing." },
        { "preset text bad", [] (auto& o) { o.setProperty ("voicePreset", "{}"); }, "Unsupported or malformed preset schema" },
        { "strength text", [] (auto& o) { o.setProperty ("strength", "90"); }, "Invalid variation amount." },
        { "diversity bool", [] (auto& o) { o.setProperty ("diversity", true); }, "Invalid variation amount." },
        { "amount before lock", [] (auto& o) { o.setProperty ("strength", juce::var()); o.setProperty ("lockPitch", 1); }, "Invalid variation amount." },
        { "lockPitch 1", [] (auto& o) { o.setProperty ("lockPitch", 1); }, "Invalid identity lock." },
        { "varyLevel missing", [] (auto& o) { o.removeProperty ("varyLevel"); }, "Invalid identity lock." },
        { "lock before ranges", [] (auto& o) { o.setProperty ("strength", 101); o.setProperty ("varyTone", "yes"); }, "Invalid identity lock." },
        { "strength 100.5", [] (auto& o) { o.setProperty ("strength", 100.5); }, ranges },
        { "diversity -1", [] (auto& o) { o.setProperty ("diversity", -1); }, ranges },
        { "id zeros", [] (auto& o) { o.setProperty ("id", "00000000000000000000000000000000"); }, ranges },
        { "name blank", [] (auto& o) { o.setProperty ("name", " "); }, ranges },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto doc = profileObject();
        c.edit (*doc.getDynamicObject());
        // The outputs hold distinctive values, a renamed identity and a strength of 12, so any
        // partial write before a refusal shows up in the comparisons below.
        CharacterIdentity identity = sampleIdentity();
        identity.name = "Untouched";
        IdentityVariation variation;
        variation.strength = 12.0f;
        const auto kept = identity;
        const auto keptVariation = variation;
        EXPECT_EQ (decodeCharacter (textOf (doc), identity, variation).getErrorMessage(), c.message);
        expectSameIdentity (identity, kept);
        expectSameVariation (variation, keptVariation);
    }

    // Integer amounts are numbers too; -0 diversity passes.
    auto doc = profileObject();
    // An integer strength of 100 counts as a number and sits on the upper bound; diversity -0.0
    // passes the range check and compares equal to 0.
    doc.getDynamicObject()->setProperty ("strength", 100);
    doc.getDynamicObject()->setProperty ("diversity", -0.0);
    CharacterIdentity identity;
    IdentityVariation variation;
    ASSERT_TRUE (decodeCharacter (textOf (doc), identity, variation).wasOk());
    EXPECT_EQ (variation.strength, 100.0f);
    EXPECT_EQ (variation.diversity, 0.0f);
}

TEST (CharacterProfile, PreScanRefusesDeepNestingAndRawControlBytes)
{
    const juce::String text = encodeCharacter (sampleIdentity(), {});
    // Everything after the first brace, so "{\"x\":...," + body is the full profile with one extra
    // key in front.
    const juce::String body = text.fromFirstOccurrenceOf ("{", false, false);
    const auto nested = [&] (int levels)
    {
        // levels - 1 nested arrays inside the outer object give a total depth of levels. At 32 the
        // extra key is tolerated and decoding succeeds; at 33, and at 100000, the whole text is
        // refused with the schema-stage message.
        return "{\"x\":" + juce::String::repeatedString ("[", levels - 1) + juce::String::repeatedString ("]", levels - 1) + "," + body;
    };
    CharacterIdentity identity;
    IdentityVariation variation;
    EXPECT_TRUE (decodeCharacter (nested (32), identity, variation).wasOk());
    EXPECT_EQ (decodeCharacter (nested (33), identity, variation).getErrorMessage(), "Unsupported character profile.");
    EXPECT_EQ (decodeCharacter (nested (100000), identity, variation).getErrorMessage(), "Unsupported character profile.");
    // A raw line feed or tab inside the name string is refused, while the line breaks between
    // tokens that textOf produces decode fine in the previous test.
    EXPECT_EQ (decodeCharacter (text.replace ("Captain Vale", "Captain\nVale"), identity, variation).getErrorMessage(),
               "Unsupported character profile.");
    EXPECT_EQ (decodeCharacter (text.replace ("Captain Vale", "Captain\tVale"), identity, variation).getErrorMessage(),
               "Unsupported character profile.");
    // A top-level array and empty text both fail at the first stage, like a wrong schema.
    EXPECT_EQ (decodeCharacter ("[]", identity, variation).getErrorMessage(), "Unsupported character profile.");
    EXPECT_EQ (decodeCharacter ({}, identity, variation).getErrorMessage(), "Unsupported character profile.");
}

TEST (CharacterProfile, ReadsUpTo256KiB)
{
    TempFolder temp;
    const std::string text = encodeCharacter (sampleIdentity(), {}).toStdString();
    const auto padded = [&] (std::size_t size)
    {
        std::string bytes = text;
        // Inserting spaces just before the last byte keeps the JSON valid while growing the file
        // to exactly size bytes: padded(262144) adds 262144 - text.size() spaces.
        bytes.insert (bytes.size() - 1, size - text.size(), ' '); // before the closing brace
        return bytes;
    };

    CharacterIdentity identity;
    IdentityVariation variation;
    const auto exact = temp.file ("exact.tvcharacter");
    writeBytes (exact, padded (262144));
    // 262144 bytes is 256 KiB, the largest file that loads; one byte more is refused.
    ASSERT_EQ (exact.getSize(), 262144);
    EXPECT_TRUE (loadCharacter (exact, identity, variation).wasOk());
    expectSameIdentity (identity, sampleIdentity());

    const auto over = temp.file ("over.tvcharacter");
    writeBytes (over, padded (262145));
    const auto kept = identity;
    EXPECT_EQ (loadCharacter (over, identity, variation).getErrorMessage(), "Missing or oversized character profile.");
    EXPECT_EQ (loadCharacter (temp.file ("none.tvcharacter"), identity, variation).getErrorMessage(),
               "Missing or oversized character profile.");
    EXPECT_EQ (loadCharacter (temp.folder, identity, variation).getErrorMessage(), "Missing or oversized character profile.");
    const auto bigText = padded (262145);
    EXPECT_EQ (decodeCharacter (juce::String::fromUTF8 (bigText.data(), static_cast<int> (bigText.size())), identity, variation)
                   .getErrorMessage(),
               "Character profile exceeds 256 KiB.");
    expectSameIdentity (identity, kept);

    const auto notUtf8 = temp.file ("bad.tvcharacter");
    // Byte 0xFF cannot appear in UTF-8, so loading refuses the file as unsupported rather than
    // decoding it loosely.
    writeBytes (notUtf8, "{\"schema\":\"\xff\"}");
    EXPECT_EQ (loadCharacter (notUtf8, identity, variation).getErrorMessage(), "Unsupported character profile.");
}

// ---------------------------------------------------------------------------
TEST (ScenarioJson, RoundTripsEveryScenarioAndNamesInvalidSettings)
{
    for (std::uint32_t t = 0; t < game::scenarioCount; ++t)
    {
        // Values such as 0.1, 99.9 and 33.333332 are not exact in binary; decoding after a
        // 15-decimal text round trip must still give equal settings.
        game::ScenarioSettings s { static_cast<game::Scenario> (t), 87.5f, 12.25f, 0.1f, 99.9f, 33.333332f };
        const juce::var doc = scenarioJson (s);
        EXPECT_EQ (doc["schema"].toString(), "talvery.scenario.v1");
        EXPECT_TRUE (json::isInteger (doc["type"]));
        EXPECT_EQ (doc["name"].toString(), game::scenarioNames[t]);

        // Goes through text and back, so the decoder sees the numbers as JSON parsing produces
        // them, not the original vars.
        const juce::var reread = json::parseObject (juce::JSON::toString (doc, false, 15));
        game::ScenarioSettings out;
        ASSERT_TRUE (decodeScenario (reread, out).wasOk()) << t;
        EXPECT_TRUE (out == s) << t;

        // The object's properties keep their insertion order; all eight keys must come out exactly
        // in this order.
        const auto keys = doc.getDynamicObject()->getProperties();
        const char* order[] { "schema", "type", "name", "amount", "distance", "occlusion", "room", "signal" };
        ASSERT_EQ (keys.size(), 8);
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ (keys.getName (k).toString(), order[k]);
    }

    // Invalid settings still encode, with the name "Invalid". An unknown type such as 12 is
    // written through as its number rather than being replaced.
    game::ScenarioSettings bad;
    bad.amount = 100.5f;
    EXPECT_EQ (scenarioJson (bad)["name"].toString(), "Invalid");
    bad = {};
    bad.type = static_cast<game::Scenario> (12);
    EXPECT_EQ (scenarioJson (bad)["name"].toString(), "Invalid");
    EXPECT_EQ (static_cast<int> (scenarioJson (bad)["type"]), 12);
}

TEST (ScenarioJson, DecodeRefusesBadObjectsInCheckOrderAndKeepsTheOutput)
{
    struct Case
    {
        const char* text;
        juce::String message;
    };
    const juce::String schema = "Unsupported scenario schema.";
    const juce::String value = "Invalid scenario value.";
    const juce::String range = "Scenario values outside supported range.";
    // Builds a complete scenario object in which only type, room and amount vary; distance,
    // occlusion and signal stay fixed and valid.
    const auto object = [] (const char* type, const char* room, const char* amount = "50")
    {
        return juce::String ("{\"schema\":\"talvery.scenario.v1\",\"type\":") + type + ",\"name\":\"x\",\"amount\":" + amount
             + ",\"distance\":1,\"occlusion\":2.5,\"room\":" + room + ",\"signal\":90}";
    };
    const Case cases[] {
        { "[]", schema },
        { "{\"schema\":\"talvery.scenario.v2\",\"type\":1,\"amount\":1,\"distance\":1,\"occlusion\":1,\"room\":1,\"signal\":1}", schema },
        { "3", schema },
    };
    game::ScenarioSettings out { game::Scenario::cave, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f };
    const auto kept = out;
    for (const auto& c : cases)
        EXPECT_EQ (decodeScenario (juce::JSON::parse (c.text), out).getErrorMessage(), c.message) << c.text;

    // Type must be an integer; 3.0, a string or a bool fails at the schema stage. A room that is
    // not a number fails at the value stage, even with an out-of-range type such as 10, so values
    // are checked before ranges. 4294967299 is 2^32 + 3 and would land on the valid type 3 if cut
    // to 32 bits, yet it is refused. 1e300 lies beyond float range.
    const std::pair<juce::String, juce::String> edits[] {
        { object ("3.0", "10"), schema },
        { object ("\"3\"", "10"), schema },
        { object ("true", "10"), schema },
        { object ("3", "\"10\""), value },
        { object ("3", "null"), value },
        { object ("3", "false"), value },
        { object ("10", "\"10\""), value }, // values are checked before the range
        { object ("10", "10"), range },
        { object ("-1", "10"), range },
        { object ("4294967296", "10"), range },
        { object ("4294967299", "10"), range },
        { object ("3", "100.5"), range },
        { object ("3", "10", "-0.5"), range },
        { object ("3", "1e300"), range },
    };
    for (const auto& [text, message] : edits)
        EXPECT_EQ (decodeScenario (juce::JSON::parse (text), out).getErrorMessage(), message) << text;
    EXPECT_TRUE (out == kept);
    EXPECT_EQ (decodeScenario (juce::var(), out).getErrorMessage(), schema);

    // Type 9 is accepted while 10 is not. The settings fields follow the JSON's order of type,
    // amount, distance, occlusion, room and signal, so 50, 1, 2.5, 10 and 90 land in that order.
    ASSERT_TRUE (decodeScenario (juce::JSON::parse (object ("9", "10")), out).wasOk());
    EXPECT_TRUE (out == (game::ScenarioSettings { game::Scenario::distant, 50.0f, 1.0f, 2.5f, 10.0f, 90.0f }));
}

// ---------------------------------------------------------------------------
TEST (SaveNewText, WritesCrLfIntoNewFoldersAndNeverReplaces)
{
    TempFolder temp;
    const auto file = temp.file ("a/b/manifest.json");
    // LF and CRLF both come out as CRLF, and the missing a/b folders are created.
    ASSERT_TRUE (saveNewText (file, "one\ntwo\r\nthree\n").wasOk());
    EXPECT_EQ (readBytes (file), "one\r\ntwo\r\nthree\r\n");
    // Counting with and without hidden files shows that the folder holds only the new file, with
    // no temporary file left beside it, hidden or not.
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);

    // The second save is refused and the first content stays untouched, with no extra file created
    // next to it.
    const auto result = saveNewText (file, "other");
    EXPECT_EQ (result.getErrorMessage(), "Destination exists; choose a new filename.");
    EXPECT_EQ (readBytes (file), "one\r\ntwo\r\nthree\r\n");
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);

    // A folder in the way counts as an existing destination too.
    EXPECT_EQ (saveNewText (temp.file ("a"), "x").getErrorMessage(), "Destination exists; choose a new filename.");
    // A parent that is a file cannot be created.
    EXPECT_TRUE (saveNewText (file.getChildFile ("inside.txt"), "x").failed());

    // Non-ASCII text goes out as UTF-8 without a byte-order mark.
    const auto utf8 = temp.file ("z.txt");
    ASSERT_TRUE (saveNewText (utf8, juce::CharPointer_UTF8 ("Zo\xc3\xab")).wasOk());
    EXPECT_EQ (readBytes (utf8), "Zo\xc3\xab");

    // A lone CR stays; as written, a line feed inside a quoted cell stays too.
    const auto cr = temp.file ("cr.txt");
    // A CR not followed by LF is written as is, and only the LF gains a CR. With
    // LineEnds::asWritten no byte changes, so an LF inside a quoted CSV cell survives.
    ASSERT_TRUE (saveNewText (cr, "a\rb\n").wasOk());
    EXPECT_EQ (readBytes (cr), "a\rb\r\n");
    const auto table = temp.file ("table.csv");
    ASSERT_TRUE (saveNewText (table, "\"a\nb\",\"c\"\r\n", LineEnds::asWritten).wasOk());
    EXPECT_EQ (readBytes (table), "\"a\nb\",\"c\"\r\n");
}

// The conversion saveNewText made before its single pass, kept as the reference
// for the bytes written.
std::string replacedTwice (const juce::String& text)
{
    // Worked traces: "\r\r\n" becomes "\r\n" after the first replace and "\r\r\n" after the
    // second; "\n\r" becomes "\r\n\r".
    return text.replace ("\r\n", "\n").replace ("\n", "\r\n").toStdString();
}

std::string withCrLf (const juce::String& text)
{
    juce::MemoryOutputStream out;
    // The same conversion applied to an in-memory stream, so the helper and the file writer are
    // both held to the reference bytes.
    EXPECT_TRUE (json::writeWithCrLf (out, text.toRawUTF8(), text.getNumBytesAsUTF8()));
    return out.toString().toStdString();
}

TEST (SaveNewText, LineEndsAreTheReplacedTwiceBytes)
{
    // Edge cases for line endings: empty text, lone CRs and LFs at either end, CR runs before LF,
    // and multi-byte UTF-8 next to line breaks, whose bytes must never be split or changed.
    const char* const texts[] = {
        "",
        "\n",
        "\r",
        "\r\n",
        "\r\r\n",
        "\n\r",
        "\n\n\r\n\r\r\n\n",
        "\nstarts with a line feed",
        "ends with a line feed\n",
        "ends with a carriage return\r",
        "a\rb\nc\r\nd\r\r\ne\n\rf",
        "Zo\xc3\xab\nZo\xc3\xab\r\n\xe2\x82\xac\r\xe2\x82\xac",
        "\xf0\x9f\x98\x80\n\xf0\x9f\x98\x80\r\r\n\xc3\xa9",
        "{\r\n  \"a\": \"b\\nc\"\r\n}\n",
    };
    TempFolder temp;
    int n = 0;
    for (const char* bytes : texts)
    {
        const auto text = juce::String::fromUTF8 (bytes);
        const auto expected = replacedTwice (text);
        EXPECT_EQ (withCrLf (text), expected) << ::testing::PrintToString (std::string (bytes));
        const auto file = temp.file ("t" + juce::String (n++) + ".txt");
        ASSERT_TRUE (saveNewText (file, text).wasOk());
        EXPECT_EQ (readBytes (file), expected) << ::testing::PrintToString (std::string (bytes));
    }

    // Longer texts drawn from the pieces the table mixes, through the file writer.
    const char* const pieces[] = { "\n", "\r", "\r\n", "\r\r\n", "\n\n", "a", "Zo\xc3\xab", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "line " };
    // A fixed seed makes the long texts the same on every run, so a failure repeats.
    std::uint32_t seed = 0x2545f491u;
    for (int round = 0; round < 4; ++round)
    {
        std::string bytes;
        while (bytes.size() < 20000)
        {
            // A 32-bit xorshift step; the result picks the next piece.
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            // Whole pieces are appended, so multi-byte UTF-8 sequences stay intact and the text
            // stays valid UTF-8. The text grows until it reaches at least 20000 bytes.
            bytes += pieces[seed % std::size (pieces)];
        }
        const auto text = juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size()));
        const auto file = temp.file ("long" + juce::String (round) + ".txt");
        ASSERT_TRUE (saveNewText (file, text).wasOk());
        EXPECT_EQ (readBytes (file), replacedTwice (text)) << round;
    }
}

// The child of the full-disk test: under a file-size limit the stream takes the
// text into its buffer and its flush writes only part of it without an error.
[[noreturn]] void saveOverFileSizeLimit (const juce::File& file)
{
    // The process can write at most 64 bytes per file, and the text below is 200 characters, so
    // the buffered write is cut short.
    test::limitFileSize (64);
    const auto result = saveNewText (file, juce::String::repeatedString ("0123456789", 20));
    // Counts everything left in the destination folder, including a partly written temporary file.
    const auto left = file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*");
    std::fprintf (stderr, "result: %s\nfiles left %d\n", result.getErrorMessage().toRawUTF8(), left);
    // Passes only if the disk-space message came back and nothing at all was left in the folder.
    // The result goes to test::endChild, so this function never returns.
    test::endChild (result.getErrorMessage() == "Could not write profile/manifest; check disk space." && left == 0,
                    file.getParentDirectory().getParentDirectory());
}

TEST (SaveNewTextDeathTest, AWriteCutShortByAFullDiskFailsAndCommitsNothing)
{
    // The threadsafe style runs the child in a fresh process, so the file-size limit never applies
    // to the test runner itself.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    TempFolder temp;
    // The child must exit with code 0, and its stderr must contain "result", which the fprintf in
    // saveOverFileSizeLimit always writes.
    EXPECT_EXIT (saveOverFileSizeLimit (temp.file ("full/manifest.json")), ::testing::ExitedWithCode (0), "result");
}

TEST (SaveNewText, TwoWritersRacingForOneNameLeaveOneWinner)
{
    TempFolder temp;
    const juce::String exists = "Destination exists; choose a new filename.";
    const juce::String commitPrefix = "Could not commit new file. Partial retained: ";
    // Two hundred rounds, each on its own file name, to make the race between the two writers
    // likely to overlap.
    for (int round = 0; round < 200; ++round)
    {
        const auto file = temp.file ("race-" + juce::String (round) + ".txt");
        // A spin barrier: neither thread calls saveNewText until both have started, so the two
        // saves run as close together as possible.
        std::atomic<int> ready { 0 };
        juce::Result results[2] { juce::Result::ok(), juce::Result::ok() };
        const juce::String texts[2] { "writer A " + juce::String (round), "writer B " + juce::String (round) };
        std::thread threads[2];
        for (int w = 0; w < 2; ++w)
            threads[w] = std::thread ([&, w] {
                ready.fetch_add (1);
                while (ready.load() < 2)
                {
                }
                // Each thread writes only its own result slot, and the main thread reads the slots
                // only after both joins.
                results[w] = saveNewText (file, texts[w]);
            });
        for (auto& t : threads)
            t.join();

        // Exactly one save may succeed, and the file must hold that writer's text in full.
        const int winners = (results[0].wasOk() ? 1 : 0) + (results[1].wasOk() ? 1 : 0);
        ASSERT_EQ (winners, 1) << round;
        const int winner = results[0].wasOk() ? 0 : 1;
        EXPECT_EQ (readBytes (file), texts[winner].toStdString());
        const auto loss = results[1 - winner].getErrorMessage();
        // The loser gets one of two outcomes. It may see an existing destination, or it may have
        // written its temporary file and lost at commit time. In the second case the message ends
        // in the path of the kept partial file, which is named after the target and ends in
        // .partial.
        if (loss.startsWith (commitPrefix))
        {
            const juce::File partial (loss.substring (commitPrefix.length()));
            EXPECT_TRUE (partial.getFileName().startsWith (file.getFileName() + "."));
            EXPECT_TRUE (partial.getFileName().endsWith (".partial"));
            EXPECT_EQ (readBytes (partial), texts[1 - winner].toStdString());
            // Removing the partial file lets the final count expect exactly one file per round.
            partial.deleteFile();
        }
        else
            EXPECT_EQ (loss, exists);
    }
    // Nothing but the committed files is left behind.
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 200);
}
} // namespace
} // namespace talvery::recording
