/*
 * Checks two FFT classes against a direct double-precision DFT and pins down how they are planned
 * and called. SplitFFT takes separate real and imaginary arrays; it is tested for each flag value
 * by its inner and outer sizes, its list of steps and its results. RealFFT takes real input and
 * comes as a half-bin form run one step at a time and a plain form run in one call. Output buffers
 * are filled with NaN first, so any element a step fails to write shows up as an error. Further
 * tests check that inputs are no longer read after certain steps, that abandoned transforms leave
 * nothing behind, that size zero works, and that no step allocates.
 */
#include "engine/RealFFT.h"
#include "engine/SplitFFT.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

using talvery::spectral::RealFFT;
using talvery::spectral::SplitFFT;

namespace
{
using cd = std::complex<double>;
using cf = std::complex<float>;
using HalfBinFFT = RealFFT<float, true, true>;
using PlainFFT = RealFFT<float, false, false>;

// A fixed seed gives the same uniform values in [-1, 1) on every run, so a failing size
// reproduces.
std::vector<float> randomSignal(std::size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(size);
    for (auto& v : x)
        v = dist(rng);
    return x;
}

// sum_j x[j] exp(sign 2 pi i j k / n) for every k, in double precision, from
// an exact table of the n-th roots of unity.
std::vector<cd> directDft(const std::vector<cd>& x, bool inverse)
{
    const std::size_t n = x.size();
    std::vector<cd> roots(n);
    // Each root is computed once and indexed by (j * k) % n, so no angle error builds up over a
    // sum. For n = 4, j = 3, k = 2: index 6 % 4 = 2, which is e^(-i pi) = -1.
    for (std::size_t r = 0; r < n; ++r)
        roots[r] = std::polar(1.0, (inverse ? 2.0 : -2.0) * std::numbers::pi * static_cast<double>(r) / static_cast<double>(n));
    std::vector<cd> y(n);
    for (std::size_t k = 0; k < n; ++k)
    {
        cd sum = 0.0;
        for (std::size_t j = 0; j < n; ++j)
            sum += x[j] * roots[(j * k) % n];
        y[k] = sum;
    }
    return y;
}

// The first N/2 bins of the real DFT at (k + shift)/N cycles per sample.
std::vector<cd> directRealDft(const std::vector<float>& x, bool halfBin)
{
    const std::size_t N = x.size();
    // With 2N turns every bin frequency is a whole index. For N = 4 and half-bin k = 1, twoK = 3
    // and sample j uses root (3j) % 8.
    const std::size_t turns = 2 * N; // (k + 0.5)/N = (2k + 1)/(2N)
    std::vector<cd> roots(turns);
    for (std::size_t r = 0; r < turns; ++r)
        roots[r] = std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(r) / static_cast<double>(turns));
    // Only N/2 bins are computed, because the spectrum of real input is conjugate-symmetric above
    // them.
    std::vector<cd> X(N / 2);
    for (std::size_t k = 0; k < N / 2; ++k)
    {
        // The plain case uses 2k over 2N turns, which is k/N cycles per sample.
        const std::size_t twoK = halfBin ? 2 * k + 1 : 2 * k;
        cd sum = 0.0;
        for (std::size_t j = 0; j < N; ++j)
            sum += static_cast<double>(x[j]) * roots[(j * twoK) % turns];
        X[k] = sum;
    }
    return X;
}

// Square root of the error energy over the reference energy. It loops over want.size(), so got
// must be at least that long. Every element goes through complex<double>, so float, double and
// complex vectors all fit.
template <typename A, typename B>
double relativeRms(const A& got, const B& want)
{
    double err = 0.0, ref = 0.0;
    for (std::size_t i = 0; i < want.size(); ++i)
    {
        err += std::norm(cd(got[i]) - cd(want[i]));
        ref += std::norm(cd(want[i]));
    }
    return std::sqrt(err / ref);
}

