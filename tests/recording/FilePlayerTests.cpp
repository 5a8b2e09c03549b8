// The clip player as the audio callback drives it: beginBlock, next per
// sample, endBlock, at host rates of 44.1, 48 and 96 kHz.
#include "core/Processor.h"
#include "recording/FilePlayer.h"
#include "support/AllocationCounter.h"
#include "support/HostParameters.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace talvery::recording
{
namespace
{
using Clip = std::shared_ptr<const AudioClip>;

// A clip whose sample k on channel c is value(c, k).
template <typename Value>
Clip makeClip (int channels, int length, double rate, Value value)
{
    // Shared as const, so the player and the test's expected values read the same samples.
    auto clip = std::make_shared<AudioClip>();
    clip->audio.setSize (channels, length);
    clip->sampleRate = rate;
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < length; ++k)
            clip->audio.setSample (c, k, value (c, k));
    return clip;
}

Clip ramp (int length, double rate = 48000.0)
{
    // Sample k is k / length, rising from 0 to just under 1, so a wrong read position shows up as
    // a wrong value.
    return makeClip (1, length, rate, [length] (int, int k) { return (float) k / (float) length; });
}

Clip constant (float v, int length = 48000, double rate = 48000.0)
{
    return makeClip (1, length, rate, [v] (int, int) { return v; });
}

struct Output
{
    // One value for each requested output sample, plus the source position at the end of each
    // block.
    std::vector<float> left, right, envelope;
    std::vector<bool> produced;
    std::vector<double> blockEndPositions;
};

// Drives `samples` output samples in blocks; stops early once the player is idle.
Output drive (FilePlayer& player, double hostRate, int samples, int block = 64)
{
    Output out;
    for (int done = 0; done < samples; done += block)
    {
        // beginBlock returns false once the player is idle, which ends the run early.
        if (! player.beginBlock (hostRate))
            break;
        for (int n = 0; n < block && done + n < samples; ++n)
        {
            // 9 marks a sample that next leaves unwritten. The checks expect next to write 0 after
            // the range ends.
            float l = 9.0f, r = 9.0f;
            out.produced.push_back (player.next (l, r));
            out.left.push_back (l);
            out.right.push_back (r);
            out.envelope.push_back (player.envelope.load());
        }
        player.endBlock();
        // Read after endBlock. In the loop test it equals the source position divided by the
        // clip's rate, in seconds.
        out.blockEndPositions.push_back (player.position.load());
    }
    return out;
}

// What linear interpolation of channel c gives at source position p.
float interpolated (const AudioClip& clip, int channel, double p, int end)
{
    // i is the floor for the non-negative positions used here. j is clamped to end - 1, so the
    // last sample of the range interpolates with itself: p = 2999.5 with end 3000 gives i = j =
    // 2999.
    const int i = (int) p;
    const int j = std::min (i + 1, end - 1);
    const float f = (float) (p - i);
    const float a = clip.audio.getSample (channel, i), b = clip.audio.getSample (channel, j);
    return a + (b - a) * f;
}

// Host rates below, equal to and above the clips' 44.1 and 48 kHz.
constexpr double hostRates[] = { 44100.0, 48000.0, 96000.0 };

TEST (FilePlayerArming, RefusesWhilePlayingAndAcceptsAfterAStop)
{
    FilePlayer player;
    // Refused: a null clip, an empty range, a range lying wholly past a 1000-sample clip, and a
    // range ending at 0. The state stays 0.
    EXPECT_FALSE (player.play (nullptr, { 0, 100 }, false, false));
    EXPECT_FALSE (player.play (ramp (1000), { 500, 500 }, false, false));
    EXPECT_FALSE (player.play (ramp (1000), { 1000, 2000 }, false, false)); // empty once clamped
    EXPECT_FALSE (player.play (ramp (1000), { -50, 0 }, false, false));
    EXPECT_EQ (player.state.load(), 0);

    // The range is clamped to the clip, here to 0 and 48000.
    ASSERT_TRUE (player.play (ramp (48000), { -10, 100000 }, false, true));
    EXPECT_EQ (player.startSample, 0.0);
    EXPECT_EQ (player.endSample, 48000);
    EXPECT_FALSE (player.play (ramp (1000), { 0, 1000 }, false, false));

    // Fading out still counts as playing.
    drive (player, 48000.0, 128);
    // A non-immediate stop begins a fade. 64 samples later the player is still busy, and after
    // 1000 more it is idle.
    player.stop (false);
    drive (player, 48000.0, 64);
    EXPECT_NE (player.state.load(), 0);
    EXPECT_FALSE (player.play (ramp (1000), { 0, 1000 }, false, false));
    drive (player, 48000.0, 1000);
    EXPECT_EQ (player.state.load(), 0);

    // An immediate stop between blocks frees the player at once.
    ASSERT_TRUE (player.play (ramp (48000), { 0, 48000 }, true, false));
    // The third argument to play becomes throughEffects.
    player.stop (true);
    EXPECT_EQ (player.state.load(), 0);
    EXPECT_TRUE (player.play (ramp (48000), { 0, 48000 }, true, false));
    EXPECT_TRUE (player.throughEffects);

    // Inside a block it leaves 3 until the block ends.
    ASSERT_TRUE (player.beginBlock (48000.0));
    float l, r;
    player.next (l, r);
    player.stop (true);
    EXPECT_EQ (player.state.load(), 3);
    player.endBlock();
    EXPECT_EQ (player.state.load(), 0);
}

TEST (FilePlayerPlayback, ResamplesByLinearInterpolation)
{
    const auto clip = makeClip (2, 4000, 44100.0, [] (int c, int k) { return std::sin (0.013f * (float) k + (float) c); });
    for (double host : hostRates)
    {
        // At each rate the step is 44100 / host, for example 0.459375 at 96 kHz, and the output
        // must match interpolation at positions 100, 100 + step and so on.
        SCOPED_TRACE (host);
        FilePlayer player;
        ASSERT_TRUE (player.play (clip, { 100, 3000 }, false, false));
        const auto out = drive (player, host, 10000);
        EXPECT_DOUBLE_EQ (player.step, 44100.0 / host);
        double p = 100.0;
        std::size_t n = 0;
        for (; n < out.left.size() && p < 3000.0; ++n, p += 44100.0 / host)
        {
            ASSERT_TRUE (out.produced[n]) << n;
            ASSERT_NEAR (out.left[n], interpolated (*clip, 0, p, 3000), 1e-6) << n;
            ASSERT_NEAR (out.right[n], interpolated (*clip, 1, p, 3000), 1e-6) << n;
        }
        // The first output past the range end is not produced, is written as 0, and the player is
        // idle.
        ASSERT_LT (n, out.left.size());
        EXPECT_FALSE (out.produced[n]);
        EXPECT_EQ (out.left[n], 0.0f);
        EXPECT_EQ (player.state.load(), 0);
    }

    FilePlayer player;
    ASSERT_TRUE (player.play (clip, { 0, 100 }, false, false));
    drive (player, 48000.0, 64);
    // 44100 / 48000 = 0.91875.
    EXPECT_DOUBLE_EQ (player.step, 0.91875);
}

TEST (FilePlayerPlayback, ARangeEndingBeforeASpikeNeverReadsIt)
{
    // The range ends before sample 500. Clamping j to end - 1 means the spike there never enters
    // an interpolation.
    auto clip = makeClip (1, 1000, 44100.0, [] (int, int k) { return k == 500 ? 100.0f : 0.25f; });
    for (double host : hostRates)
    {
        FilePlayer player;
        ASSERT_TRUE (player.play (clip, { 0, 500 }, false, false));
        for (float v : drive (player, host, 2000).left)
            ASSERT_LE (v, 0.25f);
    }
}

TEST (FilePlayerPlayback, OneShotIsUnscaledWithItsEnvelopeForTheProcessor)
{
    // At equal rates the step is 1, so the output must be the clip's samples with no gain applied.
    const auto clip = makeClip (1, 4800, 48000.0, [] (int, int k) { return 0.5f + 0.0001f * (float) k; });
    FilePlayer player;
    ASSERT_TRUE (player.play (clip, { 0, 4800 }, false, false));
    const auto out = drive (player, 48000.0, 6000);
    ASSERT_EQ (std::count (out.produced.begin(), out.produced.end(), true), 4800);
    // 5 ms at 48 kHz is 240 samples. The envelope rises and falls linearly over that many samples,
    // for example 0.5 at n = 120.
    const double h = 240.0;
    for (int n = 0; n < 4800; ++n)
    {
        ASSERT_EQ (out.left[(size_t) n], clip->audio.getSample (0, n)) << n;
        const double e = std::clamp (std::min ({ (double) n, (double) n, 4799.0 - n }) / h, 0.0, 1.0);
        ASSERT_NEAR (out.envelope[(size_t) n], e, 1e-6) << n;
    }
    EXPECT_EQ (out.envelope[0], 0.0f);
    EXPECT_EQ (out.envelope[4799], 0.0f);
    EXPECT_LT (out.envelope[239], 1.0f);
    EXPECT_EQ (out.envelope[240], 1.0f);
    // Only 4800 samples are produced. The next one reads as 0 and the player is idle with finished
    // set.
    EXPECT_FALSE (out.produced[4800]);
    EXPECT_EQ (out.left[4800], 0.0f);
    EXPECT_EQ (player.state.load(), 0);
    EXPECT_TRUE (player.finished);
}

TEST (FilePlayerPlayback, LoopWrapsByTheOvershootAndFadesOutOnStop)
{
    // A 4000-sample loop inside a 6000-sample ramp at 44.1 kHz, so the wrap can be seen in the
    // values.
    const int start = 1000, end = 5000;
    const auto clip = ramp (6000, 44100.0);
    for (double host : hostRates)
    {
        SCOPED_TRACE (host);
        FilePlayer player;
        ASSERT_TRUE (player.play (clip, { start, end }, false, true));
        const int block = 64;
        const auto out = drive (player, host, 17984, block); // ends well inside the range
        const double step = 44100.0 / host;
        double p = start;
        bool wrapped = false;
        for (std::size_t n = 0; n < out.left.size(); ++n)
        {
            if (p >= end)
            {
                // The wrap keeps the overshoot, so 5000.3 continues at 1000.3 and not at 1000.
                p = start + std::fmod (p - start, (double) (end - start));
                wrapped = true;
            }
            // The fade length is counted in source samples: 5 ms at 44.1 kHz is 220.5.
            const double h = 44100.0 * 0.005;
            // The expected gain is the smallest of the distance from the start, the source already
            // played and the distance to end - 1, divided by h and clamped to 0 through 1.
            const double e = std::clamp (std::min ({ p - start, n * step, (end - 1) - p }) / h, 0.0, 1.0);
            ASSERT_NEAR (out.left[n], interpolated (*clip, 0, p, end) * (float) e, 2e-6) << n;
            if (wrapped)
            {
                ASSERT_EQ (out.envelope[n], 1.0f) << n;
            }
            p += step;
            if ((n + 1) % block == 0)
            {
                // Each block's end position is compared in seconds: the expected source position
                // over 44100.
                ASSERT_NEAR (out.blockEndPositions[n / block], p / 44100.0, 1e-12) << n;
            }
        }
        ASSERT_TRUE (wrapped);

        // A non-immediate stop fades out over 5 ms of source samples instead of wrapping.
        player.stop (false);
        const auto tail = drive (player, host, 20000, block);
        const auto producedAfterStop = std::count (tail.produced.begin(), tail.produced.end(), true);
        // After a stop the fade lasts ceil(220.5 / step) samples, give or take 1: 221 at 44.1 kHz,
        // 240 at 48 kHz and 480 at 96 kHz.
        EXPECT_NEAR ((double) producedAfterStop, std::ceil (44100.0 * 0.005 / step), 1.0) << producedAfterStop;
        EXPECT_EQ (tail.envelope[(size_t) producedAfterStop - 1], 0.0f);
        // The envelope may only fall during the fade-out.
        for (std::size_t n = 1; n < tail.envelope.size(); ++n)
            EXPECT_LE (tail.envelope[n], tail.envelope[n - 1]);
        EXPECT_EQ (player.state.load(), 0);
    }
}

TEST (FilePlayerComparison, RefusesUnequalClipsAndBadIndices)
{
    const auto a = constant (0.1f);
    FilePlayer player;
    // Refused: clips of unequal length, unequal rate, an index out of range, a null clip and a NaN
    // rate.
    EXPECT_FALSE (player.playComparison ({ a, constant (0.2f, 48001), a }, 0));
    EXPECT_FALSE (player.playComparison ({ a, constant (0.2f, 48000, 44100.0), a }, 0));
    EXPECT_FALSE (player.playComparison ({ a, a, a }, 3));
    EXPECT_FALSE (player.playComparison ({ a, nullptr, a }, 0));
    EXPECT_FALSE (player.playComparison ({ constant (0.1f, 48000, std::nan ("")), a, a }, 0));
    EXPECT_EQ (player.state.load(), 0);

    // A switch works only during a comparison, not when idle and not during a plain play.
    EXPECT_FALSE (player.switchComparison (1)); // idle
    ASSERT_TRUE (player.play (a, { 0, 48000 }, false, true));
    EXPECT_FALSE (player.switchComparison (1)); // a plain play
}

TEST (FilePlayerComparison, SwitchCrossfadesOverEightMillisecondsFromTheCurrentGains)
{
    const auto a = constant (0.1f), b = constant (0.2f), c = constant (0.4f);
    FilePlayer player;
    ASSERT_TRUE (player.playComparison ({ a, b, c }, 0));
    // A comparison plays dry and loops.
    EXPECT_FALSE (player.throughEffects);
    EXPECT_TRUE (player.loop);
    // 960 samples, 20 ms, lie well past the 240-sample fade-in.
    drive (player, 48000.0, 960); // past the loop's 5 ms fade-in
    ASSERT_EQ (player.envelope.load(), 1.0f);

    ASSERT_TRUE (player.switchComparison (1));
    EXPECT_EQ (player.activeComparison, 0); // only from the next block
    auto out = drive (player, 48000.0, 448);
    // 8 ms at 48 kHz is 384 samples. t = (n + 1) / 384, so the first sample is already one step
    // in, and n = 191 gives 0.15, midway between 0.1 and 0.2.
    for (int n = 0; n < 384; ++n)
    {
        const float t = (float) (n + 1) / 384.0f;
        ASSERT_NEAR (out.left[(size_t) n], 0.1f * (1 - t) + 0.2f * t, 1e-5) << n;
    }
    EXPECT_EQ (player.gains[0], 0.0f);
    EXPECT_EQ (player.gains[1], 1.0f);
    EXPECT_EQ (player.gains[2], 0.0f);
    EXPECT_EQ (player.crossfade, 1.0f);
    // The last 64 samples come after the crossfade ends and are clip b alone.
    EXPECT_FLOAT_EQ (out.left[447], 0.2f);

    // A second switch mid-fade starts from the gains reached, without a step.
    ASSERT_TRUE (player.switchComparison (2));
    out = drive (player, 48000.0, 128);
    ASSERT_TRUE (player.switchComparison (0));
    const float before = out.left.back();
    out = drive (player, 48000.0, 512);
    // Any jump between samples above 0.002 would mean the second fade restarted from fixed gains
    // instead of from the gains reached.
    EXPECT_NEAR (out.left.front(), before, 0.002f);
    for (std::size_t n = 1; n < out.left.size(); ++n)
        ASSERT_NEAR (out.left[n], out.left[n - 1], 0.002f) << n;
    EXPECT_EQ (player.gains[0], 1.0f);
    EXPECT_EQ (player.gains[1], 0.0f);
    EXPECT_EQ (player.gains[2], 0.0f);

    player.stop (false);
    EXPECT_FALSE (player.switchComparison (1));
}

TEST (FilePlayerPlayback, MonoFeedsBothSidesAndStereoKeepsItsChannels)
{
    FilePlayer player;
    // A one-channel clip is written to both sides.
    ASSERT_TRUE (player.play (constant (0.3f), { 0, 1000 }, false, false));
    auto out = drive (player, 48000.0, 500);
    EXPECT_EQ (out.left[300], 0.3f);
    EXPECT_EQ (out.right[300], 0.3f);

    player.stop (true);
    const auto stereo = makeClip (2, 1000, 48000.0, [] (int c, int) { return c == 0 ? 0.25f : -0.5f; });
    ASSERT_TRUE (player.play (stereo, { 0, 1000 }, false, false));
    out = drive (player, 48000.0, 500);
    EXPECT_EQ (out.left[300], 0.25f);
    EXPECT_EQ (out.right[300], -0.5f);
}

// Blocks of 64 as the processor runs them, keeping nothing.
void run (FilePlayer& player, int samples)
{
    // Stops as soon as beginBlock reports idle, so the length is an upper bound.
    for (int done = 0; done < samples && player.beginBlock (48000.0); done += 64)
    {
        float l, r;
        for (int n = 0; n < 64; ++n)
            player.next (l, r);
        player.endBlock();
    }
}

TEST (FilePlayerRealTime, BlocksAllocateNothingIncludingTheOneWhereAPlayEnds)
{
    FilePlayer player;
    ASSERT_TRUE (player.play (ramp (1000), { 0, 1000 }, false, false));
    const auto a = constant (0.1f), b = constant (0.2f), c = constant (0.3f);
    {
        // The counts cover the blocks, including the one where the 1000-sample play ends and its
        // clip is released.
        talvery::test::AllocationScope scope;
        run (player, 2000);
        EXPECT_EQ (scope.allocations(), 0u);
        EXPECT_EQ (scope.deallocations(), 0u);
    }
    ASSERT_TRUE (player.playComparison ({ a, b, c }, 0));
    // Switching before the blocks puts a crossfade inside the measured section as well.
    player.switchComparison (2);
    {
        talvery::test::AllocationScope scope;
        run (player, 1000);
        player.stop (false);
        run (player, 1000);
        EXPECT_EQ (scope.allocations(), 0u);
        EXPECT_EQ (scope.deallocations(), 0u);
    }
    EXPECT_EQ (player.state.load(), 0);
}

TEST (FilePlayerThreads, TimerReadsWhileTheAudioThreadPlays)
{
    FilePlayer player;
    ASSERT_TRUE (player.play (ramp (48000), { 0, 48000 }, false, true));
    std::atomic<bool> done { false };
    // The audio thread renders 2000 blocks while this thread reads the three atomics without a
    // lock, as a timer would.
    std::thread audio ([&] {
        for (int b = 0; b < 2000; ++b)
            drive (player, 48000.0, 64);
        done = true;
    });
    double positions = 0.0;
    float envelopes = 0.0f;
    int states = 0;
    while (! done)
    {
        positions += player.position.load();
        envelopes += player.envelope.load (std::memory_order_relaxed);
        states += player.state.load();
    }
    audio.join();
    player.stop (true);
    // Every value read must be finite, and the player must be idle after the immediate stop.
    EXPECT_TRUE (std::isfinite (positions) && std::isfinite (envelopes));
    EXPECT_GE (states, 0);
    EXPECT_EQ (player.state.load(), 0);
}

// Through processBlock: the processor's mix of an audition.
using talvery::test::setHostParameter;

std::vector<float> processBlocks (Processor& processor, int blocks, float input)
{
    // The buffer is as wide as the larger channel count; only the first two channels receive
    // input.
    const int channels = std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, 512);
    juce::MidiBuffer midi;
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, input * (float) std::sin (0.05 * (b * 512 + i)));
        processor.processBlock (buffer, midi);
        for (int i = 0; i < 512; ++i)
            out.push_back (buffer.getSample (0, i));
    }
    return out;
}

