/*
 * Exercises StreamingSTFT<float, true, 1> by reading and writing its members directly. configure
 * sizes the FFT and buffers from the block length, setInterval picks the hop and window, and reset
 * sets the ring positions and prefills the window sums. The tests drive each hop in one order:
 * every analyseStep, then synthesiseStep, then read outputRing divided by windowSums from
 * outputPosition, then moveOutput by the hop, and last write new samples into inputRing at
 * inputPosition. The cases cover FFT sizing, Kaiser parameters, the squared-window sum at the hop,
 * the reset state, output snapshots, round-trip reconstruction and analysis offsets.
 */
#include "engine/StreamingSTFT.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using talvery::spectral::WindowShape;

namespace
{
using STFT = talvery::spectral::StreamingSTFT<float, true, 1>;

// One channel, block B, hop I, Kaiser window, as the stretch sets it up.
void configureKaiser(STFT& stft, std::size_t B, std::size_t I, std::size_t channels = 1)
{
    stft.configure(channels, channels, B, I + 1, 0, 0.0f, 0);
    stft.setInterval(I, WindowShape::kaiser, 0.0f);
}

// Divides out every factor 2, 3 and 5 and reports whether 1 remains; 1536 = 2^9 · 3 reduces to 1
// and passes, while 2116 = 4 · 529 stops at 529 and fails.
bool onlyFactors235(std::size_t n)
{
    for (std::size_t p : { 2u, 3u, 5u })
        while (n % p == 0)
            n /= p;
    return n == 1;
}
} // namespace

TEST(StreamingSTFT, FFTSizeFollowsTheBlock)
{
    // Pairs of block length and expected FFT size; 2116 maps to 2560 = 5 · 512 rather than to the
    // smaller 2160, so the size is not simply the next number built from 2, 3 and 5.
    const std::pair<std::size_t, std::size_t> table[] = { { 256, 256 },   { 448, 512 },   { 1408, 1536 },
                                                          { 1536, 1536 }, { 2116, 2560 }, { 2304, 2560 },
                                                          { 4232, 5120 }, { 4608, 5120 }, { 9216, 10240 } };
    for (const auto& [block, fft] : table)
    {
        STFT stft;
        // An interval of 0 makes configure choose block / 4, which is checked below.
        stft.configure(2, 2, block, 0, 0, 0.0f, 0);
        EXPECT_EQ(stft.fftSize, fft) << block;
        EXPECT_EQ(stft.bins, fft / 2);
        EXPECT_EQ(stft.timeBuffer.size(), fft);
        EXPECT_EQ(stft.spectrum.size(), fft);
        EXPECT_EQ(stft.interval, block / 4) << "interval 0 means block / 4";
    }
    // Every block up to 12000 goes through the static fftSizeFor, and ASSERT stops at the first
    // block that breaks a rule.
    for (std::size_t block = 1; block <= 12000; ++block)
    {
        const std::size_t fft = STFT::fftSizeFor(block);
        ASSERT_GE(fft, block);
        ASSERT_TRUE(onlyFactors235(fft)) << block;
        // A multiple of 4 keeps bins = fft / 2 even.
        ASSERT_EQ(fft % 4, 0u);
    }
}

TEST(StreamingSTFT, KaiserWindowAtOverlapFour)
{
    EXPECT_NEAR(STFT::kaiserBandwidth(4.0), 4.1632653, 1e-7);
    EXPECT_NEAR(STFT::kaiserBeta(4.0), 5.7356178, 1e-7);
    // An overlap of 0.5 gives exactly 2, the floor the bandwidth is raised to.
    EXPECT_EQ(STFT::kaiserBandwidth(0.5), 2.0) << "raised to at least 2";
}

// For each phase q within one hop, the squared synthesis window at q, q + interval, q + 2 ·
// interval and so on must add to 1; block 1536 with interval 384 gives four samples per phase. The
// 1001/250 case is a block that is not a whole number of hops.
TEST(StreamingSTFT, SquaredWindowsSumToOneAtTheHop)
{
    struct Case
    {
        std::size_t block, interval;
        WindowShape shape;
    };
    for (const Case& k : { Case{ 4608, 1152, WindowShape::kaiser }, Case{ 1536, 384, WindowShape::kaiser },
                           Case{ 1408, 352, WindowShape::kaiser }, Case{ 2304, 576, WindowShape::approximateConfinedGaussian },
                           Case{ 1001, 250, WindowShape::kaiser } })
    {
        STFT stft;
        stft.configure(1, 1, k.block, k.interval + 1, 0, 0.0f, 0);
        stft.setInterval(k.interval, k.shape, 0.0f);
        for (std::size_t q = 0; q < k.interval; ++q)
        {
            double sum = 0.0;
            for (std::size_t i = q; i < k.block; i += k.interval)
                sum += static_cast<double>(stft.synthesisWindow[i]) * stft.synthesisWindow[i];
            ASSERT_NEAR(sum, 1.0, 1e-6) << k.block << " phase " << q;
        }
        // With 0 as the last setInterval argument, the analysis window equals the synthesis
        // window.
        EXPECT_EQ(stft.analysisWindow, stft.synthesisWindow);
        // The peak index is pinned to block / 2 only for Kaiser windows that span exactly four
        // hops; the other cases only require the stored peak to hold the maximum.
        if (k.shape == WindowShape::kaiser && k.block == 4 * k.interval)
        {
            EXPECT_EQ(stft.analysisPeak, k.block / 2);
            EXPECT_EQ(stft.synthesisPeak, k.block / 2);
        }
        const auto top = std::max_element(stft.synthesisWindow.begin(), stft.synthesisWindow.end());
        EXPECT_EQ(stft.synthesisWindow[stft.synthesisPeak], *top);
    }
}

