/*
 * Exercises dsp::Character one sample at a time, alone through tick and as a stereo pair through
 * tickPair with a shared link flag that the pair clears once its two inputs differ in bits. The
 * tests check bit-exact agreement with independent instances, clamping of the type index, and the
 * one-pole crossfades of the type weights and detailAmount. They also check the tanh fallback of
 * the anti-aliased shaper, exact silence, reset matching prepare without allocation, and recovery
 * from NaN and infinite input. The last test drives a whole VocalEngine and checks that its reset
 * clears every character instance and relinks every pair.
 */
#include "effects/Character.h"
#include "engine/Noise.h"
#include "engine/VocalEngine.h"
#include "support/AllocationCounter.h"
#include "support/SignalChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
using namespace talvery;
using dsp::Character;

using talvery::test::rates;

using talvery::test::sameBits;

// A voice-like test signal: two partials with a little noise.
std::vector<float> voice (std::size_t n, double rate, std::uint32_t seed = 0x1234567u, float scale = 0.4f)
{
    // Seeding the noise makes each call with the same arguments return the same samples, so two
    // instances fed from it can be compared bit for bit.
    dsp::Noise noise (seed);
    std::vector<float> x (n);
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double> (i) / rate;
        // Partials at 170 Hz and 1210 Hz with weights 0.7 and 0.25 plus 5% noise, all scaled, so
        // the default scale 0.4 peaks near 0.4.
        x[i] = scale * static_cast<float> (0.7 * std::sin (2.0 * std::numbers::pi * 170.0 * t)
                                           + 0.25 * std::sin (2.0 * std::numbers::pi * 1210.0 * t))
               + 0.05f * scale * noise.draw();
    }
    return x;
}

// Rounds rather than truncates, so 48000 Hz times 0.06 s gives exactly 2880 samples.
std::size_t samples (double rate, double seconds)
{
    return static_cast<std::size_t> (std::llround (rate * seconds));
}

// One shared set of knob values, so the paired and the independent instances get identical
// arguments.
struct Settings
{
    float drive = 0.4f;
    float texture = 0.5f;
    float depth = 0.6f;
};

// ---------------------------------------------------------------------------

// A linked pair on mono material equals two independent instances bit for
// bit; the first differing sample unlinks it for good, after which each side
// still matches its own independent instance.
TEST (Character, LinkedPairMatchesIndependentInstances)
{
    for (const double rate : rates)
        for (int type = 0; type < Character::typeCount; ++type)
            for (const bool detail : { false, true })
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, type " << type << ", detail " << detail);
                // The pair runs through tickPair while left and right run the same samples
                // separately through tick; they must agree at every sample.
                std::array<Character, 2> pair;
                Character left, right;
                for (auto* c : { &pair[0], &pair[1], &left, &right })
                    c->prepare (rate);
                bool link = true;
                const Settings s;
                const auto x = voice (samples (rate, 0.06), rate);
                // The one differing sample sits in the middle, so the test covers both a linked
                // stretch and an unlinked stretch.
                const std::size_t split = x.size() / 2;
                bool identical = true;
                for (std::size_t i = 0; i < x.size(); ++i)
                {
                    // Identical channels, then one differing sample, then identical again.
                    const float l = x[i];
                    // Halving only the right input at the split makes the two channels differ in
                    // bits for exactly one sample.
                    const float r = i == split ? x[i] * 0.5f : x[i];
                    const auto out = Character::tickPair (pair, link, { l, r }, type, s.drive, s.texture, s.depth, detail);
                    const float expectLeft = left.tick (l, type, s.drive, s.texture, s.depth, detail);
                    const float expectRight = right.tick (r, type, s.drive, s.texture, s.depth, detail);
                    // A running flag reports one failure for the whole run instead of one per
                    // sample.
                    identical = identical && sameBits (out.first, expectLeft) && sameBits (out.second, expectRight);
                    // The link holds before the split and is false from the split on, even though
                    // the inputs are identical again afterwards.
                    EXPECT_EQ (link, i < split) << i;
                }
                EXPECT_TRUE (identical);
            }
}