// Runs every step in order on one pair of buffers. A bin no step writes stays NaN and fails any
// comparison.
std::vector<cf> forward(HalfBinFFT& fft, const std::vector<float>& x)
{
    std::vector<cf> X(x.size() / 2, cf(std::numeric_limits<float>::quiet_NaN(), 0.0f));
    for (std::size_t s = 0; s < fft.steps(); ++s)
        fft.fft(s, x.data(), X.data());
    return X;
}

std::vector<float> inverse(HalfBinFFT& fft, const std::vector<cf>& X)
{
    // The real output holds twice as many samples as the spectrum has bins.
    std::vector<float> x(2 * X.size(), std::numeric_limits<float>::quiet_NaN());
    for (std::size_t s = 0; s < fft.steps(); ++s)
        fft.ifft(s, X.data(), x.data());
    return x;
}

bool sameBits(const std::vector<cf>& a, const std::vector<cf>& b)
{
    // memcmp compares bits, which is stricter than ==: +0 and -0 differ, and so do two NaNs.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(cf)) == 0;
}

// ---------------------------------------------------------------------------
// Plans

struct PlanCase
{
    // The expected inner size, outer size and step count for SplitFFT<float, true> (Set) and
    // SplitFFT<float, false> (Clear).
    std::size_t n;
    std::size_t innerSet, outerSet, stepsSet;
    std::size_t innerClear, outerClear, stepsClear;
};

TEST(SplitFFT, DecomposesAndPlansEachSize)
{
    // Inner times outer equals n in every row. When outer is above one, the steps number outer +
    // 3, e.g. 12 = 4 x 3 gives 6 steps. Clear plans 64 and 2048 as one direct step, while Set
    // splits them.
    const PlanCase cases[] = {
        {1, 1, 1, 1, 1, 1, 1},         {2, 2, 1, 1, 2, 1, 1},         {12, 4, 3, 6, 4, 3, 6},
        {14, 2, 7, 10, 2, 7, 10},      {20, 4, 5, 8, 4, 5, 8},        {64, 32, 2, 5, 64, 1, 1},
        {2048, 512, 4, 7, 2048, 1, 1}, {2560, 512, 5, 8, 512, 5, 8}, {3072, 1024, 3, 6, 1024, 3, 6},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.n);
        const SplitFFT<float, true> set(c.n);
        EXPECT_EQ(set.innerSize(), c.innerSet);
        EXPECT_EQ(set.outerSize(), c.outerSet);
        EXPECT_EQ(set.steps(), c.stepsSet);
        const SplitFFT<float, false> clear(c.n);
        EXPECT_EQ(clear.innerSize(), c.innerClear);
        EXPECT_EQ(clear.outerSize(), c.outerClear);
        EXPECT_EQ(clear.steps(), c.stepsClear);
    }

    using Kind = SplitFFT<float, true>::StepKind;
    const SplitFFT<float, true> twelve(12);
    // One inner transform runs at each inner-sized block: offsets 0, 4 and 8 for the three blocks
    // of 4. The twiddle step comes before the final radix-3 step.
    const std::vector<std::pair<Kind, std::size_t>> expected = {{Kind::interleave3, 0}, {Kind::firstInner, 0},
                                                               {Kind::innerAtOffset, 4}, {Kind::innerAtOffset, 8},
                                                               {Kind::twiddle, 0},       {Kind::final3, 0}};
    ASSERT_EQ(twelve.steps(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k)
    {
        EXPECT_EQ(twelve.step(k).kind, expected[k].first) << k;
        EXPECT_EQ(twelve.step(k).offset, expected[k].second) << k;
    }
    using SetFFT = SplitFFT<float, true>;
    using ClearFFT = SplitFFT<float, false>;
    // For 14 = 2 x 7, the last of the 10 steps is finalN rather than final3.
    EXPECT_EQ(SetFFT(14).step(9).kind, Kind::finalN);
    EXPECT_EQ(SetFFT(2048).step(0).kind, Kind::interleave4);
    EXPECT_EQ(ClearFFT(64).step(0).kind, ClearFFT::StepKind::direct);
    // An empty plan has no steps to run.
    EXPECT_EQ(SetFFT(0).steps(), 0u);
}

