/*
 * Unit tests for ParallelBiquad and SpeechVocoder. The ParallelBiquad tests compare each lane with
 * a separately run Biquad and check the per-sample sanitising and clamping of outputs. The
 * SpeechVocoder tests cover how configure clamps and rounds the design, the band Q cap, tilt, when
 * a redesign happens, envelope time floors, odd band counts, clear, recovery from extreme input
 * and the absence of allocations. The helpers build each vocoder by calling prepare and then
 * configure, and they measure levels by feeding one sine as both modulator and carrier.
 */
#include "effects/ParallelBiquad.h"
#include "effects/SpeechVocoder.h"
#include "engine/Biquad.h"
#include "engine/SampleGuard.h"
#include "support/AllocationCounter.h"
#include "support/SignalChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
using talvery::dsp::Biquad;
using talvery::dsp::ParallelBiquad;
using talvery::dsp::SpeechVocoder;

using talvery::test::rates;

// Uniform noise in [-1, 1), deterministic.
struct Noise
{
    std::uint32_t state = 0x1234567u;
    float next()
    {
        // One xorshift step on 32-bit state; the seed is nonzero, which matters because a zero
        // state would stay zero forever.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The top 24 bits lie in [0, 2^24); scaling by 2^-23 gives [0, 2), and subtracting 1 gives
        // [-1, 1).
        return static_cast<float> (static_cast<double> (state >> 8) * 0x1.0p-23 - 1.0);
    }
};

float sine (double hz, double rate, std::size_t i, double amplitude = 0.5)
{
    // The phase is computed from the sample index in double precision, so long runs do not build
    // up phase drift.
    return static_cast<float> (amplitude * std::sin (2.0 * std::numbers::pi * hz * static_cast<double> (i) / rate));
}

std::unique_ptr<SpeechVocoder> speech (double rate, int bands, float bandwidth, float low, float high, float tilt = 0.0f)
{
    auto v = std::make_unique<SpeechVocoder>();
    v->prepare (rate);
    // The arguments are bands, attack ms, release ms, bandwidth percent, low Hz, high Hz and tilt;
    // attack and release are fixed here at 10 and 80 ms.
    v->configure (bands, 10.0f, 80.0f, bandwidth, low, high, tilt);
    return v;
}

// RMS in dB of the output over the second half of `seconds` of a sine fed as
// both modulator and carrier.
double sineThroughDb (SpeechVocoder& v, double rate, double hz, double seconds = 0.6)
{
    // Clearing first keeps state from an earlier measurement on the same instance out of this one.
    v.clear();
    const auto n = static_cast<std::size_t> (seconds * rate);
    double power = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
        const float x = sine (hz, rate, i);
        const float y = v.tick (x, x);
        // The first half is discarded so the filters and envelopes can settle; at 0.6 s and 48
        // kHz, 14400 of the 28800 samples are measured.
        if (i >= n / 2)
            power += static_cast<double> (y) * y;
    }
    // The sum is averaged over n - n/2 samples, which is the count actually added up; a silent
    // output would give minus infinity here.
    return 10.0 * std::log10 (power / static_cast<double> (n - n / 2));
}

