/*
 * Tests a single biquad filter section and a two-lane pair of sections. Two helpers judge a design
 * independently of its code: one evaluates the transfer function from the stored coefficients, the
 * other runs a sine through step() and measures the gain. The section tests cover the untouched
 * default, cookbook responses, the return value of redesign and the state it keeps, clamped
 * designs, and state that flushes to exactly zero. The pair tests require bit-identical agreement
 * with two scalar sections, and check the per-lane input guard.
 */
#include "engine/Biquad.h"
#include "engine/BiquadPair.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

using talvery::dsp::Biquad;
using talvery::dsp::BiquadPair;
using talvery::dsp::StereoLanes;

namespace
{
// Magnitude response of the section's transfer function at f Hz.
double responseDb(const Biquad& s, double f, double rate)
{
    // e^{-jω} with ω = 2π·f/rate; at 1000 Hz and 48000 Hz, ω ≈ 0.1309 rad.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * f / rate);
    const std::complex<double> z2 = z1 * z1;
    // The denominator's leading 1.0 means the coefficients are held already divided by a0, which
    // is the form the written-out high-pass test checks.
    const auto h = (s.b0 + s.b1 * z1 + s.b2 * z2) / (1.0 + s.a1 * z1 + s.a2 * z2);
    return 20.0 * std::log10(std::abs(h));
}

// Measured gain of a steady sine through the section.
double measuredGainDb(Biquad s, double f, double rate)
{
    s.clear();
    double in = 0.0, out = 0.0;
    // One second of samples, 48000 at 48 kHz.
    const int n = static_cast<int>(rate);
    for (int i = 0; i < n; ++i)
    {
        const double x = std::sin(2.0 * M_PI * f * i / rate);
        const double y = s.step(x);
        // Only the second half is summed, so the start-up transient has died away before energy is
        // counted.
        if (i >= n / 2)
        {
            in += x * x;
            out += y * y;
        }
    }
    // in and out are energies (squared sums), so the ratio takes 10·log10, not 20.
    return 10.0 * std::log10(out / in);
}
} // namespace

TEST(Biquad, FreshSectionIsIdentityAndNeverDesigned)
{
    Biquad s;
    EXPECT_EQ(s.type, -1);
    // 1e-30 must pass through exactly, so an undesigned section does no arithmetic that could
    // round or flush its input.
    for (double x : {0.5, -1.25, 3.0, 1.0e-30})
        EXPECT_EQ(s.step(x), x);
    EXPECT_EQ(s.z1, 0.0);
    EXPECT_EQ(s.z2, 0.0);
}

TEST(Biquad, CookbookResponsesAtCharacteristicFrequencies)
{
    struct Case
    {
        int type;
        double f, q, gain;
        double probeHz, expectedDb, tolDb;
    };
    const double rate = 48000.0;
    // Columns are design (type, f, q, gain) followed by probe (Hz, expected dB, tolerance). Exact
    // tolerances of 1e-9 hold only where the cookbook form fixes the gain at the centre frequency.
    const Case cases[] = {
        {Biquad::lowPass, 1000.0, 0.707, 0.0, 10.0, 0.0, 0.01},       // passband
        {Biquad::lowPass, 1000.0, 0.707, 0.0, 1000.0, -3.01, 0.05},   // corner of a Butterworth section
        {Biquad::lowPass, 1000.0, 0.707, 0.0, 8000.0, -37.80, 0.05},  // Butterworth at the warped ratio 8.81
        {Biquad::highPass, 200.0, 0.707, 0.0, 10000.0, 0.0, 0.01},
        {Biquad::highPass, 200.0, 0.707, 0.0, 200.0, -3.01, 0.05},
        {Biquad::highPass, 200.0, 0.707, 0.0, 25.0, -36.12, 0.05},
        {Biquad::bandPass, 3200.0, 0.85, 0.0, 3200.0, 0.0, 1e-9},     // constant 0 dB peak
        {Biquad::peaking, 2000.0, 1.2, 6.0, 2000.0, 6.0, 1e-9},
        {Biquad::peaking, 2000.0, 1.2, -9.0, 2000.0, -9.0, 1e-9},
        {Biquad::peaking, 2000.0, 1.2, 6.0, 20.0, 0.0, 0.01},
    };
    for (const auto& c : cases)
    {
        Biquad s;
        EXPECT_TRUE(s.design(c.type, rate, c.f, c.q, c.gain));
        EXPECT_NEAR(responseDb(s, c.probeHz, rate), c.expectedDb, c.tolDb) << "type " << c.type << " at " << c.probeHz;
    }
    // The analytic response is what the running filter does.
    Biquad s;
    s.design(Biquad::peaking, rate, 2000.0, 1.2, 6.0);
    // This checks the running filter against the analytic value, so step() must use the
    // coefficients with the same signs that responseDb assumes.
    EXPECT_NEAR(measuredGainDb(s, 2000.0, rate), 6.0, 0.02);
}

