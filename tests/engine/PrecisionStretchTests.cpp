/*
 * Tests for PrecisionStretch run as a two-channel spectral voice with a block of B = 4I samples
 * and a new block every interval I = N / 5 samples. Each test follows the same order:
 * configureVoice, then setShift if needed, then reset with a pre-roll, then one call per sample
 * through tick or larger process calls. The checks cover the pure delay given by the identity
 * spectrum, bit-identical output for chunked and single-sample calls, block starts and schedule
 * totals, the shorter neutral schedule, idling on near-silence, skipping an all-zero channel, and
 * a per-sample step bound with no allocations.
 */
#include "engine/PrecisionStretch.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using talvery::spectral::PrecisionStretch;

namespace
{
// The three studio windows at 48 kHz: base latency N, interval N / 5, block 4 I.
struct Window
{
    const char* name;
    // Base latency in samples: it sets I = N / 5 and B = 4 I. For example, 2880 gives I = 576 and
    // B = 2304.
    int N;
    std::uint64_t total;           // steps of a regular block with pitch and formants on
    std::uint64_t reanalysedTotal; // the same with the previous window analysed too
};
// At 48 kHz, 120, 60 and 40 ms are 5760, 2880 and 1920 samples. Only the 40 ms window expects
// smaller totals.
constexpr Window windows[] = { { "120 ms", 5760, 725, 750 }, { "60 ms", 2880, 725, 750 }, { "40 ms", 1920, 717, 738 } };

struct Stereo
{
    std::vector<float> left, right;
};

// Two different, never silent channels: tones over noise.
Stereo voiceInput(std::size_t length, unsigned seed)
{
    // Each channel gets its own noise draw and a DC offset of opposite sign, so the two channels
    // differ and neither is ever exactly zero.
    Stereo x{ std::vector<float>(length), std::vector<float>(length) };
    // A fixed seed gives the same input on every run, so two stretches fed the same seed can be
    // compared exactly.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    for (std::size_t n = 0; n < length; ++n)
    {
        const double t = static_cast<double>(n) / 48000.0;
        x.left[n] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 220.0 * t)
                                       + 0.2 * std::sin(2.0 * std::numbers::pi * 1337.0 * t))
                    + noise(rng) + 0.06f;
        x.right[n] = static_cast<float>(0.4 * std::sin(2.0 * std::numbers::pi * 331.0 * t + 1.0)) + noise(rng) - 0.06f;
    }
    return x;
}

// One sample of both channels through the stretch, as the spectral voice runs it.
std::array<float, 2> tick(PrecisionStretch& stretch, float left, float right)
{
    // process takes one pointer per channel and a sample count. A count of 1 mirrors how the voice
    // drives the stretch sample by sample.
    float in[2] = { left, right };
    float out[2] = { 0.0f, 0.0f };
    const float* inputs[2] = { &in[0], &in[1] };
    float* outputs[2] = { &out[0], &out[1] };
    stretch.process(inputs, outputs, 1);
    return { out[0], out[1] };
}

void configureVoice(PrecisionStretch& stretch, int N, bool split = true, bool skipping = true, bool snapshots = true)
{
    const int I = N / 5;
    // Arguments are two channels, a block of 4 I, a hop of I, and the split flag.
    stretch.configure(2, 4 * I, I, split);
    stretch.skipSilentChannels = skipping;
    stretch.snapshotsEnabled = snapshots;
    // With the identity spectrum, the output should be the delayed input even when a shift is set.
    stretch.setIdentitySpectrum(true);
}

void setShift(PrecisionStretch& stretch)
{
    // The pitch goes up five semitones (about 1.335) and the formants down two. The inverse is
    // stored alongside because the stretch reads both fields.
    stretch.transposeFactor = std::exp2(5.0f / 12.0f);
    stretch.tonalityLimit = 1.0f;
    stretch.formantFactor = std::exp2(-2.0f / 12.0f);
    stretch.formantFactorInverse = 1.0f / stretch.formantFactor;
    stretch.formantCompensation = true;
}
} // namespace