// 0.0 and -0.0 compare equal as floats but differ in bits, and NaN never equals itself but has the
// same bits on both sides, so these two cases tell bit comparison apart from value comparison.
TEST (Character, LinkComparesBitsNotValues)
{
    std::array<Character, 2> pair;
    for (auto& c : pair)
        c.prepare (48000.0);
    bool link = true;
    Character::tickPair (pair, link, { 0.0f, 0.0f }, 0, 0.4f, 0.5f, 0.6f, true);
    EXPECT_TRUE (link);
    Character::tickPair (pair, link, { 0.0f, -0.0f }, 0, 0.4f, 0.5f, 0.6f, true);
    EXPECT_FALSE (link);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    link = true;
    Character::tickPair (pair, link, { nan, nan }, 0, 0.4f, 0.5f, 0.6f, true);
    EXPECT_TRUE (link) << "the same NaN bits still link";
}

// A type below 0 runs as type 0, above 7 as type 7.
TEST (Character, OutOfRangeTypesSelectTheEnds)
{
    for (const double rate : rates)
    {
        const auto x = voice (samples (rate, 0.05), rate);
        // Each pair gives an out-of-range type and the end type it must behave like, both below
        // and above the valid range.
        for (const auto& [given, used] : { std::pair { -1, 0 }, std::pair { -40, 0 }, std::pair { 9, 7 }, std::pair { 8, 7 } })
        {
            Character a, b;
            a.prepare (rate);
            b.prepare (rate);
            bool same = true;
            for (const float v : x)
                same = same && sameBits (a.tick (v, given, 0.3f, 0.4f, 0.5f, true), b.tick (v, used, 0.3f, 0.4f, 0.5f, true));
            EXPECT_TRUE (same) << rate << " Hz, type " << given;
        }
    }
}

// Android (3) to Growl (6): the weights cross with a 10 ms time constant,
// both types sound halfway through, and the output differs from staying on 3.
TEST (Character, TypeChangeCrossfadesOverTenMilliseconds)
{
    for (const double rate : rates)
    {
        SCOPED_TRACE (rate);
        Character a, b;
        a.prepare (rate);
        b.prepare (rate);
        const auto x = voice (samples (rate, 0.3), rate);
        // Running 0.2 s on one type lets the weight settle exactly at 1, which the next assertion
        // requires before the switch.
        const auto settle = samples (rate, 0.2);
        for (std::size_t i = 0; i < settle; ++i)
        {
            a.tick (x[i], 3, 0.4f, 0.5f, 0.6f, false);
            b.tick (x[i], 3, 0.4f, 0.5f, 0.6f, false);
        }
        ASSERT_EQ (a.weights[3], 1.0f);
        // At 48 kHz half is 240 samples and full is 480, half a time constant and one whole time
        // constant.
        const auto half = samples (rate, 0.005), full = samples (rate, 0.01);
        double difference = 0.0;
        for (std::size_t n = 1; n <= full; ++n)
        {
            const float ya = a.tick (x[settle + n], 6, 0.4f, 0.5f, 0.6f, false);
            const float yb = b.tick (x[settle + n], 3, 0.4f, 0.5f, 0.6f, false);
            if (n <= half)
                difference += std::abs (ya - yb);
            if (n == half)
            {
                // After half a time constant a one-pole fade leaves exp(-0.5), about 0.607, on the
                // old type and about 0.393 on the new one.
                EXPECT_NEAR (a.weights[3], std::exp (-0.5), 0.01);
                EXPECT_NEAR (a.weights[6], 1.0 - std::exp (-0.5), 0.01);
            }
        }
        // After one full time constant the old weight is exp(-1), about 0.368.
        EXPECT_NEAR (a.weights[3], std::exp (-1.0), 0.01);
        EXPECT_NEAR (a.weights[6], 1.0 - std::exp (-1.0), 0.01);
        // The mean absolute difference from the instance that stayed on type 3, over the first 5
        // ms, shows that the growl is already heard.
        EXPECT_GT (difference / static_cast<double> (half), 0.003) << "growl audible within 5 ms";
        // Types that were never selected stay at essentially zero weight through the switch.
        for (int i : { 0, 1, 2, 4, 5, 7 })
            EXPECT_LT (a.weights[static_cast<std::size_t> (i)], 1.0e-8f);
    }
}