// reset(weight) must leave windowSums as if earlier frames had already overlapped. Entry d holds
// weight · fftSize times the squared-window sum at d, d + I, … below B, plus the 1e-30 floor. With
// B = 2304 and I = 576, entries 576–1151 sum three window samples, 1152–1727 two and 1728–2303
// one.
TEST(StreamingSTFT, ResetPrefillsSteadyStateWindowSums)
{
    const std::size_t B = 2304, I = 576;
    for (const float weight : { 1.0f, 0.1f })
    {
        STFT stft;
        configureKaiser(stft, B, I);
        stft.reset(weight);
        EXPECT_EQ(stft.inputPosition, B);
        EXPECT_EQ(stft.outputPosition, I);
        for (std::size_t d = 0; d < B; ++d)
        {
            if (d < I)
            {
                // Entries below one hop hold only the floor, which keeps the later division by
                // windowSums away from zero.
                ASSERT_EQ(stft.windowSums[d], 1e-30f) << d;
                continue;
            }
            double sum = 0.0;
            for (std::size_t j = d; j < B; j += I)
                sum += static_cast<double>(stft.synthesisWindow[j]) * stft.synthesisWindow[j];
            const double want = weight * static_cast<double>(stft.fftSize) * sum + 1e-30;
            // The tolerance is relative, 2e-6 of the expected value, because the sums are stored
            // as float.
            ASSERT_NEAR(stft.windowSums[d], want, want * 2e-6) << d;
        }
    }
}