// With the identity spectrum the stretch is a pure delay of B + I samples
// (B without split computation), exact once the start-up sums are read out.
TEST(PrecisionStretch, OutputIsTheInputDelayedThroughTheSchedule)
{
    struct Case
    {
        int N;
        bool split, skipping, snapshots;
        int preRoll;
    };
    // The cases mix split and unsplit runs, skipping and snapshot flags, pre-roll lengths and
    // windows. They include N = 1764, which is not a multiple of 5.
    const Case cases[] = {
        { 2880, true, true, true, 0 },   { 2880, true, true, true, 518 }, { 2880, true, false, false, 0 },
        { 2880, true, false, false, 57 }, { 2880, false, true, true, 0 }, { 2880, false, false, false, 300 },
        { 1920, true, true, true, 345 }, { 1764, true, true, true, 105 }, { 5760, true, true, true, 1000 },
    };
    for (const Case& k : cases)
    {
        PrecisionStretch stretch;
        configureVoice(stretch, k.N, k.split, k.skipping, k.snapshots);
        setShift(stretch);
        stretch.reset(k.preRoll);
        const int I = k.N / 5, B = 4 * I;
        // For N 2880 with split, the delay is 2304 + 576 = 2880, equal to N. Without split it is
        // 2304.
        const int delay = k.split ? B + I : B;
        ASSERT_EQ(stretch.latency(), delay);
        // The run covers the delay plus eight more intervals, so many blocks are compared after
        // start-up.
        const std::size_t length = static_cast<std::size_t>(delay + 8 * I);
        const Stereo x = voiceInput(length, 11);
        float worst = 0.0f;
        bool sawLiveInput = false;
        for (std::size_t n = 0; n < length; ++n)
        {
            const auto y = tick(stretch, x.left[n], x.right[n]);
            sawLiveInput = sawLiveInput || stretch.inputIsLive();
            ASSERT_TRUE(std::isfinite(y[0]) && std::isfinite(y[1]));
            if (n < static_cast<std::size_t>(B + I))
                continue;
            const std::size_t from = n - static_cast<std::size_t>(delay);
            worst = std::max({ worst, std::abs(y[0] - x.left[from]), std::abs(y[1] - x.right[from]) });
        }
        SCOPED_TRACE(testing::Message() << "N " << k.N << " split " << k.split << " skipping " << k.skipping
                                        << " snapshots " << k.snapshots << " pre-roll " << k.preRoll);
        EXPECT_LT(worst, 1e-5f * 0.8f);
        EXPECT_FALSE(stretch.idle());
        // Live input is expected to be reported only when both split computation and snapshots are
        // on.
        EXPECT_EQ(sawLiveInput, k.split && k.snapshots);
    }
}

// Many samples in one call (the pre-roll's path) give what one-sample calls give.
TEST(PrecisionStretch, SeveralSamplesPerCallMatchOneAtATime)
{
    const int N = 1920, I = N / 5;
    const std::size_t length = 9 * static_cast<std::size_t>(I);
    Stereo x = voiceInput(length, 5);
    // The right channel goes silent from 2I to 5I + 3, which ends off a block boundary. A
    // 40-sample gap on both channels follows inside it, so the silence and skipping paths run in
    // both call patterns.
    std::fill(x.right.begin() + 2 * I, x.right.begin() + 5 * I + 3, 0.0f); // a silent stretch on one channel
    std::fill(x.left.begin() + 3 * I, x.left.begin() + 3 * I + 40, 0.0f);
    std::fill(x.right.begin() + 3 * I, x.right.begin() + 3 * I + 40, 0.0f);
    for (bool snapshots : { false, true })
    {
        PrecisionStretch one, many;
        configureVoice(one, N, true, true, snapshots);
        configureVoice(many, N, true, true, snapshots);
        one.reset(100);
        many.reset(100);
        Stereo a{ std::vector<float>(length), std::vector<float>(length) };
        Stereo b = a;
        for (std::size_t n = 0; n < length; ++n)
        {
            const auto y = tick(one, x.left[n], x.right[n]);
            a.left[n] = y[0];
            a.right[n] = y[1];
        }
        std::mt19937 rng(3);
        std::size_t n = 0;
        while (n < length)
        {
            // Chunks of 1 to 700 samples. Since 700 exceeds I = 384, some calls cross one or more
            // block starts.
            const std::size_t count = std::min<std::size_t>(length - n, 1 + rng() % 700);
            const float* inputs[2] = { x.left.data() + n, x.right.data() + n };
            float* outputs[2] = { b.left.data() + n, b.right.data() + n };
            many.process(inputs, outputs, static_cast<int>(count));
            n += count;
        }
        // This compares exact values, with no tolerance: splitting the input into calls must not
        // change a single bit.
        EXPECT_EQ(a.left, b.left) << snapshots;
        EXPECT_EQ(a.right, b.right) << snapshots;
        EXPECT_EQ(one.blocksSinceReset(), many.blocksSinceReset());
    }
}

