/*
 * Checks RadioFinish, a per-sample stereo effect ticked with a separate trigger and a ui::State
 * carrying texture, squelch and a threshold in dB. finishState builds that state and pulse builds
 * a trigger. run ticks the finish on silence and records the outputs, envelope, burst and
 * transmitting after each tick, and edges finds where transmitting flips. The tests cover the gate
 * opening 3 dB over the threshold and closing after a hold spent 3 dB under it, the burst's 18 ms
 * decay and its tone, the squelch and texture amounts, reset, and bit-exact pass-through once both
 * amounts have reached zero.
 */
#include "effects/RadioFinish.h"
#include "engine/Noise.h"
#include "support/SignalChecks.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace
{
using namespace talvery;
using dsp::RadioFinish;

using talvery::test::rates;
constexpr float thresholdDb = -40.0f;
// -40 dB as a linear amplitude: 10^(-40/20) = 0.01.
const float threshold = std::pow (10.0f, thresholdDb / 20.0f);
// 1.41254 is 10^(3/20), so the open bound sits 3 dB over the threshold at 0.0141; 0.7071 puts the
// close bound about 3 dB under it at 0.00707.
const float upper = threshold * 1.41254f;
const float lower = threshold * 0.7071f;

using talvery::test::sameBits;

// Sets only the three keys the finish reads. db defaults to the -40 dB that the bounds above are
// derived from, so a test that passes another db cannot use those bounds.
ui::State finishState (float texture, float squelch, float db = thresholdDb)
{
    ui::State s;
    s.set (ui::radioTexture, texture);
    s.set (ui::radioSquelch, squelch);
    s.set (ui::radioThreshold, db);
    return s;
}

// One run on silence with a separate trigger, sample by sample.
struct Trace
{
    // Parallel vectors with one entry per tick, each read after that tick.
    std::vector<float> left, right, envelope, burst;
    std::vector<bool> transmitting;
};

// Left and right start at zero on every tick, so the trace holds only what the finish itself adds.
// The finish is not reset here, so consecutive runs continue its state.
Trace run (RadioFinish& finish, const ui::State& s, const std::vector<float>& trigger)
{
    Trace t;
    for (float x : trigger)
    {
        float l = 0.0f, r = 0.0f;
        finish.tick (l, r, x, s);
        t.left.push_back (l);
        t.right.push_back (r);
        t.envelope.push_back (finish.envelope());
        t.burst.push_back (finish.burst());
        t.transmitting.push_back (finish.transmitting());
    }
    return t;
}

// Silence until the amounts have settled, then `level` for `on` seconds, then silence.
std::vector<float> pulse (double rate, float level, double on, double total)
{
    // At 48 kHz, pulse (rate, 0.1f, 0.1, 0.8) gives 38400 samples with 0.1 on indices 9600 to
    // 14399. Callers keep 0.2 + on within total so that every written index exists.
    std::vector<float> x (static_cast<std::size_t> (total * rate), 0.0f);
    const auto start = static_cast<std::size_t> (0.2 * rate);
    for (std::size_t i = start; i < start + static_cast<std::size_t> (on * rate); ++i)
        x[i] = level;
    return x;
}

// Returns the indices where transmitting flips to the value of rising. Starting at 1 means a state
// already set on sample 0 is not counted as an edge.
std::vector<std::size_t> edges (const Trace& t, bool rising)
{
    std::vector<std::size_t> found;
    for (std::size_t i = 1; i < t.transmitting.size(); ++i)
        if (t.transmitting[i] != t.transmitting[i - 1] && t.transmitting[i] == rising)
            found.push_back (i);
    return found;
}

TEST (RadioFinish, OneBurstPerOpenAndCloseWithTheHold)
{
    for (double rate : rates)
    {
        SCOPED_TRACE (rate);
        RadioFinish finish;
        finish.prepare (rate);
        // The hold is a whole number of samples, rounded down: 3360 at 48 kHz and 3087 at 44.1
        // kHz.
        EXPECT_EQ (finish.holdSamples(), static_cast<int> (std::floor (0.07 * rate)));
        const auto t = run (finish, finishState (0.0f, 100.0f), pulse (rate, 0.1f, 0.1, 0.8));
        // The per-sample factor of an 18 ms time constant, exp(-1/864) at 48 kHz.
        const float decay = static_cast<float> (std::exp (-1.0 / (0.018 * rate)));

        const auto opens = edges (t, true), closes = edges (t, false);
        ASSERT_EQ (opens.size(), 1u);
        ASSERT_EQ (closes.size(), 1u);

        // Opens on the first sample the envelope passes 3 dB over the threshold.
        std::size_t firstOver = 0;
        while (t.envelope[firstOver] <= upper)
            ++firstOver;
        EXPECT_EQ (opens[0], firstOver);
        // On the opening sample the burst already reads one decay step below 1; the close burst
        // below is expected at 0.72 of that.
        EXPECT_FLOAT_EQ (t.burst[opens[0]], decay);

        // Closes after exactly the hold length spent 3 dB under it.
        std::size_t firstUnder = opens[0];
        // The search starts from the open so the rising part of the pulse is not mistaken for the
        // fall.
        while (t.envelope[firstUnder] >= lower)
            ++firstUnder;
        // The first sample under the bound counts as hold sample one, so the close lands
        // holdSamples - 1 later: firstUnder + 3359 at 48 kHz.
        EXPECT_EQ (closes[0], firstUnder + static_cast<std::size_t> (finish.holdSamples()) - 1);
        EXPECT_FLOAT_EQ (t.burst[closes[0]], 0.72f * decay);

        // Each burst decays with an 18 ms time constant.
        for (std::size_t edge : { opens[0], closes[0] })
        {
            // One time constant rounded to whole samples: 864 at 48 kHz and 794 at 44.1 kHz (from
            // 793.8). Over that span the burst must fall to e^-1 of its edge value.
            const auto tau = static_cast<std::size_t> (std::llround (0.018 * rate));
            EXPECT_NEAR (t.burst[edge + tau] / t.burst[edge], std::exp (-1.0), 1.0e-3);
        }

        // On silence with no texture the output is the burst alone: mono,
        // and silent where there is no burst.
        for (std::size_t i = 0; i < t.left.size(); ++i)
        {
            // A bit comparison, so signed zeros and NaN payloads must also agree between the
            // channels.
            ASSERT_TRUE (sameBits (t.left[i], t.right[i])) << i;
            if (t.burst[i] == 0.0f)
                ASSERT_EQ (t.left[i], 0.0f) << i;
        }
        // Ten samples after the open the burst must be audible in the output, not only nonzero in
        // the trace.
        EXPECT_GT (std::abs (t.left[opens[0] + 10]), 0.0f);
    }
}

TEST (RadioFinish, BurstCarriesTheToneAboveTheNoise)
{
    const double rate = 48000.0;
    RadioFinish finish;
    finish.prepare (rate);
    const auto s = finishState (0.0f, 100.0f);
    const auto t = run (finish, s, pulse (rate, 0.1f, 0.3, 0.6));
    const auto open = edges (t, true).at (0);
    // Output / (0.075 x squelch x burst) = 0.12 tone + noise: project onto 1370 Hz.
    const auto window = static_cast<std::size_t> (0.1 * rate);
    double sn = 0.0, cs = 0.0;
    for (std::size_t i = open; i < open + window; ++i)
    {
        // Dividing by the squelch amount and the burst removes their scaling sample by sample,
        // leaving a steady signal that the projection can measure.
        const double v = t.left[i] / (0.075 * finish.squelch() * t.burst[i]);
        // The phase is counted from i + 1. The magnitude taken with hypot below does not depend on
        // a phase offset, so only the frequency matters here.
        const double phase = 2.0 * std::numbers::pi * RadioFinish::toneHz * static_cast<double> (i + 1) / rate;
        sn += v * std::sin (phase);
        cs += v * std::cos (phase);
    }
    // Twice the projection magnitude over the window is the amplitude of a sinusoid at toneHz. The
    // noise averages toward zero over the 4800 samples, within the 0.02 tolerance.
    EXPECT_NEAR (2.0 * std::hypot (sn, cs) / static_cast<double> (window), 0.12, 0.02);
}

TEST (RadioFinish, HoveringBetweenTheBoundsKeepsTheGateOpen)
{
    for (double rate : rates)
    {
        SCOPED_TRACE (rate);
        RadioFinish finish;
        finish.prepare (rate);
        // Open, then hover at 0.75 and 1.35 of the threshold, switching every 50 ms.
        std::vector<float> trigger (static_cast<std::size_t> (2.5 * rate), 0.0f);
        const auto hop = static_cast<std::size_t> (0.05 * rate);
        for (std::size_t i = 0; i < trigger.size(); ++i)
            trigger[i] = i < hop ? 0.1f : ((i / hop) % 2 == 0 ? 0.75f : 1.35f) * threshold;
        const auto t = run (finish, finishState (0.0f, 100.0f), trigger);
        ASSERT_EQ (edges (t, true).size(), 1u);
        EXPECT_TRUE (t.transmitting[hop]);
        EXPECT_EQ (edges (t, false).size(), 0u);
        EXPECT_TRUE (t.transmitting.back());
        // From the third hop on, the envelope must stay strictly inside the band; this is why
        // neither a close nor a second open appears.
        for (std::size_t i = 3 * hop; i < t.envelope.size(); ++i)
            ASSERT_TRUE (t.envelope[i] > lower && t.envelope[i] < upper) << i;
    }
}

TEST (RadioFinish, NoCloseBurstBeforeAFirstOpen)
{
    RadioFinish finish;
    finish.prepare (48000.0);
    // Between the bounds, then under them: the gate never opened, so nothing sounds.
    std::vector<float> trigger (96000, 0.0f);
    // For one second the trigger equals the threshold, inside the band, and then it stays at zero,
    // so the upper bound is never crossed.
    for (std::size_t i = 0; i < 48000; ++i)
        trigger[i] = threshold;
    const auto t = run (finish, finishState (0.0f, 100.0f), trigger);
    EXPECT_FALSE (finish.gateOpened());
    for (std::size_t i = 0; i < t.left.size(); ++i)
        ASSERT_EQ (t.left[i], 0.0f) << i;

    // Once opened and closed, a reset forgets the gate.
    const auto opened = run (finish, finishState (0.0f, 100.0f), pulse (48000.0, 0.1f, 0.1, 0.6));
    EXPECT_TRUE (finish.gateOpened());
    finish.reset();
    EXPECT_FALSE (finish.gateOpened());
    // After reset the burst and envelope read zero, so a later run starts as it would after
    // prepare.
    EXPECT_EQ (finish.burst(), 0.0f);
    EXPECT_EQ (finish.envelope(), 0.0f);
}

TEST (RadioFinish, SquelchZeroNeverAddsTheToneAndTextureIsMono)
{
    for (double rate : rates)
    {
        SCOPED_TRACE (rate);
        // The same trigger opens the gate at -60 dB and never at -18 dB: with
        // squelch 0 the outputs must not differ, with squelch 100 they must.
        dsp::Noise voice (0xbeefu);
        std::vector<float> trigger (static_cast<std::size_t> (rate), 0.0f);
        // Noise fills only the second quarter of the second. The two thresholds tested are -60 dB
        // (0.001) and -18 dB (about 0.126).
        for (std::size_t i = trigger.size() / 4; i < trigger.size() / 2; ++i)
            trigger[i] = 0.05f * voice.draw();
        for (float squelch : { 0.0f, 100.0f })
        {
            RadioFinish opens, stays;
            opens.prepare (rate);
            stays.prepare (rate);
            // Texture is 100 in both runs, so any difference between a and b can come only from
            // the gate and its squelch.
            const auto a = run (opens, finishState (100.0f, squelch, -60.0f), trigger);
            const auto b = run (stays, finishState (100.0f, squelch, -18.0f), trigger);
            EXPECT_TRUE (opens.gateOpened());
            EXPECT_FALSE (stays.gateOpened());
            bool differ = false;
            double texture = 0.0;
            for (std::size_t i = 0; i < a.left.size(); ++i)
            {
                ASSERT_TRUE (sameBits (a.left[i], a.right[i])) << i;
                differ = differ || ! sameBits (a.left[i], b.left[i]);
                // The sum is taken from the run whose gate never opened, which shows that the
                // texture does not depend on the gate.
                texture += std::abs (b.left[i]);
            }
            // With squelch 0 the opening must leave no trace down to the bit; with squelch 100 it
            // must change the output.
            EXPECT_EQ (differ, squelch > 0.0f);
            EXPECT_GT (texture, 0.0) << "the texture noise follows the trigger";
        }
    }
}

TEST (RadioFinish, TextureFollowsTheTriggerAndThinsTheVoice)
{
    const double rate = 48000.0;
    RadioFinish finish;
    finish.prepare (rate);
    const auto s = finishState (100.0f, 0.0f);
    // No trigger: only the ducking k = 1 - 0.1 |n| acts, a few per cent.
    for (int i = 0; i < 4800; ++i)
    {
        float l = 0.5f, r = -0.5f;
        finish.tick (l, r, 0.0f, s);
        // l = -r holds exactly, so both channels are scaled by the same factor.
        ASSERT_EQ (l, -r);
        ASSERT_LE (l, 0.5f);
        ASSERT_GT (l, 0.4f);
    }
    // A trigger brings the noise in, scaled by the envelope.
    double quiet = 0.0, loud = 0.0;
    for (float level : { 0.01f, 0.2f })
    {
        // Reset so the second level does not start from the first level's envelope.
        finish.reset();
        double sum = 0.0;
        for (int i = 0; i < 9600; ++i)
        {
            float l = 0.0f, r = 0.0f;
            finish.tick (l, r, level, s);
            // Only the second 100 ms is summed, after the envelope has settled.
            if (i >= 4800)
                sum += std::abs (l);
        }
        (level < 0.1f ? quiet : loud) = sum;
    }
    // 0.2 / 0.01 = 20. On silence the output is the noise alone, and its level must scale linearly
    // with the trigger.
    EXPECT_NEAR (loud / quiet, 20.0, 0.5);
}

TEST (RadioFinish, BothKeysZeroAndSettledIsBitExact)
{
    for (double rate : rates)
    {
        RadioFinish finish;
        finish.prepare (rate);
        dsp::Noise noise (0x99u);
        const auto off = finishState (0.0f, 0.0f);
        auto check = [&] (int samples) {
            for (int i = 0; i < samples; ++i)
            {
                const float a = 0.4f * noise.draw(), b = 0.4f * noise.draw();
                float l = a, r = b;
                // A full-scale trigger would open the gate, yet with both amounts at zero not a
                // single bit may change.
                finish.tick (l, r, 1.0f, off);
                ASSERT_TRUE (sameBits (l, a) && sameBits (r, b)) << rate << " " << i;
            }
        };
        check (4800);
        // On, then off: once the amounts have glided to 0 the pair passes bit for bit.
        run (finish, finishState (100.0f, 100.0f), pulse (rate, 0.1f, 0.1, 0.5));
        run (finish, off, std::vector<float> (static_cast<std::size_t> (0.3 * rate), 0.0f));
        // These must be exact zeros: the glides have to land on 0, not just approach it, for the
        // bit-exact check that follows.
        EXPECT_EQ (finish.texture(), 0.0f);
        EXPECT_EQ (finish.squelch(), 0.0f);
        check (4800);
    }
}
} // namespace
