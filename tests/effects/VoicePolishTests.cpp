// The voice polish measured as a listener would: level changes of steady
// tones and square waves, at the three usual rates.
#include "effects/VoicePolish.h"
#include "support/AllocationCounter.h"
#include "support/SignalChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <bit>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

namespace
{
using namespace talvery;
using namespace talvery::ui;
using dsp::VoicePolish;

using talvery::test::rates;

// Sets only the three module switches; every other parameter keeps the State's default.
State polishWith (bool eq, bool comp, bool deess)
{
    State s;
    s.set (fxEqEnabled, eq ? 1.0f : 0.0f);
    s.set (fxCompEnabled, comp ? 1.0f : 0.0f);
    s.set (fxDeessEnabled, deess ? 1.0f : 0.0f);
    return s;
}

// The sample rate is set before reset and configure, so both work at the rate under test.
VoicePolish polishAt (double rate, const State& s)
{
    VoicePolish polish;
    polish.sampleRate = rate;
    polish.reset();
    polish.configure (s);
    return polish;
}

// Runs a mono signal on both channels, configuring on every 64th sample as
// the owners do; returns the left output.
std::vector<float> run (VoicePolish& polish, const State& s, const std::vector<float>& input)
{
    std::vector<float> out (input.size());
    for (std::size_t i = 0; i < input.size(); ++i)
    {
        // Configure runs at sample 0 and then on every 64th sample.
        if (i % 64 == 0)
            polish.configure (s);
        std::array<float, 2> pair { input[i], input[i] };
        polish.tick (pair, s);
        out[i] = pair[0];
    }
    return out;
}

using talvery::test::rms;
using talvery::test::sineWave;

// Level change in dB of a steady tone through the polish, over its last half.
double toneGainDb (double rate, const State& s, double hz, double amplitude)
{
    auto polish = polishAt (rate, s);
    const auto input = sineWave (rate, hz, amplitude, 0.4);
    const auto out = run (polish, s, input);
    // For example, an output with half the input's RMS gives about -6.02 dB.
    return 20.0 * std::log10 (rms (out, input.size() / 2) / rms (input, input.size() / 2));
}

// With a -20 dB threshold and 4:1 ratio, a steady 0.5 level must settle 10.485 dB down, within
// 0.01 dB.
TEST (VoicePolish, CompressorSettlesAtItsHardKneeGain)
{
    State s = polishWith (false, true, false);
    s.set (fxCompThreshold, -20.0f);
    s.set (fxCompRatio, 4.0f);
    for (const double rate : rates)
    {
        auto polish = polishAt (rate, s);
        std::vector<float> square (static_cast<std::size_t> (rate));
        for (std::size_t i = 0; i < square.size(); ++i)
            square[i] = (i / 40) % 2 == 0 ? 0.5f : -0.5f;
        const auto out = run (polish, s, square);
        // Envelope 0.5 (-6.02 dB) is 13.98 dB over: (1 - 1/4) x 13.98 = 10.48 dB down.
        EXPECT_NEAR (20.0 * std::log10 (std::abs (out.back()) / 0.5), -10.485, 0.01) << rate;
    }
}

TEST (VoicePolish, CompressorIsExactlyUnityAtRatioOneAndBelowTheThreshold)
{
    struct Case
    {
        float threshold, ratio, amplitude;
    };
    // Three cases: ratio 1 far above its threshold; 0.09 (about -20.9 dB) just under -20 dB at
    // 4:1; and 0.99 (about -0.09 dB) just under 0 dB at 12:1. All must pass untouched.
    for (const Case c : { Case { -40.0f, 1.0f, 0.9f }, Case { -20.0f, 4.0f, 0.09f }, Case { 0.0f, 12.0f, 0.99f } })
    {
        State s = polishWith (false, true, false);
        s.set (fxCompThreshold, c.threshold);
        s.set (fxCompRatio, c.ratio);
        auto polish = polishAt (48000.0, s);
        const auto input = sineWave (48000.0, 220.0, c.amplitude, 0.3);
        const auto out = run (polish, s, input);
        for (std::size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ (out[i], input[i]) << c.threshold << " " << c.ratio << " at " << i;
        // The compressor's glide is almost fully in, so unity comes from the gain law itself and
        // not from the module being faded out.
        EXPECT_EQ (polish.compressorGlide > 0.99f, true);
    }
}

// |1 - (1 - g) H(f)|: the split band subtracts the detector's (phase-shifted) high band.
double splitBandDb (double rate, double hz, double detectorHz, double reductionDb)
{
    dsp::Biquad detector;
    detector.designLimited (dsp::Biquad::highPass, rate, detectorHz, 0.707, 0.0);
    // z1 is z^-1 on the unit circle at the tone's frequency; h below is the high-pass response
    // there.
    const auto z1 = std::polar (1.0, -2.0 * std::numbers::pi * hz / rate);
    const auto h = (detector.b0 + detector.b1 * z1 + detector.b2 * z1 * z1) / (1.0 + detector.a1 * z1 + detector.a2 * z1 * z1);
    const double g = std::pow (10.0, -reductionDb / 20.0);
    return 20.0 * std::log10 (std::abs (1.0 - (1.0 - g) * h));
}

TEST (VoicePolish, DeEsserTurnsDownOnlyTheBandAboveItsFrequency)
{
    State s = polishWith (false, false, true);
    s.set (fxDeessFrequency, 3000.0f);
    s.set (fxDeessAmount, 100.0f);
    s.set (fxDeessRange, 12.0f);
    // A -10 dB tone (about 0.316); the expected values are the model at the full 12 dB range, so
    // this level must drive the de-esser to its full range.
    const double amplitude = std::pow (10.0, -10.0 / 20.0);
    for (const double rate : rates)
    {
        const double high = toneGainDb (rate, s, 16000.0, amplitude);
        EXPECT_NEAR (high, splitBandDb (rate, 16000.0, 3000.0, 12.0), 0.05) << rate;
        // At 48 kHz the 16 kHz tone loses about 10.8 dB, not 12, because the high band's phase
        // shift leaves part of the difference.
        if (rate == 48000.0)
            EXPECT_NEAR (high, -10.8, 0.5);
        const double presence = toneGainDb (rate, s, 8000.0, amplitude);
        EXPECT_NEAR (presence, splitBandDb (rate, 8000.0, 3000.0, 12.0), 0.05) << rate;
        EXPECT_NEAR (presence, -6.0, 1.0) << rate;
        // Well below the 3 kHz split, a 500 Hz tone must pass within 0.5 dB.
        EXPECT_NEAR (toneGainDb (rate, s, 500.0, amplitude), 0.0, 0.5) << rate;
    }
}

TEST (VoicePolish, DeEsserAtAmountOrRangeZeroIsBitExact)
{
    // Amount 0 with full range, and full amount with range 0; a 9 kHz tone, above the split, must
    // come out bit-exact in both.
    for (const auto [amount, range] : { std::pair { 0.0f, 12.0f }, std::pair { 100.0f, 0.0f } })
    {
        State s = polishWith (false, false, true);
        s.set (fxDeessAmount, amount);
        s.set (fxDeessRange, range);
        auto polish = polishAt (48000.0, s);
        const auto input = sineWave (48000.0, 9000.0, 0.5, 0.2);
        const auto out = run (polish, s, input);
        for (std::size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ (out[i], input[i]) << amount << " " << range << " at " << i;
    }
}

TEST (VoicePolish, AirBandPeaksAtTenKilohertzOrAtThirtyFivePercentOfTheRate)
{
    // The low cut is at 20 Hz and presence is flat, so only the 12 dB air band shapes the measured
    // tones.
    State s = polishWith (true, false, false);
    s.set (fxEqLowcut, 20.0f);
    s.set (fxEqPresence, 0.0f);
    s.set (fxEqAir, 12.0f);
    // At 44.1 kHz the peak is at 10 kHz. At 22.05 kHz, 10 kHz is too close to Nyquist, so the peak
    // moves to 0.35 x 22050 = 7717.5 Hz.
    for (const auto [rate, centre] : { std::pair { 44100.0, 10000.0 }, std::pair { 22050.0, 7717.5 } })
    {
        const double peak = toneGainDb (rate, s, centre, 0.1);
        EXPECT_NEAR (peak, 12.0, 0.1) << rate;
        // Tones 15 % below and above the centre must be at least 0.3 dB under the peak, which
        // shows it is a peak and not a shelf.
        EXPECT_LT (toneGainDb (rate, s, centre * 0.85, 0.1), peak - 0.3) << rate;
        EXPECT_LT (toneGainDb (rate, s, centre * 1.15, 0.1), peak - 0.3) << rate;
    }
}

TEST (VoicePolish, EqualiserSwitchFadesOverTenMillisecondsAndComesBackWithoutAStep)
{
    const double rate = 48000.0;
    State on = polishWith (true, false, false);
    on.set (fxEqPresence, 12.0f);
    State off = on;
    off.set (fxEqEnabled, 0.0f);
    auto polish = polishAt (rate, on);
    const auto input = sineWave (rate, 3200.0, 0.1, 0.6);
    std::vector<float> out (input.size());
    // At 48 kHz the equaliser is switched off at 0.2 s and back on at 0.4 s.
    const std::size_t switchOff = 9600, switchOn = 19200;
    for (std::size_t i = 0; i < input.size(); ++i)
    {
        const State& s = i >= switchOff && i < switchOn ? off : on;
        if (i % 64 == 0)
            polish.configure (s);
        std::array<float, 2> pair { input[i], input[i] };
        polish.tick (pair, s);
        out[i] = pair[0];
    }
    // The equalised tone is about 4x the input; 10 ms after the switch the
    // difference has fallen to 1/e, after 60 ms it is gone.
    const auto differenceAt = [&] (std::size_t from) {
        double peak = 0.0;
        for (std::size_t i = from; i < from + 60; ++i)
            peak = std::max (peak, static_cast<double> (std::abs (out[i] - input[i])));
        return peak;
    };
    // The last 60 samples before the switch give the full equalised difference to compare against.
    const double full = differenceAt (switchOff - 60);
    // 480 samples are 10 ms, so the difference must have fallen to 1/e (about 0.368). At 2880
    // samples (60 ms), e^-6 is about 0.0025, under the 0.01 bound.
    EXPECT_NEAR (differenceAt (switchOff + 480) / full, std::exp (-1.0), 0.05);
    EXPECT_LT (differenceAt (switchOff + 2880) / full, 0.01);

    // Switching on again: the sections kept running, so no sample jumps by
    // more than the equalised tone itself moves in one sample.
    double steadyStep = 0.0, switchStep = 0.0;
    // The largest sample-to-sample move during the last 20 ms of steady equalised output.
    for (std::size_t i = switchOff - 960; i < switchOff; ++i)
        steadyStep = std::max (steadyStep, static_cast<double> (std::abs (out[i] - out[i - 1])));
    // The largest move in the 50 ms after switching back on must not exceed it by more than 1 %.
    for (std::size_t i = switchOn; i < switchOn + 2400; ++i)
        switchStep = std::max (switchStep, static_cast<double> (std::abs (out[i] - out[i - 1])));
    EXPECT_LE (switchStep, steadyStep * 1.01);
    // Over the last 4800 samples (0.1 s) the gain is back to +12 dB, a factor of about 3.98.
    EXPECT_NEAR (rms (out, input.size() - 4800) / rms (input, input.size() - 4800), std::pow (10.0, 12.0 / 20.0), 0.1);
}

TEST (VoicePolish, NonFiniteInputMatchesATwinFedZeroAndHugeInputStaysFinite)
{
    const State s; // equaliser, compressor and de-esser on
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() })
    {
        auto poisoned = polishAt (48000.0, s);
        auto twin = polishAt (48000.0, s);
        auto input = sineWave (48000.0, 5000.0, 0.5, 0.2);
        auto clean = input;
        // Two consecutive bad samples; the twin gets zeros there, and every later output must
        // match it bit for bit.
        input[1000] = bad;
        input[1001] = bad;
        clean[1000] = clean[1001] = 0.0f;
        const auto out = run (poisoned, s, input);
        const auto expected = run (twin, s, clean);
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (out[i])) << i;
            ASSERT_EQ (out[i], expected[i]) << bad << " at " << i;
        }
    }
    auto polish = polishAt (48000.0, s);
    // A 1e6-amplitude sine through all three modules must stay finite and within 64.
    auto huge = sineWave (48000.0, 700.0, 1.0e6, 0.1);
    for (const float y : run (polish, s, huge))
        ASSERT_TRUE (std::isfinite (y) && std::abs (y) <= 64.0f) << y;
}

