#include "engine/Biquad.h"
#include "engine/ConsonantProtector.h"
#include "engine/InputCleanup.h"
#include "engine/PeakGuard.h"
#include "engine/RmsMatcher.h"
#include "engine/SampleGuard.h"

#include "core/State.h"
#include "support/AllocationCounter.h"
#include "support/SignalChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace talvery::dsp;

namespace
{
float db(float linear) { return 20.0f * std::log10(linear); }

float sineAt(double f, std::size_t i, double rate, float amplitude)
{
    return amplitude * static_cast<float>(std::sin(2.0 * M_PI * f * static_cast<double>(i) / rate));
}

using talvery::test::sameBits;
} // namespace

// ---------------------------------------------------------------- PeakGuard

TEST(PeakGuard, LookAheadIsThreeMillisecondsWhenEnabled)
{
    const struct
    {
        double rate;
        int lookAhead;
    } cases[] = {{48000, 144}, {44100, 133}, {96000, 288}, {8000, 24}, {11025, 34}};
    for (const auto& c : cases)
    {
        PeakGuard on, off;
        on.prepare(c.rate, true);
        off.prepare(c.rate, false);
        EXPECT_EQ(on.lookAhead(), c.lookAhead) << c.rate;
        EXPECT_EQ(off.lookAhead(), 0);
    }
}

TEST(PeakGuard, OffPassesBitExactWithoutLatency)
{
    PeakGuard g;
    g.prepare(48000.0, false);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-4.0f, 4.0f);
    for (int i = 0; i < 5000; ++i)
    {
        const float l = dist(rng), r = dist(rng);
        float ol = l, orr = r;
        g.tick(ol, orr, -6.0f);
        ASSERT_TRUE(sameBits(ol, l) && sameBits(orr, r)) << i;
    }
}

TEST(PeakGuard, OutputNeverExceedsTheCeilingOnRandomBursts)
{
    const double rate = 48000.0;
    for (float ceilingDb : {-0.1f, -1.0f, -6.0f, -12.0f})
    {
        PeakGuard g;
        g.prepare(rate, true);
        const int l = g.lookAhead();
        const float ceiling = std::pow(10.0f, ceilingDb * 0.05f);
        const float allowed = std::nextafter(ceiling, 2.0f); // one float ulp
        std::mt19937 rng(static_cast<unsigned>(-ceilingDb * 10));
        std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
        std::uniform_int_distribution<int> burstLength(1, 600);
        std::vector<float> inL, inR;
        float worst = 0.0f;
        std::size_t i = 0;
        for (int burst = 0; burst < 200; ++burst)
        {
            // Bursts of random level up to +18 dB, single spikes and quiet gaps.
            const float level = std::pow(10.0f, uni(rng) * 0.9f + 0.0f);
            const int length = burstLength(rng);
            for (int k = 0; k < length; ++k, ++i)
            {
                float a = uni(rng) * level, b = uni(rng) * level * 0.5f;
                if (k % 97 == 13)
                    a = (a > 0 ? 1.0f : -1.0f) * 8.0f * level; // isolated spike
                inL.push_back(a);
                inR.push_back(b);
                float x = a, y = b;
                g.tick(x, y, ceilingDb);
                worst = std::max({worst, std::fabs(x), std::fabs(y)});
                // Gain 1 passes the sample delayed by the look-ahead; in any
                // case the output is a scaled copy of the delayed input.
                if (i >= static_cast<std::size_t>(l))
                {
                    const float dl = std::clamp(inL[i - l], -16.0f, 16.0f);
                    ASSERT_LE(std::fabs(x), std::fabs(dl) + 1e-6f);
                    ASSERT_EQ(std::signbit(x) && x != 0.0f, std::signbit(dl) && dl != 0.0f);
                }
            }
            for (int k = 0; k < 50; ++k, ++i)
            {
                inL.push_back(0.01f);
                inR.push_back(0.01f);
                float x = 0.01f, y = 0.01f;
                g.tick(x, y, ceilingDb);
                worst = std::max({worst, std::fabs(x), std::fabs(y)});
            }
        }
        EXPECT_LE(worst, allowed) << "ceiling " << ceilingDb;
        EXPECT_GT(worst, ceiling * 0.9f) << "the guard should reach its ceiling, not sit far below";
    }
}

