// The voice performance measured as a listener would: where a shifted tone's
// energy sits, the swing of a ring-modulated level, how fast a broken-up
// output follows its held steps, and transparency at amount 0.
#include "effects/VoicePerformance.h"
#include "support/AllocationCounter.h"
#include "ToneMeasures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
using namespace talvery;
using dsp::VoicePerformance;

// Each test repeats at these three rates, so every sample count derived from the rate (ring sizes,
// glide steps, smoothing) is checked where the counts differ.
constexpr double rates[] = { 44100.0, 48000.0, 96000.0 };
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// As the voice engine prepares it.
std::unique_ptr<VoicePerformance> performanceAt (double rate)
{
    // Each ring is sized to 0.12 s plus four spare samples; at 48 kHz that is trunc(5760.0) + 4 =
    // 5764 samples. Sizing comes before reset so reset sees the final buffers.
    auto performance = std::make_unique<VoicePerformance>();
    performance->sampleRate = rate;
    for (auto& line : performance->lines)
        line.resize (static_cast<std::size_t> (std::trunc (0.12 * rate)) + 4);
    performance->reset();
    return performance;
}

struct Controls
{
    bool enabled = true;
    float amount = 100.0f;
    int mode = 0;
    float breakup = 0.0f;
};

// Feeds the same sample to both channels and returns the left output.
std::vector<float> run (VoicePerformance& performance, const Controls& c, const std::vector<float>& input)
{
    std::vector<float> out (input.size());
    for (std::size_t i = 0; i < input.size(); ++i)
    {
        float l = input[i], r = input[i];
        performance.tick (l, r, c.enabled, c.amount, c.mode, c.breakup);
        // Identical inputs must give identical channel outputs, so any left/right difference fails
        // here.
        EXPECT_EQ (l, r);
        out[i] = l;
    }
    return out;
}

// Mode 0 must move a 200 Hz tone to 200 x 2^(16/12), about 503.97 Hz, and mode 1 must move it to
// 50 Hz. The spectral centre is searched between 0.6 and 1.4 times the target and must land within
// 0.5 %.
TEST (VoicePerformance, OverloadRisesSixteenSemitonesAndDiveFallsTwoOctaves)
{
    struct Case
    {
        int mode;
        double hz;
    };
    for (const double rate : rates)
        for (const Case c : { Case { 0, 200.0 * std::exp2 (16.0 / 12.0) }, Case { 1, 50.0 } })
        {
            auto performance = performanceAt (rate);
            const auto input = test::sineWave (rate, 200.0, 0.5, 1.5);
            const auto out = run (*performance, { true, 100.0f, c.mode, 0.0f }, input);
            EXPECT_EQ (performance->amount, 1.0f);
            const auto length = static_cast<std::size_t> (rate);
            // Only the last `rate` samples (one second) are measured, so the amount glide at the
            // start is left out.
            const auto start = input.size() - length;
            EXPECT_NEAR (test::spectralCentre (out, start, length, 0.6 * c.hz, 1.4 * c.hz, rate), c.hz, 0.005 * c.hz)
                << rate << " mode " << c.mode;
            // Nothing is left at the input's pitch.
            EXPECT_LT (test::amplitudeAt (out, start, length, 200.0, rate), 0.005) << rate << " mode " << c.mode;
        }
}

// Mode 2 on a steady 0.5: from the formula below, the low is 0.5 x (0.4 - 0.6) = -0.1 and the high
// is 0.5 x 1.0 = 0.5, and the modulator runs at 19 x 6.5 = 123.5 Hz.
TEST (VoicePerformance, RingBreakSwingsADcLevelBetweenMinusAFifthAndAll)
{
    for (const double rate : rates)
    {
        auto performance = performanceAt (rate);
        const std::vector<float> dc (static_cast<std::size_t> (1.5 * rate), 0.5f);
        auto out = run (*performance, { true, 100.0f, 2, 0.0f }, dc);
        // The first half second is skipped so the amount glide has finished before minima and
        // maxima are taken.
        const auto from = static_cast<std::size_t> (0.5 * rate);
        const auto [low, high] = std::minmax_element (out.begin() + static_cast<std::ptrdiff_t> (from), out.end());
        // 0.5 x (0.4 + 0.6 m), m a sine of 19 x (1.5 + 5) Hz.
        EXPECT_NEAR (*low, -0.1f, 1.0e-4f) << rate;
        EXPECT_NEAR (*high, 0.5f, 1.0e-4f) << rate;
        // Subtracting the swing's midpoint, (-0.1 + 0.5) / 2 = 0.2, makes zero crossings count the
        // modulator's cycles.
        for (auto& y : out)
            y -= 0.2f;
        EXPECT_NEAR (test::crossingHz (out, from, out.size(), rate), 123.5, 0.05) << rate;
    }
}

