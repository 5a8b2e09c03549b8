#include "engine/DelayLine.h"
#include "engine/DetectionFollowers.h"
#include "engine/FloatLanes.h"
#include "engine/Noise.h"
#include "engine/SampleGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace
{
using namespace talvery;

TEST (Noise, SeedGivesTheKnownSequenceAndBareWordsMatchTheRecord)
{
    dsp::Noise noise;
    EXPECT_EQ (noise.state, 0x7619ac41u);
    EXPECT_NEAR (noise.draw(), -0.61217928f, 1.0e-7f);
    EXPECT_NEAR (noise.draw(), 0.90716016f, 1.0e-7f);
    EXPECT_NEAR (noise.draw(), 0.02799225f, 1.0e-7f);

    // A module that keeps the bare word in its layout draws the same values,
    // and a generator seeded later catches up with one built with that seed.
    std::uint32_t word = dsp::Noise::defaultSeed;
    dsp::Noise reseeded (0x12345678u);
    reseeded.seed (dsp::Noise::defaultSeed);
    dsp::Noise fresh;
    float lowest = 1.0f, highest = -1.0f;
    for (int i = 0; i < 100000; ++i)
    {
        const float a = fresh.draw();
        ASSERT_EQ (std::bit_cast<std::uint32_t> (a), std::bit_cast<std::uint32_t> (dsp::Noise::draw (word))) << i;
        ASSERT_EQ (std::bit_cast<std::uint32_t> (a), std::bit_cast<std::uint32_t> (reseeded.draw())) << i;
        lowest = std::min (lowest, a);
        highest = std::max (highest, a);
    }
    EXPECT_GE (lowest, -1.0f);
    EXPECT_LT (highest, 1.0f);
    EXPECT_LT (lowest, -0.999f);
    EXPECT_GT (highest, 0.999f);

    // The raw step is the xorshift32 of shifts 13, 17 and 5.
    std::uint32_t s = 1u;
    EXPECT_EQ (dsp::Noise::step (s), 270369u);
}

TEST (Noise, JumpLandsWhereSteppingDoes)
{
    // Counts across the nibble tables, on seeds with bits in every nibble.
    for (const std::uint32_t count : { 0u, 1u, 2u, 17u, 64u, 65u, 1000u })
    {
        const dsp::NoiseJump jump (count);
        for (const std::uint32_t seed : { dsp::Noise::defaultSeed, 1u, 0x80000000u, 0xdeadbeefu, 0x0f0f0f0fu, 0xffffffffu })
        {
            std::uint32_t stepped = seed;
            for (std::uint32_t i = 0; i < count; ++i)
                dsp::Noise::step (stepped);
            EXPECT_EQ (jump (seed), stepped) << count << " " << seed;
        }
    }
}

TEST (SampleGuard, ClampedSampleRuleAndItsBranchFreeTwinAgree)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float in, out;
    };
    const Case cases[] = {
        { nan, 0.0f },       { inf, 0.0f },        { -inf, 0.0f },    { 1.0e-21f, 0.0f }, { -1.0e-21f, 0.0f },
        { 1.0e-20f, 1.0e-20f }, { 20.0f, 16.0f },  { -20.0f, -16.0f }, { 16.0f, 16.0f },   { 0.5f, 0.5f },
        { -3.25f, -3.25f },  { std::numeric_limits<float>::max(), 16.0f }, { std::numeric_limits<float>::denorm_min(), 0.0f },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (dsp::sanitise (c.in), c.out) << c.in;
        EXPECT_EQ (std::bit_cast<std::uint32_t> (dsp::guardSample (c.in)), std::bit_cast<std::uint32_t> (dsp::sanitise (c.in))) << c.in;
    }
    // The filters guard their double-precision stages by the same rule.
    for (const double x : { static_cast<double> (nan), static_cast<double> (inf), 1.0e-21, -1.0e-300 })
        EXPECT_EQ (dsp::sanitise (x), 0.0) << x;
    EXPECT_EQ (dsp::sanitise (20.0), 16.0);
    EXPECT_EQ (dsp::sanitise (-1.0e9), -16.0);
    EXPECT_EQ (dsp::sanitise (0.125), 0.125);
}

