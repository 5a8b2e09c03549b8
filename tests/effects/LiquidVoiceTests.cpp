// The liquid voice measured as a listener would: the pitch of each side, the
// descent of the shift over a phrase, stability under feedback, and an
// untouched signal while it is off.
#include "effects/LiquidVoice.h"
#include "engine/Noise.h"
#include "engine/PortableMath.h"
#include "support/AllocationCounter.h"
#include "ToneMeasures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
using namespace talvery;
using namespace talvery::ui;
using dsp::LiquidVoice;

constexpr double rates[] = { 44100.0, 48000.0, 96000.0 };

// Shift is given in semitones: the octave test below turns -12 into a pitch ratio of 2^-1.
State liquidWith (float blend, float shift, float motion, float feedback, float metal)
{
    State s;
    s.set (liquidEnabled, 1.0f);
    s.set (liquidBlend, blend);
    s.set (liquidShift, shift);
    s.set (liquidMotion, motion);
    s.set (liquidFeedback, feedback);
    s.set (liquidMetal, metal);
    return s;
}

// Returns a voice that is already prepared at this rate; every tick in these tests comes after
// prepare.
std::unique_ptr<LiquidVoice> liquidAt (double rate)
{
    auto liquid = std::make_unique<LiquidVoice>();
    liquid->prepare (rate);
    return liquid;
}

TEST (LiquidVoice, AnOctaveDownPlaysEachSideSlightlyDetuned)
{
    const State s = liquidWith (100.0f, -12.0f, 0.0f, 0.0f, 0.0f);
    for (const double rate : rates)
    {
        auto liquid = liquidAt (rate);
        const auto input = test::sineWave (rate, 400.0, 0.5, 4.0);
        std::vector<float> left (input.size()), right (input.size());
        for (std::size_t i = 0; i < input.size(); ++i)
        {
            // Both sides get the same input, so any difference between the left and right pitches
            // comes from the voice itself.
            left[i] = right[i] = input[i];
            liquid->tick (left[i], right[i], s);
        }
        // With blend at 100, the mix level must have reached exactly 1 by the end, so the measured
        // half holds only the shifted signal.
        EXPECT_EQ (liquid->mixLevel, 1.0f) << rate;
        // The measurement covers only the second half, after the mix and the pitch have settled.
        const auto from = input.size() / 2;
        // 400 Hz x 2^-1 x 0.997 and x 1.003.
        EXPECT_NEAR (test::crossingHz (left, from, input.size(), rate), 199.4, 0.2) << rate;
        EXPECT_NEAR (test::crossingHz (right, from, input.size(), rate), 200.6, 0.2) << rate;
        // A 0.5 sine has an rms of about 0.354, so asking for more than 0.25 means the shifted
        // side keeps most of the input level.
        EXPECT_GT (test::rmsOf (left, from, input.size()), 0.25) << rate;
    }
}

