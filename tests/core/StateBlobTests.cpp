/*
 * Tests the versioned state blob. encode writes version 21 with 337 values, and decode accepts
 * each older version with its own value count, migrating keys that the older layout lacked or
 * stored differently. makeBlob builds a blob of any version from default State values plus
 * overrides and a correct checksum, so each test varies one thing. Every refused decode must leave
 * its target State unchanged.
 */
#include "core/Fnv1a.h"
#include "core/StateBlob.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

namespace
{
using namespace talvery::ui;

// Hand-built blobs of older versions: header, the first `count` values of a
// default state with overrides, and a correct checksum.
std::vector<std::uint8_t> makeBlob (std::uint32_t version, std::uint32_t count,
                                    const std::map<std::uint64_t, float>& overrides = {},
                                    const char* magic = "QIU1")
{
    // The layout is the magic at 0, the version at 4, the value count at 8, count float values
    // from 12, and a checksum word last. 337 values give 16 + 1348 = 1364 bytes.
    std::vector<std::uint8_t> blob (16 + 4 * static_cast<std::size_t> (count));
    std::memcpy (blob.data(), magic, 4);
    auto put = [&] (std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            blob[at + i] = static_cast<std::uint8_t> (v >> (8 * i));
    };
    put (4, version);
    put (8, count);
    const State defaults;
    for (std::uint32_t k = 0; k < count; ++k)
    {
        // Values are the first count defaults in key order, so a blob holds exactly the keys its
        // count covers.
        float v = defaults[static_cast<Key> (k)];
        if (auto it = overrides.find (k); it != overrides.end())
            v = it->second;
        std::uint32_t bits;
        std::memcpy (&bits, &v, 4);
        put (12 + 4 * k, bits);
    }
    // The checksum covers every byte before it, header included.
    put (blob.size() - 4, talvery::fnv1a (blob.data(), blob.size() - 4));
    return blob;
}

bool decodeInto (const std::vector<std::uint8_t>& blob, State& out) { return decode (blob.data(), blob.size(), out); }

TEST (StateBlob, EncodesTheCurrentVersion)
{
    const auto blob = encode (State());
    ASSERT_EQ (blob.size(), 1364u);
    EXPECT_EQ (std::memcmp (blob.data(), "QIU1", 4), 0);
    EXPECT_EQ (blob[4], 21);
    // Version 21 fits in byte 4 with the other three bytes zero, while the count 337 needs two
    // bytes.
    EXPECT_EQ (blob[5] | blob[6] | blob[7], 0);
    EXPECT_EQ (blob[8] | (blob[9] << 8), 337);
    const auto sum = talvery::fnv1a (blob.data(), 1360);
    EXPECT_EQ (blob[1360] | (blob[1361] << 8) | (blob[1362] << 16) | (static_cast<std::uint32_t> (blob[1363]) << 24), sum);
    // The default encoding must match the hand-built blob byte for byte, which ties makeBlob's
    // layout to encode's.
    EXPECT_EQ (blob, makeBlob (21, 337));
}

TEST (StateBlob, RoundTripsAndRefusesEveryFlippedByte)
{
    State s;
    s.set (voicePitch, 3.7f);
    s.set (pitchScale, 1.0f);
    s.toggleFavorite (77);
    const auto blob = encode (s);
    State out;
    ASSERT_TRUE (decodeInto (blob, out));
    EXPECT_EQ (out, s);

    // The sentinel differs from a default State, so a failed decode that reset its target would be
    // caught.
    const State sentinel = [] { State t; t.set (voiceFormant, 2.0f); return t; }();
    for (std::size_t i = 0; i < blob.size(); ++i)
    {
        auto bad = blob;
        // Flipping one bit in any byte, whether header, value or checksum, must be refused.
        bad[i] ^= 0x01;
        State untouched = sentinel;
        EXPECT_FALSE (decodeInto (bad, untouched)) << "byte " << i;
        EXPECT_EQ (untouched, sentinel);
    }
}

TEST (StateBlob, AcceptsEveryVersionPairAndRefusesCrossedOnes)
{
    // Each version is paired with its own value count, growing from 112 at version 1 to 337 at
    // version 21.
    const std::pair<std::uint32_t, std::uint32_t> pairs[] = {
        { 1, 112 },  { 2, 113 },  { 3, 119 },  { 4, 139 },  { 5, 142 },  { 6, 161 },  { 7, 189 },
        { 8, 231 },  { 9, 242 },  { 10, 244 }, { 11, 251 }, { 12, 253 }, { 13, 255 }, { 14, 279 },
        { 15, 281 }, { 16, 287 }, { 17, 289 }, { 18, 290 }, { 19, 321 }, { 20, 326 }, { 21, 337 },
    };
    for (auto [version, count] : pairs)
    {
        State out;
        const auto blob = makeBlob (version, count);
        EXPECT_EQ (blob.size(), 16 + 4 * count);
        EXPECT_TRUE (decodeInto (blob, out)) << version;
        EXPECT_TRUE (out.valid());
    }
    State out;
    const State before = out;
    // The refusals below cover crossed pairs, versions 0 and 22, a wrong magic, one byte too many
    // or too few, 15 bytes and a null pointer.
    EXPECT_FALSE (decodeInto (makeBlob (21, 336), out));
    EXPECT_FALSE (decodeInto (makeBlob (20, 337), out));
    EXPECT_FALSE (decodeInto (makeBlob (22, 337), out));
    EXPECT_FALSE (decodeInto (makeBlob (0, 112), out));
    EXPECT_FALSE (decodeInto (makeBlob (21, 337, {}, "QIU2"), out));
    auto longer = makeBlob (21, 337);
    longer.push_back (0);
    EXPECT_FALSE (decodeInto (longer, out));
    auto shorter = makeBlob (21, 337);
    shorter.pop_back();
    EXPECT_FALSE (decodeInto (shorter, out));
    // 15 bytes is less than the 16 bytes of header and checksum alone.
    EXPECT_FALSE (decode (shorter.data(), 15, out));
    EXPECT_FALSE (decode (nullptr, 0, out));
    EXPECT_EQ (out, before);
}

TEST (StateBlob, RefusesOutOfRangeValuesAndEmptyCustomScales)
{
    State out;
    const State before = out;
    EXPECT_FALSE (decodeInto (makeBlob (21, 337, { { voicePitch, 12.5f } }), out)); // never clamped
    EXPECT_FALSE (decodeInto (makeBlob (21, 337, { { pitchFixed, 60.5f } }), out));
    EXPECT_FALSE (decodeInto (makeBlob (21, 337, { { voicePitch, std::numeric_limits<float>::quiet_NaN() } }), out));
    // pitchScale 5 with every scaleNote set to 0 is refused, just like the out-of-range and NaN
    // values above.
    std::map<std::uint64_t, float> emptyScale { { pitchScale, 5.0f } };
    for (int n = 0; n < 12; ++n)
        emptyScale[scaleNote0 + n] = 0.0f;
    EXPECT_FALSE (decodeInto (makeBlob (21, 337, emptyScale), out));
    EXPECT_EQ (out, before);
}

TEST (StateBlob, VersionOneTakesDefaultsAndLegacyValues)
{
    State out;
    // Version 1 stores 112 values. Keys from 112 on take their defaults, except the listed ones,
    // which take legacy values, and factoryIndex is copied from recipeIndex (4 here).
    ASSERT_TRUE (decodeInto (makeBlob (1, 112, { { recipeIndex, 4.0f }, { voicePitch, 2.5f } }), out));
    const State defaults;
    for (std::uint64_t k = 112; k < keyCount; ++k)
    {
        const auto key = static_cast<Key> (k);
        if (key == engineDetailMode || key == vectorLevelComp || key == radioSceneBeepBoost
            || key == radioSceneCleanBeeps || key == radioSceneBackgroundEnabled || key == factoryIndex)
            continue;
        EXPECT_EQ (out[key], defaults[key]) << spec (key).id;
    }
    EXPECT_EQ (out[voicePitch], 2.5f);
    EXPECT_EQ (out[engineDetailMode], 0.0f);
    EXPECT_EQ (out[vectorLevelComp], 0.0f);
    EXPECT_EQ (out[radioSceneBeepBoost], 0.0f);
    EXPECT_EQ (out[radioSceneCleanBeeps], 0.0f);
    EXPECT_EQ (out[radioSceneBackgroundEnabled], 1.0f);
    EXPECT_EQ (out[factoryIndex], 4.0f);
    // enginePitchMethod reads 0 for a version-1 blob.
    EXPECT_EQ (out[enginePitchMethod], 0.0f);
}

TEST (StateBlob, PerVersionMigrations)
{
    State out;
    // Version 5 stores the detail mode: it is kept, and the factory index still follows the recipe.
    ASSERT_TRUE (decodeInto (makeBlob (5, 142, { { engineDetailMode, 1.0f }, { vectorLevelComp, 1.0f }, { recipeIndex, 3.0f } }), out));
    EXPECT_EQ (out[engineDetailMode], 1.0f);
    EXPECT_EQ (out[vectorLevelComp], 1.0f);
    EXPECT_EQ (out[factoryIndex], 3.0f);

    // Version 6 is the last whose factory index follows the recipe index.
    ASSERT_TRUE (decodeInto (makeBlob (6, 161, { { recipeIndex, 5.0f } }), out));
    EXPECT_EQ (out[factoryIndex], 5.0f);
    // From version 7, the stored factoryIndex 40 wins over recipeIndex 5.
    ASSERT_TRUE (decodeInto (makeBlob (7, 189, { { recipeIndex, 5.0f }, { factoryIndex, 40.0f } }), out));
    EXPECT_EQ (out[factoryIndex], 40.0f);

    // Version 11 and below carry the old pitch method; 11 stores it.
    ASSERT_TRUE (decodeInto (makeBlob (11, 251, { { enginePitchMethod, 1.0f } }), out));
    EXPECT_EQ (out[enginePitchMethod], 1.0f);
    // Version 15 and below: legacy beep values; 16 stores them itself.
    ASSERT_TRUE (decodeInto (makeBlob (15, 281), out));
    EXPECT_EQ (out[radioSceneBeepBoost], 0.0f);
    EXPECT_EQ (out[radioSceneCleanBeeps], 0.0f);
    EXPECT_EQ (out[radioSceneBackgroundEnabled], 1.0f);
    ASSERT_TRUE (decodeInto (makeBlob (16, 287), out));
    // makeBlob writes the spec defaults, so reading them back at version 16 shows that the stored
    // values replace the legacy 0, 0 and 1.
    EXPECT_EQ (out[radioSceneBeepBoost], spec (radioSceneBeepBoost).defaultValue);
    EXPECT_EQ (out[radioSceneCleanBeeps], spec (radioSceneCleanBeeps).defaultValue);
    EXPECT_EQ (out[radioSceneBackgroundEnabled], spec (radioSceneBackgroundEnabled).defaultValue);
}

TEST (StateBlob, VersionTwelveSplitsTheRadioSceneSelectors)
{
    struct Case
    {
        float start, end;
        bool ok;
        float startSignal, startProtocol, endSignal, endProtocol;
    };
    // Version 12 splits a selector above 10 into signal 0 and protocol value − 10. Start 14 gives
    // protocol 4 and end 18 gives protocol 8, while 10 stays signal 10 with protocol 0 and -0.0
    // reads as 0. The values 18.5, -1, 19 and infinity are refused.
    const Case cases[] = {
        { 14.0f, 0.0f, true, 0.0f, 4.0f, 0.0f, 0.0f },
        { 10.0f, 18.0f, true, 10.0f, 0.0f, 0.0f, 8.0f },
        { -0.0f, 11.0f, true, 0.0f, 0.0f, 0.0f, 1.0f },
        { 18.5f, 0.0f, false },
        { -1.0f, 0.0f, false },
        { 3.0f, 19.0f, false },
        { 2.0f, std::numeric_limits<float>::infinity(), false },
    };
    for (const auto& c : cases)
    {
        State out;
        const State before = out;
        const bool ok = decodeInto (makeBlob (12, 253, { { radioSceneStart, c.start }, { radioSceneEnd, c.end } }), out);
        EXPECT_EQ (ok, c.ok) << c.start << "/" << c.end;
        if (! c.ok)
        {
            EXPECT_EQ (out, before);
            continue;
        }
        EXPECT_EQ (out[radioSceneStart], c.startSignal);
        EXPECT_EQ (out[radioSceneStartProtocol], c.startProtocol);
        EXPECT_EQ (out[radioSceneEnd], c.endSignal);
        EXPECT_EQ (out[radioSceneEndProtocol], c.endProtocol);
    }

    // Before version 12 there is no migration: 14 is out of range.
    State out;
    EXPECT_FALSE (decodeInto (makeBlob (11, 251, { { radioSceneStart, 14.0f } }), out));
    // From version 13 on, the protocols are stored and the selector is a plain signal.
    EXPECT_FALSE (decodeInto (makeBlob (13, 255, { { radioSceneStart, 14.0f } }), out));
    ASSERT_TRUE (decodeInto (makeBlob (13, 255, { { radioSceneStart, 4.0f }, { radioSceneStartProtocol, 2.0f } }), out));
    EXPECT_EQ (out[radioSceneStart], 4.0f);
    EXPECT_EQ (out[radioSceneStartProtocol], 2.0f);
}

TEST (StateBlob, OldFactoryIndexFollowsTheRecipeIndex)
{
    // recipe.index stays inside its own range in a valid blob; check the rounding path with its maximum.
    const float top = spec (recipeIndex).maximum;
    State out;
    ASSERT_TRUE (decodeInto (makeBlob (3, 119, { { recipeIndex, top } }), out));
    // The migrated factoryIndex is recipeIndex rounded to the nearest whole number and capped at
    // 352.
    EXPECT_EQ (out[factoryIndex], std::fmin (std::round (top), 352.0f));
    ASSERT_TRUE (decodeInto (makeBlob (4, 139, { { recipeIndex, 0.0f } }), out));
    EXPECT_EQ (out[factoryIndex], 0.0f);
}
} // namespace
