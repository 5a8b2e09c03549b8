/*
 * Tests the creative rack's ramp, drive and modulation stages by configuring each from a ui::State
 * built with the helpers below, ticking stereo samples, and reading their ramps' current, target
 * and remaining fields and their filter and ring fields directly. driveState and modulationState
 * switch on both the rack and the stage and set only the fields a test varies. rampFor gives the
 * ramp length handed to prepare. Every test builds its own stage, so nothing carries between
 * tests; prepare comes before configure, whose second argument says whether the rack is on.
 */
#include "effects/CreativeRackFX.h"
#include "support/SignalChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace
{
using namespace talvery;
using dsp::CreativeRackFX::Drive;
using dsp::CreativeRackFX::Modulation;

using talvery::test::rates;

int rampFor (double rate)
{
    // Fifteen milliseconds of samples, rounded up: 48000 gives 720 (checked below), 44100 gives
    // 661.5, so 662.
    return static_cast<int> (std::ceil (0.015 * rate));
}

ui::State driveState (float mode, float amount, float tone, float mix = 100.0f)
{
    ui::State s;
    s.set (ui::spaceEnabled, 1.0f);
    s.set (ui::spaceDriveEnabled, 1.0f);
    s.set (ui::spaceDriveMode, mode);
    s.set (ui::spaceDriveAmount, amount);
    s.set (ui::spaceDriveTone, tone);
    s.set (ui::spaceDriveMix, mix);
    return s;
}

ui::State modulationState (float mode, float depth = 40.0f)
{
    ui::State s;
    s.set (ui::spaceEnabled, 1.0f);
    s.set (ui::spaceModEnabled, 1.0f);
    s.set (ui::spaceModMode, mode);
    s.set (ui::spaceModDepth, depth);
    return s;
}

// Energy of everything but the fundamental, relative to the whole output,
// over whole cycles of a steady sine through the drive.
double distortion (Drive& drive, double rate, double f)
{
    // A tenth of a second is thrown away so the 15 ms ramps have finished before anything is
    // measured.
    const auto settle = static_cast<std::size_t> (0.1 * rate);
    // A whole number of cycles, floor(0.2 f) of them: 100 Hz at 48 kHz gives 20 cycles of 480
    // samples, 9600 in all; 3 kHz gives 600 cycles of 16 samples, also 9600.
    const auto window = static_cast<std::size_t> (std::llround (std::floor (0.2 * f) * rate / f));
    std::vector<double> y;
    for (std::size_t i = 0; i < settle + window; ++i)
    {
        const auto x = static_cast<float> (0.5 * std::sin (2.0 * std::numbers::pi * f * static_cast<double> (i) / rate));
        const auto out = drive.tick ({ x, x });
        if (i >= settle)
            y.push_back (out[0]);
    }
    double s = 0.0, c = 0.0, total = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i)
    {
        // The phase continues from the input's own index i + settle, so the fit lines up with the
        // sine that was fed in.
        const double phase = 2.0 * std::numbers::pi * f * static_cast<double> (i + settle) / rate;
        s += y[i] * std::sin (phase);
        c += y[i] * std::cos (phase);
        total += y[i] * y[i];
    }
    const double n = static_cast<double> (y.size());
    // Over whole cycles, an output A sin(phase + p) gives s near A n/2 cos p and c near A n/2 sin
    // p, so 2(s² + c²)/n = A² n/2, the sum of squares of that sine.
    const double fundamental = 2.0 * (s * s + c * c) / n; // energy of the fitted sine
    return (total - fundamental) / total;
}
} // namespace

TEST (CreativeRackRamp, MovesLinearlyAndLandsOnTheTarget)
{
    dsp::CreativeRackFX::Ramp ramp;
    // Four steps toward 1 from 0, so each advance adds 0.25.
    ramp.set (1.0f, 4);
    EXPECT_FLOAT_EQ (ramp.advance(), 0.25f);
    EXPECT_FLOAT_EQ (ramp.advance(), 0.5f);
    ramp.set (1.0f, 100); // the same target: nothing restarts
    EXPECT_FLOAT_EQ (ramp.advance(), 0.75f);
    // The last step lands exactly on the target, and further advances stay there.
    EXPECT_EQ (ramp.advance(), 1.0f);
    EXPECT_EQ (ramp.advance(), 1.0f);
    // Zero steps jumps straight to the target with nothing left to ramp.
    ramp.set (-3.0f, 0);
    EXPECT_EQ (ramp.current, -3.0f);
    EXPECT_EQ (ramp.remaining, 0);
}