// The four-lane guard against the scalar one, bit for bit, for every value in
// every lane beside every other.
TEST (SampleGuard, FourLaneGuardMatchesTheSampleGuard)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] { 0.25f, -3.0f, 16.0f, 16.5f, -16.0f, -1.0e10f, 1.0e-20f, -1.0e-20f, 9.9e-21f, -1.0e-30f,
                           1.0e-40f, 0.0f, -0.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::max(), -std::numeric_limits<float>::max() };
    for (const float a : values)
        for (const float b : values)
        {
            const dsp::FourLanes g = dsp::guardedLanes (dsp::FourLanes { a, b, b, a });
            for (int lane = 0; lane < 4; ++lane)
            {
                const float in = lane == 0 || lane == 3 ? a : b;
                EXPECT_TRUE (dsp::bitEqual (g[lane], dsp::guardSample (in))) << in << " in lane " << lane;
            }
        }
}

// The detection followers stepped as lanes against the followers one after
// another, as a sample-by-sample engine steps them: the detection, every
// follower after every sample and the state carried from run to run, over
// runs of every tail length, sides that cancel (the left or the right then
// detected), values at the squares' 1e-10 and the flush's 1e-20 thresholds.
TEST (DetectionFollowers, LanesMatchTheFollowersOneAfterAnotherBitForBit)
{
    struct Model
    {
        std::array<float, 4> state;
        float step;
        int* sidesTaken;
        void run (const float* l, const float* r, std::size_t n, float* detection, float* followers)
        {
            auto square = [] (float x) { return std::abs (x) < 1.0e-10f ? 0.0f : x * x; };
            auto& [left, right, mid, envelope] = state;
            for (std::size_t k = 0; k < n; ++k)
            {
                left = dsp::flushTiny (left + (square (l[k]) - left) * step);
                right = dsp::flushTiny (right + (square (r[k]) - right) * step);
                const float m = (l[k] + r[k]) * 0.5f;
                mid = dsp::flushTiny (mid + (square (m) - mid) * step);
                float d = m;
                if (mid < 0.1f * std::max (left, right))
                {
                    d = left >= 0.1f * right ? l[k] : r[k];
                    ++sidesTaken[left >= 0.1f * right ? 0 : 1];
                }
                detection[k] = d;
                envelope = dsp::flushTiny (envelope + (std::abs (d) - envelope) * step);
                std::copy (state.begin(), state.end(), followers + 4 * k);
            }
        }
    };

    // Left and right for sample k of a signal.
    using Signal = std::array<float, 2> (*) (std::size_t);
    struct Case
    {
        const char* name;
        Signal signal;
        std::array<float, 4> start;
        float step;
    };
    const Case cases[] {
        { "voice", [] (std::size_t k) { const float v = 0.3f * std::sin (0.05f * static_cast<float> (k));
                                         return std::array { v, 0.8f * v + 0.01f }; },
          { 0.0f, 0.0f, 0.0f, 0.0f }, 0.02f },
        // The mid cancels against a right side that was loud before: the right is detected, then the left.
        { "sides cancel", [] (std::size_t k) { const float v = 0.5f * std::sin (0.3f * static_cast<float> (k) + 0.1f);
                                                return std::array { -v, v }; },
          { 0.0f, 0.25f, 0.0f, 0.1f }, 0.01f },
        // Sides that cancel by turns with a plain mono voice.
        { "cancel by turns", [] (std::size_t k) { const float v = 0.4f * std::sin (0.2f * static_cast<float> (k));
                                                   return std::array { (k / 23) % 2 == 0 ? -v : v, v }; },
          { 0.0f, 0.0f, 0.0f, 0.0f }, 0.3f },
        { "square threshold", [] (std::size_t k) {
              const float t[] { 1.0e-10f, -1.0e-10f, 9.9e-11f, 1.01e-10f, 0.0f, -0.0f, 2.0e-10f };
              return std::array { t[k % 7], t[(k + 3) % 7] }; },
          { 3.0e-20f, 1.0e-19f, 2.5e-20f, 1.2e-20f }, 0.5f },
        // Followers decaying through the flush from silence, the envelope among them.
        { "flush", [] (std::size_t k) { return std::array { k % 50 == 0 ? 1.0e-5f : 0.0f, 0.0f }; },
          { 1.0e-17f, 1.0e-18f, 5.0e-18f, 1.0e-16f }, 0.25f },
        { "full step", [] (std::size_t k) { return std::array { static_cast<float> (k % 5) - 2.0f, 16.0f - static_cast<float> (k % 9) }; },
          { 1.0f, 2.0f, 3.0f, 4.0f }, 1.0f },
    };
    const std::size_t runs[] { 1, 3, 4, 5, 7, 8, 31, 32, 2, 32, 6, 32 };
    int sidesTaken[2] {};
    for (const auto& c : cases)
    {
        Model model { c.start, c.step, sidesTaken };
        std::array<float, 4> state = c.start;
        std::size_t at = 0;
        for (int pass = 0; pass < 4; ++pass)
            for (const std::size_t n : runs)
            {
                std::array<float, 32> l {}, r {}, detection {}, expectedDetection {};
                std::array<float, 5 * 32> follow {};
                std::array<float, 4 * 32> expectedFollowers {};
                for (std::size_t k = 0; k < n; ++k)
                {
                    const auto lr = c.signal (at + k);
                    l[k] = lr[0];
                    r[k] = lr[1];
                }
                dsp::followDetection (l.data(), r.data(), n, c.step, state.data(), detection.data(), follow.data());
                model.run (l.data(), r.data(), n, expectedDetection.data(), expectedFollowers.data());
                for (std::size_t k = 0; k < n; ++k)
                {
                    EXPECT_TRUE (dsp::bitEqual (detection[k], expectedDetection[k])) << c.name << " at " << at + k;
                    for (std::size_t lane = 0; lane < 4; ++lane)
                        EXPECT_TRUE (dsp::bitEqual (follow[4 * k + lane], expectedFollowers[4 * k + lane]))
                            << c.name << " follower " << lane << " at " << at + k;
                }
                for (std::size_t lane = 0; lane < 4; ++lane)
                    ASSERT_TRUE (dsp::bitEqual (state[lane], model.state[lane])) << c.name << " state " << lane << " after " << at + n;
                at += n;
            }
    }
    EXPECT_GT (sidesTaken[0], 0) << "no case detects the left side";
    EXPECT_GT (sidesTaken[1], 0) << "no case detects the right side";
}