TEST(PeakGuard, SinglePeakRampsOverTheLookAheadAndRecoversIn50ms)
{
    const double rate = 48000.0;
    PeakGuard g;
    g.prepare(rate, true);
    const int l = g.lookAhead();
    const int impulseAt = 1000;
    std::vector<float> out;
    std::vector<float> gains;
    for (int i = 0; i < 20000; ++i)
    {
        float x = i == impulseAt ? 1.0f : 0.0f, y = 0.0f;
        g.tick(x, y, -1.0f);
        out.push_back(x);
        gains.push_back(g.appliedGain());
    }
    const float ceiling = std::pow(10.0f, -0.05f);
    EXPECT_LE(out[impulseAt + l], std::nextafter(ceiling, 2.0f));
    EXPECT_NEAR(out[impulseAt + l], 0.891f, 0.001f);
    // The applied gain starts falling as soon as the peak enters, L samples
    // before it leaves, and falls linearly (the moving average of an instant step).
    EXPECT_EQ(gains[impulseAt - 1], 1.0f);
    EXPECT_LT(gains[impulseAt], 1.0f);
    const float step = (1.0f - ceiling) / static_cast<float>(l + 1);
    EXPECT_NEAR(gains[impulseAt + l / 2], 1.0f - step * static_cast<float>(l / 2 + 1), 1e-4f);
    // Recovery: the held gain releases from 0.891 with a 50 ms time constant
    // once the peak has left the 2L + 1 window.
    const int releaseStart = impulseAt + 2 * l;
    const int tau = static_cast<int>(0.05 * rate);
    const float expected = 1.0f - (1.0f - ceiling) * std::exp(-1.0f);
    EXPECT_NEAR(g.appliedGain(), 1.0f, 1e-3f);
    // the moving average lags the gain by about L/2 samples
    EXPECT_NEAR(gains[releaseStart + tau + l / 2], expected, 0.003f);
}

TEST(PeakGuard, CeilingIsLimitedToMinus12ToMinusPoint1Db)
{
    const struct
    {
        float requested, effective;
    } cases[] = {{3.0f, -0.1f}, {0.0f, -0.1f}, {-0.1f, -0.1f}, {-6.0f, -6.0f}, {-12.0f, -12.0f}, {-30.0f, -12.0f},
                 {std::numeric_limits<float>::quiet_NaN(), -0.1f}};
    for (const auto& c : cases)
    {
        EXPECT_NEAR(PeakGuard::linearCeiling(c.requested), std::pow(10.0f, c.effective * 0.05f), 1e-6f)
            << c.requested;
        PeakGuard g;
        g.prepare(48000.0, true);
        float worst = 0.0f;
        for (int i = 0; i < 4000; ++i)
        {
            float x = sineAt(1000.0, static_cast<std::size_t>(i), 48000.0, 2.0f), y = x;
            g.tick(x, y, c.requested);
            if (i > 1000)
                worst = std::max(worst, std::fabs(x));
        }
        EXPECT_NEAR(db(worst), c.effective, 0.05f) << c.requested;
    }
}

TEST(PeakGuard, ResetClearsTheLookAheadWithoutAllocating)
{
    PeakGuard g;
    g.prepare(48000.0, true);
    for (int i = 0; i < 100; ++i)
    {
        float x = 3.0f, y = -3.0f;
        g.tick(x, y, -1.0f);
    }
    talvery::test::AllocationScope scope;
    g.reset();
    for (int i = 0; i < 300; ++i)
    {
        float x = 0.5f, y = 0.5f;
        g.tick(x, y, -1.0f);
        // Nothing of the earlier loud samples comes out, and the gain starts at 1.
        ASSERT_EQ(x, i < g.lookAhead() ? 0.0f : 0.5f) << i;
    }
    EXPECT_EQ(scope.allocations(), 0u);
}

// ------------------------------------------------------------- InputCleanup

namespace
{
struct CleanupSettings
{
    float highpass = 0.0f;
    bool expander = false;
    float threshold = -50.0f, range = 24.0f, release = 120.0f;
};

void cleanupTick(InputCleanup& c, float& l, float& r, const CleanupSettings& s)
{
    c.tick(l, r, s.highpass, s.expander, s.threshold, s.range, s.release);
}
} // namespace