TEST(Biquad, MatchesTheWrittenOutHighPassDesign)
{
    // The input cleanup writes its design as alpha = sin w / 1.414 with a0 = 1 + alpha.
    const double rate = 44100.0, f = 80.0;
    // Dividing by 1.414 equals sin w/(2q) for q = 0.707, so design() must produce the same
    // expression to within a few ULPs.
    const double w = 2.0 * M_PI * f / rate, alpha = std::sin(w) / 1.414, a0 = 1.0 + alpha;
    Biquad s;
    s.design(Biquad::highPass, rate, f, 0.707, 0.0);
    EXPECT_DOUBLE_EQ(s.b0, (1.0 + std::cos(w)) / 2.0 / a0);
    EXPECT_DOUBLE_EQ(s.b1, -(1.0 + std::cos(w)) / a0);
    EXPECT_DOUBLE_EQ(s.b2, s.b0);
    EXPECT_DOUBLE_EQ(s.a1, -2.0 * std::cos(w) / a0);
    EXPECT_DOUBLE_EQ(s.a2, (1.0 - alpha) / a0);
}

TEST(Biquad, RedesignKeepsStateAndOnlyChangesCoefficientsWhenTheDesignMoves)
{
    Biquad s;
    s.design(Biquad::lowPass, 48000.0, 500.0, 0.707, 0.0);
    for (int i = 0; i < 100; ++i)
        s.step(i % 7 == 0 ? 1.0 : -0.25);
    const Biquad before = s;

    // False means all five inputs matched the stored ones, and nothing may change, not even a
    // recomputed coefficient bit.
    EXPECT_FALSE(s.design(Biquad::lowPass, 48000.0, 500.0, 0.707, 0.0));
    // Member by member: the padding after `type` is no part of the state.
    static_assert(sizeof(Biquad) == 12 * sizeof(double), "a new member joins the list below");
    // Comparing bits, not values, so that -0.0 against 0.0 or a changed NaN payload would fail.
    const auto sameBits = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    for (const auto member : {&Biquad::b0, &Biquad::b1, &Biquad::b2, &Biquad::a1, &Biquad::a2, &Biquad::z1, &Biquad::z2,
                              &Biquad::sampleRate, &Biquad::frequency, &Biquad::q, &Biquad::gainDb})
        EXPECT_TRUE(sameBits(before.*member, s.*member));
    EXPECT_EQ(before.type, s.type);

    // A moved design returns true and swaps coefficients, but keeps z1 and z2 so the signal does
    // not jump.
    EXPECT_TRUE(s.design(Biquad::lowPass, 48000.0, 600.0, 0.707, 0.0));
    EXPECT_EQ(s.z1, before.z1);
    EXPECT_EQ(s.z2, before.z2);
    EXPECT_NE(s.b0, before.b0);
    EXPECT_EQ(s.frequency, 600.0);

    // Any of the five values counts, the gain included.
    EXPECT_TRUE(s.design(Biquad::lowPass, 48000.0, 600.0, 0.707, 1.0));
    // The sample rate counts as part of the design as well.
    EXPECT_TRUE(s.design(Biquad::lowPass, 44100.0, 600.0, 0.707, 1.0));

    // clear() zeroes only the state and keeps the design; makeIdentity() drops both.
    s.clear();
    EXPECT_EQ(s.z1, 0.0);
    EXPECT_EQ(s.type, Biquad::lowPass);
    s.makeIdentity();
    EXPECT_EQ(s.type, Biquad::notDesigned);
    EXPECT_EQ(s.b0, 1.0);
}