// Drive 0 is c = 1: the shaper still runs, a plain tanh of the argument.
// Growl with depth 0 shapes the input itself.
TEST (Character, ZeroDriveStillShapes)
{
    for (const double rate : rates)
    {
        Character c;
        c.prepare (rate);
        // 0.3 s of silence on type 6 brings its weight to exactly 1, so only that type contributes
        // afterwards.
        for (std::size_t i = 0; i < samples (rate, 0.3); ++i)
            c.tick (0.0f, 6, 0.0f, 0.0f, 0.0f, false);
        ASSERT_EQ (c.weights[6], 1.0f);
        for (const float v : { 0.8f, -1.5f, 0.05f, 3.0f })
            EXPECT_NEAR (c.tick (v, 6, 0.0f, 0.0f, 0.0f, false), std::tanh (v), 1.0e-6) << rate << " Hz, " << v;
    }
}

// Detail switched on mid-stream moves from the plain to the anti-aliased
// shaper over about 10 ms, not at once.
TEST (Character, DetailCrossfadesOverTenMilliseconds)
{
    for (const double rate : rates)
    {
        SCOPED_TRACE (rate);
        Character on, off;
        on.prepare (rate);
        off.prepare (rate);
        // A different seed and scale 1.2 drive the shaper hard enough that the plain and
        // anti-aliased shapers differ clearly.
        const auto x = voice (samples (rate, 0.2), rate, 99u, 1.2f);
        const auto start = samples (rate, 0.1);
        for (std::size_t i = 0; i < start; ++i)
        {
            on.tick (x[i], 0, 0.9f, 0.3f, 0.5f, false);
            off.tick (x[i], 0, 0.9f, 0.3f, 0.5f, false);
        }
        // At 48 kHz early is 24 samples and tau is 480.
        const auto early = samples (rate, 0.0005), tau = samples (rate, 0.01);
        double earlyDifference = 0.0, laterDifference = 0.0;
        // The run lasts three time constants, so differences in the first 0.5 ms can be compared
        // with differences after two time constants.
        for (std::size_t n = 1; n <= 3 * tau; ++n)
        {
            const float a = on.tick (x[start + n], 0, 0.9f, 0.3f, 0.5f, true);
            const float b = off.tick (x[start + n], 0, 0.9f, 0.3f, 0.5f, false);
            if (n <= early)
                earlyDifference = std::max (earlyDifference, static_cast<double> (std::abs (a - b)));
            else if (n > 2 * tau)
                laterDifference = std::max (laterDifference, static_cast<double> (std::abs (a - b)));
            if (n == tau)
                EXPECT_NEAR (on.detailAmount, 1.0 - std::exp (-1.0), 0.01);
        }
        // The late difference must exceed four times the early one, which shows that detail fades
        // in and does not switch at once.
        EXPECT_LT (earlyDifference * 4.0, laterDifference);
        for (std::size_t i = 0; i < samples (rate, 0.2); ++i)
            on.tick (0.1f, 0, 0.9f, 0.3f, 0.5f, true);
        // After another 0.2 s the fade has reached exactly 1.
        EXPECT_EQ (on.detailAmount, 1.0f);
    }
}

// Dark Mask on a constant input settles at tanh (c x) / sqrt (c): the
// anti-aliased shaper must fall back to tanh when its argument stands still
// (the difference quotient would be 0/0).
TEST (Character, ConstantInputSettlesThroughTheFallback)
{
    for (const double rate : rates)
        for (const float drive : { 0.0f, 0.5f, 1.0f })
            for (const float x : { 0.2f, -0.05f })
            {
                Character c;
                c.prepare (rate);
                float y = 0.0f;
                // 0.6 s of constant input lets every filter settle, so the shaper sees an argument
                // that no longer changes.
                for (std::size_t i = 0; i < samples (rate, 0.6); ++i)
                    y = c.tick (x, 1, drive, 0.4f, 0.3f, true);
                // For drive 0.5, k = 5, so input 0.2 settles at tanh(1)/sqrt(5) ≈ 0.3406.
                const double k = 1.0 + 8.0 * drive;
                EXPECT_NEAR (y, std::tanh (k * x) / std::sqrt (k), 1.0e-6) << rate << " Hz, drive " << drive << ", x " << x;
            }
}