// A run stored at once leaves the ring and its write index as that many
// single writes do: across the wrap, from an index set out of range, and
// with samples the guard must change.
TEST (DelayLine, RunWritesMatchSingleWrites)
{
    std::vector<float> samples (150);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float> (i % 7) * 3.1f - 9.0f;
    samples[3] = std::numeric_limits<float>::quiet_NaN();
    samples[9] = std::numeric_limits<float>::infinity();
    samples[10] = 1.0e-30f;
    samples[11] = -0.0f;
    for (const std::size_t length : { 1u, 4u, 7u, 64u })
        for (const std::uint64_t start : { 0ull, 3ull, 63ull, 70ull })
            for (const std::size_t count : { 0u, 1u, 5u, 13u, 150u })
            {
                dsp::DelayLine single, run;
                single.resize (length);
                run.resize (length);
                single.writeIndex = run.writeIndex = start;
                for (std::size_t i = 0; i < count; ++i)
                    single.write (samples[i]);
                run.writeAll (samples.data(), count);
                EXPECT_EQ (run.writeIndex, single.writeIndex) << length << " from " << start << ", " << count;
                for (std::size_t i = 0; i < length; ++i)
                    EXPECT_TRUE (dsp::bitEqual (run.ring[i], single.ring[i])) << length << " from " << start << ", " << count << " at " << i;
            }
}
} // namespace