TEST(Biquad, LimitedDesignClampsFrequencyAndQButRemembersTheRequest)
{
    const double rate = 48000.0;
    auto coefficientsEqual = [](const Biquad& a, const Biquad& b) {
        return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
    };
    Biquad low, ten, high, cap, smallQ, minQ;
    // 5 Hz designs identically to 10 Hz, which shows a floor at 10 Hz, yet frequency still records
    // 5.
    low.designLimited(Biquad::highPass, rate, 5.0, 0.707, 0.0);
    ten.designLimited(Biquad::highPass, rate, 10.0, 0.707, 0.0);
    EXPECT_TRUE(coefficientsEqual(low, ten));
    EXPECT_EQ(low.frequency, 5.0);

    high.designLimited(Biquad::lowPass, rate, 30000.0, 0.707, 0.0);
    // The ceiling is 0.44·rate, 21120 Hz at 48 kHz, so 30000 Hz designs as that.
    cap.designLimited(Biquad::lowPass, rate, 0.44 * rate, 0.707, 0.0);
    EXPECT_TRUE(coefficientsEqual(high, cap));

    smallQ.designLimited(Biquad::bandPass, rate, 1000.0, 0.1, 0.0);
    // q 0.1 designs as 0.2, while q keeps the requested 0.1.
    minQ.designLimited(Biquad::bandPass, rate, 1000.0, 0.2, 0.0);
    EXPECT_TRUE(coefficientsEqual(smallQ, minQ));
    EXPECT_EQ(smallQ.q, 0.1);

    // Inside the limits both designs agree exactly.
    Biquad exact;
    exact.design(Biquad::peaking, rate, 2500.0, 1.2, 4.0);
    Biquad limited;
    limited.designLimited(Biquad::peaking, rate, 2500.0, 1.2, 4.0);
    EXPECT_TRUE(coefficientsEqual(exact, limited));
}

TEST(Biquad, DecayingStateReachesExactZero)
{
    Biquad s;
    s.design(Biquad::lowPass, 48000.0, 100.0, 0.707, 0.0);
    s.step(1.0);
    int steps = 0;
    // The cap of one million steps only stops a runaway loop; the assertion after the loop
    // requires the state to reach zero well before it.
    while ((s.z1 != 0.0 || s.z2 != 0.0) && steps < 1000000)
    {
        s.step(0.0);
        // Each state value is either exactly 0 or at least 1e-25 in magnitude, so decay never
        // wanders through tiny or subnormal values.
        EXPECT_TRUE(s.z1 == 0.0 || std::fabs(s.z1) >= 1.0e-25);
        EXPECT_TRUE(s.z2 == 0.0 || std::fabs(s.z2) >= 1.0e-25);
        ++steps;
    }
    EXPECT_LT(steps, 1000000);
    EXPECT_EQ(s.step(0.0), 0.0);
}

namespace
{
std::uint64_t bitsOf(double x)
{
    std::uint64_t b;
    // memcpy reads the bit pattern without breaking aliasing rules.
    std::memcpy(&b, &x, sizeof b);
    return b;
}
} // namespace