// A run hands its sections through a skewed path that no single tick takes:
// runs of every length must give each tick's output and leave each tick's
// state, bit for bit, while the modules switch and every stage is busy.
TEST (VoicePolish, RunsMatchTicksBitForBit)
{
    struct Case
    {
        const char* name;
        double rate;
        float threshold, amount; // low threshold and a deep cut keep both gains moving
        std::array<std::array<bool, 3>, 4> phases; // equaliser, compressor, de-esser per phase
        // -0 inputs (the guard must turn them to +0 before a run at rest), and
        // the state checked after every run: at rest only the state shows a fault.
        bool atRest = false;
    };
    const Case cases[] {
        { "all-on", 48000.0, -40.0f, 100.0f, { { { true, true, true }, { true, true, true }, { true, true, true }, { true, true, true } } } },
        { "switching", 48000.0, -35.0f, 80.0f, { { { true, false, true }, { false, true, false }, { true, true, true }, { false, false, false } } } },
        { "one-at-a-time", 44100.0, -30.0f, 100.0f, { { { false, false, true }, { false, true, false }, { true, false, false }, { false, false, true } } } },
        // From rest (where a run passes its samples untouched), into work and back.
        { "resting", 48000.0, -40.0f, 100.0f, { { { false, false, false }, { true, true, true }, { false, false, false }, { false, true, false } } }, true },
    };
    // Compares filter state by its bytes, so +0 against -0 and differing NaN patterns count as
    // differences, which == would hide.
    const auto bits = [] (const dsp::BiquadPair& pair) {
        std::array<unsigned char, 2 * sizeof (dsp::StereoLanes)> b {};
        std::memcpy (b.data(), &pair.z1, sizeof pair.z1);
        std::memcpy (b.data() + sizeof pair.z1, &pair.z2, sizeof pair.z2);
        return b;
    };
    for (const auto& c : cases)
        for (const std::int32_t runLength : { 2, 3, 5, 17, 64 })
        {
            SCOPED_TRACE (std::string (c.name) + ", runs of " + std::to_string (runLength));
            State s;
            s.set (fxCompThreshold, c.threshold);
            s.set (fxDeessAmount, c.amount);
            auto ticked = polishAt (c.rate, s);
            auto run = polishAt (c.rate, s);
            // Sibilant-bright left, a darker right, and the guard's cases now and then.
            auto left = sineWave (c.rate, 6500.0, 0.7, 0.25);
            const auto low = sineWave (c.rate, 180.0, 0.5, 0.25);
            std::vector<float> right (left.size());
            for (std::size_t i = 0; i < left.size(); ++i)
                right[i] = low[i] + 0.2f * left[i];
            // A NaN, an infinity, an out-of-range 40 and a tiny 1e-30 at fixed places.
            left[777] = std::numeric_limits<float>::quiet_NaN();
            right[2050] = std::numeric_limits<float>::infinity();
            left[5000] = 40.0f;
            right[5001] = 1.0e-30f;
            // Every 397th sample becomes -0, on the left at even indices and on the right at odd
            // ones.
            if (c.atRest)
                for (std::size_t i = 0; i < left.size(); i += 397)
                    (i % 2 == 0 ? left : right)[i] = -0.0f;
            // Phase length is rounded down to a multiple of 64 so each phase starts on a
            // configure. For example, 12000 samples give 3000 per phase, rounded to 2944. Samples
            // past the four phases are left unprocessed.
            const std::size_t phaseLength = left.size() / c.phases.size() / 64 * 64;
            // The ticked path works on copies; the run path works on left and right in place.
            auto tickLeft = left, tickRight = right;
            test::AllocationScope scope;
            for (std::size_t start = 0; start < phaseLength * c.phases.size();)
            {
                const auto& on = c.phases[start / phaseLength];
                s.set (fxEqEnabled, on[0] ? 1.0f : 0.0f);
                s.set (fxCompEnabled, on[1] ? 1.0f : 0.0f);
                s.set (fxDeessEnabled, on[2] ? 1.0f : 0.0f);
                // A run never crosses the owner's configure on every 64th sample.
                const auto n = std::min<std::size_t> (static_cast<std::size_t> (runLength), 64 - start % 64);
                if (start % 64 == 0)
                {
                    ticked.configure (s);
                    run.configure (s);
                }
                for (std::size_t i = start; i < start + n; ++i)
                {
                    std::array<float, 2> pair { tickLeft[i], tickRight[i] };
                    ticked.tick (pair, s);
                    tickLeft[i] = pair[0];
                    tickRight[i] = pair[1];
                }
                run.process (left.data() + start, right.data() + start, static_cast<std::int32_t> (n), s);
                for (std::size_t i = start; i < start + n; ++i)
                {
                    // Bit patterns are compared, so a sign of zero or a NaN payload that differs
                    // fails even where == would pass.
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (left[i]), std::bit_cast<std::uint32_t> (tickLeft[i])) << i;
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (right[i]), std::bit_cast<std::uint32_t> (tickRight[i])) << i;
                }
                // A polish at rest passes samples through untouched, so its output cannot show a
                // state fault; here the state is compared after every run.
                if (c.atRest)
                {
                    ASSERT_EQ (bits (run.detector), bits (ticked.detector)) << start;
                    ASSERT_EQ (bits (run.air), bits (ticked.air)) << start;
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (run.compressorEnvelope), std::bit_cast<std::uint32_t> (ticked.compressorEnvelope)) << start;
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (run.deEsserEnvelope), std::bit_cast<std::uint32_t> (ticked.deEsserEnvelope)) << start;
                }
                start += n;
            }
            // Configure, tick and process over every phase must not allocate.
            EXPECT_EQ (scope.allocations(), 0u);
            EXPECT_EQ (std::bit_cast<std::uint32_t> (run.compressorEnvelope), std::bit_cast<std::uint32_t> (ticked.compressorEnvelope));
            EXPECT_EQ (std::bit_cast<std::uint32_t> (run.deEsserEnvelope), std::bit_cast<std::uint32_t> (ticked.deEsserEnvelope));
            EXPECT_EQ (run.equaliserGlide, ticked.equaliserGlide);
            EXPECT_EQ (run.compressorGlide, ticked.compressorGlide);
            EXPECT_EQ (run.deEsserGlide, ticked.deEsserGlide);
            EXPECT_EQ (bits (run.lowCut), bits (ticked.lowCut));
            EXPECT_EQ (bits (run.presence), bits (ticked.presence));
            EXPECT_EQ (bits (run.air), bits (ticked.air));
            EXPECT_EQ (bits (run.detector), bits (ticked.detector));
        }
}

