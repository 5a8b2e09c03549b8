/*
 * Tests drive AdaptiveToneCapture through its whole cycle: arm() starts a capture, capture() takes
 * audio blocks at a sample rate, and collect() hands back a Measurement and returns the capture to
 * idle. Each capture is 250 frames of 20 ms, or five seconds at any accepted rate. Every frame
 * holds level, peak and low, presence and air band values in dB, with -120 dB for silence. The
 * tests also check that unusable blocks are skipped and that a change of rate restarts the
 * capture. They check that re-arming restarts and cancelling abandons a capture, that capturing
 * and collecting do not allocate, and that arm, cancel and collect hold up while a second thread
 * feeds blocks.
 */
#include "engine/AdaptiveToneCapture.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

using talvery::dsp::AdaptiveToneCapture;

namespace
{
// Builds n samples of a sine of frequency f at the given rate; offset shifts the sample index, so
// a later call can continue the phase of an earlier one.
std::vector<float> sine(double f, double rate, float amplitude, std::size_t n, std::size_t offset = 0)
{
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * f * static_cast<double>(i + offset) / rate));
    return v;
}

// Feeds the capture in blocks until it completes or the samples run out.
void feed(AdaptiveToneCapture& c, double rate, const std::vector<float>& left, const std::vector<float>* right,
          int block)
{
    // The last block may be short: 250 × 960 = 240000 samples in blocks of 512 gives 468 full
    // blocks and one of 384.
    for (std::size_t start = 0; start < left.size(); start += static_cast<std::size_t>(block))
    {
        const int count = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), left.size() - start));
        // A null right pointer makes the capture mono.
        c.capture(rate, left.data() + start, right ? right->data() + start : nullptr, count);
    }
}
} // namespace

TEST(AdaptiveToneCapture, FrameLengthIsTwentyMillisecondsAtAnyRate)
{
    const struct
    {
        double rate;
        int length;
    } cases[] = {{48000, 960}, {44100, 882}, {8000, 160}, {96000, 1920}, {22050, 441}, {11025, 221}};
    for (const auto& c : cases)
    {
        auto capture = std::make_unique<AdaptiveToneCapture>();
        capture->arm();
        // Exactly 250 frames' worth of samples, so the capture completes on the last block and no
        // sooner.
        const auto samples = sine(440.0, c.rate, 0.5f, static_cast<std::size_t>(c.length) * 250);
        feed(*capture, c.rate, samples, nullptr, 512);
        EXPECT_EQ(capture->frameLength(), c.length) << c.rate;
        EXPECT_EQ(capture->framesWritten(), 250u) << c.rate;
        EXPECT_EQ(capture->state(), AdaptiveToneCapture::stateComplete) << "250 frames, exactly five seconds";
    }
}

TEST(AdaptiveToneCapture, FullScaleSineReadsMinus3DbLevelAnd0DbPeak)
{
    const double rate = 48000.0;
    auto capture = std::make_unique<AdaptiveToneCapture>();
    capture->arm();
    const auto left = sine(1000.0, rate, 1.0f, 250 * 960);
    const auto right = sine(1000.0, rate, 0.5f, 250 * 960);
    // The left channel is at full scale and the right at half, so these values come from the
    // louder left channel.
    feed(*capture, rate, left, &right, 480);

    AdaptiveToneCapture::Measurement m;
    ASSERT_TRUE(capture->collect(m));
    EXPECT_TRUE(m.complete);
    EXPECT_EQ(m.sampleRate, rate);
    // A successful collect leaves the capture idle.
    EXPECT_EQ(capture->state(), AdaptiveToneCapture::stateIdle);
    for (std::size_t i = 1; i < m.frames.size(); ++i)
    {
        const auto& f = m.frames[i];
        // A sine's RMS is its amplitude / √2, so a full-scale sine reads 20·log10(1/√2) ≈ -3.01
        // dB, while its peak of 1.0 reads 0 dB.
        EXPECT_NEAR(f.level, -3.01f, 0.02f) << i;
        EXPECT_NEAR(f.peak, 0.0f, 0.01f) << i;
        // 1 kHz lies far from 62 Hz and 6.5 kHz and below the 3.2 kHz band centre.
        EXPECT_LT(f.low, -40.0f);
        EXPECT_LT(f.air, f.level - 30.0f);
        EXPECT_LT(f.presence, f.level - 6.0f);
        EXPECT_GT(f.presence, f.level - 20.0f);
    }
}