TEST (ParallelBiquad, EachLaneIsTheBiquadRecurrenceThenClamped)
{
    for (const double rate : rates)
    {
        Biquad a, b;
        a.design (Biquad::bandPass, rate, 300.0, 3.0, 0.0);
        b.design (Biquad::lowPass, rate, 2000.0, 0.707, 0.0);
        ParallelBiquad p;
        p.setLane (0, a.b0, a.b1, a.b2, a.a1, a.a2);
        p.setLane (1, b.b0, b.b1, b.b2, b.a1, b.a2);
        // The copy is taken before any tick, so its lane 0 starts from the same coefficients and
        // zero state as p.
        ParallelBiquad first = p; // lane 0 alone through tickFirst

        // Float outputs agree to the last place: any difference is double
        // rounding (a fused multiply-add on some targets) carried into float.
        const auto within1Ulp = [] (float got, float want) {
            // nextafter towards a large positive or negative value gives the float neighbour on
            // that side, so this accepts an exact match or one ulp either way.
            return got == want || got == std::nextafter (want, 1.0e9f) || got == std::nextafter (want, -1.0e9f);
        };
        Noise noise;
        int mismatches = 0, clampedSamples = 0;
        const auto n = static_cast<std::size_t> (0.25 * rate);
        for (std::size_t i = 0; i < n; ++i)
        {
            // Lane 1 is driven past full scale so its output clamps at +-16.
            const float x0 = noise.next();
            // A 24-amplitude 1 kHz sine passes the 2 kHz low-pass at about full level, which is
            // well above 16, so lane 1 must clamp.
            const float x1 = sine (1000.0, rate, i, 24.0);
            const auto y = p.tick (x0, x1);
            // The reference applies the same sanitise rule to the plain Biquad's double output
            // after narrowing it to float.
            mismatches += ! within1Ulp (y[0], talvery::dsp::sanitise (static_cast<float> (a.step (x0))));
            mismatches += ! within1Ulp (y[1], talvery::dsp::sanitise (static_cast<float> (b.step (x1))));
            mismatches += ! within1Ulp (first.tickFirst (x0), y[0]);
            // This count proves the clamp was actually exercised rather than passed by accident.
            clampedSamples += std::fabs (y[1]) == 16.0f;
        }
        EXPECT_EQ (mismatches, 0) << rate;
        EXPECT_GT (clampedSamples, 0) << rate;

        // A decaying tail gives exact zeros and leaves no denormal state.
        for (int i = 0; i < 200000; ++i)
        {
            const auto y = p.tick (0.0f, 0.0f);
            // Only the second half of the 200000 silent samples has to be exactly zero; the first
            // half gives the tail time to decay.
            if (i > 100000)
                ASSERT_TRUE (y[0] == 0.0f && y[1] == 0.0f) << rate;
        }
        // Besides exact-zero outputs, the recursion state itself must not be left holding
        // subnormal values.
        for (const double z : { p.z1[0], p.z2[0], p.z1[1], p.z2[1] })
            EXPECT_NE (std::fpclassify (z), FP_SUBNORMAL) << rate;
    }
}

TEST (ParallelBiquad, OutputsFollowTheClampedSampleRule)
{
    const float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        // With b1, b2, a1 and a2 all zero, each lane's output is just gain times input, sanitised.
        double gain; // b0 of a section that only scales
        // The expected results show the rule: non-finite input gives 0, and a product that
        // overflows float (1e300) also gives 0 rather than 16. A magnitude of 1e-21 is flushed to
        // 0 while 1e-20 passes, and finite overshoot clamps to plus or minus 16.
        float in, out;
    } cases[] = { { 1.0, std::nanf (""), 0.0f }, { 1.0, inf, 0.0f },        { 1.0, -inf, 0.0f },
                  { 1.0e300, 1.0f, 0.0f },       { 1.0e-21, 1.0f, 0.0f },    { -1.0e-21, 1.0f, 0.0f },
                  { 1.0, 1.0e-20f, 1.0e-20f },   { 20.0, 1.0f, 16.0f },      { -20.0, 1.0f, -16.0f },
                  { 1.0, 16.0f, 16.0f },         { 0.25, 1.0f, 0.25f },      { 1.0, -3.5f, -3.5f } };
    for (const auto& c : cases)
    {
        ParallelBiquad p;
        p.setLane (0, c.gain, 0.0, 0.0, 0.0, 0.0);
        p.setLane (1, c.gain, 0.0, 0.0, 0.0, 0.0);
        ParallelBiquad first = p;
        const auto y = p.tick (c.in, c.in);
        EXPECT_EQ (y[0], c.out) << c.gain << " x " << c.in;
        EXPECT_EQ (y[1], c.out) << c.gain << " x " << c.in;
        // tickFirst must follow the same rule as lane 0 of tick.
        EXPECT_EQ (first.tickFirst (c.in), c.out) << c.gain << " x " << c.in;
    }
}

