/*
 * Checks the 337-float State parameter block: its defaults, the clamping and rounding done by set,
 * the validity check, the twelve-bit scale mask and how toggling notes rewrites it, favourite bits
 * packed into float words, and section membership, reset and carrying preferences over. Section
 * membership is compared against a tab-separated fixture read from TALVERY_SPEC_FIXTURES. Each
 * test builds its own State values, so no state is shared between tests.
 */
#include "core/State.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace talvery::ui;

// A default-constructed State must already pass valid(); the four weights are compared to fixed
// values and must sum to 1 within float tolerance, and operator[] must return each specification
// row's default.
TEST (State, FreshStateIsValidCMinorWithVectorWeights)
{
    const State s;
    EXPECT_TRUE (s.valid());
    EXPECT_EQ (s.noteMask(), 0x5AD);
    const auto w = s.weights();
    EXPECT_NEAR (w[0], 0.455f, 1e-6f);
    EXPECT_NEAR (w[1], 0.245f, 1e-6f);
    EXPECT_NEAR (w[2], 0.195f, 1e-6f);
    EXPECT_NEAR (w[3], 0.105f, 1e-6f);
    EXPECT_NEAR (w[0] + w[1] + w[2] + w[3], 1.0f, 1e-6f);
    for (const auto& r : specifications())
        EXPECT_EQ (s[r.key], r.defaultValue) << r.id;
}

TEST (State, IsExactly337FloatsComparedByteForByte)
{
    // The static asserts pin the layout so a whole State can be copied and compared with memcpy
    // and memcmp; setting a key and then setting it back to its default must restore byte
    // equality.
    static_assert (sizeof (State) == 337 * sizeof (float));
    static_assert (std::is_trivially_copyable_v<State>);
    State a, b;
    EXPECT_EQ (a, b);
    b.set (voicePitch, 0.5f);
    EXPECT_NE (a, b);
    b.set (voicePitch, 0.0f);
    EXPECT_EQ (a, b);
    EXPECT_EQ (std::memcmp (&a, &b, sizeof (State)), 0);
}