TEST(InputCleanup, OffIsBitExactAndTheStateOverloadReadsTheControls)
{
    InputCleanup a, b;
    a.prepare(48000.0);
    b.prepare(48000.0);
    talvery::ui::State state; // defaults: high-pass 0, expander off
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int i = 0; i < 5000; ++i)
    {
        const float l = dist(rng), r = dist(rng);
        float al = l, ar = r, bl = l, br = r;
        a.tick(al, ar, state);
        cleanupTick(b, bl, br, CleanupSettings{});
        ASSERT_TRUE(sameBits(al, l) && sameBits(ar, r)) << i;
        ASSERT_TRUE(sameBits(bl, l) && sameBits(br, r)) << i;
    }
    // high-pass 0 still designs a 20 Hz filter that runs unheard
    EXPECT_EQ(a.filter(0).frequency, 20.0);
    EXPECT_EQ(a.highpassMix(), 0.0f);

    state.set(talvery::ui::inputHighpass, 150.0f);
    state.set(talvery::ui::inputExpanderEnabled, 1.0f);
    for (int i = 0; i < 64 * 10; ++i)
    {
        float l = 0.0f, r = 0.0f;
        a.tick(l, r, state);
    }
    EXPECT_EQ(a.filter(1).frequency, 150.0);
    EXPECT_GT(a.highpassMix(), 0.7f);
    EXPECT_GT(a.expanderMix(), 0.7f);
}

// With the high-pass off its mix is 0 and the output is x + (y - x) * 0 of
// the still running filter's output y. That is x itself except where x is a
// zero (-0 keeps its sign only under a negative y) or not finite, and those
// samples must still come out as the full mix gives them.
TEST(InputCleanup, UnmixedHighPassGivesTheFullMixBitForBit)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Runs of one value: the filter's output after a step changes sign, so
    // the zeros that follow meet both signs of y.
    const float runs[] = {0.5f, -0.0f, -0.5f, -0.0f, 0.0f, 1.0e-30f, -0.0f, -1.0e-30f, -0.0f, 3.0e38f, -0.0f,
                          -3.0e38f, -0.0f, inf, -0.0f, 0.25f, -inf, -0.0f, nan, -0.0f, 0.125f, -0.0f};
    InputCleanup cleanup;
    cleanup.prepare(48000.0);
    std::array<Biquad, 2> reference;
    for (auto& section : reference)
        section.design(Biquad::highPass, 48000.0, 20.0, 0.707, 0.0);
    int negativeZeros = 0, positiveZeros = 0;
    for (int pass = 0; pass < 3; ++pass)
        for (std::size_t k = 0; k < std::size(runs); ++k)
            for (int i = 0; i < 5 + 7 * pass; ++i)
            {
                const std::array<float, 2> in{runs[k], runs[(k + 3 * pass + 1) % std::size(runs)]};
                std::array<float, 2> out = in;
                cleanup.tick(out[0], out[1], 0.0f, false, -40.0f, 20.0f, 100.0f);
                ASSERT_EQ(cleanup.highpassMix(), 0.0f);
                for (std::size_t side = 0; side < 2; ++side)
                {
                    const float y = sanitise(static_cast<float>(reference[side].step(static_cast<double>(in[side]))));
                    const float expected = (in[side] + (y - in[side]) * 0.0f) * cleanup.appliedGain();
                    ASSERT_TRUE(sameBits(out[side], expected))
                        << pass << " " << k << " " << i << " side " << side << ": " << out[side] << " vs " << expected;
                    if (out[side] == 0.0f)
                        ++(std::signbit(out[side]) ? negativeZeros : positiveZeros);
                }
            }
    EXPECT_GT(negativeZeros, 0);
    EXPECT_GT(positiveZeros, 0);
}