// Two sections stepped as a pair hold, sample for sample, the very bits two
// scalar sections hold: outputs, states and the flush to zero, through signs
// of zero, tiny and huge values, infinities and NaN, and a redesign midway.
TEST(BiquadPair, StepsBitForBitAsTwoSections)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> left, right;
    for (int i = 0; i < 400; ++i)
    {
        // A slow large sine carrying a small fast one keeps both states busy.
        left.push_back(0.7 * std::sin(0.05 * i) + 1.0e-3 * std::sin(3.1 * i));
        // Bursts of 60 nonzero samples out of every 97 give the right lane repeated onsets and
        // silences.
        right.push_back(i % 97 < 60 ? 0.9 * std::cos(0.031 * i) : 0.0);
    }
    // Signed zeros, a subnormal (5e-324), and ±1e300 exercise the flush and any overflow
    // identically in both paths.
    const std::vector<double> odd {-0.0, 0.0, 1.0e-30, -1.0e-300, 5.0e-324, 1.0e300, -1.0e300, 17.0, -0.0};
    left.insert(left.end(), odd.begin(), odd.end());
    // Reversed on the right, so the two lanes see different odd values at the same index.
    right.insert(right.end(), odd.rbegin(), odd.rend());
    // The tails are +0 on the left and -0 on the right, so both signs of zero feed a decaying
    // state.
    left.insert(left.end(), 3000, 0.0); // a tail long enough for both states to flush
    right.insert(right.end(), 3000, -0.0);
    // The final infinity and NaN check that non-finite input propagates bit for bit.
    left.push_back(inf);
    right.push_back(nan);

    struct Design { int type; double frequency, q, gainDb; };
    const Design designs[] { {Biquad::highPass, 80.0, 0.707, 0.0}, {Biquad::peaking, 3200.0, 0.8, 2.0},
                             {Biquad::lowPass, 7000.0, 0.707, 0.0}, {Biquad::peaking, 180.0, 0.7, 0.0} };
    for (const auto& d : designs)
    {
        SCOPED_TRACE(d.type);
        Biquad l, r;
        l.design(d.type, 48000.0, d.frequency, d.q, d.gainDb);
        // The right lane sits 1 % higher, so its coefficients differ from the left's and crossed
        // lanes would show.
        r.design(d.type, 48000.0, d.frequency * 1.01, d.q, d.gainDb);
        BiquadPair pair;
        pair.take(l, r);
        for (std::size_t i = 0; i < left.size(); ++i)
        {
            if (i == 200)
            {
                // At sample 200 only the left section is redesigned and take() is called again.
                // The pair must then carry on from the same state the scalar sections hold.
                l.design(d.type, 48000.0, d.frequency * 1.5, d.q, d.gainDb + 1.0);
                pair.take(l, r);
            }
            // Lane 0 is left and lane 1 is right, both in the input and in z1 and z2.
            const StereoLanes y = pair.step(StereoLanes{left[i], right[i]});
            const double yl = l.step(left[i]), yr = r.step(right[i]);
            // ASSERT stops at the first sample that differs, which keeps the failure report to one
            // line.
            ASSERT_EQ(bitsOf(y[0]), bitsOf(yl)) << "left output at " << i;
            ASSERT_EQ(bitsOf(y[1]), bitsOf(yr)) << "right output at " << i;
            ASSERT_EQ(bitsOf(pair.z1[0]), bitsOf(l.z1)) << i;
            ASSERT_EQ(bitsOf(pair.z2[0]), bitsOf(l.z2)) << i;
            ASSERT_EQ(bitsOf(pair.z1[1]), bitsOf(r.z1)) << i;
            ASSERT_EQ(bitsOf(pair.z2[1]), bitsOf(r.z2)) << i;
        }
    }
}

// The lane guard: non-finite and below 1e-20 in magnitude to +0, the rest
// held within +-16, each lane on its own.
TEST(BiquadPair, GuardedLanesSanitiseEachLane)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { double in, out; };
    // 16 is the clamp and 1e-20 is the smallest magnitude kept; 9.9e-21, -0.0 and non-finite
    // values all become +0.
    const Case cases[] { {0.25, 0.25}, {-3.0, -3.0}, {16.0, 16.0}, {16.5, 16.0}, {-1.0e10, -16.0},
                         {1.0e-20, 1.0e-20}, {9.9e-21, 0.0}, {-1.0e-30, 0.0}, {-0.0, 0.0}, {inf, 0.0},
                         {-inf, 0.0}, {std::numeric_limits<double>::quiet_NaN(), 0.0} };
    // All 144 pairings are tried, so neither lane's result may depend on what sits in the other
    // lane.
    for (const auto& a : cases)
        for (const auto& b : cases)
        {
            const StereoLanes g = talvery::dsp::guardedLanes(StereoLanes{a.in, b.in});
            // A bit comparison makes a -0.0 output fail where +0 is expected.
            EXPECT_EQ(bitsOf(g[0]), bitsOf(a.out)) << a.in << " beside " << b.in;
            EXPECT_EQ(bitsOf(g[1]), bitsOf(b.out)) << b.in << " beside " << a.in;
        }
}