TEST (VoicePerformance, AmountZeroIsBitExactWhileTheRingsKeepFilling)
{
    for (const double rate : rates)
    {
        auto performance = performanceAt (rate);
        const auto input = test::sineWave (rate, 300.0, 0.4, 0.5);
        // The first run, enabled, fills the rings with signal; the second, disabled, lets the
        // amount glide down to 0.
        run (*performance, { true, 60.0f, 1, 40.0f }, input);
        // Switched off, then faded: the glide lands on exactly 0.
        run (*performance, { false, 60.0f, 1, 40.0f }, input);
        ASSERT_EQ (performance->amount, 0.0f) << rate;
        // Ordinary, NaN, huge, tiny negative and negative samples; the right channel gets the
        // negated value so the two channels differ.
        const float odd[] = { 0.3f, nan, 1.0e6f, -1.0e-30f, -0.2f };
        for (const bool enabled : { false, true })
            for (const float x : odd)
            {
                float l = x, r = -x;
                const double counter = performance->holdCounter;
                // Amount 0 with ring mode and full breakup, both enabled and disabled: the output
                // must still equal the input bit for bit.
                performance->tick (l, r, enabled, 0.0f, 2, 100.0f);
                // NaN never compares equal, so for NaN only its NaN-ness is checked.
                EXPECT_EQ (std::isnan (l), std::isnan (x));
                if (! std::isnan (x))
                {
                    EXPECT_EQ (l, x);
                    EXPECT_EQ (r, -x);
                }
                // The rings keep being written even while the output bypasses them; each must hold
                // dsp::sanitise of its channel's input.
                EXPECT_EQ (performance->lines[0].back (1), dsp::sanitise (x)) << x;
                EXPECT_EQ (performance->lines[1].back (1), dsp::sanitise (-x)) << x;
                // The hold counter falls by one per tick but stops at 0 when it started positive;
                // a counter at or below 0 stays put. For example, 3.5 becomes 2.5, 0.4 becomes 0,
                // and 0 stays 0.
                EXPECT_EQ (performance->holdCounter, std::max (counter - 1.0, counter > 0.0 ? 0.0 : counter));
            }
    }
}

TEST (VoicePerformance, AfterAResetTheFirstOutputIsTheInput)
{
    for (const double rate : rates)
    {
        auto performance = performanceAt (rate);
        run (*performance, { true, 100.0f, 1, 100.0f }, test::sineWave (rate, 300.0, 0.4, 0.3));
        performance->reset();
        float l = 0.5f, r = -0.25f;
        // After reset the amount glides up from 0, so the first output is only slightly processed.
        performance->tick (l, r, true, 100.0f, 1, 100.0f);
        // The amount's first glide step is 1 / (0.01 rate).
        EXPECT_NEAR (l, 0.5f, 0.003f * 0.5f) << rate;
        EXPECT_NEAR (r, -0.25f, 0.003f * 0.25f) << rate;
        // The output must differ from the input, showing the glide has already started on the
        // first tick after reset.
        EXPECT_NE (l, 0.5f) << rate;
    }
}