// The stretch form against ticks: settings that switch the high-pass and
// the expander in and out between stretches (fades running across control
// ticks), a voice that opens, holds and closes the expander, and samples
// that are zero, tiny, huge or not finite; stretches that start on, before
// and after a control tick. Outputs and every readout the same bits.
TEST(InputCleanup, StretchesMatchTicksBitForBit)
{
    struct Step
    {
        float highpass;
        bool expander;
        float threshold, range, release;
    };
    // The first two blocks leave both off: the expander's decisions and hold
    // still run there while everything else rests.
    const Step script[] = {{0.0f, false, -20.0f, 24.0f, 120.0f}, {0.0f, false, -20.0f, 24.0f, 120.0f},
                           {150.0f, false, -20.0f, 24.0f, 120.0f}, {150.0f, true, -20.0f, 30.0f, 40.0f},
                           {0.0f, true, -20.0f, 30.0f, 300.0f},    {0.0f, false, -20.0f, 30.0f, 300.0f},
                           {80.0f, true, -60.0f, 10.0f, 5.0f}};
    constexpr int blocks = static_cast<int>(std::size(script));
    const float inf = std::numeric_limits<float>::infinity();
    const float specials[] = {0.0f, -0.0f, 1.0e-30f, -3.0e38f, inf, std::numeric_limits<float>::quiet_NaN()};
    constexpr int blockLength = 4000, total = blockLength * blocks;
    std::vector<float> left(total), right(total);
    for (int i = 0; i < total; ++i)
    {
        // Bursts and gaps so that the expander opens, holds and closes.
        const float level = (i / 3000) % 2 == 0 ? 0.5f : 0.002f;
        left[i] = level * std::sin(0.05f * static_cast<float>(i));
        right[i] = level * std::sin(0.031f * static_cast<float>(i) + 1.0f);
        // Huge and non-finite samples leave the envelope stuck: only in the last block.
        const int kinds = i < (blocks - 1) * blockLength ? 3 : 6;
        if (i % 97 == 11)
            left[i] = specials[(i / 97) % kinds];
        if (i % 89 == 30)
            right[i] = specials[(i / 89 + 2) % kinds];
    }
    auto stateOf = [](const Step& step) {
        talvery::ui::State state;
        state.set(talvery::ui::inputHighpass, step.highpass);
        state.set(talvery::ui::inputExpanderEnabled, step.expander ? 1.0f : 0.0f);
        state.set(talvery::ui::inputExpanderThreshold, step.threshold);
        state.set(talvery::ui::inputExpanderRange, step.range);
        state.set(talvery::ui::inputExpanderRelease, step.release);
        return state;
    };
    for (const int stretch : {1, 7, 31, 63, 64, 100})
    {
        InputCleanup ticked, stretched;
        ticked.prepare(48000.0);
        stretched.prepare(48000.0);
        std::vector<float> tl = left, tr = right, sl = left, sr = right;
        bool opened = false, closed = false;
        for (int block = 0; block < blocks; ++block)
        {
            const auto state = stateOf(script[block]);
            // The first block starts 5 samples late, so stretches straddle the control ticks.
            const int start = block == 0 ? 5 : block * blockLength, end = (block + 1) * blockLength;
            for (int i = start; i < end;)
            {
                const int n = std::min(stretch, end - i);
                stretched.process(sl.data() + i, sr.data() + i, n, state);
                for (int k = i; k < i + n; ++k)
                    ticked.tick(tl[k], tr[k], state);
                i += n;
                ASSERT_TRUE(sameBits(ticked.expanderGain(), stretched.expanderGain())) << stretch << " " << i;
                ASSERT_TRUE(sameBits(ticked.appliedGain(), stretched.appliedGain())) << stretch << " " << i;
                ASSERT_TRUE(sameBits(ticked.envelopeLevel(), stretched.envelopeLevel())) << stretch << " " << i;
                ASSERT_TRUE(sameBits(ticked.highpassMix(), stretched.highpassMix())) << stretch << " " << i;
                ASSERT_TRUE(sameBits(ticked.expanderMix(), stretched.expanderMix())) << stretch << " " << i;
                ASSERT_EQ(ticked.isOpen(), stretched.isOpen()) << stretch << " " << i;
                opened = opened || ticked.isOpen();
                closed = closed || (opened && !ticked.isOpen());
            }
        }
        for (int i = 0; i < total; ++i)
        {
            ASSERT_TRUE(sameBits(tl[i], sl[i])) << stretch << " left " << i << ": " << tl[i] << " vs " << sl[i];
            ASSERT_TRUE(sameBits(tr[i], sr[i])) << stretch << " right " << i << ": " << tr[i] << " vs " << sr[i];
        }
        EXPECT_TRUE(opened && closed) << stretch;
    }
}

TEST(InputCleanup, HighPassSelectsAtLeast20HzAndFadesIn)
{
    const double rate = 48000.0;
    const struct
    {
        float setting;
        double designed;
    } cases[] = {{1.0f, 20.0}, {19.0f, 20.0}, {80.0f, 80.0}, {200.0f, 200.0}};
    for (const auto& c : cases)
    {
        InputCleanup ic;
        ic.prepare(rate);
        CleanupSettings s;
        s.highpass = c.setting;
        double in30 = 0, out30 = 0, in1k = 0, out1k = 0;
        for (std::size_t i = 0; i < 48000; ++i)
        {
            const float a = sineAt(30.0, i, rate, 0.3f), b = sineAt(1000.0, i, rate, 0.3f);
            float l = a, r = b;
            cleanupTick(ic, l, r, s);
            if (i >= 24000)
            {
                in30 += a * a, out30 += l * l, in1k += b * b, out1k += r * r;
            }
        }
        EXPECT_EQ(ic.filter(0).frequency, c.designed);
        EXPECT_NEAR(ic.highpassMix(), 1.0f, 1e-4f) << "a settled 10 ms fade";
        // 1 kHz passes; 30 Hz follows the second-order Butterworth response.
        EXPECT_NEAR(10 * std::log10(out1k / in1k), 0.0, 0.05);
        const double ratio = 30.0 / c.designed;
        const double expected = -10.0 * std::log10(1.0 + std::pow(1.0 / ratio, 4.0));
        EXPECT_NEAR(10 * std::log10(out30 / in30), expected, 0.3) << c.setting;
    }
}