TEST(PrecisionStretch, BlockTimingAt48kHz)
{
    for (const Window& w : windows)
    {
        SCOPED_TRACE(w.name);
        const int I = w.N / 5;
        PrecisionStretch stretch;
        configureVoice(stretch, w.N);
        setShift(stretch);

        // Every schedule completes its block on the last sample of the interval.
        const auto& schedules = stretch.splitSchedules();
        ASSERT_FALSE(schedules.empty());
        bool regular = false, reanalysed = false;
        for (const auto& schedule : schedules)
        {
            // A schedule holds one cumulative step count per sample of the interval. Being sorted
            // and ending at the total means the work is finished by the interval's last sample.
            ASSERT_EQ(schedule.steps.size(), static_cast<std::size_t>(I));
            EXPECT_EQ(schedule.steps.back(), schedule.total);
            EXPECT_TRUE(std::is_sorted(schedule.steps.begin(), schedule.steps.end()));
            regular = regular || schedule.total == w.total;
            reanalysed = reanalysed || schedule.total == w.reanalysedTotal;
        }
        // Both kinds of block must appear among the schedules: the regular block and the one that
        // also reanalyses the previous window.
        EXPECT_TRUE(regular && reanalysed);

        // The first sample after a reset starts a block that also analyses the previous window.
        stretch.reset(0);
        // Right after a reset with no pre-roll, no block is in progress.
        EXPECT_EQ(stretch.blockPosition(), PrecisionStretch::none);
        tick(stretch, 0.1f, 0.2f);
        EXPECT_EQ(stretch.blocksSinceReset(), 1u);
        EXPECT_EQ(stretch.blockPosition(), 1u);
        EXPECT_TRUE(stretch.blockReanalyses());
        EXPECT_TRUE(stretch.blockPitchActive());
        EXPECT_TRUE(stretch.blockFormantsActive());
        // The first block reports a time factor of I. The steady blocks below report 1.
        EXPECT_EQ(stretch.blockTimeFactor(), static_cast<float>(I));
        EXPECT_EQ(stretch.blockSteps(), w.reanalysedTotal);

        // A steady run starts blocks exactly I apart, each regular.
        std::vector<std::size_t> starts;
        std::uint64_t blocks = stretch.blocksSinceReset();
        const Stereo x = voiceInput(static_cast<std::size_t>(4 * I), 2);
        for (std::size_t n = 1; n < x.left.size(); ++n)
        {
            tick(stretch, x.left[n], x.right[n]);
            if (stretch.blocksSinceReset() == blocks)
                continue;
            blocks = stretch.blocksSinceReset();
            starts.push_back(n);
            EXPECT_EQ(stretch.blockTimeFactor(), 1.0f);
            EXPECT_FALSE(stretch.blockReanalyses());
            EXPECT_EQ(stretch.blockSteps(), w.total);
        }
        ASSERT_EQ(starts.size(), 3u);
        for (std::size_t i = 0; i < starts.size(); ++i)
            EXPECT_EQ(starts[i], static_cast<std::size_t>(I) * (i + 1));

        // A pre-roll of n leaves the block position at n; beyond I - 1 it is cut to I - 1.
        for (const int preRoll : { 1, I / 2, 9 * I / 10, I - 1, 5 * I })
        {
            stretch.reset(preRoll);
            EXPECT_EQ(stretch.blockPosition(), static_cast<std::uint64_t>(std::min(preRoll, I - 1))) << preRoll;
            EXPECT_EQ(stretch.blocksSinceReset(), 1u);
        }
        // A negative pre-roll acts like no pre-roll: no block position.
        stretch.reset(-3);
        EXPECT_EQ(stretch.blockPosition(), PrecisionStretch::none);
    }
}