TEST (FilePlayerProcessor, DryAuditionReplacesTheOutputWhateverTheInput)
{
    const auto clip = makeClip (1, 48000, 48000.0, [] (int, int k) { return 0.5f * std::sin (0.01f * (float) k); });
    Processor processor;
    processor.prepareToPlay (48000.0, 512);
    // Four blocks of 512 let a new setup finish its own fade-in before the audition starts.
    processBlocks (processor, 4, 0.8f); // the fade-in of a fresh setup
    ASSERT_TRUE (processor.filePlayer.play (clip, { 0, 48000 }, false, false));
    const auto out = processBlocks (processor, 20, 0.8f);
    // The first 240 samples, 5 ms at 48 kHz, are skipped. After that the output equals the clip
    // exactly, whatever the input.
    for (int n = 240; n < 10000; ++n)
        ASSERT_NEAR (out[(size_t) n], clip->audio.getSample (0, n), 1e-6) << n;
}

TEST (FilePlayerProcessor, LoopingAuditionStopsOnPrepareReleaseAndLatencyChange)
{
    const auto clip = constant (0.7f);
    for (int way = 0; way < 3; ++way)
    {
        SCOPED_TRACE (way);
        Processor processor;
        processor.prepareToPlay (48000.0, 512);
        processBlocks (processor, 4, 0.0f);
        ASSERT_TRUE (processor.filePlayer.play (clip, { 0, 48000 }, false, true));
        auto out = processBlocks (processor, 2, 0.0f);
        ASSERT_GT (std::fabs (out.back()), 0.5f);
        // The three ways are a new prepareToPlay, releaseResources, and a change of the latency
        // parameter.
        if (way == 0)
            processor.prepareToPlay (48000.0, 512);
        else if (way == 1)
            processor.releaseResources();
        else
            setHostParameter (processor, "engine.latency_mode", 1.0f);
        // The latency change is applied inside processBlock, so one block has to run before the
        // state is checked.
        if (way == 2)
            processBlocks (processor, 1, 0.0f);
        EXPECT_EQ (processor.filePlayer.state.load(), 0);
        out = processBlocks (processor, 2, 0.0f);
        for (float v : out)
            ASSERT_LT (std::fabs (v), 0.5f);
    }
}