TEST (VoicePolish, TickConfigureAndResetAllocateNothing)
{
    State s;
    s.set (fxCompThreshold, -40.0f);
    auto polish = polishAt (48000.0, s);
    const auto input = sineWave (48000.0, 6000.0, 0.8, 0.05);
    test::AllocationScope scope;
    for (std::size_t i = 0; i < input.size(); ++i)
    {
        // Every sample moves the air gain through -12 to 11 dB and the ratio through 1 to 11, and
        // is reconfigured, so redesigning the filters is covered too.
        s.set (fxEqAir, static_cast<float> (i % 24) - 12.0f);
        s.set (fxCompRatio, 1.0f + static_cast<float> (i % 11));
        polish.configure (s);
        std::array<float, 2> pair { input[i], -input[i] };
        polish.tick (pair, s);
    }
    polish.reset();
    EXPECT_EQ (scope.allocations(), 0u);
}

TEST (VoicePolish, ResetClearsTheRunningStateButKeepsTheDesign)
{
    const State s;
    auto polish = polishAt (48000.0, s);
    run (polish, s, sineWave (48000.0, 5000.0, 0.8, 0.1));
    // Records a designed coefficient so it can be checked to survive reset.
    const double designed = polish.sections[VoicePolish::airLeft].b0;
    polish.reset();
    EXPECT_EQ (polish.compressorEnvelope, 0.0f);
    EXPECT_EQ (polish.deEsserEnvelope, 0.0f);
    // The glides sum to 0, and a glide is never negative, so all three are 0 after reset.
    EXPECT_EQ (polish.equaliserGlide + polish.compressorGlide + polish.deEsserGlide, 0.0f);
    for (const auto& section : polish.sections)
        EXPECT_EQ (section.z1 == 0.0 && section.z2 == 0.0, true);
    EXPECT_EQ (polish.sections[VoicePolish::airLeft].b0, designed);
    // A fresh polish and a reset one give the same output from here on.
    auto fresh = polishAt (48000.0, s);
    const auto input = sineWave (48000.0, 300.0, 0.3, 0.05);
    // From reset on, the reused polish must give output identical to a fresh one, so reset leaves
    // no running state behind.
    EXPECT_EQ (run (polish, s, input), run (fresh, s, input));
}
} // namespace