// No parameter change: neither pitch nor formant steps, a shorter block.
TEST(PrecisionStretch, NeutralShiftHasTheShortSchedule)
{
    PrecisionStretch stretch;
    configureVoice(stretch, 2880);
    stretch.reset(0);
    // With I = 576, these samples start blocks at 0, 576 and 1152. The last one is a steady,
    // non-reanalysing block.
    for (int n = 0; n < 2 * 576 + 1; ++n)
        tick(stretch, 0.3f, -0.1f);
    EXPECT_FALSE(stretch.blockPitchActive());
    EXPECT_FALSE(stretch.blockFormantsActive());
    // (S + 1) M + 1 analysis, h = 33 + 1 + 64 + 64, (S + 1) M + 2 synthesis.
    EXPECT_EQ(stretch.blockSteps(), 25u + 162u + 26u);
    stretch.formantCompensation = true; // compensation alone needs a pitch move
    for (int n = 0; n < 576; ++n)
        tick(stretch, 0.3f, -0.1f);
    EXPECT_FALSE(stretch.blockFormantsActive());
    stretch.transposeFactor = 1.5f;
    for (int n = 0; n < 576; ++n)
        tick(stretch, 0.3f, -0.1f);
    EXPECT_TRUE(stretch.blockPitchActive());
    EXPECT_TRUE(stretch.blockFormantsActive());
    stretch.transposeFactor = 1.0f; // pitch stays on once it was on
    for (int n = 0; n < 576; ++n)
        tick(stretch, 0.3f, -0.1f);
    EXPECT_TRUE(stretch.blockPitchActive());
    // This equals the regular total of the 60 ms window, so pitch is on with formants following.
    EXPECT_EQ(stretch.blockSteps(), 725u);
}

TEST(PrecisionStretch, SilenceIdlesAndTheNextSoundStartsABlock)
{
    // N 1920 gives I = 384 and B = 1536, so idling is expected from sample 3073.
    const int N = 1920, I = N / 5, B = 4 * I;
    PrecisionStretch stretch;
    configureVoice(stretch, N);
    stretch.reset(0);
    const Stereo x = voiceInput(static_cast<std::size_t>(3 * I + 50), 9);
    for (std::size_t n = 0; n < x.left.size(); ++n)
        tick(stretch, x.left[n], x.right[n]);

    // Below 1e-15 of energy, but not zero: idle from the (2B + 1)-th such sample.
    const float quiet = 2e-8f;
    for (int n = 1; n <= 2 * B + 40; ++n)
    {
        // Left alternates ±2e-8. Right steps through multiples of 1e-9 and is zero every seventh
        // sample: very little energy, but never an all-zero pair.
        const float left = (n % 2 ? quiet : -quiet), right = 1e-9f * static_cast<float>(n % 7);
        const auto y = tick(stretch, left, right);
        ASSERT_EQ(stretch.idle(), n > 2 * B) << n;
        if (stretch.idle())
        {
            // While idle, the input passes straight through and no block is open.
            ASSERT_EQ(y[0], left);
            ASSERT_EQ(y[1], right);
            ASSERT_EQ(stretch.blockPosition(), PrecisionStretch::none);
        }
    }
    const auto blocks = stretch.blocksSinceReset();
    // The first loud sample after idling opens a reanalysing block at position 1, as after a
    // reset.
    tick(stretch, 0.25f, 0.0f);
    EXPECT_FALSE(stretch.idle());
    EXPECT_EQ(stretch.blocksSinceReset(), blocks + 1);
    EXPECT_EQ(stretch.blockPosition(), 1u);
    EXPECT_TRUE(stretch.blockReanalyses());
    for (int n = 0; n < I; ++n)
        tick(stretch, 0.25f, 0.1f);
    EXPECT_EQ(stretch.blocksSinceReset(), blocks + 2);

    // A NaN counts as sound.
    for (int n = 0; n < 2 * B + 5; ++n)
        tick(stretch, 0.0f, 0.0f);
    EXPECT_TRUE(stretch.idle());
    tick(stretch, std::nanf(""), 0.0f);
    EXPECT_FALSE(stretch.idle());
}