TEST(InputCleanup, ExpanderOpensAtOnceHoldsAndAttenuatesBelowThreshold)
{
    const double rate = 48000.0;
    InputCleanup ic;
    ic.prepare(rate);
    CleanupSettings s;
    s.expander = true;
    s.threshold = -40.0f;
    s.range = 20.0f;
    s.release = 50.0f;

    auto runLevel = [&](float dbfs, int samples) {
        const float a = std::pow(10.0f, dbfs / 20.0f);
        float last = 0.0f;
        for (int i = 0; i < samples; ++i)
        {
            float l = (i & 1) ? a : -a, r = l; // a square wave at the level: the envelope sits on it
            cleanupTick(ic, l, r, s);
            last = ic.appliedGain();
        }
        return last;
    };

    // Quiet, 30 dB under the threshold: closed, attenuated by the range (20 dB).
    runLevel(-70.0f, 48000);
    EXPECT_FALSE(ic.isOpen());
    EXPECT_NEAR(db(ic.appliedGain()), -20.0f, 0.2f);

    // 10 dB under the threshold: attenuated by threshold - level.
    runLevel(-50.0f, 48000);
    EXPECT_NEAR(db(ic.appliedGain()), -10.0f, 0.3f);

    // Above threshold + 3: opens within one control period, gain back to 1 in a few ms.
    runLevel(-30.0f, 64 + 200);
    EXPECT_TRUE(ic.isOpen());
    runLevel(-30.0f, 2000);
    EXPECT_NEAR(ic.appliedGain(), 1.0f, 1e-3f);

    // Just above threshold + 3, then silence: the envelope (20 ms release)
    // passes threshold - 3 after about 16 ms, but the 30 ms hold (from the
    // last decision above threshold + 3, a few ms after the drop) keeps the
    // expander open; it closes at the first decision after the hold.
    runLevel(-36.0f, 4800);
    EXPECT_TRUE(ic.isOpen());
    runLevel(-120.0f, static_cast<int>(0.025 * rate));
    EXPECT_LT(ic.envelopeLevel(), std::pow(10.0f, -43.0f / 20.0f));
    EXPECT_TRUE(ic.isOpen());
    runLevel(-120.0f, static_cast<int>(0.010 * rate));
    EXPECT_FALSE(ic.isOpen());

    // Inside the hysteresis band (-43..-37 dB) a closed expander stays closed
    // and attenuates by threshold - level; above the threshold it does not.
    runLevel(-42.0f, 48000);
    EXPECT_FALSE(ic.isOpen());
    EXPECT_NEAR(db(ic.appliedGain()), -2.0f, 0.2f);
    runLevel(-38.0f, 48000);
    EXPECT_FALSE(ic.isOpen());
    EXPECT_NEAR(ic.appliedGain(), 1.0f, 1e-3f);
}

TEST(InputCleanup, ExpanderOffFadesBackToUnity)
{
    InputCleanup ic;
    ic.prepare(48000.0);
    CleanupSettings s;
    s.expander = true;
    for (int i = 0; i < 48000; ++i)
    {
        float l = 1e-4f, r = 1e-4f;
        cleanupTick(ic, l, r, s);
    }
    EXPECT_LT(ic.appliedGain(), 0.2f);
    s.expander = false;
    // 10 ms fade: below 1e-6 (then exactly 0) after about 14 time constants.
    for (int i = 0; i < 7000; ++i)
    {
        float l = 1e-4f, r = 1e-4f;
        cleanupTick(ic, l, r, s);
    }
    EXPECT_EQ(ic.expanderMix(), 0.0f);
    float l = 0.25f, r = -0.5f;
    cleanupTick(ic, l, r, s);
    EXPECT_EQ(l, 0.25f);
    EXPECT_EQ(r, -0.5f);
    EXPECT_LT(ic.expanderGain(), 0.2f) << "the expander keeps running unheard";
}

// ------------------------------------------------------- ConsonantProtector