TEST (SpeechVocoder, ConfigureClampsAndRoundsTheDesign)
{
    const float nan = std::nanf (""), inf = std::numeric_limits<float>::infinity();
    const struct
    {
        double rate;
        int bands;
        float bandwidth, low, high, tilt;
        // The expected values show the limits. Bands are held to 8..100, and bandwidth is a whole
        // percent held to 0.30..1.80. Low is a whole Hz from 60 up to 0.08 x rate (3840 at 48 kHz,
        // 1280 at 16 kHz). High is a whole Hz from twice the low up to 0.42 x rate (20160 at 48
        // kHz, 6720 at 16 kHz). Tilt is rounded to 0.1 dB per octave.
        int expectBands;
        double expectLow, expectHigh, expectBandwidth, expectTilt;
    } cases[] = {
        { 48000.0, 4, 30.0f, 100.0f, 8000.0f, 0.0f, 8, 100.0, 8000.0, 0.30, 0.0 },
        { 48000.0, 120, 30.0f, 100.0f, 8000.0f, 0.0f, 100, 100.0, 8000.0, 0.30, 0.0 },
        { 16000.0, 24, 30.0f, 100.0f, 8000.0f, 0.0f, 24, 100.0, 6720.0, 0.30, 0.0 },
        { 16000.0, 24, 30.0f, 2000.0f, 8000.0f, 0.0f, 24, 1280.0, 6720.0, 0.30, 0.0 },
        { 48000.0, 24, 30.0f, 500.0f, 700.0f, 0.0f, 24, 500.0, 1000.0, 0.30, 0.0 },    // high below twice the low
        { 48000.0, 24, 20.0f, 100.0f, 8000.0f, 0.0f, 24, 100.0, 8000.0, 0.30, 0.0 },   // bandwidth floor
        { 48000.0, 24, 200.0f, 100.0f, 8000.0f, 0.0f, 24, 100.0, 8000.0, 1.80, 0.0 },  // bandwidth ceiling
        { 48000.0, 24, 45.4f, 100.4f, 7999.5f, 2.96f, 24, 100.0, 8000.0, 0.45, 3.0 },  // whole numbers, tilt to 0.1
        { 48000.0, 24, 30.0f, 30.0f, 8000.0f, -1.04f, 24, 60.0, 8000.0, 0.30, -1.0 }, // low floor
        { 48000.0, 24, 30.0f, 100.0f, 30000.0f, 0.0f, 24, 100.0, 20160.0, 0.30, 0.0 }, // high at 0.42 x rate
        // Non-finite settings fall to the floors and limits, never into the design.
        { 48000.0, 24, nan, nan, nan, nan, 24, 60.0, 20160.0, 0.30, 0.0 },
        { 48000.0, 24, inf, inf, inf, inf, 24, 3840.0, 20160.0, 1.80, 0.0 },
        { 48000.0, 24, -inf, -inf, -inf, -inf, 24, 60.0, 120.0, 0.30, 0.0 },
    };
    for (const auto& c : cases)
    {
        const auto v = speech (c.rate, c.bands, c.bandwidth, c.low, c.high, c.tilt);
        EXPECT_EQ (v->bandCount(), c.expectBands) << c.bands;
        EXPECT_EQ (v->lowHz(), c.expectLow) << c.low;
        EXPECT_EQ (v->highHz(), c.expectHigh) << c.high;
        EXPECT_DOUBLE_EQ (v->bandwidthFraction(), c.expectBandwidth) << c.bandwidth;
        EXPECT_DOUBLE_EQ (v->tiltDbPerOctave(), c.expectTilt) << c.tilt;
        // Whatever the settings, every channel gain must come out finite and positive.
        for (int k = 0; k < v->bandCount(); ++k)
            ASSERT_TRUE (std::isfinite (v->channelGain (k)) && v->channelGain (k) > 0.0f) << k;
    }
}