// Silence gives exactly 0 for every type, from a prepared instance and from
// one reset after loud noise (the envelope noise of types 2 and 5 included).
TEST (Character, SilenceGivesExactZero)
{
    for (const double rate : rates)
        for (int type = 0; type < Character::typeCount; ++type)
            for (const bool detail : { false, true })
            {
                Character fresh, used;
                fresh.prepare (rate);
                used.prepare (rate);
                // The instance is driven loudly on another type with detail flipped, so reset must
                // also clear state that the tested path did not use.
                for (const float v : voice (samples (rate, 0.05), rate, 7u, 3.0f))
                    used.tick (v, (type + 3) % 8, 1.0f, 1.0f, 1.0f, ! detail);
                used.reset();
                bool silent = true;
                for (std::size_t i = 0; i < samples (rate, 0.1); ++i)
                {
                    // The exact comparison with 0.0f also accepts -0.0f.
                    silent = silent && fresh.tick (0.0f, type, 0.7f, 0.8f, 0.9f, detail) == 0.0f;
                    silent = silent && used.tick (0.0f, type, 0.7f, 0.8f, 0.9f, detail) == 0.0f;
                }
                EXPECT_TRUE (silent) << rate << " Hz, type " << type << ", detail " << detail;
            }
}

// Reset returns to the prepared state without allocating: a reset instance
// runs bit for bit like a freshly prepared one.
TEST (Character, ResetSoundsLikePrepared)
{
    for (const double rate : rates)
    {
        Character fresh, used;
        fresh.prepare (rate);
        used.prepare (rate);
        const auto x = voice (samples (rate, 0.05), rate);
        for (const float v : x)
            used.tick (v * 2.0f, 4, 0.5f, 0.5f, 0.5f, true);
        {
            // The scope counts heap allocations made inside this block only.
            test::AllocationScope scope;
            used.reset();
            EXPECT_EQ (scope.allocations(), 0u);
        }
        // Reset keeps the grain ring at its prepared size.
        EXPECT_EQ (used.grainRing.size(), fresh.grainRing.size());
        bool same = true;
        // Running several types in turn compares more of the internal paths after reset.
        for (int type : { 4, 2, 0 })
            for (const float v : x)
                same = same && sameBits (used.tick (v, type, 0.5f, 0.5f, 0.5f, true), fresh.tick (v, type, 0.5f, 0.5f, 0.5f, true));
        EXPECT_TRUE (same) << rate;
    }
}

// NaN, infinities and huge values give finite output, and every type
// recovers to its normal level afterwards: the input guard keeps them out of
// the filters and the envelope.
TEST (Character, ExtremeInputStaysFiniteAndRecovers)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const double rate : rates)
        for (int type = 0; type < Character::typeCount; ++type)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, type " << type);
            // The reference pair never sees bad input and gives the normal level to compare
            // against.
            std::array<Character, 2> pair, reference;
            for (auto* p : { &pair, &reference })
                for (auto& c : *p)
                    c.prepare (rate);
            bool link = true, referenceLink = true;
            const auto x = voice (samples (rate, 0.4), rate);
            bool finite = true;
            for (const float bad : { nan, inf, -inf, 1.0e6f, -1.0e6f })
                for (int i = 0; i < 64; ++i)
                {
                    // The right input alternates between the bad value and 0.1, so the pair also
                    // unlinks while under extreme input.
                    const auto out = Character::tickPair (pair, link, { bad, i % 2 == 0 ? bad : 0.1f }, type, 0.6f, 0.5f,
                                                          0.5f, true);
                    finite = finite && std::isfinite (out.first) && std::isfinite (out.second);
                }
            EXPECT_TRUE (finite);
            double level = 0.0, referenceLevel = 0.0;
            // The first 0.2 s after the bad input are left out of the level, so only the recovered
            // output is measured.
            const auto settle = samples (rate, 0.2);
            for (std::size_t i = 0; i < x.size(); ++i)
            {
                const auto out = Character::tickPair (pair, link, { x[i], x[i] }, type, 0.6f, 0.5f, 0.5f, true);
                const auto ref = Character::tickPair (reference, referenceLink, { x[i], x[i] }, type, 0.6f, 0.5f, 0.5f, true);
                finite = finite && std::isfinite (out.first) && std::isfinite (out.second);
                if (i >= settle)
                {
                    level += static_cast<double> (out.first) * out.first + static_cast<double> (out.second) * out.second;
                    // The reference is fed mono input, so its first channel counts twice to stand
                    // for both channels.
                    referenceLevel += 2.0 * static_cast<double> (ref.first) * ref.first;
                }
            }
            EXPECT_TRUE (finite);
            ASSERT_GT (referenceLevel, 0.0);
            // The recovered RMS must be within 35% of the reference RMS.
            EXPECT_NEAR (std::sqrt (level / referenceLevel), 1.0, 0.35);
        }
}

