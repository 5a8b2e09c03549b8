// The orbital shift measured as a listener would: where a tone's energy goes,
// when an impulse comes back, and what the loop filter and the guards do.
#include "effects/OrbitalShift.h"
#include "support/AllocationCounter.h"
#include "ToneMeasures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
using namespace talvery;
using dsp::OrbitalShift;
using dsp::OrbitalShiftParameters;

constexpr double rates[] = { 44100.0, 48000.0, 96000.0 };
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// The argument order differs from the aggregate: the struct takes enabled, shift, delay, feedback,
// mix and stereo, while this helper puts delay last with a default of 80.
OrbitalShiftParameters shifter (float shift, float feedback, float mix, float stereo, float delay = 80.0f)
{
    return { true, shift, delay, feedback, mix, stereo };
}

std::unique_ptr<OrbitalShift> orbitalAt (double rate)
{
    auto orbital = std::make_unique<OrbitalShift>();
    orbital->prepare (rate);
    return orbital;
}

struct Stereo
{
    std::vector<float> left, right;
};

// Feeds the same mono input to both sides, one sample per tick, and records both outputs.
Stereo run (OrbitalShift& orbital, const OrbitalShiftParameters& p, const std::vector<float>& input)
{
    Stereo out { std::vector<float> (input.size()), std::vector<float> (input.size()) };
    for (std::size_t i = 0; i < input.size(); ++i)
    {
        float l = input[i], r = input[i];
        orbital.tick (l, r, p);
        out.left[i] = l;
        out.right[i] = r;
    }
    return out;
}

// Level of `wanted` over `image` in dB, over the last second.
double rejectionDb (const std::vector<float>& x, double rate, double wanted, double image)
{
    const auto length = static_cast<std::size_t> (rate);
    const auto start = x.size() - length;
    // The result is a ratio of single-bin amplitudes over the last second; for example, an image
    // at a thousandth of the wanted amplitude gives 60 dB.
    return 20.0 * std::log10 (test::amplitudeAt (x, start, length, wanted, rate) / test::amplitudeAt (x, start, length, image, rate));
}

TEST (OrbitalShift, EveryPartialMovesByTheShiftAndTheImageStaysFarDown)
{
    for (const double rate : rates)
        for (const float shift : { 100.0f, -100.0f })
        {
            auto orbital = orbitalAt (rate);
            // The input is 1.6 s long, so the measured last second begins 0.6 s in, after the
            // shifter has settled.
            const auto input = test::sineWave (rate, 1000.0, 0.1, 1.6);
            const auto out = run (*orbital, shifter (shift, 0.0f, 100.0f, 0.0f), input);
            const double wanted = 1000.0 + shift, image = 1000.0 - shift;
            const auto start = input.size() - static_cast<std::size_t> (rate);
            // The moved tone must carry tanh(0.1) ≈ 0.0997, the whole input level after the
            // limiting curve, within 0.002.
            EXPECT_NEAR (test::amplitudeAt (out.left, start, static_cast<std::size_t> (rate), wanted, rate), std::tanh (0.1), 0.002)
                << rate << " " << shift;
            // Both the mirror image (900 Hz for a +100 Hz shift) and the unshifted 1000 Hz must be
            // more than 60 dB below the wanted tone.
            EXPECT_GT (rejectionDb (out.left, rate, wanted, image), 60.0) << rate << " " << shift;
            EXPECT_GT (rejectionDb (out.left, rate, wanted, 1000.0), 60.0) << rate << " " << shift;
            // With stereo at 0, both sides must be identical sample for sample.
            EXPECT_EQ (out.left, out.right) << rate << " " << shift;
        }
}

TEST (OrbitalShift, SidebandSpreadShiftsTheRightSideOppositeNotOrAlike)
{
    struct Case
    {
        float stereo;
        double rightHz;
    };
    // Stereo 100 sends the right side the opposite way (900 Hz), 50 leaves it at 1000 Hz, and 0
    // moves it with the left (1100 Hz); -30, 250 and NaN behave like 0, 100 and 100.
    for (const double rate : rates)
        for (const Case c : { Case { 100.0f, 900.0 }, Case { 50.0f, 1000.0 }, Case { 0.0f, 1100.0 }, Case { -30.0f, 1100.0 },
                              Case { 250.0f, 900.0 }, Case { nan, 900.0 } })
        {
            auto orbital = orbitalAt (rate);
            const auto input = test::sineWave (rate, 1000.0, 0.1, 1.6);
            const auto out = run (*orbital, shifter (100.0f, 0.0f, 100.0f, c.stereo), input);
            for (const double other : { 900.0, 1000.0, 1100.0 })
                if (other != c.rightHz)
                    EXPECT_GT (rejectionDb (out.right, rate, c.rightHz, other), 40.0) << rate << " " << c.stereo << " " << other;
            // The left side keeps the +100 Hz shift whatever the spread.
            EXPECT_GT (rejectionDb (out.left, rate, 1100.0, 900.0), 40.0) << rate << " " << c.stereo;
        }
}