TEST (SpeechVocoder, BandQIsCappedByTheChannelCount)
{
    const struct
    {
        int bands;
        float bandwidth, low, high;
        double q, tolerance;
    } cases[] = {
        { 65, 30.0f, 100.0f, 8000.0f, 48.7, 0.05 }, // above 64 channels the cap is 80
        { 64, 30.0f, 100.0f, 8000.0f, 40.0, 0.0 },  // at 64 it is 40
        { 65, 40.0f, 100.0f, 8000.0f, 36.5, 0.05 },
        { 100, 30.0f, 1000.0f, 2000.0f, 80.0, 0.0 },
        { 8, 30.0f, 125.0f, 16000.0f, 1.0 / (0.3 * (std::sqrt (2.0) - std::sqrt (0.5))), 1.0e-12 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (speech (48000.0, c.bands, c.bandwidth, c.low, c.high)->bandQ(), c.q, c.tolerance)
            << c.bands << " bands " << c.low << ".." << c.high;
}

// Eight bands an octave apart, centred on 125 .. 16000 Hz.
std::unique_ptr<SpeechVocoder> octaveBank (float tilt) { return speech (48000.0, 8, 30.0f, 125.0f, 16000.0f, tilt); }

TEST (SpeechVocoder, TiltRaisesChannelsAboveOneKilohertzThroughTheSignal)
{
    const double rate = 48000.0;
    auto flat = octaveBank (0.0f);
    auto tilted = octaveBank (6.0f);
    // 2 kHz is one octave above the 1 kHz pivot, so a 6 dB per octave tilt should add about 6 dB
    // there and nothing at 1 kHz.
    EXPECT_NEAR (sineThroughDb (*tilted, rate, 2000.0) - sineThroughDb (*flat, rate, 2000.0), 6.0, 0.3);
    EXPECT_NEAR (sineThroughDb (*tilted, rate, 1000.0) - sineThroughDb (*flat, rate, 1000.0), 0.0, 0.3);
    // The bank passes a centred sine at a sensible level (not silent, not clamped).
    EXPECT_GT (sineThroughDb (*flat, rate, 1000.0), -30.0);
    EXPECT_LT (sineThroughDb (*flat, rate, 1000.0), 20.0);

    // At +12 dB/oct the 125 Hz channel (-36 dB) stops at the floor factor and
    // the 16 kHz channel (+48 dB) at +18 dB.
    auto steep = octaveBank (12.0f);
    // Channel 0 at 125 Hz is three octaves below the pivot; its gain ratio is compared with the
    // stated floor value rather than with -36 dB.
    EXPECT_NEAR (steep->channelGain (0) / flat->channelGain (0), 0.08183015 / 0.65, 1.0e-6);
    // Channel 7 is four octaves up, which would be +48 dB, but it is capped at +18 dB, a ratio of
    // about 7.94.
    EXPECT_NEAR (steep->channelGain (7) / flat->channelGain (7), std::pow (10.0, 18.0 / 20.0), 1.0e-5);
    EXPECT_NEAR (steep->channelGain (3) / flat->channelGain (3), 1.0, 1.0e-6); // 1 kHz is the pivot
}

TEST (SpeechVocoder, UnconfiguredIsSilentAndJitterDoesNotRedesign)
{
    SpeechVocoder v;
    v.prepare (48000.0);
    for (std::size_t i = 0; i < 4800; ++i)
        ASSERT_EQ (v.tick (sine (440.0, 48000.0, i), 0.7f), 0.0f);

    v.configure (32, 10.0f, 80.0f, 50.0f, 100.0f, 8000.0f, 3.0f);
    const auto designs = v.designCount();
    const struct
    {
        int bands;
        float attack, bandwidth, low, high, tilt;
    } jitter[] = {
        { 32, 10.0f, 50.0f, 100.0f, 8000.0f, 3.04f }, { 32, 10.0f, 50.0f, 100.0f, 8000.0f, 2.96f },
        { 32, 10.0f, 50.0f, 100.4f, 8000.0f, 3.0f },  { 32, 10.0f, 50.0f, 99.6f, 8000.0f, 3.0f },
        { 32, 10.0f, 50.0f, 100.0f, 8000.4f, 3.0f },  { 32, 10.0f, 50.0f, 100.0f, 7999.6f, 3.0f },
        { 32, 10.0f, 50.3f, 100.0f, 8000.0f, 3.0f },  { 32, 25.0f, 50.0f, 100.0f, 8000.0f, 3.0f },
    };
    for (const auto& j : jitter)
        v.configure (j.bands, j.attack, 80.0f, j.bandwidth, j.low, j.high, j.tilt);
    EXPECT_EQ (v.designCount(), designs);

    // Each real change redesigns once.
    v.configure (32, 10.0f, 80.0f, 50.0f, 100.0f, 8000.0f, 3.1f);
    v.configure (32, 10.0f, 80.0f, 50.0f, 101.0f, 8000.0f, 3.1f);
    v.configure (33, 10.0f, 80.0f, 50.0f, 101.0f, 8000.0f, 3.1f);
    EXPECT_EQ (v.designCount(), designs + 3);
}

TEST (SpeechVocoder, EnvelopeTimesHaveFloors)
{
    const double rate = 48000.0;
    const auto v = speech (rate, 16, 30.0f, 100.0f, 8000.0f);
    // The same instance is reconfigured: an attack of 0 ms and a release of 0.1 ms fall below the
    // floors of 0.1 ms and 0.5 ms.
    v->configure (16, 0.0f, 0.1f, 30.0f, 100.0f, 8000.0f, 0.0f);
    // The coefficient is 1 - exp(-1 / (rate x time)); at 48 kHz the 0.1 ms floor spans 4.8
    // samples, giving about 0.188.
    EXPECT_FLOAT_EQ (v->attackCoefficient(), static_cast<float> (1.0 - std::exp (-1.0 / (rate * 0.1e-3))));
    EXPECT_FLOAT_EQ (v->releaseCoefficient(), static_cast<float> (1.0 - std::exp (-1.0 / (rate * 0.5e-3))));
    v->configure (16, 10.0f, 80.0f, 30.0f, 100.0f, 8000.0f, 0.0f);
    EXPECT_FLOAT_EQ (v->attackCoefficient(), static_cast<float> (1.0 - std::exp (-1.0 / (rate * 10.0e-3))));
    EXPECT_FLOAT_EQ (v->releaseCoefficient(), static_cast<float> (1.0 - std::exp (-1.0 / (rate * 80.0e-3))));
    // A NaN attack and a negative release must land on the same floors as the too-small values
    // above.
    v->configure (16, std::nanf (""), -5.0f, 30.0f, 100.0f, 8000.0f, 0.0f); // as the floors
    EXPECT_FLOAT_EQ (v->attackCoefficient(), static_cast<float> (1.0 - std::exp (-1.0 / (rate * 0.1e-3))));
    EXPECT_FLOAT_EQ (v->releaseCoefficient(), static_cast<float> (1.0 - std::exp (-1.0 / (rate * 0.5e-3))));
}

TEST (SpeechVocoder, OddCountRunsItsLastChannelOnLaneZeroAlone)
{
    for (const double rate : rates)
    {
        // Nine bands an octave apart from 60 Hz: the last one is centred on 15360 Hz.
        const auto v = speech (rate, 9, 30.0f, 60.0f, 15360.0f);
        ASSERT_EQ (v->highHz(), 15360.0);
        const double level = sineThroughDb (*v, rate, 15360.0);
        EXPECT_GT (level, -30.0) << rate;
        EXPECT_GT (v->channelEnvelope (8), 1.0e-3f) << rate;
        // Channels run in pairs on the two lanes, so the ninth channel is lane 0 of the fifth pair
        // and index 9 stays at zero.
        EXPECT_EQ (v->channelEnvelope (9), 0.0f) << rate; // lane 1 of the last pair never runs
    }
}

TEST (SpeechVocoder, ClearKeepsTheDesignAndSilencesTheState)
{
    const auto v = speech (48000.0, 24, 50.0f, 100.0f, 8000.0f);
    const auto designs = v->designCount();
    Noise noise;
    for (int i = 0; i < 4800; ++i)
        v->tick (noise.next(), noise.next());
    v->clear();
    // clear must not trigger a redesign or change the band count, only reset the running state.
    EXPECT_EQ (v->designCount(), designs);
    EXPECT_EQ (v->bandCount(), 24);
    for (int k = 0; k < 24; ++k)
        EXPECT_EQ (v->channelEnvelope (k), 0.0f);
    // No ringing of the old state: silence in gives exact silence out.
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ (v->tick (0.0f, 0.0f), 0.0f);
}

TEST (SpeechVocoder, ExtremeInputGivesFiniteOutputAndRecovers)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float bad[] = { std::nanf (""), inf, -inf, 1.0e6f, -1.0e6f };
    for (const double rate : rates)
        for (const int which : { 0, 1 }) // modulator, carrier
        {
            auto hit = speech (rate, 16, 50.0f, 100.0f, 8000.0f);
            auto reference = speech (rate, 16, 50.0f, 100.0f, 8000.0f);
            Noise noise;
            for (int i = 0; i < 2000; ++i)
            {
                // The bad values are cycled through one per sample into the modulator or the
                // carrier, while the other input stays ordinary.
                const float b = bad[static_cast<std::size_t> (i) % std::size (bad)];
                const float y = which == 0 ? hit->tick (b, noise.next()) : hit->tick (0.3f, b);
                ASSERT_TRUE (std::isfinite (y));
                // Even under this input, each output sample must stay finite and within the plus
                // or minus 16 clamp.
                ASSERT_LE (std::fabs (y), 16.0f);
            }
            // Normal input: the output settles onto what an untouched instance gives.
            const auto n = static_cast<std::size_t> (2.0 * rate);
            double hitPower = 0.0, refPower = 0.0;
            for (std::size_t i = 0; i < n; ++i)
            {
                const float m = sine (300.0, rate, i) + sine (1700.0, rate, i, 0.2);
                const float c = noise.next();
                const float y = hit->tick (m, c);
                // Both instances get identical modulator and carrier samples, so any difference
                // left over comes from state carried from the bad input.
                const float r = reference->tick (m, c);
                ASSERT_TRUE (std::isfinite (y));
                // Only the last quarter of the 2 s run is compared, leaving time for envelopes and
                // filters to recover; the two levels must agree within 0.5 dB.
                if (i >= 3 * n / 4)
                {
                    hitPower += static_cast<double> (y) * y;
                    refPower += static_cast<double> (r) * r;
                }
            }
            EXPECT_GT (refPower, 0.0);
            EXPECT_NEAR (10.0 * std::log10 (hitPower / refPower), 0.0, 0.5) << rate << " input " << which;
        }
}

TEST (SpeechVocoder, TickConfigureAndClearAllocateNothing)
{
    auto v = std::make_unique<SpeechVocoder>();
    v->prepare (48000.0);
    Noise noise;
    // The scope starts after prepare, so only configure, tick and clear are counted. These run at
    // the 100-band limit and then at an odd count of 47.
    talvery::test::AllocationScope scope;
    v->configure (100, 5.0f, 50.0f, 40.0f, 80.0f, 12000.0f, 3.0f);
    for (int i = 0; i < 4800; ++i)
        v->tick (noise.next(), noise.next());
    v->configure (47, 1.0f, 20.0f, 90.0f, 200.0f, 6000.0f, -4.5f);
    for (int i = 0; i < 4800; ++i)
        v->tick (noise.next(), noise.next());
    v->clear();
    EXPECT_EQ (scope.allocations(), 0u);
}
} // namespace