TEST(RealFFT, StepCountsFollowTheComplexPlan)
{
    // Each count is the step count of the N/2-point complex plan plus three. For example, 28 has
    // 14 points, whose plan above has 10 steps, giving 13.
    const std::pair<std::size_t, std::size_t> cases[] = {{64, 4},   {128, 8},   {256, 10},
                                                         {1536, 9}, {2560, 11}, {28, 13}};
    for (const auto& [size, steps] : cases)
        EXPECT_EQ(HalfBinFFT(size).steps(), steps) << size;
    EXPECT_EQ(HalfBinFFT(0).steps(), 3u);
}

// ---------------------------------------------------------------------------
// Against a direct double-precision DFT

template <bool split>
void checkSplitAgainstDft(std::size_t n)
{
    SCOPED_TRACE(::testing::Message() << "n " << n << " split " << split);
    // Different seeds keep the real and imaginary parts from being the same sequence.
    const auto re = randomSignal(n, static_cast<unsigned>(n));
    const auto im = randomSignal(n, static_cast<unsigned>(n + 1));
    std::vector<cd> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = cd(re[i], im[i]);

    SplitFFT<float, split> fft(n);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const bool inv : {false, true})
    {
        // Output arrays hold garbage before the first step: every element is written before it is read.
        std::vector<float> outRe(n, nan), outIm(n, nan);
        // fftStep<true> is the inverse. Neither direction scales its result.
        for (std::size_t k = 0; k < fft.steps(); ++k)
            if (inv)
                fft.template fftStep<true>(fft.step(k), re.data(), im.data(), outRe.data(), outIm.data());
            else
                fft.template fftStep<false>(fft.step(k), re.data(), im.data(), outRe.data(), outIm.data());
        std::vector<cf> y(n);
        for (std::size_t i = 0; i < n; ++i)
            y[i] = cf(outRe[i], outIm[i]);
        EXPECT_LT(relativeRms(y, directDft(x, inv)), 1e-5) << (inv ? "inverse" : "forward");

        if (! inv)
        {
            // The inverse of the forward result is n times the input.
            std::vector<float> backRe(n, nan), backIm(n, nan);
            for (std::size_t k = 0; k < fft.steps(); ++k)
                fft.template fftStep<true>(fft.step(k), outRe.data(), outIm.data(), backRe.data(), backIm.data());
            std::vector<cd> back(n), scaled(n);
            for (std::size_t i = 0; i < n; ++i)
            {
                back[i] = cd(backRe[i], backIm[i]);
                // The round trip is unnormalised, so it returns n times the input.
                scaled[i] = x[i] * static_cast<double>(n);
            }
            EXPECT_LT(relativeRms(back, scaled), 1e-5) << "round trip";
        }
    }
}

TEST(SplitFFT, MatchesTheDirectDftForEveryDecomposition)
{
    // The sizes include the trivial 1 and 2 and the mixed-radix 12, 14, 20, 768 and 2560.
    for (const std::size_t n : {1u, 2u, 4u, 8u, 12u, 14u, 20u, 64u, 768u, 2560u})
    {
        checkSplitAgainstDft<true>(n);
        checkSplitAgainstDft<false>(n);
    }
}

TEST(RealFFT, HalfBinMatchesTheDirectDftAndRoundTrips)
{
    HalfBinFFT fft(0);
    // One instance is resized from 0 up to 10240, so a resized plan must match a new one.
    for (const std::size_t N : {4u, 28u, 256u, 1536u, 2560u, 5120u, 10240u})
    {
        SCOPED_TRACE(N);
        fft.resize(N); // the STFT builds its transform empty and sizes it later
        const auto x = randomSignal(N, static_cast<unsigned>(N));
        const auto X = forward(fft, x);
        // In half-bin form, bin k sits at (k + 0.5)/N cycles per sample.
        EXPECT_LT(relativeRms(X, directRealDft(x, true)), 1e-5);

        const auto back = inverse(fft, X);
        std::vector<double> scaled(N);
        for (std::size_t i = 0; i < N; ++i)
            scaled[i] = static_cast<double>(N) * x[i];
        EXPECT_LT(relativeRms(back, scaled), 1e-5);
    }
}