// A channel exactly zero for B samples: its analysis is not run, its spectrum
// is zero, its synthesis is skipped, and its output reaches exact zero.
TEST(PrecisionStretch, ZeroChannelIsSkipped)
{
    // I = 576 and B = 2304. The right channel is zero from 4 I + 10 to the end.
    const int N = 2880, I = N / 5, B = 4 * I;
    for (bool skipping : { true, false })
    {
        PrecisionStretch stretch;
        configureVoice(stretch, N, true, skipping, true);
        stretch.reset(0);
        const std::size_t length = static_cast<std::size_t>(16 * I);
        Stereo x = voiceInput(length, 4);
        const std::size_t silentFrom = static_cast<std::size_t>(4 * I + 10);
        std::fill(x.right.begin() + static_cast<std::ptrdiff_t>(silentFrom), x.right.end(), 0.0f);
        std::uint64_t analysisRun = 0, analysisSkipped = 0, synthesisSkipped = 0;
        std::size_t firstExactZero = length;
        float leftWorst = 0.0f;
        for (std::size_t n = 0; n < length; ++n)
        {
            const auto y = tick(stretch, x.left[n], x.right[n]);
            if (n == silentFrom + static_cast<std::size_t>(B) + 2 * static_cast<std::size_t>(I))
            {
                analysisRun = stretch.analysisStepsRun();
                analysisSkipped = stretch.analysisStepsSkipped();
                synthesisSkipped = stretch.synthesisStepsSkipped();
                for (std::size_t k = 0; k < stretch.transform().bins; ++k)
                    ASSERT_EQ(stretch.band(1, static_cast<int>(k)).input, PrecisionStretch::Complex(0.0f, 0.0f)) << k;
            }
            // The live left channel must still come out as the input delayed by B + I.
            if (n >= static_cast<std::size_t>(B + I))
                leftWorst = std::max(leftWorst, std::abs(y[0] - x.left[n - static_cast<std::size_t>(B + I)]));
            // Any nonzero output resets the mark, so it ends up at the start of the final run of
            // exact zeros.
            if (y[1] != 0.0f)
                firstExactZero = length;
            else if (firstExactZero == length)
                firstExactZero = n;
        }
        EXPECT_LT(leftWorst, 1e-5f * 0.8f);
        if (skipping)
        {
            EXPECT_GT(analysisSkipped, 0u);
            EXPECT_GT(synthesisSkipped, 0u);
            // Per block, channel 1 skips its S + 1 analysis and S + 1 synthesis steps.
            const auto S1 = stretch.transform().transformSteps() + 1;
            EXPECT_EQ(stretch.analysisStepsSkipped() % S1, 0u);
            EXPECT_EQ(stretch.synthesisStepsSkipped() % S1, 0u);
            // The left channel keeps analysing after the checkpoint, so the run count still grows.
            EXPECT_GT(stretch.analysisStepsRun(), analysisRun);
        }
        else
        {
            EXPECT_EQ(stretch.analysisStepsSkipped(), 0u);
            EXPECT_EQ(stretch.synthesisStepsSkipped(), 0u);
        }
        // The zero input appears B + I later; once its frames have left, exactly 0.
        EXPECT_LE(firstExactZero, silentFrom + static_cast<std::size_t>(2 * B + 2 * I)) << skipping;
    }
}

// Each sample runs at most ceil(T / I) + 1 steps; a whole block on one sample breaks that.
TEST(PrecisionStretch, LoadIsEvenAndNothingAllocates)
{
    for (const Window& w : windows)
    {
        SCOPED_TRACE(w.name);
        const int I = w.N / 5;
        // For example, 750 steps over I = 576 rounds up to 2, giving a bound of 3. For 120 ms, 750
        // over 1152 gives a bound of 2.
        const std::uint64_t bound = (w.reanalysedTotal + static_cast<std::uint64_t>(I) - 1) / static_cast<std::uint64_t>(I) + 1;
        const Stereo x = voiceInput(static_cast<std::size_t>(6 * I), 8);
        for (bool split : { true, false })
        {
            PrecisionStretch stretch;
            configureVoice(stretch, w.N, split);
            setShift(stretch);
            std::uint64_t worst = 0, total = 0, allocations = 0;
            {
                // Both resets run inside the scope, so neither the pre-roll nor a later reset may
                // allocate.
                talvery::test::AllocationScope scope;
                stretch.reset(I / 3);
                for (std::size_t n = 0; n < x.left.size(); ++n)
                {
                    tick(stretch, x.left[n], x.right[n]);
                    worst = std::max(worst, stretch.stepsInLastSample());
                    total += stretch.stepsInLastSample();
                }
                stretch.reset(0);
                allocations = scope.allocations();
            }
            EXPECT_EQ(allocations, 0u);
            if (split)
                EXPECT_LE(worst, bound);
            else
                EXPECT_GT(worst, bound);
            // Six intervals of input hold at least five block starts, each worth at least the
            // regular total.
            EXPECT_GE(total, 5 * w.total);
        }
    }
}