TEST (State, SetMakesValuesLegal)
{
    struct Case
    {
        Key key;
        float in;
        float expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Keys whose step is at least 1 are rounded half away from zero (60.5 to 61, -2.5 to -3) and
    // then clamped to their range; a non-finite input falls back to the key's default rather than
    // to a range end, and a key with a step below 1, like voicePitch, keeps 0.123 unrounded.
    const Case cases[] = {
        { pitchFixed, nan, 60.0f },   // non-finite -> default, not a range end
        { pitchFixed, inf, 60.0f },
        { pitchFixed, -inf, 60.0f },
        { pitchFixed, 60.5f, 61.0f }, // halves away from zero
        { pitchFixed, 60.49f, 60.0f },
        { pitchFixed, -3.0f, 0.0f },  // clamped
        { pitchFixed, 200.0f, 127.0f },
        { voicePitch, 0.123f, 0.123f }, // step below 1: not rounded
        { voicePitch, -30.0f, -12.0f },
        { harmony1Interval, -2.5f, -3.0f },
        { harmony1Interval, 2.5f, 3.0f },
        { harmony1Level, -40.0f, -36.0f },
    };
    for (const auto& c : cases)
    {
        // Each case starts from a fresh State so one stored value cannot affect the next, and
        // valid() must accept whatever set stored.
        State s;
        s.set (c.key, c.in);
        EXPECT_EQ (s[c.key], c.expected) << spec (c.key).id << " <- " << c.in;
        EXPECT_TRUE (s.valid());
    }
}

TEST (State, ValidRefusesOutOfRangeNonIntegralAndEmptyScale)
{
    // withRaw goes around set by copying the raw floats out, patching one slot and copying them
    // back, so valid() sees values that set would have corrected.
    auto withRaw = [] (Key key, float v) {
        State s;
        float raw[337];
        std::memcpy (raw, s.data(), sizeof (raw));
        raw[key] = v;
        std::memcpy (static_cast<void*> (&s), raw, sizeof (raw));
        return s;
    };
    // A fraction on an integer-step key, a value past the range and NaN each fail; 11.95 passes
    // because voicePitch's step is below 1, so fractions inside its range are legal.
    EXPECT_FALSE (withRaw (pitchFixed, 60.5f).valid());
    EXPECT_FALSE (withRaw (voicePitch, 12.5f).valid());
    EXPECT_FALSE (withRaw (voicePitch, std::numeric_limits<float>::quiet_NaN()).valid());
    EXPECT_TRUE (withRaw (voicePitch, 11.95f).valid());

    // With the custom scale selected (pitchScale 5) and all twelve note switches cleared, set
    // stores every zero and the mask becomes 0, so the empty-scale rule is enforced by valid()
    // rather than by set.
    State custom;
    custom.set (pitchScale, 5.0f);
    for (int n = 0; n < 12; ++n)
        custom.set (static_cast<Key> (scaleNote0 + n), 0.0f);
    EXPECT_EQ (custom.noteMask(), 0);
    EXPECT_FALSE (custom.valid());
}

// For built-in scales the mask is the scale's twelve-bit pattern rotated left by the root within
// 12 bits, bit n standing for pitch class n; root 9 gives ((0x5AD << 9) | (0x5AD >> 3)) & 0xFFF,
// and pattern 4 is 0xFFF, so any root leaves it unchanged.
TEST (State, NoteMaskRotatesThePatternByTheRoot)
{
    struct Case
    {
        float scale, root;
        int mask;
    };
    const Case cases[] = {
        { 0, 0, 0x5AD }, { 1, 0, 0xAB5 }, { 2, 0, 0x9AD }, { 3, 0, 0x4A9 }, { 4, 7, 0xFFF },
        { 1, 2, 0xAD6 }, // D major
        { 0, 9, ((0x5AD << 9) | (0x5AD >> 3)) & 0xFFF },
        { 3, 11, ((0x4A9 << 11) | (0x4A9 >> 1)) & 0xFFF },
    };
    for (const auto& c : cases)
    {
        State s;
        s.set (pitchScale, c.scale);
        s.set (pitchRoot, c.root);
        EXPECT_EQ (s.noteMask(), c.mask) << c.scale << "/" << c.root;
    }

    // For the custom scale the mask comes from the scaleNote switches, whose defaults give 0x5AD,
    // and pitchRoot has no effect.
    State custom;
    custom.set (pitchScale, 5.0f);
    custom.set (pitchRoot, 4.0f); // the root does not apply to a custom scale
    EXPECT_EQ (custom.noteMask(), 0x5AD);
}

TEST (State, ToggleNoteExpandsTheScaleAndNeverEmptiesIt)
{
    // Toggling a note in a built-in scale switches it to custom (pitchScale 5), writes the rotated
    // pattern into the twelve scaleNote keys and flips the requested bit; here D major 0xAD6 loses
    // bit 1.
    State s;
    s.set (pitchScale, 1.0f);
    s.set (pitchRoot, 2.0f);
    s.toggleNote (1); // C# is in D major: turn it off
    EXPECT_EQ (s[pitchScale], 5.0f);
    EXPECT_EQ (s.noteMask(), 0xAD6 & ~0x2);
    for (int n = 0; n < 12; ++n)
        EXPECT_EQ (s[static_cast<Key> (scaleNote0 + n)], ((0xAD6 & ~0x2) >> n) & 1 ? 1.0f : 0.0f);

    // The note switches set while custom survive the round trip to scale 0 and back, leaving a
    // one-note mask; toggling that last note is refused, so the mask stays 0x1.
    State single;
    single.set (pitchScale, 5.0f);
    for (int n = 0; n < 12; ++n)
        single.set (static_cast<Key> (scaleNote0 + n), n == 0 ? 1.0f : 0.0f);
    single.set (pitchScale, 0.0f);
    single.set (pitchScale, 5.0f);
    ASSERT_EQ (single.noteMask(), 0x1);
    single.toggleNote (0);
    EXPECT_EQ (single.noteMask(), 0x1);
    EXPECT_EQ (single[pitchScale], 5.0f);

    // Chromatic 0xFFF minus bit 0 gives 0xFFE; note indices outside 0 to 11 leave the State
    // byte-equal to before.
    State chromatic;
    chromatic.set (pitchScale, 4.0f);
    chromatic.toggleNote (0);
    EXPECT_EQ (chromatic.noteMask(), 0xFFE);
    const State before = chromatic;
    chromatic.toggleNote (12);
    chromatic.toggleNote (-1);
    EXPECT_EQ (chromatic, before);
}

TEST (State, FavoritesMapOntoSwitchesAndThirteenWords)
{
    struct Case
    {
        int index;
        Key key;
        int bit; // -1: a plain switch
    };
    // Favourites 0 to 5 have their own switch keys set to 1; from index 6 on they pack 24 to a
    // favoriteBits word, the bit stored as the float 1 << bit, which a float holds exactly up to
    // bit 23. Index 101 maps to word (101 - 6) / 24 = 3, bit 95 % 24 = 23.
    const Case cases[] = {
        { 0, favorite0, -1 },       { 5, favorite5, -1 },       { 6, favoriteBits0, 0 },
        { 29, favoriteBits0, 23 },  { 30, favoriteBits1, 0 },   { 101, favoriteBits3, 23 },
        { 102, favoriteBits4, 0 },  { 150, favoriteBits6, 0 },  { 222, favoriteBits9, 0 },
        { 290, favoriteBits11, 20 },
    };
    for (const auto& c : cases)
    {
        State s;
        EXPECT_FALSE (s.favorite (c.index));
        s.toggleFavorite (c.index);
        EXPECT_TRUE (s.favorite (c.index)) << c.index;
        if (c.bit < 0)
            EXPECT_EQ (s[c.key], 1.0f);
        else
            EXPECT_EQ (s[c.key], static_cast<float> (1u << c.bit)) << c.index;
        EXPECT_TRUE (s.valid());
        s.toggleFavorite (c.index);
        EXPECT_FALSE (s.favorite (c.index));
        // Toggling twice must give back a default State byte for byte, so a toggle touches only
        // its own bit.
        EXPECT_EQ (s, State());
    }

    State s;
    // Indices outside 0 to 290 are ignored, 291 included although its bit would fit in word 11, so
    // favoriteBits12 stays 0.
    for (int i : { -1, 291, 293, 1000 })
    {
        s.toggleFavorite (i);
        EXPECT_FALSE (s.favorite (i)) << i;
    }
    EXPECT_EQ (s, State());
    EXPECT_EQ (s[favoriteBits12], 0.0f);
}

// Sections: membership read from a fixture of the section table.
struct SectionFixture
{
    int value;
    std::string name;
    int count;
    // Inclusive key ranges; a single key n is stored as {n, n}.
    std::vector<std::pair<int, int>> ranges;
};

// Each line holds a section's numeric value, name, member count and a ';'-separated member list;
// std::stoi throws on a non-numeric value or count, and a missing file gives an empty vector,
// which the size check then rejects.
std::vector<SectionFixture> loadSections()
{
    std::ifstream in (std::string (TALVERY_SPEC_FIXTURES) + "/sections.tsv");
    std::vector<SectionFixture> out;
    std::string line;
    while (std::getline (in, line))
    {
        std::stringstream ss (line);
        std::string value, name, count, members;
        std::getline (ss, value, '\t');
        std::getline (ss, name, '\t');
        std::getline (ss, count, '\t');
        std::getline (ss, members, '\t');
        SectionFixture f { std::stoi (value), name, std::stoi (count), {} };
        // "245-247 (a to b); 250 c" -> ranges; `all` has prose instead of ranges.
        std::stringstream ms (members);
        std::string part;
        while (std::getline (ms, part, ';'))
        {
            int a = 0, b = 0;
            // The range form is tried first because " %d" would also match the first number of
            // "245-247" and drop the end; parts matching neither, like the prose of `all`, add
            // nothing.
            if (std::sscanf (part.c_str(), " %d-%d", &a, &b) == 2)
                f.ranges.push_back ({ a, b });
            else if (std::sscanf (part.c_str(), " %d", &a) == 1)
                f.ranges.push_back ({ a, a });
        }
        out.push_back (f);
    }
    return out;
}

TEST (Sections, MembershipMatchesTheTable)
{
    const auto sections = loadSections();
    ASSERT_EQ (sections.size(), 24u);
    // Every key is tested against every section: belongsTo must agree with the fixture's ranges
    // and the number of members must equal the fixture's count, while the `all` row is checked
    // only by its count.
    for (const auto& sec : sections)
    {
        SCOPED_TRACE (sec.name);
        int members = 0;
        for (std::uint64_t k = 0; k < keyCount; ++k)
        {
            const bool in = belongsTo (static_cast<Key> (k), static_cast<Section> (sec.value));
            members += in ? 1 : 0;
            if (sec.name == "all")
                continue;
            bool expected = false;
            for (auto [a, b] : sec.ranges)
                expected = expected || (static_cast<int> (k) >= a && static_cast<int> (k) <= b);
            EXPECT_EQ (in, expected) << k;
        }
        EXPECT_EQ (members, sec.count);
    }
}

TEST (Sections, AllPreferencesAndOutsiders)
{
    int all = 0, preferences = 0, inNoSection = 0;
    // Across all keys, 275 belong to all, 61 are preferences and none of those is in all, 21 keys
    // belong to no section below sectionCount, and section values 24, 25 and 1000 match no key.
    for (std::uint64_t k = 0; k < keyCount; ++k)
    {
        const auto key = static_cast<Key> (k);
        all += belongsTo (key, Section::all) ? 1 : 0;
        preferences += isPreferenceKey (key) ? 1 : 0;
        if (isPreferenceKey (key))
            EXPECT_FALSE (belongsTo (key, Section::all)) << k;
        bool any = false;
        for (std::uint32_t s = 0; s < sectionCount; ++s)
            any = any || belongsTo (key, static_cast<Section> (s));
        inNoSection += any ? 0 : 1;
        for (std::uint32_t s : { 24u, 25u, 1000u })
            EXPECT_FALSE (belongsTo (key, static_cast<Section> (s)));
    }
    EXPECT_EQ (all, 275);
    EXPECT_EQ (preferences, 61);
    EXPECT_EQ (inNoSection, 21);
    EXPECT_FALSE (belongsTo (fxSelected, Section::all));
    EXPECT_TRUE (belongsTo (engineStudioWindow, Section::vector));
    EXPECT_FALSE (belongsTo (engineStudioWindow, Section::settings));
    // A key may belong to several sections at once, as masterFinalMono does.
    for (auto s : { Section::tools, Section::comms, Section::master, Section::all })
        EXPECT_TRUE (belongsTo (masterFinalMono, s));
}

TEST (Sections, ResetRestoresOnlyTheSection)
{
    State s;
    s.set (inputNoiseEnabled, 1.0f);
    s.set (inputNoiseAmount, 20.0f);
    s.set (inputNoiseSensitivity, 3.0f);
    s.set (privateNoiseReady, 1.0f);
    for (int b = 0; b < 32; ++b)
        s.set (static_cast<Key> (privateNoiseBand0 + b), -60.0f);
    s.set (voicePitch, 5.0f);
    s.set (engineLatencyMode, 1.0f);
    s.set (midiChannel, 3.0f);
    s.toggleFavorite (40);

    // reset(Section::all) restores ordinary keys such as voicePitch but keeps the noise profile,
    // favourites, latency mode and MIDI channel.
    State all = s;
    all.reset (Section::all);
    EXPECT_EQ (all[voicePitch], 0.0f);
    EXPECT_EQ (all[static_cast<Key> (privateNoiseBand0 + 5)], -60.0f); // noise profile, favourites, mode, MIDI stay
    EXPECT_EQ (all[privateNoiseReady], 1.0f);
    EXPECT_TRUE (all.favorite (40));
    EXPECT_EQ (all[engineLatencyMode], 1.0f);
    EXPECT_EQ (all[midiChannel], 3.0f);

    // reset(Section::noise) restores the noise controls and the private noise data, whose bands go
    // back to -120, while keys of other sections keep their values.
    s.reset (Section::noise);
    EXPECT_EQ (s[inputNoiseEnabled], spec (inputNoiseEnabled).defaultValue);
    EXPECT_EQ (s[inputNoiseAmount], spec (inputNoiseAmount).defaultValue);
    EXPECT_EQ (s[inputNoiseSensitivity], spec (inputNoiseSensitivity).defaultValue);
    EXPECT_EQ (s[privateNoiseReady], 0.0f);
    for (int b = 0; b < 32; ++b)
        EXPECT_EQ (s[static_cast<Key> (privateNoiseBand0 + b)], -120.0f);
    EXPECT_EQ (s[voicePitch], 5.0f);
    EXPECT_EQ (s[midiChannel], 3.0f);

    // Resetting pitch from a one-note custom scale brings back the default scale, so the State is
    // valid again with mask 0x5AD.
    State scale;
    scale.set (pitchScale, 5.0f);
    for (int n = 0; n < 12; ++n)
        scale.set (static_cast<Key> (scaleNote0 + n), n == 4 ? 1.0f : 0.0f);
    scale.reset (Section::pitch);
    EXPECT_TRUE (scale.valid());
    EXPECT_EQ (scale.noteMask(), 0x5AD);
}

TEST (Sections, PreservePreferencesKeepsTheUsersSetup)
{
    State preset;
    preset.set (midiChannel, 3.0f);
    preset.set (engineLatencyMode, 1.0f);
    preset.set (voicePitch, 7.0f);
    State current;
    current.set (engineLatencyMode, 0.0f);
    current.set (inputNoiseEnabled, 1.0f);
    current.toggleFavorite (3);

    // preservePreferencesFrom copies the preference keys from current: midiChannel and latency
    // mode take current's 0, current's noise switch and favourite 3 come along, and every
    // non-preference key keeps the preset's value.
    State incoming = preset;
    incoming.preservePreferencesFrom (current);
    EXPECT_EQ (incoming[midiChannel], 0.0f);
    EXPECT_EQ (incoming[engineLatencyMode], 0.0f);
    EXPECT_EQ (incoming[inputNoiseEnabled], 1.0f);
    EXPECT_TRUE (incoming.favorite (3));
    EXPECT_EQ (incoming[voicePitch], 7.0f);
    for (std::uint64_t k = 0; k < keyCount; ++k)
        if (! isPreferenceKey (static_cast<Key> (k)))
            EXPECT_EQ (incoming[static_cast<Key> (k)], preset[static_cast<Key> (k)]) << k;
}
} // namespace