TEST (OrbitalShift, AnImpulseComesBackFirstAndLargestExactlyTheDelayLater)
{
    for (const double rate : rates)
    {
        auto orbital = orbitalAt (rate);
        // Zero shift, no feedback, full wet and full spread make the echo the impulse itself, one
        // delay later.
        const auto p = shifter (0.0f, 0.0f, 100.0f, 100.0f);
        std::size_t settled = 0;
        // Waits until the smoothed mix reaches exactly 1; the assert fails if that takes a second
        // or more.
        for (; orbital->mix != 1.0; ++settled)
        {
            float l = 0.0f, r = 0.0f;
            orbital->tick (l, r, p);
            ASSERT_LT (settled, static_cast<std::size_t> (rate));
        }
        // This is the 80 ms delay in whole samples: 3528 at 44.1 kHz, 3840 at 48 kHz and 7680 at
        // 96 kHz.
        const auto delay = static_cast<std::size_t> (std::lround (0.08 * rate));
        EXPECT_EQ (orbital->currentDelay, static_cast<double> (delay)) << rate;
        std::vector<float> out (delay + static_cast<std::size_t> (0.05 * rate));
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            float l = i == 0 ? 0.5f : 0.0f, r = i == 0 ? -0.5f : 0.0f;
            orbital->tick (l, r, p);
            out[i] = l;
            // Before the delay both sides must be exactly silent; at the delay, the right side,
            // fed -0.5, must echo with a negative sign.
            if (i < delay)
            {
                ASSERT_EQ (l, 0.0f) << rate << " at " << i;
                ASSERT_EQ (r, 0.0f) << rate << " at " << i;
            }
            else if (i == delay)
                EXPECT_LT (r, 0.0f);
        }
        EXPECT_NE (out[delay], 0.0f) << rate;
        // Every later sample, including any ringing, must stay smaller than the echo itself.
        for (std::size_t i = delay + 1; i < out.size(); ++i)
            ASSERT_LT (std::abs (out[i]), std::abs (out[delay])) << rate << " at " << i;
    }
}

TEST (OrbitalShift, LoopCutoffLeavesRoomForTheShift)
{
    struct Case
    {
        double rate;
        float shift;
        double cutoff;
    };
    // The expected cutoffs fit 0.43 × rate - |shift|: 20640 - 2000 = 18640 at 48 kHz, 3440 - 2000
    // = 1440 at 8 kHz for either sign of shift, and 20640 with no shift.
    for (const Case c : { Case { 48000.0, 2000.0f, 18640.0 }, Case { 8000.0, 2000.0f, 1440.0 }, Case { 8000.0, -2000.0f, 1440.0 },
                          Case { 48000.0, 0.0f, 20640.0 } })
    {
        auto orbital = orbitalAt (c.rate);
        float l = 0.1f, r = 0.1f;
        // A single tick is enough for the loop filters to take their settings from the parameters.
        orbital->tick (l, r, shifter (c.shift, 25.0f, 50.0f, 100.0f));
        for (const auto& section : orbital->loopFilters)
        {
            EXPECT_EQ (section.type, dsp::Biquad::lowPass);
            EXPECT_NEAR (section.frequency, c.cutoff, 1.0e-9) << c.rate << " " << c.shift;
        }
    }
}

TEST (OrbitalShift, NonFiniteControlsTakeTheirDefaultsAndOutOfRangeOnesClamp)
{
    struct Case
    {
        OrbitalShiftParameters given, meant;
    };
    // These are the values that the first case expects NaN controls to fall back to.
    const OrbitalShiftParameters defaults { true, 70.0f, 80.0f, 25.0f, 30.0f, 100.0f };
    // Each case runs the given and the guarded controls side by side and needs identical output:
    // feedback 95 becomes 80; shift is held at ±2000 Hz; delay is held at 500 and 20; feedback -5
    // becomes 0; mix 250 becomes 100.
    const Case cases[] = {
        { { true, nan, nan, nan, nan, nan }, defaults },
        { { true, 500.0f, 150.0f, 95.0f, 100.0f, 30.0f }, { true, 500.0f, 150.0f, 80.0f, 100.0f, 30.0f } },
        { { true, 9000.0f, 900.0f, -5.0f, 250.0f, 20.0f }, { true, 2000.0f, 500.0f, 0.0f, 100.0f, 20.0f } },
        { { true, -9000.0f, 1.0f, 60.0f, 70.0f, 20.0f }, { true, -2000.0f, 20.0f, 60.0f, 70.0f, 20.0f } },
    };
    const auto input = test::sineWave (48000.0, 350.0, 0.4, 0.4);
    for (const auto& c : cases)
    {
        auto a = orbitalAt (48000.0), b = orbitalAt (48000.0);
        const auto given = run (*a, c.given, input), meant = run (*b, c.meant, input);
        EXPECT_EQ (given.left, meant.left) << c.given.shiftHz;
        EXPECT_EQ (given.right, meant.right) << c.given.shiftHz;
    }
}