TEST(ConsonantProtector, AmountZeroPassesTheWetSignalBitExactOnceTheBlendIsGone)
{
    ConsonantProtector cp;
    cp.prepare(48000.0);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    // First with protection on, then the amount goes to 0.
    for (int i = 0; i < 4800; ++i)
    {
        float l = dist(rng) * 0.1f, r = dist(rng) * 0.1f;
        cp.tick(l, r, dist(rng), dist(rng), 100.0f, false);
    }
    EXPECT_GT(cp.blend(), 0.9f);
    int sample = 0;
    while (cp.blend() != 0.0f && sample < 48000)
    {
        float l = dist(rng), r = dist(rng);
        cp.tick(l, r, dist(rng), dist(rng), 0.0f, false);
        ++sample;
    }
    ASSERT_EQ(cp.blend(), 0.0f);
    EXPECT_LT(sample, static_cast<int>(0.005 * 48000 * 15)) << "1e-6 is reached after about 14 time constants";
    for (int i = 0; i < 5000; ++i)
    {
        const float l = (i == 7) ? -0.0f : dist(rng), r = dist(rng);
        float ol = l, orr = r;
        cp.tick(ol, orr, dist(rng), dist(rng), 0.0f, false);
        ASSERT_TRUE(sameBits(ol, l) && sameBits(orr, r)) << i;
    }
}

TEST(ConsonantProtector, MatchesTheWetHighBandToTheDryOne)
{
    // A 12 kHz tone, loud in the dry input and 14 dB quieter in the wet
    // signal: the protector wants to lift the wet high band by 5x, limits the
    // lift to 2x and scales it by amount x share. The lift acts on the band
    // above its one-pole split at 2.5 kHz, so at 12 kHz the heard gain is
    // |1 + k (1 - H(f))|, H the split's low-pass response.
    const double rate = 48000.0, f = 12000.0;
    struct Case
    {
        bool gate;
        float amount;
        float expectedK; // (high-band gain - 1) x blend
    } cases[] = {
        {false, 100.0f, 1.0f}, // unvoiced: full protection, limited to 2x
        {false, 50.0f, 0.5f},  // half the amount: half the correction
        {true, 100.0f, 1.0f},  // voiced, but the dry input is all high band
        {false, 0.0f, 0.0f},
    };
    for (const auto& c : cases)
    {
        ConsonantProtector cp;
        cp.prepare(rate);
        double wetPower = 0.0, outPower = 0.0;
        for (std::size_t i = 0; i < 48000; ++i)
        {
            const float dry = sineAt(f, i, rate, 0.5f);
            const float wet = sineAt(f, i, rate, 0.1f);
            float l = wet, r = wet;
            cp.tick(l, r, dry, dry, c.amount, c.gate);
            if (i >= 24000)
            {
                wetPower += wet * wet;
                outPower += l * l;
            }
        }
        const float k = (cp.highBandGain() - 1.0f) * cp.blend();
        EXPECT_NEAR(k, c.expectedK, 0.02f);
        const double a = cp.splitCoefficient();
        const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * f / rate);
        const std::complex<double> lowPass = a / (1.0 - (1.0 - a) * z);
        const double expectedDb = 20.0 * std::log10(std::abs(1.0 + static_cast<double>(c.expectedK) * (1.0 - lowPass)));
        EXPECT_NEAR(10.0 * std::log10(outPower / wetPower), expectedDb, 0.1)
            << "gate " << c.gate << " amount " << c.amount;
    }
}

TEST(ConsonantProtector, VoicedInputWithLittleHighBandIsLeftAlone)
{
    ConsonantProtector cp;
    cp.prepare(48000.0);
    for (std::size_t i = 0; i < 48000; ++i)
    {
        const float dry = sineAt(200.0, i, 48000.0, 0.5f); // high-band share far below 12 %
        float l = dry * 0.5f, r = dry * 0.5f;
        cp.tick(l, r, dry, dry, 100.0f, true);
    }
    EXPECT_EQ(cp.blend(), 0.0f);
}

// --------------------------------------------------------------- RmsMatcher