// With a scene installed the audition through the effects replaces the
// source of lane 0 (here input 1), whatever that input carries.
TEST (FilePlayerProcessor, ThroughTheEffectsWithASceneItPlaysOnLaneZerosSource)
{
    Processor processor;
    scene::Settings scene;
    scene.enabled = true;
    scene.count = 2;
    scene.lanes[0].input = 1;
    scene.lanes[1].input = 0;
    // Two lanes: lane 0 reads input 1 and lane 1 reads input 0.
    processor.storeMultiPersonSettings (scene);
    processor.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (processor.multiPersonActive.load());
    // Bypass makes each lane pass its source unchanged, so the mix shows the clip level directly.
    setHostParameter (processor, "global.bypass", 1.0f); // the lanes pass their sources
    processBlocks (processor, 2, 0.0f);
    ASSERT_TRUE (processor.filePlayer.play (constant (0.7f), { 0, 48000 }, true, false));
    const auto out = processBlocks (processor, 40, 0.0f);
    // Lane 0's peak is the clip's 0.7, while lane 1, fed silent input, stays at 0.
    EXPECT_FLOAT_EQ (processor.multiPersonPeak (0), 0.7f);
    EXPECT_EQ (processor.multiPersonPeak (1), 0.0f);
    // Unpanned, one of two unmuted lanes: the source times 1/sqrt(2), at the latency.
    for (std::size_t n = 12000; n < out.size(); ++n)
        ASSERT_NEAR (out[n], 0.7f / std::sqrt (2.0f), 1e-5) << n;
}
} // namespace
} // namespace talvery::recording