TEST(StreamingSTFT, OutputSnapshotAndMove)
{
    const std::size_t B = 1536, I = 384;
    STFT stft;
    // With two channels, outputRing holds 2 · B samples, channel c starting at c · B, while
    // windowSums has one entry per position, B in all.
    configureKaiser(stft, B, I, 2);
    // Each entry equals its index plus one, so a copied value shows where it came from.
    for (std::size_t i = 0; i < stft.outputRing.size(); ++i)
        stft.outputRing[i] = static_cast<float>(i + 1);

    // Refusals copy nothing.
    STFT::Output target;
    target.position = 77;
    target.samples.assign(stft.outputRing.size(), -1.0f);
    target.windowSums.assign(B, -2.0f);
    const STFT::Output before = target;
    // Three refusals follow: a prefix longer than the block, a samples vector of B instead of the
    // whole ring, and a windowSums vector one entry too long; none may touch its target.
    EXPECT_FALSE(stft.snapshotOutputPrefix(target, B + 1));
    STFT::Output wrongSamples = before;
    wrongSamples.samples.assign(B, -1.0f);
    EXPECT_FALSE(stft.snapshotOutputPrefix(wrongSamples, I));
    STFT::Output wrongSums = before;
    wrongSums.windowSums.assign(B + 1, -2.0f);
    EXPECT_FALSE(stft.snapshotOutputPrefix(wrongSums, I));
    EXPECT_EQ(target.position, 77u);
    EXPECT_EQ(target.samples, before.samples);
    EXPECT_EQ(target.windowSums, before.windowSums);
    EXPECT_EQ(wrongSamples.samples, std::vector<float>(B, -1.0f));
    EXPECT_EQ(wrongSums.windowSums, std::vector<float>(B + 1, -2.0f));

    // A prefix that wraps copies exactly those entries, at the same indices.
    stft.moveOutput(B - 10 - stft.outputPosition);
    ASSERT_EQ(stft.outputPosition, B - 10);
    // Refilled after the move so that every entry again equals its index plus one.
    for (std::size_t i = 0; i < stft.outputRing.size(); ++i)
        stft.outputRing[i] = static_cast<float>(i + 1);
    ASSERT_TRUE(stft.snapshotOutputPrefix(target, 20));
    EXPECT_EQ(target.position, B - 10);
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t k = 0; k < B; ++k)
        {
            // With B = 1536, the prefix starting at 1526 covers 1526–1535 and then 0–9.
            const bool copied = k >= B - 10 || k < 10;
            const float want = copied ? stft.outputRing[c * B + k] : -1.0f;
            ASSERT_EQ(target.samples[c * B + k], want) << c << " " << k;
            // windowSums is shared by both channels, so it is checked only once.
            if (c == 0)
                ASSERT_EQ(target.windowSums[k], copied ? stft.windowSums[k] : -2.0f) << k;
        }

    // Moving by a whole block clears everything and stays in place.
    stft.moveOutput(B);
    // A move of B leaves the position at B − 10 modulo B, while every sample is zeroed and every
    // window sum drops back to the floor.
    EXPECT_EQ(stft.outputPosition, B - 10);
    EXPECT_TRUE(std::all_of(stft.outputRing.begin(), stft.outputRing.end(), [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(std::all_of(stft.windowSums.begin(), stft.windowSums.end(), [](float v) { return v == 1e-30f; }));
}

// Analysing every I samples with offset 0, synthesising the spectrum
// unchanged and reading I samples as output / window sums gives the input
// back, B samples late.
TEST(StreamingSTFT, UntouchedSpectrumReconstructsTheInput)
{
    // Sixteen hops of 576 make 9216 samples; the impulse at 2B + 17 = 4625 falls inside the
    // compared range.
    const std::size_t B = 2304, I = 576;
    const std::size_t length = 16 * I;
    std::mt19937 rng(7);
    std::normal_distribution<float> gauss(0.0f, 0.3f);
    std::vector<std::pair<const char*, std::vector<float>>> signals;
    std::vector<float> tone(length), noise(length), impulse(length, 0.0f), constant(length, 0.5f);
    for (std::size_t n = 0; n < length; ++n)
    {
        tone[n] = static_cast<float>(0.8 * std::sin(2.0 * std::numbers::pi * 441.3 * static_cast<double>(n) / 48000.0));
        noise[n] = gauss(rng);
    }
    impulse[2 * B + 17] = 1.0f;
    signals = { { "tone", tone }, { "noise", noise }, { "impulse", impulse }, { "constant", constant } };

    for (const auto& [name, x] : signals)
    {
        STFT stft;
        configureKaiser(stft, B, I);
        stft.reset(0.1f);
        // Analysis runs transformSteps() + 1 steps and synthesis one step more.
        const std::size_t P = stft.transformSteps() + 1;
        std::vector<float> y(length, 0.0f);
        for (std::size_t n = 0; n < length; n += I)
        {
            for (std::size_t s = 0; s < P; ++s)
                stft.analyseStep(s, 0);
            for (std::size_t s = 0; s < P + 1; ++s)
                stft.synthesiseStep(s);
            for (std::size_t i = 0; i < I; ++i)
            {
                // The hop is read from outputPosition onward, wrapping at B, and normalised by the
                // accumulated window sums.
                const std::size_t k = (stft.outputPosition + i) % B;
                y[n + i] = stft.outputRing[k] / stft.windowSums[k];
            }
            // Output is consumed before the next hop's input is written.
            stft.moveOutput(I);
            for (std::size_t i = 0; i < I; ++i)
            {
                stft.inputRing[stft.inputPosition] = x[n + i];
                // Wraps at inputLength, the length of one channel of the input ring.
                stft.inputPosition = (stft.inputPosition + 1) % stft.inputLength;
            }
        }
        // The peak is taken by absolute value, so the tolerance scales with each signal; for the
        // constant it is 0.5.
        const float peak = *std::max_element(x.begin(), x.end(), [](float a, float b) { return std::abs(a) < std::abs(b); });
        double worst = 0.0;
        for (std::size_t n = B + I; n < length; ++n)
            worst = std::max(worst, static_cast<double>(std::abs(y[n] - x[n - B])));
        EXPECT_LT(worst, 1e-5 * std::abs(peak)) << name;
    }
}

// A frame analysed with offset d is the one that offset 0 analysed d samples
// earlier: the same samples, windowed and transformed the same way.
TEST(StreamingSTFT, AnalysisOffsetLooksBackInTheRing)
{
    const std::size_t B = 1536, I = 384;
    STFT stft;
    configureKaiser(stft, B, I, 2);
    stft.reset(0.1f);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    // Writes count random samples to both channels at the input position and advances it, wrapping
    // at inputLength.
    const auto write = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
        {
            for (std::size_t c = 0; c < 2; ++c)
                stft.inputRing[c * stft.inputLength + stft.inputPosition] = dist(rng);
            stft.inputPosition = (stft.inputPosition + 1) % stft.inputLength;
        }
    };
    // Twice the step count used for one channel, to match the two channels configured here.
    const std::size_t steps = 2 * (stft.transformSteps() + 1);
    const auto analyse = [&](std::size_t offset) {
        for (std::size_t s = 0; s < steps; ++s)
            stft.analyseStep(s, offset);
        EXPECT_EQ(stft.analysisOffset, offset);
        // Returns a copy, so later analyses cannot change a spectrum kept for comparison.
        return stft.spectrum;
    };
    // 3B + 17 samples carry the input position around the ring before any comparison.
    write(3 * B + 17); // the ring has wrapped
    for (const std::size_t d : { std::size_t(1), I / 2, I, I + 1 })
    {
        const auto earlier = analyse(0);
        write(d);
        // After d more samples, offset d reaches back to the frame that offset 0 saw before them;
        // the offsets tried lie below, at and above one hop.
        EXPECT_EQ(analyse(d), earlier) << d;
        // Offset 0 now includes the d new samples, so its spectrum must differ.
        EXPECT_NE(analyse(0), earlier) << d;
    }
}
