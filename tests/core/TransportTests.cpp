/*
 * Tests the two audio-to-editor transports: MeterTransport, which keeps the largest input and
 * output peaks until the reader takes and zeroes them, and InputScopeTransport, a one-writer,
 * one-reader ring of 8192 stereo frames. The scope is driven by configureInputScope, which picks a
 * decimation for the sample rate, accumulateInputScope, which averages that many cleaned samples
 * into a frame and pushes it, pushInputScopeFrame and readInputScope. Further tests cover the
 * cache-line layout, dropping when full, 32-bit index wrap, ordering across two threads and the
 * absence of heap allocations on these paths.
 */
#include "core/InputScopeTransport.h"
#include "core/MeterTransport.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace talvery
{
namespace
{
using Frame = InputScopeTransport::Frame;

TEST (MeterTransport, KeepsTheLargestPeaksUntilTaken)
{
    // push keeps each channel's maximum since the last take, and take returns it and clears both
    // to 0.
    MeterTransport meters;
    meters.push ({ 0.5f, 0.2f });
    meters.push ({ 0.3f, 0.9f });
    const Peaks first = meters.take();
    EXPECT_EQ (first.input, 0.5f);
    EXPECT_EQ (first.output, 0.9f);
    const Peaks second = meters.take();
    EXPECT_EQ (second.input, 0.0f);
    EXPECT_EQ (second.output, 0.0f);
}

TEST (MeterTransport, IgnoresNaNPeaksAndResetsToZero)
{
    MeterTransport meters;
    meters.push ({ 0.4f, 0.6f });
    // A NaN peak leaves the stored maxima unchanged rather than replacing them.
    meters.push ({ std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN() });
    EXPECT_EQ (meters.inputPeak.load(), 0.4f);
    EXPECT_EQ (meters.outputPeak.load(), 0.6f);
    meters.reset();
    const Peaks after = meters.take();
    EXPECT_EQ (after.input, 0.0f);
    EXPECT_EQ (after.output, 0.0f);
}

TEST (MeterTransport, LosesNoPeakWhenTakenConcurrently)
{
    // The pusher raises its peak by one step per block; whatever the taker
    // collects, the largest value must arrive by the final take.
    MeterTransport meters;
    constexpr int blocks = 200000;
    std::atomic<bool> done { false };
    float largestTaken = 0.0f;
    std::thread taker ([&]
    {
        while (! done.load())
            largestTaken = std::fmax (largestTaken, meters.take().input);
    });
    for (int i = 1; i <= blocks; ++i)
        meters.push ({ static_cast<float> (i), 0.0f });
    done.store (true);
    taker.join();
    // A final take after join collects what the last pushes left, so the maximum is judged only
    // once both threads are done.
    largestTaken = std::fmax (largestTaken, meters.take().input);
    EXPECT_EQ (largestTaken, static_cast<float> (blocks));
}

TEST (InputScopeTransport, LayoutKeepsTheIndicesOnSeparateCacheLines)
{
    // writeIndex and readIndex sit 64 bytes apart so the writer and reader threads do not share a
    // cache line; frames holds 8192 frames of 8 bytes, and the defaults match the 48 kHz setting.
    EXPECT_EQ (offsetof (InputScopeTransport, writeIndex), 0u);
    EXPECT_EQ (offsetof (InputScopeTransport, readIndex), 64u);
    EXPECT_GE (alignof (InputScopeTransport), 64u);
    EXPECT_EQ (sizeof (InputScopeTransport::frames), 8192u * 8u);
    InputScopeTransport scope;
    EXPECT_EQ (scope.decimation, 4);
    EXPECT_EQ (scope.frameRate, 12000.0f);
    EXPECT_FALSE (scope.homeVisualisationActive.load());
}

TEST (InputScopeTransport, DecimationFollowsTheSampleRate)
{
    struct Case
    {
        double rate;
        int decimation;
        float frameRate;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The cases fit decimation = rate / 12000 rounded down and at least 1 (44100 gives 3 and 14700
    // frames a second, 8000 gives 1); NaN, zero and 1e6 fall back to 4 and 12000.
    for (const Case c : { Case { 44100.0, 3, 14700.0f }, Case { 48000.0, 4, 12000.0f }, Case { 22050.0, 1, 22050.0f },
                          Case { 192000.0, 16, 12000.0f }, Case { 768000.0, 64, 12000.0f }, Case { 8000.0, 1, 8000.0f },
                          Case { nan, 4, 12000.0f }, Case { 0.0, 4, 12000.0f }, Case { 1.0e6, 4, 12000.0f } })
    {
        InputScopeTransport scope;
        scope.count = 3;
        scope.sumLeft = 1.0f;
        scope.writeIndex.store (77);
        // Configuring clears the partial sum and count but leaves the ring indices alone.
        configureInputScope (scope, c.rate);
        EXPECT_EQ (scope.decimation, c.decimation) << c.rate;
        EXPECT_EQ (scope.frameRate, c.frameRate) << c.rate;
        EXPECT_EQ (scope.count, 0);
        EXPECT_EQ (scope.sumLeft, 0.0f);
        EXPECT_EQ (scope.writeIndex.load(), 77u); // indices are not touched
    }
}

TEST (InputScopeTransport, AveragesCleanedInputIntoFrames)
{
    InputScopeTransport scope;
    configureInputScope (scope, 48000.0);
    // With decimation 4 the fourth pair completes a frame: NaN counts as 0 and 40 is clamped to
    // 16, so left is (1 + 0 + 16 + 3) / 4 = 5 and the count restarts at 0.
    accumulateInputScope (scope, 1.0f, -1.0f);
    accumulateInputScope (scope, std::numeric_limits<float>::quiet_NaN(), 0.0f);
    accumulateInputScope (scope, 40.0f, -40.0f); // clamped to +-16
    EXPECT_EQ (scope.writeIndex.load(), 0u);
    accumulateInputScope (scope, 3.0f, 1.0f);
    ASSERT_EQ (scope.writeIndex.load(), 1u);
    std::vector<Frame> out (InputScopeTransport::capacity);
    ASSERT_EQ (readInputScope (scope, out), 1u);
    EXPECT_EQ (out[0].left, (1.0f + 0.0f + 16.0f + 3.0f) / 4.0f);
    EXPECT_EQ (out[0].right, (-1.0f + 0.0f - 16.0f + 1.0f) / 4.0f);
    EXPECT_EQ (scope.count, 0);
}

TEST (InputScopeTransport, DropsFramesWhileTheRingIsFullAndNeverOverwrites)
{
    auto scope = std::make_unique<InputScopeTransport>();
    for (std::uint32_t i = 0; i < InputScopeTransport::capacity; ++i)
        ASSERT_TRUE (pushInputScopeFrame (*scope, { static_cast<float> (i), -static_cast<float> (i) }));
    // Once capacity frames are unread, pushes return false and writeIndex stays at capacity, so
    // the oldest frames are kept; after a full read the ring accepts again.
    EXPECT_FALSE (pushInputScopeFrame (*scope, { -1.0f, -1.0f })); // the 8193rd unread frame
    EXPECT_FALSE (pushInputScopeFrame (*scope, { -2.0f, -2.0f }));
    EXPECT_EQ (scope->writeIndex.load(), InputScopeTransport::capacity);

    std::vector<Frame> out (InputScopeTransport::capacity);
    ASSERT_EQ (readInputScope (*scope, out), InputScopeTransport::capacity);
    for (std::uint32_t i = 0; i < InputScopeTransport::capacity; ++i)
        ASSERT_EQ (out[i].left, static_cast<float> (i));
    EXPECT_EQ (readInputScope (*scope, out), 0u);

    EXPECT_TRUE (pushInputScopeFrame (*scope, { 5.0f, 6.0f }));
    ASSERT_EQ (readInputScope (*scope, out), 1u);
    EXPECT_EQ (out[0].left, 5.0f);
}

TEST (InputScopeTransport, IndicesWrapAroundTwoToThe32)
{
    auto scope = std::make_unique<InputScopeTransport>();
    // Indices are free-running uint32 counters: starting 10 below 2^32, 25 pushes end at 15 and
    // the reader ends there too.
    const std::uint32_t start = 0xFFFFFFFFu - 9u;
    scope->writeIndex.store (start);
    scope->readIndex.store (start);
    for (int i = 0; i < 25; ++i)
        ASSERT_TRUE (pushInputScopeFrame (*scope, { static_cast<float> (i), 0.0f }));
    EXPECT_EQ (scope->writeIndex.load(), 15u); // wrapped
    std::vector<Frame> out (InputScopeTransport::capacity);
    ASSERT_EQ (readInputScope (*scope, out), 25u);
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ (out[i].left, static_cast<float> (i));
    EXPECT_EQ (scope->readIndex.load(), 15u);

    // Full detection works across the wrap as well.
    scope->writeIndex.store (5u);
    // Write minus read is capacity modulo 2^32 here, which counts as full although the raw values
    // are far apart.
    scope->readIndex.store (5u - InputScopeTransport::capacity);
    EXPECT_FALSE (pushInputScopeFrame (*scope, {}));
}

TEST (InputScopeTransport, OneWriterAndOneReaderSeeEveryAcceptedFrameInOrder)
{
    auto scope = std::make_unique<InputScopeTransport>();
    constexpr int frames = 300000;
    std::atomic<bool> done { false };
    std::vector<int> accepted;
    accepted.reserve (frames);
    std::thread writer ([&]
    {
        for (int i = 0; i < frames; ++i)
            if (pushInputScopeFrame (*scope, { static_cast<float> (i), static_cast<float> (-i) }))
                accepted.push_back (i);
        done.store (true);
    });

    std::vector<Frame> out (InputScopeTransport::capacity);
    std::vector<int> seen;
    seen.reserve (frames);
    bool consistent = true;
    for (;;)
    {
        // done is loaded before the read, so an empty read after the writer finished means every
        // accepted frame has already been taken.
        const bool finished = done.load();
        const auto n = readInputScope (*scope, out);
        for (std::size_t i = 0; i < n; ++i)
        {
            consistent = consistent && out[i].right == -out[i].left;
            seen.push_back (static_cast<int> (out[i].left));
        }
        if (finished && n == 0)
            break;
    }
    writer.join();
    EXPECT_TRUE (consistent);
    EXPECT_EQ (seen, accepted);
}

TEST (InputScopeTransport, WriterAndReaderAllocateNothing)
{
    auto scope = std::make_unique<InputScopeTransport>();
    std::vector<Frame> out (InputScopeTransport::capacity);
    MeterTransport meters;
    // AllocationScope counts heap allocations made while it lives; the accumulate, read and meter
    // calls must make none.
    test::AllocationScope counter;
    for (int i = 0; i < 1000; ++i)
        accumulateInputScope (*scope, 0.1f, 0.2f);
    readInputScope (*scope, out);
    meters.push ({ 0.1f, 0.2f });
    meters.take();
    EXPECT_EQ (counter.allocations(), 0u);
}
} // namespace
} // namespace talvery
