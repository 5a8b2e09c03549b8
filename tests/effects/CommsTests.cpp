#include "effects/Comms.h"
#include "engine/Noise.h"
#include "support/SignalChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace
{
using namespace talvery;
using dsp::Comms;

using talvery::test::rates;

using talvery::test::sameBits;

// The band settings of a plain check: no presence, no drive, no compression.
ui::State bandState()
{
    ui::State s;
    s.set (ui::commsEnabled, 1.0f);
    s.set (ui::commsBlend, 100.0f);
    s.set (ui::commsLowcut, 300.0f);
    s.set (ui::commsHighcut, 3000.0f);
    s.set (ui::commsPresence, 0.0f);
    s.set (ui::commsDrive, 0.0f);
    s.set (ui::commsRatio, 1.0f);
    s.set (ui::commsLevel, 0.0f);
    return s;
}

// Prepared as the engine does it: rate, reset, then configure every 32 samples.
struct Rig
{
    Comms comms;
    ui::State state;
    std::uint64_t n = 0;

    Rig (double rate, const ui::State& s) : state (s)
    {
        comms.sampleRate = rate;
        comms.reset();
    }

    void tick (float& l, float& r)
    {
        if (n++ % 32 == 0)
            comms.configure (state);
        comms.tick (l, r);
    }
};

// Gain in dB of a -40 dBFS sine at f, fed to both sides, by projection onto
// sine and cosine over whole cycles once the filters have settled.
double bandGainDb (double rate, double f)
{
    Rig rig (rate, bandState());
    const double amplitude = 0.01;
    const auto settle = static_cast<std::size_t> (0.25 * rate);
    const double cycles = std::max (8.0, std::floor (f * 0.2));
    const auto window = static_cast<std::size_t> (std::llround (cycles * rate / f));
    double s = 0.0, c = 0.0;
    for (std::size_t i = 0; i < settle + window; ++i)
    {
        const double phase = 2.0 * std::numbers::pi * f * static_cast<double> (i) / rate;
        float l = static_cast<float> (amplitude * std::sin (phase)), r = l;
        rig.tick (l, r);
        EXPECT_TRUE (sameBits (l, r));
        if (i >= settle)
        {
            s += l * std::sin (phase);
            c += l * std::cos (phase);
        }
    }
    const double a = 2.0 * std::hypot (s, c) / static_cast<double> (window);
    return 20.0 * std::log10 (a / amplitude);
}

TEST (Comms, BandEdgesAndStopBands)
{
    for (double rate : rates)
    {
        SCOPED_TRACE (rate);
        // The high-pass alone at its corner.
        EXPECT_NEAR (bandGainDb (rate, 300.0), -3.0, 0.3);
        // Two low-passes at their corner plus the saturator's two-sample average.
        EXPECT_NEAR (bandGainDb (rate, 3000.0), -6.1, 0.3);
        EXPECT_LE (bandGainDb (rate, 75.0), -23.5);
        EXPECT_LE (bandGainDb (rate, 12000.0), -48.0);
        // The middle of the band passes.
        EXPECT_NEAR (bandGainDb (rate, 1000.0), 0.0, 0.5);
    }
}

TEST (Comms, EqualSaturatorInputsGiveTheCurveExactly)
{
    for (double u : { 0.0, 1.0e-3, -0.25, 0.5, 1.0, 3.0, -7.5, 256.0 })
    {
        double previousInput = 0.0, previousRoot = 1.0;
        Comms::saturate (u, previousInput, previousRoot);
        EXPECT_EQ (Comms::saturate (u, previousInput, previousRoot), u / std::sqrt (1.0 + u * u)) << u;
    }
    // Between different inputs it is the mean of the curve over the step:
    // odd, bounded by 1 and monotonic along a ramp.
    double previousInput = -20.0, previousRoot = std::sqrt (401.0), last = -2.0;
    for (int i = -399; i <= 400; ++i)
    {
        const double y = Comms::saturate (i * 0.05, previousInput, previousRoot);
        EXPECT_LT (std::abs (y), 1.0);
        EXPECT_GT (y, last);
        last = y;
    }
}

TEST (Comms, CompressorGainNeverExceedsOne)
{
    for (float ratio : { 1.0f, 1.5f, 4.0f, 12.0f })
        for (float threshold : { -48.0f, -24.0f, 0.0f })
        {
            ui::State s = bandState();
            s.set (ui::commsRatio, ratio);
            s.set (ui::commsThreshold, threshold);
            s.set (ui::commsRelease, 20.0f);
            Rig rig (48000.0, s);
            dsp::Noise noise (0x1234u);
            float lowest = 1.0f;
            for (int i = 0; i < 48000; ++i)
            {
                // Bursts of loud noise between silences: attack and release both run.
                const float level = (i / 4800) % 2 == 0 ? 4.0f : 0.0f;
                float l = level * noise.draw(), r = 0.5f * level * noise.draw();
                rig.tick (l, r);
                ASSERT_LE (rig.comms.gain(), 1.0f) << ratio << " " << threshold << " " << i;
                lowest = std::min (lowest, rig.comms.gain());
            }
            if (ratio == 1.0f)
                EXPECT_EQ (lowest, 1.0f);
            else if (threshold < 0.0f)
                EXPECT_LT (lowest, 0.9f) << "the compressor never acted: " << ratio << " " << threshold;
        }
}

TEST (Comms, BlendReachesItsTargetExactly)
{
    for (double rate : rates)
        for (float blend : { 100.0f, 37.0f, 1.0f })
        {
            ui::State s = bandState();
            s.set (ui::commsBlend, blend);
            Rig rig (rate, s);
            for (int i = 0; i < static_cast<int> (0.3 * rate); ++i)
            {
                float l = 0.1f, r = 0.1f;
                rig.tick (l, r);
            }
            EXPECT_EQ (rig.comms.blend(), blend / 100.0f) << rate << " " << blend;
        }
}

TEST (Comms, OffIsBitExactAndAStopClearsTheState)
{
    dsp::Noise noise (0x5eedu);
    auto input = [&noise] { return 0.3f * noise.draw(); };

    // Enabled with blend 0 is off: nothing changes, nothing runs.
    {
        ui::State s = bandState();
        s.set (ui::commsBlend, 0.0f);
        Rig rig (48000.0, s);
        for (int i = 0; i < 4800; ++i)
        {
            const float a = input(), b = input();
            float l = a, r = b;
            rig.tick (l, r);
            ASSERT_TRUE (sameBits (l, a) && sameBits (r, b)) << i;
        }
        EXPECT_EQ (rig.comms.blend(), 0.0f);
    }

    // On, then off: once the blend is back at 0 the pair passes bit for bit
    // and the next start sounds exactly like a fresh module.
    ui::State on = bandState();
    on.set (ui::commsDrive, 12.0f);
    on.set (ui::commsRatio, 4.0f);
    Rig rig (48000.0, on);
    for (int i = 0; i < 9600; ++i)
    {
        float l = input(), r = input();
        rig.tick (l, r);
    }
    rig.state.set (ui::commsEnabled, 0.0f);
    for (int i = 0; i < 9600; ++i)
    {
        float l = input(), r = input();
        rig.tick (l, r);
    }
    EXPECT_EQ (rig.comms.blend(), 0.0f);
    EXPECT_EQ (rig.comms.envelope(), 0.0f);
    for (int i = 0; i < 4800; ++i)
    {
        const float a = input(), b = input();
        float l = a, r = b;
        rig.tick (l, r);
        ASSERT_TRUE (sameBits (l, a) && sameBits (r, b)) << i;
    }

    rig.state.set (ui::commsEnabled, 1.0f);
    Rig fresh (48000.0, on);
    fresh.n = rig.n; // same configure phase
    dsp::Noise again (0x77u);
    for (int i = 0; i < 9600; ++i)
    {
        const float a = 0.3f * again.draw(), b = 0.3f * again.draw();
        float l = a, r = b, fl = a, fr = b;
        rig.tick (l, r);
        fresh.tick (fl, fr);
        ASSERT_TRUE (sameBits (l, fl) && sameBits (r, fr)) << i;
    }
}

TEST (Comms, SettingsChangedWhileOffWaitForTheNextStart)
{
    ui::State s = bandState();
    s.set (ui::commsRelease, 75.0f);
    Rig rig (48000.0, s);
    for (int i = 0; i < 4800; ++i)
    {
        float l = 0.2f, r = 0.2f;
        rig.tick (l, r);
    }
    const float before = rig.comms.releaseCoefficient();
    EXPECT_FLOAT_EQ (before, static_cast<float> (1.0 - std::exp (-1.0 / (0.075 * 48000.0))));

    rig.state.set (ui::commsEnabled, 0.0f);
    for (int i = 0; i < 9600; ++i)
    {
        float l = 0.2f, r = 0.2f;
        rig.tick (l, r);
    }
    rig.state.set (ui::commsRelease, 300.0f);
    for (int i = 0; i < 960; ++i)
    {
        float l = 0.2f, r = 0.2f;
        rig.tick (l, r);
    }
    EXPECT_EQ (rig.comms.releaseCoefficient(), before);

    rig.state.set (ui::commsEnabled, 1.0f);
    for (int i = 0; i < 64; ++i)
    {
        float l = 0.2f, r = 0.2f;
        rig.tick (l, r);
    }
    EXPECT_FLOAT_EQ (rig.comms.releaseCoefficient(), static_cast<float> (1.0 - std::exp (-1.0 / (0.3 * 48000.0))));
}

TEST (Comms, ResetClearsTheRunningStateButKeepsTheTarget)
{
    ui::State s = bandState();
    s.set (ui::commsDrive, 18.0f);
    Rig rig (48000.0, s);
    for (int i = 0; i < 4800; ++i)
    {
        float l = 0.5f, r = -0.5f;
        rig.tick (l, r);
    }
    rig.comms.reset();
    EXPECT_EQ (rig.comms.blend(), 0.0f);
    EXPECT_EQ (rig.comms.envelope(), 0.0f);
    EXPECT_EQ (rig.comms.target(), 1.0f);
    // Without a configure the target still fades the module back in.
    float l = 0.5f, r = 0.5f;
    rig.comms.tick (l, r);
    EXPECT_GT (rig.comms.blend(), 0.0f);
}
} // namespace