TEST (LiquidVoice, DescentGateOpensOverAPhraseAndClosesInAPause)
{
    // Motion at 100 makes the shift follow the descent gate: the checks below expect a ratio of
    // 2^(-1 × gate), so gate 0 means no shift and gate 1 means a full octave down.
    const State s = liquidWith (100.0f, -12.0f, 100.0f, 0.0f, 0.0f);
    for (const double rate : rates)
    {
        auto liquid = liquidAt (rate);
        const auto voice = test::sineWave (rate, 220.0, 0.3, 2.0);
        // Converts seconds to a sample index at this rate; for example, 0.7 s at 48 kHz is index
        // 33600.
        const auto at = [rate] (double seconds) { return static_cast<std::size_t> (seconds * rate); };
        std::vector<float> gate;
        for (std::size_t i = 0; i < voice.size(); ++i)
        {
            float l = voice[i], r = voice[i];
            liquid->tick (l, r, s);
            gate.push_back (liquid->descentGate);
            // The ratio refreshed on this tick follows the gate it saw.
            if (liquid->tickCounter == 1)
                ASSERT_EQ (liquid->ratio, dsp::portableExp2 (-1.0 * static_cast<double> (gate.back()))) << i;
        }
        // A 0.7 s rise from the voice's start (the envelope crosses its
        // threshold within the first milliseconds).
        EXPECT_NEAR (gate[at (0.7)], 1.0 - std::exp (-1.0), 0.01) << rate;
        // Two time constants in, the gate must read 1 - e^-2 ≈ 0.865, against 0.632 at 0.7 s,
        // which pins down both the 0.7 s constant and the exponential shape.
        EXPECT_NEAR (gate[at (1.4)], 1.0 - std::exp (-2.0), 0.01) << rate;

        // Silence: once the envelope is below its threshold the gate falls with 0.2 s.
        std::size_t closed = 0;
        // This is the gate value on the tick the envelope first reaches 0.0005; the 0.2 s fall is
        // measured relative to it.
        float from = 0.0f;
        for (std::size_t i = 0; i < at (1.5); ++i)
        {
            float l = 0.0f, r = 0.0f;
            liquid->tick (l, r, s);
            // closed stays 0 until this first crossing, which is expected near 0.02 × ln(0.191 /
            // 0.0005) ≈ 0.119 s, about 5700 samples at 48 kHz.
            if (closed == 0 && liquid->envelope <= 0.0005f)
            {
                closed = i;
                from = liquid->descentGate;
            }
            // Exactly one 0.2 s time constant after the crossing, the gate must be at e^-1 ≈ 0.368
            // of its value at the crossing.
            if (closed != 0 && i == closed + at (0.2))
                EXPECT_NEAR (liquid->descentGate / from, std::exp (-1.0), 0.01) << rate;
            if (liquid->tickCounter == 1)
                ASSERT_EQ (liquid->ratio, dsp::portableExp2 (-1.0 * static_cast<double> (liquid->descentGate))) << i;
        }
        // The envelope follows the rectified voice (mean 0.19) down with 20 ms.
        EXPECT_NEAR (static_cast<double> (closed) / rate, 0.02 * std::log (0.3 * 2.0 / std::numbers::pi / 0.0005), 0.02) << rate;
        // By the end of 1.5 s of silence the gate has fallen for almost seven time constants,
        // which leaves it nearly closed.
        EXPECT_LT (liquid->descentGate, 0.01f) << rate;
    }
}

TEST (LiquidVoice, OffAndFadedLeavesSamplesUntouchedWhileTheGrainRingsFill)
{
    // Every control is away from zero, so the voice builds up state before it is switched off.
    State s = liquidWith (80.0f, -7.0f, 50.0f, 60.0f, 70.0f);
    for (const double rate : rates)
    {
        auto liquid = liquidAt (rate);
        const auto input = test::sineWave (rate, 300.0, 0.4, 1.0);
        for (std::size_t i = 0; i < input.size() / 2; ++i)
        {
            // Opposite signs on the two sides reveal any crossing between the channels.
            float l = input[i], r = -input[i];
            liquid->tick (l, r, s);
        }
        // Switching off mid-signal leaves the mix to fade with its time constant rather than
        // cutting over at once.
        s.set (liquidEnabled, 0.0f);
        // The mix fades with 20 ms; after 0.3 s it is far below the idle level.
        for (std::size_t i = input.size() / 2; i < input.size() / 2 + static_cast<std::size_t> (0.3 * rate); ++i)
        {
            float l = input[i], r = -input[i];
            liquid->tick (l, r, s);
        }
        // These are the first five inputs: an ordinary value, NaN, a huge value, a tiny value and
        // a negative one.
        const float odd[] = { 0.1f, std::numeric_limits<float>::quiet_NaN(), 1.0e6f, 1.0e-30f, -0.25f };
        for (std::size_t i = 0; i < 2000; ++i)
        {
            // From tick 5 on, the input restarts at the beginning of the sine.
            const float x = i < 5 ? odd[i] : input[i];
            float l = x, r = -x;
            liquid->tick (l, r, s);
            // NaN never compares equal, so for it the test only asks that NaN reaches both sides.
            if (std::isnan (x))
                ASSERT_TRUE (std::isnan (l) && std::isnan (r));
            else
            {
                // Exact equality means that, once faded, the dry sample passes with no arithmetic
                // applied to it.
                ASSERT_EQ (l, x) << i;
                ASSERT_EQ (r, -x) << i;
            }
            // The rings keep recording while the voice is off, but sanitised: NaN is stored as 0,
            // 1e6 is held at 16, 1e-30 becomes 0, and any other sample is stored exactly, negated
            // on the right ring.
            ASSERT_EQ (liquid->grainRings[0].back (1), i == 1 ? 0.0f : i == 2 ? 16.0f : i == 3 ? 0.0f : x) << i;
            ASSERT_EQ (liquid->grainRings[1].back (1), i == 1 ? 0.0f : i == 2 ? -16.0f : i == 3 ? 0.0f : -x) << i;
        }
        // The feedback path holds nothing while the voice is off.
        EXPECT_EQ (liquid->feedback[0], 0.0f);
    }
}