TEST(AdaptiveToneCapture, BandsFollowTheSpectrumAndTheLouderChannel)
{
    const double rate = 44100.0;
    const std::size_t n = 250 * 882;
    struct Case
    {
        double f;
        int band; // 0 low, 1 presence, 2 air
    } cases[] = {{25.0, 0}, {3200.0, 1}, {12000.0, 2}}; // whole periods of the power per 20 ms frame
    for (const auto& c : cases)
    {
        auto capture = std::make_unique<AdaptiveToneCapture>();
        capture->arm();
        const auto quiet = sine(c.f, rate, 0.01f, n);
        const auto loud = sine(c.f, rate, 0.5f, n);
        // The left is at 0.01 and the right at 0.5, so level must follow the right channel.
        feed(*capture, rate, quiet, &loud, 1000); // the right channel is the louder one
        AdaptiveToneCapture::Measurement m;
        ASSERT_TRUE(capture->collect(m));
        // Frame 200 is far into the capture, where the tone has run for four seconds.
        const auto& f = m.frames[200];
        const float bands[3] = {f.low, f.presence, f.air};
        // An amplitude of 0.5 reads -6.02 - 3.01 ≈ -9.03 dB.
        EXPECT_NEAR(f.level, 20.0f * std::log10(0.5f) - 3.01f, 0.05f);
        EXPECT_NEAR(bands[c.band], f.level, 1.0f) << c.f << " Hz sits in its band's passband";
        for (int b = 0; b < 3; ++b)
            if (b != c.band)
                EXPECT_LT(bands[b], f.level - 10.0f) << c.f << " Hz, band " << b;
    }
}

TEST(AdaptiveToneCapture, SilenceAndMonoInput)
{
    auto capture = std::make_unique<AdaptiveToneCapture>();
    // Even before any arm, every frame already reads the -120 dB floor.
    for (const auto& f : capture->frames())
        EXPECT_EQ(f.level, -120.0f);
    capture->arm();
    // All-zero input must give exactly -120 dB in every field, with no NaN or -inf from log10(0).
    feed(*capture, 48000.0, std::vector<float>(250 * 960, 0.0f), nullptr, 256);
    AdaptiveToneCapture::Measurement m;
    ASSERT_TRUE(capture->collect(m));
    for (const auto& f : m.frames)
    {
        EXPECT_EQ(f.level, -120.0f);
        EXPECT_EQ(f.peak, -120.0f);
        EXPECT_EQ(f.low, -120.0f);
        EXPECT_EQ(f.presence, -120.0f);
        EXPECT_EQ(f.air, -120.0f);
    }

    // Mono: the left channel alone gives level and peak.
    capture->arm();
    feed(*capture, 48000.0, sine(500.0, 48000.0, 0.25f, 250 * 960), nullptr, 300);
    ASSERT_TRUE(capture->collect(m));
    // An amplitude of 0.25 gives a level of about -15.05 dB and a peak of about -12.04 dB.
    EXPECT_NEAR(m.frames[100].level, 20.0f * std::log10(0.25f) - 3.01f, 0.05f);
    EXPECT_NEAR(m.frames[100].peak, 20.0f * std::log10(0.25f), 0.01f);
}

TEST(AdaptiveToneCapture, SkipsBlocksItCannotUse)
{
    auto capture = std::make_unique<AdaptiveToneCapture>();
    const auto samples = sine(1000.0, 48000.0, 0.5f, 960);
    // Not armed.
    capture->capture(48000.0, samples.data(), nullptr, 960);
    EXPECT_EQ(capture->framesWritten(), 0u);
    capture->arm();
    // A null left pointer is rejected even when the right one is set.
    capture->capture(48000.0, nullptr, samples.data(), 960);
    // 7999 Hz is just under the 8000 Hz that other tests accept, and 800000 Hz and NaN are
    // rejected too.
    capture->capture(7999.0, samples.data(), nullptr, 960);
    capture->capture(800000.0, samples.data(), nullptr, 960);
    capture->capture(std::nan(""), samples.data(), nullptr, 960);
    EXPECT_EQ(capture->framesWritten(), 0u);
    // Rejected blocks leave the rate at 0, so nothing was started.
    EXPECT_EQ(capture->sampleRate(), 0.0);
    capture->capture(48000.0, samples.data(), nullptr, 960);
    EXPECT_EQ(capture->framesWritten(), 1u);
    // A new rate restarts the capture.
    capture->capture(44100.0, samples.data(), nullptr, 960);
    EXPECT_EQ(capture->framesWritten(), 1u);
    EXPECT_EQ(capture->frameLength(), 882);
}