TEST (OrbitalShift, FullFeedbackStaysBoundedAndExtremeInputRecovers)
{
    for (const double rate : rates)
    {
        auto orbital = orbitalAt (rate), twin = orbitalAt (rate);
        // A negative shift, the largest feedback of 80 and a short 25 ms delay make the loop
        // recirculate often.
        const auto p = shifter (-300.0f, 80.0f, 100.0f, 100.0f, 25.0f);
        const auto input = test::sineWave (rate, 300.0, 0.8, 3.0);
        const float inf = std::numeric_limits<float>::infinity();
        const float bad[] = { nan, inf, -inf, 1.0e6f, -1.0e6f };
        // The burst starts half a second in and lasts 500 samples.
        const auto hit = static_cast<std::size_t> (0.5 * rate);
        std::vector<float> out (input.size()), clean (input.size());
        for (std::size_t i = 0; i < input.size(); ++i)
        {
            const float x = i >= hit && i < hit + 500 ? bad[(i - hit) % 5] : input[i];
            float l = x, r = x, tl = input[i], tr = input[i];
            orbital->tick (l, r, p);
            twin->tick (tl, tr, p);
            ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << i;
            // tanh limits what recirculates to 1; the low-pass has no gain peak.
            ASSERT_LT (std::abs (tl), 1.5f) << i;
            out[i] = l;
            clean[i] = tl;
        }
        const auto n = input.size(), from = n - n / 3;
        // The last third must match the clean twin's rms within 1 percent.
        EXPECT_NEAR (test::rmsOf (out, from, n), test::rmsOf (clean, from, n), 0.01 * test::rmsOf (clean, from, n)) << rate;
    }
}

TEST (OrbitalShift, OffAndFadedPassesSamplesUntouchedAndRestartsFromEmptyRings)
{
    auto orbital = orbitalAt (48000.0), fresh = orbitalAt (48000.0);
    const auto input = test::sineWave (48000.0, 440.0, 0.5, 1.0);
    auto p = shifter (150.0f, 50.0f, 60.0f, 70.0f);
    run (*orbital, p, input);
    // The second run, disabled, is long enough for the mix to fade to exactly 0 and for the
    // shifter to stop.
    p.enabled = false;
    run (*orbital, p, input);
    EXPECT_FALSE (orbital->started);
    EXPECT_EQ (orbital->mix, 0.0);
    for (const float x : { 0.25f, nan, 1.0e6f, 1.0e-30f, -std::numeric_limits<float>::infinity() })
    {
        float l = x, r = -x;
        orbital->tick (l, r, p);
        // memcmp compares bits, so NaN and -inf must pass through the left side unaltered; the
        // right side gets -x, so only whether it is NaN is checked there.
        EXPECT_TRUE (std::memcmp (&l, &x, sizeof x) == 0) << x;
        EXPECT_EQ (std::isnan (r), std::isnan (x));
    }
    p.enabled = true;
    // Re-enabling must replay exactly like a freshly prepared effect, so the rings and filters
    // restart empty.
    const auto again = run (*orbital, p, input), first = run (*fresh, p, input);
    EXPECT_EQ (again.left, first.left);
    EXPECT_EQ (again.right, first.right);
}

TEST (OrbitalShift, TickAndResetAllocateNothing)
{
    auto orbital = orbitalAt (48000.0);
    const auto input = test::sineWave (48000.0, 200.0, 0.5, 0.3);
    auto p = shifter (70.0f, 25.0f, 30.0f, 100.0f);
    // The scope stays open until the end of the test, covering enabled ticks, disabled ticks and
    // reset.
    test::AllocationScope scope;
    for (const float x : input)
    {
        float l = x, r = x;
        orbital->tick (l, r, p);
    }
    p.enabled = false;
    for (const float x : input)
    {
        float l = x, r = x;
        orbital->tick (l, r, p);
    }
    orbital->reset();
    EXPECT_EQ (scope.allocations(), 0u);
    EXPECT_EQ (scope.deallocations(), 0u);
}
} // namespace