TEST(RmsMatcher, FollowsALouderReferenceWithItsAttackAndRelease)
{
    const double rate = 48000.0;
    RmsMatcher m;
    m.prepare(rate);
    const float out = 0.05f;
    const float reference = out * std::pow(10.0f, 10.0f / 20.0f); // 10 dB louder
    auto run = [&](float ref, float signal, int samples, std::vector<float>* trace = nullptr) {
        for (int i = 0; i < samples; ++i)
        {
            // DC-free square waves: the powers settle to the squares.
            const float s = (i & 1) ? 1.0f : -1.0f;
            float l = s * signal, r = s * signal;
            m.tick(l, r, s * ref, s * ref, true);
            if (trace)
                trace->push_back(m.gain());
        }
    };

    // Unity during the first 0.1 s.
    run(reference, out, static_cast<int>(0.1 * rate) - 64);
    EXPECT_EQ(m.gain(), 1.0f);

    // Let the power envelopes settle (they start from 0, so hold the gain there first).
    run(reference, out, static_cast<int>(3.0 * rate));
    EXPECT_NEAR(m.targetGain(), 3.1622777f, 0.01f);
    EXPECT_NEAR(m.gain(), 3.1622777f, 0.02f);

    // Attack: settled at unity, the reference jumps 10 dB; with the envelopes
    // settled the gain rises with a 500 ms time constant.
    RmsMatcher up;
    up.prepare(rate);
    for (int i = 0; i < static_cast<int>(3.0 * rate); ++i)
    {
        const float s = (i & 1) ? 1.0f : -1.0f;
        float l = s * out, r = s * out;
        up.tick(l, r, s * reference, s * reference, false); // disabled: measures, stays at 1
    }
    EXPECT_EQ(up.gain(), 1.0f);
    std::vector<float> rise;
    for (int i = 0; i < static_cast<int>(2.0 * rate); ++i)
    {
        const float s = (i & 1) ? 1.0f : -1.0f;
        float l = s * out, r = s * out;
        up.tick(l, r, s * reference, s * reference, true);
        rise.push_back(up.gain());
    }
    const float target = 3.1622777f;
    const auto at = [&](double seconds) { return rise[static_cast<std::size_t>(seconds * rate)]; };
    EXPECT_NEAR(at(0.5), 1.0f + (target - 1.0f) * (1.0f - std::exp(-1.0f)), 0.01f);
    EXPECT_NEAR(at(1.0), 1.0f + (target - 1.0f) * (1.0f - std::exp(-2.0f)), 0.01f);

    // Down with 50 ms: from unity toward a target of -10 dB.
    RmsMatcher down;
    down.prepare(rate);
    for (int i = 0; i < static_cast<int>(3.0 * rate); ++i)
    {
        const float s = (i & 1) ? 1.0f : -1.0f;
        float l = s * reference, r = s * reference;
        down.tick(l, r, s * out, s * out, false);
    }
    std::vector<float> fall;
    for (int i = 0; i < static_cast<int>(0.5 * rate); ++i)
    {
        const float s = (i & 1) ? 1.0f : -1.0f;
        float l = s * reference, r = s * reference;
        down.tick(l, r, s * out, s * out, true);
        fall.push_back(down.gain());
    }
    const float low = 1.0f / 3.1622777f;
    EXPECT_NEAR(fall[static_cast<std::size_t>(0.05 * rate)], 1.0f + (low - 1.0f) * (1.0f - std::exp(-1.0f)), 0.01f);
}

TEST(RmsMatcher, ClampsAtTwelveDecibelsAndStaysAtUnityOnSilence)
{
    const double rate = 48000.0;
    const struct
    {
        float referenceDb;
        float outputRms;
        float expected;
    } cases[] = {{20.0f, 0.02f, RmsMatcher::maximumGain},
                 {-20.0f, 0.2f, RmsMatcher::minimumGain},
                 {6.0f, 0.05f, 1.9952623f},
                 {0.0f, 0.0f, 1.0f},         // silent output
                 {-200.0f, 0.05f, 1.0f}};    // silent reference
    for (const auto& c : cases)
    {
        RmsMatcher m;
        m.prepare(rate);
        const float ref = c.outputRms * std::pow(10.0f, c.referenceDb / 20.0f);
        const float refAmplitude = c.outputRms == 0.0f ? 0.1f : ref;
        for (int i = 0; i < static_cast<int>(6.0 * rate); ++i)
        {
            const float s = (i & 1) ? 1.0f : -1.0f;
            float l = s * c.outputRms, r = l;
            m.tick(l, r, s * refAmplitude, s * refAmplitude, true);
        }
        EXPECT_NEAR(m.gain(), c.expected, c.expected * 0.005f) << c.referenceDb;
    }
}

TEST(RmsMatcher, DisabledGlidesBackToUnity)
{
    RmsMatcher m;
    m.prepare(48000.0);
    for (int i = 0; i < 96000; ++i)
    {
        float l = 0.01f, r = -0.01f;
        m.tick(l, r, 0.1f, 0.1f, true);
    }
    EXPECT_GT(m.gain(), 3.0f);
    for (int i = 0; i < 48000; ++i)
    {
        float l = 0.01f, r = -0.01f;
        m.tick(l, r, 0.1f, 0.1f, false);
    }
    EXPECT_EQ(m.gain(), 1.0f);
    float l = 0.3f, r = 0.7f;
    m.tick(l, r, 0.1f, 0.1f, false);
    EXPECT_EQ(l, 0.3f);
    EXPECT_EQ(r, 0.7f);
}