TEST(RealFFT, PlainMatchesTheDirectDftWithDcAndNyquistInBinZero)
{
    for (const std::size_t N : {16u, 8192u})
    {
        SCOPED_TRACE(N);
        PlainFFT fft(N);
        const auto x = randomSignal(N, static_cast<unsigned>(N));
        std::vector<cf> X(N / 2, cf(std::numeric_limits<float>::quiet_NaN(), 0.0f));
        fft.fft(x.data(), X.data());

        // DC is real for real input, so the plain form stores the real Nyquist value, the sum of
        // (-1)^j x[j], in bin 0's imaginary part.
        auto want = directRealDft(x, false);
        double nyquist = 0.0;
        for (std::size_t j = 0; j < N; ++j)
            nyquist += (j % 2 == 0 ? 1.0 : -1.0) * x[j];
        want[0] = cd(want[0].real(), nyquist);
        EXPECT_LT(relativeRms(X, want), 1e-5);
    }
}

TEST(RealFFT, ImpulseAlternatingAndTwoPointFormats)
{
    constexpr std::size_t N = 64;
    std::vector<float> impulse(N, 0.0f), alternating(N);
    impulse[0] = 1.0f;
    for (std::size_t j = 0; j < N; ++j)
        alternating[j] = j % 2 == 0 ? 1.0f : -1.0f;

    HalfBinFFT halfBin(N);
    // An impulse has a flat spectrum, so every half-bin is 1 + 0i.
    for (const cf& bin : forward(halfBin, impulse))
    {
        EXPECT_NEAR(bin.real(), 1.0f, 1e-6f);
        EXPECT_NEAR(bin.imag(), 0.0f, 1e-6f);
    }

    PlainFFT plain(N);
    std::vector<cf> X(N / 2);
    plain.fft(impulse.data(), X.data());
    // Bin 0 holds DC 1 and Nyquist 1.
    EXPECT_EQ(X[0], cf(1.0f, 1.0f));
    for (std::size_t k = 1; k < N / 2; ++k)
    {
        EXPECT_NEAR(X[k].real(), 1.0f, 1e-6f) << k;
        EXPECT_NEAR(X[k].imag(), 0.0f, 1e-6f) << k;
    }
    plain.fft(alternating.data(), X.data());
    // An alternating signal has DC 0 and Nyquist 64, with every other bin zero.
    EXPECT_EQ(X[0], cf(0.0f, static_cast<float>(N)));
    for (std::size_t k = 1; k < N / 2; ++k)
        EXPECT_LT(std::abs(X[k]), 1e-5f) << k;

    const std::vector<float> pair = {0.75f, -0.25f};
    HalfBinFFT halfTwo(2);
    // A 1-point complex plan has one step, plus three gives 4.
    ASSERT_EQ(halfTwo.steps(), 4u);
    std::vector<cf> one(1, cf(std::numeric_limits<float>::quiet_NaN(), 0.0f));
    halfTwo.fft(0, pair.data(), one.data());
    halfTwo.fft(1, pair.data(), one.data());
    halfTwo.fft(2, pair.data(), one.data()); // h = 0: the first recombination step writes nothing
    EXPECT_TRUE(std::isnan(one[0].real()));
    halfTwo.fft(3, pair.data(), one.data());
    // The single half-bin at 0.25 cycles per sample is 0.75 + (-0.25)(-i) = 0.75 + 0.25i.
    EXPECT_NEAR(one[0].real(), 0.75f, 1e-7f);
    EXPECT_NEAR(one[0].imag(), 0.25f, 1e-7f);
    const auto back = inverse(halfTwo, one);
    // The unnormalised inverse gives twice the pair: 1.5 and -0.5.
    EXPECT_NEAR(back[0], 1.5f, 1e-6f);
    EXPECT_NEAR(back[1], -0.5f, 1e-6f);

    PlainFFT plainTwo(2);
    plainTwo.fft(pair.data(), one.data());
    // DC is 0.75 - 0.25 = 0.5 and Nyquist is 0.75 + 0.25 = 1.
    EXPECT_EQ(one[0], cf(0.5f, 1.0f));
}