TEST (LiquidVoice, FullFeedbackAndMetalOnNoiseStayBounded)
{
    // With motion at 0 the shift stays fixed, so only the loop at feedback 80 and full metal is
    // under test.
    const State s = liquidWith (100.0f, -5.0f, 0.0f, 80.0f, 100.0f);
    for (const double rate : rates)
    {
        auto liquid = liquidAt (rate);
        dsp::Noise noise;
        std::vector<float> out (static_cast<std::size_t> (3.0 * rate));
        float peak = 0.0f;
        for (auto& y : out)
        {
            float l = 0.5f * noise.draw(), r = 0.5f * noise.draw();
            liquid->tick (l, r, s);
            y = l;
            peak = std::max ({ peak, std::abs (l), std::abs (r) });
        }
        EXPECT_LT (peak, 4.0f) << rate;
        // The last sixth is compared with the sixth that starts at the midpoint; at 48 kHz that is
        // samples 120000 to 144000 against 72000 to 96000.
        const auto n = out.size();
        // Uniform noise of 0.5 has an rms of 0.29; the loop settles rather than grows.
        const double late = test::rmsOf (out, n - n / 6, n), earlier = test::rmsOf (out, n / 2, n / 2 + n / 6);
        EXPECT_LT (late, 1.0) << rate;
        // The late level may exceed the earlier one by at most 20 percent, so a loop whose level
        // keeps growing fails the test.
        EXPECT_LT (late, 1.2 * earlier) << rate;
    }
}

TEST (LiquidVoice, ExtremeInputGivesFiniteOutputAndRecovers)
{
    const State s = liquidWith (100.0f, -12.0f, 50.0f, 80.0f, 100.0f);
    for (const double rate : rates)
    {
        // twin receives only the clean sine with the same settings, which gives the reference the
        // damaged run must return to.
        auto liquid = liquidAt (rate), twin = liquidAt (rate);
        const auto input = test::sineWave (rate, 250.0, 0.3, 3.0);
        const float inf = std::numeric_limits<float>::infinity();
        const float bad[] = { std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1.0e6f, -1.0e6f };
        std::vector<float> out (input.size()), clean (input.size());
        // The burst starts one second in and lasts 500 samples, cycling through NaN, +inf, -inf,
        // +1e6 and -1e6.
        const auto hit = static_cast<std::size_t> (rate);
        for (std::size_t i = 0; i < input.size(); ++i)
        {
            float x = input[i];
            if (i >= hit && i < hit + 500)
                x = bad[(i - hit) % 5];
            float l = x, r = x;
            liquid->tick (l, r, s);
            ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << i;
            out[i] = l;
            float tl = input[i], tr = input[i];
            twin->tick (tl, tr, s);
            clean[i] = tl;
        }
        // A second on, the feedback has carried the burst away.
        const auto n = input.size();
        // The last half second of the damaged run must match the clean twin's rms within 5
        // percent.
        EXPECT_NEAR (test::rmsOf (out, n - n / 6, n), test::rmsOf (clean, n - n / 6, n), 0.05 * test::rmsOf (clean, n - n / 6, n))
            << rate;
    }
}

TEST (LiquidVoice, TickAndResetAllocateNothingAndResetEqualsPrepare)
{
    const State s = liquidWith (70.0f, -9.0f, 65.0f, 35.0f, 55.0f);
    auto liquid = liquidAt (48000.0), fresh = liquidAt (48000.0);
    const auto input = test::sineWave (48000.0, 180.0, 0.4, 0.5);
    {
        // Heap traffic is counted for everything inside this block: a full run of ticks and then a
        // reset.
        test::AllocationScope scope;
        for (const float x : input)
        {
            float l = x, r = x;
            liquid->tick (l, r, s);
        }
        // reset runs after state has built up, so the comparison below passes only if reset clears
        // all of it.
        liquid->reset();
        EXPECT_EQ (scope.allocations(), 0u);
        EXPECT_EQ (scope.deallocations(), 0u);
    }
    for (const float x : input)
    {
        // The right side gets half the left, so the channels differ and a swap between them would
        // show.
        float l = x, r = 0.5f * x, fl = x, fr = 0.5f * x;
        liquid->tick (l, r, s);
        fresh->tick (fl, fr, s);
        // Output must match a freshly prepared voice bit for bit on every sample.
        ASSERT_EQ (l, fl);
        ASSERT_EQ (r, fr);
    }
}
} // namespace