// Runs take a path of their own while the matcher rests (off, gain and target
// at 1): runs of every length must give each tick's output and leave each
// tick's followers, bit for bit, into and out of the rest and across its
// first 0.1 s.
TEST(RmsMatcher, RunsMatchTicksBitForBit)
{
    const struct
    {
        const char* name;
        std::array<bool, 4> enabled; // per phase
        int phaseSamples;
    } cases[] = {{"rests, then matches", {false, true, true, false}, 24000},
                 {"matches, then rests until unity", {true, false, false, false}, 40000},
                 {"starts within the first tenth", {false, true, false, true}, 3000}};
    for (const auto& c : cases)
        for (const int runLength : {1, 7, 64, 100, 300})
        {
            SCOPED_TRACE(std::string(c.name) + ", runs of " + std::to_string(runLength));
            RmsMatcher ticked, run;
            ticked.prepare(44100.0);
            run.prepare(44100.0);
            std::mt19937 random(7);
            std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
            std::vector<float> left, right, referenceLeft, referenceRight;
            const int total = c.phaseSamples * static_cast<int>(c.enabled.size());
            for (int i = 0; i < total; ++i)
            {
                // A quiet output and a louder reference keep the gain busy; a
                // vanishing opening keeps both followers at their flush.
                const float quiet = i < 2000 || (i / 5000) % 4 == 3 ? 1.0e-9f : 1.0f;
                left.push_back(0.05f * quiet * noise(random));
                right.push_back(0.04f * quiet * noise(random));
                referenceLeft.push_back(0.3f * quiet * noise(random));
                referenceRight.push_back(0.2f * quiet * noise(random));
            }
            auto tickLeft = left, tickRight = right;
            talvery::test::AllocationScope scope;
            for (int start = 0; start < total;)
            {
                const bool enabled = c.enabled[static_cast<std::size_t>(start / c.phaseSamples)];
                const int n = std::min(runLength, c.phaseSamples - start % c.phaseSamples);
                for (int i = start; i < start + n; ++i)
                    ticked.tick(tickLeft[i], tickRight[i], referenceLeft[i], referenceRight[i], enabled);
                run.process(left.data() + start, right.data() + start, referenceLeft.data() + start,
                            referenceRight.data() + start, n, enabled);
                for (int i = start; i < start + n; ++i)
                {
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(left[i]), std::bit_cast<std::uint32_t>(tickLeft[i])) << i;
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(right[i]), std::bit_cast<std::uint32_t>(tickRight[i])) << i;
                }
                ASSERT_EQ(std::bit_cast<std::uint32_t>(run.referencePower()),
                          std::bit_cast<std::uint32_t>(ticked.referencePower())) << start;
                ASSERT_EQ(std::bit_cast<std::uint32_t>(run.outputPower()),
                          std::bit_cast<std::uint32_t>(ticked.outputPower())) << start;
                ASSERT_EQ(run.gain(), ticked.gain()) << start;
                ASSERT_EQ(run.targetGain(), ticked.targetGain()) << start;
                start += n;
            }
            EXPECT_EQ(scope.allocations(), 0u);
        }
}

// ---------------------------------------------------------------- all four

TEST(Stages, TicksDoNotAllocateAfterPrepare)
{
    InputCleanup ic;
    ConsonantProtector cp;
    RmsMatcher rm;
    PeakGuard pg;
    ic.prepare(44100.0);
    cp.prepare(44100.0);
    rm.prepare(44100.0);
    pg.prepare(44100.0, true);
    talvery::ui::State state;
    state.set(talvery::ui::inputHighpass, 90.0f);
    state.set(talvery::ui::inputExpanderEnabled, 1.0f);
    talvery::test::AllocationScope scope;
    for (std::size_t i = 0; i < 20000; ++i)
    {
        float l = sineAt(220.0, i, 44100.0, 1.5f), r = sineAt(330.0, i, 44100.0, 0.5f);
        const float dl = l, dr = r;
        ic.tick(l, r, state);
        cp.tick(l, r, dl, dr, 60.0f, (i / 1000) % 2 == 0);
        rm.tick(l, r, dl, dr, true);
        pg.tick(l, r, -3.0f);
        ASSERT_TRUE(std::isfinite(l) && std::isfinite(r));
    }
    ic.reset();
    cp.reset();
    rm.reset();
    pg.reset();
    EXPECT_EQ(scope.allocations(), 0u);
}