TEST (Character, TickAndTickPairAllocateNothing)
{
    std::array<Character, 2> pair;
    for (auto& c : pair)
        c.prepare (48000.0);
    bool link = true;
    // 4800 samples is 0.1 s at 48 kHz.
    const auto x = voice (4800, 48000.0);
    test::AllocationScope scope;
    for (int type = 0; type < Character::typeCount; ++type)
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            // The right channel is inverted from sample 2401 on, which unlinks the pair mid-run;
            // detail alternates with the type.
            Character::tickPair (pair, link, { x[i], i > 2400 ? -x[i] : x[i] }, type, 0.5f, 0.5f, 0.5f, type % 2 == 0);
            // pair[0] is also driven alone on the mirrored type, so tick is counted along with
            // tickPair.
            pair[0].tick (x[i], 7 - type, 0.5f, 0.5f, 0.5f, true);
        }
    EXPECT_EQ (scope.allocations(), 0u);
}

// The engine's reset clears all ten instances and links the five pairs:
// afterwards every pair runs as if freshly prepared.
TEST (Character, EngineResetClearsThePairs)
{
    // Character is enabled at full blend on type 4, so the engine runs its character instances.
    ui::State state;
    state.set (ui::engineLatencyMode, 1.0f);
    state.set (ui::characterEnabled, 1.0f);
    state.set (ui::characterBlend, 100.0f);
    state.set (ui::characterType, 4.0f);
    auto engine = std::make_unique<dsp::VocalEngine>();
    // The empty third argument is passed as given; prepare must report success before ticking.
    ASSERT_TRUE (engine->prepare (48000.0, state, {}));
    const auto x = voice (4800, 48000.0);
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        // The right channel is an inverted, halved copy of the left, so the stereo input differs
        // in bits and unlinks the lead pair.
        float l = x[i], r = -0.5f * x[i];
        engine->tick (l, r, 0.0f, false, false);
    }
    EXPECT_FALSE (engine->characterMirror[0]) << "stereo input unlinks the lead pair";
    // A nonzero envelope before reset shows that reset has state to clear.
    EXPECT_NE (engine->characters[0][0].envelope, 0.0f);
    engine->reset();
    // Every mirror flag and every instance of every pair must be back in its prepared state.
    for (std::size_t m = 0; m < engine->characters.size(); ++m)
    {
        EXPECT_TRUE (engine->characterMirror[m]);
        for (const auto& c : engine->characters[m])
        {
            EXPECT_EQ (c.envelope, 0.0f);
            EXPECT_EQ (c.ringPhase, 0.0);
            // The noise state returns to its seed, so random output after reset repeats from the
            // start.
            EXPECT_EQ (c.noise, Character::noiseSeed);
            // After reset the whole weight sits on type 0.
            EXPECT_EQ (c.weights[0], 1.0f);
            EXPECT_TRUE (std::all_of (c.grainRing.ring.begin(), c.grainRing.ring.end(), [] (float v) { return v == 0.0f; }));
            for (const auto& section : c.sections)
                EXPECT_TRUE (section.z1 == 0.0 && section.z2 == 0.0);
        }
    }
}
} // namespace
