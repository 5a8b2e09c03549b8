/*
 * Tests DigitalVoice, which quantises and sample-holds a stereo pair in place through tick, and
 * its static quantise, under DigitalVoiceParameters given as {enabled, bits, rate, mix,
 * companding}. prepared sets sampleRate and calls reset before the first tick; on builds enabled
 * parameters. The tests read state back through renewals, reducedRate, mix, holdPhase, counter,
 * started and held. They check the limits on bits and rate, the rate glide, how non-finite fields
 * are handled, bit-exact bypass, and that a stop returns the voice to a fresh state.
 */
#include "effects/DigitalVoice.h"
#include "engine/Noise.h"
#include "support/SignalChecks.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace
{
using namespace talvery;
using dsp::DigitalVoice;
using dsp::DigitalVoiceParameters;

using talvery::test::rates;
// Fed in as bits, rate or mix to check the non-finite cases.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

using talvery::test::sameBits;

// Prepared as the engine does it.
DigitalVoice prepared (double rate)
{
    DigitalVoice d;
    d.sampleRate = rate;
    d.reset();
    return d;
}

DigitalVoiceParameters on (float bits, float rateHz, bool companding = false, float mix = 100.0f)
{
    // Field order as written out by hand below: { false, 8.0f, 12000.0f, 100.0f, false } is the
    // same set switched off.
    return { true, bits, rateHz, mix, companding };
}

// A DC input until the mix and both low-passes have settled: the filters pass
// DC unchanged, so the output is the held value.
float dcThrough (double rate, float x, const DigitalVoiceParameters& p, DigitalVoice* out = nullptr)
{
    // A fresh voice for each call, so no held value or glide carries over between measurements.
    DigitalVoice d = prepared (rate);
    float l = 0.0f, r = 0.0f;
    // The mix glide (15 ms) snaps within 1e-8 after about 0.28 s.
    for (int i = 0; i < static_cast<int> (0.4 * rate); ++i)
    {
        l = x;
        r = -x;
        d.tick (l, r, p);
    }
    if (out != nullptr)
        *out = d;
    // Only the left output of the last tick is returned; the right carries -x.
    return l;
}

TEST (DigitalVoice, QuantiserLevelsAndCompanding)
{
    struct Case
    {
        double input;
        float bits;
        bool companding;
        double expected;
    };
    // 256^(5/128) is about 1.2418, so this is 0.2418 / 255, about 0.000948.
    const double expanded = (std::pow (256.0, 5.0 / 128.0) - 1.0) / 255.0; // 5 companded steps at 8 bits
    // At 4 bits the step is 1/8: 0.3 × 8 = 2.4 rounds to 2, giving 0.25; 0.3125 × 8 = 2.5 rounds
    // to 3, giving 0.375. The top level is 7/8, while -1 maps to -8/8. At 16 bits the step is
    // 1/32768.
    const Case cases[] = {
        { 0.3, 4.0f, false, 0.25 },        // 8 levels per polarity
        { 0.3, 3.0f, false, 0.25 },        // below 4 bits acts as 4
        { 0.3, 0.0f, false, 0.25 },
        { 1.0, 4.0f, false, 0.875 },       // full scale is (L - 1) / L
        { 5.0, 4.0f, false, 0.875 },       // limited to full scale first
        { -1.0, 4.0f, false, -1.0 },       // the negative side reaches -1
        { 0.3125, 4.0f, false, 0.375 },    // halves round away from zero
        { -0.3125, 4.0f, false, -0.375 },
        { 1.0, 24.0f, false, 1.0 - 0x1.0p-23 },
        { 1.0, 30.0f, false, 1.0 - 0x1.0p-23 }, // above 24 acts as 24
        { 0.3, 16.0f, false, std::round (0.3 * 32768.0) / 32768.0 },
        { 0.001, 8.0f, false, 0.0 },       // below half a step without companding
        { 0.001, 8.0f, true, expanded },   // kept with it
        { -0.001, 8.0f, true, -expanded },
        { 0.001, nan, true, expanded },    // non-finite bits act as 8
    };
    for (const auto& c : cases)
        EXPECT_EQ (DigitalVoice::quantise (c.input, c.bits, c.companding), static_cast<float> (c.expected))
            << c.input << " " << c.bits << " " << c.companding;
    EXPECT_NEAR (expanded, 0.00095, 0.00001);
}

TEST (DigitalVoice, DcComesOutQuantised)
{
    for (double rate : rates)
    {
        SCOPED_TRACE (rate);
        const auto r = static_cast<float> (rate);
        EXPECT_NEAR (dcThrough (rate, 0.3f, on (4.0f, r)), 0.25f, 1.0e-6f);
        EXPECT_NEAR (dcThrough (rate, 0.3f, on (2.0f, r)), 0.25f, 1.0e-6f);
        EXPECT_NEAR (dcThrough (rate, 1.0f, on (4.0f, r)), 0.875f, 1.0e-6f);
        EXPECT_NEAR (dcThrough (rate, 0.001f, on (8.0f, r)), 0.0f, 1.0e-9f);
        EXPECT_NEAR (dcThrough (rate, 0.001f, on (8.0f, r, true)), 0.00095f, 0.00001f);
        // A reduced rate well below the host rate still settles on the same value.
        EXPECT_NEAR (dcThrough (rate, 0.3f, on (4.0f, 2000.0f)), 0.25f, 1.0e-5f);
        // Half the mix: halfway between the dry 0.3 and the held 0.25.
        EXPECT_NEAR (dcThrough (rate, 0.3f, on (4.0f, r, false, 50.0f)), 0.275f, 1.0e-6f);
    }
}

TEST (DigitalVoice, ReducedRateIsHeldBetween500HzAndTheHostRate)
{
    for (double rate : rates)
    {
        SCOPED_TRACE (rate);
        // One second of samples, so the renewal count equals the held rate in Hz.
        const auto samples = static_cast<std::uint64_t> (rate);
        auto renewals = [&] (float rateHz) {
            DigitalVoice d = prepared (rate);
            dsp::Noise noise (0x31u);
            for (std::uint64_t i = 0; i < samples; ++i)
            {
                float l = 0.3f * noise.draw(), r = l;
                d.tick (l, r, on (8.0f, rateHz));
            }
            return std::make_pair (d.renewals(), d.reducedRate());
        };
        // At or above the host rate, and even at 1e9, the voice renews on every sample and holds
        // at the host rate.
        for (float above : { static_cast<float> (rate), static_cast<float> (2.0 * rate), 1.0e9f })
        {
            const auto [count, held] = renewals (above);
            EXPECT_EQ (count, samples) << above;
            EXPECT_EQ (held, rate);
        }
        // At or below 500 Hz, including 0 and negative values, the rate is held at 500, about 500
        // renewals a second.
        for (float below : { 500.0f, 100.0f, 0.0f, -20.0f })
        {
            const auto [count, held] = renewals (below);
            EXPECT_NEAR (static_cast<double> (count), 500.0, 1.0) << below;
            EXPECT_EQ (held, 500.0);
        }
        const auto [count, held] = renewals (8000.0f);
        EXPECT_NEAR (static_cast<double> (count), 8000.0, 1.0);
    }
}

TEST (DigitalVoice, RateSnapsOnStartThenGlides)
{
    const double rate = 48000.0;
    DigitalVoice d = prepared (rate);
    float l = 0.1f, r = 0.1f;
    // The first tick sets the reduced rate at once and renews straight away.
    d.tick (l, r, on (8.0f, 3000.0f));
    EXPECT_EQ (d.reducedRate(), 3000.0);
    EXPECT_EQ (d.renewals(), 1u); // the first sample renews at once
    for (int i = 0; i < static_cast<int> (0.025 * rate); ++i)
        d.tick (l, r, on (8.0f, 6000.0f));
    // After 25 ms the glide has covered 1 - e^-1 of the gap toward 6000: 6000 - 3000 × 0.368 is
    // about 4896, within 5 Hz.
    EXPECT_NEAR (d.reducedRate(), 6000.0 - 3000.0 * std::exp (-1.0), 5.0);
}

TEST (DigitalVoice, NonFiniteFieldsTakeTheirStandIns)
{
    struct Case
    {
        DigitalVoiceParameters odd, plain;
    };
    // A NaN, infinite or 250 mix acts as 100; a NaN rate with companding acts as 12000; NaN bits
    // act as 8.
    const Case cases[] = {
        { on (8.0f, 6000.0f, false, nan), on (8.0f, 6000.0f, false, 100.0f) },
        { on (8.0f, 6000.0f, false, std::numeric_limits<float>::infinity()), on (8.0f, 6000.0f, false, 100.0f) },
        { on (8.0f, 6000.0f, false, 250.0f), on (8.0f, 6000.0f, false, 100.0f) },
        { on (8.0f, nan, true), on (8.0f, 12000.0f, true) },
        { on (nan, 6000.0f), on (8.0f, 6000.0f) },
    };
    for (const auto& c : cases)
    {
        DigitalVoice a = prepared (48000.0), b = prepared (48000.0);
        dsp::Noise noise (0x42u);
        for (int i = 0; i < 9600; ++i)
        {
            const float x = 0.5f * noise.draw();
            float al = x, ar = -x, bl = x, br = -x;
            a.tick (al, ar, c.odd);
            b.tick (bl, br, c.plain);
            // The two outputs must match bit for bit over 9600 samples, 0.2 s at 48 kHz.
            ASSERT_TRUE (sameBits (al, bl) && sameBits (ar, br)) << i;
        }
    }
}

TEST (DigitalVoice, OffIsBitExactAndAStopRestoresTheStoppedValues)
{
    for (double rate : rates)
    {
        SCOPED_TRACE (rate);
        DigitalVoice d = prepared (rate);
        dsp::Noise noise (0x77u);
        auto passes = [&] (const DigitalVoiceParameters& p, int samples) {
            for (int i = 0; i < samples; ++i)
            {
                const float a = 0.4f * noise.draw(), b = 0.4f * noise.draw();
                float l = a, r = b;
                d.tick (l, r, p);
                ASSERT_TRUE (sameBits (l, a) && sameBits (r, b)) << i;
            }
        };
        // Disabled, the voice must pass its input bit-exact.
        passes ({ false, 8.0f, 12000.0f, 100.0f, false }, 4800);
        passes (on (8.0f, 12000.0f, false, 0.0f), 4800); // enabled at mix 0 is off

        // Half a second enabled brings the mix fully to 1.
        for (int i = 0; i < static_cast<int> (0.5 * rate); ++i)
        {
            float l = 0.4f * noise.draw(), r = l;
            d.tick (l, r, on (4.0f, 3000.0f, true));
        }
        EXPECT_TRUE (d.started());
        EXPECT_EQ (d.mix(), 1.0);

        // Half a second disabled takes the mix to 0 and returns the hold phase, rate, counter,
        // start flag and held values to the state checked below.
        for (int i = 0; i < static_cast<int> (0.5 * rate); ++i)
        {
            float l = 0.4f * noise.draw(), r = l;
            d.tick (l, r, { false, 4.0f, 3000.0f, 100.0f, true });
        }
        EXPECT_EQ (d.mix(), 0.0);
        EXPECT_EQ (d.holdPhase(), 1.0);
        EXPECT_EQ (d.reducedRate(), 12000.0);
        EXPECT_EQ (d.counter(), 0);
        EXPECT_FALSE (d.started());
        EXPECT_EQ (d.held()[0], 0.0f);
        EXPECT_EQ (d.held()[1], 0.0f);
        passes ({ false, 4.0f, 3000.0f, 100.0f, true }, 4800);

        // Starting again sounds exactly like a fresh module.
        DigitalVoice fresh = prepared (rate);
        // After that stop, the voice and a newly prepared one must give identical bits.
        for (int i = 0; i < 4800; ++i)
        {
            const float x = 0.4f * noise.draw();
            float l = x, r = x, fl = x, fr = x;
            d.tick (l, r, on (6.0f, 5000.0f));
            fresh.tick (fl, fr, on (6.0f, 5000.0f));
            ASSERT_TRUE (sameBits (l, fl)) << i;
        }
    }
}
} // namespace