// ---------------------------------------------------------------------------
// Calling contract of the stepped instance

TEST(RealFFT, InputsAreReadOnlyInTheirStepsAndAbandonedTransformsLeaveNothing)
{
    for (const std::size_t N : {64u, 256u, 1536u, 2560u})
    {
        SCOPED_TRACE(N);
        HalfBinFFT fft(N);
        const auto x = randomSignal(N, 7);
        const auto reference = forward(fft, x);
        const auto referenceBack = inverse(fft, reference);

        // Forward: the input buffer is reused once step 0 has run.
        auto input = x;
        std::vector<cf> X(N / 2);
        fft.fft(0, input.data(), X.data());
        // Overwriting the input with 1e6 after step 0 proves later steps never read it.
        std::fill(input.begin(), input.end(), 1e6f);
        for (std::size_t s = 1; s < fft.steps(); ++s)
            fft.fft(s, input.data(), X.data());
        EXPECT_TRUE(sameBits(X, reference));

        // Inverse: the spectrum may change once step 1 has run.
        auto spectrum = reference;
        std::vector<float> y(N);
        fft.ifft(0, spectrum.data(), y.data());
        fft.ifft(1, spectrum.data(), y.data());
        // The spectrum is overwritten after step 1, so a later step that read it would change y.
        std::fill(spectrum.begin(), spectrum.end(), cf(-3.0f, 5.0f));
        for (std::size_t s = 2; s < fft.steps(); ++s)
            fft.ifft(s, spectrum.data(), y.data());
        EXPECT_EQ(std::memcmp(y.data(), referenceBack.data(), N * sizeof(float)), 0);

        // A forward and an inverse abandoned halfway, then garbage in the output: same result.
        const auto other = randomSignal(N, 99);
        // A forward transform is stopped just past halfway and an inverse one step short of done.
        // The full forward that follows must match the reference bit for bit, so nothing carries
        // over between transforms.
        for (std::size_t s = 0; s < fft.steps() / 2 + 1; ++s)
            fft.fft(s, other.data(), X.data());
        for (std::size_t s = 0; s < fft.steps() - 1; ++s)
            fft.ifft(s, reference.data(), y.data());
        EXPECT_TRUE(sameBits(forward(fft, x), reference));
    }
}

TEST(RealFFT, SizeZeroStepsTouchNothing)
{
    HalfBinFFT halfBin(0);
    ASSERT_EQ(halfBin.steps(), 3u);
    for (std::size_t s = 0; s < halfBin.steps(); ++s)
    {
        // With size zero, null buffers are passed to every step. The test passes as long as
        // nothing is dereferenced.
        halfBin.fft(s, nullptr, nullptr);
        halfBin.ifft(s, nullptr, nullptr);
    }
    PlainFFT plain(0);
    plain.fft(nullptr, nullptr);
    SUCCEED();
}

TEST(RealFFT, StepsNeverAllocate)
{
    HalfBinFFT halfBin(0);
    PlainFFT plain(8192);
    // The buffers are sized for the largest N, 10240 samples and 5120 bins. Plain uses only 4096
    // bins of P.
    std::vector<float> x = randomSignal(10240, 3), y(10240);
    std::vector<cf> X(5120), P(4096);
    for (const std::size_t N : {28u, 1536u, 2560u, 10240u})
    {
        // Resizing happens before the scope opens, so only the steps themselves are counted.
        halfBin.resize(N);
        talvery::test::AllocationScope scope;
        for (std::size_t s = 0; s < halfBin.steps(); ++s)
            halfBin.fft(s, x.data(), X.data());
        for (std::size_t s = 0; s < halfBin.steps(); ++s)
            halfBin.ifft(s, X.data(), y.data());
        plain.fft(x.data(), P.data());
        EXPECT_EQ(scope.allocations(), 0u) << N;
        EXPECT_EQ(scope.deallocations(), 0u) << N;
    }
}
} // namespace