TEST (CreativeRackDrive, FoldAndCrushShapes)
{
    const struct
    {
        float in, out;
    } folds[] = { { 1.0f, 1.0f }, { 2.0f, 0.0f }, { 3.0f, -1.0f }, { 5.0f, 1.0f }, { -2.5f, 0.5f }, { 0.3f, 0.3f } };
    for (const auto& f : folds)
        EXPECT_FLOAT_EQ (Drive::fold (f.in), f.out) << f.in;

    // 24 dB asks 2^(10 - 6) = 16 steps per unit: the output sits on 1/16 steps within +-1.5.
    Drive drive;
    drive.prepare (48000.0, 720);
    drive.configure (driveState (Drive::crush, 24.0f, 50.0f), true);
    // Configured with the rack on from idle, the step count is set at once, not ramped.
    EXPECT_FLOAT_EQ (drive.steps.current, 16.0f);
    for (float v = -3.0f; v <= 3.0f; v += 0.013f)
    {
        const float q = Drive::crushed (v, drive.steps.current);
        // q must be a whole multiple of 1/16.
        EXPECT_FLOAT_EQ (q * 16.0f, std::round (q * 16.0f)) << v;
        EXPECT_LE (std::abs (q), 1.5f);
        // The error is at most half a step from the input clamped to ±1.5.
        EXPECT_LE (std::abs (q - std::clamp (v, -1.5f, 1.5f)), 1.0f / 32.0f + 1.0e-6f) << v;
    }
    EXPECT_EQ (Drive::crushed (1.0f / 32.0f, 16.0f), 1.0f / 16.0f); // half a step rounds away from zero
    EXPECT_EQ (Drive::crushed (-1.0f / 32.0f, 16.0f), -1.0f / 16.0f);
}

TEST (CreativeRackDrive, AmountZeroOrRackOffStaysSilent)
{
    for (const bool rackOn : { true, false })
    {
        Drive drive;
        drive.prepare (48000.0, 720);
        // With the rack on, the amount is 0; with it off, the amount is 12. Either way the mix
        // target must be 0 and the output must equal the input exactly.
        drive.configure (driveState (Drive::wavefold, rackOn ? 0.0f : 12.0f, 50.0f), rackOn);
        EXPECT_EQ (drive.mix.target, 0.0f);
        for (int i = 0; i < 2000; ++i)
        {
            const float x = 0.9f * static_cast<float> (std::sin (0.05 * i));
            // The right channel is negated so a swap or mixing of channels would show.
            const auto out = drive.tick ({ x, -x });
            ASSERT_EQ (out[0], x);
            ASSERT_EQ (out[1], -x);
        }
    }
}

TEST (CreativeRackDrive, DrivesOnlyTheBandAboveTheSplit)
{
    for (const double rate : rates)
    {
        const auto measure = [rate] (double f)
        {
            Drive drive;
            drive.prepare (rate, rampFor (rate));
            // Soft clip at 24 dB and tone 0. The test expects 100 Hz to come out under 1%
            // distortion, and 3 kHz over 2% and more than 20 times the low figure.
            drive.configure (driveState (Drive::softClip, 24.0f, 0.0f), true);
            return distortion (drive, rate, f);
        };
        const double low = measure (100.0);
        const double high = measure (3000.0);
        EXPECT_LT (low, 0.01) << rate;
        EXPECT_GT (high, 0.02) << rate;
        EXPECT_LT (low * 20.0, high) << rate;
    }
}

TEST (CreativeRackDrive, StartsFromClearedFiltersAndRampsWhileSounding)
{
    Drive drive;
    drive.prepare (48000.0, 720);
    drive.lowLeft1 = 0.3f; // stale state from a previous life
    drive.configure (driveState (Drive::softClip, 12.0f, 50.0f, 50.0f), true);
    EXPECT_EQ (drive.lowLeft1, 0.0f);
    // 12 dB is 10^(12/20) = 10^0.6, about 3.98. From a cleared stage the gain jumps, while the mix
    // starts at 0 and ramps over 720 samples.
    EXPECT_FLOAT_EQ (drive.gain.current, std::pow (10.0f, 0.6f)); // jumped
    EXPECT_EQ (drive.mix.current, 0.0f);
    EXPECT_EQ (drive.mix.remaining, 720);

    // 800 ticks outlast the 720-sample mix ramp, so the stage is sounding when it is reconfigured.
    for (int i = 0; i < 800; ++i)
        drive.tick ({ 0.1f, 0.1f });
    drive.configure (driveState (Drive::crush, 6.0f, 50.0f, 50.0f), true);
    EXPECT_EQ (drive.gain.remaining, 720); // sounding: everything ramps
    EXPECT_EQ (drive.weights[Drive::softClip].target, 0.0f);
    EXPECT_EQ (drive.weights[Drive::crush].target, 1.0f);
    // The mode weights crossfade: soft clip is aimed at 0 but is still fully in at the switch.
    EXPECT_EQ (drive.weights[Drive::softClip].current, 1.0f);
}