// At full breakup, held values sit on multiples of 1/16, change only on 16-sample boundaries, and
// the output follows each jump through a one-pole smoother at about 3 kHz.
TEST (VoicePerformance, FullBreakupHoldsSixteenSamplesOnSixteenLevelsAndSmoothsAtThreeKilohertz)
{
    for (const double rate : rates)
        for (const int mode : { 0, 1 })
        {
            auto performance = performanceAt (rate);
            const auto input = test::sineWave (rate, 150.0, 0.6, 1.0);
            const Controls c { true, 100.0f, mode, 100.0f };
            std::size_t changes = 0, previousChange = 0, fastest = 1000, slowest = 0;
            // Starting from the held value before any tick lets the first change be detected.
            float previousHeld = performance->held[0], previousOut = 0.0f;
            for (std::size_t i = 0; i < input.size(); ++i)
            {
                float l = input[i], r = input[i];
                performance->tick (l, r, c.enabled, c.amount, c.mode, c.breakup);
                // From the first hold at the full amount on.
                if (performance->amount != 1.0f || (changes == 0 && performance->held[0] == previousHeld))
                {
                    previousHeld = performance->held[0];
                    previousOut = l;
                    continue;
                }
                const float held = performance->held[0];
                // held x 16 must be a whole number, so held lies on the 1/16 grid.
                ASSERT_EQ (held * 16.0f, std::round (held * 16.0f)) << i;
                if (held != previousHeld)
                {
                    // Changes are spaced by a multiple of 16 rather than exactly 16, because a new
                    // hold can repeat the previous level.
                    if (changes++ > 0)
                        ASSERT_EQ ((i - previousChange) % 16, 0u) << i;
                    previousChange = i;
                    // Samples until the output has closed 63 % of the jump.
                    const float gap = held - previousOut;
                    // Only jumps larger than 0.1 are timed; for smaller ones the signal's own
                    // motion would swamp the 63 % crossing.
                    if (std::abs (gap) > 0.1f)
                    {
                        float y = l;
                        std::size_t n = 1;
                        // Ticks ahead, counting samples until the output has covered 63.2 % of the
                        // jump, stopping at the 16-sample hold length.
                        for (; (y - previousOut) / gap < 0.632f && n < 16; ++n)
                        {
                            float r2 = input[i + n];
                            y = input[i + n];
                            performance->tick (y, r2, c.enabled, c.amount, c.mode, c.breakup);
                        }
                        // Skips the samples already consumed; the loop's ++i adds the last one.
                        i += n - 1;
                        fastest = std::min (fastest, n);
                        slowest = std::max (slowest, n);
                        // The held value cannot move within the 16 samples of a hold.
                        ASSERT_EQ (performance->held[0], held);
                        l = y;
                    }
                }
                previousHeld = performance->held[0];
                previousOut = l;
            }
            EXPECT_GT (changes, 200u) << rate;
            // One pole at 3 kHz closes 63 % in rate / (2 pi 3000) samples: 2.5 at 48 kHz.
            const double expected = rate / (2.0 * std::numbers::pi * 3000.0);
            EXPECT_GE (static_cast<double> (fastest), std::floor (expected)) << rate;
            EXPECT_LE (static_cast<double> (slowest), std::ceil (expected)) << rate;
        }
}

TEST (VoicePerformance, ExtremeInputGivesFiniteOutputAndRecovers)
{
    for (const double rate : rates)
        for (const float breakup : { 0.0f, 60.0f })
        {
            auto performance = performanceAt (rate), twin = performanceAt (rate);
            const auto input = test::sineWave (rate, 220.0, 0.4, 1.0);
            const float inf = std::numeric_limits<float>::infinity();
            const float bad[] = { nan, inf, -inf, 1.0e6f, -1.0e6f };
            // The burst starts at 0.3 s and lasts 500 samples. Checking resumes 0.15 s after it,
            // longer than the 0.12 s rings.
            const auto hit = static_cast<std::size_t> (0.3 * rate), clear = hit + 500 + static_cast<std::size_t> (0.15 * rate);
            for (std::size_t i = 0; i < input.size(); ++i)
            {
                // Inside the burst the five bad values repeat in turn; outside it the input is the
                // clean sine.
                const float x = i >= hit && i < hit + 500 ? bad[(i - hit) % 5] : input[i];
                float l = x, r = x, tl = input[i], tr = input[i];
                performance->tick (l, r, true, 80.0f, 0, breakup);
                twin->tick (tl, tr, true, 80.0f, 0, breakup);
                // Every output must be finite and no larger than 16 in magnitude, even during the
                // burst.
                ASSERT_TRUE (std::isfinite (l) && std::isfinite (r) && std::abs (l) <= 16.0f) << i;
                // Once the rings have forgotten the burst, only the smoothing
                // of the held value still remembers it, and only for a moment.
                if (i > clear)
                {
                    // Without breakup, the output must match the twin that never saw the burst,
                    // bit for bit; with breakup a 1e-5 difference is allowed.
                    if (breakup == 0.0f)
                        ASSERT_EQ (l, tl) << rate << " at " << i;
                    else
                        ASSERT_NEAR (l, tl, 1.0e-5f) << rate << " at " << i;
                }
            }
        }
}

TEST (VoicePerformance, TickAndResetAllocateNothing)
{
    auto performance = performanceAt (48000.0);
    const auto input = test::sineWave (48000.0, 200.0, 0.5, 0.2);
    test::AllocationScope scope;
    // Mode -1 is run with enabled false (mode >= 0 is the enable flag), so the disabled path is
    // covered too.
    for (const int mode : { 0, 1, 2, -1 })
        for (const float x : input)
        {
            float l = x, r = x;
            performance->tick (l, r, mode >= 0, 70.0f, mode, 50.0f);
        }
    performance->reset();
    EXPECT_EQ (scope.allocations(), 0u);
    EXPECT_EQ (scope.deallocations(), 0u);
}
} // namespace