TEST(AdaptiveToneCapture, ReArmRestartsCancelAbandonsAndCompletionWaitsForCollection)
{
    const double rate = 48000.0;
    auto capture = std::make_unique<AdaptiveToneCapture>();
    const auto block = sine(1000.0, rate, 0.5f, 960 * 100);

    const auto first = capture->arm();
    EXPECT_EQ(first, 5u);
    feed(*capture, rate, block, nullptr, 960);
    // 96000 samples give 100 frames of 960.
    EXPECT_EQ(capture->framesWritten(), 100u);

    // Re-arming while running starts over at the next block.
    const auto second = capture->arm();
    EXPECT_EQ(second, 9u);
    feed(*capture, rate, block, nullptr, 960);
    // Still 100 and not 200: the re-arm dropped the first 100 frames.
    EXPECT_EQ(capture->framesWritten(), 100u);

    // Cancel: idle, the audio thread does nothing more.
    capture->cancel();
    EXPECT_EQ(capture->state(), AdaptiveToneCapture::stateIdle);
    feed(*capture, rate, block, nullptr, 960);
    feed(*capture, rate, block, nullptr, 960);
    EXPECT_EQ(capture->framesWritten(), 100u);
    AdaptiveToneCapture::Measurement m;
    // Collect fails after a cancel and does not mark the Measurement complete.
    EXPECT_FALSE(capture->collect(m));
    EXPECT_FALSE(m.complete);

    // A full capture, then further blocks are ignored until collected.
    capture->arm();
    // 260 frames of input, of which only 250 are taken; the capture stops at completion.
    feed(*capture, rate, sine(1000.0, rate, 0.5f, 960 * 260), nullptr, 1024);
    EXPECT_EQ(capture->state(), AdaptiveToneCapture::stateComplete);
    const auto before = capture->frames();
    feed(*capture, rate, sine(200.0, rate, 0.01f, 960 * 10), nullptr, 960);
    // Blocks after completion do not overwrite frames waiting to be collected.
    EXPECT_EQ(capture->frames()[0].level, before[0].level);
    EXPECT_TRUE(capture->collect(m));
    // The third arm leaves 3 in the bits above the low two, and collect does not reset it.
    EXPECT_EQ((capture->stateWord.load() >> 2), 3u) << "the sequence number survives collection";
}

TEST(AdaptiveToneCapture, CaptureDoesNotAllocate)
{
    auto capture = std::make_unique<AdaptiveToneCapture>();
    const auto left = sine(1000.0, 48000.0, 0.5f, 250 * 960);
    capture->arm();
    // AllocationScope counts allocations from here, so only feed, the Measurement and collect are
    // covered; the sine was built before it.
    talvery::test::AllocationScope scope;
    feed(*capture, 48000.0, left, &left, 512);
    AdaptiveToneCapture::Measurement m;
    capture->collect(m);
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_TRUE(m.complete);
}

// The audio thread feeds blocks without pause while the panel arms, cancels,
// re-arms and collects. After a cancel the word must stay idle (the audio
// thread's compare-exchange fails), and every collected result must be a
// whole capture of the signal.
TEST(AdaptiveToneCapture, TwoThreadsArmCancelReArmAndComplete)
{
    // 40000 samples are 625 of the audio thread's 64-sample blocks.
    const double rate = 8000.0; // 160-sample frames: a capture is 40000 samples
    auto capture = std::make_unique<AdaptiveToneCapture>();
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> blocks{0};

    std::thread audio([&] {
        const auto left = sine(1000.0, rate, 0.5f, 64);
        const auto right = sine(1000.0, rate, 0.25f, 64);
        while (!stop.load(std::memory_order_relaxed))
        {
            // The audio thread only calls capture while armed, and the counter counts blocks
            // whether or not they were captured.
            if (capture->isArmed())
                capture->capture(rate, left.data(), right.data(), 64);
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
    });

    // Waits until the audio thread has passed count more blocks.
    auto waitBlocks = [&](std::uint64_t count) {
        const auto target = blocks.load() + count;
        while (blocks.load() < target)
            std::this_thread::yield();
    };

    int completed = 0;
    for (int round = 0; round < 20; ++round)
    {
        // Arm, let it run part of the way, cancel.
        capture->arm();
        // At most 599 blocks, or 38336 samples, which is under the 40000 a capture needs, so the
        // cancel normally lands mid-capture.
        waitBlocks(static_cast<std::uint64_t>(round * 37 % 600));
        capture->cancel();
        // 200 more blocks let any block already in capture() finish after the cancel.
        waitBlocks(200);
        ASSERT_NE(capture->state(), AdaptiveToneCapture::stateArmed);
        // A completion that won the race before the cancel is possible only if
        // the whole capture was done; the cancel still returned the word to idle.
        ASSERT_EQ(capture->state(), AdaptiveToneCapture::stateIdle) << "round " << round;

        // Re-arm and wait for the result.
        capture->arm();
        AdaptiveToneCapture::Measurement m;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polls collect until it succeeds or ten seconds pass; on timeout m.complete stays false
        // and the assertion below fails.
        while (!capture->collect(m) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_TRUE(m.complete) << "round " << round;
        ++completed;
        for (const auto& f : m.frames)
        {
            // Left is 0.5 and right 0.25, so every frame of a whole capture reads about -9.03 dB
            // level and -6.02 dB peak.
            ASSERT_NEAR(f.level, 20.0f * std::log10(0.5f) - 3.01f, 0.1f);
            ASSERT_NEAR(f.peak, 20.0f * std::log10(0.5f), 0.01f);
        }
        EXPECT_EQ(capture->state(), AdaptiveToneCapture::stateIdle);
    }
    stop = true;
    audio.join();
    EXPECT_EQ(completed, 20);
}