TEST (CreativeRackModulation, EnablingFromIdleRampsOnlyTheMix)
{
    for (const double rate : rates)
    {
        const int n = rampFor (rate);
        if (rate == 48000.0)
            EXPECT_EQ (n, 720);
        Modulation mod;
        mod.prepare (rate, n);
        auto state = modulationState (Modulation::phaserCharacter);
        state.set (ui::spaceModRate, 2.5f);
        state.set (ui::spaceModFeedback, 60.0f);
        mod.configure (state, true);
        EXPECT_FLOAT_EQ (mod.rate.current, 2.5f);
        // Depth 40 and feedback 60 become 0.4 and 0.6. From idle these are taken at once; only the
        // mix ramps.
        EXPECT_FLOAT_EQ (mod.depth.current, 0.4f);
        EXPECT_FLOAT_EQ (mod.feedback.current, 0.6f);
        EXPECT_EQ (mod.weights[Modulation::phaserCharacter].current, 1.0f);
        EXPECT_EQ (mod.mix.current, 0.0f);
        for (int i = 1; i <= n; ++i)
        {
            mod.tick ({ 0.1f, 0.1f });
            // The mix stays below its 0.35 target until the final tick of the ramp, which lands on
            // it exactly.
            if (i < n)
                ASSERT_LT (mod.mix.current, 0.35f) << i;
        }
        EXPECT_EQ (mod.mix.current, 0.35f) << rate;
    }
}

TEST (CreativeRackModulation, SwitchingCharacterCrossfadesFromClearedMemory)
{
    const double rate = 48000.0;
    Modulation mod;
    mod.prepare (rate, 720);
    const auto run = [&mod] (int n)
    {
        for (int i = 0; i < n; ++i)
            mod.tick ({ 0.2f * static_cast<float> (std::sin (0.01 * i)), 0.1f });
    };
    mod.configure (modulationState (Modulation::flangerCharacter), true);
    run (2000);
    // fill counts the samples written into the ring.
    ASSERT_GT (mod.flangerRings[0].fill, 0u);
    mod.configure (modulationState (Modulation::phaserCharacter), true);
    run (1000); // the flanger has faded out and stopped writing
    ASSERT_EQ (mod.weights[Modulation::flangerCharacter].current, 0.0f);
    ASSERT_GT (mod.flangerRings[0].fill, 0u);

    mod.configure (modulationState (Modulation::flangerCharacter), true);
    // Coming back to the flanger after its weight reached 0 clears both of its rings.
    EXPECT_EQ (mod.flangerRings[0].fill, 0u);
    EXPECT_EQ (mod.flangerRings[1].fill, 0u);
    EXPECT_EQ (mod.weights[Modulation::phaserCharacter].target, 0.0f);
    EXPECT_EQ (mod.weights[Modulation::flangerCharacter].target, 1.0f);
    // 360 is half of the 720-sample crossfade, so each weight sits halfway.
    run (360);
    EXPECT_NEAR (mod.weights[Modulation::phaserCharacter].current, 0.5f, 1.0e-5f);
    EXPECT_NEAR (mod.weights[Modulation::flangerCharacter].current, 0.5f, 1.0e-5f);
    run (360);
    EXPECT_EQ (mod.weights[Modulation::phaserCharacter].current, 0.0f);
    EXPECT_EQ (mod.weights[Modulation::flangerCharacter].current, 1.0f);

    // Back to the phaser while the flanger still fades: its memory is kept.
    mod.configure (modulationState (Modulation::phaserCharacter), true);
    run (100);
    mod.configure (modulationState (Modulation::flangerCharacter), true);
    EXPECT_GT (mod.flangerRings[0].fill, 100u);
}

TEST (CreativeRackModulation, DimensionAtDepthZeroKeepsWritingItsRing)
{
    Modulation mod;
    mod.prepare (48000.0, 720);
    // At depth 0 the dimension passes the input through unchanged but still writes one ring sample
    // per tick, 1000 in all.
    mod.configure (modulationState (Modulation::dimensionCharacter, 0.0f), true);
    for (int i = 0; i < 1000; ++i)
    {
        const float l = 0.3f * static_cast<float> (std::sin (0.02 * i)), r = -0.2f;
        const auto out = mod.tick ({ l, r });
        ASSERT_EQ (out[0], l);
        ASSERT_EQ (out[1], r);
    }
    EXPECT_EQ (mod.dimensionRing.fill, 1000u);

    // With depth the dimension moves the sides apart, the mid untouched.
    auto deeper = modulationState (Modulation::dimensionCharacter, 100.0f);
    mod.configure (deeper, true);
    double side = 0.0, mid = 0.0;
    for (int i = 0; i < 4000; ++i)
    {
        const float x = 0.3f * static_cast<float> (std::sin (0.02 * i));
        const auto out = mod.tick ({ x, x });
        side = std::max (side, static_cast<double> (std::abs (out[0] - out[1])));
        // mid is the average of the two outputs minus the mono input, expected to stay at x.
        mid = std::max (mid, static_cast<double> (std::abs ((out[0] + out[1]) * 0.5f - x)));
    }
    EXPECT_GT (side, 0.01);
    EXPECT_LT (mid, 1.0e-6);
}

TEST (CreativeRackModulation, IdleStageReturnsItsInputUntouched)
{
    Modulation mod;
    mod.prepare (48000.0, 720);
    mod.configure (modulationState (Modulation::phaserCharacter), false); // the rack is off
    const auto out = mod.tick ({ 0.5f, -0.25f });
    EXPECT_EQ (out[0], 0.5f);
    EXPECT_EQ (out[1], -0.25f);
}
